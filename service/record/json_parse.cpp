#include "service/record/json_parse.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "service/record/record_messages.hpp"

namespace arborix::record {
namespace {

// Deepest nesting of arrays and objects that a text may have.
constexpr std::size_t max_depth = 127;

// Where a fault lies, as a byte index into the text, counted the way the
// reported line and column are computed: `end` is one past the offending byte
// (so the column is that byte's own, 1-based), or the text's length when the
// text ended too early.
std::string at_position(std::string_view text, std::size_t end, std::string_view fault) {
    if (end > text.size()) end = text.size();
    const std::string_view before = text.substr(0, end);
    const auto last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i)
        if (text[i] == '\n') ++line;
    return fmt::format("{} at line {} column {}", fault, line, end - line_start);
}

// Builds the JSON value from the parser's events, keeps track of what the
// innermost container has seen (for the wording of faults) and refuses
// nesting beyond max_depth.
class TreeBuilder {
  public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    TreeBuilder(Json& root, bool refuse_repeated_keys)
        : root_(root), refuse_repeated_keys_(refuse_repeated_keys) {}

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(std::int64_t value) {
        // Negative integers arrive here and non-negative ones at number_unsigned,
        // so a zero here was written "-0": that is the float -0.0.
        if (value == 0) return place(Json(-0.0));
        return place(Json(value));
    }
    bool number_unsigned(std::uint64_t value) { return place(Json(value)); }
    bool number_float(double value, const string_t&) { return place(Json(value)); }
    bool string(string_t& value) { return place(Json(std::move(value))); }
    bool binary(binary_t&) { return place(Json(nullptr)); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Frame& frame = stack_.back();
        auto& members = frame.container->get_ref<Json::object_t&>();
        ++keys_seen_;
        if (refuse_repeated_keys_ && members.contains(name)) {
            repeated_key_ = std::move(name);
            return false;
        }
        slot_ = &members.try_emplace(std::move(name)).first->second;
        ++frame.count;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) {
        failed_ = true;
        error_position_ = position;
        error_token_ = last_token;
        error_id_ = error.id;
        error_text_ = error.what();
        return false;
    }

    struct Frame {
        Json* container;
        std::size_t count;  // elements of an array, keys of an object, seen so far
        bool is_array;
    };

    bool too_deep() const { return too_deep_; }
    // The key given twice (strict reading), and how many keys the text had up
    // to and including it.
    const std::optional<std::string>& repeated_key() const { return repeated_key_; }
    std::size_t keys_seen() const { return keys_seen_; }
    bool failed() const { return failed_; }
    const std::vector<Frame>& stack() const { return stack_; }
    std::size_t error_position() const { return error_position_; }
    const std::string& error_token() const { return error_token_; }
    int error_id() const { return error_id_; }
    const std::string& error_text() const { return error_text_; }

  private:
    Json* slot_for_value() {
        if (stack_.empty()) return &root_;
        Frame& frame = stack_.back();
        if (frame.is_array) {
            auto& elements = frame.container->get_ref<Json::array_t&>();
            ++frame.count;
            elements.emplace_back();
            return &elements.back();
        }
        return slot_;
    }

    bool place(Json&& value) {
        *slot_for_value() = std::move(value);
        return true;
    }

