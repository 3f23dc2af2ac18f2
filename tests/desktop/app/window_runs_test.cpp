// Closing a document window while it runs something, with the whole
// application on FakeShell: each kind of run (simulation, calibration,
// sensitivity, uncertainty) is stopped as its Stop button stops it and has
// ended before the window's state goes, by the close button's route (the
// page's close command) and by a quit. Unlike a Stop, the close writes
// nothing of the stopped run: every output file of an earlier run is still
// there byte for byte, and no temporary is left beside it. The runs are
// long (4 × 10^6 Euler steps per model run, many model runs for the
// analyses), so only the stop ends them before the close; each reads its
// stop at every whole percent of a model run, which keeps the close short on
// a loaded machine too.
#include <gtest/gtest.h>

#include <filesystem>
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

    // The earlier results of `files` are in place as they were, and nothing
    // else is beside them.
    static void expect_earlier_results_kept(const runs::test::StoppableFolder& files) {
        for (const auto& [path, content] : files.earlier)
            EXPECT_EQ(runs::test::read_file(path.string()), content) << path.filename();
        EXPECT_EQ(files.strays(), std::vector<std::string>{});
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
        expect_earlier_results_kept(files);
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
                    ends(kind, label) ==
                        std::vector<std::string>{std::string(runs::test::kind_name(kind)) + "-stopped"});
        const auto closed = call(label, "force_close_window");
        ASSERT_TRUE(closed.ok) << closed.text;
        EXPECT_EQ(ends(kind, label),
                  std::vector<std::string>{std::string(runs::test::kind_name(kind)) + "-stopped"});
        EXPECT_FALSE(shell_.has_window(label));
        expect_earlier_results_kept(files);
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
    expect_earlier_results_kept(files);
}

TEST_F(WindowRunsTest, AQuitStopsTheRunsOfTheLastWindowBeforeTheApplicationEndsAndKeepsTheEarlierResults) {
    runs::test::StoppableFolder files(1e-6);
    start();
    open_window("main", files.folder.path);
    // A run of every kind at once, each writing its own output file.
    for (const Kind kind : runs::test::kKinds) start_run(kind, "main");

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

    for (const Kind kind : runs::test::kKinds) {
        SCOPED_TRACE(std::string(runs::test::kind_name(kind)));
        EXPECT_FALSE(managers().marks(kind).is_running("main"));
        EXPECT_EQ(ends(kind, "main"),
                  std::vector<std::string>{std::string(runs::test::kind_name(kind)) + "-stopped"});
    }
    expect_earlier_results_kept(files);
    EXPECT_FALSE(shell_.exit_requests().empty());
    EXPECT_EQ(model_state(), modelling::ModelManagerStats{});
}

// What a window keeps after a run is that run's results and nothing of the
// earlier ones: four identical runs of each kind leave it holding what the
// first left. Once the window has closed, no manager keeps anything of it.
TEST_F(WindowRunsTest, RepeatedRunsHoldOneRunsResultsAndAClosedWindowHoldsNothing) {
    start();
    runs::test::LifecycleFolder folder;
    const std::string label = kWindow;
    open_window(label, folder.path);
    // What the window holds: the uncertainty results' records and numbers,
    // the calibration's evaluations, the windows each manager keeps.
    struct Held {
        runs::UncertaintyManager::HeldResults uncertainty;
        std::size_t evaluations = 0;
        bool operator==(const Held&) const = default;
    };
    const auto held = [&] {
        Held now;
        auto results = managers().uncertainties.held_results(label);
        EXPECT_TRUE(results) << results.error();
        if (results) now.uncertainty = *results;
        auto calibration = managers().calibrations.get_window_state(label);
        EXPECT_TRUE(calibration) << calibration.error();
        if (calibration) now.evaluations = calibration->evaluations.size();
        return now;
    };
    std::optional<Held> first;
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (const Kind kind : runs::test::kKinds) {
            auto started =
                managers().start(kind, label, shell_.window_event_port(label), runs::test::kSilent);
            ASSERT_TRUE(started) << started.error();
            auto ended = started->wait();
            ASSERT_TRUE(ended) << runs::test::kind_name(kind) << ": " << ended.error();
        }
        if (!first) {
            first = held();
            // The runs kept their results: there is something to compare.
            EXPECT_GT(first->uncertainty.records, 0u);
            EXPECT_GT(first->evaluations, 0u);
        } else {
            EXPECT_EQ(held(), *first);
        }
    }

    const auto closed = call(label, "force_close_window");
    ASSERT_TRUE(closed.ok) << closed.text;
    const auto windows = [](const auto& stored) {
        EXPECT_TRUE(stored) << stored.error();
        return stored ? *stored : std::vector<std::string>{};
    };
    const std::vector<std::string> none;
    EXPECT_EQ(windows(managers().simulations.stored_windows()), none);
    EXPECT_EQ(windows(managers().calibrations.stored_windows()), none);
    EXPECT_EQ(windows(managers().sensitivities.stored_windows()), none);
    EXPECT_EQ(windows(managers().uncertainties.stored_windows()), none);
    EXPECT_EQ(held(), Held{});
    EXPECT_EQ(model_state(), modelling::ModelManagerStats{});
}

}  // namespace window_runs_test
}  // namespace arborix::app::testing
