// Calibration run set-up: which optimiser variables take part and in which
// order, labels and headers, output lists, state columns, the geometry
// components of the settings and the objective variables from data inputs.
#include "service/runs/calibration/calibration_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/output_storage.hpp"
#include "service/runs/preparation/analysis_series.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace calibration_setup_test {

using workspace::CalibrationObjectiveVariableAssignment;
using workspace::CalibrationWorkspace;
using workspace::OutputConfig;
using Names = std::vector<std::string>;

// p1 is declared before p2; b is calculated (initial equation), z is an
// implicit variable with an initial equation, W a derived variable.
constexpr std::string_view kModelText =
    "indepvar(t, d)\n"
    "param(p1, 1_d^-1)\n"
    "param(b, 1_d^-1)\n"
    "dervar(W, 2_g)\n"
    "param(p2, 2)\n"
    "implvar(z, 1)\n"
    "algvar(rate, g.d^-1)\n"
    "initial(b) = p1 * 2\n"
    "initial(z) = 1\n"
    "rate = p1 * W\n"
    "deriv(W) = rate\n"
    "residual(z) = z - 1\n";

// Attaches a scene with a single cuboid of 1, 2 and 3 to the parsed model. The node key "box" is
// the first part of component names such as box.geom.height, so renaming it breaks the tests that
// use those names.
model::Model model_with_box() {
    model::Model model = model_from(kModelText);
    model_scene::ModelScene scene;
    model_scene::SceneObject box;
    box.shape = model_scene::ModelShape::cuboid();
    box.dimensions.cuboid = model_scene::CuboidDimensions{1, 2, 3};
    scene.nodes.emplace("box", box);
    model.scene = std::move(scene);
    return model;
}

// Fills the assignment positionally, with the same three numbers for every name, so tests differ
// only in the name and the enabled flag. OptimiserVariablesAreBuiltFromTheKeptList expects 1.0,
// 0.5 and 2.0 back in this order.
CalibrationOptimiserVariableAssignment variable(std::string name, bool enabled = true) {
    return {std::move(name), 1.0, 0.5, 2.0, enabled};
}

Names names_of(const std::vector<CalibrationOptimiserVariableAssignment>& kept) {
    Names names;
    for (const auto& v : kept) names.push_back(v.variable_name);
    return names;
}

// Each assignment stands for one case: p1 is an ordinary parameter, b is calculated, missing is
// unknown to the model, z has an initial equation but is implicit, and p2 is disabled. An unknown
// name is kept here rather than dropped, and the kept ones stay in input order.
TEST(CalibrationSetup, CalculatedVariablesAreLeftOutAndPrintedOthersStay) {
    const model::Model model = model_from(kModelText);
    ConsoleLines console;
    const std::vector<CalibrationOptimiserVariableAssignment> assignments = {
        variable("p1"), variable("b"), variable("missing"), variable("z"), variable("p2", false)};
    const auto availability = check_optimiser_variable_availability(model, assignments, console.sink());
    EXPECT_EQ(availability.calculated, (Names{"b"}));
    EXPECT_EQ(names_of(availability.kept), (Names{"p1", "missing", "z"}));
    EXPECT_EQ(console.lines, (Names{"Optimiser variables disabled because the model calculates them:", "  - b"}));

    ConsoleLines quiet;
    // A disabled variable is passed over before it can be reported, so b produces no console lines
    // here although the model calculates it.
    check_optimiser_variable_availability(model, std::vector{variable("p1"), variable("b", false)}, quiet.sink());
    EXPECT_TRUE(quiet.lines.empty());
}

TEST(CalibrationSetup, KeptVariablesComeParametersThenDerivedThenGeometryThenTheRest) {
    model::Model model = model_with_box();
    // The geometry component has to be added to the model first, because the ordering works from
    // what the model holds, and the parsed text declares no such component.
    ASSERT_TRUE(model.add_geometry_component("box.geom.height").value());
    std::vector<CalibrationOptimiserVariableAssignment> kept = {
        variable("box.geom.height"), variable("p2"), variable("x"), variable("W"), variable("p1"), variable("y")};
    // The list is reordered in place. p2 comes before p1 in the input but after it in the result,
    // while x and y, which the model does not know, go last and keep their relative order.
    order_optimiser_variables_by_kind(model, kept);
    EXPECT_EQ(names_of(kept), (Names{"p1", "p2", "W", "box.geom.height", "x", "y"}));
}

