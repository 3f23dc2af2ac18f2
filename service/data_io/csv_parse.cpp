/*
 * Turns CSV text into columns of doubles with titles, units and a count of missing values. Records
 * come one at a time from CsvReader; the header records supply titles and units, and the first
 * data row fixes the width of the result. When a date or time column is enabled, RowClock reads a
 * timestamp from each data row and an elapsed-time column is put in front. Unreadable cells become
 * NaN instead of failing the parse, while a reader error, too much padding or a lack of data rows
 * ends it with an error text.
 */
#include "service/data_io/csv_parse.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/measurement_unit/measurement_unit.hpp"
#include "core/utils/constants.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"
#include "service/data_io/csv_reader.hpp"
#include "service/data_io/data_io_limits.hpp"
#include "service/data_io/date_pattern.hpp"
#include "service/record/record.hpp"

namespace arborix::data_io {

// The quoted names are the JSON keys, kept apart from the member names, so renaming a member
// leaves the JSON unchanged.
const record::Record<CsvParseResult>& json_format(std::type_identity<CsvParseResult>) {
    using record::field;
    using R = CsvParseResult;
    static const record::Record<R> record{"CsvParseResult",
                                          {
                                              field("columns", &R::columns),
                                              field("columnTitles", &R::column_titles),
                                              field("columnUnits", &R::column_units),
                                              field("rowCount", &R::row_count).u64(),
                                              field("columnCount", &R::column_count).u64(),
                                              field("missingValueCount", &R::missing_value_count).u64(),
                                          }};
    return record;
}

namespace {

constexpr double nan = utils::kNaN;

// The names are matched exactly; one that is not listed here gives a comma.
char delimiter_of(std::string_view name) {
    if (name == "Tab") return '\t';
    if (name == "Space") return ' ';
    if (name == "Semicolon (;)") return ';';
    return ',';
}

// Seconds in one unit of decimal time. Any other unit gives 1, which leaves the time in seconds.
double decimal_time_divisor(std::string_view unit) {
    if (unit == "min") return 60.0;
    if (unit == "h") return 3600.0;
    if (unit == "d") return 86400.0;
    return 1.0;
}

// Trims Unicode white space; plain ASCII cells without spaces at their ends
// (nearly all) are answered without decoding.
std::string_view trim_cell(std::string_view cell) {
    if (cell.empty()) return cell;
    // Bytes from 0x80 up may belong to a Unicode space, such as the no-break space (C2 A0), so
    // they take the slower path through utils::trim.
    const auto plain = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x80;
    };
    if (plain(cell.front()) && plain(cell.back())) return cell;
    return utils::trim(cell);
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Runs of white space made one space, none at the ends, into `out`.
void normalise_white_space(std::string_view text, std::string& out) {
    out.clear();
    std::size_t pos = 0;
    // A space is written just before the next visible character, so one at the end is never
    // written: "  a \t b " becomes "a b".
    bool pending_space = false;
    while (pos < text.size()) {
        const std::size_t start = pos;
        bool space = false;
        if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
            space = is_ascii_white_space(byte);
            ++pos;
        } else {
            const auto code_point = utils::decode_utf8(text, pos);
            // A byte that does not decode is stepped over so that the loop moves on, and it is
            // copied as text.
            if (!code_point) ++pos;
            space = code_point && utils::is_white_space(*code_point);
        }
        if (space) {
            // While nothing has been written yet, white space is at the start and is dropped.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(text.substr(start, pos - start));
    }
}

std::string normalise_white_space(std::string_view text) {
    std::string out;
    normalise_white_space(text, out);
    return out;
}

// "Name (unit)": the name and the unit, both trimmed and non-empty, split at
// the last "(" of a title that ends with ")"; none otherwise.
std::optional<std::pair<std::string, std::string>> split_title_unit(std::string_view title) {
    if (!title.ends_with(')')) return std::nullopt;
    const std::size_t open = title.rfind('(');
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view name = utils::trim(title.substr(0, open));
    // The 2 stands for both parentheses: "Flow (m)" has 8 bytes with "(" at 5, so the unit is 8 -
    // 5 - 2 = 1 byte long. The closing ")" lies after the "(", so the length cannot go below zero.
    const std::string_view unit = utils::trim(title.substr(open + 1, title.size() - open - 2));
    if (name.empty() || unit.empty()) return std::nullopt;
    return std::pair{std::string(name), std::string(unit)};
}

// A unit text trimmed, or "" when it is not a valid unit.
std::string checked_unit(std::string_view text) {
    const std::string_view trimmed = utils::trim(text);
    if (trimmed.empty()) return {};
    measurement_unit::MeasurementUnit unit;
    // Parsing serves as a check alone; the unit is kept as it was typed, not rewritten in a
    // standard form.
    return unit.parse(trimmed) ? std::string(trimmed) : std::string();
}

// Reads one data cell; none when it is empty or not a number.
std::optional<double> read_value(std::string_view cell, bool decimal_comma, std::string& scratch) {
    const std::string_view trimmed = trim_cell(cell);
    if (trimmed.empty()) return std::nullopt;
    // With a decimal comma, "12,5" is parsed as "12.5" from the scratch copy, whose buffer is
    // reused from cell to cell. A cell without a comma is parsed in place, so "12.5" is still
    // accepted.
    if (decimal_comma && trimmed.find(',') != std::string_view::npos) {
        scratch.assign(trimmed);
        std::replace(scratch.begin(), scratch.end(), ',', '.');
        return utils::parse_double(scratch);
    }
    return utils::parse_double(trimmed);
}

std::string too_many_missing_fields(std::size_t width, std::size_t line) {
    return fmt::format(
        "CSV parsing error: too many rows lack fields of the first data row ({} fields), limit reached at line {}",
        width, line);
}

// How the rows' timestamps are read.
class RowClock {
  public:
    // The patterns are compiled once for the whole text. One that does not compile is held as
    // none, and if its column is enabled, timestamp then fails for each row that the combined
    // pattern does not read.
    explicit RowClock(const workspace::TimeSettings& time)
        : settings_(time),
          date_(compile(time.date_format)),
          time_(compile(time.time_format)),
          combined_(compile_combined(time)) {}

