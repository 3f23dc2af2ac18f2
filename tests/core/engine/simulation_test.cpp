/*
 * Takes simulations from their set-up checks to their recorded histories, using small models with
 * known answers. A typical test builds a model from text, attaches a solver, registers the series
 * to store, calls run, and reads values and histories back from the model and context. The scene
 * event tests use a ListEventSource, which serves a given list of times, notes what was asked of
 * it and can fail on request; they call the event functions directly or let run reach them.
 * Failures come back as values, so the tests compare whole errors, kind and text together.
 */
#include "core/engine/simulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/rk4_adaptive_solver.hpp"
#include "core/model_scene/geometry.hpp"
#include "core/utils/error.hpp"
#include "engine_test_support.hpp"

namespace arborix::engine {
namespace simulation_test {

using model::Model;
using testing::build_model;
using testing::history_of;
using testing::ListEventSource;
using testing::plant_scene;
using testing::ProgressLog;
using testing::value_of;

// The exact solution is e^-t. An Euler step of h multiplies y by 1 - h, so h = 0.5 halves it,
// which is exact in binary, and h = 1 takes it to 0 in one step.
constexpr const char* decay =
    "indepvar(t, d)\n"
    "dervar(y, 1)\n"
    "deriv(y) = -y * 1_d^-1\n";

TEST(SimulationError, KindsHaveDefaultTextsAndADebugForm) {
    const std::pair<SimulationErrorKind, const char*> kinds[] = {
        {SimulationErrorKind::NoSolver, "No solver specified."},
        {SimulationErrorKind::NoIndependentVariable, "No independent variable found in the model."},
        {SimulationErrorKind::FromTillIssue,
         "From argument should be smaller or equal to the till argument."},
        {SimulationErrorKind::StepSizeUnderflow, "Step size underflow."},
        {SimulationErrorKind::LSODAError, "LSODA error."},
    };
    for (const auto& [kind, text] : kinds) EXPECT_EQ(SimulationError::make(kind).description, text);
    // With no message the error takes the LSODAError kind and its default text; with a message it
    // keeps that kind and carries the message instead. Later tests build their expected errors
    // this way, whichever solver ran.
    EXPECT_EQ(simulation_error_from_message(std::nullopt).debug(),
              R"(SimulationError { error: LSODAError, description: "LSODA error." })");
    // The input holds real quotes and a real newline, while the expected raw string holds
    // backslash sequences: the debug form escapes both and stays on one line.
    EXPECT_EQ(SimulationError::make(SimulationErrorKind::NoSolver, "a \"quoted\"\nline").debug(),
              R"(SimulationError { error: NoSolver, description: "a \"quoted\"\nline" })");
    // Carried whole by the general error.
    const utils::AnyError any = simulation_error_from_message("it broke");
    EXPECT_EQ(any.message(), "it broke");
    EXPECT_EQ(any.get_if<SimulationError>()->error, SimulationErrorKind::LSODAError);
}

TEST(SolverKinds, TheSixWorkspaceNamesReadBack) {
    const char* names[] = {"Bdf", "Dae", "RK4Adaptive", "RK4Fixed", "Euler", "Algebraic"};
    for (const char* name : names) {
        const auto kind = parse_solver_kind(name);
        ASSERT_TRUE(kind.has_value()) << name;
        EXPECT_EQ(solver_kind_name(*kind), name);
    }
    // Names are matched with their exact case, so a lower-case spelling is refused rather than
    // mapped to RK4Fixed.
    EXPECT_FALSE(parse_solver_kind("rk4fixed").has_value());
    // A holder finds the concrete solver again.
    std::unique_ptr<Solver> solver = std::make_unique<RK4FixedSolver>(0.5);
    ASSERT_NE(solver_cast<RK4FixedSolver>(solver.get()), nullptr);
    EXPECT_EQ(solver_cast<RK4FixedSolver>(solver.get())->step_size, 0.5);
    // A cast to another solver type gives null, so callers can test for a type without knowing
    // which solver is held.
    EXPECT_EQ(solver_cast<EulerSolver>(solver.get()), nullptr);
}

// Where a set-up is wrong in two ways, the error shows which check comes first. The first model
// lacks both a solver and a time variable and reports the solver; the second lacks a time variable
// and runs from 2 to 1, and reports the variable.
TEST(SimulationRun, SetUpChecksComeInOrderAndChangeNothing) {
    Simulation without_solver(build_model("param(k, 1)\n"));
    EXPECT_EQ(without_solver.run(0, 1).error().description, "No solver specified.");

    Simulation without_time(build_model("param(k, 1)\n"));
    without_time.solver = std::make_unique<EulerSolver>(1.0);
    EXPECT_EQ(without_time.run(2, 1).error(),
              SimulationError::make(SimulationErrorKind::NoIndependentVariable));

    Simulation backwards(build_model(decay));
    backwards.solver = std::make_unique<EulerSolver>(1.0);
    EXPECT_EQ(backwards.run(2, 1).error(), SimulationError::make(SimulationErrorKind::FromTillIssue));

    Simulation fine_grained(build_model(decay));
    fine_grained.solver = std::make_unique<EulerSolver>(1.0);
    // 100 / 1e-9 is 1e11 output times, far over the limit of 10000000. The interval is refused for
    // its count alone, even though it is positive.
    fine_grained.context.storage_interval = 1e-9;
    EXPECT_EQ(fine_grained.run(0, 100).error().description,
              "Storage interval 0.000000001 gives more than 10000000 output times from 0 to 100.");
    fine_grained.context.storage_interval = 0.0;
    EXPECT_EQ(fine_grained.run(0, 100).error(),
              (SimulationError{SimulationErrorKind::LSODAError,
                               "Storage interval must be greater than 0, got 0."}));
    // Refused before anything changed: nothing registered, nothing evaluated.
    EXPECT_TRUE(fine_grained.context.storage_components.empty());
    EXPECT_EQ(fine_grained.context.evaluation_count, 0u);
}

// Stored samples that are known before the run not to fit in the memory
// available are refused before the run takes any: the time axis and y, at
// every output time.
TEST(SimulationRun, StoredOutputsThatCannotFitAreRefusedWithTheirSize) {
    struct Case {
        std::string name;
        std::function<std::unique_ptr<Solver>()> solver;
        std::optional<double> interval;
        std::uint64_t available;
        // Unset when the run must be let through; otherwise the whole text of the refusal, sizes
        // included.
        std::optional<std::string> refusal;
    };
    // A sample takes 8 bytes. 500000002 times of 2 series need about 8.0e9 bytes, the 8.0 GB of
    // the first text; with an interval of 0.1 it is 5000002 times and about 80 MB, which fits in
    // 1e11 bytes but not in 1e5.
    const Case cases[] = {
        // 5e5 / 0.001 + 2 times of 2 series.
        {"fixed step", [] { return std::make_unique<EulerSolver>(0.001); }, std::nullopt, 8'000'000,
         "The stored outputs would need 8.0 GB of memory (500000002 output times of 2 series), more than the 8.0 MB "
         "available."},
        {"storage interval", [] { return std::make_unique<RK4AdaptiveSolver>(1e-6, 0.0); }, 0.1, 100'000'000'000,
         std::nullopt},
        {"storage interval", [] { return std::make_unique<RK4AdaptiveSolver>(1e-6, 0.0); }, 0.1, 100'000,
         "The stored outputs would need 80 MB of memory (5000002 output times of 2 series), more than the 100 kB "
         "available."},
        // An adaptive solver without an interval chooses its steps as it goes: not known, not refused.
        {"adaptive", [] { return std::make_unique<RK4AdaptiveSolver>(1e-6, 0.0); }, std::nullopt, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation simulation(build_model(decay));
        simulation.solver = c.solver();
        ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "y"));
        simulation.context.storage_interval = c.interval;
        simulation.memory_available = c.available;
        if (c.refusal) {
            const auto ran = simulation.run(0, 5e5);
            ASSERT_FALSE(ran.has_value());
            EXPECT_EQ(ran.error(), (SimulationError{SimulationErrorKind::LSODAError, *c.refusal}));
            // Neither an evaluation nor a stored sample may exist after a refusal, so the model is
            // still as it was built.
            EXPECT_EQ(simulation.context.evaluation_count, 0u);
            EXPECT_TRUE(history_of(simulation.model, "y").empty());
        } else {
            // Short enough to run: the check lets it through.
            EXPECT_TRUE(simulation.run(0, 10).has_value());
        }
    }
}

