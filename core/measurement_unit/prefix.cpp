#include "core/measurement_unit/prefix.hpp"

#include <array>

namespace arborix::measurement_unit {
namespace {

struct PrefixInfo {
    std::string_view name;
    std::string_view symbol;
    double factor;
};

// Indexed by the prefix's value.
constexpr std::array<PrefixInfo, 27> prefix_table{{
    {"None", "", 1.0},     {"Quecto", "q", 1e-30},     {"Ronto", "r", 1e-27}, {"Yocto", "y", 1e-24},
    {"Zepto", "z", 1e-21}, {"Atto", "a", 1e-18},       {"Femto", "f", 1e-15}, {"Pico", "p", 1e-12},
    {"Nano", "n", 1e-9},   {"Micro1", "\u00B5", 1e-6}, {"Micro2", "u", 1e-6}, {"Milli", "m", 1e-3},
    {"Centi", "c", 1e-2},  {"Deci", "d", 1e-1},        {"Deka", "da", 1e1},   {"Deca", "da", 1e1},
    {"Hecto", "h", 1e2},   {"Kilo", "k", 1e3},         {"Mega", "M", 1e6},    {"Giga", "G", 1e9},
    {"Tera", "T", 1e12},   {"Peta", "P", 1e15},        {"Exa", "E", 1e18},    {"Zetta", "Z", 1e21},
    {"Yotta", "Y", 1e24},  {"Ronna", "R", 1e27},       {"Quetta", "Q", 1e30},
}};

const PrefixInfo& info(Prefix prefix) {
    const auto index = static_cast<std::size_t>(prefix);
    return index < prefix_table.size() ? prefix_table[index] : prefix_table[0];
}

}  // namespace

double prefix_factor(Prefix prefix) { return info(prefix).factor; }

std::string_view prefix_symbol(Prefix prefix) { return info(prefix).symbol; }

std::string_view prefix_name(Prefix prefix) { return info(prefix).name; }

std::pair<Prefix, std::string_view> parse_prefix(std::string_view text) {
    if (text.empty()) return {Prefix::None, text};
    if (text.starts_with("da")) return {Prefix::Deka, text.substr(2)};
    // The two spellings of micro are two-byte UTF-8 sequences.
    if (text.starts_with("\u00B5") || text.starts_with("\u03BC")) return {Prefix::Micro1, text.substr(2)};
    Prefix prefix = Prefix::None;
    switch (text[0]) {
        case 'q':
            prefix = Prefix::Quecto;
            break;
        case 'r':
            prefix = Prefix::Ronto;
            break;
        case 'y':
            prefix = Prefix::Yocto;
            break;
        case 'z':
            prefix = Prefix::Zepto;
            break;
        case 'a':
            prefix = Prefix::Atto;
            break;
        case 'f':
            prefix = Prefix::Femto;
            break;
        case 'p':
            prefix = Prefix::Pico;
            break;
        case 'n':
            prefix = Prefix::Nano;
            break;
        case 'u':
            prefix = Prefix::Micro2;
            break;
        case 'm':
            prefix = Prefix::Milli;
            break;
        case 'c':
            prefix = Prefix::Centi;
            break;
        case 'd':
            prefix = Prefix::Deci;
            break;
        case 'h':
            prefix = Prefix::Hecto;
            break;
        case 'k':
            prefix = Prefix::Kilo;
            break;
        case 'M':
            prefix = Prefix::Mega;
            break;
        case 'G':
            prefix = Prefix::Giga;
            break;
        case 'T':
            prefix = Prefix::Tera;
            break;
        case 'P':
            prefix = Prefix::Peta;
            break;
        case 'E':
            prefix = Prefix::Exa;
            break;
        case 'Z':
            prefix = Prefix::Zetta;
            break;
        case 'Y':
            prefix = Prefix::Yotta;
            break;
        case 'R':
            prefix = Prefix::Ronna;
            break;
        case 'Q':
            prefix = Prefix::Quetta;
            break;
        default:
            return {Prefix::None, text};
    }
    return {prefix, text.substr(1)};
}

}  // namespace arborix::measurement_unit
