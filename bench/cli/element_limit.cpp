// How long a model over the element limits, or a model text over its size
// limit, takes to be refused, and how much memory the refusal takes, by every
// entry that builds a model text:
// `arborix validate-model` (the text in a file), the four run commands (the
// text in a workspace that holds every run kind's settings) and the desktop
// editor's parse command ("parse_model_code" of the modelling service, run by
// this program in a process of its own).
//
//   bench_cli_element_limit [--runs N] [--binary PATH] [--entries NAME,NAME...]
//
// --entries keeps the entries named (validate-model, run-simulation,
// run-calibration, run-sensitivity, run-uncertainty, editor): a binary that
// builds these models instead of refusing them runs a calibration or an
// analysis of a million components for minutes.
//
// Each model has two declarations, each within the limits (1,000,000 instance
// elements, 1,000,000 family elements) and over one of them together, in
// both orders: arrays of a template, two families, arrays of arrays, the
// families of array elements beside one of the top level, deferred slots
// filled by topology statements, declarations in loop bodies (the
// instances of loop elements, a family of a for statement), topology paths
// through the instances of loop elements and loops over filled slots in a
// template. One more case is a model text of 50 MB of comment lines, over
// the 16 MiB that every entry allows a model text: the workspace that holds
// it is read and parsed whole before its model text is looked at, so that
// case's targets are what reading a 50 MB workspace costs, 3 s of processor
// time and 200 MB (the file, its parsed value and the parser's buffer). Each case is a
// whole process, spawned with posix_spawn and reaped with wait4: its wall
// time (steady clock from spawn to reaping), its processor time (user +
// system) and its peak resident memory (ru_maxrss) are the medians and the largest of N runs (default 3).
// Targets: refused within 1 s of processor time and 100 MB (10^6 bytes) of peak memory. The wall time is
// printed beside it; on a loaded machine it stretches with the load average, printed before and after. Every
// run must end with exit code 1 and name the limit (at the expected line), or the benchmark fails: a refusal
// for another reason measures nothing.
//
// The floor is printed first: the same entries on a small valid model.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cli/whole_process.hpp"
#include "service/command/fake_platform.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace arborix;

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
    double peak_mb = 0;
    int exit_code = -1;
    std::string output;
};

using arborix::bench::load_average;
using arborix::bench::median;
using arborix::bench::slurp;

// Runs `path` with `args` in `folder`, standard input from /dev/null, both
// outputs into one file that the sample keeps.
Sample run(const std::string& path, const std::vector<std::string>& args, const fs::path& folder) {
    const std::string out = folder / "output.txt";
    const bench::ProcessEnd ended = bench::run_process(path, args, out, out);
    return {ended.wall_ms, ended.cpu_ms, ended.peak_mb, ended.exit_code, slurp(out)};
}

// The child mode: the editor's parse command on the text of a file, in a
// window of a fresh model manager; prints the command's answer.
int parse_in_editor(const std::string& text_path) {
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    auto manager = std::make_shared<modelling::ModelManager>([](std::string_view) {});
    modelling::register_commands(table);
    states.add(std::string(modelling::model_manager_key), manager);
    command::CommandContext context{"editor", states, platform};
    const auto answer = table.invoke("parse_model_code", context, {{"code", slurp(text_path)}});
    if (!answer) {
        std::printf("failed: %s\n", answer.error().c_str());
        return 2;
    }
    std::printf("%s\n", answer->c_str());
    return 0;
}

// The variables the workspace's settings name (lines 1-5 of every model).
const std::string kHead = "indepvar(t)\nparam(k, 0.5)\nparam(a, 1)\nalgvar(y)\ny = a * k * t\n";

