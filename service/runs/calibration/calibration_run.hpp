// The body of one calibration run, from a document window or from the
// command line: one body with two outputs (run_output.hpp). A window run
// sends its events to the window (evaluation batches through the evaluation
// stream, window starts and states, confidence progress and results), keeps
// its evaluations and best model state in the CalibrationManager and checks
// its stop flag; a command-line run prints its lines by verbosity, and a
// stop from outside it (a signal) ends it with none of its files put in
// place. Both write the same files with the same writers. The launches that
// feed it are in calibration_launch.hpp.
//
// The steps: the set-up (prepare_calibration_setup); the objective variables
// and the optimiser, before any output file is touched, so that a misspelt
// optimiser or a missing input leaves the files of an earlier run as they
// were; the output files; "Calibration started"; the calibration, static or
// window by window ("Moving window calibration"); the summary and the
// confidence files; the writers flushed. Every file of the run is staged in
// the run's set of files and put in place together at the end, after the
// last write and before the success line, only when the run has succeeded
// (or was stopped): a refused or failed run leaves every earlier file byte
// for byte. A file that cannot be written is printed and the run goes on to
// its end, which then fails with "Calibration output incomplete: {}" (the
// first such failure, naming the file and the system's reason), so that no
// run reports success over incomplete files.
//
// Ownership: the body owns the calibration and its writers; the callbacks
// share the run's state (CalibrationRunShared) by handle. Threads: the run's
// thread, the core and every callback on it; the commands meet a window run
// only at the CalibrationManager's locks and the stop flag. Lock order:
// evaluation stream, then the manager's window states, then its model states.
// Cost: the calibration's model runs, plus one buffered row per evaluation
// (appended 512 at a time), one stream entry per evaluation of a window run,
// and the state rows of each new best (static) or window (moving window).
// Failure: the run's end: failed with the first failing step's text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/calibration.hpp"
#include "core/analysis/moving_window_calibration.hpp"
#include "core/engine/simulation.hpp"
#include "core/optimiser/optimiser.hpp"
#include "service/locks/guarded.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/calibration/calibration_setup.hpp"
#include "service/runs/calibration/calibration_stream.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/runs/outputs/calibration_output.hpp"
#include "service/workspace/calibration_section.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

// What a calibration calibrates: the prepared simulation and copies of the
// calibration section, the inputs and the outputs.
struct CalibrationInputs {
    engine::Simulation simulation;
    workspace::CalibrationWorkspace settings;
    std::vector<workspace::InputConfig> inputs;
    std::vector<workspace::OutputConfig> outputs;
    // The file of the workspace the run was started from (none for a window
    // whose workspace has no file yet): no file of the run may be it.
    std::optional<std::string> workspace_file;
    // Files the preparation staged for the run (its light diagnostics), put
    // in place with the run's own files; none for a run that has none.
    std::shared_ptr<files::StagedFileSet> files;
    // A command-line run's stop from outside it (a signal): it stops the
    // calibration as a window's stop flag does, and the run then ends
    // stopped with none of its files put in place. None: no such stop.
    CalibrationStopFlag interrupt;
};

// What only a window run has: the manager that keeps the run's evaluations
// and best model state, the run's stop flag, the evaluation stream's clock
// and the instant the run began (its end event counts from there).
struct CalibrationWindowParts {
    CalibrationManager calibrations;
    CalibrationStopFlag stop_flag;
    StreamClock clock = steady_stream_clock();
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Set when the window gives the run up (closes): the run ends stopped
    // with none of its files put in place, whatever it computed.
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// The body: everything after the model is prepared. `output` is the run's
// window or console; `window` is given exactly for a window run.
RunEnd run_calibration(CalibrationInputs inputs, const RunOutput& output,
                       std::optional<CalibrationWindowParts> window);

// The best evaluation so far: (0, +infinity) before any.
struct CalibrationBestTracker {
    std::uint64_t number = 0;
    double objective = std::numeric_limits<double>::infinity();
};

// A state file by output id; none when its creation failed (tried once).
using StateWriterRegistry = std::map<std::string, std::optional<StateOutputWriter>, std::less<>>;

// What the body creates before the calibration and shares with its callbacks.
// Its writers are dropped when it goes (and before its files are discarded),
// so none of them writes to a file of the run that is already gone.
struct CalibrationRunShared {
    CalibrationRunShared() = default;
    CalibrationRunShared(const CalibrationRunShared&) = delete;
    CalibrationRunShared& operator=(const CalibrationRunShared&) = delete;
    ~CalibrationRunShared() { drop_writers(); }

