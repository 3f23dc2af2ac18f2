#include "service/tasks/worker_pool.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

namespace arborix::tasks {

WorkerPool::WorkerPool(std::size_t workers) {
    const std::size_t count = std::max<std::size_t>(workers, 1);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { work(i); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::run(std::size_t task_count, const TaskBody& body) {
    if (task_count == 0) return;
    Batch batch;
    batch.body = &body;
    batch.count = task_count;
    std::unique_lock lock(mutex_);
    pending_.push_back(&batch);
    wake_.notify_all();
    batch.finished.wait(lock, [&] { return batch.ended == batch.count; });
    if (batch.failure) std::rethrow_exception(batch.failure);
}

void WorkerPool::work(std::size_t worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Batches handed in before the pool is destroyed still end: their
        // callers are waiting for them.
        wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        Batch* batch = pending_.front();
        const std::size_t task = batch->next++;
        if (batch->next == batch->count) pending_.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*batch->body)(task, worker);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !batch->failure) batch->failure = failure;
        // The caller may destroy the batch as soon as the last task has ended
        // and the lock is released, so nothing touches it after this.
        if (++batch->ended == batch->count) batch->finished.notify_all();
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
    static auto* const pool = new std::shared_ptr<WorkerPool>(std::make_shared<WorkerPool>(light_worker_count()));
    return *pool;
}

std::shared_ptr<WorkerPool> analysis_worker_pool() {
    // Never destroyed, for the same reason as the light pool.
    static auto* const pool =
        new std::shared_ptr<WorkerPool>(std::make_shared<WorkerPool>(analysis_worker_count()));
    return *pool;
}

}  // namespace arborix::tasks
