// Light transport on the processor in a canopy: 5,000 small closed leaves
// (20,000 triangles) on 500 plants in a 3 m x 3 m x 1.2 m slab, 50,000 surface
// samples, the sun and the 46 sky sectors.
//
// ComputeLightCpu/<workers>: one whole light evaluation with a warm cache
//   (rays are the paths towards the sources plus the escape queries of
//   transmitting leaves) on a worker pool of that many threads; 0 is the
//   calling thread alone. The ratio of /1 to /8 is the speed-up on all cores.
//   No traces are kept between evaluations: every source is traced.
// ComputeLightCpuMovingSun/<workers>: the same, as a run meets it: traces are
//   kept between evaluations and each evaluation moves the sun, so the sky's
//   sectors are read again and only the sun is traced.
// AllHitsArborix: the paths towards the sources, every hit collected, ordered
//   and merged into layers.
// AllHitsEmbree: the same rays against the same triangles in Intel Embree 3,
//   every hit collected through an intersection filter, single-threaded.
// Built only when Embree is installed (`make bench` installs it), the paired
// runs, both sides timed in the same iteration on the same rays:
//   PairedAllHits: every hit of every ray, one thread each; counters
//     arborix_rays/s, embree_rays/s and embree_over_arborix (the factor by
//     which Embree is faster; below 1 when Arborix is faster), hit counts of
//     both (equal but for hits that graze an edge).
//   PairedFirstHit: whether each ray meets anything (Arborix's escape query,
//     Embree's occlusion query), one thread each.
//   PairedAllCores: the product path (a whole evaluation on the light worker
//     pool with as many workers as the machine has threads) against Embree's
//     every-hit query of the same rays spread over the same pool.
// Each reports rays per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "bench/core/model_scene/leaf_canopy.hpp"
#include "core/light/cpu/cpu_light_solver.hpp"
#include "core/light/cpu/sah_bvh.hpp"
#include "core/light/sky_distribution.hpp"
#include "core/model_scene/placement.hpp"
#include "core/model_scene/surface_sampling.hpp"
#include "service/tasks/worker_pool.hpp"

