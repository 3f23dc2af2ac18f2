// A reader of delimited text held in memory, record by record.
//
// Every record is data (there is no header record), and records may have
// different numbers of fields. A field that starts with a double quote is
// quoted: delimiters and line ends inside it are text, a doubled quote stands
// for one quote, and text after the closing quote is appended to the field. A
// quote inside an unquoted field is an ordinary character. Records end at CR,
// LF or CR LF; empty lines give no record; the last record needs no line end,
// and a quoted field left open runs to the end of the text. A UTF-8 byte-order
// mark at the very start is skipped.
//
// Ownership: the reader borrows the text, which must outlive it; the fields it
// answers are views into the text or into the reader's own buffer, valid until
// the next call of next(). Threads: one reader per thread; the text may be
// shared. Cost: one pass over the text, no allocation per field once the
// buffers have grown. Failure: a text that is not valid UTF-8 is refused when
// the reader is made (check error()), naming the line of the first bad byte;
// a record of more than `max_fields` fields stops the reading with "line {}
// has more than {} fields" (next() answers false, error() the text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::data_io {

class CsvReader {
  public:
    CsvReader(std::string_view text, char delimiter, std::size_t max_fields = SIZE_MAX);

    // Why the text cannot be read, or none.
    const std::optional<std::string>& error() const { return error_; }

    // Reads the next record into `fields`; false at the end of the text (or
    // when the text has an error, or this record has too many fields).
    bool next(std::vector<std::string_view>& fields);

    // The line (from 1) on which the record last read starts, for messages;
    // lines end at CR LF, CR or LF. Counted from the start of the text on each
    // call, so for failures only.
    std::size_t record_line() const { return line_at(record_start_); }

  private:
    struct FieldSpan {
        bool in_buffer;
        std::size_t begin;
        std::size_t end;
    };
    void end_field(bool in_buffer, std::size_t begin, std::size_t end);
    void read_quoted_field();
    std::size_t line_at(std::size_t position) const;

    std::string_view text_;
    char delimiter_;
    std::size_t max_fields_;
    std::size_t pos_ = 0;
    std::size_t record_start_ = 0;
    std::optional<std::string> error_;
    std::string buffer_;  // fields rebuilt from quoted text
    std::vector<FieldSpan> spans_;
};

}  // namespace arborix::data_io
