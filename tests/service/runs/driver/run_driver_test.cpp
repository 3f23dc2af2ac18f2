// The run driver with bodies of the test's own: one end event per run
// whatever the body does, the running mark cleared and the body's objects
// gone before the end event, refusals that change nothing, and the outputs
// of a run by verbosity.
#include "service/runs/driver/run_driver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace arborix::runs {
namespace {

using Json = record::Json;

constexpr RunKind kKind{.name = "simulation",
                        .thread_not_started = "thread not started: {}",
                        .unknown_failure = "thrown object",
                        .out_of_memory = "out of memory while running the simulation",
                        .no_result = "no result"};

constexpr std::string_view kRefusal = "Already running in window '{}'";

// Records every event with what the driver had done when it arrived.
class WatchingPort final : public WindowEventPort {
  public:
    WatchingPort(RunningMarks marks, std::shared_ptr<std::atomic<bool>> body_gone)
        : marks_(std::move(marks)), body_gone_(std::move(body_gone)) {}
    void send(std::string_view event, const Json& payload) override {
        names.push_back(std::string(event));
        payloads.push_back(payload);
        running_at_end.push_back(marks_.is_running("w"));
        body_gone_at_end.push_back(body_gone_->load());
        if (on_end) on_end();
    }
    std::vector<std::string> names;
    std::vector<Json> payloads;
    std::vector<bool> running_at_end;
    std::vector<bool> body_gone_at_end;
    std::function<void()> on_end;

  private:
    RunningMarks marks_;
    std::shared_ptr<std::atomic<bool>> body_gone_;
};

// Sets the flag when the body that holds it goes.
struct GoneFlag {
    std::shared_ptr<std::atomic<bool>> flag;
    GoneFlag(const GoneFlag&) = delete;
    GoneFlag(GoneFlag&& other) noexcept : flag(std::move(other.flag)) {}
    explicit GoneFlag(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
    ~GoneFlag() {
        if (flag) flag->store(true);
    }
};

RunStart start_of(RunningMarks marks, std::shared_ptr<WindowEventPort> port, RunBody body) {
    return RunStart{.kind = &kKind,
                    .window_label = "w",
                    .marks = std::move(marks),
                    .window = std::move(port),
                    .reset_stop = {},
                    .launch = [body = std::move(body)]() mutable -> std::expected<RunBody, std::string> {
                        return std::move(body);
                    }};
}

TEST(RunDriver, EveryWayABodyEndsGivesOneEndEventAfterTheMarkAndTheBody) {
    struct Case {
        std::string name;
        std::function<RunEnd()> body;
        std::string event;
        Json payload;
        std::optional<std::string> error;  // of wait(); none for success
    };
    const Json done{{"completed", true}, {"windowLabel", "w"}};
    const Json halted{{"stopped", true}, {"windowLabel", "w"}};
    const Json refused{{"failed", true}, {"message", "no solver"}, {"windowLabel", "w"}};
    auto failure = [](std::string text) {
        return Json{{"failed", true}, {"message", std::move(text)}, {"windowLabel", "w"}};
    };
    const std::vector<Case> cases = {
        {"completed", [&] { return RunEnd::completed(done); }, "simulation-completed", done, std::nullopt},
        {"stopped", [&] { return RunEnd::stopped(halted); }, "simulation-stopped", halted, std::nullopt},
        {"failed by an error result", [] { return RunEnd::failure("w", "no solver"); }, "simulation-failed", refused,
         "no solver"},
        {"failed by an exception", []() -> RunEnd { throw std::runtime_error("disk on fire"); }, "simulation-failed",
         failure("disk on fire"), "disk on fire"},
        // Never the exception's own text: the kind says what ran out of memory.
        {"failed by bad_alloc", []() -> RunEnd { throw std::bad_alloc(); }, "simulation-failed",
         failure("out of memory while running the simulation"), "out of memory while running the simulation"},
        {"failed by a thrown object", []() -> RunEnd { throw 42; }, "simulation-failed", failure("thrown object"),
         "thrown object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningMarks marks(kRefusal);
        auto gone = std::make_shared<std::atomic<bool>>(false);
        auto port = std::make_shared<WatchingPort>(marks, gone);
        // A start sent on receipt of the end event is accepted.
        std::optional<std::expected<RunHandle, std::string>> again;
        port->on_end = [&] {
            if (again) return;
            again.emplace(start_run(start_of(marks, nullptr, [] { return RunEnd::completed(Json::object()); })));
        };
        auto handle = start_run(start_of(marks, port, [holder = GoneFlag(gone), body = c.body]() { return body(); }));
        ASSERT_TRUE(handle) << handle.error();
        const auto result = handle->wait();
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
        ASSERT_EQ(port->names, std::vector<std::string>{c.event});
        EXPECT_EQ(port->payloads[0], c.payload);
        EXPECT_FALSE(port->running_at_end[0]);
        EXPECT_TRUE(port->body_gone_at_end[0]);
        ASSERT_TRUE(again.has_value());
        ASSERT_TRUE(*again) << again->error();
        EXPECT_TRUE((*again)->wait());
        EXPECT_FALSE(marks.is_running("w"));
    }
}

TEST(RunDriver, RefusalsAndLaunchFailuresStartNothing) {
    RunningMarks marks(kRefusal);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto port = std::make_shared<WatchingPort>(marks, std::make_shared<std::atomic<bool>>(false));
    auto running = start_run(start_of(marks, port, [released] {
        released.wait();
        return RunEnd::completed(Json::object());
    }));
    ASSERT_TRUE(running);
    EXPECT_TRUE(marks.is_running("w"));

    // A second start of the running window: refused, its launch never called.
    bool launched = false;
    auto second = start_run(RunStart{.kind = &kKind,
                                     .window_label = "w",
                                     .marks = marks,
                                     .window = port,
                                     .reset_stop = [&]() -> std::expected<void, std::string> {
                                         launched = true;
                                         return {};
                                     },
                                     .launch = [&]() -> std::expected<RunBody, std::string> {
                                         launched = true;
                                         return std::unexpected(std::string("unused"));
                                     }});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Already running in window 'w'");
    EXPECT_FALSE(launched);
    release.set_value();
    EXPECT_TRUE(running->wait());
    EXPECT_EQ(port->names, std::vector<std::string>{"simulation-completed"});

    // A stop reset, a launch that fails or throws: the answer, no event, the mark given back.
    struct Case {
        std::string name;
        std::function<std::expected<void, std::string>()> reset;
        std::function<std::expected<RunBody, std::string>()> launch;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"stop reset", [] { return std::expected<void, std::string>(std::unexpect, "poisoned"); },
         [] { return RunBody([] { return RunEnd::completed(Json::object()); }); }, "poisoned"},
        {"launch", {}, [] { return std::expected<RunBody, std::string>(std::unexpect, "no such window"); },
         "no such window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = start_run(RunStart{.kind = &kKind,
                                          .window_label = "w",
                                          .marks = marks,
                                          .window = port,
                                          .reset_stop = c.reset,
                                          .launch = [&]() { return c.launch(); }});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.answer);
        EXPECT_FALSE(marks.is_running("w"));
    }
    EXPECT_THROW((void)start_run(RunStart{.kind = &kKind,
                                          .window_label = "w",
                                          .marks = marks,
                                          .window = port,
                                          .reset_stop = {},
                                          .launch = []() -> std::expected<RunBody, std::string> {
                                              throw std::runtime_error("launch broke");
                                          }}),
                 std::runtime_error);
    EXPECT_FALSE(marks.is_running("w"));
    EXPECT_EQ(port->names.size(), 1u);
}