    bool open(Json&& container) {
        if (stack_.size() >= max_depth) {
            too_deep_ = true;
            return false;
        }
        const bool is_array = container.is_array();
        Json* slot = slot_for_value();
        *slot = std::move(container);
        stack_.push_back({slot, 0, is_array});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    bool refuse_repeated_keys_;
    std::size_t keys_seen_ = 0;
    std::optional<std::string> repeated_key_;
    std::vector<Frame> stack_;
    Json* slot_ = nullptr;
    bool too_deep_ = false;
    bool failed_ = false;
    std::size_t error_position_ = 0;
    std::string error_token_;
    int error_id_ = 0;
    std::string error_text_;
};

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Where the token the parser stopped at starts. `end` is one past its last
// byte read (the offending byte for a token the lexer could not read).
// Strings and numbers are reported with their text (control bytes escaped as
// "<U+XXXX>"); other tokens are known by their kind.
std::size_t token_start(std::string_view text, std::size_t end, const std::string& what,
                        std::string_view escaped_token) {
    const auto unexpected = [&](std::string_view kind) {
        return contains(what, std::string("unexpected ") += kind);
    };
    if (contains(what, "invalid string") || contains(what, "invalid number") ||
        unexpected("string literal") || unexpected("number literal")) {
        std::size_t remaining = escaped_token.size();
        std::size_t pos = std::min(end, text.size());
        while (remaining > 0 && pos > 0) {
            const auto c = static_cast<unsigned char>(text[pos - 1]);
            const std::size_t width = c <= 0x1F ? 8 : 1;
            remaining = remaining > width ? remaining - width : 0;
            --pos;
        }
        return pos;
    }
    if (unexpected("true literal") || unexpected("null literal")) return end - 4;
    if (unexpected("false literal")) return end - 5;
    if (contains(what, "invalid literal") && end > 0) {
        // A literal that went wrong after k correct letters, or a character that starts no token.
        const std::size_t fail = end - 1;
        for (std::string_view literal : {"true", "false", "null"}) {
            for (std::size_t k = 1; k < literal.size() && k <= fail; ++k) {
                if (text.substr(fail - k, k) == literal.substr(0, k) && text[fail - k] == literal[0])
                    return fail - k;
            }
        }
        return fail;
    }
    if (contains(what, "invalid BOM")) return 0;
    return end > 0 ? end - 1 : 0;
}

// The index of the opening bracket that went one level too deep. The text up
// to it is well-formed, so counting brackets outside strings finds it.
std::size_t too_deep_bracket(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return text.size();
}

// One past the closing quote of the `ordinal`-th object key of the text
// (counted from 1 in text order). The text up to that key is well-formed, so
// following brackets, commas and strings finds it.
std::size_t object_key_end(std::string_view text, std::size_t ordinal) {
    std::vector<bool> in_object;  // per open container: an object (true) or an array
    bool expecting_key = false;
    std::size_t keys = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const bool is_key = !in_object.empty() && in_object.back() && expecting_key;
            std::size_t close = i + 1;
            while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
            if (is_key && ++keys == ordinal) return std::min(close + 1, text.size());
            expecting_key = false;
            i = close;
        } else if (c == '{') {
            in_object.push_back(true);
            expecting_key = true;
        } else if (c == '[') {
            in_object.push_back(false);
        } else if (c == '}' || c == ']') {
            if (!in_object.empty()) in_object.pop_back();
            expecting_key = false;
        } else if (c == ',') {
            expecting_key = !in_object.empty() && in_object.back();
        }
    }
    return text.size();
}

// The index of the "u" of the hex escape that the lexer gave up on, `end` being
// one past the byte it stopped at (one of the four digits, or a byte in their place).
std::optional<std::size_t> hex_escape_start(std::string_view text, std::size_t end) {
    for (std::size_t back = 2; back <= 5 && back <= end; ++back) {
        const std::size_t u = end - back;
        if (u >= 1 && u < text.size() && text[u] == 'u' && text[u - 1] == '\\') return u;
    }
    return std::nullopt;
}

// One past the last byte read of a number whose value is too large: a reader
// that gathers the exponent in a signed 32-bit integer stops at the digit that
// takes it past that range; otherwise the whole number was read. `end` is one
// past the number, `length` its length.
std::size_t out_of_range_end(std::string_view text, std::size_t end, std::size_t length) {
    if (end > text.size() || length > end) return end;
    const std::size_t start = end - length;
    const std::string_view number = text.substr(start, length);
    std::size_t i = number.find_first_of("eE");
    if (i == std::string_view::npos) return end;
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    std::int64_t exponent = 0;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        exponent = exponent * 10 + (number[i] - '0');
        if (exponent > std::numeric_limits<std::int32_t>::max()) return start + i + 1;
    }
    return end;
}

// The fault of a token that the lexer could not read, where a value (or an
// object key that starts with a quote) was expected.
std::string lexer_fault(std::string_view text, const TreeBuilder& builder, std::size_t start) {
    const std::string& what = builder.error_text();
    const std::size_t position = builder.error_position();
    const bool at_end = position > text.size();
    if (contains(what, "missing closing quote"))
        return at_position(text, text.size(), "EOF while parsing a string");
    if (contains(what, "ill-formed UTF-8")) return at_position(text, position, "invalid unicode code point");
    if (contains(what, "control character"))
        return at_position(text, position,
                           "control character (\\u0000-\\u001F) found while parsing a string");
    if (contains(what, "invalid string:")) {
        if (at_end) return at_position(text, text.size(), "EOF while parsing a string");
        if (contains(what, "4 hex digits")) {
            // Fewer than four bytes left after the "\u": the text ends inside the escape.
            if (const auto u = hex_escape_start(text, position); u && text.size() - (*u + 1) < 4)
                return at_position(text, text.size(), "EOF while parsing a string");
            return at_position(text, position, "invalid escape");
        }
        if (contains(what, "must be followed by U+DC00")) {
            // The parser stopped either after a second escape's four digits (a second
            // escape that is no trailing surrogate) or at the byte where a second
            // "\u" should have been.
            const bool second_escape_read =
                position >= 6 && text[position - 6] == '\\' && text[position - 5] == 'u';
            if (!second_escape_read) return at_position(text, position, "unexpected end of hex escape");
        }
        if (contains(what, "surrogate"))
            return at_position(text, position, "lone leading surrogate in hex escape");
        return at_position(text, position, "invalid escape");
    }
    if (contains(what, "invalid number")) {
        if (at_end) return at_position(text, text.size(), "EOF while parsing a value");
        return at_position(text, position, "invalid number");
    }
    if (contains(what, "invalid literal")) {
        const char first = start < text.size() ? text[start] : '\0';
        if (first == 't' || first == 'f' || first == 'n') {
            if (at_end) return at_position(text, text.size(), "EOF while parsing a value");
            return at_position(text, position, "expected ident");
        }
        return at_position(text, start + 1, "expected value");
    }
    return at_position(text, start + 1, "expected value");
}

