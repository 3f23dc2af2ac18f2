// The light runtime: the processor when asked for, the permanent fall-back
// from a graphics solver that cannot be created or that fails during a run,
// and the error texts.
#include "core/light/runtime/light_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/light/vulkan/gpu_adapters.hpp"
#include "tests/core/light/light_test_support.hpp"

namespace arborix::light {
namespace {

using model_scene::LightSolverPreference;
using testing::cuboid;
using testing::scene_with_samples;
using testing::source_set;
using testing::sun_at_zenith;

// Checks which solver a light runtime uses, and what it reports when the graphics solver is not
// there to use. Each runtime test builds a runtime from settings, passes a lit scene and a light
// source set to compute_light, then reads both the result and the runtime's own fields. The
// runtime carries state between calls: once the graphics solver is gone, its fallback reason is
// attached to later results too. A fake solver stands in for the device, so that a failure can be
// placed at a chosen call.
model_scene::ModelScene lit_scene() {
    auto scene = scene_with_samples(500);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});
    return scene;
}

// Fields not set here keep their defaults; tests that need a gpu_preference set it on the returned
// value.
model_scene::LightSimulationSettings settings(LightSolverPreference solver, bool cpu_fallback = true) {
    model_scene::LightSimulationSettings s;
    s.solver = solver;
    s.cpu_fallback = cpu_fallback;
    return s;
}

// A graphics solver that answers a marked result, and fails from a given call on.
struct FakeGpu final : LightSolver {
    int calls = 0;
    // Counted from 1 and inclusive: with 3, calls 1 and 2 succeed and call 3 and later ones fail.
    int fail_from = 0;  // 0: never
    // The count is shared because it has to be read after the solver is destroyed; a test puts in
    // its own pointer and keeps a copy.
    std::shared_ptr<int> dropped = std::make_shared<int>(0);
    ~FakeGpu() override { ++*dropped; }
    std::expected<LightResult, LightError> compute(const model_scene::ModelScene&,
                                                   const LightSourceSet&) override {
        ++calls;
        // The call is counted before this check, so fail_from = 1 already fails the first
        // evaluation.
        if (fail_from != 0 && calls >= fail_from)
            return std::unexpected(
                LightError{LightErrorKind::GpuCalculationFailed, "BVH start index exceeds u32"});
        LightResult result;
        result.solver = "wgpu (Fake adapter)";
        return result;
    }
};

// Each kind puts its own prefix before the detail text. The fallback reasons expected further down
// are these complete texts, not the bare details.
TEST(LightErrors, DisplayTexts) {
    EXPECT_EQ(display_light_error({LightErrorKind::InvalidScene, "x"}), "invalid model scene: x");
    EXPECT_EQ(display_light_error({LightErrorKind::GpuUnavailable, "no adapter"}),
              "GPU light solver is unavailable: no adapter");
    EXPECT_EQ(display_light_error({LightErrorKind::GpuCalculationFailed, "BVH start index exceeds u32"}),
              "GPU light calculation failed: BVH start index exceeds u32");
}

TEST(LightRuntime, ProcessorRequestedComputesWithoutFallback) {
    // A processor that was asked for is not a fallback, so no reason may appear whichever way
    // cpu_fallback is set.
    for (const bool cpu_fallback : {true, false}) {
        LightRuntime runtime = create_light_runtime(settings(LightSolverPreference::Cpu, cpu_fallback));
        EXPECT_EQ(runtime.backend_name, "cpu");
        EXPECT_FALSE(runtime.gpu);
        EXPECT_FALSE(runtime.fallback_reason);
        const auto result = compute_light(runtime, lit_scene(), source_set({sun_at_zenith(0, 100.0f)}));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->solver, "cpu");
        EXPECT_FALSE(result->fallback);
        // The ground is 2 by 2 and the sun stands overhead at 100, so 2 * 2 * 100 = 400 arrives.
        EXPECT_NEAR(result->objects.at(0).incident, 400.0, 1e-9);
    }
}