TEST(CalibrationSetup, RowsLabelsAndHeaders) {
    const model::Model model = model_from(
        "indepvar(t, d)\n"
        "param(k, 0.5_d^-1)\n"
        "param(n, 2)\n");
    const ArrayPrefixes prefixes = {"leaf[0]"};
    const std::vector<CalibrationOptimiserVariableAssignment> kept = {variable("k"), variable("n"),
                                                                      variable("nope")};
    // The unit falls back to "-" in two different cases: n is declared without a unit, and nope is
    // not in the model at all. Neither is an error.
    EXPECT_EQ(optimiser_variable_rows(kept, model),
              (std::vector<OptimiserVariableRow>{{"k", "d^-1"}, {"n", "-"}, {"nope", "-"}}));
    const Names optimiser_labels = optimiser_variable_column_labels(Names{"k", "n", "nope"}, model, prefixes);
    EXPECT_EQ(optimiser_labels, (Names{"k (d^-1)", "n (-)", "nope (-)"}));
    // An array prefix loses its index in the label: with the prefix leaf[0], the name leaf[0].b1
    // is shown as leaf.b1.
    const Names objective_labels = objective_column_labels(Names{"k", "leaf[0].b1"}, {"leaf[0]"});
    EXPECT_EQ(objective_labels, (Names{"Objective (k)", "Objective (leaf.b1)"}));
    // The 5 counts two objective and three optimiser labels, and the 2 counts the fixed columns
    // Evaluation and Objective. The window header has four fixed columns instead, which makes nine
    // with the same number of labels.
    EXPECT_EQ(calibration_evaluation_header(objective_labels, optimiser_labels).size(), 5u + 2u);
    EXPECT_EQ(calibration_window_header(Names{"O (a)", "O (b)"}, Names{"x", "y", "z"}),
              (Names{"Window", "From", "Till", "Objective", "O (a)", "O (b)", "x", "y", "z"}));
    EXPECT_EQ(calibration_evaluation_header(Names{"O (a)", "O (b)"}, Names{"x", "y", "z"}),
              (Names{"Evaluation", "Objective", "O (a)", "O (b)", "x", "y", "z"}));
}

TEST(CalibrationSetup, OptimiserVariablesAreBuiltFromTheKeptList) {
    std::vector<std::unique_ptr<optimiser::OptimiserVariable>> variables;
    // The entry placed here beforehand shows that building appends: the size becomes 3 and "b"
    // lands at index 2. A function that cleared the list first would leave only two.
    variables.push_back(std::make_unique<optimiser::CalibrationOptimiserVariable>("first", 0, 0, 1));
    build_calibration_optimiser_variables(std::vector{variable("a"), variable("b")}, variables);
    ASSERT_EQ(variables.size(), 3u);
    const auto* b = variables[2]->as_any<optimiser::CalibrationOptimiserVariable>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*b, optimiser::CalibrationOptimiserVariable("b", 1.0, 0.5, 2.0, true));
}

// The defaults describe an output that select_calibration_outputs accepts, so a test changes just
// the property it is about. The calibration config is always engaged, which lets tests reach
// through the optional without checking it first.
OutputConfig output(std::string id, std::string type = "Calibration", bool enabled = true,
                    std::string path = "cal.csv") {
    OutputConfig o;
    o.id = std::move(id);
    o.type = std::move(type);
    o.enabled = enabled;
    o.file_path = std::move(path);
    o.calibration_config = workspace::OutputCalibrationConfig{};
    return o;
}

Names ids(const std::vector<OutputConfig>& outputs) {
    Names names;
    for (const auto& o : outputs) names.push_back(o.id);
    return names;
}

TEST(CalibrationSetup, OutputsAndTheirFlagLists) {
    // Each rejected output fails exactly one condition: no-path has an empty file path, sim has
    // another type and off is disabled. The other two keep their input order.
    const std::vector<OutputConfig> all = {output("a"), output("no-path", "Calibration", true, ""),
                                           output("sim", "Simulation"), output("off", "Calibration", false),
                                           output("b")};
    const auto selected = select_calibration_outputs(all);
    EXPECT_EQ(ids(selected), (Names{"a", "b"}));

    std::vector<OutputConfig> outputs = {output("a"), output("b"), output("c")};
    // The flags are given positionally: entire-period state, per-window state, per-window
    // evaluations, confidence. The expected lists below follow from them, so reordering the
    // record's fields would shift the results.
    outputs[0].calibration_config->moving_window_calibration_settings = {true, false, true, true};
    outputs[1].calibration_config->moving_window_calibration_settings = {false, true, false, true};
    outputs[1].calibration_config->static_calibration_settings = {true, true};
    outputs[2].calibration_config->moving_window_calibration_settings = {false, false, false, true};
    // This output has no calibration config at all. It must end up in none of the lists, and the
    // optional must not be read through.
    outputs.push_back(output("bare"));
    outputs.back().calibration_config.reset();

    const auto moving = calibration_output_lists(outputs, true);
    EXPECT_EQ(ids(moving.entire_period_state), (Names{"a"}));
    EXPECT_EQ(ids(moving.per_window_state), (Names{"b"}));
    EXPECT_EQ(ids(moving.per_window_evaluations), (Names{"a"}));
    EXPECT_EQ(ids(moving.moving_window_confidence), (Names{"a", "b", "c"}));
    // Output c has the confidence flag but neither per-window flag, so it is absent here though it
    // is in the moving-window list. Output a qualifies through its evaluations and b through its
    // state.
    EXPECT_EQ(ids(moving.per_window_confidence), (Names{"a", "b"}));
    EXPECT_TRUE(moving.best_fit_state.empty() && moving.static_confidence.empty());

    // The second argument picks the family of lists. With false only the static flags count, so b
    // fills both static lists and the moving-window flags set above have no effect.
    const auto fixed = calibration_output_lists(outputs, false);
    EXPECT_EQ(ids(fixed.best_fit_state), (Names{"b"}));
    EXPECT_EQ(ids(fixed.static_confidence), (Names{"b"}));
    EXPECT_TRUE(fixed.entire_period_state.empty() && fixed.moving_window_confidence.empty());
}