TEST(SimulationRun, TheTimeAxisIsAlwaysStored) {
    // Two independent variables and no request for storage: both end up registered, and t still
    // gets one sample per step, with the start and the end included.
    Simulation simulation(build_model("indepvar(t, d)\nindepvar(u, d)\n"));
    simulation.solver = std::make_unique<AlgebraicSolver>(1.0);
    ASSERT_TRUE(simulation.run(0, 3).has_value());
    EXPECT_EQ(simulation.context.storage_components, (std::vector<std::string>{"t", "u"}));
    EXPECT_EQ(history_of(simulation.model, "t"), (std::vector<double>{0, 1, 2, 3}));
}

TEST(SimulationRun, AContinuedRunKeepsTheHistories) {
    // With the interval of 1 and steps of 0.5, every second state is stored; without it, every
    // state is. Continuing must work for both ways of recording.
    for (const bool interval : {false, true}) {
        Simulation simulation(build_model(decay));
        simulation.solver = std::make_unique<EulerSolver>(0.5);
        if (interval) simulation.context.storage_interval = 1.0;
        ASSERT_TRUE(simulation.run(0, 2).has_value());
        const double y_at_2 = value_of(simulation.model, "y");
        ProgressLog log;
        // Passing false continues from the state the model holds and appends to its histories,
        // instead of starting again from the initial values.
        ASSERT_TRUE(simulation.run(2, 4, false, log.callback()).has_value());
        // The state goes on from where the first run ended.
        EXPECT_DOUBLE_EQ(value_of(simulation.model, "y"), y_at_2 * 0.5 * 0.5 * 0.5 * 0.5);
        // The time 2 appears once: the first run already stored it as its end, so the continued
        // run must not store it again as its start.
        const std::vector<double> expected = interval
                                                 ? std::vector<double>{0, 1, 2, 3, 4}
                                                 : std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4};
        EXPECT_EQ(history_of(simulation.model, "t"), expected);
        // The reports of the continued run start at the first stored value.
        std::vector<double> reported;
        for (const auto& report : log.reports)
            if (report.output_updates)
                for (const auto& update : *report.output_updates)
                    if (update.name == "t")
                        reported.insert(reported.end(), update.values.begin(), update.values.end());
        // The log was attached to the second run only, yet it received the samples from 0 onwards.
        // What has been sent is counted for each run, not kept from the run before.
        EXPECT_EQ(reported, expected);
    }
}

