// The random draws of uniform(), normal(), triangular() and poisson(): their
// distributions (Kolmogorov-Smirnov and chi-square tests on a seeded
// generator), the ends of closed intervals, and invalid parameters.
#include "core/model/expression/random_draws.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

#include "core/utils/random.hpp"
#include "tests/core/model/expression/expression_test_support.hpp"

namespace arborix::model {
namespace random_draws_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The Kolmogorov-Smirnov statistic of the samples against a continuous CDF,
// compared with the critical value at the 0.1 % level.
void expect_distribution(std::vector<double> samples, const std::function<double(double)>& cdf) {
    std::ranges::sort(samples);
    const double n = static_cast<double>(samples.size());
    double statistic = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double f = cdf(samples[i]);
        statistic = std::max({statistic, f - i / n, (i + 1) / n - f});
    }
    EXPECT_LT(statistic, 1.95 / std::sqrt(n));
}

std::vector<double> draw(std::size_t count, const std::function<double()>& sample) {
    std::vector<double> samples(count);
    for (double& s : samples) s = sample();
    return samples;
}

TEST(RandomDraws, UniformNormalAndTriangularFollowTheirDistributions) {
    utils::seed_thread_rng(20240601);
    constexpr std::size_t n = 20000;
    expect_distribution(draw(n, [] { return sample_uniform(-2.0, 5.0); }),
                        [](double x) { return std::clamp((x + 2.0) / 7.0, 0.0, 1.0); });

    const boost::math::normal normal(1.5, 0.25);
    expect_distribution(draw(n, [] { return sample_normal(1.5, 0.25); }),
                        [&](double x) { return boost::math::cdf(normal, x); });

    const double a = 1.0, c = 2.0, b = 5.0;
    const auto triangular_cdf = [=](double x) {
        if (x <= a) return 0.0;
        if (x >= b) return 1.0;
        if (x <= c) return (x - a) * (x - a) / ((b - a) * (c - a));
        return 1.0 - (b - x) * (b - x) / ((b - a) * (b - c));
    };
    expect_distribution(draw(n, [=] { return sample_triangular(a, c, b); }), triangular_cdf);
    // A mode at an end.
    expect_distribution(draw(n, [] { return sample_triangular(0.0, 0.0, 1.0); }),
                        [](double x) { return std::clamp(1.0 - (1.0 - x) * (1.0 - x), 0.0, 1.0); });
}

// Chi-square of Poisson draws against Boost's probabilities, on consecutive
// counts grouped until each group expects at least 50 draws.
void expect_poisson(double mean, std::size_t n) {
    SCOPED_TRACE(mean);
    const boost::math::poisson_distribution<double> poisson(mean);
    const double spread = 8.0 * std::sqrt(mean) + 10.0;
    const auto low = static_cast<std::int64_t>(std::max(0.0, std::floor(mean - spread)));
    const auto high = static_cast<std::int64_t>(std::ceil(mean + spread));
    // Group bounds: counts in [bounds[i], bounds[i+1]); the outer groups take the tails.
    std::vector<std::int64_t> bounds{low};
    std::vector<double> expected;
    double group = 0.0;
    double below = low > 0 ? boost::math::cdf(poisson, static_cast<double>(low - 1)) : 0.0;
    for (std::int64_t k = low; k <= high; ++k) {
        const double upto = boost::math::cdf(poisson, static_cast<double>(k));
        group += upto - below;
        below = upto;
        if (group * n >= 50.0) {
            bounds.push_back(k + 1);
            expected.push_back(group * n);
            group = 0.0;
        }
    }
    expected.back() += group * n;
    std::vector<double> observed(expected.size(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double k = sample_poisson(mean);
        ASSERT_EQ(k, std::floor(k));
        ASSERT_GE(k, 0.0);
        const auto it = std::ranges::upper_bound(bounds, static_cast<std::int64_t>(k));
        const std::size_t bin = std::clamp<std::ptrdiff_t>(it - bounds.begin() - 1, 0,
                                                           static_cast<std::ptrdiff_t>(expected.size()) - 1);
        observed[bin] += 1.0;
    }
    double chi2 = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
    }
    const boost::math::chi_squared chi_squared(static_cast<double>(expected.size() - 1));
    EXPECT_LT(chi2, boost::math::quantile(chi_squared, 0.999)) << expected.size() << " groups";
}

TEST(RandomDraws, PoissonForSmallAndLargeMeans) {
    utils::seed_thread_rng(77);
    expect_poisson(0.3, 20000);
    expect_poisson(4.0, 20000);
    // Beyond about 745 e^-mean underflows: the draws must still be Poisson.
    expect_poisson(1000.0, 20000);
    expect_poisson(1e6, 20000);
    // Very large means: whole numbers with the right mean and spread.
    const double mean = 1e17;
    std::vector<double> samples = draw(2000, [=] { return sample_poisson(mean); });
    double sum = 0.0;
    for (double s : samples) {
        ASSERT_EQ(s, std::floor(s));
        sum += s - mean;
    }
    EXPECT_LT(std::fabs(sum / samples.size()), 5.0 * std::sqrt(mean / samples.size()));
}

