// The record tree of one workspace of the older modelling product, Botaniq,
// as its XML file is read: the model, the simulation settings, the charts,
// the calibration, sensitivity and uncertainty settings, the data inputs and
// the data outputs.
//
// Texts are UTF-8, as stored in the file (decoded only in the model section
// and for the date and time formats of a data input); numbers and flags are
// read by the rules of botaniq_attributes.hpp, so a missing or unreadable
// attribute has its default here. The defaults of the members are those of a
// record made by its element with no attributes.
//
// Ownership: plain values; a workspace owns its whole tree. Threads: none of
// their own. Read once by the conversion and then discarded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace arborix::botaniq {

// --- model section ---------------------------------------------------------

struct BotaniqVariable {
    std::string name;
    std::string unit;
    std::string description;
};

struct BotaniqConstant {
    std::string name;
    std::string unit;
    std::string description;
    // Kept as text, not as a number: the decoded attribute arrives here unchecked, so an empty or
    // non-numeric value is found only when a reader of the record converts it.
    std::string value;
};

struct BotaniqParameter {
    std::string name;
    std::string unit;
    std::string description;
    // Text like a constant's value, while the matching field of BotaniqSimulationParameter is
    // already a double; comparing the two needs a conversion first.
    std::string default_value;
};

struct BotaniqDerivedVariable {
    std::string name;
    std::string unit;
    std::string description;
    std::string default_initial_value;
    std::string lower_bound;
    std::string upper_bound;
    // The flags, not the texts, say whether a bound applies: an empty lower_bound with the flag
    // set is a different record from one with the flag clear.
    bool has_lower_bound = false;
    bool has_upper_bound = false;
};

struct BotaniqModel {
    std::string name;
    std::string description;
    std::string references;
    std::string notes;
    // Empty when the model names no independent variable, so test it before reading; the other
    // variables are lists, where an empty list says the same.
    std::optional<BotaniqVariable> independent_variable;
    std::vector<BotaniqConstant> constants;
    std::vector<BotaniqParameter> parameters;
    std::vector<BotaniqVariable> data_variables;
    std::vector<BotaniqVariable> algebraic_variables;
    std::vector<BotaniqDerivedVariable> derived_variables;
    std::vector<std::string> equations;
};

// --- simulation settings ---------------------------------------------------

struct BotaniqSimulationParameter {
    // As written in the file, whereas the model section's names are decoded: a parameter called
    // a&b has three characters there but seven here ("a&amp;b"). Pass this one through
    // unescape_botaniq_text before matching the two.
    std::string name;
    double value = 0.0;
};

struct BotaniqSimulationDataVariable {
    std::string name;
    std::string independent_source_name;
    std::string dependent_source_name;
    std::int32_t interpolation_method = 0;
};

struct BotaniqSimulationDerivedVariable {
    std::string name;
    double initial_value = 0.0;
    double lower_bound = 0.0;
    double upper_bound = 0.0;
    // Needed because 0.0 is a legitimate bound: lower_bound 0.0 with the flag set limits the
    // variable at zero, and the same 0.0 with the flag clear is merely the default and sets no
    // limit.
    bool has_lower_bound = false;
    bool has_upper_bound = false;
};

struct BotaniqSimulation {
    std::string ode_solver;
    double start_value = 0.0;
    double stop_value = 0.0;
    // Solver settings: these values hold until a solver element sets them.
    double algebraic_step_size = 0.1;
    double euler_step_size = 0.1;
    double fourth_order_fixed_step_size = 0.1;
    double fourth_order_variable_accuracy = 1e-6;
    double fourth_order_variable_max_step_size = 0.1;
    // By CVODE's usual rule the tolerated error of a value y is relative * |y| + absolute. With
    // these defaults the relative part rules for y = 1 (1e-6 against 1e-12), and the two are equal
    // at y = 1e-6; below that the absolute part takes over.
    double cvode_relative_accuracy = 1e-6;
    double cvode_absolute_accuracy = 1e-12;
    double cvode_step_size = 0.1;
    bool cvode_stiff_problem = false;
    bool cvode_fix_step_step = false;
    std::vector<BotaniqSimulationParameter> parameters;
    std::vector<BotaniqSimulationDataVariable> data_variables;
    std::vector<BotaniqSimulationDerivedVariable> derived_variables;
};

// --- charts ------------------------------------------------------------------

