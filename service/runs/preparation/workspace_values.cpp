/*
 * Carries the stored settings of a window over to a model and builds the solver for it. The three
 * value functions share one lookup loop and differ in what they write. apply_input_assignments
 * does the heavier work: it finds the assigned data, drops incomplete rows, converts units and
 * then fills the model's variable. Its inputs must have been parsed beforehand, otherwise it
 * fails. The functions keep no state between calls; their results are in the model, the returned
 * report or the returned solver.
 */
#include "service/runs/preparation/workspace_values.hpp"

#include <fmt/core.h>

#include <cmath>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/rk4_adaptive_solver.hpp"
#include "core/engine/sundials/bdf_solver.hpp"
#include "core/engine/sundials/dae_solver.hpp"
#include "core/measurement_unit/measurement_unit.hpp"
#include "service/runs/preparation/preparation_messages.hpp"

namespace arborix::runs {

namespace {

// Looks each name up as a component of type T and leaves the writing to `store`. ValueMap is
// sorted, so values are applied and notes printed in name order, and one unknown name does not
// hold up the rest.
template <class T, class Store>
void apply_values(model::Model& model, const ValueMap& values, std::string_view not_found,
                  const ConsoleSink& console, Store store) {
    for (const auto& [name, value] : values) {
        if (T* component = model.find<T>(name))
            store(*component, value);
        else
            console(fmt::format(fmt::runtime(not_found), name));
    }
}

// The unit text of column `index` of an input; empty beyond its list.
std::string column_unit(const workspace::InputConfig& input, std::uint64_t index) {
    // An empty text means "unit unknown" to the caller, which then skips the conversion, so a
    // short unit list is no error.
    return index < input.column_units.size() ? input.column_units[index] : std::string();
}

}  // namespace

// The pointer refers into the caller's span and holds as long as those inputs do.
const workspace::InputConfig* find_input(std::span<const workspace::InputConfig> inputs,
                                         std::string_view id) {
    for (const workspace::InputConfig& input : inputs)
        if (input.id == id) return &input;
    return nullptr;
}

// Empty without an axis, which makes apply_input_assignments leave times unconverted.
std::string independent_unit_text(const model::Model& model) {
    const model::IndependentVariable* axis = model.time_axis();
    return axis == nullptr ? std::string() : axis->unit().to_string();
}

// Goes through set_value, while the two functions below assign the initial_value field directly.
void apply_parameter_values(model::Model& model, const ValueMap& values, const ConsoleSink& console) {
    apply_values<model::Parameter>(
        model, values, kParameterNotFound, console,
        [](model::Parameter& parameter, double value) { parameter.set_value(value); });
}

void apply_derived_initial_values(model::Model& model, const ValueMap& values, const ConsoleSink& console) {
    apply_values<model::DerivedVariable>(
        model, values, kDerivedNotFound, console,
        [](model::DerivedVariable& variable, double value) { variable.initial_value = value; });
}

void apply_implicit_initial_values(model::Model& model, const ValueMap& values, const ConsoleSink& console) {
    apply_values<model::ImplicitVariable>(
        model, values, kImplicitNotFound, console,
        [](model::ImplicitVariable& variable, double value) { variable.initial_value = value; });
}

// The series is built in local vectors and the model is written at the end of each pass, so the
// entry that fails leaves its own variable as it was.
std::expected<InputAssignmentReport, std::string> apply_input_assignments(
    model::Model& model, const std::map<std::string, workspace::InputAssignment>& assignments,
    std::span<const workspace::InputConfig> inputs, const ConsoleSink& console) {
    InputAssignmentReport report;
    const std::string model_time_unit = independent_unit_text(model);
    for (const auto& [name, assignment] : assignments) {
        const model::InputVariable* variable = model.get_input_variable(name);
        // Tested before the input is looked up: an assignment for a vanished variable is skipped
        // with a note even if its input is gone too.
        if (variable == nullptr) {
            console(fmt::format(fmt::runtime(kStaleInputAssignment), name));
            continue;
        }
        const workspace::InputConfig* input = find_input(inputs, assignment.input_id);
        if (input == nullptr)
            return std::unexpected(
                fmt::format(fmt::runtime(kAssignmentMissingInput), name, assignment.input_id));
        // Comes before the column test, so an assignment without a column still fails when its
        // input has no parsed data.
        if (!input->parsed_columns)
            return std::unexpected(fmt::format(fmt::runtime(kInputNotParsed), input->name));
        if (!assignment.column_index) {
            console(fmt::format(fmt::runtime(kAssignmentWithoutColumn), name));
            continue;
        }
        const std::vector<std::vector<double>>& columns = input->parsed_columns->get();
        const std::uint64_t i = input->time_settings.independent_variable_column_index;
        const std::uint64_t d = *assignment.column_index;
        // Indices count from 0: with 3 columns, 0 to 2 are accepted and 3 fails. Both are tested
        // before either column is read.
        if (i >= columns.size() || d >= columns.size())
            return std::unexpected(fmt::format(fmt::runtime(kInputColumnOutOfRange), input->name, i, d));

        // The series without the rows whose time or value is missing.
        std::vector<double> times;
        std::vector<double> values;
        const std::vector<double>& time_column = columns[i];
        const std::vector<double>& value_column = columns[d];
        // Rows can be paired only when the columns are equally long; otherwise both are taken over
        // whole and no row counts as dropped.
        if (time_column.size() == value_column.size()) {
            times.reserve(time_column.size());
            values.reserve(value_column.size());
            for (std::size_t row = 0; row < time_column.size(); ++row) {
                // Time and value leave together, which keeps the two vectors aligned. Times 0, 1,
                // 2 with values 5, NaN, 7 become 0, 2 and 5, 7.
                if (std::isnan(time_column[row]) || std::isnan(value_column[row])) continue;
                times.push_back(time_column[row]);
                values.push_back(value_column[row]);
            }
        } else {
            times = time_column;
            values = value_column;
        }
        // For the example above 3 - 2 = 1.
        const std::size_t dropped = time_column.size() - times.size();

        const std::string time_unit = column_unit(*input, i);
        const std::string value_unit = column_unit(*input, d);
        const std::string variable_unit = variable->unit().to_string();
        // Converted only when both units are known; otherwise the numbers are used as they are.
        // Hours in the file and days in the model turn a time of 24 into 1.
        if (!time_unit.empty() && !model_time_unit.empty()) {
            auto converted = measurement_unit::convert_unit_values(times, time_unit, model_time_unit);
            if (!converted)
                return std::unexpected(fmt::format(fmt::runtime(kIndependentConversionFailed), name,
                                                   converted.error().message()));
            times = std::move(*converted);
        }
        // Independent of the time conversion: either one may be skipped without the other.
        if (!value_unit.empty() && !variable_unit.empty()) {
            auto converted = measurement_unit::convert_unit_values(values, value_unit, variable_unit);
            if (!converted)
                return std::unexpected(
                    fmt::format(fmt::runtime(kDependentConversionFailed), name, converted.error().message()));
            values = std::move(*converted);
        }

        // Fetched for writing only now that nothing else in this pass can fail.
        model::InputVariable* target = model.get_input_variable_mut(name);
        if (target == nullptr)
            return std::unexpected(fmt::format(fmt::runtime(kInputVariableNotFound), name));
        target->independent_values = std::move(times);
        target->dependent_values = std::move(values);
        target->set_interpolation_method(assignment.interpolation);
        // Set back along with the new series, so that no index from an earlier series remains.
        target->value_at_index = 0;
        // Variables that lost nothing get no entry, so a name absent from the report stands for
        // zero rows.
        if (dropped > 0) {
            report.dropped_rows[name] = dropped;
            console(fmt::format(fmt::runtime(kInputRowsDropped), name, dropped, input->name));
        }
    }
    return report;
}

// Each kind reads its own parameter block, so values stored for the other solvers have no effect.
// The caller owns the returned solver.
std::expected<std::unique_ptr<engine::Solver>, std::string> solver_from_workspace(
    const workspace::SimulationWorkspace& workspace) {
    const workspace::SolverParameters& settings = workspace.solver_settings;
    const auto kind = engine::parse_solver_kind(workspace.solver);
    if (!kind) return std::unexpected(fmt::format(fmt::runtime(kUnknownSolver), workspace.solver));
    // Has no default, which lets a compiler with the matching warning point out a newly added kind
    // that is not handled here.
    switch (*kind) {
        case engine::SolverKind::Euler:
            return std::make_unique<engine::EulerSolver>(settings.euler.step_size);
        case engine::SolverKind::RK4Fixed:
            return std::make_unique<engine::RK4FixedSolver>(settings.rk4_fixed.step_size);
        case engine::SolverKind::Algebraic:
            return std::make_unique<engine::AlgebraicSolver>(settings.algebraic.step_size);
        case engine::SolverKind::RK4Adaptive:
            // Takes an accuracy and an upper limit for the step, where the three kinds above take
            // one step size.
            return std::make_unique<engine::RK4AdaptiveSolver>(settings.rk4_adaptive.accuracy,
                                                               settings.rk4_adaptive.max_step_size);
        case engine::SolverKind::Bdf:
            // Built from tolerances, rtol before atol, with no step size; Dae below takes the same
            // pair from its own block.
            return std::make_unique<engine::sundials::BdfSolver>(settings.bdf.rtol, settings.bdf.atol);
        case engine::SolverKind::Dae:
            return std::make_unique<engine::sundials::DaeSolver>(settings.dae.rtol, settings.dae.atol);
    }
    // Reached only if the kind matches none of the cases above.
    return std::unexpected(fmt::format(fmt::runtime(kUnknownSolver), workspace.solver));
}

}  // namespace arborix::runs
