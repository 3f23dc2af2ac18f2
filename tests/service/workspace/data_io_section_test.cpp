/*
 * Pins the JSON form of the workspace's data inputs and outputs: which texts are read, which
 * defaults fill the gaps, which exact message a bad text gives and which text is written back.
 * Small builders produce a valid input or output, and a test appends keys or elements to vary one
 * thing at a time. The tests work from the whole section down to time settings, inputs and
 * outputs. Inputs read as an object or an array, while an output reads only as an object and may
 * lose a part of itself without an error. Round trips compare values, or the written text where
 * NaN is involved.
 */
#include "service/workspace/data_io_section.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "tests/service/record/record_test_support.hpp"

namespace arborix::workspace {
namespace data_io_section_test {

using record::write_json;
using record::test::error_reading;
using record::test::must_read;

// The first piece needs the ~ delimiter because "Point (.)" contains a parenthesis followed by a
// quote, which would end a plain raw string early. The compiler joins the two pieces into one
// text.
constexpr std::string_view format_settings_text =
    R"~({"headerRows": 1, "delimiter": "Tab", "decimalSeparator": "Point (.)", "extractTitles": true,)~"
    R"( "extractTitlesRow": 1, "extractUnits": false, "extractUnitsRow": 2})";
// This is the array form, while the format settings above use the object form, so an input built
// from both constants exercises the two forms together. Its nine elements must stay in declared
// order, as nothing else tells them apart.
constexpr std::string_view time_settings_text =
    R"([0, false, 1, "dd/MM/yyyy", false, 1, "HH:mm:ss", 0, "s"])";

// An input object with the required keys and `extra` after them (a repeated key keeps its last value).
std::string input_text(std::string_view extra = {}) {
    // Doubled braces are literal braces to fmt, and single pairs are filled in. The last two
    // placeholders take the separator and the extra keys, so an empty `extra` leaves no dangling
    // comma. Since a later key replaces an earlier one, `extra` can also override a required key:
    // passing a "name" of 1 turns the valid name into a bad one.
    return fmt::format(R"({{"id": "input-1", "name": "Weather", "formatSettings": {}, "timeSettings": {},)"
                       R"( "columnUnits": ["d", "°C"], "columnTitles": ["day", "T"]{}{}}})",
                       format_settings_text, time_settings_text, extra.empty() ? "" : ", ", extra);
}

// An input array: id, name, type, filePath, fileName, then the required records and lists, then `rest`.
std::string input_array(std::string_view rest = {}) {
    // Without `rest` the array has nine elements, the fewest an input accepts. Elements in `rest`
    // continue at the tenth place with the object settings, then the raw file content, the
    // file-exists flag and the parsed columns.
    return fmt::format(R"(["input-2", "Mesh", "object3d", null, null, {}, {}, [], []{}{}])",
                       format_settings_text, time_settings_text, rest.empty() ? "" : ", ", rest);
}

// An output object with the required keys and `extra` after them.
std::string output_text(std::string_view extra = {}) {
    // None of the keys of the simulation or calibration part is present here, nor are the four
    // analysis blocks, so a test sees their defaults unless `extra` names them.
    return fmt::format(
        R"({{"id": "output-1", "name": "Output 1", "type": "Simulation", "filePath": "out.csv",)"
        R"~( "formatSettings": {{"delimiter": "Comma (,)"}}, "enabled": true{}{}}})~",
        extra.empty() ? "" : ", ", extra);
}

TEST(DataIOSection, ReadsTheObjectAndTheArrayForm) {
    // The unknown key "counter" is ignored, so the result equals an empty section.
    EXPECT_EQ(must_read<DataIOWorkspace>(R"({"inputs": [], "outputs": [], "counter": 3})"),
              DataIOWorkspace{});
    EXPECT_EQ(must_read<DataIOWorkspace>("[[], []]"), DataIOWorkspace{});
    // One text mixes the forms: the section is an array, its first input an object and its second
    // an array. The output has to be an object, because outputs have no array form.
    const auto section = must_read<DataIOWorkspace>(
        fmt::format(R"([[{}, {}], [{}]])", input_text(), input_array(), output_text()));
    ASSERT_EQ(section.inputs.size(), 2u);
    EXPECT_EQ(section.inputs[1].input_type, InputType::Object3d);
    ASSERT_EQ(section.outputs.size(), 1u);
    // Empty lists are still written. Both keys are required on reading, so leaving them out would
    // make an empty section unreadable.
    EXPECT_EQ(write_json(DataIOWorkspace{}), R"({"inputs":[],"outputs":[]})");
}

TEST(DataIOSection, FailuresGiveTheReadersMessages) {
    // The texts are std::string because some are built at run time, and a plain pointer into such
    // a temporary would dangle. A single bad element fails the whole section, even when the input
    // before it is good, and the inner message comes through unchanged, with no path to the
    // element. In the "timeSettings" case the extra object replaces the valid array as a whole, so
    // the missing unit is not filled in from the earlier value.
    const std::pair<std::string, const char*> cases[] = {
        {"{}", "missing field `inputs`"},
        {R"({"inputs": []})", "missing field `outputs`"},
        {R"({"outputs": []})", "missing field `inputs`"},
        {"[]", "invalid length 0, expected struct DataIOWorkspace with 2 elements"},
        {"[[]]", "invalid length 1, expected struct DataIOWorkspace with 2 elements"},
        {"[[], [], []]", "invalid length 3, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct DataIOWorkspace"},
        {R"({"inputs": 5, "outputs": []})", "invalid type: integer `5`, expected a sequence"},
        {R"({"inputs": [5], "outputs": []})", "invalid type: integer `5`, expected struct InputConfig"},
        {R"({"inputs": [], "outputs": [[]]})", "invalid type: sequence, expected struct OutputConfig"},
        {R"({"inputs": [], "outputs": [null]})", "invalid type: null, expected struct OutputConfig"},
        {fmt::format(
             R"({{"inputs": [{}], "outputs": []}})",
             input_text(R"("timeSettings": {"independentVariableColumnIndex": 0, "dateColumnEnabled": false,)"
                        R"( "dateColumnIndex": 1, "dateFormat": "", "timeColumnEnabled": false,)"
                        R"( "timeColumnIndex": 1, "timeFormat": "", "decimalTime": 0})")),
         "missing field `decimalTimeUnit`"},
        {fmt::format(R"({{"inputs": [{}, {}], "outputs": []}})", input_text(), input_text(R"("name": 1)")),
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<DataIOWorkspace>(text), message);
    }
}

TEST(TimeSettings, AliasesReadLikeTheMainKeysAndAreNeverWritten) {
    // Only the three column indexes have a shorter alias; the other six keys are the same in both
    // texts. The values 2, 3 and 4 differ so that a mix-up between the indexes would show.
    const auto main_keys = must_read<TimeSettings>(
        R"({"independentVariableColumnIndex": 2, "dateColumnEnabled": true, "dateColumnIndex": 3,
            "dateFormat": "yyyy-MM-dd", "timeColumnEnabled": true, "timeColumnIndex": 4, "timeFormat": "HH:mm",
            "decimalTime": 5, "decimalTimeUnit": "weeks"})");
    const auto aliases = must_read<TimeSettings>(
        R"({"independentVariableColumn": 2, "dateColumnEnabled": true, "dateColumn": 3,
            "dateFormat": "yyyy-MM-dd", "timeColumnEnabled": true, "timeColumn": 4, "timeFormat": "HH:mm",
            "decimalTime": 5, "decimalTimeUnit": "weeks"})");
    EXPECT_EQ(aliases, main_keys);
    EXPECT_EQ(main_keys, (TimeSettings{2, true, 3, "yyyy-MM-dd", true, 4, "HH:mm", 5.0, "weeks"}));
    // Whichever key was read, the longer one is written. The decimal time was given as the integer
    // 5 but is held as a double, so it comes out as 5.0.
    EXPECT_EQ(
        write_json(aliases),
        R"({"independentVariableColumnIndex":2,"dateColumnEnabled":true,"dateColumnIndex":3,)"
        R"("dateFormat":"yyyy-MM-dd","timeColumnEnabled":true,"timeColumnIndex":4,"timeFormat":"HH:mm",)"
        R"("decimalTime":5.0,"decimalTimeUnit":"weeks"})");
    // A new input's time settings.
    EXPECT_EQ(
        write_json(TimeSettings{}),
        R"({"independentVariableColumnIndex":0,"dateColumnEnabled":false,"dateColumnIndex":1,)"
        R"("dateFormat":"dd/MM/yyyy","timeColumnEnabled":false,"timeColumnIndex":1,"timeFormat":"HH:mm:ss",)"
        R"("decimalTime":0.0,"decimalTimeUnit":"s"})");
}

