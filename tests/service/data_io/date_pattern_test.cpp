/*
 * Checks the way from a letter pattern such as dd.MM.yyyy to values read out of text. A pattern is
 * turned into a strftime-style format, a text read with such a format gives fields or an error
 * message, and the fields are then asked for a date, a time of day or a timestamp. Failure can
 * show at two points: while reading, or later, when the fields do not make up the value asked for.
 * Some helpers here fold both into std::nullopt, so such an expectation does not tell which step
 * refused.
 */
#include "service/data_io/date_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arborix::data_io {
namespace date_pattern_test {

// The longest known run is taken first, and a point can belong to the run after it: in s.SSSS the
// .SSS becomes %.3f and the last S is left over as %f, while yyyyy gives %Y and a plain y. Quoted
// text is copied as it is, '' gives one quote inside or outside quotes, and an open quote runs to
// the end. A percent sign is doubled, quoted or not, or the reader would take it for the start of
// a field.
TEST(DatePatternToStrftime, ReplacesLetterRunsLongestFirst) {
    struct Case {
        const char* pattern;
        const char* strftime;
    };
    const Case cases[] = {
        {"dd.MM.yyyy", "%d.%m.%Y"},
        {"yyyy-MM-dd'T'HH:mm", "%Y-%m-%dT%H:%M"},
        {"h:mm a", "%-I:%M %p"},
        {"H:m", "%-H:%-M"},
        {"o''clock", "o'clock"},
        {"100%", "100%%"},
        {"'100%'", "100%%"},
        {"'It''s' h aaa", "It's %-I %P"},
        {"'yyyy'yyyy", "yyyy%Y"},
        {"d/M/yy", "%-d/%-m/%y"},
        {"EEEE, d MMMM yyyy", "%A, %-d %B %Y"},
        {"EEE MMM dd", "%a %b %d"},
        {"hh:mm:ss aa", "%I:%M:%S %p"},
        {"HH:mm:ss.SSS", "%H:%M:%S%.3f"},
        {"HH:mm:ss.SS", "%H:%M:%S%.f"},
        {"HH:mm:ss.S", "%H:%M:%S%.f"},
        {"HH:mm:ss:SSS", "%H:%M:%S:%f"},
        {"s.SSSS", "%-S%.3f%f"},
        {"ss SS S A", "%S %f %f %p"},
        {"yyyyy", "%Yy"},
        {"y E Q", "y E Q"},
        {"''", "'"},
        {"'open", "open"},
    };
    for (const Case& c : cases) EXPECT_EQ(date_pattern_to_strftime(c.pattern), c.strftime) << c.pattern;
}

std::optional<Timestamp> date_time(std::string_view text, std::string_view pattern) {
    auto fields = parse_datetime_fields(text, pattern);
    if (!fields) return std::nullopt;
    return fields->date_time();
}

// Seconds since 1970 of well-known instants (UTC), independent of the code.
TEST(ParseDatetimeFields, GivesTheKnownUnixTimesOfDatesAndTimes) {
    struct Case {
        const char* text;
        const char* pattern;
        std::int64_t seconds;
    };
    // The first entry can be checked by hand: 2024-03-01 is day 19783 after 1970-01-01, and 19783
    // * 86400 + 12 * 3600 = 1709294400. The entry with -1 pins that times before 1970 count
    // downwards instead of being refused.
    const Case cases[] = {
        {"2024-03-01 12:00", "%Y-%m-%d %H:%M", 1709294400},
        {"2024-02-29 00:00", "%Y-%m-%d %H:%M", 1709164800},
        {"2000-01-01T00:00:00", "%Y-%m-%dT%H:%M:%S", 946684800},
        {"29.2.2000 0:00", "%-d.%-m.%Y %-H:%M", 951782400},
        {"1969-12-31 23:59:59", "%Y-%m-%d %H:%M:%S", -1},
        {"1970-01-01 00:00", "%Y-%m-%d %H:%M", 0},
        {"9/9/2001 01:46:40", "%-m/%-d/%Y %H:%M:%S", 1000000000},
        {"Fri, 01 Mar 2024 12:00", "%a, %d %b %Y %H:%M", 1709294400},
        {"Friday 1 MARCH 2024 12:00 PM", "%A %-d %B %Y %I:%M %p", 1709294400},
        {"1.3.24 12:00", "%-d.%-m.%y %H:%M", 1709294400},
    };
    for (const Case& c : cases) {
        const auto stamp = date_time(c.text, c.pattern);
        ASSERT_TRUE(stamp) << c.text;
        EXPECT_EQ(stamp->seconds, c.seconds) << c.text;
        EXPECT_EQ(stamp->nanoseconds, 0u) << c.text;
    }
}

TEST(ParseDatetimeFields, TwelveHourClockNeedsTheMarker) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> seconds;
    };
    // On this clock 12 is the hour before 1, so 12:30 am is 30 * 60 = 1800 seconds and 12:00 PM is
    // 43200. Hours outside 1 to 12 give no time even with a marker.
    const Case cases[] = {
        {"12:00 AM", 0},
        {"12:30 am", 1800},
        {"12:00 PM", 12 * 3600},
        {"1:05 pm", 13 * 3600 + 300},
        {"11:59 PM", 86340},
        {"0:00 AM", std::nullopt},
        {"13:00 PM", std::nullopt},
    };
    for (const Case& c : cases) {
        auto fields = parse_datetime_fields(c.text, "%-I:%M %p");
        std::optional<std::uint32_t> seconds;
        if (fields && fields->time_of_day()) seconds = fields->time_of_day()->seconds;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    // Without the marker a 12-hour clock gives no time of day.
    EXPECT_FALSE(parse_datetime_fields("12:00", "%I:%M").value().time_of_day());
    // A 24-hour hour and a marker must agree.
    EXPECT_TRUE(parse_datetime_fields("13:00 PM", "%H:%M %p"));
    // The clash already fails the reading, before a time of day is asked for.
    EXPECT_FALSE(parse_datetime_fields("13:00 AM", "%H:%M %p"));
}

