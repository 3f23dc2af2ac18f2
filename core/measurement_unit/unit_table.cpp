#include "core/measurement_unit/unit_table.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace arborix::measurement_unit {
namespace {

using Table = std::map<std::string, UnitDefinition, std::less<>>;

struct Base {
    const char* symbol;
    int exponent;
};

void add(Table& table, std::string key, std::initializer_list<Base> bases, double multiplier,
         std::string symbol = {}) {
    UnitDefinition definition;
    definition.symbol = symbol.empty() ? key : std::move(symbol);
    for (const auto& base : bases)
        definition.base_components.push_back({base.symbol, base.exponent, 1, Prefix::None, {}});
    definition.multiplier = multiplier;
    table.emplace(std::move(key), std::move(definition));
}

Table build_table() {
    Table t;
    add(t, "m", {{"m", 1}}, 1);
    add(t, "ha", {{"m", 2}}, 10000);
    add(t, "l", {{"m", 3}}, 0.001);
    add(t, "g", {{"g", 1}}, 1);
    add(t, "t", {{"g", 1}}, 1e6);
    add(t, "Da", {{"g", 1}}, 1.66053886e-24);
    add(t, "s", {{"s", 1}}, 1);
    add(t, "min", {{"s", 1}}, 60);
    add(t, "h", {{"s", 1}}, 3600);
    add(t, "d", {{"s", 1}}, 86400);
    add(t, "A", {{"A", 1}}, 1);
    add(t, "K", {{"K", 1}}, 1);
    add(t, "\u00B0C", {{"\u00B0C", 1}}, 1);
    add(t, "rad", {{"rad", 1}}, 1);
    add(t, "\u00B0", {{"rad", 1}}, 0.017453292519943295);
    add(t, "mol", {{"mol", 1}}, 1);
    add(t, "#", {{"#", 1}}, 1);
    add(t, "%", {{"%", 1}}, 1);
    add(t, "ppm", {{"%", 1}}, 1e-4);
    add(t, "ppb", {{"%", 1}}, 1e-7);
    add(t, "ppt", {{"%", 1}}, 1e-10);
    add(t, "ppq", {{"%", 1}}, 1e-13);
    add(t, "permille", {{"%", 1}}, 0.1);
    add(t, "\u2030", {{"%", 1}}, 0.1, "permille");
    add(t, "b", {{"b", 1}}, 1);
    add(t, "B", {{"B", 1}}, 1);
    add(t, "cd", {{"cd", 1}}, 1);
    add(t, "lm", {{"cd", 1}}, 1);
    add(t, "lx", {{"cd", 1}, {"m", -2}}, 1);
    add(t, "Hz", {{"s", -1}}, 1);
    add(t, "N", {{"m", 1}, {"g", 1}, {"s", -2}}, 1000);
    add(t, "Pa", {{"m", -1}, {"g", 1}, {"s", -2}}, 1000);
    add(t, "bar", {{"m", -1}, {"g", 1}, {"s", -2}}, 1e8);
    add(t, "mmHg", {{"m", -1}, {"g", 1}, {"s", -2}}, 133322);
    add(t, "J", {{"m", 2}, {"g", 1}, {"s", -2}}, 1000);
    add(t, "eV", {{"m", 2}, {"g", 1}, {"s", -2}}, 1.60217653e-16);
    add(t, "W", {{"m", 2}, {"g", 1}, {"s", -3}}, 1000);
    add(t, "C", {{"s", 1}, {"A", 1}}, 1);
    add(t, "V", {{"m", 2}, {"g", 1}, {"s", -3}, {"A", -1}}, 1000);
    add(t, "F", {{"m", -2}, {"g", -1}, {"s", 4}, {"A", 2}}, 0.001);
    add(t, "Ohm", {{"m", 2}, {"g", 1}, {"s", -3}, {"A", -2}}, 1000);
    add(t, "S", {{"m", -2}, {"g", -1}, {"s", 3}, {"A", 2}}, 0.001);
    add(t, "Wb", {{"m", 2}, {"g", 1}, {"s", -2}, {"A", -1}}, 1000);
    add(t, "T", {{"g", 1}, {"s", -2}, {"A", -1}}, 1000);
    add(t, "H", {{"m", 2}, {"g", 1}, {"s", -2}, {"A", -2}}, 1000);
    add(t, "Bq", {{"s", -1}}, 1);
    add(t, "Gy", {{"m", 2}, {"s", -2}}, 1);
    add(t, "Sv", {{"m", 2}, {"s", -2}}, 1);
    add(t, "kat", {{"mol", 1}, {"s", -1}}, 1);
    return t;
}

// The table's entries grouped by the first byte of their key, the longest key
// first in each group: the first key of its group that begins a text is the
// longest match.
using Buckets = std::array<std::vector<Table::const_pointer>, 256>;

Buckets entries_by_first_byte() {
    Buckets buckets;
    for (const auto& entry : unit_symbol_table())
        buckets[static_cast<unsigned char>(entry.first.front())].push_back(&entry);
    for (auto& bucket : buckets)
        std::stable_sort(bucket.begin(), bucket.end(),
                         [](auto a, auto b) { return a->first.size() > b->first.size(); });
    return buckets;
}

}  // namespace

const Table& unit_symbol_table() {
    static const Table table = build_table();
    return table;
}

std::optional<UnitSymbolMatch> lookup_unit_symbol(std::string_view text) {
    static const Buckets buckets = entries_by_first_byte();
    if (text.empty()) return std::nullopt;
    for (auto entry : buckets[static_cast<unsigned char>(text.front())]) {
        if (text.starts_with(entry->first))
            return UnitSymbolMatch{&entry->second, text.substr(entry->first.size())};
    }
    return std::nullopt;
}

}  // namespace arborix::measurement_unit
