/*
 * Turns a parsed workspace into one JSON value, from the whole workspace down to single columns,
 * curves and variables. The overload for BotaniqWorkspace is the outermost: it calls the section
 * overloads, which build their arrays with list() and pass floating-point fields that may be
 * non-finite through number(). An absent optional becomes null and an empty vector becomes [], so
 * a comparison can tell the two apart. The fields are listed by hand, so one added to a record
 * stays out of the comparison until it is added here too. Helpers and inner records come before
 * the overloads that call them, and that order must be kept.
 */
#pragma once
// The parsed record tree as JSON, keys named as the records' fields, so that
// fixtures can be compared with an expected tree written by hand. Numbers that
// are not finite are written as the texts "inf", "-inf" and "nan".

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/botaniq/botaniq_records.hpp"

namespace arborix::botaniq::testing {

using nlohmann::json;

// JSON has no literal for these values, and nlohmann would dump them as null, which here stands
// for an absent record or value. A NaN kept as a number would also compare unequal to itself, so a
// matching expected tree could never pass.
inline json number(double value) {
    if (std::isnan(value)) return "nan";
    // Negative infinity is not NaN, is infinite and is not above 0, so it yields "-inf"; 1.5
    // passes both tests and stays a number.
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

// Takes a converter instead of calling to_json itself, so records without an overload of their own
// can be spelled out in a lambda. Callers wrap to_json in a lambda as well, because the name of an
// overload set cannot be deduced as F.
template <class T, class F>
json list(const std::vector<T>& items, F&& convert) {
    // Starting from array() matters for an empty vector: a default json is null, and with no
    // push_back it would stay null instead of []. Items keep the vector's order, which counts when
    // arrays are compared.
    json out = json::array();
    for (const auto& item : items) out.push_back(convert(item));
    return out;
}

// Returns the JSON value, unlike nlohmann's own hook, which takes the json as a first parameter.
// Building a json straight from a record therefore does not find these overloads; they have to be
// called by name. The braces become an object because each inner pair starts with a text.
inline json to_json(const BotaniqVariable& v) {
    return {{"name", v.name}, {"unit", v.unit}, {"description", v.description}};
}

// The values and bounds of a model are written in whatever type the record holds, without
// number(), unlike those of the simulation below. Expected trees must follow that difference.
inline json to_json(const BotaniqModel& m) {
    return {{"name", m.name},
            {"description", m.description},
            {"references", m.references},
            {"notes", m.notes},
            {"independentVariable", m.independent_variable ? to_json(*m.independent_variable) : json(nullptr)},
            {"constants", list(m.constants, [](const BotaniqConstant& c) {
                 return json{{"name", c.name}, {"unit", c.unit}, {"description", c.description}, {"value", c.value}};
             })},
            {"parameters", list(m.parameters, [](const BotaniqParameter& p) {
                 return json{{"name", p.name},
                             {"unit", p.unit},
                             {"description", p.description},
                             {"defaultValue", p.default_value}};
             })},
            {"dataVariables", list(m.data_variables, [](const BotaniqVariable& v) { return to_json(v); })},
            {"algebraicVariables", list(m.algebraic_variables, [](const BotaniqVariable& v) { return to_json(v); })},
            {"derivedVariables", list(m.derived_variables, [](const BotaniqDerivedVariable& d) {
                 // The bounds are written next to their flags whatever the flags say, so an
                 // expected tree needs all four keys even for a variable without bounds.
                 return json{{"name", d.name},
                             {"unit", d.unit},
                             {"description", d.description},
                             {"defaultInitialValue", d.default_initial_value},
                             {"lowerBound", d.lower_bound},
                             {"upperBound", d.upper_bound},
                             {"hasLowerBound", d.has_lower_bound},
                             {"hasUpperBound", d.has_upper_bound}};
             })},
            {"equations", m.equations}};
}

// The settings of all solvers are written, whichever one odeSolver names, so a fixture that sets
// only one solver still has to state the values the record holds for the others.
inline json to_json(const BotaniqSimulation& s) {
    return {{"odeSolver", s.ode_solver},
            {"startValue", number(s.start_value)},
            {"stopValue", number(s.stop_value)},
            {"algebraicStepSize", number(s.algebraic_step_size)},
            {"eulerStepSize", number(s.euler_step_size)},
            {"fourthOrderFixedStepSize", number(s.fourth_order_fixed_step_size)},
            {"fourthOrderVariableAccuracy", number(s.fourth_order_variable_accuracy)},
            {"fourthOrderVariableMaxStepSize", number(s.fourth_order_variable_max_step_size)},
            {"cvodeRelativeAccuracy", number(s.cvode_relative_accuracy)},
            {"cvodeAbsoluteAccuracy", number(s.cvode_absolute_accuracy)},
            {"cvodeStepSize", number(s.cvode_step_size)},
            {"cvodeStiffProblem", s.cvode_stiff_problem},
            {"cvodeFixStepStep", s.cvode_fix_step_step},
            {"parameters", list(s.parameters, [](const BotaniqSimulationParameter& p) {
                 return json{{"name", p.name}, {"value", number(p.value)}};
             })},
            {"dataVariables", list(s.data_variables, [](const BotaniqSimulationDataVariable& d) {
                 return json{{"name", d.name},
                             {"independentSourceName", d.independent_source_name},
                             {"dependentSourceName", d.dependent_source_name},
                             {"interpolationMethod", d.interpolation_method}};
             })},
            {"derivedVariables", list(s.derived_variables, [](const BotaniqSimulationDerivedVariable& d) {
                 // Here the bounds go through number(), so an infinite lower bound appears as
                 // "-inf" while hasLowerBound tells separately whether it is set.
                 return json{{"name", d.name},
                             {"initialValue", number(d.initial_value)},
                             {"lowerBound", number(d.lower_bound)},
                             {"upperBound", number(d.upper_bound)},
                             {"hasLowerBound", d.has_lower_bound},
                             {"hasUpperBound", d.has_upper_bound}};
             })}};
}

inline json to_json(const BotaniqCurve& c) {
    return {{"name", c.name},           {"xDataName", c.x_data_name},
            {"xDataUnit", c.x_data_unit}, {"yDataName", c.y_data_name},
            {"yDataUnit", c.y_data_unit}, {"lineColor", c.line_color},
            {"symbolColor", c.symbol_color}, {"lineWidth", number(c.line_width)},
            {"symbolSize", number(c.symbol_size)}, {"type", c.type},
            {"symbolType", c.symbol_type}, {"line", c.line},
            {"symbol", c.symbol},         {"on2ndYAxis", c.on_2nd_y_axis}};
}

// Axis limits are written even when the matching autoscale flag is true. Curves keep their order
// in the record, so the same curves in another order make a different tree.
inline json to_json(const BotaniqGraph& g) {
    return {{"name", g.name},
            {"xAxisMinimum", number(g.x_axis_minimum)},
            {"xAxisMaximum", number(g.x_axis_maximum)},
            {"yAxisMinimum", number(g.y_axis_minimum)},
            {"yAxisMaximum", number(g.y_axis_maximum)},
            {"yAxis2ndMinimum", number(g.y_axis_2nd_minimum)},
            {"yAxis2ndMaximum", number(g.y_axis_2nd_maximum)},
            {"xAxisAutoscale", g.x_axis_autoscale},
            {"yAxisAutoscale", g.y_axis_autoscale},
            {"yAxis2ndAutoscale", g.y_axis_2nd_autoscale},
            {"yAxisLogarithmic", g.y_axis_logarithmic},
            {"yAxis2ndLogarithmic", g.y_axis_2nd_logarithmic},
            {"gridEnabled", g.grid_enabled},
            {"curves", list(g.curves, [](const BotaniqCurve& c) { return to_json(c); })}};
}

// Nests three levels: dock areas hold graphs, and graphs hold curves. An area without graphs still
// appears, with its name and an empty array.
inline json to_json(const BotaniqSimulationGui& g) {
    return {{"displayTimeUnit", g.display_time_unit},
            {"graphInterval", number(g.graph_interval)},
            {"graphsEnabled", g.graphs_enabled},
            {"graphIntervalSpecified", g.graph_interval_specified},
            {"dockAreas", list(g.dock_areas, [](const BotaniqDockArea& d) {
                 return json{{"name", d.name},
                             {"graphs", list(d.graphs, [](const BotaniqGraph& graph) { return to_json(graph); })}};
             })}};
}

// Keeps an unset value apart from a set but unusual one: no value gives null, 0 gives 0 and
// infinity gives "inf".
inline json optional_number(const std::optional<double>& value) { return value ? number(*value) : json(nullptr); }

// Each optimizer's block is tested before its fields are read, since using an empty optional is
// undefined. Both keys are present in any case, with null for a block that is not set.
inline json to_json(const BotaniqCalibrationSettings& c) {
    return {{"optimizer", c.optimizer},
            {"movingWindowCalibration", c.moving_window_calibration},
            {"movingWindowStartTime", number(c.moving_window_start_time)},
            {"movingWindowPeriod", number(c.moving_window_period)},
            {"movingWindowWindowSize", number(c.moving_window_window_size)},
            {"movingWindowInitialization", c.moving_window_initialization},
            {"simplex", c.simplex ? json{{"accuracy", number(c.simplex->accuracy)},
                                         {"maxEvaluations", c.simplex->max_evaluations}}
                                  : json(nullptr)},
            {"shuffledComplexEvolution",
             c.shuffled_complex_evolution
                 ? json{{"accuracy", number(c.shuffled_complex_evolution->accuracy)},
                        {"maxEvaluations", c.shuffled_complex_evolution->max_evaluations},
                        {"numComplexes", c.shuffled_complex_evolution->num_complexes}}
                 : json(nullptr)},
            {"optimizerVariables", list(c.optimizer_variables, [](const BotaniqOptimizerVariable& v) {
                 // Only minimum and maximum may be null here; initialValue is a plain number in
                 // the record and always has a value or one of the three texts.
                 return json{{"name", v.name},
                             {"type", v.type},
                             {"enabled", v.enabled},
                             {"initialValue", number(v.initial_value)},
                             {"minimum", optional_number(v.minimum)},
                             {"maximum", optional_number(v.maximum)}};
             })},
            {"objectiveVariables", list(c.objective_variables, [](const BotaniqObjectiveVariable& o) {
                 return json{{"name", o.name},
                             {"independentSourceName", o.independent_source_name},
                             {"dependentSourceName", o.dependent_source_name},
                             {"unit", o.unit},
                             {"enabled", o.enabled},
                             {"measurementErrorStdDev", number(o.measurement_error_std_dev)}};
             })}};
}

// Used for the sources of both the sensitivity and the uncertainty settings, so a change here
// alters both sections. All seven distribution values are written regardless of type: a uniform
// source still shows its triangular and normal fields.
inline json to_json(const BotaniqSourceComponent& s) {
    return {{"name", s.name},
            {"type", s.type},
            {"enabled", s.enabled},
            {"uniformMinimum", number(s.uniform_minimum)},
            {"uniformMaximum", number(s.uniform_maximum)},
            {"triangularMinimum", number(s.triangular_minimum)},
            {"triangularMode", number(s.triangular_mode)},
            {"triangularMaximum", number(s.triangular_maximum)},
            {"normalMean", number(s.normal_mean)},
            {"normalStdDev", number(s.normal_std_dev)}};
}

// Settings of the different methods stand side by side and are written whatever method says.
// Disabled sources and targets are kept too, marked by their enabled key rather than left out.
inline json to_json(const BotaniqSensitivitySettings& s) {
    return {{"method", s.method},
            {"perturbationFactor", number(s.perturbation_factor)},
            {"numericalErrorChecking", s.numerical_error_checking},
            {"morrisCalculateInteractions", s.morris_calculate_interactions},
            {"morrisSampleSize", s.morris_sample_size},
            {"morrisResolution", s.morris_resolution},
            {"fastFrequency", s.fast_frequency},
            {"fastRepetitionNumber", s.fast_repetition_number},
            {"fastInterferenceFactor", s.fast_interference_factor},
            {"sources", list(s.sources, [](const BotaniqSourceComponent& c) { return to_json(c); })},
            {"targets", list(s.targets, [](const BotaniqSensitivityTarget& t) {
                 return json{{"name", t.name},
                             {"intervalColumnName", t.interval_column_name},
                             {"enabled", t.enabled},
                             {"intervalType", t.interval_type},
                             {"normalizationType", t.normalization_type},
                             {"intervalFixedValue", number(t.interval_fixed_value)},
                             {"normalizationFixedValue", number(t.normalization_fixed_value)}};
             })}};
}

inline json to_json(const BotaniqUncertaintySettings& u) {
    return {{"numEvaluations", u.num_evaluations},
            {"sources", list(u.sources, [](const BotaniqSourceComponent& c) { return to_json(c); })},
            {"targets", list(u.targets, [](const BotaniqUncertaintyTarget& t) {
                 // Has no normalization keys, unlike the sensitivity targets, so the two lists
                 // cannot share one converter.
                 return json{{"name", t.name},
                             {"intervalColumnName", t.interval_column_name},
                             {"enabled", t.enabled},
                             {"intervalType", t.interval_type},
                             {"intervalFixedValue", number(t.interval_fixed_value)}};
             })}};
}

// Delimiters are separate flags, so several can be true at once, and delimiterOtherString is
// written even if delimiterOther is false. Of these fields only decimalTime goes through number().
inline json to_json(const BotaniqDataInputFile& i) {
    return {{"name", i.name},
            {"fileName", i.file_name},
            {"hasIndependentColumn", i.has_independent_column},
            {"independentColumnName", i.independent_column_name},
            {"delimiterTab", i.delimiter_tab},
            {"delimiterSemicolon", i.delimiter_semicolon},
            {"delimiterComma", i.delimiter_comma},
            {"delimiterSpace", i.delimiter_space},
            {"delimiterOther", i.delimiter_other},
            {"delimiterOtherString", i.delimiter_other_string},
            {"separatorPoint", i.separator_point},
            {"numHeaderRows", i.num_header_rows},
            {"columnTitlesFromFile", i.column_titles_from_file},
            {"columnTitlesOnRow", i.column_titles_on_row},
            {"unitsFromFile", i.units_from_file},
            {"unitsOnRow", i.units_on_row},
            {"hasDate", i.has_date},
            {"dateColumn", i.date_column},
            {"dateFormat", i.date_format},
            {"hasTime", i.has_time},
            {"timeColumn", i.time_column},
            {"timeFormat", i.time_format},
            {"decimalTime", number(i.decimal_time)},
            {"decimalTimeUnit", i.decimal_time_unit},
            {"autoLoadNewData", i.auto_load_new_data},
            {"skipInvalidLines", i.skip_invalid_lines},
            {"excludeBefore", i.exclude_before},
            {"excludeAfter", i.exclude_after},
            {"columnTitles", list(i.column_titles, [](const BotaniqColumnTitle& c) {
                 // The index is the one stored in the record, not the place in the array; titles
                 // are neither sorted nor renumbered by it.
                 return json{{"index", c.index}, {"title", c.title}, {"unit", c.unit}};
             })}};
}

inline json to_json(const BotaniqDataOutputFile& o) {
    return {{"name", o.name},
            {"enabled", o.enabled},
            {"interval", number(o.interval)},
            {"fileName", o.file_name},
            {"delimiter", o.delimiter},
            {"delimiterOtherString", o.delimiter_other_string},
            {"header", o.header},
            {"writeFullNames", o.write_full_names},
            {"convertDecimalToDateTime", o.convert_decimal_to_date_time},
            {"correspondingDateTime", o.corresponding_date_time},
            {"dateTimeFormat", o.date_time_format},
            {"hasIndependentColumn", o.has_independent_column},
            {"independentColumnName", o.independent_column_name},
            {"interpolated", o.interpolated},
            {"columns", list(o.columns, [](const BotaniqOutputColumn& c) {
                 // Output columns carry no index, so their place in the array is the only sign of
                 // their order.
                 return json{{"title", c.title}, {"unit", c.unit}};
             })}};
}

// Must stay below the overloads it serves: an unqualified call in a template sees the functions
// declared before it, plus those in the namespaces of the argument's type. A new optional section
// needs its to_json above this point.
template <class T>
json optional_record(const std::optional<T>& record) {
    return record ? to_json(*record) : json(nullptr);
}

// All eight keys are written for any workspace. One without a model has "model": null, while one
// without inputs has "inputs": [], so expected trees must use the right form for each.
inline json to_json(const BotaniqWorkspace& w) {
    return {{"inputs", list(w.inputs, [](const BotaniqDataInputFile& i) { return to_json(i); })},
            {"outputs", list(w.outputs, [](const BotaniqDataOutputFile& o) { return to_json(o); })},
            {"model", optional_record(w.model)},
            {"simulation", optional_record(w.simulation)},
            {"simulationGui", optional_record(w.simulation_gui)},
            {"calibration", optional_record(w.calibration)},
            {"sensitivity", optional_record(w.sensitivity)},
            {"uncertainty", optional_record(w.uncertainty)}};
}

}  // namespace arborix::botaniq::testing