// Reports without samples (an analysis's runs): the same percents and the same
// histories, no series copied into any report; a run copy keeps the setting.
TEST(SimulationRun, ReportsCarryNoSamplesWhenTheContextSaysSo) {
    // Both logs exist before the loop, the one with samples at index 0, so they can be compared
    // after the simulations are gone.
    std::vector<ProgressLog> logs(2);
    std::vector<std::vector<double>> histories;
    for (const bool samples : {true, false}) {
        Simulation simulation(build_model(decay));
        simulation.solver = std::make_unique<EulerSolver>(0.5);
        simulation.context.report_output_samples = samples;
        ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "y"));
        ProgressLog& log = logs[samples ? 0 : 1];
        ASSERT_TRUE(simulation.run(0, 4, true, log.callback()).has_value());
        // Euler halves y at every step of 0.5: eight steps.
        EXPECT_DOUBLE_EQ(value_of(simulation.model, "y"), std::pow(0.5, 8));
        histories.push_back(history_of(simulation.model, "y"));
        const bool any_samples = std::ranges::any_of(
            log.reports, [](const auto& report) { return report.output_updates.has_value(); });
        EXPECT_EQ(any_samples, samples);
        const auto copy = simulation.run_copy();
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(copy->context.report_output_samples, samples);
    }
    EXPECT_EQ(logs[1].percents(), logs[0].percents());
    EXPECT_FALSE(logs[1].percents().empty());
    EXPECT_EQ(histories[1], histories[0]);
    // Eight steps and the start value make nine samples.
    EXPECT_EQ(histories[0].size(), 9u);
}

