// The fuzz and fault-injection pass of the headless commands: the real
// executable run on mutated workspaces and data files, and on runs whose
// writes fail (a file size limit stands in for a full disk; an output folder
// that is a file). Every run is judged from outside, as a user sees it:
//   - crash: ended by a signal, or a sanitizer report;
//   - silent refusal: a non-zero exit without an "Error: " line on standard
//     error (at every verbosity);
//   - error without its cause: an "Error: " line that stops where the reason
//     should follow ("is missing or invalid", "run parse step", a trailing
//     ": ");
//   - success with a write error: exit 0 while a write failed;
//   - over the time limit: more than --timeout seconds of processor time, or
//     ten times that on the clock (killed; its input kept for a person to
//     judge whether the run is legitimately long).
// The first four are faults: the program exits 1 when any was seen and keeps
// the inputs of each under --keep. The mutations come from one seeded
// generator, so a seed and a count name a pass exactly.
//
// Usage: arborix_headless_fuzz --binary PATH [--seed N] [--count N]
//        [--timeout SECONDS] [--jobs N] [--keep DIR] [--journal FILE]
//        [--command NAME]... [--cases FIRST-LAST] [--corpus DIR]...
// Each corpus folder holds one workspace (*.arbx) and the files it names by
// relative paths; a small built-in workspace with every section is always a
// seed. --count is the number of inputs per command. --jobs runs that many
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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// One seed: the workspace's relative name and every file of its folder.
struct Seed {
    std::string name;
    std::string workspace;  // relative path of the *.arbx
    std::map<std::string, std::string> files;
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

  private:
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
    std::string out;
    std::string err;
};

Outcome run_binary(const std::string& binary, const std::vector<std::string>& args, std::optional<rlim_t> file_limit,
                   double timeout_seconds) {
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(10 * timeout_seconds);
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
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
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (outcome.signal == SIGXCPU) outcome.timed_out = true;
    return outcome;
}

enum class Verdict { fine, crash, silent_refusal, error_without_cause, success_with_write_error, over_time_limit };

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
        case Verdict::success_with_write_error:
            return "exit 0 with a write error";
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

Verdict judge(const Outcome& outcome) {
    if (outcome.timed_out) return Verdict::over_time_limit;
    if (outcome.signal != 0 || contains(outcome.err, "ERROR: AddressSanitizer") ||
        contains(outcome.err, "ERROR: LeakSanitizer") || contains(outcome.err, "runtime error:"))
        return Verdict::crash;
    if (outcome.code == 0)
        return mentions_write_failure(outcome.out) || mentions_write_failure(outcome.err)
                   ? Verdict::success_with_write_error
                   : Verdict::fine;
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
};

struct Options {
    std::string binary;
    std::uint64_t seed = 1;
    std::size_t count = 20;
    double timeout = 20.0;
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
};

Input mutated_input(const Seed& seed, Mutator& mutator) {
    Input input{.description = seed.name, .files = seed.files, .workspace = seed.workspace, .file_limit = {}};
    std::string& workspace = input.files[seed.workspace];
    std::vector<std::string> data;
    for (const auto& [name, bytes] : seed.files)
        if (name != seed.workspace && !name.ends_with(".md")) data.push_back(name);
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
    Input input{.description = seed.name, .files = seed.files, .workspace = seed.workspace, .file_limit = {}};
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
                     "[--jobs N] [--keep DIR] [--journal FILE] [--command NAME]... "
                     "[--cases FIRST-LAST] [--corpus DIR]...\n";
        return 2;
    }
    std::vector<Seed> seeds{built_in_seed()};
    for (const fs::path& folder : options->corpus) {
        if (auto seed = seed_from(folder))
            seeds.push_back(std::move(*seed));
        else
            std::cerr << "no workspace in " << folder << "\n";
    }

    char pattern[] = "/tmp/arborix-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 2;
    const fs::path work = pattern;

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
                const auto run_started = std::chrono::steady_clock::now();
                const Outcome outcome =
                    run_binary(options->binary,
                               {std::string(command), (folder / input.workspace).string(), "--verbosity",
                                std::string(item.verbosity)},
                               input.file_limit, options->timeout);
                const Verdict verdict = judge(outcome);
                {
                    std::lock_guard lock(report_mutex);
                    ++tally.runs;
                    ++tally.verdicts[verdict];
                    if (outcome.code == 0 && !outcome.timed_out) ++tally.exit_zero;
                    if (outcome.code > 0) ++tally.refused;
                    if (journal.is_open()) {
                        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - run_started;
                        journal << "case " << item.number << ' ' << command << " exit " << outcome.code << " signal "
                                << outcome.signal << ' ' << verdict_name(verdict) << ' ' << took.count() << " s"
                                << std::endl;
                    }
                    if (verdict != Verdict::fine) {
                        const bool fault = verdict != Verdict::over_time_limit;
                        if (fault) ++faults;
                        std::cout << verdict_name(verdict) << ": " << command << " --verbosity " << item.verbosity
                                  << " (" << input.description << ", case " << item.number << ", exit "
                                  << outcome.code << ", signal " << outcome.signal << ")\n";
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
        std::cout << "\n";
    }
    std::cout << faults << " fault(s)\n";
    return faults == 0 ? 0 : 1;
}
