// Number texts: the one place where numbers become text and text becomes numbers.
//
// Every module that writes a number into a message, a model text, a file or a
// JSON document uses one of these styles, so that the same value always reads
// the same way. All formatting is locale-independent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arborix::utils {

// Shortest digits that read back to the same double, positional, never an
// exponent, no trailing ".0": 1 -> "1", 0.1 -> "0.1", 2.5e-7 -> "0.00000025",
// 1e20 -> "100000000000000000000", 1e23 -> a 1 and 23 zeros, -0.0 -> "-0". NaN -> "NaN", +-inf -> "inf"/"-inf".
std::string format_plain(double value);
// The same text appended to `text`: what a writer of many numbers into one
// line or file calls, so that no number needs a string of its own.
void append_plain(std::string& text, double value);

// Shortest round-trip text with at least one fractional digit in positional
// form when 1e-4 <= |x| < 1e16 or x is zero, otherwise exponent form with a
// lower-case e, no plus sign and no leading zeros: 1 -> "1.0", -0.0 -> "-0.0",
// 1e16 -> "1e16", 2.5e-7 -> "2.5e-7". NaN -> "NaN", +-inf -> "inf"/"-inf".
std::string format_debug(double value);

// The same Debug form for a 32-bit float: the shortest digits that read back to
// the same float, so 0.1f -> "0.1" (not "0.10000000149011612"), 1.0f -> "1.0",
// 1e20f -> "1e20", 1e-5f -> "1e-5". NaN -> "NaN", +-inf -> "inf"/"-inf".
std::string format_debug_f32(float value);

// A 64-bit float literal of Rust source: the Debug form with ".0" added when it
// has no point or exponent, then "_f64": 1 -> "1.0_f64", -0.5 -> "-0.5_f64",
// 1e20 -> "1e20_f64", 2.5e-7 -> "2.5e-7_f64". NaN -> "f64::NAN", +-inf ->
// "f64::INFINITY"/"f64::NEG_INFINITY". Reads back to exactly the same value.
std::string format_f64_literal(double value);

// Fixed number of digits after the point, rounded to nearest (like "%.9f"):
// format_fixed(0.000001, 9) -> "0.000001000", -0.0 -> "-0.000000000".
// NaN -> "NaN", +-inf -> "inf"/"-inf".
std::string format_fixed(double value, int decimals);

// Exponent form with a fixed number of digits after the point, rounded to
// nearest (ties to even), a lower-case "e" and the exponent without plus sign
// or leading zeros: format_exponent(1e300, 6) -> "1.000000e300",
// format_exponent(1.5e-8, 3) -> "1.500e-8", format_exponent(0.0, 2) ->
// "0.00e0", format_exponent(-9.9996, 3) -> "-1.000e1". NaN -> "NaN",
// +-inf -> "inf"/"-inf".
std::string format_exponent(double value, int decimals);

// The plain style up to a magnitude of 1e100 and the six-decimal exponent
// style from there on (output files of calibrations, whose penalty 1e300
// would otherwise take 301 digits): 1e300 -> "1.000000e300", -2.5e120 ->
// "-2.500000e120", 1e99 -> a 1 and 99 zeros, 1.5e-7 -> "0.00000015", -0.0 ->
// "-0". NaN -> "NaN", +-inf -> "inf"/"-inf".
std::string format_plain_capped(double value);

// Matrix cells: "0" for zero of either sign; fixed notation with `decimals`
// digits when 1e-4 <= |x| < 1e4, otherwise exponent form with as many digits
// (format_exponent): with 6, 0.5 -> "0.500000", 1.2345678e-5 ->
// "1.234568e-5", 25000 -> "2.500000e4". NaN -> "NaN", +-inf -> "inf"/"-inf".
std::string format_fixed_or_exponent(double value, int decimals);

// JSON number texts, laid out like the serde_json/ryu writers: shortest
// round-trip digits; positional with ".0" on integral values when
// 1e-5 <= |x| < 1e16 (1 -> "1.0", 1e15 -> "1000000000000000.0", 1.5e-5 ->
// "0.000015"), otherwise exponent form without plus sign or leading zeros
// (1e16 -> "1e16", 1e-7 -> "1e-7", 1.5e300 -> "1.5e300"). Differs from
// format_debug only below 1e-4, where the debug form already switches to an
// exponent. JSON has no text for NaN or the infinities: they give "null".
std::string format_json(double value);

// The same layout for a 32-bit float with its own shortest digits (0.1f ->
// "0.1", not the digits of its 64-bit widening); positional when
// 1e-6 <= |x| < 1e13. NaN and the infinities give "null".
std::string format_json_f32(float value);

// Reads a decimal floating-point text: optional sign ("+" or "-"), then digits
// with an optional point and an optional exponent, or "inf", "infinity", "nan"
// in any letter case. No surrounding white space, no hexadecimal, no "nan(...)".
// Values beyond the double range become +-infinity, tiny ones +-0 or subnormal.
std::optional<double> parse_double(std::string_view text);

// The same grammar read into a 32-bit float, rounded once to the nearest float
// (never through a double); values beyond the float range become +-infinity.
std::optional<float> parse_f32(std::string_view text);

// Decimal integers: optional sign ("+" always, "-" only for the signed form),
// then one or more ASCII digits; nothing else. Out-of-range values are refused.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace arborix::utils
