// Sensitivity and uncertainty runs of a window: the progress callbacks on a
// recording port and a fake clock, and the run threads' endings (completed,
// stopped, failed) with exactly one end event each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs {
namespace analysis_run_test {

using test::ConsoleLines;
using test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kWindow = "w";
// No derivative appears in the model, so y depends on a and b alone and keeps its value over time.
// That makes the range of results easy to bound: 0 to 3 for a and b between 0 and 1.
constexpr std::string_view kLinearModel =
    "indepvar(t)\n"
    "param(a, 1)\n"
    "param(b, 2)\n"
    "algvar(y)\n"
    "y = a + 2 * b\n";

std::vector<std::string> names(const std::vector<RecordingEventPort::Event>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.name);
    return out;
}

// Collects the counts in the order of sending, so a comparison checks which events went out as
// well as how many.
std::vector<std::uint64_t> completed_counts(const std::vector<RecordingEventPort::Event>& events,
                                            std::string_view name) {
    std::vector<std::uint64_t> out;
    for (const auto& event : events)
        if (event.name == name) out.push_back(event.payload.at("completedSimulations").get<std::uint64_t>());
    return out;
}

// The console also receives other lines, such as the one for a stop request, so they are filtered
// out before counting.
std::vector<std::string> progress_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.starts_with("Progress: ")) out.push_back(line);
    return out;
}

// A clock the test moves by hand.
struct FakeClock {
    // The time sits behind a shared pointer so that a clock already handed to a callback sees
    // later calls of advance(). It starts an hour after the epoch, which keeps it apart from a
    // default time_point.
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::time_point{} + std::chrono::hours(1));
    AnalysisClock clock() const {
        // The lambda captures a copy of the pointer and not this object, so it stays valid even if
        // the FakeClock is gone first.
        return [now = now] { return *now; };
    }
    // Can be const because it changes the time pointed to and not the pointer.
    void advance(std::chrono::milliseconds step) const { *now += step; }
};

TEST(UncertaintyProgressCallback, EventsThinnedAndLinesPerBucket) {
    struct Case {
        std::uint64_t total;
        // Fake time that passes between two calls; zero leaves the count of simulations as the
        // only reason to send.
        std::chrono::milliseconds step;
        std::vector<std::uint64_t> events;
        // Expected beginnings of the console lines, in order. An empty list means that the lines
        // of this case are not checked.
        std::vector<std::string> line_starts;
    };
    // An event goes out on the first call, on the last, and when either 100 ms or ten simulations
    // have passed since the last event. With 34 ms steps three calls make 102 ms, giving 3, 6, 9,
    // 12. That 10 is missing there shows that the ten are counted from the last event and not as
    // multiples of ten. Lines appear on entering a new ten percent: of 25 simulations, the third
    // is the first past 10 %, at 12 %.
    const Case cases[] = {
        {3, std::chrono::milliseconds(150), {0, 1, 2, 3},
         {"Progress: 33% (", "Progress: 67% (", "Progress: 100% ("}},
        {25, std::chrono::milliseconds(0), {0, 10, 20, 25},
         {"Progress: 12% (", "Progress: 20% (", "Progress: 32% (", "Progress: 40% (", "Progress: 52% (",
          "Progress: 60% (", "Progress: 72% (", "Progress: 80% (", "Progress: 92% (", "Progress: 100% ("}},
        // One call 100 ms after the last event is sent as well.
        {25, std::chrono::milliseconds(34), {0, 3, 6, 9, 12, 15, 18, 21, 24, 25}, {}},
        {1, std::chrono::milliseconds(0), {0, 1}, {"Progress: 100% ("}},
    };
    for (const Case& c : cases) {
        // Clock, port, console and manager are new for each case, since the time of the last event
        // and the merged evaluations would otherwise carry over.
        FakeClock clock;
        auto port = std::make_shared<RecordingEventPort>();
        ConsoleLines console;
        UncertaintyManager manager;
        auto callback = uncertainty_progress_callback({.output = RunOutput::window(port, "w", console.sink()),
                                                       .start = Clock::now(),
                                                       .uncertainties = manager,
                                                       .clock = clock.clock()});
        // Starts at 0, the call made before the first simulation is done, so a case makes total +
        // 1 calls. That first call sends an event but prints no line.
        for (std::uint64_t done = 0; done <= c.total; ++done) {
            if (done > 0) clock.advance(c.step);
            // The value of y equals the number done, at a single time, so each call adds one
            // evaluation to the merged record.
            callback(uncertainty::UncertaintyProgress{.source_names = {"p"},
                                                      .source_values = {1.0},
                                                      .target_updates = {{"y", {0.0}, {static_cast<double>(done)}}},
                                                      .samples = std::nullopt,
                                                      .completed = done,
                                                      .total = c.total});
        }
        EXPECT_EQ(completed_counts(port->events(), "uncertainty-progress"), c.events) << c.total;
        if (!c.line_starts.empty()) {
            const auto lines = progress_lines(console.lines);
            ASSERT_EQ(lines.size(), c.line_starts.size()) << c.total;
            for (std::size_t i = 0; i < lines.size(); ++i)
                EXPECT_TRUE(lines[i].starts_with(c.line_starts[i])) << lines[i];
        }
        // Every call was merged into the window's results.
        const auto variance = manager.get_target_average_variance_data("w", "y").value();
        ASSERT_TRUE(variance);
        // Thinning concerns the events alone. With a total of 25 and four events sent, 26
        // evaluations must still be merged, or the final statistics would miss data.
        EXPECT_EQ(variance->evaluation_numbers.size(), c.total + 1);
    }
}

