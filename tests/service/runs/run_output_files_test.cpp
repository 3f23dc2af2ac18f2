// No file a run writes may be its own workspace file, an input's file or
// another file of the same run: from a document window (whose workspace file
// is the one the window shows) as from the command line, for the files named
// from an output's path (a calibration's state file, an analysis's per-target
// files) as for the outputs' own files. A refused run leaves the workspace
// and its data byte for byte; an allowed one runs to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/command/command.hpp"
#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/calibration/calibration_commands.hpp"
#include "service/runs/sensitivity/sensitivity_commands.hpp"
#include "service/runs/simulation/run_commands.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/uncertainty/uncertainty_commands.hpp"
#include "tests/service/runs/lifecycle_workspace.hpp"

namespace arborix::runs::test {
namespace run_output_files_test {

namespace fs = std::filesystem;

// An output of the run's kind at `path` ("{dir}" is the workspace's folder),
// with the calibration's best-fit state file asked for.
record::Json output_at(Kind kind, const std::string& path) {
    // An expected error names the file derived from this output's path, so the type must be the
    // one the run under test writes. The last branch stands for the one kind left, uncertainty.
    const char* type = kind == Kind::simulation    ? "Simulation"
                       : kind == Kind::calibration ? "Calibration"
                       : kind == Kind::sensitivity ? "Sensitivity"
                                                   : "Uncertainty";
    // The path goes in as it comes, with no placeholder replaced here, so callers pass it through
    // expand or build it from the folder first. It also serves as id and name, which keeps two
    // outputs of one case apart as long as their paths differ.
    record::Json output = {{"id", path},
                           {"name", path},
                           {"type", type},
                           {"filePath", path},
                           {"formatSettings", {{"delimiter", "Comma (,)"}}},
                           {"enabled", true}};
    // The state file takes its name from the output's path: fit.csv brings fit_state.csv with it.
    // That second file is what the state file cases set against the data and against another
    // output. The confidence file stays off here; the test of refused runs turns it on.
    if (kind == Kind::calibration)
        output["staticCalibrationSettings"] = {{"bestFitStateEnabled", true}, {"confidenceInformationEnabled", false}};
    return output;
}

std::string expand(std::string text, const std::string& dir) {
    // The search goes on behind the inserted folder, so a folder name that held the placeholder
    // itself could not make the loop endless. With "/tmp/a" for "{dir}/fit.csv", the five
    // characters at 0 are replaced and the next search starts at 6. A text with two placeholders,
    // as in the "same file" message, gets both replaced.
    for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
        text.replace(at, 5, dir);
    return text;
}

// The application's managers behind the run commands, one document window
// "w" loaded from the workspace file, every event recorded.
struct DocumentWindow {
    // The managers are held here as well as in the state registry: load fills them directly, and
    // the commands then find the same objects under their keys.
    std::shared_ptr<modelling::ModelManager> models = std::make_shared<modelling::ModelManager>(kSilent);
    std::shared_ptr<data_io::DataIOManager> data_io = std::make_shared<data_io::DataIOManager>();
    std::shared_ptr<SimulationManager> simulations = std::make_shared<SimulationManager>();
    std::shared_ptr<CalibrationManager> calibrations = std::make_shared<CalibrationManager>();
    std::shared_ptr<SensitivityManager> sensitivities = std::make_shared<SensitivityManager>();
    std::shared_ptr<UncertaintyManager> uncertainties = std::make_shared<UncertaintyManager>();
    // One port for the window's whole life. The platform sends to it and run() reads from it, and
    // nothing empties it between runs.
    std::shared_ptr<RecordingEventPort> port = std::make_shared<RecordingEventPort>();
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;

    // The window's document is not set here. A test names it in platform.documents after
    // construction and before run(), as the workspace file to keep is a matter of the run and not
    // of the load.
    explicit DocumentWindow(const std::string& path) {
        register_run_commands(table);
        calibration::register_commands(table);
        sensitivity_commands::register_commands(table);
        uncertainty_commands::register_commands(table);
        // Each manager goes in under the key its own service defines, since a command knows its
        // state by that key alone.
        states.add(std::string(modelling::model_manager_key), models);
        states.add(std::string(data_io::data_io_manager_key), data_io);
        states.add(std::string(simulation_manager_key), simulations);
        states.add(std::string(calibration_manager_key), calibrations);
        states.add(std::string(sensitivity_manager_key), sensitivities);
        states.add(std::string(uncertainty_manager_key), uncertainties);
        platform.events = port;
        // Loading is a method of its own because the ASSERT macros return from the function they
        // stand in, which a constructor does not allow. A failed one ends load only, and the test
        // that built the window goes on.
        load(path);
    }

