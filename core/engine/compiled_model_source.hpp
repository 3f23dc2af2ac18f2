// The Rust source of a compiled model: a standalone dynamic library ("cdylib")
// that uses only the Rust standard library and keeps no model data of its own.
// Every read and write of a component goes back to the host through the table
// of host callbacks (`ModelVTable`, compiled_model.hpp) passed in on each call.
//
// The library exports three functions named by a prefix P: P_abi_version
// (answers `compiled_model_abi_version`), P_initialize and P_compute, both
// (ctx: *mut u8, vtable: *const ModelVTable) -> i32, 0 for success. A failure
// with a text (a while loop that does not end, an expression without Rust
// text) hands the text to the host's `report_error` callback first, then
// answers 1.
//
// Pure functions of the model; the model is not changed. Cost: one pass over
// the blocks' Rust emission. Failure: a prefix that is no identifier start.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"

namespace arborix::engine {

// What P_abi_version answers; the loader refuses any other answer.
inline constexpr std::uint32_t compiled_model_abi_version = 2;

// The longest prefix accepted: it names the library file, so the file name
// stays well within the file system's limit.
inline constexpr std::size_t max_compiled_model_prefix = 128;

// Whether `prefix` can start Rust identifiers and name files: one or more of
// [A-Za-z_][A-Za-z0-9_]*, at most `max_compiled_model_prefix` characters.
bool is_valid_compiled_model_prefix(std::string_view prefix) noexcept;
// "invalid compiled model prefix '{}': a letter or '_' then letters, digits or '_'"
std::string invalid_prefix_message(std::string_view prefix);

// The source lines (without line feeds) of the model's library: header, host
// callback table, call context, the per-thread table pointer, the random
// built-ins, the exponential integral, the host wrappers, the initial and
// compute statements and the three exports.
std::expected<std::vector<std::string>, std::string> rust_cdylib_code(const model::Model& model,
                                                                      std::string_view prefix);

}  // namespace arborix::engine
