// Reading and printing unit texts.
#include "core/measurement_unit/measurement_unit.hpp"

#include "core/utils/error.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/measurement_unit/exponent.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::measurement_unit {
namespace {

std::string unknown_symbol(std::string_view symbol) {
    return fmt::format("Unknown unit symbol: '{}'", symbol);
}

// A signed 32-bit decimal integer: optional "+" or "-", then digits only.
std::optional<std::int32_t> parse_i32(std::string_view text) {
    // Reading in 64 bits lets 2147483648 be recognised and refused instead of wrapping to a
    // negative number.
    const auto value = utils::parse_i64(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// The exponent text after "^": an integer or a fraction "n/d".
std::expected<detail::Fraction, std::string> parse_exponent(std::string_view text) {
    // Catches "m^" and "m^-", where the number is still to come, with a message of their own.
    if (text.empty() || text == "-") return std::unexpected(fmt::format("Incomplete exponent: '{}'", text));
    if (text.find('/') != std::string_view::npos) {
        const auto fraction_error = [&] {
            return std::unexpected(fmt::format("Problem with exponent fraction: '{}'", text));
        };
        const auto slash = text.find('/');
        const auto numerator_text = text.substr(0, slash);
        const auto denominator_text = text.substr(slash + 1);
        // Refuses a second slash, as in "1/2/3".
        if (denominator_text.find('/') != std::string_view::npos) return fraction_error();
        const auto numerator = parse_i32(numerator_text);
        const auto denominator = parse_i32(denominator_text);
        if (!numerator || !denominator || *denominator == 0) return fraction_error();
        // 1/-2147483648 has no 32-bit form once its sign moves up.
        const auto reduced = detail::reduce_fraction(*numerator, *denominator);
        if (!reduced) return fraction_error();
        return *reduced;
    }
    const auto numerator = parse_i32(text);
    if (!numerator) return std::unexpected(detail::exponent_problem(text));
    // Zero is a valid exponent: "0" gives 0/1, and "0/5" reduces to the same.
    return detail::Fraction{*numerator, 1};
}

// A component as read, with its conversion factor; prefix and exponent are already worked into
// `multiplier`.
struct ReadComponent {
    MeasurementUnitComponent component;
    double multiplier;
};

// Reads one component (a text without full stops) and appends its base
// components to `bases`; on failure `bases` may hold a partial expansion.
std::expected<ReadComponent, std::string> read_component(std::string_view text,
                                                         std::vector<MeasurementUnitComponent>& bases) {
    // Substance: one pair of brackets anywhere in the component; the text
    // around it joins up ("mol[CO2]^2" reads as "mol^2").
    std::string joined;
    // Views either `text` or `joined`. `joined` is declared outside the block below because the
    // symbol and exponent views may point into it until the function ends.
    std::string_view remaining = text;
    std::string substance;
    const auto open_count = std::ranges::count(text, '[');
    const auto close_count = std::ranges::count(text, ']');
    if (open_count != 0 || close_count != 0) {
        if (open_count != 1 || close_count != 1)
            return std::unexpected("Too many or too few substance square brackets");
        const auto open = text.find('[');
        const auto close = text.find(']');
        // Refuses "]CO2[", and keeps the length in the next line from going below zero.
        if (open > close) return std::unexpected("Invalid order of the substance square brackets");
        substance = text.substr(open + 1, close - open - 1);
        joined = text.substr(0, open);
        joined += text.substr(close + 1);
        remaining = joined;
    }

    // Exponent: everything after the first "^".
    std::string_view symbol = remaining;
    std::string_view exponent_text;
    detail::Fraction exponent{1, 1};
    if (const auto caret = symbol.find('^'); caret != std::string_view::npos) {
        exponent_text = symbol.substr(caret + 1);
        symbol = symbol.substr(0, caret);
        auto parsed = parse_exponent(exponent_text);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        exponent = *parsed;
    }

    // Symbol: a whole table symbol first, then prefix and symbol.
    const UnitDefinition* definition = nullptr;
    Prefix prefix = Prefix::None;
    // Trying the whole symbol first keeps one that starts with a prefix letter from being split. A
    // match that leaves a rest does not count here and goes on to the prefix attempt.
    if (auto whole = lookup_unit_symbol(symbol); whole && whole->rest.empty()) {
        definition = whole->definition;
    } else {
        const auto [read_prefix, rest] = parse_prefix(symbol);
        if (read_prefix == Prefix::None) return std::unexpected(unknown_symbol(symbol));
        const auto match = lookup_unit_symbol(rest);
        if (!match) return std::unexpected(unknown_symbol(rest));
        // The error names just the part left over after prefix and unit, not the full symbol.
        if (!match->rest.empty()) return std::unexpected(unknown_symbol(match->rest));
        definition = match->definition;
        prefix = read_prefix;
    }

    // Multiplies each base exponent by the component's: a base of 2/1 under "^1/2" gives 2/2,
    // reduced to 1/1. The products of two 32-bit values fit in 64 bits, so overflow shows up in
    // reduce_fraction, not here.
    for (const auto& base : definition->base_components) {
        const auto scaled =
            detail::reduce_fraction(static_cast<std::int64_t>(base.numerator) * exponent.numerator,
                                    static_cast<std::int64_t>(base.denominator) * exponent.denominator);
        if (!scaled) return std::unexpected(detail::exponent_problem(exponent_text));
        // The prefix is dropped because its factor goes into the multiplier below. The substance
        // is copied to each base so that merging can keep different substances apart.
        bases.push_back({base.unit, scaled->numerator, scaled->denominator, Prefix::None, substance});
    }

    // The exponent applies to prefix and unit together: a factor of 1000 gives 0.001 under "^-1"
    // and about 31.62 under "^1/2".
    const double factor = prefix_factor(prefix) * definition->multiplier;
    // pow(x, 1) is x exactly; skipping the call only saves time.
    const double multiplier = exponent.numerator == 1 && exponent.denominator == 1
                                  ? factor
                                  : std::pow(factor, static_cast<double>(exponent.numerator) /
                                                         static_cast<double>(exponent.denominator));
    // Stores the table's symbol, not the text as typed, so printing uses the table's spelling. The
    // substance may be moved now that the bases have their copies.
    return ReadComponent{
        {definition->symbol, exponent.numerator, exponent.denominator, prefix, std::move(substance)},
        multiplier};
}

void append_quoted(std::string& out, std::string_view text) { out += utils::debug_quote(text); }

void append_component_list(std::string& out, const std::vector<MeasurementUnitComponent>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += list[i].debug_string();
    }
    out += ']';
}

}  // namespace

// An exponent of 1 is left out, 2/1 prints "^2" and 1/2 prints "^1/2". The substance comes last,
// so "mol[CO2]^2" prints as "mol^2[CO2]", which read_component reads as the same component.
std::string MeasurementUnitComponent::to_string() const {
    std::string text(prefix_symbol(prefix));
    text += unit;
    if (denominator != 1)
        text += fmt::format("^{}/{}", numerator, denominator);
    else if (numerator != 1)
        text += fmt::format("^{}", numerator);
    if (!substance.empty()) {
        text += '[';
        text += substance;
        text += ']';
    }
    return text;
}

std::string MeasurementUnitComponent::debug_string() const {
    std::string out = "MeasurementUnitComponent { unit: ";
    append_quoted(out, unit);
    out += fmt::format(", numerator: {}, denominator: {}, prefix: {}, substance: ", numerator, denominator,
                       prefix_name(prefix));
    append_quoted(out, substance);
    out += " }";
    return out;
}

// The result of parse is not passed on; a caller detects failure by a non-empty `error`.
MeasurementUnit MeasurementUnit::from_text(std::string_view text) {
    MeasurementUnit unit;
    unit.parse(text);
    return unit;
}

// Resets all fields first, so an object can be parsed into again. After a failure `error` is set,
// base_components is empty and the multiplier is 1, but `components` keeps the parts read before
// the failing one.
bool MeasurementUnit::parse(std::string_view text) {
    components.clear();
    base_components.clear();
    error.clear();
    multiplier = 1.0;

    // Both texts mean a unit without dimension: no components and a multiplier of 1.
    if (text.empty() || text == "-") return true;
    if (utils::contains_white_space(text)) {
        error = "Units with whitespaces are not allowed";
        return false;
    }
    // A text without a dot skips simplify_base_components, so its base components keep the table's
    // order and a zero exponent, as from "^0", stays in the list. Dots split inside brackets too:
    // "mol[a.b]" fails because its first part, "mol[a", has no closing bracket.
    if (text.find('.') == std::string_view::npos) return parse_component(text);

    // Every part is checked for emptiness before any part is read.
    if (text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
        error = unknown_symbol("");
        return false;
    }

    double product = 1.0;
    // With "a.b", start goes 0, 2, 4 and the loop ends because 4 exceeds the length 3. At the last
    // part find returns npos, which min turns into the text's length.
    for (std::size_t start = 0; start <= text.size();) {
        const auto dot = std::min(text.find('.', start), text.size());
        auto read = read_component(text.substr(start, dot - start), base_components);
        if (!read) {
            error = std::move(read.error());
            // Removes the bases of earlier parts along with any partial expansion of the failing
            // one.
            base_components.clear();
            return false;
        }
        components.push_back(std::move(read->component));
        product *= read->multiplier;
        start = dot + 1;
    }
    // The error text has already been set by simplify_base_components.
    if (!simplify_base_components()) {
        base_components.clear();
        return false;
    }
    // Assigned last, so the failures above leave the multiplier at 1.
    multiplier = product;
    return true;
}

// Relies on parse having cleared the fields, since it appends to `components`. The local `bases`
// keeps a partial expansion out of the object when reading fails.
bool MeasurementUnit::parse_component(std::string_view text) {
    std::vector<MeasurementUnitComponent> bases;
    auto read = read_component(text, bases);
    if (!read) {
        error = std::move(read.error());
        return false;
    }
    components.push_back(std::move(read->component));
    multiplier = read->multiplier;
    base_components = std::move(bases);
    return true;
}

// Merges bases of equal unit and substance by adding their exponents. Prefixes are not compared
// because read_component gives each base Prefix::None.
bool MeasurementUnit::simplify_base_components() {
    std::vector<MeasurementUnitComponent> merged;
    merged.reserve(base_components.size());
    for (const auto& base : base_components) {
        const auto group = std::ranges::find_if(merged, [&](const MeasurementUnitComponent& m) {
            return m.unit == base.unit && m.substance == base.substance;
        });
        if (group == merged.end()) {
            merged.push_back(base);
            continue;
        }
        // Adds over a common denominator: 1/2 and 1/3 give n = 1*3 + 1*2 = 5 and d = 6. Each
        // product stays below 2^62 in size, so the sum fits in 64 bits.
        const std::int64_t n = static_cast<std::int64_t>(group->numerator) * base.denominator +
                               static_cast<std::int64_t>(base.numerator) * group->denominator;
        const std::int64_t d = static_cast<std::int64_t>(group->denominator) * base.denominator;
        const auto sum = detail::reduce_fraction(n, d);
        if (!sum) {
            // The merged exponent has no 32-bit form, so the message is built from the 64-bit
            // values.
            error = detail::exponent_problem(detail::fraction_text(n, d));
            return false;
        }
        group->numerator = sum->numerator;
        group->denominator = sum->denominator;
    }
    // Done after merging, because a later part can raise a cancelled exponent again, as in
    // "m.m^-1.m". The multiplier is unaffected by bases that cancel out.
    std::erase_if(merged, [](const MeasurementUnitComponent& m) { return m.numerator == 0; });
    // Stable, so equal symbols with different substances keep their first-seen order.
    std::ranges::stable_sort(merged, {}, &MeasurementUnitComponent::unit);
    base_components = std::move(merged);
    return true;
}

// Prints the components in the order they were read, not the merged bases. The empty text and "-"
// both print as an empty string.
std::string MeasurementUnit::to_string() const {
    std::string text;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += '.';
        text += components[i].to_string();
    }
    return text;
}

// Includes the base components and the error, so a failed parse can be told from an empty unit.
std::string MeasurementUnit::debug_string() const {
    std::string out = "MeasurementUnit { components: ";
    append_component_list(out, components);
    out += ", base_components: ";
    append_component_list(out, base_components);
    out += ", multiplier: ";
    out += utils::format_debug(multiplier);
    out += ", error: ";
    append_quoted(out, error);
    out += " }";
    return out;
}

}  // namespace arborix::measurement_unit