TEST(RunDriver, ACommandLineRunAnswersItsEnd) {
    EXPECT_TRUE(run_to_end(kKind, "cli-x", [] { return RunEnd::stopped(Json::object()); }));
    EXPECT_EQ(run_to_end(kKind, "cli-x", [] { return RunEnd::failure("cli-x", "Unknown solver type 'x'"); }).error(),
              "Unknown solver type 'x'");
    EXPECT_EQ(run_to_end(kKind, "cli-x", []() -> RunEnd { throw std::bad_alloc(); }).error(),
              "out of memory while running the simulation");
    // The body runs on a thread of its own.
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    EXPECT_TRUE(run_to_end(kKind, "cli-x", [&] {
        ran_on = std::this_thread::get_id();
        return RunEnd::completed(Json::object());
    }));
    EXPECT_NE(ran_on, caller);
}

TEST(RunningMarks, OneRunPerWindow) {
    RunningMarks marks(kRefusal);
    const RunningMarks copy = marks;
    ASSERT_TRUE(marks.take("a"));
    EXPECT_TRUE(copy.is_running("a"));
    EXPECT_TRUE(marks.take("b"));
    EXPECT_EQ(copy.take("a").error(), "Already running in window 'a'");
    copy.clear("a");
    copy.clear("never");
    EXPECT_FALSE(marks.is_running("a"));
    EXPECT_TRUE(marks.take("a"));
}

// A window gives up its going run only: the run's flag is set, another
// window's is not, and the window's next run starts with a clear flag of its
// own while the ended run's flag keeps its value for whoever still holds it.
TEST(RunningMarks, AWindowGivesUpItsGoingRunOnly) {
    RunningMarks marks(kRefusal);
    EXPECT_FALSE(marks.abandon("a"));
    EXPECT_EQ(marks.abandon_flag("a"), nullptr);
    ASSERT_TRUE(marks.take("a"));
    ASSERT_TRUE(marks.take("b"));
    const auto first = marks.abandon_flag("a");
    const auto other = marks.abandon_flag("b");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(first->load());
    EXPECT_TRUE(marks.abandon("a"));
    EXPECT_TRUE(first->load());
    EXPECT_FALSE(other->load());

    marks.clear("a");
    EXPECT_FALSE(marks.abandon("a"));
    ASSERT_TRUE(marks.take("a"));
    const auto next = marks.abandon_flag("a");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->load());
    EXPECT_TRUE(first->load());
}

