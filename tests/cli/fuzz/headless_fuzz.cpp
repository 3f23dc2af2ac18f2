// The fuzz and fault-injection pass of the headless commands: the real
// executable run on mutated workspaces, data files and OBJ meshes, on
// settings set to the limits of their ranges (accuracies, steps, evaluation
// counts, sizes), and on runs whose writes fail (a file size limit stands in
// for a full disk; an output folder that is a file). Before each run the
// files a run of the unchanged seed writes are put in place as earlier
// results. Every run is judged from outside, as a user sees it:
//   - crash: ended by a signal, or a sanitizer report;
//   - silent refusal: a non-zero exit without an "Error: " line on standard
//     error (at every verbosity);
//   - error without its cause: an "Error: " line that stops where the reason
//     should follow ("is missing or invalid", "run parse step", a trailing
//     ": ");
//   - exception text: an "Error: " line holding the text of a C++ exception
//     ("std::bad_alloc", "basic_string::_M_create", "[json.exception...")
//     instead of the program's own words;
//   - exit 0 after an error: an "Error: " line on standard error and exit 0;
//   - success with a write error: exit 0 while a write failed;
//   - earlier result replaced: a refused run (non-zero exit) changed or
//     removed a file that was there before it (an earlier result or an input);
//   - over the memory limit: more than --memory MiB resident (killed);
//   - over the time limit: more than --timeout seconds of processor time, or
//     ten times that on the clock (killed).
// All are faults: the program exits 1 when any was seen and keeps the inputs
// of each under --keep. The mutations come from one seeded generator, so a
// seed and a count name a pass exactly.
//
// Usage: arborix_headless_fuzz --binary PATH [--seed N] [--count N]
//        [--timeout SECONDS] [--memory MIB] [--jobs N] [--keep DIR]
//        [--journal FILE] [--command NAME]... [--cases FIRST-LAST]
//        [--corpus DIR]...
// Each corpus folder holds one workspace (*.arbx) and the files it names by
// relative paths; two small built-in workspaces are always seeds, one with
// every section and one whose scene holds a 3D object input's OBJ mesh. --count is the number of inputs per command. --jobs runs that many
// inputs at once: the inputs are drawn in order before any runs, so the
// same seed and count give the same inputs whatever the number of jobs.
// --journal appends one line per finished run (case, command, exit code,
// signal, verdict, seconds on the clock), so a long pass can be followed and
// its counts read even if it is cut short. --command runs only the inputs of
// the commands named (every input is still drawn, so they are the same inputs
// as in a whole pass): a pass can be shared between several processes.
// --cases runs only the inputs numbered FIRST to LAST (from 1, over all
// commands in order), for the same purpose.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kBuiltInWorkspace = R"json({
 "modelling": {"modelCode": "indepvar(t)\nparam(k, 0.5)\nparam(a, 1)\nalgvar(y)\ny = a * k * t\n"},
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
  "outputs": [
   {"id": "s", "name": "Simulation", "type": "Simulation", "filePath": "out/sim.csv",
    "formatSettings": {"delimiter": "Comma (,)"}, "enabled": true, "selectedColumns": {"y": true},
    "outputInterval": 0},
   {"id": "c", "name": "Calibration", "type": "Calibration", "filePath": "out/fit.csv",
    "formatSettings": {"delimiter": "Comma (,)"}, "enabled": true,
    "staticCalibrationSettings": {"bestFitStateEnabled": true, "confidenceInformationEnabled": true},
    "stateModelComponents": {"y": true}},
   {"id": "m", "name": "Sensitivity", "type": "Sensitivity", "filePath": "out/sens.csv",
    "formatSettings": {"delimiter": "Comma (,)"}, "enabled": true,
    "morrisScreeningSettings": {"samplesEnabled": true, "rankingEnabled": true, "effectEnabled": true}},
   {"id": "u", "name": "Uncertainty", "type": "Uncertainty", "filePath": "out/unc.csv",
    "formatSettings": {"delimiter": "Comma (,)"}, "enabled": true,
    "uncertaintySettings": {"summaryOutput": true, "targetComponentUncertaintyOutput": true}}]},
 "calibration": {"method": "Static calibration", "staticSettings": {"calculateConfidenceInformation": true},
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
})json";

constexpr std::string_view kBuiltInData = "t,y\n0,0\n1,0.5\n2,1\n3,1.5\n4,2\n";

// The scene of the mesh seed: a new scene whose one object takes its shape
// from the 3D object input "stone".
constexpr std::string_view kMeshScene = R"json({
 "schemaVersion": 9, "displayDistanceUnit": "cm", "camera": {"position": [4, -6, 3], "target": [0, 0, 0.75]},
 "nodes": {"stone": {"shape": {"custom": {"inputId": "stone"}}, "dimensions": {"custom": [1, 1, 1]}}},
 "radiationSchema": "par400700PhotonV1", "skyDistributionProfile": "isotropicSkyV1",
 "skyDiscretizationProfile": "turtle46V1", "environmentalDriver": {"mode": "disabled"},
 "lightSettings": {"solver": "cpu", "gpuPreference": null, "randomSeed": 0, "globalRayCount": 100,
                   "updateInterval": 0.1}})json";