    // Fills the managers of all four kinds whichever kind the test runs, so one fixture serves
    // every case. The workspace and its data file must be on disk before the window is built.
    void load(const std::string& path) {
        // The file is read twice: this reading gives the model code, the data section and the
        // simulation section, while the other three kinds are taken from the plain JSON below.
        auto sections = read_headless_workspace(path, false);
        ASSERT_TRUE(sections) << sections.error();
        const record::Json document = record::parse_json(read_file(path)).value();
        // run() asks for no compilation, so the model code has to be with the manager before any
        // command is invoked.
        ASSERT_TRUE(models->set_model_code("w", sections->model_code));
        ASSERT_TRUE(data_io->load_workspace("w", sections->data_io));
        // Must follow load_workspace: the inputs are looked up through the data manager by window
        // label, so the window's data section has to be there first.
        ASSERT_TRUE(load_workspace_inputs("w", *data_io, false, kSilent));
        ASSERT_TRUE(simulations->load_workspace("w", sections->simulation));
        auto calibration = workspace::calibration_workspace_from_json(document.at("calibration"));
        ASSERT_TRUE(calibration) << calibration.error();
        // The calibration state is set with no evaluations, as for a window that has not
        // calibrated yet.
        ASSERT_TRUE(calibrations->set_window_state("w", {.workspace = *calibration, .evaluations = {}}));
        auto sensitivity = workspace::sensitivity_workspace_from_json(document.at("sensitivity"));
        ASSERT_TRUE(sensitivity) << sensitivity.error();
        ASSERT_TRUE(sensitivities->load_workspace("w", *sensitivity));
        auto uncertainty = workspace::uncertainty_workspace_from_json(document.at("uncertainty"));
        ASSERT_TRUE(uncertainty) << uncertainty.error();
        ASSERT_TRUE(uncertainties->load_workspace("w", *uncertainty));
    }

