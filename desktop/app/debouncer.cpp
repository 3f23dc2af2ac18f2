/*
 * Runs an action after a quiet period, on one worker thread that sleeps on a condition variable.
 * schedule overwrites the action and its deadline under the mutex and wakes the worker, which
 * reads both afresh on each turn of its loop. Time comes only from the injected clock.
 */
#include "desktop/app/debouncer.hpp"

#include <utility>

namespace arborix::app {

namespace {

class SteadyDebounceClock final : public DebounceClock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    time_point deadline) const override {
        changed.wait_until(lock, deadline);
    }
};

}  // namespace

std::shared_ptr<const DebounceClock> steady_debounce_clock() {
    static const auto clock = std::make_shared<const SteadyDebounceClock>();
    return clock;
}

DebounceClock::time_point ManualDebounceClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// The deadline is ignored because it lies in manual time; the worker's loop compares it with now()
// after each short wait.
void ManualDebounceClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                                     time_point) const {
    changed.wait_for(lock, std::chrono::milliseconds(1));
}

void ManualDebounceClock::advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

Debouncer::Debouncer(std::chrono::milliseconds delay, std::shared_ptr<const DebounceClock> clock)
    : delay_(delay), clock_(std::move(clock)) {}

Debouncer::~Debouncer() { stop(); }

void Debouncer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        action_ = nullptr;
    }
    // The stop token alone does not wake a plain condition variable, so the worker is notified
    // before the join.
    changed_.notify_all();
    // The worker (if any) is joined by its jthread before the members go.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

std::uint64_t Debouncer::schedule(std::function<void()> action) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        if (stopping_) return generation;
        deadline_ = clock_->now() + delay_;
        action_ = std::move(action);
        // Started under the lock, so two concurrent first schedules cannot start two workers.
        if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
    }
    changed_.notify_all();
    return generation;
}

std::uint64_t Debouncer::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool Debouncer::pending() const {
    std::lock_guard lock(mutex_);
    return deadline_.has_value() || running_;
}

void Debouncer::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stopping_ && !stop.stop_requested()) {
        if (!deadline_) {
            changed_.wait(lock, [&] { return stopping_ || deadline_.has_value(); });
            continue;
        }
        // With a delay of 100 ms and schedules at 0 and 60 ms, the worker finds the deadline at
        // 160 ms, waits again and runs only the second action.
        if (clock_->now() < *deadline_) {
            clock_->wait_until(lock, changed_, *deadline_);
            continue;
        }
        // Due: the action of the latest generation, taken under the lock so a
        // schedule that came meanwhile has replaced it (and moved the deadline).
        deadline_.reset();
        std::function<void()> action = std::move(action_);
        action_ = nullptr;
        // Set before the lock is released, so pending() sees no gap between the cleared deadline
        // and the running action.
        running_ = true;
        lock.unlock();
        if (action) action();
        lock.lock();
        running_ = false;
    }
}

}  // namespace arborix::app
