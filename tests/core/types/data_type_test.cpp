#include "core/types/data_type.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>

#include "core/utils/random.hpp"

namespace arborix::types {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Uniform = DataType::Uniform;
using Triangular = DataType::Triangular;
using Normal = DataType::Normal;
using DiscreteInterval = DataType::DiscreteInterval;
using DiscreteValues = DataType::DiscreteValues;

double sample(const DataType& data_type, double p) {
    const auto value = data_type.sample_at(p);
    EXPECT_TRUE(value.has_value()) << value.error();
    return value.value_or(nan);
}

struct SampleCase {
    const char* what;
    DataType data_type;
    double p;
    double expected;
};

TEST(DataType, SamplesAtKnownProbabilities) {
    const SampleCase cases[] = {
        {"uniform 2..4 at 0", Uniform{2.0, 4.0}, 0, 2},
        {"uniform 2..4 at 0.5", Uniform{2.0, 4.0}, 0.5, 3},
        {"uniform 2..4 at 1.7", Uniform{2.0, 4.0}, 1.7, 4},
        {"uniform 2..4 at -1", Uniform{2.0, 4.0}, -1, 2},
        {"uniform unset at 0.3", Uniform{}, 0.3, 1},
        {"uniform max 3 at 0.5", Uniform{std::nullopt, 3.0}, 0.5, 2},
        {"triangular 0,1,2 at 0.5", Triangular{0.0, 1.0, 2.0}, 0.5, 1},
        {"triangular 0,1,2 at 0.125", Triangular{0.0, 1.0, 2.0}, 0.125, 0.5},
        {"triangular 0,1,2 at 0.875", Triangular{0.0, 1.0, 2.0}, 0.875, 1.5},
        {"triangular 0,1,2 at 0", Triangular{0.0, 1.0, 2.0}, 0, 0},
        {"triangular 0,1,2 at 1", Triangular{0.0, 1.0, 2.0}, 1, 2},
        {"triangular 0,0,4 at 0.75", Triangular{0.0, 0.0, 4.0}, 0.75, 2},
        {"triangular min = max", Triangular{3.0, 3.0, 3.0}, 0.7, 3},
        {"normal 10,2 at 0.5", Normal{10.0, 2.0}, 0.5, 10},
        {"normal 10,2 at 0", Normal{10.0, 2.0}, 0, 10 - 2 * 8.125890657833585},
        {"normal 10,2 at 1", Normal{10.0, 2.0}, 1, 10 + 2 * 8.125890657833585},
        {"normal 10,0 at 0.9", Normal{10.0, 0.0}, 0.9, 10},
        {"normal 10,0 at 0", Normal{10.0, 0.0}, 0, 10},
        {"normal unset at 0.5", Normal{}, 0.5, 1},
        {"interval 0..10/4 at 0.3", DiscreteInterval{0.0, 10.0, 4}, 0.3, 2.5},
        {"interval 0..10/4 at 0.375 (tie)", DiscreteInterval{0.0, 10.0, 4}, 0.375, 5},
        {"interval 0..10/4 at 0.4", DiscreteInterval{0.0, 10.0, 4}, 0.4, 5},
        {"interval 0..10/4 at 0", DiscreteInterval{0.0, 10.0, 4}, 0, 0},
        {"interval 0..10/4 at 1", DiscreteInterval{0.0, 10.0, 4}, 1, 10},
        {"interval 0..10/4 at 0.99", DiscreteInterval{0.0, 10.0, 4}, 0.99, 10},
        {"interval 0..10 unset count at 0.49", DiscreteInterval{0.0, 10.0, std::nullopt}, 0.49, 0},
        {"interval 0..10 unset count at 0.5", DiscreteInterval{0.0, 10.0, std::nullopt}, 0.5, 10},
        {"interval 5..5/3", DiscreteInterval{5.0, 5.0, 3}, 0.5, 5},
        {"interval 0..1 huge count", DiscreteInterval{0.0, 1.0, std::uint64_t{1} << 62}, 0.3, 0.3},
        {"interval 0..1e18 by 1e18", DiscreteInterval{0.0, 1e18, 1000000000000000000}, 0.25, 2.5e17},
        {"values 5,6,7 at 0.25", DiscreteValues{{5, 6, 7}}, 0.25, 6},
        {"values 5,6,7 at 0.2", DiscreteValues{{5, 6, 7}}, 0.2, 5},
        {"values 5,6,7 at 1", DiscreteValues{{5, 6, 7}}, 1, 7},
        {"values 5,6,7 at 0", DiscreteValues{{5, 6, 7}}, 0, 5},
        {"values 5,6,7 at nan", DiscreteValues{{5, 6, 7}}, nan, 5},
        {"values 8 at 0.9", DiscreteValues{{8}}, 0.9, 8},
        {"values 8 at nan", DiscreteValues{{8}}, nan, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(sample(c.data_type, c.p), c.expected);
    }
}

TEST(DataType, NanProbabilityGivesNanForContinuousAndIntervalKinds) {
    for (const DataType& data_type : {DataType{Uniform{0.0, 1.0}}, DataType{Triangular{0.0, 1.0, 2.0}},
                                     DataType{Normal{0.0, 1.0}}, DataType{DiscreteInterval{0.0, 10.0, 4}}}) {
        SCOPED_TRACE(data_type.kind_name());
        EXPECT_TRUE(std::isnan(sample(data_type, nan)));
    }
}

TEST(DataType, ValidationMessages) {
    struct Case {
        DataType data_type;
        const char* message;  // nullptr: valid
    };
    const Case cases[] = {
        {Uniform{3.0, 2.0}, "Uniform data type minimum cannot be larger than maximum."},
        {Uniform{2.0, 2.0}, nullptr},
        {Uniform{3.0, std::nullopt}, nullptr},  // the unset maximum is not checked
        {Uniform{nan, 2.0}, nullptr},
        {Triangular{3.0, 2.0, 1.0}, "Triangular data type minimum cannot be larger than mode."},
        {Triangular{0.0, 3.0, 2.0}, "Triangular data type mode cannot be larger than maximum."},
        {Triangular{3.0, std::nullopt, 2.0}, "Triangular data type minimum cannot be larger than maximum."},
        {Triangular{0.0, 1.0, 2.0}, nullptr},
        {Normal{0.0, -1.0}, "Normal data type standard deviation cannot be negative."},
        {Normal{0.0, 0.0}, nullptr},
        {Normal{0.0, nan}, nullptr},
        {DiscreteInterval{0.0, 1.0, 0},
         "Discrete interval data type number of intervals must be at least 1."},
        {DiscreteInterval{2.0, 1.0, 0},
         "Discrete interval data type number of intervals must be at least 1."},
        {DiscreteInterval{2.0, 1.0, 3}, "Discrete interval data type minimum cannot be larger than maximum."},
        {DiscreteInterval{}, nullptr},
        {DiscreteValues{}, "Discrete values data type requires at least one value."},
        {DiscreteValues{{1.0}}, nullptr},
        {DataType{}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message ? c.message : c.data_type.kind_name());
        const auto message = c.data_type.validate();
        if (!c.message) {
            EXPECT_FALSE(message.has_value()) << *message;
            EXPECT_TRUE(c.data_type.sample_at(0.5).has_value());
            continue;
        }
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, c.message);
        // Sampling answers the validation message unchanged and computes nothing.
        EXPECT_EQ(c.data_type.sample_at(0.5).error(), c.message);
        EXPECT_EQ(c.data_type.stratified_samples(3).error(), c.message);
        EXPECT_EQ(c.data_type.stratified_samples(0).error(), c.message);
    }
}

TEST(DataType, KindNames) {
    EXPECT_EQ(DataType{Uniform{}}.kind_name(), "Uniform");
    EXPECT_EQ(DataType{Triangular{}}.kind_name(), "Triangular");
    EXPECT_EQ(DataType{Normal{}}.kind_name(), "Normal");
    EXPECT_EQ(DataType{DiscreteInterval{}}.kind_name(), "DiscreteInterval");
    EXPECT_EQ(DataType{DiscreteValues{}}.kind_name(), "DiscreteValues");
    EXPECT_TRUE(DataType{Normal{}}.is<Normal>());
    EXPECT_FALSE(DataType{Normal{}}.is<Uniform>());
}

// Acklam's approximation has a relative error below 1.15e-9 over the whole range.
TEST(NormalQuantile, AgreesWithBoostMath) {
    const boost::math::normal_distribution<double> standard;
    std::vector<double> probabilities = {2.220446049250313e-16,
                                         1e-15,
                                         1e-12,
                                         1e-9,
                                         1e-6,
                                         1e-4,
                                         1e-3,
                                         0.01,
                                         0.02425,
                                         0.025,
                                         0.1,
                                         0.25,
                                         0.4,
                                         0.49,
                                         0.499999,
                                         0.5000001};
    for (int i = 1; i < 1000; ++i) probabilities.push_back(i / 1000.0);
    for (int i = 0; i < 200; ++i) probabilities.push_back(std::pow(10.0, -15.6 + i * 0.07));
    const std::size_t count = probabilities.size();
    for (std::size_t i = 0; i < count; ++i) probabilities.push_back(1.0 - probabilities[i]);  // exact mirror
    probabilities.push_back(0.9999999999999998);

    double worst = 0.0;
    for (double q : probabilities) {
        if (q == 0.5) continue;
        const double reference = boost::math::quantile(standard, q);
        const double relative = std::fabs(acklam_normal_quantile(q) - reference) / std::fabs(reference);
        worst = std::max(worst, relative);
        EXPECT_LT(relative, 1.15e-9) << "q = " << q;
    }
    EXPECT_EQ(acklam_normal_quantile(0.5), 0.0);
    // The approximation is not exact: the test would see a wrong coefficient.
    EXPECT_GT(worst, 1e-12);
}

TEST(NormalQuantile, ClampedEndsAndSymmetry) {
    EXPECT_EQ(acklam_normal_quantile(2.220446049250313e-16), -8.125890657833585);
    EXPECT_EQ(acklam_normal_quantile(0.9999999999999998), 8.125890657833585);
    for (double q : {0.001, 0.02, 0.3, 0.45})
        EXPECT_DOUBLE_EQ(acklam_normal_quantile(1 - q), -acklam_normal_quantile(q));
}

// Sorted samples of the identity map (uniform on [0, 1]) must fall one in each stratum.
void expect_one_per_stratum(std::vector<double> samples, std::size_t n) {
    ASSERT_EQ(samples.size(), n);
    std::sort(samples.begin(), samples.end());
    for (std::size_t i = 0; i < n; ++i) {
        const double width = 1.0 / static_cast<double>(n);
        EXPECT_GE(samples[i], static_cast<double>(i) * width) << "stratum " << i << " of " << n;
        EXPECT_LT(samples[i], static_cast<double>(i + 1) * width) << "stratum " << i << " of " << n;
    }
}

TEST(StratifiedSamples, OneValueInEachStratum) {
    const DataType unit_interval = Uniform{0.0, 1.0};
    utils::seed_thread_rng(20240611);
    for (std::size_t n : {1u, 2u, 4u, 7u, 49u, 100u, 1000u}) {
        for (int repeat = 0; repeat < 20; ++repeat) {
            const auto samples = unit_interval.stratified_samples(n);
            ASSERT_TRUE(samples.has_value());
            expect_one_per_stratum(*samples, n);
        }
    }
    EXPECT_TRUE(unit_interval.stratified_samples(0)->empty());
}

TEST(StratifiedSamples, MapsStrataThroughTheQuantile) {
    // For a normal distribution the strata are equal-probability: the normal
    // cumulative distribution of each sample (from Boost) lies in its own stratum.
    const boost::math::normal_distribution<double> reference(10.0, 2.0);
    utils::seed_thread_rng(7);
    const std::size_t n = 50;
    const auto samples = DataType{Normal{10.0, 2.0}}.stratified_samples(n);
    ASSERT_TRUE(samples.has_value());
    std::vector<double> probabilities;
    for (double value : *samples) probabilities.push_back(boost::math::cdf(reference, value));
    std::sort(probabilities.begin(), probabilities.end());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_GT(probabilities[i], static_cast<double>(i) / n - 1e-8);
        EXPECT_LT(probabilities[i], static_cast<double>(i + 1) / n + 1e-8);
    }
}

TEST(StratifiedSamples, OrderIsShuffledAndSeedable) {
    const DataType unit_interval = Uniform{0.0, 1.0};
    utils::seed_thread_rng(99);
    const auto first = unit_interval.stratified_samples(200);
    utils::seed_thread_rng(99);
    const auto again = unit_interval.stratified_samples(200);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*first, *again);
    EXPECT_FALSE(std::is_sorted(first->begin(), first->end()));
    // The first value comes from any stratum, not always the lowest.
    std::size_t first_from_low_half = 0;
    for (int repeat = 0; repeat < 200; ++repeat)
        if ((*unit_interval.stratified_samples(10))[0] < 0.5) ++first_from_low_half;
    EXPECT_GT(first_from_low_half, 50u);
    EXPECT_LT(first_from_low_half, 150u);
}

}  // namespace
}  // namespace arborix::types