TEST(CalibrationSetup, StateColumnsStartWithTheIndependentVariableOnce) {
    const model::Model model = model_from(kModelText);
    std::vector<OutputConfig> outputs = {output("a"), output("b"), output("none"), output("a")};
    // This reference and the one for the second output point into the vector's elements, so
    // nothing may be appended to outputs while they are in use, as a reallocation would leave them
    // dangling.
    auto& first = *outputs[0].calibration_config;
    first.static_calibration_settings.best_fit_state_enabled = true;
    // The objective variable W is listed as not selected: it is a column all the same.
    first.state_model_components.components = {{"t", true}, {"rate", true}, {"W", false}, {"nope", true}};
    auto& second = *outputs[1].calibration_config;
    second.moving_window_calibration_settings.per_window_state_enabled = true;
    outputs[3].calibration_config->static_calibration_settings.best_fit_state_enabled = true;
    outputs[3].calibration_config->state_model_components.components = {{"z", true}};
    // The result is a map keyed by output id, and the first and last outputs were both built with
    // the id "a". Renaming one keeps two separate entries to check.
    outputs[0].id = "first";

    // For "first", t comes from the axis argument and is not repeated although it is also a
    // selected component. The optimiser names follow as p1, p2 although passed as p2, p1, and the
    // empty name and the unknown nope are dropped. Output b has only a per-window flag and "none"
    // has no flag, so neither has an entry.
    const auto fixed = calibration_state_columns(model, outputs, false, Names{"W"}, Names{"p2", "p1", ""}, "t");
    EXPECT_EQ(fixed, (std::map<std::string, Names>{{"first", {"t", "p1", "p2", "rate", "W"}},
                                                   {"a", {"t", "p1", "p2", "z", "W"}}}));
    const auto moving = calibration_state_columns(model, outputs, true, Names{"W"}, Names{}, "t");
    EXPECT_EQ(moving, (std::map<std::string, Names>{{"b", {"t", "W"}}}));
    // An empty axis name means no leading column, so the row starts directly with the objective
    // variable instead of an empty heading.
    const auto without_axis = calibration_state_columns(model, outputs, true, Names{"W"}, Names{}, "");
    EXPECT_EQ(without_axis, (std::map<std::string, Names>{{"b", {"W"}}}));

    // The whole set-up: only a run with a state output of its kind has columns.
    CalibrationWorkspace settings;
    settings.objective_variables = {{"W", "in", 1, 0.1, true}, {"rate", "in", 1, 0.1, false}};
    settings.optimiser_variables = {variable("p2"), variable("b"), variable("p1")};
    ConsoleLines console;
    // Runs the separate steps together: b is taken out as calculated, p2 and p1 are put in model
    // order, and the disabled objective rate is ignored. The evaluation header is built from the
    // names that remain, so b has no column in it.
    const CalibrationSetup setup = prepare_calibration_setup(model, settings, outputs, console.sink());
    EXPECT_EQ(setup.calculated_optimiser_variables, (Names{"b"}));
    EXPECT_EQ(setup.optimiser_variable_names, (Names{"p1", "p2"}));
    EXPECT_EQ(setup.objective_variable_names, (Names{"W"}));
    EXPECT_EQ(setup.evaluation_header,
              (Names{"Evaluation", "Objective", "Objective (W)", "p1 (d^-1)", "p2 (-)"}));
    EXPECT_EQ(setup.independent_name, "t");
    EXPECT_FALSE(setup.moving_window);
    EXPECT_EQ(setup.state_columns.size(), 2u);
    settings.method = "Moving window calibration";
    // This was the only per-window state flag, so the moving-window set-up has no state columns
    // left. The static flags on the other outputs are still set but do not count for this method.
    outputs[1].calibration_config->moving_window_calibration_settings.per_window_state_enabled = false;
    const CalibrationSetup moving_setup = prepare_calibration_setup(model, settings, outputs, console.sink());
    EXPECT_TRUE(moving_setup.moving_window);
    EXPECT_TRUE(moving_setup.state_columns.empty());
    // The method text is compared with case taken into account. A lower-case first letter is not
    // recognised and gives a set-up that is not moving-window, without an error.
    settings.method = "moving window calibration";
    EXPECT_FALSE(prepare_calibration_setup(model, settings, outputs, console.sink()).moving_window);
}

