#include "core/model/text/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/core.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "core/utils/console_lines.hpp"

namespace arborix::model {
namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

// Match data reused by every match on this thread; grown when a pattern has
// more groups than it holds.
class ThreadMatchData {
  public:
    ~ThreadMatchData() {
        if (data_ != nullptr) pcre2_match_data_free(data_);
    }
    pcre2_match_data* get(std::size_t pairs) {
        if (data_ == nullptr || pairs_ < pairs) {
            if (data_ != nullptr) pcre2_match_data_free(data_);
            pairs_ = pairs < 16 ? 16 : pairs;
            data_ = pcre2_match_data_create(static_cast<uint32_t>(pairs_), nullptr);
            if (data_ == nullptr) {
                // No memory for a line of the printer: the text as it stands, on
                // standard error, which nothing buffers.
                std::fputs("regular expression: out of memory for match data\n", stderr);
                std::abort();
            }
        }
        return data_;
    }

  private:
    pcre2_match_data* data_ = nullptr;
    std::size_t pairs_ = 0;
};

thread_local ThreadMatchData thread_match_data;

// Length in bytes of the UTF-8 character starting at `pos` (1 for a stray byte).
std::size_t char_length_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    return pos + length <= text.size() ? length : text.size() - pos;
}

}  // namespace

std::optional<std::string_view> RegexMatch::group(std::size_t i) const noexcept {
    if (i >= spans_.size() || spans_[i].start == unset) return std::nullopt;
    return subject_.substr(spans_[i].start, spans_[i].end - spans_[i].start);
}

std::optional<std::size_t> RegexMatch::group_start(std::size_t i) const noexcept {
    if (i >= spans_.size() || spans_[i].start == unset) return std::nullopt;
    return spans_[i].start;
}

Regex::Regex(std::string_view pattern, std::string_view label) : pattern_(pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error_code, &error_offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        utils::print_error_line(fmt::format("{}: pattern '{}' does not compile at offset {}: {}", label,
                                            pattern_, static_cast<std::size_t>(error_offset),
                                            reinterpret_cast<const char*>(message)));
        std::abort();
    }
    // Without JIT support the interpreter runs the same pattern; nothing else changes.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    capture_count_ = captures;
    code_ = code;
}

Regex::~Regex() { pcre2_code_free(as_code(code_)); }

bool Regex::match_at(std::string_view subject, std::size_t start, RegexMatch& out) const {
    if (start > subject.size()) return false;
    const std::size_t pairs = capture_count_ + 1;
    pcre2_match_data* data = thread_match_data.get(pairs);
    const int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, 0, data, nullptr);
    if (rc < 0) return false;  // no match, or a subject that is not valid UTF-8
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    out.subject_ = subject;
    out.spans_.resize(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const bool taken = i < static_cast<std::size_t>(rc) && ovector[2 * i] != PCRE2_UNSET;
        out.spans_[i] = taken ? RegexMatch::Span{ovector[2 * i], ovector[2 * i + 1]}
                              : RegexMatch::Span{RegexMatch::unset, RegexMatch::unset};
    }
    return true;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
    RegexMatch match;
    if (!match_at(subject, start, match)) return std::nullopt;
    return match;
}

bool Regex::is_match(std::string_view subject, std::size_t start) const {
    if (start > subject.size()) return false;
    pcre2_match_data* data = thread_match_data.get(capture_count_ + 1);
    return pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                       data, nullptr) >= 0;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> matches;
    std::size_t pos = 0;
    RegexMatch match;
    while (pos <= subject.size() && match_at(subject, pos, match)) {
        pos = match.end();
        if (match.end() == match.start()) {
            if (pos >= subject.size()) {
                matches.push_back(match);
                break;
            }
            pos += char_length_at(subject, pos);
        }
        matches.push_back(match);
    }
    return matches;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    std::size_t copied = 0;  // subject bytes already copied into `out`
    std::size_t pos = 0;
    RegexMatch match;
    while (pos <= subject.size() && match_at(subject, pos, match)) {
        out.append(subject.substr(copied, match.start() - copied));
        out.append(replacement);
        copied = match.end();
        pos = match.end();
        if (match.end() == match.start()) {
            if (pos >= subject.size()) break;
            const std::size_t step = char_length_at(subject, pos);
            out.append(subject.substr(pos, step));
            pos += step;
            copied = pos;
        }
    }
    out.append(subject.substr(copied));
    return out;
}

}  // namespace arborix::model
