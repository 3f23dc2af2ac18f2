/*
 * Checks the conversions between numbers and decimal text against tables of exact expected strings
 * and values. The formatting tests fix where each style changes from positional to exponent
 * notation, how it rounds, and how it writes signed zeros and non-finite values. The read-back
 * tests then feed the formatters' output to parse_double and require the very same value, with no
 * tolerance. The parsing tests cover accepted spellings, refused texts and the limits of each
 * type. The tests share only the two constants inf and nan, so they can run in any order.
 */
#include "core/utils/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

namespace arborix::utils {
namespace number_text_test {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One value with its expected text in each style. A null plain skips the literal comparison, used
// where the positional text would run to hundreds of digits; debug and rust must be set in every
// row.
struct FormatCase {
    double value;
    const char* plain;
    const char* debug;
    const char* rust;  // Rust source literal
};

TEST(NumberText, FormatsEveryStyle) {
    // The rows sit on both sides of the debug style's limits: 9999999999999998.0 stays positional
    // while 1e16 takes an exponent, and 1e-4 stays positional while 1.5e-5 does not. The plain
    // style never takes an exponent here, and it drops the ".0" that the other two keep on whole
    // numbers.
    const FormatCase cases[] = {
        {1.0, "1", "1.0", "1.0_f64"},
        {0.1, "0.1", "0.1", "0.1_f64"},
        {-3.0, "-3", "-3.0", "-3.0_f64"},
        {0.0, "0", "0.0", "0.0_f64"},
        {-0.0, "-0", "-0.0", "-0.0_f64"},
        {2.5e-7, "0.00000025", "2.5e-7", "2.5e-7_f64"},
        {1e20, "100000000000000000000", "1e20", "1e20_f64"},
        {1e16, "10000000000000000", "1e16", "1e16_f64"},
        {1e23, "100000000000000000000000", "1e23", "1e23_f64"},
        {-1.2345678901234567e19, "-12345678901234567000", "-1.2345678901234567e19",
         "-1.2345678901234567e19_f64"},
        {9007199254740994.0, "9007199254740994", "9007199254740994.0", "9007199254740994.0_f64"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0", "9999999999999998.0_f64"},
        {1e-4, "0.0001", "0.0001", "0.0001_f64"},
        {1.5e-5, "0.000015", "1.5e-5", "1.5e-5_f64"},
        {86400.0, "86400", "86400.0", "86400.0_f64"},
        {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004_f64"},
        {-2.25, "-2.25", "-2.25", "-2.25_f64"},
        {1.7976931348623157e308, nullptr, "1.7976931348623157e308", "1.7976931348623157e308_f64"},
        {5e-324, nullptr, "5e-324", "5e-324_f64"},
        {1e300, nullptr, "1e300", "1e300_f64"},
        {nan, "NaN", "NaN", "f64::NAN"},
        {inf, "inf", "inf", "f64::INFINITY"},
        {-inf, "-inf", "-inf", "f64::NEG_INFINITY"},
    };
    for (const auto& c : cases) {
        // The debug text names the row in a failure because, unlike plain, it is never null.
        SCOPED_TRACE(c.debug);
        if (c.plain) {
            EXPECT_EQ(format_plain(c.value), c.plain);
        }
        // Appended after a row's earlier cells, the same text, the cells kept.
        std::string row = "12,-0.5,";
        append_plain(row, c.value);
        // The expected cell comes from format_plain rather than the table, so the rows with a null
        // plain are checked here too.
        EXPECT_EQ(row, "12,-0.5," + format_plain(c.value));
        EXPECT_EQ(format_debug(c.value), c.debug);
        EXPECT_EQ(format_f64_literal(c.value), c.rust);
    }
}

TEST(NumberText, FormatsSinglePrecisionDebugAndFixedDecimals) {
    // The digits must be the shortest that identify the value as a float. Widened to double first,
    // 0.1f would need 0.10000000149011612 instead of 0.1.
    const std::pair<float, const char*> floats[] = {
        {0.1f, "0.1"},        {1.0f, "1.0"},   {-0.0f, "-0.0"},  {0.0f, "0.0"},
        {0.33333334f, "0.33333334"}, {1e20f, "1e20"}, {1e-5f, "1e-5"}, {1e16f, "1e16"},
        {1e-4f, "0.0001"},    {16777216.0f, "16777216.0"}, {3.4028235e38f, "3.4028235e38"},
        {1e-45f, "1e-45"},    {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : floats) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_debug_f32(value), text);
    }
    // The integer is the number of digits after the point, padded with zeros. With 0 decimals the
    // point goes too, and 0.5, an exact tie, rounds to the even 0. Negative zero keeps its sign,
    // and non-finite values ignore the digit count.
    const std::tuple<double, int, const char*> fixed[] = {
        {0.000001, 9, "0.000001000"}, {1.0000000260770321, 9, "1.000000026"}, {-0.0, 9, "-0.000000000"},
        {0.5, 0, "0"}, {2.5, 1, "2.5"}, {1e21, 2, "1000000000000000000000.00"},
        {nan, 9, "NaN"}, {inf, 9, "inf"}, {-inf, 3, "-inf"},
    };
    for (const auto& [value, decimals, text] : fixed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_fixed(value, decimals), text);
    }
}

TEST(NumberText, FormatsFixedDigitExponents) {
    // The integer counts the mantissa's digits after the point: 12345.678 with 2 is 1.2345678
    // times 10^4, hence 1.23e4. The exponent has no plus sign or zero padding, unlike printf's
    // 1.23e+04. Rounding starts from the exact binary value, not the shortest text, so 5e-324
    // (really about 4.9407e-324) gives 4.94e-324.
    const std::tuple<double, int, const char*> cases[] = {
        {1e300, 6, "1.000000e300"},
        {2e300, 6, "2.000000e300"},
        {1.5e-8, 3, "1.500e-8"},
        {-1.5e-8, 3, "-1.500e-8"},
        {12345.678, 2, "1.23e4"},
        {1.0, 6, "1.000000e0"},
        {0.0, 2, "0.00e0"},
        {-0.0, 1, "-0.0e0"},
        {-9.9996, 3, "-1.000e1"},        // rounding carries into the exponent
        {0.125, 1, "1.2e-1"},            // an exact tie rounds to even
        {0.375, 1, "3.8e-1"},
        {1.7976931348623157e308, 3, "1.798e308"},
        {5e-324, 2, "4.94e-324"},
        {123.0, 0, "1e2"},
        {nan, 6, "NaN"},
        {inf, 6, "inf"},
        {-inf, 3, "-inf"},
    };
    for (const auto& [value, decimals, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_exponent(value, decimals), text);
    }
}

TEST(NumberText, FormatsCappedPlainAndMatrixCells) {
    // From a magnitude of 1e100 the text changes to an exponent with six decimals. The two rows
    // just below still have 100 digits each: 1 and 99 zeros, or 16 digits and 84 zeros. Small
    // values have no such change in these rows, as 1.5e-7 stays positional.
    const std::pair<double, std::string> capped[] = {
        {1e300, "1.000000e300"},
        {-2.5e120, "-2.500000e120"},
        {1e100, "1.000000e100"},
        {-1e100, "-1.000000e100"},
        {1e99, "1" + std::string(99, '0')},
        {9.999999999999998e99, "9999999999999998" + std::string(84, '0')},
        {12345.678, "12345.678"},
        {0.0001, "0.0001"},
        {1.5e-7, "0.00000015"},
        {1.0, "1"},
        {-0.0, "-0"},
        {1.7976931348623157e308, "1.797693e308"},
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& [value, text] : capped) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_plain_capped(value), text);
    }
    // Zero of either sign is a bare 0. Other finite values are fixed from 1e-4 up to, but not
    // including, 1e4 in magnitude, and take an exponent outside that: 9999.0 gives 9999.000000,
    // 1e4 gives 1.000000e4.
    const std::pair<double, const char*> matrix[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.5, "0.500000"},
        {0.123456789, "0.123457"},
        {-12.5, "-12.500000"},
        {1.0, "1.000000"},
        {1e-4, "0.000100"},
        {9999.0, "9999.000000"},
        {1.2345678e-5, "1.234568e-5"},
        {25000.0, "2.500000e4"},
        {1e4, "1.000000e4"},
        {-3e-7, "-3.000000e-7"},
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& [value, text] : matrix) {
        SCOPED_TRACE(text);
        // The 6 sets the decimals of both forms: 0.123456789 becomes 0.123457 and 1.2345678e-5
        // becomes 1.234568e-5.
        EXPECT_EQ(format_fixed_or_exponent(value, 6), text);
    }
}

