// The pace of a run's events to its window: progress at most once an
// interval and always the latest, the last state before the end event and
// nothing after it, every other event unchanged and in order, and a held
// state sent once its interval is over even when the run says nothing more.
#include "service/runs/driver/paced_event_port.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/runs/driver/run_driver.hpp"

namespace arborix::runs {
namespace paced_event_port_test {

using Json = record::Json;
using namespace std::chrono_literals;

Json progress(std::uint64_t completed, std::uint64_t total = 1'000'000) {
    return Json{{"windowLabel", "w"}, {"completedSimulations", completed}, {"totalSimulations", total}};
}

struct Paced {
    std::shared_ptr<RecordingEventPort> window = std::make_shared<RecordingEventPort>();
    ManualPacingTimer* timer = nullptr;
    std::shared_ptr<PacedEventPort> port;

    Paced() {
        auto owned = std::make_unique<ManualPacingTimer>();
        timer = owned.get();
        port = std::make_shared<PacedEventPort>(window, std::move(owned));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& event : window->events()) names.push_back(event.name);
        return names;
    }
};

std::vector<std::uint64_t> completed_of(const std::vector<RecordingEventPort::Event>& events,
                                        std::string_view name) {
    std::vector<std::uint64_t> completed;
    for (const auto& event : events)
        if (event.name == name)
            completed.push_back(event.payload.at("completedSimulations").get<std::uint64_t>());
    return completed;
}

constexpr RunKind kKind{.name = "sensitivity",
                        .thread_not_started = "thread not started: {}",
                        .unknown_failure = "thrown object",
                        .out_of_memory = "out of memory",
                        .no_result = "no result"};

// A run of a million model runs, each a microsecond on the run's clock, that
// reports every one of them: its window hears about ten progress events a
// second of the run, the last of them the run's last state, then the end.
TEST(PacedEventPortTest, RunOfAMillionPointsReachesItsWindowAtTheIntervalWithItsLastStateBeforeItsEnd) {
    Paced paced;
    constexpr std::uint64_t kPoints = 1'000'000;
    const RunOutput output = RunOutput::window(paced.port, "w", [](std::string_view) {});
    auto handle = start_run(RunStart{
        .kind = &kKind,
        .window_label = "w",
        .marks = RunningMarks("running in '{}'"),
        .window = output.port(),
        .reset_stop = {},
        .launch = [&]() -> std::expected<RunBody, std::string> {
            return RunBody([&] {
                output.emit("sensitivity-started", Json{{"windowLabel", "w"}, {"totalSimulations", kPoints}});
                Json report = progress(0, kPoints);
                for (std::uint64_t done = 0; done <= kPoints; ++done) {
                    paced.timer->advance(1us);
                    report["completedSimulations"] = done;
                    output.emit("sensitivity-progress", report);
                }
                return RunEnd::completed(Json{{"completed", true}, {"windowLabel", "w"}});
            });
        },
    });
    ASSERT_TRUE(handle.has_value()) << handle.error();
    ASSERT_TRUE(handle->wait().has_value());

    const auto events = paced.window->events();
    const auto completed = completed_of(events, "sensitivity-progress");
    // One second of the run's clock: one event at its start and one per
    // tenth of a second after it, the held last state among them.
    EXPECT_LE(completed.size(), 12u);
    EXPECT_GE(completed.size(), 10u);
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(completed.front(), 0u);
    EXPECT_EQ(completed.back(), kPoints);
    for (std::size_t at = 1; at < completed.size(); ++at) EXPECT_LT(completed[at - 1], completed[at]);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().name, "sensitivity-started");
    EXPECT_EQ(events.back().name, "sensitivity-completed");
    EXPECT_EQ(events[events.size() - 2].name, "sensitivity-progress");
    // The run is over: no wake-up is left to send anything after its end.
    paced.timer->advance(1s);
    EXPECT_EQ(paced.window->events().size(), events.size());
}

