// JSON text -> JSON value.
//
// The value is an nlohmann::json whose objects keep their keys in ascending
// byte order and hold each key once (the last occurrence in the text wins),
// and whose numbers stay apart as non-negative integers (number_unsigned),
// negative integers (number_integer) and floats (number_float). A number
// written with a fraction or an exponent is a float, and so is an integer
// beyond the 64-bit ranges; "-0" is the float -0.0. A literal whose value
// overflows to infinity is refused.
//
// Failures name the fault and its place, "{fault} at line {L} column {C}"
// (lines from 1; the column counts bytes and is that of the offending byte,
// or the length of the last line for a text that ends too early, a "\u" escape
// cut short by the end included; a number out of range is placed after its
// last digit, or where its exponent leaves the signed 32-bit range):
//   "EOF while parsing a value" / "a list" / "an object" / "a string",
//   "expected value", "expected ident", "expected `:`", "expected `,` or `]`",
//   "expected `,` or `}`", "key must be a string", "trailing comma",
//   "trailing characters", "invalid number", "number out of range",
//   "invalid escape", "invalid unicode code point",
//   "lone leading surrogate in hex escape" (a leading surrogate escape followed
//   by a "\u" escape that is no trailing surrogate), "unexpected end of hex
//   escape" (a leading surrogate escape followed by anything else),
//   "control character (\u0000-\u001F) found while parsing a string",
//   "recursion limit exceeded" (more than 127 nested arrays and objects).
// A UTF-8 byte-order mark at the very start is skipped.
//
// Strict reading (JsonParseOptions::refuse_repeated_keys) refuses a key given
// twice in one object instead of keeping the last: "duplicate field `{key}`",
// placed at the closing quote of the second occurrence. Files whose members
// must each be given once (the examples manifest, settings, sidecars) are read
// this way; a document whose older writers may repeat a key is not.
#pragma once

#include <expected>
// The answer is a whole value, which every caller looks into.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "service/record/json_writer.hpp"

namespace arborix::record {

struct JsonParseOptions {
    bool refuse_repeated_keys = false;
};

std::expected<Json, std::string> parse_json(std::string_view text, JsonParseOptions options = {});

}  // namespace arborix::record
