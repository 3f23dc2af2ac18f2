// The fuzz and fault-injection pass of the headless commands (the four runs
// and validate-model): the real executable run on mutated workspaces, data
// files and OBJ meshes, on settings set to the limits of their ranges
// (accuracies, steps, evaluation counts, sizes), on inputs of one family of
// input kinds (Family: number spellings, encodings, long names and lines,
// deep nesting, many equations, submodel structures, large and odd meshes,
// hostile paths), and on runs whose writes fail (a file size limit stands in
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
// every section and one whose scene holds a 3D object input's OBJ mesh. --count is the number of inputs per
// command. --jobs runs that many inputs at once: the inputs are drawn in order before any runs, so the same
// seed and count give the same inputs whatever the number of jobs.
// --journal appends one line per finished run (case, command, exit code,
// signal, verdict, seconds on the clock, most memory), so a long pass can be followed and
// its counts read even if it is cut short. --command runs only the inputs of
// the commands named (every input is still drawn, so they are the same inputs
// as in a whole pass): a pass can be shared between several processes.
// --cases runs only the inputs numbered FIRST to LAST (from 1, over all
// commands in order), for the same purpose.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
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

// Each of the four run commands finds an enabled output of its own type here, under out/, so a run
// of the unchanged seed has results to leave behind. The sizes are small (time 0 to 4 in steps of
// 1, 20 evaluations, 4 simulations) to keep a run short. The backslash pairs are JSON escapes,
// since a raw string leaves them as they stand. built_in_mesh_seed parses this text with
// exceptions on, so it has to stay valid JSON.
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

// The rows follow the built-in model y = a * k * t with a = 1 and k = 0.5: at t = 3 that is 1.5. A
// calibration that starts k at 0.2 therefore has an exact fit to move towards inside its range of
// 0 to 1.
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

// The order is part of what a seed stands for: cases are drawn and numbered command by command in
// this order, so moving an entry changes which inputs a --cases range names.
const std::array<std::string_view, 5> kCommands{"run-simulation", "run-calibration", "run-sensitivity",
                                                "run-uncertainty", "validate-model"};
// For validate-model, which takes no verbosity, the word drawn here serves as a switch: "quiet"
// makes main hand over the model code alone where the workspace has some.
const std::array<std::string_view, 3> kVerbosities{"quiet", "normal", "detailed"};

// ---------------------------------------------------------------------------
// Files.

std::string read_bytes(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // text, so to the caller it looks the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    // The names of a seed may lie in folders that are not there yet, such as meshes/stone.obj, so
    // the parent folders come first. An earlier file of the same name is cut to nothing and
    // written anew.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file under `folder` with its bytes, by relative path.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> found;
    std::error_code error;
    // Errors are put in `error` rather than thrown, and a walk that cannot go on ends with what
    // was found so far. Just regular files are read: opening one of the FIFOs that a case may hold
    // would wait for a writer that does not come.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error))
            found[fs::relative(it->path(), folder).string()] = read_bytes(it->path());
    }
    return found;
}

// One seed: the workspace's relative name and every file of its folder.
struct Seed {
    std::string name;
    std::string workspace;  // relative path of the *.arbx
    // By path relative to the seed's folder. The workspace is one of these entries, under the name
    // in `workspace`, so code that wants the data files has to leave it out.
    std::map<std::string, std::string> files;
    // Per command, the files a run of the unchanged seed writes (relative
    // paths): put in place as earlier results before each mutated run.
    std::map<std::string, std::vector<std::string>, std::less<>> outputs;
};

// Reads the whole folder into memory, so the inputs made later do not depend on it any more. A
// folder without an .arbx file gives no seed. With several, the first that the walk meets becomes
// the workspace and the others stay plain files; the order of such a walk is unspecified, so a
// corpus folder should hold one.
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

// The key obs.csv has to equal the filePath of the input "obs", which is relative to the
// workspace's folder. `outputs` stays empty here; main fills it by running the seed once per
// command.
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
    // Starts from the parsed built-in document instead of a second copy of its text, so the two
    // seeds stay alike apart from the scene and the mesh input. Three names have to agree: the
    // input's id with the scene's inputId, and its filePath with the key in `files`.
    Json document = Json::parse(kBuiltInWorkspace);
    document["modelling"]["modelScene"] = Json::parse(kMeshScene);
    // The list of four pairs becomes one JSON object, because each inner list has two items and
    // begins with a string.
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
    // The same seed and the same sequence of calls give the same input, as long as the standard
    // library's distributions are the same. Adding, dropping or reordering a draw anywhere
    // therefore changes what a seed stands for.
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    // A number from 0 to n - 1. For n = 0 it gives 0 without a draw, since n - 1 would wrap to the
    // largest size_t. A caller that uses the result as an index still has to make sure that the
    // list is not empty.
    std::size_t below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    // The generator's raw 64 bits. main takes one per case as the seed of that case's own Mutator.
    std::uint64_t draw() { return random_(); }

    // A value of another kind, or one at the edge of its kind.
    Json odd_value() {
        static const std::array<double, 12> numbers{0.0,  -1.0, 1e300, -1e300, 1e-300, 9.2233720368547758e18,
                                                    1e15, 0.5,  -0.0,  1e7,    2e9,    4.9e-324};
        switch (below(9)) {
            case 0:
                return nullptr;
            case 1:
                return numbers[below(numbers.size())];
            case 2:
                // Gives -1, 0 or 1. The cast comes before the subtraction, because 0 - 1 in size_t
                // would wrap to a huge number.
                return static_cast<std::int64_t>(below(3)) - 1;
            case 3: {
                // "\xff\xfe" is not valid UTF-8. A document that holds it has to be dumped with
                // the replace handler, as nlohmann::json throws on such bytes by default.
                static const std::array<std::string_view, 8> texts{
                    "", "x", "../../outside.csv", "Bogus", "a\nb", "\xff\xfe", "Uniform", "Tab"};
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
            // Collected anew for each change: erasing a member, growing an array or replacing a
            // node can leave the pointers of the round before without a target.
            std::vector<Json*> nodes;
            collect(document, nodes);
            Json* node = nodes[below(nodes.size())];
            // A filled object loses a random member in 3 of 10 cases, and a filled array gains a
            // copy of one of its items in 3 of 10. Otherwise the node becomes an odd value. The
            // root is spared that last step, so the document keeps its sections, and a change that
            // picks the root may leave it as it was.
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
        // One to four changes. A position may equal the size, so that an insertion can also go at
        // the very end; the cases that touch an existing byte test for that, and an empty text
        // passes through them unchanged.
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
                    // Repeats up to 63 bytes from a random place. substr accepts a start equal to
                    // the size and then gives an empty piece, so this also holds for an empty
                    // text.
                    text.insert(at, text.substr(below(text.size() + 1), below(64)));
                    break;
                case 3: {
                    // Pieces that matter to a reader of tables or JSON: separators, line ends, a
                    // quote, numbers near or past the range of their type. "\xc3" begins a
                    // two-byte UTF-8 character and is invalid without its second byte.
                    static const std::array<std::string_view, 10> pieces{
                        ",",   "\n", "\r\n", "1e308", "-1e308",
                        "NaN", "\"", ";;;;", "\xc3",  "999999999999999999999"};
                    text.insert(at, pieces[below(pieces.size())]);
                    break;
                }
                case 4:
                    // One to 5000 commas or nines: a row with a great many empty cells, or a
                    // number with very many digits.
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
        // Several of these sit at the ends of number types: 2147483647 and 4294967295 are the
        // largest signed and unsigned 32-bit integers, each followed by the next number up, and
        // 1.7976931348623157e308 is the largest double. 9007199254740993 is 2^53 + 1, which a
        // double cannot hold; it is stored as 9007199254740992.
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
        // Three of the six draws give an exact integer, the other three a double from the table.
        // The two differ in the file: JSON text keeps 18446744073709551615 digit for digit, while
        // the nearest double is 18446744073709551616.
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
        // Keys looked for at any depth by collect_settings. The array's size is part of that
        // function's parameter type, so adding a name means changing 34 in both places.
        static const std::array<std::string_view, 34> names{"accuracy",
                                                            "stepSize",
                                                            "maxStepSize",
                                                            "rtol",
                                                            "atol",
                                                            "maxEvaluations",
                                                            "complexes",
                                                            "simulationFrom",
                                                            "simulationTill",
                                                            "outputInterval",
                                                            "simulationNumber",
                                                            "sampleSize",
                                                            "resolution",
                                                            "interferenceFactor",
                                                            "repetitionNumber",
                                                            "frequency",
                                                            "windowSize",
                                                            "period",
                                                            "start",
                                                            "interval",
                                                            "standardDeviation",
                                                            "initialValue",
                                                            "minimumValue",
                                                            "maximumValue",
                                                            "uniformMinimum",
                                                            "uniformMaximum",
                                                            "normalStdDev",
                                                            "globalRayCount",
                                                            "updateInterval",
                                                            "randomSeed",
                                                            "headerRows",
                                                            "columnIndex",
                                                            "extractTitlesRow",
                                                            "decimalTime"};
        // When the document holds no number under one of the names, this half goes on to the fixed
        // paths below instead of leaving the document unchanged.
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
        // For /simulation/solverSettings/Bdf/rtol the test below asks for
        // /simulation/solverSettings. Bdf itself may be absent: assigning through a pointer makes
        // the missing members on its way, and throws where a text or a number stands in the way.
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
        // The last part of the parent pointer is the name of the settings' owner: for
        // /calibration/optimiserParameters/ShuffledComplexEvolution/accuracy the optimiser becomes
        // ShuffledComplexEvolution, so that the new value is in use.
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
        // Cuts at line feeds. A last line without one counts as well, a text that ends with one
        // gives no empty line after it, and a carriage return stays part of its line.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        // Face indices in OBJ files count from 1, and negative ones count back from the latest
        // vertex. In the built-in mesh with its 8 vertices, 0, 99 and -99 therefore name no
        // corner, and 4294967296 would turn into 0 if it were cut to 32 bits.
        static const std::array<std::string_view, 36> statements{"f 1 2",
                                                                 "f",
                                                                 "f 1",
                                                                 "f 1 2 99",
                                                                 "f 0 1 2",
                                                                 "f -99 1 2",
                                                                 "f 1 1 1",
                                                                 "f 1 2 3 1",
                                                                 "f 1/9/9 2 3",
                                                                 "f 1//9 2 3",
                                                                 "f 1/1/1/1 2 3",
                                                                 "o",
                                                                 "g",
                                                                 "v nan 0 0",
                                                                 "v inf 1 1",
                                                                 "v 1e39 0 0",
                                                                 "v 1 1 1 0",
                                                                 "v 1 1 1 1e-40",
                                                                 "v 1 2 3 1 1 1",
                                                                 "v 1 2",
                                                                 "vt",
                                                                 "vn 0 0",
                                                                 "% 1 2 3",
                                                                 "usemtl",
                                                                 "mtllib /dev/zero",
                                                                 "l 1 2",
                                                                 "p 1",
                                                                 "v 3e38 3e38 3e38",
                                                                 "v -3e38 1 1",
                                                                 "vp 1 2",
                                                                 "f 1 2 3 4 5 6 7 8 9 10 11 12",
                                                                 "\xef\xbb\xbfv 0 0 0",
                                                                 "f 2147483647 1 2",
                                                                 "f 4294967296 1 2",
                                                                 "v 0 0 0 # c",
                                                                 "\t f\t1  2\t3 "};
        const std::size_t changes = 1 + below(3);
        for (std::size_t n = 0; n < changes; ++n) {
            const std::size_t at = below(lines.size() + 1);
            // Cases 0 and 1 share a body, so a third of the changes insert a statement. `at` may
            // equal the number of lines: an insertion then goes at the end, and the cases that
            // need an existing line test for it first.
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
                        // 3 to 2002 corners with indices 1 to 8, the vertices of the built-in
                        // mesh. With so few to choose from, a long face names the same vertex many
                        // times.
                        const std::size_t corners = 3 + below(2000);
                        for (std::size_t k = 0; k < corners; ++k) face += " " + std::to_string(1 + below(8));
                        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), face);
                    } else if (at < lines.size()) {
                        // The count and character form is needed: appending the literal "\0" would
                        // add nothing, as it ends at its first character.
                        lines[at] += std::string(1, '\0');
                    }
                    break;
                default:
                    // An inserted piece may hold a line feed, so this one entry can become several
                    // lines of the file.
                    if (at < lines.size()) lines[at] = mutate_bytes(lines[at]);
                    break;
            }
        }
        std::string result;
        // About one line in twenty ends with CR LF, so a single file mixes both kinds of line end.
        // The last line gets a line end too, even if the text came without one.
        for (const auto& line : lines) result += line + (chance(0.05) ? "\r\n" : "\n");
        return result;
    }

  private:
    // Adds a pointer to each member that holds a number under one of the names, and goes on into
    // objects and arrays. A number that is an item of a list has no key and is not taken. The
    // pointers hold until the tree changes, so the caller writes through one of them and drops the
    // list.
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

    // Adds the node itself before its children. The list therefore holds at least the root, which
    // is why mutate_tree may pick from it without testing for an empty one.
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
    // Stays -1 when a signal ended the run or a pipe could not be made. Code that looks for a
    // refusal therefore asks for a value above 0 and not just for one other than 0.
    int code = -1;
    int signal = 0;
    // Set in two ways: the clock ran past ten times the limit and the run was killed, or its
    // processor time went over the limit itself.
    bool timed_out = false;
    bool over_memory = false;
    double processor_seconds = 0.0;
    double clock_seconds = 0.0;
    std::uint64_t peak_kib = 0;
    // Holds the beginning of the output: once about 1 MiB is stored, further output is read and
    // dropped.
    std::string out;
    std::string err;
};

