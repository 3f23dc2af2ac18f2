// The total-order sort against a comparison sort with the total-order
// comparison, below and above the size where it switches to radix passes.
#include "core/analysis/uncertainty/order_statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/utils/random.hpp"

namespace arborix::uncertainty {
namespace order_statistics_test {

// Checks a reusable sorter and a percentile index helper. The sorter's output is compared with
// std::sort under total_order_less over a range of sizes, and the index helper with hand-worked
// values. Results are compared as bit patterns, because == on doubles takes -0.0 and 0.0 as equal
// and would hide a swapped pair.
std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
    std::vector<std::uint64_t> bits;
    for (const double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
    return bits;
}

TEST(TotalOrderSorter, MatchesAComparisonSortByTotalOrder) {
    utils::seed_thread_rng(5);
    const double special[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              std::numeric_limits<double>::denorm_min(),
                              -std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              1e-300,
                              -1e300,
                              2.5,
                              2.5};
    // One sorter serves every size, so anything it carried over from an earlier sort would show up
    // in a later one.
    TotalOrderSorter sorter;
    for (const std::size_t n : {0u, 1u, 2u, 12u, 63u, 64u, 65u, 1000u, 4099u}) {
        std::vector<double> values;
        for (std::size_t i = 0; i < n; ++i) {
            // The special values go in only above 12 elements, so all twelve fit; smaller inputs
            // are purely random.
            if (i < std::size(special) && n > 12) {
                values.push_back(special[i]);
                continue;
            }
            const double u = utils::uniform01();
            // A spread of signs and magnitudes, with repeats.
            values.push_back(i % 5 == 0 ? std::floor(u * 4.0) - 2.0 : (u - 0.5) * std::exp(40.0 * (u - 0.5)));
        }
        std::vector<double> expected = values;
        // Plain < would leave the order of the two zeros open.
        std::sort(expected.begin(), expected.end(), total_order_less);
        sorter.sort(values);
        // Bit for bit: -0 before +0.
        EXPECT_EQ(bits_of(values), bits_of(expected)) << n;
    }
    std::vector<double> all_same(200, 3.0);
    sorter.sort(all_same);
    EXPECT_EQ(all_same, std::vector<double>(200, 3.0));
}

TEST(PercentileIndex, FloorOfCountTimesPBelowTheCount) {
    EXPECT_EQ(percentile_index(10, 0.05), 0u);
    EXPECT_EQ(percentile_index(10, 0.5), 5u);
    // 10 * 0.95 = 9.5, floored to 9, the last valid index.
    EXPECT_EQ(percentile_index(10, 0.95), 9u);
    EXPECT_EQ(percentile_index(20, 0.95), 19u);
    EXPECT_EQ(percentile_index(1, 0.95), 0u);
    EXPECT_EQ(percentile_index(1000, 0.05), 50u);
}

}  // namespace
}  // namespace arborix::uncertainty
