// Simulation runs of a window and of the command line: the progress lines of
// the emitter, the run thread's end events and outcomes (completed, stopped,
// failed), the guards around a window's run, and the headless run's opening.

#include "service/runs/simulation/simulation_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/record/record.hpp"
#include "service/runs/simulation/headless_simulation.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs {
namespace simulation_run_test {

using test::ConsoleLines;
using test::TempDir;

// The expected texts below spell this label out as "w", as in the refusal message and the
// windowLabel checks, so changing it here means changing those too.
constexpr std::string_view kWindow = "w";
// The end-state check further down builds its closed form from this k of 0.3 and start value of
// 100, so the numbers must change together.
constexpr std::string_view kDecayModel =
    "indepvar(t, d)\n"
    "param(k, 0.3_d^-1)\n"
    "dervar(y, 100_g)\n"
    "deriv(y) = -k * y\n";

TEST(SimulationEventEmitter, PrintsEachNewMultipleOfTenOnce) {
    struct Case {
        std::vector<record::Json> reports;
        std::vector<std::string> lines;
    };
    // A report is rounded down to a multiple of ten and printed only if that exceeds the last one
    // printed: 47 gives 40, the following 40s add nothing, and 12 after 47 stays silent. The last
    // case shows that a fractional number, a string and a null are ignored.
    const Case cases[] = {
        {{5, 15, 25}, {"Progress: 0%", "Progress: 10%", "Progress: 20%"}},
        {{0, 47, 40, 40, 100}, {"Progress: 0%", "Progress: 40%", "Progress: 100%"}},
        {{47, 12}, {"Progress: 40%"}},
        {{12.5, "50", nullptr}, {}},
    };
    for (const auto& c : cases) {
        ConsoleLines console;
        auto emitter = SimulationEventEmitter::new_headless("cli-x", RunVerbosity::normal, console.sink());
        auto copy = emitter;  // copies share the printed step
        // Odd positions go through the copy. In the second case the copy gets 47 and the original
        // gets a later 40, so with separate steps "Progress: 40%" would appear twice.
        for (std::size_t i = 0; i < c.reports.size(); ++i)
            (i % 2 ? copy : emitter).emit("simulation-progress", {{"progress", c.reports[i]}});
        EXPECT_EQ(console.lines, c.lines);
    }

    // After mark_started the suffix gives the elapsed seconds; quiet prints
    // nothing; other events print nothing.
    ConsoleLines console;
    auto emitter = SimulationEventEmitter::new_headless("cli-x", RunVerbosity::normal, console.sink());
    emitter.mark_started();
    // Had this event counted as progress, the printed step would be 90 and the 0 below would be
    // suppressed. The single expected line therefore shows that it neither prints nor moves the
    // step.
    emitter.emit("simulation-data", {{"progress", 90}});
    emitter.emit("simulation-progress", {{"progress", 0}});
    ASSERT_EQ(console.lines.size(), 1u);
    // The text after the bracket is matched only as "0.", because the elapsed time varies from run
    // to run but stays below one second here.
    EXPECT_TRUE(console.lines[0].starts_with("Progress: 0% (0.")) << console.lines[0];
    EXPECT_TRUE(console.lines[0].ends_with("s)")) << console.lines[0];

    ConsoleLines quiet_console;
    auto quiet = SimulationEventEmitter::new_headless("cli-x", RunVerbosity::quiet, quiet_console.sink());
    quiet.emit("simulation-progress", {{"progress", 100}});
    quiet.print("Starting simulation");
    EXPECT_TRUE(quiet_console.lines.empty());
}

TEST(RunStartResponse, WritesSuccessThenMessage) {
    // The comparison is on raw text, so it fixes the key order too: success comes before message,
    // unlike the byte order of the event records below.
    EXPECT_EQ(serialize_run_start_response({true, "Simulation started in background"}),
              R"({"success":true,"message":"Simulation started in background"})");
}

TEST(RunEventRecords, NonFiniteNumbersAreNullAndKeysInByteOrder) {
    const double nan = std::nan("");
    const std::vector<double> values{1.5, nan, 2.0, -INFINITY};
    EXPECT_EQ(serialize_simulation_component_data("deriv(y)", values).dump(),
              R"j({"name":"deriv(y)","values":[1.5,null,2.0,null]})j");
    EXPECT_EQ(serialize_simulation_component_data("y", std::vector<double>{}).dump(),
              R"j({"name":"y","values":[]})j");
    // The initializer gives the error first, then the samples, then the object count, while the
    // output sorts by key. Only the NaN turns into null; the integer counts are written as they
    // are.
    EXPECT_EQ(serialize_light_convergence_summary(engine::LightConvergenceSummary{nan, 4000, 2}).dump(),
              R"j({"effectivePrimarySamples":4000,"objectsAboveThreshold":2,"sceneAbsorbedRelativeError":null})j");
    EXPECT_EQ(serialize_light_convergence_summary(engine::LightConvergenceSummary{0.25, 10, 0}).dump(),
              R"j({"effectivePrimarySamples":10,"objectsAboveThreshold":0,"sceneAbsorbedRelativeError":0.25})j");
    // A run without a summary yields a bare null, not an object with null fields.
    EXPECT_TRUE(serialize_light_convergence_summary(std::nullopt).is_null());
}

// A port that records and, at the first event of a given name, asks the
// window's run to stop.
class StoppingPort final : public WindowEventPort {
  public:
    // The manager is taken by value, so the stop works only because copies of a ModelManager share
    // their state with the one the run uses.
    StoppingPort(modelling::ModelManager models, std::string trigger)
        : models_(std::move(models)), trigger_(std::move(trigger)) {}
    void send(std::string_view event, const record::Json& payload) override {
        // Recording comes before the stop request, so the event that triggers the stop is itself
        // in the log the tests read.
        recorded.send(event, payload);
        if (event == trigger_ && !sent_) {
            sent_ = true;
            (void)models_.request_stop(kWindow, true);
        }
    }
    RecordingEventPort recorded;