// A workspace with the settings of every run kind: y = a k t, a calibration
// of k against y = 0.5 t, a Morris screening and an uncertainty analysis.
nlohmann::json workspace(const std::string& code) {
    nlohmann::json document = nlohmann::json::parse(R"json({
 "simulation": {"solver": "Euler", "simulationFrom": 0, "simulationTill": 4,
                "userParameterValues": {}, "userDerivedInitialValues": {}, "inputVariableAssignments": {},
                "solverSettings": {"Algebraic": {"stepSize": 1}, "Euler": {"stepSize": 1},
                                   "RK4Fixed": {"stepSize": 1},
                                   "RK4Adaptive": {"accuracy": 1e-9, "maxStepSize": 1}}},
 "datainouts": {
  "inputs": [{"id": "obs", "name": "Observations", "filePath": "obs.csv",
              "formatSettings": {"headerRows": 1, "delimiter": "Comma (,)", "decimalSeparator": "Point (.)",
                                 "extractTitles": true, "extractTitlesRow": 1, "extractUnits": false,
                                 "extractUnitsRow": 2},
              "timeSettings": {"independentVariableColumnIndex": 0, "dateColumnEnabled": false,
                               "dateColumnIndex": 1, "dateFormat": "dd/MM/yyyy", "timeColumnEnabled": false,
                               "timeColumnIndex": 1, "timeFormat": "HH:mm:ss", "decimalTime": 0,
                               "decimalTimeUnit": "d"},
              "columnUnits": [], "columnTitles": []}],
  "outputs": []},
 "calibration": {"method": "Static calibration", "staticSettings": {"calculateConfidenceInformation": false},
                 "optimiser": "Simplex", "optimiserParameters": {"Simplex": {"accuracy": 1e-6, "maxEvaluations": 20}},
                 "objectiveVariables": [{"variableName": "y", "inputId": "obs", "columnIndex": 1,
                                         "standardDeviation": 1, "enabled": true}],
                 "optimiserVariables": [{"variableName": "k", "initialValue": 0.2, "minimumValue": 0,
                                         "maximumValue": 1, "enabled": true}]},
 "sensitivity": {"method": "Morris screening",
                 "morrisScreeningSettings": {"sampleSize": 2, "resolution": 4, "calculateInteractions": false},
                 "sourceComponents": [{"variableName": "a", "enabled": true, "distributionType": "Uniform",
                                       "uniformMinimum": 0, "uniformMaximum": 2},
                                      {"variableName": "k", "enabled": true, "distributionType": "Uniform",
                                       "uniformMinimum": 0, "uniformMaximum": 1}],
                 "targetComponents": [{"variableName": "y", "enabled": true, "intervalType": "Fixed value",
                                       "interval": 1}]},
 "uncertainty": {"simulationNumber": 4,
                 "sourceComponents": [{"variableName": "k", "enabled": true, "distributionType": "Uniform",
                                       "uniformMinimum": 0, "uniformMaximum": 1}],
                 "targetComponents": [{"variableName": "y", "enabled": true, "intervalType": "Fixed value",
                                       "interval": 1}]}
})json");
    document["modelling"]["modelCode"] = code;
    return document;
}

struct Model {
    std::string name;
    std::string code;
    // The line and message every entry must report; none for the floor's valid model.
    // Line 0: a refusal of the whole text, whose words `message` is a part of.
    int line = 0;
    std::string message;
    double peak_target_mb = 100;
    double cpu_target_ms = 1000;
    // Comment lines after `code` up to this many bytes of model text, written
    // line by line with the files (see write_model_files).
    std::uint64_t comment_bytes = 0;

    // As the commands print it ("Line 7: ...") and as the editor's command answers it.
    bool reported_in(const std::string& output, bool editor) const {
        const std::string expected = line == 0 ? message
                                     : editor  ? nlohmann::json{{"line", line}, {"message", message}}.dump()
                                               : "Line " + std::to_string(line) + ": " + message;
        return output.find(expected) != std::string::npos;
    }
};

