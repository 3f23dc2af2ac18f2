#include "core/utils/interpolation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace arborix::utils {
namespace {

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