TEST(TimeSettings, FailuresGiveTheReadersMessages) {
    // The text has no outer braces, so that each case can append one more key before closing the
    // object.
    const std::string full =
        R"("independentVariableColumnIndex": 0, "dateColumnEnabled": false,)"
        R"( "dateColumnIndex": 1, "dateFormat": "", "timeColumnEnabled": false,)"
        R"( "timeColumnIndex": 1, "timeFormat": "", "decimalTime": 0, "decimalTimeUnit": "s")";
    // An alias beside its main key is a duplicate, even with an equal value, and the message names
    // the main key. Repeating the main key itself is no duplicate: the later value wins, which is
    // why "dateColumnIndex" given again as 1.0 fails on its type instead. Indexes must be written
    // as non-negative integers, so 1.0 and -1 are refused with different messages, while the
    // decimal time accepts the integer 0.
    const std::pair<std::string, const char*> cases[] = {
        {"{" + full + R"(, "timeColumn": 1})", "duplicate field `timeColumnIndex`"},
        {"{" + full + R"(, "dateColumn": 1})", "duplicate field `dateColumnIndex`"},
        {"{" + full + R"(, "independentVariableColumn": 0})",
         "duplicate field `independentVariableColumnIndex`"},
        {"{" + full + R"(, "dateColumnIndex": 1.0})", "invalid type: floating point `1.0`, expected usize"},
        {"{" + full + R"(, "timeColumnIndex": -1})", "invalid value: integer `-1`, expected usize"},
        {"{" + full + R"(, "decimalTime": "0"})", "invalid type: string \"0\", expected f64"},
        {"{" + full + R"(, "dateFormat": null})", "invalid type: null, expected a string"},
        {"{}", "missing field `independentVariableColumnIndex`"},
        {R"({"independentVariableColumnIndex": 0})", "missing field `dateColumnEnabled`"},
        {R"([0, false, 1, "", false, 1, "", 0])",
         "invalid length 8, expected struct TimeSettings with 9 elements"},
        {R"([0, false, 1, "", false, 1, "", 0, "s", 1])",
         "invalid length 10, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct TimeSettings"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<TimeSettings>(text), message);
    }
    // The positional form knows no aliases: nine elements in declared order.
    EXPECT_EQ(must_read<TimeSettings>(R"([3, true, 4, "d", true, 5, "t", 1.5, "h"])"),
              (TimeSettings{3, true, 4, "d", true, 5, "t", 1.5, "h"}));
}

