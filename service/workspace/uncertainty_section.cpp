/*
 * Holds the key tables of the uncertainty target and of the whole section, with the section's
 * entry points for reading and writing. Both entry points go through the engine, which reaches
 * these tables by type; the source components use the table template of the sensitivity section.
 */
#include "service/workspace/uncertainty_section.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "service/record/record.hpp"

namespace arborix::workspace {

using record::field;
using record::Record;

// null_as_nan() covers the whole record, so {"variableName": "x", "interval": null} reads with a
// NaN interval.
const Record<UncertaintyTargetComponent>& json_format(std::type_identity<UncertaintyTargetComponent>) {
    using R = UncertaintyTargetComponent;
    static const Record<R> record = Record<R>{"UncertaintyTargetComponent",
                                  {
                                      field("variableName", &R::variable_name),
                                      field("enabled", &R::enabled).defaulted(),
                                      field("intervalType", &R::interval_type).defaulted(),
                                      field("interval", &R::interval).defaulted(),
                                      field("inputId", &R::input_id).defaulted(),
                                      field("columnIndex", &R::column_index).defaulted(),
                                  }}.null_as_nan();
    return record;
}

// No null_as_nan() is needed here: the section has no float of its own, and its components' tables
// carry their own setting.
const Record<UncertaintyWorkspace>& json_format(std::type_identity<UncertaintyWorkspace>) {
    using R = UncertaintyWorkspace;
    static const Record<R> record{"UncertaintyWorkspace",
                                  {
                                      field("simulationNumber", &R::simulation_number).defaulted(),
                                      field("sourceComponents", &R::source_components).defaulted(),
                                      field("targetComponents", &R::target_components).defaulted(),
                                  }};
    return record;
}

// The move selects the Json&& overload; passing the named parameter directly would take the const
// overload, the argument path.
std::expected<UncertaintyWorkspace, std::string> uncertainty_workspace_from_json(record::Json value) {
    return record::read_json<UncertaintyWorkspace>(std::move(value));
}

std::string serialize_uncertainty_workspace(const UncertaintyWorkspace& workspace) {
    return record::write_json(workspace);
}

}  // namespace arborix::workspace