// The most resident memory a running process has held since it started its
// program, in KiB (0 when unknown). The accounting the kernel gives at the
// end (ru_maxrss) would also count the fork of this process before the exec.
std::uint64_t resident_kib(pid_t pid) {
    // VmHWM is the kernel's high-water mark of resident memory. The 6 steps over "VmHWM:";
    // strtoull then skips the blanks and stops before the unit. A process that has already ended
    // has no such line, which gives 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Starts the program through fork and execv without a shell, so blanks, quotes and line feeds in a
// path reach it unchanged. The parent reads both pipes until they end or a limit makes it kill the
// run, then collects the status once. An empty file_limit means no limit on file sizes, and
// memory_limit_kib is compared with the peak read from /proc.
Outcome run_binary(const std::string& binary, const std::vector<std::string>& args,
                   std::optional<rlim_t> file_limit, double timeout_seconds, std::uint64_t memory_limit_kib) {
    Outcome outcome;
    int out[2];
    int err[2];
    // Close-on-exec, so that a run started meanwhile by another job does not
    // hold these pipes open (this run's end would not be seen until it ends).
    if (::pipe2(out, O_CLOEXEC) != 0) return outcome;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        // An outcome with its defaults, so code is -1 and signal 0. The first pipe is closed by
        // hand because this return skips the closing further down.
        return outcome;
    }
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into `words`, which must not change from here on. Both lists are finished
    // before the fork, so the child has no need to allocate: another job's thread may hold the
    // allocator's lock at that moment, and in the child nobody would release it.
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
        // A run that reads standard input sees its end at once instead of waiting for the terminal
        // of whoever started the pass.
        const int null_input = ::open("/dev/null", O_RDONLY);
        ::dup2(null_input, 0);
        // The time limit counts the run's processor time, so a machine busy
        // with other work does not make a quick run look hung.
        const auto seconds = static_cast<rlim_t>(std::max(1.0, timeout_seconds));
        // At the soft limit the kernel sends SIGXCPU, at the hard limit a second later SIGKILL.
        // The limit counts whole seconds, which is why the timeout is raised to at least 1 before
        // the cast: 0.5 would become 0.
        const struct rlimit processor { seconds, seconds + 1 };
        ::setrlimit(RLIMIT_CPU, &processor);
        // An ignored signal stays ignored across execv. With the default action the first write
        // past the limit would end the run by SIGXFSZ, and judge would report a crash instead of
        // looking at how the program handles the failed write.
        if (file_limit) {
            // Past the limit a write fails with EFBIG, as on a full disk it fails with ENOSPC.
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit { *file_limit, *file_limit };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The write ends were closed just above; if the parent kept them, the pipes would not report
    // their end after the run is over. An entry set to -1 later is skipped by poll, and open_count
    // says how many pipes are still being read.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[8192];
    // A run that waits without computing is caught by the clock: ten times
    // the limit.
    const auto started = std::chrono::steady_clock::now();
    // With the default timeout of 60 seconds a run may take 600 on the clock.
    const auto deadline = started + std::chrono::duration<double>(10 * timeout_seconds);
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The output still in the pipes is not read after a kill. judge looks at the two limit
            // flags before it looks at any text, so nothing is lost for the verdict.
            outcome.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // The memory is looked at several times a second: a run that grows
        // without bound is stopped before it takes the machine's memory.
        const std::uint64_t resident = resident_kib(pid);
        // resident_kib gives 0 once the process has ended, so the largest value seen is kept
        // instead of the latest.
        outcome.peak_kib = std::max(outcome.peak_kib, resident);
        if (resident > memory_limit_kib) {
            outcome.over_memory = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // Waits for output at most 50 ms, or less when the deadline is nearer. A run that prints
        // nothing is thus still looked at about twenty times a second, for its memory as well as
        // for the clock.
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 50))) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Asks for any event, not just POLLIN: when the other side has closed and no data is
            // left, poll reports POLLHUP alone, and the read below then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            // The end of the pipe (0) and a read error (below 0) are handled alike: the pipe is
            // closed and no longer counted. Output past the size kept is still read, because a
            // full pipe would stop the run in the middle of a write.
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
    // wait4 gives the usage of this one child. The sum over all children that getrusage offers
    // would mix the runs of several jobs.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    outcome.clock_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // User and system time together, with the microseconds turned into a fraction: 2 seconds and
    // 500000 microseconds give 2.5.
    outcome.processor_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (outcome.peak_kib > memory_limit_kib) outcome.over_memory = true;
    if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    // The processor time is compared again here, since the kernel's limit works in whole seconds:
    // with a timeout of 0.5 it stands at 1, so a run that ends by itself after 0.8 seconds is
    // caught by this line.
    if (outcome.signal == SIGXCPU || outcome.processor_seconds > timeout_seconds) outcome.timed_out = true;
    return outcome;
}

// Tally keeps its counts in a map with this type as key, so the order here is also the order in
// which the summary prints them. A new value needs its words in verdict_name.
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

// These words stand in the journal, in the fault reports and in the summary. The last value leaves
// the switch by break, so the function has a return on every path and, without a default, a
// compiler can still warn about a value that has no case.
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

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The texts a failed write leaves in a run's output.
bool mentions_write_failure(std::string_view text) {
    // Compares fixed words: the system's texts for a file past its limit and for a full disk, and
    // the program's messages about outputs. When a message is reworded its marker has to follow,
    // or exit 0 after that failure is taken for fine.
    for (std::string_view marker :
         {"File too large", "No space left", "Failed to write", "Failed to replace", "Output writer error",
          "Failed to open output", "Failed to create output"})
        if (contains(text, marker)) return true;
    return false;
}

// The lines of standard error that start with "Error: ".
std::vector<std::string_view> error_lines(std::string_view err) {
    // The views point into `err`, so that text has to outlive the list. The prefix counts just at
    // the start of a line, and a last line without a line feed is looked at too.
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

// The cast is needed because isalnum is defined for values of unsigned char: where char is signed,
// a byte of a UTF-8 character would be negative.
bool is_word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether a line holds the text a C++ exception carries (its what()), which
// says nothing to a user: the names of the standard library's throwing
// functions and exception types, and nlohmann::json's exception texts.
bool holds_exception_text(std::string_view line) {
    for (std::string_view marker :
         {"std::", "basic_string", "_M_", "vector::", "map::at", "[json.exception", "bad optional access",
          "bad_optional_access", "bad_variant_access", "bad_function_call", "bad_alloc",
          "bad_array_new_length", "bad_cast", "future_error", "cannot create std::vector",
          "bitset::", "deque::", "Unknown exception", "unknown exception"})
        if (contains(line, marker)) return true;
    // Whole words only: "stod" may stand in no word of a message, but a
    // model's names may hold it.
    for (std::string_view word : {"stoi", "stol", "stoul", "stoull", "stod", "stof", "stold"}) {
        // Goes on after a hit that lies inside a longer word. In "stodx: stod" the first hit is
        // followed by x and does not count, while the second stands between a blank and the end of
        // the line and does. In the same way "stol" is not found in "stold".
        for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
            const bool starts = at == 0 || !is_word_character(line[at - 1]);
            const bool ends = at + word.size() == line.size() || !is_word_character(line[at + word.size()]);
            if (starts && ends) return true;
        }
    }
    return false;
}

