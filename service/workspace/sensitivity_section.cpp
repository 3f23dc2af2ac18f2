/*
 * Maps the sensitivity settings of a workspace to JSON and back, with a table per struct that is
 * picked by type through the json_format overloads. The workspace table is the root, and its
 * settings blocks and component lists lead on to the other tables. The two functions at the end
 * are the way in: one answers a workspace or a message text, the other a JSON text. Values are
 * taken as the document gives them, with no range checks in these tables.
 */
#include "service/workspace/sensitivity_section.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace arborix::workspace {

using record::field;
using record::Record;

const Record<SensitivityLocalAnalysisSettings>& json_format(
    std::type_identity<SensitivityLocalAnalysisSettings>) {
    using R = SensitivityLocalAnalysisSettings;
    // null_as_nan lets a null number be read as NaN, the counterpart of a writer that puts
    // non-finite floats out as null. An infinity therefore comes back as NaN.
    static const Record<R> record = Record<R>{"SensitivityLocalAnalysisSettings",
                                  {
                                      field("scalingType", &R::scaling_type).defaulted(),
                                      field("fixedValue", &R::fixed_value).defaulted(),
                                  }}.null_as_nan();
    return record;
}

const Record<SensitivityTargetComponent>& json_format(std::type_identity<SensitivityTargetComponent>) {
    using R = SensitivityTargetComponent;
    // "variableName" is the one key without a default, so {"variableName": "x"} is a complete
    // component. null_as_nan is set here as well as on the nested local settings.
    static const Record<R> record = Record<R>{"SensitivityTargetComponent",
                                  {
                                      field("variableName", &R::variable_name),
                                      field("enabled", &R::enabled).defaulted(),
                                      field("intervalType", &R::interval_type).defaulted(),
                                      field("interval", &R::interval).defaulted(),
                                      field("inputId", &R::input_id).defaulted(),
                                      field("columnIndex", &R::column_index).defaulted(),
                                      field("localAnalysisSettings", &R::local_analysis_settings).defaulted(),
                                  }}.null_as_nan();
    return record;
}

const Record<SensitivityMorrisScreeningSettings>& json_format(
    std::type_identity<SensitivityMorrisScreeningSettings>) {
    using R = SensitivityMorrisScreeningSettings;
    // With each key defaulted, {} gives the defaults of the struct.
    static const Record<R> record{"SensitivityMorrisScreeningSettings",
                                  {
                                      field("sampleSize", &R::sample_size).defaulted(),
                                      field("resolution", &R::resolution).defaulted(),
                                      field("calculateInteractions", &R::calculate_interactions).defaulted(),
                                  }};
    return record;
}

const Record<SensitivityExtendedFastSettings>& json_format(
    std::type_identity<SensitivityExtendedFastSettings>) {
    using R = SensitivityExtendedFastSettings;
    static const Record<R> record{"SensitivityExtendedFastSettings",
                                  {
                                      field("repetitionNumber", &R::repetition_number).defaulted(),
                                      field("frequency", &R::frequency).defaulted(),
                                      field("interferenceFactor", &R::interference_factor).defaulted(),
                                  }};
    return record;
}

const Record<SensitivityWorkspace>& json_format(std::type_identity<SensitivityWorkspace>) {
    using R = SensitivityWorkspace;
    // "extendedFASTSettings" keeps its capitals and does not follow from the member name, so it
    // must be spelled exactly so. An empty object reads as a default workspace.
    static const Record<R> record{
        "SensitivityWorkspace",
        {
            field("method", &R::method).defaulted(),
            field("morrisScreeningSettings", &R::morris_screening_settings).defaulted(),
            field("extendedFASTSettings", &R::extended_fast_settings).defaulted(),
            field("sourceComponents", &R::source_components).defaulted(),
            field("targetComponents", &R::target_components).defaulted(),
        }};
    return record;
}

// Taken by value so that the caller chooses: an lvalue is copied and stays as it was, an rvalue is
// moved in. The reader can then take the texts out of its own value.
std::expected<SensitivityWorkspace, std::string> sensitivity_workspace_from_json(record::Json value) {
    return record::read_json<SensitivityWorkspace>(std::move(value));
}

std::string serialize_sensitivity_workspace(const SensitivityWorkspace& workspace) {
    return record::write_json(workspace);
}

}  // namespace arborix::workspace
