/*
 * Pins down which texts the parsers of command line values accept, what they turn them into and
 * what they say when they refuse. A parser takes one argument's text and returns either the value
 * or an error message, so the tests check has_value() before they read one side or the other.
 * Number parsers are driven by tables of edge cases, enumerations and text by single checks. The
 * tests share no state and can run in any order.
 */
#include "cli/argument_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace arborix::cli {
namespace argument_values_test {

// CLI11's own unsigned conversion (strtoull, base 0) takes hexadecimal and
// octal texts, wraps negative values around and clamps overflow; these rows
// are the ones where it differs.
TEST(ArgumentValues, SeedIsAnyDecimalU64) {
    struct Case {
        const char* text;
        // No value means the text must be refused.
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"010", 10},  // decimal, not octal
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = parse_light_seed(c.text);
        // Stops the test on a mismatch, because the branches below read the value or the error
        // according to what the row expects, not what came back.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << (value ? "" : value.error());
        if (c.value) {
            EXPECT_EQ(*value, *c.value);
        } else {
            // The quotes belong to the search: for the empty text it looks for '', whereas a bare
            // empty string would be found in every message.
            EXPECT_NE(value.error().find(std::string("'") + c.text + "'"), std::string::npos)
                << value.error();
        }
    }
}

// Refusals come in two kinds. -1 and 18446744073709551615 are read as integers and reported as out
// of range; one more, 2^64, is already reported as no decimal integer.
TEST(ArgumentValues, RayCountIsTheWholeU32Range) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
        const char* message_part;
    };
    const Case cases[] = {
        {"0", 0u, ""},
        {"50000", 50000u, ""},
        {"4294967295", 4294967295u, ""},
        {"4294967296", std::nullopt, "4294967296 is not in 0..=4294967295"},
        {"-1", std::nullopt, "-1 is not in 0..=4294967295"},
        {"18446744073709551616", std::nullopt, "expected a decimal integer"},
        {"99999999999999999999", std::nullopt, "expected a decimal integer"},
        {"18446744073709551615", std::nullopt, "is not in 0..=4294967295"},
        {"0x10", std::nullopt, "expected a decimal integer"},
        {"12abc", std::nullopt, "expected a decimal integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = parse_ray_count(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(*value, *c.value);
        } else {
            EXPECT_NE(value.error().find(c.message_part), std::string::npos) << value.error();
        }
    }
}

// Nothing limits the range here: negative, infinite and NaN values pass. 1e400 lies above the
// largest double (about 1.8e308) and becomes infinity, where the integer parsers refuse overflow.
TEST(ArgumentValues, UpdateIntervalTakesEveryDoubleText) {
    EXPECT_EQ(*parse_update_interval("0.5"), 0.5);
    EXPECT_EQ(*parse_update_interval("-2.5e-3"), -2.5e-3);
    EXPECT_EQ(*parse_update_interval("+1E2"), 100.0);
    EXPECT_EQ(*parse_update_interval("inf"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(*parse_update_interval("-Infinity"), -std::numeric_limits<double>::infinity());
    // NaN compares unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*parse_update_interval("NaN")));
    EXPECT_TRUE(std::isnan(*parse_update_interval("nan")));
    EXPECT_EQ(*parse_update_interval("1e400"), std::numeric_limits<double>::infinity());
    // The whole text must be a decimal number. strtod alone would read "0x1p3" as 8, skip the
    // leading blank and stop quietly at the comma or the "s".
    for (const char* bad : {"", "abc", "0x1p3", " 1", "1,5", "1.0s"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_update_interval(bad).has_value());
    }
}

TEST(ArgumentValues, EnumerationsMatchExactly) {
    EXPECT_EQ(*parse_verbosity("quiet"), Verbosity::quiet);
    EXPECT_EQ(*parse_verbosity("normal"), Verbosity::normal);
    EXPECT_EQ(*parse_verbosity("detailed"), Verbosity::detailed);
    EXPECT_EQ(*parse_light_solver("cpu"), LightSolverChoice::cpu);
    EXPECT_EQ(*parse_light_solver(kGpuLightSolverText), LightSolverChoice::gpu);
    // No case folding, abbreviation or trimming: "norm" and "detail" are mere prefixes of accepted
    // words.
    for (const char* bad : {"Normal", "NORMAL", "norm", "quiet ", "", "detail"}) {
        SCOPED_TRACE(bad);
        const auto value = parse_verbosity(bad);
        ASSERT_FALSE(value.has_value());
        EXPECT_NE(value.error().find("possible values are quiet, normal, detailed"), std::string::npos);
    }
    for (const char* bad : {"CPU", "gpu", "auto", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_light_solver(bad).has_value());
    }
    // Verbosity levels compare by order, so the enumerators must stay sorted from least to most
    // output.
    EXPECT_LT(Verbosity::quiet, Verbosity::normal);
    EXPECT_LT(Verbosity::normal, Verbosity::detailed);
}

TEST(ArgumentValues, TextMustBeUtf8AndMessagesStayUtf8) {
    EXPECT_EQ(*parse_utf8_text("Bl\xC3\xA4tter.arbx"), "Bl\xC3\xA4tter.arbx");
    const auto bad = parse_utf8_text("bad\xFF.arbx");
    ASSERT_FALSE(bad.has_value());
    // The byte FF cannot occur in UTF-8; it is shown as U+FFFD (EF BF BD), which keeps the message
    // itself valid.
    EXPECT_EQ(bad.error(), "invalid UTF-8 in 'bad\xEF\xBF\xBD.arbx': text arguments must be valid UTF-8");
    // A refused number that carries invalid bytes is shown lossily too.
    const auto seed = parse_light_seed("1\xFF");
    ASSERT_FALSE(seed.has_value());
    EXPECT_NE(seed.error().find("'1\xEF\xBF\xBD'"), std::string::npos);
}

}  // namespace
}  // namespace arborix::cli
