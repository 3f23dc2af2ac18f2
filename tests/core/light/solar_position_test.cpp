/*
 * Checks the sun position computed by the SPA algorithm, from calendar and ΔT up to the direction
 * vector and the cache. A UTC instant and a site go through the Julian day and the Earth's
 * heliocentric coordinates to the sun as seen from the site, and SpaDetails exposes the
 * intermediate values for comparison with the published example. solar_position_spa derives ΔT,
 * pressure and temperature itself, while solar_position_spa_with takes them from the caller. The
 * remaining tests cover range limits with their exact messages, refraction near the horizon, and
 * which inputs the cache treats as the same key.
 */
#include "core/light/solar_position.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace arborix::light {
namespace solar_position_test {

// Packs the clock time into seconds of the day: 19:30:30 becomes 68400 + 1800 + 30 = 70230.
// Nothing is validated here, so dates out of range reach the code under test.
UtcDateTime instant(std::int64_t year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                    unsigned second = 0, std::uint32_t nanoseconds = 0) {
    return {{year, month, day}, hour * 3600 + minute * 60 + second, nanoseconds};
}

// The worked example of the SPA report (Reda and Andreas, NREL/TP-560-34302,
// table A5.1): 2003-10-17 12:30:30 at UTC-7, i.e. 19:30:30 UT, at 39.742476 N,
// 105.1786 W, 1830.14 m, 820 mbar, 11 degrees C, ΔT 67 s.
class SpaWorkedExample : public ::testing::Test {
  protected:
    // Must stay declared before details, whose initializer reads it; members are initialized in
    // declaration order.
    const SolarSite site{39.742476, -105.1786, 1830.14};
    // The conditions are ΔT in seconds, pressure in mbar and temperature in degrees C. GoogleTest
    // builds a new fixture for each test, so the position is computed anew every time.
    SpaDetails details =
        *solar_position_spa_with(instant(2003, 10, 17, 19, 30, 30), site, {67.0, 820.0, 11.0});
};

TEST_F(SpaWorkedExample, TimeScalesAndEarthCoordinates) {
    // Midnight of that date is 2452929.5, and 70230 / 86400 of a day adds 0.812847.
    EXPECT_NEAR(details.julian_day, 2452930.312847, 5e-7);
    EXPECT_NEAR(details.heliocentric_longitude, 24.0182616917, 1e-9);
    EXPECT_NEAR(details.heliocentric_latitude, -0.0001011219, 1e-10);
    EXPECT_NEAR(details.earth_radius, 0.9965422974, 1e-10);
    // Seen from the Earth, the sun lies opposite to the Earth's heliocentric position: the
    // longitude gains 180 degrees and the latitude changes sign.
    EXPECT_NEAR(details.geocentric_longitude, 204.0182616917, 1e-9);
    EXPECT_NEAR(details.geocentric_latitude, 0.0001011219, 1e-10);
}

TEST_F(SpaWorkedExample, PeriodicTermSums) {
    const double jme = details.julian_ephemeris_millennium;
    const auto l = spa_longitude_term_sums(jme);
    // These are the raw sums before SPA scales them by 1e-8 and combines them as coefficients of
    // rising powers of the millennium. The loops below run over the returned sizes, so each table
    // needs an entry for every returned sum.
    const double expected_l[] = {172067561.526586, 628332010650.051147, 61368.682493,
                                 -26.902819,       -121.279536,         -0.999999};
    for (std::size_t i = 0; i < l.size(); ++i) EXPECT_NEAR(l[i], expected_l[i], 2e-6) << "L" << i;
    const auto r = spa_radius_term_sums(jme);
    const double expected_r[] = {99653849.037796, 100378.567146, -1140.953507, -141.115419, 1.232361};
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], expected_r[i], 2e-6) << "R" << i;
}

TEST_F(SpaWorkedExample, NutationObliquityAndGeocentricSun) {
    EXPECT_NEAR(details.nutation_longitude, -0.00399840, 5e-9);
    EXPECT_NEAR(details.nutation_obliquity, 0.00166657, 5e-9);
    EXPECT_NEAR(details.true_obliquity, 23.440465, 5e-7);
    // The geocentric longitude 204.0182617 plus the nutation of -0.0039984 and an aberration of
    // about -0.0057114.
    EXPECT_NEAR(details.apparent_sun_longitude, 204.0085519281, 1e-9);
    EXPECT_NEAR(details.geocentric_right_ascension, 202.22741, 5e-6);
    EXPECT_NEAR(details.geocentric_declination, -9.31434, 5e-6);
}