TEST(InputConfig, ReadsTheObjectFormWithItsDefaultsAndOptionalKeys) {
    // The text has no "inputType", so the input falls back to a text file. The absent file path,
    // file name and later optional keys are read as no value.
    const auto input = must_read<InputConfig>(input_text());
    EXPECT_EQ(input.input_type, InputType::TextFile);
    EXPECT_EQ(input.file_path, std::nullopt);
    EXPECT_EQ(input.file_name, std::nullopt);
    EXPECT_EQ(input.format_settings, (FormatSettings{1, "Tab", "Point (.)", true, 1, false, 2}));
    EXPECT_EQ(input.time_settings, (TimeSettings{0, false, 1, "dd/MM/yyyy", false, 1, "HH:mm:ss", 0.0, "s"}));
    EXPECT_EQ(input.column_units, (std::vector<std::string>{"d", "°C"}));
    EXPECT_EQ(input.object_settings, std::nullopt);
    EXPECT_EQ(input.file_exists, std::nullopt);
    EXPECT_EQ(input.parsed_columns, std::nullopt);
    // Written back: "filePath" as null, no "fileName" and none of the transient keys.
    EXPECT_EQ(
        write_json(input),
        R"({"id":"input-1","name":"Weather","inputType":"textFile","filePath":null,)"
        R"~("formatSettings":{"headerRows":1,"delimiter":"Tab","decimalSeparator":"Point (.)",)~"
        R"("extractTitles":true,"extractTitlesRow":1,"extractUnits":false,"extractUnitsRow":2},)"
        R"("timeSettings":{"independentVariableColumnIndex":0,"dateColumnEnabled":false,"dateColumnIndex":1,)"
        R"("dateFormat":"dd/MM/yyyy","timeColumnEnabled":false,"timeColumnIndex":1,"timeFormat":"HH:mm:ss",)"
        R"("decimalTime":0.0,"decimalTimeUnit":"s"},"columnUnits":["d","°C"],"columnTitles":["day","T"]})");

    // A variant can be given as a string or as an object whose single key is its name and whose
    // value is null.
    EXPECT_EQ(must_read<InputConfig>(input_text(R"("inputType": {"object3d": null})")).input_type,
              InputType::Object3d);
    // Null means no value, the same as an absent key, whereas false is a value that is held. The
    // expectations keep these two apart.
    EXPECT_EQ(must_read<InputConfig>(input_text(R"("fileExists": null)")).file_exists, std::nullopt);
    EXPECT_EQ(must_read<InputConfig>(input_text(R"("fileExists": false)")).file_exists, false);
    EXPECT_EQ(must_read<InputConfig>(input_text(R"("formatSettings": [0, "Pipe", "x", false, 0, false, 0])"))
                  .format_settings.delimiter,
              "Pipe");
    // An empty object and an empty array both give object settings that exist but hold no point,
    // which is different from having none. They are therefore written as an empty object. The
    // searched text ends with the input's own closing brace, which also proves that no later
    // optional key follows.
    for (const char* empty : {R"("objectSettings": {})", R"("objectSettings": [])"}) {
        const auto object = must_read<InputConfig>(input_text(empty));
        EXPECT_EQ(object.object_settings, ObjectInputSettings{});
        EXPECT_NE(write_json(object).find(R"(,"objectSettings":{}})"), std::string::npos);
    }
    // Columns may differ in length and may be empty, and integers are read as doubles.
    const auto parsed = must_read<InputConfig>(input_text(R"("parsedColumns": [[1, 2.5, -3], [], [4]])"));
    EXPECT_EQ(parsed.parsed_columns, (std::vector<std::vector<double>>{{1.0, 2.5, -3.0}, {}, {4.0}}));
}

TEST(InputConfig, WritesEveryKeyThatHoldsAValueInDeclaredOrder) {
    // Fields that are not set here keep the defaults of a new input, and these appear in the
    // expected text too, such as the comma delimiter and a single header row.
    InputConfig input;
    input.id = "input-7";
    input.name = "Mesh \"A\"";
    input.input_type = InputType::Object3d;
    input.file_path = "meshes/a.obj";
    input.file_name = "a.obj";
    // The base point is left empty and its key is not written. The coordinates are 32-bit floats
    // and are written with the fewest digits that identify them as such: 0.1f gives 0.1, not the
    // longer decimal it would show after widening to double.
    input.object_settings = ObjectInputSettings{std::nullopt, ObjectPoint{0.1f, -2.0f, 1e-7f}};
    input.raw_file_content = "v 0 0 0\n";
    input.file_exists = true;
    input.parsed_columns = std::vector<std::vector<double>>{{0.5}};
    EXPECT_EQ(
        write_json(input),
        R"({"id":"input-7","name":"Mesh \"A\"","inputType":"object3d","filePath":"meshes/a.obj",)"
        R"~("fileName":"a.obj","formatSettings":{"headerRows":1,"delimiter":"Comma (,)",)~"
        R"~("decimalSeparator":"Point (.)","extractTitles":false,"extractTitlesRow":1,"extractUnits":false,)~"
        R"("extractUnitsRow":1},"timeSettings":{"independentVariableColumnIndex":0,"dateColumnEnabled":false,)"
        R"("dateColumnIndex":1,"dateFormat":"dd/MM/yyyy","timeColumnEnabled":false,"timeColumnIndex":1,)"
        R"("timeFormat":"HH:mm:ss","decimalTime":0.0,"decimalTimeUnit":"s"},"columnUnits":[],)"
        R"("columnTitles":[],"objectSettings":{"tipPoint":[0.1,-2.0,1e-7]},"rawFileContent":"v 0 0 0\n",)"
        R"("fileExists":true,"parsedColumns":[[0.5]]})");
    // Equality works for this round trip because every number in the input is finite.
    EXPECT_EQ(must_read<InputConfig>(write_json(input)), input);
}

