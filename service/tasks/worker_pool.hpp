// The worker pool that spreads one computation over every core: a fixed set
// of threads, started once, that run the numbered tasks of core's
// `utils::ParallelExecutor` (a light evaluation cuts its surface samples into
// tasks). Several callers may run batches at once; the workers take the
// batches in the order they were handed in, and each caller waits for its own.
//
// A pool of n workers has n - 1 threads: the caller of `run` is the last
// worker (index n - 1) of its own batch. It takes tasks as soon as it has
// handed the batch in, instead of sleeping while threads that may still be
// waking up start, and no more threads than workers compete for the cores.
// A pool of one worker, and a batch of one task, run on the caller, in task
// order. Two callers at once each use index n - 1 for their own batch, so
// per-worker scratch belongs to one caller (as a light solver's does). The
// threads start when a batch first has tasks for them: a program whose
// analyses all run on one thread starts none.
//
// `light_worker_pool()` is the one pool of the process that light evaluations
// share: as many workers as the hardware has threads, or the number that the
// environment variable ARBORIX_LIGHT_WORKERS gives (tests and benchmarks set
// it; a value that is not a whole number from 1 to 1024 is ignored). It is
// made on first use and lives until the process ends, so a run on a detached
// thread may still use it while the program exits.
//
// `analysis_worker_pool()` is the pool whose workers evaluate the design
// points of analyses (sensitivity, uncertainty): its own threads, so that a
// design point whose model evaluates light hands its light tasks to the light
// pool instead of waiting for a worker of the pool it runs on. As many workers
// as the hardware has threads, or the number that ARBORIX_ANALYSIS_WORKERS
// gives (the same rule as the light count).
//
// Hand-over: a light evaluation of a run hands the pool a few batches of
// short tasks, and the code between them is short too, so what a batch costs
// beyond its tasks decides how well a whole run uses the cores. A batch's
// tasks are cut into one run per worker; a worker takes the tasks of its own
// run, then what is left of the others', each by one atomic increment of the
// run's counter, not under the pool's lock; the lock is taken once per batch and worker (joining it and
// leaving it). A worker that finds nothing to do looks again for a short
// while (about `spin_before_sleep`) before it sleeps, so the next batch of
// the same evaluation finds it awake (the analysis pool looks for a shorter
// while, `analysis_spin_before_sleep`); the batch's caller wakes as many
// sleeping workers as its tasks can use, outside the lock. Once every task is taken the caller looks
// for that while for the other workers' last tasks to end before it sleeps.
//
// Ownership: the pool owns its threads; its destructor waits for the batches
// handed in to end, then joins them. Threads: `run` may be called from any
// thread except the pool's own workers (a task that runs a batch on its own
// pool could wait for itself). Cost: one atomic increment per task, two lock
// holds per batch and worker, a few microseconds of looking before sleeping;
// the caller blocks until its batch has ended. Failure: the first exception a
// task throws is rethrown to the caller of `run` once every task of the batch
// has ended; the pool stays usable.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/utils/parallel_executor.hpp"

namespace arborix::tasks {

// The environment variables that set the number of light and analysis workers.
inline constexpr std::string_view kLightWorkersVariable = "ARBORIX_LIGHT_WORKERS";
inline constexpr std::string_view kAnalysisWorkersVariable = "ARBORIX_ANALYSIS_WORKERS";
inline constexpr std::size_t max_light_workers = 1024;
// The names the two pools give their threads (what `top -H` and profilers show).
inline constexpr const char* kLightWorkerThreadName = "light-worker";
inline constexpr const char* kAnalysisWorkerThreadName = "analysis-worker";

class WorkerPool final : public utils::ParallelExecutor {
  public:
    // A pool of `workers` threads (at least one), named `thread_name` when it
    // is given (at most 15 bytes are kept), whose idle workers look for news
    // for `spin` before they sleep.
    explicit WorkerPool(std::size_t workers, const char* thread_name = nullptr,
                        std::chrono::microseconds spin = spin_before_sleep);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t worker_count() const noexcept override { return workers_; }
    void run(std::size_t task_count, const TaskBody& body) override;

