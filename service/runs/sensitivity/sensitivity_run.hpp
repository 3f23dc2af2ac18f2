// One sensitivity analysis, from a document window or from the command line:
// one body (run_sensitivity) with two outputs (run_output.hpp). A window run
// sends its progress and end events to the window, checks its stop flag and
// stores its results for the interface's queries; a command-line run prints
// its lines by verbosity, and a stop from outside it (a signal) ends it
// without writing anything. Both resolve the data-column
// target timelines, disable the sources the model calculates itself, run the
// analysis and write the same files.
//
// A window run is started by the run driver (run_driver.hpp): a second run
// of a running window is refused ("Sensitivity analysis already running in
// window '{}'") before anything changes; the launch checks the window's
// section, clears the result stores of its method and announces the run
// ("sensitivity-started"); the run thread prepares the model from the
// window's text (window_preparation.hpp) and runs the body. Every started
// run ends with exactly one end event, also when its model cannot be read.
// A command-line run opens its workspace file (headless_frame.hpp) on the run
// thread and is waited for.
//
// Ownership: the job is moved onto the run thread, which owns it to the end;
// the managers are shared handles. Threads: the launch runs on the command's
// thread; the run, the core and the callbacks on the run thread; the commands
// meet a window run only at the manager's locks and the stop flag. Cost: the
// analysis' model runs plus one event per model run (window). Failure: the
// launch answers an error text; a run ends completed, stopped or failed with
// its text.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/sensitivity_records.hpp"
#include "core/engine/simulation.hpp"
#include "service/command/command_form.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/files/files.hpp"
#include "service/locks/guarded.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/sensitivity/analysis_progress.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/sensitivity/sensitivity_messages.hpp"
#include "service/runs/simulation/simulation_manager.hpp"

namespace arborix::runs {

// The texts of the sensitivity kind for the run driver.
inline constexpr RunKind sensitivity_run_kind{.name = "sensitivity",
                                              .thread_not_started = kAnalysisThreadNotStarted,
                                              .unknown_failure = kAnalysisThreadFailed,
                                              .out_of_memory = kSensitivityOutOfMemory,
                                              .no_result = kAnalysisThreadFailed};

// What a sensitivity analysis analyses: the prepared simulation and copies of
// the section, the inputs and the outputs.
struct SensitivityInputs {
    engine::Simulation simulation;
    workspace::SensitivityWorkspace section;
    std::vector<workspace::InputConfig> inputs;
    std::vector<workspace::OutputConfig> outputs;
    // The file of the workspace the run was started from (none for a window
    // whose workspace has no file yet): no file of the run may be it.
    std::optional<std::string> workspace_file;
    // Files the preparation staged for the run (its light diagnostics), put
    // in place with the run's own files; none for a run that has none.
    std::shared_ptr<files::StagedFileSet> files;
    // A command-line run's stop from outside it (HeadlessStop::requested):
    // the analysis stops at the next step of its model runs and the run ends
    // stopped, writing nothing. None: no such stop.
    std::shared_ptr<const std::atomic<bool>> interrupt;
};

// What only a window run has: where its results go, its stop flag and the
// instant the run began (its end events count from there).
struct SensitivityWindowParts {
    SensitivityManager sensitivities;
    AnalysisStopFlag stop_flag;
    ProgressClock::time_point started = ProgressClock::now();
    // Set when the window gives the run up (closes): the run ends stopped
    // and writes nothing, whatever it computed. None: the window cannot.
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// The body: everything after the model is prepared.
RunEnd run_sensitivity(SensitivityInputs inputs, const RunOutput& output,
                       std::optional<SensitivityWindowParts> window);

// What a window run takes onto its thread.
struct SensitivityRunJob {
    std::optional<model_scene::ModelScene> model_scene;
    RunOutput output = RunOutput::window(nullptr, "");
    std::vector<workspace::InputConfig> inputs;
    workspace::SensitivityWorkspace workspace;
    std::vector<workspace::OutputConfig> outputs;
    workspace::SimulationWorkspace simulation_workspace;
    modelling::ModelManager models;
    AnalysisStopFlag stop_flag;
    SensitivityManager sensitivities;
    bool compile_model = false;
    // The window's workspace file, none while its workspace has no file.
    std::optional<std::string> workspace_file;
    // Set when the window gives the run up (closes): the run ends stopped
    // and writes nothing, whatever it computed. None: the window cannot.
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// The window run of `output`'s window: checks its section, clears the result
// stores of the section's method ("Local analysis": local; "Morris
// screening": Morris; "Extended FAST": local, Morris and FAST; any other text
// none), sends "sensitivity-started" and starts the run.
std::expected<RunHandle, std::string> start_sensitivity_run(RunOutput output, modelling::ModelManager models,
                                                            SimulationManager simulations,
                                                            data_io::DataIOManager& data_io,
                                                            SensitivityManager sensitivities, bool compile_model,
                                                            std::optional<std::string> workspace_file = std::nullopt);

// The window run's body: "Starting sensitivity analysis ({})", the model
// prepared, then the analysis. Exposed so tests can run it with a job of
// their own.
RunEnd sensitivity_thread(SensitivityRunJob job);

// What the progress handler of one run holds.
struct SensitivityProgressContext {
    RunOutput output = RunOutput::window(nullptr, "");
    std::string method;
    std::vector<std::string> source_names;
    ProgressClock::time_point start;
    // The last 10 % step printed (Morris screening and extended FAST).
    std::shared_ptr<locks::Guarded<std::uint64_t>> bucket = std::make_shared<locks::Guarded<std::uint64_t>>(0);
};

// Sends "sensitivity-progress" on every call (window runs); prints the
// progress line on every call for a local analysis (any method text but the
// two below), and for "Morris screening" and "Extended FAST" only when a new
// 10 % step is reached (the step stored under the lock, the line printed
// after it).
sensitivity::AnalysisProgressHandler sensitivity_progress_callback(SensitivityProgressContext context);

// The command `run_sensitivity` {"compileModel"}: the window run of the
// calling window; a failed start sends "sensitivity-failed" and answers its text.
command::CommandResult run_sensitivity_command(command::CommandContext& context, command::Json arguments);

// "Workspace file '{}' does not exist" when nothing is at the path;
// otherwise run_headless_sensitivity.
std::expected<void, std::string> run_sensitivity_command(std::string_view file, const HeadlessRunOptions& options,
                                                         const ConsoleSink& console = print_stdout_line);

// The command-line run: the opening (the section read and validated), then
// the body with the console as its output, waited for.
std::expected<void, std::string> run_headless_sensitivity(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
