// How a simulation run speaks: the event emitter of one run, which sends its
// events through the run's output (to the window of a window run) and prints
// the console progress lines ("Progress: {step}%"), and the values of its
// progress and end events. The command's immediate answer, the window port
// and the recording port are the run driver's (run_output.hpp).
//
// Ownership: the emitter is a small value; copies share the output and the
// two locked cells (last printed progress step, run start instant), so a
// step printed through one copy is not printed again through another.
// Threads: any; each cell has its own lock, the step cell is held while the
// start cell is read. Cost: one JSON copy per event sent. Failure: none; a
// port that cannot deliver drops the event, a poisoned cell only suppresses
// the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/light_result.hpp"
#include "service/locks/guarded.hpp"
#include "service/record/json_writer.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/runs/driver/run_output.hpp"

namespace arborix::runs {

// The "lightConvergence" value of progress and end events:
// {"effectivePrimarySamples", "objectsAboveThreshold",
// "sceneAbsorbedRelativeError"}, keys in byte order, a non-finite error as
// null; null without a summary.
record::Json serialize_light_convergence_summary(
    const std::optional<engine::LightConvergenceSummary>& summary);

// One element of the "data" list of "simulation-data": {"name", "values"},
// each non-finite value as null.
record::Json serialize_simulation_component_data(std::string_view name, std::span<const double> values);

class SimulationEventEmitter {
  public:
    // The emitter of a window run: events through the port, normal verbosity.
    static SimulationEventEmitter new_window(std::shared_ptr<WindowEventPort> port, std::string window_label,
                                             ConsoleSink console = print_stdout_line);
    // The emitter of a command-line run: no events, console lines unless quiet.
    static SimulationEventEmitter new_headless(std::string window_label, RunVerbosity verbosity,
                                               ConsoleSink console = print_stdout_line);

    // Stores the current instant as the run's start (seen by every copy).
    void mark_started() const;
    // Sends the event (window runs) and, for "simulation-progress" with an
    // integer "progress", prints "Progress: {step}%{suffix}" once per new
    // multiple of 10 reached (never backwards); the suffix " (12.345s)"
    // counts from mark_started.
    void emit(std::string_view event, record::Json payload) const;
    // A console line, unless quiet.
    void print(std::string_view line) const;
    // A console line at detailed verbosity only.
    void print_detailed(std::string_view line) const;

    const std::string& window_label() const { return output_.window_label(); }
    RunVerbosity verbosity() const { return output_.verbosity(); }
    bool has_window() const { return output_.port() != nullptr; }
    // Where the events go and the lines are printed.
    const RunOutput& output() const { return output_; }

  private:
    struct Cells {
        locks::Guarded<std::int64_t> last_step{-1};
        locks::Guarded<std::optional<std::chrono::steady_clock::time_point>> started;
    };

    explicit SimulationEventEmitter(RunOutput output);

    RunOutput output_;
    std::shared_ptr<Cells> cells_;
};

}  // namespace arborix::runs
