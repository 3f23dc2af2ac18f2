// A workspace small enough for every run kind to finish in milliseconds:
// y = a·k·t over four steps, measured y = 0.5 t, a calibration of k, a
// Morris screening and an uncertainty analysis of a and k. The tests of the
// run lifecycle use it in a window (its sections loaded into the managers a
// document window holds) and on the command line (the file).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record_fwd.hpp"
#include "service/runs/calibration/calibration_launch.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/preparation/workspace_loading.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/simulation/headless_simulation.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/simulation/simulation_run.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"
#include "service/workspace/calibration_section.hpp"
#include "service/workspace/sensitivity_section.hpp"
#include "service/workspace/uncertainty_section.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {

// Writes one tiny workspace to disk and runs it as any of four kinds, through window managers or
// through the command-line functions. A folder type comes first, since its path feeds both routes:
// load reads the file back and hands each section to its manager, after which start gives a run
// handle and stop reaches the run by window label, while run_command_line works from the path
// alone. StoppableFolder rewrites the same file with outputs and a chosen step, for runs that are
// to be stopped midway. Each choice by kind is a switch whose uncertainty case breaks to the
// return below it.
enum class Kind { simulation, calibration, sensitivity, uncertainty };
// Kept in step with the enum by hand: a loop over this array skips a kind that is not listed. If
// the size grows without a new entry, the spare element is Kind{} and so repeats simulation, whose
// value is zero.
inline constexpr std::array<Kind, 4> kKinds{Kind::simulation, Kind::calibration, Kind::sensitivity,
                                            Kind::uncertainty};

inline std::string_view kind_name(Kind kind) {
    // There is no default case, so a compiler that checks switches over enums can point out a kind
    // added later. The return after the switch gives every path a value.
    switch (kind) {
        case Kind::simulation:
            return "simulation";
        case Kind::calibration:
            return "calibration";
        case Kind::sensitivity:
            return "sensitivity";
        case Kind::uncertainty:
            break;
    }
    return "uncertainty";
}

// The failure of a run of the kind that runs out of memory.
inline std::string out_of_memory_text(Kind kind) {
    const std::string_view name = kind_name(kind);
    // The two analyses carry an extra word: sensitivity gives "out of memory while running the
    // sensitivity analysis", simulation gives "out of memory while running the simulation".
    const bool analysis = kind == Kind::sensitivity || kind == Kind::uncertainty;
    return "out of memory while running the " + std::string(name) + (analysis ? " analysis" : "");
}

// A console line that every run of the kind prints in its body, from a
// window and from the command line (normal verbosity), and one printed
// right before the run's first stop check.
inline std::string_view body_line(Kind kind) {
    // Some of these texts end in a space or an open bracket, so look for them inside a printed
    // line instead of comparing whole lines.
    switch (kind) {
        case Kind::simulation:
            return "Simulation completed successfully in ";
        case Kind::calibration:
            return "Calibration started";
        case Kind::sensitivity:
            return "Starting sensitivity analysis (";
        case Kind::uncertainty:
            break;
    }
    return "Starting uncertainty analysis (";
}
// Simulation and sensitivity need other texts than in body_line. The simulation's completion line,
// for one, comes when there is nothing left to stop.
inline std::string_view before_first_stop_check(Kind kind) {
    switch (kind) {
        case Kind::simulation:
            return "Progress: ";  // the first report's line; the stop is read right after it
        case Kind::sensitivity:
            return "Progress: 0%";
        case Kind::calibration:
            return "Calibration started";
        case Kind::uncertainty:
            break;
    }
    return "Starting uncertainty analysis (";
}

// The json delimiter of the raw string is needed because values such as "Comma (,)" contain a
// bracket followed by a quote, which would end a plain raw literal. The \n in modelCode stays as
// two characters here and becomes a line break when the JSON is parsed. Calibration starts at k =
// 0.2, where y at t = 4 is 0.8 against a measured 2; with a = 1 the exact fit is k = 0.5, well
// inside the bounds 0 and 1. The limit of 20 evaluations keeps the search short.
inline constexpr std::string_view kLifecycleWorkspace = R"json({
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
})json";

