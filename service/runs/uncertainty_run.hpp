// One uncertainty analysis of one document window: the launch that checks
// the window's section, resets its stop flag, clears its results, announces
// the run ("uncertainty-started") and starts a detached thread; the run
// thread that prepares the simulation, runs the Monte-Carlo analysis with a
// stop check and a progress callback that keeps the window's results up to
// date, writes the output files and ends with exactly one end event; and the
// command that calls the launch.
//
// Progress events are thinned: the first (0 completed), the last (completed =
// total), one per 10 completed simulations and one after 100 ms without an
// event; the results are merged on every call. Console lines come once per
// new 10 % bucket. The time of the thinning comes from an injectable clock.
//
// A second run of a running window is refused ("Uncertainty analysis already
// running in window '{}'") before anything changes; every started run ends
// with an end event, also when the model text cannot be read.
//
// Ownership: the job is moved into the thread, which owns it to the end; the
// managers are shared handles; the callback owns its context. Threads: the
// launch on the command's thread, the run, the core and the callback on the
// run thread. Locks taken by the callback one after the other, never nested:
// the manager's results lock, the emit-state lock, the bucket lock. Cost: the
// model runs plus one results merge per evaluation. Failure: the launch
// answers an error text; the run reports through its end event.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "service/command/command.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/locks/guarded.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/analysis_progress.hpp"
#include "service/runs/run_console.hpp"
#include "service/runs/simulation_events.hpp"
#include "service/runs/simulation_manager.hpp"
#include "service/runs/uncertainty_manager.hpp"

namespace arborix::runs {

// The monotonic clock of the progress thinning; tests hand in their own.
using AnalysisClock = std::function<std::chrono::steady_clock::time_point()>;
AnalysisClock steady_analysis_clock();

struct UncertaintyRunJob {
    std::optional<model_scene::ModelScene> model_scene;
    // The calling window's event port (null drops the events).
    std::shared_ptr<WindowEventPort> window;
    std::string window_label;
    std::vector<workspace::InputConfig> inputs;
    workspace::UncertaintyWorkspace workspace;
    std::vector<workspace::OutputConfig> outputs;
    workspace::SimulationWorkspace simulation_workspace;
    modelling::ModelManager models;
    AnalysisStopFlag stop_flag;
    UncertaintyManager uncertainties;
    // The section's simulation number, 1 when it is 0.
    std::uint64_t total_simulations = 1;
    bool compile_model = false;
    ConsoleSink console = print_stdout_line;
    AnalysisClock clock = steady_analysis_clock();
};

// Checks and snapshots the window's state, sets its stop flag to false,
// clears its results, sends "uncertainty-started" and starts the thread.
std::expected<std::thread, std::string> start_uncertainty_run(std::shared_ptr<WindowEventPort> window,
                                                              std::string window_label,
                                                              modelling::ModelManager models,
                                                              SimulationManager simulations,
                                                              data_io::DataIOManager& data_io,
                                                              UncertaintyManager uncertainties, bool compile_model,
                                                              ConsoleSink console = print_stdout_line,
                                                              AnalysisClock clock = steady_analysis_clock());

// The body of the run thread; exposed so tests can run it in place. Clears
// the window's running mark when it ends.
std::expected<void, std::string> uncertainty_thread(UncertaintyRunJob job);

// The completed count and time of the last progress event.
struct UncertaintyEmitState {
    std::uint64_t last_completed = 0;
    std::chrono::steady_clock::time_point last_time;
};

// What the progress callback of one run holds.
struct UncertaintyProgressContext {
    std::shared_ptr<WindowEventPort> window;
    std::string window_label;
    ProgressClock::time_point start;
    UncertaintyManager uncertainties;
    ConsoleSink console = print_stdout_line;
    AnalysisClock clock = steady_analysis_clock();
};

// Merges every progress into the window's results, sends "uncertainty-
// progress" at 0, at the total, 10 completed after the last event or 100 ms
// after it, and prints the progress line when the 10 % bucket grows. The
// emit state starts one second before this call, so the first call may send.
uncertainty::UncertaintyProgressHandler uncertainty_progress_callback(UncertaintyProgressContext context);

// The command `run_uncertainty` {"compileModel"}: the launch for the calling
// window; a failed start sends "uncertainty-failed" and answers its text.
command::CommandResult run_uncertainty_command(command::CommandContext& context, command::Json arguments);

}  // namespace arborix::runs
