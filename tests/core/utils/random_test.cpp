#include "core/utils/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace arborix::utils {
namespace random_test {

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

// The engine is std::mt19937_64 draw for draw, so seeded runs repeat what they
// gave with the standard library's engine.
TEST(Random, EngineIsTheStandardMersenneTwister) {
    for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{42}, ~std::uint64_t{0}}) {
        std::mt19937_64 reference(seed);
        RandomEngine engine(seed);
        seed_thread_rng(seed);
        for (int i = 0; i < 2000; ++i) {  // several refreshes of the 312-word state
            const std::uint64_t expected = reference();
            ASSERT_EQ(engine(), expected) << "seed " << seed << " draw " << i;
            ASSERT_EQ(thread_rng()(), expected) << "seed " << seed << " draw " << i;
        }
    }
    std::mt19937_64 reference;
    RandomEngine engine;
    EXPECT_EQ(engine(), reference());

    // Seeded from a seed sequence, as from the operating system's entropy.
    std::seed_seq seeds{1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u};
    std::mt19937_64 from_sequence(seeds);
    RandomEngine engine_from_sequence(seeds);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(engine_from_sequence(), from_sequence()) << "draw " << i;
}

// The state as text is std::mt19937_64's: written alike, and read back (from
// either engine's text) the draws go on alike.
TEST(Random, StateTextIsTheStandardEngines) {
    std::mt19937_64 reference(9);
    RandomEngine engine(9);
    for (int draws : {0, 5, 312, 400}) {
        for (int i = 0; i < draws; ++i) ASSERT_EQ(engine(), reference());
        std::stringstream ours, theirs;
        ours << engine;
        theirs << reference;
        EXPECT_EQ(ours.str(), theirs.str()) << "after " << draws << " more draws";

        RandomEngine restored;
        theirs >> restored;
        std::mt19937_64 reference_restored;
        ours >> reference_restored;
        ASSERT_TRUE(theirs && ours);
        for (int i = 0; i < 700; ++i) {
            const std::uint64_t expected = reference();
            ASSERT_EQ(restored(), expected) << "draw " << i;
            ASSERT_EQ(reference_restored(), expected) << "draw " << i;
            ASSERT_EQ(engine(), expected) << "draw " << i;
        }
    }

    std::stringstream beyond;
    beyond << engine;
    std::string text = beyond.str();
    text = text.substr(0, text.rfind(' ') + 1) + "313";
    std::stringstream bad(text);
    RandomEngine unchanged = engine;
    bad >> engine;
    EXPECT_FALSE(bad);
    EXPECT_EQ(engine, unchanged);
}

// The extreme 53-bit draws give the ends of each interval exactly, also where
// a + (b - a) rounds below b (-5, -1.7) and where b - a overflows.
TEST(Random, DrawsReachTheirEnds) {
    const std::uint64_t lowest = 0, highest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(uniform01_from_bits(lowest), 0.0);
    EXPECT_EQ(uniform01_from_bits(highest), 1.0 - 0x1p-53);

    const double max = std::numeric_limits<double>::max();
    const std::pair<double, double> intervals[] = {
        {0.1, 0.3}, {-2.0, 3.0}, {-0.3, -0.1}, {1e-300, 2e-300}, {-max, max},    {-1e308, 1e308},
        {0.0, max}, {0.7, 0.8},  {-max, 1.0},  {4.0, 4.0},       {-1e-9, 3e+12}, {-5.0, -1.7}};
    for (const auto& [a, b] : intervals) {
        EXPECT_EQ(uniform_closed_from_bits(lowest, a, b), a) << a << " " << b;
        EXPECT_EQ(uniform_closed_from_bits(highest, a, b), b) << a << " " << b;
    }
}

// Bounds further apart than the largest double: b - a overflows, the draws
// must not (they stay finite, inside the bounds and spread over both signs).
TEST(Random, WideIntervalsGiveFiniteDraws) {
    seed_thread_rng(3);
    const double max = std::numeric_limits<double>::max();
    const std::pair<double, double> intervals[] = {{-max, max}, {-1e308, 1e308}, {-max, 1.0}, {-1.0, max}};
    for (const auto& [a, b] : intervals) {
        int negative = 0;
        for (int i = 0; i < 10000; ++i) {
            const double x = uniform_closed(a, b);
            ASSERT_TRUE(std::isfinite(x)) << a << " " << b;
            ASSERT_GE(x, a);
            ASSERT_LE(x, b);
            if (x < 0.0) ++negative;
        }
        // The share of negative draws is the share of the interval below zero.
        const double below = (-a / 2) / (b / 2 - a / 2);
        EXPECT_NEAR(negative, 10000 * below, 300) << a << " " << b;
    }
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
