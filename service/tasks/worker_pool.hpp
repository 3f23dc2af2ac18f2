// The worker pool that spreads one computation over every core: a fixed set
// of threads, started once, that run the numbered tasks of core's
// `utils::ParallelExecutor` (a light evaluation cuts its surface samples into
// tasks). Several callers may run batches at once; the workers take the
// batches in the order they were handed in, and each caller waits for its own.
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
// Ownership: the pool owns its threads; its destructor waits for the batches
// handed in to end, then joins them. Threads: `run` may be called from any
// thread except the pool's own workers (a task that runs a batch on its own
// pool could wait for itself). Cost: one lock per task taken and one per task
// ended; the caller blocks until its batch has ended. Failure: the first
// exception a task throws is rethrown to the caller of `run` once every task
// of the batch has ended; the pool stays usable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/utils/parallel_executor.hpp"

namespace arborix::tasks {

// The environment variables that set the number of light and analysis workers.
inline constexpr std::string_view kLightWorkersVariable = "ARBORIX_LIGHT_WORKERS";
inline constexpr std::string_view kAnalysisWorkersVariable = "ARBORIX_ANALYSIS_WORKERS";
inline constexpr std::size_t max_light_workers = 1024;

class WorkerPool final : public utils::ParallelExecutor {
  public:
    // A pool of `workers` threads (at least one).
    explicit WorkerPool(std::size_t workers);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t worker_count() const noexcept override { return threads_.size(); }
    void run(std::size_t task_count, const TaskBody& body) override;

  private:
    struct Batch {
        const TaskBody* body = nullptr;
        std::size_t count = 0;
        std::size_t next = 0;  // the next task to hand out
        std::size_t ended = 0;
        std::exception_ptr failure;  // the first exception of a task
        std::condition_variable finished;
    };

    void work(std::size_t worker);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Batch*> pending_;  // under mutex_: batches with tasks not handed out yet
    bool stopping_ = false;       // under mutex_
    std::vector<std::thread> threads_;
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
