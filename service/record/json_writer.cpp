/*
 * Turns values into JSON text by appending to one string, either compact or indented. Each value
 * method first calls before_value, which settles the comma and line break from the innermost entry
 * of levels_; key does that work itself for object members and sets after_key_ so that the
 * member's value adds no second separator. The begin and end methods push and pop levels_, so they
 * must be paired, and key needs an open object. write_value walks a whole Json tree through these
 * same methods, and json_text wraps that in a fresh writer.
 */
#include "service/record/json_writer.hpp"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::record {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Appends valid UTF-8 text with the JSON escapes.
void append_escaped(std::string& out, std::string_view text) {
    // Start of the bytes not yet copied. Plain bytes are appended in whole runs: for a"b the quote
    // at index 1 flushes "a", writes the escape and moves the start to 2, and the append after the
    // loop adds "b".
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unescaped, so multi-byte characters stay as UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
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
                out += "\\u00";
                out += hex_digits[c >> 4];
                out += hex_digits[c & 0xF];
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
}

}  // namespace

// Counts what append_json_string adds for valid UTF-8, both quotes included, without building it.
// The cases must match those of append_escaped. The three bytes a, quote and 0x01 give 3 + 2 + 1 +
// 5 = 11. Text is not repaired here first.
std::size_t json_string_length(std::string_view text) {
    std::size_t length = text.size() + 2;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        switch (c) {
            case '"':
            case '\\':
            case '\b':
            case '\f':
            case '\n':
            case '\r':
            case '\t':
                length += 1;
                break;
            default:
                length += 5;  // \u00XX
        }
    }
    return length;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // append_escaped expects valid UTF-8, so other text goes through utf8_lossy first.
    if (utils::is_valid_utf8(text))
        append_escaped(out, text);
    else
        append_escaped(out, utils::utf8_lossy(text));
    out += '"';
}

JsonWriter::JsonWriter(JsonLayout layout) : layout_(layout) {}

void JsonWriter::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(2 * depth, ' ');
}

void JsonWriter::before_value() {
    // key has already written the comma and indentation for this member.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A root value has no separator before it.
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.has_members) out_ += ',';
    level.has_members = true;
    if (layout_ == JsonLayout::Indented) newline_indent(levels_.size());
}

void JsonWriter::write_null() {
    before_value();
    out_ += "null";
}

void JsonWriter::write_bool(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::write_signed(std::int64_t value) {
    before_value();
    // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
    // room.
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), result.ptr);
}

void JsonWriter::write_unsigned(std::uint64_t value) {
    before_value();
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), result.ptr);
}

void JsonWriter::write_f64(double value) {
    before_value();
    out_ += utils::format_json(value);
}

void JsonWriter::write_f32(float value) {
    before_value();
    out_ += utils::format_json_f32(value);
}

void JsonWriter::write_string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    // Pushed only after before_value, which has to mark the parent level, not the new one.
    levels_.push_back({true, false});
}

void JsonWriter::key(std::string_view name) {
    Level& level = levels_.back();
    if (level.has_members) out_ += ',';
    level.has_members = true;
    if (layout_ == JsonLayout::Indented) newline_indent(levels_.size());
    append_json_string(out_, name);
    out_ += layout_ == JsonLayout::Indented ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::end_object() {
    const bool had_members = levels_.back().has_members;
    levels_.pop_back();
    // The level is popped first, so the bracket lines up with the parent's indentation; an empty
    // object stays {}.
    if (had_members && layout_ == JsonLayout::Indented) newline_indent(levels_.size());
    out_ += '}';
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({false, false});
}

void JsonWriter::end_array() {
    const bool had_members = levels_.back().has_members;
    levels_.pop_back();
    if (had_members && layout_ == JsonLayout::Indented) newline_indent(levels_.size());
    out_ += ']';
}

// Recurses once per nested container, so stack use grows with the depth of the value.
void JsonWriter::write_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            write_null();
            return;
        case Json::value_t::boolean:
            write_bool(value.get<bool>());
            return;
        // Kept apart from signed integers, since values above the signed 64-bit maximum would not
        // fit there.
        case Json::value_t::number_unsigned:
            write_integer(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_integer:
            write_integer(value.get<std::int64_t>());
            return;
        case Json::value_t::number_float:
            write_f64(value.get<double>());
            return;
        case Json::value_t::string:
            write_string(value.get_ref<const std::string&>());
            return;
        case Json::value_t::array:
            begin_array();
            for (const Json& element : value.get_ref<const Json::array_t&>()) write_value(element);
            end_array();
            return;
        case Json::value_t::object:
            begin_object();
            for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
                key(name);
                write_value(member);
            }
            end_object();
            return;
        // JSON has no binary form, so null keeps the array element or member in place.
        case Json::value_t::binary:
            write_null();
            return;
    }
}

std::string json_text(const Json& value, JsonLayout layout) {
    JsonWriter writer(layout);
    writer.write_value(value);
    return writer.take();
}

}  // namespace arborix::record
