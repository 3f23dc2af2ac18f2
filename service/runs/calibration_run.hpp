// One calibration run of one document window: the launch that resets the
// window's run state and gathers copies of its settings into a job, the run
// thread that prepares the simulation, opens the output files and the
// evaluation stream, calibrates (statically or window by window) and ends
// with exactly one end event, and the callbacks the core calls meanwhile.
//
// The run shares with the command-line calibration its set-up
// (prepare_calibration_setup), the optimiser choice, the writers of the
// evaluation, window, state and confidence files, the summary printing and
// the rows of a window's state; what it adds are the events to the window,
// the evaluation stream, the stored evaluations and best model state, and
// the stop flag.
//
// Before any output file is touched the optimiser is chosen and the objective
// variables are built, so a misspelt optimiser or a missing input leaves the
// files of an earlier run as they were. A second run of a running window is
// refused ("Calibration already running in window '{}'").
//
// Ownership: the job is moved into the thread, which owns it to the end; the
// managers are shared handles; the callbacks share the run's objects
// (CalibrationRunShared) by handle. Threads: the launch runs on the command's
// thread, the run, the core and every callback on the run thread; the
// commands meet the run only at the CalibrationManager's locks and the stop
// flag. Lock order: evaluation stream, then the manager's window states, then
// its model states. Cost: the calibration's model runs plus one buffered row
// and one stream entry per evaluation. Failure: the launch answers an error
// text and starts nothing; the run reports through its end event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/calibration.hpp"
#include "core/analysis/moving_window_calibration.hpp"
#include "service/command/command.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/locks/guarded.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/calibration_manager.hpp"
#include "service/runs/calibration_output.hpp"
#include "service/runs/calibration_setup.hpp"
#include "service/runs/calibration_stream.hpp"
#include "service/runs/run_console.hpp"
#include "service/runs/simulation_manager.hpp"

namespace arborix::runs {

struct CalibrationRunJob {
    workspace::SimulationWorkspace simulation_workspace;
    // The calling window's event port (null drops the events).
    std::shared_ptr<command::WindowEventPort> window;
    std::string window_label;
    std::vector<workspace::InputConfig> inputs;
    workspace::CalibrationWorkspace calibration_workspace;
    std::vector<workspace::OutputConfig> outputs;
    std::optional<model_scene::ModelScene> model_scene;
    modelling::ModelManager models;
    CalibrationManager calibrations;
    CalibrationStopFlag stop_flag;
    bool compile_model = false;
    // Window runs always print their console lines.
    bool console = true;
    ConsoleSink console_sink = print_stdout_line;
    // The stream's clock (tests hand in their own).
    StreamClock clock = steady_stream_clock();
};

// Resets the window's run state (stop flag false, no evaluations, no best
// model state), gathers the copies and starts the detached run thread.
// Refuses a window whose run is going on.
std::expected<std::thread, std::string> start_calibration_run(std::shared_ptr<command::WindowEventPort> window,
                                                              std::string window_label,
                                                              modelling::ModelManager models,
                                                              SimulationManager simulations,
                                                              data_io::DataIOManager& data_io,
                                                              CalibrationManager calibrations, bool compile_model);

// The body of the run thread; exposed so tests can run it in place. Clears
// the window's running mark when it ends.
void calibration_thread(CalibrationRunJob job);

// The console summary of a static run: "Best objective value: {}", "Best
// optimiser variable values:", a line (with confidence bounds when given) per
// variable with a best value, and with information its notes and matrices.
void print_calibration_summary(double best_objective, std::span<const double> best_values,
                               std::span<const OptimiserVariableRow> rows,
                               const analysis::ConfidenceInformation* information,
                               const ConsoleSink& console = print_stdout_line);

// The best evaluation so far: (0, +infinity) before any.
struct CalibrationBestTracker {
    std::uint64_t number = 0;
    double objective = std::numeric_limits<double>::infinity();
};

// A state file by output id; none when its creation failed (tried once).
using StateWriterRegistry = std::map<std::string, std::optional<StateOutputWriter>, std::less<>>;

// What the run thread creates before the calibration and shares with its
// callbacks.
struct CalibrationRunShared {
    std::shared_ptr<command::WindowEventPort> window;
    std::string window_label;
    CalibrationManager calibrations;
    CalibrationStopFlag stop_flag;
    ConsoleSink console = print_stdout_line;
    CalibrationSetup setup;
    // The kept optimiser variables with display names and units.
    std::vector<OptimiserVariableRow> display_rows;
    std::vector<CalibrationOutputHandle> main_writers;
    std::vector<CalibrationOutputHandle> summary_writers;
    std::size_t window_number_digits = 1;
    std::optional<CalibrationEvaluationStream> stream;

    locks::Guarded<CalibrationBestTracker> best;
    locks::Guarded<std::optional<std::size_t>> current_window;
    locks::Guarded<std::map<std::size_t, std::vector<CalibrationOutputHandle>>> window_writers;
    locks::Guarded<StateWriterRegistry> static_states;
    std::atomic<bool> static_confidence_started{false};
    locks::Guarded<std::optional<std::chrono::steady_clock::time_point>> static_confidence_start;
    locks::Guarded<std::set<std::uint64_t>> announced_confidence_windows;
    locks::Guarded<std::map<std::uint64_t, std::chrono::steady_clock::time_point>> confidence_starts;
    locks::Guarded<StateWriterRegistry> window_states;

    // Sends an event through the window's port (dropped without one).
    void emit(std::string_view event, const record::Json& payload) const;
    void say(std::string_view line) const { console(line); }
    bool stop_requested() const { return stop_flag && stop_flag->load(std::memory_order_relaxed); }
};

using SharedCalibrationRun = std::shared_ptr<CalibrationRunShared>;

// Rows, best tracker, best model state and state files of a static run, then
// the push into the stream.
analysis::EvaluationCallback calibration_evaluation_callback(SharedCalibrationRun run);
analysis::ConfidenceProgressCallback calibration_static_confidence_progress(SharedCalibrationRun run);
analysis::WindowConfidenceProgressCallback calibration_confidence_progress(SharedCalibrationRun run);
analysis::WindowStartedCallback calibration_window_started(SharedCalibrationRun run);
analysis::WindowCompletedCallback calibration_window_completed(SharedCalibrationRun run);

}  // namespace arborix::runs