// A closed box of quads and triangles with texture coordinates, normals, a
// weight, an object, a group and a material, as exporters write them.
constexpr std::string_view kMeshObj =
    "# box\nmtllib box.mtl\no box\nv 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nv 0 0 0.5\nv 2 0 0.5\n"
    "v 2 1 0.5\nv 0 2 1 2\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 -1\nvn 0 0 1\nusemtl bark\ns 1\n"
    "f 1/1/1 4/2/1 3/3/1 2/1/1\ng top\nf 5//2 6//2 7//2\nf 5//2 7//2 8//2\nf 1 2 6 5\nf 2 3 7 6\n"
    "f -5 -1 -2 -6\nf 4 1 5 8\n";

const std::array<std::string_view, 4> kCommands{"run-simulation", "run-calibration", "run-sensitivity",
                                                "run-uncertainty"};
const std::array<std::string_view, 3> kVerbosities{"quiet", "normal", "detailed"};

// ---------------------------------------------------------------------------
// Files.

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file under `folder` with its bytes, by relative path.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) found[fs::relative(it->path(), folder).string()] = read_bytes(it->path());
    }
    return found;
}

// One seed: the workspace's relative name and every file of its folder.
struct Seed {
    std::string name;
    std::string workspace;  // relative path of the *.arbx
    std::map<std::string, std::string> files;
    // Per command, the files a run of the unchanged seed writes (relative
    // paths): put in place as earlier results before each mutated run.
    std::map<std::string, std::vector<std::string>, std::less<>> outputs;
};

std::optional<Seed> seed_from(const fs::path& folder) {
    Seed seed;
    seed.name = folder.filename().string();
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), folder).string();
        seed.files[relative] = read_bytes(entry.path());
        if (entry.path().extension() == ".arbx" && seed.workspace.empty()) seed.workspace = relative;
    }
    if (seed.workspace.empty()) return std::nullopt;
    return seed;
}

Seed built_in_seed() {
    Seed seed;
    seed.name = "built-in";
    seed.workspace = "model.arbx";
    seed.files["model.arbx"] = std::string(kBuiltInWorkspace);
    seed.files["obs.csv"] = std::string(kBuiltInData);
    return seed;
}

// The built-in workspace with a 3D object input whose mesh its scene uses.
Seed built_in_mesh_seed() {
    Seed seed = built_in_seed();
    seed.name = "built-in mesh";
    Json document = Json::parse(kBuiltInWorkspace);
    document["modelling"]["modelScene"] = Json::parse(kMeshScene);
    document["datainouts"]["inputs"].push_back(
        {{"id", "stone"}, {"name", "Stone"}, {"inputType", "object3d"}, {"filePath", "meshes/stone.obj"}});
    seed.files["model.arbx"] = document.dump(1);
    seed.files["meshes/stone.obj"] = std::string(kMeshObj);
    return seed;
}

// ---------------------------------------------------------------------------
// Mutations.

class Mutator {
  public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    // A value of another kind, or one at the edge of its kind.
    Json odd_value() {
        static const std::array<double, 12> numbers{0.0,    -1.0,   1e300, -1e300, 1e-300, 9.2233720368547758e18,
                                                    1e15,   0.5,    -0.0,  1e7,    2e9,    4.9e-324};
        switch (below(9)) {
            case 0:
                return nullptr;
            case 1:
                return numbers[below(numbers.size())];
            case 2:
                return static_cast<std::int64_t>(below(3)) - 1;
            case 3: {
                static const std::array<std::string_view, 8> texts{"", "x", "../../outside.csv", "Bogus",
                                                                   "a\nb", "\xff\xfe", "Uniform", "Tab"};
                return std::string(texts[below(texts.size())]);
            }
            case 4:
                return std::string(1 + below(20000), 'a');
            case 5:
                return chance(0.5);
            case 6:
                return Json::array();
            case 7:
                return Json::object();
            default:
                return Json::array({1, "two", nullptr});
        }
    }

    // One to three changes to the document's tree.
    void mutate_tree(Json& document) {
        const std::size_t changes = 1 + below(3);
        for (std::size_t n = 0; n < changes; ++n) {
            std::vector<Json*> nodes;
            collect(document, nodes);
            Json* node = nodes[below(nodes.size())];
            if (node->is_object() && !node->empty() && chance(0.3)) {
                auto it = node->begin();
                std::advance(it, static_cast<std::ptrdiff_t>(below(node->size())));
                node->erase(it.key());
            } else if (node->is_array() && !node->empty() && chance(0.3)) {
                node->push_back((*node)[below(node->size())]);
            } else if (node != &document) {
                *node = odd_value();
            }
        }
    }

