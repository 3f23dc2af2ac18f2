// Reading and printing unit texts.
#include "core/measurement_unit/measurement_unit.hpp"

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
    const auto value = utils::parse_i64(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// The exponent text after "^": an integer or a fraction "n/d".
std::expected<detail::Fraction, std::string> parse_exponent(std::string_view text) {
    if (text.empty() || text == "-") return std::unexpected(fmt::format("Incomplete exponent: '{}'", text));
    if (text.find('/') != std::string_view::npos) {
        const auto fraction_error = [&] {
            return std::unexpected(fmt::format("Problem with exponent fraction: '{}'", text));
        };
        const auto slash = text.find('/');
        const auto numerator_text = text.substr(0, slash);
        const auto denominator_text = text.substr(slash + 1);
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
    return detail::Fraction{*numerator, 1};
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else
                    out += c;
        }
    }
    out += '"';
}

void append_component_list(std::string& out, const std::vector<MeasurementUnitComponent>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += list[i].debug_string();
    }
    out += ']';
}

}  // namespace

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

MeasurementUnit MeasurementUnit::from_text(std::string_view text) {
    MeasurementUnit unit;
    unit.parse(text);
    return unit;
}

bool MeasurementUnit::parse(std::string_view text) {
    components.clear();
    base_components.clear();
    error.clear();
    multiplier = 1.0;

    if (text.empty() || text == "-") return true;
    if (utils::contains_white_space(text)) {
        error = "Units with whitespaces are not allowed";
        return false;
    }
    if (text.find('.') == std::string_view::npos) return parse_component(text);

    // Every part is checked for emptiness before any part is read.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = text.find('.', start);
        parts.push_back(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (std::ranges::any_of(parts, [](std::string_view part) { return part.empty(); })) {
        error = unknown_symbol("");
        return false;
    }

    std::vector<MeasurementUnitComponent> collected;
    double product = 1.0;
    for (const auto part : parts) {
        MeasurementUnit single;
        if (!single.parse_component(part)) {
            error = std::move(single.error);
            return false;
        }
        components.push_back(std::move(single.components.front()));
        std::ranges::move(single.base_components, std::back_inserter(collected));
        product *= single.multiplier;
    }
    base_components = std::move(collected);
    if (!simplify_base_components()) {
        base_components.clear();
        return false;
    }
    multiplier = product;
    return true;
}

bool MeasurementUnit::parse_component(std::string_view text) {
    // Substance: one pair of brackets anywhere in the component.
    std::string remaining;
    std::string substance;
    const auto open_count = std::ranges::count(text, '[');
    const auto close_count = std::ranges::count(text, ']');
    if (open_count == 0 && close_count == 0) {
        remaining = text;
    } else if (open_count != 1 || close_count != 1) {
        error = "Too many or too few substance square brackets";
        return false;
    } else {
        const auto open = text.find('[');
        const auto close = text.find(']');
        if (open > close) {
            error = "Invalid order of the substance square brackets";
            return false;
        }
        substance = text.substr(open + 1, close - open - 1);
        remaining = std::string(text.substr(0, open)) + std::string(text.substr(close + 1));
    }

    // Exponent: everything after the first "^".
    std::string_view symbol = remaining;
    std::string_view exponent_text;
    detail::Fraction exponent{1, 1};
    if (const auto caret = symbol.find('^'); caret != std::string_view::npos) {
        exponent_text = symbol.substr(caret + 1);
        symbol = symbol.substr(0, caret);
        auto parsed = parse_exponent(exponent_text);
        if (!parsed) {
            error = std::move(parsed.error());
            return false;
        }
        exponent = *parsed;
    }

    // Symbol: a whole table symbol first, then prefix and symbol.
    const UnitDefinition* definition = nullptr;
    Prefix prefix = Prefix::None;
    if (auto whole = lookup_unit_symbol(symbol); whole && whole->rest.empty()) {
        definition = whole->definition;
    } else {
        const auto [read_prefix, rest] = parse_prefix(symbol);
        if (read_prefix == Prefix::None) {
            error = unknown_symbol(symbol);
            return false;
        }
        const auto match = lookup_unit_symbol(rest);
        if (!match) {
            error = unknown_symbol(rest);
            return false;
        }
        if (!match->rest.empty()) {
            error = unknown_symbol(match->rest);
            return false;
        }
        definition = match->definition;
        prefix = read_prefix;
    }

    std::vector<MeasurementUnitComponent> bases;
    bases.reserve(definition->base_components.size());
    for (const auto& base : definition->base_components) {
        const auto scaled =
            detail::reduce_fraction(static_cast<std::int64_t>(base.numerator) * exponent.numerator,
                                    static_cast<std::int64_t>(base.denominator) * exponent.denominator);
        if (!scaled) {
            error = detail::exponent_problem(exponent_text);
            return false;
        }
        bases.push_back({base.unit, scaled->numerator, scaled->denominator, Prefix::None, substance});
    }

    components.push_back(
        {definition->symbol, exponent.numerator, exponent.denominator, prefix, std::move(substance)});
    multiplier =
        std::pow(prefix_factor(prefix) * definition->multiplier,
                 static_cast<double>(exponent.numerator) / static_cast<double>(exponent.denominator));
    base_components = std::move(bases);
    return true;
}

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
        const std::int64_t n = static_cast<std::int64_t>(group->numerator) * base.denominator +
                               static_cast<std::int64_t>(base.numerator) * group->denominator;
        const std::int64_t d = static_cast<std::int64_t>(group->denominator) * base.denominator;
        const auto sum = detail::reduce_fraction(n, d);
        if (!sum) {
            error = detail::exponent_problem(detail::fraction_text(n, d));
            return false;
        }
        group->numerator = sum->numerator;
        group->denominator = sum->denominator;
    }
    std::erase_if(merged, [](const MeasurementUnitComponent& m) { return m.numerator == 0; });
    // Stable, so equal symbols with different substances keep their first-seen order.
    std::ranges::stable_sort(merged, {}, &MeasurementUnitComponent::unit);
    base_components = std::move(merged);
    return true;
}

std::string MeasurementUnit::to_string() const {
    std::string text;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += '.';
        text += components[i].to_string();
    }
    return text;
}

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