TEST(InputConfig, ThePositionalFormTakesNineToThirteenElements) {
    // The four trailing elements may be left out, and each then reads as no value.
    const auto nine = must_read<InputConfig>(input_array());
    EXPECT_EQ(nine.input_type, InputType::Object3d);
    EXPECT_EQ(nine.object_settings, std::nullopt);
    EXPECT_EQ(nine.raw_file_content, std::nullopt);
    EXPECT_EQ(nine.file_exists, std::nullopt);
    EXPECT_EQ(nine.parsed_columns, std::nullopt);
    // The object settings are themselves given as an array here, base point first and tip point
    // second, with null for a point that is not set.
    const auto thirteen = must_read<InputConfig>(input_array(R"([[1, 2, 3], null], "text", true, [[1]])"));
    EXPECT_EQ(thirteen.object_settings, (ObjectInputSettings{ObjectPoint{1, 2, 3}, std::nullopt}));
    EXPECT_EQ(thirteen.raw_file_content, "text");
    EXPECT_EQ(thirteen.file_exists, true);
    EXPECT_EQ(thirteen.parsed_columns, (std::vector<std::vector<double>>{{1.0}}));
    // An explicit null in the tenth place reads the same as leaving that element out.
    EXPECT_EQ(must_read<InputConfig>(input_array("null, null")).object_settings, std::nullopt);

    // For a short array the message gives the index of the first element that is missing and has
    // no default. So ["a"] reports 1, but ["a", "b"] reports 3, just as three elements do, because
    // the input type in the third place can be defaulted. Cutting five characters off the
    // nine-element text removes its last list with the comma and the bracket, and the added
    // bracket closes an array of eight. Past thirteen elements the total is reported, whatever the
    // extra element holds.
    const std::pair<std::string, const char*> cases[] = {
        {"[]", "invalid length 0, expected struct InputConfig with 13 elements"},
        {R"(["a"])", "invalid length 1, expected struct InputConfig with 13 elements"},
        {R"(["a", "b"])", "invalid length 3, expected struct InputConfig with 13 elements"},
        {R"(["a", "b", "textFile"])", "invalid length 3, expected struct InputConfig with 13 elements"},
        {R"(["a", "b", "textFile", null])", "invalid length 4, expected struct InputConfig with 13 elements"},
        {R"(["a", "b", "textFile", null, null])",
         "invalid length 5, expected struct InputConfig with 13 elements"},
        {input_array().substr(0, input_array().size() - 5) + "]",
         "invalid length 8, expected struct InputConfig with 13 elements"},
        {input_array("null, null, null, null, null"), "invalid length 14, expected fewer elements in array"},
        {input_array("null, null, null, null, 1"), "invalid length 14, expected fewer elements in array"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<InputConfig>(text), message);
    }
}