#if ARBORIX_WITH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace arborix::light::cpu {
namespace {

using model_scene::Point3;

constexpr int plant_count = 500;
constexpr int leaves_per_plant = 10;
constexpr std::uint32_t sample_count = 50000;

struct Ray {
    Vec3f origin;
    Vec3f direction;
    std::uint32_t source_triangle;
};

struct Canopy {
    model_scene::ModelScene scene;
    LightSourceSet sources;
    std::vector<model_scene::SceneTriangle> triangles;
    std::vector<Ray> rays;  // every sample towards every source it faces
};

Canopy build_canopy() {
    Canopy canopy;
    auto& scene = canopy.scene;
    scene.light_settings.solver = model_scene::LightSolverPreference::Cpu;
    scene.light_settings.global_ray_count = sample_count;
    scene.light_settings.random_seed = 1;
    bench::add_leaf_canopy(scene, plant_count, leaves_per_plant, 3.0);

    // The sun at 35 degrees from the zenith and the sky sectors, travelling into the scene.
    const double zenith = 35.0 * M_PI / 180.0;
    LightSource sun;
    sun.name = "Direct sun";
    sun.direction = {static_cast<float>(std::sin(zenith) * 0.6), static_cast<float>(std::sin(zenith) * 0.8),
                     static_cast<float>(-std::cos(zenith))};
    sun.intensity = 1200.0f;
    canopy.sources.sources.push_back(sun);
    for (const auto& sector : turtle46_sectors()) {
        LightSource sky;
        sky.name = "sky";
        sky.direction = {static_cast<float>(-sector.direction[0]), static_cast<float>(-sector.direction[1]),
                         static_cast<float>(-sector.direction[2])};
        sky.intensity = 8.0f;
        sky.component = 1;
        canopy.sources.sources.push_back(sky);
    }

    auto triangles = model_scene::collect_light_triangles(scene);
    if (!triangles) throw std::runtime_error(triangles.error());
    canopy.triangles = std::move(*triangles);
    const auto samples = model_scene::sample_surfaces(canopy.triangles, sample_count, 1);
    if (!samples) throw std::runtime_error(samples.error());
    for (const auto& sample : samples->samples) {
        const auto& t = canopy.triangles[sample.triangle_index];
        const Vec3f e1{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
        const Vec3f e2{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
        const Vec3f n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
        for (const auto& source : canopy.sources.sources) {
            const Vec3f toward{-source.direction[0], -source.direction[1], -source.direction[2]};
            if (n[0] * toward[0] + n[1] * toward[1] + n[2] * toward[2] <= 0.0f) continue;  // faces away
            canopy.rays.push_back({sample.point, toward, static_cast<std::uint32_t>(sample.triangle_index)});
        }
    }
    return canopy;
}

const Canopy& canopy() {
    static const Canopy built = build_canopy();
    return built;
}

void report_rays(benchmark::State& state, std::uint64_t rays_per_iteration, std::uint64_t hits) {
    state.counters["rays/s"] = benchmark::Counter(
        static_cast<double>(rays_per_iteration) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["rays"] = static_cast<double>(rays_per_iteration);
    if (hits != 0)
        state.counters["hits/ray"] = static_cast<double>(hits) / static_cast<double>(rays_per_iteration);
}

// A pool of `workers` threads, or none (the calling thread) for 0.
std::shared_ptr<utils::ParallelExecutor> executor_of(std::int64_t workers) {
    if (workers <= 0) return nullptr;
    return std::make_shared<tasks::WorkerPool>(static_cast<std::size_t>(workers));
}

void ComputeLightCpu(benchmark::State& state) {
    const Canopy& c = canopy();
    CpuLightSolver solver(executor_of(state.range(0)));
    solver.set_trace_memory(0);
    auto warm = compute_light_cpu(solver, c.scene, c.sources);
    if (!warm) {
        state.SkipWithError(display_light_error(warm.error()).c_str());
        return;
    }
    std::uint64_t rays = 0;
    for (auto _ : state) {
        auto result = compute_light_cpu(solver, c.scene, c.sources);
        rays = c.rays.size() + result->boundary_query_count;
        benchmark::DoNotOptimize(result);
    }
    report_rays(state, rays, 0);
}
BENCHMARK(ComputeLightCpu)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void ComputeLightCpuMovingSun(benchmark::State& state) {
    const Canopy& c = canopy();
    CpuLightSolver solver(executor_of(state.range(0)));
    if (auto warm = compute_light_cpu(solver, c.scene, c.sources); !warm) {
        state.SkipWithError(display_light_error(warm.error()).c_str());
        return;
    }
    LightSourceSet sources = c.sources;
    int step = 0;
    for (auto _ : state) {
        // A new sun direction every evaluation, as hour by hour in a run.
        const double azimuth = 0.05 * ++step;
        const double zenith = 35.0 * M_PI / 180.0;
        sources.sources[0].direction = {static_cast<float>(std::sin(zenith) * std::cos(azimuth)),
                                        static_cast<float>(std::sin(zenith) * std::sin(azimuth)),
                                        static_cast<float>(-std::cos(zenith))};
        auto result = compute_light_cpu(solver, c.scene, sources);
        state.counters["traced_sources"] = static_cast<double>(solver.traced_sources());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(ComputeLightCpuMovingSun)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void AllHitsArborix(benchmark::State& state) {
    const Canopy& c = canopy();
    const Bvh bvh = build_sah_bvh(c.triangles);
    const TraceScene scene(c.triangles, number_layers(c.triangles), bvh);
    PathTracer tracer;
    CpuSurfacePath path;
    const float inf = std::numeric_limits<float>::infinity();
    std::uint64_t interactions = 0;
    std::uint64_t hits = 0;
    for (auto _ : state) {
        interactions = 0;
        hits = 0;
        for (const Ray& ray : c.rays) {
            tracer.trace(scene, ray.origin, ray.direction, inf, ray.source_triangle, path);
            interactions += path.interactions.size();
            hits += tracer.last_hit_count();
        }
        benchmark::DoNotOptimize(interactions);
    }
    report_rays(state, c.rays.size(), hits);
    state.counters["layers/ray"] = static_cast<double>(interactions) / static_cast<double>(c.rays.size());
}
BENCHMARK(AllHitsArborix)->Unit(benchmark::kMillisecond);

#if ARBORIX_WITH_EMBREE

// The hits of one ray, gathered by the filter, which rejects every hit so
// that traversal goes on to the next.
struct GatherContext {
    RTCIntersectContext context;
    std::uint32_t source_triangle;
    std::vector<std::pair<float, std::uint32_t>>* hits;
};

void gather_hit(const RTCFilterFunctionNArguments* args) {
    auto* gather = reinterpret_cast<GatherContext*>(args->context);
    const std::uint32_t primitive = RTCHitN_primID(args->hit, args->N, 0);
    if (primitive != gather->source_triangle)
        gather->hits->emplace_back(RTCRayN_tfar(args->ray, args->N, 0), primitive);
    args->valid[0] = 0;
}

// An occlusion query ignores the ray's own source triangle.
void skip_source(const RTCFilterFunctionNArguments* args) {
    auto* gather = reinterpret_cast<GatherContext*>(args->context);
    if (RTCHitN_primID(args->hit, args->N, 0) == gather->source_triangle) args->valid[0] = 0;
}

// The canopy's triangles as one Embree scene, every hit gathered by the filter.
struct EmbreeCanopy {
    RTCDevice device;
    RTCScene scene;

    explicit EmbreeCanopy(const Canopy& c, const char* config) {
        device = rtcNewDevice(config);
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * c.triangles.size()));
        auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), c.triangles.size()));
        for (std::size_t t = 0; t < c.triangles.size(); ++t) {
            const auto& tri = c.triangles[t];
            for (int k = 0; k < 3; ++k) {
                vertices[9 * t + k] = tri.a[k];
                vertices[9 * t + 3 + k] = tri.b[k];
                vertices[9 * t + 6 + k] = tri.c[k];
                indices[3 * t + k] = static_cast<unsigned>(3 * t + k);
            }
        }
        rtcSetGeometryIntersectFilterFunction(geometry, gather_hit);
        rtcSetGeometryOccludedFilterFunction(geometry, skip_source);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
    }
    ~EmbreeCanopy() {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }

    // Every hit of one ray into `hits`; answers their count.
    std::size_t all_hits(const Ray& ray, std::vector<std::pair<float, std::uint32_t>>& hits) const {
        GatherContext gather;
        rtcInitIntersectContext(&gather.context);
        gather.source_triangle = ray.source_triangle;
        gather.hits = &hits;
        hits.clear();
        RTCRayHit rayhit;
        set_ray(rayhit.ray, ray);
        rayhit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rayhit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &gather.context, &rayhit);
        return hits.size();
    }