struct BotaniqCurve {
    std::string name;
    std::string x_data_name;
    std::string x_data_unit;
    std::string y_data_name;
    std::string y_data_unit;
    std::string line_color = "#000000";
    std::string symbol_color = "#000000";
    double line_width = 0.0;
    double symbol_size = 0.0;
    std::int32_t type = 0;
    std::int32_t symbol_type = 0;
    bool line = false;
    bool symbol = false;
    // Only the choice of axis is stored with the curve; the range and scaling of that axis are in
    // the y_axis_2nd members of the graph that holds it.
    bool on_2nd_y_axis = false;
};

struct BotaniqGraph {
    std::string name;
    // Without attributes an axis runs from 0 to 0 with autoscale off. Code that divides by maximum
    // - minimum has to handle that zero span.
    double x_axis_minimum = 0.0;
    double x_axis_maximum = 0.0;
    double y_axis_minimum = 0.0;
    double y_axis_maximum = 0.0;
    double y_axis_2nd_minimum = 0.0;
    double y_axis_2nd_maximum = 0.0;
    bool x_axis_autoscale = false;
    bool y_axis_autoscale = false;
    bool y_axis_2nd_autoscale = false;
    // A logarithm needs positive limits, and the default minimum of 0.0 is not one; check the
    // range before using it on a logarithmic axis.
    bool y_axis_logarithmic = false;
    bool y_axis_2nd_logarithmic = false;
    bool grid_enabled = false;
    std::vector<BotaniqCurve> curves;
};

struct BotaniqDockArea {
    std::string name;
    std::vector<BotaniqGraph> graphs;
};

struct BotaniqSimulationGui {
    std::string display_time_unit;
    // One entry per distinct area name: two graphs in area "A" and one in "B" give two entries,
    // holding two graphs and one.
    std::vector<BotaniqDockArea> dock_areas;
    double graph_interval = 0.0;
    bool graphs_enabled = false;
    // Tells an interval of 0.0 given in the file from one that was never given.
    bool graph_interval_specified = false;
};

// --- calibration ---------------------------------------------------------------

struct BotaniqSimplexSettings {
    double accuracy = 0.0;
    std::uint64_t max_evaluations = 0;
};

struct BotaniqShuffledComplexEvolutionSettings {
    double accuracy = 0.0;
    std::uint64_t max_evaluations = 0;
    std::uint64_t num_complexes = 0;
};

struct BotaniqOptimizerVariable {
    std::string name;
    std::string type;
    bool enabled = false;
    double initial_value = 0.0;
    // Absent bounds are empty optionals here, not a flag beside a number as in the simulation
    // records; an engaged 0.0 is a real bound.
    std::optional<double> minimum;
    std::optional<double> maximum;
};

struct BotaniqObjectiveVariable {
    std::string name;
    std::string independent_source_name;
    std::string dependent_source_name;
    std::string unit;
    bool enabled = false;
    double measurement_error_std_dev = 0.0;
};

struct BotaniqCalibrationSettings {
    std::string optimizer;
    bool moving_window_calibration = false;
    double moving_window_start_time = 0.0;
    double moving_window_period = 0.0;
    double moving_window_window_size = 0.0;
    std::int32_t moving_window_initialization = 0;
    // Independent of the optimizer text above: the optimizer named there may have no settings
    // record, so test the optional before reading it.
    std::optional<BotaniqSimplexSettings> simplex;
    std::optional<BotaniqShuffledComplexEvolutionSettings> shuffled_complex_evolution;
    std::vector<BotaniqOptimizerVariable> optimizer_variables;
    std::vector<BotaniqObjectiveVariable> objective_variables;
};

// --- sensitivity and uncertainty -------------------------------------------------

// A source of either analysis; the distribution elements fill its numbers.
struct BotaniqSourceComponent {
    std::string name;
    // Selects which of the number groups below counts. All three groups are always present, so a
    // source without a distribution element is uniform from 0 to 0, a single point.
    std::string type = "Uniform";
    bool enabled = false;
    double uniform_minimum = 0.0;
    double uniform_maximum = 0.0;
    double triangular_minimum = 0.0;
    double triangular_mode = 0.0;
    double triangular_maximum = 0.0;
    double normal_mean = 0.0;
    double normal_std_dev = 0.0;
};

struct BotaniqSensitivityTarget {
    std::string name;
    std::string interval_column_name;
    bool enabled = false;
    std::int32_t interval_type = 0;
    std::int32_t normalization_type = 0;
    double interval_fixed_value = 0.0;
    double normalization_fixed_value = 0.0;
};

