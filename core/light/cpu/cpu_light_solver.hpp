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
// surface samples in its cache, keyed by two FNV-1a hashes of the packed
// triangles, the random seed and the requested sample count: a run whose
// geometry does not change builds the BVH and samples the surfaces once. The
// hashes are recomputed every evaluation (one pass over 80 bytes per
// triangle).
//
// The rays of an evaluation are traced in tasks on a `utils::ParallelExecutor`
// (the caller's worker pool; without one, on the calling thread). The samples
// are cut into blocks and each block into tasks of a fixed number of samples,
// whatever the number of workers; a task writes the throughput and escape
// answer of each of its (sample, source) pairs into that pair's own slot, and
// the calling thread then adds the block's light into the accumulators in
// sample order and source order, as a single thread would. So the result is
// the same, bit for bit, for any number of workers and any order the tasks
// ran in. Tracing is the whole cost; the ordered adding is a few additions
// per pair.
//
// Owned by one light runtime; `compute` is called by one thread at a time
// (its tasks run on the executor's workers, each with its own tracer).
// Failures: a scene whose triangles cannot be collected or sampled answers
// "invalid model scene: {}"; after a failed sampling the cache is invalid and
// the next evaluation rebuilds it. Nothing else fails.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

struct CpuLightCache {
    bool valid = false;
    GeometryKey geometry_key;
    std::vector<model_scene::SceneTriangle> triangles;
    std::optional<Bvh> bvh;
    std::optional<model_scene::SurfaceSampleSet> sampling;
    std::uint64_t random_seed = 0;
    std::uint32_t global_ray_count = 0;
    // The triangles and BVH prepared for tracing.
    TraceScene trace_scene;
};

// How the samples of an evaluation are cut: `samples_per_task` samples to a
// task (enough rays that a task outweighs handing it out), `samples_per_block`
// to a block, whose (sample, source) pairs are held until they are added
// (about 16 bytes a pair). Both at least 1; the results do not depend on them.
struct TracePartition {
    std::size_t samples_per_task = 64;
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

    std::expected<LightResult, LightError> compute(const model_scene::ModelScene& scene,
                                                   const LightSourceSet& sources) override;

    const CpuLightCache& cache() const { return cache_; }

  private:
    // What tracing found for one (sample, source) pair of a block.
    struct PairTrace {
        double throughput;  // 0 when the sample faces away from the source
        bool escapes;       // the transmitted light leaves the scene
    };

    CpuLightCache cache_;
    std::shared_ptr<utils::ParallelExecutor> executor_;
    TracePartition partition_;
    std::vector<PathTracer> tracers_;  // one per worker
    std::vector<PairTrace> pairs_;
    std::vector<TriangleAccumulator> full_;
    std::vector<TriangleAccumulator> half_;
};

// One evaluation on the processor with the solver's cache.
std::expected<LightResult, LightError> compute_light_cpu(CpuLightSolver& solver,
                                                         const model_scene::ModelScene& scene,
                                                         const LightSourceSet& sources);

}  // namespace arborix::light::cpu
