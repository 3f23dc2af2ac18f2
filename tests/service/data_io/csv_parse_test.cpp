/*
 * Tests the CSV parser from text to columns of doubles: which texts it refuses, how it reads
 * cells, titles and units, and how it turns date and time cells into a column of decimal times.
 * Settings come from format_with and titled, parse runs a text that must succeed, and same_values
 * compares one column. Where a failure is expected, parse_csv_input is called directly and its
 * error text compared. The tests share no state; the last two read fixture files from the test
 * data directory.
 */
#include "service/data_io/csv_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "service/record/record.hpp"

namespace arborix::data_io {
namespace csv_parse_test {

using workspace::FormatSettings;
using workspace::TimeSettings;
using Column = std::vector<double>;
using Texts = std::vector<std::string>;

// A missing value is a NaN, which is unequal even to itself, so columns holding it go through
// same_values and not EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Column values compared with NaN equal to NaN.
::testing::AssertionResult same_values(const Column& actual, const Column& expected) {
    // The sizes are compared first because the loop indexes both vectors with the same i.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " != " << expected.size();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const bool both_nan = std::isnan(actual[i]) && std::isnan(expected[i]);
        // A NaN on one side alone still fails, since NaN != x is true. The comparison is exact,
        // without a tolerance, so expected values must be the same doubles the parser computes.
        if (!both_nan && actual[i] != expected[i])
            return ::testing::AssertionFailure() << "at " << i << ": " << actual[i] << " != " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

// Expects success and returns the result. On a failure it records the error text and hands back an
// empty result, so a test that goes on to index columns should check their count first.
CsvParseResult parse(std::string_view text, const FormatSettings& format = {},
                     const TimeSettings& time = {}) {
    auto result = parse_csv_input(text, format, time);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : CsvParseResult{};
}

// The delimiter and the decimal separator are given by their full setting names, such as "Comma
// (,)", not as characters. Title and unit extraction keep their defaults.
FormatSettings format_with(std::uint64_t header_rows, const char* delimiter = "Comma (,)",
                           const char* decimal = "Point (.)") {
    FormatSettings format;
    format.header_rows = header_rows;
    format.delimiter = delimiter;
    format.decimal_separator = decimal;
    return format;
}

// Row numbers count from 1, and 0 turns the extraction off. titled(1, 2, 2) reads titles from the
// first record and units from the second, and skips both as headers; equal title and unit rows ask
// for "Name (unit)" cells to be split.
FormatSettings titled(std::uint64_t titles_row, std::uint64_t units_row, std::uint64_t header_rows) {
    FormatSettings format = format_with(header_rows);
    format.extract_titles = titles_row != 0;
    format.extract_titles_row = titles_row;
    format.extract_units = units_row != 0;
    format.extract_units_row = units_row;
    return format;
}

TEST(ParseCsvInput, FailsOnlyForTextsWithoutDataRows) {
    EXPECT_EQ(parse_csv_input("", {}, {}).error(), "CSV file is empty");
    // Line ends alone make no record, so this text counts as empty just as "" does.
    EXPECT_EQ(parse_csv_input("\r\n\n", {}, {}).error(), "CSV file is empty");
    EXPECT_EQ(parse_csv_input("a,b\n1,2\n", format_with(2), {}).error(),
              "No data rows after skipping headers");
    // A header count beyond the number of records gives the same error as one that uses them all
    // up.
    EXPECT_EQ(parse_csv_input("a,b\n", format_with(7), {}).error(), "No data rows after skipping headers");
    // The literal is split after \xB0 because the C would otherwise be read as another hex digit.
    // A lone 0xB0 byte is no UTF-8, and the reader's message comes back behind the parser's own
    // prefix.
    EXPECT_EQ(parse_csv_input("t,\xB0"
                              "C\n1,2\n",
                              {}, {})
                  .error(),
              "CSV parsing error: invalid UTF-8 in line 1");
}

TEST(ParseCsvInput, ReadsNumbersAndMakesEveryOtherCellAMissingValue) {
    // The default format skips one header row. Spaces around a number are ignored, and 1e400, too
    // large for a double, reads as infinity.
    const CsvParseResult result = parse("x,y,z\n1, 2.5e3 ,abc\n,NaN,-inf\n+4.,.5,1e400\n");
    ASSERT_EQ(result.columns.size(), 3u);
    EXPECT_TRUE(same_values(result.columns[0], {1.0, nan, 4.0}));
    EXPECT_TRUE(same_values(result.columns[1], {2500.0, nan, 0.5}));
    EXPECT_TRUE(same_values(result.columns[2], {nan, -INFINITY, INFINITY}));
    EXPECT_EQ(result.row_count, 3u);
    EXPECT_EQ(result.column_count, 3u);
    // The three are "abc", the empty cell and the written NaN; the two infinities are values and
    // do not count.
    EXPECT_EQ(result.missing_value_count, 3u);
    EXPECT_EQ(result.column_titles, (Texts{"Column 1", "Column 2", "Column 3"}));
    EXPECT_EQ(result.column_units, (Texts{"", "", ""}));
    // With no header rows a title row is data, and its cells are missing values.
    const CsvParseResult all = parse("x,y\n1,2\n", format_with(0));
    EXPECT_TRUE(same_values(all.columns[0], {nan, 1.0}));
    EXPECT_EQ(all.missing_value_count, 2u);
}

// Short rows keep the columns aligned: a field a row lacks is a missing value,
// so every column has one value per row; fields beyond the first data row's
// count are dropped.
TEST(ParseCsvInput, ShortAndLongRowsKeepTheColumnsAligned) {
    // The first data row fixes three columns. "1,3" lacks one field and "2" lacks two, which gives
    // the three missing values, and the 6 of the last row is dropped.
    const CsvParseResult result = parse("t,a,b\n0,1,2\n1,3\n2\n3,4,5,6\n");
    ASSERT_EQ(result.columns.size(), 3u);
    EXPECT_TRUE(same_values(result.columns[0], {0, 1, 2, 3}));
    EXPECT_TRUE(same_values(result.columns[1], {1, 3, nan, 4}));
    EXPECT_TRUE(same_values(result.columns[2], {2, nan, nan, 5}));
    EXPECT_EQ(result.row_count, 4u);
    EXPECT_EQ(result.missing_value_count, 3u);
}

TEST(ParseCsvInput, AWideFirstRowOverManyShortOnesCannotExhaustMemory) {
    std::string text = std::string(90'000, ',') + "\n";
    for (int i = 0; i < 1000; ++i) text += "1\n";
    const auto result = parse_csv_input(text, format_with(0), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        "CSV parsing error: too many rows lack fields of the first data row (90001 fields), limit reached at line 6");
}

TEST(ParseCsvInput, ARecordOfTooManyFieldsEndsTheReadingInsteadOfExhaustingMemory) {
    // One long line of short fields, as a data row or as the titles row: each
    // field would become a column of its own.
    std::string wide;
    // The first field has no comma before it, so the line holds exactly 100,001 fields, one more
    // than allowed.
    for (int i = 0; i < 100'001; ++i) wide += i == 0 ? "1.5" : ",1.5";
    struct Case {
        std::string text;
        FormatSettings format;
        std::string error;
    };
    const Case cases[] = {
        {"t,y\nd,g\n" + wide, titled(1, 2, 2), "CSV parsing error: line 3 has more than 100000 fields"},
        {wide + "\n1,2\n", titled(1, 0, 1), "CSV parsing error: line 1 has more than 100000 fields"},
    };
    for (const Case& c : cases) {
        const auto result = parse_csv_input(c.text, c.format, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // As many fields as may be: read.
    const auto widest = parse_csv_input(wide.substr(4) + "\n", format_with(0), {});
    // Dropping the first four characters, "1.5,", leaves 100,000 fields, so the limit itself is
    // still accepted.
    ASSERT_TRUE(widest) << widest.error();
    EXPECT_EQ(widest->column_count, 100'000u);
}

TEST(ParseCsvInput, DelimitersAndDecimalCommas) {
    const std::string text = "a;b\n1,5;2\n1.234,5;-0,25\n";
    const CsvParseResult comma = parse(text, format_with(1, "Semicolon (;)", "Comma (,)"));
    // With a decimal comma the point has no meaning in a number: "1.234,5" is not read as 1234.5
    // with a thousands separator but becomes a missing value.
    EXPECT_TRUE(same_values(comma.columns[0], {1.5, nan}));
    EXPECT_TRUE(same_values(comma.columns[1], {2.0, -0.25}));
    const CsvParseResult point = parse(text, format_with(1, "Semicolon (;)", "Point (.)"));
    // The same cells under a decimal point: "1,5" is missing as a whole and not cut down to 1.
    EXPECT_TRUE(same_values(point.columns[0], {nan, nan}));
    EXPECT_EQ(parse("a\tb\n1\t2\n", format_with(1, "Tab")).column_count, 2u);
    EXPECT_EQ(parse("a b\n1 2\n", format_with(1, "Space")).column_count, 2u);
    // Names are compared exactly; any other name is a comma.
    EXPECT_EQ(parse("a;b,c\n1;2,3\n", format_with(1, "semicolon")).column_count, 2u);
    // A quoted decimal-comma value in a comma-separated file.
    const CsvParseResult quoted = parse("a,b\n\"1,5\",2\n", format_with(1, "Comma (,)", "Comma (,)"));
    // Delimiter and decimal separator are both commas here; the quotes keep "1,5" together as one
    // field.
    EXPECT_TRUE(same_values(quoted.columns[0], {1.5}));
}

TEST(ParseCsvInput, TitlesAndUnitsFromTheirRows) {
    const std::string text = "Height,Mass,Rate,Level\n cm ,kilogram,mol.s^-1,\n1,2,3,4\n";
    const CsvParseResult result = parse(text, titled(1, 2, 2));
    EXPECT_EQ(result.column_titles, (Texts{"Height", "Mass", "Rate", "Level"}));
    // Units are trimmed, and dropped when they do not read as units.
    EXPECT_EQ(result.column_units, (Texts{"cm", "", "mol.s^-1", ""}));
    // A row number of 0 or beyond the last record gives no titles.
    EXPECT_EQ(parse(text, titled(0, 0, 2)).column_titles,
              (Texts{"Column 1", "Column 2", "Column 3", "Column 4"}));
    // The text has three records, so row 9 does not exist; this is no error, and the default
    // titles are used.
    EXPECT_EQ(parse(text, titled(9, 9, 2)).column_titles,
              (Texts{"Column 1", "Column 2", "Column 3", "Column 4"}));
    EXPECT_EQ(parse(text, titled(9, 9, 2)).column_units, (Texts{"", "", "", ""}));
    // A title row may also be a data row; headerRows alone decides what is skipped.
    const CsvParseResult data_titles = parse("1,2\n3,4\n", titled(2, 0, 1));
    // Row 2 gives the titles and is also the single data row left after one header row is skipped.
    EXPECT_EQ(data_titles.column_titles, (Texts{"3", "4"}));
    EXPECT_EQ(data_titles.row_count, 1u);
}

TEST(ParseCsvInput, FewerOrMoreTitlesThanColumns) {
    // The first data row sets the number of columns, here five, and the two titles that are
    // lacking are filled with default names numbered by position.
    EXPECT_EQ(parse("a,b,c\n1,2,3,4,5\n", titled(1, 0, 1)).column_titles,
              (Texts{"a", "b", "c", "Column 4", "Column 5"}));
    const CsvParseResult wide = parse("a,b,c,d,e,f,g\n1,2,3,4,5\n", titled(1, 1, 1));
    // Surplus titles are kept, so column_titles can be longer than column_count and must not be
    // used to count columns.
    EXPECT_EQ(wide.column_titles.size(), 7u);
    EXPECT_EQ(wide.column_count, 5u);
    const CsvParseResult units = parse("x\ncm,m\n1,2,3\n", titled(0, 2, 2));
    EXPECT_EQ(units.column_units, (Texts{"cm", "m", ""}));
}

TEST(ParseCsvInput, NameAndUnitFromOneTitleRow) {
    const std::string text =
        " Height (cm) ,Rate (mol (x)),(cm),Level (),Mass(kg),Plain, ( s ) x,Area ( m^2 )\n"
        "1,2,3,4,5,6,7,8\n";
    // Titles and units share row 1, so cells are split at their last opening bracket: "Rate (mol
    // (x))" gives the name "Rate (mol" and the unit text "x)". A cell stays whole when the name or
    // the unit would be empty, as in "(cm)" and "Level ()", or when text follows the closing
    // bracket. The space before the bracket is optional, and both parts are trimmed.
    const CsvParseResult result = parse(text, titled(1, 1, 1));
    EXPECT_EQ(result.column_titles,
              (Texts{"Height", "Rate (mol", "(cm)", "Level ()", "Mass", "Plain", "( s ) x", "Area"}));
    // "x)" is no unit, so it is dropped by the unit check.
    EXPECT_EQ(result.column_units, (Texts{"cm", "", "", "", "kg", "", "", "m^2"}));
}

TEST(ParseCsvInput, TimeOfDayColumnInHours) {
    TimeSettings time;
    time.time_column_enabled = true;
    time.time_column_index = 0;
    // The spaces around the format are deliberate: it must read like "HH:mm".
    time.time_format = " HH:mm ";
    time.decimal_time_unit = "h";
    const std::string text = "time,value\n08:00,1\n09:30,2\n";
    const CsvParseResult result = parse(text, titled(1, 0, 1), time);
    // The computed time is put in front of the file's own columns, so two fields per row become
    // three columns, and file column i is found at i + 1.
    ASSERT_EQ(result.columns.size(), 3u);
    EXPECT_TRUE(same_values(result.columns[0], {0.0, 1.5}));
    // The time column's own cells read 0.
    EXPECT_TRUE(same_values(result.columns[1], {0.0, 0.0}));
    EXPECT_TRUE(same_values(result.columns[2], {1.0, 2.0}));
    EXPECT_EQ(result.column_titles, (Texts{"Decimal time", "time", "value"}));
    EXPECT_EQ(result.column_units, (Texts{"h", "", ""}));
    EXPECT_EQ(result.column_count, 3u);

    time.decimal_time = 10.0;
    // decimal_time is the value at the first time: 10 plus the 1.5 hours from 08:00 to 09:30 gives
    // 11.5.
    EXPECT_TRUE(same_values(parse(text, titled(1, 0, 1), time).columns[0], {10.0, 11.5}));
    // The unit text is passed on unchanged; a unit the divisor table does not know divides by 1.
    time.decimal_time = 0.0;
    time.decimal_time_unit = "hours";
    const CsvParseResult seconds = parse(text, titled(1, 0, 1), time);
    EXPECT_TRUE(same_values(seconds.columns[0], {0.0, 5400.0}));
    EXPECT_EQ(seconds.column_units[0], "hours");
}

TEST(ParseCsvInput, DateAndTimeInOneCellOrInTwo) {
    TimeSettings combined;
    combined.date_column_enabled = true;
    combined.date_column_index = 0;
    combined.date_format = "yyyy-MM-dd";
    combined.time_column_enabled = true;
    // Date and time name the same column, so one cell holds both and is split at white space; a
    // double space, a tab and outer spaces are all accepted.
    combined.time_column_index = 0;
    combined.time_format = "HH:mm";
    combined.decimal_time_unit = "d";
    const CsvParseResult one_cell =
        parse("when,x\n2024-03-01  12:00,1\n\" 2024-03-02\t18:00 \",2\n2024-02-29 00:00,3\n", titled(1, 0, 1),
              combined);
    // Times count from the first row, not the earliest. From 1 March 12:00 to 2 March 18:00 is 30
    // hours, or 1.25 days; 29 February 00:00 lies 36 hours before, hence -1.5.
    EXPECT_TRUE(same_values(one_cell.columns[0], {0.0, 1.25, -1.5}));

    TimeSettings separate = combined;
    separate.time_column_index = 1;
    separate.date_format = "dd/MM/yyyy";
    separate.decimal_time_unit = "min";
    const CsvParseResult two_cells = parse(
        "d,t,x\n01/03/2024,12:00,1\n01/03/2024,12:45,2\n02/03/2024,00:00,3\n", titled(1, 0, 1), separate);
    // 02/03/2024 is 2 March under dd/MM/yyyy, so midnight comes 12 hours, or 720 minutes, after
    // the first row.
    EXPECT_TRUE(same_values(two_cells.columns[0], {0.0, 45.0, 720.0}));
    EXPECT_EQ(two_cells.column_count, 4u);
}

// A row whose date or time does not read has no time (NaN), and times count
// from the first row that has one.
TEST(ParseCsvInput, RowsWithoutAReadableTimeGetNaN) {
    TimeSettings time;
    time.date_column_enabled = true;
    time.date_column_index = 0;
    time.date_format = "yyyy-MM-dd";
    time.time_column_enabled = true;
    time.time_column_index = 1;
    time.time_format = "HH:mm";
    time.decimal_time_unit = "h";
    const std::string text =
        "units,h,x\n"
        "2024-03-01,06:00,1\n"
        "2024-03-01,07:30,2\n"
        "2024-02-30,08:00,3\n"
        "2024-03-01,8 o'clock,4\n"
        "2024-03-01\n"
        "2024-03-02,06:00,6\n";
    // No header row is skipped, so the line "units,h,x" is the first data row and fixes three
    // columns. It has no readable time, and neither has 30 February, "8 o'clock" or the row
    // without a time cell. The origin is therefore 06:00 in the second row.
    const CsvParseResult result = parse(text, format_with(0), time);
    EXPECT_TRUE(same_values(result.columns[0], {nan, 0.0, 1.5, nan, nan, nan, 24.0}));
    EXPECT_TRUE(same_values(result.columns[3], {nan, 1, 2, 3, 4, nan, 6}));
    // Four rows without a time, the header row's x, and the two fields the short row lacks.
    EXPECT_EQ(result.missing_value_count, 1u + 4u + 2u);
}

TEST(ParseCsvInput, FractionsOfSecondsCount) {
    TimeSettings time;
    time.time_column_enabled = true;
    time.time_column_index = 0;
    time.time_format = "HH:mm:ss:SSS";
    const CsvParseResult result = parse(
        "t\n12:00:00:5\n12:00:00:50\n12:00:00:500\n12:00:00:050\n12:00:00:5000\n", format_with(1), time);
    // The digits are a decimal fraction, not a count of milliseconds: 5, 50 and 500 all mean half
    // a second, while 050 is 0.05 s and so 0.45 s before the first row. Four digits do not fit SSS
    // and give no time.
    EXPECT_TRUE(same_values(result.columns[0], {0.0, 0.0, 0.0, -0.45, nan}));
}

TEST(ParseCsvInput, TheJsonAnswerHasItsKeysInOrderAndNullForMissingValues) {
    // Both cells of column b, the text and the empty one, become NaN, for which JSON has no
    // number, so they are written as null.
    const CsvParseResult result = parse("a,b\n1,x\n2.5,\n", titled(1, 0, 1));
    EXPECT_EQ(record::write_json(result),
              R"({"columns":[[1.0,2.5],[null,null]],"columnTitles":["a","b"],"columnUnits":["",""],)"
              R"("rowCount":2,"columnCount":2,"missingValueCount":2})");
}

// Opens the file in binary mode so that CR LF line ends and a byte-order mark reach the parser
// unchanged. A file that cannot be opened gives an empty text, which the parser then refuses.
std::string read_fixture(const char* name) {
    std::ifstream file(std::string(ARBORIX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A Campbell Scientific TOA5 export: four header lines, quoted timestamps,
// CR LF line ends and "NAN" for a failed sensor reading.
TEST(ParseCsvInput, ReadsAWeatherStationExport) {
    FormatSettings format = titled(2, 3, 4);
    TimeSettings time;
    time.date_column_enabled = true;
    time.date_column_index = 0;
    time.date_format = "yyyy-MM-dd";
    time.time_column_enabled = true;
    time.time_column_index = 0;
    time.time_format = "HH:mm:ss";
    time.decimal_time_unit = "min";
    const CsvParseResult result = parse(read_fixture("weather_station_toa5.dat"), format, time);
    EXPECT_EQ(result.row_count, 5u);
    // Eight fields of the file plus the computed time in front.
    EXPECT_EQ(result.column_count, 9u);
    EXPECT_EQ(result.column_titles, (Texts{"Decimal time", "TIMESTAMP", "RECORD", "BattV_Min", "AirTC_Avg",
                                           "RH", "SlrW_Avg", "WS_ms_Avg", "Rain_mm_Tot"}));
    ASSERT_EQ(result.column_units.size(), 9u);
    EXPECT_EQ(result.column_units[0], "min");
    EXPECT_EQ(result.column_units[4], "");  // "Deg C" is no unit text
    EXPECT_EQ(result.column_units[5], "%");
    EXPECT_EQ(result.column_units[8], "mm");
    EXPECT_TRUE(same_values(result.columns[0], {0, 10, 20, 30, 40}));
    EXPECT_TRUE(same_values(result.columns[2], {1520, 1521, 1522, 1523, 1524}));
    EXPECT_TRUE(same_values(result.columns[4], {4.318, 4.207, nan, 4.055, 3.981}));
    EXPECT_TRUE(same_values(result.columns[5], {91.2, 91.8, 92.3, 92.9, nan}));
    EXPECT_TRUE(same_values(result.columns[8], {0, 0.2, 0, 0, 0.4}));
    // One failed reading in AirTC_Avg and one in RH; the timestamp cells read 0 and are not
    // counted.
    EXPECT_EQ(result.missing_value_count, 2u);
}

// A spreadsheet saved as CSV in a German locale: byte-order mark, semicolons,
// decimal commas, "Name (unit)" titles, CR LF line ends, a leap day.
TEST(ParseCsvInput, ReadsASpreadsheetExportWithDecimalCommas) {
    FormatSettings format = titled(1, 1, 1);
    format.delimiter = "Semicolon (;)";
    format.decimal_separator = "Comma (,)";
    TimeSettings time;
    time.date_column_enabled = true;
    time.date_column_index = 0;
    time.date_format = "dd.MM.yyyy";
    time.time_column_enabled = true;
    time.time_column_index = 1;
    time.time_format = "HH:mm";
    time.decimal_time_unit = "h";
    const CsvParseResult result = parse(read_fixture("spreadsheet_decimal_comma.csv"), format, time);
    // The first title would begin with the byte-order mark if the reader did not skip it.
    EXPECT_EQ(result.column_titles, (Texts{"Decimal time", "Datum", "Uhrzeit", "Temperatur", "Luftfeuchte",
                                           "Blattfläche", "Bemerkung"}));
    EXPECT_EQ(result.column_units, (Texts{"h", "", "", "°C", "%", "cm^2", ""}));
    EXPECT_EQ(result.row_count, 4u);
    EXPECT_TRUE(same_values(result.columns[0], {0.0, 0.5, 2.0, 8.25}));
    EXPECT_TRUE(same_values(result.columns[3], {3.5, 3.25, -0.75, nan}));
    EXPECT_TRUE(same_values(result.columns[4], {81.25, 82.0, 85.5, nan}));
    EXPECT_TRUE(same_values(result.columns[5], {12.0, 12.1, nan, 12.4}));
    EXPECT_TRUE(same_values(result.columns[6], {nan, nan, nan, nan}));
    // The four cells of the text column "Bemerkung", and one each in temperature, humidity and
    // leaf area.
    EXPECT_EQ(result.missing_value_count, 7u);
}

}  // namespace
}  // namespace arborix::data_io