TEST(SimulationRun, ACallbackIsOptional) {
    Simulation simulation(build_model(decay));
    simulation.solver = std::make_unique<RK4AdaptiveSolver>(1e-6, 1.0);
    ASSERT_TRUE(simulation.run(0, 1).has_value());
    EXPECT_NEAR(value_of(simulation.model, "y"), std::exp(-1.0), 1e-7);
}

// The runs of an analysis: one simulation run again and again with other
// parameter values. What a run keeps in its context for the next one (the
// recorder, the components found, the sample table's room) must not show in
// what the next run stores: every run must equal a fresh simulation's run of
// the same values, sample for sample. Each case runs first with other values
// (and a longer period, so the earlier run stored more rows), then again.
TEST(SimulationRun, ARunAfterOthersEqualsAFreshRun) {
    // z depends on p, on y and on the time directly, so a parameter, state or time left over from
    // an earlier run would show in its samples as well as in those of y.
    constexpr const char* text =
        "indepvar(t, d)\n"
        "param(p, 1)\n"
        "dervar(y, 1)\n"
        "algvar(z)\n"
        "z = p * y + t * 1_d^-1\n"
        "deriv(y) = -p * y * 1_d^-1\n";
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Solver>()> solver;
        std::optional<double> interval;
        // Registered between the runs of the reused simulation (and from the
        // start in the fresh one).
        std::vector<std::string> added_later;
    };
    const auto euler = [] { return std::make_unique<EulerSolver>(0.5); };
    const auto rk4 = [] { return std::make_unique<RK4FixedSolver>(0.5); };
    const auto adaptive = [] { return std::make_unique<RK4AdaptiveSolver>(1e-6, 1.0); };
    const auto algebraic = [] { return std::make_unique<AlgebraicSolver>(0.5); };
    // The cases cover both ways of recording for each kind of stepping. An interval of 0.75 with
    // steps of 0.5 asks for outputs that do not all fall on a step, and the added series are a
    // parameter, an algebraic variable and a derivative.
    const std::vector<Case> cases{
        {"Euler", euler, std::nullopt, {}},
        {"Euler, interval", euler, 1.0, {}},
        {"RK4Fixed", rk4, std::nullopt, {}},
        {"RK4Fixed, interval", rk4, 0.75, {}},
        {"RK4Fixed, series added", rk4, std::nullopt, {"p", "deriv(y)"}},
        {"RK4Adaptive", adaptive, std::nullopt, {}},
        {"RK4Adaptive, interval", adaptive, 0.5, {"p"}},
        {"Algebraic", algebraic, std::nullopt, {}},
        {"Algebraic, series added", algebraic, 1.0, {"z"}},
    };
    // What a run leaves behind: the component histories, the samples of deriv(y) and the final
    // values. The defaulted comparison uses == on every number, so the runs must agree exactly,
    // not within a tolerance.
    struct Stored {
        std::vector<std::vector<double>> histories;  // t, p, y, z
        std::vector<double> derivative;
        std::vector<double> values;
        bool operator==(const Stored&) const = default;
    };
    const auto stored = [](const Simulation& simulation) {
        Stored out;
        for (const char* name : {"t", "p", "y", "z"}) {
            out.histories.push_back(history_of(simulation.model, name));
            out.values.push_back(value_of(simulation.model, name));
        }
        // Only the case that registers deriv(y) needs these samples. Where there is no entry,
        // derivative stays empty and compares equal on both sides.
        if (const auto found = simulation.context.derivative_histories.find("y");
            found != simulation.context.derivative_histories.end())
            out.derivative = found->second;
        return out;
    };
    // all_series registers the later names at once, as the fresh simulation needs. The reused one
    // starts without them and gets them after two runs, so its storage has to grow between runs.
    const auto make = [&](const Case& c, bool all_series) {
        Simulation simulation(build_model(text));
        simulation.solver = c.solver();
        simulation.context.storage_interval = c.interval;
        EXPECT_TRUE(add_storage_component(simulation.model, simulation.context, "y"));
        if (all_series)
            for (const std::string& name : c.added_later)
                (void)add_storage_component(simulation.model, simulation.context, name);
        return simulation;
    };
    // ASSERT_TRUE returns from its function without a value, so this lambda has to return void.
    // make returns a Simulation and therefore uses EXPECT_TRUE.
    const auto run_with = [](Simulation& simulation, double p, double till) {
        // p is set anew before each run and must survive the restart, while y goes back to its
        // initial value of 1.
        simulation.model.get_component("p")->set_value(p);
        ASSERT_TRUE(simulation.run(0, till).has_value());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation fresh = make(c, true);
        run_with(fresh, 0.75, 3);
        const Stored expected = stored(fresh);
        // Guards the comparison below: two empty results would be equal and prove nothing.
        ASSERT_GT(expected.histories[0].size(), 2u);

        Simulation reused = make(c, false);
        // Longer runs come first. With fixed steps of 0.5 and no interval they store 11 and 9
        // rows, and the run to 3 stores 7, so rows left over from before would lengthen its
        // histories.
        run_with(reused, 2.0, 5);
        run_with(reused, 1.5, 4);
        for (const std::string& name : c.added_later)
            (void)add_storage_component(reused.model, reused.context, name);
        run_with(reused, 0.75, 3);
        EXPECT_EQ(stored(reused), expected);
        // And once more, with nothing changed in between.
        run_with(reused, 0.75, 3);
        EXPECT_EQ(stored(reused), expected);
    }
}

