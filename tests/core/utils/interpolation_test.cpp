#include "core/utils/interpolation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace arborix::utils {
namespace interpolation_test {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Interpolation, ReadsTheSeriesWithBothMethods) {
    const std::vector<double> xs{0, 1, 2};
    const std::vector<double> ys{10, 20, 40};
    struct Case {
        double x;
        double hold;
        double linear;
    };
    const Case cases[] = {
        {1.5, 20, 30}, {-5, 10, 10}, {7, 40, 40},      {1, 20, 20},
        {0, 10, 10},   {2, 40, 40},  {0.25, 10, 12.5}, {nan, 40, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(interpolate(xs, ys, c.x, InterpolationMethod::Hold), c.hold);
        EXPECT_EQ(interpolate(xs, ys, c.x, InterpolationMethod::Linear), c.linear);
    }
}

TEST(Interpolation, DegenerateSeries) {
    const std::vector<double> none;
    const std::vector<double> three{0, 1, 2};
    const std::vector<double> two{5, 6};
    const std::vector<double> one_x{3};
    const std::vector<double> one_y{9};
    for (auto method : {InterpolationMethod::Hold, InterpolationMethod::Linear}) {
        EXPECT_TRUE(std::isnan(interpolate(none, none, 0, method)));
        EXPECT_TRUE(std::isnan(interpolate(three, two, 0.5, method)));
        EXPECT_TRUE(std::isnan(interpolate(one_x, none, 0.5, method)));
        for (double x : {-1.0, 3.0, 100.0, nan}) EXPECT_EQ(interpolate(one_x, one_y, x, method), 9);
    }
}

TEST(Interpolation, RepeatedAbscissaUsesTheLaterInterval) {
    const std::vector<double> xs{1, 1, 2};
    const std::vector<double> ys{0, 10, 20};
    EXPECT_EQ(interpolate(xs, ys, 1.5, InterpolationMethod::Hold), 10);
    EXPECT_EQ(interpolate(xs, ys, 1.5, InterpolationMethod::Linear), 15);
    // Intervals narrower than the fixed threshold hold their start value.
    const std::vector<double> narrow_xs{0, 1e-16, 1};
    const std::vector<double> narrow_ys{1, 3, 5};
    EXPECT_EQ(interpolate(narrow_xs, narrow_ys, 5e-17, InterpolationMethod::Linear), 1);
}

// The one-walk reading must give what reading each time alone gives, bit for
// bit, whatever the series and the order of the times.
TEST(Interpolation, AscendingWalkMatchesReadingEachTimeAlone) {
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> uniform(-1.0, 11.0);
    const std::vector<std::vector<double>> series_xs = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {0, 0.5, 0.5, 1, 1 + 1e-17, 4, 10},  // repeated and too-narrow intervals
        {0, 2, nan, 4, 10},                  // a NaN abscissa
        {0, 5, 3, 8, 10},                    // not ascending
        {3},
    };
    for (const auto& xs : series_xs) {
        std::vector<double> ys(xs.size());
        for (double& y : ys) y = uniform(engine);
        for (int order = 0; order < 3; ++order) {
            std::vector<double> at(200);
            for (double& x : at) x = uniform(engine);
            at[17] = nan;
            at[42] = xs.front();
            at[43] = xs.back();
            if (order == 0) std::sort(at.begin(), at.begin() + 100);  // half ascending, then scattered
            if (order == 1) std::sort(at.begin(), at.end(), [](double a, double b) { return a < b; });
            for (auto method : {InterpolationMethod::Hold, InterpolationMethod::Linear}) {
                std::vector<double> walked(at.size());
                interpolate_ascending(xs, ys, at, method, walked);
                for (std::size_t k = 0; k < at.size(); ++k) {
                    const double alone = interpolate(xs, ys, at[k], method);
                    EXPECT_TRUE(alone == walked[k] || (std::isnan(alone) && std::isnan(walked[k])))
                        << "series of " << xs.size() << " at " << at[k];
                }
            }
        }
    }
    const std::vector<double> none;
    const std::vector<double> two{1, 2};
    const std::vector<double> at{0.5, 1.5};
    std::vector<double> out(2, 0.0);
    interpolate_ascending(two, none, at, InterpolationMethod::Linear, out);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

TEST(Interpolation, MethodTexts) {
    EXPECT_EQ(static_cast<int>(InterpolationMethod::Hold), 0);
    EXPECT_EQ(static_cast<int>(InterpolationMethod::Linear), 1);
    EXPECT_EQ(interpolation_method_name(InterpolationMethod::Hold), "Hold");
    EXPECT_EQ(interpolation_method_name(InterpolationMethod::Linear), "Linear");
    EXPECT_EQ(interpolation_method_document_name(InterpolationMethod::Hold), "holdLast");
    EXPECT_EQ(interpolation_method_document_name(InterpolationMethod::Linear), "linear");
    EXPECT_EQ(interpolation_method_from_document_name("holdLast"), InterpolationMethod::Hold);
    EXPECT_EQ(interpolation_method_from_document_name("linear"), InterpolationMethod::Linear);
    EXPECT_FALSE(interpolation_method_from_document_name("Linear").has_value());
    EXPECT_FALSE(interpolation_method_from_document_name("hold").has_value());
}

}  // namespace
}  // namespace arborix::utils
