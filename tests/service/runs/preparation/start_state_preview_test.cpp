// Previews of a model at its first time: the snapshot after preparation and
// set-up, with errors passed through and the scene's light in place.
#include "service/runs/preparation/start_state_preview.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/light/solar_position.hpp"
#include "tests/service/runs/runs_test_support.hpp"
#include "core/engine/output_storage.hpp"
#include "service/runs/preparation/light_environment.hpp"
#include "service/runs/preparation/run_preparation.hpp"

namespace arborix::runs::test {
namespace start_state_preview_test {

using workspace::SimulationWorkspace;

// The derivative reads y only through half, so it is right only once the algebraic equations have
// been evaluated at the start state. The rate depends on t, so it shows whether the start time
// itself reached the equations.
constexpr std::string_view kDecayText =
    "indepvar(t, d)\n"
    "param(k, 0.3_d^-1)\n"
    "dervar(y, 100_g)\n"
    "algvar(half, g)\n"
    "algvar(rate)\n"
    "half = y / 2\n"
    "rate = k * t\n"
    "deriv(y) = -k * half\n";

SimulationWorkspace euler_from(double from, double till) {
    SimulationWorkspace settings;
    settings.solver = "Euler";
    settings.simulation_from = from;
    settings.simulation_till = till;
    return settings;
}

// Runs the preview task with a console of its own that ends with the call, so callers see only the
// snapshot or the error text. Settings and scene are taken by value and moved on, which leaves the
// caller's copies usable for a second evaluation.
std::expected<modelling::ModelSnapshot, std::string> preview(
    std::string_view text, SimulationWorkspace settings,
    std::optional<model_scene::ModelScene> scene = std::nullopt) {
    ConsoleLines console;
    return inspector_preview_task(std::move(settings), std::string(text), std::move(scene), {},
                                  console.sink());
}

// The first stored value of each named series after a run of the settings.
std::expected<std::vector<double>, std::string> first_stored_row(std::string_view text,
                                                                 SimulationWorkspace settings,
                                                                 const std::vector<std::string>& names) {
    // Goes through the run's own preparation and solver, which gives the preview an independent
    // result to be compared with. The row follows the order of the names, so callers pick values
    // by position.
    RunPreparationRequest request;
    request.model_name = "run";
    request.model_code = std::string(text);
    request.workspace = std::move(settings);
    ConsoleLines console;
    auto prepared = prepare_workspace_for_run(std::move(request), console.sink());
    if (!prepared) return std::unexpected(prepared.error());
    // Storage has to be requested before the run, which records the series read below.
    for (const std::string& name : names) engine::add_storage_component(prepared->model, prepared->context, name);
    if (auto ran = prepared->run(prepared->from, prepared->till); !ran)
        return std::unexpected(ran.error().debug());
    std::vector<double> row;
    const model::Model& model = prepared->model;
    for (const std::string& name : names) {
        // The derivative history is looked up under "y" alone, so "deriv(y)" is the one derivative
        // name served here; other names go to the model's components.
        const auto derivative = prepared->context.derivative_histories.find("y");
        const std::vector<double>* series = nullptr;
        if (name == "deriv(y)" && derivative != prepared->context.derivative_histories.end())
            series = &derivative->second;
        else if (const model::Component* component = model.get_component(name))
            series = &component->values();
        // A name without a series, or with an empty one, ends in an error, so front() is not
        // called on an empty vector.
        if (series == nullptr || series->empty()) return std::unexpected("nothing stored for " + name);
        row.push_back(series->front());
    }
    return row;
}

TEST(InspectorPreview, AnswersTheStateTheRunStartsFrom) {
    // A start other than 0 matters: at t = 0 the rate would be 0 and look the same as a value that
    // was not computed.
    auto snapshot = preview(kDecayText, euler_from(2.0, 10.0));
    ASSERT_TRUE(snapshot) << snapshot.error();
    // At t = 2 with y = 100 and k = 0.3, by hand: half = 50, rate = 0.6,
    // dy/dt = -0.3 x 50 = -15. A model only initialised would still show 0
    // for the last three.
    EXPECT_EQ(snapshot->time, 2.0);
    EXPECT_EQ(snapshot->values.at("t"), 2.0);
    EXPECT_EQ(snapshot->values.at("y"), 100.0);
    EXPECT_EQ(snapshot->values.at("k"), 0.3);
    EXPECT_EQ(snapshot->values.at("half"), 50.0);
    EXPECT_DOUBLE_EQ(snapshot->values.at("rate"), 0.6);
    EXPECT_DOUBLE_EQ(snapshot->derivatives.at("y"), -15.0);
    // Two previews of the same window agree.
    EXPECT_EQ(preview(kDecayText, euler_from(2.0, 10.0)), snapshot);
}

TEST(InspectorPreview, ShowsTheFirstStoredRowOfARun) {
    // The preview and the first row a run stores are the same evaluation.
    for (const char* solver : {"Euler", "RK4Fixed", "RK4Adaptive", "Bdf"}) {
        // The window is short because only its first row counts. Values are compared exactly, with
        // no tolerance for the solver, so a solver that stored its first row after a step would
        // fail: y would already have dropped below 100, and half with it.
        SimulationWorkspace settings = euler_from(2.0, 3.0);
        settings.solver = solver;
        auto snapshot = preview(kDecayText, settings);
        ASSERT_TRUE(snapshot) << solver << ": " << snapshot.error();
        auto stored = first_stored_row(kDecayText, settings, {"half", "rate", "deriv(y)"});
        ASSERT_TRUE(stored) << solver << ": " << stored.error();
        EXPECT_EQ(snapshot->values.at("half"), (*stored)[0]) << solver;
        EXPECT_EQ(snapshot->values.at("rate"), (*stored)[1]) << solver;
        EXPECT_EQ(snapshot->derivatives.at("y"), (*stored)[2]) << solver;
    }
}

TEST(InspectorPreview, PassesPreparationErrorsOnUnchanged) {
    auto broken = preview("indepvar(t, d)\nalgvar(a)\na = q * 2\n", euler_from(0.0, 1.0));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Line 3: Problem parsing equation right hand side: Unknown item (q).");
    // Solver names are case-sensitive: "Bdf" is accepted above, "bdf" is not. A preview refuses it
    // too, although it answers the state before the first step.
    SimulationWorkspace unknown_solver = euler_from(0.0, 1.0);
    unknown_solver.solver = "bdf";
    auto refused = preview(kDecayText, unknown_solver);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unknown solver type 'bdf'");
}

TEST(InspectorPreview, AModelWithoutIndependentVariableStillGivesASnapshot) {
    // With no independent variable the time is absent instead of 0, while a = 2 * 3 is still
    // computed.
    auto snapshot = preview("param(k, 2)\nalgvar(a)\na = k * 3\n", euler_from(0.0, 1.0));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->time, std::nullopt);
    EXPECT_EQ(snapshot->values.at("k"), 2.0);
    EXPECT_EQ(snapshot->values.at("a"), 6.0);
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
    // Few rays are enough, as the checks below compare the incoming light and not what the leaf
    // intercepts.
    scene.light_settings.global_ray_count = 200;
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};
    // The model counts days from the zero timestamp, which is midnight UTC, so 0.5 is 12:00.
    SimulationWorkspace settings = euler_from(0.5, 2.0);
    settings.time_settings.zero_timestamp = 1718928000;  // 2024-06-21T00:00:00Z
    settings.time_settings.timezone = "UTC";
    settings.location_settings = {52.0, 5.0, 10.0};

    auto snapshot = preview(kDecayText, settings, scene);
    ASSERT_TRUE(snapshot) << snapshot.error();
    // The dimension is held as a float; widened to double, 0.1f differs from 0.1, so the expected
    // value has to be the float as well.
    EXPECT_EQ(snapshot->values.at("leaf.geom.length"), 0.1f);

    // The same instant's sky, evaluated on its own.
    model::Model model = model_from(kDecayText);
    // The environment is resolved from the model's scene, so the scene has to be set first. The
    // outer check is for an error, the inner one for a light environment being there at all.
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