    // Bytes changed, cut, repeated or inserted at random places.
    std::string mutate_bytes(std::string text) {
        const std::size_t changes = 1 + below(4);
        for (std::size_t n = 0; n < changes; ++n) {
            const std::size_t at = below(text.size() + 1);
            switch (below(6)) {
                case 0:
                    if (at < text.size()) text[at] = static_cast<char>(below(256));
                    break;
                case 1:
                    text.resize(at);
                    break;
                case 2:
                    text.insert(at, text.substr(below(text.size() + 1), below(64)));
                    break;
                case 3: {
                    static const std::array<std::string_view, 10> pieces{
                        ",",     "\n",  "\r\n", "1e308", "-1e308", "NaN", "\"", ";;;;", "\xc3", "999999999999999999999"};
                    text.insert(at, pieces[below(pieces.size())]);
                    break;
                }
                case 4:
                    text.insert(at, std::string(1 + below(5000), chance(0.5) ? ',' : '9'));
                    break;
                default:
                    if (at < text.size()) text.erase(at, below(16));
                    break;
            }
        }
        return text;
    }

    // A setting set to a value at or past the limits of its range: an
    // accuracy, a step, an evaluation or sample count, a size, a time. Half
    // the time a number the workspace already holds under a setting's name,
    // else one of the settings below, made when absent.
    void mutate_settings(Json& document) {
        static const std::array<double, 22> edges{0.0,
                                                  -0.0,
                                                  -1.0,
                                                  1e-30,
                                                  1e-300,
                                                  4.9e-324,
                                                  1e-9,
                                                  0.5,
                                                  1e9,
                                                  1e15,
                                                  1e300,
                                                  -1e300,
                                                  1.7976931348623157e308,
                                                  2147483647.0,
                                                  2147483648.0,
                                                  4294967295.0,
                                                  4294967296.0,
                                                  9007199254740993.0,
                                                  1.8446744073709552e19,
                                                  -2147483648.0,
                                                  3.0,
                                                  1.0};
        const auto edge = [&]() -> Json {
            switch (below(6)) {
                case 0:
                    return std::numeric_limits<std::uint64_t>::max();
                case 1:
                    return std::numeric_limits<std::int64_t>::max();
                case 2:
                    return std::numeric_limits<std::uint32_t>::max();
                default:
                    return edges[below(edges.size())];
            }
        };
        static const std::array<std::string_view, 34> names{
            "accuracy", "stepSize", "maxStepSize", "rtol", "atol", "maxEvaluations", "complexes",
            "simulationFrom", "simulationTill", "outputInterval", "simulationNumber", "sampleSize",
            "resolution", "interferenceFactor", "repetitionNumber", "frequency", "windowSize", "period",
            "start", "interval", "standardDeviation", "initialValue", "minimumValue", "maximumValue",
            "uniformMinimum", "uniformMaximum", "normalStdDev", "globalRayCount", "updateInterval",
            "randomSeed", "headerRows", "columnIndex", "extractTitlesRow", "decimalTime"};
        if (chance(0.5)) {
            std::vector<Json*> found;
            collect_settings(document, names, found);
            if (!found.empty()) {
                *found[below(found.size())] = edge();
                return;
            }
        }
        static const std::array<std::string_view, 30> paths{
            "/simulation/simulationFrom",
            "/simulation/simulationTill",
            "/simulation/solverSettings/Euler/stepSize",
            "/simulation/solverSettings/RK4Fixed/stepSize",
            "/simulation/solverSettings/Algebraic/stepSize",
            "/simulation/solverSettings/RK4Adaptive/accuracy",
            "/simulation/solverSettings/RK4Adaptive/maxStepSize",
            "/simulation/solverSettings/Bdf/rtol",
            "/simulation/solverSettings/Bdf/atol",
            "/simulation/solverSettings/Bdf/maxStepSize",
            "/simulation/solverSettings/Dae/rtol",
            "/simulation/solverSettings/Dae/atol",
            "/simulation/solverSettings/Dae/maxStepSize",
            "/datainouts/outputs/0/outputInterval",
            "/calibration/optimiserParameters/Simplex/accuracy",
            "/calibration/optimiserParameters/Simplex/maxEvaluations",
            "/calibration/optimiserParameters/ShuffledComplexEvolution/accuracy",
            "/calibration/optimiserParameters/ShuffledComplexEvolution/maxEvaluations",
            "/calibration/optimiserParameters/ShuffledComplexEvolution/complexes",
            "/calibration/movingWindowSettings/windowSize",
            "/calibration/movingWindowSettings/period",
            "/calibration/movingWindowSettings/start",
            "/sensitivity/morrisScreeningSettings/sampleSize",
            "/sensitivity/morrisScreeningSettings/resolution",
            "/sensitivity/extendedFASTSettings/sampleSize",
            "/sensitivity/extendedFASTSettings/interferenceFactor",
            "/uncertainty/simulationNumber",
            "/modelling/modelScene/lightSettings/globalRayCount",
            "/modelling/modelScene/lightSettings/updateInterval",
            "/datainouts/inputs/0/formatSettings/headerRows"};
        const Json::json_pointer pointer{std::string(paths[below(paths.size())])};
        // Only inside sections that are there: a missing section is another input.
        if (!document.contains(pointer.parent_pointer().parent_pointer())) return;
        try {
            document[pointer] = edge();
        } catch (const Json::exception&) {
            return;  // a section of another kind than an object (an earlier mutation)
        }
        // A solver or an optimiser's settings are read when it is the chosen one.
        if (pointer.to_string().starts_with("/simulation/solverSettings/") && chance(0.5))
            document["simulation"]["solver"] = pointer.parent_pointer().back();
        if (pointer.to_string().starts_with("/calibration/optimiserParameters/") && chance(0.5))
            document["calibration"]["optimiser"] = pointer.parent_pointer().back();
        if (pointer.to_string().starts_with("/calibration/movingWindowSettings/") && chance(0.5))
            document["calibration"]["method"] = "Moving window calibration";
    }

