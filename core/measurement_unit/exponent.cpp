/*
 * Reduces fractions in 64 bits, refuses results that do not fit 32, and builds the exponent texts
 * used in errors.
 */
#include "core/measurement_unit/exponent.hpp"

#include <fmt/core.h>

#include <limits>
#include <numeric>

namespace arborix::measurement_unit::detail {

std::optional<Fraction> reduce_fraction(std::int64_t n, std::int64_t d) {
    if (d == 0) return std::nullopt;
    const std::int64_t g = std::gcd(n, d);  // |n| and |d| are far below 2^63
    n /= g;
    d /= g;
    // 6/-4 becomes 3/-2 after the division and -3/2 here.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // The denominator is positive by now, so it needs just the upper check.
    if (n < low || n > high || d > high) return std::nullopt;
    return Fraction{static_cast<std::int32_t>(n), static_cast<std::int32_t>(d)};
}

std::string fraction_text(std::int64_t n, std::int64_t d) {
    // A zero denominator is printed unreduced, as in "3/0". No range check applies, so an
    // oversized result can still be shown.
    if (d != 0) {
        const std::int64_t g = std::gcd(n, d);
        n /= g;
        d /= g;
        if (d < 0) {
            n = -n;
            d = -d;
        }
    }
    return d == 1 ? fmt::format("{}", n) : fmt::format("{}/{}", n, d);
}

std::string exponent_problem(std::string_view exponent_text) {
    return fmt::format("Problem with exponent: '{}'", exponent_text);
}

}  // namespace arborix::measurement_unit::detail
