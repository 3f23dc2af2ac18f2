// Streaming JSON text writer.
//
// Every JSON text the back end produces (command answers, workspace sections,
// files written for the user) goes through this writer, so numbers, escapes
// and layout are the same everywhere:
// - floats in the shortest text that reads back to the same value, with ".0"
//   on integral values and an exponent for large and small magnitudes
//   (utils::format_json / format_json_f32); NaN and the infinities as null;
// - strings with the JSON escapes (\" \\ \b \f \n \r \t, other control
//   characters as \u00XX); text that is not valid UTF-8 is written with its
//   invalid sequences replaced by U+FFFD, so the output always reads back;
// - compact (no spaces or line breaks) or indented by two spaces per level
//   with ": " after keys, for whole files.
//
// Json is only declared here (<nlohmann/json_fwd.hpp>): a unit that looks into
// a Json value includes <nlohmann/json.hpp> itself.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::record {

using Json = nlohmann::json;

enum class JsonLayout { Compact, Indented };

class JsonWriter {
  public:
    explicit JsonWriter(JsonLayout layout = JsonLayout::Compact);

    void write_null();
    void write_bool(bool value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) void write_integer(T value) {
        if constexpr (std::signed_integral<T>)
            write_signed(static_cast<std::int64_t>(value));
        else
            write_unsigned(static_cast<std::uint64_t>(value));
    }
    void write_f64(double value);
    void write_f32(float value);
    void write_string(std::string_view text);

    void begin_object();
    // The key of the next member; the member's value follows with one write_* call
    // (or a begin_/end_ pair).
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    // A whole JSON value; object keys come out in the value's own (byte) order.
    void write_value(const Json& value);

    // Makes room for `bytes` of text in all, so that a writer told the length
    // of a large answer beforehand never holds two buffers while it grows.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void write_signed(std::int64_t value);
    void write_unsigned(std::uint64_t value);
    void before_value();
    void newline_indent(std::size_t depth);

    struct Level {
        bool is_object;
        bool has_members;
    };
    std::string out_;
    std::vector<Level> levels_;
    JsonLayout layout_;
    bool after_key_ = false;
};

// The length of `text` written as a JSON string literal (quotes included);
// exact for valid UTF-8, a lower bound otherwise. One pass over the text.
std::size_t json_string_length(std::string_view text);

// Appends `text` as a JSON string literal (quotes included) with the escapes above.
void append_json_string(std::string& out, std::string_view text);

// The JSON text of a whole value (object keys in byte order).
std::string json_text(const Json& value, JsonLayout layout = JsonLayout::Compact);

}  // namespace arborix::record