    // Changes to an OBJ mesh as files go wrong: statements with numbers at
    // the edges of their range, faces with too few corners or indices out of
    // range, stray characters, lines repeated or dropped, a NUL byte, and
    // the byte changes of mutate_bytes.
    std::string mutate_obj(std::string text) {
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        static const std::array<std::string_view, 36> statements{
            "f 1 2",      "f",         "f 1",          "f 1 2 99",     "f 0 1 2",       "f -99 1 2",
            "f 1 1 1",    "f 1 2 3 1", "f 1/9/9 2 3",  "f 1//9 2 3",   "f 1/1/1/1 2 3", "o",
            "g",          "v nan 0 0", "v inf 1 1",    "v 1e39 0 0",   "v 1 1 1 0",     "v 1 1 1 1e-40",
            "v 1 2 3 1 1 1", "v 1 2",  "vt",           "vn 0 0",       "% 1 2 3",       "usemtl",
            "mtllib /dev/zero", "l 1 2", "p 1",        "v 3e38 3e38 3e38", "v -3e38 1 1", "vp 1 2",
            "f 1 2 3 4 5 6 7 8 9 10 11 12", "\xef\xbb\xbfv 0 0 0", "f 2147483647 1 2",
            "f 4294967296 1 2", "v 0 0 0 # c", "\t f\t1  2\t3 "};
        const std::size_t changes = 1 + below(3);
        for (std::size_t n = 0; n < changes; ++n) {
            const std::size_t at = below(lines.size() + 1);
            switch (below(6)) {
                case 0:
                case 1:
                    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                                 std::string(statements[below(statements.size())]));
                    break;
                case 2:
                    if (at < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                case 3:
                    if (at < lines.size())
                        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                                     static_cast<std::size_t>(1 + below(3)), lines[at]);
                    break;
                case 4:
                    // A long face over the vertices there are.
                    if (chance(0.5)) {
                        std::string face = "f";
                        const std::size_t corners = 3 + below(2000);
                        for (std::size_t k = 0; k < corners; ++k) face += " " + std::to_string(1 + below(8));
                        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), face);
                    } else if (at < lines.size()) {
                        lines[at] += std::string(1, '\0');
                    }
                    break;
                default:
                    if (at < lines.size()) lines[at] = mutate_bytes(lines[at]);
                    break;
            }
        }
        std::string result;
        for (const auto& line : lines) result += line + (chance(0.05) ? "\r\n" : "\n");
        return result;
    }

  private:
    static void collect_settings(Json& node, const std::array<std::string_view, 34>& names,
                                 std::vector<Json*>& found) {
        if (node.is_object()) {
            for (auto it = node.begin(); it != node.end(); ++it) {
                if (it->is_number() && std::find(names.begin(), names.end(), it.key()) != names.end())
                    found.push_back(&*it);
                collect_settings(*it, names, found);
            }
        } else if (node.is_array()) {
            for (auto& child : node) collect_settings(child, names, found);
        }
    }

    static void collect(Json& node, std::vector<Json*>& nodes) {
        nodes.push_back(&node);
        if (node.is_object() || node.is_array())
            for (auto& child : node) collect(child, nodes);
    }

    std::mt19937_64 random_;
};

// ---------------------------------------------------------------------------
// Runs.

