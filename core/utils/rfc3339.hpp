// Instants as RFC 3339 texts: "2024-03-01T12:00:00.250+00:00".
//
// Writing: the UTC date and time, the fraction of the second with 3, 6 or 9
// digits (the fewest that are exact: 3 for whole milliseconds, 6 for whole
// microseconds), none when it is zero, then "+00:00" or "Z". Years 0 to 9999
// take four digits; others a sign and at least four digits.
// Reading: any RFC 3339 date-time ("T", "t" or a blank between date and time,
// a fraction of any length, of which nanoseconds are kept, "Z", "z" or an
// offset of at most 23:59), converted to UTC; a leap second ":60" reads as
// the first moment of the next minute.
//
// Ownership: plain values. Threads: any. Cost: a few integer operations.
// Failure: reading answers none for a text that is not an RFC 3339 date-time
// (or names a date that does not exist).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arborix::utils {

// Seconds since 1970-01-01T00:00:00 UTC and the nanoseconds into that second.
struct UtcInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // 0..999'999'999
    friend constexpr auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

enum class UtcDesignator {
    Offset,  // "+00:00"
    Z,       // "Z"
};

std::string rfc3339_text(UtcInstant instant, UtcDesignator designator = UtcDesignator::Offset);

std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// The system clock's current instant.
UtcInstant utc_now();

}  // namespace arborix::utils
