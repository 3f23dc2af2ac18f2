// The light solver on the processor. One evaluation collects the scene's light
// triangles, and for every surface sample and every enabled source traces the
// path from the sample towards the source; the light that arrives, weighted by
// the sample's area share and the projected cosine, goes into per-triangle
// accumulators (all samples, and the first half of each object's samples),
// which become the per-object light result. A transmitting triangle also asks
// whether its transmitted light leaves the scene.
//
// Between evaluations the solver keeps the triangles, their BVH (the
// processor's own, by the surface-area heuristic: `sah_bvh.hpp`) and the
// surface samples in its cache, with a copy of the scene they came from. A
// scene equal to that copy (every field but its derived caches) gives the same
// triangles, so the next evaluation goes straight to tracing: a run whose
// scene does not change flattens it, builds the BVH and samples the surfaces
// once. A scene that differs is flattened again; when its packed triangles
// (bit for bit) and object names, the random seed and the requested sample
// count all match the cache's, the BVH and samples are kept as well.
//
// A trace depends only on the cached geometry and the source's ray (its
// direction, or a point source's position), never on the intensity, so the
// solver keeps each source's traces (one per sample) between evaluations and
// reads them again when a later source has the same ray, bit for bit: under a
// sky whose sectors keep their directions only the moving sun is traced
// again. Up to twice the most sources one evaluation has had are kept, the
// least recently read replaced first, within a memory allowance
// (`set_trace_memory`); when an evaluation's sources do not fit it at once,
// nothing is kept and every source is traced block by block as below.
//
// The rays are traced in tasks on a `utils::ParallelExecutor` (the caller's
// worker pool; without one, on the calling thread). The samples are cut into
// tasks of a few samples; a task writes the throughput and escape answer of
// each of its (sample, source) pairs into that pair's own slot. Without kept
// traces the samples are first cut into blocks, whose pairs are held until
// they are added. The light is then added, again in tasks, each owning whole
// triangles: it adds the pairs of its triangles' samples in sample order and
// source order, so every accumulator receives its additions in the order a
// single thread would make them. So the result is the same, bit for bit, for
// any number of workers, any partition, any order the tasks ran in and
// whether traces were kept or not. Tracing is the whole cost; the adding is a
// few additions per pair.
//
// Owned by one light runtime; `compute` is called by one thread at a time
// (its tasks run on the executor's workers, each with its own tracer).
// Failures: a scene whose triangles cannot be collected or sampled answers
// "invalid model scene: {}"; after a failed sampling the cache is invalid and
// the next evaluation rebuilds it. Nothing else fails.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/light/bvh.hpp"
#include "core/light/cpu/surface_path_cpu.hpp"
#include "core/light/light_records.hpp"
#include "core/light/light_result_assembly.hpp"
#include "core/light/light_solver.hpp"
#include "core/model_scene/surface_sampling.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::light::cpu {

// What tracing found for one (sample, source) pair, in 8 bytes: every
// evaluation reads the kept pairs of every source, so their size is what
// adding the light costs in memory traffic. A throughput is never negative (a
// product of transmittances), so the sign carries whether the transmitted
// light leaves the scene; nothing that does not arrive (0, or not a number)
// is kept as 0, which adding skips as it skipped such a throughput before.
struct PairTrace {
    double code;  // left uninitialised: every pair is written before it is read

    static PairTrace of(double throughput, bool escapes) {
        return {throughput > 0.0 ? (escapes ? -throughput : throughput) : 0.0};
    }
    // Positive when light arrives, else 0.
    double throughput() const { return code < 0.0 ? -code : code; }
    bool escapes() const { return code < 0.0; }
};
static_assert(sizeof(PairTrace) == 8);

// Frees a column of pairs, allocated on a boundary of `pair_column_alignment`
// bytes, so a column shares no cache line with other data; the tasks that fill
// it write runs of whole triangles' pairs, so two of them share at most the
// line where one run ends and the next begins.
inline constexpr std::size_t pair_column_alignment = 128;
struct PairColumnDelete {
    void operator()(PairTrace* pairs) const {
        ::operator delete[](pairs, std::align_val_t{pair_column_alignment});
    }
};
using PairColumn = std::unique_ptr<PairTrace[], PairColumnDelete>;
// A column of `count` pairs, not cleared.
PairColumn allocate_pair_column(std::size_t count);

// The traces of one source ray (a direction, or a point source's position)
// from every sample of the cache, in sample order.
struct SourceTraces {
    // Point flag, then the direction's or the position's bits.
    std::array<std::uint32_t, 4> ray{};
    std::uint64_t last_used = 0;  // the evaluation that last read them
    // One pair per sample of the cache; written whole by the tracing that
    // fills the column, so it is allocated without clearing.
    PairColumn pairs;
    std::size_t size = 0;
};

