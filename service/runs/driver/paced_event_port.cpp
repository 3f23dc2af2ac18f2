/*
 * Thins out progress events by holding the newest payload per name until its interval has passed,
 * while other events flush what is held and go straight through. An event enters at send, which
 * forwards it or stores it and asks the timer for a wake-up; the timer later calls wake, which
 * sends what is due and asks again. The port's lock is taken before the timer's, so both timers
 * call back with their own lock released.
 */
#include "service/runs/driver/paced_event_port.hpp"

#include <array>
#include <utility>

namespace arborix::runs {

namespace {

// Each names where a run stands, nothing more: the bar, the counters, the
// confidence percent. The data and evaluation events carry points the page
// keeps, and are not among them.
constexpr std::array<std::string_view, 4> kLatestStateEvents{
    "simulation-progress",
    "calibration-confidence-progress",
    "sensitivity-progress",
    "uncertainty-progress",
};

class SteadyPacingTimer final : public PacingTimer {
  public:
    ~SteadyPacingTimer() override { stop(); }

    void stop() override {
        {
            // Set under the lock: otherwise the worker could test the flag, miss both this change
            // and the notification, and sleep on while join waits for it.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (!worker_.joinable()) return;
        // A wake-up whose call ends its own timer cannot wait for itself.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    void on_due(std::function<void()> due) override {
        std::lock_guard lock(mutex_);
        due_ = std::move(due);
    }

    void wake_at(TimePoint deadline) override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            deadline_ = deadline;
            if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
        }
        changed_.notify_all();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || deadline_.has_value(); });
            if (stopping_) return;
            const TimePoint deadline = *deadline_;
            // True means a stop or a replaced deadline, so the loop starts over; false means this
            // deadline passed unchanged.
            if (changed_.wait_until(lock, deadline, [&] { return stopping_ || deadline_ != deadline; }))
                continue;
            // Cleared before the call, so that a deadline set during the call survives for the
            // next turn.
            deadline_.reset();
            const std::function<void()> due = due_;
            // Called without the lock: it asks for its next wake-up.
            lock.unlock();
            if (due) due();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<TimePoint> deadline_;
    std::function<void()> due_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace

bool is_latest_state_event(std::string_view event) {
    for (std::string_view name : kLatestStateEvents)
        if (name == event) return true;
    return false;
}

std::unique_ptr<PacingTimer> steady_pacing_timer() { return std::make_unique<SteadyPacingTimer>(); }

PacingTimer::TimePoint ManualPacingTimer::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualPacingTimer::on_due(std::function<void()> due) {
    std::lock_guard lock(mutex_);
    due_ = std::move(due);
}

void ManualPacingTimer::wake_at(TimePoint deadline) {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
}

// Runs at most one wake-up per call, however far time moves. With a deadline at 100 ms, advancing
// by 60 does nothing and by another 40 runs it, since reaching the deadline exactly counts.
void ManualPacingTimer::advance(std::chrono::nanoseconds by) {
    std::function<void()> due;
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        if (!deadline_ || *deadline_ > now_) return;
        deadline_.reset();
        due = due_;
    }
    if (due) due();
}

std::optional<PacingTimer::TimePoint> ManualPacingTimer::deadline() const {
    std::lock_guard lock(mutex_);
    return deadline_;
}

PacedEventPort::PacedEventPort(std::shared_ptr<WindowEventPort> inner, std::unique_ptr<PacingTimer> timer,
                               std::chrono::nanoseconds interval)
    : inner_(std::move(inner)), timer_(std::move(timer)), interval_(interval) {
    timer_->on_due([this] { wake(); });
}

// The timer's thread may be inside wake(), which reads the timer itself:
// the wake-ups end before the timer goes.
PacedEventPort::~PacedEventPort() { timer_->stop(); }

PacedEventPort::Pace& PacedEventPort::pace_of(std::string_view event) {
    for (Pace& pace : paces_)
        if (pace.name == event) return pace;
    // Without a last send time the name is due at once, so its first event is never held. Growing
    // the vector can invalidate references from earlier calls.
    return paces_.emplace_back(Pace{std::string(event), std::nullopt, std::nullopt});
}

// The comparison includes the exact end of the interval, the moment ask_wake_up requests; with a
// strict one, a wake-up exactly on time would send nothing and ask for the same moment again.
bool PacedEventPort::due(const Pace& pace, PacingTimer::TimePoint now) const {
    // A clock that went backwards counts as no time passed.
    return !pace.last_sent || (now >= *pace.last_sent && now - *pace.last_sent >= interval_);
}

void PacedEventPort::send_held(Pace& pace, PacingTimer::TimePoint now) {
    record::Json payload = std::move(*pace.held);
    pace.held.reset();
    pace.last_sent = now;
    if (inner_) inner_->send(pace.name, payload);
}

void PacedEventPort::send(std::string_view event, const record::Json& payload) {
    std::lock_guard lock(mutex_);
    const PacingTimer::TimePoint now = timer_->now();
    if (!is_latest_state_event(event)) {
        // What was held goes first: nothing overtakes a progress event.
        for (Pace& pace : paces_)
            if (pace.held) send_held(pace, now);
        if (inner_) inner_->send(event, payload);
        return;
    }
    Pace& pace = pace_of(event);
    if (due(pace, now)) {
        pace.held.reset();
        pace.last_sent = now;
        if (inner_) inner_->send(event, payload);
        return;
    }
    // Only the first held event asks for a wake-up; later ones just replace the payload, as the
    // due time stays put. With a send at 0 ms and events at 30 and 60, the one from 60 goes out at
    // 100.
    const bool waiting = pace.held.has_value();
    pace.held = payload;
    if (!waiting) ask_wake_up();
}

void PacedEventPort::wake() {
    std::lock_guard lock(mutex_);
    const PacingTimer::TimePoint now = timer_->now();
    for (Pace& pace : paces_)
        if (pace.held && due(pace, now)) send_held(pace, now);
    ask_wake_up();
}

// Picks the earliest due time among the held names, as the timer keeps a single deadline. Names
// last sent at 0 and 40 ms wake at 100, and that wake-up then asks for 140.
void PacedEventPort::ask_wake_up() {
    std::optional<PacingTimer::TimePoint> next;
    for (const Pace& pace : paces_) {
        if (!pace.held || !pace.last_sent) continue;
        const PacingTimer::TimePoint at = *pace.last_sent + interval_;
        if (!next || at < *next) next = at;
    }
    if (next) timer_->wake_at(*next);
}

}  // namespace arborix::runs
