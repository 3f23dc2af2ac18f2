/*
 * Checks the conversion of seconds since 1970 into a calendar instant, and the light clock that
 * turns model time into such an instant. The free conversion is tested first, with ordinary
 * values, the ends of the calendar and non-finite input. The clock tests then create a clock from
 * a zero timestamp, a time unit and a site, and ask it for instants through datetime_at. Failures
 * come back as error texts that are compared literally, so rewording a message in the library
 * breaks these tests.
 */
#include "core/light/light_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/utils/civil_date.hpp"

namespace arborix::light {
namespace light_clock_test {

// The latitude comes first and lies within -90..=90, so a clock that cannot be created with this
// site fails because of its timestamp or its unit.
const SolarSite golden{39.742476, -105.1786, 1830.14};

// 2003-10-17T19:30:30Z in seconds since 1970-01-01T00:00:00Z.
constexpr std::int64_t example_zero = 12342LL * 86400 + 19 * 3600 + 30 * 60 + 30;

// Seconds are floored, not truncated, so nanoseconds stay non-negative before 1970: -0.5 becomes
// second 86399 of the previous day plus 500000000 ns. The fraction is rounded to whole nanoseconds
// and may carry: 1.9999999999 gives second 2 and 0 ns, not second 1 with 1000000000 ns.
TEST(UtcSecondsToDatetime, SplitsDaysSecondsAndNanoseconds) {
    struct Case {
        double seconds;
        utils::CivilDate date;
        std::uint32_t seconds_of_day;
        std::uint32_t nanoseconds;
    };
    for (const auto& c : {Case{0.0, {1970, 1, 1}, 0, 0}, Case{-0.5, {1969, 12, 31}, 86399, 500000000},
                          Case{86400.25, {1970, 1, 2}, 0, 250000000}, Case{1.9999999999, {1970, 1, 1}, 2, 0},
                          Case{static_cast<double>(example_zero), {2003, 10, 17}, 70230, 0},
                          Case{-86400.0 * 719162, {1, 1, 1}, 0, 0}}) {
        const auto instant = utc_seconds_to_datetime(c.seconds);
        ASSERT_TRUE(instant.has_value()) << c.seconds;
        EXPECT_EQ(instant->date, c.date) << c.seconds;
        EXPECT_EQ(instant->seconds_of_day, c.seconds_of_day) << c.seconds;
        EXPECT_EQ(instant->nanoseconds, c.nanoseconds) << c.seconds;
    }
}

TEST(UtcSecondsToDatetime, CalendarRangeEndsAndMessages) {
    // Both ends are whole seconds far below 2^53 in magnitude, so a double holds them exactly and
    // one second beyond either end is a distinct value outside the range.
    const double first = static_cast<double>(utils::days_from_civil(-262143, 1, 1)) * 86400.0;
    const double last = static_cast<double>(utils::days_from_civil(262142, 12, 31)) * 86400.0 + 86399.0;
    EXPECT_EQ(utc_seconds_to_datetime(first)->date, (utils::CivilDate{-262143, 1, 1}));
    EXPECT_EQ(utc_seconds_to_datetime(last)->date, (utils::CivilDate{262142, 12, 31}));
    EXPECT_EQ(utc_seconds_to_datetime(first - 1.0).error(),
              "physical UTC timestamp is outside the supported range: -8334601228801");
    EXPECT_FALSE(utc_seconds_to_datetime(last + 1.0).has_value());
    EXPECT_EQ(utc_seconds_to_datetime(1e20).error(),
              "physical UTC timestamp is outside the supported range: 100000000000000000000");
    EXPECT_EQ(utc_seconds_to_datetime(NAN).error(), "physical UTC timestamp must be finite, got NaN");
    EXPECT_EQ(utc_seconds_to_datetime(-INFINITY).error(), "physical UTC timestamp must be finite, got -inf");
}

TEST(LightClock, ConvertsModelTimeThroughTheUnit) {
    const auto clock = create_light_clock(example_zero, "h", golden);
    ASSERT_TRUE(clock.has_value()) << clock.error();
    EXPECT_EQ(clock->seconds_per_unit, 3600.0);
    EXPECT_EQ(clock->zero_timestamp.date, (utils::CivilDate{2003, 10, 17}));
    EXPECT_EQ(clock->zero_timestamp.seconds_of_day, 70230u);
    EXPECT_EQ(clock->zero_timestamp.nanoseconds, 0u);
    EXPECT_EQ(clock->site, golden);

    const auto later = clock->datetime_at(5.25);  // 5 h 15 min later, past midnight UTC
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->date, (utils::CivilDate{2003, 10, 18}));
    // 70230 + 18900 = 89130 s; taking off one day of 86400 s leaves 2730 s, which is 00:45:30 on
    // the next date.
    EXPECT_EQ(later->seconds_of_day, 70230u + 5 * 3600 + 15 * 60 - 86400);
    EXPECT_EQ(clock->datetime_at(-1.0)->seconds_of_day, 70230u - 3600);
    EXPECT_EQ(clock->datetime_at(NAN).error(), "model time must be finite, got NaN");
    // 1e300 hours is still finite after multiplying by 3600, so it passes the finiteness check and
    // fails on the calendar range instead.
    EXPECT_TRUE(clock->datetime_at(1e300).error().starts_with(
        "physical UTC timestamp is outside the supported range: "));
}

TEST(LightClock, MinutesAndDaysAndNegativeZeroTimestamps) {
    EXPECT_EQ(create_light_clock(0, "min", golden)->seconds_per_unit, 60.0);
    EXPECT_EQ(create_light_clock(0, "d", golden)->seconds_per_unit, 86400.0);
    const auto before_epoch = create_light_clock(-1, "s", golden);
    ASSERT_TRUE(before_epoch.has_value());
    EXPECT_EQ(before_epoch->zero_timestamp.date, (utils::CivilDate{1969, 12, 31}));
    EXPECT_EQ(before_epoch->zero_timestamp.seconds_of_day, 86399u);
    EXPECT_EQ(before_epoch->zero_utc_seconds(), -1.0);
}

TEST(LightClock, CreationFailures) {
    // A unit of nothing but whitespace counts as no unit and gets its own message, before any
    // conversion is tried.
    EXPECT_EQ(create_light_clock(0, " \t", golden).error(),
              "independent variable must use an explicit time unit convertible to seconds");
    // "m" is the metre here; minutes are written "min".
    EXPECT_EQ(create_light_clock(0, "m", golden).error(),
              "independent variable must use a time unit convertible to seconds: Cannot convert units from "
              "'m' to 's'");
    // The message shows the integer exactly as given. Passed through a double it would have read
    // 9223372036854775808.
    EXPECT_EQ(create_light_clock(std::numeric_limits<std::int64_t>::max(), "s", golden).error(),
              "zero timestamp 9223372036854775807 is outside the supported UTC range");
    EXPECT_EQ(create_light_clock(std::numeric_limits<std::int64_t>::min(), "s", golden).error(),
              "zero timestamp -9223372036854775808 is outside the supported UTC range");
    EXPECT_EQ(create_light_clock(0, "s", {95.0, 0.0, 0.0}).error(),
              "solar latitude must be finite and in -90..=90 degrees, got 95");
    // 3001-01-01T00:00:00Z lies in the calendar but not in the years of the solar position.
    EXPECT_EQ(create_light_clock(utils::days_from_civil(3001, 1, 1) * 86400, "s", golden).error(),
              "SolarPositionSpa_v1 production timestamps require years -1999..=3000, got 3001");
}

}  // namespace
}  // namespace arborix::light
