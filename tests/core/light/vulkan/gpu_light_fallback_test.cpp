// The light runtime with the graphics device behind it: the runtime's own
// factory makes the Vulkan solver, and a failure read back from the device
// (a sample's status injected after the read-back) makes the runtime fall
// back to the processor for good, with the failure's text as the reason.
#include <gtest/gtest.h>

#include <span>

#include "core/light/cpu/cpu_light_solver.hpp"
#include "core/light/runtime/light_runtime.hpp"
#include "core/light/vulkan/gpu_light_solver.hpp"
#include "tests/core/light/light_test_support.hpp"
#include "tests/core/light/vulkan/vulkan_test_support.hpp"

namespace arborix::light::vulkan {
namespace gpu_light_fallback_test {

using light::testing::cuboid;
using light::testing::scene_with_samples;
using light::testing::source_set;
using light::testing::sun_at_zenith;
using testing::OnDevice;

// The light alone: no timings, and the processor's cache state left out.
LightResult without_times(LightResult result) {
    result.source_time = result.trace_time = 0.0;
    result.geometry_reused = false;
    return result;
}

TEST_F(OnDevice, InjectedStackOverflowFallsBackToTheProcessorForTheRestOfTheRun) {
    auto scene = scene_with_samples(1000);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});
    scene.nodes["roof"] = cuboid(1, 1, 0, {0.5f, 0.5f, 1});
    const auto sources = source_set({sun_at_zenith(15, 900.0f)});
    model_scene::LightSimulationSettings settings;
    settings.solver = model_scene::LightSolverPreference::Gpu;
    LightRuntime runtime = create_light_runtime(settings);
    ASSERT_TRUE(runtime.gpu) << runtime.fallback_reason.value_or("");
    auto* device = dynamic_cast<GpuLightSolver*>(runtime.gpu.get());
    ASSERT_NE(device, nullptr);
    const std::string label = "wgpu (" + device->adapter_name() + ")";

    const auto first = compute_light(runtime, scene, sources);
    ASSERT_TRUE(first.has_value()) << display_light_error(first.error());
    EXPECT_EQ(first->solver, label);
    EXPECT_FALSE(first->fallback);

    // The eighth sample's record comes back with status 1.
    int dispatches = 0;
    device->set_readback_observer([&](std::span<Contribution> records) {
        ++dispatches;
        ASSERT_GT(records.size(), 7u);
        records[7].status[0] = 1;
    });
    const engine::LightFallback expected{
        "wgpu", "GPU light calculation failed: BVH traversal stack overflow at surface sample 7"};
    cpu::CpuLightSolver reference;
    const auto on_cpu = cpu::compute_light_cpu(reference, scene, sources);
    ASSERT_TRUE(on_cpu.has_value());
    for (int event = 2; event <= 3; ++event) {
        const auto result = compute_light(runtime, scene, sources);
        ASSERT_TRUE(result.has_value()) << display_light_error(result.error());
        EXPECT_FALSE(runtime.gpu);
        EXPECT_EQ(runtime.fallback_reason, expected.reason);
        EXPECT_EQ(result->solver, "cpu");
        EXPECT_EQ(result->fallback, expected);
        // The processor's own light, not a partial device result.
        auto plain = without_times(*result);
        plain.fallback.reset();
        EXPECT_EQ(plain, without_times(*on_cpu)) << event;
    }
    EXPECT_EQ(dispatches, 1);  // the device was asked once, then dropped
    EXPECT_EQ(runtime.backend_name, "wgpu");
}

}  // namespace
}  // namespace arborix::light::vulkan
