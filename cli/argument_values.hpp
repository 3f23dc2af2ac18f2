// Conversions of command-line argument texts into typed values.
//
// CLI11's own conversions are too lenient for this command line: its unsigned
// conversion goes through strtoull with base 0, so "0x10" and "010" (octal)
// pass, "-1" wraps around to the largest value and an overflowing text is
// clamped to it. These converters accept decimal integers only, check the
// ranges, and read floating-point numbers with the system's number rules.
// Each answers the value or the message the parser shows.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"

namespace arborix::cli {

// Any value of the unsigned 64-bit range, as a decimal integer.
std::expected<std::uint64_t, std::string> parse_light_seed(std::string_view text);

// A decimal integer from 0 to 4294967295.
std::expected<std::uint32_t, std::string> parse_ray_count(std::string_view text);

// Any floating-point text: signs, exponents, "inf"/"infinity"/"nan" in any
// letter case. Non-finite values are accepted here; the run's scene check
// refuses them.
std::expected<double, std::string> parse_update_interval(std::string_view text);

// "quiet", "normal" or "detailed", exactly.
std::expected<Verbosity, std::string> parse_verbosity(std::string_view text);

// "cpu" or the GPU solver text, exactly.
std::expected<LightSolverChoice, std::string> parse_light_solver(std::string_view text);

// Text arguments must be valid UTF-8; answers the text unchanged.
std::expected<std::string, std::string> parse_utf8_text(std::string_view text);

}  // namespace arborix::cli
