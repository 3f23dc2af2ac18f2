/*
 * Reads single argument texts into typed values, answering either the value or a complete message
 * for the user. The functions keep no state and do not depend on each other, so a text may be
 * converted repeatedly with the same outcome; the command-line definition relies on this,
 * converting once to check and once more to store. Rejected text is quoted through shown(), except
 * where it has already been read as a number.
 */
#include "cli/argument_values.hpp"

#include <fmt/core.h>

#include <limits>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::cli {
namespace {

// The value as it can be shown in a message: invalid bytes become U+FFFD so
// that the message itself stays valid UTF-8.
std::string shown(std::string_view text) { return utils::utf8_lossy(text); }

}  // namespace

std::expected<std::uint64_t, std::string> parse_light_seed(std::string_view text) {
    if (auto value = utils::parse_u64(text)) {
        return *value;
    }
    return std::unexpected(fmt::format("invalid value '{}': expected a decimal integer from 0 to {}",
                                       shown(text), std::numeric_limits<std::uint64_t>::max()));
}

std::expected<std::uint32_t, std::string> parse_ray_count(std::string_view text) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    // Read as a signed integer first so that "-1" is reported as out of range
    // rather than as not a number.
    const auto value = utils::parse_i64(text);
    // A number too large for the signed type also lands here, so the unsigned reader tells it from
    // a non-number: "9223372036854775808" is reported as not in 0..=4294967295, while "abc" gets
    // the message that asks for a decimal integer.
    if (!value) {
        if (utils::parse_u64(text)) {
            return std::unexpected(fmt::format("invalid value '{}': {} is not in 0..={}", text, text, max));
        }
        return std::unexpected(
            fmt::format("invalid value '{}': expected a decimal integer from 0 to {}", shown(text), max));
    }
    // This test makes the narrowing cast below lossless: 4294967295 passes, 4294967296 and -1 are
    // refused.
    if (*value < 0 || *value > static_cast<std::int64_t>(max)) {
        return std::unexpected(fmt::format("invalid value '{}': {} is not in 0..={}", text, *value, max));
    }
    return static_cast<std::uint32_t>(*value);
}

std::expected<double, std::string> parse_update_interval(std::string_view text) {
    if (auto value = utils::parse_double(text)) {
        return *value;
    }
    return std::unexpected(fmt::format("invalid value '{}': expected a floating-point number", shown(text)));
}

std::expected<Verbosity, std::string> parse_verbosity(std::string_view text) {
    // The level names appear again in the message below and in the option's help, so a new level
    // must be added in each place.
    if (text == "quiet") {
        return Verbosity::quiet;
    }
    if (text == "normal") {
        return Verbosity::normal;
    }
    if (text == "detailed") {
        return Verbosity::detailed;
    }
    return std::unexpected(
        fmt::format("invalid value '{}': possible values are quiet, normal, detailed", shown(text)));
}

std::expected<LightSolverChoice, std::string> parse_light_solver(std::string_view text) {
    if (text == kCpuLightSolverText) {
        return LightSolverChoice::cpu;
    }
    if (text == kGpuLightSolverText) {
        return LightSolverChoice::gpu;
    }
    // The message is built from the same constants as the comparisons, so it names the accepted
    // spelling: "gpu" is refused and the user is pointed to "wgpu".
    return std::unexpected(fmt::format("invalid value '{}': possible values are {}, {}", shown(text),
                                       kCpuLightSolverText, kGpuLightSolverText));
}

std::expected<std::string, std::string> parse_utf8_text(std::string_view text) {
    if (utils::is_valid_utf8(text)) {
        return std::string(text);
    }
    return std::unexpected(
        fmt::format("invalid UTF-8 in '{}': text arguments must be valid UTF-8", shown(text)));
}

}  // namespace arborix::cli