// --- scene events -------------------------------------------------------------------------

TEST(SceneEvents, TheStartEventMustLieAtTheStart) {
    struct Case {
        double start, event;
        std::optional<std::string> message;
    };
    // The tolerance grows with the time. At 1000000 a gap of 0.00001 passes and one of 0.001 is
    // refused; at 0 a gap of 5e-11 still passes, so it does not shrink to nothing there. NaN is
    // never within tolerance and is refused by name.
    const Case cases[] = {
        {0.0, 0.00000000005, std::nullopt},
        {1000000.0, 1000000.00001, std::nullopt},
        {0.0, 1.0, "first light event is at 1, expected simulation start 0"},
        {1000000.0, 1000000.001, "first light event is at 1000000.001, expected simulation start 1000000"},
        {0.0, std::nan(""), "first light event is at NaN, expected simulation start 0"},
    };
    for (const Case& c : cases) {
        Model model = build_model(decay);
        engine::RunContext run;
        ListEventSource source({c.event});
        const auto applied = apply_initial_light_event(model, run, &source, c.start);
        // The source is reset once even when its first event is then refused, so the reset comes
        // before the check. Only an accepted event is applied.
        EXPECT_EQ(source.resets, 1);
        if (!c.message) {
            EXPECT_TRUE(applied.has_value()) << c.event;
            EXPECT_EQ(source.applied_at.size(), 1u);
        } else {
            EXPECT_EQ(applied, std::unexpected(simulation_error_from_message(*c.message)));
            EXPECT_TRUE(source.applied_at.empty());
        }
    }
    Model model = build_model(decay);
    engine::RunContext run;
    // Having no source is not an error: a model without scene events passes straight through.
    EXPECT_TRUE(apply_initial_light_event(model, run, nullptr, 0.0).has_value());
    ListEventSource failing({0.0});
    failing.apply_error = "light failed";
    EXPECT_EQ(apply_initial_light_event(model, run, &failing, 0.0),
              std::unexpected(simulation_error_from_message("light failed")));
}

