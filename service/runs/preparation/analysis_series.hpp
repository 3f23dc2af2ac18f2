// Measured series that the analyses read from a window's data inputs: the
// observed series of a calibration's objective variable, in the units of the
// model, and the calibration's objective variables built from them; and the
// evaluation times of sensitivity and uncertainty targets read from a column.
//
// Ownership: pure functions over the caller's values. Threads: the caller's
// (the modelling service calls it while holding its model-map lock, so it
// takes no lock of its own). Cost: linear in the column copied. Failure: the
// error texts of runs_messages.hpp, passed on unchanged by callers.
//
// Missing values: rows whose time or value is NaN (a missing or unreadable
// cell) are dropped and counted, so one blank observation does not turn every
// evaluation of a calibration into its penalty value.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/calibration_objective_variable.hpp"
#include "core/analysis/sensitivity_records.hpp"
#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/model/model.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/calibration_section.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

struct ObjectiveSeries {
    std::vector<double> independent_values;  // in the unit of the model's first independent variable
    std::vector<double> dependent_values;    // in the unit of the objective variable's component
    // Rows left out for a NaN time or value.
    std::size_t dropped_rows = 0;
    bool operator==(const ObjectiveSeries&) const = default;
};

// The measured series of one objective variable: its input's independent
// column and its assigned column, converted (always attempted; an empty unit
// on either side converts with factor 1 unless the other has a "%"). A
// variable that is no component of the model keeps the column's unit.
std::expected<ObjectiveSeries, std::string> load_objective_series(
    const workspace::CalibrationObjectiveVariableAssignment& assignment,
    std::span<const workspace::InputConfig> inputs, const model::Model& model);

// One objective variable per enabled assignment, in assignment order: the
// loaded series, the assignment's standard deviation, enabled. A disabled
// assignment is skipped without any look-up. The first failing assignment's
// text ends the build. A variable whose series lost rows prints "Objective
// variable '{}': left out {} rows of input '{}' with a missing time or value"
// on `notes`, as the run's input variables do.
std::expected<std::vector<analysis::CalibrationObjectiveVariable>, std::string> build_objective_variables(
    std::span<const workspace::CalibrationObjectiveVariableAssignment> assignments,
    std::span<const workspace::InputConfig> inputs, const model::Model& model,
    const ConsoleSink& notes = print_stdout_line);

// The timelines of an analysis' targets: every timeline emptied, then each
// enabled data-column target, in order, given the column its input id and
// column index name, converted from the column's unit to the unit of the
// model's time axis (always attempted). The first failure ends the call, the
// timelines before it filled (preparation_messages.hpp: the
// sensitivity texts, and the same with "uncertainty").
std::expected<void, std::string> resolve_sensitivity_target_timelines(
    sensitivity::SensitivityAnalysis& analysis, std::span<const workspace::InputConfig> inputs,
    const model::Model& model);
std::expected<void, std::string> resolve_uncertainty_target_timelines(
    uncertainty::UncertaintyAnalysis& analysis, std::span<const workspace::InputConfig> inputs,
    const model::Model& model);

}  // namespace arborix::runs
