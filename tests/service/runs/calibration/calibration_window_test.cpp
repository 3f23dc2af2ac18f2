// Window calibration runs: the calibration manager, the commands, the
// evaluation stream on a clock of the test's own, the evaluation callback's
// best tracking, and whole runs (Misra1a against the command-line run, the
// endings, moving windows).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/calibration/calibration_commands.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/calibration/calibration_run.hpp"
#include "service/runs/calibration/calibration_stream.hpp"
#include "service/runs/calibration/calibration_launch.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/preparation/workspace_loading.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs {
namespace calibration_window_test {

using namespace std::chrono_literals;
using record::Json;
using test::ConsoleLines;
using test::read_file;
using test::TempDir;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Label shared by the command fixture, WindowRun and StoppingPort. A stop request reaches a run
// only under the label the run was started with, and the refusal text expected in
// ASecondStartIsRefused spells this value out, so a change here must be made there too.
constexpr std::string_view kWindow = "document-1";

// The table is built once, on the first call, by the lambda that initialises the static, and later
// calls return the same object. The reference is const, so a test cannot add rows that another
// test would then see.
const command::CommandTable& calibration_table() {
    static const command::CommandTable table = [] {
        command::CommandTable rows;
        calibration::register_commands(rows);
        return rows;
    }();
    return table;
}
const double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Manager.

CalibrationModelState model_state(std::vector<double> times, std::string name, std::vector<double> values) {
    // The two lengths are not compared here. ModelComponentDataUsesTheSharedLength relies on that
    // and passes 11 times with 10 values.
    CalibrationModelState state;
    state.independent_values = std::move(times);
    state.component_values.emplace(std::move(name), std::move(values));
    return state;
}

TEST(CalibrationManager, DefaultsResetAndRunStart) {
    CalibrationManager manager;
    // The default table, and reading makes no entry.
    const auto settings = manager.get_workspace("w");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->method, "Static calibration");
    EXPECT_FALSE(settings->static_settings.calculate_confidence_information);
    EXPECT_EQ(settings->moving_window_settings.start, 0.0);
    EXPECT_EQ(settings->moving_window_settings.period, 0.0);
    EXPECT_EQ(settings->moving_window_settings.window_size, 0.0);
    EXPECT_FALSE(settings->moving_window_settings.calculate_confidence_information);
    EXPECT_EQ(settings->moving_window_settings.optimiser_variable_initialisation, "bestValues");
    EXPECT_EQ(settings->optimiser, "Simplex");
    EXPECT_EQ(settings->optimiser_parameters.simplex.accuracy, 1e-6);
    EXPECT_EQ(settings->optimiser_parameters.simplex.max_evaluations, 1000u);
    EXPECT_EQ(settings->optimiser_parameters.shuffled_complex_evolution.accuracy, 1e-5);
    EXPECT_EQ(settings->optimiser_parameters.shuffled_complex_evolution.max_evaluations, 1000u);
    EXPECT_EQ(settings->optimiser_parameters.shuffled_complex_evolution.complexes, 2u);
    EXPECT_TRUE(settings->objective_variables.empty());
    EXPECT_TRUE(settings->optimiser_variables.empty());
    EXPECT_TRUE(settings->state_model_components.empty());

    // Evaluations for a window without an entry make one with the defaults.
    ASSERT_TRUE(manager.append_evaluations("fresh", {{.evaluation_number = 1, .objective_value = 2.0}}));
    auto fresh = manager.get_window_state("fresh");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->workspace, default_calibration_workspace());
    EXPECT_EQ(fresh->evaluations.size(), 1u);

    // A run start keeps the settings and empties evaluations and model state.
    workspace::CalibrationWorkspace mine;
    mine.optimiser = "ShuffledComplexEvolution";
    ASSERT_TRUE(manager.set_window_state("w", {.workspace = mine, .evaluations = {{.evaluation_number = 1}}}));
    ASSERT_TRUE(manager.store_model_state("w", model_state({0, 1}, "y", {2, 3})));
    ASSERT_TRUE(manager.begin_run("w"));
    auto begun = manager.get_window_state("w");
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->workspace.optimiser, "ShuffledComplexEvolution");
    EXPECT_TRUE(begun->evaluations.empty());
    // Two layers: value() unwraps the success of the call, and the nullopt inside it says that no
    // model state is stored. An absent state is therefore an answer and not an error.
    EXPECT_EQ(manager.get_model_state("w").value(), std::nullopt);

    // Reset forgets all three.
    ASSERT_TRUE(manager.append_evaluations("w", {{.evaluation_number = 7}}));
    ASSERT_TRUE(manager.store_model_state("w", model_state({0}, "y", {1})));
    ASSERT_TRUE(manager.reset("w"));
    auto reset = manager.get_window_state("w");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->workspace, default_calibration_workspace());
    EXPECT_TRUE(reset->evaluations.empty());
    EXPECT_EQ(manager.get_model_state("w").value(), std::nullopt);
}

TEST(CalibrationManager, StopFlagsAreSharedAndSurviveTheirEntry) {
    CalibrationManager manager;
    ConsoleLines console;
    // Both calls return a handle to one flag, so a store through the first is read through the
    // second. A command and a running calibration can each ask for the flag by label and still
    // meet on the same object.
    auto first = manager.stop_flag("w").value();
    auto second = manager.stop_flag("w").value();
    first->store(true);
    EXPECT_TRUE(second->load());

    // Window "other" has no flag yet. The request makes one, sets it to true and reports one line
    // to the given sink, and the later stop_flag call finds that same flag.
    ASSERT_TRUE(manager.request_stop("other", true, console.sink()));
    EXPECT_THAT(console.lines, testing::ElementsAre("Stop flag set for calibration in window 'other'"));
    EXPECT_TRUE(manager.stop_flag("other").value()->load());

    // A run keeps its handle after the entry is removed.
    ASSERT_TRUE(manager.remove_stop_flag("w"));
    EXPECT_TRUE(first->load());
    EXPECT_FALSE(manager.stop_flag("w").value()->load());
}

