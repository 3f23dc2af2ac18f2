#include "core/utils/error_text.hpp"

namespace arborix::utils {

namespace {

bool is_word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           byte >= 0x80;
}

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The end of the value opened by the quote at `open`: the next same quote
// mark not followed by a letter or digit; npos without one.
std::size_t closing_quote(std::string_view text, std::size_t open) {
    for (std::size_t at = text.find(text[open], open + 1); at != std::string_view::npos;
         at = text.find(text[open], at + 1))
        if (at + 1 == text.size() || !is_word_byte(text[at + 1])) return at;
    return std::string_view::npos;
}

// How many bytes of a value longer than the limit are shown: the limit, less
// the bytes of a character that it would split.
std::size_t shown_bytes(std::string_view value) {
    std::size_t keep = max_quoted_value_bytes;
    while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80) --keep;
    return keep;
}

}  // namespace

std::string shorten_value(std::string_view value) {
    if (value.size() <= max_quoted_value_bytes) return std::string(value);
    std::string out(value.substr(0, shown_bytes(value)));
    out.append("\u2026");
    return out;
}

std::string shorten_quoted_values(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_quote(text[i]) || (i > 0 && is_word_byte(text[i - 1]))) continue;
        const std::size_t close = closing_quote(text, i);
        if (close == std::string_view::npos) continue;
        const std::size_t length = close - i - 1;
        if (length > max_quoted_value_bytes) {
            const std::size_t keep = shown_bytes(text.substr(i + 1, length));
            if (out.empty()) out.reserve(text.size() < 4096 ? text.size() : 4096);
            out.append(text.substr(copied, i + 1 + keep - copied));
            out.append("\u2026");
            copied = close;
        }
        i = close;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace arborix::utils
