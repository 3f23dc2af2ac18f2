// The failure messages of record reading, word for word.
//
// Every reader of workspace records, model scene records and command
// arguments builds its messages here, so a message names the same thing the
// same way wherever it comes from:
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"
//   "missing field `{key}`"          "duplicate field `{key}`"
//   "unknown field `{key}`, expected {list}" / "unknown field `{key}`, there are no fields"
//   "invalid length {n}, expected {expected}"
//   "unknown variant `{text}`, expected {list}" / "unknown variant `{text}`, there are no variants"
//   "invalid args `{key}` for command `{command}`: {message}"
//   "command {command} missing required key {key}"
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
// Lists name one text as "`a`", two as "`a` or `b`", more as "one of `a`, `b`, `c`".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "service/record/json_writer.hpp"

namespace arborix::record {

// The numeric value kinds of record fields. Their short names are the expected
// part of type and value messages, one table for every record:
//   F64 "f64", F32 "f32", I64 "i64", I32 "i32", U8 "u8", U16 "u16",
//   U32 "u32", U64 "u64", Index "usize" (an unsigned 64-bit count or position).
enum class NumberKind { F64, F32, I64, I32, U8, U16, U32, U64, Index };
std::string_view number_kind_name(NumberKind kind);

// What a value is, for the {found} part: "null", "boolean `true`",
// "integer `-1`", "floating point `2.0`" (floats in their JSON text),
// "string \"a\\\"b\"" (the text quoted, with quotes, backslashes and control
// characters escaped), "sequence" for an array, "map" for an object.
std::string found_text(const Json& value);
// The {found} part for a text value.
std::string found_string(std::string_view text);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// The command layer's wrapping of an argument that is missing or unreadable.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);
std::string missing_argument(std::string_view command, std::string_view key);
// The reason for any argument of a call whose body was bytes, not a JSON object.
std::string bytes_payload_argument(std::string_view command, std::string_view key);

}  // namespace arborix::record
