// Bad input of every sort ends in a message: truncated and damaged texts,
// deep nesting, bytes that are not UTF-8, numbers out of range, and JSON values
// of any shape where records are expected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "record_test_support.hpp"
#include "service/record/json_parse.hpp"
#include "test_records.hpp"

namespace arborix::record::test {
namespace record_robustness_test {

using ::testing::MatchesRegex;

// Reads T from text the way a workspace file is read: parse, then the document path.
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
    // Failure can come from either stage. Syntax errors leave here with a line and column, while
    // errors from read_json describe a type or value without a position, and the tests below tell
    // the two apart by that.
    auto value = parse_json(text);
    if (!value) return std::unexpected(value.error());
    // The move selects the rvalue form of read_json. Passing value as an lvalue would take the
    // other path, which expect_value_or_message compares with this one.
    return read_json<T>(std::move(*value));
}

// The last character closes the root object and no whitespace follows it, so every proper prefix
// is incomplete JSON. The cut test depends on that.
const char* const scene_text = R"({"schemaVersion": 9, "camera": {"position": [1, 2, 3]},
    "nodes": {"crop": {"shape": {"mesh": {"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "indices": [0, 1, 2]}},
                       "color": [0.1, 0.2, 0.3]},
              "crop/leaf": {"shape": "cuboid", "parentPath": "crop", "active": false}},
    "environmentalDriver": {"mode": "dataIo", "solarPositionProfile": "solarPositionSpaV1",
                            "binding": ["weather", 3, "holdLast", {"by": "hand"}, "globalPpfd"]}})";

TEST(RecordRobustness, EveryCutOfADocumentGivesAMessage) {
    // Shows that the whole text is readable, so a failure below is due to the cut alone.
    ASSERT_TRUE(read_text<ModelScene>(scene_text));
    const std::string_view text = scene_text;
    // Starts at 0, the empty text, and stops before the full length, which would succeed.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        auto result = read_text<ModelScene>(text.substr(0, cut));
        ASSERT_FALSE(result) << cut;
        // MatchesRegex has to match the whole message, so the position must stand at its very end.
        EXPECT_THAT(result.error(), MatchesRegex(".+ at line [0-9]+ column [0-9]+")) << cut;
    }
}

TEST(RecordRobustness, DeepNestingIsRefusedWithoutRecursingDeeply) {
    const std::string deep_array = std::string(10000, '[') + std::string(10000, ']');
    // 127 open brackets are accepted and the 128th is refused, hence column 128.
    EXPECT_EQ(read_text<ModelScene>(deep_array).error(), "recursion limit exceeded at line 1 column 128");
    // This prefix is 68 characters long and opens 5 objects, so the 128th level is the 123rd
    // bracket: 68 + 123 = column 191. The brackets are never closed, so the limit must be reported
    // before the end of the text is.
    std::string deep_nodes = R"({"schemaVersion": 9, "nodes": {"a": {"shape": {"mesh": {"vertices": )";
    for (int i = 0; i < 10000; ++i) deep_nodes += "[";
    EXPECT_EQ(read_text<ModelScene>(deep_nodes).error(), "recursion limit exceeded at line 1 column 191");
    // Within the limit, nesting that a record does not expect is a type message.
    std::string nested = R"({"userParameterValues": )" + std::string(100, '[') + std::string(100, ']') + "}";
    // One object plus 100 arrays is 101 levels, so parsing succeeds and the message comes from
    // read_json, without a position.
    EXPECT_EQ(read_text<SimulationWorkspace>(nested).error(), "invalid type: sequence, expected a map");
}

