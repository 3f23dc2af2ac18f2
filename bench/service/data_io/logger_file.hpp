// A data logger's export for the Data I/O benchmarks: a date-time column
// ("2024-03-01 00:00:00") every ten seconds and nine measurement columns of
// pseudo-random values, about 100 bytes a row (1e6 rows: 100 MB), with the
// format and time settings that read it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "core/utils/civil_date.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::bench {

inline std::string logger_text(std::int64_t rows) {
    std::string text = "TIMESTAMP,T1,T2,T3,RH,P,PAR,WS,WD,Rain\n";
    text.reserve(static_cast<std::size_t>(rows) * 102 + 64);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const std::int64_t start = utils::days_from_civil(2024, 3, 1) * 86400;
    for (std::int64_t row = 0; row < rows; ++row) {
        const std::int64_t t = start + row * 10;
        const auto date = utils::civil_from_days(utils::floor_div(t, 86400));
        const std::int64_t s = t - utils::floor_div(t, 86400) * 86400;
        fmt::format_to(std::back_inserter(text), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", date.year, date.month,
                       date.day, s / 3600, s / 60 % 60, s % 60);
        for (int column = 0; column < 9; ++column)
            fmt::format_to(std::back_inserter(text), ",{:.5f}", 10.0 + 89.0 * next());
        text += '\n';
    }
    return text;
}

inline workspace::FormatSettings logger_format() {
    workspace::FormatSettings format;
    format.extract_titles = true;
    return format;
}

inline workspace::TimeSettings logger_time() {
    workspace::TimeSettings time;
    time.date_column_enabled = true;
    time.date_column_index = 0;
    time.date_format = "yyyy-MM-dd";
    time.time_column_enabled = true;
    time.time_column_index = 0;
    time.time_format = "HH:mm:ss";
    time.decimal_time_unit = "h";
    return time;
}

}  // namespace arborix::bench
