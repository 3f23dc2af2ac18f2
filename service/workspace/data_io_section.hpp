// The "datainouts" section of a workspace document: a window's data inputs
// (delimited text files and 3D objects) and its output definitions (files that
// runs write), with their parts.
//
// Ownership: plain values; copies are deep and independent. Threads: no shared
// state; any thread may read, write and copy them. Cost: reading and writing
// are one pass over the value; on the document path the texts (a whole file's
// "rawFileContent" included) are moved out of the JSON value, not copied; a
// copy of an input shares its file text and parsed columns (copy-on-write).
// Failure: every record is read with record::read_json<T> on the document or
// the argument path and fails with one message text, never a partial record;
// writing (record::write_json) does not fail and puts the keys in declared order.
//
// A float that is not finite (a parsed cell, a decimal time, an output
// interval, a point coordinate) is written as null and reads back as NaN, so a
// section that was written always reopens.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/utils/copy_on_write.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::workspace {

// Delimiter and decimal-separator names of a new input or output.
inline constexpr const char* default_delimiter = "Comma (,)";
inline constexpr const char* default_decimal_separator = "Point (.)";

// The kind of a data input: "textFile" (delimited text) or "object3d" (a mesh file).
enum class InputType { TextFile, Object3d };
const record::Enumeration<InputType>& json_format(std::type_identity<InputType>);

// How the text of a delimited input is split. The delimiter and the decimal
// separator are names ("Comma (,)", "Semicolon (;)", "Tab", "Space"; "Point (.)",
// "Comma (,)"), stored as given. Every key is required when read; the default
// member values are those of a new input.
struct FormatSettings {
    std::uint64_t header_rows = 1;
    std::string delimiter = default_delimiter;
    std::string decimal_separator = default_decimal_separator;
    bool extract_titles = false;
    std::uint64_t extract_titles_row = 1;
    bool extract_units = false;
    std::uint64_t extract_units_row = 1;
    bool operator==(const FormatSettings&) const = default;
};
const record::Record<FormatSettings>& json_format(std::type_identity<FormatSettings>);

// Which columns of a delimited input hold the independent variable, the dates
// and the times of day, and the decimal time of the first data row in
// `decimal_time_unit`. Every key is required when read (the column keys also
// under their short aliases); the default member values are those of a new input.
struct TimeSettings {
    std::uint64_t independent_variable_column_index = 0;
    bool date_column_enabled = false;
    std::uint64_t date_column_index = 1;
    std::string date_format = "dd/MM/yyyy";
    bool time_column_enabled = false;
    std::uint64_t time_column_index = 1;
    std::string time_format = "HH:mm:ss";
    double decimal_time = 0.0;
    std::string decimal_time_unit = "s";
    bool operator==(const TimeSettings&) const = default;
};
const record::Record<TimeSettings>& json_format(std::type_identity<TimeSettings>);

// A point x, y, z in 32-bit floats (JSON: an array of three numbers).
using ObjectPoint = std::array<float, 3>;

// The alignment points of a 3D object input; either may be absent.
struct ObjectInputSettings {
    std::optional<ObjectPoint> base_point;
    std::optional<ObjectPoint> tip_point;
    bool operator==(const ObjectInputSettings&) const = default;
};
const record::Record<ObjectInputSettings>& json_format(std::type_identity<ObjectInputSettings>);

// A data file's whole text and its parsed columns (one list of values per
// column): shared between copies of an input, so copying an input to answer a
// query or to change a setting never copies the data.
using SharedText = utils::CopyOnWrite<std::string>;
using SharedColumns = utils::CopyOnWrite<std::vector<std::vector<double>>>;

// One data input. "fileName", "rawFileContent", "fileExists" and
// "parsedColumns" are set while a window is open and are not saved; a missing
// cell of a parsed column is NaN.
struct InputConfig {
    std::string id;
    std::string name;
    InputType input_type = InputType::TextFile;
    std::optional<std::string> file_path;
    std::optional<std::string> file_name;
    FormatSettings format_settings;
    TimeSettings time_settings;
    std::vector<std::string> column_units;
    std::vector<std::string> column_titles;
    std::optional<ObjectInputSettings> object_settings;
    std::optional<SharedText> raw_file_content;
    std::optional<bool> file_exists;
    std::optional<SharedColumns> parsed_columns;
    bool operator==(const InputConfig&) const = default;
};
const record::Record<InputConfig>& json_format(std::type_identity<InputConfig>);

// Parsed columns given as a command argument: read like an input's
// "parsedColumns", a null cell as NaN (the parser answers a NaN cell as null,
// and the page hands the columns back as it got them).
struct ParsedColumnsArgument {
    SharedColumns columns;
};

// The content of a simulation output: the components written as columns (those
// mapped to true) and the simulated time between rows (0: every solver step).
struct OutputSimulationConfig {
    std::map<std::string, bool> selected_columns;
    double output_interval = 0.0;
    bool operator==(const OutputSimulationConfig&) const = default;
};
const record::Record<OutputSimulationConfig>& json_format(std::type_identity<OutputSimulationConfig>);

