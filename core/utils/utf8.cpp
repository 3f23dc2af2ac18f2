/*
 * Checks, decodes, encodes, repairs and trims UTF-8 text. One scanner judges the sequence at a
 * position and reports how many bytes to consume, whether they are well formed and which code
 * point they hold; validation, decoding, lossy conversion and the white-space functions build on
 * it, so they agree on what is invalid. Loops over a text advance by the reported length, which is
 * at least 1 before the end, so they finish on malformed bytes too.
 */
#include "core/utils/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace arborix::utils {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the longest valid prefix of a sequence starting at `pos`, and the
// decoded code point when that prefix is a whole sequence. Follows the Unicode
// "maximal subpart" rule, so that lossy decoding agrees with other decoders.
struct SequenceScan {
    std::size_t length = 0;     // bytes consumed (>= 1 unless at end)
    bool valid = false;         // whole, well-formed sequence
    // Meaningful only when `valid` is true, since 0 is also the code point U+0000.
    char32_t code_point = 0;
};

SequenceScan scan_sequence(std::string_view bytes, std::size_t pos) {
    SequenceScan scan;
    if (pos >= bytes.size()) return scan;
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return {1, true, lead};

    std::size_t needed = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80, upper = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out: they could only start overlong forms of code points below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1; cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2; cp = lead & 0x0F;
        // With a second byte below 0xA0 the value would be under U+0800, which fits in two bytes.
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3; cp = lead & 0x07;
        // Likewise, a second byte below 0x90 would give a value under U+10000, an overlong form.
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte or an impossible lead byte is consumed alone.
        return {1, false, 0};
    }

    std::size_t i = 1;
    for (; i <= needed; ++i) {
        if (pos + i >= bytes.size()) return {i, false, 0};
        const auto c = static_cast<unsigned char>(bytes[pos + i]);
        // The offending byte is not counted, so the next scan starts on it: E2 82 41 answers
        // length 2, and 41 is then read as "A".
        if (i == 1 ? (c < lower || c > upper) : !is_continuation(c)) return {i, false, 0};
        cp = (cp << 6) | (c & 0x3F);
    }
    // Here i is needed + 1, the whole length. E2 82 AC goes 0x2, 0x82, 0x20AC.
    return {i, true, cp};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII fast path, eight bytes at a time: a workspace of megabytes is
        // checked whole before it is read.
        for (std::uint64_t word = 0; pos + sizeof word <= bytes.size(); pos += sizeof word) {
            std::memcpy(&word, bytes.data() + pos, sizeof word);
            // A set top bit in one of the eight bytes means non-ASCII. Leaving by break keeps pos
            // at the start of this word, and the code below steps to the byte in question.
            if ((word & 0x8080'8080'8080'8080u) != 0) break;
        }
        if (pos == bytes.size()) break;
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) { ++pos; continue; }
        const auto scan = scan_sequence(bytes, pos);
        if (!scan.valid) return false;
        pos += scan.length;
    }
    return true;
}

std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos) {
    const auto scan = scan_sequence(bytes, pos);
    if (!scan.valid) return std::nullopt;
    pos += scan.length;
    return scan.code_point;
}

void append_utf8(std::string& out, char32_t cp) {
    // Replacing these first means the branches below write only well-formed sequences.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement_character;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(char32_t code_point) {
    std::string out;
    append_utf8(out, code_point);
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // A first estimate only: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto scan = scan_sequence(bytes, pos);
        if (scan.valid) {
            out.append(bytes.substr(pos, scan.length));
        } else {
            append_utf8(out, replacement_character);
        }
        pos += scan.length;
    }
    return out;
}

// Counts the bytes that are not continuation bytes, one per code point. Nothing is validated, so
// on malformed text the result can differ from the number of characters utf8_lossy would give.
std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if (!is_continuation(static_cast<unsigned char>(c))) ++count;
    return count;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // These eleven and the fourteen cases above make up the 25.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool contains_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto scan = scan_sequence(text, pos);
        if (scan.valid && is_white_space(scan.code_point)) return true;
        pos += scan.length;
    }
    return false;
}

// The answer is a view into the caller's bytes, valid only as long as they are; trim_end and trim
// share this.
std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto scan = scan_sequence(text, pos);
        if (!scan.valid || !is_white_space(scan.code_point)) break;
        pos += scan.length;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // Stops at four bytes, the longest sequence, so a long run of continuation bytes costs no
        // more per step.
        while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        const auto scan = scan_sequence(text, start);
        // The scanned sequence must end exactly at `end`. For 20 80 the step back lands on the
        // blank, whose length 1 leaves 80 over, so both bytes stay.
        if (!scan.valid || start + scan.length != end || !is_white_space(scan.code_point)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace arborix::utils