    // The kind's run command, then its end: none for a run that ended
    // completed, else the refusal of the command or the failed end's message.
    std::optional<std::string> run(Kind kind) {
        // Built anew for each call, after the test has set the window's document or a document
        // store failure on the platform.
        command::CommandContext context{"w", states, platform};
        // The command's name is made from the kind's name, so a further kind works here only if
        // its command is registered under the same pattern.
        const std::string name = "run_" + std::string(kind_name(kind));
        // Only the simulation's arguments carry a chart configuration, and it turns the charts
        // off.
        const std::string arguments =
            kind == Kind::simulation
                ? R"({"chartConfig":{"chartsEnabled":false,"chartPlotInterval":1,"chartComponents":[]},"compileModel":false})" : R"({"compileModel":false})";
        auto answered = table.invoke(name, context, record::parse_json(arguments).value());
        // A refusal by the command itself is the answer at once; there is no end event to wait
        // for.
        if (!answered) return answered.error();
        // An accepted run reports its end through the port, so the events are polled: 1000 rounds
        // of 10 ms make the ten seconds. Each round scans from the first event, so the earliest
        // end event decides. A second run() on the same window would find the end of the first,
        // which is why the tests build a new window for each run.
        for (int i = 0; i < 1000; ++i) {
            for (const auto& event : port->events()) {
                if (event.name.ends_with("-completed")) return std::nullopt;
                // A stopped run counts as an error too, so it cannot pass for a completed one.
                // Without a message the event's name is the answer, so the result is never empty
                // here.
                if (event.name.ends_with("-failed") || event.name.ends_with("-stopped"))
                    return event.payload.contains("message") ? event.payload.at("message").get<std::string>()
                                                             : event.name;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The failure is recorded here because the returned text alone would satisfy a test that
        // only asks for some error.
        ADD_FAILURE() << "no end event within ten seconds";
        return "no end";
    }
};

TEST(RunOutputFiles, NoFileOfARunIsItsWorkspaceAnInputOrAnotherOfItsFiles) {
    struct Case {
        std::string name;
        Kind kind;
        std::vector<std::string> outputs;
        std::string data_file;              // the input's data file, in the folder
        std::optional<std::string> error;   // none: the run ends completed
    };
    // The paths with '.' and '..' show that files are compared by where they lie and not by
    // spelling, though the message repeats the output's own spelling. This test creates neither
    // "sub" nor "out". The data file is given by its bare name and still collides with a full
    // output path, so input paths count from the workspace's folder.
    const std::vector<Case> cases = {
        {"a simulation on the workspace through '..'", Kind::simulation, {"{dir}/sub/../lifecycle.arbx"}, "obs.csv",
         "Output file '{dir}/sub/../lifecycle.arbx' is the workspace file"},
        {"a calibration on the workspace", Kind::calibration, {"{dir}/lifecycle.arbx"}, "obs.csv",
         "Output file '{dir}/lifecycle.arbx' is the workspace file"},
        {"a sensitivity output on the workspace", Kind::sensitivity, {"{dir}/./lifecycle.arbx"}, "obs.csv",
         "Output file '{dir}/./lifecycle.arbx' is the workspace file"},
        {"an uncertainty output on the workspace", Kind::uncertainty, {"{dir}/lifecycle.arbx"}, "obs.csv",
         "Output file '{dir}/lifecycle.arbx' is the workspace file"},
        {"a calibration's state file on its data", Kind::calibration, {"{dir}/fit.csv"}, "fit_state.csv",
         "Output file '{dir}/fit_state.csv' is the data file of input 'Observations'"},
        {"a calibration's state file on another output", Kind::calibration, {"{dir}/fit.csv", "{dir}/fit_state.csv"},
         "obs.csv", "Output files '{dir}/fit_state.csv' and '{dir}/fit_state.csv' are the same file"},
        {"a Morris effects file on the data", Kind::sensitivity, {"{dir}/res.csv"}, "res_morris_effects_y.csv",
         "Output file '{dir}/res_morris_effects_y.csv' is the data file of input 'Observations'"},
        {"an uncertainty target file on the data", Kind::uncertainty, {"{dir}/u.csv"}, "u_y.csv",
         "Output file '{dir}/u_y.csv' is the data file of input 'Observations'"},
        {"a simulation beside its workspace", Kind::simulation, {"{dir}/out/result.csv"}, "obs.csv", std::nullopt},
        {"a calibration beside its workspace", Kind::calibration, {"{dir}/out/fit.csv"}, "obs.csv", std::nullopt},
        {"a sensitivity analysis beside its workspace", Kind::sensitivity, {"{dir}/out/res.csv"}, "obs.csv",
         std::nullopt},
        {"an uncertainty analysis beside its workspace", Kind::uncertainty, {"{dir}/out/u.csv"}, "obs.csv",
         std::nullopt},
    };
    // Both ways in share one expected text per case, so a window and the command line must refuse
    // with the same words.
    for (const Case& c : cases) {
        for (const bool window : {true, false}) {
            SCOPED_TRACE(c.name + (window ? " (window)" : " (command line)"));
            // A new folder for each run, so that no file of an earlier case can collide with this
            // one's.
            TempDir dir;
            const std::string folder = dir.path().string();
            record::Json document = record::parse_json(kLifecycleWorkspace).value();
            record::Json outputs = record::Json::array();
            for (const std::string& path : c.outputs) outputs.push_back(output_at(c.kind, expand(path, folder)));
            // The outputs of the base workspace are replaced as a whole, so the case's own are the
            // only ones that can collide. Of the inputs only the first gets another file.
            document["datainouts"]["outputs"] = outputs;
            document["datainouts"]["inputs"][0]["filePath"] = c.data_file;
            const std::string workspace = dir.write("lifecycle.arbx", document.dump());
            const std::string data = dir.write(c.data_file, std::string(kLifecycleObservations));

            std::optional<std::string> error;
            if (window) {
                DocumentWindow app(workspace);
                app.platform.documents["w"] = command::WindowDocument{workspace};
                error = app.run(c.kind);
            } else {
                auto ran = run_command_line(c.kind, workspace, kSilent);
                if (!ran) error = ran.error();
            }
            if (c.error) {
                // An empty optional never equals a text, so a run that wrongly completes fails
                // here as well.
                EXPECT_EQ(error, expand(*c.error, folder));
            } else {
                EXPECT_EQ(error, std::nullopt);
            }
            // Checked after allowed runs too: writing results beside the workspace must not touch
            // it or its data.
            EXPECT_EQ(read_file(workspace), document.dump());
            EXPECT_EQ(read_file(data), kLifecycleObservations);
        }
    }
}

// The files of the folder with their bytes.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    // Keyed by file name, so comparing two of these maps shows a file that was added, removed or
    // changed. Only the folder's own level is listed, not what lies below it.
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] = read_file(entry.path().string());
    return contents;
}

// A run the service refuses before its first step, from a document window as
// from the command line, leaves every earlier output file byte for byte (and
// no temporary file beside them).
TEST(RunOutputFiles, ARefusedRunLeavesEveryEarlierOutputFile) {
    struct Case {
        std::string name;
        Kind kind;
        std::function<void(record::Json&)> change;
    };
    // No expected text is given: these cases ask only that the run is refused and that the folder
    // stays as it was.
    const std::vector<Case> cases = {
        {"a calibration of accuracy 0", Kind::calibration,
         [](record::Json& document) { document["calibration"]["optimiserParameters"]["Simplex"]["accuracy"] = 0; }},
        {"a calibration of too many complexes", Kind::calibration,
         [](record::Json& document) {
             document["calibration"]["optimiser"] = "ShuffledComplexEvolution";
             document["calibration"]["optimiserParameters"]["ShuffledComplexEvolution"] = {
                 {"accuracy", 1e-6}, {"maxEvaluations", 20}, {"complexes", 1000000}};
         }},
        {"a simulation whose From lies after its Till", Kind::simulation,
         [](record::Json& document) { document["simulation"]["simulationFrom"] = 5; }},
    };
    for (const Case& c : cases) {
        for (const bool window : {true, false}) {
            SCOPED_TRACE(c.name + (window ? " (window)" : " (command line)"));
            TempDir dir;
            const std::string folder = dir.path().string();
            record::Json document = record::parse_json(kLifecycleWorkspace).value();
            record::Json output = output_at(c.kind, folder + "/out.csv");
            // With the settings of the next lines this asks a calibration for its confidence file
            // beside the state file. A simulation's output has no such settings from output_at;
            // the assignment creates them.
            output["staticCalibrationSettings"]["confidenceInformationEnabled"] = true;
            document["datainouts"]["outputs"] = record::Json::array({output});
            document["calibration"]["staticSettings"]["calculateConfidenceInformation"] = true;
            // Applied last, so the case's fault is not overwritten by the common settings, and
            // before the document is written to disk.
            c.change(document);
            const std::string workspace = dir.write("lifecycle.arbx", document.dump());
            dir.write("obs.csv", std::string(kLifecycleObservations));
            // The output and the two files named from it exist beforehand with known text, so that
            // opening or truncating one of them too early would show.
            for (const char* name : {"out.csv", "out_state.csv", "out_confidence.csv"})
                dir.write(name, std::string("earlier ") + name + "\n");
            // Taken once everything is in place, the workspace and the data included, and before
            // the window is built, so the load is covered as well.
            const auto earlier = folder_contents(dir.path());

            std::optional<std::string> error;
            if (window) {
                DocumentWindow app(workspace);
                app.platform.documents["w"] = command::WindowDocument{workspace};
                error = app.run(c.kind);
            } else {
                auto ran = run_command_line(c.kind, workspace, kSilent);
                if (!ran) error = ran.error();
            }
            EXPECT_TRUE(error.has_value());
            EXPECT_EQ(folder_contents(dir.path()), earlier);
        }
    }
}

// A window whose workspace has no file yet has no workspace file to keep;
// its inputs and outputs are still checked.
TEST(RunOutputFiles, AWindowWithoutAFileChecksItsInputsAlone) {
    TempDir dir;
    const std::string folder = dir.path().string();
    record::Json document = record::parse_json(kLifecycleWorkspace).value();
    // The output lies on the very file the window was loaded from. That is allowed only because
    // the document set below names no file.
    document["datainouts"]["outputs"] = record::Json::array({output_at(Kind::simulation, folder + "/lifecycle.arbx")});
    const std::string workspace = dir.write("lifecycle.arbx", document.dump());
    dir.write("obs.csv", std::string(kLifecycleObservations));
    {
        DocumentWindow app(workspace);
        app.platform.documents["w"] = command::WindowDocument{std::nullopt};
        EXPECT_EQ(app.run(Kind::simulation), std::nullopt);
    }
    document["datainouts"]["outputs"] = record::Json::array({output_at(Kind::simulation, folder + "/obs.csv")});
    // The completed run was free to write its result over this file, so the workspace is written
    // again before the second window loads it.
    dir.write("lifecycle.arbx", document.dump());
    DocumentWindow app(workspace);
    EXPECT_EQ(app.run(Kind::simulation), "Output file '" + folder + "/obs.csv' is the data file of input 'Observations'");
    EXPECT_EQ(read_file(folder + "/obs.csv"), kLifecycleObservations);
}

// Without the window's document the run cannot know which file it must
// keep: it does not start.
TEST(RunOutputFiles, AnUnreadableDocumentStoreRefusesTheRun) {
    // One folder serves all kinds, since a run that does not start leaves it as it was.
    LifecycleFolder folder;
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kind_name(kind));
        DocumentWindow app(folder.path);
        // Set after the load, so that only the run meets it. Its text must come back unchanged as
        // the command's error.
        app.platform.document_store_failure = "poisoned lock: another task failed inside";
        EXPECT_EQ(app.run(kind), "poisoned lock: another task failed inside");
    }
}

}  // namespace
}  // namespace arborix::runs::test