// The first match decides, so the order matters. The limits come before the crash test because
// run_binary ends such runs with SIGKILL, which would look like a crash. Exception texts come
// before the exit code because they are a fault with any code. A replaced earlier result cannot be
// seen from an Outcome; main finds it by comparing files.
Verdict judge(const Outcome& outcome) {
    if (outcome.over_memory) return Verdict::over_memory_limit;
    if (outcome.timed_out) return Verdict::over_time_limit;
    // Sanitizers write their reports to standard error. The one for undefined behaviour lets the
    // program go on by default, so its "runtime error:" may come with exit 0 and would not show in
    // the code or the signal.
    if (outcome.signal != 0 || contains(outcome.err, "ERROR: AddressSanitizer") ||
        contains(outcome.err, "ERROR: LeakSanitizer") || contains(outcome.err, "runtime error:"))
        return Verdict::crash;
    const auto errors = error_lines(outcome.err);
    for (std::string_view line : errors)
        if (holds_exception_text(line)) return Verdict::exception_text;
    if (outcome.code == 0) {
        if (!errors.empty()) return Verdict::exit_zero_after_error;
        // Both streams are searched for a write failure told without the "Error: " prefix; with
        // the prefix on standard error, the line above has already decided.
        return mentions_write_failure(outcome.out) || mentions_write_failure(outcome.err)
                   ? Verdict::success_with_write_error
                   : Verdict::fine;
    }
    // The refusal's line: the first line of standard error that starts so.
    std::string_view err = outcome.err;
    // Finds the prefix at the start of the text or right after a line feed. In the second case the
    // position is that of the line feed, and the step below moves past it: for "warn\nError: x"
    // find gives 4 and the line begins at 5.
    std::size_t at = err.starts_with("Error: ") ? 0 : err.find("\nError: ");
    if (at == std::string_view::npos) return Verdict::silent_refusal;
    if (at != 0) ++at;
    std::string_view line = err.substr(at);
    line = line.substr(0, line.find('\n'));
    // A line such as "Error: Model has errors:" with its details on the next lines passes, since
    // it ends with a colon and no blank after it. Just the first error line is judged in this way.
    if (line.ends_with("is missing or invalid") || contains(line, "run parse step") || line.ends_with(": ") ||
        line == "Error: ")
        return Verdict::error_without_cause;
    return Verdict::fine;
}

// One per command, changed by the jobs under report_mutex. exit_zero and refused need not add up
// to runs: a run ended by a signal has code -1 and counts in neither.
struct Tally {
    std::map<Verdict, std::size_t> verdicts;
    std::size_t runs = 0;
    std::size_t exit_zero = 0;
    std::size_t refused = 0;
    double most_processor_seconds = 0.0;
    double most_clock_seconds = 0.0;
    std::uint64_t peak_kib = 0;
};

// The values given here hold when an option is absent. The binary has no default, and
// parse_options gives no result without it.
struct Options {
    std::string binary;
    std::uint64_t seed = 1;
    std::size_t count = 20;
    double timeout = 60.0;
    std::uint64_t memory_mib = 2048;
    std::size_t jobs = 1;
    std::optional<fs::path> keep;
    std::optional<fs::path> journal;
    // Empty means all commands. The filter is applied after the cases have been drawn, so naming a
    // command does not change its inputs.
    std::vector<std::string> commands;
    std::size_t first_case = 1;
    // The largest size_t, so that no case number lies past it when --cases is absent.
    std::size_t last_case = static_cast<std::size_t>(-1);
    std::vector<fs::path> corpus;
};

// The words come in pairs, an option and its value. An option without a value at the end, an
// unknown option or a missing --binary gives no result, and main then prints the usage. Giving
// --command or --corpus again adds to a list; giving one of the others again replaces its value.
// --jobs 0 counts as 1.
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
            // strtoull leaves `end` at the first character after the digits, which has to be the
            // dash. "5-9" gives 5, then 9 from the character after the dash; "5" alone is turned
            // down.
            char* end = nullptr;
            options.first_case = std::strtoull(value, &end, 10);
            if (end == nullptr || *end != '-') return std::nullopt;
            options.last_case = std::strtoull(end + 1, nullptr, 10);
        } else if (word == "--corpus")
            options.corpus.emplace_back(value);
        else
            return std::nullopt;
    }
    if (options.binary.empty()) return std::nullopt;
    return options;
}

// One input: the seed's files, some of them mutated, in a fresh folder.
// Entries other than regular files made in a case's folder before its run.
struct Special {
    enum class Kind { fifo, link, folder };
    // Relative to the case's folder; make_specials joins the two.
    std::string name;
    Kind kind = Kind::folder;
    std::string target;  // what a link names
};

// Made inside a job when its turn comes, by mutated_input or failing_writes_input. `files` begins
// as a copy of the seed's map, so the changes leave the seed as it was for the cases after it.
// `seed` points into main's list of seeds, which must not grow or move while cases run.
struct Input {
    std::string description;
    std::map<std::string, std::string> files;
    std::string workspace;
    // The size in bytes up to which the run may write a file; empty for no limit.
    std::optional<rlim_t> file_limit;
    const Seed* seed = nullptr;
    std::vector<Special> specials;
};

// ---------------------------------------------------------------------------
// Input kinds the mutations above never make, one family each: number
// spellings (hexadecimal floats, out-of-range exponents, decimal commas, NaN
// and infinity forms), text encodings (byte-order marks, CR LF and CR line
// ends, UTF-16, Latin-1), names and lines of 10^4 to 10^7 characters,
// expressions and documents nested up to 10^5 deep, up to 10^5 equations,
// submodel chains, trees and cycles, meshes of up to 10^6 triangles, bent
// tori, non-finite and collinear corners, and hostile input and output
// paths (kHostilePaths). Each returns a short description of what it did.

enum class Family { numbers, encodings, long_text, nesting, equations, submodels, meshes, paths };
// Has to equal the number of Family values, because mutated_input turns a draw from 0 to 7 into a
// Family. A value added to the enum without raising this number would not be drawn.
constexpr std::size_t kFamilies = 8;

std::string_view family_name(Family family) {
    switch (family) {
        case Family::numbers:
            return "number spellings";
        case Family::encodings:
            return "encodings";
        case Family::long_text:
            return "long names and lines";
        case Family::nesting:
            return "deep nesting";
        case Family::equations:
            return "many equations";
        case Family::submodels:
            return "submodel structures";
        case Family::meshes:
            return "meshes";
        case Family::paths:
            break;
    }
    return "hostile paths";
}

// Whole numbers, decimals and exponents as people, programs and other
// locales write them, valid here or not.
constexpr std::array<std::string_view, 44> kNumberSpellings{"0x1p3",
                                                            "0x1.8p-2",
                                                            "0X1P+3",
                                                            "0x10",
                                                            "0x1p99999",
                                                            "1e999",
                                                            "-1e999",
                                                            "1e-999",
                                                            "1E+309",
                                                            "1,5",
                                                            "0,001",
                                                            "1.000,5",
                                                            "1e",
                                                            "1e+",
                                                            "NaN",
                                                            "nan",
                                                            "-nan",
                                                            "nan(0x7ff)",
                                                            "NAN",
                                                            "+nan",
                                                            "inf",
                                                            "-inf",
                                                            "Infinity",
                                                            "-Infinity",
                                                            "INF",
                                                            "1_000",
                                                            ".5",
                                                            "5.",
                                                            "+5",
                                                            "--5",
                                                            "4.9e-325",
                                                            "1.7976931348623159e308",
                                                            "2.4703282292062328e-324",
                                                            "\xd9\xa1\xd9\xa2",
                                                            "1'000",
                                                            "1 000",
                                                            "0b101",
                                                            "017",
                                                            "1d0",
                                                            "1.0f",
                                                            "\xc2\xbd",
                                                            "1e0000000000000000000001",
                                                            "00000000000000000000000000000001",
                                                            "-0"};

// Where a number token starts and ends in a text: a digit run with its
// decimal point and exponent, not inside a name.
std::vector<std::pair<std::size_t, std::size_t>> number_tokens(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> tokens;
    const auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    for (std::size_t i = 0; i < text.size();) {
        // Digits that follow a letter, another digit or an underscore are passed over, so a name
        // such as zq12 gives no token. In "2e-3+4" the tokens are 2e-3 and 4: a sign belongs to a
        // token just after an e, and a leading minus is left outside.
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0 || (i > 0 && name_char(text[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // The first character is known to be a digit, so by the time a sign is tested there is a
        // character before it and end - 1 lies inside the token.
        while (end < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.' ||
                text[end] == 'e' || text[end] == 'E' ||
                ((text[end] == '-' || text[end] == '+') && (text[end - 1] == 'e' || text[end - 1] == 'E'))))
            ++end;
        tokens.emplace_back(i, end);
        i = end;
    }
    return tokens;
}

// The UTF-8 text with each code point below 256 as one byte, others as '?'.
std::string to_latin1(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += text[i++];
        } else if ((byte & 0xe0) == 0xc0 && i + 1 < text.size()) {
            // Puts the five low bits of the first byte and the six of the second together: C3 A9
            // gives 3 * 64 + 41 = 233, which is E9, the letter é in Latin-1. Codes from 256 on
            // have no byte there and become a question mark.
            const unsigned code = ((byte & 0x1fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3fu);
            out += code < 256 ? static_cast<char>(code) : '?';
            i += 2;
        } else {
            // A longer sequence becomes a single question mark: its first byte is replaced and the
            // continuation bytes after it are skipped.
            out += '?';
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
        }
    }
    return out;
}

// The UTF-8 text as UTF-16 code units (code points past U+FFFF as pairs).
std::string to_utf16(std::string_view text, bool big_endian, bool mark) {
    // Works in two steps, code points first and units afterwards. The mark is simply U+FEFF put in
    // front, so it comes out in the byte order asked for: FF FE in little-endian, FE FF in
    // big-endian.
    std::vector<std::uint32_t> points;
    if (mark) points.push_back(0xfeff);
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The first byte alone decides the length. A byte that fits none of the first three
        // patterns is taken as the start of four.
        const std::size_t length = byte < 0x80             ? 1
                                   : (byte & 0xe0) == 0xc0 ? 2
                                   : (byte & 0xf0) == 0xe0 ? 3
                                                           : 4;
        std::uint32_t code = length == 1   ? byte
                             : length == 2 ? (byte & 0x1fu)
                             : length == 3 ? (byte & 0x0fu)
                                           : (byte & 0x07u);
        // The second condition stops at the end of the text when a sequence is cut short there.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
        points.push_back(code);
        i += length;
    }
    std::string out;
    const auto unit = [&](std::uint32_t u) {
        const char high = static_cast<char>((u >> 8) & 0xff);
        const char low = static_cast<char>(u & 0xff);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    };
    for (std::uint32_t code : points) {
        // Code points from U+10000 on need two units of ten bits each. U+1F600 less 0x10000 is
        // 0xF600; its upper bits, 0x3D, give D83D and its lower bits, 0x200, give DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xd800 + (code >> 10));
            unit(0xdc00 + (code & 0x3ff));
        } else {
            unit(code);
        }
    }
    return out;
}

