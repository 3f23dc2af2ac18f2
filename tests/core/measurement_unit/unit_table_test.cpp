#include "core/measurement_unit/unit_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "core/measurement_unit/prefix.hpp"

namespace arborix::measurement_unit {
namespace unit_table_test {

TEST(Prefix, FactorsSymbolsAndNamesFollowTheStoredValue) {
    struct Case {
        int value;
        const char* name;
        const char* symbol;
        double factor;
    };
    const Case cases[] = {
        {0, "None", "", 1.0},          {1, "Quecto", "q", 1e-30}, {2, "Ronto", "r", 1e-27},
        {3, "Yocto", "y", 1e-24},      {4, "Zepto", "z", 1e-21},  {5, "Atto", "a", 1e-18},
        {6, "Femto", "f", 1e-15},      {7, "Pico", "p", 1e-12},   {8, "Nano", "n", 1e-9},
        {9, "Micro1", "\u00B5", 1e-6}, {10, "Micro2", "u", 1e-6}, {11, "Milli", "m", 1e-3},
        {12, "Centi", "c", 1e-2},      {13, "Deci", "d", 0.1},    {14, "Deka", "da", 10},
        {15, "Deca", "da", 10},        {16, "Hecto", "h", 100},   {17, "Kilo", "k", 1000},
        {18, "Mega", "M", 1e6},        {19, "Giga", "G", 1e9},    {20, "Tera", "T", 1e12},
        {21, "Peta", "P", 1e15},       {22, "Exa", "E", 1e18},    {23, "Zetta", "Z", 1e21},
        {24, "Yotta", "Y", 1e24},      {25, "Ronna", "R", 1e27},  {26, "Quetta", "Q", 1e30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prefix = static_cast<Prefix>(c.value);
        EXPECT_EQ(prefix_name(prefix), c.name);
        EXPECT_EQ(prefix_symbol(prefix), c.symbol);
        EXPECT_EQ(prefix_factor(prefix), c.factor);  // the double nearest the power of ten
    }
}

TEST(Prefix, ParsesTheLeadingPrefix) {
    struct Case {
        const char* text;
        Prefix prefix;
        const char* rest;
    };
    const Case cases[] = {
        {"dam", Prefix::Deka, "m"},
        {"d", Prefix::Deci, ""},
        {"da", Prefix::Deka, ""},
        {"Da", Prefix::None, "Da"},
        {"umol", Prefix::Micro2, "mol"},
        {"\u00B5mol", Prefix::Micro1, "mol"},
        {"\u03BCmol", Prefix::Micro1, "mol"},
        {"xyz", Prefix::None, "xyz"},
        {"", Prefix::None, ""},
        {"km", Prefix::Kilo, "m"},
        {"Mg", Prefix::Mega, "g"},
        {"mm", Prefix::Milli, "m"},
        {"Qg", Prefix::Quetta, "g"},
        {"qg", Prefix::Quecto, "g"},
        {"\u00B0C", Prefix::None, "\u00B0C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [prefix, rest] = parse_prefix(c.text);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(rest, c.rest);
    }
}

// The table written as "symbol^exponent" joined with "." and its multiplier.
std::string bases_text(const UnitDefinition& definition) {
    std::string text;
    for (const auto& base : definition.base_components) {
        if (!text.empty()) text += '.';
        text += base.unit;
        if (base.numerator != 1) text += "^" + std::to_string(base.numerator);
    }
    return text;
}

TEST(UnitTable, HoldsTheFortyNineSymbols) {
    struct Entry {
        const char* key;
        const char* bases;
        double multiplier;
    };
    const Entry expected[] = {
        {"m", "m", 1},
        {"ha", "m^2", 10000},
        {"l", "m^3", 0.001},
        {"g", "g", 1},
        {"t", "g", 1e6},
        {"Da", "g", 1.66053886e-24},
        {"s", "s", 1},
        {"min", "s", 60},
        {"h", "s", 3600},
        {"d", "s", 86400},
        {"A", "A", 1},
        {"K", "K", 1},
        {"\u00B0C", "\u00B0C", 1},
        {"rad", "rad", 1},
        {"\u00B0", "rad", std::numbers::pi / 180},
        {"mol", "mol", 1},
        {"#", "#", 1},
        {"%", "%", 1},
        {"ppm", "%", 1e-4},
        {"ppb", "%", 1e-7},
        {"ppt", "%", 1e-10},
        {"ppq", "%", 1e-13},
        {"permille", "%", 0.1},
        {"\u2030", "%", 0.1},
        {"b", "b", 1},
        {"B", "B", 1},
        {"cd", "cd", 1},
        {"lm", "cd", 1},
        {"lx", "cd.m^-2", 1},
        {"Hz", "s^-1", 1},
        {"N", "m.g.s^-2", 1000},
        {"Pa", "m^-1.g.s^-2", 1000},
        {"bar", "m^-1.g.s^-2", 1e8},
        {"mmHg", "m^-1.g.s^-2", 133322},
        {"J", "m^2.g.s^-2", 1000},
        {"eV", "m^2.g.s^-2", 1.60217653e-16},
        {"W", "m^2.g.s^-3", 1000},
        {"C", "s.A", 1},
        {"V", "m^2.g.s^-3.A^-1", 1000},
        {"F", "m^-2.g^-1.s^4.A^2", 0.001},
        {"Ohm", "m^2.g.s^-3.A^-2", 1000},
        {"S", "m^-2.g^-1.s^3.A^2", 0.001},
        {"Wb", "m^2.g.s^-2.A^-1", 1000},
        {"T", "g.s^-2.A^-1", 1000},
        {"H", "m^2.g.s^-2.A^-2", 1000},
        {"Bq", "s^-1", 1},
        {"Gy", "m^2.s^-2", 1},
        {"Sv", "m^2.s^-2", 1},
        {"kat", "mol.s^-1", 1},
    };
    const auto& table = unit_symbol_table();
    ASSERT_EQ(table.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        const auto found = table.find(e.key);
        ASSERT_NE(found, table.end());
        const auto& definition = found->second;
        EXPECT_EQ(definition.symbol, std::string(e.key) == "\u2030" ? "permille" : e.key);
        EXPECT_EQ(bases_text(definition), e.bases);
        EXPECT_EQ(definition.multiplier, e.multiplier);
        EXPECT_EQ(definition.prefix, Prefix::None);
        for (const auto& base : definition.base_components) {
            EXPECT_EQ(base.denominator, 1);
            EXPECT_EQ(base.prefix, Prefix::None);
            EXPECT_TRUE(base.substance.empty());
        }
    }
}

TEST(UnitTable, BaseSymbolsAreTheThirteenBases) {
    std::set<std::string> bases;
    for (const auto& [key, definition] : unit_symbol_table())
        for (const auto& base : definition.base_components) bases.insert(base.unit);
    const std::set<std::string> expected = {"m",   "g", "s", "A", "K", "\u00B0C", "rad",
                                            "mol", "#", "%", "b", "B", "cd"};
    EXPECT_EQ(bases, expected);
}

TEST(UnitTable, LookupTakesTheLongestKey) {
    struct Case {
        const char* text;
        const char* symbol;  // nullptr: no entry
        const char* rest;
    };
    const Case cases[] = {
        {"min", "min", ""},         {"mmHg", "mmHg", ""},
        {"mol", "mol", ""},         {"Sv", "Sv", ""},
        {"ms", "m", "s"},           {"ppmv", "ppm", "v"},
        {"kg", nullptr, ""},        {"", nullptr, ""},
        {"\u2030", "permille", ""}, {"permille", "permille", ""},
        {"\u00B0C", "\u00B0C", ""}, {"\u00B0F", "\u00B0", "F"},
        {"Pa", "Pa", ""},           {"pa", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto match = lookup_unit_symbol(c.text);
        if (!c.symbol) {
            EXPECT_FALSE(match.has_value());
            continue;
        }
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->definition->symbol, c.symbol);
        EXPECT_EQ(match->rest, c.rest);
    }
    EXPECT_EQ(lookup_unit_symbol("\u2030")->definition->multiplier, 0.1);
    EXPECT_EQ(lookup_unit_symbol("permille")->definition->multiplier, 0.1);
    EXPECT_EQ(lookup_unit_symbol("permille")->definition->base_components.front().unit, "%");
}

}  // namespace
}  // namespace arborix::measurement_unit