TEST(RecordRobustness, BytesThatAreNotUtf8AndNumbersOutOfRange) {
    // The first two cases fail while parsing and name a column: 33 is the bad byte, 50 the last
    // character of 1e400. The others parse and are refused by read_json. Integers just past the
    // 64-bit ranges turn into floating point, so they give a type message, while -1 and 4294967296
    // (2^32) stay integers and give a value message.
    const std::pair<std::string, const char*> cases[] = {
        {"{\"schemaVersion\": 9, \"nodes\": {\"\xFF\": {}}}",
         "invalid unicode code point at line 1 column 33"},
        {"{\"schemaVersion\": 9, \"camera\": {\"position\": [1e400, 0, 0]}}",
         "number out of range at line 1 column 50"},
        {"{\"schemaVersion\": 18446744073709551616}",
         "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {"{\"schemaVersion\": -9223372036854775809}",
         "invalid type: floating point `-9.223372036854776e18`, expected u32"},
        {"{\"schemaVersion\": -1}", "invalid value: integer `-1`, expected u32"},
        {"{\"schemaVersion\": 9, \"nodes\": {\"a\": {\"shape\": {\"mesh\": {\"vertices\": [], \"indices\": [4294967296]}}}}}",
         "invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto result = read_text<ModelScene>(text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), message);
    }
}

// Any JSON value where a record is expected gives the record or a message.
Json random_value(std::mt19937& generator, int depth) {
    // Real field names let random objects get past the outermost record and reach nested readers.
    static const char* const keys[] = {"schemaVersion",
                                       "camera",
                                       "nodes",
                                       "environmentalDriver",
                                       "mode",
                                       "shape",
                                       "mesh",
                                       "vertices",
                                       "indices",
                                       "binding",
                                       "position",
                                       "x",
                                       "",
                                       "solarPositionProfile",
                                       "haurwitzProfile",
                                       "inputId",
                                       "userParameterValues",
                                       "solverSettings",
                                       "Euler",
                                       "stepSize",
                                       "formatSettings",
                                       "outputInterval"};
    static const char* const texts[] = {"disabled", "dataIo", "clearSky", "cuboid",     "mesh",
                                        "custom",   "linear", "holdLast", "haurwitzV1", "solarPositionSpaV1",
                                        "",         "x"};
    // At depth 0 only the scalar cases 0 to 5 can be drawn, which ends the recursion. Above that,
    // 6 gives an array and both 7 and 8 fall to default, so objects come up twice as often as
    // arrays.
    switch (generator() % (depth > 0 ? 9 : 6)) {
        case 0:
            return nullptr;
        case 1:
            return generator() % 2 == 0;
        case 2:
            return static_cast<std::uint64_t>(generator() % 12);
        case 3:
            // The cast comes before the negation because the generator's result is unsigned. A
            // remainder of 3 gives -4, and the range is -5 to -1.
            return -static_cast<std::int64_t>(generator() % 5) - 1;
        case 4:
            return 0.5 * static_cast<int>(generator() % 7);
        case 5:
            return texts[generator() % std::size(texts)];
        case 6: {
            Json array = Json::array();
            for (unsigned i = generator() % 5; i > 0; --i)
                array.push_back(random_value(generator, depth - 1));
            return array;
        }
        default: {
            Json object = Json::object();
            // Up to four assignments; a repeated key overwrites the earlier value, so the object
            // may end up with fewer members.
            for (unsigned i = generator() % 5; i > 0; --i)
                object[keys[generator() % std::size(keys)]] = random_value(generator, depth - 1);
            return object;
        }
    }
}

template <class T>
void expect_value_or_message(const Json& value) {
    // A const lvalue here and a temporary copy on the next line exercise both forms of read_json,
    // which must agree on success and on the exact message.
    auto argument = read_json<T>(value);
    auto document = read_json<T>(Json(value));
    // Must be fatal: below, document.error() is read on the strength of argument having failed.
    ASSERT_EQ(argument.has_value(), document.has_value()) << value.dump();
    if (!argument) {
        EXPECT_FALSE(argument.error().empty());
        EXPECT_EQ(argument.error(), document.error());
    } else {
        // What was read writes and reads again.
        EXPECT_TRUE(read_json<T>(json_value_of_text(write_json(*argument)))) << value.dump();
    }
}

TEST(RecordRobustness, ValuesOfAnyShapeGiveARecordOrAMessage) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 generator(5);
    for (int round = 0; round < 1500; ++round) {
        const Json value = random_value(generator, 5);
        expect_value_or_message<ModelScene>(value);
        expect_value_or_message<SimulationWorkspace>(value);
        expect_value_or_message<OutputConfig>(value);
        expect_value_or_message<EnvironmentalLightDriver>(value);
        expect_value_or_message<SceneObject>(value);
        expect_value_or_message<LightSimulationSettings>(value);
    }
}

TEST(RecordRobustness, DamagedDocumentsGiveARecordOrAMessage) {
    std::mt19937 generator(11);
    const std::string text = scene_text;
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = text;
        // Overwrites one to three bytes, keeping the length. Index 18 picks the literal's
        // terminating zero, so a NUL byte can be put in too; 19 must stay in step with the
        // literal's size.
        for (unsigned i = 1 + generator() % 3; i > 0; --i)
            damaged[generator() % damaged.size()] = "[]{}\",:0-9e.tfnx \xFF"[generator() % 19];
        auto result = read_text<ModelScene>(damaged);
        // Success is allowed, since a replaced byte may leave the document valid, for instance one
        // digit for another.
        if (!result) {
            EXPECT_FALSE(result.error().empty());
        }
    }
}

}  // namespace
}  // namespace arborix::record::test
