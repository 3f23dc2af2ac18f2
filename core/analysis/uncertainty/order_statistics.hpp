// Order statistics shared by the analysis's summaries and the results store:
// sorting finite values by total order (-0 before +0) and the percentile
// index rule min(floor(n p), n - 1), without interpolation.
//
// Pure functions; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace arborix::uncertainty {

// Finite values by IEEE total order: numerically, and -0 before +0.
inline bool total_order_less(double a, double b) noexcept {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}

inline void sort_total_order(std::span<double> values) {
    std::sort(values.begin(), values.end(), total_order_less);
}

// The element of n sorted values that stands for percentile p (n >= 1).
inline std::size_t percentile_index(std::size_t n, double p) noexcept {
    const auto index = static_cast<std::size_t>(std::floor(static_cast<double>(n) * p));
    return std::min(index, n - 1);
}

}  // namespace arborix::uncertainty