// The files a moving-window calibration writes.
struct OutputMovingWindowSettings {
    bool entire_period_state_enabled = false;
    bool per_window_state_enabled = false;
    bool per_window_evaluations_enabled = false;
    bool confidence_information_enabled = false;
    bool operator==(const OutputMovingWindowSettings&) const = default;
};
const record::Record<OutputMovingWindowSettings>& json_format(std::type_identity<OutputMovingWindowSettings>);

// The files a static calibration writes.
struct OutputStaticCalibrationSettings {
    bool best_fit_state_enabled = false;
    bool confidence_information_enabled = false;
    bool operator==(const OutputStaticCalibrationSettings&) const = default;
};
const record::Record<OutputStaticCalibrationSettings>& json_format(
    std::type_identity<OutputStaticCalibrationSettings>);

// The components whose state the calibration state files hold (those mapped to
// true). Read and written as the bare object of names to booleans.
struct OutputStateModelComponents {
    std::map<std::string, bool> components;
    bool operator==(const OutputStateModelComponents&) const = default;
};

// The content of a calibration output.
struct OutputCalibrationConfig {
    OutputMovingWindowSettings moving_window_calibration_settings;
    OutputStaticCalibrationSettings static_calibration_settings;
    OutputStateModelComponents state_model_components;
    bool operator==(const OutputCalibrationConfig&) const = default;
};
const record::Record<OutputCalibrationConfig>& json_format(std::type_identity<OutputCalibrationConfig>);

// The per-analysis parts of an output; their default member values are also
// what an output without the part takes.
struct OutputLocalAnalysisSettings {
    bool simulations_enabled = false;
    bool absolute_enabled = true;
    bool relative_enabled = true;
    bool ranking_enabled = false;
    bool identifiability_enabled = false;
    bool operator==(const OutputLocalAnalysisSettings&) const = default;
};
const record::Record<OutputLocalAnalysisSettings>& json_format(
    std::type_identity<OutputLocalAnalysisSettings>);

struct OutputMorrisScreeningSettings {
    bool samples_enabled = false;
    bool ranking_enabled = true;
    bool effect_enabled = true;
    bool operator==(const OutputMorrisScreeningSettings&) const = default;
};
const record::Record<OutputMorrisScreeningSettings>& json_format(
    std::type_identity<OutputMorrisScreeningSettings>);

struct OutputExtendedFastSettings {
    bool effects_enabled = true;
    bool samples_enabled = false;
    bool operator==(const OutputExtendedFastSettings&) const = default;
};
const record::Record<OutputExtendedFastSettings>& json_format(std::type_identity<OutputExtendedFastSettings>);

struct OutputUncertaintySettings {
    bool summary_output = true;
    bool target_component_uncertainty_output = true;
    bool operator==(const OutputUncertaintySettings&) const = default;
};
const record::Record<OutputUncertaintySettings>& json_format(std::type_identity<OutputUncertaintySettings>);

// The column separator of an output file, by name (see FormatSettings).
struct OutputFormatSettings {
    std::string delimiter = default_delimiter;
    bool operator==(const OutputFormatSettings&) const = default;
};
const record::Record<OutputFormatSettings>& json_format(std::type_identity<OutputFormatSettings>);

// One output definition. `type` is stored as read ("Simulation",
// "Calibration", "Sensitivity", "Uncertainty" in use). The simulation and
// calibration parts stand with their keys in the output object itself; a part
// whose keys do not read is dropped without a message, so an output object
// always has at least the parts that read. Objects only (no positional form).
struct OutputConfig {
    std::string id;
    std::string name;
    std::string type;
    std::string file_path;
    std::optional<OutputSimulationConfig> simulation_config;
    std::optional<OutputCalibrationConfig> calibration_config;
    OutputLocalAnalysisSettings local_analysis_settings;
    OutputMorrisScreeningSettings morris_screening_settings;
    OutputExtendedFastSettings extended_fast_settings;
    OutputUncertaintySettings uncertainty_settings;
    OutputFormatSettings format_settings;
    bool enabled = false;
    bool operator==(const OutputConfig&) const = default;
};
const record::Record<OutputConfig>& json_format(std::type_identity<OutputConfig>);

// The section: a window's inputs and outputs in display order.
struct DataIOWorkspace {
    std::vector<InputConfig> inputs;
    std::vector<OutputConfig> outputs;
    bool operator==(const DataIOWorkspace&) const = default;
};
const record::Record<DataIOWorkspace>& json_format(std::type_identity<DataIOWorkspace>);

}  // namespace arborix::workspace

namespace arborix::record {

// The state components are the object itself: its keys are component names.
template <>
struct JsonCodec<workspace::OutputStateModelComponents> {
    using Map = std::map<std::string, bool>;
    static ReadFailure read(Json& value, workspace::OutputStateModelComponents& out,
                            const ReadContext& context);
    static void write(JsonWriter& writer, const workspace::OutputStateModelComponents& value);
};

template <>
struct JsonCodec<workspace::ParsedColumnsArgument> {
    static ReadFailure read(Json& value, workspace::ParsedColumnsArgument& out, const ReadContext& context);
    static void write(JsonWriter& writer, const workspace::ParsedColumnsArgument& value);
};

}  // namespace arborix::record