TEST(ParseDatetimeFields, DatesMustExistAndAgreeWithTheirWeekday) {
    const auto date_of = [](std::string_view text, std::string_view pattern) {
        auto fields = parse_datetime_fields(text, pattern);
        return fields ? fields->date() : std::nullopt;
    };
    EXPECT_EQ(date_of("2024-02-29", "%Y-%m-%d"), (utils::CivilDate{2024, 2, 29}));
    EXPECT_EQ(date_of("2023-02-29", "%Y-%m-%d"), std::nullopt);
    // 1900 is divisible by 100 but not by 400, so it had no 29 February.
    EXPECT_EQ(date_of("1900-02-29", "%Y-%m-%d"), std::nullopt);
    EXPECT_EQ(date_of("2024-04-31", "%Y-%m-%d"), std::nullopt);
    EXPECT_EQ(date_of("2024-13-01", "%Y-%m-%d"), std::nullopt);
    // 1 March 2024 was a Friday.
    EXPECT_EQ(date_of("Thu 2024-03-01", "%a %Y-%m-%d"), std::nullopt);
    EXPECT_EQ(date_of("Sep 2024", "%b %Y"), std::nullopt);  // no day
    // Two-digit years: 69-99 are the 1900s, 00-68 the 2000s.
    EXPECT_EQ(date_of("01/01/69", "%d/%m/%y"), (utils::CivilDate{1969, 1, 1}));
    EXPECT_EQ(date_of("01/01/68", "%d/%m/%y"), (utils::CivilDate{2068, 1, 1}));
    EXPECT_EQ(date_of("01/01/0", "%d/%m/%y"), (utils::CivilDate{2000, 1, 1}));
    // Month names in full or cut to three letters, any case.
    EXPECT_EQ(date_of("1 september 2024", "%d %B %Y"), (utils::CivilDate{2024, 9, 1}));
    EXPECT_EQ(date_of("1 SEP 2024", "%d %B %Y"), (utils::CivilDate{2024, 9, 1}));
    EXPECT_EQ(date_of("1 Sept 2024", "%d %b %Y"), std::nullopt);
    // Years with a sign may have more digits.
    EXPECT_EQ(date_of("-0044-03-15", "%Y-%m-%d"), (utils::CivilDate{-44, 3, 15}));
    EXPECT_EQ(date_of("+12024-01-01", "%Y-%m-%d"), (utils::CivilDate{12024, 1, 1}));
    // Unsigned years have at most four digits, so digits may run on into the month.
    EXPECT_EQ(date_of("20240301", "%Y%m%d"), (utils::CivilDate{2024, 3, 1}));
}