TEST(CalibrationSetup, GeometryComponentsOfTheSettingsAreAddedOnceInByteOrder) {
    model::Model model = model_with_box();
    engine::RunContext run;
    // The capital letter is deliberate test data: "B" is byte 0x42 and "b" is 0x62, so names under
    // Box2 must sort before those under box, whatever order the settings list them in.
    model.scene->nodes.emplace("Box2", model.scene->nodes.at("box"));
    CalibrationWorkspace settings;
    // The height appears here and among the optimiser variables, yet must be added once. The
    // length here, the width and the radius are switched off in their own lists, so none of them
    // is added.
    settings.state_model_components = {{"box.geom.height", true}, {"box.geom.length", false}};
    settings.optimiser_variables = {variable("box.geom.height"), variable("box.geom.width", false)};
    settings.objective_variables = {{"Box2.geom.area", "in", 1, 1, true}, {"box.geom.radius", "in", 1, 1, false}};
    // Being disabled and having no path does not exclude the first output: its box.geom.area is
    // still added. The second has another type, so its box.geom.volume is not.
    std::vector<OutputConfig> outputs = {output("off", "Calibration", false, ""), output("sim", "Simulation")};
    outputs[0].calibration_config->state_model_components.components = {{"box.geom.area", true},
                                                                         {"nothing.geom.area", true}};
    outputs[1].calibration_config->state_model_components.components = {{"box.geom.volume", true}};
    ConsoleLines warnings;
    // A component that cannot be added costs one warning and the rest go on, so nothing.geom.area
    // does not stop the valid names from being added.
    enable_calibration_geometry_components(model, run, settings, outputs, warnings.sink());

    Names added;
    // Walks the components by index, so the names come out in the order the model holds them. That
    // is what makes the comparison a check of order as well as of content.
    for (std::size_t i = 0; i < model.component_count(); ++i)
        if (model.component_at(i)->kind() == model::ComponentKind::GeometryComponent)
            added.push_back(model.component_at(i)->name());
    EXPECT_EQ(added, (Names{"Box2.geom.area", "box.geom.area", "box.geom.height"}));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_TRUE(warnings.lines[0].starts_with(
        "Warning: skipping unavailable calibration geometry component 'nothing.geom.area': "))
        << warnings.lines[0];
    // A false result means the name was already registered with the run. Adding a component to the
    // model alone would not be enough, since this call would then be the first to register it.
    for (const std::string& name : added)
        EXPECT_FALSE(engine::add_storage_component(model, run, name)) << name << " was not registered for storage";
}

TEST(ObjectiveVariables, EnabledAssignmentsInOrderAndTheFirstFailure) {
    const model::Model model = model_from(kModelText);
    workspace::InputConfig input;
    input.id = "in";
    input.name = "Measured";
    input.column_units = {"d", "g"};
    // The outer vector holds columns, not rows, so index 1 selects {2, 3, 4} and pairs with the
    // unit "g" at the same position in column_units.
    input.parsed_columns = workspace::SharedColumns(std::vector<std::vector<double>>{{0, 1, 2}, {2, 3, 4}});
    const std::vector<workspace::InputConfig> inputs = {input};
    // The disabled middle entry names an input that does not exist. It is skipped before the input
    // is looked up, so the call succeeds with two variables.
    const std::vector<CalibrationObjectiveVariableAssignment> assignments = {
        {"W", "in", 1, 0.5, true}, {"rate", "missing", 1, 0.5, false}, {"p2", "in", 1, 0.25, true}};
    auto built = build_objective_variables(assignments, inputs, model);
    ASSERT_TRUE(built) << built.error();
    ASSERT_EQ(built->size(), 2u);
    EXPECT_EQ((*built)[0].name, "W");
    EXPECT_EQ((*built)[1].name, "p2");

    // The same entry is enabled now and makes the whole call fail, even though the first
    // assignment is valid. The third would fail too, but the message names only rate, because
    // building stops at the first failure in list order.
    const std::vector<CalibrationObjectiveVariableAssignment> failing = {
        {"W", "in", 1, 0.5, true}, {"rate", "missing", 1, 0.5, true}, {"W", "gone", 1, 0.5, true}};
    auto failed = build_objective_variables(failing, inputs, model);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Objective variable 'rate' references missing input 'missing'");
}

}  // namespace
}  // namespace arborix::runs::test