TEST_F(SpaWorkedExample, TopocentricPosition) {
    // The report prints the two hour angles a few millionths of a degree off the
    // values its own zenith and azimuth follow from (H' - H is the parallax
    // -0.000369 of its other results, not the printed 0.00039).
    EXPECT_NEAR(details.local_hour_angle, 11.105900, 5e-6);
    // Adding the parallax of 0.000369 to 11.105900 gives 11.106269, about 2e-5 from the printed
    // value, hence the wider tolerance.
    EXPECT_NEAR(details.topocentric_local_hour_angle, 11.10629, 5e-5);
    EXPECT_NEAR(details.topocentric_right_ascension, 202.22704, 5e-6);
    EXPECT_NEAR(details.topocentric_declination, -9.316179, 5e-7);
    EXPECT_NEAR(details.elevation_without_refraction, 39.872046, 5e-7);
    EXPECT_NEAR(details.refraction_correction, 0.016332, 5e-7);
    // Refraction lifts the sun, so the apparent zenith is 90 - (39.872046 + 0.016332) = 50.111622,
    // while the true zenith below leaves it out.
    EXPECT_NEAR(details.position.apparent_zenith, 50.11162, 1e-5);
    EXPECT_NEAR(details.position.azimuth, 194.34024, 1e-5);
    EXPECT_NEAR(details.position.true_zenith, 90.0 - 39.872046, 5e-7);
    // 273 days up to the end of September plus 17.
    EXPECT_EQ(details.position.day_of_year, 290);
    EXPECT_EQ(details.position.delta_t, 67.0);
    EXPECT_EQ(details.position.pressure, 820.0);
}

