/*
 * Converts between instants, held as UTC seconds with nanoseconds, and RFC 3339 texts, and reads
 * the system clock into the same form. Writing splits the seconds into a day number and a second
 * of the day, then appends date, time, fraction and designator in turn. Reading checks fixed
 * columns up to the seconds, walks the variable-length fraction and offset with a cursor, and
 * subtracts the offset to reach UTC.
 */
#include "core/utils/rfc3339.hpp"

#include <chrono>
#include <cstdio>

#include "core/utils/civil_date.hpp"

namespace arborix::utils {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// The value of `count` decimal digits at `pos`, or none when one is no digit.
std::optional<unsigned> digits_at(std::string_view text, std::size_t pos, std::size_t count) {
    // This bounds check lets callers pass columns beyond the end of a short text: they get none
    // instead of an out-of-range read.
    if (pos + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

}  // namespace

std::string rfc3339_text(UtcInstant instant, UtcDesignator designator) {
    // Rounding down keeps the second of the day in 0..86'399 before 1970 too: -1 second gives day
    // -1 and second 86'399, which is 1969-12-31T23:59:59.
    const std::int64_t days = floor_div(instant.seconds, kSecondsPerDay);
    const std::int64_t second_of_day = instant.seconds - days * kSecondsPerDay;
    const CivilDate date = civil_from_days(days);
    char buffer[96];
    int length = 0;
    // A signed year does not read back: parse_rfc3339 wants four digits at the very start.
    if (date.year >= 0 && date.year <= 9999)
        length = std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(date.year));
    else
        length = std::snprintf(buffer, sizeof buffer, "%c%04lld", date.year < 0 ? '-' : '+',
                               static_cast<long long>(date.year < 0 ? -date.year : date.year));
    std::string text(buffer, static_cast<std::size_t>(length));
    length = std::snprintf(buffer, sizeof buffer, "-%02u-%02uT%02d:%02d:%02d", date.month, date.day,
                           static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                           static_cast<int>(second_of_day % 60));
    text.append(buffer, static_cast<std::size_t>(length));
    const std::uint32_t nanoseconds = instant.nanoseconds;
    if (nanoseconds != 0) {
        // 250'000'000 ns gives ".250", 250'000 ns gives ".000250" and 1'500 ns gives ".000001500".
        if (nanoseconds % 1'000'000 == 0)
            length = std::snprintf(buffer, sizeof buffer, ".%03u", nanoseconds / 1'000'000);
        else if (nanoseconds % 1'000 == 0)
            length = std::snprintf(buffer, sizeof buffer, ".%06u", nanoseconds / 1'000);
        else
            length = std::snprintf(buffer, sizeof buffer, ".%09u", nanoseconds);
        text.append(buffer, static_cast<std::size_t>(length));
    }
    text += designator == UtcDesignator::Z ? "Z" : "+00:00";
    return text;
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
    // date-fullyear "-" date-month "-" date-mday
    const auto year = digits_at(text, 0, 4);
    const auto month = digits_at(text, 5, 2);
    const auto day = digits_at(text, 8, 2);
    // The length check stands before the separators are indexed, and also covers columns 10, 13
    // and 16 read further down.
    if (!year || !month || !day || text.size() < 19 || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (!is_valid_civil_date(*year, *month, *day)) return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    // partial-time: HH:MM:SS [.fraction]
    const auto hour = digits_at(text, 11, 2);
    const auto minute = digits_at(text, 14, 2);
    const auto second = digits_at(text, 17, 2);
    if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') return std::nullopt;
    // Second 60 needs no case of its own: the sum below carries it, so 23:59:60 becomes 00:00:00
    // of the next day.
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t pos = 19;
    std::uint32_t nanoseconds = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        // The worth of the next digit in nanoseconds: ".25" adds 2 * 100'000'000 and 5 *
        // 10'000'000. After nine digits it is 0, so further digits are consumed but dropped,
        // without rounding.
        std::uint32_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanoseconds += static_cast<std::uint32_t>(text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point must be followed by at least one digit.
        if (pos == start) return std::nullopt;
    }
    // time-offset: "Z" / ("+" / "-") HH:MM
    std::int64_t offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const auto offset_hour = digits_at(text, pos + 1, 2);
        const auto offset_minute = digits_at(text, pos + 4, 2);
        // Once the minute digits at pos + 4 were found, pos + 3 is inside the text, so the colon
        // can be read.
        if (!offset_hour || !offset_minute || text[pos + 3] != ':' || *offset_hour > 23 ||
            *offset_minute > 59)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC: 12:00:00+02:00 gives 7'200, and
        // subtracting it below gives 10:00:00 UTC.
        offset = (text[pos] == '-' ? -1 : 1) * (std::int64_t{*offset_hour} * 3600 + *offset_minute * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    const std::int64_t local =
        days_from_civil(*year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
    return UtcInstant{local - offset, nanoseconds};
}

UtcInstant utc_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Rounding down keeps the remainder non-negative for the unsigned field: -1 ns becomes second
    // -1 and 999'999'999 ns.
    const std::int64_t seconds = floor_div(nanoseconds, 1'000'000'000);
    return UtcInstant{seconds, static_cast<std::uint32_t>(nanoseconds - seconds * 1'000'000'000)};
}

}  // namespace arborix::utils
