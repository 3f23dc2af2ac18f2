// Work that may be spread over several workers, as core sees it: core starts
// no threads, so a computation that can use every core (a light evaluation)
// cuts itself into numbered tasks and hands them to an executor that the
// caller supplies (`service/tasks` implements one with a fixed pool of worker
// threads).
//
// Contract: `run(count, body)` calls body(task, worker) exactly once for each
// task in [0, count) and returns when every call has returned. Tasks may run
// in any order and at the same time; `worker` is below worker_count() and no
// two calls that overlap in time get the same worker, so a body may keep
// scratch space per worker. A result must therefore never depend on which
// worker ran a task or in which order: a body writes only what belongs to its
// task, and the caller combines the tasks' parts in task order afterwards.
// Ownership: the executor is shared by whoever holds it; `run` may be called
// from several threads at once. Cost: a few synchronisations per task, so a
// task should be worth tens of microseconds at least. Failure: a body must not
// throw; an executor that meets an exception anyway passes the first one to
// the caller of `run` after every task has ended.
#pragma once

#include <cstddef>
#include <functional>

namespace arborix::utils {

class ParallelExecutor {
  public:
    using TaskBody = std::function<void(std::size_t task, std::size_t worker)>;

    virtual ~ParallelExecutor() = default;

    // How many tasks may run at once; every worker index is below it (at least 1).
    virtual std::size_t worker_count() const noexcept = 0;

    virtual void run(std::size_t task_count, const TaskBody& body) = 0;
};

// Runs every task on the calling thread, in task order, as worker 0.
class InlineExecutor final : public ParallelExecutor {
  public:
    std::size_t worker_count() const noexcept override { return 1; }
    void run(std::size_t task_count, const TaskBody& body) override {
        for (std::size_t task = 0; task < task_count; ++task) body(task, 0);
    }
};

}  // namespace arborix::utils