struct Outcome {
    int code = -1;
    int signal = 0;
    bool timed_out = false;
    bool over_memory = false;
    double processor_seconds = 0.0;
    double clock_seconds = 0.0;
    std::uint64_t peak_kib = 0;
    std::string out;
    std::string err;
};

// The resident memory of a running process, in KiB (0 when unknown).
std::uint64_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

Outcome run_binary(const std::string& binary, const std::vector<std::string>& args, std::optional<rlim_t> file_limit,
                   double timeout_seconds, std::uint64_t memory_limit_kib) {
    Outcome outcome;
    int out[2];
    int err[2];
    // Close-on-exec, so that a run started meanwhile by another job does not
    // hold these pipes open (this run's end would not be seen until it ends).
    if (::pipe2(out, O_CLOEXEC) != 0) return outcome;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return outcome;
    }
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::close(out[1]);
        ::close(err[1]);
        const int null_input = ::open("/dev/null", O_RDONLY);
        ::dup2(null_input, 0);
        // The time limit counts the run's processor time, so a machine busy
        // with other work does not make a quick run look hung.
        const auto seconds = static_cast<rlim_t>(std::max(1.0, timeout_seconds));
        const struct rlimit processor {seconds, seconds + 1};
        ::setrlimit(RLIMIT_CPU, &processor);
        if (file_limit) {
            // Past the limit a write fails with EFBIG, as on a full disk it fails with ENOSPC.
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit {*file_limit, *file_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[8192];
    // A run that waits without computing is caught by the clock: ten times
    // the limit.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::duration<double>(10 * timeout_seconds);
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // The memory is looked at several times a second: a run that grows
        // without bound is stopped before it takes the machine's memory.
        if (const std::uint64_t resident = resident_kib(pid); resident > memory_limit_kib) {
            outcome.over_memory = true;
            outcome.peak_kib = std::max(outcome.peak_kib, resident);
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200))) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                std::string& text = i == 0 ? outcome.out : outcome.err;
                // Enough to judge the run; a detailed calibration prints a lot.
                if (text.size() < (1u << 20)) text.append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    outcome.clock_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.processor_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.peak_kib = std::max(outcome.peak_kib, static_cast<std::uint64_t>(usage.ru_maxrss));
    if (outcome.peak_kib > memory_limit_kib) outcome.over_memory = true;
    if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (outcome.signal == SIGXCPU || outcome.processor_seconds > timeout_seconds) outcome.timed_out = true;
    return outcome;
}

enum class Verdict {
    fine,
    crash,
    silent_refusal,
    error_without_cause,
    exception_text,
    exit_zero_after_error,
    success_with_write_error,
    earlier_result_replaced,
    over_memory_limit,
    over_time_limit
};

std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::fine:
            return "fine";
        case Verdict::crash:
            return "crash";
        case Verdict::silent_refusal:
            return "refusal without an Error line";
        case Verdict::error_without_cause:
            return "error without its cause";
        case Verdict::exception_text:
            return "error line with an exception's text";
        case Verdict::exit_zero_after_error:
            return "exit 0 after an error line";
        case Verdict::success_with_write_error:
            return "exit 0 with a write error";
        case Verdict::earlier_result_replaced:
            return "earlier result replaced by a refusal";
        case Verdict::over_memory_limit:
            return "over the memory limit";
        case Verdict::over_time_limit:
            break;
    }
    return "over the time limit";
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The texts a failed write leaves in a run's output.
bool mentions_write_failure(std::string_view text) {
    for (std::string_view marker : {"File too large", "No space left", "Failed to write", "Failed to replace",
                                    "Output writer error", "Failed to open output", "Failed to create output"})
        if (contains(text, marker)) return true;
    return false;
}

// The lines of standard error that start with "Error: ".
std::vector<std::string_view> error_lines(std::string_view err) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < err.size();) {
        std::size_t end = err.find('\n', start);
        if (end == std::string_view::npos) end = err.size();
        const std::string_view line = err.substr(start, end - start);
        if (line.starts_with("Error: ")) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether a line holds the text a C++ exception carries (its what()), which
// says nothing to a user: the names of the standard library's throwing
// functions and exception types, and nlohmann::json's exception texts.
bool holds_exception_text(std::string_view line) {
    for (std::string_view marker : {"std::", "basic_string", "_M_", "vector::", "map::at", "[json.exception",
                                    "bad optional access", "bad_optional_access", "bad_variant_access",
                                    "bad_function_call", "bad_alloc", "bad_array_new_length", "bad_cast",
                                    "future_error", "cannot create std::vector", "bitset::", "deque::",
                                    "Unknown exception", "unknown exception"})
        if (contains(line, marker)) return true;
    // Whole words only: "stod" may stand in no word of a message, but a
    // model's names may hold it.
    for (std::string_view word : {"stoi", "stol", "stoul", "stoull", "stod", "stof", "stold"}) {
        for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
            const bool starts = at == 0 || !is_word_character(line[at - 1]);
            const bool ends = at + word.size() == line.size() || !is_word_character(line[at + word.size()]);
            if (starts && ends) return true;
        }
    }
    return false;
}

