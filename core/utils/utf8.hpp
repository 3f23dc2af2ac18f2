// UTF-8 decoding and validation, and the Unicode White_Space set.
//
// Every trim and every name check of the system uses these, so that "white
// space" means the same 25 code points everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace arborix::utils {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Decodes the code point starting at `pos` and advances `pos` past it.
// Answers nothing (and leaves `pos` unchanged) at the end or on an invalid sequence.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values beyond U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(char32_t code_point);

// Replaces every maximal invalid subsequence by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of code points of a valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);
bool contains_white_space(std::string_view text);

// Removes Unicode white space at both ends / the start / the end. Invalid
// sequences count as non-space, so trimming never drops bytes it cannot read.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace arborix::utils
