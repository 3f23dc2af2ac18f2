#include "service/workspace/data_io_section.hpp"

#include "service/record/record.hpp"

namespace arborix::workspace {

using record::embedded;
using record::field;
using record::Record;

const record::Enumeration<InputType>& json_format(std::type_identity<InputType>) {
    static const record::Enumeration<InputType> format{
        "InputType", {{"textFile", InputType::TextFile}, {"object3d", InputType::Object3d}}};
    return format;
}

const Record<FormatSettings>& json_format(std::type_identity<FormatSettings>) {
    using F = FormatSettings;
    static const Record<F> record{"FormatSettings",
                                  {
                                      field("headerRows", &F::header_rows),
                                      field("delimiter", &F::delimiter),
                                      field("decimalSeparator", &F::decimal_separator),
                                      field("extractTitles", &F::extract_titles),
                                      field("extractTitlesRow", &F::extract_titles_row),
                                      field("extractUnits", &F::extract_units),
                                      field("extractUnitsRow", &F::extract_units_row),
                                  }};
    return record;
}

const Record<TimeSettings>& json_format(std::type_identity<TimeSettings>) {
    using T = TimeSettings;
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

const Record<ObjectInputSettings>& json_format(std::type_identity<ObjectInputSettings>) {
    using O = ObjectInputSettings;
    static const Record<O> record{"ObjectInputSettings",
                                  {
                                      // A coordinate beyond the 32-bit range reads as an
                                      // infinity and is saved as null: it reopens as NaN.
                                      field("basePoint", &O::base_point).defaulted().omit_when_none().null_as_nan(),
                                      field("tipPoint", &O::tip_point).defaulted().omit_when_none().null_as_nan(),
                                  }};
    return record;
}

const Record<InputConfig>& json_format(std::type_identity<InputConfig>) {
    using I = InputConfig;
    static const Record<I> record{
        "InputConfig",
        {
            field("id", &I::id),
            field("name", &I::name),
            field("inputType", &I::input_type).defaulted(),
            field("filePath", &I::file_path),
            field("fileName", &I::file_name).omit_when_none(),
            field("formatSettings", &I::format_settings),
            field("timeSettings", &I::time_settings),
            field("columnUnits", &I::column_units),
            field("columnTitles", &I::column_titles),
            field("objectSettings", &I::object_settings).defaulted().omit_when_none(),
            field("rawFileContent", &I::raw_file_content).defaulted().omit_when_none(),
            field("fileExists", &I::file_exists).defaulted().omit_when_none(),
            // A cell that reads as NaN is saved as null and reopens as NaN.
            field("parsedColumns", &I::parsed_columns).defaulted().omit_when_none().null_as_nan(),
        }};
    return record;
}

const Record<OutputSimulationConfig>& json_format(std::type_identity<OutputSimulationConfig>) {
    using S = OutputSimulationConfig;
    static const Record<S> record{
        "OutputSimulationConfig",
        {
            field("selectedColumns", &S::selected_columns).defaulted().omit_when_empty(),
            // A non-finite interval is saved as null; the output must still reopen
            // (a NaN interval stores every value, like no interval at all).
            field("outputInterval", &S::output_interval).defaulted().null_as_nan(),
        }};
    return record;
}

const Record<OutputMovingWindowSettings>& json_format(std::type_identity<OutputMovingWindowSettings>) {
    using M = OutputMovingWindowSettings;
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

const Record<OutputStaticCalibrationSettings>& json_format(
    std::type_identity<OutputStaticCalibrationSettings>) {
    using S = OutputStaticCalibrationSettings;
    static const Record<S> record{
        "OutputStaticCalibrationSettings",
        {
            field("bestFitStateEnabled", &S::best_fit_state_enabled).defaulted(),
            field("confidenceInformationEnabled", &S::confidence_information_enabled).defaulted(),
        }};
    return record;
}

const Record<OutputCalibrationConfig>& json_format(std::type_identity<OutputCalibrationConfig>) {
    using C = OutputCalibrationConfig;
    static const Record<C> record{
        "OutputCalibrationConfig",
        {
            field("movingWindowCalibrationSettings", &C::moving_window_calibration_settings).defaulted(),
            field("staticCalibrationSettings", &C::static_calibration_settings).defaulted(),
            field("stateModelComponents", &C::state_model_components).defaulted(),
        }};
    return record;
}

const Record<OutputLocalAnalysisSettings>& json_format(std::type_identity<OutputLocalAnalysisSettings>) {
    using L = OutputLocalAnalysisSettings;
    static const Record<L> record{
        "OutputLocalAnalysisSettings",
        {
            field("simulationsEnabled", &L::simulations_enabled).defaulted(),
            field("absoluteEnabled", &L::absolute_enabled).defaulted(),
            field("relativeEnabled", &L::relative_enabled).defaulted(),
            field("rankingEnabled", &L::ranking_enabled).defaulted(),
            field("identifiabilityEnabled", &L::identifiability_enabled).defaulted(),
        }};
    return record;
}

const Record<OutputMorrisScreeningSettings>& json_format(std::type_identity<OutputMorrisScreeningSettings>) {
    using M = OutputMorrisScreeningSettings;
    static const Record<M> record{"OutputMorrisScreeningSettings",
                                  {
                                      field("samplesEnabled", &M::samples_enabled).defaulted(),
                                      field("rankingEnabled", &M::ranking_enabled).defaulted(),
                                      // Singular here, plural in the extended FAST part.
                                      field("effectEnabled", &M::effect_enabled).defaulted(),
                                  }};
    return record;
}

const Record<OutputExtendedFastSettings>& json_format(std::type_identity<OutputExtendedFastSettings>) {
    using F = OutputExtendedFastSettings;
    static const Record<F> record{"OutputExtendedFastSettings",
                                  {
                                      field("effectsEnabled", &F::effects_enabled).defaulted(),
                                      field("samplesEnabled", &F::samples_enabled).defaulted(),
                                  }};
    return record;
}

const Record<OutputUncertaintySettings>& json_format(std::type_identity<OutputUncertaintySettings>) {
    using U = OutputUncertaintySettings;
    static const Record<U> record{
        "OutputUncertaintySettings",
        {
            field("summaryOutput", &U::summary_output).defaulted(),
            field("targetComponentUncertaintyOutput", &U::target_component_uncertainty_output).defaulted(),
        }};
    return record;
}

const Record<OutputFormatSettings>& json_format(std::type_identity<OutputFormatSettings>) {
    static const Record<OutputFormatSettings> record{"OutputFormatSettings",
                                                     {field("delimiter", &OutputFormatSettings::delimiter)}};
    return record;
}

const Record<OutputConfig>& json_format(std::type_identity<OutputConfig>) {
    using O = OutputConfig;
    static const Record<O> record{
        "OutputConfig",
        {
            field("id", &O::id),
            field("name", &O::name),
            field("type", &O::type),
            field("filePath", &O::file_path),
            embedded(&O::simulation_config),
            embedded(&O::calibration_config),
            field("localAnalysisSettings", &O::local_analysis_settings).defaulted(),
            field("morrisScreeningSettings", &O::morris_screening_settings).defaulted(),
            field("extendedFASTSettings", &O::extended_fast_settings).defaulted(),
            field("uncertaintySettings", &O::uncertainty_settings).defaulted(),
            field("formatSettings", &O::format_settings),
            field("enabled", &O::enabled),
        }};
    return record;
}

const Record<DataIOWorkspace>& json_format(std::type_identity<DataIOWorkspace>) {
    static const Record<DataIOWorkspace> record{"DataIOWorkspace",
                                                {
                                                    field("inputs", &DataIOWorkspace::inputs),
                                                    field("outputs", &DataIOWorkspace::outputs),
                                                }};
    return record;
}

}  // namespace arborix::workspace

namespace arborix::record {

ReadFailure JsonCodec<workspace::OutputStateModelComponents>::read(Json& value,
                                                                   workspace::OutputStateModelComponents& out,
                                                                   const ReadContext& context) {
    return JsonCodec<Map>::read(value, out.components, context);
}

void JsonCodec<workspace::OutputStateModelComponents>::write(
    JsonWriter& writer, const workspace::OutputStateModelComponents& value) {
    JsonCodec<Map>::write(writer, value.components);
}

ReadFailure JsonCodec<workspace::ParsedColumnsArgument>::read(Json& value,
                                                              workspace::ParsedColumnsArgument& out,
                                                              const ReadContext& context) {
    ReadContext cells = context;
    cells.float_null = FloatNull::AsNaN;
    return JsonCodec<workspace::SharedColumns>::read(value, out.columns, cells);
}

void JsonCodec<workspace::ParsedColumnsArgument>::write(JsonWriter& writer,
                                                        const workspace::ParsedColumnsArgument& value) {
    JsonCodec<workspace::SharedColumns>::write(writer, value.columns);
}

}  // namespace arborix::record
