#include "desktop/botaniq/botaniq_attributes.hpp"

#include <limits>

#include "core/utils/number_text.hpp"

namespace arborix::botaniq {

std::optional<std::int32_t> integer_from_text(std::string_view text) {
    const auto value = utils::parse_i64(text);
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
    return std::string(map.find(name).value_or(fallback));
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
