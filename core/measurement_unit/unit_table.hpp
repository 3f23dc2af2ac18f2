// The fixed vocabulary of unit symbols: 49 symbols, each expanded into base
// symbols and a multiplier.
//
// The base of mass is the gram, so "kg" is the prefix Kilo on "g" and every
// derived unit that contains mass carries a factor 1000 (1 N = 1000 g.m.s^-2).
// Base symbols: m, g, s, A, K, °C, rad, mol, # (a count), % (a ratio in percent),
// b, B and cd. "°C" is a base of its own, unrelated to "K".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/measurement_unit/prefix.hpp"
#include "core/measurement_unit/unit_component.hpp"

namespace arborix::measurement_unit {

struct UnitDefinition {
    // The symbol stored in a component read through this entry; equal to the
    // key except for "‰", stored as "permille".
    std::string symbol;
    // Base symbols with integer exponents (denominator 1, prefix None, no substance).
    std::vector<MeasurementUnitComponent> base_components;
    // Value of one of this unit in the product of its base components.
    double multiplier = 1.0;
    // None in every entry.
    Prefix prefix = Prefix::None;

    friend bool operator==(const UnitDefinition&, const UnitDefinition&) = default;
};

// The 49 entries by key, in byte order of the keys. Built once, never changed.
const std::map<std::string, UnitDefinition, std::less<>>& unit_symbol_table();

struct UnitSymbolMatch {
    const UnitDefinition* definition;  // an entry of unit_symbol_table()
    std::string_view rest;             // the text after the key
};

// The longest key that begins the text (exact, case-sensitive byte comparison)
// and the text after it: "min" gives "min" (not "m" + "in"), "ms" gives "m" + "s",
// "°C" gives "°C". Nothing when no key begins the text (or the text is empty).
std::optional<UnitSymbolMatch> lookup_unit_symbol(std::string_view text);

}  // namespace arborix::measurement_unit
