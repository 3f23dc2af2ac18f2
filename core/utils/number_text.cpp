/*
 * Converts numbers to text and back on top of std::to_chars and std::from_chars, which ignore the
 * locale; without a given precision, to_chars yields the shortest digits that read back to the
 * same value. The formatters deal with NaN and the infinities themselves, and rework the library's
 * scientific text where a style wants another exponent or zero padding. The parsers take off the
 * sign and check the remaining characters against their own grammar before converting. The only
 * state kept between calls is one C locale object, used when a floating-point text falls outside
 * the range of its type.
 */
#include "core/utils/number_text.hpp"

#include <locale.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace arborix::utils {
namespace {

// An empty result means the value is finite and the caller goes on to format digits. Floats may be
// passed too, since widening to double keeps NaN and the infinities.
std::optional<std::string> special_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return std::nullopt;
}

// Only `a` is folded to lower case, so `b` must already be lower case. The folding covers ASCII
// letters alone and does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the digits/point/exponent grammar of a decimal number without sign.
bool is_decimal_number(std::string_view s) {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++frac_digits;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while ".", "e5" and the
    // empty text do not.
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++exp_digits;
        }
        // An exponent mark must be followed by digits, so "1e" and "1e+" are refused as a whole
        // instead of being read as 1.
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// strtod / strtof in the "C" locale, for the rare texts std::from_chars reports out of range.
locale_t c_locale() {
    // Created on the first call, with initialisation that is thread-safe by the language, and kept
    // until the process ends.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

double strtod_c_locale(const std::string& text) { return strtod_l(text.c_str(), nullptr, c_locale()); }

float strtof_c_locale(const std::string& text) { return strtof_l(text.c_str(), nullptr, c_locale()); }

// to_chars writes "2.5e-07" / "1e+16": drop the plus sign and leading exponent zeros.
std::string tidy_exponent(const std::string& text) {
    // The text must be scientific output, which has exactly one e. For "1.5e-08" the mantissa is
    // "1.5" and the exponent "-08", which becomes "8" with the minus put back: "1.5e-8".
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negative = exponent[0] == '-';
        exponent.erase(0, 1);
    }
    const auto first = exponent.find_first_not_of('0');
    // An exponent of zeros only, as in "0.00e+00", must keep one digit, hence the separate "0".
    exponent = first == std::string::npos ? "0" : exponent.substr(first);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
}

// Lays out the shortest scientific text of a finite, non-zero value ("d.ddde±x"
// as written by std::to_chars) the way ryu's JSON writers do: positional when
// the decimal exponent of the leading digit lies in [min_exponent, max_exponent),
// exponent form otherwise.
std::string json_layout(std::string_view scientific, int min_exponent, int max_exponent) {
    std::array<char, 64> out{};
    std::size_t n = 0;
    if (scientific[0] == '-') {
        out[n++] = '-';
        scientific.remove_prefix(1);
    }
    const auto e = scientific.find('e');
    std::array<char, 32> digits{};
    int length = 0;
    // Collects the significant digits without the point, so that each layout below can place its
    // own: "1.25e+01" gives the digits 125, length 3 and exponent 1.
    for (std::size_t i = 0; i < e; ++i)
        if (scientific[i] != '.') digits[static_cast<std::size_t>(length++)] = scientific[i];
    int exponent = 0;
    const char* exponent_begin = scientific.data() + e + 1;
    // std::from_chars accepts a minus sign but no plus sign, so the plus is stepped over. Leading
    // zeros of the exponent do no harm.
    if (*exponent_begin == '+') ++exponent_begin;
    std::from_chars(exponent_begin, scientific.data() + scientific.size(), exponent);
    const auto put = [&](char c) { out[n++] = c; };
    const auto put_digits = [&](int from, int to) {
        for (int i = from; i < to; ++i) put(digits[static_cast<std::size_t>(i)]);
    };
    // value = 0.digits * 10^point: `point` digits stand before the decimal point.
    const int point = exponent + 1;
    if (exponent >= min_exponent && exponent < max_exponent) {
        // All digits stand before the point, and zeros fill the gap: 1500 has the digits 15 and
        // point 4, which gives "15", "00" and ".0".
        if (point >= length) {
            put_digits(0, length);
            for (int i = length; i < point; ++i) put('0');
            put('.');
            put('0');
        } else if (point > 0) {
            // The point falls inside the digits: 12.5 has the digits 125 and point 2, which gives
            // "12.5".
            put_digits(0, point);
            put('.');
            put_digits(point, length);
        } else {
            // The value is below 1, and -point zeros follow the decimal point: 1.5e-5 has exponent
            // -5 and point -4, which gives "0.", four zeros and "15".
            put('0');
            put('.');
            for (int i = 0; i < -point; ++i) put('0');
            put_digits(0, length);
        }
        return std::string(out.data(), n);
    }
    put(digits[0]);
    if (length > 1) {
        put('.');
        put_digits(1, length);
    }
    put('e');
    // Writing the exponent as an integer gives a minus sign where needed, but no plus sign and no
    // padding.
    auto result = std::to_chars(out.data() + n, out.data() + out.size(), exponent);
    return std::string(out.data(), result.ptr);
}

}  // namespace

