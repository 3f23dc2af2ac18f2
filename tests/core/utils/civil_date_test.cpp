#include "core/utils/civil_date.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace arborix::utils {
namespace civil_date_test {

struct KnownDay {
    CivilDate date;
    std::int64_t days;
};

// Day counts from Python's proleptic Gregorian date.toordinal() minus that of 1970-01-01.
TEST(CivilDate, KnownDaysFromThePythonCalendar) {
    const std::vector<KnownDay> cases = {
        {{1970, 1, 1}, 0},         {{1969, 12, 31}, -1},      {{1, 1, 1}, -719162},
        {{1582, 10, 15}, -141427}, {{1600, 2, 29}, -135081},  {{1900, 3, 1}, -25508},
        {{2000, 2, 29}, 11016},    {{2000, 3, 1}, 11017},     {{2003, 10, 17}, 12342},
        {{2024, 12, 31}, 20088},   {{9999, 12, 31}, 2932896},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(days_from_civil(c.date), c.days) << c.date.year << "-" << c.date.month << "-" << c.date.day;
        EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
    }
}

// The Gregorian calendar repeats every 400 years, which are 146097 days: shifting
// a known date by whole eras checks the far negative and positive years.
TEST(CivilDate, FourHundredYearPeriodReachesFarYears) {
    const std::vector<KnownDay> anchors = {
        {{2000, 3, 1}, 11017}, {{1900, 3, 1}, -25508}, {{2024, 12, 31}, 20088}};
    for (const std::int64_t eras : {-656LL, -655LL, -5LL, -1LL, 1LL, 655LL, 1000000000LL}) {
        for (const auto& anchor : anchors) {
            const CivilDate shifted{anchor.date.year + 400 * eras, anchor.date.month, anchor.date.day};
            const std::int64_t expected = anchor.days + 146097 * eras;
            EXPECT_EQ(days_from_civil(shifted), expected) << shifted.year;
            EXPECT_EQ(civil_from_days(expected), shifted) << expected;
        }
    }
}

// Walking day by day, each day is the calendar successor of the one before:
// across year 0, era boundaries and the ends of the range the light clock uses.
TEST(CivilDate, ConsecutiveDaysAreCalendarSuccessors) {
    const auto successor = [](CivilDate d) {
        if (d.day < days_in_month(d.year, d.month)) return CivilDate{d.year, d.month, d.day + 1};
        if (d.month < 12) return CivilDate{d.year, d.month + 1, 1};
        return CivilDate{d.year + 1, 1, 1};
    };
    for (const CivilDate start : {CivilDate{-2, 1, 1}, CivilDate{-262144, 1, 1}, CivilDate{262141, 1, 1},
                                  CivilDate{1599, 1, 1}, CivilDate{1899, 6, 1}}) {
        std::int64_t days = days_from_civil(start);
        CivilDate expected = start;
        for (int i = 0; i < 3 * 366; ++i) {
            ASSERT_EQ(civil_from_days(days), expected) << days;
            ASSERT_EQ(days_from_civil(expected), days);
            ++days;
            expected = successor(expected);
        }
    }
}

TEST(CivilDate, RoundTripsAtTheDomainEnds) {
    for (const std::int64_t days :
         {-max_civil_days, -max_civil_days + 1, max_civil_days - 1, max_civil_days}) {
        const CivilDate date = civil_from_days(days);
        EXPECT_TRUE(is_valid_civil_date(date.year, date.month, date.day)) << days;
        EXPECT_EQ(days_from_civil(date), days);
    }
}

TEST(CivilDate, LeapYearsMonthLengthsAndValidity) {
    EXPECT_TRUE(is_leap_year(2000));
    EXPECT_TRUE(is_leap_year(0));
    EXPECT_TRUE(is_leap_year(-4));
    EXPECT_FALSE(is_leap_year(1900));
    EXPECT_FALSE(is_leap_year(-100));
    EXPECT_FALSE(is_leap_year(2023));

    EXPECT_TRUE(is_valid_civil_date(2024, 2, 29));
    EXPECT_FALSE(is_valid_civil_date(2023, 2, 29));
    EXPECT_FALSE(is_valid_civil_date(2023, 4, 31));
    EXPECT_FALSE(is_valid_civil_date(2023, 0, 1));
    EXPECT_FALSE(is_valid_civil_date(2023, 13, 1));
    EXPECT_FALSE(is_valid_civil_date(2023, 1, 0));
    EXPECT_FALSE(is_valid_civil_date(max_civil_year + 1, 1, 1));
}

TEST(CivilDate, DayOfYearAndFloorDivision) {
    EXPECT_EQ(day_of_year({2003, 1, 1}), 1u);
    EXPECT_EQ(day_of_year({2003, 10, 17}), 290u);
    EXPECT_EQ(day_of_year({2003, 12, 31}), 365u);
    EXPECT_EQ(day_of_year({2004, 12, 31}), 366u);
    EXPECT_EQ(day_of_year({-4, 3, 1}), 61u);

    EXPECT_EQ(floor_div(-1, 86400), -1);
    EXPECT_EQ(floor_div(-86400, 86400), -1);
    EXPECT_EQ(floor_div(-86401, 86400), -2);
    EXPECT_EQ(floor_div(86399, 86400), 0);
}

}  // namespace
}  // namespace arborix::utils
