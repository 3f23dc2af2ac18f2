// Where a run speaks. A run in a document window sends its events to that
// window (through the shell's WindowEventPort) and prints its console lines;
// a command-line run sends nothing and prints its lines by the verbosity the
// user chose. A run's body is written once and speaks through a RunOutput,
// so the window run and the command-line run of a kind are two outputs of
// the same body.
//
// Also here: the immediate answer of the run commands (RunStartResponse) and
// the recording port that keeps a run's events (tests, windowless callers).
//
// Ownership: a RunOutput is a small value; copies share the window port and
// the console sink. Threads: any; the port and the sink are called on the
// calling thread (a run's thread), the recording port keeps its events
// behind a lock. Cost: one JSON copy per event sent, nothing per line beyond
// the sink. Failure: none of its own; a port that cannot deliver drops the
// event; an exception of the sink or the port goes on to the caller (the run
// driver turns it into the run's failure).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "service/command/command_form.hpp"
#include "service/locks/guarded.hpp"
#include "service/record/json_writer.hpp"
#include "service/runs/driver/run_console.hpp"

namespace arborix::runs {

// Terminal output level of a command-line run; window runs print at normal.
enum class RunVerbosity { quiet, normal, detailed };

// What a run command answers at once: {"success":true,"message":"..."}.
struct RunStartResponse {
    bool success = true;
    std::string message;
    bool operator==(const RunStartResponse&) const = default;
};

// {"success":...,"message":"..."} with the keys in that order.
std::string serialize_run_start_response(const RunStartResponse& response);

// Where a run's events go on their way to the window that started it.
using WindowEventPort = command::WindowEventPort;

// A port that keeps every event in order.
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

class RunOutput {
  public:
    // A window run: events through the port (none when it is null), every
    // line printed (normal verbosity).
    static RunOutput window(std::shared_ptr<WindowEventPort> port, std::string window_label,
                            ConsoleSink console = print_stdout_line);
    // A command-line run: no events, lines by the verbosity.
    static RunOutput command_line(std::string window_label, RunVerbosity verbosity,
                                  ConsoleSink console = print_stdout_line);

    bool for_window() const { return for_window_; }
    const std::string& window_label() const { return window_label_; }
    RunVerbosity verbosity() const { return verbosity_; }
    bool quiet() const { return verbosity_ == RunVerbosity::quiet; }
    bool detailed() const { return verbosity_ == RunVerbosity::detailed; }
    // The window's port (null for a command-line run or a window without one).
    const std::shared_ptr<WindowEventPort>& port() const { return port_; }

    // Sends the event to the window; nothing for a command-line run.
    void emit(std::string_view event, const record::Json& payload) const;
    // A console line, unless quiet.
    void print(std::string_view line) const;
    // A console line at detailed verbosity only.
    void print_detailed(std::string_view line) const;
    // The sink that print uses: the console, or a silent sink when quiet
    // (for the services that take a ConsoleSink).
    ConsoleSink lines() const;
    // The console itself, for the few lines a quiet run still prints (a
    // calibration's best values).
    const ConsoleSink& console() const { return console_; }

  private:
    RunOutput(bool for_window, std::shared_ptr<WindowEventPort> port, std::string label, RunVerbosity verbosity,
              ConsoleSink console);

    bool for_window_ = false;
    std::shared_ptr<WindowEventPort> port_;
    std::string window_label_;
    RunVerbosity verbosity_ = RunVerbosity::normal;
    ConsoleSink console_;
};

}  // namespace arborix::runs