    // Whether the ray meets any triangle but its source.
    bool occluded(const Ray& ray) const {
        GatherContext gather;
        rtcInitIntersectContext(&gather.context);
        gather.source_triangle = ray.source_triangle;
        gather.hits = nullptr;
        RTCRay query;
        set_ray(query, ray);
        rtcOccluded1(scene, &gather.context, &query);
        return query.tfar < 0.0f;
    }

    static void set_ray(RTCRay& out, const Ray& ray) {
        out.org_x = ray.origin[0];
        out.org_y = ray.origin[1];
        out.org_z = ray.origin[2];
        out.dir_x = ray.direction[0];
        out.dir_y = ray.direction[1];
        out.dir_z = ray.direction[2];
        out.tnear = 0.0f;
        out.tfar = std::numeric_limits<float>::infinity();
        out.mask = 0xFFFFFFFFu;
        out.time = 0.0f;
        out.flags = 0;
    }
};

void AllHitsEmbree(benchmark::State& state) {
    const Canopy& c = canopy();
    const EmbreeCanopy embree(c, "threads=1");
    std::vector<std::pair<float, std::uint32_t>> hits;
    hits.reserve(64);
    std::uint64_t total_hits = 0;
    for (auto _ : state) {
        total_hits = 0;
        for (const Ray& ray : c.rays) total_hits += embree.all_hits(ray, hits);
        benchmark::DoNotOptimize(total_hits);
    }
    report_rays(state, c.rays.size(), total_hits);
}
BENCHMARK(AllHitsEmbree)->Unit(benchmark::kMillisecond);

double seconds_between(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

void report_pair(benchmark::State& state, std::uint64_t rays, double arborix_seconds, double embree_seconds) {
    const double traced = static_cast<double>(rays) * static_cast<double>(state.iterations());
    state.counters["arborix_rays/s"] = traced / arborix_seconds;
    state.counters["embree_rays/s"] = traced / embree_seconds;
    state.counters["embree_over_arborix"] = arborix_seconds / embree_seconds;
}

void PairedAllHits(benchmark::State& state) {
    const Canopy& c = canopy();
    const TraceScene scene(c.triangles, number_layers(c.triangles), build_sah_bvh(c.triangles));
    const EmbreeCanopy embree(c, "threads=1");
    PathTracer tracer;
    CpuSurfacePath path;
    std::vector<std::pair<float, std::uint32_t>> hits;
    const float inf = std::numeric_limits<float>::infinity();
    double arborix_seconds = 0.0, embree_seconds = 0.0;
    std::uint64_t arborix_hits = 0, embree_hits = 0;
    for (auto _ : state) {
        arborix_hits = embree_hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Ray& ray : c.rays) {
            tracer.trace(scene, ray.origin, ray.direction, inf, ray.source_triangle, path);
            arborix_hits += tracer.last_hit_count();
        }
        const auto middle = std::chrono::steady_clock::now();
        for (const Ray& ray : c.rays) embree_hits += embree.all_hits(ray, hits);
        const auto end = std::chrono::steady_clock::now();
        arborix_seconds += seconds_between(start, middle);
        embree_seconds += seconds_between(middle, end);
        benchmark::DoNotOptimize(arborix_hits + embree_hits);
    }
    report_pair(state, c.rays.size(), arborix_seconds, embree_seconds);
    state.counters["arborix_hits"] = static_cast<double>(arborix_hits);
    state.counters["embree_hits"] = static_cast<double>(embree_hits);
}
BENCHMARK(PairedAllHits)->Unit(benchmark::kMillisecond)->UseRealTime();

