// Small records declared for the engine's tests. They copy the shape of real
// workspace and scene records (keys, kinds, defaults, aliases, embedded and
// tagged parts) so that the tests show each rule on a record it applies to.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/record/record_fwd.hpp"

namespace arborix::record::test {

// Declares plain data records, enumerations and two variants, and pairs them with json_format
// overloads that return a constant reference to a descriptor: Record, Enumeration,
// InternallyTagged or ExternallyTagged. The std::type_identity argument is an empty tag, so a
// descriptor can be asked for without an object of the type. Because the overloads sit in the
// namespace of the types they describe, argument-dependent lookup finds them from the engine's own
// namespace. Larger records hold smaller ones by value, so a default-built parent is a full tree
// of defaults. The defaulted equality lets a test compare a whole tree in one expression.
enum class InterpolationMethod { HoldLast, Linear };
const Enumeration<InterpolationMethod>& json_format(std::type_identity<InterpolationMethod>);

struct EulerParams {
    double step_size = 0.0;
    bool operator==(const EulerParams&) const = default;
};
const Record<EulerParams>& json_format(std::type_identity<EulerParams>);

// Both members are doubles, so a positional initialiser with the two values swapped still
// compiles. Keep rtol first: BdfParams{1e-3} changes rtol and leaves atol at 1e-10.
struct BdfParams {
    double rtol = 1e-6;
    double atol = 1e-10;
    bool operator==(const BdfParams&) const = default;
};
const Record<BdfParams>& json_format(std::type_identity<BdfParams>);

struct SolverParameters {
    EulerParams euler;
    BdfParams bdf;
    bool operator==(const SolverParameters&) const = default;
};
const Record<SolverParameters>& json_format(std::type_identity<SolverParameters>);

// An empty optional differs from a stored 0, so a missing timestamp and a timestamp of zero
// compare unequal. The signed type also leaves room for negative values.
struct SimulationTimeSettings {
    std::optional<std::int64_t> zero_timestamp;
    std::string timezone = "UTC";
    bool operator==(const SimulationTimeSettings&) const = default;
};
const Record<SimulationTimeSettings>& json_format(std::type_identity<SimulationTimeSettings>);

struct SimulationLocationSettings {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;
    bool operator==(const SimulationLocationSettings&) const = default;
};
const Record<SimulationLocationSettings>& json_format(std::type_identity<SimulationLocationSettings>);

struct InputAssignment {
    std::string input_id;
    // Here an absent index is a state of its own, unlike the plain column_index of
    // SerializedBinding, where an unset value and column 0 look the same.
    std::optional<std::uint64_t> column_index;
    std::string variable_name;
    // The initialiser matters: HoldLast is the enumerator with value 0, so a value-initialised
    // field without it would start as HoldLast instead of Linear.
    InterpolationMethod interpolation = InterpolationMethod::Linear;
    bool operator==(const InputAssignment&) const = default;
};
const Record<InputAssignment>& json_format(std::type_identity<InputAssignment>);

// Required, defaulted, map, nested record, alias: the simulation section's shape.
struct SimulationWorkspace {
    std::map<std::string, double> user_parameter_values;
    std::map<std::string, double> user_derived_initial_values;
    std::map<std::string, double> user_implicit_initial_values;
    // With two map levels, an outer key holding an empty inner map is not equal to a missing outer
    // key. std::map also keeps the keys sorted, so iteration does not depend on insertion order.
    std::map<std::string, std::map<std::string, double>> user_geometry_initial_values;
    std::map<std::string, InputAssignment> input_variable_assignments;
    double simulation_from = 0.0;
    double simulation_till = 0.0;
    SimulationTimeSettings time_settings;
    SimulationLocationSettings location_settings;
    std::string solver;
    SolverParameters solver_settings;
    bool operator==(const SimulationWorkspace&) const = default;
};
const Record<SimulationWorkspace>& json_format(std::type_identity<SimulationWorkspace>);

// Aliases on three fields.
struct TimeSettings {
    std::uint64_t independent_variable_column_index = 0;
    bool date_column_enabled = false;
    std::uint64_t date_column_index = 0;
    std::string date_format;
    bool time_column_enabled = false;
    std::uint64_t time_column_index = 0;
    std::string time_format;
    double decimal_time = 0.0;
    std::string decimal_time_unit;
    bool operator==(const TimeSettings&) const = default;
};
const Record<TimeSettings>& json_format(std::type_identity<TimeSettings>);

// Defaulted record fields and a map left out when empty.
struct MovingWindowSettings {
    double start = 0.0;
    double period = 0.0;
    double window_size = 0.0;
    bool calculate_confidence_information = false;
    std::string optimiser_variable_initialisation = "bestValues";
    bool operator==(const MovingWindowSettings&) const = default;
};
const Record<MovingWindowSettings>& json_format(std::type_identity<MovingWindowSettings>);

// A default-built value already carries non-empty text, both in method and in the nested
// optimiser_variable_initialisation, so it is not equal to one whose strings have been cleared.
struct CalibrationWorkspace {
    std::string method = "Static calibration";
    MovingWindowSettings moving_window_settings;
    std::string optimiser;
    std::vector<std::string> objective_variables;
    std::map<std::string, bool> state_model_components;
    bool operator==(const CalibrationWorkspace&) const = default;
};
const Record<CalibrationWorkspace>& json_format(std::type_identity<CalibrationWorkspace>);

// Optional fields that may be left off positionally and are written only when present.
struct InputConfig {
    std::string id;
    std::optional<std::string> file_path;
    std::optional<std::string> file_name;
    std::vector<std::string> column_units;
    // Three states can be told apart here: no value, a value with no columns, and a value with
    // columns. The first two compare unequal, so a test can see whether an empty list was kept or
    // dropped.
    std::optional<std::vector<std::vector<double>>> parsed_columns;
    bool operator==(const InputConfig&) const = default;
};
const Record<InputConfig>& json_format(std::type_identity<InputConfig>);

// Embedded optional records.
struct OutputSimulationConfig {
    std::map<std::string, bool> selected_columns;
    double output_interval = 0.0;
    bool operator==(const OutputSimulationConfig&) const = default;
};
const Record<OutputSimulationConfig>& json_format(std::type_identity<OutputSimulationConfig>);

// Four adjacent flags of the same type make positional initialisation depend on declaration order.
// Moving one changes the meaning of a list such as {true, false, true, true} without a compile
// error.
struct OutputMovingWindowSettings {
    bool entire_period_state_enabled = false;
    bool per_window_state_enabled = false;
    bool per_window_evaluations_enabled = false;
    bool confidence_information_enabled = false;
    bool operator==(const OutputMovingWindowSettings&) const = default;
};
const Record<OutputMovingWindowSettings>& json_format(std::type_identity<OutputMovingWindowSettings>);

struct OutputCalibrationConfig {
    OutputMovingWindowSettings moving_window_calibration_settings;
    std::map<std::string, bool> state_model_components;
    bool operator==(const OutputCalibrationConfig&) const = default;
};
const Record<OutputCalibrationConfig>& json_format(std::type_identity<OutputCalibrationConfig>);

struct OutputFormatSettings {
    std::string delimiter;
    bool operator==(const OutputFormatSettings&) const = default;
};
const Record<OutputFormatSettings>& json_format(std::type_identity<OutputFormatSettings>);

struct OutputConfig {
    std::string id;
    // An engaged optional holding an all-default OutputSimulationConfig is not equal to an empty
    // one. The plain format_settings member below has no absent state and falls back to an empty
    // delimiter.
    std::optional<OutputSimulationConfig> simulation_config;
    std::optional<OutputCalibrationConfig> calibration_config;
    OutputFormatSettings format_settings;
    bool enabled = false;
    bool operator==(const OutputConfig&) const = default;
};
const Record<OutputConfig>& json_format(std::type_identity<OutputConfig>);

// Unknown keys rejected, an enumeration alias, small integer kinds, u64.
enum class LightSolverPreference { Cpu, Gpu };
const Enumeration<LightSolverPreference>& json_format(std::type_identity<LightSolverPreference>);

struct LightSimulationSettings {
    // Gpu is the second enumerator, so the default is not the zero value. Building the record
    // gives Gpu, while a bare value-initialised LightSolverPreference gives Cpu.
    LightSolverPreference solver = LightSolverPreference::Gpu;
    bool cpu_fallback = true;
    std::optional<std::string> gpu_preference;
    // The full unsigned 64-bit range is allowed. Values above 2^53 cannot all be held exactly by a
    // double, so a seed such as 9007199254740993 survives only if it is handled as an integer
    // throughout.
    std::uint64_t random_seed = 0;
    std::uint32_t global_ray_count = 50000;
    double update_interval = 0.1;
    bool operator==(const LightSimulationSettings&) const = default;
};
const Record<LightSimulationSettings>& json_format(std::type_identity<LightSimulationSettings>);

// Internally tagged union with buffered content.
enum class RadiationQuantity { GlobalPpfd, GlobalHorizontalIrradiance };
const Enumeration<RadiationQuantity>& json_format(std::type_identity<RadiationQuantity>);
enum class HaurwitzProfile { HaurwitzV1 };
const Enumeration<HaurwitzProfile>& json_format(std::type_identity<HaurwitzProfile>);
enum class SolarPositionProfile { SolarPositionSpaV1 };
const Enumeration<SolarPositionProfile>& json_format(std::type_identity<SolarPositionProfile>);

struct SerializedBinding {
    std::string input_id;
    std::uint64_t column_index = 0;
    InterpolationMethod interpolation = InterpolationMethod::Linear;
    std::optional<RadiationQuantity> quantity;
    bool operator==(const SerializedBinding&) const = default;
};
const Record<SerializedBinding>& json_format(std::type_identity<SerializedBinding>);

// The struct carries no data, yet it needs its own operator==, because comparing two variants
// requires equality on every alternative.
struct DisabledDriver {
    bool operator==(const DisabledDriver&) const = default;
};
const Record<DisabledDriver>& json_format(std::type_identity<DisabledDriver>);

struct DataIoDriver {
    SerializedBinding binding;
    SolarPositionProfile solar_position_profile = SolarPositionProfile::SolarPositionSpaV1;
    bool operator==(const DataIoDriver&) const = default;
};
const Record<DataIoDriver>& json_format(std::type_identity<DataIoDriver>);

struct ClearSkyDriver {
    SolarPositionProfile solar_position_profile = SolarPositionProfile::SolarPositionSpaV1;
    HaurwitzProfile haurwitz_profile = HaurwitzProfile::HaurwitzV1;
    bool operator==(const ClearSkyDriver&) const = default;
};
const Record<ClearSkyDriver>& json_format(std::type_identity<ClearSkyDriver>);

using EnvironmentalLightDriver = std::variant<DisabledDriver, DataIoDriver, ClearSkyDriver>;
// The order of the variant's alternatives is part of its behaviour: a default-built driver holds
// the first one, DisabledDriver. Equality compares the active alternative first and the contents
// after, so two drivers of different kinds are never equal.
const InternallyTagged<EnvironmentalLightDriver>& json_format(std::type_identity<EnvironmentalLightDriver>);

// Externally tagged union with payloads, fixed-length lists, 32-bit kinds.
struct NoShape {
    bool operator==(const NoShape&) const = default;
};
struct Cuboid {
    bool operator==(const Cuboid&) const = default;
};
struct MeshShape {
    // The fixed-size array makes three floats per vertex a property of the type, so an element
    // with two or four numbers cannot be represented. Nothing in the struct ties the values in
    // indices to the number of vertices.
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::uint32_t> indices;
    bool operator==(const MeshShape&) const = default;
};
const Record<MeshShape>& json_format(std::type_identity<MeshShape>);
struct CustomShape {
    std::string input_id;
    bool operator==(const CustomShape&) const = default;
};
const Record<CustomShape>& json_format(std::type_identity<CustomShape>);

using ModelShape = std::variant<NoShape, Cuboid, MeshShape, CustomShape>;
const ExternallyTagged<ModelShape>& json_format(std::type_identity<ModelShape>);

struct CameraState {
    // These defaults, and those of target, are exact in binary floating point, so widening them to
    // double changes nothing. That is not so for the color default in SceneObject: 0.35f widens to
    // about 0.34999999404, not to the double 0.35.
    std::array<float, 3> position{4.0f, -6.0f, 3.0f};
    std::array<float, 3> target{0.0f, 0.0f, 0.75f};
    bool operator==(const CameraState&) const = default;
};
const Record<CameraState>& json_format(std::type_identity<CameraState>);

struct SceneObject {
    bool active = true;
    ModelShape shape;
    std::optional<std::string> parent_path;
    std::array<float, 3> color{0.35f, 0.65f, 0.25f};
    bool operator==(const SceneObject&) const = default;
};
const Record<SceneObject>& json_format(std::type_identity<SceneObject>);

// A value check run when the key is met, and a record without fields.
struct ModelScene {
    std::uint32_t schema_version = 9;
    CameraState camera;
    // The map key is the only place a node's name is kept, since SceneObject has no name field.
    // Two nodes therefore cannot share a name.
    std::map<std::string, SceneObject> nodes;
    EnvironmentalLightDriver environmental_driver;
    bool operator==(const ModelScene&) const = default;
};
const Record<ModelScene>& json_format(std::type_identity<ModelScene>);

// A field read and written by functions of its own, and a field refusing null floats.
struct Summed {
    double total = 0.0;
    double scale = 1.0;
    bool operator==(const Summed&) const = default;
};
const Record<Summed>& json_format(std::type_identity<Summed>);

// With no members to compare, any two values are equal. A test on this type can therefore show
// only whether reading succeeded, not what was read.
struct Empty {
    bool operator==(const Empty&) const = default;
};
const Record<Empty>& json_format(std::type_identity<Empty>);

}  // namespace arborix::record::test
