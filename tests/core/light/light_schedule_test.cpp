#include "core/light/light_schedule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/utils/civil_date.hpp"

namespace arborix::light {
namespace light_schedule_test {

using Kind = LightEventKind;

constexpr Kind start_kind = Kind::SimulationStart;
constexpr Kind cadence = Kind::FixedCadence;
constexpr Kind forcing = Kind::ForcingTimestamp;
constexpr Kind crossing = Kind::SolarLowElevationCrossing;

std::expected<LightSchedule, std::string> build(double start, double end, double interval,
                                                std::vector<double> forcing_timestamps = {},
                                                std::optional<LightClock> clock = std::nullopt) {
    SolarPositionCache cache;
    return build_light_schedule(cache, {forcing_timestamps, start, end, interval, std::move(clock)});
}

std::vector<double> times(const LightSchedule& schedule) {
    std::vector<double> result;
    for (const auto& e : schedule.events) result.push_back(e.time);
    return result;
}

std::int64_t epoch_seconds(std::int64_t year, unsigned month, unsigned day, unsigned hour = 0) {
    return utils::days_from_civil(year, month, day) * 86400 + hour * 3600;
}

LightClock clock_at(std::int64_t zero, SolarSite site, const char* unit = "s") {
    return *create_light_clock(zero, unit, site);
}

TEST(LightSchedule, SingleInstantWindow) {
    const auto schedule = build(5, 5, 1);
    ASSERT_TRUE(schedule.has_value());
    ASSERT_EQ(schedule->events.size(), 1u);
    EXPECT_EQ(schedule->events[0], (ScheduledLightEvent{5, {start_kind, cadence}}));
    EXPECT_EQ(schedule->cursor, 0u);
    EXPECT_EQ(schedule->last_light_result, nullptr);
}

TEST(LightSchedule, CadenceIncludesTheStartButNotAnUnreachedEnd) {
    const auto schedule = build(0, 10, 3);
    ASSERT_TRUE(schedule.has_value());
    EXPECT_EQ(schedule->events,
              (std::vector<ScheduledLightEvent>{
                  {0, {start_kind, cadence}}, {3, {cadence}}, {6, {cadence}}, {9, {cadence}}}));
    EXPECT_EQ(schedule->start, 0);
    EXPECT_EQ(schedule->end, 10);
    EXPECT_EQ(schedule->update_interval, 3);
    EXPECT_FALSE(schedule->clock.has_value());
}

TEST(LightSchedule, ForcingTimestampsJoinCadenceEventsAndOutsideOnesAreDropped) {
    const auto schedule = build(0, 1, 0.25, {-1, 0.5, 0.6, 2});
    ASSERT_TRUE(schedule.has_value());
    EXPECT_EQ(times(*schedule), (std::vector<double>{0, 0.25, 0.5, 0.6, 0.75, 1}));
    EXPECT_EQ(schedule->events[2].kinds, (LightEventKinds{cadence, forcing}));
    EXPECT_EQ(schedule->events[3].kinds, (LightEventKinds{forcing}));
    EXPECT_EQ(schedule->forcing_timestamps, (std::vector<double>{-1, 0.5, 0.6, 2}));
}

// Cadence times are k × interval + start, so no rounding accumulates: 0.1 × 3
// is 0.30000000000000004, and the last step lands on the end itself.
TEST(LightSchedule, CadenceIsComputedFromTheStepNumber) {
    const auto schedule = build(0, 1, 0.1);
    ASSERT_TRUE(schedule.has_value());
    ASSERT_EQ(schedule->events.size(), 11u);
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(schedule->events[k].time, k * 0.1) << k;
}

TEST(LightSchedule, MergedEventTakesTheTimeOfTheHigherPriorityKind) {
    // One second per unit: events closer than a millisecond merge, and the
    // forcing timestamp (priority 1) wins over the cadence (priority 2).
    const auto clock = clock_at(epoch_seconds(2021, 6, 21, 12), {45.0, 0.0, 0.0});
    const auto schedule = build(0, 12, 5, {10.0005}, clock);
    ASSERT_TRUE(schedule.has_value()) << schedule.error();
    EXPECT_EQ(schedule->events,
              (std::vector<ScheduledLightEvent>{
                  {0, {start_kind, cadence}}, {5, {cadence}}, {10.0005, {cadence, forcing}}}));

    // Without a clock the tolerance is 2^-47 of the largest magnitude: 10.0005 stays apart.
    EXPECT_EQ(build(0, 12, 5, {10.0005})->events.size(), 4u);
}

TEST(LightSchedule, ClocklessToleranceScalesWithTheWindow) {
    const double tolerance = std::ldexp(1.0, -47) * 1e6;
    const auto near = build(0, 1e6, 5e5, {5e5 + 0.5 * tolerance});
    ASSERT_TRUE(near.has_value());
    ASSERT_EQ(near->events.size(), 3u);
    EXPECT_EQ(near->events[1], (ScheduledLightEvent{5e5 + 0.5 * tolerance, {cadence, forcing}}));
    EXPECT_EQ(build(0, 1e6, 5e5, {5e5 + 2 * tolerance})->events.size(), 4u);
}

TEST(LightSchedule, ValidationMessages) {
    struct Case {
        double start, end, interval;
        std::vector<double> forcing;
        const char* message;
    };
    const std::vector<Case> cases = {
        {NAN, 1, 1, {}, "light schedule simulation bounds must be finite"},
        {0, INFINITY, 1, {}, "light schedule simulation bounds must be finite"},
        {2, 1, 1, {}, "light schedule end 1 must not precede start 2"},
        {0, 1, 0, {}, "light update interval must be finite and positive, got 0"},
        {0, 1, -0.5, {}, "light update interval must be finite and positive, got -0.5"},
        {0, 1, NAN, {}, "light update interval must be finite and positive, got NaN"},
        {0, 1, 1, {0.5, INFINITY}, "light forcing timestamps must be finite, got inf"},
        {0,
         1,
         1,
         {0.5, 0.7, 0.7},
         "light forcing timestamps must be strictly increasing, got 0.7 followed by 0.7"},
        {0, 10, 1e-7, {}, "light update interval would create more than 10000000 cadence events"},
    };
    for (const auto& c : cases) EXPECT_EQ(build(c.start, c.end, c.interval, c.forcing).error(), c.message);
}

TEST(LightSchedule, LargestCadenceIsTenMillionStepsAfterTheStart) {
    const auto schedule = build(0, 1e7, 1);
    ASSERT_TRUE(schedule.has_value());
    EXPECT_EQ(schedule->events.size(), 10000001u);
    EXPECT_EQ(schedule->events.back().time, 1e7);
}

double azimuth_off(double azimuth, double expected) { return std::remainder(azimuth - expected, 360.0); }

// Near the solstices the sun's declination hardly changes within a day, so its
// highest point is its meridian transit: due south, or due north south of the
// tropics.
TEST(SolarNoon, AtTheSolsticesTheHighestSunIsOnTheMeridian) {
    SolarPositionCache cache;
    struct Case {
        SolarSite site;
        std::int64_t day;
        double azimuth;
    };
    for (const auto& c : {Case{{39.742476, -105.1786, 1830.14}, utils::days_from_civil(2003, 6, 21), 180.0},
                          Case{{52.0, 5.0, 0.0}, utils::days_from_civil(2021, 12, 21), 180.0},
                          Case{{-33.9, 151.2, 40.0}, utils::days_from_civil(2021, 12, 21), 0.0},
                          Case{{-33.9, 151.2, 40.0}, utils::days_from_civil(2021, 6, 21), 0.0}}) {
        const auto noon = solar_noon_utc_seconds(cache, c.site, c.day);
        ASSERT_TRUE(noon.has_value()) << noon.error();
        const auto position = solar_position_spa(*utc_seconds_to_datetime(*noon), c.site);
        ASSERT_TRUE(position.has_value());
        EXPECT_NEAR(azimuth_off(position->azimuth, c.azimuth), 0.0, 0.01) << c.site.latitude << " " << c.day;
    }
}

// Around an equinox the declination falls by 0.4 degrees a day, which moves the
// highest sun about 15 s ahead of the meridian transit at 40 degrees north (dδ/dt
// (tan φ - tan δ) / ω²): the search finds the highest sun, not the transit.
TEST(SolarNoon, FindsTheHighestSunWhenTheDeclinationChanges) {
    SolarPositionCache cache;
    const SolarSite site{39.742476, -105.1786, 1830.14};
    const auto noon = solar_noon_utc_seconds(cache, site, utils::days_from_civil(2003, 10, 17));
    ASSERT_TRUE(noon.has_value());
    const auto elevation = [&](double t) {
        return solar_position_spa(*utc_seconds_to_datetime(t), site)->true_elevation;
    };
    EXPECT_GT(elevation(*noon), elevation(*noon - 1.0));
    EXPECT_GT(elevation(*noon), elevation(*noon + 1.0));
    const double azimuth = solar_position_spa(*utc_seconds_to_datetime(*noon), site)->azimuth;
    // About 0.075 degrees east of south: 15 s at 0.005 degrees per second.
    EXPECT_NEAR(azimuth_off(azimuth, 180.0), -0.075, 0.02);
}

double criterion_value(int criterion, const SolarPosition& p) {
    if (criterion == 0) return p.apparent_elevation;
    if (criterion == 1) return std::cos(p.true_zenith * M_PI / 180.0) - 0.065;
    return 87.0 - p.true_zenith;
}

// A local day at a mid-latitude site: the sun rises through the apparent
// horizon, 3 degrees (zenith 87) and cos(zenith) = 0.065 in the morning and
// back in the evening; each crossing is where its threshold changes sign.
TEST(LightSchedule, DailyCrossingsOfTheThreeThresholds) {
    const SolarSite site{39.742476, -105.1786, 1830.14};
    // Local midnight at 105 W is about 07:00 UTC; model time in hours.
    const auto clock = clock_at(epoch_seconds(2003, 10, 17, 7), site, "h");
    const auto schedule = build(0, 24, 6, {}, clock);
    ASSERT_TRUE(schedule.has_value()) << schedule.error();

    std::vector<double> crossings;
    for (const auto& e : schedule->events)
        if (e.kinds.contains(crossing)) crossings.push_back(e.time);
    ASSERT_EQ(crossings.size(), 6u);
    EXPECT_EQ(schedule->events.size(), 5u + 6u);  // 0, 6, 12, 18, 24 and the crossings

    const auto value_at = [&](int criterion, double model_time) {
        return criterion_value(
            criterion, *solar_position_spa(*utc_seconds_to_datetime(clock.utc_seconds_at(model_time)), site));
    };
    // Morning: horizon, zenith 87, cos z = 0.065 (in that order of rising
    // elevation); evening the reverse.
    const int morning[] = {0, 2, 1};
    const int evening[] = {1, 2, 0};
    const double step = 0.002 / 3600.0;  // two milliseconds in hours
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(value_at(morning[i], crossings[i] - step), 0.0) << i;
        EXPECT_GT(value_at(morning[i], crossings[i] + step), 0.0) << i;
        EXPECT_GT(value_at(evening[i], crossings[3 + i] - step), 0.0) << i;
        EXPECT_LT(value_at(evening[i], crossings[3 + i] + step), 0.0) << i;
    }
    // Sunrise and sunset in Golden on that day: about 07:10 and 18:20 local
    // standard time (UTC-7), i.e. 6.2 and 17.3 hours after local midnight.
    EXPECT_NEAR(crossings[0], 6.2, 0.15);
    EXPECT_NEAR(crossings[5], 17.3, 0.15);
}

TEST(LightSchedule, PolarDayAndNightHaveNoCrossings) {
    const SolarSite arctic{80.0, 15.0, 0.0};
    for (const auto zero : {epoch_seconds(2021, 6, 10), epoch_seconds(2021, 12, 10)}) {
        const auto schedule = build(0, 5, 1, {}, clock_at(zero, arctic, "d"));
        ASSERT_TRUE(schedule.has_value()) << schedule.error();
        EXPECT_EQ(times(*schedule), (std::vector<double>{0, 1, 2, 3, 4, 5}));
        for (const auto& e : schedule->events) EXPECT_FALSE(e.kinds.contains(crossing));
    }
}

TEST(LightSchedule, MarginDayOutsideTheSolarYearsFails) {
    const SolarSite site{45.0, 0.0, 0.0};
    // The window ends on the last day of 3000; its margin day is in 3001.
    const auto clock = clock_at(epoch_seconds(3000, 12, 30), site, "d");
    EXPECT_EQ(build(0, 1.5, 1, {}, clock).error(),
              "SolarPositionSpa_v1 production timestamps require years -1999..=3000, got 3001");
    // A window whose UTC end leaves the calendar fails with the clock's message.
    EXPECT_TRUE(build(0, 1e12, 1e6, {}, clock)
                    .error()
                    .starts_with("physical UTC timestamp is outside the supported range"));
}

// Runs the tasks on the calling thread in reverse order, as four workers by
// turns: a schedule must not depend on the order the days were searched in.
class ReversedExecutor final : public utils::ParallelExecutor {
  public:
    std::size_t worker_count() const noexcept override { return 4; }
    void run(std::size_t task_count, const TaskBody& body) override {
        ++batches;
        for (std::size_t task = task_count; task-- > 0;) body(task, task % 4);
    }
    int batches = 0;
};

TEST(LightSchedule, DaysSearchedInTasksGiveTheScheduleOfOneThread) {
    const SolarSite site{39.742476, -105.1786, 1830.14};
    // Forty days in hours across the equinox, cadence and forcing mixed in.
    const auto clock = clock_at(epoch_seconds(2003, 3, 1, 7), site, "h");
    SolarPositionCache serial_cache, parallel_cache;
    const std::vector<double> forcing_times{5.5, 100.25, 700.0};
    const auto serial = build_light_schedule(serial_cache, {forcing_times, 0, 960, 3, clock});
    ASSERT_TRUE(serial.has_value()) << serial.error();
    ReversedExecutor executor;
    LightScheduleRequest request{forcing_times, 0, 960, 3, clock};
    request.executor = &executor;
    const auto parallel = build_light_schedule(parallel_cache, request);
    ASSERT_TRUE(parallel.has_value()) << parallel.error();
    EXPECT_EQ(executor.batches, 1);
    EXPECT_EQ(parallel->events, serial->events);
    std::size_t crossings = 0;
    for (const auto& e : parallel->events) crossings += e.kinds.contains(crossing) ? 1 : 0;
    EXPECT_EQ(crossings, 40u * 6u);

    // The first failing day's text, as one day after another gives it.
    const auto late = clock_at(epoch_seconds(3000, 12, 20), site, "d");
    LightScheduleRequest failing{{}, 0, 11.5, 1, late};
    failing.executor = &executor;
    EXPECT_EQ(build_light_schedule(parallel_cache, failing).error(),
              "SolarPositionSpa_v1 production timestamps require years -1999..=3000, got 3001");
}

// The result slot is opaque to the schedule: a pointer whose ownership the
// tests can recognise stands in for a light result.
std::shared_ptr<const LightResult> marker_result() {
    static const auto owner = std::make_shared<int>(0);
    return std::shared_ptr<const LightResult>(owner, nullptr);
}

bool same_owner(const std::shared_ptr<const LightResult>& a, const std::shared_ptr<const LightResult>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

TEST(ExtendLightSchedule, ExtensionKeepsConsumedEventsConsumed) {
    auto schedule = *build(0, 10, 1);
    schedule.cursor = 5;  // events 0 to 4 applied
    schedule.last_light_result = marker_result();

    ASSERT_TRUE(extend_light_schedule(schedule, 0, 20, false).has_value());
    EXPECT_EQ(schedule.events.size(), 21u);
    EXPECT_EQ(schedule.end, 20);
    EXPECT_EQ(schedule.start, 0);
    EXPECT_EQ(schedule.cursor, 5u);
    ASSERT_NE(schedule.pending_event(), nullptr);
    EXPECT_EQ(schedule.pending_event()->time, 5);
    EXPECT_TRUE(same_owner(schedule.last_light_result, marker_result()));
}

TEST(ExtendLightSchedule, TillWithinTheWindowChangesNothing) {
    auto schedule = *build(0, 10, 1);
    schedule.cursor = 3;
    schedule.last_light_result = marker_result();
    for (const double till : {10.0, 4.0, -1.0}) {
        ASSERT_TRUE(extend_light_schedule(schedule, 2, till, false).has_value());
        EXPECT_EQ(schedule.events.size(), 11u);
        EXPECT_EQ(schedule.cursor, 3u);
        EXPECT_EQ(schedule.end, 10);
    }
}

TEST(ExtendLightSchedule, ExtensionBeforeAnythingIsConsumed) {
    auto schedule = *build(0, 10, 2.5);
    ASSERT_TRUE(extend_light_schedule(schedule, 0, 15, false).has_value());
    EXPECT_EQ(times(schedule), (std::vector<double>{0, 2.5, 5, 7.5, 10, 12.5, 15}));
    EXPECT_EQ(schedule.cursor, 0u);
    EXPECT_EQ(schedule.last_light_result, nullptr);
}

TEST(ExtendLightSchedule, RestartRebuildsFromTheNewStart) {
    auto schedule = *build(0, 10, 2, {3.5});
    schedule.cursor = 4;
    schedule.last_light_result = marker_result();
    ASSERT_TRUE(extend_light_schedule(schedule, 3, 8, true).has_value());
    EXPECT_EQ(schedule.events,
              (std::vector<ScheduledLightEvent>{
                  {3, {start_kind, cadence}}, {3.5, {forcing}}, {5, {cadence}}, {7, {cadence}}}));
    EXPECT_EQ(schedule.cursor, 0u);
    EXPECT_FALSE(same_owner(schedule.last_light_result, marker_result()));
    EXPECT_EQ(schedule.start, 3);
    EXPECT_EQ(schedule.end, 8);
    EXPECT_EQ(schedule.forcing_timestamps, (std::vector<double>{3.5}));
    // A till before the new start ends the window at the start.
    ASSERT_TRUE(extend_light_schedule(schedule, 4, 1, true).has_value());
    EXPECT_EQ(times(schedule), (std::vector<double>{4}));
}

TEST(ExtendLightSchedule, RestartOverTheBuiltWindowRewindsToTheSameEvents) {
    const SolarSite site{52.0, 5.0, 10.0};
    const auto clock = clock_at(epoch_seconds(2024, 6, 1), site, "d");
    auto schedule = *build(0, 3, 1.0 / 24.0, {0.3}, clock);
    const auto built = schedule.events;
    schedule.cursor = 40;
    schedule.last_light_result = marker_result();
    ASSERT_TRUE(extend_light_schedule(schedule, 0, 3, true).has_value());
    EXPECT_EQ(schedule.events, built);
    EXPECT_EQ(schedule.cursor, 0u);
    EXPECT_EQ(schedule.last_light_result, nullptr);
    // Another window is built anew.
    ASSERT_TRUE(extend_light_schedule(schedule, 1, 3, true).has_value());
    EXPECT_EQ(schedule.events, build(1, 3, 1.0 / 24.0, {0.3}, clock)->events);
}

TEST(ExtendLightSchedule, FailureLeavesTheScheduleAsItWas) {
    auto schedule = *build(0, 10, 1);
    schedule.cursor = 7;
    schedule.last_light_result = marker_result();
    EXPECT_EQ(extend_light_schedule(schedule, 0, 2e7, false).error(),
              "light update interval would create more than 10000000 cadence events");
    EXPECT_EQ(extend_light_schedule(schedule, NAN, 5, true).error(),
              "light schedule simulation bounds must be finite");
    EXPECT_EQ(schedule.events.size(), 11u);
    EXPECT_EQ(schedule.end, 10);
    EXPECT_EQ(schedule.cursor, 7u);
    EXPECT_TRUE(same_owner(schedule.last_light_result, marker_result()));
}

TEST(LightEventKinds, NamesPrioritiesAndOrder) {
    EXPECT_EQ(light_event_kind_name(start_kind), "simulationStart");
    EXPECT_EQ(light_event_kind_name(cadence), "fixedCadence");
    EXPECT_EQ(light_event_kind_name(forcing), "forcingTimestamp");
    EXPECT_EQ(light_event_kind_name(crossing), "solarLowElevationCrossing");
    EXPECT_EQ(light_event_kind_priority(start_kind), 0);
    EXPECT_EQ(light_event_kind_priority(forcing), 1);
    EXPECT_EQ(light_event_kind_priority(cadence), 2);
    EXPECT_EQ(light_event_kind_priority(crossing), 3);
    EXPECT_EQ((LightEventKinds{crossing, start_kind, crossing}.list()),
              (std::vector<Kind>{start_kind, crossing}));
}

}  // namespace
}  // namespace arborix::light
