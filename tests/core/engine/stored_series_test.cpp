/*
 * Checks reads from a stored time series against plain interpolation, and the rule for when a
 * run's end point extends such a series. The reader is compared with interpolation over vectors
 * that hold the end as an ordinary last point. The end point itself is then requested for a model
 * variable whose history is filled by hand, without running a solver.
 */
#include "core/engine/stored_series.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/utils/interpolation.hpp"
#include "engine_test_support.hpp"

namespace arborix::engine {
namespace stored_series_test {

using utils::InterpolationMethod;

TEST(StoredSeriesReader, ReadsLikeInterpolateOverTheSeriesAndItsEndPoint) {
    // The time 1.0 occurs twice, with values -1 and 4, so reads at and around a jump are compared
    // too.
    const std::vector<double> times{0.0, 0.5, 1.0, 1.0, 2.5};
    const std::vector<double> values{1.0, 3.0, -1.0, 4.0, 2.0};
    const SeriesPoint end{3.0, 8.0};
    std::vector<double> all_times = times, all_values = values;
    all_times.push_back(end.time);
    all_values.push_back(end.value);
    // Ascending reads, then some going back, NaN and beyond both ends.
    const std::vector<double> reads{-1,   0,   0.25, 0.5, 0.75, 1.0,          1.0, 2.0, 2.5,
                                    2.75, 3.0, 4.0,  0.3, 2.9,  std::nan(""), 1.5, 0.1};
    for (const auto method : {InterpolationMethod::Linear, InterpolationMethod::Hold}) {
        // Both readers live through the whole list of reads, so a result that depended on an
        // earlier read would show up as a mismatch.
        StoredSeriesReader plain(times, values, method);
        StoredSeriesReader extended(times, values, method, end);
        EXPECT_EQ(plain.size(), 5u);
        EXPECT_EQ(extended.size(), 6u);
        for (const double t : reads) {
            SCOPED_TRACE(t);
            // The comparison is exact, and NaN never equals NaN, so even the read at NaN has to
            // give a number on both sides.
            EXPECT_EQ(plain.at(t), utils::interpolate(times, values, t, method));
            EXPECT_EQ(extended.at(t), utils::interpolate(all_times, all_values, t, method));
        }
    }
    // Known answers of the extension: between the last stored point and the end.
    StoredSeriesReader linear(times, values, InterpolationMethod::Linear, end);
    // Halfway from (2.5, 2) to (3, 8): 2 + 0.5 * 6 = 5.
    EXPECT_EQ(linear.at(2.75), 5.0);
    EXPECT_EQ(linear.at(3.0), 8.0);
    const std::vector<double> short_values{1.0};
    // Five times against one value: series of unequal length read as NaN, as does an empty one.
    EXPECT_TRUE(std::isnan(StoredSeriesReader(times, short_values, InterpolationMethod::Linear).at(1.0)));
    EXPECT_TRUE(std::isnan(StoredSeriesReader({}, {}, InterpolationMethod::Linear).at(1.0)));
}

TEST(StoredSeriesReader, TheRunsEndPointOnlyWhenTheStoredTimesStopShort) {
    model::Model model = testing::build_model("indepvar(t)\nparam(a, 1)\nalgvar(y)\ny = a * t\n");
    model::Component* y = model.get_component("y");
    ASSERT_NE(y, nullptr);
    const std::vector<double> stopped_short{0.0, 0.3, 0.6};
    const std::vector<double> reached{0.0, 0.3, 0.7};
    EXPECT_FALSE(run_end_point(stopped_short, *y, 0.7).has_value());  // nothing stored
    for (const double t : stopped_short) y->values_mut().push_back(t);
    // The end's value comes from the variable's current value, as 0.7 is not in its history.
    y->set_value(0.7);
    EXPECT_EQ(run_end_point(stopped_short, *y, 0.7), (SeriesPoint{0.7, 0.7}));
    // The last stored time already equals the end, so there is nothing to add.
    EXPECT_FALSE(run_end_point(reached, *y, 0.7).has_value());
    EXPECT_FALSE(run_end_point(stopped_short, *y, std::nan("")).has_value());
    const std::vector<double> longer{0.0, 0.3, 0.6, 0.65};
    EXPECT_FALSE(run_end_point(longer, *y, 0.7).has_value());  // not stored at every recording
}

}  // namespace
}  // namespace arborix::engine
