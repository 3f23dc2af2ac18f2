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
#include <iterator>
#include <span>
#include <utility>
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

// Per index i in [first, last): the finite values at i of every list long
// enough, sorted by total order, handed to visit(i, sorted values) (an empty
// span when there is none). `lists` is any sized range of value lists (each
// with size() and []): owned vectors or views into a compact store. The
// lists are read in blocks of indices, each
// list once per block and sequentially, so the columns of a block stay in
// cache however many lists there are. Each column's answer depends on that
// column alone, so ranges may be visited on several threads (one call each).
inline constexpr std::size_t sorted_column_block = 32;

template <typename Lists, typename Visit>
void for_each_sorted_column(const Lists& lists, std::size_t first, std::size_t last, Visit&& visit) {
    constexpr std::size_t block = sorted_column_block;
    const std::size_t rows = lists.size();
    std::vector<double> gathered((last > first ? std::min(last - first, block) : 0) * rows);
    std::size_t counts[block];
    TotalOrderSorter sorter;
    for (std::size_t begin = first; begin < last; begin += block) {
        const std::size_t end = std::min(last, begin + block);
        std::fill(std::begin(counts), std::end(counts), std::size_t{0});
        for (const auto& list : lists) {
            const std::size_t stop = std::min(end, list.size());
            for (std::size_t i = begin; i < stop; ++i) {
                const double v = list[i];
                if (!std::isfinite(v)) continue;
                const std::size_t c = i - begin;
                gathered[c * rows + counts[c]++] = v;
            }
        }
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t c = i - begin;
            const std::span<double> column(gathered.data() + c * rows, counts[c]);
            sorter.sort(column);
            visit(i, std::span<const double>(column));
        }
    }
}

// Every index below `columns`.
template <typename Lists, typename Visit>
void for_each_sorted_column(const Lists& lists, std::size_t columns, Visit&& visit) {
    for_each_sorted_column(lists, 0, columns, std::forward<Visit>(visit));
}

// The element of n sorted values that stands for percentile p (n >= 1).
inline std::size_t percentile_index(std::size_t n, double p) noexcept {
    const auto index = static_cast<std::size_t>(std::floor(static_cast<double>(n) * p));
    return std::min(index, n - 1);
}

}  // namespace arborix::uncertainty
