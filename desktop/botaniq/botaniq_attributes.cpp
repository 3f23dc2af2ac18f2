/*
 * Looks up an element's attributes by name and turns their text into strings, flags and numbers,
 * with a default in place of an error. The read functions ask the map for a text, pass it to the
 * matching rule on text, and use the default when either step yields none. Texts marked for
 * decoding are decoded only at the lookup, so a lookup returns an owned string and not a view.
 */
#include "desktop/botaniq/botaniq_attributes.hpp"

#include <limits>

#include "core/utils/number_text.hpp"
#include "desktop/botaniq/xml_reader.hpp"

namespace arborix::botaniq {

namespace {

// Replaces every `from` by `to` in one pass, left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The output goes to a second string, so text put in by `to` is not searched again. `from`
    // must not be empty, or `pos` would stop advancing.
    std::size_t found = text.find(from);
    if (found == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (found != std::string::npos) {
        out.append(text, pos, found - pos);
        out.append(to);
        pos = found + from.size();
        found = text.find(from, pos);
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace

std::expected<std::string, std::string> decode_botaniq_value(std::string_view raw) {
    auto decoded = decode_xml_text(raw);
    if (!decoded) return decoded;
    // References go first because "&amp;nl;" contains ";nl;": decoded, it is "&nl;", which no
    // replacement touches. A semicolon serves one escape at most: ";tab;nl;" becomes a TAB and
    // "nl;".
    std::string text = replace_all(std::move(*decoded), ";tab;", "\t");
    text = replace_all(std::move(text), ";nl;", "\n");
    text = replace_all(std::move(text), ";ls;", "\u2028");
    return replace_all(std::move(text), ";perc;", "%");
}

std::optional<std::string> AttributeMap::find(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (entry.name != name) continue;
        if (!entry.decode) return std::string(entry.text);
        // Checked when the map was filled, so it decodes.
        return decode_botaniq_value(entry.text).value_or(std::string());
    }
    return std::nullopt;
}

std::optional<std::int32_t> integer_from_text(std::string_view text) {
    const auto value = utils::parse_i64(text);
    // Parsing in 64 bits lets the range test reject what 32 bits cannot hold: "2147483648" gives
    // none, so read_int_attribute answers 0.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<bool> flag_from_text(std::string_view text) {
    const auto value = integer_from_text(text);
    if (!value) return std::nullopt;
    return *value != 0;
}

std::optional<std::uint64_t> count_from_text(std::string_view text) { return utils::parse_u64(text); }

std::optional<double> number_from_text(std::string_view text) { return utils::parse_double(text); }

std::string read_text_attribute(const AttributeMap& map, std::string_view name, std::string_view fallback) {
    auto text = map.find(name);
    // The fallback stands in for a missing attribute only; one that is present but empty gives the
    // empty text.
    return text ? std::move(*text) : std::string(fallback);
}

bool read_bool_attribute(const AttributeMap& map, std::string_view name) {
    const auto text = map.find(name);
    return text ? flag_from_text(*text).value_or(false) : false;
}

bool read_enabled_attribute(const AttributeMap& map) {
    const auto text = map.find("Enabled");
    return text ? flag_from_text(*text).value_or(true) : true;
}

std::int32_t read_int_attribute(const AttributeMap& map, std::string_view name) {
    const auto text = map.find(name);
    return text ? integer_from_text(*text).value_or(0) : 0;
}

std::uint64_t read_count_attribute(const AttributeMap& map, std::string_view name) {
    const auto text = map.find(name);
    return text ? count_from_text(*text).value_or(0) : 0;
}

double read_float_attribute(const AttributeMap& map, std::string_view name) {
    const auto text = map.find(name);
    return text ? number_from_text(*text).value_or(0.0) : 0.0;
}

}  // namespace arborix::botaniq