// Every event that is not a progress state passes as it came, and the states
// held before it go first, each the latest of its name.
TEST(PacedEventPortTest, OtherEventsPassInOrderAfterTheStatesHeldBeforeThem) {
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::uint64_t>> sent;  // name, completed (for progress)
        std::vector<std::string> received;
    };
    const std::vector<Case> cases{
        {"data between progress states",
         {{"simulation-progress", 1},
          {"simulation-progress", 2},
          {"simulation-data", 0},
          {"simulation-progress", 3}},
         // The last state is held: its interval began when the data went.
         {"simulation-progress:1", "simulation-progress:2", "simulation-data"}},
        {"a burst of states, then the end",
         {{"uncertainty-progress", 1},
          {"uncertainty-progress", 2},
          {"uncertainty-progress", 3},
          {"uncertainty-completed", 0}},
         {"uncertainty-progress:1", "uncertainty-progress:3", "uncertainty-completed"}},
        {"a window's confidence states before the next window starts",
         {{"calibration-confidence-progress", 1},
          {"calibration-confidence-progress", 7},
          {"calibration-window-started", 0},
          {"calibration-confidence-progress", 1}},
         {"calibration-confidence-progress:1", "calibration-confidence-progress:7",
          "calibration-window-started"}},
        {"two progress names paced apart",
         {{"sensitivity-progress", 1}, {"simulation-progress", 1}, {"sensitivity-progress", 2}},
         {"sensitivity-progress:1", "simulation-progress:1"}},
    };
    for (const Case& c : cases) {
        Paced paced;
        for (const auto& [name, completed] : c.sent) {
            paced.timer->advance(1ms);
            paced.port->send(name,
                             is_latest_state_event(name) ? progress(completed) : Json{{"windowLabel", "w"}});
        }
        std::vector<std::string> received;
        for (const auto& event : paced.window->events())
            received.push_back(
                is_latest_state_event(event.name)
                    ? event.name + ":" +
                          std::to_string(event.payload.at("completedSimulations").get<std::uint64_t>())
                    : event.name);
        EXPECT_EQ(received, c.received) << c.what;
    }
}

// A burst, then silence (a model run that takes long): the latest state of
// the burst goes once its interval is over, without waiting for the next.
TEST(PacedEventPortTest, AHeldStateGoesWhenItsIntervalIsOverWithoutAnotherEvent) {
    Paced paced;
    paced.port->send("uncertainty-progress", progress(0));
    for (std::uint64_t done = 1; done <= 8; ++done) {
        paced.timer->advance(1ms);
        paced.port->send("uncertainty-progress", progress(done));
    }
    EXPECT_EQ(completed_of(paced.window->events(), "uncertainty-progress"), (std::vector<std::uint64_t>{0}));
    paced.timer->advance(91ms);
    EXPECT_EQ(completed_of(paced.window->events(), "uncertainty-progress"), (std::vector<std::uint64_t>{0}));
    paced.timer->advance(1ms);
    EXPECT_EQ(completed_of(paced.window->events(), "uncertainty-progress"),
              (std::vector<std::uint64_t>{0, 8}));
    // Nothing left to send: no further wake-up.
    EXPECT_FALSE(paced.timer->deadline().has_value());
    // A state after a quiet interval goes at once.
    paced.timer->advance(500ms);
    paced.port->send("uncertainty-progress", progress(9));
    EXPECT_EQ(completed_of(paced.window->events(), "uncertainty-progress"),
              (std::vector<std::uint64_t>{0, 8, 9}));
}

// Waits until the recording port holds `count` events (the steady timer sends
// from its own thread).
class WaitingPort final : public WindowEventPort {
  public:
    void send(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        changed_.notify_all();
    }
    // Until an event says `completed` is `last`.
    std::vector<RecordingEventPort::Event> wait_for_last(std::uint64_t last) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] {
            return !events_.empty() &&
                   events_.back().payload.value("completedSimulations", std::uint64_t{0}) == last;
        });
        return events_;
    }
    std::vector<RecordingEventPort::Event> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordingEventPort::Event> events_;
};

TEST(PacedEventPortConcurrency, TheSteadyTimerSendsAHeldStateOnItsOwnThread) {
    auto window = std::make_shared<WaitingPort>();
    {
        PacedEventPort port(window, steady_pacing_timer(), 20ms);
        port.send("simulation-progress", progress(1));
        port.send("simulation-progress", progress(2));
        port.send("simulation-progress", progress(3));
        // However slowly the three sends came (a loaded machine may let the
        // interval pass between two of them), the first goes at once, the
        // last is the one sent in the end, and none comes twice.
        const auto sent = completed_of(window->wait_for_last(3), "simulation-progress");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), 1u);
        EXPECT_EQ(sent.back(), 3u);
        EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()) &&
                    std::adjacent_find(sent.begin(), sent.end()) == sent.end());
    }
    // A port that goes with a state held sends nothing after it has gone.
    const std::size_t before = window->wait_for(0).size();
    {
        PacedEventPort port(window, steady_pacing_timer(), 1h);
        port.send("simulation-progress", progress(4));
        port.send("simulation-progress", progress(5));
    }
    const auto after = window->wait_for(0);
    EXPECT_EQ(completed_of({after.begin() + static_cast<std::ptrdiff_t>(before), after.end()},
                           "simulation-progress"),
              (std::vector<std::uint64_t>{4}));
}

}  // namespace paced_event_port_test
}  // namespace arborix::runs
