/*
 * Pins down what parse_json accepts, which value it builds and which message it gives on failure.
 * The tests lean on one contract: the result tests true when a value was read, and otherwise
 * error() holds a text ending in a line and column. Two tables fix exact messages and positions,
 * two lists sort texts into accepted and refused, and the rest check number kinds, key order,
 * repeated keys and string decoding. The last test feeds cut and randomly altered texts and checks
 * that whatever is refused still comes with a well-formed message.
 */
#include "service/record/json_parse.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "service/record/record.hpp"

namespace arborix::record {
namespace json_parse_test {

using ::testing::MatchesRegex;

// Gives one comparable string for both outcomes. A text that parses when it should fail yields
// "(parsed)", which shows up as a plain mismatch in the caller's EXPECT_EQ, and error() is read
// only when there is no value.
std::string error_of(std::string_view text) {
    auto parsed = parse_json(text);
    if (parsed) return "(parsed)";
    return parsed.error();
}

// Faults and their places, as the workspace files' readers report them.
TEST(JsonParse, ReportsFaultsWithLineAndColumn) {
    // The texts are std::string because some rows contain a NUL byte: std::string("[1,\0]", 5)
    // keeps five bytes, where a char pointer would end at the third. Columns count bytes from 1
    // and a newline sets the column back to 0. An exponent stops at the digit that takes it past
    // 2147483647: in 1e99999999999999 that is the tenth digit, column 2 + 10 = 12, while
    // 1e21474836470 still fits at column 12 and fails at 13. Leading zeros in the exponent don't
    // bring that point nearer.
    const std::pair<std::string, const char*> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"n", "EOF while parsing a value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulla", "trailing characters at line 1 column 5"},
        {"truz", "expected ident at line 1 column 4"},
        {"faz", "expected ident at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"+", "expected value at line 1 column 1"},
        {".0", "expected value at line 1 column 1"},
        {"\\0", "expected value at line 1 column 1"},
        {"]", "expected value at line 1 column 1"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"00", "invalid number at line 1 column 2"},
        {"[01]", "invalid number at line 1 column 3"},
        {"0x80", "trailing characters at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.a", "invalid number at line 1 column 3"},
        {"1.e1", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1a", "trailing characters at line 1 column 2"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {"1e2147483647", "number out of range at line 1 column 12"},
        {"1e99999999999999", "number out of range at line 1 column 12"},
        {"[1.5e+99999999999999]", "number out of range at line 1 column 16"},
        {"-1e000000000099999999999", "number out of range at line 1 column 23"},
        {"1e21474836470", "number out of range at line 1 column 13"},
        {"\"", "EOF while parsing a string at line 1 column 1"},
        {"\"lol", "EOF while parsing a string at line 1 column 4"},
        {"\"lol\"a", "trailing characters at line 1 column 6"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"{\"a\":\"\\u4\"}", "EOF while parsing a string at line 1 column 11"},
        {"[\"\\u12x4\"]", "invalid escape at line 1 column 7"},
        {"[\"\\u12\"]", "invalid escape at line 1 column 7"},
        {"\"\\uD800\\u12\"", "EOF while parsing a string at line 1 column 12"},
        {"{\"s\":\"\\uD800\"}", "unexpected end of hex escape at line 1 column 13"},
        {"[\"\\uD800\\n\"]", "unexpected end of hex escape at line 1 column 10"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[ ", "EOF while parsing a list at line 1 column 2"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1 \"abc", "expected `,` or `]` at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1,,2]", "expected value at line 1 column 4"},
        {"[]a", "trailing characters at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{ ", "EOF while parsing an object at line 1 column 2"},
        {"{1", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{ \"a\" ", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\" 1", "expected `:` at line 1 column 6"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1,\"b\" 2}", "expected `:` at line 1 column 12"},
        {"{\"a\\q\":1}", "invalid escape at line 1 column 5"},
        {"{}a", "trailing characters at line 1 column 3"},
        {"{\n  \"a\": [1,\n  2,\n]\n}", "trailing comma at line 4 column 1"},
        {"[1]\n\n  x", "trailing characters at line 3 column 3"},
        {std::string("[1,\0]", 5), "expected value at line 1 column 4"},
        {std::string("[1\0]", 4), "expected `,` or `]` at line 1 column 3"},
        {std::string("{}\0", 3), "trailing characters at line 1 column 3"},
        {std::string("\"a\0\"", 4),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\xC3\"", "invalid unicode code point at line 1 column 4"},
        {"\xC3\xA9", "expected value at line 1 column 1"},
        {"[\xEF\xBB\xBF]", "expected value at line 1 column 2"},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the trace
    // names the text that caused it.
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of(text), message);
    }
}

// The limit counts arrays and objects together, and the fault lies at the bracket that opens level
// 128.
TEST(JsonParse, RefusesNestingBeyond127Levels) {
    // The two sides of the boundary: 127 open brackets still give a value, one more is refused at
    // its own column, 128.
    EXPECT_TRUE(parse_json(std::string(127, '[') + std::string(127, ']')));
    EXPECT_EQ(error_of(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
    // A round adds six bytes and two levels, one object and one array. Level 128 is therefore
    // opened by the last byte of round 64, at column 64 * 6 = 384.
    std::string mixed;
    for (int i = 0; i < 5000; ++i) mixed += "{\"a\":[";
    EXPECT_EQ(error_of(mixed), "recursion limit exceeded at line 1 column 384");
    // The text also ends with its lists open, yet the limit has to be reported rather than the end
    // of input. So the parser must give up on the way down, before it has seen the other 9872
    // brackets, and closing them in the next check changes nothing.
    EXPECT_EQ(error_of(std::string(10000, '[')), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(error_of(std::string(10000, '[') + std::string(10000, ']')),
              "recursion limit exceeded at line 1 column 128");
}

// The record readers tell integers from floating point numbers by the kind stored here, so a
// number in the wrong kind would change which records can be read.
TEST(JsonParse, KeepsNumberKindsApart) {
    // The integers sit in pairs around the 64-bit limits: 18446744073709551615 is the largest
    // unsigned value and the next one no longer fits; -9223372036854775808 is the smallest signed
    // value and the one below it no longer fits. What doesn't fit becomes a double instead of
    // failing.
    auto value = parse_json(
        R"([0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808,
            -9223372036854775809, 2.0, 1e3, -0, -0.0, 1E-2, 5e-324, 1.7976931348623157e308])");
    ASSERT_TRUE(value) << value.error();
    const Json& v = *value;
    EXPECT_TRUE(v[0].is_number_unsigned());
    EXPECT_EQ(v[1].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE(v[2].is_number_float());
    // 2 to the power of 64 is exactly representable as a double, so the comparison can be exact.
    EXPECT_EQ(v[2].get<double>(), 18446744073709551616.0);
    // The library's is_number_integer is true for unsigned numbers as well, so the second
    // condition is what proves that -1 is held as a signed one.
    EXPECT_TRUE(v[3].is_number_integer() && !v[3].is_number_unsigned());
    EXPECT_EQ(v[4].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(v[5].is_number_float());
    // A fraction or an exponent makes a number floating point even when its value is whole, as
    // with 2.0 and 1e3.
    EXPECT_TRUE(v[6].is_number_float());
    EXPECT_TRUE(v[7].is_number_float());
    EXPECT_EQ(v[7].get<double>(), 1000.0);
    // Integers have no negative zero, so -0 has to be held as a double to keep its sign. As -0.0
    // == 0.0, the comparison can't show the sign and signbit has to.
    for (int i : {8, 9}) {
        ASSERT_TRUE(v[i].is_number_float()) << i;
        EXPECT_EQ(v[i].get<double>(), 0.0);
        EXPECT_TRUE(std::signbit(v[i].get<double>()));
    }
    EXPECT_EQ(v[10].get<double>(), 0.01);
    // The smallest positive double and, in the next line, the largest: neither may be rounded to
    // zero or refused as out of range.
    EXPECT_EQ(v[11].get<double>(), 5e-324);
    EXPECT_EQ(v[12].get<double>(), 1.7976931348623157e308);
}

// Key order matters beyond this test, since the record readers report the first bad value in byte
// order.
TEST(JsonParse, ObjectsKeepKeysInByteOrderAndTheLastDuplicate) {
    auto value =
        parse_json(R"({"timezone": "UTC", "b": 1, "B": 2, "é": 3, "a": {"x": 1}, "timezone": "Europe/Paris",
                              "a": [true]})");
    ASSERT_TRUE(value) << value.error();
    std::vector<std::string> keys;
    // In bytes, B (0x42) comes before a (0x61), and é begins with 0xC3, after the ASCII letters.
    // The two repeated keys appear once.
    for (const auto& [key, member] : value->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "timezone", "é"}));
    EXPECT_EQ((*value)["timezone"], "Europe/Paris");
    // The later value replaces the earlier one whole, even with another kind: the object under "a"
    // gives way to the array, with no merging.
    EXPECT_EQ((*value)["a"], Json::parse("[true]"));
}

// Strict reading refuses a key given twice in one object, at the second
// occurrence's closing quote; the same key in two objects is no repeat.
TEST(JsonParse, StrictReadingRefusesARepeatedKey) {
    // In the first row the second "a" opens at byte 8 and closes at byte 10, the column reported.
    // The escaped key k\" is compared and shown in its decoded form, k".
    const std::pair<std::string, const char*> cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {"{\n  \"schemaVersion\": 1,\n  \"schemaVersion\": 1\n}",
         "duplicate field `schemaVersion` at line 3 column 17"},
        // Keys inside strings, arrays and escapes do not count as keys.
        {R"({"x":"\"a\":","l":[{"a":1},{"a":2}],"k\"":1,"k\"":2})",
         "duplicate field `k\"` at line 1 column 49"},
        {R"([{"a":{"b":1,"b":[]}}])", "duplicate field `b` at line 1 column 16"},
    };
    // The same text goes through both modes, so the option alone makes the difference between
    // refusal and acceptance.
    for (const auto& [text, message] : cases) {
        auto strict = parse_json(text, {.refuse_repeated_keys = true});
        ASSERT_FALSE(strict) << text;
        EXPECT_EQ(strict.error(), message) << text;
        // The plain reading keeps the last.
        EXPECT_TRUE(parse_json(text)) << text;
    }
    // Here "a" occurs at the top level, in an object nested under it and in two list elements. The
    // keys seen must be kept per object: one shared set would refuse this text.
    auto distinct = parse_json(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", {.refuse_repeated_keys = true});
    ASSERT_TRUE(distinct) << distinct.error();
    EXPECT_EQ((*distinct)["b"][1]["a"], 2);
}

TEST(JsonParse, ReadsStringsEscapesAndAByteOrderMark) {
    // The byte order mark is skipped at the very start, even with a space after it. The fault
    // table has the same three bytes inside a list, where they are refused.
    auto value = parse_json(
        "\xEF\xBB\xBF [\"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t\", \"\\u00e9\\uD83C\\uDF31\", \"\xE2\x82\xAC\", \"\"]");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ((*value)[0], "a\"b\\c/\b\f\n\r\t");
    // The surrogate pair D83C DF31 joins to 0x10000 + 0xF000 + 0x331 = 0x1F331, which takes four
    // bytes in UTF-8. Written separately, the halves would not be valid UTF-8.
    EXPECT_EQ((*value)[1], "\xC3\xA9\xF0\x9F\x8C\xB1");
    EXPECT_EQ((*value)[2], "\xE2\x82\xAC");
    EXPECT_EQ((*value)[3], "");
}

// Accepted and refused texts in the manner of the JSONTestSuite (y_ must parse, n_ must not).
TEST(JsonParse, AcceptsOnlyJson) {
    // A huge exponent isn't a fault in itself: with a zero mantissa, or with a negative exponent,
    // the value simply ends at or near zero. The DEL byte 0x7F passes as well, because the ban on
    // raw control characters ends at 0x1F.
    const char* accepted[] = {
        "[]",
        "{}",
        "[[]]",
        "[null]",
        "[true,false]",
        " [1] ",
        "\t\n\r[1]\r\n",
        "-0",
        "0",
        "[1E+2]",
        "[1e-2]",
        "[-123.456e-789]",
        "[\"\\u0000\"]",
        "{\"\":0}",
        "{\"a\":{\"a\":{\"a\":[]}}}",
        "\"\\uDBFF\\uDFFF\"",
        "123456789012345678901234567890",
        "[0.0000000000000000000000000000001]",
        "[0e99999999999999]",
        "[-0.0E+99999999999999]",
        "[1e-99999999999999]",
        "\"\x7F\"",
        "{\"a\":1,\"a\":2}",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        auto parsed = parse_json(text);
        EXPECT_TRUE(parsed) << parsed.error();
    }
    // Besides the grammar faults, three rows hold bytes that look like UTF-8 but are not valid: C0
    // AF is an overlong form, ED A0 80 encodes a surrogate and F4 90 80 80 lies above U+10FFFF.
    const char* refused[] = {
        "[1,]",
        "[,]",
        "{\"a\":1,}",
        "[01]",
        "[-01]",
        "[1.]",
        "[.1]",
        "[+1]",
        "[0x1]",
        "[Infinity]",
        "[NaN]",
        "[-Infinity]",
        "['a']",
        "{'a':1}",
        "{a:1}",
        "[\"\\u00\"]",
        "[\"\\a\"]",
        "[\"\t\"]",
        "[tru]",
        "[nul]",
        "[True]",
        "/* c */ []",
        "[] // c",
        "[1 true]",
        "{\"a\" \"b\"}",
        "{\"a\"::1}",
        "[\"\\uDC00\"]",
        "[\"\\uD800\"]",
        "[\"\\uD800\\u0041\"]",
        "[1e]",
        "[1e+]",
        "[-]",
        "[--1]",
        "[1]]",
        "[[1]",
        "{\"a\":1}}",
        "\"a",
        "[\"a\"",
        "[\"\xC0\xAF\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xF4\x90\x80\x80\"]",
        "[\xFF]",
        "[1e309]",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        auto parsed = parse_json(text);
        ASSERT_FALSE(parsed);
        // MatchesRegex has to match the whole message, so nothing may follow the column number.
        // The assertion before it ends the test on a wrongly accepted text, for which there is no
        // error to read.
        EXPECT_THAT(parsed.error(), MatchesRegex(".* at line [0-9]+ column [0-9]+"));
    }
}

// Every cut of a document and random byte changes end in a value or a message.
TEST(JsonParse, TruncatedAndDamagedTextsGiveMessages) {
    const std::string document =
        R"({"simulation": {"simulationFrom": 0, "simulationTill": 10.5, "solver": "Euler",)"
        R"( "userParameterValues": {"a": 1e-7, "b": -2}, "names": ["x\u00e9", "\ud83c\udf31"]},)"
        R"( "flags": [true, false, null], "deep": [[[{"k": []}]]]})";
    // Proves the full text is good, so the failures below come from the cut alone.
    ASSERT_TRUE(parse_json(document));
    // The cut stops one byte short of the full length. The outer object closes with the last byte,
    // so no shorter prefix can be a complete value.
    for (std::size_t cut = 0; cut < document.size(); ++cut) {
        auto parsed = parse_json(std::string_view(document).substr(0, cut));
        ASSERT_FALSE(parsed) << cut;
        EXPECT_THAT(parsed.error(), MatchesRegex(".* at line 1 column [0-9]+")) << cut;
    }
    // The fixed seed, and plain remainders instead of a library distribution, give the same damage
    // on each run and standard library, so a failure can be repeated.
    std::mt19937 generator(7);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = document;
        const int changes = 1 + static_cast<int>(generator() % 3);
        for (int i = 0; i < changes; ++i)
            damaged[generator() % damaged.size()] = static_cast<char>(generator() % 256);
        auto parsed = parse_json(damaged);
        // Damage doesn't have to break the text: a digit may turn into another digit. Hence a
        // value is fine here, and only a refusal is examined. The line number is left open because
        // a changed byte may be a newline.
        if (!parsed) {
            EXPECT_THAT(parsed.error(), MatchesRegex(".* at line [0-9]+ column [0-9]+"));
        }
    }
}

}  // namespace
}  // namespace arborix::record