  private:
    modelling::ModelManager models_;
    std::string trigger_;
    bool sent_ = false;
};

// One window's managers, ready for a run of the decay model.
struct Window {
    // Members are initialized in declaration order and models takes its sink from console, so
    // console must stay first. It is also destroyed last.
    ConsoleLines console;
    modelling::ModelManager models{console.sink()};
    data_io::DataIOManager data_io;
    SimulationManager simulations;

    // The default range of 10 with a step of 0.01 makes the 1000 steps that the closed-form check
    // counts on. Checks in this constructor use EXPECT because the ASSERT macros return from the
    // function, which a constructor does not allow.
    explicit Window(double from = 0.0, double till = 10.0) {
        auto errors = models.set_model_code(kWindow, kDecayModel);
        EXPECT_TRUE(errors && errors->empty());
        EXPECT_TRUE(data_io.load_workspace(kWindow, workspace::DataIOWorkspace{}));
        workspace::SimulationWorkspace settings;
        settings.solver = "Euler";
        settings.solver_settings.euler.step_size = 0.01;
        settings.simulation_from = from;
        settings.simulation_till = till;
        EXPECT_TRUE(simulations.load_workspace(kWindow, settings));
    }

    // Folds both kinds of failure into one result: a start that was refused, and an error that the
    // run itself ended with. Because it waits for the run, callers can read the port's events
    // straight afterwards.
    std::expected<void, std::string> run(std::shared_ptr<WindowEventPort> port) {
        auto emitter =
            SimulationEventEmitter::new_window(std::move(port), std::string(kWindow), console.sink());
        auto started = start_simulation_run(std::move(emitter), models, simulations, data_io,
                                            workspace::ChartConfig{}, false, std::nullopt);
        if (!started) return std::unexpected(started.error());
        return started->wait();
    }
};

std::vector<std::string> names(const std::vector<RecordingEventPort::Event>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.name);
    return out;
}

