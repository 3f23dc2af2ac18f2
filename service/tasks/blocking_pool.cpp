/*
 * Runs queued jobs on a fixed set of worker threads and answers the ones it cannot run as
 * cancelled. Jobs pass from enqueue through one queue to the first free worker; the mutex guards
 * the queue, the stopping flag and the stop handles of running jobs. Destruction cancels what is
 * queued, asks running jobs to stop and waits for them.
 */
#include "service/tasks/blocking_pool.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace arborix::tasks {

namespace detail {

TaskFailure failed_with_current_exception() {
    // Rethrows the exception being handled, so call it only inside a catch block; elsewhere the
    // bare throw terminates the program.
    try {
        throw;
    } catch (const std::exception& failure) {
        return {TaskFailureKind::Failed, fmt::format(fmt::runtime(kTaskFailed), failure.what())};
    } catch (...) {
        return {TaskFailureKind::Failed, std::string(kTaskFailedUnknown)};
    }
}

TaskFailure cancelled_failure() { return {TaskFailureKind::Cancelled, std::string(kTaskCancelled)}; }

TaskFailure taken_failure() { return {TaskFailureKind::Failed, std::string(kTaskAnswerTaken)}; }

TaskFailure timed_out_failure(std::chrono::milliseconds limit) {
    return {TaskFailureKind::TimedOut, fmt::format(fmt::runtime(kTaskTimedOut), limit.count())};
}

}  // namespace detail

BlockingPool::BlockingPool(std::size_t threads) {
    // Zero becomes one, since without a worker queued jobs would wait forever.
    const std::size_t count = std::max<std::size_t>(threads, 1);
    // Sized before the first thread starts, because workers index it.
    running_.resize(count);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this, i] { work(i); });
}

BlockingPool::~BlockingPool() {
    std::deque<detail::QueuedJob> cancelled;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cancelled.swap(queue_);
        for (auto& stop : running_)
            if (stop) stop->request_stop();
    }
    wake_.notify_all();
    // Answered outside the lock: a waiting caller may be woken at once.
    for (auto& job : cancelled) job.run(true);
    for (auto& worker : workers_) worker.join();
}

void BlockingPool::enqueue(detail::QueuedJob job) {
    {
        std::unique_lock lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            lock.unlock();
            wake_.notify_one();
            return;
        }
    }
    // The pool is stopping: the job is answered on the caller's thread, after the lock is
    // released.
    job.run(true);
}

void BlockingPool::work(std::size_t worker) {
    for (;;) {
        detail::QueuedJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            job = std::move(queue_.front());
            queue_.pop_front();
            // Recorded under the lock that took the job off the queue, so the destructor finds
            // each job in one place or the other.
            running_[worker] = job.stop;
        }
        // The job catches its own exceptions; it answers cancelled itself
        // when its stop was asked for before it started.
        job.run(false);
        std::lock_guard lock(mutex_);
        running_[worker].reset();
    }
}

}  // namespace arborix::tasks
