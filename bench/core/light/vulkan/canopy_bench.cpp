// Light on the graphics device against light on the processor, on the same
// canopy: 1,250 small closed leaves (5,000 triangles) on 125 plants in a
// 3 m x 3 m slab, 20,000 surface samples, the sun and the 46 sky sectors (on
// Mesa's software device the solver splits them over several dispatches).
//
// ComputeLightGpu: one whole evaluation on the first Vulkan adapter, CPU-type
//   adapters admitted (ARBORIX_ALLOW_CPU_ADAPTER=1 unless set otherwise), the
//   geometry already resident, as from the second light event of a run on.
// ComputeLightGpuNewGeometry: the same with the geometry uploaded each time
//   (BVH build, triangle and BVH upload), as on a run's first event.
// ComputeLightCpu: the same evaluation on the processor with a warm cache.
// Each reports rays per second (samples x sources); the ratio GPU / CPU is
// the figure to record. On lavapipe it measures the software device, not a
// graphics card.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/light/cpu/cpu_light_solver.hpp"
#include "core/light/vulkan/gpu_adapters.hpp"
#include "core/light/vulkan/gpu_light_solver.hpp"
#include "tests/core/light/light_test_support.hpp"

namespace arborix::light::vulkan {
namespace {

constexpr int plant_count = 125;
constexpr int leaves_per_plant = 10;
constexpr std::uint32_t sample_count = 20000;
constexpr std::size_t sky_stride = 1;

const model_scene::ModelScene& canopy() {
    static const model_scene::ModelScene scene =
        light::testing::canopy_scene(plant_count, leaves_per_plant, sample_count);
    return scene;
}

const LightSourceSet& sources() {
    static const LightSourceSet set = light::testing::canopy_sources(sky_stride);
    return set;
}

void count_rays(benchmark::State& state) {
    const auto rays = static_cast<double>(sample_count) * static_cast<double>(sources().sources.size());
    state.counters["rays_per_second"] =
        benchmark::Counter(rays * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::unique_ptr<GpuLightSolver> solver_or_skip(benchmark::State& state) {
    setenv(std::string(allow_cpu_adapter_variable).c_str(), "1", 0);
    auto created = create_gpu_light_solver(std::nullopt);
    if (!created) {
        state.SkipWithError(("no Vulkan device: " + display_light_error(created.error())).c_str());
        return nullptr;
    }
    state.SetLabel((*created)->adapter_name());
    return std::move(*created);
}

void ComputeLightGpu(benchmark::State& state) {
    auto solver = solver_or_skip(state);
    if (!solver) return;
    // The first evaluation uploads the geometry; the timed ones find it resident.
    if (auto warm = compute_light_gpu(*solver, canopy(), sources()); !warm) {
        state.SkipWithError(display_light_error(warm.error()).c_str());
        return;
    }
    for (auto _ : state) {
        auto result = compute_light_gpu(*solver, canopy(), sources());
        if (!result || !result->geometry_reused) {
            state.SkipWithError(result ? "geometry was not reused"
                                       : display_light_error(result.error()).c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    count_rays(state);
}
BENCHMARK(ComputeLightGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

void ComputeLightGpuNewGeometry(benchmark::State& state) {
    auto solver = solver_or_skip(state);
    if (!solver) return;
    // Two scenes whose packed triangles differ (one plant 1 cm higher): each
    // evaluation finds the other scene's geometry on the device.
    model_scene::ModelScene moved = canopy();
    moved.nodes.begin()->second.position[2] += 0.01f;
    const model_scene::ModelScene* scenes[2] = {&canopy(), &moved};
    std::size_t turn = 0;
    for (auto _ : state) {
        auto result = compute_light_gpu(*solver, *scenes[turn++ % 2], sources());
        if (!result || result->geometry_reused) {
            state.SkipWithError(result ? "geometry was reused" : display_light_error(result.error()).c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    count_rays(state);
}
BENCHMARK(ComputeLightGpuNewGeometry)->Unit(benchmark::kMillisecond)->UseRealTime();

void ComputeLightCpu(benchmark::State& state) {
    cpu::CpuLightSolver solver;
    solver.set_trace_memory(0);  // the same sources every iteration: trace them all
    if (auto warm = cpu::compute_light_cpu(solver, canopy(), sources()); !warm) {
        state.SkipWithError(display_light_error(warm.error()).c_str());
        return;
    }
    for (auto _ : state) {
        auto result = cpu::compute_light_cpu(solver, canopy(), sources());
        benchmark::DoNotOptimize(result);
    }
    count_rays(state);
}
BENCHMARK(ComputeLightCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace arborix::light::vulkan
