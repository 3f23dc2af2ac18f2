/*
 * Describes how the test types map to JSON: each json_format overload returns a table of keys or
 * names, with the rules for defaults, aliases and nulls that reading and writing follow. The
 * std::type_identity argument carries no data and just selects the overload. Each table is a
 * function-local static, built on the first call and valid until the program ends, so handing out
 * a reference is sound. A record lists its own members, and the types of those members have
 * overloads of their own. Field order matters: it sets the order of written keys and the meaning
 * of positional input.
 */
#include "test_records.hpp"

#include <fmt/format.h>

#include "service/record/record.hpp"

namespace arborix::record::test {

const Enumeration<InterpolationMethod>& json_format(std::type_identity<InterpolationMethod>) {
    // The texts are the JSON form and are independent of the enumerator names, so renaming an
    // enumerator leaves existing JSON readable, while changing a text does not.
    static const Enumeration<InterpolationMethod> format{
        "InterpolationMethod",
        {{"holdLast", InterpolationMethod::HoldLast}, {"linear", InterpolationMethod::Linear}}};
    return format;
}

const Record<EulerParams>& json_format(std::type_identity<EulerParams>) {
    // stepSize has no default and must be present. In positional form the whole record is a list
    // of one number, such as [1].
    static const Record<EulerParams> record{"EulerParams", {field("stepSize", &EulerParams::step_size)}};
    return record;
}

const Record<BdfParams>& json_format(std::type_identity<BdfParams>) {
    // The order decides positional input: in [1e-6, 1e-10] the first number is rtol.
    static const Record<BdfParams> record{"BdfParams",
                                          {
                                              field("rtol", &BdfParams::rtol),
                                              field("atol", &BdfParams::atol),
                                          }};
    return record;
}

const Record<SolverParameters>& json_format(std::type_identity<SolverParameters>) {
    // Euler is required and Bdf is not, so the list [[1]] is a complete value: Euler with stepSize
    // 1 and Bdf at its defaults. Putting Bdf first would give the same list another meaning.
    static const Record<SolverParameters> record{"SolverParameters",
                                                 {
                                                     field("Euler", &SolverParameters::euler),
                                                     field("Bdf", &SolverParameters::bdf).defaulted(),
                                                 }};
    return record;
}

const Record<SimulationTimeSettings>& json_format(std::type_identity<SimulationTimeSettings>) {
    // Both keys may be left out of the input, but neither has an omit rule, so the writer still
    // puts out "zeroTimestamp":null when no timestamp is set.
    static const Record<SimulationTimeSettings> record{
        "SimulationTimeSettings",
        {
            field("zeroTimestamp", &SimulationTimeSettings::zero_timestamp).defaulted(),
            field("timezone", &SimulationTimeSettings::timezone).defaulted(),
        }};
    return record;
}

const Record<SimulationLocationSettings>& json_format(std::type_identity<SimulationLocationSettings>) {
    // As there is no omit rule, coordinates that are not set are written as null and not dropped.
    static const Record<SimulationLocationSettings> record{
        "SimulationLocationSettings",
        {
            field("latitude", &SimulationLocationSettings::latitude).defaulted(),
            field("longitude", &SimulationLocationSettings::longitude).defaulted(),
            field("altitude", &SimulationLocationSettings::altitude).defaulted(),
        }};
    return record;
}

const Record<InputAssignment>& json_format(std::type_identity<InputAssignment>) {
    // columnIndex needs no defaulted(): its member is optional, and input without the key reads as
    // none. interpolation is not optional, so it does need the mark, and it then falls back to
    // linear.
    static const Record<InputAssignment> record{
        "InputAssignment",
        {
            field("inputId", &InputAssignment::input_id),
            field("columnIndex", &InputAssignment::column_index),
            field("variableName", &InputAssignment::variable_name),
            field("interpolation", &InputAssignment::interpolation).defaulted(),
        }};
    return record;
}

const Record<SimulationWorkspace>& json_format(std::type_identity<SimulationWorkspace>) {
    using W = SimulationWorkspace;
    // null_as_nan() is set on the four maps of user values one by one instead of on the record, so
    // simulationFrom and simulationTill stay outside the rule. The alias lets input say
    // solverParameters, while the writer uses solverSettings.
    static const Record<W> record{
        "SimulationWorkspace",
        {
            field("userParameterValues", &W::user_parameter_values).null_as_nan(),
            field("userDerivedInitialValues", &W::user_derived_initial_values).null_as_nan(),
            field("userImplicitInitialValues", &W::user_implicit_initial_values).defaulted().null_as_nan(),
            field("userGeometryInitialValues", &W::user_geometry_initial_values).defaulted().null_as_nan(),
            field("inputVariableAssignments", &W::input_variable_assignments),
            field("simulationFrom", &W::simulation_from),
            field("simulationTill", &W::simulation_till),
            field("timeSettings", &W::time_settings).defaulted(),
            field("locationSettings", &W::location_settings).defaulted(),
            field("solver", &W::solver),
            field("solverSettings", &W::solver_settings).alias("solverParameters"),
        }};
    return record;
}

const Record<TimeSettings>& json_format(std::type_identity<TimeSettings>) {
    using T = TimeSettings;
    // The three aliases are accepted on reading and never written, so a record read under the
    // short keys is written back under the long ones. None of the fields is marked as defaulted.
    static const Record<T> record{
        "TimeSettings",
        {
            field("independentVariableColumnIndex", &T::independent_variable_column_index)
                .alias("independentVariableColumn"),
            field("dateColumnEnabled", &T::date_column_enabled),
            field("dateColumnIndex", &T::date_column_index).alias("dateColumn"),
            field("dateFormat", &T::date_format),
            field("timeColumnEnabled", &T::time_column_enabled),
            field("timeColumnIndex", &T::time_column_index).alias("timeColumn"),
            field("timeFormat", &T::time_format),
            field("decimalTime", &T::decimal_time),
            field("decimalTimeUnit", &T::decimal_time_unit),
        }};
    return record;
}

const Record<MovingWindowSettings>& json_format(std::type_identity<MovingWindowSettings>) {
    using M = MovingWindowSettings;
    // Here the null rule is set on the whole record and so covers start, period and windowSize
    // together. The call is chained on a temporary, and its result initialises the static.
    static const Record<M> record = Record<M>{
        "MovingWindowSettings",
        {
            field("start", &M::start),
            field("period", &M::period),
            field("windowSize", &M::window_size),
            field("calculateConfidenceInformation", &M::calculate_confidence_information).defaulted(),
            field("optimiserVariableInitialisation", &M::optimiser_variable_initialisation),
        }}.null_as_nan();
    return record;
}

const Record<CalibrationWorkspace>& json_format(std::type_identity<CalibrationWorkspace>) {
    using C = CalibrationWorkspace;
    // omit_when_empty() goes together with defaulted() on stateModelComponents. The writer drops
    // the key when the map is empty, so the reader has to accept its absence, or the record could
    // not read its own output.
    static const Record<C> record{
        "CalibrationWorkspace",
        {
            field("method", &C::method).defaulted(),
            field("movingWindowSettings", &C::moving_window_settings).defaulted(),
            field("optimiser", &C::optimiser),
            field("objectiveVariables", &C::objective_variables),
            field("stateModelComponents", &C::state_model_components).defaulted().omit_when_empty(),
        }};
    return record;
}

const Record<InputConfig>& json_format(std::type_identity<InputConfig>) {
    // The optional members follow different rules: filePath is written as null when it is none,
    // while fileName and parsedColumns are left out. Numbers inside parsedColumns may be null,
    // which reads as NaN, so a gap in a column keeps its place.
    static const Record<InputConfig> record{
        "InputConfig",
        {
            field("id", &InputConfig::id),
            field("filePath", &InputConfig::file_path),
            field("fileName", &InputConfig::file_name).omit_when_none(),
            field("columnUnits", &InputConfig::column_units),
            field("parsedColumns", &InputConfig::parsed_columns).defaulted().omit_when_none().null_as_nan(),
        }};
    return record;
}

const Record<OutputSimulationConfig>& json_format(std::type_identity<OutputSimulationConfig>) {
    // Every field has a default, so this block can be read from input that holds none of its keys.
    // A non-finite outputInterval is written as null and, through null_as_nan(), comes back as
    // NaN.
    static const Record<OutputSimulationConfig> record{
        "OutputSimulationConfig",
        {
            field("selectedColumns", &OutputSimulationConfig::selected_columns).defaulted().omit_when_empty(),
            field("outputInterval", &OutputSimulationConfig::output_interval).defaulted().null_as_nan(),
        }};
    return record;
}

const Record<OutputMovingWindowSettings>& json_format(std::type_identity<OutputMovingWindowSettings>) {
    using M = OutputMovingWindowSettings;
    // All four flags may be left out on reading, but all four are written, whatever their values.
    static const Record<M> record{
        "OutputMovingWindowSettings",
        {
            field("entirePeriodStateEnabled", &M::entire_period_state_enabled).defaulted(),
            field("perWindowStateEnabled", &M::per_window_state_enabled).defaulted(),
            field("perWindowEvaluationsEnabled", &M::per_window_evaluations_enabled).defaulted(),
            field("confidenceInformationEnabled", &M::confidence_information_enabled).defaulted(),
        }};
    return record;
}

const Record<OutputCalibrationConfig>& json_format(std::type_identity<OutputCalibrationConfig>) {
    using C = OutputCalibrationConfig;
    // stateModelComponents has no omit rule here, unlike the field of that name in
    // CalibrationWorkspace, so an empty map is written as {}. Since both fields have defaults, an
    // OutputConfig without these keys reads back with the block present and at its defaults.
    static const Record<C> record{
        "OutputCalibrationConfig",
        {
            field("movingWindowCalibrationSettings", &C::moving_window_calibration_settings).defaulted(),
            field("stateModelComponents", &C::state_model_components).defaulted(),
        }};
    return record;
}

const Record<OutputFormatSettings>& json_format(std::type_identity<OutputFormatSettings>) {
    static const Record<OutputFormatSettings> record{"OutputFormatSettings",
                                                     {
                                                         field("delimiter", &OutputFormatSettings::delimiter),
                                                     }};
    return record;
}

const Record<OutputConfig>& json_format(std::type_identity<OutputConfig>) {
    // The place of an embedded block in the list is where its keys are written, here between id
    // and formatSettings. Its keys share one object with those of OutputConfig and of the other
    // block, so a key added to any of the three must differ from all the rest.
    static const Record<OutputConfig> record{"OutputConfig",
                                             {
                                                 field("id", &OutputConfig::id),
                                                 embedded(&OutputConfig::simulation_config),
                                                 embedded(&OutputConfig::calibration_config),
                                                 field("formatSettings", &OutputConfig::format_settings),
                                                 field("enabled", &OutputConfig::enabled),
                                             }};
    return record;
}

const Enumeration<LightSolverPreference>& json_format(std::type_identity<LightSolverPreference>) {
    // "auto" and "gpu" both stand for Gpu. The true flag marks "auto" as an extra spelling, so the
    // default settings are written with "gpu" even though "auto" comes first in the list.
    static const Enumeration<LightSolverPreference> format{"LightSolverPreference",
                                                           {
                                                               {"cpu", LightSolverPreference::Cpu},
                                                               {"auto", LightSolverPreference::Gpu, true},
                                                               {"gpu", LightSolverPreference::Gpu},
                                                           }};
    return format;
}

const Record<LightSimulationSettings>& json_format(std::type_identity<LightSimulationSettings>) {
    using L = LightSimulationSettings;
    // Every key may be left out, but a key that is not listed is refused, so a misspelt setting
    // fails instead of silently falling back to its default. randomSeed is marked u64() and is
    // written with all its digits up to 2^64 - 1.
    static const Record<L> record = Record<L>{"LightSimulationSettings",
                                              {
                                                  field("solver", &L::solver).defaulted(),
                                                  field("cpuFallback", &L::cpu_fallback).defaulted(),
                                                  field("gpuPreference", &L::gpu_preference).defaulted(),
                                                  field("randomSeed", &L::random_seed).defaulted().u64(),
                                                  field("globalRayCount", &L::global_ray_count).defaulted(),
                                                  field("updateInterval", &L::update_interval).defaulted(),
                                              }}
                                        .reject_unknown_keys();
    return record;
}

const Enumeration<RadiationQuantity>& json_format(std::type_identity<RadiationQuantity>) {
    static const Enumeration<RadiationQuantity> format{
        "RadiationQuantity",
        {
            {"globalPpfd", RadiationQuantity::GlobalPpfd},
            {"globalHorizontalIrradiance", RadiationQuantity::GlobalHorizontalIrradiance},
        }};
    return format;
}

const Enumeration<HaurwitzProfile>& json_format(std::type_identity<HaurwitzProfile>) {
    // With a single entry the field has one valid text, yet it is still written, so the JSON names
    // the profile in use.
    static const Enumeration<HaurwitzProfile> format{"HaurwitzProfile",
                                                     {{"haurwitzV1", HaurwitzProfile::HaurwitzV1}}};
    return format;
}

const Enumeration<SolarPositionProfile>& json_format(std::type_identity<SolarPositionProfile>) {
    static const Enumeration<SolarPositionProfile> format{
        "SolarPositionProfile", {{"solarPositionSpaV1", SolarPositionProfile::SolarPositionSpaV1}}};
    return format;
}

const Record<SerializedBinding>& json_format(std::type_identity<SerializedBinding>) {
    using B = SerializedBinding;
    // provenance is bound to no member: it is accepted and dropped on reading, and the writer puts
    // out nothing for it. It has to be listed because reject_unknown_keys() would otherwise refuse
    // input that carries it. quantity is left out when unset, and so it must be optional on
    // reading too.
    static const Record<B> record = Record<B>{
        "SerializedBinding",
        {
            field("inputId", &B::input_id),
            field("columnIndex", &B::column_index),
            field("interpolation", &B::interpolation),
            ignored_key("provenance"),
            field("quantity", &B::quantity).defaulted().omit_when_none(),
        }}.reject_unknown_keys();
    return record;
}

const Record<DisabledDriver>& json_format(std::type_identity<DisabledDriver>) {
    // There are no fields, so {"mode":"disabled"} is the whole written form. variant_record() is
    // set on exactly the three records that the EnvironmentalLightDriver union lists.
    static const Record<DisabledDriver> record =
        Record<DisabledDriver>{"EnvironmentalLightDriver::Disabled", {}}
            .reject_unknown_keys()
            .variant_record();
    return record;
}

const Record<DataIoDriver>& json_format(std::type_identity<DataIoDriver>) {
    // The binding is a nested object with a strict key list of its own, so an unlisted key is
    // refused at either level.
    static const Record<DataIoDriver> record =
        Record<DataIoDriver>{"EnvironmentalLightDriver::DataIo",
                             {
                                 field("binding", &DataIoDriver::binding),
                                 field("solarPositionProfile", &DataIoDriver::solar_position_profile),
                             }}
            .reject_unknown_keys()
            .variant_record();
    return record;
}

const Record<ClearSkyDriver>& json_format(std::type_identity<ClearSkyDriver>) {
    // Both profiles are required, although each of their enumerations has just one value.
    static const Record<ClearSkyDriver> record =
        Record<ClearSkyDriver>{"EnvironmentalLightDriver::ClearSky",
                               {
                                   field("solarPositionProfile", &ClearSkyDriver::solar_position_profile),
                                   field("haurwitzProfile", &ClearSkyDriver::haurwitz_profile),
                               }}
            .reject_unknown_keys()
            .variant_record();
    return record;
}

const InternallyTagged<EnvironmentalLightDriver>& json_format(std::type_identity<EnvironmentalLightDriver>) {
    // The tag sits inside the alternative's own object under "mode" and is written first, for
    // example {"mode":"dataIo","binding":...}. None of the alternatives may therefore use "mode"
    // as a key of its own.
    static const InternallyTagged<EnvironmentalLightDriver> format{
        "EnvironmentalLightDriver", "mode", tagged_variant<DisabledDriver>("disabled"),
        tagged_variant<DataIoDriver>("dataIo"), tagged_variant<ClearSkyDriver>("clearSky")};
    return format;
}

const Record<MeshShape>& json_format(std::type_identity<MeshShape>) {
    // Without null_as_nan() a null coordinate is refused. The random generator keeps mesh vertices
    // finite for this reason.
    static const Record<MeshShape> record{"MeshShape",
                                          {
                                              field("vertices", &MeshShape::vertices),
                                              field("indices", &MeshShape::indices),
                                          }};
    return record;
}

const Record<CustomShape>& json_format(std::type_identity<CustomShape>) {
    // Both inputId and input_id are read, and inputId is written.
    static const Record<CustomShape> record{"CustomShape",
                                            {
                                                field("inputId", &CustomShape::input_id).alias("input_id"),
                                            }};
    return record;
}

const ExternallyTagged<ModelShape>& json_format(std::type_identity<ModelShape>) {
    // The alternative's name stands outside its contents: Cuboid is the plain string "cuboid",
    // while a custom shape is {"custom":{"inputId":"input-3"}}. These texts are the JSON form, so
    // the C++ types can be renamed freely.
    static const ExternallyTagged<ModelShape> format{
        "ModelShape", unit_variant<NoShape>("none"), unit_variant<Cuboid>("cuboid"),
        payload_variant<MeshShape>("mesh"), payload_variant<CustomShape>("custom")};
    return format;
}

const Record<CameraState>& json_format(std::type_identity<CameraState>) {
    // Either key may be left out, and the member's initial value then stands; a camera whose
    // target was never set is written with [0.0,0.0,0.75].
    static const Record<CameraState> record{"CameraState",
                                            {
                                                field("position", &CameraState::position).defaulted(),
                                                field("target", &CameraState::target).defaulted(),
                                            }};
    return record;
}

const Record<SceneObject>& json_format(std::type_identity<SceneObject>) {
    // The name given to the record differs from the C++ type. shape is the one key that must be
    // present, and unlisted keys are refused.
    static const Record<SceneObject> record =
        Record<SceneObject>{"LegacySceneObject",
                            {
                                field("active", &SceneObject::active).defaulted(),
                                field("shape", &SceneObject::shape),
                                field("parentPath", &SceneObject::parent_path).defaulted(),
                                field("color", &SceneObject::color).defaulted(),
                            }}
            .reject_unknown_keys();
    return record;
}

const Record<ModelScene>& json_format(std::type_identity<ModelScene>) {
    static const Record<ModelScene> record = Record<ModelScene>{
        "ModelScene",
        {
            field("schemaVersion", &ModelScene::schema_version)
                .check([](std::uint32_t version) -> std::optional<std::string> {
                    // An empty result accepts the value, and a text refuses it with that text as
                    // the reason. Version 8, for example, gives "Unsupported 3D scene schema
                    // version 8 (expected 9)". The 9 in the comparison and the one in the message
                    // must be changed together.
                    if (version == 9) return std::nullopt;
                    return fmt::format("Unsupported 3D scene schema version {} (expected {})", version, 9);
                }),
            field("camera", &ModelScene::camera).defaulted(),
            field("nodes", &ModelScene::nodes).defaulted(),
            field("environmentalDriver", &ModelScene::environmental_driver),
        }}.reject_unknown_keys();
    return record;
}

const Record<Summed>& json_format(std::type_identity<Summed>) {
    // parts has no member behind it, so it brings its own reader and writer. They are not mirror
    // images: [1, 2, 3] is read into a total of 6 and written as [6.0]. Reading that gives 6
    // again, so the total survives a round trip but the separate parts do not.
    static const Record<Summed> record{
        "Summed",
        {
            custom_field<Summed>(
                "parts",
                [](Summed& out, Json& value, const ReadContext& context) -> ReadFailure {
                    std::vector<double> parts;
                    // A failure of the nested read is passed on as it is, before out.total has
                    // been touched.
                    if (auto failure = read_value(value, parts, context)) return failure;
                    // Starts from zero so that whatever the total held before is not counted. An
                    // empty list therefore gives 0.
                    out.total = 0.0;
                    for (double part : parts) {
                        // Stops at the first negative part, while zero is accepted. For [1, 2, -1]
                        // the loop has already put 3 into out.total, so after a failure the total
                        // means nothing.
                        if (part < 0) return "negative part";
                        out.total += part;
                    }
                    // An empty ReadFailure means success, matching the test on the nested read
                    // above.
                    return {};
                },
                [](JsonWriter& writer, const Summed& in) {
                    // Writes a list even though there is a single number, because the reader above
                    // expects a list of numbers under this key.
                    writer.begin_array();
                    writer.write_f64(in.total);
                    writer.end_array();
                }),
            field("scale", &Summed::scale).defaulted(),
        }};
    return record;
}

const Record<Empty>& json_format(std::type_identity<Empty>) {
    // With no fields and unknown keys refused, an object holding any key at all fails to read.
    static const Record<Empty> record = Record<Empty>{"Empty", {}}.reject_unknown_keys();
    return record;
}

}  // namespace arborix::record::test