// The model's text file and its workspace. Comment lines are written one at
// a time, never held here: a child's peak memory as wait4 reports it starts
// from this program's own (posix_spawn shares its memory until the exec), so
// this program stays small.
void write_model_files(const Model& model, const fs::path& text_path, const fs::path& workspace_path) {
    std::ofstream text(text_path, std::ios::binary);
    text << model.code;
    // The workspace up to the end of the code inside its model text, and after it.
    const std::string json = workspace(model.code + '\x01').dump();
    const std::size_t marker = json.find("\\u0001");
    std::ofstream document(workspace_path, std::ios::binary);
    document << json.substr(0, marker);
    const std::string line =
        "// a comment line of a model text far over its size limit, " + std::string(40, '-');
    for (std::uint64_t bytes = model.code.size(); bytes < model.comment_bytes; bytes += line.size() + 1) {
        text << line << '\n';
        document << line << "\\n";
    }
    document << json.substr(marker + 6);
}

std::vector<Model> models() {
    const std::string instances = "Submodel expansion would create more than 1000000 instance elements.";
    const std::string families = "Indexed component families would create more than 1000000 elements.";
    const std::string leaf = "model(Leaf) {\nparam(m, 1)\n}\n";  // lines 6-8
    const std::string shoot =
        "model(Leaf) {\nparam(m, 1)\n}\nmodel(Shoot) {\nmodel(leaf[1000], Leaf)\n}\n";  // 6-11
    const std::string plant =
        "model(Leaf) {\nparam(m, 1)\n}\nmodel(Plant) {\nmodel(leaf[?], Leaf)\n}\n";  // 6-11
    const std::string organ = "model(Organ) {\nparam(m[1000], 1)\n}\n";              // lines 6-8
    const std::string slot_loop =
        "model(Big) {\nmodel(leaf[600000], Leaf)\n}\nmodel(Plant) {\nmodel(slot[?], Leaf)\n"
        "for i in slot\n{\nmodel(b[i], Big)\n}\n}\n";  // lines 9-18
    return {
        {"arrays, 900,000 then 200,000", kHead + leaf + "model(a[900000], Leaf)\nmodel(b[200000], Leaf)\n",
         10, instances},
        {"arrays, 200,000 then 900,000", kHead + leaf + "model(b[200000], Leaf)\nmodel(a[900000], Leaf)\n",
         10, instances},
        {"families, 900,000 then 200,000", kHead + "param(x[900000], 1)\nparam(z[200000], 1)\n", 7, families},
        {"families, 200,000 then 900,000", kHead + "param(z[200000], 1)\nparam(x[900000], 1)\n", 7, families},
        {"arrays of arrays, 600 x 1000 then 500 x 1000",
         kHead + shoot + "model(s[600], Shoot)\nmodel(r[500], Shoot)\n", 13, instances},
        {"arrays of arrays, 500 x 1000 then 600 x 1000",
         kHead + shoot + "model(r[500], Shoot)\nmodel(s[600], Shoot)\n", 13, instances},
        {"families of 900 elements x 1000, then 200,000 at the top level",
         kHead + organ + "model(o[900], Organ)\nparam(x[200000], 1)\n", 10, families},
        {"families of 200,000 at the top level, then 900 elements x 1000",
         kHead + organ + "param(x[200000], 1)\nmodel(o[900], Organ)\n", 10, families},
        {"slots filled by topology, 600,000 then 400,001",
         kHead + plant + "model(p, Plant)\nmodel(q, Plant)\nmodel(p.leaf[600000])\nmodel(q.leaf[400001])\n",
         15, instances},
        {"slots filled by topology, 400,001 then 600,000",
         kHead + plant + "model(p, Plant)\nmodel(q, Plant)\nmodel(q.leaf[400001])\nmodel(p.leaf[600000])\n",
         15, instances},
        // Declarations in loop bodies: the instances of loop elements (t[0]
        // is one Half, t[1] an array of one), and a family that a for
        // statement over a family declares beside one of the top level.
        {"loop elements, 600,000 then 600,000",
         kHead + leaf +
             "model(Half) {\nmodel(leaf[600000], Leaf)\n}\nmodel(s[2], Leaf)\nfor i in s\n{\n"
             "model(t[i], Half)\n}\n",
         15, instances},
        {"arrays, 200,000 then a loop element of 900,000",
         kHead + leaf +
             "model(Big) {\nmodel(leaf[900000], Leaf)\n}\nmodel(b[200000], Leaf)\nmodel(s[1], Leaf)\n"
             "for i in s\n{\nmodel(t[i], Big)\n}\n",
         16, instances},
        {"families, a for statement's 900,000 then 200,000",
         kHead + "param(n[1], 1)\nfor i in n\n{\nparam(x[900000], 1)\n}\nparam(z[200000], 1)\n", 11,
         families},
        // A loop of 999,999 elements, each declaring an instance and a family
        // (built once at the top level, once per element of the loop in a
        // template), after their array, at the top level and in a template.
        {"a loop of 999,999 elements after their array",
         kHead + leaf + "model(s[999999], Leaf)\nfor i in s\n{\nmodel(u[i], Leaf)\nparam(w[2], 1)\n}\n", 12,
         instances},
        {"a template's loop of 999,999 elements after their array",
         kHead + leaf +
             "model(Big) {\nmodel(s[999999], Leaf)\nfor i in s\n{\nmodel(u[i], Leaf)\nparam(w[2], 1)\n}\n}\n"
             "model(b, Big)\n",
         17, instances},
        // The slowest to refuse: every element of the loop is walked, and
        // only the last declares anything that counts.
        {"a loop of 999,999 elements whose last declares 999,998",
         kHead + leaf +
             "model(s[999999], Leaf)\nfor i in s\n{\nif (i == 999998)\n{\nmodel(u[i], Leaf)\n}\n"
             "param(w[2], 1)\n}\n",
         14, instances},
        {"families, 200,000 then a for statement's 900,000",
         kHead + "param(z[200000], 1)\nparam(n[1], 1)\nfor i in n\n{\nparam(x[900000], 1)\n}\n", 10,
         families},
        // A topology path through p[0], the plant that a loop element
        // declares, and a slot of another plant, in both orders.
        {"a path through a loop element 600,000, then 400,000",
         kHead + plant +
             "model(s[1], Leaf)\nfor i in s\n{\nmodel(p[i], Plant)\n}\nmodel(q, Plant)\n"
             "model(p[0].leaf[600000])\nmodel(q.leaf[400000])\n",
         19, instances},
        {"400,000, then a path through a loop element 600,000",
         kHead + plant +
             "model(s[1], Leaf)\nfor i in s\n{\nmodel(p[i], Plant)\n}\nmodel(q, Plant)\n"
             "model(q.leaf[400000])\nmodel(p[0].leaf[600000])\n",
         19, instances},
        // A loop in a template over its slot, which a topology statement
        // fills with one leaf: the loop's element declares 600,001 elements.
        {"a loop over a filled slot 600,001, then an array of 400,000",
         kHead + leaf + slot_loop + "model(p, Plant)\nmodel(p.slot[1])\nmodel(c[400000], Leaf)\n", 21,
         instances},
        {"an array of 400,000, then a loop over a filled slot 600,001",
         kHead + leaf + slot_loop + "model(c[400000], Leaf)\nmodel(p, Plant)\nmodel(p.slot[1])\n", 21,
         instances},
        {"a model text of 50 MB of comment lines", kHead, 0,
         "is larger than 16 MiB, the limit for model code", 200, 3000, 50'000'000},
    };
}