TEST(SensitivityProgressCallback, GlobalMethodsPrintPerTenPercentEveryCallSends) {
    struct Case {
        const char* method;
        std::uint64_t total;
        std::size_t lines;
    };
    // With 40 simulations a new ten percent begins at every fourth, which gives 10 lines. With 7,
    // each one adds about 14 % and so enters a new ten percent, giving 7 lines; with 5, each adds
    // 20 %. A total of 0 has no percentage, so nothing is printed, and the division must be
    // avoided.
    const Case cases[] = {{"Morris screening", 40, 10}, {"Extended FAST", 7, 7}, {"Local analysis", 5, 5},
                          {"Morris screening", 0, 0}};
    for (const Case& c : cases) {
        auto port = std::make_shared<RecordingEventPort>();
        ConsoleLines console;
        auto callback = sensitivity_progress_callback({.output = RunOutput::window(port, "w", console.sink()),
                                                       .method = c.method,
                                                       .source_names = {"a", "b"},
                                                       .start = Clock::now()});
        // At least three calls are made, so that the case with total 0 runs the callback too.
        const std::uint64_t calls = std::max<std::uint64_t>(c.total, 3);
        // min() holds the count at the total, so the case with total 0 reports 0 of 0 three times.
        for (std::uint64_t done = 1; done <= calls; ++done) callback(std::min(done, c.total), c.total);
        // No thinning here, unlike the uncertainty callback: even the calls with 0 of 0 each send
        // an event.
        EXPECT_EQ(completed_counts(port->events(), "sensitivity-progress").size(), calls) << c.method;
        EXPECT_EQ(progress_lines(console.lines).size(), c.lines) << c.method << " " << c.total;
    }
}

// One window's managers, ready for an analysis of the linear model.
struct Window {
    TempDir dir;
    ConsoleLines console;
    modelling::ModelManager models;
    SimulationManager simulations;
    data_io::DataIOManager data_io;
    SensitivityManager sensitivities;
    UncertaintyManager uncertainties;
    FakeClock clock;