TEST(CalibrationManager, OneRunPerWindow) {
    CalibrationManager manager;
    // The mark is kept for each label: taking "w" leaves "v" free, and a second take of "w" is
    // refused with an error text until clear gives the label back.
    ASSERT_TRUE(manager.running().take("w"));
    EXPECT_TRUE(manager.running().take("v"));
    auto again = manager.running().take("w");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Calibration already running in window 'w'");
    EXPECT_TRUE(manager.is_running("w"));
    manager.running().clear("w");
    EXPECT_FALSE(manager.is_running("w"));
    EXPECT_TRUE(manager.running().take("w"));
}

// ---------------------------------------------------------------------------
// Commands.

struct CommandFixture {
    // The fixture and the registry share this manager. A test can put evaluations or model state
    // straight into it and read them back through a command, or call a command and look at the
    // manager afterwards.
    std::shared_ptr<CalibrationManager> calibrations = std::make_shared<CalibrationManager>();
    command::StateRegistry states;
    command::FakePlatform platform;
    CommandFixture() { states.add(std::string(calibration_manager_key), calibrations); }

    command::CommandResult invoke(std::string_view name, Json arguments = Json::object(),
                                  std::string_view window = kWindow) {
        // The context is built anew for each call from the fixture's registry and platform, so the
        // state left by one command is what the next one sees, even under a different window
        // label.
        command::CommandContext context{.window_label = std::string(window), .states = states, .platform = platform};
        return calibration_table().invoke(name, context, std::move(arguments));
    }
};

TEST(CalibrationCommands, EveryRowIsRegistered) {
    // find returns a null pointer for a name without a row. The name is streamed into the message
    // because the same expectation runs for each entry of the list.
    for (std::string_view name : {"cal_get_workspace", "cal_load_workspace", "cal_reset", "cal_get_evaluations",
                                  "cal_get_model_component_data", "cal_get_objective_variable_data",
                                  "run_calibration", "stop_calibration"})
        EXPECT_NE(calibration_table().find(name), nullptr) << name;
}

TEST(CalibrationCommands, SettingsAndResults) {
    CommandFixture f;
    EXPECT_EQ(f.invoke("cal_get_workspace").value(),
              workspace::serialize_calibration_workspace(default_calibration_workspace()));

    // Loading settings forgets the last run's evaluations.
    ASSERT_TRUE(f.calibrations->append_evaluations(kWindow, {{.evaluation_number = 1, .objective_value = 4.0}}));
    workspace::CalibrationWorkspace settings;
    settings.method = "Moving window calibration";
    Json arguments = Json::object();
    // The command expects the workspace as a JSON value and not as a string holding JSON, so the
    // serialised text is parsed before it goes into the arguments.
    arguments["workspace"] = record::json_value_of_text(workspace::serialize_calibration_workspace(settings));
    EXPECT_EQ(f.invoke("cal_load_workspace", arguments).value(), "null");
    // The evaluation appended above is gone: loading settings replaces the window's whole entry as
    // far as results are concerned, unlike begin_run, which empties results but keeps the
    // settings.
    EXPECT_EQ(f.invoke("cal_get_evaluations").value(), "[]");
    EXPECT_EQ(f.invoke("cal_get_workspace").value(), workspace::serialize_calibration_workspace(settings));

    // Evaluations in stored order, a non-finite objective as null.
    ASSERT_TRUE(f.calibrations->append_evaluations(
        kWindow, {{.evaluation_number = 1, .objective_value = std::nan(""), .objective_values = {1.5},
                   .variable_values = {2.0, 3.0}},
                  {.evaluation_number = 2, .objective_value = 0.25}}));
    // The comparison is on text, so it also fixes the key order and the number format: 2.0 keeps
    // its decimal, while evaluation numbers are integers. Vectors left out of the second
    // evaluation come back as empty arrays, not as null.
    EXPECT_EQ(f.invoke("cal_get_evaluations").value(),
              R"([{"evaluationNumber":1,"objectiveValue":null,"objectiveValues":[1.5],"variableValues":[2.0,3.0]},)"
              R"({"evaluationNumber":2,"objectiveValue":0.25,"objectiveValues":[],"variableValues":[]}])");

    EXPECT_EQ(f.invoke("cal_reset").value(), "null");
    EXPECT_EQ(f.invoke("cal_get_workspace").value(),
              workspace::serialize_calibration_workspace(default_calibration_workspace()));
}

TEST(CalibrationCommands, ModelComponentDataUsesTheSharedLength) {
    CommandFixture f;
    const Json y = Json{{"componentName", "y"}};
    // One answer serves two cases: a window with no model state and a state that lacks the asked
    // component. Neither is an error for this command.
    const std::string empty = R"({"independentValues":[],"dependentValues":[]})";
    EXPECT_EQ(f.invoke("cal_get_model_component_data", y).value(), empty);  // no state yet

    std::vector<double> times;
    std::vector<double> values;
    // 11 times against 10 values: the answer is cut to the shorter length, min(11, 10) = 10, for
    // both arrays. The last value kept is 10.0 * 9 = 90, at index 9.
    for (int i = 0; i < 11; ++i) times.push_back(i);
    for (int i = 0; i < 10; ++i) values.push_back(10.0 * i);
    ASSERT_TRUE(f.calibrations->store_model_state(kWindow, model_state(times, "y", values)));
    const Json answer = record::json_value_of_text(f.invoke("cal_get_model_component_data", y).value());
    EXPECT_EQ(answer["independentValues"].size(), 10u);
    EXPECT_EQ(answer["dependentValues"].size(), 10u);
    EXPECT_EQ(answer["dependentValues"][9], 90.0);
    EXPECT_EQ(f.invoke("cal_get_model_component_data", Json{{"componentName", "z"}}).value(), empty);
}

TEST(CalibrationCommands, StopWithoutARunLeavesAFlagTheNextStartClears) {
    CommandFixture f;
    // The command prints to standard output and not to a sink the test can pass in, so the output
    // is captured around the call. The capture has to be ended by GetCapturedStdout before another
    // one may begin.
    testing::internal::CaptureStdout();
    // The label in the arguments decides which window is stopped. The calling window is
    // document-1, yet the flag that ends up set belongs to document-9.
    EXPECT_EQ(f.invoke("stop_calibration", Json{{"windowLabel", "document-9"}}).value(), "null");
    const std::string printed = testing::internal::GetCapturedStdout();
    // The first line comes from the command and the second from the manager's request_stop, so the
    // order shows that the command reports before it sets the flag.
    EXPECT_EQ(printed,
              "Stop requested for calibration in window 'document-9'\n"
              "Stop flag set for calibration in window 'document-9'\n");
    EXPECT_TRUE(f.calibrations->stop_flag("document-9").value()->load());
}