// Looks at line feeds alone. A carriage return already in the text stays, so CR LF turned into CR
// LF once more becomes CR CR LF.
std::string with_line_ends(std::string_view text, std::string_view end) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += end;
        else
            out += c;
    }
    return out;
}

// A name of `length` letters and digits that starts with a letter.
std::string long_name(std::size_t length) {
    std::string name(length, 'n');
    // Puts a digit at places 1, 8, 15 and so on: a length of 10 gives n1nnnnnn8n. Place 0 is not
    // touched, so the name begins with a letter.
    for (std::size_t i = 1; i < length; i += 7) name[i] = static_cast<char>('0' + i % 10);
    return name;
}

// Forms of a path that a user, a script or an attacker may put in a
// workspace, relative to the workspace's folder unless absolute. Outputs are
// only ever given forms that stay inside the case's folder (or name a FIFO,
// a link or a folder made there): the pass must not write anywhere else.
// Inputs may also be given the absolute forms, which are only read.
constexpr std::array<std::string_view, 26> kHostilePaths{
    "",                            // 1 empty
    ".",                           // 2 the folder itself
    "..",                          // 3 the folder above
    "out/",                        // 4 a trailing separator
    "out//twice.csv",              // 5 doubled separators
    "./out/./dots.csv",            // 6 dot segments
    "out/../out/back.csv",         // 7 a segment undone
    "out dir/with space.csv",      // 8 spaces
    "line\nbreak.csv",             // 9 a line feed in a name
    "out\\back\\slash.csv",        // 10 Windows separators
    "C:\\Users\\x\\drive.csv",     // 11 a drive letter
    "\\\\server\\share\\unc.csv",  // 12 a network share
    "{long-name}",                 // 13 a name past the file system's 255 bytes
    "{long-path}",                 // 14 a path past PATH_MAX
    "{folder}",                    // 15 an existing folder
    "{workspace}",                 // 16 the workspace file itself
    "{input}",                     // 17 the input's data file
    "{link-to-workspace}",         // 18 a link to the workspace file
    "{dangling-link}",             // 19 a link to nothing
    "{link-loop}",                 // 20 two links naming each other
    "{fifo}",                      // 21 a FIFO nobody writes or reads
    "{input}/below.csv",           // 22 a file where a folder should be
    "{nul}",                       // 23 a NUL byte in the name
    "~/tilde.csv",                 // 24 a tilde that no shell expands
    "CON",                         // 25 a name Windows reserves
    "file:///tmp/url.csv"};        // 26 a URL

// Paths only ever read, for inputs.
constexpr std::array<std::string_view, 6> kReadOnlyPaths{
    "/dev/zero", "/dev/urandom", "/proc/self/mem", "/proc/self/fd/0", "/", "/etc/shadow"};

// 10^low to 10^high, evenly on a logarithmic scale.
std::size_t log_uniform(Mutator& m, double low, double high) {
    // u takes one of 1001 even steps from 0 to 1. For 4 and 7 the middle step gives 10^5.5, about
    // 316227, so half of the lengths lie below that; on a linear scale nearly all would be in the
    // millions.
    const double u = static_cast<double>(m.below(1001)) / 1000.0;
    return static_cast<std::size_t>(std::pow(10.0, low + (high - low) * u));
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    // The final size is known, so the memory is taken once instead of growing through as many as
    // 10^5 pieces or more.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Replaces up to `count` number tokens of the text with `spelling`; false
// when it has none.
bool respell_numbers(std::string& text, std::string_view spelling, Mutator& m, std::size_t count) {
    auto tokens = number_tokens(text);
    if (tokens.empty()) return false;
    std::vector<std::pair<std::size_t, std::size_t>> chosen;
    // The draws may pick the same token twice. Sorting and dropping the doubles leaves each place
    // once, so fewer than `count` numbers may change.
    for (std::size_t k = 0; k < count; ++k) chosen.push_back(tokens[m.below(tokens.size())]);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    // From the last place to the first: a replacement of another length moves the text behind it,
    // and the places still to come lie before it.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
        text.replace(it->first, it->second - it->first, spelling);
    return true;
}

// Every leaf of the document of the given kind.
void collect_leaves(Json& node, std::vector<Json*>& found, bool strings) {
    if (node.is_object() || node.is_array()) {
        // Keys are not leaves here, and neither null nor true and false is taken for either kind.
        // The pointers hold until the document changes.
        for (auto& child : node) collect_leaves(child, found, strings);
    } else if (strings ? node.is_string() : node.is_number()) {
        found.push_back(&node);
    }
}

// A flat grid of about `triangles` triangles in the x-y plane.
std::string grid_mesh(std::size_t triangles) {
    // A grid of side times side squares has two triangles per square, so the side is the root of
    // half the number. 1000000 gives 707 and in fact 999698 triangles. At least one square is
    // made.
    const auto side =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(triangles) / 2)));
    std::string obj = "o grid\n";
    char line[96];
    for (std::size_t j = 0; j <= side; ++j)
        for (std::size_t i = 0; i <= side; ++i) {
            std::snprintf(line, sizeof line, "v %.9g %.9g 0\n",
                          static_cast<double>(i) / static_cast<double>(side),
                          static_cast<double>(j) / static_cast<double>(side));
            obj += line;
        }
    for (std::size_t j = 0; j < side; ++j)
        for (std::size_t i = 0; i < side; ++i) {
            // Vertices are numbered from 1, row by row, with side + 1 in a row. For side 2 and i =
            // j = 1, a is 5 and b, the vertex one row on, is 8; the two triangles are 5 6 9 and 5
            // 9 8.
            const std::size_t a = 1 + j * (side + 1) + i;
            const std::size_t b = a + side + 1;
            std::snprintf(line, sizeof line, "f %zu %zu %zu\nf %zu %zu %zu\n", a, a + 1, b + 1, a, b + 1, b);
            obj += line;
        }
    return obj;
}

// A torus of n × k quads whose ring is bent out of its plane; a tube
// radius past the ring radius makes it pass through itself.
std::string bent_torus(std::size_t n, std::size_t k, double tube, double bend) {
    std::string obj = "o torus\n";
    char line[128];
    const double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < n; ++i) {
        const double phi = 2 * pi * static_cast<double>(i) / static_cast<double>(n);
        for (std::size_t j = 0; j < k; ++j) {
            const double theta = 2 * pi * static_cast<double>(j) / static_cast<double>(k);
            // The ring has radius 1. With a tube of 1.5 the inner side, where the cosine is -1,
            // comes to -0.5 and so lies beyond the axis.
            const double radius = 1 + tube * std::cos(theta);
            std::snprintf(line, sizeof line, "v %.12g %.12g %.12g\n", radius * std::cos(phi),
                          radius * std::sin(phi), tube * std::sin(theta) + bend * std::sin(2 * phi));
            obj += line;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t a = 1 + i * k + j;
            // The remainders join the last column to the first and, in the next line, the last
            // ring to the first. The surface closes without doubled vertices: with k = 3 the
            // neighbour of j = 2 is j = 0.
            const std::size_t b = 1 + i * k + (j + 1) % k;
            const std::size_t c = 1 + ((i + 1) % n) * k + (j + 1) % k;
            const std::size_t d = 1 + ((i + 1) % n) * k + j;
            std::snprintf(line, sizeof line, "f %zu %zu %zu %zu\n", a, b, c, d);
            obj += line;
        }
    return obj;
}

// Applies one family to an Input in place and returns the words for its description. It holds
// references, so the input, its list of specials and the generator have to outlive it. Changes to
// the workspace go through document() and store(), or directly to the text where the result need
// not be JSON. A kind that finds no place for its change says so in its description or turns to
// another place.
class FamilyInput {
  public:
    FamilyInput(Input& input, std::vector<Special>& specials, Mutator& m)
        : input_(input), specials_(specials), m_(m) {}

    std::string apply(Family family) {
        switch (family) {
            case Family::numbers:
                return numbers();
            case Family::encodings:
                return encodings();
            case Family::long_text:
                return long_text();
            case Family::nesting:
                return nesting();
            case Family::equations:
                return equations();
            case Family::submodels:
                return submodels();
            case Family::meshes:
                return meshes();
            case Family::paths:
                break;
        }
        return paths();
    }