// The first row holds the titles, which matches headerRows 1 in the input. Columns count from
// zero: t is the independent variable at index 0, y the objective's columnIndex 1.
inline constexpr std::string_view kLifecycleObservations = "t,y\n0,0\n1,0.5\n2,1\n3,1.5\n4,2\n";

// The workspace in a folder of its own, the solver named `solver`.
struct LifecycleFolder {
    // A member, so the folder belongs to this object; keep the object alive for as long as a run
    // may use path.
    TempDir dir;
    std::string path;
    explicit LifecycleFolder(std::string_view solver = "Euler") {
        // value() throws if the constant no longer parses, so a typing error in it shows up here
        // and not later in some run.
        record::Json document = record::parse_json(kLifecycleWorkspace).value();
        // Only the name changes. The solverSettings of the constant already have entries for
        // Algebraic, Euler, RK4Fixed and RK4Adaptive, so a switch to one of these needs no other
        // edit.
        document["simulation"]["solver"] = std::string(solver);
        path = dir.write("lifecycle.arbx", document.dump());
        // The name and place must agree with the input's relative filePath, "obs.csv", next to the
        // workspace file.
        dir.write("obs.csv", kLifecycleObservations);
    }
};

// The workspace with one output of each type, each with an earlier result in
// place, and Euler steps of `step`: 4 / step steps per model run.
struct StoppableFolder {
    LifecycleFolder folder;
    // Full path and exact content of each file put in place before the run, so a test can tell
    // whether a run replaced it or left it alone.
    std::vector<std::pair<std::filesystem::path, std::string>> earlier;

    explicit StoppableFolder(double step) {
        // The folder member is complete before this body runs, so its file can be read back,
        // changed and written again under the same path.
        record::Json document = record::parse_json(read_file(folder.path)).value();
        // Changing Euler's step alone is enough, because folder is built with its default solver,
        // Euler. A step of 0.001 gives 4 / 0.001 = 4000 steps per model run.
        document["simulation"]["solverSettings"]["Euler"]["stepSize"] = step;
        const std::filesystem::path dir = std::filesystem::path(folder.path).parent_path();
        record::Json outputs = record::Json::array();
        for (const std::string type : {"Simulation", "Calibration", "Sensitivity", "Uncertainty"}) {
            // Used twice: as the output's filePath in the document and, joined to dir, as the
            // place of the earlier result. Both must name the same file, or the run would write
            // beside the earlier one.
            const std::string name = "out/" + type + ".csv";
            record::Json output = {{"id", type},      {"name", type},
                                   {"type", type},    {"filePath", name},
                                   {"enabled", true}, {"formatSettings", {{"delimiter", "Comma (,)"}}}};
            // Each type keeps its settings under keys of its own. The last branch takes
            // Uncertainty, so a fifth type in the list above would need a branch before it.
            if (type == "Simulation") {
                output["selectedColumns"] = {{"y", true}};
                output["outputInterval"] = 1;
            } else if (type == "Calibration") {
                // Confidence information stays off here as it does in the calibration section,
                // where calculateConfidenceInformation is false.
                output["staticCalibrationSettings"] = {{"bestFitStateEnabled", true},
                                                       {"confidenceInformationEnabled", false}};
                output["stateModelComponents"] = {{"y", true}};
            } else if (type == "Sensitivity") {
                output["morrisScreeningSettings"] = {
                    {"samplesEnabled", true}, {"rankingEnabled", true}, {"effectEnabled", true}};
            } else {
                output["uncertaintySettings"] = {{"summaryOutput", true},
                                                 {"targetComponentUncertaintyOutput", true}};
            }
            outputs.push_back(output);
            // An output stream does not create missing folders, so this has to precede the write.
            // From the second pass on the folder exists and the call changes nothing.
            std::filesystem::create_directories(dir / "out");
            // Recorded first, then written from the record, so the expected text and the file
            // cannot differ. Binary mode keeps the line break a single byte on every platform.
            earlier.emplace_back(dir / name, "earlier " + type + "\n");
            std::ofstream(dir / name, std::ios::binary) << earlier.back().second;
        }
        document["datainouts"]["outputs"] = outputs;
        // The stream is a temporary that closes at the end of the statement, so the whole document
        // is on disk when the constructor returns.
        std::ofstream(folder.path, std::ios::binary | std::ios::trunc) << document.dump();
    }

