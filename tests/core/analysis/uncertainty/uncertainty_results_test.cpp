// The results store: merging progress records and the three queries, with
// the histograms of source values.
#include "core/analysis/uncertainty/uncertainty_results.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace arborix::uncertainty {
namespace uncertainty_results_test {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

UncertaintyProgress initial_record(std::vector<std::string> names, std::vector<std::vector<double>> samples,
                                   std::uint64_t total) {
    UncertaintyProgress record;
    record.source_names = std::move(names);
    record.samples = std::move(samples);
    record.total = total;
    return record;
}

UncertaintyProgress evaluation_record(std::uint64_t completed, std::uint64_t total,
                                      std::vector<double> sources,
                                      std::vector<UncertaintyTargetUpdate> updates) {
    UncertaintyProgress record;
    record.source_values = std::move(sources);
    record.target_updates = std::move(updates);
    record.completed = completed;
    record.total = total;
    return record;
}

TEST(UncertaintyResults, ANewStoreIsEmptyAndAnswersNothing) {
    const UncertaintyResults store;
    EXPECT_TRUE(store.source_names.empty());
    EXPECT_TRUE(store.evaluated_source_values.empty());
    EXPECT_TRUE(store.source_samples.empty());
    EXPECT_TRUE(store.target_runs.empty());
    EXPECT_TRUE(store.target_evaluation_times.empty());
    EXPECT_EQ(store.completed, 0u);
    EXPECT_EQ(store.total, 0u);
    EXPECT_FALSE(store.target_distribution("y").has_value());
    EXPECT_FALSE(store.target_average_variance("y").has_value());
    EXPECT_FALSE(store.source_distribution("x").has_value());
}

TEST(UncertaintyResults, UpdateMergesRecordsInArrivalOrder) {
    UncertaintyResults store;
    store.update(initial_record({"a", "b"}, {{1.0, 2.0}, {3.0, 4.0}, {9.0}}, 2));
    EXPECT_EQ(store.source_names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store.source_samples.size(), 2u);  // the third list has no name
    EXPECT_EQ(store.source_samples.at("b"), (std::vector<double>{3.0, 4.0}));
    EXPECT_EQ(store.total, 2u);
    // Before its first evaluation a target has no distribution; a source's
    // planned samples are there already.
    EXPECT_FALSE(store.target_distribution("y").has_value());
    const auto before = store.source_distribution("a");
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(before->final_x.empty());
    EXPECT_TRUE(before->done_x.empty());
    EXPECT_TRUE(before->done_y.empty());

    UncertaintyProgress first = evaluation_record(1, 2, {1.0, 3.0}, {{"y", {0.0, 1.0}, {5.0, 6.0}}});
    first.source_names = {"a", "b"};
    store.update(first);
    // Later times for the same target are ignored; an empty value list is kept.
    store.update(evaluation_record(2, 2, {2.0, 4.0}, {{"y", {7.0, 8.0}, {}}, {"z", {}, {1.0}}}));
    EXPECT_EQ(store.evaluated_source_values, (std::vector<std::vector<double>>{{1.0, 3.0}, {2.0, 4.0}}));
    EXPECT_EQ(store.target_evaluation_times.at("y"), (std::vector<double>{0.0, 1.0}));
    EXPECT_FALSE(store.target_evaluation_times.contains("z"));
    EXPECT_EQ(store.target_runs.at("y"), (std::vector<std::vector<double>>{{5.0, 6.0}, {}}));
    EXPECT_EQ(store.completed, 2u);
    // A record without names keeps them; one with samples replaces them.
    store.update(initial_record({}, {{5.0}}, 1));
    EXPECT_EQ(store.source_samples.at("a"), std::vector<double>{5.0});
    EXPECT_EQ(store.source_names.size(), 2u);
    // The queries leave the store as it was.
    const UncertaintyResults copy = store;
    (void)store.target_distribution("y");
    (void)store.target_average_variance("y");
    (void)store.source_distribution("a");
    EXPECT_EQ(store, copy);
}

TEST(UncertaintyResults, TargetDistributionOfTenValues) {
    UncertaintyResults store;
    // 0.5, 1.5, ..., 9.5 at one time, arriving out of order.
    const double values[] = {6.5, 0.5, 9.5, 3.5, 1.5, 8.5, 2.5, 7.5, 4.5, 5.5};
    std::uint64_t e = 0;
    for (const double v : values) store.update(evaluation_record(++e, 10, {}, {{"y", {}, {v}}}));
    const auto distribution = store.target_distribution("y");
    ASSERT_TRUE(distribution.has_value());
    EXPECT_EQ(distribution->x, std::vector<double>{0.0});  // no times received: indices
    EXPECT_EQ(distribution->minimum, std::vector<double>{0.5});
    EXPECT_EQ(distribution->percentile_5, std::vector<double>{0.5});
    EXPECT_EQ(distribution->median, std::vector<double>{5.5});
    EXPECT_EQ(distribution->percentile_95, std::vector<double>{9.5});
    EXPECT_EQ(distribution->maximum, std::vector<double>{9.5});
    EXPECT_EQ(distribution->mean, std::vector<double>{5.0});
}

TEST(UncertaintyResults, ShortAndNonFiniteValueLists) {
    UncertaintyResults store;
    store.update(evaluation_record(1, 3, {}, {{"y", {0.0, 2.0, 4.0}, {1.0, 10.0, nan}}}));
    store.update(evaluation_record(2, 3, {}, {{"y", {}, {3.0}}}));
    store.update(evaluation_record(3, 3, {}, {{"y", {}, {inf, 20.0}}}));
    const auto distribution = store.target_distribution("y");
    ASSERT_TRUE(distribution.has_value());
    EXPECT_EQ(distribution->x, (std::vector<double>{0.0, 2.0, 4.0}));
    // A short list is absent at the indices it lacks; non-finite values are skipped.
    EXPECT_EQ(distribution->minimum, (std::vector<double>{1.0, 10.0, 0.0}));
    EXPECT_EQ(distribution->maximum, (std::vector<double>{3.0, 20.0, 0.0}));
    EXPECT_EQ(distribution->mean, (std::vector<double>{2.0, 15.0, 0.0}));
    EXPECT_EQ(distribution->median, (std::vector<double>{3.0, 20.0, 0.0}));

    // In the average variance a short list counts 0 where it has no value:
    // index 0 sees 1, 3; index 1 sees 10, 0; index 2 NaN, 0.
    UncertaintyResults finite;
    finite.update(evaluation_record(1, 2, {}, {{"y", {}, {1.0, 10.0}}}));
    finite.update(evaluation_record(2, 2, {}, {{"y", {}, {3.0}}}));
    const auto series = finite.target_average_variance("y");
    ASSERT_TRUE(series.has_value());
    EXPECT_EQ(series->evaluation_numbers, (std::vector<double>{1.0, 2.0}));
    // var(1, 3) = 2, var(10, 0) = 50: mean over the two indices 26.
    EXPECT_EQ(series->average_variance[0], 0.0);
    EXPECT_DOUBLE_EQ(series->average_variance[1], 26.0);
}

TEST(UncertaintyResults, AverageVarianceOfEmptyValueListsIsEmpty) {
    UncertaintyResults store;
    store.update(evaluation_record(1, 2, {}, {{"y", {}, {}}}));
    const auto series = store.target_average_variance("y");
    ASSERT_TRUE(series.has_value());
    EXPECT_TRUE(series->evaluation_numbers.empty());
    EXPECT_TRUE(series->average_variance.empty());
    const auto distribution = store.target_distribution("y");
    ASSERT_TRUE(distribution.has_value());
    EXPECT_TRUE(distribution->x.empty());
}

TEST(UncertaintyResults, SourceDistributionFinalAndDoneHistograms) {
    UncertaintyResults store;
    store.update(initial_record({"a", "b"}, {{0.0, 1.0, 2.0, 3.0, 4.0}}, 5));
    store.update(evaluation_record(1, 5, {0.0, 7.0}, {}));
    store.update(evaluation_record(2, 5, {4.0}, {}));  // a row without b
    const auto a = store.source_distribution("a");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->final_x.size(), 5u);
    EXPECT_EQ(a->done_x, value_histogram(std::vector{0.0, 4.0}).first);
    EXPECT_EQ(a->done_y, value_histogram(std::vector{0.0, 4.0}).second);
    // Without planned samples the done values stand for them.
    const auto b = store.source_distribution("b");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->final_x, (std::vector<double>{7.5}));
    EXPECT_EQ(b->final_y, (std::vector<double>{1.0}));
    EXPECT_EQ(b->done_x, b->final_x);
    EXPECT_FALSE(store.source_distribution("c").has_value());
}