    // Uses EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
    // and cannot be used in a constructor. A failed setup is therefore reported, but the test goes
    // on.
    explicit Window(std::string_view model = kLinearModel) {
        // Success here does not mean that a usable model exists: a text of blanks is accepted as
        // well, and the run is what reports it later.
        auto errors = models.set_model_code(kWindow, model);
        EXPECT_TRUE(errors);
        workspace::DataIOWorkspace io;
        workspace::OutputConfig uncertainty_output;
        uncertainty_output.id = "u";
        uncertainty_output.type = "Uncertainty";
        uncertainty_output.enabled = true;
        // The folder "unc" does not exist yet. The run has to create it, so the tests can take its
        // presence as a sign that output was written.
        uncertainty_output.file_path = dir.file("unc/summary.csv");
        // The copy takes over the enabled mark; id, type and path must be changed so that the two
        // outputs stay distinct.
        workspace::OutputConfig sensitivity_output = uncertainty_output;
        sensitivity_output.id = "s";
        sensitivity_output.type = "Sensitivity";
        sensitivity_output.file_path = dir.file("sens/out.csv");
        // The order matters to a later test, which replaces the paths by index: 0 is uncertainty,
        // 1 is sensitivity.
        io.outputs = {uncertainty_output, sensitivity_output};
        EXPECT_TRUE(data_io.load_workspace(kWindow, io));
        workspace::SimulationWorkspace settings;
        settings.solver = "Euler";
        // A step of 1 over the range 0 to 1 is a single Euler step, which keeps the many model
        // runs of an analysis short.
        settings.solver_settings.euler.step_size = 1.0;
        settings.simulation_from = 0.0;
        settings.simulation_till = 1.0;
        EXPECT_TRUE(simulations.load_workspace(kWindow, settings));

        workspace::SensitivityWorkspace sensitivity;
        sensitivity.method = "Morris screening";
        // Together with the two sources this fixes the expected number of model runs at 4 * 2 * 2
        // = 16.
        sensitivity.morris_screening_settings.sample_size = 4;
        for (const char* name : {"a", "b"}) {
            workspace::SensitivitySourceComponent source;
            source.variable_name = name;
            source.uniform_minimum = 0.0;
            source.uniform_maximum = 1.0;
            sensitivity.source_components.push_back(source);
        }
        sensitivity.target_components.push_back({.variable_name = "y"});
        EXPECT_TRUE(sensitivities.load_workspace(kWindow, sensitivity));

        workspace::UncertaintyWorkspace uncertainty;
        // The same total as in the callback test, so with a standing clock the same events at 0,
        // 10, 20 and 25 are expected.
        uncertainty.simulation_number = 25;
        // The sources are the same for both analyses, but the types differ, so the fields are
        // copied one by one.
        for (const auto& source : sensitivity.source_components) {
            workspace::UncertaintySourceComponent copy;
            copy.variable_name = source.variable_name;
            copy.uniform_minimum = 0.0;
            copy.uniform_maximum = 1.0;
            uncertainty.source_components.push_back(copy);
        }
        uncertainty.target_components.push_back({.variable_name = "y"});
        EXPECT_TRUE(uncertainties.load_workspace(kWindow, uncertainty));
    }

    // Returns an error only if the run could not be started. How a started run ended is not in the
    // return value; the tests read it from the events on the port. Waiting for the thread makes
    // those events complete when this returns.
    std::expected<void, std::string> sensitivity(std::shared_ptr<WindowEventPort> port) {
        auto started = start_sensitivity_run(RunOutput::window(std::move(port), std::string(kWindow), console.sink()),
                                             models, simulations, data_io, sensitivities, false);
        if (!started) return std::unexpected(started.error());
        (void)started->wait();
        return {};
    }
    std::expected<void, std::string> uncertainty(std::shared_ptr<WindowEventPort> port) {
        // The window's fake clock is passed in and stands still unless a test moves it, so the
        // events do not depend on how fast the machine is.
        auto started = start_uncertainty_run(RunOutput::window(std::move(port), std::string(kWindow), console.sink()),
                                             models, simulations, data_io, uncertainties, false, clock.clock());
        if (!started) return std::unexpected(started.error());
        (void)started->wait();
        return {};
    }
};

// The end events among the events.
std::vector<std::string> endings(const std::vector<RecordingEventPort::Event>& events, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& name : names(events)) {
        if (!name.starts_with(prefix)) continue;
        if (name.ends_with("-completed") || name.ends_with("-stopped") || name.ends_with("-failed")) out.push_back(name);
    }
    return out;
}