    // The files of the output folder that are neither earlier results nor
    // any other file put there (the temporaries a run leaves).
    std::vector<std::string> strays() const {
        // Looks at the top level of the folder only, and the order of the names is not fixed. An
        // earlier file that has disappeared is not reported; compare with earlier for that.
        std::vector<std::string> found;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(folder.path).parent_path() / "out")) {
            // Paths are compared element by element without touching the disk. That works because
            // both sides start from the same parent folder: "out/Simulation.csv" joined at once
            // equals "out" and "Simulation.csv" joined in turn.
            const bool earlier_file = std::any_of(
                earlier.begin(), earlier.end(), [&](const auto& file) { return file.first == entry.path(); });
            if (!earlier_file) found.push_back(entry.path().filename().string());
        }
        return found;
    }
};

// Drops its line. Loading and stopping use it so that a test's own sink receives only what the run
// prints.
inline const ConsoleSink kSilent = [](std::string_view) {};

// The managers a document window's runs use, as the application holds them.
struct WindowManagers {
    // References only, nothing is owned: the managers must outlive this object and whatever run it
    // starts.
    modelling::ModelManager& models;
    data_io::DataIOManager& data_io;
    SimulationManager& simulations;
    CalibrationManager& calibrations;
    SensitivityManager& sensitivities;
    UncertaintyManager& uncertainties;

    // The workspace file's sections loaded for `window`, as a document window
    // holds them once its workspace is open.
    void load(const std::string& path, const std::string& window) {
        // An ASSERT that fails returns from load alone, leaving the window partly loaded while the
        // caller carries on. A test that must not go on has to check for a fatal failure itself.
        auto sections = read_headless_workspace(path, false);
        ASSERT_TRUE(sections) << sections.error();
        // The file is read a second time as plain JSON because the calibration, sensitivity and
        // uncertainty sections are converted below from the document, each by its own function.
        const record::Json document = record::parse_json(read_file(path)).value();
        ASSERT_TRUE(models.set_model_code(window, sections->model_code));
        ASSERT_TRUE(data_io.load_workspace(window, sections->data_io));
        // Comes after load_workspace, which gives data_io the window's input definitions that this
        // step works from.
        ASSERT_TRUE(load_workspace_inputs(window, data_io, false, kSilent));
        ASSERT_TRUE(simulations.load_workspace(window, sections->simulation));
        auto calibration = workspace::calibration_workspace_from_json(document.at("calibration"));
        ASSERT_TRUE(calibration) << calibration.error();
        // The evaluations start empty, so the window opens without results of an earlier
        // calibration.
        ASSERT_TRUE(calibrations.set_window_state(window, {.workspace = *calibration, .evaluations = {}}));
        auto sensitivity = workspace::sensitivity_workspace_from_json(document.at("sensitivity"));
        ASSERT_TRUE(sensitivity) << sensitivity.error();
        ASSERT_TRUE(sensitivities.load_workspace(window, *sensitivity));
        auto uncertainty = workspace::uncertainty_workspace_from_json(document.at("uncertainty"));
        ASSERT_TRUE(uncertainty) << uncertainty.error();
        ASSERT_TRUE(uncertainties.load_workspace(window, *uncertainty));
    }

    // Each kind has marks in its own manager, so ask with the kind that was started: a running
    // calibration does not show in the simulation marks.
    const RunningMarks& marks(Kind kind) const {
        switch (kind) {
            case Kind::simulation:
                return simulations.running();
            case Kind::calibration:
                return calibrations.running();
            case Kind::sensitivity:
                return sensitivities.running();
            case Kind::uncertainty:
                break;
        }
        return uncertainties.running();
    }