    // The row's timestamp, or none when an enabled date or time does not read.
    std::optional<Timestamp> timestamp(const std::vector<std::string_view>& row) {
        // A row may be shorter than the configured column index; that gives none instead of a read
        // past its end.
        const auto field = [&](std::uint64_t index) -> std::optional<std::string_view> {
            if (index >= row.size()) return std::nullopt;
            return row[index];
        };
        // A date and time sharing one column are first read together. If that fails, control falls
        // through to the separate patterns below, which are applied to the same cell.
        if (combined_) {
            if (auto cell = field(settings_.date_column_index)) {
                normalise_white_space(*cell, cell_);
                if (auto fields = combined_->parse(cell_)) {
                    if (auto stamp = fields->date_time()) return stamp;
                }
            }
        }
        // A part that is not enabled stays zero: a date alone means midnight, and a time alone
        // counts from zero, so 10:30 gives 37800 seconds.
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
        if (settings_.date_column_enabled) {
            const auto cell = field(settings_.date_column_index);
            if (!cell || !date_) return std::nullopt;
            const auto fields = date_->parse(trim_cell(*cell));
            if (!fields) return std::nullopt;
            const auto date = fields->date();
            if (!date) return std::nullopt;
            seconds = utils::days_from_civil(*date) * 86400;
        }
        if (settings_.time_column_enabled) {
            const auto cell = field(settings_.time_column_index);
            if (!cell || !time_) return std::nullopt;
            const auto fields = time_->parse(trim_cell(*cell));
            if (!fields) return std::nullopt;
            const auto time_of_day = fields->time_of_day();
            if (!time_of_day) return std::nullopt;
            seconds += time_of_day->seconds;
            nanoseconds = time_of_day->nanoseconds;
        }
        return Timestamp{seconds, nanoseconds};
    }