// The JSON styles against the texts the serde_json/ryu writers produce. The
// 64-bit layout differs from format_debug only in [1e-5, 1e-4).
TEST(NumberText, FormatsJsonFloats) {
    // NaN and the infinities become null because JSON has no number for them. 12345678901234567 is
    // odd and above 2^53, where doubles are 2 apart, so the literal itself is already ...568
    // before it is formatted.
    const std::pair<double, const char*> doubles[] = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-3.0, "-3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {12345678901234567.0, "1.2345678901234568e16"},
        {1e-4, "0.0001"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {9.99e-6, "9.99e-6"},
        {1e-7, "1e-7"},
        {-2.5e-7, "-2.5e-7"},
        {1e300, "1e300"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {0.30000000000000004, "0.30000000000000004"},
        {nan, "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& [value, text] : doubles) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_json(value), text);
    }
    EXPECT_EQ(format_debug(1.5e-5), "1.5e-5");  // the one range where the two styles part

    // The single-width layout has limits of its own: 1e12f is still positional and 1e13f is not,
    // whereas doubles stay positional up to 1e16. At the small end 1e-6f is positional and 1e-7f
    // is not.
    const std::pair<float, const char*> floats[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {0.85f, "0.85"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {3.4028235e38f, "3.4028235e38"},
        {1e-45f, "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [value, text] : floats) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_json_f32(value), text);
    }
}

TEST(NumberText, JsonTextsReadBackExactly) {
    // Includes the smallest subnormal, the smallest normal and the largest double, where a lost
    // digit or an early overflow would show.
    for (double v : {0.1, 1.0 / 3.0, 1e-300, 5e-324, 1.7976931348623157e308, -7.25e21, 2.2250738585072014e-308,
                     1.5e-5, 123456789.125}) {
        auto parsed = parse_double(format_json(v));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, v);
    }
    for (float v : {0.1f, 1.0f / 3.0f, 1e-40f, 3.4028235e38f, 0.85f, 1e-6f}) {
        auto parsed = parse_double(format_json_f32(v));
        ASSERT_TRUE(parsed);
        // Compared after narrowing, since the text holds only enough digits for a float: "0.1"
        // read as a double differs from 0.1f widened to double.
        EXPECT_EQ(static_cast<float>(*parsed), v);
    }
}

TEST(NumberText, PlainAndDebugTextsReadBackExactly) {
    // The extremes also put the parser through very long positional texts: 5e-324 in plain style
    // is a 5 behind 323 zeros after the point.
    const double values[] = {0.1, 1.0 / 3.0, 123456.789, 1e-300, 5e-324, 1.7976931348623157e308,
                             -7.25e21, 2.2250738585072014e-308};
    for (double v : values) {
        auto plain = parse_double(format_plain(v));
        auto debug = parse_double(format_debug(v));
        ASSERT_TRUE(plain && debug);
        EXPECT_EQ(*plain, v);
        EXPECT_EQ(*debug, v);
    }
}

TEST(NumberText, ParsesDecimalTexts) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Out-of-range numbers are results, not failures: 1e400 gives infinity and 1e-400 gives zero.
    // The whole text must be a number, so surrounding spaces and a dangling exponent are refused,
    // as are the hexadecimal and nan(123) forms that strtod accepts.
    const Case cases[] = {
        {"1", 1.0},       {"+1.5", 1.5},     {"-2", -2.0},      {".5", 0.5},
        {"5.", 5.0},      {"1e3", 1000.0},   {"1E-3", 0.001},   {"2.5e+2", 250.0},
        {"inf", inf},     {"-Infinity", -inf}, {"+INF", inf},   {"1e400", inf},
        {"-1e400", -inf}, {"1e-400", 0.0},   {"", std::nullopt}, {"+", std::nullopt},
        {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"nan(123)", std::nullopt},
        {"++1", std::nullopt}, {"+-1", std::nullopt}, {"1_000", std::nullopt}, {"1,5", std::nullopt},
        {"infinite", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_double(c.text), c.expected);
    }
    // NaN and negative zero stay out of the table because equality cannot check them: NaN differs
    // from itself, and -0.0 equals 0.0.
    auto parsed_nan = parse_double("NaN");
    ASSERT_TRUE(parsed_nan);
    EXPECT_TRUE(std::isnan(*parsed_nan));
    auto negative_zero = parse_double("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(NumberText, ParsesFloatTextsRoundedOnceToSingleWidth) {
    // 1 + 2^-24 is halfway between the floats 1 and 1 + 2^-23; this text lies
    // 5e-24 above it, so the nearest float is 1 + 2^-23. Through a double the
    // excess is lost (the double is exactly the halfway point) and the tie
    // rounds to 1.
    const char* just_above_halfway = "1.00000005960464477539063";
    EXPECT_EQ(parse_f32(just_above_halfway), 1.00000011920928955078125f);
    // Shows that the chosen text does tell the two routes apart; if both gave the same float, the
    // check above would prove nothing about single rounding.
    EXPECT_EQ(static_cast<float>(*parse_double(just_above_halfway)), 1.0f);

    struct Case {
        const char* text;
        std::optional<float> expected;
    };
    const float finf = std::numeric_limits<float>::infinity();
    // The limits are those of float: 3.5e38 is finite as a double but overflows here, and 1e-46 is
    // under half the smallest subnormal (about 1.4e-45), so it becomes zero.
    const Case cases[] = {
        {"-2.5", -2.5f},        {"+.5", 0.5f},        {"3.4028235e38", 3.4028235e38f},
        {"3.5e38", finf},       {"-1e39", -finf},     {"1e-46", 0.0f},
        {"1.4e-45", 1.4e-45f},  {"INF", finf},        {"x", std::nullopt},
        {"1.0f", std::nullopt}, {"1e", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_f32(c.text), c.expected);
    }
    auto parsed_nan = parse_f32("nan");
    ASSERT_TRUE(parsed_nan);
    EXPECT_TRUE(std::isnan(*parsed_nan));
}

TEST(NumberText, ParsesDecimalIntegers) {
    // The largest 64-bit value is read, and one more is refused instead of wrapping to 0.
    EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(parse_u64("+7"), 7u);
    EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parse_u64("-1"), std::nullopt);
    EXPECT_EQ(parse_u64("0x1"), std::nullopt);
    EXPECT_EQ(parse_u64(""), std::nullopt);
    EXPECT_EQ(parse_u64("1e3"), std::nullopt);
    // The negative range reaches one further than the positive, so these digits are valid with the
    // minus sign and refused without it, two lines below.
    EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parse_i64("-+1"), std::nullopt);
    EXPECT_EQ(parse_i64("+-1"), std::nullopt);
    EXPECT_EQ(parse_i64("-"), std::nullopt);
}

}  // namespace
}  // namespace arborix::utils