TEST(ValueHistogram, KnownBinWidthsCentresAndHeights) {
    // One value, or several equal ones: one bin centred half a unit above.
    for (const auto& values : {std::vector{3.0}, std::vector{3.0, 3.0, 3.0}}) {
        const auto [x, y] = value_histogram(values);
        EXPECT_EQ(x, std::vector<double>{3.5});
        EXPECT_EQ(y, std::vector<double>{1.0});
    }
    // 0 ... 4: n = 5, s^2 = 2.5, h = sqrt(2.5) 5^(-1/3) = 0.92466, B = ceil(4 / h) = 5.
    const auto [x, y] = value_histogram(std::vector{4.0, 0.0, 2.0, 1.0, 3.0});
    const double h = std::sqrt(2.5) * std::pow(5.0, -1.0 / 3.0);
    EXPECT_NEAR(h, 0.9247, 1e-4);
    ASSERT_EQ(x.size(), 5u);
    EXPECT_NEAR(x[0], 0.462, 1e-3);
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(x[k], (static_cast<double>(k) + 0.5) * h, 1e-12);
        EXPECT_DOUBLE_EQ(y[k], 0.2) << k;  // the maximum falls into the last bin
    }
    // A NaN among the values lowers every height: they sum to the finite share.
    const auto [nx, ny] = value_histogram(std::vector{0.0, 1.0, 2.0, nan, 3.0});
    EXPECT_NEAR(std::accumulate(ny.begin(), ny.end(), 0.0), 0.8, 1e-12);
    EXPECT_TRUE(value_histogram(std::vector{nan, inf}).first.empty());
    EXPECT_TRUE(value_histogram(std::vector<double>{}).second.empty());
}

TEST(ValueHistogram, FallbackWidthAndBinsOfEveryValue) {
    // Values near the largest double: the variance overflows, so the width
    // falls back to a twentieth of the range and every value finds a bin.
    const double big = 1e200;
    const auto [x, y] = value_histogram(std::vector{-big, big, 0.0});
    ASSERT_FALSE(x.empty());
    EXPECT_GE(x.size(), 20u);
    EXPECT_LE(x.size(), 21u);
    EXPECT_NEAR(std::accumulate(y.begin(), y.end(), 0.0), 1.0, 1e-12);
    // A skewed sample: the heights of all bins add up to 1.
    std::vector<double> skewed;
    for (int i = 0; i < 1000; ++i) skewed.push_back(std::exp(0.01 * i));
    const auto [sx, sy] = value_histogram(skewed);
    EXPECT_NEAR(std::accumulate(sy.begin(), sy.end(), 0.0), 1.0, 1e-9);
    EXPECT_GT(sy.front(), sy.back());
}

}  // namespace
}  // namespace arborix::uncertainty