TEST(SimulationRun, CompletesWithOneEndEventAndStoresTheModel) {
    Window window;
    // A stop asked for before the run must not end it.
    ASSERT_TRUE(window.models.request_stop(kWindow, true));
    auto port = std::make_shared<RecordingEventPort>();
    ASSERT_TRUE(window.run(port));

    const auto events = port->events();
    // At least the opening phase event, something reported in between, and the end event.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().name, "simulation-phase");
    EXPECT_EQ(events.front().payload["phase"], "simulating");
    EXPECT_EQ(events.back().name, "simulation-completed");
    const auto all = names(events);
    // Looking only at the last event would miss an earlier end event of another kind, so all three
    // endings are counted together.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const auto& n) {
                                return n.starts_with("simulation-") &&
                                       (n.ends_with("completed") || n.ends_with("stopped") ||
                                        n.ends_with("failed"));
                            }),
              1);
    const auto& end = events.back().payload;
    EXPECT_EQ(end["completed"], true);
    EXPECT_EQ(end["windowLabel"], "w");
    // The tolerance leaves room for rounding in a time reached by steps of 0.01.
    EXPECT_NEAR(end["modelTime"].get<double>(), 10.0, 1e-9);
    EXPECT_GT(end["modelEvaluations"].get<std::uint64_t>(), 0u);
    // The snapshot of the run's end state: the same values as the stored model.
    const auto& snapshot = end["modelSnapshot"];
    EXPECT_EQ(snapshot["time"], end["modelTime"]);
    // The first value() unwraps the result of the lookup, the second the component's value, which
    // may be absent. The comparison is exact because both sides must come from the same stored
    // state.
    EXPECT_EQ(snapshot["values"]["y"], window.models.get_component_value(kWindow, "y").value().value());
    EXPECT_EQ(snapshot["derivatives"]["y"],
              window.models.get_component_derivative(kWindow, "y").value().value());
    // The decay model has one derivative equation and no algebraic variables, so there is nothing
    // to list here.
    EXPECT_TRUE(snapshot["residuals"].empty());
    EXPECT_EQ(snapshot, record::to_json_value(window.models.get_current_snapshot(kWindow).value()));
    for (const auto& event : events) EXPECT_EQ(event.payload["windowLabel"], "w") << event.name;

    // The window's model holds the run's end state: Euler's closed form for
    // y' = -k y, y0 (1 - k h)^n with 1000 steps of 0.01.
    auto y = window.models.get_component_value(kWindow, "y");
    ASSERT_TRUE(y && *y);
    // Each step multiplies y by 0.997, giving about 4.956 after 1000 steps, while the exact
    // solution 100 e^-3 is about 4.979. The tight relative tolerance thus tells a true Euler run
    // of the right step count from a merely close answer.
    const double euler = 100.0 * std::pow(1.0 - 0.3 * 0.01, 1000);
    EXPECT_NEAR(**y, euler, 1e-9 * euler);
    // The end of a run must release the window and drop the stop request; otherwise the next run
    // would be refused or the request would linger.
    EXPECT_FALSE(window.simulations.is_running(kWindow));
    EXPECT_FALSE(window.models.is_stop_requested(kWindow).value());
}

TEST(SimulationRun, StopDuringTheRunEndsAsStopped) {
    Window window;
    auto port = std::make_shared<StoppingPort>(window.models, "simulation-progress");
    ASSERT_TRUE(window.run(port));
    const auto events = port->recorded.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "simulation-stopped");
    EXPECT_EQ(events.back().payload["stopped"], true);
    EXPECT_LT(events.back().payload["modelTime"].get<double>(), 10.0);
    EXPECT_EQ(events.back().payload["modelSnapshot"]["time"], events.back().payload["modelTime"]);
    // Nothing follows the report that was answered with a stop.
    const std::string before_end = events[events.size() - 2].name;
    // Either name is accepted, since a data event may still come between the progress event that
    // triggered the stop and the end event.
    EXPECT_TRUE(before_end == "simulation-progress" || before_end == "simulation-data") << before_end;
    const auto all = names(events);
    // The stop is asked for inside the first progress event, so a second one would mean the run
    // went on to another report.
    EXPECT_EQ(std::count(all.begin(), all.end(), "simulation-progress"), 1);
    EXPECT_FALSE(window.models.is_stop_requested(kWindow).value());
}

