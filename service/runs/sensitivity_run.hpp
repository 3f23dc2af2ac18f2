// One sensitivity analysis of one document window: the launch that checks the
// window's section, resets its stop flag and the result store of its method,
// announces the run ("sensitivity-started") and starts a detached thread; the
// run thread that prepares the simulation, runs the analysis with a stop
// check and a progress handler, writes the output files, stores the results
// for the interface and ends with exactly one end event; and the command
// that calls the launch.
//
// The run shares with the command-line sensitivity run its settings
// conversion, target timelines, progress lines, the sources the model
// calculates and the output writer. A second run of a running window is
// refused ("Sensitivity analysis already running in window '{}'") before
// anything changes. Every started run ends with an end event, also when the
// model text cannot be read ("Failed to get model: {}").
//
// Ownership: the job is moved into the thread, which owns it to the end; the
// managers are shared handles. Threads: the launch runs on the command's
// thread; the run, the core and the callbacks on the run thread; the
// commands meet the run only at the manager's locks and the stop flag.
// Cost: the analysis' model runs plus one event per model run. Failure: the
// launch answers an error text; the run reports through its end event and
// answers its failure text as the thread's result.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/sensitivity_records.hpp"
#include "service/command/command.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/locks/guarded.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/analysis_progress.hpp"
#include "service/runs/run_console.hpp"
#include "service/runs/sensitivity_manager.hpp"
#include "service/runs/simulation_events.hpp"
#include "service/runs/simulation_manager.hpp"

namespace arborix::runs {

struct SensitivityRunJob {
    std::optional<model_scene::ModelScene> model_scene;
    // The calling window's event port (null drops the events).
    std::shared_ptr<WindowEventPort> window;
    // The section's method text as stored; chooses the console progress rule.
    std::string method;
    std::string window_label;
    std::vector<workspace::InputConfig> inputs;
    workspace::SensitivityWorkspace workspace;
    // Trimmed names of the enabled sources with a non-blank name, for the
    // console progress lines only.
    std::vector<std::string> source_names;
    std::vector<workspace::OutputConfig> outputs;
    workspace::SimulationWorkspace simulation_workspace;
    modelling::ModelManager models;
    AnalysisStopFlag stop_flag;
    SensitivityManager sensitivities;
    std::uint64_t total_simulations = 0;
    bool compile_model = false;
    ConsoleSink console = print_stdout_line;
};

// Checks and snapshots the window's state, resets its stop flag and clears
// the result stores of the section's method ("Local analysis": local;
// "Morris screening": Morris; "Extended FAST": local, Morris and FAST; any
// other text none), sends "sensitivity-started" and starts the thread.
std::expected<std::thread, std::string> start_sensitivity_run(std::shared_ptr<WindowEventPort> window,
                                                              std::string window_label,
                                                              modelling::ModelManager models,
                                                              SimulationManager simulations,
                                                              data_io::DataIOManager& data_io,
                                                              SensitivityManager sensitivities, bool compile_model,
                                                              ConsoleSink console = print_stdout_line);

// The body of the run thread; exposed so tests can run it in place. Clears
// the window's running mark when it ends.
std::expected<void, std::string> sensitivity_thread(SensitivityRunJob job);

// What the progress handler of one run holds.
struct SensitivityProgressContext {
    std::shared_ptr<WindowEventPort> window;
    std::string window_label;
    std::string method;
    std::vector<std::string> source_names;
    ProgressClock::time_point start;
    ConsoleSink console = print_stdout_line;
    // The last 10 % step printed (Morris screening and extended FAST).
    std::shared_ptr<locks::Guarded<std::uint64_t>> bucket = std::make_shared<locks::Guarded<std::uint64_t>>(0);
};

// Sends "sensitivity-progress" on every call; prints the progress line on
// every call for a local analysis, and for "Morris screening" and "Extended
// FAST" only when a new 10 % step is reached.
sensitivity::AnalysisProgressHandler sensitivity_progress_callback(SensitivityProgressContext context);

// The command `run_sensitivity` {"compileModel"}: the launch for the calling
// window; a failed start sends "sensitivity-failed" and answers its text.
command::CommandResult run_sensitivity_command(command::CommandContext& context, command::Json arguments);

}  // namespace arborix::runs