void PairedFirstHit(benchmark::State& state) {
    const Canopy& c = canopy();
    const TraceScene scene(c.triangles, number_layers(c.triangles), build_sah_bvh(c.triangles));
    const EmbreeCanopy embree(c, "threads=1");
    PathTracer tracer;
    const float inf = std::numeric_limits<float>::infinity();
    double arborix_seconds = 0.0, embree_seconds = 0.0;
    std::uint64_t arborix_blocked = 0, embree_blocked = 0;
    for (auto _ : state) {
        arborix_blocked = embree_blocked = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Ray& ray : c.rays)
            arborix_blocked += tracer.meets_nothing(scene, ray.origin, ray.direction, inf, ray.source_triangle) ? 0 : 1;
        const auto middle = std::chrono::steady_clock::now();
        for (const Ray& ray : c.rays) embree_blocked += embree.occluded(ray) ? 1 : 0;
        const auto end = std::chrono::steady_clock::now();
        arborix_seconds += seconds_between(start, middle);
        embree_seconds += seconds_between(middle, end);
        benchmark::DoNotOptimize(arborix_blocked + embree_blocked);
    }
    report_pair(state, c.rays.size(), arborix_seconds, embree_seconds);
    state.counters["arborix_blocked"] = static_cast<double>(arborix_blocked);
    state.counters["embree_blocked"] = static_cast<double>(embree_blocked);
}
BENCHMARK(PairedFirstHit)->Unit(benchmark::kMillisecond)->UseRealTime();

void PairedAllCores(benchmark::State& state) {
    const Canopy& c = canopy();
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    const auto pool = std::make_shared<tasks::WorkerPool>(workers);
    CpuLightSolver solver(pool);
    solver.set_trace_memory(0);  // the same sources every iteration: trace them all
    auto warm = compute_light_cpu(solver, c.scene, c.sources);
    if (!warm) {
        state.SkipWithError(display_light_error(warm.error()).c_str());
        return;
    }
    const EmbreeCanopy embree(c, "threads=1");
    std::vector<std::vector<std::pair<float, std::uint32_t>>> hits(workers);
    constexpr std::size_t rays_per_task = 4096;
    const std::size_t tasks = (c.rays.size() + rays_per_task - 1) / rays_per_task;
    double arborix_seconds = 0.0, embree_seconds = 0.0;
    std::uint64_t rays = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = compute_light_cpu(solver, c.scene, c.sources);
        const auto middle = std::chrono::steady_clock::now();
        std::vector<std::uint64_t> found(tasks, 0);
        pool->run(tasks, [&](std::size_t task, std::size_t worker) {
            const std::size_t end = std::min(c.rays.size(), (task + 1) * rays_per_task);
            for (std::size_t r = task * rays_per_task; r < end; ++r) found[task] += embree.all_hits(c.rays[r], hits[worker]);
        });
        const auto end = std::chrono::steady_clock::now();
        arborix_seconds += seconds_between(start, middle);
        embree_seconds += seconds_between(middle, end);
        rays = c.rays.size() + result->boundary_query_count;
        benchmark::DoNotOptimize(found);
    }
    // Embree traces the paths towards the sources only; Arborix also the escape queries.
    const double iterations = static_cast<double>(state.iterations());
    state.counters["arborix_rays/s"] = static_cast<double>(rays) * iterations / arborix_seconds;
    state.counters["embree_rays/s"] = static_cast<double>(c.rays.size()) * iterations / embree_seconds;
    state.counters["embree_over_arborix"] =
        state.counters["embree_rays/s"].value / state.counters["arborix_rays/s"].value;
    state.counters["workers"] = static_cast<double>(workers);
}
BENCHMARK(PairedAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif


}  // namespace
}  // namespace arborix::light::cpu