    // How long an idle worker, or a caller whose batch is running, looks for
    // news before it sleeps: about the time between the batches of a run's
    // light evaluations, so that a thread woken from sleep (which on a busy
    // machine waits for a processor) is the exception; much longer looking
    // takes processors from the threads that work.
    static constexpr std::chrono::microseconds spin_before_sleep{200};
    // The analysis pool's: its batches are rounds of design points that last
    // milliseconds, handed in one right after the other, so an idle worker
    // either finds the next round at once or waits for a whole analysis step
    // (a curve's spectrum, the next design) that looking would not shorten.
    static constexpr std::chrono::microseconds analysis_spin_before_sleep{30};

  private:
    static constexpr std::size_t max_ranges = 16;
    // A run of a batch's tasks: every task taken writes `next`, so each run
    // has a cache line of its own, away from what the workers and the caller read.
    struct alignas(128) Range {
        std::atomic<std::size_t> next{0};
        std::size_t end = 0;
    };
    struct Batch {
        const TaskBody* body = nullptr;
        std::size_t count = 0;
        std::size_t joined = 0;         // under mutex_: workers taking tasks of it now
        std::size_t ended = 0;          // under mutex_: tasks that have ended
        std::atomic<bool> done{false};  // every task ended and no worker holds it
        bool caller_sleeps = false;     // under mutex_
        std::exception_ptr failure;     // under mutex_: the first exception of a task
        std::condition_variable finished;
        // The tasks cut into runs, one per worker (up to max_ranges): a worker
        // takes the tasks of its own run first, then those left in the
        // others'. The same worker thus takes the same tasks in every batch of
        // a computation that repeats itself (a run's light evaluations), and
        // finds their data still in its core's caches.
        std::size_t range_count = 1;
        Range ranges[max_ranges];
    };

    // What a worker did in a batch: the tasks it ran and the first exception.
    struct TakenTasks {
        std::size_t ran = 0;
        std::exception_ptr failure;
    };

    void work(std::size_t worker);
    // Cuts the batch's tasks into runs for `workers` workers.
    static void cut_ranges(Batch& batch, std::size_t workers);
    // Runs tasks of `batch` as `worker` until every task is taken.
    static TakenTasks take_tasks(Batch& batch, std::size_t worker);
    // Whether every task of `batch` has been taken.
    static bool all_taken(const Batch& batch);
    // Under mutex_: counts what a worker did and lets go of the batch;
    // answers whether the batch has ended with it.
    bool leave(Batch& batch, const TakenTasks& taken);

    // Under mutex_: starts threads until there are `count`.
    void start_threads(std::size_t count);

    std::size_t workers_;  // the threads and the caller
    std::chrono::microseconds spin_;
    std::string thread_name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Batch*> pending_;  // under mutex_: batches with tasks not handed out yet
    // pending_.size(), read without the lock by workers looking for news; on
    // a cache line of its own, so their looking does not slow the lock.
    alignas(128) std::atomic<std::size_t> pending_count_{0};
    std::size_t sleeping_ = 0;  // under mutex_: workers waiting on wake_
    bool stopping_ = false;     // under mutex_
    std::vector<std::thread> threads_;  // under mutex_ (and the destructor)
};

// The worker count that `text` asks for (the environment variable's value), or
// nothing when it is not a whole number from 1 to max_light_workers.
std::optional<std::size_t> parse_worker_count(std::string_view text);

// The number of light workers: the environment variable's count when it gives
// one, else the hardware's thread count (at least 1).
std::size_t light_worker_count();

// The process's pool for light evaluations (made on first use).
std::shared_ptr<WorkerPool> light_worker_pool();

// The number of analysis workers: the environment variable's count when it
// gives one, else the hardware's thread count (at least 1).
std::size_t analysis_worker_count();

// The process's pool for the design points of analyses (made on first use).
std::shared_ptr<WorkerPool> analysis_worker_pool();

}  // namespace arborix::tasks