// What a closing window waits on: the wait for a window without a run ends
// at once; with one, it ends only once the run's body (its files, its
// library) has gone and its end event has been sent, whatever other windows
// do meanwhile: the window is destroyed right after the wait, and an event
// sent later would find it gone. The port dawdles in its send, giving the
// waiter every chance to come in between the mark and the event.
TEST(RunningMarksConcurrency, AWaitForAWindowEndsOnceItsRunsBodyHasGoneAndItsEndIsSent) {
    RunningMarks marks(kRefusal);
    marks.wait_until_clear("w");

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto port = std::make_shared<WatchingPort>(marks, gone);
    std::atomic<bool> sent{false};
    port->on_end = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sent = true;
    };
    auto handle = start_run(start_of(marks, port, [released, holder = GoneFlag(gone)] {
        released.wait();
        return RunEnd::stopped(Json::object());
    }));
    ASSERT_TRUE(handle) << handle.error();
    std::atomic<bool> waited{false};
    std::atomic<bool> gone_when_waited{false};
    std::atomic<bool> sent_when_waited{false};
    std::thread waiter([&] {
        marks.wait_until_clear("w");
        gone_when_waited = gone->load();
        sent_when_waited = sent.load();
        waited = true;
    });
    // Another window's run ends: the wait goes on.
    ASSERT_TRUE(marks.take("other"));
    marks.clear("other");
    EXPECT_FALSE(waited.load());
    release.set_value();
    waiter.join();
    EXPECT_TRUE(gone_when_waited.load());
    EXPECT_TRUE(sent_when_waited.load());
    EXPECT_TRUE(handle->wait());
    EXPECT_EQ(port->names, std::vector<std::string>{"simulation-stopped"});
}

// A stop asked by whoever finds the run's mark (a closing window) is never
// undone by the start's reset of the stop flag. The reset dawdles, giving
// the stopper every chance to come in between the mark and the reset.
TEST(RunningMarksConcurrency, AStopAskedOnceTheMarkIsSeenSurvivesTheStartsReset) {
    RunningMarks marks(kRefusal);
    std::atomic<bool> stop{true};  // left set by an earlier run
    std::atomic<bool> stop_asked{false};
    std::thread stopper([&] {
        while (!marks.is_running("w")) std::this_thread::yield();
        stop = true;
        stop_asked = true;
    });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto handle = start_run(RunStart{.kind = &kKind,
                                     .window_label = "w",
                                     .marks = marks,
                                     .window = nullptr,
                                     .reset_stop = [&]() -> std::expected<void, std::string> {
                                         for (int i = 0; i < 200 && !stop_asked; ++i)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                         stop = false;
                                         return {};
                                     },
                                     .launch = [&]() -> std::expected<RunBody, std::string> {
                                         return RunBody([released] {
                                             released.wait();
                                             return RunEnd::stopped(Json::object());
                                         });
                                     }});
    ASSERT_TRUE(handle) << handle.error();
    stopper.join();
    EXPECT_TRUE(stop.load());
    release.set_value();
    EXPECT_TRUE(handle->wait());
}

TEST(RunOutput, LinesByVerbosityAndEventsOnlyToAWindow) {
    struct Case {
        std::string name;
        RunOutput output;
        std::vector<std::string> lines;  // of print("p"), print_detailed("d"), lines()("l"), console()("c")
        bool event;
    };
    std::vector<std::string> printed;
    ConsoleSink sink = [&](std::string_view line) { printed.emplace_back(line); };
    auto port = std::make_shared<RecordingEventPort>();
    const std::vector<Case> cases = {
        {"window", RunOutput::window(port, "w", sink), {"p", "l", "c"}, true},
        {"window without a port", RunOutput::window(nullptr, "w", sink), {"p", "l", "c"}, false},
        {"quiet", RunOutput::command_line("cli-w", RunVerbosity::quiet, sink), {"c"}, false},
        {"normal", RunOutput::command_line("cli-w", RunVerbosity::normal, sink), {"p", "l", "c"}, false},
        {"detailed", RunOutput::command_line("cli-w", RunVerbosity::detailed, sink), {"p", "d", "l", "c"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed.clear();
        const std::size_t before = port->events().size();
        c.output.print("p");
        c.output.print_detailed("d");
        c.output.lines()("l");
        c.output.console()("c");
        c.output.emit("simulation-phase", Json{{"windowLabel", c.output.window_label()}});
        EXPECT_EQ(printed, c.lines);
        EXPECT_EQ(port->events().size() - before, c.event ? 1u : 0u);
    }
    EXPECT_EQ(serialize_run_start_response({.success = true, .message = "Simulation started in background"}),
              R"({"success":true,"message":"Simulation started in background"})");
}

}  // namespace
}  // namespace arborix::runs