TEST(CalibrationCommands, ArgumentsAndStatesAreChecked) {
    CommandFixture f;
    // A missing required argument is refused, and so is one of the wrong type: the workspace below
    // is the number 5 where an object is needed.
    EXPECT_FALSE(f.invoke("cal_get_model_component_data"));
    EXPECT_FALSE(f.invoke("cal_load_workspace", Json{{"workspace", 5}}));
    // run_calibration needs the other managers.
    auto refused = f.invoke("run_calibration", Json{{"compileModel", false}});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::HasSubstr("modelManager"));
}

// ---------------------------------------------------------------------------
// Evaluation stream.

struct FakeClock {
    // The time sits behind a shared pointer, so copies of the clock and the functions made by
    // clock() all read the same instant. The start is one hour after the epoch, which leaves room
    // for the test that sets the clock back by an hour.
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::time_point{} + 1h);
    StreamClock clock() const {
        // The pointer is captured by copy and read at each call, so an advance made after the
        // stream was built is still seen by it.
        return [now = now] { return *now; };
    }
    // This can be const because it changes the instant pointed to and not the pointer. The ticking
    // lambda in StopMidRunReportsTheBestSoFar needs that: its captured copy is const inside the
    // call.
    void advance(Clock::duration step) const { *now += step; }
};

analysis::CalibrationEvaluationReport report(std::uint64_t number, double objective, bool series = false) {
    analysis::CalibrationEvaluationReport out;
    // A report with fixed variable values and a single contribution equal to the objective. Only
    // with `series` set does it carry independent values, which is what makes the stream send a
    // series along with the entry.
    out.evaluation_number = number;
    out.objective = objective;
    out.values = {1.0, 2.0};
    out.contributions = {objective};
    out.series_included = series;
    if (series) {
        out.last_independent_values = {0.0, 1.0};
        out.best_independent_values = {0.0, 1.0};
    }
    return out;
}

// Copies the matching events in the order they were sent, so a test can check one kind of event
// without caring what was sent in between.
std::vector<RecordingEventPort::Event> named(const std::vector<RecordingEventPort::Event>& events,
                                             std::string_view name) {
    std::vector<RecordingEventPort::Event> out;
    for (const auto& event : events)
        if (event.name == name) out.push_back(event);
    return out;
}

TEST(CalibrationEvaluationStream, BatchesOfAtMostFiveHundred) {
    FakeClock clock;
    auto port = std::make_shared<RecordingEventPort>();
    CalibrationManager manager;
    CalibrationEvaluationStream stream(port, "w", manager, clock.clock());
    // With the clock nearly still, only the count can flush. Push 500 happens at 4 ms and push
    // 1000 at 8 ms, each sending a full batch, and the last 200 stay pending when the loop ends at
    // 10 ms.
    for (std::uint64_t i = 1; i <= 1200; ++i) {
        stream.push_evaluation(report(i, 1.0), 1, 1.0);
        if (i % 120 == 0) clock.advance(1ms);  // 1,200 pushes within 10 ms
    }
    auto events = port->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["evaluations"].size(), 500u);
    EXPECT_EQ(events[1].payload["evaluations"].size(), 500u);
    EXPECT_EQ(events[1].payload["evaluations"][0]["evaluationNumber"], 501);
    // Evaluations reach the manager together with their batch and not at the push, so the 200
    // pending ones are not stored yet.
    EXPECT_EQ(manager.get_window_state("w")->evaluations.size(), 1000u);

    // The other 200 leave with the first push 50 ms after the last flush.
    clock.advance(40ms);
    stream.push_evaluation(report(1201, 1.0), 1, 1.0);
    EXPECT_EQ(port->events().size(), 2u);
    clock.advance(10ms);
    stream.push_evaluation(report(1202, 1.0), 1, 1.0);
    events = port->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].payload["evaluations"].size(), 202u);

    // After quiet, one push is one event of one entry.
    clock.advance(60ms);
    stream.push_evaluation(report(1203, 1.0), 1, 1.0);
    events = port->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].payload["evaluations"].size(), 1u);
    // 500 + 500 + 202 + 1 = 1203: each pushed evaluation was stored exactly once, whether its
    // batch left because of the count or because of the time.
    EXPECT_EQ(manager.get_window_state("w")->evaluations.size(), 1203u);

    stream.finish();  // nothing pending: no event
    EXPECT_EQ(port->events().size(), 4u);
}