// %f reads one to three digits as a fraction of a second.
TEST(ParseDatetimeFields, PlainFractionDigitsAreTenthsHundredthsOrThousandths) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> nanoseconds;
    };
    const Case cases[] = {
        {"12:00:00:5", 500'000'000},  {"12:00:00:50", 500'000'000}, {"12:00:00:500", 500'000'000},
        {"12:00:00:050", 50'000'000}, {"12:00:00:007", 7'000'000},  {"12:00:00:5000", std::nullopt},
        {"12:00:00:", std::nullopt},  {"12:00:00:x", std::nullopt},
    };
    for (const Case& c : cases) {
        // The format comes from the pattern converter, which turns :SSS into :%f, so this also
        // checks that the two functions fit together.
        auto fields = parse_datetime_fields(c.text, date_pattern_to_strftime("HH:mm:ss:SSS"));
        std::optional<std::uint32_t> nanoseconds;
        // value() throws when the fields hold no time of day, so a nullopt compared below can come
        // only from a failed reading.
        if (fields) nanoseconds = fields->time_of_day().value().nanoseconds;
        EXPECT_EQ(nanoseconds, c.nanoseconds) << c.text;
    }
    // A fraction read twice must be the same both times.
    EXPECT_TRUE(parse_datetime_fields("5 500", "%f %f"));
    // A lone 5 is 500 ms and equals 500, but 4 is 400 ms.
    EXPECT_FALSE(parse_datetime_fields("5 4", "%f %f"));
}

TEST(ParseDatetimeFields, PointFractionsAndSeconds) {
    const auto time_of = [](std::string_view text, std::string_view pattern) {
        auto fields = parse_datetime_fields(text, pattern);
        return fields ? fields->time_of_day() : std::nullopt;
    };
    EXPECT_EQ(time_of("08:15:30.25", "%H:%M:%S%.f"), (TimeOfDay{8 * 3600 + 15 * 60 + 30, 250'000'000}));
    // Digits past the ninth are accepted but do not count.
    EXPECT_EQ(time_of("08:15:30.123456789123", "%H:%M:%S%.f"), (TimeOfDay{29730, 123'456'789}));
    EXPECT_EQ(time_of("08:15:30", "%H:%M:%S%.f"), (TimeOfDay{29730, 0}));
    EXPECT_EQ(time_of("08:15:30.125", "%H:%M:%S%.3f"), (TimeOfDay{29730, 125'000'000}));
    // %.3f wants three digits, whereas %.f above also takes two, twelve or no fraction at all.
    EXPECT_EQ(time_of("08:15:30.12", "%H:%M:%S%.3f"), std::nullopt);
    // Seconds default to 0; 60 is a leap second; a fraction needs seconds.
    EXPECT_EQ(time_of("08:15", "%H:%M"), (TimeOfDay{29700, 0}));
    // 86400 is one past 86399, the last ordinary second of a day, so users of this value must
    // allow for it.
    EXPECT_EQ(time_of("23:59:60", "%H:%M:%S"), (TimeOfDay{86400, 0}));
    EXPECT_EQ(time_of("08:15.5", "%H:%M%.f"), std::nullopt);
    EXPECT_EQ(time_of("08", "%H"), std::nullopt);
}

TEST(ParseDatetimeFields, TheWholeTextMustBeRead) {
    EXPECT_EQ(parse_datetime_fields("2024-03-01 x", "%Y-%m-%d").error(), "trailing input");
    EXPECT_EQ(parse_datetime_fields("2024-03", "%Y-%m-%d").error(), "premature end of input");
    EXPECT_EQ(parse_datetime_fields("2024/03/01", "%Y-%m-%d").error(), "input contains invalid characters");
    EXPECT_EQ(parse_datetime_fields("2024-00-01", "%Y-%m-%d").error(), "input is out of range");
    EXPECT_EQ(parse_datetime_fields("x", "%Q").error(), "bad or unsupported format string");
    EXPECT_EQ(parse_datetime_fields("x", "x%").error(), "bad or unsupported format string");
    // White space in the pattern takes any run of white space, also none.
    EXPECT_TRUE(parse_datetime_fields("2024-03-01   12:00", "%Y-%m-%d %H:%M"));
    // %d takes at most two digits, so 0112:00 splits into day 01 and hour 12.
    EXPECT_TRUE(parse_datetime_fields("2024-03-0112:00", "%Y-%m-%d %H:%M"));
    EXPECT_TRUE(parse_datetime_fields("100% 5", "100%% %-H"));
}

}  // namespace
}  // namespace arborix::data_io