    // The window's run of the kind, as its run command starts it (a
    // simulation with the page's `chart` settings).
    std::expected<RunHandle, std::string> start(Kind kind, const std::string& window,
                                                std::shared_ptr<WindowEventPort> port, ConsoleSink console,
                                                workspace::ChartConfig chart = {}) {
        // Passes port and console as copies, since the simulation case still needs both for its
        // emitter. That case leaves output unused; the other three move it into the run.
        RunOutput output = RunOutput::window(port, window, console);
        switch (kind) {
            case Kind::simulation:
                // The only case that takes chart; for the other kinds the argument has no effect.
                return start_simulation_run(SimulationEventEmitter::new_window(port, window, console), models,
                                            simulations, data_io, std::move(chart), false, std::nullopt);
            case Kind::calibration:
                // Like the two analyses, a calibration is handed the model, simulation and data
                // managers besides its own, so load fills them all before a start.
                return start_calibration_run(std::move(output), models, simulations, data_io, calibrations,
                                             false);
            case Kind::sensitivity:
                return start_sensitivity_run(std::move(output), models, simulations, data_io, sensitivities,
                                             false);
            case Kind::uncertainty:
                break;
        }
        return start_uncertainty_run(std::move(output), models, simulations, data_io, uncertainties, false);
    }
};

// The managers of the application with one or more windows loaded from the
// workspace file, as a document window holds them.
struct LifecycleWindows {
    // These members own the state that runs work with, so wait on a started run's handle before
    // this object goes.
    modelling::ModelManager models{kSilent};
    data_io::DataIOManager data_io;
    SimulationManager simulations;
    CalibrationManager calibrations;
    SensitivityManager sensitivities;
    UncertaintyManager uncertainties;

    WindowManagers managers() {
        // The order follows the member declarations of WindowManagers. The six types differ, so a
        // swapped pair does not compile.
        return {models, data_io, simulations, calibrations, sensitivities, uncertainties};
    }

    void load(const std::string& path, const std::string& window) { managers().load(path, window); }

    // The WindowManagers is a temporary, but the reference it returns leads to marks held by a
    // member of this object and stays valid after the temporary has gone.
    const RunningMarks& marks(Kind kind) { return managers().marks(kind); }

    // The window's run of the kind, as its run command starts it.
    std::expected<RunHandle, std::string> start(Kind kind, const std::string& window,
                                                std::shared_ptr<WindowEventPort> port, ConsoleSink console) {
        // No chart is passed, so a simulation started here runs with a default ChartConfig.
        return managers().start(kind, window, std::move(port), std::move(console));
    }

    // What the kind's stop command does.
    void stop(Kind kind, const std::string& window) {
        // The request goes to a different manager for each kind, and a simulation's goes to
        // models, not to simulations. Results are discarded, so a request that is turned down
        // passes unnoticed; the run's handle and end event tell how it ended.
        switch (kind) {
            case Kind::simulation:
                (void)models.request_stop(window, true);
                return;
            case Kind::calibration:
                (void)calibrations.request_stop(window, true, kSilent);
                return;
            case Kind::sensitivity:
                (void)sensitivities.request_stop(window, true, kSilent);
                return;
            case Kind::uncertainty:
                break;
        }
        (void)uncertainties.set_stop_flag(window, true);
    }
};

// The command-line run of the kind.
inline std::expected<void, std::string> run_command_line(Kind kind, const std::string& path,
                                                         ConsoleSink console,
                                                         const HeadlessRunOptions& options) {
    // The run functions take options before console, the reverse of this function's order. Their
    // result is passed on unchanged: empty on success, otherwise the failure text.
    switch (kind) {
        case Kind::simulation:
            return run_simulation_command(path, options, console);
        case Kind::calibration:
            return run_calibration_command(path, options, console);
        case Kind::sensitivity:
            return run_sensitivity_command(path, options, console);
        case Kind::uncertainty:
            break;
    }
    return run_uncertainty_command(path, options, console);
}

inline std::expected<void, std::string> run_command_line(Kind kind, const std::string& path,
                                                         ConsoleSink console) {
    HeadlessRunOptions options;
    // Normal verbosity is what body_line counts on for its line to appear on the command line.
    options.verbosity = RunVerbosity::normal;
    // The fourth argument selects the overload above, so this does not call itself.
    return run_command_line(kind, path, console, options);
}

}  // namespace arborix::runs::test
