#include "core/light/scene_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "tests/core/engine/engine_test_support.hpp"

namespace arborix::light {
namespace scene_events_test {

using engine::EulerSolver;
using engine::Simulation;
using engine::simulation_error_from_message;
using engine::testing::build_model;
using engine::testing::history_of;
using engine::testing::plant_scene;
using engine::testing::value_of;
using Kind = LightEventKind;

std::vector<double> event_times(const LightSchedule& schedule) {
    std::vector<double> times;
    for (const auto& event : schedule.events) times.push_back(event.time);
    return times;
}

std::vector<double> times_of(const std::vector<ScheduledLightEvent>& events) {
    std::vector<double> times;
    for (const auto& event : events) times.push_back(event.time);
    return times;
}

LightSchedule cadence_schedule(double start, double end, double interval) {
    SolarPositionCache cache;
    auto schedule = build_light_schedule(cache, {{}, start, end, interval, std::nullopt});
    EXPECT_TRUE(schedule.has_value()) << schedule.error();
    return schedule.value_or(LightSchedule{});
}

// The length a commit at time t stores for "stem.geom.length = 0.1_m + t * 0.1_m.d^-1":
// the scene keeps single precision.
double committed_length(double t) { return static_cast<double>(static_cast<float>(0.1 + t * 0.1)); }

// --- geometry schedule ------------------------------------------------------------

constexpr const char* growing_stem =
    "indepvar(t, d)\n"
    "stem.geom.length = 0.1_m + t * 0.1_m.d^-1\n";

// A stem whose length the equations compute, in a scene updated every `interval`.
Simulation growing_simulation(double interval) {
    Simulation simulation(build_model(growing_stem, plant_scene()));
    simulation.model.scene->light_settings.update_interval = interval;
    simulation.model.hydrated_scene = simulation.model.scene;
    simulation.solver = std::make_unique<EulerSolver>(1.0);
    simulation.geometry_schedule_builder = geometry_schedule_builder();
    EXPECT_TRUE(engine::add_storage_component(simulation.model, simulation.context, "stem.geom.length"));
    return simulation;
}

const GeometrySchedule* geometry_schedule_of(const Simulation& simulation) {
    const auto* schedule = dynamic_cast<const GeometrySchedule*>(simulation.scene_event_source.get());
    EXPECT_NE(schedule, nullptr);
    return schedule;
}

TEST(GeometrySchedule, ARunCommitsTheGeometryAtEveryCadenceEvent) {
    Simulation simulation = growing_simulation(2.5);
    ASSERT_TRUE(simulation.run(0, 10).has_value());

    const GeometrySchedule* schedule = geometry_schedule_of(simulation);
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(event_times(schedule->schedule()), (std::vector<double>{0, 2.5, 5, 7.5, 10}));
    EXPECT_EQ(schedule->schedule().cursor, 5u);
    EXPECT_EQ(schedule->schedule().last_light_result, nullptr);

    // Each commit stores the length of its event time (0.35 only at 2.5, off
    // the step grid); between events the stem keeps it. The start event
    // commits nothing: the run starts from the scene as attached.
    const double attached = static_cast<double>(0.75f);
    const double l25 = committed_length(2.5), l5 = committed_length(5), l75 = committed_length(7.5),
                 l10 = committed_length(10);
    EXPECT_EQ(history_of(simulation.model, "t"), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(history_of(simulation.model, "stem.geom.length"),
              (std::vector<double>{attached, attached, attached, l25, l25, l5, l5, l5, l75, l75, l10}));
}

TEST(GeometrySchedule, AContinuedRunExtendsTheScheduleARestartedOneRebuildsIt) {
    Simulation simulation = growing_simulation(2.5);
    ASSERT_TRUE(simulation.run(0, 5).has_value());
    const GeometrySchedule* first = geometry_schedule_of(simulation);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(event_times(first->schedule()), (std::vector<double>{0, 2.5, 5}));
    EXPECT_EQ(first->schedule().cursor, 3u);

    // Continued: the same schedule, extended behind the events already
    // consumed; only 7.5 and 10 are committed now.
    ASSERT_TRUE(simulation.run(5, 10, false).has_value());
    ASSERT_EQ(simulation.scene_event_source.get(), first);
    EXPECT_EQ(event_times(first->schedule()), (std::vector<double>{0, 2.5, 5, 7.5, 10}));
    EXPECT_EQ(first->schedule().cursor, 5u);
    const auto& lengths = history_of(simulation.model, "stem.geom.length");
    ASSERT_EQ(lengths.size(), 11u);
    EXPECT_EQ(lengths[5], committed_length(5));
    EXPECT_EQ(lengths[8], committed_length(7.5));
    EXPECT_EQ(lengths[10], committed_length(10));

    // Restarted: a new schedule from the new start at the scene's current cadence.
    simulation.model.scene->light_settings.update_interval = 2.0;
    simulation.model.hydrated_scene->light_settings.update_interval = 2.0;
    ASSERT_TRUE(simulation.run(3, 8).has_value());
    const GeometrySchedule* second = geometry_schedule_of(simulation);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(event_times(second->schedule()), (std::vector<double>{3, 5, 7}));
    EXPECT_EQ(second->schedule().events[0].kinds,
              (LightEventKinds{Kind::SimulationStart, Kind::FixedCadence}));
    EXPECT_EQ(second->schedule().cursor, 3u);
    EXPECT_EQ(history_of(simulation.model, "stem.geom.length").back(), committed_length(7));
}

TEST(GeometrySchedule, AScheduleThatCannotBeBuiltFailsTheRun) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double interval;
        const char* message;
    };
    const Case cases[] = {
        {0.0, "light update interval must be finite and positive, got 0"},
        {-2.5, "light update interval must be finite and positive, got -2.5"},
        {nan, "light update interval must be finite and positive, got NaN"},
        {inf, "light update interval must be finite and positive, got inf"},
        {1e-7, "light update interval would create more than 10000000 cadence events"},
    };
    for (const Case& c : cases) {
        Simulation simulation = growing_simulation(c.interval);
        EXPECT_EQ(simulation.run(0, 10), std::unexpected(simulation_error_from_message(c.message)))
            << c.interval;
        EXPECT_EQ(simulation.scene_event_source, nullptr);
        EXPECT_EQ(build_geometry_schedule(0, 10, c.interval).error(), c.message);
    }
}

TEST(GeometrySchedule, EventsAreConsumedWithoutTouchingTheModel) {
    auto built = build_geometry_schedule(0, 1, 0.5);
    ASSERT_TRUE(built.has_value());
    GeometrySchedule& schedule = **built;
    EXPECT_TRUE(schedule.replace_on_restart());
    EXPECT_FALSE(schedule.schedule().clock.has_value());
    EXPECT_TRUE(schedule.schedule().forcing_timestamps.empty());

    model::Model model = build_model(growing_stem, plant_scene());
    engine::RunContext run;
    std::vector<double> seen;
    while (const auto event = schedule.peek_next_event()) {
        // Asking again answers the same event until it is applied.
        EXPECT_EQ(schedule.peek_next_event(), event);
        seen.push_back(event->time);
        ASSERT_TRUE(schedule.apply_next_event(model, run).has_value());
    }
    EXPECT_EQ(seen, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(schedule.apply_next_event(model, run), std::unexpected(std::string("No pending geometry event")));
    EXPECT_EQ(schedule.schedule().cursor, 3u);
    EXPECT_EQ(run.evaluation_count, 0u);
    EXPECT_EQ(value_of(model, "stem.geom.length"), static_cast<double>(0.75f));

    schedule.reset();
    EXPECT_EQ(schedule.schedule().cursor, 0u);
    EXPECT_EQ(schedule.peek_next_event(), (engine::PendingSceneEvent{0}));

    // Windows: a longer one extends behind the consumed events, a restart starts over.
    ASSERT_TRUE(schedule.apply_next_event(model, run).has_value());
    ASSERT_TRUE(schedule.schedule_window(1, 2, false).has_value());
    EXPECT_EQ(event_times(schedule.schedule()), (std::vector<double>{0, 0.5, 1, 1.5, 2}));
    EXPECT_EQ(schedule.peek_next_event(), (engine::PendingSceneEvent{0.5}));
    ASSERT_TRUE(schedule.schedule_window(0.25, 1, true).has_value());
    EXPECT_EQ(event_times(schedule.schedule()), (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(schedule.schedule().cursor, 0u);
}

// --- light event source ------------------------------------------------------------

constexpr const char* lit_stem =
    "indepvar(t, d)\n"
    "algvar(a, µmol.s^-1)\n"
    "a = stem.light.absorbed_par\n";

// A light evaluation that answers, for an event at time t, the stem absorbing
// 10 t + 5 and an incoming PAR of t (all direct), and keeps every event it was
// handed. While `failure` is set it answers that text instead (for events from
// `failing_from` on); `ghost` makes
// it answer a result for an object the model does not have.
struct FakeLight {
    std::vector<ScheduledLightEvent> seen;
    std::optional<std::string> failure;
    double failing_from = -std::numeric_limits<double>::infinity();  // event times that fail
    bool ghost = false;

    LightEvaluation evaluation() {
        return [this](model::Model&,
                      const ScheduledLightEvent& event) -> std::expected<LightResult, std::string> {
            seen.push_back(event);
            if (failure && event.time >= failing_from) return std::unexpected(*failure);
            LightResult result;
            result.objects = {
                {ghost ? "ghost" : "stem", 10 * event.time + 6, 10 * event.time + 5, 0.5, 0.5, 0}};
            result.incoming_par_direct = event.time;
            return result;
        };
    }
};

double absorbed_at(double t) { return 10 * t + 5; }

TEST(LightEventSource, EventsApplyTheirResultsInOrder) {
    model::Model model = build_model(lit_stem, plant_scene());
    engine::RunContext run;
    FakeLight light;
    LightEventSource source(cadence_schedule(0, 3, 1), light.evaluation());
    EXPECT_FALSE(source.replace_on_restart());

    for (const double t : {0.0, 1.0, 2.0, 3.0}) {
        ASSERT_EQ(source.peek_next_event(), (engine::PendingSceneEvent{t}));
        ASSERT_TRUE(source.apply_next_event(model, run).has_value()) << t;
        EXPECT_EQ(value_of(model, "stem.light.absorbed_par"), absorbed_at(t));
        EXPECT_EQ(value_of(model, "light.incoming_par_direct"), t);
        ASSERT_NE(source.schedule().last_light_result, nullptr);
        EXPECT_EQ(source.schedule().last_light_result->objects.at(0).absorbed, absorbed_at(t));
    }
    // The evaluation saw each event once, kinds included.
    EXPECT_EQ(light.seen, source.schedule().events);
    EXPECT_EQ(light.seen[0].kinds, (LightEventKinds{Kind::SimulationStart, Kind::FixedCadence}));

    EXPECT_EQ(source.peek_next_event(), std::nullopt);
    EXPECT_EQ(source.apply_next_event(model, run),
              std::unexpected(std::string("light runtime has no pending event")));
    EXPECT_EQ(light.seen.size(), 4u);
    EXPECT_EQ(source.schedule().cursor, 4u);
}

TEST(LightEventSource, AFailedEventStaysPendingAndIsEvaluatedAgain) {
    struct Case {
        const char* name;
        void (*fail)(FakeLight&);
        const char* message;
    };
    const Case cases[] = {
        {"evaluation", [](FakeLight& l) { l.failure = "sky unavailable"; }, "sky unavailable"},
        {"model", [](FakeLight& l) { l.ghost = true; },
         "Light result references unknown scene object 'ghost'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Model model = build_model(lit_stem, plant_scene());
        engine::RunContext run;
        FakeLight light;
        LightEventSource source(cadence_schedule(0, 3, 1), light.evaluation());
        ASSERT_TRUE(source.apply_next_event(model, run).has_value());
        const auto first_result = source.schedule().last_light_result;

        c.fail(light);
        EXPECT_EQ(source.apply_next_event(model, run), std::unexpected(std::string(c.message)));
        EXPECT_EQ(source.peek_next_event(), (engine::PendingSceneEvent{1}));
        EXPECT_EQ(source.schedule().cursor, 1u);
        EXPECT_EQ(source.schedule().last_light_result, first_result);
        EXPECT_EQ(value_of(model, "stem.light.absorbed_par"), absorbed_at(0));

        light.failure.reset();
        light.ghost = false;
        ASSERT_TRUE(source.apply_next_event(model, run).has_value());
        EXPECT_EQ(times_of(light.seen), (std::vector<double>{0, 1, 1}));
        EXPECT_EQ(source.schedule().cursor, 2u);
        EXPECT_EQ(value_of(model, "stem.light.absorbed_par"), absorbed_at(1));
    }
}

TEST(LightEventSource, WithoutAnEvaluationNothingIsConsumed) {
    model::Model model = build_model(lit_stem, plant_scene());
    engine::RunContext run;
    LightEventSource source(cadence_schedule(0, 3, 1), LightEvaluation{});
    EXPECT_EQ(source.apply_next_event(model, run),
              std::unexpected(std::string("No light evaluation is installed")));
    EXPECT_EQ(source.peek_next_event(), (engine::PendingSceneEvent{0}));
    EXPECT_EQ(source.schedule().last_light_result, nullptr);
}

TEST(LightEventSource, ResetRewindsAndCallsTheHook) {
    model::Model model = build_model(lit_stem, plant_scene());
    engine::RunContext run;
    FakeLight light;
    int resets = 0;
    LightEventSource source(cadence_schedule(0, 3, 1), light.evaluation(), [&resets] { ++resets; });
    ASSERT_TRUE(source.apply_next_event(model, run).has_value());
    ASSERT_TRUE(source.apply_next_event(model, run).has_value());
    source.reset();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(source.schedule().cursor, 0u);
    EXPECT_EQ(source.schedule().last_light_result, nullptr);
    EXPECT_EQ(source.peek_next_event(), (engine::PendingSceneEvent{0}));

    // A source without a hook resets all the same.
    LightEventSource plain(cadence_schedule(0, 3, 1), light.evaluation());
    ASSERT_TRUE(plain.apply_next_event(model, run).has_value());
    plain.reset();
    EXPECT_EQ(plain.schedule().cursor, 0u);
    EXPECT_EQ(plain.schedule().last_light_result, nullptr);
}

TEST(LightEventSource, WindowsExtendOrRebuildTheSchedule) {
    model::Model model = build_model(lit_stem, plant_scene());
    engine::RunContext run;
    FakeLight light;
    LightEventSource source(cadence_schedule(0, 3, 1), light.evaluation());
    ASSERT_TRUE(source.apply_next_event(model, run).has_value());
    ASSERT_TRUE(source.apply_next_event(model, run).has_value());
    const auto result = source.schedule().last_light_result;

    // A window inside the schedule changes nothing.
    ASSERT_TRUE(source.schedule_window(0, 2, false).has_value());
    EXPECT_EQ(event_times(source.schedule()), (std::vector<double>{0, 1, 2, 3}));

    // A longer window: new events behind, the consumed ones stay consumed.
    ASSERT_TRUE(source.schedule_window(3, 6, false).has_value());
    EXPECT_EQ(event_times(source.schedule()), (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(source.schedule().cursor, 2u);
    EXPECT_EQ(source.schedule().last_light_result, result);
    ASSERT_TRUE(source.apply_next_event(model, run).has_value());
    EXPECT_EQ(light.seen.back().time, 2.0);

    // A window that cannot be built leaves the schedule as it was.
    const LightSchedule before = source.schedule();
    EXPECT_EQ(source.schedule_window(std::numeric_limits<double>::infinity(), 8, true),
              std::unexpected(std::string("light schedule simulation bounds must be finite")));
    EXPECT_EQ(event_times(source.schedule()), event_times(before));
    EXPECT_EQ(source.schedule().cursor, before.cursor);
    EXPECT_EQ(source.schedule().last_light_result, before.last_light_result);

    // A restart starts over from its own start.
    ASSERT_TRUE(source.schedule_window(2.5, 5, true).has_value());
    EXPECT_EQ(event_times(source.schedule()), (std::vector<double>{2.5, 3.5, 4.5}));
    EXPECT_EQ(source.schedule().cursor, 0u);
    EXPECT_EQ(source.schedule().last_light_result, nullptr);
}

// A run over [from, till] of the lit stem with a light event every 2 days.
Simulation lit_simulation(FakeLight& light, int& resets) {
    Simulation simulation(build_model(lit_stem, plant_scene()));
    simulation.solver = std::make_unique<EulerSolver>(1.0);
    simulation.scene_event_source = std::make_unique<LightEventSource>(
        cadence_schedule(0, 4, 2), light.evaluation(), [&resets] { ++resets; });
    EXPECT_TRUE(engine::add_storage_component(simulation.model, simulation.context, "a"));
    return simulation;
}

TEST(LightEventSource, ARunReadsTheLightOfEachEvent) {
    FakeLight light;
    int resets = 0;
    Simulation simulation = lit_simulation(light, resets);
    const engine::SceneEventSource* source = simulation.scene_event_source.get();
    ASSERT_TRUE(simulation.run(0, 4).has_value());
    EXPECT_EQ(times_of(light.seen), (std::vector<double>{0, 2, 4}));
    EXPECT_EQ(resets, 1);
    // The start event's light is there for the first output.
    EXPECT_EQ(history_of(simulation.model, "a"),
              (std::vector<double>{absorbed_at(0), absorbed_at(0), absorbed_at(2), absorbed_at(2),
                                   absorbed_at(4)}));

    // A restarted run keeps the source and its evaluation; its events start at the new start.
    light.seen.clear();
    ASSERT_TRUE(simulation.run(1, 3).has_value());
    EXPECT_EQ(simulation.scene_event_source.get(), source);
    EXPECT_EQ(times_of(light.seen), (std::vector<double>{1, 3}));
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(history_of(simulation.model, "a"),
              (std::vector<double>{absorbed_at(1), absorbed_at(1), absorbed_at(3)}));
}

// A day of light at the equator on the March equinox (model time in hours
// from 2021-03-20 00:00 UTC): cadence 12 h, one forcing timestamp, and the six
// threshold crossings the solver has to stop at between its hourly steps.
TEST(LightEventSource, ARunStopsAtForcingTimestampsAndSunCrossings) {
    const auto clock = create_light_clock(1616198400, "h", SolarSite{0.0, 0.0, 0.0});
    ASSERT_TRUE(clock.has_value()) << clock.error();
    const double forcing[] = {3.25};
    SolarPositionCache cache;
    auto schedule = build_light_schedule(cache, {forcing, 0, 24, 12, *clock});
    ASSERT_TRUE(schedule.has_value()) << schedule.error();

    FakeLight light;
    Simulation simulation(build_model(lit_stem, plant_scene()));
    simulation.solver = std::make_unique<EulerSolver>(1.0);
    simulation.scene_event_source =
        std::make_unique<LightEventSource>(std::move(*schedule), light.evaluation());
    ASSERT_TRUE(engine::add_storage_component(simulation.model, simulation.context, "a"));
    ASSERT_TRUE(simulation.run(0, 24).has_value());

    // Crossing times from an independent low-precision solar position (solar
    // noon 12:07.4 UTC, the sun climbing 15 degrees an hour through the
    // zenith): true elevation -0.564 (apparent 0 with standard refraction at
    // sea level), 3 (zenith 87) and 3.727 (cos z = 0.065) degrees.
    const Kind crossing = Kind::SolarLowElevationCrossing;
    const struct {
        double time;
        double tolerance;
        LightEventKinds kinds;
    } expected[] = {
        {0, 0, {Kind::SimulationStart, Kind::FixedCadence}},
        {3.25, 0, {Kind::ForcingTimestamp}},
        {6.0867, 0.002, {crossing}},
        {6.3242, 0.002, {crossing}},
        {6.3727, 0.002, {crossing}},
        {12, 0, {Kind::FixedCadence}},
        {17.8734, 0.002, {crossing}},
        {17.9219, 0.002, {crossing}},
        {18.1594, 0.002, {crossing}},
        {24, 0, {Kind::FixedCadence}},
    };
    ASSERT_EQ(light.seen.size(), std::size(expected));
    for (std::size_t i = 0; i < light.seen.size(); ++i) {
        EXPECT_NEAR(light.seen[i].time, expected[i].time, expected[i].tolerance) << i;
        EXPECT_EQ(light.seen[i].kinds, expected[i].kinds) << i;
    }

    // Each hourly output reads the light of the last event at or before it.
    const auto& absorbed = history_of(simulation.model, "a");
    ASSERT_EQ(absorbed.size(), 25u);
    EXPECT_EQ(absorbed[3], absorbed_at(0));
    EXPECT_EQ(absorbed[4], absorbed_at(3.25));
    EXPECT_EQ(absorbed[6], absorbed_at(3.25));
    EXPECT_EQ(absorbed[7], absorbed_at(light.seen[4].time));
    EXPECT_EQ(absorbed[18], absorbed_at(light.seen[7].time));
    EXPECT_EQ(absorbed[19], absorbed_at(light.seen[8].time));
    EXPECT_EQ(absorbed[24], absorbed_at(24));
}

TEST(LightEventSource, AFailedEvaluationEndsTheRunWithItsText) {
    FakeLight light;
    int resets = 0;
    Simulation simulation = lit_simulation(light, resets);
    light.failure = "sky unavailable";
    light.failing_from = 2;
    EXPECT_EQ(simulation.run(0, 4), std::unexpected(simulation_error_from_message("sky unavailable")));
    // The failed event is still pending, the last result is the start's.
    const auto* source = dynamic_cast<const LightEventSource*>(simulation.scene_event_source.get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->peek_next_event(), (engine::PendingSceneEvent{2}));
    ASSERT_NE(source->schedule().last_light_result, nullptr);
    EXPECT_EQ(source->schedule().last_light_result->objects.at(0).absorbed, absorbed_at(0));
}

}  // namespace
}  // namespace arborix::light