TEST(CalibrationEvaluationStream, EntriesSeriesAndWindows) {
    FakeClock clock;
    auto port = std::make_shared<RecordingEventPort>();
    CalibrationManager manager;
    CalibrationEvaluationStream stream(port, "w", manager, clock.clock());

    // The clock is not advanced in this test, so nothing is flushed by time and finish decides
    // where each event ends. Both pushes therefore land in one event.
    stream.push_evaluation(report(1, kInf, true), 0, kInf);
    stream.push_evaluation(report(2, 3.0, true), 2, 3.0);
    stream.finish();
    auto events = port->events();
    ASSERT_EQ(events.size(), 1u);
    const Json& payload = events[0].payload;
    EXPECT_EQ(payload["windowLabel"], "w");
    EXPECT_TRUE(payload["evaluations"][0]["objectiveValue"].is_null());
    EXPECT_TRUE(payload["evaluations"][0]["bestObjectiveValue"].is_null());
    EXPECT_TRUE(payload["evaluations"][0]["windowIndex"].is_null());
    EXPECT_EQ(payload["evaluations"][1]["bestEvaluationNumber"], 2);
    // Only the latest series is sent.
    EXPECT_EQ(payload["series"]["evaluationNumber"], 2);
    EXPECT_TRUE(payload["series"]["windowIndex"].is_null());
    // The stored evaluation keeps the value itself.
    EXPECT_TRUE(std::isinf(manager.get_window_state("w")->evaluations[0].objective_value));

    // A window: entries carry its number; its end series alone makes an event.
    stream.start_window(1);
    stream.push_evaluation(report(1, 2.0), 1, 2.0);
    stream.finish();
    events = port->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload["evaluations"][0]["windowIndex"], 1);
    // The report pushed for this window had no series, and the one sent with the previous event is
    // not repeated, so the field is null.
    EXPECT_TRUE(events[1].payload["series"].is_null());

    // The lengths and values differ on purpose for the checks below: last independent values {5,
    // 6} against best {5}, and simulated values {1, 2} against {1} at the used times. A mix-up of
    // two fields would show in the payload.
    analysis::CalibrationWindow window;
    window.last_independent_values = {5.0, 6.0};
    window.best_independent_values = {5.0};
    analysis::CalibrationObjectiveVariable variable("y", {5.0}, {1.0}, 1.0);
    variable.last.simulated_values = {1.0, 2.0};
    variable.last.used_observation_times = {5.0};
    variable.last.simulated_at_used = {1.0};
    window.objective_variables.push_back(variable);
    // The series is given to the stream after the window's evaluations have gone out, so finish
    // has a series to send but no entries. The event then carries an empty array for the
    // evaluations and not null.
    stream.set_window_series(1, window);
    stream.finish();
    events = port->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].payload["evaluations"], Json::array());
    const Json& series = events[2].payload["series"];
    EXPECT_EQ(series["windowIndex"], 1);
    // A window's end series belongs to the window and not to a single evaluation, so the key is
    // left out altogether. Series that come with a pushed evaluation do have it.
    EXPECT_FALSE(series.contains("evaluationNumber"));
    EXPECT_EQ(series["storageIndependentValues"], Json::array({5.0, 6.0}));
    EXPECT_EQ(series["objectiveVariableSeries"][0]["componentName"], "y");
    EXPECT_EQ(series["objectiveVariableSeries"][0]["storageLastValues"], Json::array({1.0, 2.0}));
    EXPECT_EQ(series["objectiveVariableSeries"][0]["lastIndependentValues"], Json::array({5.0}));
}

TEST(CalibrationEvaluationStream, EmitCheckOncePerHundredMilliseconds) {
    FakeClock clock;
    // should_emit depends on the clock alone, so the stream works here without a port and with an
    // empty manager.
    CalibrationEvaluationStream stream(nullptr, "w", CalibrationManager{}, clock.clock());
    // The first call answers true with no time passed. This differs from the flush timer, which
    // lets the first push wait.
    EXPECT_TRUE(stream.should_emit(false));
    clock.advance(50ms);
    EXPECT_FALSE(stream.should_emit(false));
    EXPECT_TRUE(stream.should_emit(true));  // forced, and the 100 ms start anew
    // 99 ms after the forced call is 149 ms after the first one. The answer is false only because
    // the forced call restarted the interval; counted from the first call, 100 ms would long be
    // over.
    clock.advance(99ms);
    EXPECT_FALSE(stream.should_emit(false));
    clock.advance(1ms);
    EXPECT_TRUE(stream.should_emit(false));
    // A recorded instant later than now counts as no time passed.
    *clock.now -= 1h;
    EXPECT_FALSE(stream.should_emit(false));
}

// ---------------------------------------------------------------------------
// Evaluation callback.

TEST(CalibrationEvaluationCallback, TracksTheBestAndPushesIt) {
    FakeClock clock;
    auto port = std::make_shared<RecordingEventPort>();
    auto run = std::make_shared<CalibrationRunShared>();
    // The sink discards console lines, as the test looks at events only. The stream is created in
    // place on the run's shared data, with the same port and label as the output.
    run->output = RunOutput::window(port, "w", [](std::string_view) {});
    run->calibrations = CalibrationManager{};
    run->stream.emplace(port, "w", *run->calibrations, clock.clock());
    auto callback = calibration_evaluation_callback(run);
    // The sequence holds one improvement, one tie and one step back. 3 beats 5 and makes
    // evaluation 2 the best; the second 3 is not lower, so number 2 stays; 4 changes nothing.
    const double objectives[] = {5, 3, 3, 4};
    for (std::uint64_t i = 0; i < 4; ++i) {
        // 60 ms is over the stream's 50 ms flush interval, so each callback sends its own batch,
        // and the best values can be read from the events one by one.
        clock.advance(60ms);  // every push flushes
        callback(report(i + 1, objectives[i]));
    }
    std::vector<double> best_values;
    std::vector<std::uint64_t> best_numbers;
    for (const auto& event : named(port->events(), "calibration-evaluations"))
        for (const auto& entry : event.payload["evaluations"]) {
            best_values.push_back(entry["bestObjectiveValue"].get<double>());
            best_numbers.push_back(entry["bestEvaluationNumber"].get<std::uint64_t>());
        }
    EXPECT_THAT(best_values, testing::ElementsAre(5, 3, 3, 3));
    EXPECT_THAT(best_numbers, testing::ElementsAre(1, 2, 2, 2));
    // `with` hands the tracker to the function, which returns a copy, so the checks below work on
    // one consistent pair of number and objective.
    const auto tracker = run->best.with([](const CalibrationBestTracker& t) { return t; }).value();
    EXPECT_EQ(tracker.number, 2u);
    EXPECT_EQ(tracker.objective, 3.0);

    // 1e300 (a non-finite objective) is best only while nothing is.
    auto fresh = std::make_shared<CalibrationRunShared>();
    fresh->output = RunOutput::window(nullptr, "w", [](std::string_view) {});
    auto first = calibration_evaluation_callback(fresh);
    first(report(1, 1e300));
    first(report(2, 1e300));
    // The first 1e300 is taken because there is no best yet. The second is equal and not lower, so
    // number 1 stays, by the same rule that settles ties between ordinary objectives.
    EXPECT_EQ(fresh->best.with([](const CalibrationBestTracker& t) { return t.number; }).value(), 1u);
}

// ---------------------------------------------------------------------------
// Whole runs.