struct CpuLightCache {
    bool valid = false;
    // The scene the cache was built from, without its derived caches.
    std::optional<model_scene::ModelScene> scene;
    // The triangles as packed for the graphics device, compared bit for bit.
    std::vector<Triangle> packed;
    std::vector<model_scene::SceneTriangle> triangles;
    std::vector<Vec3f> normals;  // each triangle's unit normal (zero when it has no area)
    TriangleObjects objects;     // the triangles' objects, for the sums per object
    std::optional<Bvh> bvh;
    std::optional<model_scene::SurfaceSampleSet> sampling;
    std::uint64_t random_seed = 0;
    std::uint32_t global_ray_count = 0;
    // The triangles and BVH prepared for tracing.
    TraceScene trace_scene;
    // The samples in the order their light is added: block by block, within
    // a block by triangle, then by sample; `adding_cuts` are the task bounds
    // in that list (each task holds whole triangles of one block), and block
    // b's tasks are [adding_block_tasks[b], adding_block_tasks[b + 1]).
    std::vector<std::size_t> adding_order;
    std::vector<std::size_t> adding_cuts;
    std::vector<std::size_t> adding_block_tasks;
    // Block b's samples are adding_order[adding_block_first[b],
    // adding_block_first[b + 1]). A trace column holds a block's pairs in
    // this order too, so that adding reads every column front to back.
    std::vector<std::size_t> adding_block_first;
    // With one block: the accumulators task k sets to zero before adding,
    // [adding_zero_from[k], adding_zero_from[k + 1]), covering every
    // triangle; empty otherwise.
    std::vector<std::size_t> adding_zero_from;
    // With one block: the objects whose triangles task k clears and adds,
    // task_objects[task_objects_first[k], task_objects_first[k + 1]); how many
    // tasks hold each object's triangles; and each object's runs of triangles,
    // object_runs[object_runs_first[o], object_runs_first[o + 1]) as
    // [first, last) in triangle order. The last task to end of those that hold
    // an object adds up the object's sums. Empty otherwise.
    std::vector<std::uint32_t> task_objects;
    std::vector<std::size_t> task_objects_first;
    std::vector<std::uint32_t> object_task_count;
    std::vector<std::array<std::size_t, 2>> object_runs;
    std::vector<std::size_t> object_runs_first;
    std::size_t adding_block = 0;    // samples_per_block the two lists were made for
    std::size_t adding_task = 0;     // samples_per_task they were made for
    std::size_t adding_workers = 0;  // the workers they were made for
    // Traces kept from earlier evaluations (see the solver), their evaluation
    // count and the most sources one evaluation has had.
    std::vector<SourceTraces> traces;
    std::uint64_t evaluations = 0;
    std::size_t most_sources = 0;
};

// How the samples of an evaluation are cut: a task holds whole triangles,
// at least `samples_per_task` samples unless its block ends (enough work, tens
// of microseconds when only a moving sun is traced, that a task outweighs
// handing it out; few enough that the last tasks of a block end together),
// `samples_per_block` to a block, whose (sample, source) pairs are held until
// they are added (8 bytes a pair). Both at least 1; the results do not depend
// on them.
struct TracePartition {
    std::size_t samples_per_task = 128;
    std::size_t samples_per_block = 16384;
};

class CpuLightSolver final : public LightSolver {
  public:
    CpuLightSolver() = default;
    explicit CpuLightSolver(std::shared_ptr<utils::ParallelExecutor> executor,
                            TracePartition partition = TracePartition{})
        : executor_(std::move(executor)), partition_(partition) {}

    // Where later evaluations trace their rays; null traces on the calling thread.
    void set_executor(std::shared_ptr<utils::ParallelExecutor> executor) { executor_ = std::move(executor); }

    // How much memory the traces kept between evaluations may take; 0 keeps
    // none, so every evaluation traces every source.
    void set_trace_memory(std::size_t bytes) { trace_memory_ = bytes; }
    static constexpr std::size_t default_trace_memory = std::size_t{256} << 20;

    // Sources the last evaluation traced; the others' traces were kept.
    std::size_t traced_sources() const { return traced_sources_; }

    std::expected<LightResult, LightError> compute(const model_scene::ModelScene& scene,
                                                   const LightSourceSet& sources) override;

    const CpuLightCache& cache() const { return cache_; }

  private:
    CpuLightCache cache_;
    std::shared_ptr<utils::ParallelExecutor> executor_;
    TracePartition partition_;
    // Keeps a copy of the scene the cache now stands for.
    void remember_scene(const model_scene::ModelScene& scene);
    // Points each source's column at its kept traces, making room for the
    // rays not kept (listed in tracing_, their columns in tracing_columns_).
    void plan_kept_traces(const std::vector<std::array<std::uint32_t, 4>>& rays, std::size_t capacity);

    // One tracer per worker, each on cache lines of its own: a tracer writes
    // its scratch on every leaf it tests, and neighbours sharing a line would
    // make the workers wait on each other's writes.
    struct alignas(128) WorkerTracer {
        PathTracer tracer;
    };
    std::vector<WorkerTracer> tracers_;
    std::size_t trace_memory_ = default_trace_memory;
    std::size_t traced_sources_ = 0;
    std::vector<PairTrace> pairs_;             // a block's traces when none are kept
    std::vector<const PairTrace*> columns_;    // each source's traces, in adding order
    std::vector<std::size_t> tracing_;         // the sources traced now
    std::vector<PairTrace*> tracing_columns_;  // where their traces go
    std::vector<std::size_t> entry_of_;        // each source's kept traces, last evaluation
    std::vector<std::uint64_t> task_queries_;  // boundary queries of each adding task
    // Per object: the tasks holding its triangles that have not ended yet,
    // and its sums, when the tasks add them up (see CpuLightCache).
    std::vector<std::atomic<std::uint32_t>> objects_pending_;
    std::vector<TriangleAccumulator> object_full_;
    std::vector<TriangleAccumulator> object_half_;
    std::vector<TriangleAccumulator> full_;
    std::vector<TriangleAccumulator> half_;
};

// One evaluation on the processor with the solver's cache.
std::expected<LightResult, LightError> compute_light_cpu(CpuLightSolver& solver,
                                                         const model_scene::ModelScene& scene,
                                                         const LightSourceSet& sources);

}  // namespace arborix::light::cpu
