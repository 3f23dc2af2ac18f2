#include "core/utils/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <thread>
#include <vector>

namespace arborix::utils {
namespace {

TEST(Random, SeedingRepeatsTheDraws) {
    seed_thread_rng(42);
    std::vector<double> first;
    for (int i = 0; i < 5; ++i) first.push_back(uniform01());
    seed_thread_rng(42);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(uniform01(), first[static_cast<std::size_t>(i)]);
}

TEST(Random, GeneratorsArePerThread) {
    seed_thread_rng(7);
    const double here = uniform01();
    double there = 0.0;
    std::thread other([&] {
        seed_thread_rng(7);
        there = uniform01();
    });
    other.join();
    EXPECT_EQ(here, there);
}

TEST(Random, DrawsStayInTheirIntervals) {
    seed_thread_rng(1);
    for (int i = 0; i < 100000; ++i) {
        const double u = uniform01();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        const double v = uniform01_open_closed();
        ASSERT_GT(v, 0.0);
        ASSERT_LE(v, 1.0);
        const double w = uniform_closed(-2.0, 3.0);
        ASSERT_GE(w, -2.0);
        ASSERT_LE(w, 3.0);
    }
    EXPECT_EQ(uniform_closed(4.0, 4.0), 4.0);
}

// Chi-square over 10 equal bins and uniform shuffles of three items: a fault in
// the bit arithmetic or the swap range shows as a grossly uneven count.
TEST(Random, DrawsAreUniform) {
    seed_thread_rng(2024);
    std::array<int, 10> bins{};
    const int n = 100000;
    for (int i = 0; i < n; ++i) ++bins[static_cast<std::size_t>(uniform01() * 10)];
    double chi2 = 0.0;
    for (int count : bins) chi2 += (count - n / 10.0) * (count - n / 10.0) / (n / 10.0);
    EXPECT_LT(chi2, 27.88);  // 99.9 % quantile, 9 degrees of freedom

    std::array<int, 6> permutations{};
    for (int i = 0; i < 60000; ++i) {
        std::array<int, 3> items{0, 1, 2};
        shuffle(std::span<int>(items));
        ++permutations[static_cast<std::size_t>(items[0] * 2 + (items[1] > items[2] ? 1 : 0))];
    }
    double chi2_perm = 0.0;
    for (int count : permutations) chi2_perm += (count - 10000.0) * (count - 10000.0) / 10000.0;
    EXPECT_LT(chi2_perm, 20.52);  // 99.9 % quantile, 5 degrees of freedom
}

}  // namespace
}  // namespace arborix::utils
