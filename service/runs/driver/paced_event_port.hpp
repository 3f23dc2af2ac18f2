// The pace of a run's events on their way to its window. An analysis may
// report progress once per model run: a million runs would be a million
// events, each crossing the main loop and redrawing the page's bar, and the
// page would stop answering. A progress event only says where the run stands
// now, so the latest one makes every earlier one of its name void: the port
// in front of a window's event port lets at most one event of each progress
// name through per interval (a tenth of a second), always the latest state,
// and sends a held one once its interval is over. Every other event (data,
// evaluation batches, phases, end events) passes unchanged and in order; the
// progress events held before it go first, so an end event never overtakes a
// progress event, and the window always hears the last state of a run before
// its end. The data events carry every new point and are never dropped.
//
// Time is an input: the port asks a PacingTimer for the time and for its one
// wake-up, so tests move time by hand (ManualPacingTimer) and see the
// wake-up's sends on their own thread.
//
// Ownership: the port owns its timer and shares the inner port. Threads:
// send from any thread; the inner port is called under the port's lock (from
// the sender's thread or the timer's), so the window gets the events in one
// order. Cost: a lock and a name comparison per event; the steady timer
// starts one thread, at the first held event, which sleeps until the held
// event is due. Failure: none of its own; the inner port drops what it
// cannot deliver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/runs/driver/run_output.hpp"

namespace arborix::runs {

// The events whose latest state replaces the earlier ones: each run kind's
// progress events.
bool is_latest_state_event(std::string_view event);

// The default interval: at most ten progress events of a name a second.
inline constexpr std::chrono::milliseconds kProgressEventInterval{100};

class PacingTimer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~PacingTimer() = default;
    virtual TimePoint now() const = 0;
    // `due` is what a wake-up calls; set once, before the first wake_at.
    virtual void on_due(std::function<void()> due) = 0;
    // Calls `due` once `deadline` has come, replacing a wake-up not yet made.
    virtual void wake_at(TimePoint deadline) = 0;
    // Ends the wake-ups: once it returns, `due` is not called any more (one
    // being called is waited for). Its owner calls it before anything `due`
    // reads goes.
    virtual void stop() {}
};

// The steady clock, and a thread of its own for the wake-ups (started at the
// first one, ended with the timer).
std::unique_ptr<PacingTimer> steady_pacing_timer();

// A timer whose time stands still until advanced; a wake-up that has come due
// runs on the advancing thread, inside advance.
class ManualPacingTimer final : public PacingTimer {
  public:
    TimePoint now() const override;
    void on_due(std::function<void()> due) override;
    void wake_at(TimePoint deadline) override;
    void advance(std::chrono::nanoseconds by);
    // The wake-up waiting, if any.
    std::optional<TimePoint> deadline() const;

  private:
    mutable std::mutex mutex_;
    TimePoint now_{};
    std::optional<TimePoint> deadline_;
    std::function<void()> due_;
};

class PacedEventPort final : public WindowEventPort {
  public:
    PacedEventPort(std::shared_ptr<WindowEventPort> inner, std::unique_ptr<PacingTimer> timer,
                   std::chrono::nanoseconds interval = kProgressEventInterval);
    // Ends the timer first: no wake-up reaches a port that is going. Held
    // events are dropped (a run always ends with its end event, which took
    // them along).
    ~PacedEventPort() override;
    PacedEventPort(const PacedEventPort&) = delete;
    PacedEventPort& operator=(const PacedEventPort&) = delete;

    void send(std::string_view event, const record::Json& payload) override;

  private:
    struct Pace {
        std::string name;
        std::optional<PacingTimer::TimePoint> last_sent;
        std::optional<record::Json> held;
    };
    Pace& pace_of(std::string_view event);
    bool due(const Pace& pace, PacingTimer::TimePoint now) const;
    void send_held(Pace& pace, PacingTimer::TimePoint now);
    // The timer's wake-up: sends the held events whose interval is over and
    // asks for the next wake-up.
    void wake();
    void ask_wake_up();

    std::shared_ptr<WindowEventPort> inner_;
    std::unique_ptr<PacingTimer> timer_;
    const std::chrono::nanoseconds interval_;
    std::mutex mutex_;
    // One entry per progress name seen, in the order first seen; held events
    // go out in this order.
    std::vector<Pace> paces_;
};

}  // namespace arborix::runs