// A port that records and, at the first progress event with every simulation
// done (after the analysis' last stop check), sets the stop flag.
class LateStopPort final : public WindowEventPort {
  public:
    // Must be the flag the window holds when the run starts. The run has to reset that same flag
    // and not swap it for a new one, or the store below would reach nobody.
    explicit LateStopPort(AnalysisStopFlag flag) : flag_(std::move(flag)) {}
    void send(std::string_view event, const record::Json& payload) override {
        // Recorded before the flag is set, so the event that triggers the stop is itself in the
        // list.
        recorded.send(event, payload);
        if (event.ends_with("-progress") && payload.at("completedSimulations") == payload.at("totalSimulations") &&
            payload.at("totalSimulations") != 0)
            flag_->store(true);
    }
    // Public so that the tests can read the events after the run; the port itself adds nothing to
    // them.
    RecordingEventPort recorded;

  private:
    AnalysisStopFlag flag_;
};

TEST(SensitivityRun, MorrisCompletesWithResultsFilesAndTenPercentLines) {
    Window window;
    // A stop asked for before the run must not end it.
    ASSERT_TRUE(window.sensitivities.request_stop(kWindow, true, window.console.sink()));
    auto port = std::make_shared<RecordingEventPort>();
    ASSERT_TRUE(window.sensitivity(port));

    const auto events = port->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "sensitivity-started");
    EXPECT_EQ(events.front().payload.at("totalSimulations"), 4 * 4);  // r n², n = 2
    // Exactly one ending, which also shows that the stop requested above was cleared at the start.
    EXPECT_EQ(endings(events, "sensitivity-"), std::vector<std::string>{"sensitivity-completed"});
    // Reading the label from the last event also checks that nothing is sent after the ending.
    EXPECT_EQ(events.back().payload.at("windowLabel"), "w");
    EXPECT_TRUE(events.back().payload.at("durationSeconds").is_number());
    // Every model run sends an event; the console has the 0 % line and at
    // most ten more.
    const auto progress = completed_counts(events, "sensitivity-progress");
    ASSERT_FALSE(progress.empty());
    // The counts run 1, 2, 3 up to the total, so their number equals the last one. A repeated,
    // missing or additional event for 0 would break this.
    EXPECT_EQ(progress.size(), progress.back());
    const auto lines = progress_lines(window.console.lines);
    EXPECT_TRUE(lines.front().starts_with("Progress: 0% (")) << lines.front();
    // Eleven is the line at 0 % plus one for each ten percent. It is an upper bound, as one step
    // may pass more than one of them.
    EXPECT_LE(lines.size(), 11u);
    EXPECT_TRUE(lines.back().ends_with(" - Sensitivity simulations completed")) << lines.back();

    EXPECT_TRUE(window.sensitivities.get_morris_elementary_data(kWindow, "y").value());
    // Checks the folder and not a file name, so the test does not depend on how the Morris output
    // files are called.
    EXPECT_TRUE(std::filesystem::exists(window.dir.path() / "sens"));
    // The mark must be gone once the thread has been waited for, or the window could not start
    // another analysis.
    EXPECT_FALSE(window.sensitivities.is_running(kWindow));
}

TEST(SensitivityRun, StopAfterTheLastCheckWritesNothing) {
    Window window;
    // Fetched before the run, so the port and the run share one flag.
    auto port = std::make_shared<LateStopPort>(window.sensitivities.stop_flag(kWindow).value());
    ASSERT_TRUE(window.sensitivity(port));
    const auto events = port->recorded.events();
    // Although all simulations were done, the run counts as stopped and must not send a completed
    // event as well.
    EXPECT_EQ(endings(events, "sensitivity-"), std::vector<std::string>{"sensitivity-stopped"});
    EXPECT_EQ(events.back().payload.at("stopped"), true);
    // The check for a stop comes before writing, so not even the folder is created, and the
    // results are not stored either.
    EXPECT_FALSE(std::filesystem::exists(window.dir.path() / "sens"));
    EXPECT_FALSE(window.sensitivities.get_morris_elementary_data(kWindow, "y").value());
    // The run removed the window's flag: a new one reads false.
    EXPECT_FALSE(window.sensitivities.stop_flag(kWindow).value()->load());
}