// One document window's managers, filled from a workspace file as the
// command-line run reads it.
struct WindowRun {
    // The workspace file, its data files and the results of the run all live in this folder, so a
    // background run must have ended before the WindowRun is destroyed.
    TempDir dir;
    ConsoleLines console;
    std::shared_ptr<modelling::ModelManager> models =
        std::make_shared<modelling::ModelManager>([](std::string_view) {});
    std::shared_ptr<data_io::DataIOManager> data_io = std::make_shared<data_io::DataIOManager>();
    std::shared_ptr<SimulationManager> simulations = std::make_shared<SimulationManager>();
    std::shared_ptr<CalibrationManager> calibrations = std::make_shared<CalibrationManager>();
    // Records events from both ways of starting a run: through the command, where the fake
    // platform hands it out, and through run_in_place, which passes it directly.
    std::shared_ptr<RecordingEventPort> port = std::make_shared<RecordingEventPort>();
    fs::path workspace_path;

    // Copies the workspace text and the extra files into the folder.
    WindowRun(const std::string& workspace_text, const std::vector<std::pair<std::string, std::string>>& files) {
        workspace_path = dir.write("work.arbx", workspace_text);
        // A name may hold a folder as well: EarlyFailures passes "results/misra1a.csv" to plant a
        // file in the results folder.
        for (const auto& [name, text] : files) dir.write(name, text);
        workspace::CalibrationWorkspace settings;
        // The reader delivers the calibration section through its callback, which writes into
        // `settings` by reference. The settings are therefore valid only after
        // read_headless_workspace has returned, and set_window_state has to come after it.
        const AnalysisSectionReader section{
            .member = "calibration",
            .missing_text = "missing",
            .unreadable_text = "{}",
            .read = [&](record::Json value) -> std::expected<void, std::string> {
                auto read = workspace::calibration_workspace_from_json(std::move(value));
                if (!read) return std::unexpected(read.error());
                settings = std::move(*read);
                return {};
            }};
        auto sections = read_headless_workspace(workspace_path, false, &section);
        // A constructor cannot report a failure by its result, and the ASSERT macros do not work
        // in one since they return. A workspace that cannot be read therefore ends the test by an
        // exception, while the steps below use EXPECT.
        if (!sections) throw std::runtime_error(sections.error());
        EXPECT_TRUE(models->set_model_code(kWindow, sections->model_code));
        // This has to come before load_workspace_inputs, which is given only the label and the
        // manager and so learns which inputs to read from what is stored here.
        EXPECT_TRUE(data_io->load_workspace(kWindow, sections->data_io));
        EXPECT_TRUE(load_workspace_inputs(kWindow, *data_io, false, [](std::string_view) {}));
        EXPECT_TRUE(simulations->load_workspace(kWindow, sections->simulation));
        EXPECT_TRUE(calibrations->set_window_state(kWindow, {.workspace = settings, .evaluations = {}}));
    }

    // The job start_calibration_run would build, with a clock and a stop
    // flag of the test's, run through the driver and waited for.
    void run_in_place(StreamClock clock = steady_stream_clock(), bool stop_first = false) {
        ASSERT_TRUE(calibrations->begin_run(kWindow));
        // The flag comes from the manager and is not made here, so that a request_stop for this
        // window reaches the job. begin_run goes first, as a start through the command would also
        // begin with empty results.
        auto flag = calibrations->stop_flag(kWindow).value();
        flag->store(stop_first);
        run_job(job(port, flag, std::move(clock)), port);
    }

    CalibrationRunJob job(std::shared_ptr<command::WindowEventPort> events, CalibrationStopFlag flag,
                          StreamClock clock) {
        // Settings, inputs and outputs are read from the managers at this call, so a test has to
        // change them before it builds the job. value() throws if a manager has nothing to give.
        return CalibrationRunJob{.simulation_workspace = simulations->get_workspace(kWindow).value(),
                                 .inputs = data_io->get_inputs(kWindow).value(),
                                 .calibration_workspace = calibrations->get_workspace(kWindow).value(),
                                 .outputs = data_io->get_outputs(kWindow).value(),
                                 .model_scene = std::nullopt,
                                 .models = *models,
                                 .calibrations = *calibrations,
                                 .stop_flag = std::move(flag),
                                 .output = RunOutput::window(std::move(events), std::string(kWindow), console.sink()),
                                 .clock = std::move(clock)};
    }

    // The body of a window run with the job's own stop flag (no reset), its
    // end event to `events`.
    void run_job(CalibrationRunJob job, std::shared_ptr<command::WindowEventPort> events) {
        // The driver takes the window's running mark from the manager, as a start by command does.
        // reset_stop is empty so that a flag set beforehand survives; otherwise
        // StopBeforeTheFirstEvaluation would run to its normal end.
        auto handle = start_run(RunStart{
            .kind = &calibration_run_kind,
            .window_label = std::string(kWindow),
            .marks = calibrations->running(),
            .window = std::move(events),
            .reset_stop = {},
            .launch = [&]() -> std::expected<RunBody, std::string> {
                // The job is moved into the body and from there into calibration_thread, which is
                // why the lambda is mutable. The body can be run once only, because the job is
                // gone afterwards.
                return RunBody([job = std::move(job)]() mutable { return calibration_thread(std::move(job)); });
            }});
        ASSERT_TRUE(handle) << handle.error();
        (void)handle->wait();
    }

    command::CommandResult invoke(std::string_view name, Json arguments = Json::object()) {
        // The registry and the platform last for this call only, while a run started by it goes on
        // in the background. The managers and the port are members of WindowRun and stay reachable
        // after the return.
        command::StateRegistry states;
        states.add(std::string(modelling::model_manager_key), models);
        states.add(std::string(data_io::data_io_manager_key), data_io);
        states.add(std::string(simulation_manager_key), simulations);
        states.add(std::string(calibration_manager_key), calibrations);
        command::FakePlatform platform;
        platform.events = port;
        command::CommandContext context{.window_label = std::string(kWindow), .states = states, .platform = platform};
        return calibration_table().invoke(name, context, std::move(arguments));
    }