TEST(SceneEvents, AnEventIsDueWithinItsTolerance) {
    struct Case {
        double event, time;
        bool due;
    };
    // The same gap of 1e-9 is too wide at time 1 but within tolerance at time 100. An event still
    // ahead, at 3 when the time is 2, is left for later.
    const Case cases[] = {{1.0 + 1e-9, 1.0, false},
                          {100.0 + 1e-9, 100.0, true},
                          {2.5, 2.5, true},
                          {0.00000000005, 0.0, true},
                          {3.0, 2.0, false}};
    for (const Case& c : cases) {
        Model model = build_model(decay);
        engine::RunContext run;
        // The second event lies 50 later and is never due here, so one call must apply exactly one
        // event.
        ListEventSource source({c.event, c.event + 50});
        const auto applied = apply_due_scene_event(model, run, &source, c.time);
        ASSERT_TRUE(applied.has_value());
        EXPECT_EQ(*applied, c.due) << c.event;
        EXPECT_EQ(source.applied_at.size(), c.due ? 1u : 0u);
        // Two evaluations around a due event.
        EXPECT_EQ(run.evaluation_count, c.due ? 2u : 0u);
    }
    Model model = build_model(decay);
    engine::RunContext run;
    EXPECT_EQ(apply_due_scene_event(model, run, nullptr, 1.0), false);
    ListEventSource empty({});
    EXPECT_EQ(apply_due_scene_event(model, run, &empty, 1.0), false);
}

TEST(SceneEvents, EventFailuresNameTheirStep) {
    Model model = build_model(decay);
    engine::RunContext run;
    // One source serves the three failures below. The last of them still reaches on_apply, so an
    // event whose step failed has to remain pending.
    ListEventSource source({1.0});
    run.compute_hook = [](Model&, engine::RunContext&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("bad equation"));
    };
    EXPECT_EQ(apply_due_scene_event(model, run, &source, 1.0),
              std::unexpected(simulation_error_from_message("Scene event at 1: bad equation")));
    run.compute_hook = nullptr;
    source.apply_error = "no light";
    EXPECT_EQ(apply_due_scene_event(model, run, &source, 1.0),
              std::unexpected(simulation_error_from_message("no light")));
    // The second evaluation's text comes alone.
    source.apply_error.reset();
    // The hook is installed while the event is being applied, so the evaluation before it succeeds
    // and only the one after it fails.
    source.on_apply = [](Model&, engine::RunContext& r) -> std::expected<void, std::string> {
        r.compute_hook = [](Model&, engine::RunContext&) -> std::expected<void, std::string> {
            return std::unexpected(std::string("after the event"));
        };
        return {};
    };
    EXPECT_EQ(apply_due_scene_event(model, run, &source, 1.0),
              std::unexpected(simulation_error_from_message("after the event")));
}