TEST(InputConfig, FailuresGiveTheReadersMessages) {
    // Values that are present are read before missing keys are looked for: the text without "name"
    // but with an empty "formatSettings" array reports the array. Once the values are good, the
    // first missing key in declared order is named. For "inputType" the variant name is checked
    // before its content, so "Object3d" with the value 1 is an unknown variant, not a wrong unit.
    // A point with two coordinates and one with four fail with different messages, since the first
    // runs out of elements and the second has some left over.
    const std::pair<std::string, const char*> cases[] = {
        {input_text(R"("inputType": null)"), "invalid type: null, expected string or map"},
        {input_text(R"("inputType": 3)"), "invalid type: integer `3`, expected string or map"},
        {input_text(R"("inputType": ["textFile"])"), "invalid type: sequence, expected string or map"},
        {input_text(R"("inputType": {"object3d": 1})"), "invalid type: integer `1`, expected unit"},
        {input_text(R"("inputType": {})"), "invalid value: map, expected map with a single key"},
        {input_text(R"("inputType": {"object3d": null, "textFile": null})"),
         "invalid value: map, expected map with a single key"},
        {input_text(R"("inputType": "Object3d")"),
         "unknown variant `Object3d`, expected `textFile` or `object3d`"},
        {input_text(R"("inputType": {"Object3d": 1})"),
         "unknown variant `Object3d`, expected `textFile` or `object3d`"},
        {R"({"id": "a", "formatSettings": [], "timeSettings": [], "columnUnits": []})",
         "invalid length 0, expected struct FormatSettings with 7 elements"},
        {R"({"id": "a", "columnUnits": []})", "missing field `name`"},
        {fmt::format(R"({{"id": "a", "formatSettings": {}, "timeSettings": {}, "columnUnits": []}})",
                     format_settings_text, time_settings_text),
         "missing field `name`"},
        {fmt::format(
             R"({{"id": "a", "name": "b", "formatSettings": {}, "timeSettings": {}, "columnUnits": []}})",
             format_settings_text, time_settings_text),
         "missing field `columnTitles`"},
        {input_text(R"("filePath": 5)"), "invalid type: integer `5`, expected a string"},
        {input_text(R"("fileExists": "yes")"), "invalid type: string \"yes\", expected a boolean"},
        {input_text(R"("formatSettings": 5)"), "invalid type: integer `5`, expected struct FormatSettings"},
        {input_text(R"("formatSettings": [0, "a", "b", false, 0, false])"),
         "invalid length 6, expected struct FormatSettings with 7 elements"},
        {input_text(R"("formatSettings": [0, "a", "b", false, 0, false, 0, 0])"),
         "invalid length 8, expected fewer elements in array"},
        {input_text(R"("formatSettings": [1.0, "a", "b", false, 0, false, 0])"),
         "invalid type: floating point `1.0`, expected usize"},
        {input_text(R"("formatSettings": [-1, "a", "b", false, 0, false, 0])"),
         "invalid value: integer `-1`, expected usize"},
        {input_text(R"("formatSettings": {"headerRows": 0})"), "missing field `delimiter`"},
        {input_text(R"("timeSettings": "x")"), "invalid type: string \"x\", expected struct TimeSettings"},
        {input_text(R"("objectSettings": 5)"),
         "invalid type: integer `5`, expected struct ObjectInputSettings"},
        {input_text(R"("objectSettings": [null, null, null])"),
         "invalid length 3, expected fewer elements in array"},
        {input_text(R"("objectSettings": {"basePoint": [1, 2]})"),
         "invalid length 2, expected an array of length 3"},
        {input_text(R"("objectSettings": {"basePoint": [1, 2, 3, 4]})"),
         "invalid length 4, expected fewer elements in array"},
        {input_text(R"("objectSettings": {"tipPoint": [1, "2", 3]})"),
         "invalid type: string \"2\", expected f32"},
        {input_text(R"("objectSettings": {"tipPoint": 1})"),
         "invalid type: integer `1`, expected an array of length 3"},
        {input_text(R"("columnUnits": "d")"), "invalid type: string \"d\", expected a sequence"},
        {input_text(R"("columnTitles": [null])"), "invalid type: null, expected a string"},
        {input_text(R"("parsedColumns": [1, 2])"), "invalid type: integer `1`, expected a sequence"},
        {input_text(R"("parsedColumns": [["1"]])"), "invalid type: string \"1\", expected f64"},
        {input_text(R"("rawFileContent": [])"), "invalid type: sequence, expected a string"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<InputConfig>(text), message);
    }
}

