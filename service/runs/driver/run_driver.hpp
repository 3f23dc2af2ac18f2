// The run driver: every run of the four kinds (simulation, calibration,
// sensitivity, uncertainty), from a document window or from the command
// line, gets its thread here and ends here. It is the one place of the
// service that starts a thread outside the pools of service/tasks. A kind
// supplies only its texts (RunKind), what it gathers on the caller's thread
// (the launch) and what it does on the run thread (the body).
//
// The life of one run, in this order:
//  1. the window's running mark of the kind is taken; a window whose run is
//     going on is refused with the kind's text ("Simulation already running
//     in window '{}'") and nothing else happens;
//  2. the window's stop flag of the kind is reset, so that a stop asked of
//     an earlier run cannot end this one; under the marks' lock, together
//     with step 1, so that a stop asked by whoever finds the mark (a closing
//     window) is never undone by the reset;
//  3. the launch runs on the caller's thread and answers the body, or an
//     error text (the mark is given back and the text answered);
//  4. the run thread starts (when the system cannot start one, the mark is
//     given back and the kind's text answered);
//  5. on the run thread the body runs; whatever it throws is caught there
//     and becomes the run's failure with the exception's text: nothing
//     escapes a run thread; std::bad_alloc becomes the kind's out-of-memory
//     text ("out of memory while running the simulation"), made once the
//     body has gone, so that the memory it held is free again;
//  6. the body and everything it holds go (files flushed and closed, a
//     compiled library released), and the memory that frees is given back
//     to the system (return_free_memory);
//  7. the running mark is cleared;
//  8. exactly one end event, "{kind}-completed", "{kind}-stopped" or
//     "{kind}-failed", goes to the window (none without a window); only
//     then does a wait for the window's mark (a closing window's) return,
//     so the event reaches a window that is still there;
//  9. the handle's result is ready: success for a completed or stopped run,
//     the failure text for a failed one.
// So a start sent on receipt of the end event is accepted, and finds the
// ended run's files closed.
//
// Ownership: the driver moves the body onto the run thread, which owns it to
// its end; the marks, the port and the stop reset are shared handles kept
// until the end event is sent. A RunHandle owns the thread until it is
// waited for or detached (a handle dropped unwaited detaches).
// Threads: start_run on any thread; the body, the end event and the marks'
// clearing on the run thread. Cost: one thread per run; the end event is one
// JSON copy. Failure: start_run answers the refusal, the stop reset's or the
// launch's error text, or the kind's thread text; after the start, failures
// are the run's end.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "service/record/json_writer.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/runs/driver/running_marks.hpp"

namespace arborix::runs {

// The texts of a run kind ("{}" are fmt fields).
struct RunKind {
    // The prefix of the end events: "simulation" gives "simulation-completed".
    std::string_view name;
    // The system could not start the thread ("{}": its reason).
    std::string_view thread_not_started;
    // A thrown object that is no std::exception: the failure's text.
    std::string_view unknown_failure;
    // The run ran out of memory (std::bad_alloc): the failure's text.
    std::string_view out_of_memory;
    // A waiting caller found no result (the thread ended abnormally).
    std::string_view no_result;
};

enum class RunEnding { completed, stopped, failed };

// How a body ended: its ending, the end event's payload, and for a failure
// the text a waiting caller answers.
struct RunEnd {
    RunEnding ending = RunEnding::completed;
    record::Json payload;
    std::string error;

    static RunEnd completed(record::Json payload);
    static RunEnd stopped(record::Json payload);
    static RunEnd failed(std::string error, record::Json payload);
    // The plain failure: {"failed": true, "message": error, "windowLabel"}.
    static RunEnd failure(std::string_view window_label, std::string error);
    // The plain stop: {"stopped": true, "windowLabel"}.
    static RunEnd stop(std::string_view window_label);
};

// What a run does on its thread.
using RunBody = std::move_only_function<RunEnd()>;

// One run to start.
struct RunStart {
    const RunKind* kind = nullptr;
    std::string window_label;
    RunningMarks marks;
    // Where the end event goes; null for none (command-line runs).
    std::shared_ptr<WindowEventPort> window;
    // Step 2; empty when the kind resets its flag in the launch.
    std::function<std::expected<void, std::string>()> reset_stop;
    // Step 3.
    std::move_only_function<std::expected<RunBody, std::string>()> launch;
};

// A started run.
class RunHandle {
  public:
    RunHandle(std::thread thread, std::future<std::expected<void, std::string>> result, std::string_view no_result);
    RunHandle(RunHandle&&) noexcept = default;
    // A handle replaced unwaited detaches its thread first.
    RunHandle& operator=(RunHandle&&) noexcept;
    // Detaches a thread nobody waited for.
    ~RunHandle();

    // Waits for the end of the thread; the run's result (the kind's no-result
    // text when the thread left none).
    std::expected<void, std::string> wait();
    // Lets the run go on alone (window runs: the end reaches the window as
    // its end event).
    void detach();

  private:
    std::thread thread_;
    std::future<std::expected<void, std::string>> result_;
    std::string_view no_result_;
};

// Steps 1 to 4; the run goes on from there.
std::expected<RunHandle, std::string> start_run(RunStart start);

// Gives the memory the allocator holds free back to the system. A large run
// leaves many megabytes of small blocks freed in the allocator's arenas (one
// per thread that allocated them: the run's and the analysis workers'),
// which the allocator keeps for reuse; the next run allocates on other
// threads, so without this each run of a window would add to what the
// process holds. Cost: one walk over the arenas' free blocks. Never fails.
void return_free_memory() noexcept;

// Runs `open` here, before a run thread starts, while the process has no
// other thread: what it builds comes from the allocator's main arena, without
// a lock per allocation and without an arena grown a page (a system call) at
// a time, which costs a large model's build a tenth more on a second thread.
// Then gives what the opening freed back to the system rather than leave it
// beside the run thread's own arena. Answers what `open` threw (null when
// nothing) for the run's body to throw again, so that the run ends as it
// would have had it opened on its thread.
std::exception_ptr open_before_run_thread(const std::function<void()>& open);

// A run with no window and no marks shared with anyone (the command line):
// the body on a run thread of its own, waited for. Answers the run's result.
std::expected<void, std::string> run_to_end(const RunKind& kind, std::string window_label, RunBody body);

}  // namespace arborix::runs