std::string describe_failure(std::string_view text, const TreeBuilder& builder) {
    const std::string& what = builder.error_text();
    const std::size_t position = builder.error_position();

    if (builder.error_id() == 406)
        return at_position(text, out_of_range_end(text, position, builder.error_token().size()),
                           "number out of range");

    // The token the parser stopped at, and where it starts.
    const bool lexer_error = contains(what, "; last read: '");
    const bool at_end = contains(what, "unexpected end of input");
    const std::size_t start = at_end ? text.size() : token_start(text, position, what, builder.error_token());
    // A NUL byte ends the input for the lexer; here it is a stray character.
    const bool stray_nul = at_end && position <= text.size() && position > 0 && text[position - 1] == '\0';
    const bool eof = at_end && !stray_nul;
    const std::size_t token = stray_nul ? position - 1 : start;
    const char first = token < text.size() ? text[token] : '\0';

    const auto& stack = builder.stack();
    const TreeBuilder::Frame* frame = stack.empty() ? nullptr : &stack.back();

    // A number right after a number without a gap: a leading zero stopped the first.
    if (!eof && !stray_nul && token > 0 && first >= '0' && first <= '9') {
        const char before = text[token - 1];
        if (before >= '0' && before <= '9') return at_position(text, token + 1, "invalid number");
    }

    if (contains(what, "; expected end of input")) return at_position(text, token + 1, "trailing characters");
    if (contains(what, "while parsing array")) {
        if (eof) return at_position(text, text.size(), "EOF while parsing a list");
        return at_position(text, token + 1, "expected `,` or `]`");
    }
    if (contains(what, "while parsing object separator")) {
        if (eof) return at_position(text, text.size(), "EOF while parsing an object");
        return at_position(text, token + 1, "expected `:`");
    }
    if (contains(what, "while parsing object key")) {
        const bool first_key = frame == nullptr || frame->count == 0;
        if (eof)
            return at_position(text, text.size(),
                               first_key ? "EOF while parsing an object" : "EOF while parsing a value");
        if (first == '}' && !first_key) return at_position(text, token + 1, "trailing comma");
        if (first == '"' && lexer_error) return lexer_fault(text, builder, token);
        return at_position(text, token + 1, "key must be a string");
    }
    if (contains(what, "while parsing object")) {
        if (eof) return at_position(text, text.size(), "EOF while parsing an object");
        return at_position(text, token + 1, "expected `,` or `}`");
    }

    // A value was expected.
    if (eof) {
        const bool empty_array = frame != nullptr && frame->is_array && frame->count == 0;
        return at_position(text, text.size(),
                           empty_array ? "EOF while parsing a list" : "EOF while parsing a value");
    }
    if (first == ']' && frame != nullptr && frame->is_array && frame->count > 0)
        return at_position(text, token + 1, "trailing comma");
    if (lexer_error && !stray_nul) return lexer_fault(text, builder, token);
    return at_position(text, token + 1, "expected value");
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, JsonParseOptions options) {
    try {
        Json root;
        TreeBuilder builder(root, options.refuse_repeated_keys);
        const char* begin = text.data();
        const bool ok = Json::sax_parse(begin, begin + text.size(), &builder);
        if (const auto& key = builder.repeated_key())
            return std::unexpected(
                at_position(text, object_key_end(text, builder.keys_seen()), duplicate_field(*key)));
        if (builder.too_deep())
            return std::unexpected(at_position(text, too_deep_bracket(text) + 1, "recursion limit exceeded"));
        if (!ok || builder.failed()) return std::unexpected(describe_failure(text, builder));
        // The lexer takes a NUL byte for the end of the input: anything from there on
        // was never looked at.
        if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
            const auto index = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
            return std::unexpected(at_position(text, index + 1, "trailing characters"));
        }
        return root;
    } catch (const std::exception& error) {
        return std::unexpected(std::string("JSON text could not be read: ") + error.what());
    }
}

}  // namespace arborix::record
