// Run preparation: a workspace turned into a ready simulation, step by step,
// with the first failing step's text; and the light environment of a run.
#include "service/runs/preparation/run_preparation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "tests/service/runs/runs_test_support.hpp"
#include "service/record/record.hpp"
#include "service/runs/preparation/light_environment.hpp"

namespace arborix::runs::test {
namespace run_preparation_test {

using workspace::SimulationWorkspace;

// Exponential growth, dW/dt = k * W. The tests rely on the names k and W, and on the axis being in
// days: with it, model time 0.5 means twelve hours after the zero timestamp.
constexpr std::string_view kModelText =
    "indepvar(t, d)\n"
    "param(k, 0.5_d^-1)\n"
    "dervar(W, 2_g)\n"
    "algvar(rate, g.d^-1)\n"
    "rate = k * W\n"
    "deriv(W) = rate\n";

// One active cuboid "leaf".
model_scene::ModelScene leaf_scene() {
    // The environmental driver keeps its default, which gives a run no light events; tests that
    // want light set the mode themselves. The node key "leaf" is the name that geometry values
    // refer to.
    model_scene::ModelScene scene;
    model_scene::SceneObject leaf;
    leaf.shape = model_scene::ModelShape::cuboid();
    leaf.dimensions.cuboid = model_scene::CuboidDimensions{0.1f, 0.05f, 0.001f};
    scene.nodes.emplace("leaf", leaf);
    // The diagnostics test expects "cpu" as the solver in its line, so it depends on this choice.
    scene.light_settings.solver = model_scene::LightSolverPreference::Cpu;
    return scene;
}

// Settings under which a clear sky has everything it needs.
SimulationWorkspace lit_workspace() {
    SimulationWorkspace settings;
    settings.solver = "Euler";
    settings.simulation_from = 0;
    settings.simulation_till = 2;
    // A whole number of days, 19895 * 86400 seconds, so model time 0 falls on midnight UTC and 0.5
    // on noon. The expected instants in the tests below are counted from here.
    settings.time_settings.zero_timestamp = 1718928000;  // 2024-06-21T00:00:00Z
    settings.time_settings.timezone = "UTC";
    settings.location_settings = {52.0, 5.0, 10.0};
    return settings;
}

// Diagnostics stay unset here; a test that wants them adds a target to the returned request before
// moving it into preparation.
RunPreparationRequest request_for(std::string_view text, SimulationWorkspace settings,
                                  std::optional<model_scene::ModelScene> scene = std::nullopt) {
    RunPreparationRequest request;
    request.model_name = "Model_test";
    request.model_code = std::string(text);
    request.workspace = std::move(settings);
    request.model_scene = std::move(scene);
    return request;
}

// Gives the error text, or an empty string if preparation succeeds. EXPECT_FALSE does not stop the
// test, so an unexpected success is reported here and then again by the caller's comparison.
std::string preparation_error(RunPreparationRequest request) {
    ConsoleLines console;
    auto prepared = prepare_workspace_for_run(std::move(request), console.sink());
    EXPECT_FALSE(prepared);
    return prepared ? std::string() : prepared.error();
}

TEST(RunPreparation, WithoutSceneTheValuesAndSolverAreSetAndGeometryValuesIgnored) {
    SimulationWorkspace settings;
    settings.solver = "Euler";
    settings.solver_settings.euler.step_size = 0.25;
    settings.simulation_from = 1;
    settings.simulation_till = 3;
    // The workspace value 0.1 replaces the 0.5 written in the model. The name "nope" fits no
    // parameter and costs only a console line, not the run.
    settings.user_parameter_values = {{"k", 0.1}, {"nope", 1}};
    settings.user_derived_initial_values = {{"W", 5}};
    // No object is called "ghost", but without a scene there is nothing to check the name against,
    // so preparation still succeeds.
    settings.user_geometry_initial_values = {{"ghost", {{"radius", 1}}}};
    RunPreparationRequest request = request_for(kModelText, settings);
    // Without a scene there is no light to record, so this target must not make preparation fail.
    request.light_diagnostics = LightDiagnosticsTarget{"/nonexistent/diag.jsonl", "simulation:test"};
    ConsoleLines console;
    auto prepared = prepare_workspace_for_run(std::move(request), console.sink());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->model.name, "Model_test");
    EXPECT_EQ(prepared->from, 1);
    EXPECT_EQ(prepared->till, 3);
    EXPECT_NE(dynamic_cast<engine::EulerSolver*>(prepared->solver.get()), nullptr);
    EXPECT_EQ(prepared->scene_event_source, nullptr);
    EXPECT_EQ(prepared->model.find<model::Parameter>("k")->value(), 0.1);
    EXPECT_EQ(prepared->model.find<model::DerivedVariable>("W")->initial_value, 5);
    // Comparing the whole list also shows that the ignored geometry value and the diagnostics
    // target cause no console line.
    EXPECT_EQ(console.lines, (std::vector<std::string>{"Parameter 'nope' not found in model; skipping"}));

