#include "service/data_io/csv_reader.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/utils/utf8.hpp"

namespace arborix::data_io {

namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The position of the first byte that does not start a valid UTF-8 sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Eight ASCII bytes at a time.
        if (pos + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        if (!utils::decode_utf8(text, pos)) return start;
    }
    return std::nullopt;
}

}  // namespace

CsvReader::CsvReader(std::string_view text, char delimiter, std::size_t max_fields)
    : text_(text), delimiter_(delimiter), max_fields_(max_fields) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    if (const auto bad = first_invalid_utf8(text_))
        error_ = fmt::format("invalid UTF-8 in line {}", line_at(*bad));
}

// Lines as the records count them: CR LF, CR or LF end one line.
std::size_t CsvReader::line_at(std::size_t position) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < position; ++i)
        if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'))) ++line;
    return line;
}

void CsvReader::end_field(bool in_buffer, std::size_t begin, std::size_t end) {
    spans_.push_back(FieldSpan{in_buffer, begin, end});
}

// A quoted field: the content up to the closing quote, a doubled quote made
// one, then any text up to the delimiter or the line end. The usual field,
// closed right before a delimiter or line end and holding no doubled quote,
// is answered as a view into the text; the others are rebuilt in the buffer.
void CsvReader::read_quoted_field() {
    const std::size_t size = text_.size();
    const std::size_t content = pos_ + 1;
    const std::size_t quote = text_.find('"', content);
    if (quote == std::string_view::npos) {
        end_field(false, content, size);
        pos_ = size;
        return;
    }
    if (quote + 1 == size || text_[quote + 1] == delimiter_ || is_line_end(text_[quote + 1])) {
        end_field(false, content, quote);
        pos_ = quote + 1;
        return;
    }
    const std::size_t begin = buffer_.size();
    std::size_t p = content;
    while (true) {
        const std::size_t next_quote = text_.find('"', p);
        if (next_quote == std::string_view::npos) {
            buffer_.append(text_.substr(p));
            p = size;
            break;
        }
        buffer_.append(text_.substr(p, next_quote - p));
        if (next_quote + 1 < size && text_[next_quote + 1] == '"') {
            buffer_ += '"';
            p = next_quote + 2;
            continue;
        }
        p = next_quote + 1;
        const std::size_t tail = p;
        while (p < size && text_[p] != delimiter_ && !is_line_end(text_[p])) ++p;
        buffer_.append(text_.substr(tail, p - tail));
        break;
    }
    end_field(true, begin, buffer_.size());
    pos_ = p;
}

bool CsvReader::next(std::vector<std::string_view>& fields) {
    fields.clear();
    spans_.clear();
    buffer_.clear();
    if (error_) return false;
    const std::size_t size = text_.size();
    // Empty lines give no record.
    while (pos_ < size && is_line_end(text_[pos_])) ++pos_;
    if (pos_ >= size) return false;

    const std::size_t record_start = pos_;
    record_start_ = record_start;
    bool record_done = false;
    while (!record_done) {
        if (spans_.size() >= max_fields_) {
            error_ = fmt::format("line {} has more than {} fields", line_at(record_start), max_fields_);
            spans_.clear();
            buffer_.clear();
            return false;
        }
        // One field, starting at pos_.
        if (pos_ < size && text_[pos_] == '"') {
            read_quoted_field();
        } else {
            std::size_t p = pos_;
            while (p < size && text_[p] != delimiter_ && !is_line_end(text_[p])) ++p;
            end_field(false, pos_, p);
            pos_ = p;
        }
        // After the field: a delimiter starts another one; a line end or the
        // end of the text ends the record.
        if (pos_ < size && text_[pos_] == delimiter_) {
            ++pos_;
            if (pos_ >= size) {
                end_field(false, pos_, pos_);
                record_done = true;
            }
        } else {
            if (pos_ < size) {
                if (text_[pos_] == '\r' && pos_ + 1 < size && text_[pos_ + 1] == '\n') ++pos_;
                ++pos_;
            }
            record_done = true;
        }
    }
    fields.reserve(spans_.size());
    for (const FieldSpan& span : spans_) {
        const std::string_view source = span.in_buffer ? std::string_view(buffer_) : text_;
        fields.push_back(source.substr(span.begin, span.end - span.begin));
    }
    return true;
}

}  // namespace arborix::data_io
