// Previews of a model at its first time: the snapshot after preparation and
// set-up, with errors passed through and the scene's light in place.
#include "service/runs/preparation/start_state_preview.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/light/solar_position.hpp"
#include "tests/service/runs/runs_test_support.hpp"
#include "service/runs/preparation/light_environment.hpp"

namespace arborix::runs::test {
namespace {

using workspace::SimulationWorkspace;

constexpr std::string_view kDecayText =
    "indepvar(t, d)\n"
    "param(k, 0.3_d^-1)\n"
    "dervar(y, 100_g)\n"
    "algvar(half, g)\n"
    "half = y / 2\n"
    "deriv(y) = -k * y\n";

SimulationWorkspace euler_from(double from, double till) {
    SimulationWorkspace settings;
    settings.solver = "Euler";
    settings.simulation_from = from;
    settings.simulation_till = till;
    return settings;
}

std::expected<modelling::ModelSnapshot, std::string> preview(
    std::string_view text, SimulationWorkspace settings,
    std::optional<model_scene::ModelScene> scene = std::nullopt) {
    ConsoleLines console;
    return inspector_preview_task(std::move(settings), std::string(text), std::move(scene), {},
                                  console.sink());
}

TEST(InspectorPreview, AnswersTheInitialisedStateAtTheStartTime) {
    auto snapshot = preview(kDecayText, euler_from(2.0, 10.0));
    ASSERT_TRUE(snapshot) << snapshot.error();
    // Time at 2 and y at its initial value. Only a solver step evaluates the
    // equations, so `half` and y's derivative keep their unset values.
    EXPECT_EQ(snapshot->time, 2.0);
    EXPECT_EQ(snapshot->values.at("t"), 2.0);
    EXPECT_EQ(snapshot->values.at("y"), 100.0);
    EXPECT_EQ(snapshot->values.at("k"), 0.3);
    EXPECT_EQ(snapshot->values.at("half"), 0.0);
    EXPECT_EQ(snapshot->derivatives.at("y"), 0.0);
    // Two previews of the same window agree.
    EXPECT_EQ(preview(kDecayText, euler_from(2.0, 10.0)), snapshot);
}

TEST(InspectorPreview, PassesPreparationErrorsOnUnchanged) {
    auto broken = preview("indepvar(t, d)\nalgvar(a)\na = q * 2\n", euler_from(0.0, 1.0));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Line 3: Problem parsing equation right hand side: Unknown item (q).");
    SimulationWorkspace unknown_solver = euler_from(0.0, 1.0);
    unknown_solver.solver = "bdf";
    auto refused = preview(kDecayText, unknown_solver);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unknown solver type 'bdf'");
}

TEST(InspectorPreview, AModelWithoutIndependentVariableStillGivesASnapshot) {
    auto snapshot = preview("param(k, 2)\nalgvar(a)\na = k * 3\n", euler_from(0.0, 1.0));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->time, std::nullopt);
    EXPECT_EQ(snapshot->values.at("k"), 2.0);
    EXPECT_TRUE(snapshot->values.contains("a"));
}

TEST(InspectorPreview, InitialisesWithTheSceneLightOfTheStartTime) {
    // One leaf under a clear sky, previewed from noon of a June day.
    model_scene::ModelScene scene;
    model_scene::SceneObject leaf;
    leaf.shape = model_scene::ModelShape::cuboid();
    leaf.intercept_light = true;
    leaf.dimensions.cuboid = model_scene::CuboidDimensions{0.1f, 0.05f, 0.001f};
    scene.nodes.emplace("leaf", leaf);
    scene.light_settings.solver = model_scene::LightSolverPreference::Cpu;
    scene.light_settings.global_ray_count = 200;
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};
    SimulationWorkspace settings = euler_from(0.5, 2.0);
    settings.time_settings.zero_timestamp = 1718928000;  // 2024-06-21T00:00:00Z
    settings.time_settings.timezone = "UTC";
    settings.location_settings = {52.0, 5.0, 10.0};

    auto snapshot = preview(kDecayText, settings, scene);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->values.at("leaf.geom.length"), 0.1f);

    // The same instant's sky, evaluated on its own.
    model::Model model = model_from(kDecayText);
    model.scene = scene;
    auto environment = resolve_light_environment(model, settings, {});
    ASSERT_TRUE(environment && *environment);
    light::SolarPositionCache cache;
    auto conditions = evaluate_light_conditions(0.5, **environment, nullptr, cache);
    ASSERT_TRUE(conditions) << conditions.error();
    EXPECT_EQ(snapshot->values.at("light.incoming_par_diffuse"), conditions->diffuse_horizontal);
    EXPECT_GT(snapshot->values.at("light.incoming_par_direct"), 0.0);
}

}  // namespace
}  // namespace arborix::runs::test