TEST(LightRuntime, GraphicsSolverThatCannotBeCreatedFallsBackFromTheFirstEvaluation) {
    // Software adapters are not admitted; a machine with a graphics adapter
    // would create the solver.
    unsetenv(std::string(vulkan::allow_cpu_adapter_variable).c_str());
    if (const auto adapters = vulkan::list_compatible_light_adapters(); !adapters.empty())
        GTEST_SKIP() << "this machine has a graphics adapter: " << adapters.front();
    // The expectations are the same for both values: here cpu_fallback = false does not prevent
    // the processor from taking over.
    for (const bool cpu_fallback : {true, false}) {
        auto requested = settings(LightSolverPreference::Gpu, cpu_fallback);
        requested.gpu_preference = "nvidia";
        LightRuntime runtime = create_light_runtime(requested);
        // The backend name stays that of the requested solver; the solver field of each result
        // tells what really computed it.
        EXPECT_EQ(runtime.backend_name, "wgpu");
        EXPECT_FALSE(runtime.gpu);
        ASSERT_TRUE(runtime.fallback_reason);
        EXPECT_EQ(*runtime.fallback_reason,
                  "GPU light solver is unavailable: no compatible GPU adapter was found");
        // Two evaluations show that the reason accompanies each result, not just the first one
        // after creation.
        for (int event = 0; event < 2; ++event) {
            const auto result = compute_light(runtime, lit_scene(), source_set({sun_at_zenith(0, 100.0f)}));
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->solver, "cpu");
            ASSERT_TRUE(result->fallback);
            EXPECT_EQ(*result->fallback,
                      (engine::LightFallback{
                          "wgpu", "GPU light solver is unavailable: no compatible GPU adapter was found"}));
            EXPECT_NEAR(result->objects.at(0).incident, 400.0, 1e-9);
        }
    }
}

TEST(LightRuntime, GraphicsFailureDuringARunFallsBackForGood) {
    auto dropped = std::make_shared<int>(0);
    std::optional<std::string> preference_seen;
    auto requested = settings(LightSolverPreference::Gpu);
    requested.gpu_preference = "Radeon";
    // The factory runs inside create_light_runtime, which is why preference_seen can be checked
    // straight afterwards.
    LightRuntime runtime = create_light_runtime(requested, [&](const std::optional<std::string>& preference) {
        preference_seen = preference;
        auto gpu = std::make_unique<FakeGpu>();
        gpu->fail_from = 3;
        // Replaces the solver's default counter, so the destructor increments the one this test
        // holds.
        gpu->dropped = dropped;
        return std::expected<std::unique_ptr<LightSolver>, LightError>(std::move(gpu));
    });
    EXPECT_EQ(preference_seen, "Radeon");
    ASSERT_TRUE(runtime.gpu);
    EXPECT_FALSE(runtime.fallback_reason);
    const auto scene = lit_scene();
    const auto sources = source_set({sun_at_zenith(0, 100.0f)});
    for (int event = 1; event <= 2; ++event) {
        const auto result = compute_light(runtime, scene, sources);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->solver, "wgpu (Fake adapter)");
        EXPECT_FALSE(result->fallback);
    }
    // The third evaluation fails on the device: the solver is dropped and the
    // same evaluation is computed on the processor.
    const auto third = compute_light(runtime, scene, sources);
    ASSERT_TRUE(third.has_value());
    // Exactly one destruction, seen while the runtime itself is still alive: the failure released
    // the solver, not the end of the test.
    EXPECT_EQ(*dropped, 1);
    EXPECT_FALSE(runtime.gpu);
    EXPECT_EQ(third->solver, "cpu");
    const engine::LightFallback expected{"wgpu", "GPU light calculation failed: BVH start index exceeds u32"};
    EXPECT_EQ(third->fallback, expected);
    EXPECT_NEAR(third->objects.at(0).incident, 400.0, 1e-9);
    // With the solver gone the device is not tried again, and the reason of the third evaluation
    // is repeated unchanged.
    const auto fourth = compute_light(runtime, scene, sources);
    EXPECT_EQ(fourth->fallback, expected);
    EXPECT_EQ(runtime.backend_name, "wgpu");
}

TEST(LightRuntime, GraphicsFailureFollowedByAProcessorFailureAnswersTheProcessorError) {
    LightRuntime runtime = create_light_runtime(settings(LightSolverPreference::Gpu), [](const auto&) {
        auto gpu = std::make_unique<FakeGpu>();
        gpu->fail_from = 1;
        return std::expected<std::unique_ptr<LightSolver>, LightError>(std::move(gpu));
    });
    auto broken = lit_scene();
    // The fake solver ignores the scene and fails by its call count; the zero ray count is there
    // to make the processor fail as well.
    broken.light_settings.global_ray_count = 0;
    const auto sources = source_set({sun_at_zenith(0, 100.0f)});
    const auto failed = compute_light(runtime, broken, sources);
    ASSERT_FALSE(failed.has_value());
    // The caller gets the second error, InvalidScene, and not the GpuCalculationFailed that led to
    // the processor.
    EXPECT_EQ(failed.error().kind, LightErrorKind::InvalidScene);
    // The runtime keeps the device's reason for the next event.
    ASSERT_TRUE(runtime.fallback_reason);
    EXPECT_EQ(*runtime.fallback_reason, "GPU light calculation failed: BVH start index exceeds u32");
    // A valid scene succeeds on the same runtime, so the failed evaluation did not spoil it, and
    // the result still names the earlier device failure.
    const auto next = compute_light(runtime, lit_scene(), sources);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->fallback->reason, "GPU light calculation failed: BVH start index exceeds u32");
}

}  // namespace
}  // namespace arborix::light