Verdict judge(const Outcome& outcome) {
    if (outcome.over_memory) return Verdict::over_memory_limit;
    if (outcome.timed_out) return Verdict::over_time_limit;
    if (outcome.signal != 0 || contains(outcome.err, "ERROR: AddressSanitizer") ||
        contains(outcome.err, "ERROR: LeakSanitizer") || contains(outcome.err, "runtime error:"))
        return Verdict::crash;
    const auto errors = error_lines(outcome.err);
    for (std::string_view line : errors)
        if (holds_exception_text(line)) return Verdict::exception_text;
    if (outcome.code == 0) {
        if (!errors.empty()) return Verdict::exit_zero_after_error;
        return mentions_write_failure(outcome.out) || mentions_write_failure(outcome.err)
                   ? Verdict::success_with_write_error
                   : Verdict::fine;
    }
    // The refusal's line: the first line of standard error that starts so.
    std::string_view err = outcome.err;
    std::size_t at = err.starts_with("Error: ") ? 0 : err.find("\nError: ");
    if (at == std::string_view::npos) return Verdict::silent_refusal;
    if (at != 0) ++at;
    std::string_view line = err.substr(at);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with("is missing or invalid") || contains(line, "run parse step") || line.ends_with(": ") ||
        line == "Error: ")
        return Verdict::error_without_cause;
    return Verdict::fine;
}

struct Tally {
    std::map<Verdict, std::size_t> verdicts;
    std::size_t runs = 0;
    std::size_t exit_zero = 0;
    std::size_t refused = 0;
    double most_processor_seconds = 0.0;
    double most_clock_seconds = 0.0;
    std::uint64_t peak_kib = 0;
};

struct Options {
    std::string binary;
    std::uint64_t seed = 1;
    std::size_t count = 20;
    double timeout = 60.0;
    std::uint64_t memory_mib = 2048;
    std::size_t jobs = 1;
    std::optional<fs::path> keep;
    std::optional<fs::path> journal;
    std::vector<std::string> commands;
    std::size_t first_case = 1;
    std::size_t last_case = static_cast<std::size_t>(-1);
    std::vector<fs::path> corpus;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        if (word == "--binary")
            options.binary = value;
        else if (word == "--seed")
            options.seed = std::strtoull(value, nullptr, 10);
        else if (word == "--count")
            options.count = std::strtoull(value, nullptr, 10);
        else if (word == "--timeout")
            options.timeout = std::strtod(value, nullptr);
        else if (word == "--memory")
            options.memory_mib = std::strtoull(value, nullptr, 10);
        else if (word == "--jobs")
            options.jobs = std::max<std::size_t>(1, std::strtoull(value, nullptr, 10));
        else if (word == "--keep")
            options.keep = value;
        else if (word == "--journal")
            options.journal = value;
        else if (word == "--command")
            options.commands.emplace_back(value);
        else if (word == "--cases") {
            char* end = nullptr;
            options.first_case = std::strtoull(value, &end, 10);
            if (end == nullptr || *end != '-') return std::nullopt;
            options.last_case = std::strtoull(end + 1, nullptr, 10);
        }
        else if (word == "--corpus")
            options.corpus.emplace_back(value);
        else
            return std::nullopt;
    }
    if (options.binary.empty()) return std::nullopt;
    return options;
}

// One input: the seed's files, some of them mutated, in a fresh folder.
struct Input {
    std::string description;
    std::map<std::string, std::string> files;
    std::string workspace;
    std::optional<rlim_t> file_limit;
    const Seed* seed = nullptr;
};

