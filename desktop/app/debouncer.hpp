// A debouncer: runs the action of the latest schedule once `delay` has
// passed without another schedule. Bursts of focus changes (a move from one
// window to another is a loss and a gain) thus touch the windows once, after
// the last of them. One worker thread serves every schedule, started on the
// first one; the clock is injectable so that tests move time by hand.
//
// Every schedule increases the generation; the action runs only when the
// generation it was scheduled with is still the latest at its deadline.
//
// Ownership: the debouncer owns its thread and the pending action; an action
// must not refer to anything that dies before the debouncer. Threads:
// schedule from any thread; the action runs on the worker thread, one at a
// time, without the debouncer's lock (it may schedule again). Cost: one
// wake-up per schedule. Failure: none; the destructor drops a pending action
// and waits for a running one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace arborix::app {

class DebounceClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~DebounceClock() = default;
    virtual time_point now() const = 0;
    // Waits on `changed` (with `lock` held on entry and exit) until this
    // clock reaches `deadline` or `changed` is notified; may return early.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                            time_point deadline) const = 0;
};

// The system's steady clock.
std::shared_ptr<const DebounceClock> steady_debounce_clock();

// A clock that stands still until advanced (tests). Its waits poll every
// millisecond of real time, so an advance is seen at once.
class ManualDebounceClock final : public DebounceClock {
  public:
    time_point now() const override;
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    time_point deadline) const override;
    void advance(std::chrono::milliseconds by);

  private:
    mutable std::mutex mutex_;
    time_point now_{};
};

class Debouncer {
  public:
    Debouncer(std::chrono::milliseconds delay, std::shared_ptr<const DebounceClock> clock);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Replaces the pending action by `action`, due `delay` from now; answers
    // the new generation.
    std::uint64_t schedule(std::function<void()> action);
    // The generation of the latest schedule (0 before the first).
    std::uint64_t generation() const;
    // Whether an action waits for its deadline or is running.
    bool pending() const;
    // Drops a pending action, waits for a running one and ignores later
    // schedules: after it, no action runs. For an owner whose actions refer
    // to something that goes before the debouncer does.
    void stop();

  private:
    void work(std::stop_token stop);

    const std::chrono::milliseconds delay_;
    const std::shared_ptr<const DebounceClock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::optional<DebounceClock::time_point> deadline_;
    std::function<void()> action_;
    bool running_ = false;
    bool stopping_ = false;
    std::jthread worker_;
};

}  // namespace arborix::app