TEST(SceneEvents, GeometryComputedByEquationsReachesTheSceneOnlyAtEvents) {
    // A stem that grows with time; the schedule commits it at 0, 2.5, 5, 7.5, 10.
    constexpr const char* growing =
        "indepvar(t, d)\n"
        "stem.geom.length = 0.1_m + t * 0.1_m.d^-1\n";
    Simulation simulation(build_model(growing, plant_scene()));
    simulation.model.scene->light_settings.update_interval = 2.5;
    // The run changes lengths in model.scene. Keeping the attached scene here lets the test check
    // later that those changes did not reach it.
    simulation.model.hydrated_scene = simulation.model.scene;
    simulation.solver = std::make_unique<EulerSolver>(1.0);
    std::vector<double> builds;
    std::vector<double> scene_lengths;
    // Stands in for the real schedule and notes the interval it was given, which must be the 2.5
    // set in the light settings. Multiples of 2.5 are exact in binary, so the loop reaches the
    // last event at 10.
    simulation.geometry_schedule_builder =
        [&](double from, double till,
            double interval) -> std::expected<std::unique_ptr<SceneEventSource>, std::string> {
        builds.push_back(interval);
        std::vector<double> times;
        for (double t = from; t <= till; t += interval) times.push_back(t);
        auto source = std::make_unique<ListEventSource>(times);
        source->replace = true;
        source->on_apply = [&](Model& m, engine::RunContext&) -> std::expected<void, std::string> {
            scene_lengths.push_back(
                *model_scene::get_geometry_property(*m.scene, "stem", model_scene::GeometryProperty::Length));
            return {};
        };
        return source;
    };
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "stem.geom.length"));
    ASSERT_TRUE(simulation.run(0, 10).has_value());
    EXPECT_EQ(builds, (std::vector<double>{2.5}));
    // The start event comes before any evaluation; later ones see the length
    // the equations computed at the event time.
    ASSERT_EQ(scene_lengths.size(), 5u);
    // 0.75 is the length the scene came with. The equations give 0.1 + 0.1 t, so 0.35 at 2.5 and
    // 1.1 at 10. Lengths pass through float in the scene, hence the casts on the expected values.
    EXPECT_EQ(scene_lengths[0], static_cast<double>(0.75f));
    EXPECT_EQ(scene_lengths[1], static_cast<double>(0.35f));
    EXPECT_EQ(scene_lengths[4], static_cast<double>(1.1f));
    // Between events the component keeps the committed length.
    const auto& lengths = history_of(simulation.model, "stem.geom.length");
    const auto& times = history_of(simulation.model, "t");
    // The events at 2.5 and 7.5 fall between steps of 1, yet they add no samples: only the step
    // times are stored.
    ASSERT_EQ(times, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(lengths[1], static_cast<double>(0.75f));
    // At t = 3 the equation would give 0.4, but the component still holds the 0.35 committed at
    // 2.5. At t = 10 the event is applied before the sample is stored, so the new length is
    // already in it.
    EXPECT_EQ(lengths[3], static_cast<double>(0.35f));
    EXPECT_EQ(lengths[10], static_cast<double>(1.1f));
    // The scene as attached keeps its length.
    EXPECT_EQ(*model_scene::get_geometry_property(*simulation.model.hydrated_scene, "stem",
                                                  model_scene::GeometryProperty::Length),
              static_cast<double>(0.75f));

    // A restarted run replaces the schedule; a continued one keeps it.
    ASSERT_TRUE(simulation.run(0, 5).has_value());
    EXPECT_EQ(builds.size(), 2u);
    ASSERT_TRUE(simulation.run(5, 10, false).has_value());
    EXPECT_EQ(builds.size(), 2u);
}

TEST(SceneEvents, SchedulingNeedsASceneForComputedGeometry) {
    Simulation simulation(build_model("indepvar(t, d)\nstem.geom.length = 1_m\n", plant_scene()));
    simulation.solver = std::make_unique<EulerSolver>(1.0);
    // The equation for the stem stays in the model after its scene is gone, so the run has
    // geometry to schedule and nowhere to put it.
    simulation.model.scene.reset();
    EXPECT_EQ(simulation.run(0, 1).error(),
              simulation_error_from_message("Geometry schedule requires a scene"));
    // A model that computes no geometry gets no source.
    Simulation plain(build_model(decay));
    ASSERT_TRUE(schedule_scene_events(plain, 0, 1, true).has_value());
    EXPECT_EQ(plain.scene_event_source, nullptr);
}

