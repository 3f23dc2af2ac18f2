// Delimited text inputs: a data file's text, read by its input's format and
// time settings into numeric columns with titles and units.
//
// The text is split into records (CsvReader); the first `headerRows` records
// are skipped; titles and units may come from any record (1-based row
// numbers), also as "Name (unit)" titles; every unit text is checked with
// MeasurementUnit::parse and dropped when it does not read. Each data field
// becomes a 64-bit float (a decimal comma read as a point when asked). When a
// date or a time column is enabled, a composed "Decimal time" column is put
// first: every row's timestamp, relative to the first row that has one, in
// the unit `decimalTimeUnit` ("s", "min", "h", "d"), plus `decimalTime`.
//
// Missing values: an empty cell, a cell that is not a number and a field that
// a short row lacks are NaN (null in JSON), never 0, and every column keeps one
// value per data row. A row whose date or time does not read has a NaN time.
// `missingValueCount` counts the NaN cells of the result (a cell written "NaN"
// included). Fields beyond the first data row's count are ignored. The cells
// of the date and time columns themselves read 0.
//
// Threads: pure functions, any thread. Cost: one pass over the text; the
// columns are reserved from a count of line ends, so memory is about the
// values themselves (8 bytes each) plus the text. Failure: error texts:
// "CSV parsing error: {}" (a text that is not UTF-8, or rows so much shorter
// than the first data row that filling them in would take more than
// max_missing_fields_per_text_byte cells per byte of text, or a record of
// more than max_fields_per_record fields), "CSV file is
// empty", "No data rows after skipping headers".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "service/record/record_fwd.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::data_io {

struct CsvParseResult {
    std::vector<std::vector<double>> columns;
    // One title and one unit text per column (the titles may run longer when
    // the title row had more cells than the data rows); "" where there is no unit.
    std::vector<std::string> column_titles;
    std::vector<std::string> column_units;
    std::uint64_t row_count = 0;
    std::uint64_t column_count = 0;
    // Cells without a number (NaN): missing, unreadable or written "NaN".
    std::uint64_t missing_value_count = 0;
    bool operator==(const CsvParseResult&) const = default;
};
// JSON: {"columns", "columnTitles", "columnUnits", "rowCount", "columnCount",
// "missingValueCount"}, written straight from the record (record::write_json)
// without building a JSON tree.
const record::Record<CsvParseResult>& json_format(std::type_identity<CsvParseResult>);

std::expected<CsvParseResult, std::string> parse_csv_input(std::string_view content,
                                                           const workspace::FormatSettings& format,
                                                           const workspace::TimeSettings& time);

}  // namespace arborix::data_io
