/*
 * Turns imported data columns into number series in the model's units: measured series for
 * calibration objectives, and timelines for sensitivity and uncertainty targets. Both paths find
 * the input by its id, check that it is parsed and that the column exists, and only then read and
 * convert. The two target resolvers share one template and differ in their targets and message
 * texts. The first failure ends a call with its text, and disabled assignments and targets are
 * passed over before their input is looked up.
 */
#include "service/runs/preparation/analysis_series.hpp"

#include <fmt/core.h>

#include <cmath>

#include "core/measurement_unit/measurement_unit.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/workspace_values.hpp"

namespace arborix::runs {

namespace {

using measurement_unit::UnitConversionError;

// The message of a failed conversion, by kind: invalid source, invalid
// target, incompatible (the last takes both units before the variable).
std::string conversion_message(const UnitConversionError& error, std::string_view invalid_source,
                               std::string_view invalid_target, std::string_view incompatible,
                               const std::string& source, const std::string& target,
                               const std::string& variable) {
    // The templates arrive as parameters, so fmt::runtime moves their check from compile time to
    // run time: a text whose placeholders do not fit the arguments throws here. Both invalid-unit
    // texts get the unit at fault, then the variable.
    switch (error.kind) {
        case UnitConversionError::Kind::InvalidSourceUnit:
            return fmt::format(fmt::runtime(invalid_source), source, variable);
        case UnitConversionError::Kind::InvalidTargetUnit:
            return fmt::format(fmt::runtime(invalid_target), target, variable);
        // Leaves the switch for the return below, so the function answers a text on every path.
        case UnitConversionError::Kind::IncompatibleUnits:
            break;
    }
    return fmt::format(fmt::runtime(incompatible), source, target, variable);
}

}  // namespace

// Builds the series in two stages: rows are paired and filtered in the input's units, then each
// list is converted as a whole.
std::expected<ObjectiveSeries, std::string> load_objective_series(
    const workspace::CalibrationObjectiveVariableAssignment& assignment,
    std::span<const workspace::InputConfig> inputs, const model::Model& model) {
    const std::string& variable = assignment.variable_name;
    const workspace::InputConfig* input = find_input(inputs, assignment.input_id);
    if (input == nullptr)
        return std::unexpected(
            fmt::format(fmt::runtime(kObjectiveMissingInput), variable, assignment.input_id));
    if (!input->parsed_columns)
        return std::unexpected(fmt::format(fmt::runtime(kObjectiveInputNotParsed), input->name));
    const std::vector<std::vector<double>>& columns = input->parsed_columns->get();
    const std::uint64_t i = input->time_settings.independent_variable_column_index;
    const std::uint64_t d = assignment.column_index;
    // Both indexes are unsigned, so the upper bound is the only one to check: with three columns,
    // 2 is the last valid index. This has to come before the columns are indexed below.
    if (i >= columns.size() || d >= columns.size())
        return std::unexpected(fmt::format(fmt::runtime(kObjectiveColumnOutOfRange), input->name, i, d));

    ObjectiveSeries series;
    const std::vector<double>& times = columns[i];
    const std::vector<double>& values = columns[d];
    // The two columns may differ in length. Ten times and eight values give eight rows, and the
    // two times left over are not counted in dropped_rows.
    const std::size_t rows = std::min(times.size(), values.size());
    for (std::size_t row = 0; row < rows; ++row) {
        // A row goes as a pair when either side is NaN, which keeps the lists equally long and
        // aligned. Times 0, 1, 2 with values 5, NaN, 7 become (0, 5) and (2, 7), with dropped_rows
        // at 1. Infinite numbers pass this test.
        if (std::isnan(times[row]) || std::isnan(values[row])) {
            ++series.dropped_rows;
            continue;
        }
        series.independent_values.push_back(times[row]);
        series.dependent_values.push_back(values[row]);
    }

    // column_units may be shorter than the columns, so the range check above does not cover it; a
    // column without an entry gets an empty unit text.
    auto unit_of = [&](std::uint64_t column) {
        return column < input->column_units.size() ? input->column_units[column] : std::string();
    };
    const std::string time_unit = unit_of(i);
    const std::string value_unit = unit_of(d);
    const std::string model_time_unit = independent_unit_text(model);
    // The lookup can answer null, so the unit is read only from a component that was found;
    // otherwise its text stays empty.
    const model::Component* component = model.get_component(variable);
    const std::string variable_unit = component == nullptr ? std::string() : component->unit().to_string();

    // Times are converted before values, so when both units are wrong the message is about the
    // time unit. Each conversion has its own three texts, which tell the user which column to look
    // at.
    auto times_converted =
        measurement_unit::convert_unit_values(series.independent_values, time_unit, model_time_unit);
    if (!times_converted)
        return std::unexpected(
            conversion_message(times_converted.error(), kObjectiveInvalidInputIndependentUnit,
                               kObjectiveInvalidModelIndependentUnit, kObjectiveIndependentIncompatible,
                               time_unit, model_time_unit, variable));
    auto values_converted =
        measurement_unit::convert_unit_values(series.dependent_values, value_unit, variable_unit);
    if (!values_converted)
        return std::unexpected(conversion_message(values_converted.error(), kObjectiveInvalidInputUnit,
                                                  kObjectiveInvalidModelUnit, kObjectiveVariableIncompatible,
                                                  value_unit, variable_unit, variable));
    // The series takes the converted lists only once both conversions have succeeded, so it is
    // never answered with one list converted and the other not.
    series.independent_values = std::move(*times_converted);
    series.dependent_values = std::move(*values_converted);
    return series;
}

// Keeps the order of the assignments and answers either all enabled ones or an error; variables
// built before a failure are dropped.
std::expected<std::vector<analysis::CalibrationObjectiveVariable>, std::string> build_objective_variables(
    std::span<const workspace::CalibrationObjectiveVariableAssignment> assignments,
    std::span<const workspace::InputConfig> inputs, const model::Model& model, const ConsoleSink& notes) {
    std::vector<analysis::CalibrationObjectiveVariable> variables;
    for (const auto& assignment : assignments) {
        // Skipped before loading, so a disabled assignment with a missing or unparsed input does
        // not stop the run.
        if (!assignment.enabled) continue;
        auto series = load_objective_series(assignment, inputs, model);
        if (!series) return std::unexpected(std::move(series.error()));
        // Dropped rows are worth a note but are no failure. `notes` is tested because a caller may
        // pass an empty sink, and the input is looked up again only for its name.
        if (series->dropped_rows > 0 && notes)
            if (const workspace::InputConfig* input = find_input(inputs, assignment.input_id))
                notes(fmt::format(fmt::runtime(kObjectiveRowsDropped), assignment.variable_name, series->dropped_rows,
                                  input->name));
        // Moves the two lists out of `series`, so they must not be read after this line.
        variables.emplace_back(assignment.variable_name, std::move(series->independent_values),
                               std::move(series->dependent_values), assignment.standard_deviation);
    }
    return variables;
}

namespace {

// Works for any target type with the members used here; `texts` supplies the wording for the
// analysis at hand.
template <class Target>
std::expected<void, std::string> resolve_target_timelines(std::vector<Target>& targets,
                                                          std::span<const workspace::InputConfig> inputs,
                                                          const model::Model& model,
                                                          const TargetTimelineTexts& texts) {
    // Clears every timeline in a loop of its own, including those of disabled targets and other
    // interval types. Within the loop below, an early return would leave later targets with
    // timelines from a previous call.
    for (Target& target : targets) target.timeline.clear();
    for (Target& target : targets) {
        // Other interval types take no timeline from a data column, so theirs stays empty here.
        // Both analyses' targets use the sensitivity enumeration.
        if (!target.enabled || target.interval_type != sensitivity::TargetIntervalType::DataColumn) continue;
        const workspace::InputConfig* input = find_input(inputs, target.input_id);
        if (input == nullptr)
            return std::unexpected(
                fmt::format(fmt::runtime(texts.missing_input), target.name, target.input_id));
        if (!input->parsed_columns)
            return std::unexpected(fmt::format(fmt::runtime(texts.input_not_parsed), input->name));
        // The index is optional and is dereferenced just below, so a target without one has to be
        // turned away first.
        if (!target.column_index)
            return std::unexpected(fmt::format(fmt::runtime(texts.no_column_index), target.name));
        const std::vector<std::vector<double>>& columns = input->parsed_columns->get();
        const std::uint64_t column = *target.column_index;
        if (column >= columns.size())
            return std::unexpected(fmt::format(fmt::runtime(texts.column_out_of_range), input->name, column));
        const std::string column_unit =
            column < input->column_units.size() ? input->column_units[column] : std::string();
        // The time axis is the model's first independent variable, itself a
        // component, so it is found whenever the model has one.
        if (model.time_axis() == nullptr)
            return std::unexpected(fmt::format(fmt::runtime(texts.no_independent_variable), target.name));
        const std::string model_unit = independent_unit_text(model);
        // The result is a new list, so the input's parsed column stays as it is and several
        // targets can use the same one.
        auto converted = measurement_unit::convert_unit_values(columns[column], column_unit, model_unit);
        if (!converted)
            return std::unexpected(conversion_message(converted.error(), texts.invalid_input_unit,
                                                      texts.invalid_model_unit, texts.incompatible_units,
                                                      column_unit, model_unit, target.name));
        // Reached only after a successful conversion. On an error the failing target and those
        // after it have empty timelines, while earlier ones keep their new ones.
        target.timeline = std::move(*converted);
    }
    return {};
}

}  // namespace

// Changes the analysis in place, so it has to run before anything reads the targets' timelines.
std::expected<void, std::string> resolve_sensitivity_target_timelines(
    sensitivity::SensitivityAnalysis& analysis, std::span<const workspace::InputConfig> inputs,
    const model::Model& model) {
    return resolve_target_timelines(analysis.targets, inputs, model, kSensitivityTimelineTexts);
}

// Follows the same steps and order of checks as the sensitivity version, so a change in the
// template affects both analyses.
std::expected<void, std::string> resolve_uncertainty_target_timelines(
    uncertainty::UncertaintyAnalysis& analysis, std::span<const workspace::InputConfig> inputs,
    const model::Model& model) {
    return resolve_target_timelines(analysis.targets, inputs, model, kUncertaintyTimelineTexts);
}

}  // namespace arborix::runs