struct BotaniqSensitivitySettings {
    std::int32_t method = 0;
    double perturbation_factor = 0.0;
    bool numerical_error_checking = false;
    bool morris_calculate_interactions = false;
    // Unsigned, like the other counts here, and 0 when missing: subtracting 1 from that 0 wraps to
    // 18446744073709551615, so test for zero first.
    std::uint64_t morris_sample_size = 0;
    std::uint64_t morris_resolution = 0;
    std::uint64_t fast_frequency = 0;
    std::uint64_t fast_repetition_number = 0;
    std::uint64_t fast_interference_factor = 0;
    std::vector<BotaniqSourceComponent> sources;
    std::vector<BotaniqSensitivityTarget> targets;
};

struct BotaniqUncertaintyTarget {
    std::string name;
    std::string interval_column_name;
    // Starts true, unlike the enabled flags of the other records in this header, which start
    // false; a target that says nothing about it takes part.
    bool enabled = true;
    std::int32_t interval_type = 0;
    double interval_fixed_value = 0.0;
};

struct BotaniqUncertaintySettings {
    std::uint64_t num_evaluations = 0;
    std::vector<BotaniqSourceComponent> sources;
    std::vector<BotaniqUncertaintyTarget> targets;
};

// --- data inputs and outputs -------------------------------------------------------

struct BotaniqColumnTitle {
    // The column is identified by this number, not by the entry's place in column_titles; nothing
    // in the type keeps the entries sorted, gapless or unique.
    std::uint64_t index = 0;
    std::string title;
    std::string unit;
};

struct BotaniqDataInputFile {
    std::string name;
    std::string file_name;
    bool has_independent_column = false;
    std::string independent_column_name;
    // Five independent flags, so several delimiters may be set together, or none. An output file
    // instead holds one integer code.
    bool delimiter_tab = false;
    bool delimiter_semicolon = false;
    bool delimiter_comma = false;
    bool delimiter_space = false;
    bool delimiter_other = false;
    std::string delimiter_other_string;
    bool separator_point = false;
    std::int32_t num_header_rows = 0;
    bool column_titles_from_file = false;
    std::int32_t column_titles_on_row = 0;
    bool units_from_file = false;
    std::int32_t units_on_row = 0;
    bool has_date = false;
    std::int32_t date_column = 0;
    // Case matters in these patterns: MM is the month, mm in the time format the minutes. With
    // this default, 05/04 at the start of a date is day 5 of month 4.
    std::string date_format = "dd/MM/yyyy";
    bool has_time = false;
    std::int32_t time_column = 0;
    std::string time_format = "HH:mm:ss";
    double decimal_time = 0.0;
    std::string decimal_time_unit = "s";
    bool auto_load_new_data = false;
    bool skip_invalid_lines = false;
    bool exclude_before = false;
    bool exclude_after = false;
    std::vector<BotaniqColumnTitle> column_titles;
};

struct BotaniqOutputColumn {
    std::string title;
    std::string unit;
};

struct BotaniqDataOutputFile {
    std::string name;
    bool enabled = false;
    double interval = 0.0;
    std::string file_name;
    std::int32_t delimiter = 0;
    std::string delimiter_other_string;
    bool header = false;
    bool write_full_names = false;
    bool convert_decimal_to_date_time = false;
    std::string corresponding_date_time;
    // Not decoded, unlike the date and time formats of an input: an escape such as ";perc;" is
    // still in the text here.
    std::string date_time_format;
    bool has_independent_column = false;
    std::string independent_column_name;
    bool interpolated = false;
    std::vector<BotaniqOutputColumn> columns;
};

// --- the workspace ---------------------------------------------------------------

struct BotaniqWorkspace {
    // Entries are appended and never replaced, so two inputs with the same name both stay; a
    // lookup by name must decide which one it takes.
    std::vector<BotaniqDataInputFile> inputs;
    std::vector<BotaniqDataOutputFile> outputs;
    // Empty means that no such record was made, which differs from a record full of defaults. The
    // same holds for the five optionals below, each independent of the others.
    std::optional<BotaniqModel> model;
    std::optional<BotaniqSimulation> simulation;
    std::optional<BotaniqSimulationGui> simulation_gui;
    std::optional<BotaniqCalibrationSettings> calibration;
    std::optional<BotaniqSensitivitySettings> sensitivity;
    std::optional<BotaniqUncertaintySettings> uncertainty;
};

}  // namespace arborix::botaniq