TEST(SceneEvents, AKeptSourceIsAskedForTheWindow) {
    Simulation simulation(build_model(decay));
    auto owned = std::make_unique<ListEventSource>(std::vector<double>{0.0});
    // The simulation takes ownership of the source; this pointer stays good because moving a
    // unique_ptr does not move the object it holds.
    ListEventSource* source = owned.get();
    simulation.scene_event_source = std::move(owned);
    ASSERT_TRUE(schedule_scene_events(simulation, 0, 5, true).has_value());
    ASSERT_TRUE(schedule_scene_events(simulation, 5, 8, false).has_value());
    // The existing source is asked again rather than replaced, with the start, the end and the
    // restart flag passed on as given.
    EXPECT_EQ(source->windows, (std::vector<ListEventSource::Window>{{0, 5, true}, {5, 8, false}}));
    source->window_error = "window refused";
    EXPECT_EQ(schedule_scene_events(simulation, 0, 5, true),
              std::unexpected(simulation_error_from_message("window refused")));
}

TEST(SceneEvents, ReinitialisingClearsHistoriesAndStartsAtTheTime) {
    Simulation simulation(build_model(decay));
    simulation.solver = std::make_unique<EulerSolver>(1.0);
    // Three Euler steps of 1 leave y at 0 and t at 3, so finding 1 and 7 afterwards shows that the
    // initial value was restored and the time set.
    ASSERT_TRUE(simulation.run(0, 3).has_value());
    ASSERT_TRUE(reinitialize_model_at(simulation, 7.0).has_value());
    EXPECT_TRUE(history_of(simulation.model, "t").empty());
    EXPECT_EQ(value_of(simulation.model, "t"), 7.0);
    EXPECT_EQ(value_of(simulation.model, "y"), 1.0);
    EXPECT_EQ(simulation.context.next_storage_time, 7.0);
}

TEST(OutputSeriesUpdates, OnlyNewSamplesOfExistingSeries) {
    Model model = build_model(decay);
    engine::RunContext run;
    ASSERT_TRUE(add_storage_component(model, run, "y"));
    ASSERT_TRUE(add_storage_component(model, run, "deriv(y)"));
    // A registered name without a component: collecting must skip it, neither failing nor
    // reporting an empty series.
    run.storage_components.push_back("gone");
    SentCounts sent;
    EXPECT_TRUE(collect_output_series_updates(model, run, sent).empty());
    model.get_component("t")->set_value(1.0);
    record_outputs(model, run);
    const auto first = collect_output_series_updates(model, run, sent);
    ASSERT_EQ(first.size(), 2u);
    // The model was built but never initialised, so y is recorded as 0 and not as its initial
    // value 1. Components are reported before derivatives, and a second call finds nothing new
    // because sent has moved on.
    EXPECT_EQ(first[0], (OutputSeriesUpdate{"y", {0.0}}));
    EXPECT_EQ(first[1], (OutputSeriesUpdate{"deriv(y)", {0.0}}));
    EXPECT_TRUE(collect_output_series_updates(model, run, sent).empty());
    // 25.7 percent is cut to 25, not rounded up. Values outside the period are held to 0 and 100,
    // and NaN gives 0, so a report always carries a usable percentage.
    EXPECT_EQ(progress_percent(0, 10, 2.57), 25);
    EXPECT_EQ(progress_percent(0, 10, -1), 0);
    EXPECT_EQ(progress_percent(0, 10, 1e300), 100);
    EXPECT_EQ(progress_percent(0, 10, std::nan("")), 0);
}

}  // namespace
}  // namespace arborix::engine