    // Waits for the detached run to release everything (its running mark goes last).
    void wait_for_end() const {
        // Uses the real clock even where a run has a fake one. If the mark is still set after 300
        // s, the loop ends and the assertion below fails, so a hanging run does not block the test
        // program forever.
        const auto deadline = Clock::now() + 300s;
        while (calibrations->is_running(kWindow) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(calibrations->is_running(kWindow));
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& event : port->events()) out.push_back(event.name);
        return out;
    }
    // Gathers all three kinds of ending, so one ElementsAre check shows both which ending was sent
    // and that no second one came with it.
    std::vector<std::string> end_events() const {
        std::vector<std::string> out;
        for (const auto& name : names())
            if (name == "calibration-completed" || name == "calibration-stopped" || name == "calibration-failed")
                out.push_back(name);
        return out;
    }
    // Needs at least one recorded event, as back() on an empty vector is undefined. It gives the
    // end event because that is the last one a run sends.
    Json last_payload() const { return port->events().back().payload; }
};

std::string misra_workspace() {
    return read_file(std::string(ARBORIX_SOURCE_DIR) + "/tests/cli/data/calibration/misra1a.arbx");
}
std::string misra_data() {
    return read_file(std::string(ARBORIX_SOURCE_DIR) + "/tests/cli/data/calibration/misra1a.csv");
}

// The workspace with one JSON pointer changed.
std::string changed(const std::string& text, const std::string& pointer, Json value) {
    // The non-const operator[] creates a member that does not exist, so a misspelt pointer adds a
    // new key and leaves the intended setting as it was. Text that is not valid JSON makes parse
    // throw.
    Json document = Json::parse(text);
    document[Json::json_pointer(pointer)] = std::move(value);
    return document.dump();
}

// Maps file names to contents for one level of the folder. A missing folder gives an empty map,
// and two maps compare with ==, which checks names and contents together.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.emplace(entry.path().filename().string(), read_file(entry.path().string()));
    return out;
}