TEST(SimulationRun, StopWhileTheSolverFailsReportsTheFailure) {
    Window window(5.0, 1.0);  // from > till: the solver refuses
    // The phase event opens a run, so the stop is already requested when the solver rejects the
    // range. The failure must win: the run ends as failed, not as stopped.
    auto port = std::make_shared<StoppingPort>(window.models, "simulation-phase");
    auto result = window.run(port);
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        "Simulation error: SimulationError { error: FromTillIssue, description: \"From argument should be "
        "smaller or equal to the till argument.\" }");
    const auto events = port->recorded.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "simulation-failed");
    // An error from the solver reaches the caller through the returned result, while the event
    // carries only the duration. A failure during preparation differs, as its event does contain
    // the message.
    EXPECT_FALSE(events.back().payload.contains("message"));
    EXPECT_TRUE(events.back().payload.contains("durationSeconds"));
    EXPECT_FALSE(events.back().payload.contains("modelSnapshot"));
}

TEST(SimulationRun, RefusesASecondRunOfARunningWindow) {
    Window window;
    // Marks the window as running without starting anything, which makes the refusal independent
    // of timing.
    ASSERT_TRUE(window.simulations.running().take(kWindow));
    auto port = std::make_shared<RecordingEventPort>();
    auto refused = window.run(port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Simulation already running in window 'w'");
    // A refused start must stay silent, because an end event would carry the label of the run that
    // still holds the window.
    EXPECT_TRUE(port->events().empty());
    // Once the mark is cleared, the same window and managers accept a run again.
    window.simulations.running().clear(kWindow);
    EXPECT_TRUE(window.run(port));
}

TEST(SimulationRun, PreparationFailureSendsItsMessage) {
    Window window;
    workspace::SimulationWorkspace settings;
    settings.solver = "bdf";
    // Replaces the Euler settings that the Window constructor loaded.
    ASSERT_TRUE(window.simulations.load_workspace(kWindow, settings));
    auto port = std::make_shared<RecordingEventPort>();
    auto result = window.run(port);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Unknown solver type 'bdf'");
    const auto events = port->events();
    // The failure event is the only one: preparation fails before the phase event that opens a
    // normal run.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "simulation-failed");
    EXPECT_EQ(events[0].payload["message"], "Unknown solver type 'bdf'");
    // The window must be released on this early exit too, or it would refuse every later run.
    EXPECT_FALSE(window.simulations.is_running(kWindow));
}

TEST(SimulationRun, GeometrySceneUpdatesStoreEveryGeometryComponentOnce) {
    ConsoleLines console;
    // The model manager gets its own console, so that the lines counted below come only from the
    // emitter.
    ConsoleLines model_console;
    modelling::ModelManager models{model_console.sink()};
    data_io::DataIOManager data_io;
    SimulationManager simulations;
    model_scene::ModelScene scene;
    model_scene::SceneObject box;
    box.shape = model_scene::ModelShape::cuboid();
    box.dimensions.cuboid = model_scene::CuboidDimensions{2.0f, 3.0f, 4.0f};
    scene.nodes.emplace("box", box);
    // The scene is set before the code, whose equations refer to the box's geometry.
    ASSERT_TRUE(models.set_model_scene(kWindow, scene));
    auto errors = models.set_model_code(kWindow,
                                        "indepvar(t, d)\n"
                                        "algvar(a, m)\n"
                                        "algvar(b, m)\n"
                                        "a = box.geom.length\n"
                                        "b = box.geom.width\n");
    ASSERT_TRUE(errors && errors->empty());
    ASSERT_TRUE(data_io.load_workspace(kWindow, workspace::DataIOWorkspace{}));
    workspace::SimulationWorkspace settings;
    settings.solver = "Euler";
    settings.simulation_till = 1.0;
    ASSERT_TRUE(simulations.load_workspace(kWindow, settings));
    workspace::ChartConfig chart;
    chart.geometry_scene_updates = true;
    // Already streamed for the inspector: added once, as a streamed name.
    chart.inspector_components = {"box.geom.width"};

    // The start call takes no window argument of its own, so the emitter's label must equal
    // kWindow for the run to find the model and settings. Detailed verbosity is chosen for the
    // "Added ..." lines that the checks count.
    auto emitter = SimulationEventEmitter::new_headless("w", RunVerbosity::detailed, console.sink());
    auto started = start_simulation_run(std::move(emitter), models, simulations, data_io, chart, false, {});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->wait());
    const auto lines = console.lines;
    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    // The width is already added through the inspector list, so the geometry pass must skip it and
    // add only the length. Counting whole lines shows which of the two paths added each name.
    EXPECT_EQ(count("Added storage component: box.geom.width"), 1);
    EXPECT_EQ(count("Added geometry scene update component: box.geom.length"), 1);
    EXPECT_EQ(count("Added geometry scene update component: box.geom.width"), 0);
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("Failed to add storage component")) << line;
}