struct Entry {
    std::string name;
    // The program and its arguments, given the model's file and workspace.
    std::function<std::vector<std::string>(const fs::path& text, const fs::path& workspace)> args;
    bool self = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--editor") return parse_in_editor(argv[2]);

    int runs = 3;
    std::string binary = ARBORIX_BINARY;
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--binary" && i + 1 < argc) {
            binary = argv[++i];
        } else if (arg == "--entries" && i + 1 < argc) {
            for (std::string list = argv[++i]; !list.empty();) {
                const std::size_t comma = list.find(',');
                chosen.push_back(list.substr(0, comma));
                list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
            }
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--binary PATH] [--entries NAME,NAME...]\n", argv[0]);
            return 2;
        }
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path work =
        fs::temp_directory_path() / ("arborix-element-limit-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    { std::ofstream(work / "obs.csv") << "t,y\n0,0\n1,0.5\n2,1\n3,1.5\n4,2\n"; }

    const std::vector<Entry> entries{
        {"validate-model",
         [](const fs::path& text, const fs::path&) -> std::vector<std::string> {
             return {"validate-model", text.string()};
         }},
        {"run-simulation",
         [](const fs::path&, const fs::path& ws) -> std::vector<std::string> {
             return {"run-simulation", ws.string()};
         }},
        {"run-calibration",
         [](const fs::path&, const fs::path& ws) -> std::vector<std::string> {
             return {"run-calibration", ws.string()};
         }},
        {"run-sensitivity",
         [](const fs::path&, const fs::path& ws) -> std::vector<std::string> {
             return {"run-sensitivity", ws.string()};
         }},
        {"run-uncertainty",
         [](const fs::path&, const fs::path& ws) -> std::vector<std::string> {
             return {"run-uncertainty", ws.string()};
         }},
        {"editor",
         [](const fs::path& text, const fs::path&) -> std::vector<std::string> {
             return {"--editor", text.string()};
         },
         true},
    };

    std::printf(
        "refusal of models over the element limits or the size limit of model text, %d run(s) per case; "
        "targets: processor time <= 1000 ms, peak memory <= 100 MB (the 50 MB text: 3000 ms, 200 MB)\n"
        "load average before: %s\nbinary: %s\n",
        runs, load_average().c_str(), binary.c_str());
    bool all_met = true;
    bool all_refused = true;
    std::vector<Model> cases{{"floor: a small valid model", kHead, 0, ""}};
    for (Model& model : models()) cases.push_back(std::move(model));
    for (const Model& model : cases) {
        const fs::path text = work / "model.txt";
        const fs::path ws = work / "model.arbx";
        write_model_files(model, text, ws);
        std::printf("\n%s\n", model.name.c_str());
        for (const Entry& entry : entries) {
            if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), entry.name) == chosen.end())
                continue;
            std::vector<Sample> samples;
            for (int r = 0; r < runs; ++r)
                samples.push_back(run(entry.self ? self : binary, entry.args(text, ws), work));
            std::vector<double> wall, cpu;
            double peak = 0;
            bool refused = true;
            for (const Sample& s : samples) {
                wall.push_back(s.wall_ms);
                cpu.push_back(s.cpu_ms);
                peak = std::max(peak, s.peak_mb);
                if (!model.message.empty()) {
                    const bool named = model.reported_in(s.output, entry.self);
                    // The editor's command answers the messages; the commands end with 1.
                    if (!named || (!entry.self && s.exit_code != 1)) refused = false;
                }
            }
            const double cpu_median = median(cpu);
            const bool met =
                model.message.empty() || (cpu_median <= model.cpu_target_ms && peak <= model.peak_target_mb);
            if (!met) all_met = false;
            std::printf("  %-24s cpu %8.1f ms   wall %8.1f ms   peak %7.1f MB   %s\n", entry.name.c_str(),
                        cpu_median, median(wall), peak,
                        model.message.empty() ? "" : (met ? "target met" : "TARGET MISSED"));
            if (!refused) {
                all_refused = false;
                std::printf("  %-24s NOT REFUSED AS EXPECTED (exit %d): %.300s\n", "",
                            samples.back().exit_code, samples.back().output.c_str());
            }
        }
    }
    std::printf("\nload average after: %s\n", load_average().c_str());
    fs::remove_all(work);
    if (!all_met) std::printf("\nsome targets were missed (see above)\n");
    return all_refused ? 0 : 1;
}
