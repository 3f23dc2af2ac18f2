/*
 * Converts a parsed workspace into one JSON object, step by step in a fixed order. Inputs come
 * first, because the index of their columns, built from those that converted, is handed to the
 * simulation, calibration, sensitivity and uncertainty steps. A step returns a value with warnings
 * or an error; an error becomes one warning and a null section or a missing list entry, and the
 * next step runs regardless. The model section is text, built as a list of lines that is joined at
 * the end.
 */
#include "desktop/botaniq/botaniq_import.hpp"

#include <vector>

#include <fmt/core.h>

#include "desktop/botaniq/import_analyses.hpp"
#include "desktop/botaniq/import_data_io.hpp"
#include "desktop/botaniq/import_simulation.hpp"

namespace arborix::botaniq {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = text.find(from);
    while (pos != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos = text.find(from, pos + to.size());
    }
    return text;
}

// A description inside a declaration: apostrophes escaped, and line breaks
// as blanks (a declaration is one line of the model text).
std::string escaped_description(std::string_view description) {
    std::string out;
    out.reserve(description.size());
    // Going byte by byte leaves UTF-8 sequences whole, since none of their bytes equals an
    // apostrophe or a line break. "\r\n" gives two blanks, one for each character.
    for (char c : description) {
        if (c == '\'') {
            out += "\\'";
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string declaration(std::string_view keyword, std::string_view name, std::string_view value_and_unit,
                        std::string_view description) {
    const std::string escaped = escaped_description(description);
    // An empty description drops the last argument: name k, value 0.5 and unit 1/d give "param(k,
    // 0.5_1/d)", and with the description rate "param(k, 0.5_1/d, 'rate')".
    if (escaped.empty()) return fmt::format("{}({}, {})", keyword, name, value_and_unit);
    return fmt::format("{}({}, {}, '{}')", keyword, name, value_and_unit, escaped);
}

std::string with_unit(std::string_view value, std::string_view unit) { return fmt::format("{}_{}", value, unit); }

// Adds one step's outcome: its value and warnings, or null and its failure.
void add_section(Json& data, Warnings& warnings, const char* key, const char* what, SectionResult result) {
    // `key` is the JSON entry and `what` the step's name in the warning. Both branches set the
    // key, so it exists even after a failure.
    if (result) {
        data[key] = std::move(result->first);
        warnings.insert(warnings.end(), result->second.begin(), result->second.end());
    } else {
        data[key] = nullptr;
        warnings.push_back(fmt::format("Failed to convert {}: {}", what, result.error()));
    }
}

}  // namespace

std::expected<std::pair<std::string, Warnings>, std::string> build_botaniq_model_code(const BotaniqModel& model) {
    std::vector<std::string> lines;
    // A name alone gives no header; it is written only when a description, references or notes
    // follow it.
    if (!model.description.empty() || !model.references.empty() || !model.notes.empty()) {
        if (!model.name.empty()) {
            lines.push_back("// Model: " + model.name);
            lines.emplace_back();
        }
        const std::pair<const char*, const std::string*> blocks[] = {
            {"// --- Description ---", &model.description},
            {"// --- References ---", &model.references},
            {"// --- Notes ---", &model.notes},
        };
        for (const auto& [header, text] : blocks) {
            if (text->empty()) continue;
            lines.push_back(header);
            lines.push_back("/*");
            // "*/" inside would end the comment and turn the rest into model code.
            lines.push_back(replace_all(*text, "*/", "* /"));
            lines.push_back("*/");
            lines.emplace_back();
        }
    }
    lines.push_back("// --- Model component definitions ---");
    if (const auto& v = model.independent_variable) lines.push_back(declaration("indepvar", v->name, v->unit, v->description));
    for (const BotaniqConstant& c : model.constants)
        lines.push_back(declaration("const", c.name, with_unit(c.value, c.unit), c.description));
    for (const BotaniqParameter& p : model.parameters)
        lines.push_back(declaration("param", p.name, with_unit(p.default_value, p.unit), p.description));
    for (const BotaniqVariable& v : model.data_variables) lines.push_back(declaration("inputvar", v.name, v.unit, v.description));
    for (const BotaniqVariable& v : model.algebraic_variables)
        lines.push_back(declaration("algvar", v.name, v.unit, v.description));
    Warnings warnings;
    for (const BotaniqDerivedVariable& d : model.derived_variables) {
        lines.push_back(declaration("dervar", d.name, with_unit(d.default_initial_value, d.unit), d.description));
        // The flags decide, not the bound texts: a bound whose flag is off goes without a warning,
        // and two flags that are on still give one warning.
        if (d.has_lower_bound || d.has_upper_bound)
            warnings.push_back(
                fmt::format("DerivedVariable '{}': Lower/upper bounds are not supported in Arborix", d.name));
    }
    lines.emplace_back();
    lines.push_back("// --- Model equations ---");
    lines.insert(lines.end(), model.equations.begin(), model.equations.end());

    std::string code;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Breaks stand between lines only, so nothing follows the last line, and an empty entry in
        // the list shows as a blank line.
        if (i > 0) code += '\n';
        code += lines[i];
    }
    // Done on the joined text so that names, units, descriptions and equations are covered alike;
    // U+2028 is what decode_botaniq_value makes of ";ls;".
    return std::pair{replace_all(std::move(code), "\u2028", "\v"), std::move(warnings)};
}

BotaniqImportData convert_botaniq_workspace(const BotaniqWorkspace& workspace, std::string_view workspace_path) {
    Warnings warnings;
    Json inputs = Json::array();
    for (const BotaniqDataInputFile& input : workspace.inputs) {
        auto converted = convert_botaniq_input(input, workspace_path);
        if (!converted) {
            warnings.push_back(fmt::format("Failed to convert input '{}': {}", input.name, converted.error()));
            // A dropped input takes no place in the array, so later ones move up: if the first of
            // three fails, the second becomes "input-1".
            continue;
        }
        inputs.push_back(std::move(converted->first));
        warnings.insert(warnings.end(), converted->second.begin(), converted->second.end());
    }
    Json outputs = Json::array();
    for (const BotaniqDataOutputFile& output : workspace.outputs) {
        auto converted = convert_botaniq_output(output, workspace_path);
        if (!converted) {
            warnings.push_back(fmt::format("Failed to convert output '{}': {}", output.name, converted.error()));
            continue;
        }
        outputs.push_back(std::move(converted->first));
        warnings.insert(warnings.end(), converted->second.begin(), converted->second.end());
    }
    // Needs the finished list, so it comes after the loop, and it must be built before `inputs` is
    // moved into `data` further down.
    const InputColumnIndex index(inputs);

    Json data = Json::object();
    if (workspace.model) {
        auto code = build_botaniq_model_code(*workspace.model);
        // Puts the text under "code" and pairs it with its warnings, the shape in which
        // add_section takes a step's result.
        SectionResult model = code ? SectionResult(std::pair{Json{{"code", std::move(code->first)}}, std::move(code->second)})
                                   : SectionResult(std::unexpected(std::move(code.error())));
        add_section(data, warnings, "model", "model", std::move(model));
    } else {
        // A section that the workspace lacks is null without a warning, unlike one that failed to
        // convert.
        data["model"] = nullptr;
    }
    if (workspace.simulation)
        add_section(data, warnings, "simulation", "simulation",
                    convert_botaniq_simulation(*workspace.simulation, index, workspace.simulation_gui));
    else
        data["simulation"] = nullptr;
    if (workspace.calibration)
        add_section(data, warnings, "calibration", "calibration", convert_botaniq_calibration(*workspace.calibration, index));
    else
        data["calibration"] = nullptr;
    if (workspace.sensitivity)
        add_section(data, warnings, "sensitivity", "sensitivity", convert_botaniq_sensitivity(*workspace.sensitivity, index));
    else
        data["sensitivity"] = nullptr;
    if (workspace.uncertainty)
        add_section(data, warnings, "uncertainty", "uncertainty", convert_botaniq_uncertainty(*workspace.uncertainty, index));
    else
        data["uncertainty"] = nullptr;
    data["inputs"] = std::move(inputs);
    data["outputs"] = std::move(outputs);
    data["warnings"] = std::move(warnings);
    return data;
}

}  // namespace arborix::botaniq
