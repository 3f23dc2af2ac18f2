// One uncertainty analysis, from a document window or from the command line:
// one body (run_uncertainty) with two outputs (run_output.hpp). A window run
// merges every progress record into the window's results (which the
// interface queries while the run goes on), sends thinned progress events
// and its end event to the window and checks its stop flag; a command-line
// run prints its lines by verbosity, and a stop from outside it (a signal)
// ends it without writing anything. Both resolve the
// data-column target timelines, disable the sources the model calculates
// itself, run the analysis and write the same files; a stopped window run
// still writes its files from what the analysis kept.
//
// A window run is started by the run driver (run_driver.hpp): a second run
// of a running window is refused ("Uncertainty analysis already running in
// window '{}'"); the launch checks the window's section, clears its results
// and announces the run ("uncertainty-started"); the run thread prepares the
// model from the window's text and runs the body. A command-line run opens
// its workspace file on the run thread and is waited for.
//
// Ownership: the job is moved onto the run thread, which owns it to the end;
// the managers are shared handles; progress records are shared, append-only
// handles. Threads: the launch on the command's thread; the run, the core
// and the callbacks on the run thread. Cost: the analysis' model runs plus
// one merge per model run and an event at most every 10 runs or 100 ms
// (window). Failure: the launch answers an error text; a run ends completed,
// stopped or failed with its text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/engine/simulation.hpp"
#include "service/command/command_form.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/files/files.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/sensitivity/analysis_progress.hpp"
#include "service/runs/sensitivity/sensitivity_messages.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"

namespace arborix::runs {

// The texts of the uncertainty kind for the run driver.
inline constexpr RunKind uncertainty_run_kind{.name = "uncertainty",
                                              .thread_not_started = kAnalysisThreadNotStarted,
                                              .unknown_failure = kAnalysisThreadFailed,
                                              .out_of_memory = kUncertaintyOutOfMemory,
                                              .no_result = kAnalysisThreadFailed};

// The monotonic clock of the progress thinning; tests hand in their own.
using AnalysisClock = std::function<std::chrono::steady_clock::time_point()>;
AnalysisClock steady_analysis_clock();

// What an uncertainty analysis analyses: the prepared simulation and copies
// of the section, the inputs and the outputs.
struct UncertaintyInputs {
    engine::Simulation simulation;
    workspace::UncertaintyWorkspace section;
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

// What only a window run has: where its results go, its stop flag, the
// clock of its event thinning and the instant the run began.
struct UncertaintyWindowParts {
    UncertaintyManager uncertainties;
    AnalysisStopFlag stop_flag;
    AnalysisClock clock = steady_analysis_clock();
    ProgressClock::time_point started = ProgressClock::now();
    // Set when the window gives the run up (closes): the run ends stopped
    // and writes nothing, whatever it computed. None: the window cannot.
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// The body: everything after the model is prepared.
RunEnd run_uncertainty(UncertaintyInputs inputs, const RunOutput& output,
                       std::optional<UncertaintyWindowParts> window);

// What a window run takes onto its thread.
struct UncertaintyRunJob {
    std::optional<model_scene::ModelScene> model_scene;
    RunOutput output = RunOutput::window(nullptr, "");
    std::vector<workspace::InputConfig> inputs;
    workspace::UncertaintyWorkspace workspace;
    std::vector<workspace::OutputConfig> outputs;
    workspace::SimulationWorkspace simulation_workspace;
    modelling::ModelManager models;
    AnalysisStopFlag stop_flag;
    UncertaintyManager uncertainties;
    bool compile_model = false;
    AnalysisClock clock = steady_analysis_clock();
    // The window's workspace file, none while its workspace has no file.
    std::optional<std::string> workspace_file;
    // Set when the window gives the run up (closes): the run ends stopped
    // and writes nothing, whatever it computed. None: the window cannot.
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// The window run of `output`'s window: checks its section, clears its
// results, sends "uncertainty-started" and starts the run.
std::expected<RunHandle, std::string> start_uncertainty_run(RunOutput output, modelling::ModelManager models,
                                                            SimulationManager simulations,
                                                            data_io::DataIOManager& data_io,
                                                            UncertaintyManager uncertainties, bool compile_model,
                                                            AnalysisClock clock = steady_analysis_clock(),
                                                            std::optional<std::string> workspace_file = std::nullopt);

// The window run's body: "Starting uncertainty analysis ({} simulations)",
// the model prepared, then the analysis. Exposed so tests can run it with a
// job of their own.
RunEnd uncertainty_thread(UncertaintyRunJob job);

// The completed count and time of the last progress event.
struct UncertaintyEmitState {
    std::uint64_t last_completed = 0;
    std::chrono::steady_clock::time_point last_time;
};

// What the progress callback of one run holds.
struct UncertaintyProgressContext {
    RunOutput output = RunOutput::window(nullptr, "");
    ProgressClock::time_point start;
    // Window runs: where each progress record is merged.
    std::optional<UncertaintyManager> uncertainties;
    AnalysisClock clock = steady_analysis_clock();
};

// Merges every progress record into the window's results, sends
// "uncertainty-progress" at 0, at the total, 10 completed after the last
// event or 100 ms after it (window runs; the emit state starts one second
// before this call, so the first call may send), and prints the progress line
// when the 10 % bucket grows (under the bucket's lock).
uncertainty::UncertaintyProgressHandler uncertainty_progress_callback(UncertaintyProgressContext context);

// The command `run_uncertainty` {"compileModel"}: the window run of the
// calling window; a failed start sends "uncertainty-failed" and answers its text.
command::CommandResult run_uncertainty_command(command::CommandContext& context, command::Json arguments);

// "Workspace file '{}' does not exist" when nothing is at the path;
// otherwise run_headless_uncertainty.
std::expected<void, std::string> run_uncertainty_command(std::string_view file, const HeadlessRunOptions& options,
                                                         const ConsoleSink& console = print_stdout_line);

// The command-line run: the opening (the section read and validated), then
// the body with the console as its output, waited for.
std::expected<void, std::string> run_headless_uncertainty(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