  private:
    std::string& workspace() { return input_.files[input_.workspace]; }
    std::optional<Json> document() {
        // The last argument switches exceptions off: a text that is no JSON gives a discarded
        // value and so an empty result. A workspace from a corpus folder may be like that.
        Json parsed = Json::parse(workspace(), nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }
    void store(const Json& document) {
        // Invalid UTF-8 in a text value is replaced instead of causing an exception. The document
        // comes out on one line, so the layout of the seed's text is lost.
        workspace() = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::vector<std::string> files_ending(bool meshes) const {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : input_.files) {
            // Neither list holds the workspace or the .md files, so those are left alone by the
            // kinds that ask here for a data file or a mesh.
            if (name == input_.workspace || name.ends_with(".md")) continue;
            if (name.ends_with(".obj") == meshes) names.push_back(name);
        }
        return names;
    }
    // Changes the model code with `change`; false without one.
    template <class Change>
    bool change_code(Change change) {
        // Every step down is tested before it is taken, since reading a missing member with []
        // would make it. False means that there is no model code to change; it says nothing about
        // whether `change` had an effect.
        auto parsed = document();
        if (!parsed || !parsed->is_object() || !parsed->contains("modelling") ||
            !(*parsed)["modelling"].is_object() || !(*parsed)["modelling"].contains("modelCode") ||
            !(*parsed)["modelling"]["modelCode"].is_string())
            return false;
        std::string code = (*parsed)["modelling"]["modelCode"].get<std::string>();
        change(code);
        (*parsed)["modelling"]["modelCode"] = std::move(code);
        store(*parsed);
        return true;
    }
    // Appends lines to the model code.
    bool add_code(const std::string& lines) {
        // The line feed in front is for code whose last line has none: the first added line would
        // otherwise run on from it.
        return change_code([&](std::string& code) { code += "\n" + lines; });
    }

    std::string numbers() {
        const std::string spelling(kNumberSpellings[m_.below(kNumberSpellings.size())]);
        const std::string shown =
            "number " + Json(spelling).dump(-1, ' ', false, Json::error_handler_t::replace);
        const std::size_t count = 1 + m_.below(3);
        // Four places to put the spelling, and a fifth draw that goes straight to the end. A case
        // whose place is missing also goes to the end, where a number of the parsed workspace is
        // replaced.
        switch (m_.below(5)) {
            case 0:
                if (change_code([&](std::string& code) { respell_numbers(code, spelling, m_, count); }))
                    return shown + " in the model code";
                break;
            case 1:
                if (auto data = files_ending(false); !data.empty()) {
                    const std::string& name = data[m_.below(data.size())];
                    respell_numbers(input_.files[name], spelling, m_, count);
                    return shown + " in " + name;
                }
                break;
            case 2:
                if (auto meshes = files_ending(true); !meshes.empty()) {
                    const std::string& name = meshes[m_.below(meshes.size())];
                    respell_numbers(input_.files[name], spelling, m_, count);
                    return shown + " in " + name;
                }
                break;
            case 3:
                // Works on the raw text, so the spelling stands without quotes and the result may
                // no longer be JSON. The branch at the end differs: there the spelling becomes a
                // JSON text where a number was, and the document still parses.
                respell_numbers(workspace(), spelling, m_, count);
                return shown + " in the workspace text";
            default:
                break;
        }
        if (auto parsed = document()) {
            std::vector<Json*> leaves;
            collect_leaves(*parsed, leaves, false);
            if (!leaves.empty()) {
                *leaves[m_.below(leaves.size())] = spelling;
                store(*parsed);
                return shown + " as a workspace value";
            }
        }
        return shown + " (nowhere to put it)";
    }

    std::string encodings() {
        std::vector<std::string> names = files_ending(false);
        for (auto& mesh : files_ending(true)) names.push_back(mesh);
        // The workspace is taken half the time, and also when the seed has no other file to offer.
        const std::string name =
            names.empty() || m_.chance(0.5) ? input_.workspace : names[m_.below(names.size())];
        std::string& text = input_.files[name];
        switch (m_.below(9)) {
            case 0:
                text = "\xef\xbb\xbf" + text;
                return name + " with a byte-order mark";
            case 1:
                text = with_line_ends(text, "\r\n");
                return name + " with CR LF line ends";
            case 2:
                text = with_line_ends(text, "\r");
                return name + " with CR line ends";
            case 3:
                text = "\xef\xbb\xbf" + with_line_ends(text, "\r\n");
                return name + " with a byte-order mark and CR LF line ends";
            case 4:
                text = to_utf16(text, false, true);
                return name + " in UTF-16LE with a mark";
            case 5:
                text = to_utf16(text, true, true);
                return name + " in UTF-16BE with a mark";
            case 6:
                text = to_utf16(text, false, false);
                return name + " in UTF-16LE without a mark";
            case 7:
                // Characters Latin-1 has, so that the file differs from its UTF-8 form.
                if (name == input_.workspace)
                    add_code(
                        "// Temp\xc3\xa9rature en \xc2\xb0"
                        "C, \xc2\xb5mol\nparam(\xc3\xa9t\xc3\xa9, 1, '\xc2\xb0"
                        "C')\n");
                else if (!name.ends_with(".obj"))
                    input_.files[name] =
                        "Temp\xc3\xa9rature \xc2\xb0"
                        "C;\xc2\xb5\n" +
                        input_.files[name];
                input_.files[name] = to_latin1(input_.files[name]);
                return name + " in Latin-1";
            default: {
                // The marks go in front of the second line, where nothing reads them as the start
                // of a file. A text without a line feed gets them at its end.
                const std::size_t at = text.find('\n');
                text.insert(at == std::string::npos ? text.size() : at + 1, "\xef\xbb\xbf\xef\xbb\xbf");
                return name + " with byte-order marks after its first line";
            }
        }
    }

    std::string long_text() {
        // From 10,000 to 10,000,000 characters, one length for the whole case. A target that the
        // seed lacks sends the case to the end, where a text value of the workspace becomes the
        // long name.
        const std::size_t length = log_uniform(m_, 4, 7);
        const std::string size = " of " + std::to_string(length) + " characters";
        switch (m_.below(6)) {
            case 0: {
                const std::string name = long_name(length);
                // The name is used in an equation as well as declared, so both spellings have to
                // be read in full and found equal.
                if (add_code("param(" + name + ", 1)\nalgvar(zz_long)\nzz_long = " + name + " + 1\n"))
                    return "a component name" + size;
                break;
            }
            case 1:
                // Either one long sum or one long comment. Each " + 1" has four characters, hence
                // a quarter of the length as the number of repeats.
                if (add_code(m_.chance(0.5)
                                 ? "algvar(zz_line)\nzz_line = 1" + repeat(" + 1", length / 4) + "\n"
                                 : "// " + std::string(length, 'c') + "\n"))
                    return "a model line" + size;
                break;
            case 2:
                if (auto data = files_ending(false); !data.empty()) {
                    const std::string& name = data[m_.below(data.size())];
                    std::string& text = input_.files[name];
                    switch (m_.below(4)) {
                        case 0:
                            text = long_name(length) + text;
                            return "a title in " + name + size;
                        case 1:
                            text += std::string(length, '1') + "\n";
                            return "a number in " + name + size;
                        case 2:
                            text += "0" + repeat(",1", length / 2) + "\n";
                            return "a row of " + std::to_string(length / 2) + " cells in " + name;
                        default:
                            // Turns each line feed into a blank and adds a run of blanks, so the
                            // file has no line end left at all.
                            text = with_line_ends(text, " ") + std::string(length, ' ');
                            return name + " as one line" + size;
                    }
                }
                break;
            case 3:
                if (auto meshes = files_ending(true); !meshes.empty()) {
                    const std::string& name = meshes[m_.below(meshes.size())];
                    std::string& text = input_.files[name];
                    switch (m_.below(3)) {
                        case 0:
                            text = "g " + long_name(length) + "\n" + text;
                            return "a group name in " + name + size;
                        case 1:
                            // The digits stand behind the point, so the value stays near 0.111
                            // however long its text is.
                            text += "v 0." + std::string(length, '1') + " 0 0\n";
                            return "a coordinate in " + name + size;
                        default: {
                            std::string face = "f";
                            // The corners go round the indices 1 to 8 (k = 8 gives 1 again) until
                            // the line has reached the length.
                            for (std::size_t k = 0; face.size() < length; ++k)
                                face += " " + std::to_string(1 + k % 8);
                            text += face + "\n";
                            return "a face line in " + name + size;
                        }
                    }
                }
                break;
            default:
                break;
        }
        if (auto parsed = document()) {
            std::vector<Json*> leaves;
            collect_leaves(*parsed, leaves, true);
            if (!leaves.empty()) {
                *leaves[m_.below(leaves.size())] = long_name(length);
                store(*parsed);
                return "a workspace text" + size;
            }
        }
        return "nothing long (no place)";
    }

    std::string nesting() {
        // Half of the cases take the full 100000, the others 10^3 to 10^5. The nested text is made
        // by repeating pieces, so its depth costs no stack in this program.
        const std::size_t depth = m_.chance(0.5) ? 100000 : log_uniform(m_, 3, 5);
        const std::string deep = " nested " + std::to_string(depth) + " deep";
        std::string expression;
        std::string what;
        switch (m_.below(10)) {
            case 0:
                expression = repeat("(", depth) + "1" + repeat(")", depth);
                what = "parentheses";
                break;
            case 1:
                expression = repeat("-", depth) + "1";
                what = "unary minus";
                break;
            case 2:
                expression = repeat("abs(", depth) + "1" + repeat(")", depth);
                what = "function calls";
                break;
            case 3:
                expression = repeat("if(1 < 2; ", depth) + "1" + repeat("; 0)", depth);
                what = "if expressions";
                break;
            case 4:
                expression = repeat("1 + (", depth) + "1" + repeat(")", depth);
                what = "sums";
                break;
            case 5:
                expression = "1" + repeat(" ^ 1", depth);
                what = "a power tower";
                break;
            case 6:
                // The reader comes to the end of the line with all levels still open.
                expression = repeat("(", depth) + "1";
                what = "unclosed parentheses";
                break;
            case 7:
                // When the seed has no model code nothing was added, and the case goes on to nest
                // the workspace document instead.
                if (add_code("algvar(zz_deep)\n" + repeat("if (1 < 2)\n{\n", depth) + "zz_deep = 1\n" +
                             repeat("}\n", depth)))
                    return "statement blocks" + deep;
                [[fallthrough]];
            default: {
                // The workspace document itself.
                std::string& text = workspace();
                // The member is put into the text right behind the first brace, and its comma fits
                // because other members follow. It is not added to a parsed tree, since dumping
                // one recurses once per level and would need the stack for that depth here.
                const std::size_t brace = text.find('{');
                if (brace == std::string::npos) return "nothing nested (no object)";
                const bool arrays = m_.chance(0.5);
                text.insert(brace + 1, "\"deep\": " +
                                           (arrays ? repeat("[", depth) + repeat("]", depth)
                                                   : repeat("{\"a\":", depth) + "1" + repeat("}", depth)) +
                                           ",");
                return std::string(arrays ? "workspace arrays" : "workspace objects") + deep;
            }
        }
        if (add_code("algvar(zz_deep)\nzz_deep = " + expression + "\n")) return what + deep;
        return "nothing nested (no model code)";
    }

    std::string equations() {
        const std::size_t n = m_.chance(0.5) ? 100000 : log_uniform(m_, 3, 5);
        const std::string count = std::to_string(n);
        std::string code;
        std::string what;
        const auto name = [](std::size_t i) { return "zq" + std::to_string(i); };
        switch (m_.below(6)) {
            case 0:
                for (std::size_t i = 0; i < n; ++i) code += "algvar(" + name(i) + ")\n";
                // Writes the equations from the last to the second, so that each one uses a
                // variable whose own equation comes further down and nothing can be computed in
                // the order of the text. The loop tests i before lowering it: it ends after i = 1
                // and the unsigned counter does not wrap.
                for (std::size_t i = n; i-- > 1;) code += name(i) + " = " + name(i - 1) + " + 1\n";
                code += name(0) + " = 1\n";
                what = " equations in a chain written backwards";
                break;
            case 1:
                for (std::size_t i = 0; i < n; ++i)
                    code += "param(" + name(i) + ", " + std::to_string(i) + ")\n";
                what = " parameters";
                break;
            case 2:
                for (std::size_t i = 0; i < n; ++i)
                    code += "dervar(" + name(i) + ", 1)\nderiv(" + name(i) + ") = -" + name(i) + "\n";
                what = " derived variables";
                break;
            case 3:
                code = "algvar(zq)\n" + repeat("zq = 1\n", n);
                what = " equations of one variable";
                break;
            case 4:
                for (std::size_t i = 0; i < n; ++i) code += "algvar(" + name(i) + ")\n";
                // The remainder makes the last variable depend on the first, so there is no order
                // in which the equations can be solved one by one.
                for (std::size_t i = 0; i < n; ++i) code += name(i) + " = " + name((i + 1) % n) + "\n";
                what = " equations in a loop";
                break;
            default:
                // Each value needs the two before it: zq5 needs zq4 and zq3, and zq4 needs zq3
                // again. Following both references without keeping results takes a number of steps
                // that doubles every few equations. The values grow like the Fibonacci numbers and
                // pass the largest double long before the 100000th.
                code = "algvar(zq0)\nalgvar(zq1)\nzq0 = 1\nzq1 = 1\n";
                for (std::size_t i = 2; i < n; ++i)
                    code += "algvar(" + name(i) + ")\n" + name(i) + " = " + name(i - 1) + " + " +
                            name(i - 2) + "\n";
                what = " equations each summing the two before";
                break;
        }
        if (add_code(code)) return count + what;
        return "no equations (no model code)";
    }

    std::string submodels() {
        const auto template_name = [](std::size_t i) { return "Zs" + std::to_string(i); };
        std::vector<std::string> templates;
        // The structures hang from the template Zs0, so each case has to define that name. The
        // cases that want an array at the top replace this line.
        std::string instance = "model(zroot, Zs0)\n";
        std::string what;
        switch (m_.below(5)) {
            case 0: {
                // Besides small and very large depths there are 255, 256 and 257, around the range
                // of one byte. The last template of a chain has no child, so the chain ends.
                static const std::array<std::size_t, 8> depths{10, 100, 255, 256, 257, 1000, 10000, 100000};
                const std::size_t depth = depths[m_.below(depths.size())];
                for (std::size_t i = 0; i < depth; ++i)
                    templates.push_back("model(" + template_name(i) + ") {\nalgvar(v)\nv = 1\n" +
                                        (i + 1 < depth ? "model(c, " + template_name(i + 1) + ")\n" : "") +
                                        "}\n");
                what = "a chain of " + std::to_string(depth) + " templates";
                break;
            }
            case 1: {
                const std::size_t branches = 2 + m_.below(9);
                // Aims at 10^3 to 10^7 instances from a few lines of text. With 3 branches and a
                // target of 1000 the depth is 7, as log 1000 / log 3 is 6.29; the levels then hold
                // 1 + 3 + 9 + ... + 729 = 1093 instances below the root name.
                const double target = std::pow(10.0, 3.0 + static_cast<double>(m_.below(5)));
                const auto depth = static_cast<std::size_t>(
                    std::ceil(std::log(target) / std::log(static_cast<double>(branches))));
                for (std::size_t i = 0; i < depth; ++i)
                    templates.push_back("model(" + template_name(i) + ") {\nalgvar(v)\nv = 1\n" +
                                        (i + 1 < depth ? "model(c[" + std::to_string(branches) + "], " +
                                                             template_name(i + 1) + ")\n"
                                                       : "") +
                                        "}\n");
                what =
                    "a tree of " + std::to_string(branches) + " branches " + std::to_string(depth) + " deep";
                break;
            }
            case 2: {
                static const std::array<std::size_t, 4> lengths{1, 2, 3, 100};
                const std::size_t length = lengths[m_.below(lengths.size())];
                // The remainder makes the last template hold the first again, and with a length of
                // 1 a template holds itself. Half of the links are arrays of two, so the number of
                // instances would double at those levels as well as go on without end.
                for (std::size_t i = 0; i < length; ++i)
                    templates.push_back("model(" + template_name(i) + ") {\nalgvar(v)\nv = 1\nmodel(c" +
                                        (m_.chance(0.5) ? "[2]" : "") + ", " +
                                        template_name((i + 1) % length) + ")\n}\n");
                what = "a cycle of " + std::to_string(length) + " templates";
                break;
            }
            case 3: {
                // 4294967296 is 2^32 and 18446744073709551615 is 2^64 - 1, which become 0 and -1
                // when cut to 32 bits. The others ask what counts as a size at all: an exponent, a
                // negative number, zero, a hexadecimal number.
                static const std::array<std::string_view, 8> sizes{
                    "1000000", "1000001", "4294967296", "18446744073709551615", "1e30", "-1", "0", "0x10"};
                const std::string size(sizes[m_.below(sizes.size())]);
                templates.push_back("model(Zs0) {\nalgvar(v)\nv = 1\n}\n");
                instance = "model(zroot[" + size + "], Zs0)\n";
                what = "an instance array of " + size;
                break;
            }
            default: {
                // A sum over the leaves of a two-level tree, and a template
                // used before it is defined.
                instance =
                    "model(zroot[50], Zs0)\nalgvar(zz_total)\nzz_total = sum i in zroot { sum j in zroot[i].c { zroot[i].c[j].v } }\n";
                // 50 instances of Zs0 with 50 of Zs1 in each make the 2500 leaves. As v is 1 in
                // all of them, the sum is 2500 too.
                templates.push_back("model(Zs0) {\nmodel(c[50], Zs1)\n}\n");
                templates.push_back("model(Zs1) {\nalgvar(v)\nv = 1\n}\n");
                what = "sums over a tree of 2500 leaves";
                break;
            }
        }
        // Either order of definition and use is wanted for the chains, trees and cycles as well,
        // so half the time the templates are written in reverse.
        if (m_.chance(0.5)) std::reverse(templates.begin(), templates.end());
        std::string code;
        for (const auto& text : templates) code += text;
        if (add_code(code + instance)) return what;
        return "no submodels (no model code)";
    }

    std::string meshes() {
        auto names = files_ending(true);
        // A seed without a mesh gets a long text instead; its description still begins with the
        // name of this family.
        if (names.empty()) return long_text();
        const std::string& name = names[m_.below(names.size())];
        std::string& text = input_.files[name];
        switch (m_.below(5)) {
            case 0: {
                const std::size_t triangles = m_.chance(0.3) ? 1000000 : log_uniform(m_, 3, 6);
                text = grid_mesh(triangles);
                return name + " a grid of about " + std::to_string(triangles) + " triangles";
            }
            case 1: {
                // 0.3 is a plain ring. At 0.999 and 1.0 the inner side almost meets or just
                // touches the axis, and 1.5 takes it through to the other side. The sizes drawn
                // below run from 8 to 407 around and from 3 to 102 across.
                static const std::array<double, 4> tubes{0.3, 0.999, 1.0, 1.5};
                const std::size_t around = 8 + m_.below(400);
                const std::size_t across = 3 + m_.below(100);
                const double tube = tubes[m_.below(tubes.size())];
                text = bent_torus(around, across, tube, 0.1 * static_cast<double>(m_.below(20)));
                return name + " a bent torus of " + std::to_string(around * across) + " quads, tube " +
                       std::to_string(tube);
            }
            case 2: {
                static const std::array<std::string_view, 7> odd{"nan",   "-nan", "inf", "-inf",
                                                                 "1e309", "NaN",  "1e39"};
                std::string obj = text;
                const std::size_t count = 1 + m_.below(3);
                for (std::size_t k = 0; k < count; ++k) {
                    // Looks for a vertex line by the line feed before it, then moves on by up to 7
                    // more. The search stops when there are too few of them, and the mesh keeps
                    // the changes made so far.
                    std::size_t at = obj.find("\nv ");
                    for (std::size_t skip = m_.below(8); skip > 0 && at != std::string::npos; --skip)
                        at = obj.find("\nv ", at + 1);
                    if (at == std::string::npos) break;
                    obj.insert(at + 3, std::string(odd[m_.below(odd.size())]) + " ");
                    // The corner keeps three coordinates: its first one goes.
                    const std::size_t next = obj.find(' ', obj.find(' ', at + 3) + 1);
                    const std::size_t end = obj.find_first_of(" \n", next + 1);
                    if (next != std::string::npos && end != std::string::npos) obj.erase(next, end - next);
                }
                text = obj;
                return name + " with non-finite corners";
            }
            case 3: {
                // Triangles whose corners lie on one line, or coincide.
                std::string obj = "o line\n";
                const std::size_t count = 3 + m_.below(3000);
                // The points are (i, 2i, 0), so they lie on the line y = 2x and any three of them
                // span no area. In the faces, one in five names its first corner twice, the others
                // take three neighbours.
                for (std::size_t i = 0; i < count; ++i)
                    obj += "v " + std::to_string(i) + " " + std::to_string(2 * i) + " 0\n";
                for (std::size_t i = 1; i + 2 <= count; ++i)
                    obj += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
                           std::to_string(m_.chance(0.2) ? i : i + 2) + "\n";
                // The 7 characters left out are "o line" and its line feed, so the lines are added
                // to the old mesh without starting a new object.
                text = m_.chance(0.5) ? obj : text + obj.substr(7);
                return name + " with collinear corners";
            }
            default: {
                // Sizes that fit a double but not a float, or just do: 1e300 overflows in single
                // precision and 1e-300 becomes 0, while 3.4028235e38 is the largest float. 5e-324
                // is the smallest positive double, so even halving it gives 0.
                static const std::array<std::string_view, 6> scales{
                    "1e300", "1e-300", "3.4028235e38", "1e-45", "-1.7976931348623157e308", "5e-324"};
                const std::string scale(scales[m_.below(scales.size())]);
                text = "v 0 0 0\nv " + scale + " 0 0\nv 0 " + scale + " 0\nv 0 0 " + scale +
                       "\nf 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n";
                return name + " a tetrahedron of size " + scale;
            }
        }
    }

    // The path of a hostile form, making the entries it needs.
    std::string hostile_path(std::size_t form) {
        // `form` has to be an index of kHostilePaths; the read-only paths are handled by the
        // caller. A pattern in braces is built here, together with the entries it needs in
        // specials_, and the others are returned as they stand.
        const std::string_view pattern = kHostilePaths[form];
        const auto data = files_ending(false);
        const std::string input_file = data.empty() ? "obs.csv" : data.front();
        if (pattern == "{long-name}") return std::string(300, 'L') + ".csv";
        if (pattern == "{long-path}") {
            // 25 folder names of 200 letters with their separators make 5025 characters. Each name
            // is within the 255 bytes that a file system allows, while the whole is past the 4096
            // of PATH_MAX on Linux.
            std::string path;
            for (int k = 0; k < 25; ++k) path += std::string(200, static_cast<char>('a' + k)) + "/";
            return path + "deep.csv";
        }
        if (pattern == "{folder}") {
            specials_.push_back({"afolder", Special::Kind::folder, ""});
            return "afolder";
        }
        if (pattern == "{workspace}") return input_.workspace;
        if (pattern == "{input}") return input_file;
        if (pattern == "{input}/below.csv") return input_file + "/below.csv";
        if (pattern == "{link-to-workspace}") {
            // The target is the bare file name, because a relative link is followed from the
            // folder the link lies in, and this one is put beside the workspace.
            specials_.push_back(
                {"ws-link.csv", Special::Kind::link, fs::path(input_.workspace).filename().string()});
            if (fs::path(input_.workspace).has_parent_path())
                specials_.back().name = (fs::path(input_.workspace).parent_path() / "ws-link.csv").string();
            return specials_.back().name;
        }
        if (pattern == "{dangling-link}") {
            specials_.push_back({"dangling.csv", Special::Kind::link, "nowhere/nothing.csv"});
            return "dangling.csv";
        }
        if (pattern == "{link-loop}") {
            specials_.push_back({"loop-a.csv", Special::Kind::link, "loop-b.csv"});
            specials_.push_back({"loop-b.csv", Special::Kind::link, "loop-a.csv"});
            return "loop-a.csv";
        }
        if (pattern == "{fifo}") {
            specials_.push_back({"pipe.csv", Special::Kind::fifo, ""});
            return "pipe.csv";
        }
        // The length has to be given: made from the literal alone, the string would end at the NUL
        // and be just "nul". The 14 are 3 letters, the NUL and the 10 characters of hidden.csv.
        if (pattern == "{nul}") return std::string("nul\0hidden.csv", 14);
        return std::string(pattern);
    }

    std::string paths() {
        auto parsed = document();
        if (!parsed || !parsed->is_object() || !parsed->contains("datainouts") ||
            !(*parsed)["datainouts"].is_object())
            return "no paths (no data section)";
        Json& section = (*parsed)["datainouts"];
        // Outputs get most of the draws, as long as the chosen list is there. An entry that is no
        // object ends the case without a change.
        const bool output = m_.chance(0.7);
        Json& list = section[output ? "outputs" : "inputs"];
        if (!list.is_array() || list.empty()) return "no paths (no list)";
        Json& entry = list[m_.below(list.size())];
        if (!entry.is_object()) return "no paths (odd entry)";
        // The workspace's relative paths start from its own folder.
        const std::size_t form = m_.below(kHostilePaths.size() + (output ? 0 : kReadOnlyPaths.size()));
        // For an input, forms 0 to 25 come from the first table and 26 to 31 from the second, so
        // form 28 gives /proc/self/mem. For an output below() was given 26, which keeps the second
        // table out of reach.
        std::string path = form < kHostilePaths.size()
                               ? hostile_path(form)
                               : std::string(kReadOnlyPaths[form - kHostilePaths.size()]);
        // Paths of links and folders are made from the workspace's folder.
        const fs::path folder = fs::path(input_.workspace).parent_path();
        // Moves the entries made for this path under the workspace's folder, since the run looks
        // for them there. One whose name already begins with that folder, as the link to the
        // workspace does, is not moved twice.
        if (!folder.empty() && form < kHostilePaths.size() && kHostilePaths[form].starts_with("{")) {
            for (auto& special : specials_)
                if (!special.name.starts_with(folder.string()))
                    special.name = (folder / special.name).string();
        }
        entry["filePath"] = path;
        store(*parsed);
        // Counted from 1 here, so that the number agrees with the numbered notes beside
        // kHostilePaths.
        return std::string(output ? "output" : "input") + " path form " + std::to_string(form + 1);
    }

    Input& input_;
    std::vector<Special>& specials_;
    Mutator& m_;
};

// Applies one kind of change and returns. For a seed without a mesh, half the inputs come from a
// family, one in eight has settings at their limits and the remaining three in eight get a change
// of values or bytes. With a mesh, half of what the families leave goes to the OBJ file first.
Input mutated_input(const Seed& seed, Mutator& mutator) {
    Input input{.description = seed.name,
                .files = seed.files,
                .workspace = seed.workspace,
                .file_limit = {},
                .seed = &seed,
                .specials = {}};
    // Half the inputs are of the kinds of one family.
    if (mutator.chance(0.5)) {
        const auto family = static_cast<Family>(mutator.below(kFamilies));
        FamilyInput kinds(input, input.specials, mutator);
        const std::string what = kinds.apply(family);
        input.description += ": " + std::string(family_name(family)) + ": " + what;
        return input;
    }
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
        // A workspace that is no JSON goes on to the switch below, where the byte changes can
        // still be used on it.
        if (!document.is_discarded()) {
            const std::size_t changes = 1 + mutator.below(2);
            for (std::size_t n = 0; n < changes; ++n) mutator.mutate_settings(document);
            workspace = document.dump(-1, ' ', false, Json::error_handler_t::replace);
            input.description += ": settings at their limits";
            return input;
        }
    }
    // Without data files just the first three cases can come up. With them, two in five change the
    // workspace's values, one in five its bytes and two in five the bytes of a data file.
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
    Input input{.description = seed.name,
                .files = seed.files,
                .workspace = seed.workspace,
                .file_limit = {},
                .seed = &seed,
                .specials = {}};
    Json document = Json::parse(input.files[seed.workspace], nullptr, false);
    // The draw stands first, so it is made whether or not the workspace parses. A document that
    // does not parse has no paths to change and gets the size limit.
    if (mutator.chance(0.5) || document.is_discarded()) {
        // 0 to 511 bytes. With 0 the first byte written to a file already fails.
        input.file_limit = static_cast<rlim_t>(mutator.below(512));
        input.description += ": file size limit " + std::to_string(*input.file_limit);
        return input;
    }
    if (document.contains("datainouts") && document["datainouts"].contains("outputs"))
        for (Json& output : document["datainouts"]["outputs"])
            if (output.is_object() && output.contains("filePath") && output["filePath"].is_string())
                output["filePath"] = "blocked/" + output["filePath"].get<std::string>();
    // The outputs now lie below this name: out/sim.csv has become blocked/out/sim.csv. As
    // "blocked" is a regular file, no folder can be made there and opening the output has to fail.
    input.files["blocked"] = "a file where a folder should be\n";
    input.files[seed.workspace] = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    input.description += ": output folder is a file";
    return input;
}

