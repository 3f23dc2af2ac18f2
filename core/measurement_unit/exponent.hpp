// Exponent fractions, computed in 64 bits and stored in 32 (internal to the module).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arborix::measurement_unit::detail {

struct Fraction {
    std::int32_t numerator;
    std::int32_t denominator;
};

// n/d divided by the greatest common divisor of |n| and |d|, the denominator made
// positive; nothing when d is 0 or the reduced fraction leaves the 32-bit range.
// Operands must stay within +-2^62, which every product or sum of two 32-bit
// fractions does.
std::optional<Fraction> reduce_fraction(std::int64_t n, std::int64_t d);

// The reduced fraction as a unit text prints an exponent: "n" when the
// denominator is 1, else "n/d".
std::string fraction_text(std::int64_t n, std::int64_t d);

// "Problem with exponent: '{}'" for an exponent text or a computed exponent.
std::string exponent_problem(std::string_view exponent_text);

}  // namespace arborix::measurement_unit::detail