std::string format_json(double value) {
    if (!std::isfinite(value)) return "null";
    // Both zeros compare equal to 0.0, so only the sign bit can tell them apart.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    std::array<char, 64> buffer{};
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    // The limits apply to the exponent of the leading digit and the upper one is excluded: 9.9e15
    // stays positional, 1e16 does not.
    return json_layout(std::string_view(buffer.data(), result.ptr), -5, 16);
}

std::string format_json_f32(float value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
    std::array<char, 64> buffer{};
    // The float goes in unwidened, which selects the 32-bit overload and with it the shortest
    // digits for a float.
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    return json_layout(std::string_view(buffer.data(), result.ptr), -6, 13);
}

void append_plain(std::string& text, double value) {
    if (std::isnan(value)) {
        text += "NaN";
        return;
    }
    if (std::isinf(value)) {
        text += value > 0 ? "inf" : "-inf";
        return;
    }
    // From 2^53 on every double is an integer, and the fixed form of to_chars
    // writes its exact digits (1e23 -> 99999999999999991611392). The shortest
    // digits that read back are those of the scientific form, padded with zeros.
    if (std::fabs(value) >= 9007199254740992.0) {
        std::array<char, 64> buffer{};
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
        const std::string_view digits(buffer.data(), result.ptr);
        const std::size_t e = digits.find('e');
        int exponent = 0;
        // The plus sign is skipped because std::from_chars would refuse it and leave `exponent` at
        // 0.
        std::from_chars(digits.data() + e + 1 + (digits[e + 1] == '+' ? 1 : 0), digits.data() + digits.size(),
                        exponent);
        std::size_t count = 0;
        for (const char c : digits.substr(0, e)) {
            if (c == '.') continue;
            text += c;
            if (c != '-') ++count;
        }
        // An integer with exponent + 1 places needs no more significant digits than places, so the
        // unsigned difference cannot wrap. 1e23 has one digit and gets 23 zeros; 2^53 has 16
        // digits and exponent 15 and gets none.
        text.append(static_cast<std::size_t>(exponent) + 1 - count, '0');
        return;
    }
    // The longest fixed text of a double is about 330 characters (denormals).
    // Left uninitialised: to_chars writes what is read, and a file of many
    // numbers calls this once per cell.
    std::array<char, 400> buffer;
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    text.append(buffer.data(), result.ptr);
}

std::string format_plain(double value) {
    std::string text;
    append_plain(text, value);
    return text;
}

namespace {

// Rust's Debug form for either float width: positional with at least one
// fractional digit when 1e-4 <= |x| < 1e16 or x is zero, else exponent form.
template <typename Float>
std::string debug_text(Float value) {
    if (auto s = special_text(value)) return *s;
    const Float magnitude = std::fabs(value);
    std::array<char, 400> buffer{};
    // The bounds are converted to the width of the value. The float nearest 1e-4 is slightly below
    // the double 1e-4, so comparing in double would send 1e-4f to the exponent form.
    if (magnitude == Float(0) || (magnitude >= Float(1e-4) && magnitude < Float(1e16))) {
        auto result =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
        std::string text(buffer.data(), result.ptr);
        // The fixed form writes integral values without a point, so 1 arrives here as "1".
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    return tidy_exponent(std::string(buffer.data(), result.ptr));
}

}  // namespace

std::string format_debug(double value) { return debug_text(value); }

std::string format_f64_literal(double value) {
    if (std::isnan(value)) return "f64::NAN";
    if (std::isinf(value)) return value > 0 ? "f64::INFINITY" : "f64::NEG_INFINITY";
    std::string text = format_debug(value);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    text += "_f64";
    return text;
}

std::string format_debug_f32(float value) { return debug_text(value); }

std::string format_fixed(double value, int decimals) {
    if (auto s = special_text(value)) return *s;
    if (decimals < 0) decimals = 0;
    // Room for the longest result: a sign, 309 integer digits, the point and the 340 decimals
    // allowed below make 651 characters. Raising that cap means enlarging this buffer.
    std::array<char, 700> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                std::min(decimals, 340));
    return std::string(buffer.data(), result.ptr);
}

