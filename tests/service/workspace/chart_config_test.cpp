/*
 * Checks how the chart settings are read from JSON, either as an object with named keys or as an
 * array in declared order. One test compares whole values, so a wrong default for a field the text
 * leaves out fails it too. The other pins the exact error text for bad input.
 */
#include "service/workspace/chart_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/service/record/record_test_support.hpp"

namespace arborix::workspace {
namespace chart_config_test {

using record::test::error_reading;
using record::test::must_read;

TEST(ChartConfig, ReadsTheRequiredKeysAndDefaultsTheLists) {
    EXPECT_EQ(must_read<ChartConfig>(
                  R"({"chartsEnabled": true, "chartPlotInterval": 5, "chartComponents": ["A"]})"),
              (ChartConfig{true, 5.0, {"A"}, {}, {}, false}));
    // In an array the position alone decides the field: the three lists are the chart, colour map
    // and inspector components, in that order.
    EXPECT_EQ(must_read<ChartConfig>(R"([false, 0.5, [], ["B"], ["C", "D"], true])"),
              (ChartConfig{false, 0.5, {}, {"B"}, {"C", "D"}, true}));
    // Three elements are enough, since the two later lists and the flag fall back to empty and
    // false. The integer 0 is accepted for the interval.
    EXPECT_EQ(must_read<ChartConfig>(R"([false, 0, ["A"]])"),
              (ChartConfig{false, 0.0, {"A"}, {}, {}, false}));
    EXPECT_EQ(
        must_read<ChartConfig>(R"({"chartComponents": [], "chartPlotInterval": 1, "chartsEnabled": false,
                                        "colorMapComponents": ["x"], "plotHeight": "ignored"})"),
        (ChartConfig{false, 1.0, {}, {"x"}, {}, false}));
}

TEST(ChartConfig, FailuresGiveTheReadersMessages) {
    // A default stands in only for an absent key, so null for an optional list or flag is an
    // error. When several keys are missing the first in declared order is named. Two elements are
    // too few and seven too many for the six fields, with a different message for each.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "missing field `chartsEnabled`"},
        {R"({"chartComponents": [], "chartPlotInterval": 1})", "missing field `chartsEnabled`"},
        {R"({"chartsEnabled": true, "chartComponents": []})", "missing field `chartPlotInterval`"},
        {R"({"chartsEnabled": true, "chartPlotInterval": 1})", "missing field `chartComponents`"},
        {R"({"chartsEnabled": true, "chartPlotInterval": 1, "chartComponents": null})",
         "invalid type: null, expected a sequence"},
        {R"({"chartsEnabled": true, "chartPlotInterval": 1, "chartComponents": [], "colorMapComponents": null})",
         "invalid type: null, expected a sequence"},
        {R"({"chartsEnabled": true, "chartPlotInterval": 1, "chartComponents": [], "inspectorComponents": [1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"chartsEnabled": true, "chartPlotInterval": 1, "chartComponents": [], "geometrySceneUpdates": null})",
         "invalid type: null, expected a boolean"},
        {R"({"chartsEnabled": 1, "chartPlotInterval": 1, "chartComponents": []})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"chartsEnabled": true, "chartPlotInterval": "1", "chartComponents": []})",
         "invalid type: string \"1\", expected f64"},
        {"[]", "invalid length 0, expected struct ChartConfig with 6 elements"},
        {"[true, 1]", "invalid length 2, expected struct ChartConfig with 6 elements"},
        {"[true, 1, [], [], [], false, 7]", "invalid length 7, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct ChartConfig"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<ChartConfig>(text), message);
    }
}

}  // namespace
}  // namespace arborix::workspace