TEST(InputConfig, PointsReadAsTheNearest32BitFloats) {
    // The value -1e39 lies beyond the range of a 32-bit float, whose largest magnitude is about
    // 3.4e38. It becomes negative infinity and does not fail the read. The null tip point and the
    // unknown key "extra" are both accepted.
    const auto input = must_read<InputConfig>(
        input_text(R"("objectSettings": {"basePoint": [0.1, 1, -1e39], "tipPoint": null, "extra": 1})"));
    // Both optionals are dereferenced on the next line, so the test has to stop here if either is
    // empty.
    ASSERT_TRUE(input.object_settings && input.object_settings->base_point);
    const ObjectPoint base = *input.object_settings->base_point;
    EXPECT_EQ(base[0], 0.1f);
    EXPECT_EQ(base[1], 1.0f);
    EXPECT_EQ(base[2], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(input.object_settings->tip_point, std::nullopt);
}

// A missing cell is NaN, and an out-of-range point coordinate infinite: both are
// written as null and the input must read back. The decimal time cannot become
// non-finite (its setting takes numbers only), and null is refused there.
TEST(InputConfig, NonFiniteCellsAndCoordinatesAreWrittenAsNullAndReadBackAsNaN) {
    InputConfig input = must_read<InputConfig>(input_text());
    // The cells cover both kinds of non-finite double, NaN and infinity, in columns of different
    // length.
    input.parsed_columns = std::vector<std::vector<double>>{{1.0, std::numeric_limits<double>::quiet_NaN()},
                                                            {std::numeric_limits<double>::infinity()}};
    input.object_settings =
        ObjectInputSettings{ObjectPoint{std::numeric_limits<float>::infinity(), 0.0f, 1.0f}, {}};
    // Null keeps the place of the cell or coordinate in its list. Dropping it instead would shift
    // the later cells and leave a point with too few coordinates to be read.
    const std::string written = write_json(input);
    EXPECT_NE(written.find(R"("parsedColumns":[[1.0,null],[null]])"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("basePoint":[null,0.0,1.0])"), std::string::npos) << written;

    // Null carries no trace of what it replaced, so the infinite cell and the infinite coordinate
    // also come back as NaN.
    const auto back = must_read<InputConfig>(written);
    ASSERT_TRUE(back.parsed_columns);
    const std::vector<std::vector<double>>& columns = *back.parsed_columns;
    EXPECT_EQ(columns[0][0], 1.0);
    EXPECT_TRUE(std::isnan(columns[0][1]));
    EXPECT_TRUE(std::isnan(columns[1][0]));
    EXPECT_TRUE(std::isnan((*back.object_settings->base_point)[0]));
    // The texts are compared, not the inputs, because NaN is unequal even to itself. Equal text
    // shows that a second write changes nothing more.
    EXPECT_EQ(write_json(back), written);

    // The copy differs from the input above only in its decimal time. Writing still succeeds with
    // null, and the refusal comes on reading, so here the round trip fails by design of the
    // reader.
    InputConfig non_finite_time = input;
    non_finite_time.time_settings.decimal_time = std::numeric_limits<double>::quiet_NaN();
    const std::string time_written = write_json(non_finite_time);
    EXPECT_NE(time_written.find(R"("decimalTime":null)"), std::string::npos) << time_written;
    EXPECT_EQ(error_reading<InputConfig>(time_written), "invalid type: null, expected f64");
}

TEST(InputType, AnOptionalCommandArgumentTakesAbsentAndNullAsNone) {
    // The result has two layers: the outer one tells whether the argument could be read, the inner
    // optional whether it holds a value. Each is checked in turn, as a successful read of no value
    // must not be confused with a failure.
    const auto absent = record::read_argument<std::optional<InputType>>(record::Json::object(),
                                                                        "dataio_add_input", "inputType");
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
    const auto null = record::read_argument<std::optional<InputType>>(
        record::Json::parse(R"({"inputType": null})"), "dataio_add_input", "inputType");
    ASSERT_TRUE(null);
    EXPECT_EQ(*null, std::nullopt);
    const auto given = record::read_argument<std::optional<InputType>>(
        record::Json::parse(R"({"inputType": "object3d"})"), "dataio_add_input", "inputType");
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, InputType::Object3d);
    // A value that is present but unknown is an error and does not fall back to none. The reader's
    // message is prefixed with the argument and the command.
    const auto wrong = record::read_argument<std::optional<InputType>>(
        record::Json::parse(R"({"inputType": "mesh"})"), "dataio_add_input", "inputType");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(),
              "invalid args `inputType` for command `dataio_add_input`: "
              "unknown variant `mesh`, expected `textFile` or `object3d`");
}

// This is a fragment of an object, without outer braces or commas at its ends, to be spliced
// between the keys before and after it. Two tests share it, so a changed default or key order in
// one of the four blocks has to be made here only.
const std::string default_blocks_text =
    R"("localAnalysisSettings":{"simulationsEnabled":false,"absoluteEnabled":true,"relativeEnabled":true,)"
    R"("rankingEnabled":false,"identifiabilityEnabled":false},"morrisScreeningSettings":{"samplesEnabled":false,)"
    R"("rankingEnabled":true,"effectEnabled":true},"extendedFASTSettings":{"effectsEnabled":true,)"
    R"("samplesEnabled":false},"uncertaintySettings":{"summaryOutput":true,"targetComponentUncertaintyOutput":true})";

TEST(OutputConfig, AnOutputWithOnlyItsRequiredKeysHasBothPartsAndTheDefaultBlocks) {
    // The keys of the simulation and calibration parts lie directly in the output object, not
    // under a key of their own. When all of them are absent, each part is still created with its
    // defaults.
    const auto output = must_read<OutputConfig>(output_text());
    EXPECT_EQ(output.simulation_config, OutputSimulationConfig{});
    EXPECT_EQ(output.calibration_config, OutputCalibrationConfig{});
    EXPECT_EQ(output.local_analysis_settings, (OutputLocalAnalysisSettings{false, true, true, false, false}));
    EXPECT_EQ(output.morris_screening_settings, (OutputMorrisScreeningSettings{false, true, true}));
    EXPECT_EQ(output.extended_fast_settings, (OutputExtendedFastSettings{true, false}));
    EXPECT_EQ(output.uncertainty_settings, (OutputUncertaintySettings{true, true}));
    // The two maps differ when empty: "selectedColumns" is left out, while "stateModelComponents"
    // is written as an empty object.
    EXPECT_EQ(
        write_json(output),
        R"({"id":"output-1","name":"Output 1","type":"Simulation","filePath":"out.csv","outputInterval":0.0,)"
        R"("movingWindowCalibrationSettings":{"entirePeriodStateEnabled":false,"perWindowStateEnabled":false,)"
        R"("perWindowEvaluationsEnabled":false,"confidenceInformationEnabled":false},)"
        R"("staticCalibrationSettings":{"bestFitStateEnabled":false,"confidenceInformationEnabled":false},)"
        R"("stateModelComponents":{},)" +
            default_blocks_text + R"~(,"formatSettings":{"delimiter":"Comma (,)"},"enabled":true})~");
}

TEST(OutputConfig, WritesOnlyThePartsItHolds) {
    // An output built in code starts with neither part, unlike one read from text, so the first
    // expected text has none of their keys. The four analysis blocks are not optional and are
    // written in either case.
    OutputConfig output;
    output.id = "output-2";
    output.name = "Output 2";
    output.type = "Sensitivity";
    output.format_settings.delimiter = "Tab";
    EXPECT_EQ(write_json(output),
              R"({"id":"output-2","name":"Output 2","type":"Sensitivity","filePath":"",)" +
                  default_blocks_text + R"(,"formatSettings":{"delimiter":"Tab"},"enabled":false})");
    // The columns are given as b, a but expected as a, b, because the map keeps its keys sorted.
    // The written order therefore does not depend on the order of insertion.
    output.simulation_config = OutputSimulationConfig{{{"b", false}, {"a", true}}, 0.5};
    output.calibration_config =
        OutputCalibrationConfig{{true, false, true, false}, {false, true}, {{{"x", true}}}};
    EXPECT_EQ(
        write_json(output),
        R"({"id":"output-2","name":"Output 2","type":"Sensitivity","filePath":"",)"
        R"("selectedColumns":{"a":true,"b":false},"outputInterval":0.5,)"
        R"("movingWindowCalibrationSettings":{"entirePeriodStateEnabled":true,"perWindowStateEnabled":false,)"
        R"("perWindowEvaluationsEnabled":true,"confidenceInformationEnabled":false},)"
        R"("staticCalibrationSettings":{"bestFitStateEnabled":false,"confidenceInformationEnabled":true},)"
        R"("stateModelComponents":{"x":true},)" +
            default_blocks_text + R"(,"formatSettings":{"delimiter":"Tab"},"enabled":false})");
    // Both parts are held at this point, which the comparison needs: text with none of their keys
    // would be read with two default parts, not with empty ones.
    EXPECT_EQ(must_read<OutputConfig>(write_json(output)), output);
}

TEST(OutputConfig, APartWhoseKeysDoNotReadIsDroppedWithoutAMessage) {
    // A part is read as a whole or not at all. The interval is a string and cannot be read, so the
    // valid column selection is lost with it, while the calibration part keeps its defaults.
    const auto sim_dropped =
        must_read<OutputConfig>(output_text(R"("outputInterval": "10", "selectedColumns": {"a": true})"));
    EXPECT_EQ(sim_dropped.simulation_config, std::nullopt);
    EXPECT_EQ(sim_dropped.calibration_config, OutputCalibrationConfig{});
    const std::string written = write_json(sim_dropped);
    EXPECT_EQ(written.find("outputInterval"), std::string::npos);
    EXPECT_EQ(written.find("selectedColumns"), std::string::npos);

    // A column flag must be a boolean and the selection must be an object. Neither the number 1
    // nor an empty array is converted.
    EXPECT_EQ(must_read<OutputConfig>(output_text(R"("selectedColumns": {"a": 1})")).simulation_config,
              std::nullopt);
    EXPECT_EQ(must_read<OutputConfig>(output_text(R"("selectedColumns": [])")).simulation_config,
              std::nullopt);

    // The list given for the components drops the part. The two-element array for the moving
    // window would be readable alone, as missing flags take their defaults, but it goes too.
    const auto cal_dropped = must_read<OutputConfig>(
        output_text(R"("stateModelComponents": ["a"], "movingWindowCalibrationSettings": [true, true])"));
    EXPECT_EQ(cal_dropped.calibration_config, std::nullopt);
    EXPECT_EQ(cal_dropped.simulation_config, OutputSimulationConfig{});
    EXPECT_EQ(write_json(cal_dropped).find("movingWindowCalibrationSettings"), std::string::npos);

    // Each text has one bad key. Arrays may be shorter than the block but not longer, so five
    // flags for the moving window's four and three for the static calibration's two both fail.
    // Null does not count as absent for these keys and drops the part as well.
    const char* dropping[] = {
        R"("movingWindowCalibrationSettings": [true, false, false, false, true])",
        R"("staticCalibrationSettings": [true, true, true])",
        R"("staticCalibrationSettings": {"bestFitStateEnabled": 1})",
        R"("stateModelComponents": {"a": null})",
        R"("stateModelComponents": null)",
        R"("movingWindowCalibrationSettings": null)",
    };
    for (const char* extra : dropping) {
        SCOPED_TRACE(extra);
        const auto output = must_read<OutputConfig>(output_text(extra));
        EXPECT_EQ(output.calibration_config, std::nullopt);
        EXPECT_EQ(output.simulation_config, OutputSimulationConfig{});
    }

    // Neither value is an error: a one-element array sets the first flag and leaves the others at
    // their defaults, and an object with only an unknown key gives a block of defaults.
    const auto first_flag = must_read<OutputConfig>(
        output_text(R"("movingWindowCalibrationSettings": [true], "staticCalibrationSettings": {"x": 1})"));
    ASSERT_TRUE(first_flag.calibration_config);
    EXPECT_EQ(first_flag.calibration_config->moving_window_calibration_settings,
              (OutputMovingWindowSettings{true, false, false, false}));
    EXPECT_EQ(first_flag.calibration_config->static_calibration_settings, OutputStaticCalibrationSettings{});
}

// A saved output whose interval is not finite must reopen with its simulation part.
TEST(OutputConfig, ANonFiniteIntervalIsWrittenAsNullAndReadsBackAsNaN) {
    // The builder names no simulation key, so the part exists with its defaults and can be
    // dereferenced directly below.
    OutputConfig output = must_read<OutputConfig>(output_text());
    output.simulation_config->output_interval = std::numeric_limits<double>::infinity();
    output.simulation_config->selected_columns["biomass"] = true;
    const std::string written = write_json(output);
    EXPECT_NE(written.find(R"("selectedColumns":{"biomass":true},"outputInterval":null,)"), std::string::npos)
        << written;
    // Null is accepted for the interval and gives NaN. If it were refused, the whole simulation
    // part would be dropped without a message, and the selected column would vanish with it.
    const auto back = must_read<OutputConfig>(written);
    ASSERT_TRUE(back.simulation_config);
    EXPECT_TRUE(std::isnan(back.simulation_config->output_interval));
    EXPECT_EQ(back.simulation_config->selected_columns, (std::map<std::string, bool>{{"biomass", true}}));
    // Text is compared because the interval is now NaN and would make two equal outputs compare as
    // different.
    EXPECT_EQ(write_json(back), written);
}

TEST(OutputConfig, FailuresOfItsOwnKeysFailTheOutput) {
    // Unlike the keys of the two parts, these fail the whole output. An array is refused outright,
    // whatever its length. The analysis blocks may be absent, but when present they must be
    // readable, so null is an error there. Missing required keys are named in declared order: the
    // first object lacks both "id" and "enabled" and reports "id". In the last case "enabled"
    // sorts before "extendedFASTSettings", as n comes before x, and the bad interval adds no
    // message since it only affects its part.
    const std::pair<std::string, const char*> cases[] = {
        {"[]", "invalid type: sequence, expected struct OutputConfig"},
        {R"(["output-1", "Output 1"])", "invalid type: sequence, expected struct OutputConfig"},
        {"\"output\"", "invalid type: string \"output\", expected struct OutputConfig"},
        {R"({"name": "n", "type": "t", "filePath": "", "formatSettings": ["Tab"]})", "missing field `id`"},
        {R"({"id": "o", "name": "n", "type": "t", "filePath": ""})", "missing field `formatSettings`"},
        {R"({"id": "o", "name": "n", "type": "t", "filePath": "", "formatSettings": ["Tab"]})",
         "missing field `enabled`"},
        {R"({"id": "o", "type": "t", "filePath": "", "enabled": true, "formatSettings": ["Tab"]})",
         "missing field `name`"},
        {R"({"id": "o", "name": "n", "filePath": "", "enabled": true, "formatSettings": ["Tab"]})",
         "missing field `type`"},
        {R"({"id": "o", "name": "n", "type": "t", "enabled": true, "formatSettings": ["Tab"]})",
         "missing field `filePath`"},
        {output_text(R"("formatSettings": [])"),
         "invalid length 0, expected struct OutputFormatSettings with 1 element"},
        {output_text(R"("formatSettings": ["Tab", "Space"])"),
         "invalid length 2, expected fewer elements in array"},
        {output_text(R"("formatSettings": {})"), "missing field `delimiter`"},
        {output_text(R"("formatSettings": null)"),
         "invalid type: null, expected struct OutputFormatSettings"},
        {output_text(R"("enabled": "yes")"), "invalid type: string \"yes\", expected a boolean"},
        {output_text(R"("type": null)"), "invalid type: null, expected a string"},
        {output_text(R"("localAnalysisSettings": null)"),
         "invalid type: null, expected struct OutputLocalAnalysisSettings"},
        {output_text(R"("localAnalysisSettings": [true, true, true, true, true, true])"),
         "invalid length 6, expected fewer elements in array"},
        {output_text(R"("morrisScreeningSettings": {"effectEnabled": 1})"),
         "invalid type: integer `1`, expected a boolean"},
        {output_text(R"("extendedFASTSettings": [true, true, true])"),
         "invalid length 3, expected fewer elements in array"},
        {output_text(R"("uncertaintySettings": 0)"),
         "invalid type: integer `0`, expected struct OutputUncertaintySettings"},
        // The first bad key in byte order decides, whatever the parts hold.
        {output_text(R"("outputInterval": "x", "enabled": 1, "extendedFASTSettings": "x")"),
         "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<OutputConfig>(text), message);
    }
}

TEST(OutputConfig, BlocksReadInEitherFormAndUnknownKeysAreDropped) {
    // Two near misses are included: the screening block knows "effectEnabled" and the FAST block
    // "effectsEnabled", and each is given the other's spelling. Both are therefore unknown keys,
    // and their false values have no effect.
    const auto output = must_read<OutputConfig>(output_text(
        R"("formatSettings": ["Tab"], "localAnalysisSettings": [true], "morrisScreeningSettings": {"effectsEnabled": false},)"
        R"( "extendedFASTSettings": {"effectEnabled": false}, "uncertaintySettings": [false, false], "colour": "red",)"
        R"( "Enabled": false)"));
    EXPECT_EQ(output.format_settings.delimiter, "Tab");
    // Only the first flag comes from the text. The second and third stay true and the last two
    // false, which are the block's defaults and not plain zero values.
    EXPECT_EQ(output.local_analysis_settings, (OutputLocalAnalysisSettings{true, true, true, false, false}));
    EXPECT_EQ(output.morris_screening_settings, OutputMorrisScreeningSettings{});
    EXPECT_EQ(output.extended_fast_settings, OutputExtendedFastSettings{});
    EXPECT_EQ(output.uncertainty_settings, (OutputUncertaintySettings{false, false}));
    // Keys are matched by exact case, so "Enabled" does not override the true set by the builder.
    EXPECT_TRUE(output.enabled);
    // Unknown keys are not kept anywhere in the output, so reading and then writing a text removes
    // them.
    const std::string written = write_json(output);
    EXPECT_EQ(written.find("colour"), std::string::npos);
    EXPECT_EQ(written.find("\"Enabled\""), std::string::npos);
}

}  // namespace
}  // namespace arborix::workspace
