// How a simulation run speaks: the immediate answer of the run commands
// (RunStartResponse), the port through which a run sends its events to a
// document window, and the event emitter of one run, which sends through
// that port (window runs) and prints the console progress lines (window and
// command-line runs alike).
//
// Ownership: the emitter is a small value; copies share the window port and
// the two locked cells (last printed progress step, run start instant), so
// a step printed through one copy is not printed again through another.
// Threads: any; each cell has its own lock, the step cell is held while the
// start cell is read. The recording port keeps its events behind a lock.
// Cost: one JSON copy per event sent. Failure: none; a port that cannot
// deliver drops the event, a poisoned cell only suppresses the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/run_state.hpp"
#include "service/command/command.hpp"
#include "service/locks/guarded.hpp"
#include "service/record/json_writer.hpp"
#include "service/runs/run_console.hpp"

namespace arborix::runs {

// Terminal output level of a run; window runs use normal.
enum class RunVerbosity { quiet, normal, detailed };

struct RunStartResponse {
    bool success = true;
    std::string message;
    bool operator==(const RunStartResponse&) const = default;
};

// {"success":true,"message":"..."} with the keys in that order.
std::string serialize_run_start_response(const RunStartResponse& response);

// The "lightConvergence" value of progress and end events:
// {"effectivePrimarySamples", "objectsAboveThreshold",
// "sceneAbsorbedRelativeError"}, keys in byte order, a non-finite error as
// null; null without a summary.
record::Json serialize_light_convergence_summary(
    const std::optional<model::LightConvergenceSummary>& summary);

// One element of the "data" list of "simulation-data": {"name", "values"},
// each non-finite value as null.
record::Json serialize_simulation_component_data(std::string_view name, std::span<const double> values);

// Where a run's events go on their way to the window that started it (the
// shell's port, see the command form).
using command::WindowEventPort;

// A port that keeps every event in order, for tests and for windowless
// callers that want to look at a run's events afterwards.
class RecordingEventPort final : public WindowEventPort {
  public:
    struct Event {
        std::string name;
        record::Json payload;
    };
    void send(std::string_view event, const record::Json& payload) override;
    std::vector<Event> events() const;

  private:
    locks::Guarded<std::vector<Event>> events_;
};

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

    const std::string& window_label() const { return window_label_; }
    RunVerbosity verbosity() const { return verbosity_; }
    bool has_window() const { return port_ != nullptr; }

  private:
    struct Cells {
        locks::Guarded<std::int64_t> last_step{-1};
        locks::Guarded<std::optional<std::chrono::steady_clock::time_point>> started;
    };

    SimulationEventEmitter(std::shared_ptr<WindowEventPort> port, std::string label, RunVerbosity verbosity,
                           ConsoleSink console);

    std::shared_ptr<WindowEventPort> port_;
    std::string window_label_;
    RunVerbosity verbosity_ = RunVerbosity::normal;
    ConsoleSink console_;
    std::shared_ptr<Cells> cells_;
};

}  // namespace arborix::runs