    // A disabled light driver: the scene is attached, the light settings are not looked at.
    SimulationWorkspace no_site = settings;
    // An empty zone is refused once a light driver is active, so success here shows that the check
    // depends on the driver and not on a scene being present.
    no_site.time_settings.timezone = "";
    // Geometry values count as soon as there is a scene, and "ghost" names no object in this one.
    no_site.user_geometry_initial_values.clear();
    auto with_scene =
        prepare_workspace_for_run(request_for(kModelText, no_site, leaf_scene()), console.sink());
    ASSERT_TRUE(with_scene) << with_scene.error();
    EXPECT_TRUE(with_scene->model.scene);
    EXPECT_EQ(with_scene->scene_event_source, nullptr);
}

// Where a request carries two faults, the expected text shows which step runs first. The order is
// therefore part of what the user sees, and moving a step changes the message.
TEST(RunPreparation, TheFirstFailingStepDecides) {
    SimulationWorkspace settings;
    settings.solver = "Euler";
    {
        // Both the geometry value and the model text are wrong here. The message is about the
        // geometry, so those values are checked before the text is parsed.
        SimulationWorkspace unknown_property = settings;
        unknown_property.user_geometry_initial_values = {{"leaf", {{"radius", 0.1}}}};
        EXPECT_EQ(preparation_error(request_for("not a model", unknown_property, leaf_scene())),
                  "Unknown geometry property 'radius' for object 'leaf'");
        // The property "area" exists but cannot be set. Only the presence of an error is checked,
        // not its wording.
        SimulationWorkspace read_only = settings;
        read_only.user_geometry_initial_values = {{"leaf", {{"area", 0.1}}}};
        EXPECT_FALSE(preparation_error(request_for(kModelText, read_only, leaf_scene())).empty());
    }
    EXPECT_EQ(preparation_error(request_for("indepvar(t)\nalgvar(x)\nx = q\nalgvar(y)\ny = r\n", settings)),
              "Line 3: Problem parsing equation right hand side: Unknown item (q).\n"
              "Line 5: Problem parsing equation right hand side: Unknown item (r).");
    {
        // The model is valid and does declare T, but the workspace holds no inputs, so the id
        // "input-9" leads nowhere.
        SimulationWorkspace assigned = settings;
        workspace::InputAssignment assignment;
        assignment.input_id = "input-9";
        assignment.column_index = 1;
        assigned.input_variable_assignments = {{"T", assignment}};
        EXPECT_EQ(preparation_error(request_for("indepvar(t, d)\ninputvar(T, °C)\n", assigned)),
                  "Input assignment 'T' references missing input 'input-9'");
    }
    // Everything before the solver is in order, so the error can come only from the solver name,
    // which is quoted back as given.
    SimulationWorkspace unknown_solver = settings;
    unknown_solver.solver = "bdf";
    EXPECT_EQ(preparation_error(request_for(kModelText, unknown_solver)), "Unknown solver type 'bdf'");
}

TEST(RunPreparation, ADiagnosticsFileIsLeftAloneWhenAnyCheckFails) {
    TempDir dir;
    // The file starts with known content, so opening it for writing too early would show as lost
    // text.
    const std::string diagnostics = dir.write("diag.jsonl", "earlier run\n");
    model_scene::ModelScene scene = leaf_scene();
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};