// Years are counted astronomically, with a year 0 and negative years before it. -1000 has a
// February 29 because every fourth year is a leap year in the Julian calendar. Julian days begin
// at noon, so midnights end in .5.
TEST(SpaJulianDay, ReportExamplesAcrossBothCalendars) {
    struct Case {
        std::int64_t year;
        int month;
        int day;
        double hours;
        double julian_day;
    };
    // The report's table A4.1.
    const std::vector<Case> cases = {
        {2000, 1, 1, 12, 2451545.0},   {1999, 1, 1, 0, 2451179.5},   {1987, 1, 27, 0, 2446822.5},
        {1987, 6, 19, 12, 2446966.0},  {1988, 1, 27, 0, 2447187.5},  {1988, 6, 19, 12, 2447332.0},
        {1900, 1, 1, 0, 2415020.5},    {1600, 1, 1, 0, 2305447.5},   {1600, 12, 31, 0, 2305812.5},
        {837, 4, 10, 7.2, 2026871.8},  {-123, 12, 31, 0, 1676496.5}, {-122, 1, 1, 0, 1676497.5},
        {-1000, 7, 12, 12, 1356001.0}, {-1000, 2, 29, 0, 1355866.5}, {-1001, 8, 17, 21.6, 1355671.4},
        {-4712, 1, 1, 12, 0.0},
    };
    for (const auto& c : cases) {
        // The time of day is passed as a fraction: 7.2 hours are 0.3 of a day, which takes
        // 2026871.5 to 2026871.8.
        const auto jd = spa_julian_day(c.year, c.month, c.day, c.hours / 24.0);
        ASSERT_TRUE(jd.has_value()) << c.year;
        EXPECT_NEAR(*jd, c.julian_day, 1e-8) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(SpaJulianDay, CalendarGapAndInvalidFields) {
    // October 4 (Julian) and October 15 (Gregorian) are consecutive days, so the result rises by 1
    // although the day numbers differ by 11.
    EXPECT_EQ(*spa_julian_day(1582, 10, 15, 0.0) - *spa_julian_day(1582, 10, 4, 0.0), 1.0);
    // Both ends of the gap and a day inside it.
    for (const int day : {5, 10, 14})
        EXPECT_EQ(spa_julian_day(1582, 10, day, 0.0).error(),
                  "dates 1582-10-05 through 1582-10-14 do not exist in the SPA calendar");
    EXPECT_EQ(spa_julian_day(2000, 13, 1, 0.0).error(), "invalid calendar fields for Julian day");
    EXPECT_EQ(spa_julian_day(2000, 0, 1, 0.0).error(), "invalid calendar fields for Julian day");
    EXPECT_EQ(spa_julian_day(2000, 1, 1, NAN).error(), "invalid calendar fields for Julian day");
}

// Dereferences without a check, so it needs a year in -1999..=3000 and a month in 1..=12.
double delta_t(int year, int month) { return *spa_delta_t(year, month); }

TEST(SpaDeltaT, PublishedValues) {
    EXPECT_NEAR(delta_t(2000, 1), 63.874, 5e-4);
    // ΔT observed at the start of these years (Espenak and Meeus, historical
    // values); the fits reproduce them within a second, the ancient ones within
    // a few seconds.
    struct Case {
        int year;
        double observed;
        double tolerance;
    };
    for (const auto& c : std::vector<Case>{{0, 10580, 5},
                                           {1000, 1570, 5},
                                           {1500, 200, 2},
                                           {1600, 120, 1},
                                           {1700, 8.8, 0.5},
                                           {1750, 13.4, 0.5},
                                           {1800, 13.7, 0.5},
                                           {1850, 7.1, 0.5},
                                           {1900, -2.7, 0.5},
                                           {1950, 29.1, 0.5},
                                           {1980, 50.5, 0.5}})
        EXPECT_NEAR(delta_t(c.year, 1), c.observed, c.tolerance) << c.year;
}

// The polynomials are fitted to join: at every change of interval the step is
// no larger than a couple of months' change of ΔT. A mistyped coefficient or a
// wrong interval opens a step of seconds to thousands of seconds.
TEST(SpaDeltaT, IntervalsJoin) {
    // Each year is the first of a new interval, so its January and the December before it come
    // from different formulas.
    for (const int year :
         {-500, 500, 1600, 1700, 1800, 1860, 1900, 1920, 1941, 1961, 1986, 2005, 2050, 2150}) {
        const double step = delta_t(year, 1) - delta_t(year - 1, 12);
        const double monthly = delta_t(year - 1, 12) - delta_t(year - 1, 11);
        // The floor of 0.35 s is for times when ΔT hardly moves and twice the monthly change would
        // allow almost no step. A monthly change of 0.1 s still allows 0.35 s, one of 1 s allows 2
        // s.
        EXPECT_LE(std::fabs(step), std::max(0.35, 2.0 * std::fabs(monthly))) << year;
    }
}

TEST(SpaDeltaT, RangeMessages) {
    EXPECT_EQ(spa_delta_t(3001, 1).error(),
              "SolarPositionSpa_v1 Delta T supports years -1999..=3000, got 3001");
    EXPECT_EQ(spa_delta_t(-2000, 1).error(),
              "SolarPositionSpa_v1 Delta T supports years -1999..=3000, got -2000");
    EXPECT_EQ(spa_delta_t(2000, 0).error(), "Delta T month must be in 1..=12, got 0");
    EXPECT_EQ(spa_delta_t(2000, 13).error(), "Delta T month must be in 1..=12, got 13");
    // Both limits belong to the range.
    EXPECT_TRUE(spa_delta_t(-1999, 1).has_value());
    EXPECT_TRUE(spa_delta_t(3000, 12).has_value());
}

TEST(SolarPosition, StandardAtmosphereAndDerivedDeltaT) {
    const auto position =
        solar_position_spa(instant(2003, 10, 17, 19, 30, 30), {39.742476, -105.1786, 1830.14});
    ASSERT_TRUE(position.has_value()) << position.error();
    // At 1830.14 m this gives about 812 mbar, and the next line about 3.1 degrees C, in place of
    // the 820 mbar and 11 degrees of the worked example.
    EXPECT_NEAR(position->pressure, 1013.25 * std::pow(1.0 - 2.25577e-5 * 1830.14, 5.25588), 1e-9);
    EXPECT_NEAR(position->temperature, 15.0 - 0.0065 * 1830.14, 1e-12);
    // ΔT follows from the year and month of the instant.
    EXPECT_EQ(position->delta_t, delta_t(2003, 10));
    EXPECT_EQ(position->delta_ut1, 0.0);
    EXPECT_EQ(position->atmospheric_refraction, 0.5667);
    // ΔT of 64.5 s instead of 67 s and the standard atmosphere move the sun by
    // far less than a hundredth of a degree.
    EXPECT_NEAR(position->apparent_zenith, 50.11162, 0.01);
    EXPECT_NEAR(position->azimuth, 194.34024, 0.01);
}

TEST(SolarPosition, SunDirectionIsAUnitVectorAlongAzimuthAndElevation) {
    for (const auto& when : {instant(2021, 6, 21, 12), instant(2021, 12, 21, 3), instant(1850, 3, 1, 18, 45),
                             instant(-1500, 7, 4, 9, 30)}) {
        // The poles and the longitudes of ±180 degrees are limits of the accepted range and must
        // still give finite unit vectors.
        for (const SolarSite site : {SolarSite{52.0, 5.0, 0.0}, SolarSite{-33.9, 151.2, 40.0},
                                     SolarSite{90.0, 180.0, 0.0}, SolarSite{-90.0, -180.0, 2800.0}}) {
            const auto p = solar_position_spa(when, site);
            ASSERT_TRUE(p.has_value()) << p.error();
            const auto& d = p->sun_direction;
            EXPECT_NEAR(std::hypot(d[0], d[1], d[2]), 1.0, 1e-15);
            // The vector uses the apparent elevation, so it includes refraction.
            EXPECT_NEAR(std::asin(d[2]) * 180.0 / M_PI, p->apparent_elevation, 1e-9);
            // Close to the zenith or nadir the horizontal components almost vanish, and an azimuth
            // recovered from them loses its precision.
            if (std::fabs(p->apparent_elevation) < 89.0) {
                // atan2 gets x first because azimuth runs clockwise from +y. Its result lies in
                // -180..180, and the shift by 360 with fmod turns -90 into 270.
                EXPECT_NEAR(std::fmod(std::atan2(d[0], d[1]) * 180.0 / M_PI + 360.0, 360.0), p->azimuth,
                            1e-9);
            }
            EXPECT_GE(p->azimuth, 0.0);
            EXPECT_LT(p->azimuth, 360.0);
            EXPECT_EQ(p->true_zenith, 90.0 - p->true_elevation);
            EXPECT_EQ(p->apparent_zenith, 90.0 - p->apparent_elevation);
        }
    }
}

TEST(SolarPosition, NoRefractionBelowTheHorizonLimit) {
    const SolarSite site{39.742476, -105.1786, 1830.14};
    // Local midnight: the sun is far below the horizon.
    const auto night = solar_position_spa(instant(2003, 10, 17, 7, 0), site);
    ASSERT_TRUE(night.has_value());
    // Makes sure that the instant really lies below the limit before the equality is tested.
    ASSERT_LT(night->true_elevation, -0.83337);
    EXPECT_EQ(night->apparent_elevation, night->true_elevation);
    // Around sunset the sun passes the limit; just above it refraction applies.
    const auto details = [&](unsigned minute) {
        // 00:00 UT on the 18th is late afternoon at this longitude, about seven hours behind, so
        // the hour that follows contains the sunset.
        return *solar_position_spa_with(instant(2003, 10, 18, 0, minute), site, {67.0, 820.0, 11.0});
    };
    // Without this flag the loop could pass without meeting a sun between the limit and the
    // horizon.
    bool saw_refracted_low_sun = false;
    for (unsigned minute = 0; minute < 60; ++minute) {
        const auto d = details(minute);
        if (d.elevation_without_refraction < -0.83337) {
            // Below the limit the correction is exactly zero, not merely small, so the apparent
            // elevation jumps there.
            EXPECT_EQ(d.refraction_correction, 0.0) << minute;
        } else if (d.elevation_without_refraction < 0.0) {
            EXPECT_GT(d.refraction_correction, 0.3) << minute;
            saw_refracted_low_sun = true;
        }
    }
    EXPECT_TRUE(saw_refracted_low_sun);
}

TEST(SolarPosition, RangeChecksAndMessages) {
    const SolarSite site{10.0, 20.0, 0.0};
    // The last second of the year 3000 is still accepted, although the next year is not.
    EXPECT_TRUE(solar_position_spa(instant(3000, 12, 31, 23, 59, 59), site).has_value());
    // The text differs from that of spa_delta_t, which shows that the year is refused before ΔT is
    // looked up.
    EXPECT_EQ(solar_position_spa(instant(3001, 1, 1), site).error(),
              "SolarPositionSpa_v1 production timestamps require years -1999..=3000, got 3001");
    EXPECT_EQ(solar_position_spa(instant(-2000, 12, 31), site).error(),
              "SolarPositionSpa_v1 production timestamps require years -1999..=3000, got -2000");
    // The year is in range here, and the error of the Julian day passes through unchanged.
    EXPECT_EQ(solar_position_spa(instant(1582, 10, 10, 12), site).error(),
              "dates 1582-10-05 through 1582-10-14 do not exist in the SPA calendar");

    const auto message = [](SolarSite s) { return solar_position_spa(instant(2020, 5, 5, 12), s).error(); };
    EXPECT_EQ(message({90.0001, 0.0, 0.0}),
              "solar latitude must be finite and in -90..=90 degrees, got 90.0001");
    EXPECT_EQ(message({NAN, 0.0, 0.0}), "solar latitude must be finite and in -90..=90 degrees, got NaN");
    EXPECT_EQ(message({0.0, -180.5, 0.0}),
              "solar longitude must be finite and in -180..=180 degrees, got -180.5");
    EXPECT_EQ(message({0.0, 0.0, 11000.5}),
              "solar site altitude must be finite and in -500..=11000 m, got 11000.5");
    EXPECT_EQ(message({0.0, 0.0, -INFINITY}),
              "solar site altitude must be finite and in -500..=11000 m, got -inf");
    // The limits of latitude, longitude and altitude are inclusive.
    for (const SolarSite accepted :
         {SolarSite{0, -180, 0}, SolarSite{0, 180, 0}, SolarSite{-90, 0, -500}, SolarSite{90, 0, 11000}})
        EXPECT_TRUE(solar_position_spa(instant(2020, 5, 5, 12), accepted).has_value());
}

TEST(SolarPosition, ExplicitConditionsAreChecked) {
    const auto message = [](SpaConditions c) {
        return solar_position_spa_with(instant(2020, 5, 5, 12), {10.0, 20.0, 0.0}, c).error();
    };
    EXPECT_EQ(message({NAN, 1000, 10}), "SPA Delta T must be finite, got NaN");
    EXPECT_EQ(message({60, INFINITY, 10}), "SPA pressure must be finite, got inf");
    EXPECT_EQ(message({60, 1000, -INFINITY}), "SPA temperature must be finite, got -inf");
    EXPECT_EQ(message({60, -1, 10}), "SPA pressure must be non-negative");
    // -273 itself is refused because the refraction formula divides by 273 plus the temperature.
    EXPECT_EQ(message({60, 1000, -273}), "SPA temperature must be greater than -273 C");
    // Zero pressure is allowed, as is a temperature just above the limit.
    EXPECT_TRUE(
        solar_position_spa_with(instant(2020, 5, 5, 12), {10.0, 20.0, 0.0}, {60, 0, -272.9}).has_value());
}

TEST(SolarPositionCache, AnswersStoredPositionsBitForBit) {
    SolarPositionCache cache;
    const auto when = instant(2010, 6, 1, 10, 15, 0, 500);
    const SolarSite site{45.0, 7.0, 300.0};
    const auto first = cached_solar_position(cache, when, site);
    const auto second = cached_solar_position(cache, when, site);
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Two calls with the same key leave one entry.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(*first, *second);
    // A stored answer must also equal a direct computation, so caching cannot change a result.
    EXPECT_EQ(*first, *solar_position_spa(when, site));

    // One nanosecond later, or an altitude of -0.0 instead of 0.0, is another key.
    auto later = when;
    later.nanoseconds += 1;
    ASSERT_TRUE(cached_solar_position(cache, later, site).has_value());
    // 0.0 and -0.0 compare equal as numbers, so a key built on plain comparison would merge the
    // next two calls. With the first instant and the later one they make four entries.
    ASSERT_TRUE(cached_solar_position(cache, when, {45.0, 7.0, 0.0}).has_value());
    ASSERT_TRUE(cached_solar_position(cache, when, {45.0, 7.0, -0.0}).has_value());
    EXPECT_EQ(cache.size(), 4u);
}

// One request fails on the site and the other on the year; neither may leave an entry behind.
TEST(SolarPositionCache, FailuresAreNotStored) {
    SolarPositionCache cache;
    const SolarSite bad{91.0, 0.0, 0.0};
    EXPECT_FALSE(cached_solar_position(cache, instant(2010, 1, 1), bad).has_value());
    EXPECT_FALSE(cached_solar_position(cache, instant(3001, 1, 1), {0.0, 0.0, 0.0}).has_value());
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace arborix::light
