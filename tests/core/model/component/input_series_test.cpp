#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/model/component/component.hpp"

namespace arborix::model {
namespace input_series_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<InputVariable> series(InterpolationMethod method, std::vector<double> xs,
                                      std::vector<double> ys) {
    auto input = InputVariable::create("in", "");
    input->set_interpolation_method(method);
    input->independent_values = std::move(xs);
    input->dependent_values = std::move(ys);
    return input;
}

TEST(InputSeries, HoldAndLinearLookups) {
    struct Case {
        InterpolationMethod method;
        double x;
        double expected;
    };
    const Case cases[] = {
        {InterpolationMethod::Linear, 1.5, 15.0}, {InterpolationMethod::Hold, 1.5, 10.0},
        {InterpolationMethod::Hold, 1.0, 10.0},   {InterpolationMethod::Linear, 1.0, 10.0},
        {InterpolationMethod::Linear, -1.0, 0.0}, {InterpolationMethod::Hold, -1.0, 0.0},
        {InterpolationMethod::Linear, 5.0, 20.0}, {InterpolationMethod::Hold, 5.0, 20.0},
        {InterpolationMethod::Linear, 0.25, 2.5}, {InterpolationMethod::Hold, 1.999, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << utils::interpolation_method_name(c.method) << " at " << c.x);
        const auto input = series(c.method, {0, 1, 2}, {0, 10, 20});
        EXPECT_EQ(input->value_at_independent(c.x), c.expected);
        // value_at of an input variable is the series lookup, not the history.
        EXPECT_EQ(input->value_at(c.x), c.expected);
    }
}

TEST(InputSeries, InconsistentSeriesAnswerNaN) {
    EXPECT_TRUE(
        std::isnan(series(InterpolationMethod::Linear, {0, 1, 2}, {0, 10})->value_at_independent(1.0)));
    EXPECT_TRUE(std::isnan(series(InterpolationMethod::Hold, {}, {})->value_at_independent(1.0)));
    EXPECT_TRUE(std::isnan(series(InterpolationMethod::Linear, {}, {1})->value_at_independent(0.0)));
    EXPECT_EQ(series(InterpolationMethod::Linear, {3}, {7})->value_at_independent(-1.0), 7.0);
}

TEST(InputSeries, CachedIndexWalksBackAndForward) {
    const auto input = series(InterpolationMethod::Linear, {0, 1, 2, 3, 4}, {0, 10, 20, 30, 40});
    EXPECT_EQ(input->value_at_independent(3.5), 35.0);
    EXPECT_EQ(input->value_at_index, 3u);
    EXPECT_EQ(input->value_at_independent(0.5), 5.0);  // walks back
    EXPECT_EQ(input->value_at_index, 0u);
    EXPECT_EQ(input->value_at_independent(2.0), 20.0);  // walks forward onto a knot
    EXPECT_EQ(input->value_at_index, 2u);

    // Clamped ends leave the cache alone.
    EXPECT_EQ(input->value_at_independent(-3.0), 0.0);
    EXPECT_EQ(input->value_at_independent(9.0), 40.0);
    EXPECT_EQ(input->value_at_index, 2u);

    // A cache beyond the series (it was shortened) starts from the last point.
    input->value_at_index = 17;
    EXPECT_EQ(input->value_at_independent(1.5), 15.0);
    EXPECT_EQ(input->value_at_index, 1u);

    // The cache is updated through a read-only view as well.
    const InputVariable& view = *input;
    EXPECT_EQ(view.value_at_independent(3.25), 32.5);
    EXPECT_EQ(input->value_at_index, 3u);
}

// A lookup in the segment of the one before takes a shorter way than the
// search: its answers must be the search's, at the knots on either side of
// the segment too. The first value is -0.0, which the interpolation formula
// would turn into +0.0 at the first knot (-0.0 + 0 x slope).
TEST(InputSeries, LookupsInTheCachedSegmentAnswerWhatTheSearchDoes) {
    struct Case {
        InterpolationMethod method;
        double before;  // the lookup that leaves the cache in a segment
        double x;
        double expected;
    };
    const Case cases[] = {
        {InterpolationMethod::Linear, 0.5, 0.25, 2.5},   {InterpolationMethod::Hold, 0.5, 0.25, -0.0},
        {InterpolationMethod::Linear, 0.5, 1.0, 10.0},   {InterpolationMethod::Hold, 0.5, 1.0, 10.0},
        {InterpolationMethod::Linear, 0.5, 0.0, -0.0},   {InterpolationMethod::Hold, 0.5, 0.0, -0.0},
        {InterpolationMethod::Linear, 1.5, 2.0, 25.0},   {InterpolationMethod::Hold, 1.5, 2.0, 25.0},
        {InterpolationMethod::Linear, 1.5, 1.75, 21.25}, {InterpolationMethod::Hold, 1.5, 1.75, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << utils::interpolation_method_name(c.method) << " at " << c.before << " then " << c.x);
        const auto input = series(c.method, {0, 1, 2}, {-0.0, 10, 25});
        (void)input->value_at_independent(c.before);
        const double value = input->value_at_independent(c.x);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
    }
}

TEST(InputSeries, NaNAbscissa) {
    const auto linear = series(InterpolationMethod::Linear, {0, 1, 2}, {0, 10, 20});
    EXPECT_TRUE(std::isnan(linear->value_at_independent(kNaN)));
    const auto hold = series(InterpolationMethod::Hold, {0, 1, 2}, {0, 10, 20});
    hold->value_at_index = 1;
    EXPECT_EQ(hold->value_at_independent(kNaN), 10.0);
}

TEST(InputSeries, MonotoneSweepAgreesWithFreshLookups) {
    std::vector<double> xs, ys;
    for (int i = 0; i <= 50; ++i) {
        xs.push_back(i * 0.3);
        ys.push_back(std::sin(i * 0.3));
    }
    const auto swept = series(InterpolationMethod::Linear, xs, ys);
    for (double x = -0.5; x < 16.0; x += 0.07) {
        const auto fresh = series(InterpolationMethod::Linear, xs, ys);
        EXPECT_EQ(swept->value_at_independent(x), fresh->value_at_independent(x)) << x;
    }
    for (double x = 16.0; x > -0.5; x -= 0.11) {
        const auto fresh = series(InterpolationMethod::Linear, xs, ys);
        EXPECT_EQ(swept->value_at_independent(x), fresh->value_at_independent(x)) << x;
    }
}

}  // namespace
}  // namespace arborix::model