TEST(CalibrationRun, Misra1aMatchesTheCommandLineRun) {
    // The command-line run in a folder of its own.
    TempDir headless;
    const auto headless_path = headless.write("work.arbx", misra_workspace());
    headless.write("misra1a.csv", misra_data());
    ASSERT_TRUE(run_headless_calibration(headless_path, HeadlessRunOptions{.verbosity = RunVerbosity::quiet},
                                         [](std::string_view) {}));
    // Read into memory before the window run begins. The later comparison covers the file names as
    // well as the contents, so an extra or a missing file fails it too.
    const auto expected = files_under(headless.path() / "results");
    ASSERT_EQ(expected.size(), 3u);  // evaluations, best-fit state, confidence

    WindowRun window(misra_workspace(), {{"misra1a.csv", misra_data()}});
    // The run prints from the background, so the capture has to last until wait_for_end returns.
    // The answer is checked only after the capture has ended: a failing ASSERT would leave the
    // test at once with the capture still open.
    testing::internal::CaptureStdout();
    const auto answer = window.invoke("run_calibration", Json{{"compileModel", false}});
    window.wait_for_end();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"success":true,"message":"Calibration started in background"})");
    EXPECT_THAT(printed, testing::HasSubstr("Calibration started\n"));
    EXPECT_THAT(printed, testing::HasSubstr("Calibration completed successfully in "));

    EXPECT_EQ(files_under(window.dir.path() / "results"), expected);

    // Events: batches, then the confidence events, then the one end event.
    const auto names = window.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "calibration-evaluations");
    EXPECT_THAT(window.end_events(), testing::ElementsAre("calibration-completed"));
    EXPECT_EQ(names.back(), "calibration-completed");
    // A missing name gives names.size(), which is past every real position. The chain below ends
    // at calibration-completed, the last event, so a missing confidence event fails one of the
    // comparisons and does not slip through.
    const auto position = [&](std::string_view name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(position("calibration-confidence-started"), position("calibration-confidence-progress"));
    EXPECT_LT(position("calibration-confidence-progress"), position("calibration-confidence-completed"));
    EXPECT_LT(position("calibration-confidence-completed"), position("calibration-completed"));
    const auto confidence = named(window.port->events(), "calibration-confidence-completed");
    ASSERT_EQ(confidence.size(), 1u);
    EXPECT_TRUE(confidence[0].payload["confidence"].is_object());

    // Every evaluation is stored and was sent; the end names the best one.
    const Json evaluations = record::json_value_of_text(window.invoke("cal_get_evaluations").value());
    std::size_t sent = 0;
    for (const auto& event : named(window.port->events(), "calibration-evaluations"))
        sent += event.payload["evaluations"].size();
    EXPECT_EQ(sent, evaluations.size());
    const std::string rows = expected.at("misra1a.csv");
    // The file has a header and one line per evaluation, so n evaluations give n + 1 newlines.
    // This ties the file to what the command returns and to what was sent.
    EXPECT_EQ(static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')), evaluations.size() + 1);
    const Json* best = nullptr;
    // Strictly lower keeps the earliest of equal objectives, the same tie rule as the callback's
    // tracker, so the evaluation numbers can be compared. get<double> throws on null, so this
    // search needs every objective to be finite.
    for (const auto& evaluation : evaluations)
        if (!best || evaluation["objectiveValue"].get<double>() < (*best)["objectiveValue"].get<double>())
            best = &evaluation;
    ASSERT_NE(best, nullptr);
    const Json end = window.last_payload();
    EXPECT_EQ(end["completed"], true);
    EXPECT_EQ(end["windowLabel"], kWindow);
    EXPECT_TRUE(end["durationSeconds"].is_number());
    EXPECT_EQ(end["bestEvaluationNumber"], (*best)["evaluationNumber"]);
    EXPECT_EQ(end["bestObjectiveValue"], (*best)["objectiveValue"]);
    // Near the certified residual sum of squares of Misra1a (the simplex
    // stops within its accuracy of the minimum).
    EXPECT_NEAR(end["bestObjectiveValue"].get<double>(), 1.2455138894E-01, 1e-4);

    // The stored best state is the model at the best values.
    const double b1 = (*best)["variableValues"][0].get<double>();
    const double b2 = (*best)["variableValues"][1].get<double>();
    const Json y = record::json_value_of_text(
        window.invoke("cal_get_model_component_data", Json{{"componentName", "y"}}).value());
    ASSERT_GT(y["independentValues"].size(), 10u);
    ASSERT_EQ(y["independentValues"].size(), y["dependentValues"].size());
    // Every 97th point is checked and not the whole series. The tolerance grows with the size of
    // the curve: with b1 at 239 it is 1e-9 * 240 = 2.4e-7.
    for (std::size_t i = 0; i < y["independentValues"].size(); i += 97) {
        const double t = y["independentValues"][i].get<double>();
        EXPECT_NEAR(y["dependentValues"][i].get<double>(), b1 * (1 - std::exp(-b2 * t)), 1e-9 * (1 + b1));
    }
    // The run removed its stop flag: a fresh one reads false.
    EXPECT_FALSE(window.calibrations->stop_flag(kWindow).value()->load());
}

// A port that asks the window's run to stop at the n-th batch.
class StoppingPort final : public command::WindowEventPort {
  public:
    StoppingPort(std::shared_ptr<RecordingEventPort> inner, CalibrationManager manager, int at)
        : inner_(std::move(inner)), manager_(std::move(manager)), at_(at) {}
    void send(std::string_view event, const Json& payload) override {
        // The event is passed on before the stop is requested, so the batch that triggers the stop
        // is recorded as well.
        inner_->send(event, payload);
        // The name is tested first, so other events do not raise the count. Equality makes the
        // request go out once, at batch `at_`, and not again for later ones.
        if (event == "calibration-evaluations" && ++seen_ == at_)
            (void)manager_.request_stop(kWindow, true, [](std::string_view) {});
    }

  private:
    std::shared_ptr<RecordingEventPort> inner_;
    // Held by value. Copies of a manager share their state, which is why a request made through
    // this copy reaches the flag the test took from window.calibrations.
    CalibrationManager manager_;
    int at_;
    int seen_ = 0;
};

TEST(CalibrationRun, StopMidRunReportsTheBestSoFar) {
    WindowRun window(misra_workspace(), {{"misra1a.csv", misra_data()}});
    auto recorded = window.port;
    FakeClock clock;
    // Each reading moves the time by 60 ms, past the 50 ms flush interval, so each evaluation
    // makes a batch of its own. The tenth batch is then the tenth evaluation, which gives the
    // exact count of 10 checked below.
    auto ticking = [clock] {
        clock.advance(60ms);  // every push flushes
        return *clock.now;
    };
    // The run's port stops the run at its tenth batch.
    CalibrationManager manager = *window.calibrations;
    auto stopping = std::make_shared<StoppingPort>(recorded, manager, 10);
    ASSERT_TRUE(window.calibrations->begin_run(kWindow));
    auto flag = window.calibrations->stop_flag(kWindow).value();
    flag->store(false);
    // The same port serves the job's events and the end event. It passes both on to the recording
    // port, so window.end_events still sees the ending.
    window.run_job(window.job(stopping, flag, ticking), stopping);

    EXPECT_THAT(window.end_events(), testing::ElementsAre("calibration-stopped"));
    const Json end = window.last_payload();
    EXPECT_EQ(end["stopped"], true);
    EXPECT_TRUE(end.contains("durationSeconds"));
    const auto evaluations = window.calibrations->get_window_state(kWindow)->evaluations;
    ASSERT_EQ(evaluations.size(), 10u);
    // min_element returns the first of equal minima, which agrees with the tracker keeping the
    // earlier evaluation on a tie.
    const auto best = std::min_element(evaluations.begin(), evaluations.end(), [](const auto& a, const auto& b) {
        return a.objective_value < b.objective_value;
    });
    EXPECT_EQ(end["bestEvaluationNumber"], best->evaluation_number);
    EXPECT_EQ(end["bestObjectiveValue"], best->objective_value);
}

TEST(CalibrationCommands, ObjectiveVariableDataInTheModelsUnits) {
    WindowRun window(misra_workspace(), {{"misra1a.csv", misra_data()}});
    const Json answer = record::json_value_of_text(
        window
            .invoke("cal_get_objective_variable_data",
                    Json{{"variableName", "y"}, {"inputId", "misra1a"}, {"columnIndex", 1}})
            .value());
    // Misra1a has 14 observations, the first at x = 77.6 with y = 10.07.
    ASSERT_EQ(answer["independentValues"].size(), 14u);
    ASSERT_EQ(answer["dependentValues"].size(), 14u);
    EXPECT_EQ(answer["independentValues"][0], 77.6);
    EXPECT_EQ(answer["dependentValues"][0], 10.07);
    // An unknown input is an error here, unlike an unknown component in
    // cal_get_model_component_data, which gets an empty answer.
    EXPECT_FALSE(window.invoke("cal_get_objective_variable_data",
                               Json{{"variableName", "y"}, {"inputId", "none"}, {"columnIndex", 1}}));
}

// Commands read the evaluations and the best state while the run appends
// and stores them; every answer is whole JSON and the counts only grow.
TEST(CalibrationConcurrency, CommandsReadWhileARunGoesOn) {
    WindowRun window(misra_workspace(), {{"misra1a.csv", misra_data()}});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(window.invoke("run_calibration", Json{{"compileModel", false}}));
    std::size_t last = 0;
    int reads = 0;
    while (window.calibrations->is_running(kWindow)) {
        const Json evaluations = record::json_value_of_text(window.invoke("cal_get_evaluations").value());
        // Evaluations are stored batch by batch, so two reads may see the same count. It must not
        // fall, because nothing empties the list once the run has begun.
        EXPECT_GE(evaluations.size(), last);
        last = evaluations.size();
        const Json y = record::json_value_of_text(
            window.invoke("cal_get_model_component_data", Json{{"componentName", "y"}}).value());
        EXPECT_EQ(y["independentValues"].size(), y["dependentValues"].size());
        ++reads;
    }
    window.wait_for_end();
    (void)testing::internal::GetCapturedStdout();
    // At least one read has to happen while the running mark is set; with none, the checks in the
    // loop would have shown nothing.
    EXPECT_GT(reads, 0);
    EXPECT_THAT(window.end_events(), testing::ElementsAre("calibration-completed"));
}

TEST(CalibrationRun, StopBeforeTheFirstEvaluation) {
    WindowRun window(misra_workspace(), {{"misra1a.csv", misra_data()}});
    // The flag is already true when the job starts, and the driver is given no reset, so the run
    // sees the stop before it evaluates anything.
    window.run_in_place(steady_stream_clock(), /*stop_first=*/true);
    EXPECT_THAT(window.end_events(), testing::ElementsAre("calibration-stopped"));
    const Json end = window.last_payload();
    // With no evaluation there is no best, and the end event says so with null in both fields.
    // Number 0 or a placeholder objective would look like a result.
    EXPECT_TRUE(end["bestEvaluationNumber"].is_null());
    EXPECT_TRUE(end["bestObjectiveValue"].is_null());
    EXPECT_TRUE(window.calibrations->get_window_state(kWindow)->evaluations.empty());
}

TEST(CalibrationRun, EarlyFailures) {
    struct Case {
        std::string name;
        std::string workspace;
        // An empty text means that the message is not compared. The case must still fail in the
        // same way as the others.
        std::string message;
    };
    const std::string base = misra_workspace();
    const std::vector<Case> cases = {
        {"blank model", changed(base, "/modelling/modelCode", " \n\t\n "), "No model loaded."},
        {"lower-case optimiser", changed(base, "/calibration/optimiser", "simplex"), "Unsupported optimiser 'simplex'"},
        {"missing input",
         changed(base, "/calibration/objectiveVariables/0/inputId", "nowhere"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A results file is planted under the name the run would write. If a failing run opened
        // its output before checking its settings, the text "earlier" would be lost.
        WindowRun window(c.workspace, {{"misra1a.csv", misra_data()}, {"results/misra1a.csv", "earlier\n"}});
        window.run_in_place();
        EXPECT_THAT(window.end_events(), testing::ElementsAre("calibration-failed"));
        // The failure is the one event sent: the run ended before any batch of evaluations, and
        // the console messages do not appear as events.
        EXPECT_EQ(window.names().size(), 1u);
        const Json end = window.last_payload();
        EXPECT_EQ(end["failed"], true);
        EXPECT_EQ(end["windowLabel"], kWindow);
        if (!c.message.empty()) EXPECT_EQ(end["message"], c.message);
        EXPECT_FALSE(end.contains("durationSeconds"));
        // No file of an earlier run was touched.
        EXPECT_EQ(files_under(window.dir.path() / "results"),
                  (std::map<std::string, std::string>{{"misra1a.csv", "earlier\n"}}));
        EXPECT_FALSE(window.calibrations->is_running(kWindow));
    }
}

TEST(CalibrationRun, ASecondStartIsRefused) {
    WindowRun window(misra_workspace(), {{"misra1a.csv", misra_data()}});
    // The mark is taken by hand in place of a real run, so the refusal does not depend on how long
    // a calibration takes.
    ASSERT_TRUE(window.calibrations->running().take(kWindow));
    auto refused = window.invoke("run_calibration", Json{{"compileModel", false}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Calibration already running in window 'document-1'");
    // A refused start is told to the caller by the error alone. A calibration-failed event here
    // could be taken for the end of the run that holds the mark.
    EXPECT_TRUE(window.port->events().empty());
}

std::string decay_data() {
    std::string text = "t,y\n";
    // 101 rows for t = 0 to 100 on the curve 100 * exp(-0.1 * t), without noise: 100 at t = 0 and
    // about 36.8 at t = 10.
    for (int t = 0; t <= 100; ++t) text += fmt::format("{},{}\n", t, 100.0 * std::exp(-0.1 * t));
    return text;
}

TEST(CalibrationRun, TwelveWindowsNumberTheirFilesWithTwoDigits) {
    std::string workspace =
        read_file(std::string(ARBORIX_SOURCE_DIR) + "/tests/cli/data/calibration/decay_windows.arbx");
    // Steps of 8 from 12 meet the end of the data exactly: 12 + 8 * 11 = 100. Counting both ends
    // gives the 12 windows expected below, so start, period and the length of the data have to be
    // changed together.
    workspace = changed(workspace, "/calibration/movingWindowSettings/start", 12);
    workspace = changed(workspace, "/calibration/movingWindowSettings/period", 8);
    workspace = changed(workspace, "/calibration/movingWindowSettings/windowSize", 12);
    // A low limit for each window is enough, as the checks below concern numbering, files and
    // events and not the quality of the fit.
    workspace = changed(workspace, "/calibration/optimiserParameters/Simplex/maxEvaluations", 30);
    WindowRun window(workspace, {{"decay.csv", decay_data()}});
    window.run_in_place();

    EXPECT_THAT(window.end_events(), testing::ElementsAre("calibration-completed"));
    const auto started = named(window.port->events(), "calibration-window-started");
    ASSERT_EQ(started.size(), 12u);
    // Window numbers start at 1, so the event at index 2 belongs to window 3.
    EXPECT_EQ(started[2].payload["windowIndex"], 3);
    EXPECT_EQ(started[2].payload["windowCount"], 12);
    EXPECT_EQ(named(window.port->events(), "calibration-window-state").size(), 12u);
    EXPECT_THAT(window.console.lines, testing::Contains(testing::StartsWith("Calibrating window 3/12 (")));
    const auto files = files_under(window.dir.path() / "out");
    // The number is padded to the width of the window count: 12 has two digits, so window 3
    // becomes 03, and the names sort in window order.
    EXPECT_TRUE(files.contains("result_window03.csv"));
    EXPECT_TRUE(files.contains("result_window03_state.csv"));
    EXPECT_TRUE(files.contains("result_window12.csv"));
    EXPECT_TRUE(files.contains("result_state.csv"));
    // One window row per window after the header.
    const std::string& rows = files.at("result.csv");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 13);
    // Entries of the third window carry its number.
    bool third = false;
    // This run uses the real clock, so the way entries fall into batches varies. The test
    // therefore looks for a window 3 entry in all batches and does not expect it in a certain one.
    for (const auto& event : named(window.port->events(), "calibration-evaluations"))
        for (const auto& entry : event.payload["evaluations"]) third = third || entry["windowIndex"] == 3;
    EXPECT_TRUE(third);
    // The stored state is the last window's: it covers the whole period.
    const auto state = window.calibrations->get_model_state(kWindow).value();
    ASSERT_TRUE(state);
    EXPECT_NEAR(state->independent_values.back(), 100.0, 1e-9);
}

}  // namespace
}  // namespace arborix::runs