TEST(HeadlessSimulation, LabelsAndOpeningErrors) {
    // The directory and only the last extension are dropped, so a.b.arbx keeps its inner dot. A
    // path without a file name falls back to "workspace".
    EXPECT_EQ(headless_window_label("dir/my run.arbx"), "cli-my run");
    EXPECT_EQ(headless_window_label("dir/a.b.arbx"), "cli-a.b");
    EXPECT_EQ(headless_window_label("dir/"), "cli-workspace");
    const auto target = light_diagnostics_target(std::string("d.jsonl"), "simulation:cli-my run");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "d.jsonl");
    EXPECT_EQ(target->run_id, "simulation:cli-my run");
    EXPECT_FALSE(light_diagnostics_target(std::nullopt, "x"));

    TempDir dir;
    ConsoleLines console;
    const HeadlessRunOptions options;
    // Turns success into plain text as well, so a command that unexpectedly succeeds fails the
    // comparison instead of reading an error that is not there.
    auto error_of = [&](std::string_view file) {
        auto result = run_simulation_command(file, options, console.sink());
        return result ? std::string("success") : result.error();
    };
    const std::string missing = dir.file("missing.arbx");
    EXPECT_EQ(error_of(missing), "Workspace file '" + missing + "' does not exist");
    // A directory passes the existence check and fails only on reading, so it gets a different
    // message from a missing path.
    EXPECT_TRUE(error_of(dir.path().string()).starts_with("Failed to read workspace file '"));
    EXPECT_TRUE(error_of(dir.write("bad.arbx", "{")).starts_with("Failed to parse workspace JSON: "));
    // An array is valid JSON, so parsing succeeds and the error is that of the first required
    // entry, the model code.
    EXPECT_EQ(error_of(dir.write("array.arbx", "[]")),
              "Workspace file does not contain 'modelling.modelCode'");
    EXPECT_EQ(error_of(dir.write("none.arbx", R"j({"modelling": {"modelCode": "indepvar(t, d)"}})j")),
              "Workspace is missing 'datainouts' section");
    // An explicit null scene is a parse error, although the case above leaves the key out without
    // complaint. This file also lacks the datainouts section, so the scene must be parsed before
    // that section is looked for.
    EXPECT_TRUE(error_of(dir.write("null.arbx", R"j({"modelling": {"modelCode": "", "modelScene": null}})j"))
                    .starts_with("Failed to parse modelling.modelScene: "));
    // An empty model code counts as present. With the earlier sections in place, the check gets as
    // far as the simulation section.
    EXPECT_EQ(error_of(dir.write(
                  "nosim.arbx",
                  R"j({"modelling": {"modelCode": ""}, "datainouts": {"inputs": [], "outputs": []}})j")),
              "Workspace is missing 'simulation' section");
}

}  // namespace
}  // namespace arborix::runs