    SimulationWorkspace unknown_solver = lit_workspace();
    // The light settings are complete, so the solver name is the only fault. Its trailing space is
    // neither trimmed nor dropped from the message.
    unknown_solver.solver = "Bdf ";
    RunPreparationRequest request = request_for(kModelText, unknown_solver, scene);
    request.light_diagnostics = LightDiagnosticsTarget{diagnostics, "simulation:test"};
    EXPECT_EQ(preparation_error(std::move(request)), "Unknown solver type 'Bdf '");
    EXPECT_EQ(read_file(diagnostics), "earlier run\n");

    // This time the solver is valid and the light settings fail. Zone and zero timestamp are both
    // unusable, and the zone is the one reported.
    SimulationWorkspace blank_zone = lit_workspace();
    blank_zone.time_settings.timezone = "   ";
    blank_zone.time_settings.zero_timestamp.reset();
    // The request was moved from above, so it is built again in full, and its diagnostics target
    // set again, before the second use.
    request = request_for(kModelText, blank_zone, scene);
    request.light_diagnostics = LightDiagnosticsTarget{diagnostics, "simulation:test"};
    EXPECT_EQ(preparation_error(std::move(request)), "simulation timezone must not be empty");
    EXPECT_EQ(read_file(diagnostics), "earlier run\n");
}

// The diagnostics file is staged in the run's set of files: written only when
// the run publishes the set, so a run that fails keeps the earlier file.
TEST(RunPreparation, AClearSkyRunGetsItsLightEventSourceAndAStagedDiagnosticsFile) {
    TempDir dir;
    const std::string diagnostics = dir.write("diag.jsonl", "earlier run\n");
    model_scene::ModelScene scene = leaf_scene();
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};
    RunPreparationRequest request = request_for(kModelText, lit_workspace(), scene);
    request.light_diagnostics = LightDiagnosticsTarget{dir.file("new/diag.jsonl"), "simulation:test"};
    // Takes a share of the file set before the request is moved away; without it the test could
    // not publish or discard what preparation staged.
    std::shared_ptr<files::StagedFileSet> run_files = request.files;
    auto prepared = prepare_workspace_for_run(std::move(request), ConsoleLines{}.sink());
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_NE(prepared->scene_event_source, nullptr);
    const auto first = prepared->scene_event_source->peek_next_event();
    ASSERT_TRUE(first);
    // Preparation succeeded with a diagnostics target, yet nothing may be at the path until the
    // set is published.
    EXPECT_FALSE(std::filesystem::exists(dir.file("new/diag.jsonl")));
    ASSERT_TRUE(run_files->publish());
    // Published but empty: peeking at the next event evaluates no light, so no line was written.
    // The file itself still appears.
    EXPECT_EQ(read_file(dir.file("new/diag.jsonl")), "");

    // The second run aims at a file that already exists. It must keep its old text both while the
    // new one is only staged and after the set is discarded.
    request = request_for(kModelText, lit_workspace(), scene);
    request.light_diagnostics = LightDiagnosticsTarget{diagnostics, "simulation:test"};
    run_files = request.files;
    ASSERT_TRUE(prepare_workspace_for_run(std::move(request), ConsoleLines{}.sink()));
    EXPECT_EQ(read_file(diagnostics), "earlier run\n");
    run_files->discard();
    EXPECT_EQ(read_file(diagnostics), "earlier run\n");
}

