// The text parsing and unit commands through the command table.
#include <fstream>
#include <sstream>

#include "command_test_support.hpp"
#include "service/data_io/csv_parse.hpp"

namespace arborix::data_io {
namespace text_commands_test {

using command::Json;

// The direction is part of a case: "m" to "" and "" to "m" are listed separately, so an extra
// component is caught on either side.
struct ConvertCase {
    std::string from;
    std::string to;
    bool convertible;
};

// The scale is ignored, so g to kg and m.s^-1 to km.h^-1 are convertible, while m to s is not. The
// empty unit and "-" both count as dimensionless. A text that is no valid unit gives false, not a
// failed command.
TEST(UnitCommands, CanConvertUnitsComparesBaseComponentsOnly) {
    const ConvertCase cases[] = {
        {"g", "kg", true},
        {"m", "km", true},
        {"", "-", true},
        {"m.s^-1", "km.h^-1", true},
        {"m", "s", false},
        {"m", "", false},
        {"", "m", false},
        {"mol", "mol[CO2]", false},  // a substance is part of the dimension
        {"mol[CO2]", "mmol[CO2]", true},
        {"m", "no unit", false},  // not a valid unit
        {"m s", "m", false},
        {"m", "m s", false},
    };
    test::CommandHarness harness;
    for (const ConvertCase& c : cases) {
        // The arguments are built as JSON and then dumped, so the unit texts are escaped properly.
        // The answer must be a JSON boolean, not merely something that reads as true.
        EXPECT_EQ(harness.call("can_convert_units", Json{{"fromUnit", c.from}, {"toUnit", c.to}}.dump()),
                  Json(c.convertible))
            << "'" << c.from << "' -> '" << c.to << "'";
    }
    // A missing argument does fail the command, in contrast to an invalid unit.
    EXPECT_EQ(
        harness.fail("can_convert_units", R"({"fromUnit":"m"})"),
        "invalid args `toUnit` for command `can_convert_units`: command can_convert_units missing required key "
        "toUnit");
}

// An invalid unit is a successful answer with is_valid false and a message; only arguments that
// cannot be decoded make the command itself fail.
TEST(UnitCommands, ValidateMeasurementUnitReportsTheParse) {
    struct Case {
        std::string unit;
        std::string answer;
    };
    const Case cases[] = {
        {"", R"({"is_valid":true,"error":null})"},
        {"-", R"({"is_valid":true,"error":null})"},
        {"µmol.m^-2.s^-1", R"({"is_valid":true,"error":null})"},
        {" m", R"({"is_valid":false,"error":"Units with whitespaces are not allowed"})"},
        {"m s", R"({"is_valid":false,"error":"Units with whitespaces are not allowed"})"},
    };
    test::CommandHarness harness;
    for (const Case& c : cases) {
        // The raw answer is kept, because comparing parsed JSON would hide a change in the order
        // of the keys.
        const auto answer = harness.invoke("validate_measurement_unit", Json{{"unit", c.unit}}.dump());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.answer) << "'" << c.unit << "'";  // keys in record order
    }
    // The wording for an unknown unit is left open; only its presence is checked.
    const Json unknown = harness.call("validate_measurement_unit", R"({"unit":"zorg"})");
    EXPECT_EQ(unknown["is_valid"], false);
    // The type is tested first, since get<std::string>() throws on a null.
    EXPECT_TRUE(unknown["error"].is_string() && !unknown["error"].get<std::string>().empty());
    // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
    // the message may vary. A null unit is refused, while the empty string above is valid.
    EXPECT_EQ(harness.fail("validate_measurement_unit", R"({"unit":null})").rfind("invalid args `unit`", 0),
              0u);
}

TEST(UnitCommands, ClassifyRadiationInputUnit) {
    struct Case {
        std::string unit;
        // A Json value, so that a case can expect either a name or null.
        Json answer;
    };
    // Multiples of a unit are classified alike, as W and kW show. Surrounding spaces are not
    // trimmed: " W.m^-2 " gives null although the same text without them is recognised. An unknown
    // unit gives null too, not an error.
    const Case cases[] = {
        {"W.m^-2", "globalHorizontalIrradiance"},
        {"kW.m^-2", "globalHorizontalIrradiance"},
        {"µmol.m^-2.s^-1", "globalPpfd"},
        {"mol.m^-2.s^-1", "globalPpfd"},
        {"", nullptr},
        {"  ", nullptr},
        {" W.m^-2 ", nullptr},
        {"m", nullptr},
        {"zorg", nullptr},
    };
    test::CommandHarness harness;
    for (const Case& c : cases)
        EXPECT_EQ(harness.call("classify_radiation_input_unit", Json{{"unit", c.unit}}.dump()), c.answer)
            << "'" << c.unit << "'";
}

// --- parse_csv_input_rust.

const std::string comma_format =
    R"j({"headerRows":1,"delimiter":"Comma (,)","decimalSeparator":"Point (.)","extractTitles":true,)j"
    R"("extractTitlesRow":1,"extractUnits":false,"extractUnitsRow":1})";
// Date and time columns are both switched off, so the tests using it need no dates in their
// content.
const std::string no_time =
    R"({"independentVariableColumnIndex":0,"dateColumnEnabled":false,"dateColumnIndex":0,)"
    R"("dateFormat":"dd/MM/yyyy","timeColumnEnabled":false,"timeColumnIndex":0,"timeFormat":"HH:mm:ss",)"
    R"("decimalTime":0.0,"decimalTimeUnit":"s"})";

// The two settings arrive as JSON text and are parsed before they are nested; assigned directly,
// they would be sent as strings instead of objects.
std::string parse_args(const std::string& content, const std::string& format, const std::string& time) {
    Json arguments = {{"content", content}};
    arguments["formatSettings"] = Json::parse(format);
    arguments["timeSettings"] = Json::parse(time);
    return arguments.dump();
}

TEST(ParseCommand, AnswersTheParsersFailures) {
    test::CommandHarness harness;
    EXPECT_EQ(harness.fail("parse_csv_input_rust", parse_args("", comma_format, no_time)),
              "CSV file is empty");
    Json format = Json::parse(comma_format);
    // The content below has three lines, so skipping five header rows leaves no data.
    format["headerRows"] = 5;
    EXPECT_EQ(harness.fail("parse_csv_input_rust", parse_args("t,v\n1,2\n3,4\n", format.dump(), no_time)),
              "No data rows after skipping headers");
    // Content and format are valid here, so the missing time settings are the first thing to be
    // refused.
    EXPECT_EQ(
        harness.fail("parse_csv_input_rust",
                     Json{{"content", "t\n1\n"}, {"formatSettings", Json::parse(comma_format)}}.dump()),
        "invalid args `timeSettings` for command `parse_csv_input_rust`: command parse_csv_input_rust missing "
        "required key timeSettings");
    // Decoded in order: a bad content is reported before a missing setting.
    EXPECT_EQ(harness.fail("parse_csv_input_rust", R"({"content":5})").rfind("invalid args `content`", 0),
              0u);
}

// Opened as binary so that line endings reach the parser unchanged. A file that cannot be opened
// gives an empty string and no error, so the caller has to check for that.
std::string read_fixture(const char* name) {
    std::ifstream file(std::string(ARBORIX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A spreadsheet export with dates, times, decimal commas and missing cells:
// the command answers exactly what the parser gives, written as its record.
TEST(ParseCommand, AnswersTheParseOfAFixture) {
    const std::string text = read_fixture("spreadsheet_decimal_comma.csv");
    // Stops here if the fixture was not found, before the parser reports an empty file and hides
    // the cause.
    ASSERT_FALSE(text.empty());
    workspace::FormatSettings format;
    format.header_rows = 1;
    format.delimiter = "Semicolon (;)";
    format.decimal_separator = "Comma (,)";
    format.extract_titles = true;
    format.extract_titles_row = 1;
    format.extract_units = true;
    // Titles and units are both taken from row 1, the only header row.
    format.extract_units_row = 1;
    workspace::TimeSettings time;
    time.date_column_enabled = true;
    // Column indexes count from 0, whereas the row numbers above start at 1: the date is in the
    // first column and the time in the second.
    time.date_column_index = 0;
    time.date_format = "dd.MM.yyyy";
    time.time_column_enabled = true;
    time.time_column_index = 1;
    time.time_format = "HH:mm";
    time.decimal_time_unit = "h";
    // The expected result comes from calling the parser directly with the same text and settings.
    const auto expected = parse_csv_input(text, format, time);
    ASSERT_TRUE(expected) << expected.error();

    test::CommandHarness harness;
    // The settings are written from the very structs used above, so the command and the direct
    // call cannot drift apart.
    const std::string arguments = Json{{"content", text},
                                       {"formatSettings", Json::parse(record::write_json(format))},
                                       {"timeSettings", Json::parse(record::write_json(time))}}
                                      .dump();
    const auto answer = harness.invoke("parse_csv_input_rust", arguments);
    ASSERT_TRUE(answer) << answer.error();
    // Compares the text itself, so key order and number formatting must match as well.
    EXPECT_EQ(*answer, record::write_json(*expected));
    // The comparison above would also hold if both sides shared a parsing mistake; these fixed
    // values check the content on their own.
    const Json parsed = Json::parse(*answer);
    EXPECT_EQ(parsed["rowCount"], 4);
    EXPECT_EQ(parsed["columnTitles"][3], "Temperatur");
    EXPECT_EQ(parsed["columns"][5][2], nullptr);  // a missing cell is null, not 0
}

}  // namespace
}  // namespace arborix::data_io