Input mutated_input(const Seed& seed, Mutator& mutator) {
    Input input{
        .description = seed.name, .files = seed.files, .workspace = seed.workspace, .file_limit = {}, .seed = &seed};
    std::string& workspace = input.files[seed.workspace];
    std::vector<std::string> data;
    std::vector<std::string> meshes;
    for (const auto& [name, bytes] : seed.files) {
        if (name == seed.workspace || name.ends_with(".md")) continue;
        (name.ends_with(".obj") ? meshes : data).push_back(name);
    }
    // Half the inputs of a seed with a mesh change the mesh.
    if (!meshes.empty() && mutator.chance(0.5)) {
        const std::string& name = meshes[mutator.below(meshes.size())];
        input.files[name] = mutator.mutate_obj(input.files[name]);
        input.description += ": OBJ lines of " + name;
        return input;
    }
    // One in four changes settings to the limits of their ranges.
    if (mutator.chance(0.25)) {
        Json document = Json::parse(workspace, nullptr, false);
        if (!document.is_discarded()) {
            const std::size_t changes = 1 + mutator.below(2);
            for (std::size_t n = 0; n < changes; ++n) mutator.mutate_settings(document);
            workspace = document.dump(-1, ' ', false, Json::error_handler_t::replace);
            input.description += ": settings at their limits";
            return input;
        }
    }
    switch (mutator.below(data.empty() ? 3 : 5)) {
        case 0:
        case 1: {
            Json document = Json::parse(workspace, nullptr, false);
            if (document.is_discarded()) break;
            mutator.mutate_tree(document);
            // Invalid UTF-8 put in a text becomes U+FFFD here; the byte
            // mutations give the reader invalid bytes.
            workspace = document.dump(-1, ' ', false, Json::error_handler_t::replace);
            input.description += ": workspace values";
            break;
        }
        case 2:
            workspace = mutator.mutate_bytes(workspace);
            input.description += ": workspace bytes";
            break;
        default: {
            const std::string& name = data[mutator.below(data.size())];
            input.files[name] = mutator.mutate_bytes(input.files[name]);
            input.description += ": bytes of " + name;
            break;
        }
    }
    return input;
}