// Each case breaks one or more settings of a workspace that is otherwise complete. Where two are
// broken, the expected message settles which check comes first.
TEST(LightEnvironment, SettingsAreCheckedInOrder) {
    model::Model model = model_from(kModelText);
    model_scene::ModelScene scene = leaf_scene();
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};
    model.scene = scene;
    struct Case {
        std::string what;
        SimulationWorkspace settings;
        std::string error;
    };
    std::vector<Case> cases;
    // Starts each case from a new lit_workspace, so changes do not pile up from one case to the
    // next.
    auto with = [&](std::string what, auto change, std::string error) {
        SimulationWorkspace settings = lit_workspace();
        change(settings);
        cases.push_back({std::move(what), std::move(settings), std::move(error)});
    };
    with(
        "blank zone before zero timestamp",
        [](SimulationWorkspace& s) {
            // A space and a tab count as blank. The timestamp is removed as well, to show that the
            // zone is checked before it.
            s.time_settings.timezone = " \t";
            s.time_settings.zero_timestamp.reset();
        },
        "simulation timezone must not be empty");
    with(
        "zero timestamp", [](SimulationWorkspace& s) { s.time_settings.zero_timestamp.reset(); },
        "active environmental light requires simulation.timeSettings.zeroTimestamp");
    with(
        "latitude first",
        [](SimulationWorkspace& s) {
            // Both coordinates are gone, and latitude has to be the one named.
            s.location_settings.latitude.reset();
            s.location_settings.longitude.reset();
        },
        "active environmental light requires simulation.locationSettings.latitude");
    with(
        "longitude", [](SimulationWorkspace& s) { s.location_settings.longitude.reset(); },
        "active environmental light requires simulation.locationSettings.longitude");
    with(
        "altitude", [](SimulationWorkspace& s) { s.location_settings.altitude.reset(); },
        "active environmental light requires simulation.locationSettings.altitude");
    for (const Case& c : cases) {
        auto environment = resolve_light_environment(model, c.settings, {});
        ASSERT_FALSE(environment) << c.what;
        EXPECT_EQ(environment.error(), c.error) << c.what;
    }
    // This model declares no independent variable, while its scene and settings are complete, so
    // only the time axis can be at fault.
    model::Model timeless = model_from("param(k, 1)\n");
    timeless.scene = scene;
    auto no_axis = resolve_light_environment(timeless, lit_workspace(), {});
    ASSERT_FALSE(no_axis);
    EXPECT_EQ(no_axis.error(), "model requires one independent variable for light scheduling");

    auto clear_sky = resolve_light_environment(model, lit_workspace(), {});
    ASSERT_TRUE(clear_sky) << clear_sky.error();
    // There are two layers to check: the call can fail, and a successful call can still hold no
    // environment.
    ASSERT_TRUE(*clear_sky);
    EXPECT_TRUE(std::holds_alternative<ClearSkyDriver>((*clear_sky)->driver));
    EXPECT_FALSE((*clear_sky)->forcing);
    // Days: one model unit is 86400 seconds.
    EXPECT_EQ((*clear_sky)->clock.seconds_per_unit, 86400.0);
}