std::string format_exponent(double value, int decimals) {
    if (auto s = special_text(value)) return *s;
    if (decimals < 0) decimals = 0;
    std::array<char, 400> buffer{};
    // Requests above 340 decimals get 340. With sign, leading digit, point and exponent the text
    // stays below 350 characters, within the buffer.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                std::chars_format::scientific, std::min(decimals, 340));
    return tidy_exponent(std::string(buffer.data(), result.ptr));
}

std::string format_plain_capped(double value) {
    // From 1e100 on only seven significant digits are kept, so such a text need not read back to
    // the same value, unlike the plain style below that limit.
    if (std::isfinite(value) && std::fabs(value) >= 1e100) return format_exponent(value, 6);
    return format_plain(value);
}

std::string format_fixed_or_exponent(double value, int decimals) {
    // Zero must be taken out first, or its magnitude below 1e-4 would send it to the exponent
    // form.
    if (value == 0.0) return "0";
    const double magnitude = std::fabs(value);
    // The range is tested before rounding, so 9999.9999999 with 6 decimals still takes the fixed
    // form and becomes "10000.000000". NaN and the infinities pass on to format_fixed, which
    // returns their words.
    if (std::isfinite(value) && (magnitude < 1e-4 || magnitude >= 1e4)) return format_exponent(value, decimals);
    return format_fixed(value, decimals);
}

namespace {

// Both widths share one grammar; each rounds the decimal text once, straight to
// its own width, so a 32-bit value is never rounded twice through a double.
template <typename Float>
std::optional<Float> parse_decimal(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    // The sign is removed here because std::from_chars takes no plus. Just one is removed, so
    // "+-1" fails the grammar check.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    const Float sign = negative ? Float(-1) : Float(1);
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
        return sign * std::numeric_limits<Float>::infinity();
    // A sign before "nan" is accepted but has no effect on the result.
    if (ascii_iequals(body, "nan")) return std::numeric_limits<Float>::quiet_NaN();
    // Checking the whole body first keeps out forms that std::from_chars would take by itself,
    // such as "nan(...)", or would read only in part, such as "1.5x".
    if (!is_decimal_number(body)) return std::nullopt;

    Float value = 0;
    auto result = std::from_chars(body.data(), body.data() + body.size(), value,
                                  std::chars_format::general);
    // On this error std::from_chars leaves `value` unchanged and does not say whether the number
    // was too large or too small. The C functions settle that by returning infinity, or zero or a
    // subnormal; they need a terminated string, hence the copy.
    if (result.ec == std::errc::result_out_of_range) {
        if constexpr (std::is_same_v<Float, float>) {
            value = strtof_c_locale(std::string(body));
        } else {
            value = strtod_c_locale(std::string(body));
        }
    } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating at the end also carries the sign onto zero and infinity: "-0" gives -0.0 and
    // "-1e400" gives minus infinity.
    return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) { return parse_decimal<double>(text); }

std::optional<float> parse_f32(std::string_view text) { return parse_decimal<float>(text); }

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // One plus is dropped; a second one, or a minus, then fails the digit check.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!is_digit(c)) return std::nullopt;
    std::uint64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // With only digits left, the error to expect is overflow: 18446744073709551616, one above the
    // largest value, gives nothing.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto magnitude = parse_u64(text);
    // parse_u64 accepts a plus of its own, so without the second test "-+5" would be read as -5.
    if (!magnitude || (!text.empty() && text[0] == '+')) return std::nullopt;
    constexpr auto max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative side reaches one further than the positive: 9223372036854775808 is valid
        // only after a minus. It is returned as the minimum directly, since its magnitude has no
        // positive int64 counterpart to negate.
        if (*magnitude > max_positive + 1) return std::nullopt;
        if (*magnitude == max_positive + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

}  // namespace arborix::utils
