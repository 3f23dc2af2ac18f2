// botaniq_import FILE [--workspace OUT.arbx]
//
// Reads a Botaniq workspace file and prints its import data as JSON, or, with
// --workspace, writes the workspace document that the front end builds from
// that data: inputs and outputs with their ids "input-N" and "output-N", the
// sections "datainouts", "modelling" {"modelCode"}, "simulation",
// "calibration", "sensitivity", "uncertainty" (those the import has), and the
// input assignments in their stored form {inputId, columnIndex, variableName,
// interpolation "linear"}. A failure prints its text and exits with 1.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/botaniq/botaniq_file.hpp"
#include "desktop/botaniq/botaniq_import.hpp"
#include "desktop/botaniq/botaniq_parser.hpp"
#include "service/files/files.hpp"

namespace {

using nlohmann::json;

json workspace_document(json data) {
    json inputs = std::move(data["inputs"]);
    json outputs = std::move(data["outputs"]);
    for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i]["id"] = fmt::format("input-{}", i + 1);
    for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i]["id"] = fmt::format("output-{}", i + 1);
    json document = {{"datainouts", {{"inputs", std::move(inputs)}, {"outputs", std::move(outputs)}}}};
    document["modelling"] = {{"modelCode", data["model"].is_object() ? data["model"]["code"] : json("")}};
    if (data["simulation"].is_object()) {
        json simulation = std::move(data["simulation"]);
        json assignments = json::object();
        for (auto& [name, assignment] : simulation["inputVariableAssignments"].items()) {
            if (!assignment.is_object()) continue;
            assignments[name] = {{"inputId", assignment.value("inputSource", json(nullptr))},
                                 {"columnIndex", assignment.value("inputColumnIndex", json(nullptr))},
                                 {"variableName", name},
                                 {"interpolation", "linear"}};
        }
        simulation["inputVariableAssignments"] = std::move(assignments);
        document["simulation"] = std::move(simulation);
    }
    for (const char* key : {"calibration", "sensitivity", "uncertainty"})
        if (data[key].is_object()) document[key] = std::move(data[key]);
    return document;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--workspace")) {
        std::fprintf(stderr, "usage: botaniq_import FILE [--workspace OUT.arbx]\n");
        return 2;
    }
    auto text = arborix::botaniq::read_botaniq_file(argv[1]);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return 1;
    }
    auto workspace = arborix::botaniq::parse_botaniq_workspace(*text);
    if (!workspace) {
        std::fprintf(stderr, "%s\n", workspace.error().c_str());
        return 1;
    }
    json data = arborix::botaniq::convert_botaniq_workspace(*workspace, argv[1]);
    if (argc == 2) {
        std::printf("%s\n", data.dump(2).c_str());
        return 0;
    }
    if (auto written = arborix::files::replace_file_content(argv[3], workspace_document(std::move(data)).dump(2) + "\n");
        !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
