// A workspace's values applied to a model: user values, input series in the
// model's units (rows with missing cells left out), the solver, the observed
// series of a calibration objective, and the radiation forcing of a data-bound
// light driver.
#include "service/runs/preparation/workspace_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/sundials/bdf_solver.hpp"
#include "core/engine/sundials/dae_solver.hpp"
#include "tests/service/runs/runs_test_support.hpp"
#include "service/runs/preparation/analysis_series.hpp"
#include "service/runs/preparation/radiation_binding.hpp"

namespace arborix::runs::test {
namespace workspace_values_test {

using workspace::InputAssignment;
using workspace::InputConfig;
using Columns = std::vector<std::vector<double>>;
using Values = std::vector<double>;

// Stands for a missing cell in the parsed columns below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One variable of each kind that can be given a value. Time is in hours and W in grams, while the
// inputs below come in days and kilograms, so a conversion that is left out shows up as a factor
// of 24 or 1000.
constexpr std::string_view kModelText =
    "indepvar(t, h)\n"
    "param(k, 0.5_h^-1)\n"
    "dervar(W, 2_g)\n"
    "implvar(z, 1)\n"
    "inputvar(T, °C)\n"
    "inputvar(R, W.m^-2)\n"
    "algvar(rate, g.h^-1)\n"
    "rate = k * W\n"
    "deriv(W) = rate\n"
    "residual(z) = z - 1\n";

// Builds an input as it stands after loading. No columns at all means the file was not parsed,
// which differs from an empty list of columns: that counts as parsed and fails later, on the
// column index. Error texts quote the name, "Weather " plus the id.
InputConfig text_input(const std::string& id, std::vector<std::string> units,
                       std::optional<Columns> columns) {
    InputConfig input;
    input.id = id;
    input.name = "Weather " + id;
    input.column_units = std::move(units);
    if (columns) input.parsed_columns = workspace::SharedColumns(std::move(*columns));
    return input;
}

// The index chooses the value column; time is taken from column 0. An absent index stands for an
// assignment whose column was not chosen yet.
InputAssignment assign(const std::string& input_id, std::optional<std::uint64_t> column,
                       utils::InterpolationMethod interpolation = utils::InterpolationMethod::Linear) {
    InputAssignment assignment;
    assignment.input_id = input_id;
    assignment.column_index = column;
    assignment.interpolation = interpolation;
    return assignment;
}

TEST(UserValues, NamesOfAnotherKindOrUnknownAreSkippedWithANote) {
    model::Model model = model_from(kModelText);
    ConsoleLines console;
    // Each call accepts one kind of variable. W exists but is a derived variable, so the 9 given
    // here must not reach it; the next call sets it to 3. The same holds for k and rate in the
    // calls below.
    apply_parameter_values(model, {{"k", 0.25}, {"W", 9}, {"nope", 1}}, console.sink());
    apply_derived_initial_values(model, {{"W", 3}, {"k", 9}}, console.sink());
    apply_implicit_initial_values(model, {{"z", 4}, {"rate", 9}}, console.sink());
    EXPECT_EQ(model.find<model::Parameter>("k")->value(), 0.25);
    EXPECT_EQ(model.find<model::DerivedVariable>("W")->initial_value, 3);
    EXPECT_EQ(model.find<model::ImplicitVariable>("z")->initial_value, 4);
    // One console collects the notes of the three calls, so they appear in the order of the calls.
    EXPECT_EQ(console.lines, (std::vector<std::string>{
                                 "Parameter 'W' not found in model; skipping",
                                 "Parameter 'nope' not found in model; skipping",
                                 "Derived variable 'k' not found in model; skipping",
                                 "Implicit variable 'rate' not found in model; skipping",
                             }));
}

TEST(InputAssignments, SeriesAreConvertedToTheModelUnitsAndMissingRowsLeftOut) {
    model::Model model = model_from(kModelText);
    // Row 1 lacks the value and row 2 lacks the time. Rows 0, 3 and 4 remain, with the times 0, 3
    // and 4 d. The third column belongs to no assignment and has no influence.
    const std::vector<InputConfig> inputs = {text_input(
        "input-1", {"d", "°C", "K"}, Columns{{0, 1, kNaN, 3, 4}, {10, kNaN, 12, 13, 14}, {1, 2, 3, 4, 5}})};
    ConsoleLines console;
    // The assignment for "gone" names a variable the model does not have. It costs a note but not
    // the call, so a workspace stays usable after a variable was removed from its model.
    auto applied = apply_input_assignments(
        model,
        {{"T", assign("input-1", 1, utils::InterpolationMethod::Hold)}, {"gone", assign("input-1", 1)}},
        inputs, console.sink());
    ASSERT_TRUE(applied) << applied.error();
    const model::InputVariable* T = model.get_input_variable("T");
    // Days to hours: 24 times the parsed numbers; rows 1 and 2 had a missing cell.
    EXPECT_EQ(T->independent_values, (Values{0, 72, 96}));
    EXPECT_EQ(T->dependent_values, (Values{10, 13, 14}));
    EXPECT_EQ(T->interpolation_method(), utils::InterpolationMethod::Hold);
    // A row is counted once, whether its time or its value is missing, and the count is filed
    // under the variable's name.
    EXPECT_EQ(applied->dropped_rows, (std::map<std::string, std::size_t>{{"T", 2}}));
    EXPECT_EQ(
        console.lines,
        (std::vector<std::string>{
            "Input variable 'T': left out 2 rows of input 'Weather input-1' with a missing time or value",
            "Input variable 'gone' not found in model; skipping stale assignment"}));
}

TEST(InputAssignments, ColumnsWithoutUnitsStayAsParsed) {
    model::Model model = model_from(kModelText);
    // Without units nothing is converted: the times stay 1 and 2 and are taken as hours, not
    // turned into 24 and 48.
    const std::vector<InputConfig> inputs = {text_input("input-1", {}, Columns{{1, 2}, {3, 4}})};
    ASSERT_TRUE(apply_input_assignments(model, {{"T", assign("input-1", 1)}}, inputs, ConsoleLines{}.sink()));
    EXPECT_EQ(model.get_input_variable("T")->independent_values, (Values{1, 2}));
    EXPECT_EQ(model.get_input_variable("T")->dependent_values, (Values{3, 4}));
}

TEST(InputAssignments, ErrorTexts) {
    // Three columns of two rows, so 2 is the last valid column index and 3 the first one out of
    // range.
    const Columns three = {{0, 1}, {2, 3}, {4, 5}};
    struct Case {
        std::string what;
        std::vector<InputConfig> inputs;
        InputAssignment assignment;
        // Compared as a prefix, because the unit errors go on with the reason given by the
        // conversion.
        std::string error;
    };
    // The unparsed input is given without a column index on purpose: the missing data has to be
    // reported first. With parsed data the same missing index is no error, as the end of this test
    // shows.
    const std::vector<Case> cases = {
        {"missing input",
         {},
         assign("input-9", 1),
         "Input assignment 'T' references missing input 'input-9'"},
        {"not parsed (checked before the column)",
         {text_input("input-1", {}, std::nullopt)},
         assign("input-1", std::nullopt),
         "Input 'Weather input-1' has no parsed data; run parse step before calibration"},
        {"column out of range",
         {text_input("input-1", {}, three)},
         assign("input-1", 3),
         "Input 'Weather input-1' column index out of range (independent 0, dependent 3)"},
        {"bad time unit",
         {text_input("input-1", {"fortnight", "°C"}, three)},
         assign("input-1", 1),
         "input variable 'T' independent unit conversion failed: "},
        {"incompatible value unit",
         {text_input("input-1", {"d", "m"}, three)},
         assign("input-1", 1),
         "input variable 'T' dependent unit conversion failed: "},
    };
    for (const Case& c : cases) {
        // A fresh model for each case keeps a partly applied series from reaching the next one.
        model::Model model = model_from(kModelText);
        auto applied = apply_input_assignments(model, {{"T", c.assignment}}, c.inputs, ConsoleLines{}.sink());
        ASSERT_FALSE(applied) << c.what;
        EXPECT_TRUE(applied.error().starts_with(c.error)) << c.what << ": " << applied.error();
    }
    // Without a column index the assignment is only a note.
    model::Model model = model_from(kModelText);
    // Nothing has been chosen yet, so the variable is passed over and the call succeeds.
    ConsoleLines console;
    EXPECT_TRUE(apply_input_assignments(model, {{"T", assign("input-1", std::nullopt)}},
                                        std::vector{text_input("input-1", {}, three)}, console.sink()));
    EXPECT_EQ(console.lines,
              (std::vector<std::string>{"Input assignment 'T' has no column index; skipping"}));
}

TEST(SolverChoice, NamesAreComparedExactly) {
    workspace::SimulationWorkspace settings;
    settings.solver = "Euler";
    settings.solver_settings.euler.step_size = 0.25;
    auto euler = solver_from_workspace(settings);
    ASSERT_TRUE(euler) << euler.error();
    // The solver comes back through a base pointer; the cast shows which class was really made.
    EXPECT_NE(dynamic_cast<engine::EulerSolver*>(euler->get()), nullptr);
    for (const std::string name : {"RK4Fixed", "Algebraic", "RK4Adaptive"}) {
        settings.solver = name;
        EXPECT_TRUE(solver_from_workspace(settings)) << name;
    }
    settings.solver = "Bdf";
    // Tolerances other than the usual ones show that the values are carried over from the
    // settings.
    settings.solver_settings.bdf.rtol = 1e-8;
    settings.solver_settings.bdf.atol = 1e-12;
    auto bdf = solver_from_workspace(settings);
    ASSERT_TRUE(bdf) << bdf.error();
    auto* bdf_solver = dynamic_cast<engine::sundials::BdfSolver*>(bdf->get());
    ASSERT_NE(bdf_solver, nullptr);
    EXPECT_EQ(bdf_solver->rtol, 1e-8);
    EXPECT_EQ(bdf_solver->atol, 1e-12);
    settings.solver = "Dae";
    // The tolerance for "Bdf" is still 1e-8 in the same settings, so reading 1e-7 back proves that
    // "Dae" takes its own block.
    settings.solver_settings.dae.rtol = 1e-7;
    auto dae = solver_from_workspace(settings);
    ASSERT_TRUE(dae) << dae.error();
    auto* dae_solver = dynamic_cast<engine::sundials::DaeSolver*>(dae->get());
    ASSERT_NE(dae_solver, nullptr);
    EXPECT_EQ(dae_solver->rtol, 1e-7);
    // No case folding and no trimming: "Euler " with a trailing space is unknown, and so is an
    // empty name. The name is quoted in the error, which makes the stray space visible.
    for (const std::string name : {"bdf", "", "euler", "Euler "}) {
        settings.solver = name;
        auto unknown = solver_from_workspace(settings);
        ASSERT_FALSE(unknown) << name;
        EXPECT_EQ(unknown.error(), "Unknown solver type '" + name + "'");
    }
}

// Leaves the enabled flag at its default, which counts as enabled: the calibration test below
// switches it off by hand for the one that is to be skipped.
workspace::CalibrationObjectiveVariableAssignment objective(const std::string& variable,
                                                            const std::string& input_id,
                                                            std::uint64_t column) {
    workspace::CalibrationObjectiveVariableAssignment assignment;
    assignment.variable_name = variable;
    assignment.input_id = input_id;
    assignment.column_index = column;
    return assignment;
}

TEST(ObjectiveSeries, ConvertedToTheModelUnitsWithMissingRowsDroppedAndCounted) {
    const model::Model model = model_from(kModelText);
    // Row 1 has no value and row 3 no time, so rows 0 and 2 remain. Their times 0 and 2 d become 0
    // and 48 h, and 0.001 and 0.003 kg become 1 and 3 g.
    const std::vector<InputConfig> inputs = {
        text_input("input-1", {"d", "kg"}, Columns{{0, 1, 2, kNaN}, {0.001, kNaN, 0.003, 0.004}})};
    auto series = load_objective_series(objective("W", "input-1", 1), inputs, model);
    ASSERT_TRUE(series) << series.error();
    EXPECT_EQ(series->independent_values, (Values{0, 48}));
    EXPECT_EQ(series->dependent_values, (Values{1, 3}));
    EXPECT_EQ(series->dropped_rows, 2u);
    // A variable that is no component keeps the column's numbers.
    auto free = load_objective_series(objective("unknown", "input-1", 1), inputs, model);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->dependent_values, (Values{0.001, 0.003}));
}

// The rows a calibration's series lose are reported, one line per variable
// that lost any; a variable that lost none and a disabled one print nothing.
TEST(ObjectiveSeries, TheRowsACalibrationLeavesOutAreReported) {
    const model::Model model = model_from(kModelText);
    // The third column is complete, but the last row has no time, so a series from that column
    // loses one row while W loses two.
    const std::vector<InputConfig> inputs = {
        text_input("input-1", {"d", "kg"}, Columns{{0, 1, 2, kNaN}, {0.001, kNaN, 0.003, 0.004}, {1, 2, 3, 4}})};
    // Points to an input that does not exist. The call still succeeds, so a disabled variable is
    // skipped before its input is looked up.
    auto disabled = objective("W", "input-9", 1);
    disabled.enabled = false;
    ConsoleLines console;
    auto variables = build_objective_variables(
        std::vector{objective("W", "input-1", 1), objective("unknown", "input-1", 2), disabled}, inputs, model,
        console.sink());
    ASSERT_TRUE(variables) << variables.error();
    // The disabled variable is left out of the result, so positions here need not match those in
    // the workspace.
    ASSERT_EQ(variables->size(), 2u);
    const std::vector<std::string> expected = {
        "Objective variable 'W': left out 2 rows of input 'Weather input-1' with a missing time or value",
        "Objective variable 'unknown': left out 1 rows of input 'Weather input-1' with a missing time or value"};
    EXPECT_EQ(console.lines, expected);
}

TEST(ObjectiveSeries, ErrorTexts) {
    const model::Model model = model_from(kModelText);
    // This model has no independent variable, so the time column has no unit to be converted to,
    // and the case can fail on the value's unit alone.
    const model::Model timeless = model_from("param(p, 1_%)\n");
    const Columns two = {{0, 1}, {2, 3}};
    struct Case {
        // Points to one of the two models above, which have to outlive the table.
        const model::Model* model;
        std::vector<InputConfig> inputs;
        workspace::CalibrationObjectiveVariableAssignment assignment;
        std::string error;
    };
    // A unit that cannot be parsed, "fortnight", and one that parses but has the wrong dimension,
    // "m" for a time, give different texts. The independent column and the value column have
    // messages of their own, too.
    const std::vector<Case> cases = {
        {&model,
         {},
         objective("W", "input-9", 1),
         "Objective variable 'W' references missing input 'input-9'"},
        {&model,
         {text_input("input-1", {}, std::nullopt)},
         objective("W", "input-1", 1),
         "Objective input 'Weather input-1' has no parsed data; run parse step before calibration"},
        {&model,
         {text_input("input-1", {}, two)},
         objective("W", "input-1", 2),
         "Objective input 'Weather input-1' column index out of range (independent 0, dependent 2)"},
        {&model,
         {text_input("input-1", {"fortnight", "g"}, two)},
         objective("W", "input-1", 1),
         "Invalid input independent unit 'fortnight' for objective variable 'W'"},
        {&model,
         {text_input("input-1", {"m", "g"}, two)},
         objective("W", "input-1", 1),
         "Cannot convert independent variable units from 'm' to 'h' for objective variable 'W'"},
        {&model,
         {text_input("input-1", {"d", "fortnight"}, two)},
         objective("W", "input-1", 1),
         "Invalid input unit 'fortnight' for objective variable 'W'"},
        {&model,
         {text_input("input-1", {"d", "m"}, two)},
         objective("W", "input-1", 1),
         "Cannot convert variable units from 'm' to 'g' for objective variable 'W'"},
        // An empty unit against "%" is incompatible; so is "%" against an empty unit.
        {&timeless,
         {text_input("input-1", {"", ""}, two)},
         objective("p", "input-1", 1),
         "Cannot convert variable units from '' to '%' for objective variable 'p'"},
        {&model,
         {text_input("input-1", {"", "%"}, two)},
         objective("unknown", "input-1", 1),
         "Cannot convert variable units from '%' to '' for objective variable 'unknown'"},
    };
    for (const Case& c : cases) {
        auto series = load_objective_series(c.assignment, c.inputs, *c.model);
        ASSERT_FALSE(series) << c.error;
        // These texts are compared whole, as they end with the variable's name and carry no detail
        // from the unit library.
        EXPECT_EQ(series.error(), c.error);
    }
}

model_scene::SerializedBinding binding(const std::string& input_id, std::uint64_t column) {
    model_scene::SerializedBinding bound;
    bound.input_id = input_id;
    bound.column_index = column;
    return bound;
}

TEST(RadiationBinding, TimestampsFollowTheModelTimeUnit) {
    // The target time unit is handed over as text, so no model is needed here.
    const std::vector<InputConfig> inputs = {
        text_input("input-1", {"d", "W.m^-2"}, Columns{{0, 1, 2}, {0, 100, 50}})};
    // No binding is a valid state: the call succeeds with nothing inside. That is why both levels
    // are checked for the bound case below.
    auto none = bind_radiation_forcing(std::nullopt, inputs, "h");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto forcing = bind_radiation_forcing(binding("input-1", 1), inputs, "h");
    ASSERT_TRUE(forcing) << forcing.error();
    ASSERT_TRUE(*forcing);
    // Timestamps go from days to hours, 24 times the parsed numbers, while the radiation is
    // already in W.m^-2 and keeps its values.
    EXPECT_EQ((*forcing)->timestamps, (Values{0, 24, 48}));
    EXPECT_EQ((*forcing)->values, (Values{0, 100, 50}));
    EXPECT_EQ((*forcing)->binding.input_id, "input-1");
}

TEST(RadiationBinding, ErrorTexts) {
    // Units and columns are complete, so the input type is the one reason left to refuse this
    // input.
    InputConfig object = text_input("input-2", {"s", "W.m^-2"}, Columns{{0}, {1}});
    object.input_type = workspace::InputType::Object3d;
    const Columns two = {{0, 1}, {10, 20}};
    struct Case {
        std::vector<InputConfig> inputs;
        std::uint64_t column;
        std::string error;
    };
    // Each case gets one step further than the one before: the input, the unit of the time column,
    // the parsed data, the time column, the radiation column, its unit, and last the conversion of
    // the time. Column 2 in the fifth case has neither data nor a unit, and the range is what gets
    // reported, so that check comes before the unit is looked up.
    const std::vector<Case> cases = {
        {{}, 1, "radiation binding references missing Data I/O input 'input-1'"},
        {{text_input("input-1", {}, two)},
         1,
         "radiation binding input 'Weather input-1' has no unit metadata for timestamp column 0"},
        {{text_input("input-1", {"s"}, std::nullopt)},
         1,
         "radiation binding input 'Weather input-1' has no parsed column data"},
        {{text_input("input-1", {"s", "W.m^-2"}, Columns{})},
         1,
         "radiation binding input 'Weather input-1' timestamp column 0 is out of range for 0 parsed columns"},
        {{text_input("input-1", {"s", "W.m^-2"}, two)},
         2,
         "radiation binding input 'Weather input-1' radiation column 2 is out of range for 2 parsed columns"},
        {{text_input("input-1", {"s"}, two)},
         1,
         "radiation binding input 'Weather input-1' has no unit metadata for column 1"},
        {{text_input("input-1", {"m", "W.m^-2"}, two)}, 1, "radiation forcing timestamp unit error: "},
    };
    for (const Case& c : cases) {
        // The binding names 'input-1' throughout; with an empty list of inputs that becomes the
        // missing reference of the first case.
        auto forcing = bind_radiation_forcing(binding("input-1", c.column), c.inputs, "h");
        ASSERT_FALSE(forcing) << c.error;
        EXPECT_TRUE(forcing.error().starts_with(c.error)) << forcing.error();
    }
    auto not_tabular = bind_radiation_forcing(binding("input-2", 1), std::vector{object}, "h");
    ASSERT_FALSE(not_tabular);
    EXPECT_EQ(not_tabular.error(), "radiation binding input 'Weather input-2' is not a tabular text input");
}

}  // namespace
}  // namespace arborix::runs::test