// The flag that limits the warning to one lives in the forcing itself, so the same forcing object
// has to be passed to each evaluation of a run.
TEST(LightConditions, ForcingRangeWarningsComeOncePerRun) {
    model::Model model = model_from(kModelText);
    model_scene::ModelScene scene = leaf_scene();
    model_scene::EnvironmentalLightDriver::DataIo data;
    // Must equal the id of the input configured below. Column index 1 counts from zero: column 0
    // holds the times and column 1 the radiation.
    data.binding.input_id = "input-1";
    data.binding.column_index = 1;
    scene.environmental_driver.mode = data;
    model.scene = scene;
    workspace::InputConfig input;
    input.id = "input-1";
    input.name = "Radiation";
    input.column_units = {"d", "W.m^-2"};
    // Stored by column, not by row: the times are 0 and 1, and the radiation is 400 at time 0 and
    // 500 at time 1.
    input.parsed_columns = workspace::SharedColumns(std::vector<std::vector<double>>{{0, 1}, {400, 500}});
    auto environment = resolve_light_environment(model, lit_workspace(), std::vector{input});
    ASSERT_TRUE(environment && *environment) << (environment ? "" : environment.error());
    // Moved into a local because evaluation needs a forcing it can change, to note that the
    // warning has been given.
    std::optional<light::RadiationForcing> forcing = std::move((*environment)->forcing);
    ASSERT_TRUE(forcing);

    light::SolarPositionCache cache;
    ConsoleLines warnings;
    // Time 0.5 lies between the supplied times 0 and 1, so nothing is held and no warning is due.
    // Half a day after midnight is 12:00.
    auto inside = evaluate_light_conditions(0.5, **environment, &*forcing, cache, warnings.sink());
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_TRUE(inside->runtime_warnings.empty());
    EXPECT_EQ(inside->utc_text, "2024-06-21T12:00:00+00:00");
    // Time 1.5 is past the last supplied time, 1, so the last value, 500, is held and the warning
    // names it.
    auto after = evaluate_light_conditions(1.5, **environment, &*forcing, cache, warnings.sink());
    ASSERT_TRUE(after);
    const std::string warning =
        "Light forcing outside supplied range at 1.5 (holding 500 from input 'input-1')";
    EXPECT_EQ(after->runtime_warnings, std::vector<std::string>{warning});
    // Time 1.75 is outside too, but the flag is already set: neither the result nor the sink gets
    // a second warning.
    auto later = evaluate_light_conditions(1.75, **environment, &*forcing, cache, warnings.sink());
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->runtime_warnings.empty());
    EXPECT_EQ(warnings.lines, std::vector<std::string>{warning});

    // The reset of the next run clears the flag.
    LightRunShared shared;
    (void)shared.forcing->with([&](std::optional<light::RadiationForcing>& guarded) { guarded = *forcing; });
    // The copy placed in `shared` carries the flag set by the evaluations above, so finding it
    // false afterwards must be the work of the reset. The counter then stands at 1, the index of
    // the first evaluation.
    LightReset reset(shared);
    reset();
    EXPECT_EQ(shared.evaluation_counter->load(), 1u);
    (void)shared.forcing->with([&](std::optional<light::RadiationForcing>& guarded) {
        EXPECT_FALSE(guarded->out_of_range_reported);
    });

    // NaN fails as an error, unlike a time outside the range, which only warns.
    auto not_finite = evaluate_light_conditions(std::numeric_limits<double>::quiet_NaN(), **environment,
                                                &*forcing, cache, warnings.sink());
    ASSERT_FALSE(not_finite);
    EXPECT_EQ(not_finite.error(), "model time must be finite, got NaN");
}

TEST(LightConditions, InstantsAreWrittenWithTheFractionTheyNeed) {
    model::Model model = model_from(kModelText);
    model_scene::ModelScene scene = leaf_scene();
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};
    model.scene = scene;
    auto environment = resolve_light_environment(model, lit_workspace(), {});
    ASSERT_TRUE(environment && *environment) << (environment ? "" : environment.error());
    light::SolarPositionCache cache;
    ConsoleLines warnings;
    // Model times in days from 2024-06-21T00:00:00Z.
    const std::vector<std::pair<double, std::string>> cases{
        {3723.0 / 86400.0, "2024-06-21T01:02:03+00:00"},
        {0.5 + 0.25 / 86400.0, "2024-06-21T12:00:00.250+00:00"},
        {1.0 + 86399.0 / 86400.0, "2024-06-22T23:59:59+00:00"},
    };
    // 3723 s is 1 h 2 min 3 s, and 0.25 s past noon gives ".250". Fractions such as 3723 / 86400
    // are not exact in binary, so the tiny remainder must not turn up as a fraction of a second in
    // the text.
    for (const auto& [time, text] : cases) {
        auto conditions = evaluate_light_conditions(time, **environment, nullptr, cache, warnings.sink());
        ASSERT_TRUE(conditions) << conditions.error();
        EXPECT_EQ(conditions->utc_text, text) << time;
    }
}

}  // namespace
}  // namespace arborix::runs::test

