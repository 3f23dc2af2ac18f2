// What the command-line runs leave and say when things go wrong, seen from
// outside as a user sees it: the real executable, killed in the middle of a
// run, or writing onto a file system that refuses more bytes (a file size
// limit stands in for a full disk), given output paths that would destroy the
// workspace, an input or another output, or a data file that is not there;
// and the rows of the library solvers for a model without derived
// variables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/service/runs/lifecycle_workspace.hpp"
#include "tests/support/program_paths.hpp"

namespace arborix::cli {
namespace run_outcomes_test {

namespace fs = std::filesystem;
using runs::test::Kind;
using runs::test::read_file;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Reads both pipes to their end (a child that fills one pipe while the
// other is read must not hang the test).
void drain(int out_fd, int err_fd, Outcome& outcome) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// Starts the executable with its output on pipes (never a file: a file size
// limit must bind the run's own files only).
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

Child spawn(const std::vector<std::string>& args, std::optional<rlim_t> file_size_limit = std::nullopt) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    std::vector<std::string> words{ARBORIX_CLI_BINARY};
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
        if (file_size_limit) {
            // Past the limit a write fails with EFBIG, as on a full disk it fails with ENOSPC.
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit {*file_size_limit, *file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return {pid, out[0], err[0]};
}

Outcome finish(Child child) {
    Outcome outcome;
    drain(child.out, child.err, outcome);
    int status = 0;
    if (::waitpid(child.pid, &status, 0) == child.pid)
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

Outcome run(const std::vector<std::string>& args, std::optional<rlim_t> file_size_limit = std::nullopt) {
    return finish(spawn(args, file_size_limit));
}

// The small workspace of every run kind, with the given outputs.
struct Workspace {
    runs::test::TempDir dir;
    record::Json document = record::parse_json(runs::test::kLifecycleWorkspace).value();
    std::string path;

    explicit Workspace(record::Json outputs, double till = 4) {
        document["datainouts"]["outputs"] = std::move(outputs);
        document["simulation"]["simulationTill"] = till;
        dir.write("obs.csv", runs::test::kLifecycleObservations);
        path = dir.write("lifecycle.arbx", document.dump());
    }
};

record::Json output(std::string_view type, const std::string& path) {
    record::Json output = {{"id", std::string(type) + path},
                           {"name", std::string(type) + " output"},
                           {"type", type},
                           {"filePath", path},
                           {"formatSettings", {{"delimiter", "Comma (,)"}}},
                           {"enabled", true}};
    if (type == "Simulation") {
        output["selectedColumns"] = {{"y", true}};
        output["outputInterval"] = 0;
    } else if (type == "Sensitivity") {
        output["morrisScreeningSettings"] = {{"samplesEnabled", true}, {"rankingEnabled", true}};
    } else if (type == "Uncertainty") {
        output["uncertaintySettings"] = {{"summaryOutput", true}};
    }
    return output;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a run's new content is being written in the folder: the temporary
// files of staged output have short names of one form, whatever their target.
bool any_temporary_in(const fs::path& folder) {
    for (const std::string& entry : names_in(folder))
        if (entry.starts_with(".arborix-") && entry.ends_with(".tmp")) return true;
    return false;
}

// kill -9 of a running simulation leaves the earlier result byte for byte;
// the next run removes what the killed one left and writes its own result.
TEST(RunOutcomes, AKilledSimulationLeavesTheEarlierResult) {
    record::Json long_output = output("Simulation", "result.csv");
    long_output["outputInterval"] = 10000;
    // Ten million steps: far longer than the moment the test waits for.
    Workspace workspace(record::Json::array({long_output}), 1e7);
    const std::string earlier = "t,y\n0,0\n1,0.5\n";
    const std::string result = workspace.dir.write("result.csv", earlier);

    Child child = spawn({"run-simulation", workspace.path});
    ASSERT_GT(child.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!any_temporary_in(workspace.dir.path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(any_temporary_in(workspace.dir.path())) << "the run never started its output";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child.pid, SIGKILL);
    const Outcome killed = finish(child);
    EXPECT_EQ(killed.code, 128 + SIGKILL);
    EXPECT_EQ(read_file(result), earlier);

    Workspace short_run(record::Json::array({output("Simulation", "result.csv")}));
    fs::copy_file(short_run.path, workspace.path, fs::copy_options::overwrite_existing);
    const Outcome next = run({"run-simulation", workspace.path, "--verbosity", "quiet"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(read_file(result), "t,y\n0,0\n1,0.5\n2,1\n3,1.5\n4,2\n");
    EXPECT_EQ(names_in(workspace.dir.path()), (std::vector<std::string>{"lifecycle.arbx", "obs.csv", "result.csv"}));
}

// An error is told once and wrapped once: one "Error: " on standard error,
// never "... failed: ... failed: ..." nor a simulation error inside another.
void expect_wrapped_once(const std::string& err) {
    const auto occurrences = [&err](std::string_view part) {
        std::size_t count = 0;
        for (std::size_t at = err.find(part); at != std::string::npos; at = err.find(part, at + part.size()))
            ++count;
        return count;
    };
    EXPECT_EQ(occurrences("Error: "), 1U) << err;
    EXPECT_LE(occurrences("failed: "), 1U) << err;
    EXPECT_LE(occurrences("Simulation error: "), 1U) << err;
}

// A write that fails in any run kind ends the run as failed, exit 1, with the
// writer's error on standard error at every verbosity and no success line;
// the earlier result stays whole.
TEST(RunOutcomes, AFailedWriteFailsEveryRunKind) {
    struct Case {
        Kind kind;
        std::string command;
        std::string type;
        std::string error_part;
        std::vector<std::string> verbosities;
    };
    const std::string simulation_error = "Output writer error for window 'cli-lifecycle': Failed to write to '";
    const std::vector<Case> cases = {
        {Kind::simulation, "run-simulation", "Simulation", simulation_error, {"quiet", "normal"}},
        {Kind::calibration, "run-calibration", "Calibration", "File too large", {"quiet"}},
        {Kind::sensitivity, "run-sensitivity", "Sensitivity", "File too large", {"normal"}},
        {Kind::uncertainty, "run-uncertainty", "Uncertainty", "File too large", {"quiet"}},
    };
    for (const Case& c : cases) {
        for (const std::string& verbosity : c.verbosities) {
            SCOPED_TRACE(c.command + " " + verbosity);
            Workspace workspace(record::Json::array({output(c.type, "result.csv")}));
            const std::string earlier(64, 'e');
            const std::string result = workspace.dir.write("result.csv", earlier);
            const Outcome outcome = run({c.command, workspace.path, "--verbosity", verbosity}, 12);
            EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
            EXPECT_TRUE(outcome.err.starts_with("Error: ")) << outcome.err;
            expect_wrapped_once(outcome.err);
            EXPECT_NE(outcome.err.find(c.error_part), std::string::npos) << outcome.err;
            EXPECT_EQ(outcome.out.find("completed successfully"), std::string::npos) << outcome.out;
            EXPECT_EQ(read_file(result), earlier);
        }
    }
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : names_in(folder)) contents[name] = read_file((folder / name).string());
    return contents;
}

// A calibration output asking for every static file (evaluations, best-fit
// state, confidence) and for every moving-window file.
record::Json calibration_output_with_every_file(const std::string& path) {
    record::Json out = output("Calibration", path);
    out["staticCalibrationSettings"] = {{"bestFitStateEnabled", true}, {"confidenceInformationEnabled", true}};
    out["movingWindowCalibrationSettings"] = {{"entirePeriodStateEnabled", true},
                                              {"perWindowStateEnabled", true},
                                              {"perWindowEvaluationsEnabled", true},
                                              {"confidenceInformationEnabled", true}};
    return out;
}

// A run refused before its first step (settings its check refuses, a
// simulation that cannot start) leaves every earlier output file byte for
// byte and nothing else in the folder, at every verbosity; the same outputs
// in a run that succeeds do replace them (the control below), so the earlier
// files are the ones a refused run would have written. Each refusal is a test
// of its own: each starts the executable twice, and they run side by side.
struct RefusedRunCase {
    std::string name;
    std::string command;
    std::function<void(record::Json&)> change;
    std::string error_part;
};

void PrintTo(const RefusedRunCase& c, std::ostream* out) { *out << c.name; }

std::vector<RefusedRunCase> refused_run_cases() {
    using Change = std::function<void(record::Json&)>;
    const auto calibration = [](const char* key, record::Json value) -> Change {
        return [key = std::string(key), value](record::Json& document) {
            document["calibration"]["optimiserParameters"]["Simplex"][key] = value;
        };
    };
    const auto sce = [](std::uint64_t complexes) -> Change {
        return [complexes](record::Json& document) {
            document["calibration"]["optimiser"] = "ShuffledComplexEvolution";
            document["calibration"]["optimiserParameters"]["ShuffledComplexEvolution"] = {
                {"accuracy", 1e-6}, {"maxEvaluations", 20}, {"complexes", complexes}};
        };
    };
    return {
        {"accuracy 0", "run-calibration", calibration("accuracy", 0), "Calibration failed: "},
        {"maximum evaluations 0", "run-calibration", calibration("maxEvaluations", 0), "Calibration failed: "},
        {"no complexes", "run-calibration", sce(0), "complexes"},
        {"too many complexes", "run-calibration", sce(1000000), "complexes"},
        {"no enabled objective variable", "run-calibration",
         [](record::Json& document) { document["calibration"]["objectiveVariables"][0]["enabled"] = false; }, ""},
        {"no enabled optimiser variable", "run-calibration",
         [](record::Json& document) { document["calibration"]["optimiserVariables"][0]["enabled"] = false; }, ""},
        {"an optimiser variable the model lacks", "run-calibration",
         [](record::Json& document) { document["calibration"]["optimiserVariables"][0]["variableName"] = "zz"; }, ""},
        {"a moving window of no size", "run-calibration",
         [](record::Json& document) {
             document["calibration"]["method"] = "Moving window calibration";
             document["calibration"]["movingWindowSettings"] = {{"start", 0},
                                                                {"period", 0},
                                                                {"windowSize", 0},
                                                                {"calculateConfidenceInformation", true},
                                                                {"optimiserVariableInitialisation", "Fixed values"}};
         },
         "Moving window calibration failed validation: "},
        {"From after Till", "run-simulation",
         [](record::Json& document) { document["simulation"]["simulationFrom"] = 5; }, ""},
        {"a negative step", "run-simulation",
         [](record::Json& document) { document["simulation"]["solverSettings"]["Euler"]["stepSize"] = -1; }, ""},
    };
}

// The case's name as a test name: its words run together, each capitalised.
std::string test_name_of(const ::testing::TestParamInfo<RefusedRunCase>& info) {
    std::string name;
    bool word_start = true;
    for (const char c : info.param.name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_start = false;
    }
    return name;
}

class RunOutcomesRefused : public ::testing::TestWithParam<RefusedRunCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, RunOutcomesRefused, ::testing::ValuesIn(refused_run_cases()), test_name_of);

TEST_P(RunOutcomesRefused, ARefusedRunLeavesEveryEarlierOutputFileByteForByte) {
    const RefusedRunCase& c = GetParam();
    for (const std::string verbosity : {"quiet", "normal"}) {
        SCOPED_TRACE(c.name + " " + verbosity);
        Workspace workspace(record::Json::array(
            {calibration_output_with_every_file("result.csv"), output("Simulation", "simulated.csv")}));
        workspace.document["calibration"]["staticSettings"]["calculateConfidenceInformation"] = true;
        c.change(workspace.document);
        workspace.dir.write("lifecycle.arbx", workspace.document.dump());
        for (const char* name : {"result.csv", "result_state.csv", "result_confidence.csv", "simulated.csv",
                                 "result_window1.csv", "result_window1_state.csv"})
            workspace.dir.write(name, std::string("earlier ") + name + "\n");
        const auto earlier = folder_contents(workspace.dir.path());
        const Outcome outcome = run({c.command, workspace.path, "--verbosity", verbosity});
        EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
        EXPECT_TRUE(outcome.err.starts_with("Error: ")) << outcome.err;
        expect_wrapped_once(outcome.err);
        EXPECT_NE(outcome.err.find(c.error_part), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out.find("completed successfully"), std::string::npos) << outcome.out;
        EXPECT_EQ(folder_contents(workspace.dir.path()), earlier);
    }
}

// The control of the refused runs: the same outputs replace the earlier files
// when the run succeeds.
TEST(RunOutcomes, ARunThatSucceedsReplacesTheEarlierOutputFiles) {
    for (const std::string command : {"run-calibration", "run-simulation"}) {
        SCOPED_TRACE(command);
        Workspace workspace(record::Json::array(
            {calibration_output_with_every_file("result.csv"), output("Simulation", "simulated.csv")}));
        const std::string name = command == "run-calibration" ? "result.csv" : "simulated.csv";
        const std::string path = workspace.dir.write(name, "earlier\n");
        const Outcome outcome = run({command, workspace.path, "--verbosity", "quiet"});
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        EXPECT_NE(read_file(path), "earlier\n");
    }
}

// A run whose files cannot all be written (a file size limit lets the
// smaller files of the run through and stops a larger one) fails with the
// file's name and the system's reason, never with a success line, and
// publishes none of its files: every file of an earlier run stays as it was.
TEST(RunOutcomes, ARunThatCannotWriteOneFileLeavesEveryFileOfTheEarlierRun) {
    struct Case {
        std::string name;
        std::string command;
        record::Json outputs;
        std::function<void(record::Json&)> change;
    };
    record::Json morris = output("Sensitivity", "result.csv");
    morris["morrisScreeningSettings"] = {{"samplesEnabled", true}, {"rankingEnabled", true}, {"effectEnabled", true}};
    record::Json uncertainty = output("Uncertainty", "result.csv");
    uncertainty["uncertaintySettings"] = {{"summaryOutput", true}, {"targetComponentUncertaintyOutput", true}};
    const std::vector<Case> cases = {
        {"static calibration", "run-calibration", record::Json::array({calibration_output_with_every_file("result.csv")}),
         [](record::Json& document) {
             document["calibration"]["staticSettings"]["calculateConfidenceInformation"] = true;
         }},
        {"moving-window calibration", "run-calibration",
         record::Json::array({calibration_output_with_every_file("result.csv")}),
         [](record::Json& document) {
             document["calibration"]["method"] = "Moving window calibration";
             document["calibration"]["movingWindowSettings"] = {{"start", 0},
                                                                {"period", 2},
                                                                {"windowSize", 2},
                                                                {"calculateConfidenceInformation", true},
                                                                {"optimiserVariableInitialisation", "Fixed values"}};
         }},
        // Morris draws its trajectories afresh each run, so the sizes of its
        // files must not depend on the draw, or the limit measured from one run
        // could let every file of the next through: a model linear in both
        // factors on two levels 0 and 3 writes the same digits whatever is drawn.
        {"Morris screening", "run-sensitivity", record::Json::array({morris}),
         [](record::Json& document) {
             document["modelling"]["modelCode"] =
                 "indepvar(t)\nparam(k, 0.5)\nparam(a, 1)\nalgvar(y)\ny = a + k + t\n";
             document["sensitivity"]["morrisScreeningSettings"]["resolution"] = 2;
             for (record::Json& source : document["sensitivity"]["sourceComponents"]) {
                 source["uniformMinimum"] = 0;
                 source["uniformMaximum"] = 3;
             }
         }},
        {"uncertainty", "run-uncertainty", record::Json::array({uncertainty}), [](record::Json&) {}},
    };
    for (const Case& c : cases) {
        for (const std::string verbosity : {"quiet", "normal"}) {
            SCOPED_TRACE(c.name + " " + verbosity);
            Workspace workspace(c.outputs);
            c.change(workspace.document);
            workspace.dir.write("lifecycle.arbx", workspace.document.dump());
            // A run without a limit names the files and their sizes.
            const Outcome whole = run({c.command, workspace.path, "--verbosity", "quiet"});
            ASSERT_EQ(whole.code, 0) << whole.err;
            std::uintmax_t smallest = UINTMAX_MAX;
            std::uintmax_t largest = 0;
            std::size_t files = 0;
            for (const std::string& name : names_in(workspace.dir.path())) {
                if (name == "lifecycle.arbx" || name == "obs.csv") continue;
                ++files;
                const std::uintmax_t size = fs::file_size(workspace.dir.path() / name);
                smallest = std::min(smallest, size);
                largest = std::max(largest, size);
                workspace.dir.write(name, "earlier " + name + "\n");
            }
            ASSERT_GE(files, 2u);
            ASSERT_LT(smallest + 1, largest);
            const auto earlier = folder_contents(workspace.dir.path());
            const Outcome outcome =
                run({c.command, workspace.path, "--verbosity", verbosity}, (smallest + largest) / 2);
            EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
            EXPECT_TRUE(outcome.err.starts_with("Error: ")) << outcome.err;
            EXPECT_NE(outcome.err.find("': File too large"), std::string::npos) << outcome.err;
            EXPECT_EQ(outcome.out.find("completed successfully"), std::string::npos) << outcome.out;
            EXPECT_EQ(folder_contents(workspace.dir.path()), earlier);
        }
    }
}

// A run with light and its diagnostics trace: a refused run (a simulation
// that cannot start or whose step is negative, a scene whose leaf has an
// infinite area, an analysis whose target the model lacks) leaves the earlier
// trace and results byte for byte; a run that succeeds replaces the trace.
TEST(RunOutcomes, ARefusedRunWithLightLeavesTheEarlierDiagnosticsTrace) {
    using Change = std::function<void(record::Json&)>;
    struct Case {
        std::string name;
        std::string command;
        Change change;
    };
    const Change uncertainty = [](record::Json& document) {
        document["uncertainty"] = {
            {"simulationNumber", 2},
            {"sourceComponents",
             {{{"variableName", "seconds_per_day"}, {"enabled", true}, {"distributionType", "Uniform"},
               {"uniformMinimum", 86000}, {"uniformMaximum", 87000}}}},
            {"targetComponents",
             {{{"variableName", "A"}, {"enabled", true}, {"intervalType", "Fixed value"}, {"interval", 0.5}}}}};
        record::Json out = output("Uncertainty", "results/uncertainty.csv");
        document["datainouts"]["outputs"].push_back(out);
    };
    const std::vector<Case> cases = {
        {"From after Till", "run-simulation",
         [](record::Json& document) { document["simulation"]["simulationFrom"] = 2; }},
        // Refused after the light of the first instant was computed.
        {"a negative step", "run-simulation",
         [](record::Json& document) { document["simulation"]["solverSettings"]["Euler"]["stepSize"] = -1; }},
        {"a leaf of infinite area", "run-simulation",
         [](record::Json& document) {
             document["modelling"]["modelScene"]["nodes"]["leaf1"]["dimensions"]["cuboid"] = {
                 {"length", 1e308}, {"width", 1e308}, {"height", 0.002}};
         }},
        {"an uncertainty target the model lacks", "run-uncertainty",
         [&](record::Json& document) {
             uncertainty(document);
             document["uncertainty"]["targetComponents"][0]["variableName"] = "nope";
         }},
    };
    const auto prepare = [](runs::test::TempDir& dir, const Change& change) {
        const fs::path example = fs::path(ARBORIX_SOURCE_DIR) / "examples/canopy_light.arbx";
        record::Json document = record::parse_json(read_file(example.string())).value();
        change(document);
        return dir.write("canopy_light.arbx", document.dump());
    };
    const std::vector<std::string> light_options = {"--light-global-ray-count", "200", "--light-diagnostics-jsonl"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runs::test::TempDir dir;
        const std::string workspace = prepare(dir, c.change);
        fs::create_directories(dir.path() / "results");
        const std::string trace = dir.write("trace.jsonl", "earlier trace\n");
        dir.write("results/canopy_light.csv", "earlier results\n");
        dir.write("results/uncertainty.csv", "earlier uncertainty\n");
        const auto earlier = folder_contents(dir.path() / "results");
        std::vector<std::string> args = {c.command, workspace, "--verbosity", "quiet"};
        args.insert(args.end(), light_options.begin(), light_options.end());
        args.push_back(trace);
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
        EXPECT_TRUE(outcome.err.starts_with("Error: ")) << outcome.err;
        EXPECT_EQ(read_file(trace), "earlier trace\n");
        EXPECT_EQ(folder_contents(dir.path() / "results"), earlier);
        for (const std::string& name : names_in(dir.path()))
            EXPECT_FALSE(name.starts_with(".arborix-")) << name;
    }
    // The control: the same runs with their settings intact replace the trace.
    for (const std::string command : {"run-simulation", "run-uncertainty"}) {
        SCOPED_TRACE(command);
        runs::test::TempDir dir;
        const std::string workspace = prepare(dir, command == "run-uncertainty" ? uncertainty : Change([](record::Json&) {}));
        const std::string trace = dir.write("trace.jsonl", "earlier trace\n");
        std::vector<std::string> args = {command, workspace, "--verbosity", "quiet"};
        args.insert(args.end(), light_options.begin(), light_options.end());
        args.push_back(trace);
        const Outcome outcome = run(args);
        ASSERT_EQ(outcome.code, 0) << outcome.err;
        const std::string lines = read_file(trace);
        EXPECT_TRUE(lines.starts_with("{")) << lines.substr(0, 200);
        EXPECT_GE(std::count(lines.begin(), lines.end(), '\n'), 24);
    }
}

// The evaluations a detailed calibration printed ("Evaluation N - Objective = ...").
std::size_t evaluation_lines(const std::string& out) {
    std::size_t count = 0;
    for (std::size_t at = out.find("Evaluation "); at != std::string::npos; at = out.find("Evaluation ", at + 1))
        if ((at == 0 || out[at - 1] == '\n') && out.find(" - Objective = ", at) < out.find('\n', at)) ++count;
    return count;
}

// A calibration that cannot write one of its files has failed already: it
// stops at its next evaluation instead of running all the others, and says
// which file and why. (The best-fit state file is rewritten at every new best
// evaluation; a file size limit below its size stops the first rewrite.)
TEST(RunOutcomes, ACalibrationStopsAtTheFirstFileItCannotWrite) {
    record::Json out = output("Calibration", "result.csv");
    out["staticCalibrationSettings"] = {{"bestFitStateEnabled", true}, {"confidenceInformationEnabled", false}};
    out["stateModelComponents"] = {{"y", true}};
    Workspace workspace(record::Json::array({out}), 400);
    workspace.document["calibration"]["optimiserParameters"]["Simplex"]["maxEvaluations"] = 200;
    workspace.dir.write("lifecycle.arbx", workspace.document.dump());

    const Outcome whole = run({"run-calibration", workspace.path, "--verbosity", "detailed"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    ASSERT_GT(evaluation_lines(whole.out), 10u) << whole.out;
    ASSERT_GT(fs::file_size(workspace.dir.path() / "result_state.csv"), 2000u);

    const Outcome failed = run({"run-calibration", workspace.path, "--verbosity", "detailed"}, 1000);
    EXPECT_EQ(failed.code, 1) << failed.out << failed.err;
    EXPECT_TRUE(failed.err.starts_with("Error: Calibration output incomplete: ")) << failed.err;
    EXPECT_NE(failed.err.find("': File too large"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.out.find("completed successfully"), std::string::npos) << failed.out;
    EXPECT_LE(evaluation_lines(failed.out), 2u) << failed.out;
}

// Output paths that would destroy the workspace, an input or another output
// are refused before the run, at every verbosity; nothing is touched.
TEST(RunOutcomes, OutputPathsThatWouldDestroyAFileAreRefused) {
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        std::string error;  // after "Error: ", with {dir} for the workspace's folder
        std::string verbosity;
    };
    const std::vector<Case> cases = {
        {"the workspace", {"lifecycle.arbx"}, "Output file '{dir}/lifecycle.arbx' is the workspace file", "quiet"},
        {"an input", {"obs.csv"}, "Output file '{dir}/obs.csv' is the data file of input 'Observations'", "normal"},
        {"an input through '..'",
         {"sub/../obs.csv"},
         "Output file '{dir}/sub/../obs.csv' is the data file of input 'Observations'",
         "quiet"},
        {"an input through a link",
         {"link.csv"},
         "Output file '{dir}/link.csv' is the data file of input 'Observations'",
         "normal"},
        {"two outputs on one file",
         {"out.csv", "./out.csv"},
         "Output files '{dir}/out.csv' and '{dir}/./out.csv' are the same file",
         "quiet"},
    };
    for (const Case& c : cases) {
        {
            const std::string& verbosity = c.verbosity;
            SCOPED_TRACE(c.name + " " + verbosity);
            record::Json outputs = record::Json::array();
            for (const std::string& path : c.paths) outputs.push_back(output("Simulation", path));
            Workspace workspace(std::move(outputs));
            fs::create_symlink("obs.csv", workspace.dir.path() / "link.csv");
            const std::string workspace_text = read_file(workspace.path);
            const Outcome outcome = run({"run-simulation", workspace.path, "--verbosity", verbosity});
            std::string expected = "Error: " + c.error + "\n";
            const std::string folder = workspace.dir.path().string();
            for (std::size_t at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}"))
                expected.replace(at, 5, folder);
            EXPECT_EQ(outcome.code, 1);
            EXPECT_EQ(outcome.err, expected);
            EXPECT_EQ(read_file(workspace.path), workspace_text);
            EXPECT_EQ(read_file(workspace.dir.file("obs.csv")), runs::test::kLifecycleObservations);
            EXPECT_FALSE(fs::exists(workspace.dir.path() / "out.csv"));
            EXPECT_FALSE(fs::exists(workspace.dir.path() / "sub"));
        }
    }
}

// A data file that is not there: the error says so, in the words of the run,
// at every verbosity.
TEST(RunOutcomes, AMissingDataFileIsTheErrorsCause) {
    for (const std::string verbosity : {"quiet"}) {
        SCOPED_TRACE(verbosity);
        Workspace workspace(record::Json::array());
        fs::remove(workspace.dir.path() / "obs.csv");
        const Outcome outcome = run({"run-calibration", workspace.path, "--verbosity", verbosity});
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err, "Error: Objective input 'Observations' could not be read: file not found at '" +
                                   workspace.dir.file("obs.csv") + "'\n");
    }
}

// A model over the element limits is refused by validate-model and by every
// run kind at the line that passes the limit, before any element is built:
// two families, each within the limit, were built (a million components) and
// the model accepted, also when a for statement declared one; of two arrays,
// or of the elements of a loop, the first was built before the second was
// refused, as were the slots of topology paths through loop elements and
// the elements of loops over filled slots.
TEST(RunOutcomes, AModelOverTheElementLimitsIsRefusedByEveryCommand) {
    const std::string head =
        "indepvar(t)\nparam(k, 0.5)\nparam(a, 1)\nalgvar(y)\ny = a * k * t\n";  // lines 1-5
    // Lines 6-11, 12-17 and 6-18.
    const std::string plant = "model(Leaf) {\nparam(m, 1)\n}\nmodel(Plant) {\nmodel(leaf[?], Leaf)\n}\n";
    const std::string paths_through_loop =
        "model(s[1], Leaf)\nfor i in s\n{\nmodel(p[i], Plant)\n}\nmodel(q, Plant)\n";
    const std::string slot_loop =
        "model(Leaf) {\nparam(m, 1)\n}\nmodel(Big) {\nmodel(leaf[600000], Leaf)\n}\nmodel(Plant) {\n"
        "model(slot[?], Leaf)\nfor i in slot\n{\nmodel(b[i], Big)\n}\n}\n";
    const struct {
        const char* what;
        std::string code;
        std::string message;
    } models[] = {
        {"two families", head + "param(x[999999], 1)\nparam(z[2], 1)\n",
         "Line 7: Indexed component families would create more than 1000000 elements."},
        {"two arrays", head + "model(Leaf) {\nparam(m, 1)\n}\nmodel(b[2], Leaf)\nmodel(c[999999], Leaf)\n",
         "Line 10: Submodel expansion would create more than 1000000 instance elements."},
        {"a family of a for statement",
         head + "param(n[1], 1)\nfor i in n\n{\nparam(x[999999], 1)\n}\nparam(z[2], 1)\n",
         "Line 11: Indexed component families would create more than 1000000 elements."},
        {"instances of loop elements",
         head +
             "model(Leaf) {\nparam(m, 1)\n}\nmodel(Half) {\nmodel(leaf[500000], Leaf)\n}\nmodel(s[2], Leaf)\n"
             "for i in s\n{\nmodel(t[i], Half)\n}\n",
         "Line 15: Submodel expansion would create more than 1000000 instance elements."},
        // A topology path through p[0], the plant of a loop element, beside
        // one of another plant, in both orders.
        {"a path through a loop element, then another",
         head + plant + paths_through_loop + "model(p[0].leaf[600000])\nmodel(q.leaf[400000])\n",
         "Line 19: Submodel expansion would create more than 1000000 instance elements."},
        {"a path, then one through a loop element",
         head + plant + paths_through_loop + "model(q.leaf[400000])\nmodel(p[0].leaf[600000])\n",
         "Line 19: Submodel expansion would create more than 1000000 instance elements."},
        // A template's loop over its slot, filled with one leaf: the loop's
        // element declares 600,001 elements; an array of 400,000 before or after.
        {"a loop over a filled slot, then an array",
         head + slot_loop + "model(p, Plant)\nmodel(p.slot[1])\nmodel(c[400000], Leaf)\n",
         "Line 21: Submodel expansion would create more than 1000000 instance elements."},
        {"an array, then a loop over a filled slot",
         head + slot_loop + "model(c[400000], Leaf)\nmodel(p, Plant)\nmodel(p.slot[1])\n",
         "Line 21: Submodel expansion would create more than 1000000 instance elements."},
    };
    for (const auto& model : models) {
        Workspace workspace(record::Json::array());
        workspace.document["modelling"]["modelCode"] = model.code;
        workspace.dir.write("lifecycle.arbx", workspace.document.dump());
        for (const std::string command :
             {"validate-model", "run-simulation", "run-calibration", "run-sensitivity", "run-uncertainty"}) {
            SCOPED_TRACE(std::string(model.what) + ", " + command);
            const Outcome outcome = run({command, workspace.path});
            EXPECT_EQ(outcome.code, 1);
            EXPECT_NE((outcome.out + outcome.err).find(model.message), std::string::npos)
                << outcome.out << outcome.err;
        }
    }
}

// A workspace whose model text is over the size limit of every model text
// is refused by validate-model and every run kind with one line, before the
// text is read as model text: 17 MB of comment lines once ran for a minute
// and more at gigabytes of memory, and the run then "completed".
TEST(RunOutcomes, AModelTextOverTheSizeLimitIsRefusedByEveryCommand) {
    std::string code = "indepvar(t)\nparam(k, 0.5)\nparam(a, 1)\nalgvar(y)\ny = a * k * t\n";
    const std::string comment = "// " + std::string(96, 'c') + "\n";
    while (code.size() <= (std::size_t{16} << 20)) code += comment;
    Workspace workspace(record::Json::array({output("Simulation", "result.csv")}));
    workspace.document["modelling"]["modelCode"] = code;
    workspace.dir.write("lifecycle.arbx", workspace.document.dump());
    for (const std::string command :
         {"validate-model", "run-simulation", "run-calibration", "run-sensitivity", "run-uncertainty"}) {
        SCOPED_TRACE(command);
        const Outcome outcome = run({command, workspace.path});
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(
            outcome.err,
            "Error: Invalid modelling.modelCode: the text is larger than 16 MiB, the limit for model code\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(fs::exists(workspace.dir.path() / "result.csv"));
    }
}

// Settings at the limits of their ranges end the run at once with one error
// line naming the setting: an accuracy no step can meet (the run would
// otherwise go on for some 1e16 steps) and an evaluation limit whose kept
// evaluations could never fit in memory.
TEST(RunOutcomes, SettingsThatCouldNeverFinishEndWithTheirError) {
    struct Case {
        std::string command;
        std::string setting;
        record::Json value;
        std::string error;
    };
    const Case cases[] = {
        {"run-simulation", "accuracy", 1e-30,
         "Error: Simulation error: SimulationError { error: LSODAError, description: \"Accuracy "
         "0.000000000000000000000000000001 is below the resolution of the run's numbers: no step that advances "
         "the time axis at 0 can meet it.\" }\n"},
        {"run-calibration", "maxEvaluations", 1'000'000'000'000'000,
         "Error: Calibration failed: The maximum number of evaluations should be at most 1000000, got "
         "1000000000000000: every evaluation is kept in memory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Workspace workspace(record::Json::array({output("Simulation", "result.csv")}));
        workspace.document["simulation"]["solver"] = "RK4Adaptive";
        if (c.setting == "accuracy")
            workspace.document["simulation"]["solverSettings"]["RK4Adaptive"]["accuracy"] = c.value;
        else
            workspace.document["calibration"]["optimiserParameters"]["Simplex"]["maxEvaluations"] = c.value;
        workspace.dir.write("lifecycle.arbx", workspace.document.dump());
        const Outcome outcome = run({c.command, workspace.path, "--verbosity", "quiet"});
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err, c.error);
    }
}

// The Bdf and Dae solvers have nothing to integrate in a model without
// derived variables: they evaluate it at the start and at till (with a
// storage interval at every storage time), as every other solver records.
TEST(RunOutcomes, BdfAndDaeWriteTheirRowsForAModelWithoutDerivedVariables) {
    for (const std::string solver : {"Bdf", "Dae"}) {
        SCOPED_TRACE(solver);
        Workspace workspace(record::Json::array({output("Simulation", "result.csv")}));
        workspace.document["simulation"]["solver"] = solver;
        workspace.dir.write("lifecycle.arbx", workspace.document.dump());
        const Outcome outcome = run({"run-simulation", workspace.path, "--verbosity", "quiet"});
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        const std::string rows = read_file(workspace.dir.file("result.csv"));
        // Euler writes "t,y\n0,0\n1,0.5\n2,1\n3,1.5\n4,2\n" for the same run.
        EXPECT_EQ(rows, "t,y\n0,0\n4,2\n");
    }
}

}  // namespace
}  // namespace arborix::cli