  private:
    static std::string strftime_of(std::string_view pattern) {
        return std::string(utils::trim(date_pattern_to_strftime(utils::trim(pattern))));
    }
    static std::optional<DateTimePattern> compile(std::string_view pattern) {
        auto compiled = DateTimePattern::compile(strftime_of(pattern));
        if (!compiled) return std::nullopt;
        return std::move(*compiled);
    }
    // A combined pattern makes sense only if both parts are enabled and point at the same column;
    // otherwise timestamp goes straight to the separate reads.
    static std::optional<DateTimePattern> compile_combined(const workspace::TimeSettings& time) {
        if (!time.date_column_enabled || !time.time_column_enabled ||
            time.date_column_index != time.time_column_index)
            return std::nullopt;
        // The pattern gets the same white-space treatment as the cell in timestamp, so extra
        // spaces in either one do not prevent a match.
        const std::string pattern =
            normalise_white_space(strftime_of(time.date_format) + " " + strftime_of(time.time_format));
        auto compiled = DateTimePattern::compile(pattern);
        if (!compiled) return std::nullopt;
        return std::move(*compiled);
    }

    // Held by reference: the settings must outlive the clock.
    const workspace::TimeSettings& settings_;
    std::optional<DateTimePattern> date_;
    std::optional<DateTimePattern> time_;
    std::optional<DateTimePattern> combined_;
    std::string cell_;  // the combined cell, normalised
};

// Room for the rows of each of `width` columns: the count of line ends, but no
// more rows than the text can hold at `width` fields of one byte each, so a
// wide first row cannot make the reservation outgrow the text.
std::size_t rows_to_reserve(std::string_view content, std::size_t width) {
    auto lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    // Without any line feed, carriage returns are counted as the line ends.
    if (lines == 0) lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\r'));
    // The added 1 covers a last line without a line end. For 100 bytes with 10 line feeds and a
    // width of 50, this is min(11, 100 / 50 + 1) = 3 rows. It is a reservation, not a limit: the
    // columns can still grow.
    return std::min(lines + 1, content.size() / std::max<std::size_t>(width, 1) + 1);
}

}  // namespace

std::expected<CsvParseResult, std::string> parse_csv_input(std::string_view content,
                                                           const workspace::FormatSettings& format,
                                                           const workspace::TimeSettings& time) {
    CsvReader reader(content, delimiter_of(format.delimiter), max_fields_per_record);
    // The reader can already hold an error before the first record is read.
    if (const auto& error = reader.error())
        return std::unexpected(fmt::format("CSV parsing error: {}", *error));

    const bool decimal_comma = format.decimal_separator == "Comma (,)";
    const bool composed = time.date_column_enabled || time.time_column_enabled;
    // Records are counted from 1, so row 0 matches none and switches the extraction off.
    const std::uint64_t titles_row = format.extract_titles ? format.extract_titles_row : 0;
    const std::uint64_t units_row = format.extract_units ? format.extract_units_row : 0;
    // With a time column at index 0, field i of the text goes to column i + 1.
    const std::size_t shift = composed ? 1 : 0;
    RowClock clock(time);

    std::optional<std::vector<std::string>> titles;
    std::optional<std::vector<std::string>> units;
    CsvParseResult result;
    // Times count from the first row that has a timestamp; rows before it have none.
    std::optional<Timestamp> origin;
    const double divisor = decimal_time_divisor(time.decimal_time_unit);
    std::size_t n = 0;  // fields of the first data row
    std::uint64_t record_count = 0;
    std::vector<std::string_view> row;
    std::string scratch;
    // Fields that short rows lack are filled in, but never more than the text
    // could hold, so a wide first row over many short ones cannot exhaust memory.
    const std::uint64_t padding_limit = max_missing_fields_per_text_byte * (content.size() + 1);
    std::uint64_t padded_cells = 0;

    while (reader.next(row)) {
        ++record_count;
        // Copied into strings, because row is refilled by the next read.
        if (record_count == titles_row) titles.emplace(row.begin(), row.end());
        if (record_count == units_row) units.emplace(row.begin(), row.end());
        // Comes after the title and unit checks, so those rows can lie within the header. A title
        // row beyond the header is read as data as well.
        if (record_count <= format.header_rows) continue;

        // The first data row sets the width: later rows are padded up to n fields, and fields
        // beyond n are ignored.
        if (result.row_count == 0) {
            n = row.size();
            const std::size_t reserve = rows_to_reserve(content, n);
            result.columns.resize(n + shift);
            for (auto& column : result.columns) column.reserve(reserve);
        }
        ++result.row_count;
        if (composed) {
            const auto stamp = clock.timestamp(row);
            if (stamp && !origin) origin = stamp;
            double value = nan;
            if (stamp) {
                // The fraction is subtracted as a signed number, since it may be smaller than that
                // of the origin: from 10.75 s to 12.25 s gives 2 + (-0.5) = 1.5.
                const double seconds =
                    static_cast<double>(stamp->seconds - origin->seconds) +
                    static_cast<double>(static_cast<std::int64_t>(stamp->nanoseconds) - origin->nanoseconds) /
                        1e9;
                // The configured decimal time is the value at the origin: 5400 s in "h" with a
                // start of 2 gives 1.5 + 2 = 3.5.
                value = seconds / divisor + time.decimal_time;
            } else {
                ++result.missing_value_count;
            }
            // Pushed even without a timestamp, as NaN, so that all columns keep one entry per data
            // row.
            result.columns.front().push_back(value);
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<double>& column = result.columns[i + shift];
            // Tested before the date and time columns, so a field the row lacks counts as missing
            // there too.
            if (i >= row.size()) {
                column.push_back(nan);
                ++result.missing_value_count;
                if (++padded_cells > padding_limit)
                    return std::unexpected(too_many_missing_fields(n, reader.record_line()));
                continue;
            }
            // The date and time columns keep their place with 0.0 as a filler, so the later
            // columns do not shift. Their content goes into the time column, and an unreadable one
            // is counted there, once per row.
            if ((time.date_column_enabled && i == time.date_column_index) ||
                (time.time_column_enabled && i == time.time_column_index)) {
                column.push_back(0.0);
                continue;
            }
            const double value = read_value(row[i], decimal_comma, scratch).value_or(nan);
            column.push_back(value);
            if (std::isnan(value)) ++result.missing_value_count;
        }
    }
    // The loop also stops when the reader fails, so the error is checked before the counts are
    // trusted.
    if (const auto& error = reader.error())
        return std::unexpected(fmt::format("CSV parsing error: {}", *error));
    // No records at all and nothing but header records get different texts, so this check has to
    // come first.
    if (record_count == 0) return std::unexpected("CSV file is empty");
    if (result.row_count == 0) return std::unexpected("No data rows after skipping headers");

    // Titles and units from one row: "Name (unit)" titles give both.
    if (format.extract_titles && format.extract_units &&
        format.extract_units_row == format.extract_titles_row) {
        std::vector<std::string> names;
        std::vector<std::string> title_units;
        if (titles) {
            for (const std::string& title : *titles) {
                if (auto split = split_title_unit(utils::trim(title))) {
                    names.push_back(std::move(split->first));
                    title_units.push_back(std::move(split->second));
                } else {
                    names.emplace_back(utils::trim(title));
                    title_units.emplace_back();
                }
            }
        }
        titles = std::move(names);
        units = std::move(title_units);
    }
    std::vector<std::string> column_titles = titles ? std::move(*titles) : std::vector<std::string>{};
    std::vector<std::string> column_units;
    // An invalid unit becomes an empty text instead of being left out, so the later units stay
    // with their columns.
    if (units)
        for (const std::string& unit : *units) column_units.push_back(checked_unit(unit));

    // Numbered by position in the text: with two titles and four fields, the added ones are
    // "Column 3" and "Column 4".
    for (std::size_t i = column_titles.size(); i < n; ++i)
        column_titles.push_back(fmt::format("Column {}", i + 1));
    if (column_units.size() < n) column_units.resize(n);
    // Inserted after the filling above, so the time column does not shift the numbering. Titles
    // and units then line up with result.columns, where time also comes first.
    if (composed) {
        column_titles.insert(column_titles.begin(), std::string(decimal_time_title));
        column_units.insert(column_units.begin(), time.decimal_time_unit);
    }
    result.column_titles = std::move(column_titles);
    result.column_units = std::move(column_units);
    result.column_count = n + shift;
    return result;
}

}  // namespace arborix::data_io