namespace arborix::runs::test {
namespace run_output_files_test {

// The light diagnostics trace of a command-line run is one of its files: it
// may not be the workspace, a data file or an output.
TEST(RunOutputFiles, TheLightDiagnosticsFileIsCheckedWithTheOutputs) {
    struct Case {
        Kind kind;
        std::string trace;  // in the folder
        std::string error;  // "{dir}" is the folder
    };
    // In the last case trace and output have the same path, so the message names that path twice.
    const std::vector<Case> cases = {
        {Kind::simulation, "lifecycle.arbx", "Output file '{dir}/lifecycle.arbx' is the workspace file"},
        {Kind::calibration, "obs.csv", "Output file '{dir}/obs.csv' is the data file of input 'Observations'"},
        {Kind::sensitivity, "sub/../lifecycle.arbx", "Output file '{dir}/sub/../lifecycle.arbx' is the workspace file"},
        {Kind::uncertainty, "u.csv", "Output files '{dir}/u.csv' and '{dir}/u.csv' are the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kind_name(c.kind));
        LifecycleFolder folder;
        const std::string dir = folder.dir.path().string();
        record::Json document = record::parse_json(read_file(folder.path)).value();
        // The output is an uncertainty output whatever kind runs, and it lies on neither the
        // workspace nor the data. In the first three cases the trace is therefore the file that
        // causes the refusal.
        document["datainouts"]["outputs"] = record::Json::array({output_at(Kind::uncertainty, dir + "/u.csv")});
        folder.dir.write("lifecycle.arbx", document.dump());
        HeadlessRunOptions options;
        options.verbosity = RunVerbosity::quiet;
        options.light_diagnostics_path = dir + "/" + c.trace;
        // Starts out as a success, so a kind left out of the switch would fail the assertion below
        // instead of passing unnoticed.
        std::expected<void, std::string> ran;
        // The trace's path travels in the options, so each kind's command is called directly and
        // not through run_command_line, which is given no options here.
        switch (c.kind) {
            case Kind::simulation:
                ran = run_simulation_command(folder.path, options, kSilent);
                break;
            case Kind::calibration:
                ran = run_calibration_command(folder.path, options, kSilent);
                break;
            case Kind::sensitivity:
                ran = run_sensitivity_command(folder.path, options, kSilent);
                break;
            case Kind::uncertainty:
                ran = run_uncertainty_command(folder.path, options, kSilent);
                break;
        }
        // Ends the test on a success, because the next line may read the error only if there is
        // one.
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), expand(c.error, dir));
        EXPECT_EQ(read_file(folder.path), document.dump());
        EXPECT_EQ(read_file(dir + "/obs.csv"), kLifecycleObservations);
    }
}

}  // namespace
}  // namespace arborix::runs::test