// Uncertainty treats a late stop differently from sensitivity: the ending is "stopped", but the
// files are written and the merged results stay.
TEST(UncertaintyRun, CompletesThenStopAfterTheLastCheckStillWritesFiles) {
    Window window;
    auto port = std::make_shared<RecordingEventPort>();
    ASSERT_TRUE(window.uncertainty(port));
    auto events = port->events();
    EXPECT_EQ(events.front().name, "uncertainty-started");
    EXPECT_EQ(events.front().payload.at("totalSimulations"), 25);
    EXPECT_EQ(endings(events, "uncertainty-"), std::vector<std::string>{"uncertainty-completed"});
    // The fake clock never moves: events at 0, 10, 20 and 25.
    EXPECT_EQ(completed_counts(events, "uncertainty-progress"), (std::vector<std::uint64_t>{0, 10, 20, 25}));
    EXPECT_TRUE(std::filesystem::exists(window.dir.file("unc/summary.csv")));
    const auto distribution = window.uncertainties.get_target_distribution_data(kWindow, "y").value();
    ASSERT_TRUE(distribution);
    // y = a + 2 b with a, b in [0, 1].
    EXPECT_GE(distribution->minimum.at(0), 0.0);
    // The largest possible value is 1 + 2 * 1 = 3. The samples are random, so only the bounds can
    // be checked.
    EXPECT_LE(distribution->maximum.at(0), 3.0);

    // Without this the file of the first run would still be there, and its presence after the
    // second run would prove nothing.
    std::filesystem::remove_all(window.dir.path() / "unc");
    // The flag is fetched anew because the one used by the first run may no longer be the window's
    // flag.
    auto late = std::make_shared<LateStopPort>(window.uncertainties.stop_flag(kWindow).value());
    ASSERT_TRUE(window.uncertainty(late));
    events = late->recorded.events();
    EXPECT_EQ(endings(events, "uncertainty-"), std::vector<std::string>{"uncertainty-stopped"});
    EXPECT_TRUE(std::filesystem::exists(window.dir.file("unc/summary.csv")));
    // Results of a stopped run stay queryable.
    EXPECT_TRUE(window.uncertainties.get_target_distribution_data(kWindow, "y").value());
}

