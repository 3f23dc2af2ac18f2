// The lifecycle of a window run of each kind, however the run ends: exactly
// one end event, the running mark cleared before it, and a start sent on
// receipt of the end event accepted. Each way to end is a real one: a
// finished run, a stop asked for while the run goes on, a solver the
// preparation refuses, and a console that throws (an exception, and
// std::bad_alloc) in the middle of the run's body.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/service/runs/lifecycle_workspace.hpp"

namespace arborix::runs::test {
namespace run_lifecycle_test {

enum class Outcome { finished, stopped, failed_by_error, thrown, bad_alloc };

struct OutcomeCase {
    Outcome outcome;
    std::string_view name;
    std::string_view ending;   // of the end event
    std::string_view message;  // of a failed end event
};

const OutcomeCase kOutcomes[] = {
    {Outcome::finished, "finished", "completed", ""},
    {Outcome::stopped, "stopped", "stopped", ""},
    {Outcome::failed_by_error, "failed by an error result", "failed", "Unknown solver type 'Bogus'"},
    {Outcome::thrown, "failed by a thrown exception", "failed", "console gone"},
    // The message is the kind's own (out_of_memory_text), never the exception's text.
    {Outcome::bad_alloc, "failed by std::bad_alloc", "failed", ""},
};

bool is_end(std::string_view name) {
    return name.ends_with("-completed") || name.ends_with("-stopped") || name.ends_with("-failed");
}

// Records the events; on the first end event it notes whether the window was
// still marked as running, and starts the window's run of the kind again.
class RestartingPort final : public WindowEventPort {
  public:
    RestartingPort(LifecycleWindows& app, Kind kind) : app_(app), kind_(kind) {}
    void send(std::string_view event, const record::Json& payload) override {
        {
            const std::lock_guard lock(mutex_);
            events.push_back({std::string(event), payload});
            if (!is_end(event) || first_end_seen) return;
            first_end_seen = true;
        }
        // Outside the lock: the new run's launch sends through this port.
        const bool marked = app_.marks(kind_).is_running("w");
        auto again = app_.start(kind_, "w", self.lock(), kSilent);
        const std::lock_guard lock(mutex_);
        marked_at_end = marked;
        restarted = std::move(again);
    }
    std::vector<RecordingEventPort::Event> events;
    std::optional<bool> marked_at_end;
    std::optional<std::expected<RunHandle, std::string>> restarted;
    std::weak_ptr<RestartingPort> self;

  private:
    std::mutex mutex_;
    bool first_end_seen = false;
    LifecycleWindows& app_;
    Kind kind_;
};

TEST(RunLifecycle, EveryKindEndsOnceHoweverItEnds) {
    for (const Kind kind : kKinds) {
        for (const OutcomeCase& c : kOutcomes) {
            SCOPED_TRACE(std::string(kind_name(kind)) + ", " + std::string(c.name));
            LifecycleFolder folder(c.outcome == Outcome::failed_by_error ? "Bogus" : "Euler");
            LifecycleWindows app;
            app.load(folder.path, "w");
            auto port = std::make_shared<RestartingPort>(app, kind);
            port->self = port;
            // The console acts at a line of the run's body.
            const ConsoleSink console = [&, kind, outcome = c.outcome](std::string_view line) {
                if (outcome == Outcome::stopped && line.starts_with(before_first_stop_check(kind)))
                    app.stop(kind, "w");
                if (!line.starts_with(body_line(kind))) return;
                if (outcome == Outcome::thrown) throw std::runtime_error("console gone");
                if (outcome == Outcome::bad_alloc) throw std::bad_alloc();
            };

            auto started = app.start(kind, "w", port, console);
            ASSERT_TRUE(started) << started.error();
            const auto result = started->wait();
            EXPECT_EQ(result.has_value(), c.ending != "failed");
            const std::string message =
                c.outcome == Outcome::bad_alloc ? out_of_memory_text(kind) : std::string(c.message);
            if (!result) {
                EXPECT_EQ(result.error(), message);
            }

            ASSERT_TRUE(port->restarted.has_value());
            ASSERT_TRUE(*port->restarted) << port->restarted->error();
            (void)(*port->restarted)->wait();
            EXPECT_EQ(port->marked_at_end, std::optional<bool>(false));
            EXPECT_FALSE(app.marks(kind).is_running("w"));

            // The first run's one end event, then the second run's.
            std::vector<RecordingEventPort::Event> ends;
            for (const auto& event : port->events)
                if (is_end(event.name)) ends.push_back(event);
            ASSERT_EQ(ends.size(), 2u);
            EXPECT_EQ(ends[0].name, std::string(kind_name(kind)) + "-" + std::string(c.ending));
            EXPECT_EQ(ends[0].payload.at("windowLabel"), "w");
            if (c.ending == "failed") {
                EXPECT_EQ(ends[0].payload.at("message"), message);
            }
            for (const auto& event : port->events) EXPECT_TRUE(event.name.starts_with(kind_name(kind))) << event.name;
        }
    }
}

}  // namespace
}  // namespace arborix::runs::test