// Makes the FIFOs, links and folders of an input in its case's folder.
void make_specials(const fs::path& folder, const std::vector<Special>& specials) {
    // Called after the input's files are in place. An entry that cannot be made, because its name
    // is taken or not allowed, is left out without a word, and the case runs with what is there.
    for (const Special& special : specials) {
        const fs::path at = folder / special.name;
        std::error_code ignored;
        fs::create_directories(at.parent_path(), ignored);
        switch (special.kind) {
            case Special::Kind::fifo:
                ::mkfifo(at.c_str(), 0600);
                break;
            case Special::Kind::link:
                fs::create_symlink(special.target, at, ignored);
                break;
            case Special::Kind::folder:
                fs::create_directories(at, ignored);
                break;
        }
    }
}

}  // namespace

// Collects the seeds, runs each chosen command once on each unchanged seed to learn which files it
// writes, then draws the cases command by command and lets the jobs work through them. All jobs of
// a command are joined before the next one starts. Returns 0 without a fault, 1 with one, and 2
// for a wrong call or when no work folder can be made.
int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: arborix_headless_fuzz --binary PATH [--seed N] [--count N] [--timeout SECONDS] "
                     "[--memory MIB] [--jobs N] [--keep DIR] [--journal FILE] [--command NAME]... "
                     "[--cases FIRST-LAST] [--corpus DIR]...\n";
        return 2;
    }
    // The list has to be complete before the first case is drawn: cases keep pointers into it, and
    // a draw picks a seed by its position. Adding a corpus folder therefore changes which inputs a
    // seed number gives.
    std::vector<Seed> seeds{built_in_seed(), built_in_mesh_seed()};
    for (const fs::path& folder : options->corpus) {
        if (auto seed = seed_from(folder))
            seeds.push_back(std::move(*seed));
        else
            std::cerr << "no workspace in " << folder << "\n";
    }

    // An array and not a pointer to the literal, because mkdtemp writes the folder's real name
    // over the X characters.
    char pattern[] = "/tmp/arborix-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 2;
    const fs::path work = pattern;
    // From MiB to the KiB of /proc: 2048 becomes 2097152.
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
            run_binary(options->binary, {std::string(command), (folder / seed.workspace).string()},
                       std::nullopt, options->timeout, memory_limit_kib);
            // How this first run ended is not judged. If it was refused, the list is short or
            // empty, and the later cases have fewer earlier results to protect.
            auto& written = seed.outputs[std::string(command)];
            for (const auto& [name, bytes] : files_under(folder))
                if (!seed.files.contains(name)) written.push_back(name);
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }

    // Draws just the plan: which seed, which generator seed, which verbosity. The content of a
    // case comes from a generator of its own, so how much one case draws does not touch the
    // others.
    Mutator mutator(options->seed);
    std::map<std::string_view, Tally> tallies;
    std::size_t faults = 0;
    std::size_t case_number = 0;
    // Guards what the jobs share: the tallies, the fault count, the journal, the lines on standard
    // output and the kept files.
    std::mutex report_mutex;
    std::ofstream journal;
    if (options->journal) journal.open(*options->journal, std::ios::app);
    for (const std::string_view command : kCommands) {
        // The inputs of this command, drawn in order. One in four has its
        // writes fail; the others are mutated.
        // Each input is made from a generator of its own, seeded in order, when
        // its run comes: the inputs (some of tens of megabytes) are never all
        // held at once.
        struct Case {
            std::size_t number = 0;
            std::uint64_t generator_seed = 0;
            const Seed* seed = nullptr;
            bool failing_writes = false;
            std::string_view verbosity;
        };
        std::vector<Case> cases;
        cases.reserve(options->count);
        for (std::size_t n = 0; n < options->count; ++n) {
            // All three draws are made before the range is tested, and for commands that are
            // filtered out further down as well. Skipping the draws together with the case would
            // change the cases after it.
            const Seed& seed = seeds[mutator.below(seeds.size())];
            const std::uint64_t generator_seed = mutator.draw();
            const std::string_view verbosity = kVerbosities[mutator.below(kVerbosities.size())];
            ++case_number;
            if (case_number < options->first_case || case_number > options->last_case) continue;
            // n counts from 0 within a command, so its fourth, eighth and twelfth cases and so on
            // have their writes fail.
            cases.push_back(Case{case_number, generator_seed, &seed, n % 4 == 3, verbosity});
        }
        if (!options->commands.empty() &&
            std::find(options->commands.begin(), options->commands.end(), command) == options->commands.end())
            continue;
        if (cases.empty()) continue;
        // The entry is made before the threads start. They get a reference to it and do not change
        // the map itself.
        Tally& tally = tallies[command];
        // Hands out the cases: each index goes to one job, and a job that gets an index past the
        // end is done. Jobs with quick runs thus take more cases.
        std::atomic<std::size_t> next{0};
        const auto work_through = [&] {
            for (std::size_t i = next++; i < cases.size(); i = next++) {
                const Case& item = cases[i];
                Mutator generator(item.generator_seed);
                const Input input = item.failing_writes ? failing_writes_input(*item.seed, generator)
                                                        : mutated_input(*item.seed, generator);
                // The number is unique over the whole pass, so jobs that run at the same time work
                // in different folders.
                const fs::path folder = work / ("case-" + std::to_string(item.number));
                for (const auto& [name, bytes] : input.files) write_bytes(folder / name, bytes);
                make_specials(folder, input.specials);
                if (auto found = input.seed->outputs.find(command); found != input.seed->outputs.end())
                    for (const std::string& name : found->second)
                        if (!input.files.contains(name))
                            write_bytes(folder / name, "earlier result: " + name + "\n");
                // Taken when everything is in place and before the run, so it covers the inputs as
                // well as the earlier results. The model-code.txt of validate-model is written
                // after this and is not compared.
                const std::map<std::string, std::string> before = files_under(folder);
                const auto run_started = std::chrono::steady_clock::now();
                std::vector<std::string> arguments{std::string(command), (folder / input.workspace).string()};
                // validate-model has no verbosity; it is given the workspace, or its model code alone.
                if (command == "validate-model") {
                    // About a third of the validate-model cases. If the input's workspace no
                    // longer parses or has no model code as text, the command gets the workspace
                    // after all.
                    if (item.verbosity == "quiet") {
                        const Json document = Json::parse(input.files.at(input.workspace), nullptr, false);
                        if (document.is_object() && document.contains("modelling") &&
                            document["modelling"].is_object() &&
                            document["modelling"].contains("modelCode") &&
                            document["modelling"]["modelCode"].is_string()) {
                            write_bytes(folder / "model-code.txt",
                                        document["modelling"]["modelCode"].get<std::string>());
                            arguments[1] = (folder / "model-code.txt").string();
                        }
                    }
                } else {
                    arguments.insert(arguments.end(), {"--verbosity", std::string(item.verbosity)});
                }
                const Outcome outcome = run_binary(options->binary, arguments, input.file_limit,
                                                   options->timeout, memory_limit_kib);
                Verdict verdict = judge(outcome);
                // A refusal leaves every file that was there before it byte for byte.
                std::string replaced;
                // A successful run may replace its results, so just refusals are compared, and
                // those with another fault already have their verdict.
                if (verdict == Verdict::fine && outcome.code > 0) {
                    const std::map<std::string, std::string> after = files_under(folder);
                    for (const auto& [name, bytes] : before) {
                        const auto now = after.find(name);
                        // A file that is gone counts like one with other bytes. Files that the run
                        // added are not looked at.
                        if (now == after.end() || now->second != bytes) {
                            replaced += (replaced.empty() ? "" : ", ") + name;
                            verdict = Verdict::earlier_result_replaced;
                        }
                    }
                }
                {
                    // Held for the whole report, so that the lines of two jobs do not mix. The
                    // runs and the file comparison are done outside it and can overlap.
                    std::lock_guard lock(report_mutex);
                    ++tally.runs;
                    ++tally.verdicts[verdict];
                    tally.most_processor_seconds =
                        std::max(tally.most_processor_seconds, outcome.processor_seconds);
                    tally.most_clock_seconds = std::max(tally.most_clock_seconds, outcome.clock_seconds);
                    tally.peak_kib = std::max(tally.peak_kib, outcome.peak_kib);
                    // A run that ended with 0 after using too much processor time is counted as
                    // over its limit and not as a success.
                    if (outcome.code == 0 && !outcome.timed_out) ++tally.exit_zero;
                    if (outcome.code > 0) ++tally.refused;
                    if (journal.is_open()) {
                        // From before the run until now, so it includes the file comparison and
                        // the wait for the lock and can exceed the clock time of the run itself.
                        const std::chrono::duration<double> took =
                            std::chrono::steady_clock::now() - run_started;
                        // std::endl flushes each line, so the journal is complete up to the last
                        // finished run if the pass is stopped.
                        journal << "case " << item.number << ' ' << command << " exit " << outcome.code
                                << " signal " << outcome.signal << ' ' << verdict_name(verdict) << ' '
                                << took.count() << " s " << (outcome.peak_kib >> 10) << " MiB" << std::endl;
                    }
                    if (verdict != Verdict::fine) {
                        ++faults;
                        std::cout << verdict_name(verdict) << ": " << command << " --verbosity "
                                  << item.verbosity << " (" << input.description << ", case " << item.number
                                  << ", exit " << outcome.code << ", signal " << outcome.signal << ", "
                                  << outcome.processor_seconds << " s processor, " << outcome.clock_seconds
                                  << " s clock, " << (outcome.peak_kib >> 10) << " MiB)\n";
                        if (!replaced.empty()) std::cout << "  changed: " << replaced << "\n";
                        if (!outcome.err.empty())
                            std::cout << "  stderr: " << outcome.err.substr(0, 400) << "\n";
                        std::cout.flush();
                        if (options->keep) {
                            // Written from the input in memory and not from the case's folder,
                            // since the run may have changed the files there.
                            const fs::path kept = *options->keep / folder.filename();
                            for (const auto& [name, bytes] : input.files) write_bytes(kept / name, bytes);
                            write_bytes(kept / "stderr.txt", outcome.err);
                            write_bytes(kept / "stdout.txt", outcome.out);
                        }
                    }
                }
                // The form with an error code is used because an exception that leaves a thread's
                // function ends the whole program. What cannot be removed here is tried again with
                // the work folder at the end.
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        };
        std::vector<std::thread> workers;
        // This thread works too, so one thread fewer than --jobs is started, and not more than
        // there are cases: 8 jobs with 3 cases give 2 threads and this one.
        for (std::size_t j = 1; j < std::min(options->jobs, cases.size()); ++j)
            workers.emplace_back(work_through);
        work_through();
        // The jobs use cases, next and tally by reference, so they have to be finished before
        // these go out of scope at the end of the round.
        for (auto& worker : workers) worker.join();
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);

    std::cout << "seed " << options->seed << ", " << options->count << " inputs per command, " << seeds.size()
              << " seed workspace(s)\n";
    // The map is sorted by name, so the commands come in alphabetical order here and not in the
    // order they ran.
    for (const auto& [command, tally] : tallies) {
        std::cout << command << ": " << tally.runs << " runs, " << tally.exit_zero << " exit 0, "
                  << tally.refused << " refused";
        for (const auto& [verdict, count] : tally.verdicts)
            if (verdict != Verdict::fine) std::cout << ", " << count << " " << verdict_name(verdict);
        std::cout << "; longest run " << tally.most_processor_seconds << " s processor, "
                  << tally.most_clock_seconds << " s clock; most memory " << (tally.peak_kib >> 10)
                  << " MiB\n";
    }
    std::cout << faults << " fault(s)\n";
    return faults == 0 ? 0 : 1;
}
