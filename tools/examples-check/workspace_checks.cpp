/*
 * Checks the workspace file of each example in a manifest and answers fault texts, with an empty
 * list meaning that none was found. check_example_workspaces reads and parses the files and passes
 * each parsed one to check_example_workspace, which looks for a drawable chart and then for the
 * targets and sources of the analyses the example belongs to. The JSON is walked through member,
 * which answers null for whatever is absent, so a workspace of unexpected shape ends in a fault
 * text rather than an exception.
 */
#include "tools/examples-check/workspace_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "desktop/examples/manifest_rules.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::examples_check {

namespace {

using record::Json;

// The analysis categories and the workspace section of each, with the keys
// of the section's targets and sources.
struct AnalysisSection {
    // Must be written as lower_case_key would give it, because belongs_to converts only the
    // manifest's side of the comparison.
    std::string_view category;
    std::string_view section;
    std::string_view targets;
    std::string_view sources;
};
constexpr std::array kAnalyses{
    AnalysisSection{"calibration", "calibration", "objectiveVariables", "optimiserVariables"},
    AnalysisSection{"sensitivity", "sensitivity", "targetComponents", "sourceComponents"},
    AnalysisSection{"uncertainty", "uncertainty", "targetComponents", "sourceComponents"},
};

// The pointer refers into object and is valid only while that lives unchanged. A key that is
// present with a JSON null gives a non-null pointer, so callers still test the type.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Takes a null pointer so that the result of member can be passed straight in.
bool is_text(const Json* value) {
    return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// A curve draws something: a model component, or a column of a data input.
bool curve_draws(const Json& curve) {
    if (is_text(member(curve, "component")) || is_text(member(curve, "variable"))) return true;
    const Json* input = member(curve, "dataioInputId");
    const Json* column = member(curve, "dataioColumnIndex");
    // Both parts are needed, and the index must be a JSON integer: 0 is accepted, 2.0 and "2" are
    // not.
    return is_text(input) && column != nullptr && column->is_number_integer();
}

// A chart item (any item that is not a 3D view) with a curve that draws, in
// the dashboards of the page's own section or, in older workspaces, of the
// simulation section.
bool has_chart_with_curve(const Json& workspace) {
    const Json* ui = member(workspace, "simulationUI");
    // The older section is consulted only when the newer key is absent. A "simulationUI" without
    // dashboards gives false even if "simulation" has some.
    if (ui == nullptr) ui = member(workspace, "simulation");
    const Json* dashboards = ui == nullptr ? nullptr : member(*ui, "dashboards");
    if (dashboards == nullptr || !dashboards->is_array()) return false;
    for (const Json& dashboard : *dashboards) {
        const Json* rows = member(dashboard, "rows");
        if (rows == nullptr || !rows->is_array()) continue;
        for (const Json& row : *rows) {
            const Json* items = member(row, "items");
            if (items == nullptr || !items->is_array()) continue;
            for (const Json& item : *items) {
                const Json* type = member(item, "type");
                // An item without a type is still treated as a chart.
                if (type != nullptr && *type == "3d-view") continue;
                const Json* settings = member(item, "settings");
                const Json* curves = settings == nullptr ? nullptr : member(*settings, "curves");
                // Curves directly on the item win over those in its settings, even when they are
                // not an array; the item is then skipped.
                if (const Json* legacy = member(item, "curves"); legacy != nullptr) curves = legacy;
                if (curves == nullptr || !curves->is_array()) continue;
                if (std::any_of(curves->begin(), curves->end(), curve_draws)) return true;
            }
        }
    }
    return false;
}

// An entry of a target or source list that is enabled and names something.
bool enabled_entry(const Json& entry) {
    const Json* enabled = member(entry, "enabled");
    // Only a JSON true counts as enabled; a missing flag, 1 or "true" does not.
    return enabled != nullptr && enabled->is_boolean() && enabled->get<bool>() &&
           is_text(member(entry, "variableName"));
}

bool has_enabled(const Json* section, std::string_view key) {
    // A missing section is treated like an empty list, so it yields both the target and the source
    // fault.
    const Json* list = section == nullptr ? nullptr : member(*section, key);
    return list != nullptr && list->is_array() && std::any_of(list->begin(), list->end(), enabled_entry);
}

// Whether the example belongs to the category: it lists the category's id or
// one of its subcategories' ids (compared as the manifest compares them).
bool belongs_to(const examples::ExamplesManifest& manifest, const examples::ExampleEntry& example,
                std::string_view category_id) {
    // Both sides go through lower_case_key, so ids that differ only in case match.
    const auto lists = [](const std::vector<std::string>& ids, const std::string& id) {
        const std::string key = examples::lower_case_key(id);
        return std::any_of(ids.begin(), ids.end(),
                           [&](const std::string& listed) { return examples::lower_case_key(listed) == key; });
    };
    for (const examples::ExampleCategory& category : manifest.categories) {
        if (examples::lower_case_key(category.id) != category_id) continue;
        if (lists(example.category_ids, category.id)) return true;
        // Listing a subcategory is enough: with "basic" under "calibration", an example that lists
        // only "basic" has to pass the calibration checks.
        for (const examples::ExampleSubcategory& subcategory : category.subcategories)
            if (lists(example.subcategory_ids, subcategory.id)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> check_example_workspace(const examples::ExamplesManifest& manifest,
                                                 const examples::ExampleEntry& example, const Json& workspace) {
    std::vector<std::string> faults;
    const auto fault = [&](const std::string& text) {
        faults.push_back(fmt::format("example '{}' workspace '{}' {}", example.id, example.workspace_file, text));
    };
    // The checks are independent and do not stop at the first fault. An example in all three
    // analysis categories whose workspace is {} gets seven texts: one for the chart and two per
    // analysis.
    if (!has_chart_with_curve(workspace)) fault("has no chart item with a curve");
    for (const AnalysisSection& analysis : kAnalyses) {
        if (!belongs_to(manifest, example, analysis.category)) continue;
        // The pointer may be null here, which has_enabled accepts.
        const Json* section = member(workspace, analysis.section);
        if (!has_enabled(section, analysis.targets))
            fault(fmt::format("has no enabled target in its {} section", analysis.section));
        if (!has_enabled(section, analysis.sources))
            fault(fmt::format("has no enabled source in its {} section", analysis.section));
    }
    return faults;
}

std::vector<std::string> check_example_workspaces(const std::filesystem::path& root,
                                                  const examples::ExamplesManifest& manifest) {
    std::vector<std::string> faults;
    for (const examples::ExampleEntry& example : manifest.examples) {
        const std::filesystem::path path = root / example.source_dir / example.workspace_file;
        auto text = files::read_regular_text_file(path.string());
        if (!text) {
            // A file that cannot be read or parsed gives one fault and ends the checks of that
            // example only, so a single run reports on the whole manifest.
            faults.push_back(fmt::format("example '{}' workspace '{}' cannot be read: {}", example.id,
                                         example.workspace_file, text.error()));
            continue;
        }
        auto workspace = record::parse_json(*text);
        if (!workspace) {
            faults.push_back(fmt::format("example '{}' workspace '{}' cannot be parsed: {}", example.id,
                                         example.workspace_file, workspace.error()));
            continue;
        }
        auto found = check_example_workspace(manifest, example, *workspace);
        // Faults keep the manifest's order of examples.
        faults.insert(faults.end(), found.begin(), found.end());
    }
    return faults;
}

}  // namespace arborix::examples_check