namespace arborix::runs::test {
namespace run_preparation_test {

TEST(LightEvaluationStep, OneEventGivesTheSceneLightAndOneDiagnosticsLine) {
    TempDir dir;
    model::Model model = model_from(kModelText);
    model_scene::ModelScene scene = leaf_scene();
    // Few rays and a fixed seed keep the evaluation short and repeatable. The light values
    // compared below are the incoming ones, which are checked against the conditions and not
    // against a ray count.
    scene.light_settings.global_ray_count = 200;
    scene.light_settings.random_seed = 3;
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};
    model.scene = scene;
    auto environment = resolve_light_environment(model, lit_workspace(), {});
    ASSERT_TRUE(environment && *environment);
    // The same instant evaluated on its own, to compare the incoming light with.
    light::SolarPositionCache cache;
    auto conditions = evaluate_light_conditions(0.5, **environment, nullptr, cache);
    ASSERT_TRUE(conditions) << conditions.error();

    files::StagedFileSet run_files;
    // The writer stages its file in `run_files`, so the line can be read at the path only after
    // the set is published.
    auto writer = LightDiagnosticsWriter::create(run_files, dir.file("diag.jsonl"), "simulation:cli-trial");
    ASSERT_TRUE(writer);
    LightRunShared shared;
    // Evaluation and reset work on the same `shared` state, which is how the reset decides the
    // index that the first evaluation writes.
    LightEvaluation evaluate(light::create_light_runtime(scene.light_settings), **environment, shared,
                             *writer);
    LightReset reset(shared);
    // Has to come before the first evaluation: it sets the counter to 1, which the diagnostics
    // line shows as evaluationIndex.
    reset();
    // Time 0.5 matches the separate evaluation above, so the two can be compared. The reason given
    // here comes back in the line as "fixedCadence".
    const light::ScheduledLightEvent event{0.5, {engine::LightEventKind::FixedCadence}};
    auto result = evaluate(model, event);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->incoming_par_diffuse, conditions->diffuse_horizontal);
    // Direct light is given for a surface facing the sun, and the horizontal share is that times
    // the cosine of the zenith angle, turned from degrees into radians. At a zenith of 60 degrees
    // half of it would remain.
    const double cos_zenith = std::cos(conditions->solar.true_zenith * 3.141592653589793 / 180.0);
    EXPECT_NEAR(result->incoming_par_direct, cos_zenith * conditions->direct_normal, 1e-9);
    EXPECT_GT(result->incoming_par_direct, 0.0);  // noon of a June day at 52 degrees north

    ASSERT_TRUE(run_files.publish());
    // The whole file is parsed as one JSON value, which fits only while a single evaluation has
    // written to it.
    const record::Json line = record::Json::parse(read_file(dir.file("diag.jsonl")));
    EXPECT_EQ(line["runId"], "simulation:cli-trial");
    EXPECT_EQ(line["evaluationIndex"], 1);
    EXPECT_EQ(line["eventTime"], 0.5);
    EXPECT_EQ(line["reasons"], record::Json::parse(R"(["fixedCadence"])"));
    EXPECT_EQ(line["solver"], "cpu");
    EXPECT_TRUE(line["adapter"].is_null());
    EXPECT_EQ(line["schemaVersion"], 1);
    EXPECT_EQ(line["driverProvenance"]["radiationEnvironment"]["kind"], "clearSky");

    // Without a scene the evaluation refuses.
    model::Model bare = model_from(kModelText);
    // The same evaluator and event, with only the scene lacking. The refusal comes back as an
    // error value that the caller has to check.
    auto refused = evaluate(bare, event);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "light evaluation requires a prepared model scene");
}

}  // namespace
}  // namespace arborix::runs::test
