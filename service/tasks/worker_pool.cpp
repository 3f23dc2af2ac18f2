#include "service/tasks/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "core/utils/spin_wait.hpp"

namespace arborix::tasks {

WorkerPool::WorkerPool(std::size_t workers, const char* thread_name, std::chrono::microseconds spin)
    : workers_(std::max<std::size_t>(workers, 1)),
      spin_(spin),
      // The kernel keeps 15 bytes of a thread's name.
      thread_name_(thread_name != nullptr ? std::string(thread_name).substr(0, 15) : std::string()) {
    // The caller of `run` is the last worker of its batch: one thread fewer.
    threads_.reserve(workers_ - 1);
}

void WorkerPool::start_threads(std::size_t count) {
    while (threads_.size() < count) {
        const std::size_t index = threads_.size();
        threads_.emplace_back([this, index] { work(index); });
        if (!thread_name_.empty())
            ::pthread_setname_np(threads_.back().native_handle(), thread_name_.c_str());
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

using utils::spin_until;

void WorkerPool::run(std::size_t task_count, const TaskBody& body) {
    if (task_count == 0) return;
    const std::size_t caller = workers_ - 1;  // the caller's worker index
    Batch batch;
    batch.body = &body;
    batch.count = task_count;
    cut_ranges(batch, workers_);
    if (caller == 0 || task_count == 1) {
        // No other worker: every task on this thread, in task order.
        if (const TakenTasks taken = take_tasks(batch, caller); taken.failure)
            std::rethrow_exception(taken.failure);
        return;
    }
    batch.joined = 1;  // the caller holds it while it takes tasks
    std::size_t wake = 0;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(&batch);
        pending_count_.store(pending_.size(), std::memory_order_release);
        // The caller takes a task itself; a batch of fewer tasks than
        // workers wakes (or starts) no more of them than it can use.
        wake = std::min(sleeping_, task_count - 1);
        start_threads(std::min(caller, task_count - 1));
    }
    // Woken outside the lock, so that a woken worker does not block on it at once.
    for (std::size_t k = 0; k < wake; ++k) wake_.notify_one();
    // The caller works on its own batch until every task is taken, then waits
    // for the tasks that other workers still run: they end within a task's
    // time, so it looks before it sleeps.
    const TakenTasks taken = take_tasks(batch, caller);
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        ended = leave(batch, taken);
    }
    if (!ended && !spin_until(spin_, [&] { return batch.done.load(std::memory_order_acquire); })) {
        std::unique_lock lock(mutex_);
        batch.caller_sleeps = true;
        batch.finished.wait(lock, [&] { return batch.done.load(std::memory_order_relaxed); });
    }
    if (batch.failure) std::rethrow_exception(batch.failure);
}

void WorkerPool::cut_ranges(Batch& batch, std::size_t workers) {
    batch.range_count = std::clamp<std::size_t>(std::min(workers, batch.count), 1, max_ranges);
    for (std::size_t r = 0; r < batch.range_count; ++r) {
        batch.ranges[r].next.store(r * batch.count / batch.range_count, std::memory_order_relaxed);
        batch.ranges[r].end = (r + 1) * batch.count / batch.range_count;
    }
}

WorkerPool::TakenTasks WorkerPool::take_tasks(Batch& batch, std::size_t worker) {
    TakenTasks taken;
    // Its own run first, then what is left of the next ones.
    const std::size_t own = worker % batch.range_count;
    for (std::size_t k = 0; k < batch.range_count; ++k) {
        Range& range = batch.ranges[(own + k) % batch.range_count];
        for (;;) {
            const std::size_t task = range.next.fetch_add(1, std::memory_order_relaxed);
            if (task >= range.end) break;
            try {
                (*batch.body)(task, worker);
            } catch (...) {
                if (!taken.failure) taken.failure = std::current_exception();
            }
            ++taken.ran;
        }
    }
    return taken;
}

bool WorkerPool::all_taken(const Batch& batch) {
    for (std::size_t r = 0; r < batch.range_count; ++r)
        if (batch.ranges[r].next.load(std::memory_order_relaxed) < batch.ranges[r].end) return false;
    return true;
}

bool WorkerPool::leave(Batch& batch, const TakenTasks& taken) {
    if (const auto at = std::find(pending_.begin(), pending_.end(), &batch); at != pending_.end()) {
        pending_.erase(at);
        pending_count_.store(pending_.size(), std::memory_order_release);
    }
    if (taken.failure && !batch.failure) batch.failure = taken.failure;
    batch.ended += taken.ran;
    --batch.joined;
    return batch.ended == batch.count && batch.joined == 0;
}

void WorkerPool::work(std::size_t worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (pending_.empty() && !stopping_) {
            // The next batch of the same computation usually comes within
            // microseconds: look for it before sleeping.
            lock.unlock();
            const bool news =
                spin_until(spin_, [&] { return pending_count_.load(std::memory_order_relaxed) > 0; });
            lock.lock();
            if (news || !pending_.empty() || stopping_) continue;
            ++sleeping_;
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            --sleeping_;
        }
        // Batches handed in before the pool is destroyed still end: their
        // callers are waiting for them.
        if (pending_.empty()) return;
        Batch* batch = pending_.front();
        if (all_taken(*batch)) {
            // Every task is taken: the batch ends with the workers that hold it.
            pending_.pop_front();
            pending_count_.store(pending_.size(), std::memory_order_release);
            continue;
        }
        ++batch->joined;
        lock.unlock();
        const TakenTasks taken = take_tasks(*batch, worker);
        lock.lock();
        // Once `done` is set a caller that looks may return and destroy the
        // batch at once, so nothing of it is read after the store; a caller
        // that sleeps needs the lock (held here) to return, so its condition
        // variable is still there to be notified.
        if (leave(*batch, taken)) {
            const bool caller_sleeps = batch->caller_sleeps;
            std::condition_variable& finished = batch->finished;
            batch->done.store(true, std::memory_order_release);
            if (caller_sleeps) finished.notify_all();
        }
    }
}

std::optional<std::size_t> parse_worker_count(std::string_view text) {
    std::size_t count = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    if (count < 1 || count > max_light_workers) return std::nullopt;
    return count;
}

namespace {

std::size_t worker_count_from(std::string_view variable) {
    if (const char* text = std::getenv(std::string(variable).c_str())) {
        if (const auto count = parse_worker_count(text)) return *count;
    }
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, max_light_workers);
}

}  // namespace

std::size_t light_worker_count() { return worker_count_from(kLightWorkersVariable); }

std::size_t analysis_worker_count() { return worker_count_from(kAnalysisWorkersVariable); }

std::shared_ptr<WorkerPool> light_worker_pool() {
    // Deliberately never destroyed: a run on a detached thread may still be
    // evaluating light while static objects are torn down at exit.
    static auto* const pool = new std::shared_ptr<WorkerPool>(
        std::make_shared<WorkerPool>(light_worker_count(), kLightWorkerThreadName));
    return *pool;
}

std::shared_ptr<WorkerPool> analysis_worker_pool() {
    // Never destroyed, for the same reason as the light pool.
    static auto* const pool = new std::shared_ptr<WorkerPool>(std::make_shared<WorkerPool>(
        analysis_worker_count(), kAnalysisWorkerThreadName, WorkerPool::analysis_spin_before_sleep));
    return *pool;
}

}  // namespace arborix::tasks
