#include "service/runs/driver/run_driver.hpp"

#include <fmt/core.h>
#include <malloc.h>

#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <utility>

#include "core/utils/error_text.hpp"

namespace arborix::runs {

namespace {

using Result = std::expected<void, std::string>;

std::string_view ending_name(RunEnding ending) {
    switch (ending) {
        case RunEnding::completed:
            return "completed";
        case RunEnding::stopped:
            return "stopped";
        case RunEnding::failed:
            break;
    }
    return "failed";
}

// The failure of a body that threw. Building it may itself run out of
// memory: the run still ends as failed, with an empty payload.
RunEnd thrown_failure(const std::string& window, std::string_view text) noexcept {
    try {
        return RunEnd::failure(window, std::string(text));
    } catch (...) {
        RunEnd end;
        end.ending = RunEnding::failed;
        try {
            end.error = std::string(text);
        } catch (...) {
        }
        return end;
    }
}

// The end of a body; `out_of_memory` when it threw std::bad_alloc (its end
// is then made after the body has gone).
struct BodyOutcome {
    RunEnd end;
    bool out_of_memory = false;
};

BodyOutcome run_body(RunBody& body, const RunKind& kind, const std::string& window) noexcept {
    BodyOutcome outcome;
    try {
        outcome.end = body();
    } catch (const std::bad_alloc&) {
        outcome.end.ending = RunEnding::failed;
        outcome.out_of_memory = true;
    } catch (const std::exception& error) {
        outcome.end = thrown_failure(window, error.what());
    } catch (...) {
        outcome.end = thrown_failure(window, kind.unknown_failure);
    }
    return outcome;
}

// Steps 5 to 9 of the header, on the run thread.
void run_thread(const RunKind* kind, std::string window, RunningMarks marks,
                std::shared_ptr<WindowEventPort> port, RunBody body, std::promise<Result> result) noexcept {
    BodyOutcome outcome = run_body(body, *kind, window);
    // The run's objects (writers, compiled library, callbacks) go before
    // anyone hears of its end.
    body = nullptr;
    return_free_memory();
    if (outcome.out_of_memory) outcome.end = thrown_failure(window, kind->out_of_memory);
    RunEnd end = std::move(outcome.end);
    // The end event goes out once the mark has gone and before a closing
    // window's wait returns, so it reaches a window that is still there. A
    // port that fails drops the event, as one that cannot deliver. Passed by
    // reference: wrapping it allocates nothing on this thread that must not throw.
    const auto send_end = [&] {
        if (port) port->send(fmt::format("{}-{}", kind->name, ending_name(end.ending)), end.payload);
    };
    marks.clear(window, std::cref(send_end));
    try {
        if (end.ending == RunEnding::failed)
            result.set_value(std::unexpected(std::move(end.error)));
        else
            result.set_value({});
    } catch (...) {
        // A broken promise: the waiting caller answers the kind's no-result text.
    }
}

}  // namespace

void return_free_memory() noexcept { (void)::malloc_trim(0); }

std::exception_ptr open_before_run_thread(const std::function<void()>& open) {
    std::exception_ptr thrown;
    try {
        open();
    } catch (...) {
        thrown = std::current_exception();
    }
    return_free_memory();
    return thrown;
}

RunEnd RunEnd::completed(record::Json payload) {
    return RunEnd{.ending = RunEnding::completed, .payload = std::move(payload), .error = {}};
}

RunEnd RunEnd::stopped(record::Json payload) {
    return RunEnd{.ending = RunEnding::stopped, .payload = std::move(payload), .error = {}};
}

RunEnd RunEnd::failed(std::string error, record::Json payload) {
    return RunEnd{.ending = RunEnding::failed, .payload = std::move(payload), .error = std::move(error)};
}

RunEnd RunEnd::failure(std::string_view window_label, std::string error) {
    // A value of megabytes in the message is shown by its start.
    error = utils::shorten_quoted_values(error);
    record::Json payload = record::Json::object();
    payload["failed"] = true;
    payload["message"] = error;
    payload["windowLabel"] = std::string(window_label);
    return failed(std::move(error), std::move(payload));
}

RunEnd RunEnd::stop(std::string_view window_label) {
    record::Json payload = record::Json::object();
    payload["stopped"] = true;
    payload["windowLabel"] = std::string(window_label);
    return stopped(std::move(payload));
}

RunHandle::RunHandle(std::thread thread, std::future<Result> result, std::string_view no_result)
    : thread_(std::move(thread)), result_(std::move(result)), no_result_(no_result) {}

RunHandle& RunHandle::operator=(RunHandle&& other) noexcept {
    if (this == &other) return *this;
    // A handle replaced unwaited lets its run go on alone, as one dropped.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    result_ = std::move(other.result_);
    no_result_ = other.no_result_;
    return *this;
}

RunHandle::~RunHandle() {
    if (thread_.joinable()) thread_.detach();
}

Result RunHandle::wait() {
    if (thread_.joinable()) thread_.join();
    if (!result_.valid()) return std::unexpected(std::string(no_result_));
    try {
        return result_.get();
    } catch (...) {
        return std::unexpected(std::string(no_result_));
    }
}

void RunHandle::detach() {
    if (thread_.joinable()) thread_.detach();
}

std::expected<RunHandle, std::string> start_run(RunStart start) {
    const RunKind& kind = *start.kind;
    // The stop flag is reset together with the mark: a stop asked once the
    // mark is seen (a closing window's) is never undone by the reset.
    if (auto taken = start.marks.take(start.window_label, start.reset_stop); !taken)
        return std::unexpected(std::move(taken.error()));
    // Until the thread owns the mark, every way out gives it back.
    struct MarkUntilStarted {
        const RunningMarks& marks;
        const std::string& window;
        bool armed = true;
        ~MarkUntilStarted() {
            if (armed) marks.clear(window);
        }
    } mark{start.marks, start.window_label};

    auto body = start.launch();
    if (!body) return std::unexpected(std::move(body.error()));

    std::promise<Result> promise;
    std::future<Result> future = promise.get_future();
    std::thread thread;
    try {
        thread = std::thread(run_thread, start.kind, start.window_label, start.marks, std::move(start.window),
                             std::move(*body), std::move(promise));
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format(fmt::runtime(kind.thread_not_started), error.what()));
    }
    mark.armed = false;
    return RunHandle(std::move(thread), std::move(future), kind.no_result);
}

Result run_to_end(const RunKind& kind, std::string window_label, RunBody body) {
    auto handle = start_run(RunStart{
        .kind = &kind,
        .window_label = std::move(window_label),
        // Marks of this run alone: nothing else runs beside it.
        .marks = RunningMarks("{}"),
        .window = nullptr,
        .reset_stop = {},
        .launch = [body = std::move(body)]() mutable -> std::expected<RunBody, std::string> { return std::move(body); },
    });
    if (!handle) return std::unexpected(std::move(handle.error()));
    return handle->wait();
}

}  // namespace arborix::runs
