// A run's result set is always whole and current: its publication replaces
// every file its outputs own, taking away those of an earlier run that it does
// not write, and a run stopped at any step of that publication leaves, for
// the next reader, the whole earlier set or the whole new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/files/files.hpp"
#include "tests/service/runs/lifecycle_workspace.hpp"

namespace arborix::runs::test {
namespace run_result_sets_test {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::set<std::string> kInputs = {"a.arbx", "b.arbx", "obs.csv", "obs_b.csv", "lifecycle.arbx"};

// The files of the folder that no run reads: its results and the user's
// other files, without the temporaries a stopped writer leaves for the next
// one's clean-up.
Files results(const fs::path& folder) {
    Files found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (kInputs.contains(name) || (name.starts_with(".arborix-") && name.ends_with(".tmp"))) continue;
        found[name] = read_file(entry.path().string());
    }
    return found;
}

record::Json output_of(Kind kind, const std::string& path) {
    const char* type = kind == Kind::calibration   ? "Calibration"
                       : kind == Kind::sensitivity ? "Sensitivity"
                       : kind == Kind::uncertainty ? "Uncertainty"
                                                   : "Simulation";
    return {{"id", "out"},
            {"name", "out"},
            {"type", type},
            {"filePath", path},
            {"formatSettings", {{"delimiter", "Comma (,)"}}},
            {"enabled", true}};
}

// A static calibration with its state and confidence files.
void static_calibration(record::Json& document, record::Json& output) {
    document["calibration"]["staticSettings"]["calculateConfidenceInformation"] = true;
    output["staticCalibrationSettings"] = {{"bestFitStateEnabled", true},
                                           {"confidenceInformationEnabled", true}};
}

// A moving-window calibration of windows `size` long every `period` over
// 0..4, with every file of its windows.
void moving_window(record::Json& document, record::Json& output, double period, double size) {
    document["calibration"]["method"] = "Moving window calibration";
    document["calibration"]["movingWindowSettings"] = {{"start", 0},
                                                       {"period", period},
                                                       {"windowSize", size},
                                                       {"calculateConfidenceInformation", true},
                                                       {"optimiserVariableInitialisation", "bestValues"}};
    output["movingWindowCalibrationSettings"] = {{"entirePeriodStateEnabled", true},
                                                 {"perWindowStateEnabled", true},
                                                 {"perWindowEvaluationsEnabled", true},
                                                 {"confidenceInformationEnabled", true}};
}

void local_analysis(record::Json& document, record::Json& output) {
    document["sensitivity"]["method"] = "Local analysis";
    output["localAnalysisSettings"] = {{"rankingEnabled", true}, {"identifiabilityEnabled", true}};
}

// The workspace of the lifecycle tests with one output of `kind` at
// "{folder}/out.csv", changed by `change`, saved as `name`.
std::string save_workspace(const TempDir& dir, const std::string& name, Kind kind,
                           const std::function<void(record::Json&, record::Json&)>& change) {
    record::Json document = record::parse_json(kLifecycleWorkspace).value();
    record::Json output = output_of(kind, dir.file("out.csv"));
    change(document, output);
    document["datainouts"]["outputs"] = record::Json::array({output});
    return dir.write(name, document.dump());
}

struct Console {
    std::vector<std::string> lines;
    ConsoleSink sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    // Whether `texts` appear in this order, each within a line.
    bool in_order(const std::vector<std::string>& texts) const {
        std::size_t at = 0;
        for (const std::string& line : lines)
            if (at < texts.size() && line.find(texts[at]) != std::string::npos) ++at;
        return at == texts.size();
    }
};

// A run writes its outputs' files and takes away those an earlier run of the
// same outputs wrote and it does not (printing each), and leaves every file
// it does not own: the user's, another output's, a name only like its own.
TEST(RunResultSets, ARunTakesAwayTheFilesOfItsOutputsThatItDoesNotWrite) {
    struct Case {
        std::string name;
        Kind kind;
        std::function<void(record::Json&, record::Json&)> change;
        std::string observations;
        std::vector<std::string> earlier;  // files of an earlier run and the user's, before the run
        std::vector<std::string> removed;
        std::vector<std::string> lines;  // in this order, "{dir}" the folder
    };
    const std::string user_files[] = {"out_notes.csv", "out_window.csv", "out_window2x.csv",
                                      "out_window_state.txt"};
    const std::vector<Case> cases = {
        {"a static calibration whose confidence step fails",
         Kind::calibration,
         static_calibration,
         "t,y\n0,0\n1,0.5\n2,1e999\n3,1.5\n4,2\n",
         {"out.csv", "out_state.csv", "out_confidence.csv"},
         {"out_confidence.csv"},
         {"Confidence calculations error: ",
          "Static confidence output '{dir}/out_confidence.csv' not written",
          "Removed earlier output file '{dir}/out_confidence.csv' (not written by this run)",
          "Calibration completed successfully"}},
        {"a static calibration without its state and window files",
         Kind::calibration,
         [](record::Json&, record::Json& output) {
             output["staticCalibrationSettings"] = {{"bestFitStateEnabled", false}};
         },
         std::string(kLifecycleObservations),
         {"out_state.csv", "out_window1.csv", "out_window01_confidence.csv", "out_window12_state.csv"},
         {"out_state.csv", "out_window1.csv", "out_window01_confidence.csv", "out_window12_state.csv"},
         {"Removed earlier output file '{dir}/out_state.csv' (not written by this run)"}},
        {"a moving window of fewer windows",
         Kind::calibration,
         [](record::Json& document, record::Json& output) { moving_window(document, output, 2, 2); },
         std::string(kLifecycleObservations),
         {"out_window1.csv", "out_window3.csv", "out_window3_state.csv", "out_window3_confidence.csv",
          "out_window10.csv"},
         {"out_window3.csv", "out_window3_state.csv", "out_window3_confidence.csv", "out_window10.csv"},
         {"Removed earlier output file '{dir}/out_window3.csv' (not written by this run)"}},
        {"a Morris screening after other methods",
         Kind::sensitivity,
         [](record::Json&, record::Json&) {},
         std::string(kLifecycleObservations),
         {"out.csv", "out_fast_samples.csv", "out_local_y.csv", "out_local_ranking.csv",
          "out_morris_effects_k.csv"},
         {"out_fast_samples.csv", "out_local_y.csv", "out_local_ranking.csv", "out_morris_effects_k.csv"},
         {"Removed earlier output file '{dir}/out_fast_samples.csv' (not written by this run)"}},
        {"an uncertainty analysis of fewer targets",
         Kind::uncertainty,
         [](record::Json&, record::Json&) {},
         std::string(kLifecycleObservations),
         {"out.csv", "out_k.csv", "out_a.csv"},
         {"out_k.csv", "out_a.csv"},
         {"Removed earlier output file '{dir}/out_k.csv' (not written by this run)"}},
    };
    for (const Case& c : cases) {
        for (const bool window : {false, true}) {
            SCOPED_TRACE(c.name + (window ? " (window)" : " (command line)"));
            TempDir dir;
            const std::string folder = dir.path().string();
            // Another output's own file keeps its content even where its name is one of this output's.
            const std::string workspace =
                save_workspace(dir, "lifecycle.arbx", c.kind,
                               [&](auto& document, auto& output) { c.change(document, output); });
            {
                record::Json document = record::parse_json(read_file(workspace)).value();
                record::Json other = output_of(Kind::simulation, dir.file("out_window7.csv"));
                other["id"] = "other";
                other["enabled"] = false;
                document["datainouts"]["outputs"].push_back(other);
                dir.write("lifecycle.arbx", document.dump());
            }
            dir.write("obs.csv", c.observations);
            for (const std::string& name : c.earlier) dir.write(name, "earlier " + name + "\n");
            for (const std::string& name : user_files) dir.write(name, "the user's\n");
            dir.write("out_window7.csv", "another output's\n");

            Console console;
            if (window) {
                LifecycleWindows windows;
                windows.load(workspace, "w");
                auto port = std::make_shared<RecordingEventPort>();
                auto handle = windows.start(c.kind, "w", port, console.sink());
                ASSERT_TRUE(handle) << handle.error();
                (void)handle->wait();
            } else {
                auto ran = run_command_line(c.kind, workspace, console.sink());
                ASSERT_TRUE(ran) << ran.error();
                std::vector<std::string> expected;
                for (const std::string& line : c.lines) {
                    std::string text = line;
                    for (std::size_t at = text.find("{dir}"); at != std::string::npos;
                         at = text.find("{dir}"))
                        text.replace(at, 5, folder);
                    expected.push_back(text);
                }
                EXPECT_TRUE(console.in_order(expected)) << ::testing::PrintToString(console.lines);
            }
            const Files after = results(dir.path());
            for (const std::string& name : c.removed) EXPECT_FALSE(after.contains(name)) << name;
            for (const std::string& name : c.earlier)
                if (std::find(c.removed.begin(), c.removed.end(), name) == c.removed.end() &&
                    after.contains(name) && name != "out.csv")
                    EXPECT_NE(after.at(name), "earlier " + name + "\n") << name << " is of the earlier run";
            for (const std::string& name : user_files) EXPECT_EQ(after.at(name), "the user's\n") << name;
            EXPECT_EQ(after.at("out_window7.csv"), "another output's\n");
            for (const auto& [name, text] : after) EXPECT_FALSE(name.starts_with(".arborix-")) << name;
        }
    }
}

// A port that throws at the first batch of evaluations a window run sends,
// as a window gone in the middle of a run would.
class ThrowingAtEvaluationsPort final : public WindowEventPort {
  public:
    void send(std::string_view event, const record::Json&) override {
        if (event == "calibration-evaluations") throw std::runtime_error("window gone");
    }
};

// A calibration stopped, or ended by a failure, while its writers still hold
// rows that are not yet in their files: the writers drop those rows before the
// run's files go, so the run ends with its own end only, never a line about a
// write to a file already gone, and every earlier file stays as it was.
TEST(RunResultSets, ARunEndedWhileItsWritersHoldRowsSaysNothingOfThem) {
    struct Case {
        std::string name;
        std::function<void(record::Json&, record::Json&)> change;
        bool window;
    };
    const std::vector<Case> cases = {
        {"a static calibration stopped from the command line", static_calibration, false},
        {"a moving window stopped from the command line",
         [](record::Json& document, record::Json& output) { moving_window(document, output, 1, 2); }, false},
        {"a static calibration of a window whose port fails", static_calibration, true},
        {"a moving window of a window whose port fails",
         [](record::Json& document, record::Json& output) { moving_window(document, output, 1, 2); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string workspace = save_workspace(dir, "lifecycle.arbx", Kind::calibration, c.change);
        dir.write("obs.csv", kLifecycleObservations);
        const std::vector<std::string> earlier = {"out.csv", "out_state.csv", "out_confidence.csv",
                                                  "out_window1.csv"};
        for (const std::string& name : earlier) dir.write(name, "earlier " + name + "\n");

        Console console;
        std::optional<std::size_t> stopped_at;
        if (c.window) {
            LifecycleWindows windows;
            windows.load(workspace, "w");
            // Every push of the stream sends its batch at once: a second passes between readings.
            auto now = std::chrono::steady_clock::time_point{};
            auto handle = start_calibration_run(
                RunOutput::window(std::make_shared<ThrowingAtEvaluationsPort>(), "w", console.sink()),
                windows.models, windows.simulations, windows.data_io, windows.calibrations, false, [&now] {
                    now += std::chrono::seconds(1);
                    return now;
                });
            ASSERT_TRUE(handle) << handle.error();
            const auto ended = handle->wait();
            ASSERT_FALSE(ended);
            EXPECT_EQ(ended.error(), "window gone");
        } else {
            HeadlessRunOptions options;
            options.verbosity = RunVerbosity::detailed;
            // The third evaluation's line comes before its row is pushed, after
            // the rows of the two before it: all three are held when the stop is seen.
            const ConsoleSink sink = [&](std::string_view line) {
                console.lines.emplace_back(line);
                if (!stopped_at && line.starts_with("Evaluation 3 ")) {
                    stopped_at = console.lines.size();
                    options.stop.requested->store(true);
                }
            };
            const auto ran = run_command_line(Kind::calibration, workspace, sink, options);
            ASSERT_TRUE(ran) << ran.error();
            EXPECT_TRUE(options.stop.stopped->load());
            ASSERT_TRUE(stopped_at);
            // Nothing after the stop: the command line prints the stop's own line.
            EXPECT_EQ(console.lines.size(), *stopped_at) << ::testing::PrintToString(console.lines);
        }
        for (const std::string& line : console.lines)
            EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
        const Files after = results(dir.path());
        for (const std::string& name : earlier) EXPECT_EQ(after.at(name), "earlier " + name + "\n") << name;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".arborix-")) << entry.path();
        EXPECT_EQ(after.size(), earlier.size()) << ::testing::PrintToString(after);
    }
}

// A run of every kind that finds another run putting its files in place in
// its output folder (that run's journal locked) says so once, within a
// second of the wait's clock, and waits as long as that run lives; a stop
// asked of it while it waits ends it as a stopped run at once, the folder as
// it was. A journal there that cannot be used is set aside, said so in one
// line, and the run goes on.
TEST(RunResultSets, ARunSaysWhatItFindsInItsOutputFolder) {
    enum class Found { live_publication, live_publication_then_stop, unusable_journal };
    for (const Kind kind : kKinds) {
        for (const Found found :
             {Found::live_publication, Found::live_publication_then_stop, Found::unusable_journal}) {
            SCOPED_TRACE(std::string(kind_name(kind)) + ", case " + std::to_string(static_cast<int>(found)));
            TempDir dir;
            const fs::path results = dir.path() / "results";
            const std::string workspace =
                save_workspace(dir, "lifecycle.arbx", kind, [&](record::Json&, record::Json& output) {
                    output["filePath"] = (results / "out.csv").string();
                    if (kind == Kind::simulation) output["selectedColumns"] = {{"y", true}};
                });
            dir.write("obs.csv", kLifecycleObservations);
            dir.write("results/out.csv", "earlier\n");
            const fs::path journal = results / ".arborix-jjjjjjjj.journal";
            dir.write("results/.arborix-jjjjjjjj.journal",
                      found == Found::unusable_journal
                          ? "not a journal\n"
                          : "arborix publication 1\nreplace other.csv .arborix-aaaaaaaa.tmp - 1 2\nend\n");
            // The other run: its journal open and locked until it ends, 30 s on.
            files::FileDescriptor other(-1);
            if (found != Found::unusable_journal) {
                other = files::FileDescriptor(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
            }
            // Whether the run put a file of its own in the folder.
            const auto wrote = [&] {
                for (const auto& entry : fs::directory_iterator(results))
                    if (entry.path().extension() == ".csv" && read_file(entry.path().string()) != "earlier\n")
                        return true;
                return false;
            };

            HeadlessRunOptions options;
            std::chrono::nanoseconds now{0};
            options.publication_clock.now = [&] { return now; };
            options.publication_clock.pause = [&](std::chrono::nanoseconds length) {
                now += length;
                if (now >= std::chrono::seconds(30)) (void)other.close();
            };
            std::vector<std::pair<std::chrono::nanoseconds, std::string>> said;
            const std::string wait_line = "Another Arborix run is writing its results to '" +
                                          results.string() + "'; waiting for it to finish";
            const ConsoleSink console = [&](std::string_view line) {
                if (line.find("Arborix run") != std::string_view::npos) said.emplace_back(now, line);
                if (line == wait_line && found == Found::live_publication_then_stop)
                    options.stop.requested->store(true);
            };
            const auto ran = run_command_line(kind, workspace, console, options);
            ASSERT_TRUE(ran) << ran.error();
            ASSERT_EQ(said.size(), 1u);
            if (found == Found::unusable_journal) {
                const std::string aside = (results / "arborix-unused-jjjjjjjj.journal").string();
                EXPECT_EQ(
                    said[0].second,
                    "Journal '" + journal.string() +
                        "' of an interrupted Arborix run was not used (it is not in the form Arborix "
                        "writes) and nothing it names was changed; it was renamed '" +
                        aside + "': check the files of that folder, then delete '" + aside +
                        "' (until then the folder's copies of earlier files, '.arborix-*.old', are kept too)");
                EXPECT_TRUE(fs::exists(aside));
                EXPECT_FALSE(options.stop.stopped->load());
                EXPECT_TRUE(wrote());
                continue;
            }
            EXPECT_EQ(said[0].second, wait_line);
            EXPECT_LE(said[0].first, std::chrono::seconds(1));
            if (found == Found::live_publication_then_stop) {
                EXPECT_TRUE(options.stop.stopped->load());
                EXPECT_LT(now, std::chrono::seconds(2));
                EXPECT_TRUE(fs::exists(journal));
                EXPECT_FALSE(wrote());
            } else {
                EXPECT_FALSE(options.stop.stopped->load());
                EXPECT_GE(now, std::chrono::seconds(30));
                EXPECT_FALSE(fs::exists(journal));
                EXPECT_TRUE(wrote());
            }
            for (const auto& entry : fs::directory_iterator(results))
                EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        }
    }
}

// The step at which the child below stops itself, SIGKILL as the
// out-of-memory killer would.
std::size_t kill_step = 0;
void kill_at_step(std::size_t step) {
    if (step == kill_step) ::raise(SIGKILL);
}

// A command-line run in a child process, killed at publication step `step`
// (none: to its end); whether it ended by itself.
bool run_in_child(Kind kind, const std::string& workspace, std::optional<std::size_t> step) {
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return true;
    }
    if (child == 0) {
        if (step) {
            kill_step = *step;
            files::set_publication_step_hook(kill_at_step);
        }
        auto ran = run_command_line(kind, workspace, kSilent);
        ::_exit(ran ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "waitpid failed";
        return true;
    }
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return true;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    return false;
}

// Every run kind that writes more than one file, killed between any two
// steps of its publication: the next reader finds every file of the earlier
// run or every file of the new one, never a mix, never a journal or a second
// name left behind. The new run differs from the earlier in every file (its
// data or its sources differ), so each file tells which run wrote it; the
// moving window's new run has fewer windows, so its publication also takes
// files away. Each kind is a test of its own: each starts up to 200 runs in
// child processes, and the kinds run side by side.
struct KilledRunCase {
    std::string name;
    Kind kind;
    void (*change)(record::Json& document, record::Json& output, bool later);
};

void later_observations(record::Json& document, bool later) {
    if (later) document["datainouts"]["inputs"][0]["filePath"] = "obs_b.csv";
}

void later_sources(record::Json& document, bool later) {
    if (!later) return;
    for (const char* section : {"sensitivity", "uncertainty"})
        for (auto& source : document[section]["sourceComponents"]) source["uniformMaximum"] = 3;
}

const KilledRunCase kKilledRunCases[] = {
    {"StaticSimplexCalibration", Kind::calibration,
     [](record::Json& document, record::Json& output, bool later) {
         static_calibration(document, output);
         later_observations(document, later);
     }},
    {"StaticShuffledComplexEvolutionCalibration", Kind::calibration,
     [](record::Json& document, record::Json& output, bool later) {
         static_calibration(document, output);
         document["calibration"]["optimiser"] = "ShuffledComplexEvolution";
         document["calibration"]["optimiserParameters"]["ShuffledComplexEvolution"] = {
             {"accuracy", 1e-6}, {"maxEvaluations", 40}, {"complexes", 2}};
         later_observations(document, later);
     }},
    {"MovingWindowCalibration", Kind::calibration,
     [](record::Json& document, record::Json& output, bool later) {
         moving_window(document, output, later ? 2 : 1, 2);
         later_observations(document, later);
     }},
    {"MorrisScreening", Kind::sensitivity,
     [](record::Json& document, record::Json& output, bool later) {
         output["morrisScreeningSettings"] = {{"samplesEnabled", true}};
         later_sources(document, later);
     }},
    {"LocalSensitivity", Kind::sensitivity,
     [](record::Json& document, record::Json& output, bool later) {
         local_analysis(document, output);
         document["modelling"]["modelCode"] =
             later ? "indepvar(t)\nparam(k, 0.6)\nparam(a, 1)\nalgvar(y)\ny = a * k * t\n"
                   : "indepvar(t)\nparam(k, 0.5)\nparam(a, 1)\nalgvar(y)\ny = a * k * t\n";
     }},
    {"UncertaintyAnalysis", Kind::uncertainty,
     [](record::Json& document, record::Json&, bool later) { later_sources(document, later); }},
};

void PrintTo(const KilledRunCase& c, std::ostream* out) { *out << c.name; }

class RunResultSetsKilled : public ::testing::TestWithParam<KilledRunCase> {};

INSTANTIATE_TEST_SUITE_P(Kinds, RunResultSetsKilled, ::testing::ValuesIn(kKilledRunCases),
                         [](const ::testing::TestParamInfo<KilledRunCase>& info) { return info.param.name; });

TEST_P(RunResultSetsKilled, ARunKilledAtAnyStepOfItsPublicationLeavesOneWholeSet) {
    const KilledRunCase& c = GetParam();
    TempDir dir;
    dir.write("obs.csv", kLifecycleObservations);
    dir.write("obs_b.csv", "t,y\n0,0\n1,0.7\n2,1.3\n3,2.2\n4,2.7\n");
    const std::string earlier_workspace = save_workspace(
        dir, "a.arbx", c.kind, [&](auto& document, auto& output) { c.change(document, output, false); });
    const std::string later_workspace = save_workspace(
        dir, "b.arbx", c.kind, [&](auto& document, auto& output) { c.change(document, output, true); });
    const auto reset = [&](const Files& files) {
        for (const auto& [name, text] : results(dir.path())) fs::remove(dir.path() / name);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with(".arborix-")) fs::remove(entry.path());
        for (const auto& [name, text] : files) dir.write(name, text);
    };
    ASSERT_TRUE(run_in_child(c.kind, later_workspace, std::nullopt));
    const Files later = results(dir.path());
    reset({});
    ASSERT_TRUE(run_in_child(c.kind, earlier_workspace, std::nullopt));
    const Files earlier = results(dir.path());
    ASSERT_GT(earlier.size(), 1u);
    ASSERT_GT(later.size(), 1u);
    for (const auto& [name, text] : later)
        ASSERT_FALSE(earlier.contains(name) && earlier.at(name) == text)
            << name << " does not tell the runs apart";

    bool finished = false;
    std::size_t step = 0;
    for (; !finished && step < 200; ++step) {
        SCOPED_TRACE("killed at publication step " + std::to_string(step));
        reset(earlier);
        finished = run_in_child(c.kind, later_workspace, step);
        // The reader: what opens a data file settles the folder first.
        files::settle_publications(dir.file("out.csv"));
        const Files found = results(dir.path());
        bool whole_later = found.size() == later.size();
        for (const auto& [name, text] : found)
            whole_later = whole_later && later.contains(name) &&
                          !(earlier.contains(name) && earlier.at(name) == text);
        EXPECT_TRUE(found == earlier || whole_later) << ::testing::PrintToString(found);
        if (finished) EXPECT_TRUE(whole_later);
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".journal") || name.ends_with(".old")) << name;
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(step, later.size()) << "fewer steps than files";
}

}  // namespace
}  // namespace arborix::runs::test