// The seed as it is, its writes failing: past a few bytes (a full disk), or
// every output folder a regular file (a folder that cannot be made).
Input failing_writes_input(const Seed& seed, Mutator& mutator) {
    Input input{
        .description = seed.name, .files = seed.files, .workspace = seed.workspace, .file_limit = {}, .seed = &seed};
    Json document = Json::parse(input.files[seed.workspace], nullptr, false);
    if (mutator.chance(0.5) || document.is_discarded()) {
        input.file_limit = static_cast<rlim_t>(mutator.below(512));
        input.description += ": file size limit " + std::to_string(*input.file_limit);
        return input;
    }
    if (document.contains("datainouts") && document["datainouts"].contains("outputs"))
        for (Json& output : document["datainouts"]["outputs"])
            if (output.is_object() && output.contains("filePath") && output["filePath"].is_string())
                output["filePath"] = "blocked/" + output["filePath"].get<std::string>();
    input.files["blocked"] = "a file where a folder should be\n";
    input.files[seed.workspace] = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    input.description += ": output folder is a file";
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: arborix_headless_fuzz --binary PATH [--seed N] [--count N] [--timeout SECONDS] "
                     "[--memory MIB] [--jobs N] [--keep DIR] [--journal FILE] [--command NAME]... "
                     "[--cases FIRST-LAST] [--corpus DIR]...\n";
        return 2;
    }
    std::vector<Seed> seeds{built_in_seed(), built_in_mesh_seed()};
    for (const fs::path& folder : options->corpus) {
        if (auto seed = seed_from(folder))
            seeds.push_back(std::move(*seed));
        else
            std::cerr << "no workspace in " << folder << "\n";
    }

    char pattern[] = "/tmp/arborix-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 2;
    const fs::path work = pattern;
    const std::uint64_t memory_limit_kib = options->memory_mib << 10;

    // What each command writes from each unchanged seed: the earlier results
    // that a refused run must leave as they are.
    for (const std::string_view command : kCommands) {
        if (!options->commands.empty() &&
            std::find(options->commands.begin(), options->commands.end(), command) == options->commands.end())
            continue;
        for (std::size_t k = 0; k < seeds.size(); ++k) {
            Seed& seed = seeds[k];
            const fs::path folder = work / ("seed-" + std::to_string(k) + "-" + std::string(command));
            for (const auto& [name, bytes] : seed.files) write_bytes(folder / name, bytes);
            run_binary(options->binary, {std::string(command), (folder / seed.workspace).string()}, std::nullopt,
                       options->timeout, memory_limit_kib);
            auto& written = seed.outputs[std::string(command)];
            for (const auto& [name, bytes] : files_under(folder))
                if (!seed.files.contains(name)) written.push_back(name);
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }

    Mutator mutator(options->seed);
    std::map<std::string_view, Tally> tallies;
    std::size_t faults = 0;
    std::size_t case_number = 0;
    std::mutex report_mutex;
    std::ofstream journal;
    if (options->journal) journal.open(*options->journal, std::ios::app);
    for (const std::string_view command : kCommands) {
        // The inputs of this command, drawn in order. One in four has its
        // writes fail; the others are mutated.
        struct Case {
            std::size_t number = 0;
            Input input;
            std::string_view verbosity;
        };
        std::vector<Case> cases;
        cases.reserve(options->count);
        for (std::size_t n = 0; n < options->count; ++n) {
            const Seed& seed = seeds[mutator.below(seeds.size())];
            Input input = n % 4 == 3 ? failing_writes_input(seed, mutator) : mutated_input(seed, mutator);
            const std::string_view verbosity = kVerbosities[mutator.below(kVerbosities.size())];
            ++case_number;
            if (case_number < options->first_case || case_number > options->last_case) continue;
            cases.push_back(Case{case_number, std::move(input), verbosity});
        }
        if (!options->commands.empty() &&
            std::find(options->commands.begin(), options->commands.end(), command) == options->commands.end())
            continue;
        if (cases.empty()) continue;
        Tally& tally = tallies[command];
        std::atomic<std::size_t> next{0};
        const auto work_through = [&] {
            for (std::size_t i = next++; i < cases.size(); i = next++) {
                const Case& item = cases[i];
                const Input& input = item.input;
                const fs::path folder = work / ("case-" + std::to_string(item.number));
                for (const auto& [name, bytes] : input.files) write_bytes(folder / name, bytes);
                if (auto found = input.seed->outputs.find(command); found != input.seed->outputs.end())
                    for (const std::string& name : found->second)
                        if (!input.files.contains(name)) write_bytes(folder / name, "earlier result: " + name + "\n");
                const std::map<std::string, std::string> before = files_under(folder);
                const auto run_started = std::chrono::steady_clock::now();
                const Outcome outcome =
                    run_binary(options->binary,
                               {std::string(command), (folder / input.workspace).string(), "--verbosity",
                                std::string(item.verbosity)},
                               input.file_limit, options->timeout, memory_limit_kib);
                Verdict verdict = judge(outcome);
                // A refusal leaves every file that was there before it byte for byte.
                std::string replaced;
                if (verdict == Verdict::fine && outcome.code > 0) {
                    const std::map<std::string, std::string> after = files_under(folder);
                    for (const auto& [name, bytes] : before) {
                        const auto now = after.find(name);
                        if (now == after.end() || now->second != bytes) {
                            replaced += (replaced.empty() ? "" : ", ") + name;
                            verdict = Verdict::earlier_result_replaced;
                        }
                    }
                }
                {
                    std::lock_guard lock(report_mutex);
                    ++tally.runs;
                    ++tally.verdicts[verdict];
                    tally.most_processor_seconds = std::max(tally.most_processor_seconds, outcome.processor_seconds);
                    tally.most_clock_seconds = std::max(tally.most_clock_seconds, outcome.clock_seconds);
                    tally.peak_kib = std::max(tally.peak_kib, outcome.peak_kib);
                    if (outcome.code == 0 && !outcome.timed_out) ++tally.exit_zero;
                    if (outcome.code > 0) ++tally.refused;
                    if (journal.is_open()) {
                        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - run_started;
                        journal << "case " << item.number << ' ' << command << " exit " << outcome.code << " signal "
                                << outcome.signal << ' ' << verdict_name(verdict) << ' ' << took.count() << " s"
                                << std::endl;
                    }
                    if (verdict != Verdict::fine) {
                        ++faults;
                        std::cout << verdict_name(verdict) << ": " << command << " --verbosity " << item.verbosity
                                  << " (" << input.description << ", case " << item.number << ", exit "
                                  << outcome.code << ", signal " << outcome.signal << ", "
                                  << outcome.processor_seconds << " s processor, " << outcome.clock_seconds
                                  << " s clock, " << (outcome.peak_kib >> 10) << " MiB)\n";
                        if (!replaced.empty()) std::cout << "  changed: " << replaced << "\n";
                        if (!outcome.err.empty()) std::cout << "  stderr: " << outcome.err.substr(0, 400) << "\n";
                        std::cout.flush();
                        if (options->keep) {
                            const fs::path kept = *options->keep / folder.filename();
                            for (const auto& [name, bytes] : input.files) write_bytes(kept / name, bytes);
                            write_bytes(kept / "stderr.txt", outcome.err);
                            write_bytes(kept / "stdout.txt", outcome.out);
                        }
                    }
                }
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        };
        std::vector<std::thread> workers;
        for (std::size_t j = 1; j < std::min(options->jobs, cases.size()); ++j) workers.emplace_back(work_through);
        work_through();
        for (auto& worker : workers) worker.join();
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);

    std::cout << "seed " << options->seed << ", " << options->count << " inputs per command, " << seeds.size()
              << " seed workspace(s)\n";
    for (const auto& [command, tally] : tallies) {
        std::cout << command << ": " << tally.runs << " runs, " << tally.exit_zero << " exit 0, " << tally.refused
                  << " refused";
        for (const auto& [verdict, count] : tally.verdicts)
            if (verdict != Verdict::fine) std::cout << ", " << count << " " << verdict_name(verdict);
        std::cout << "; longest run " << tally.most_processor_seconds << " s processor, "
                  << tally.most_clock_seconds << " s clock; most memory " << (tally.peak_kib >> 10) << " MiB\n";
    }
    std::cout << faults << " fault(s)\n";
    return faults == 0 ? 0 : 1;
}
