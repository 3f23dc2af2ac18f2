/*
 * Pins the exact JSON text of the analysis payloads: series, sensitivity curves, identifiability
 * subsets and component states. Each test builds a payload by positional initialisation, passes it
 * to write_json and compares the whole text, or searches it for one fragment. The payloads hold
 * plain doubles, so NaN and infinities reach the writer and have to come out as null. Curves and
 * subsets are given unsorted, because the writer sorts them; the subset order is also tested on
 * its own, as a comparison function, before the writer's output is held against it.
 */
#include "service/workspace/analysis_payloads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "service/record/json_writer.hpp"

namespace arborix::workspace::test {
namespace analysis_payloads_test {

using record::write_json;

// NaN equals nothing, itself included, so payloads holding it are compared here through their
// written text, where it has become null.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// An empty payload still writes its list keys, each as an empty array, so a reader never has to
// tell a missing list from an empty one.
TEST(AnalysisPayloads, SeriesRecordsGoldenTexts) {
    EXPECT_EQ(write_json(LocalSimulationData{}),
              R"({"available":false,"independentValues":[],"referenceValues":[],"forwardValues":[],)"
              R"("backwardValues":[]})");
    // A NaN becomes null in its own place: {3.0, nan} gives [3.0,null]. The list keeps its length,
    // so the values still line up with independentValues by index.
    EXPECT_EQ(write_json(LocalSimulationData{true, {0.0, 1.0}, {2.0, 2.5}, {3.0, nan}, {1.0, -0.5}}),
              R"({"available":true,"independentValues":[0.0,1.0],"referenceValues":[2.0,2.5],)"
              R"("forwardValues":[3.0,null],"backwardValues":[1.0,-0.5]})");
    EXPECT_EQ(write_json(LocalAbsoluteData{true, {1.0}, {1e-7}}),
              R"({"available":true,"independentValues":[1.0],"absoluteValues":[1e-7]})");
    EXPECT_EQ(write_json(AverageVarianceData{true, {10.0, 20.0}, {0.5, 0.25}}),
              R"({"available":true,"evaluationNumbers":[10.0,20.0],"averageVarianceValues":[0.5,0.25]})");
    EXPECT_EQ(write_json(SourceDistributionData{true, {1.0, 2.0}, {0.5, 0.5}, {1.0}, {1.0}}),
              R"({"available":true,"finalX":[1.0,2.0],"finalY":[0.5,0.5],"doneX":[1.0],"doneY":[1.0]})");
    EXPECT_EQ(write_json(SourceDistributionData{}),
              R"({"available":false,"finalX":[],"finalY":[],"doneX":[],"doneY":[]})");
    // No "available" key: empty lists stand for no data.
    EXPECT_EQ(write_json(ComponentSeriesData{}), R"({"independentValues":[],"dependentValues":[]})");
    // Two independent values against one dependent value: the writer neither pads nor trims lists
    // of unequal length.
    EXPECT_EQ(write_json(ComponentSeriesData{{0.0, 1.0}, {5.0}}),
              R"({"independentValues":[0.0,1.0],"dependentValues":[5.0]})");  // written whole
}

// The keys follow neither the alphabet nor the size of the percentiles: 95 comes before 50, then
// the mean, then 5. The six value lists hold six different entries, so two swapped fields would
// change the text.
TEST(AnalysisPayloads, TargetDistributionKeysInTheirOwnOrder) {
    const TargetDistributionData data{true, {0.0}, {1.0}, {9.5}, {5.0}, {nan}, {0.5}, {10.0}};
    EXPECT_EQ(
        write_json(data),
        R"({"available":true,"independentValues":[0.0],"minimumValues":[1.0],"percentile95Values":[9.5],)"
        R"("percentile50Values":[5.0],"meanValues":[null],"percentile5Values":[0.5],"maximumValues":[10.0]})");
    // Minus infinity turns into null just as NaN does. The other value lists are left empty, which
    // does not stop the payload from being written.
    const std::string infinite =
        write_json(TargetDistributionData{true, {0.0, 1.0}, {}, {}, {}, {1.0, -inf}, {}, {}});
    EXPECT_NE(infinite.find(R"("meanValues":[1.0,null],)"), std::string::npos) << infinite;
}

// Sorting happens while writing, so callers may collect curves in whatever order suits them.
TEST(AnalysisPayloads, CurveResponsesComeInByteOrderOfNames) {
    SensitivityCurveResponse<RelativeCurve> none;
    EXPECT_EQ(write_json(none), R"({"available":false,"curves":[]})");

    // No flag is passed in: a response given curves writes "available":true, the default one above
    // false. Upper case sorts first, since "A" is 0x41, "a" 0x61 and "b" 0x62.
    SensitivityCurveResponse<RelativeCurve> relative{
        {{"b", {0.0}, {1.0}}, {"a", {0.0}, {2.0}}, {"A", {0.0}, {3.0}}}};
    EXPECT_EQ(write_json(relative),
              R"({"available":true,"curves":[{"name":"A","independentValues":[0.0],"relativeValues":[3.0]},)"
              R"({"name":"a","independentValues":[0.0],"relativeValues":[2.0]},)"
              R"({"name":"b","independentValues":[0.0],"relativeValues":[1.0]}]})");

    // Bytes, not letters: "é" (0xC3 0xA9) after every ASCII name; a prefix first.
    SensitivityCurveResponse<MorrisElementaryCurve> morris{
        {{"é", {1.0}, {0.1}, {0.2}}, {"ab", {1.0}, {0.3}, {nan}}, {"a", {1.0}, {0.5}, {0.6}}}};
    EXPECT_EQ(write_json(morris),
              R"({"available":true,"curves":[)"
              R"({"name":"a","independentValues":[1.0],"effectValues":[0.5],"stdDevValues":[0.6]},)"
              R"({"name":"ab","independentValues":[1.0],"effectValues":[0.3],"stdDevValues":[null]},)"
              R"({"name":"é","independentValues":[1.0],"effectValues":[0.1],"stdDevValues":[0.2]}]})");

    SensitivityCurveResponse<MorrisInteractionCurve> interaction{{{"k1", {0.0, 2.0}, {0.25, 0.75}}}};
    EXPECT_EQ(write_json(interaction),
              R"({"available":true,"curves":[{"name":"k1","independentValues":[0.0,2.0],)"
              R"("interactionValues":[0.25,0.75]}]})");

    // Equal names keep the order they were given in.
    SensitivityCurveResponse<FastEffectsCurve> fast{{{"x", {}, {1.0}, {2.0}}, {"x", {}, {3.0}, {4.0}}}};
    // The two curves named "x" differ only in their values, so the text shows which came first:
    // 1.0 and 2.0 were given first and are written first. A sort that is not stable could swap
    // them.
    EXPECT_EQ(write_json(fast),
              R"({"available":true,"curves":[)"
              R"({"name":"x","independentValues":[],"firstOrderValues":[1.0],"totalValues":[2.0]},)"
              R"({"name":"x","independentValues":[],"firstOrderValues":[3.0],"totalValues":[4.0]}]})");
}

// Subsets are written by rising collinearity, then falling sensitivity, then names, with a NaN
// after the numbers at either index.
TEST(AnalysisPayloads, IdentifiabilityGoldenTextAndSort) {
    EXPECT_EQ(write_json(IdentifiabilityResponse{}), R"({"available":false,"subsets":[]})");

    // Given as c, abc, b, ab, a, ba, d and written as a, b, ba, d, ab, abc, c. The four subsets at
    // 2.0 come first, ordered by sensitivity 4.0, 3.0, 3.0, NaN; then 14.999, 15.0 and the NaN
    // collinearity.
    IdentifiabilityResponse response{{
        {{"c"}, nan, 9.0},
        {{"a", "b", "c"}, 15.0, 1.0},
        {{"b"}, 2.0, 3.0},
        {{"a", "b"}, 14.999, 0.5},
        {{"a"}, 2.0, 4.0},       // same collinearity as {b}: larger sensitivity first
        {{"b", "a"}, 2.0, 3.0},  // same both as {b}: "b" before "b, a"
        {{"d"}, 2.0, nan},       // NaN sensitivity after the numbers of its collinearity
    }};
    // subsetSize and identifiable are not among the values given above: the size is the number of
    // names, and the flag follows from the collinearity index. The order of names inside a subset
    // is kept, so ["b","a"] is not rewritten as ["a","b"].
    EXPECT_EQ(
        write_json(response),
        R"({"available":true,"subsets":[)"
        R"({"subset":["a"],"subsetSize":1,"collinearityIndex":2.0,"sensitivityIndex":4.0,"identifiable":true},)"
        R"({"subset":["b"],"subsetSize":1,"collinearityIndex":2.0,"sensitivityIndex":3.0,"identifiable":true},)"
        R"({"subset":["b","a"],"subsetSize":2,"collinearityIndex":2.0,"sensitivityIndex":3.0,)"
        R"("identifiable":true},)"
        R"({"subset":["d"],"subsetSize":1,"collinearityIndex":2.0,"sensitivityIndex":null,"identifiable":true},)"
        R"({"subset":["a","b"],"subsetSize":2,"collinearityIndex":14.999,"sensitivityIndex":0.5,)"
        R"("identifiable":true},)"
        R"({"subset":["a","b","c"],"subsetSize":3,"collinearityIndex":15.0,"sensitivityIndex":1.0,)"
        R"("identifiable":false},)"
        R"({"subset":["c"],"subsetSize":1,"collinearityIndex":null,"sensitivityIndex":9.0,"identifiable":false}]})");
}

// The limit is 15 and is itself excluded.
TEST(AnalysisPayloads, IdentifiableExactlyBelowTheLimit) {
    struct Case {
        double index;
        bool identifiable;
    };
    // std::nextafter(15.0, 0.0) is the largest double below 15, so no gap is left under the limit.
    // Minus infinity passes because there is no lower bound; NaN fails, as a "less than"
    // comparison with NaN is false.
    const Case cases[] = {{15.0, false}, {14.999, true}, {std::nextafter(15.0, 0.0), true},
                          {-inf, true},  {inf, false},   {nan, false},
                          {0.0, true},   {1e300, false}};
    for (const Case& c : cases) {
        const IdentifiabilitySubset subset{{"k"}, c.index, 1.0};
        EXPECT_EQ(subset.identifiable(), c.identifiable) << c.index;
        // The flag in the text is checked beside the method, so the two cannot drift apart.
        const std::string text = write_json(subset);
        EXPECT_NE(text.find(c.identifiable ? R"("identifiable":true)" : R"("identifiable":false)"),
                  std::string::npos)
            << text;
    }
}

// The subset order must be a strict weak order whatever the indexes hold, or
// sorting is undefined: check its laws on every triple of a set full of ties,
// NaNs, infinities and signed zeros.
TEST(AnalysisPayloads, SubsetOrderIsAStrictWeakOrder) {
    // The name lists {"a", "b"} and {"a, b"} differ but read the same once joined with a comma and
    // a space, which makes them a hard case for an order that compares joined names.
    const double values[] = {nan, -nan, 0.0, -0.0, 1.0, 15.0, inf, -inf};
    const std::vector<std::vector<std::string>> names = {{"a"}, {"a", "b"}, {"a, b"}, {"b"}};
    std::vector<IdentifiabilitySubset> subsets;
    // A fixed seed and plain remainders give the same 60 subsets with every standard library,
    // which the standard distributions do not promise. Braces also fix the order of the three
    // draws, left to right.
    std::mt19937 engine(5);
    for (int i = 0; i < 60; ++i)
        subsets.push_back({names[engine() % names.size()], values[engine() % std::size(values)],
                           values[engine() % std::size(values)]});
    auto before = identifiability_subset_before;
    auto equivalent = [&](const auto& a, const auto& b) { return !before(a, b) && !before(b, a); };
    for (const auto& a : subsets) {
        EXPECT_FALSE(before(a, a));
        for (const auto& b : subsets) {
            if (before(a, b)) {
                EXPECT_FALSE(before(b, a));
            }
            for (const auto& c : subsets) {
                if (before(a, b) && before(b, c)) {
                    EXPECT_TRUE(before(a, c));
                }
                // Ties must carry over too, and this is the law NaN breaks under a plain "<": NaN
                // would tie with both 1.0 and 15.0, although 1.0 is before 15.0.
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c));
                }
            }
        }
        // Stops after the first subset with a failure, sparing a flood of messages from up to
        // 216000 triples, and keeps a broken order away from the sorts below, where it would be
        // undefined behaviour.
        if (HasFailure()) return;
    }
    // And the writer's order is that order: each subset is not before the one written ahead of it.
    IdentifiabilityResponse response{subsets};
    const auto written = record::json_value_of_text(write_json(response)).at("subsets");
    ASSERT_EQ(written.size(), subsets.size());
    std::vector<IdentifiabilitySubset> sorted = subsets;
    // A stable sort, as equal subsets must stay in the order given for the positions to match the
    // writer's.
    std::stable_sort(sorted.begin(), sorted.end(), before);
    // Compared as text because NaN indexes would make equal subsets look different; as null they
    // match.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(written[i].dump(), record::json_value_of_text(write_json(sorted[i])).dump()) << i;
}

// The same state has two key orders: write_json uses the record's own, starting with
// componentName, while the Json value gives byte order, starting with bestDependentValues. Code
// that compares texts must therefore know which of the two produced them.
TEST(AnalysisPayloads, ComponentStateValueHasItsKeysInByteOrder) {
    const CalibrationComponentState state{"leaf.mass", {0.0, 1.0}, {2.0, inf}, {0.0}, {1.5}, {3.0}, {nan}};
    EXPECT_EQ(
        write_json(state),
        R"({"componentName":"leaf.mass","lastIndependentValues":[0.0,1.0],"lastDependentValues":[2.0,null],)"
        R"("bestIndependentValues":[0.0],"bestDependentValues":[1.5],"storageLastValues":[3.0],)"
        R"("storageBestValues":[null]})");
    const record::Json value = calibration_component_state_value(state);
    EXPECT_EQ(
        record::json_text(value),
        R"({"bestDependentValues":[1.5],"bestIndependentValues":[0.0],"componentName":"leaf.mass",)"
        R"("lastDependentValues":[2.0,null],"lastIndependentValues":[0.0,1.0],"storageBestValues":[null],)"
        R"("storageLastValues":[3.0]})");
}

}  // namespace
}  // namespace arborix::workspace::test