TEST(RandomDraws, InvalidParametersGiveNaN) {
    utils::seed_thread_rng(5);
    EXPECT_EQ(sample_normal(5.0, 0.0), 5.0);
    EXPECT_TRUE(std::isnan(sample_normal(5.0, -1.0)));
    EXPECT_TRUE(std::isnan(sample_normal(5.0, kNaN)));
    EXPECT_TRUE(std::isnan(sample_uniform(2.0, 1.0)));
    EXPECT_EQ(sample_uniform(1.0, 1.0), 1.0);
    EXPECT_TRUE(std::isnan(sample_uniform(kNaN, 1.0)));
    EXPECT_TRUE(std::isnan(sample_uniform(0.0, kInf)));
    EXPECT_TRUE(std::isnan(sample_triangular(0.0, 2.0, 1.0)));
    EXPECT_TRUE(std::isnan(sample_triangular(kNaN, 0.0, 1.0)));
    EXPECT_EQ(sample_triangular(1.0, 1.0, 1.0), 1.0);
    EXPECT_TRUE(std::isnan(sample_poisson(0.0)));
    EXPECT_TRUE(std::isnan(sample_poisson(-1.0)));
    EXPECT_TRUE(std::isnan(sample_poisson(kNaN)));
    EXPECT_EQ(sample_poisson(kInf), kInf);

    // The function nodes draw through the same functions.
    using testing::fn;
    using testing::num;
    EXPECT_EQ(fn(FunctionType::RandomUniform, num(1.0), num(1.0))->evaluate().value(), 1.0);
    EXPECT_EQ(fn(FunctionType::RandomNormal, num(5.0), num(0.0))->evaluate_in({}).value(), 5.0);
    EXPECT_TRUE(std::isnan(fn(FunctionType::RandomPoisson, num(0.0))->evaluate().value()));
    EXPECT_TRUE(std::isnan(fn(FunctionType::RandomTriangular, num(0), num(2), num(1))->evaluate().value()));
    const double drawn = fn(FunctionType::RandomUniform, num(2.0), num(3.0))->evaluate().value();
    EXPECT_TRUE(drawn >= 2.0 && drawn <= 3.0);
}

// --- the generator's extreme outputs ---------------------------------------------

// The inverse of the 64-bit Mersenne Twister's output tempering.
std::uint64_t untemper(std::uint64_t y) {
    y ^= y >> 43;
    y ^= (y << 37) & 0xfff7eee000000000ULL;
    std::uint64_t x = y;
    for (int i = 0; i < 4; ++i) x = y ^ ((x << 17) & 0x71d67fffeda60000ULL);
    y = x;
    for (int i = 0; i < 3; ++i) x = y ^ ((x >> 29) & 0x5555555555555555ULL);
    return x;
}

// Makes the calling thread's next raw output `value`: the last word of the
// engine's state, about to be read.
void force_next_output(std::uint64_t value) {
    utils::RandomEngine& engine = utils::thread_rng();
    std::stringstream state;
    state << engine;
    std::array<std::uint64_t, 312> words{};
    std::size_t position = 0;
    for (auto& word : words) state >> word;
    state >> position;
    words[311] = untemper(value);
    std::stringstream changed;
    for (auto word : words) changed << word << ' ';
    changed << 311;
    changed >> engine;
}

TEST(RandomDraws, ClosedIntervalEndsAreReachable) {
    utils::seed_thread_rng(1);
    for (std::uint64_t raw : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{0x0123456789abcdefULL}}) {
        force_next_output(raw);
        ASSERT_EQ(utils::thread_rng()(), raw);
    }
    force_next_output(0);
    EXPECT_EQ(sample_uniform(2.0, 5.0), 2.0);
    force_next_output(~std::uint64_t{0});
    EXPECT_EQ(sample_uniform(2.0, 5.0), 5.0);
    force_next_output(0);
    EXPECT_EQ(sample_triangular(0.0, 1.0, 4.0), 0.0);
    force_next_output(~std::uint64_t{0});
    EXPECT_EQ(sample_triangular(0.0, 1.0, 4.0), 4.0);
}

// The logarithm's draw comes from (0, 1]: the smallest and largest raw outputs
// both give finite normal draws (a draw of exactly 0 would give an infinite one).
TEST(RandomDraws, NormalDrawsAreAlwaysFinite) {
    utils::seed_thread_rng(3);
    for (std::uint64_t raw : {std::uint64_t{0}, ~std::uint64_t{0}}) {
        force_next_output(raw);
        const double value = sample_normal(0.0, 1.0);
        EXPECT_TRUE(std::isfinite(value)) << raw;
        EXPECT_LT(std::fabs(value), 9.0);
    }
}

}  // namespace
}  // namespace arborix::model