    RunOutput output = RunOutput::command_line("", RunVerbosity::normal);
    // Window runs only.
    std::optional<CalibrationManager> calibrations;
    // Window runs only: CalibrationWindowParts::abandoned.
    std::shared_ptr<const std::atomic<bool>> abandoned;
    // The window's stop flag, or the run's own on the command line: the
    // calibration stops when it is set.
    CalibrationStopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<CalibrationEvaluationStream> stream;

    CalibrationSetup setup;
    // Every output of the workspace: a file that is the own file of one is
    // never taken away as an earlier file of another.
    std::vector<workspace::OutputConfig> outputs;
    // The kept optimiser variables with display names and units.
    std::vector<OptimiserVariableRow> display_rows;
    std::vector<CalibrationOutputHandle> main_writers;
    std::vector<CalibrationOutputHandle> summary_writers;
    std::size_t window_number_digits = 1;

    locks::Guarded<CalibrationBestTracker> best;
    locks::Guarded<std::optional<std::size_t>> current_window;
    locks::Guarded<std::map<std::size_t, std::vector<CalibrationOutputHandle>>> window_writers;
    locks::Guarded<StateWriterRegistry> static_states;
    locks::Guarded<StateWriterRegistry> window_states;
    locks::Guarded<std::optional<std::chrono::steady_clock::time_point>> static_confidence_start;
    // By window number (counted from 1): announced once, timed until printed.
    locks::Guarded<std::set<std::uint64_t>> announced_confidence_windows;
    locks::Guarded<std::map<std::uint64_t, std::chrono::steady_clock::time_point>> confidence_starts;
    // The first file that could not be written.
    locks::Guarded<std::optional<std::string>> first_file_failure;
    // Set with the first file failure, which also sets the stop flag: the
    // run has failed, so its calibration ends at its next evaluation instead
    // of running all of them, and the file failure is the run's error.
    std::atomic<bool> halted_by_file_failure{false};
    // Every file of the run until it is put in place at the end.
    std::shared_ptr<files::StagedFileSet> files = std::make_shared<files::StagedFileSet>();

    bool for_window() const { return output.for_window(); }
    // A line unless quiet.
    void say(std::string_view line) const { output.print(line); }
    void emit(std::string_view event, const record::Json& payload) const { output.emit(event, payload); }
    // A file that could not be written: the line, the first one kept, and
    // the calibration stopped.
    void file_failure(std::string line);
    bool stop_requested() const { return stop_flag && stop_flag->load(std::memory_order_relaxed); }
    // Every writer of the run lets go of its file and drops the rows it
    // holds: for a run whose files are discarded, or once they are published.
    void drop_writers() noexcept;
    // The writers dropped, then every file of the run discarded.
    void discard_files() noexcept;
};

using SharedCalibrationRun = std::shared_ptr<CalibrationRunShared>;

// The callbacks the core calls on the run's thread. The evaluation callback
// writes the evaluation row, tracks the best evaluation, stores the best
// model state, writes the best-fit state files (static) and pushes the
// evaluation into the stream (the last three for a window run only where
// there is a manager and a stream).
analysis::EvaluationCallback calibration_evaluation_callback(SharedCalibrationRun run);
analysis::ConfidenceProgressCallback calibration_static_confidence_progress(SharedCalibrationRun run);
analysis::WindowConfidenceProgressCallback calibration_confidence_progress(SharedCalibrationRun run);
analysis::WindowStartedCallback calibration_window_started(SharedCalibrationRun run);
analysis::WindowCompletedCallback calibration_window_completed(SharedCalibrationRun run);

// The stored rows [first, end) of a window from..till in a state whose times
// are `times`, h being half the storage interval. first: the last row within
// h of from, else 0. end: one past the last row within h of till, else one
// past the last row at or before till (0 when there is none), so a window
// that ends between two stored times keeps its rows.
struct StateRowRange {
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const StateRowRange&) const = default;
};
StateRowRange window_state_rows(std::span<const double> times, double from, double till, double half_interval);

// The optimiser the section names ("Simplex" or "ShuffledComplexEvolution",
// exactly) with its parameters and no variables; "Unsupported optimiser '{}'"
// for any other name.
std::expected<std::unique_ptr<optimiser::Optimiser>, std::string> make_calibration_optimiser(
    const workspace::CalibrationWorkspace& settings);

// The digits of the window count (9 -> 1, 10 -> 2); 1 for none.
std::size_t window_number_width(std::size_t window_count);

// The result of a static run: with `print_headings` "Best objective value:
// {}" and "Best optimiser variable values:"; then, always, one line per
// variable that has a best value (print_confidence_lines with the summary of
// the same position when there is one) and, with information, its notes and
// matrices. `rows` hold display names and units.
void print_headless_calibration_summary(bool print_headings, std::span<const OptimiserVariableRow> rows,
                                        double best_objective, std::span<const double> best_values,
                                        const analysis::ConfidenceInformation* information,
                                        const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
