// The text side of indexed families: declaration names, element names and
// index expressions. The model side is in indexed_families.cpp.
#include <fmt/core.h>

#include "core/model/text/indexed_families.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::model {
namespace {

// A function, not a string object: nothing to build before main.
std::string invalid_declaration() { return "Invalid indexed component declaration."; }

std::string invalid_index_expression(std::string_view text) {
    return fmt::format("Invalid index expression '{}'.", text);
}

}  // namespace

bool is_element_name(std::string_view name) {
    if (name.empty()) return false;
    std::size_t pos = 0;
    while (true) {
        const std::size_t segment_start = pos;
        while (pos < name.size() && (is_ascii_alnum(name[pos]) || name[pos] == '_')) ++pos;
        if (pos == segment_start) return false;
        while (pos < name.size() && name[pos] == '[') {
            const std::size_t digits_start = ++pos;
            while (pos < name.size() && is_ascii_digit(name[pos])) ++pos;
            if (pos == digits_start || pos >= name.size() || name[pos] != ']') return false;
            ++pos;
        }
        if (pos == name.size()) return true;
        if (name[pos] != '.') return false;
        ++pos;
    }
}

std::expected<std::optional<IndexedDeclarationSplit>, std::string> split_indexed_declaration(
    std::string_view name) {
    const std::size_t open = name.find('[');
    const std::size_t close = name.find(']');
    if (open == std::string_view::npos && close == std::string_view::npos) return std::nullopt;
    if (open == std::string_view::npos || close == std::string_view::npos)
        return std::unexpected(invalid_declaration());
    if (close + 1 != name.size()) {
        // A family of an array element, leaf[0].k[2]: split at the last bracket group.
        if (name.back() == ']') {
            const std::size_t last_open = name.rfind('[');
            const std::string_view base = name.substr(0, last_open);
            const std::string_view size_text = name.substr(last_open + 1, name.size() - last_open - 2);
            const std::size_t last_segment = base.rfind('.');
            if (last_segment != std::string_view::npos && is_element_name(base) &&
                base.find('[', last_segment) == std::string_view::npos &&
                size_text.find(']') == std::string_view::npos)
                return IndexedDeclarationSplit{std::string(base), std::string(size_text)};
        }
        if (is_element_name(name)) return std::nullopt;
        return std::unexpected(invalid_declaration());
    }
    if (open == 0 || open > close) return std::unexpected(invalid_declaration());
    const std::string_view size_text = name.substr(open + 1, close - open - 1);
    if (size_text.find('[') != std::string_view::npos || size_text.find(']') != std::string_view::npos)
        return std::unexpected(invalid_declaration());
    return IndexedDeclarationSplit{std::string(name.substr(0, open)), std::string(size_text)};
}

std::expected<std::optional<IndexedDeclarationName>, std::string> parse_indexed_declaration_name(
    std::string_view name) {
    auto split = split_indexed_declaration(name);
    if (!split) return std::unexpected(std::move(split.error()));
    std::optional<IndexedDeclarationSplit>& found = *split;
    if (!found) return std::nullopt;
    const auto size = utils::parse_u64(found->size_text);
    if (!size) return std::unexpected(std::string("Invalid indexed component size."));
    if (*size == 0)
        return std::unexpected(std::string("Indexed component size should be greater than zero."));
    if (*size > max_indexed_family_size)
        return std::unexpected(
            fmt::format("Indexed component size should not exceed {}.", max_indexed_family_size));
    return IndexedDeclarationName{std::move(found->base), *size};
}

std::expected<std::int64_t, std::string> evaluate_index_expression(std::string_view index_text,
                                                                   std::string_view variable,
                                                                   std::int64_t value) {
    if (index_text == variable) return value;
    if (index_text.size() > variable.size() && index_text.starts_with(variable)) {
        const char op = index_text[variable.size()];
        if (op == '+' || op == '-') {
            const auto amount = utils::parse_i64(index_text.substr(variable.size() + 1));
            std::int64_t result = 0;
            if (amount) {
                const bool overflow = op == '+' ? __builtin_add_overflow(value, *amount, &result)
                                                : __builtin_sub_overflow(value, *amount, &result);
                if (!overflow) return result;
            }
        }
    }
    return std::unexpected(invalid_index_expression(index_text));
}

}  // namespace arborix::model
