// RFC 3339 texts of instants: written with the fewest exact fraction digits,
// read from any offset into UTC.
#include "core/utils/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace arborix::utils {
namespace rfc3339_test {

TEST(Rfc3339, WritesUtcWithTheFewestExactFractionDigits) {
    // An instant is seconds since 1970 plus nanoseconds that count forward, also before 1970: {-1,
    // 999'999'999} is one nanosecond before the epoch. The fraction has 0, 3, 6 or 9 digits, so
    // 250'000'000 gives .250 and 7 gives .000000007. Years past 9999 carry a plus sign.
    const std::pair<UtcInstant, std::string> cases[] = {
        {{0, 0}, "1970-01-01T00:00:00+00:00"},
        {{951'782'400, 0}, "2000-02-29T00:00:00+00:00"},  // a leap day
        {{1'709'294'400, 250'000'000}, "2024-03-01T12:00:00.250+00:00"},
        {{1'709'294'400, 1'000}, "2024-03-01T12:00:00.000001+00:00"},
        {{1'709'294'400, 7}, "2024-03-01T12:00:00.000000007+00:00"},
        {{-1, 999'999'999}, "1969-12-31T23:59:59.999999999+00:00"},
        {{253'402'300'799, 0}, "9999-12-31T23:59:59+00:00"},
        {{253'402'300'800, 0}, "+10000-01-01T00:00:00+00:00"},
        {{-62'167'219'201, 0}, "-0001-12-31T23:59:59+00:00"},
    };
    for (const auto& [instant, text] : cases) EXPECT_EQ(rfc3339_text(instant), text);
    EXPECT_EQ(rfc3339_text({1'709'294'400, 500'000}, UtcDesignator::Z), "2024-03-01T12:00:00.000500Z");
}

TEST(Rfc3339, ReadsAnyOffsetIntoUtc) {
    // The offset is subtracted to reach UTC: 13:30 at +01:30 is 12:00. Fraction digits past the
    // ninth do not count, and second 60 becomes the first second of the next day. An offset or Z
    // is required, and the day must exist in that year.
    const std::pair<std::string, std::optional<UtcInstant>> cases[] = {
        {"2024-03-01T12:00:00Z", UtcInstant{1'709'294'400, 0}},
        {"2024-03-01t12:00:00z", UtcInstant{1'709'294'400, 0}},
        {"2024-03-01 12:00:00+00:00", UtcInstant{1'709'294'400, 0}},
        {"2024-03-01T13:30:00+01:30", UtcInstant{1'709'294'400, 0}},
        {"2024-03-01T00:00:00-12:00", UtcInstant{1'709'294'400, 0}},
        {"2024-03-01T12:00:00.25Z", UtcInstant{1'709'294'400, 250'000'000}},
        {"2024-03-01T12:00:00.1234567891234Z", UtcInstant{1'709'294'400, 123'456'789}},
        {"1969-12-31T23:59:59.999999999Z", UtcInstant{-1, 999'999'999}},
        {"2016-12-31T23:59:60Z", UtcInstant{1'483'228'800, 0}},  // a leap second
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-03-01T24:00:00Z", std::nullopt},
        {"2024-03-01T12:00:00", std::nullopt},
        {"2024-03-01T12:00:00.Z", std::nullopt},
        {"2024-03-01T12:00:00+1:00", std::nullopt},
        {"2024-03-01T12:00:00+24:00", std::nullopt},
        {"2024-03-01T12:00:00Z ", std::nullopt},
        {"24-03-01T12:00:00Z", std::nullopt},
        {"2024-03-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, instant] : cases) EXPECT_EQ(parse_rfc3339(text), instant) << text;
    // What is written reads back.
    const UtcInstant now = utc_now();
    // Both designators are tried on one clock reading, and equality covers the nanoseconds, so
    // every fraction digit must survive the trip.
    EXPECT_EQ(parse_rfc3339(rfc3339_text(now)), now);
    EXPECT_EQ(parse_rfc3339(rfc3339_text(now, UtcDesignator::Z)), now);
}

}  // namespace
}  // namespace arborix::utils
