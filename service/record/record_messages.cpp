/*
 * Builds the texts a failed read reports, each from its arguments alone, with no shared state.
 * found_text turns a JSON value into the found part and leaves strings to found_string, which
 * quotes and escapes them; a caller then passes that part to invalid_type or invalid_value
 * together with what was expected. The unknown-field and unknown-variant texts take their list of
 * choices from name_list. The remaining functions fill one fixed pattern each.
 */
#include "service/record/record_messages.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::record {

std::string_view number_kind_name(NumberKind kind) {
    switch (kind) {
        case NumberKind::F64:
            return "f64";
        case NumberKind::F32:
            return "f32";
        case NumberKind::I64:
            return "i64";
        case NumberKind::I32:
            return "i32";
        case NumberKind::U8:
            return "u8";
        case NumberKind::U16:
            return "u16";
        case NumberKind::U32:
            return "u32";
        case NumberKind::U64:
            return "u64";
        case NumberKind::Index:
            return "usize";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a new kind without a case, which would otherwise be
    // named "usize" here.
    return "usize";
}

// Walks the text one code point at a time. The decoder moves pos past the character it read, so
// the range from at to pos holds that character's own bytes. An empty text gives string "".
std::string found_string(std::string_view text) {
    std::string out = "string \"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const auto code_point = utils::decode_utf8(text, pos);
        if (!code_point) {  // not UTF-8: shown as the replacement character
            out += "\xEF\xBF\xBD";
            // Counts from at, wherever the decoder left pos, so a failed decode uses up exactly
            // one byte. The loop thereby always advances, and decoding resumes at the very next
            // byte.
            pos = at + 1;
            continue;
        }
        const char32_t c = *code_point;
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(text.substr(at, pos - at));
        }
    }
    out += '"';
    return out;
}

std::string found_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Unsigned and signed integers are read through their own types. A value above the signed
        // 64-bit maximum, such as 18446744073709551615, would come out negative if it were read as
        // std::int64_t.
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", utils::format_json(value.get<double>()));
        case Json::value_t::string:
            return found_string(value.get_ref<const std::string&>());
        case Json::value_t::array:
        case Json::value_t::binary:
            return "sequence";
        case Json::value_t::object:
            return "map";
    }
    return "null";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// Needs at least one name: an empty list would give "one of " with nothing after it, which is why
// unknown_field and unknown_variant answer that case before calling. Names appear in the order
// given, without sorting or removing duplicates.
std::string name_list(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
    return fmt::format("unknown field `{}`, expected {}", key, name_list(expected));
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
    return fmt::format("unknown variant `{}`, expected {}", text, name_list(expected));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

// Takes the command first and the key second, the reverse of invalid_args. Both are string views,
// so swapped arguments compile and only show up in the text.
std::string missing_argument(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_argument(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                       command, key);
}

}  // namespace arborix::record