TEST(AnalysisRuns, FailuresEndWithOneFailedEvent) {
    // A model text of blanks: no duration, and the stop flag stays.
    {
        Window window(" \n\t ");
        auto port = std::make_shared<RecordingEventPort>();
        // The start succeeds even without a model. The failure arises in the run and reaches the
        // window as an event, so the helper reports no error.
        ASSERT_TRUE(window.uncertainty(port));
        ASSERT_TRUE(window.sensitivity(port));
        const auto events = port->events();
        // The order is fixed because each helper waits for its run to end before the next one
        // starts.
        EXPECT_EQ(endings(events, ""), (std::vector<std::string>{"uncertainty-failed", "sensitivity-failed"}));
        for (const auto& event : events) {
            if (!event.name.ends_with("-failed")) continue;
            EXPECT_EQ(event.payload.at("message"), "No model loaded.");
            EXPECT_FALSE(event.payload.contains("durationSeconds"));
        }
    }
    // An output that cannot be written: failed after the analysis, with a duration.
    {
        Window window;
        // A plain file now has the name that the output paths use as a folder, so neither the
        // folder nor a file in it can be created.
        window.dir.write("blocked", "a file where a folder is needed");
        workspace::DataIOWorkspace io = window.data_io.get_workspace(kWindow).value();
        io.outputs[0].file_path = window.dir.file("blocked/summary.csv");
        io.outputs[1].file_path = window.dir.file("blocked/out.csv");
        ASSERT_TRUE(window.data_io.load_workspace(kWindow, io));
        auto port = std::make_shared<RecordingEventPort>();
        ASSERT_TRUE(window.uncertainty(port));
        ASSERT_TRUE(window.sensitivity(port));
        const auto events = port->events();
        EXPECT_EQ(endings(events, ""), (std::vector<std::string>{"uncertainty-failed", "sensitivity-failed"}));
        for (const auto& event : events) {
            if (!event.name.ends_with("-failed")) continue;
            const std::string message = event.payload.at("message");
            EXPECT_TRUE(message.starts_with("Failed to write uncertainty output files: ") ||
                        message.starts_with("Failed to write sensitivity output files: "))
                << message;
            // The analysis had already run when writing failed, so there is a time to report.
            // Failures before the analysis leave the field out.
            EXPECT_TRUE(event.payload.at("durationSeconds").is_number());
        }
        // A sensitivity run that failed in writing stores no results.
        EXPECT_FALSE(window.sensitivities.get_morris_elementary_data(kWindow, "y").value());
    }
    // A model service whose lock is poisoned: the window hears of it.
    {
        Window window;
        // The model goes under its own window "p". The callback below throws while the model is
        // being read, which poisons the lock; the exception is not passed on to this test, and the
        // returned error is ignored on purpose.
        ASSERT_TRUE(window.models.store_model("p", model::Model("run-only")));
        (void)window.models.read_model("p", [](const model::Model&) -> int { throw std::runtime_error("crash"); });
        auto port = std::make_shared<RecordingEventPort>();
        // Called directly because the helpers of Window are bound to "w". The start must still
        // succeed, as the lock is first met inside the run.
        auto sens = start_sensitivity_run(RunOutput::window(port, "p", window.console.sink()), window.models,
                                          window.simulations, window.data_io, window.sensitivities, false);
        ASSERT_TRUE(sens) << sens.error();
        (void)sens->wait();
        auto unc = start_uncertainty_run(RunOutput::window(port, "p", window.console.sink()), window.models,
                                         window.simulations, window.data_io, window.uncertainties, false,
                                         window.clock.clock());
        ASSERT_TRUE(unc) << unc.error();
        (void)unc->wait();
        const auto events = port->events();
        // Sensitivity comes first here, as it is started first in this block. Both fail, so the
        // lock stays poisoned after the first failure.
        EXPECT_EQ(endings(events, ""), (std::vector<std::string>{"sensitivity-failed", "uncertainty-failed"}));
        for (const auto& event : events) {
            if (!event.name.ends_with("-failed")) continue;
            EXPECT_EQ(event.payload.at("message"), "Failed to get model: poisoned lock: another task failed inside");
            EXPECT_FALSE(event.payload.contains("durationSeconds"));
        }
    }
}

TEST(AnalysisRuns, ASecondStartOfARunningWindowIsRefused) {
    Window window;
    // Taking the marks by hand makes both analyses look as if they were running, so the test needs
    // no thread and no timing.
    ASSERT_TRUE(window.sensitivities.running().take(kWindow));
    ASSERT_TRUE(window.uncertainties.running().take(kWindow));
    auto port = std::make_shared<RecordingEventPort>();
    const auto output = RunOutput::window(port, std::string(kWindow), window.console.sink());
    const auto sens = start_sensitivity_run(output, window.models, window.simulations, window.data_io,
                                            window.sensitivities, false);
    ASSERT_FALSE(sens);
    EXPECT_EQ(sens.error(), "Sensitivity analysis already running in window 'w'");
    const auto unc =
        start_uncertainty_run(output, window.models, window.simulations, window.data_io, window.uncertainties, false);
    ASSERT_FALSE(unc);
    EXPECT_EQ(unc.error(), "Uncertainty analysis already running in window 'w'");
    // Nothing was announced and the marks of the running runs stay.
    EXPECT_TRUE(port->events().empty());
    // The refused start must not clear a mark it did not set, or a third start could run beside
    // the first.
    EXPECT_TRUE(window.sensitivities.is_running(kWindow));
    // A refused validation leaves no mark behind.
    window.uncertainties.running().clear(kWindow);
    // set_workspace takes the 0 that load_workspace would refuse, so the invalid number gets as
    // far as the validation in the start itself.
    ASSERT_TRUE(window.uncertainties.set_workspace(kWindow, workspace::UncertaintyWorkspace{.simulation_number = 0}));
    EXPECT_FALSE(
        start_uncertainty_run(output, window.models, window.simulations, window.data_io, window.uncertainties, false));
    // A mark left over from a refused start would block the window for good, since no run exists
    // that would clear it.
    EXPECT_FALSE(window.uncertainties.is_running(kWindow));
}

}  // namespace
}  // namespace arborix::runs
