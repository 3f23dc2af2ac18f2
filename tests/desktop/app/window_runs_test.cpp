// Closing a document window while it runs something, with the whole
// application on FakeShell: each kind of run (simulation, calibration,
// sensitivity, uncertainty) is stopped as its Stop button stops it and has
// ended before the window's state goes, by the close button's route (the
// page's close command) and by a quit. The runs are long (4 × 10^6 Euler
// steps per model run, many model runs for the analyses), so only the stop
// ends them before the close; each reads its stop at every whole percent of
// a model run, which keeps the close short on a loaded machine too.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "tests/service/runs/lifecycle_workspace.hpp"

namespace arborix::app::testing {
namespace window_runs_test {

using runs::test::Kind;

constexpr const char* kWindow = "document-4f1c2a9e-8b7d-4e6f-a5c3-1d2e3f4a5b6c";

class WindowRunsTest : public AppTest {
  protected:
    runs::test::WindowManagers managers() {
        const auto& states = app_->states();
        return {*states.shared<modelling::ModelManager>(),  *states.shared<data_io::DataIOManager>(),
                *states.shared<runs::SimulationManager>(),  *states.shared<runs::CalibrationManager>(),
                *states.shared<runs::SensitivityManager>(), *states.shared<runs::UncertaintyManager>()};
    }

    // A document window as the open commands make it, its page listening for
    // close requests, with the workspace's sections loaded.
    void open_window(const std::string& label, const std::string& workspace) {
        if (label != "main") {
            shell::WindowOptions options = main_window();
            options.label = label;
            ASSERT_TRUE(shell_.create_window(options));
            ASSERT_TRUE(app_->documents().create_document(label));
        }
        ASSERT_TRUE(call(label, "close_listener_ready").ok);
        managers().load(workspace, label);
    }

    // The window's run of the kind, started as its run command starts it.
    void start_run(Kind kind, const std::string& label) {
        // The chart stores y at every tenth of a time unit, as a page's dashboard asks.
        workspace::ChartConfig chart;
        chart.charts_enabled = true;
        chart.chart_plot_interval = 1;
        chart.chart_components = {"y"};
        auto started =
            managers().start(kind, label, shell_.window_event_port(label), runs::test::kSilent, chart);
        ASSERT_TRUE(started) << started.error();
        started->detach();
        ASSERT_TRUE(managers().marks(kind).is_running(label));
    }

    // The end events of the kind's runs that reached the window.
    std::vector<std::string> ends(Kind kind, const std::string& label) const {
        std::vector<std::string> found;
        const std::string prefix = std::string(runs::test::kind_name(kind)) + "-";
        for (const shell::EventMessage& event : shell_.events())
            if (event.target == label && event.name.starts_with(prefix) &&
                (event.name.ends_with("-completed") || event.name.ends_with("-stopped") ||
                 event.name.ends_with("-failed")))
                found.push_back(event.name);
        return found;
    }

    // Whether the window's run of the kind has been asked to stop (its flag set).
    bool stop_asked(Kind kind, const std::string& label) {
        const auto set = [](const auto& flag) { return flag && *flag && (*flag)->load(); };
        auto all = managers();
        switch (kind) {
            case Kind::simulation:
                return all.models.is_stop_requested(label).value_or(false);
            case Kind::calibration:
                return set(all.calibrations.stop_flag(label));
            case Kind::sensitivity:
                return set(all.sensitivities.stop_flag(label));
            case Kind::uncertainty:
                break;
        }
        return set(all.uncertainties.stop_flag(label));
    }

