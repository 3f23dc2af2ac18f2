// Order statistics shared by the analysis's summaries and the results store:
// sorting finite values by IEEE total order (-0 before +0) and the
// percentile index rule min(floor(n p), n - 1), without interpolation.
//
// A sorter keeps its scratch buffers between sorts; one sorter per thread.
// Sorting is linear in the number of values (a radix sort on the bit
// patterns), so a target distribution over twice the evaluations costs twice
// the time, not 2.2 times as a comparison sort would. Nothing fails.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace arborix::uncertainty {

// Values by IEEE total order: numerically, and -0 before +0.
inline bool total_order_less(double a, double b) noexcept {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}

class TotalOrderSorter {
  public:
    // Sorts finite values ascending by total order.
    void sort(std::span<double> values);

  private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> buffer_;
};

// The element of n sorted values that stands for percentile p (n >= 1).
inline std::size_t percentile_index(std::size_t n, double p) noexcept {
    const auto index = static_cast<std::size_t>(std::floor(static_cast<double>(n) * p));
    return std::min(index, n - 1);
}

}  // namespace arborix::uncertainty
