// The pool for blocking work: a small fixed set of worker threads that run
// jobs which would otherwise block a command task (an external compiler, the
// example catalogue, listing graphics adapters). A job is handed in with
// `run`; its TaskHandle answers the job's value, or a TaskFailure when the job
// threw, was cancelled before it ran, or did not end within its time limit.
//
// Ownership: the pool owns its threads; a handle shares its job's answer with
// the worker and may outlive the pool. Threads: `run` and every handle
// operation may be called from any thread; jobs run on the pool's threads in
// the order they were handed in, at most thread_count() at once. A job that
// takes a std::stop_token is asked to stop when its caller's time limit
// passes, when its handle's request_stop is called, or when the pool is
// destroyed; a job should then end soon (kill its child process, stop
// waiting). The pool never abandons a running job: its destructor cancels the
// jobs not started yet, asks the running ones to stop and joins the threads,
// so a job that ignores its stop token delays the destructor until it ends.
// Cost: one allocation and one queue entry per job; waiting blocks the
// caller. Failure: never throws from a job into the caller; every failure is
// a TaskFailure value. A job's exception is caught on the worker thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace arborix::tasks {

// Threads of a pool built without a count.
inline constexpr std::size_t default_blocking_threads = 4;

// Texts of the failures a handle answers (the first takes the job's exception
// text, the last the time limit in milliseconds).
inline constexpr std::string_view kTaskFailed = "blocking task failed: {}";
inline constexpr std::string_view kTaskFailedUnknown = "blocking task failed with an unknown exception";
inline constexpr std::string_view kTaskCancelled = "blocking task was cancelled before it ran";
inline constexpr std::string_view kTaskAnswerTaken = "blocking task answer was already taken";
inline constexpr std::string_view kTaskTimedOut = "blocking task did not finish within {} ms";

enum class TaskFailureKind : std::uint8_t {
    Failed,     // the job threw (or its answer was already taken)
    Cancelled,  // the job never ran: stop was asked for first, or the pool shut down
    TimedOut,   // the time limit passed before the job answered
};

struct TaskFailure {
    TaskFailureKind kind = TaskFailureKind::Failed;
    std::string description;

    bool operator==(const TaskFailure&) const = default;
};

template <class R>
using TaskResult = std::expected<R, TaskFailure>;

namespace detail {

TaskFailure failed_with_current_exception();
TaskFailure cancelled_failure();
TaskFailure taken_failure();
TaskFailure timed_out_failure(std::chrono::milliseconds limit);

template <class R>
struct TaskState {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<TaskResult<R>> answer;  // set once, under mutex
    bool taken = false;
    std::stop_source stop;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::chrono::milliseconds limit{0};

    void finish(TaskResult<R> result) {
        {
            std::lock_guard lock(mutex);
            if (answer || taken) return;
            answer.emplace(std::move(result));
        }
        done.notify_all();
    }
};

template <class Job, bool takes_token>
struct JobAnswer {
    using type = std::invoke_result_t<Job&, std::stop_token>;
};
template <class Job>
struct JobAnswer<Job, false> {
    using type = std::invoke_result_t<Job&>;
};

// One queued job: run(false) runs it, run(true) answers it as cancelled.
struct QueuedJob {
    std::stop_source stop;
    std::move_only_function<void(bool cancel)> run;
};

}  // namespace detail

template <class R>
class TaskHandle {
  public:
    // The job's answer. Waits until the job ends, or, for a job handed in with
    // a time limit, at most until that limit has passed since `run`: then the
    // job is asked to stop and the answer is TimedOut. The answer is handed
    // out once; a later wait answers Failed ("answer was already taken").
    TaskResult<R> wait() {
        std::unique_lock lock(state_->mutex);
        const auto has_answer = [this] { return state_->answer.has_value() || state_->taken; };
        if (state_->deadline) {
            if (!state_->done.wait_until(lock, *state_->deadline, has_answer)) {
                lock.unlock();
                state_->stop.request_stop();
                return std::unexpected(detail::timed_out_failure(state_->limit));
            }
        } else {
            state_->done.wait(lock, has_answer);
        }
        if (state_->taken) return std::unexpected(detail::taken_failure());
        state_->taken = true;
        TaskResult<R> answer = std::move(*state_->answer);
        state_->answer.reset();
        return answer;
    }

    // Whether the job has answered (a wait would not block).
    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->answer.has_value() || state_->taken;
    }

    // Asks the job to stop: a job not started yet never runs (Cancelled); a
    // running job sees its stop token set.
    void request_stop() { state_->stop.request_stop(); }

  private:
    friend class BlockingPool;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<R>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState<R>> state_;
};

class BlockingPool {
  public:
    // A pool of `threads` workers (at least one).
    explicit BlockingPool(std::size_t threads = default_blocking_threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    std::size_t thread_count() const noexcept { return workers_.size(); }

    // Hands a job to the pool. `job` is called as job(std::stop_token) when it
    // takes one, else as job(). `limit` bounds how long the handle's wait
    // blocks, counted from this call. A pool that is shutting down answers
    // Cancelled without running the job.
    template <class F>
    auto run(F&& job, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        using Job = std::decay_t<F>;
        constexpr bool takes_token = std::is_invocable_v<Job&, std::stop_token>;
        using R = typename detail::JobAnswer<Job, takes_token>::type;
        auto state = std::make_shared<detail::TaskState<R>>();
        if (limit) {
            state->limit = *limit;
            state->deadline = std::chrono::steady_clock::now() + *limit;
        }
        detail::QueuedJob queued{
            state->stop, [state, job = Job(std::forward<F>(job))](bool cancel) mutable {
                if (cancel || state->stop.stop_requested()) {
                    state->finish(std::unexpected(detail::cancelled_failure()));
                    return;
                }
                try {
                    if constexpr (std::is_void_v<R>) {
                        if constexpr (takes_token)
                            job(state->stop.get_token());
                        else
                            job();
                        state->finish(TaskResult<R>());
                    } else if constexpr (takes_token) {
                        state->finish(TaskResult<R>(job(state->stop.get_token())));
                    } else {
                        state->finish(TaskResult<R>(job()));
                    }
                } catch (...) {
                    state->finish(std::unexpected(detail::failed_with_current_exception()));
                }
            }};
        enqueue(std::move(queued));
        return TaskHandle<R>(std::move(state));
    }

  private:
    void enqueue(detail::QueuedJob job);
    void work(std::size_t worker);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<detail::QueuedJob> queue_;                   // under mutex_
    std::vector<std::optional<std::stop_source>> running_;  // under mutex_: per worker, its job's stop
    bool stopping_ = false;                                 // under mutex_
    std::vector<std::thread> workers_;
};

}  // namespace arborix::tasks