    // What the model service holds; no other window holds anything there, so
    // after the close it holds nothing.
    modelling::ModelManagerStats model_state() {
        auto stats = managers().models.stats();
        EXPECT_TRUE(stats) << stats.error();
        return stats ? *stats : modelling::ModelManagerStats{};
    }
};

TEST_F(WindowRunsTest, TheCloseButtonStopsTheWindowsRunOfEachKindBeforeItsStateGoes) {
    start();
    for (const Kind kind : runs::test::kKinds) {
        SCOPED_TRACE(std::string(runs::test::kind_name(kind)));
        runs::test::StoppableFolder files(1e-6);
        const std::string label = std::string(kWindow) + "-" + std::string(runs::test::kind_name(kind));
        open_window(label, files.folder.path);
        start_run(kind, label);

        // The page settled its changes and asks for the close.
        shell_.clear_logs();
        const auto closed = call(label, "force_close_window");
        ASSERT_TRUE(closed.ok) << closed.text;
        // The run has ended by the time the close answers: its end event
        // reached the window while the window was still there (an event to
        // a window that has gone is refused), as a stop.
        EXPECT_FALSE(managers().marks(kind).is_running(label));
        EXPECT_EQ(ends(kind, label),
                  std::vector<std::string>{std::string(runs::test::kind_name(kind)) + "-stopped"});
        EXPECT_FALSE(shell_.has_window(label));
        // Nothing of the window is left behind by its run (a stopped
        // simulation hands its model to the window's store).
        EXPECT_EQ(model_state(), modelling::ModelManagerStats{});
    }
}

// The close button of a window without unsaved changes: the page will close
// it without a question, so its runs are asked to stop with the close
// request itself, before the page has even heard of the close: the stop is
// asked before any call of the page. A window with changes asks first (its
// question has a Cancel): its run goes on until the page closes it.
TEST_F(WindowRunsTest, TheCloseButtonAsksTheRunsOfAWindowWithoutChangesToStopBeforeThePageAnswers) {
    start();
    for (const Kind kind : runs::test::kKinds) {
        SCOPED_TRACE(std::string(runs::test::kind_name(kind)));
        runs::test::StoppableFolder files(1e-6);
        const std::string label = std::string(kWindow) + "-" + std::string(runs::test::kind_name(kind));
        open_window(label, files.folder.path);
        start_run(kind, label);

        shell_.clear_logs();
        shell_.user_close(label);
        shell_.run_main_queue();
        bool told = false;
        for (const shell::EventMessage& event : shell_.events())
            told = told || (event.name == "window-close" && event.payload_json == "\"" + label + "\"");
        ASSERT_TRUE(told);
        // No call of the page yet: the run was asked to stop all the same (or
        // has ended already, as a stop).
        EXPECT_TRUE(stop_asked(kind, label) ||
                    ends(kind, label) == std::vector<std::string>{std::string(runs::test::kind_name(kind)) + "-stopped"});
        const auto closed = call(label, "force_close_window");
        ASSERT_TRUE(closed.ok) << closed.text;
        EXPECT_EQ(ends(kind, label),
                  std::vector<std::string>{std::string(runs::test::kind_name(kind)) + "-stopped"});
        EXPECT_FALSE(shell_.has_window(label));
    }

    runs::test::StoppableFolder files(1e-6);
    const std::string label = std::string(kWindow) + "-changed";
    open_window(label, files.folder.path);
    ASSERT_TRUE(call(label, "set_document_modified", R"({"modified":true})").ok);
    start_run(Kind::simulation, label);
    shell_.clear_logs();
    shell_.user_close(label);
    shell_.run_main_queue();
    EXPECT_TRUE(managers().marks(Kind::simulation).is_running(label));
    EXPECT_EQ(managers().models.is_stop_requested(label).value_or(true), false);
    const auto closed = call(label, "close_document_window");
    ASSERT_TRUE(closed.ok) << closed.text;
    EXPECT_EQ(ends(Kind::simulation, label), std::vector<std::string>{"simulation-stopped"});
}

TEST_F(WindowRunsTest, AQuitStopsTheRunOfTheLastWindowBeforeTheApplicationEnds) {
    runs::test::StoppableFolder files(1e-6);
    start();
    open_window("main", files.folder.path);
    start_run(Kind::simulation, "main");

    ASSERT_TRUE(call("main", "request_app_quit").ok);
    shell_.run_main_queue();
    // The quit reached the page, which closes its window without a question.
    bool asked = false;
    for (const shell::EventMessage& event : shell_.events())
        asked = asked || (event.name == "app-quit-requested" && event.payload_json == "\"main\"");
    ASSERT_TRUE(asked);
    const auto closed = call("main", "force_close_window");
    ASSERT_TRUE(closed.ok) << closed.text;
    shell_.run_main_queue();

    EXPECT_FALSE(managers().marks(Kind::simulation).is_running("main"));
    EXPECT_EQ(ends(Kind::simulation, "main"), std::vector<std::string>{"simulation-stopped"});
    EXPECT_FALSE(shell_.exit_requests().empty());
    EXPECT_EQ(model_state(), modelling::ModelManagerStats{});
}

}  // namespace window_runs_test
}  // namespace arborix::app::testing
