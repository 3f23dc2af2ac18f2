// Decimal prefixes of unit symbols ("k" in "kg", "µ" in "µmol").
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace arborix::measurement_unit {

// Stored as an unsigned 8-bit value; the numbers are part of the unit record.
// Micro1 and Micro2 share a factor but print differently ("µ" and "u"), so a unit
// reads back the way it was written. Deca is never produced by reading.
enum class Prefix : std::uint8_t {
    None = 0,
    Quecto = 1,
    Ronto = 2,
    Yocto = 3,
    Zepto = 4,
    Atto = 5,
    Femto = 6,
    Pico = 7,
    Nano = 8,
    Micro1 = 9,
    Micro2 = 10,
    Milli = 11,
    Centi = 12,
    Deci = 13,
    Deka = 14,
    Deca = 15,
    Hecto = 16,
    Kilo = 17,
    Mega = 18,
    Giga = 19,
    Tera = 20,
    Peta = 21,
    Exa = 22,
    Zetta = 23,
    Yotta = 24,
    Ronna = 25,
    Quetta = 26,
};

// The power of ten of the prefix (exactly 1 for None).
double prefix_factor(Prefix prefix);

// The symbol printed in front of a unit symbol: "" for None, "µ" for Micro1,
// "u" for Micro2, "da" for Deka and Deca.
std::string_view prefix_symbol(Prefix prefix);

// The diagnostic text: the variant's name ("None", "Kilo", "Micro1", ...).
std::string_view prefix_name(Prefix prefix);

// The prefix at the start of a symbol text and the text after it. "da" is read
// before "d"; the MICRO SIGN and the Greek small mu both read as Micro1. A text
// that starts with no prefix character gives (None, the whole text).
std::pair<Prefix, std::string_view> parse_prefix(std::string_view text);

}  // namespace arborix::measurement_unit
