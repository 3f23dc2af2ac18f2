// Unicode case and letter tests for texts from Botaniq files, through the C
// library's UTF-8 character tables (locale "C.UTF-8", opened once; ASCII rules
// when the system lacks it).
//
// Threads: any (the locale object is read-only after its first use). Cost:
// one table look-up per character. Failure: none; invalid UTF-8 bytes are
// kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace arborix::botaniq {

// The text with every character lower-cased (simple one-to-one mapping).
std::string unicode_lowercase(std::string_view text);

// Whether the character is alphabetic.
bool is_alphabetic(char32_t character);

}  // namespace arborix::botaniq
