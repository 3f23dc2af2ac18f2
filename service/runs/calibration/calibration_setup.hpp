// What a calibration run derives before it starts, from the prepared model,
// the calibration section and the Data I/O outputs: which optimiser variables
// take part and in which order, the column labels and headers of its files,
// which outputs get which files, and the state columns of each output. Also
// the two preparation steps of a run: the geometry components the settings
// name, and the outputs a calibration writes.
//
// The window run and the headless run call the same functions; nothing here
// knows a window.
//
// Ownership: pure functions over the caller's values (the geometry step adds
// components to the caller's model); nothing is kept. Threads: the caller's.
// Cost: linear in the components and the assignments, with one name lookup
// per assignment. Failure: none; notes go to the console sinks given.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/run_contract.hpp"
#include "core/model/model.hpp"
#include "core/optimiser/optimiser.hpp"
#include "service/runs/outputs/output_columns.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/calibration_section.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

using workspace::CalibrationOptimiserVariableAssignment;

// The enabled optimiser variables split by whether the model calculates the
// component itself (a parameter or derived variable with an initial
// equation, a geometry component with an initial or compute equation).
struct OptimiserVariableAvailability {
    // Names, in workspace order.
    std::vector<std::string> calculated;
    // The other enabled variables (a name the model lacks included), in
    // workspace order.
    std::vector<CalibrationOptimiserVariableAssignment> kept;
};

// Splits the enabled assignments; when some are calculated, prints
// "Optimiser variables disabled because the model calculates them:" and
// "  - {name}" per name on `console`.
OptimiserVariableAvailability check_optimiser_variable_availability(
    const model::Model& model, std::span<const CalibrationOptimiserVariableAssignment> assignments,
    const ConsoleSink& console = print_stdout_line);

// Stable sort by rank: the model's parameters, then derived variables, then
// geometry components, each in model order; other names after them in their
// own order.
void order_optimiser_variables_by_kind(const model::Model& model,
                                       std::vector<CalibrationOptimiserVariableAssignment>& kept);

// A kept variable and its unit text ("-" when the component is missing or
// has an empty unit).
std::vector<OptimiserVariableRow> optimiser_variable_rows(
    std::span<const CalibrationOptimiserVariableAssignment> kept, const model::Model& model);

// "{display name} ({unit})" per name, the unit as in the rows.
std::vector<std::string> optimiser_variable_column_labels(std::span<const std::string> names,
                                                          const model::Model& model,
                                                          const ArrayPrefixes& prefixes);
// "Objective ({display name})" per name.
std::vector<std::string> objective_column_labels(std::span<const std::string> names,
                                                 const ArrayPrefixes& prefixes);

// "Evaluation", "Objective", the objective labels, the optimiser labels.
std::vector<std::string> calibration_evaluation_header(std::span<const std::string> objective_labels,
                                                       std::span<const std::string> optimiser_labels);
// "Window", "From", "Till", "Objective", the objective labels, the optimiser labels.
std::vector<std::string> calibration_window_header(std::span<const std::string> objective_labels,
                                                   std::span<const std::string> optimiser_labels);

// Appends one enabled CalibrationOptimiserVariable per kept variable (initial
// value, minimum, maximum, name).
void build_calibration_optimiser_variables(std::span<const CalibrationOptimiserVariableAssignment> kept,
                                           std::vector<std::unique_ptr<optimiser::OptimiserVariable>>& variables);

// True for the method "Moving window calibration" exactly.
bool is_moving_window_calibration(const workspace::CalibrationWorkspace& settings);

// The name of the model's first independent variable; empty without one.
std::string calibration_independent_variable_name(const model::Model& model);

// The outputs, in order, of type "Calibration" exactly, enabled, with a
// non-empty file path.
std::vector<workspace::OutputConfig> select_calibration_outputs(std::span<const workspace::OutputConfig> outputs);

// The calibration outputs by the files they ask for; only the lists of the
// run's kind are filled. Outputs without a calibration part are in none.
struct CalibrationOutputLists {
    // moving window
    std::vector<workspace::OutputConfig> entire_period_state;
    std::vector<workspace::OutputConfig> per_window_state;
    std::vector<workspace::OutputConfig> per_window_evaluations;
    std::vector<workspace::OutputConfig> moving_window_confidence;
    // the moving-window confidence outputs that also write per-window state or evaluations
    std::vector<workspace::OutputConfig> per_window_confidence;
    // static
    std::vector<workspace::OutputConfig> best_fit_state;
    std::vector<workspace::OutputConfig> static_confidence;
};
CalibrationOutputLists calibration_output_lists(std::span<const workspace::OutputConfig> calibration_outputs,
                                                bool moving_window);

// Output id -> the state columns of that output: its selected state
// components with the objective and optimiser variable names added, in
// component-kind order, the independent variable first (once). Only outputs
// that ask for a state file of the run's kind have an entry; a later output
// with the same id replaces an earlier one.
std::map<std::string, std::vector<std::string>> calibration_state_columns(
    const model::Model& model, std::span<const workspace::OutputConfig> calibration_outputs, bool moving_window,
    std::span<const std::string> objective_names, std::span<const std::string> optimiser_names,
    std::string_view independent_name);

// Everything the run derives before the calibration starts.
struct CalibrationSetup {
    std::vector<std::string> calculated_optimiser_variables;
    std::vector<CalibrationOptimiserVariableAssignment> kept_optimiser_variables;
    std::vector<std::string> objective_variable_names;
    std::vector<std::string> optimiser_variable_names;
    std::vector<OptimiserVariableRow> summary_rows;
    ArrayPrefixes array_prefixes;
    std::vector<std::string> objective_labels;
    std::vector<std::string> optimiser_labels;
    std::vector<std::string> evaluation_header;
    std::vector<std::string> window_header;
    std::string independent_name;
    bool moving_window = false;
    std::vector<workspace::OutputConfig> calibration_outputs;
    CalibrationOutputLists output_lists;
    // Filled only when the run has a state output of its kind.
    std::map<std::string, std::vector<std::string>> state_columns;
};

// The whole set-up in its order: availability (with its console lines),
// ordering, names, rows, labels, headers, run kind, output lists and state
// columns.
CalibrationSetup prepare_calibration_setup(const model::Model& model,
                                           const workspace::CalibrationWorkspace& settings,
                                           std::span<const workspace::OutputConfig> outputs,
                                           const ConsoleSink& console = print_stdout_line);

// Adds the geometry components (names holding ".geom.") that the settings
// name: selected state components of the section, enabled optimiser and
// objective variables, and selected state components of every "Calibration"
// output (enabled or not), each once in byte order; each is registered for
// storage. A name the model cannot add prints "Warning: skipping unavailable
// calibration geometry component '{}': {}" on `warnings` and is skipped.
void enable_calibration_geometry_components(model::Model& model, engine::RunContext& run,
                                            const workspace::CalibrationWorkspace& settings,
                                            std::span<const workspace::OutputConfig> outputs,
                                            const ConsoleSink& warnings = print_stderr_line);

}  // namespace arborix::runs
