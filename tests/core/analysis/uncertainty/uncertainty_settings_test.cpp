// Validation, error records, evaluation times, running statistics, summaries
// and the transposition of samples: the pieces of the analysis that need no
// model run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/analysis/uncertainty/uncertainty_limits.hpp"
#include "uncertainty_test_support.hpp"

namespace arborix::uncertainty {
namespace uncertainty_settings_test {

using testing::column_target;
using testing::fixed_target;
using testing::uniform_source;

// The tests hand small, hand-built inputs straight to the analysis functions and compare values,
// error kinds and whole message texts. valid_settings gives a passing baseline that the validation
// cases change before each check, while state_of replays runs through add_evaluation so that the
// summaries work on state built by accumulation. Table-driven tests walk their cases in a loop and
// attach a label from the case to each failure. The tests share constants and these builders but
// no mutable state, so they can run in any order.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Cases index sources[0] and targets[0] directly, so both lists need at least one entry here. The
// result is a fresh value on each call, so changing it cannot leak into another case.
UncertaintyAnalysis valid_settings() {
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 10;
    analysis.sources = {uniform_source("x")};
    analysis.targets = {fixed_target("y")};
    return analysis;
}

TEST(UncertaintyErrors, DefaultTextsDisplayAndDebugForms) {
    // Built from the kind alone, the error takes its description from a default text for that
    // kind.
    const UncertaintyExecutionError no_targets(UncertaintyExecutionErrorKind::NoEnabledTargets);
    EXPECT_EQ(no_targets.display(), "No enabled target components specified.");
    EXPECT_EQ(
        no_targets.debug(),
        "UncertaintyExecutionError { error: NoEnabledTargets, description: \"No enabled target components specified.\" }");
    EXPECT_EQ(UncertaintyExecutionError(UncertaintyExecutionErrorKind::InvalidTargetTimeline).description,
              "Target component timeline is invalid.");
    EXPECT_EQ(UncertaintyExecutionError(UncertaintyExecutionErrorKind::FailedToGenerateSamples).description,
              "Failed to generate source samples.");
    // A second argument replaces the default text, while the kind stays as given.
    const UncertaintyExecutionError own(UncertaintyExecutionErrorKind::UnknownSourceComponent,
                                        "own \"text\"");
    EXPECT_EQ(own.display(), "own \"text\"");
    // display gives the quotes back as they are, but debug escapes them: the C++ literal below
    // stands for description: "own \"text\"", with one backslash before each inner quote.
    EXPECT_EQ(
        own.debug(),
        "UncertaintyExecutionError { error: UnknownSourceComponent, description: \"own \\\"text\\\"\" }");
    const UncertaintyValidationError invalid(UncertaintyValidationErrorKind::InvalidSimulationNumber);
    EXPECT_EQ(
        invalid.debug(),
        "UncertaintyValidationError { error: InvalidSimulationNumber, description: \"Number of simulations must be at least 1.\" }");
    // Carried by a general error, the message is the description.
    const utils::AnyError carried(no_targets);
    EXPECT_EQ(carried.message(), "No enabled target components specified.");
    EXPECT_EQ(carried.debug(), no_targets.debug());
}

// Some cases break two settings at once to pin the order of the checks: the number of simulations
// comes before the sources, and the sources before the targets. Swapping two checks would report
// the other error and fail here.
TEST(ValidateUncertaintySettings, FirstFailureInOrder) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(UncertaintyAnalysis&);
        // nullopt marks settings that must pass; text is then not compared.
        std::optional<UncertaintyValidationErrorKind> kind;
        const char* text;
    };
    using K = UncertaintyValidationErrorKind;
    // A NaN interval passes here although zero and negative ones do not; uncertainty_target_times
    // is where NaN is refused, as RefusedGridsAndTimelines shows.
    const Case cases[] = {
        {"valid", [](UncertaintyAnalysis&) {}, std::nullopt, ""},
        {"no simulations",
         [](UncertaintyAnalysis& a) {
             a.number_of_simulations = 0;
             a.sources[0].name = " ";  // comes later
         },
         K::InvalidSimulationNumber, "Number of simulations must be at least 1."},
        {"disabled blank source",
         [](UncertaintyAnalysis& a) {
             // The name is a no-break space and a tab, so the blank check has to know more than
             // ASCII whitespace. The source is disabled and stands behind a valid one: being
             // disabled does not exempt it from validation.
             a.sources.push_back(uniform_source("\u00a0\t", 0, 1, false));
             a.targets[0].name = "";  // comes later
         },
         K::InvalidSourceComponent, "Invalid source component variable name."},
        {"bad distribution", [](UncertaintyAnalysis& a) { a.sources[0] = uniform_source("x", 2.0, 1.0); },
         K::InvalidSourceDataType,
         "Invalid data type for source component 'x': Uniform data type minimum cannot be larger than maximum."},
        {"disabled blank target",
         [](UncertaintyAnalysis& a) {
             // Targets follow the same rule as sources: a blank name is refused even when the
             // target is disabled.
             a.targets.push_back(fixed_target("  "));
             a.targets.back().enabled = false;
         },
         K::InvalidTargetComponent, "Invalid target component variable name."},
        {"zero interval", [](UncertaintyAnalysis& a) { a.targets[0].interval = 0.0; }, K::InvalidInterval,
         "Target component interval must be larger than 0 for fixed interval type."},
        {"negative interval of a disabled target",
         [](UncertaintyAnalysis& a) {
             a.targets.push_back(fixed_target("y2", -1.0));
             a.targets.back().enabled = false;
         },
         K::InvalidInterval, "Target component interval must be larger than 0 for fixed interval type."},
        {"NaN interval passes", [](UncertaintyAnalysis& a) { a.targets[0].interval = nan; }, std::nullopt,
         ""},
        {"a column target needs no interval",
         [](UncertaintyAnalysis& a) { a.targets[0] = column_target("y", {}); }, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        UncertaintyAnalysis analysis = valid_settings();
        c.change(analysis);
        const auto answer = validate_uncertainty_settings(analysis);
        if (!c.kind) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on an answer that holds a value.
            EXPECT_TRUE(answer.has_value()) << c.what << ": " << answer.error().description;
            continue;
        }
        // ASSERT leaves the test at once, which keeps the error() calls below from running on a
        // successful answer.
        ASSERT_FALSE(answer.has_value()) << c.what;
        EXPECT_EQ(answer.error().error, *c.kind) << c.what;
        EXPECT_EQ(answer.error().description, c.text) << c.what;
    }
}

// The samples are drawn up front: a number of simulations whose samples
// cannot be held is refused before anything runs, counting enabled sources.
TEST(ValidateUncertaintySettings, NumberOfSimulationsWhoseSamplesCannotBeHeldIsRefused) {
    UncertaintyAnalysis analysis = valid_settings();
    // Two enabled sources count and the disabled one does not. If it did, 3 x 5000000 = 15000000
    // samples would exceed the limit and the first expectation would fail.
    analysis.sources = {uniform_source("a"), uniform_source("b"), uniform_source("c", 0, 1, false)};
    analysis.number_of_simulations = max_sample_values / 2;
    EXPECT_TRUE(validate_uncertainty_settings(analysis).has_value());
    // One simulation more gives 2 x 5000001 = 10000002 samples, just over the limit of 10000000.
    analysis.number_of_simulations = max_sample_values / 2 + 1;
    auto answer = validate_uncertainty_settings(analysis);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().error, UncertaintyValidationErrorKind::InvalidSimulationNumber);
    EXPECT_EQ(
        answer.error().description,
        "Number of simulations must be at most 5000000 with 2 enabled source components (at most 10000000 source samples).");
    // The largest count times two sources does not fit in 64 bits, and it must still be refused.
    analysis.number_of_simulations = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(validate_uncertainty_settings(analysis).has_value());
    // With no sources the product would be 0 and any count would pass, so the factor is at least 1
    // and the limit applies to the number of simulations itself.
    analysis.sources.clear();  // still one value per evaluation counted
    analysis.number_of_simulations = max_sample_values;
    EXPECT_TRUE(validate_uncertainty_settings(analysis).has_value());
    analysis.number_of_simulations = max_sample_values + 1;
    EXPECT_FALSE(validate_uncertainty_settings(analysis).has_value());
}

TEST(UncertaintyTargetTimes, FixedGridsAddTheIntervalAndEndAtTill) {
    struct Case {
        double from, till, interval;
        std::vector<double> times;
    };
    // In the first case the steps give 0, 3, 6 and 9; the next would be 12, past till, so 10
    // closes the list. An interval longer than the whole period leaves just from and till.
    const Case cases[] = {
        {0.0, 10.0, 3.0, {0.0, 3.0, 6.0, 9.0, 10.0}},  // till appended
        {0.0, 10.0, 5.0, {0.0, 5.0, 10.0}},            // till listed once
        {2.0, 2.0, 1.0, {2.0}},                        // from equal to till
        {0.0, 1.0, 5.0, {0.0, 1.0}},
        {0.0, 1.0 + 1e-13, 0.5, {0.0, 0.5, 1.0}},  // the last grid point lies within 1e-12 of till
    };
    for (const auto& c : cases) {
        const auto times = uncertainty_target_times(fixed_target("y", c.interval), c.from, c.till);
        ASSERT_TRUE(times.has_value()) << c.interval << ": " << times.error().description;
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(times->size(), c.times.size()) << c.interval;
        for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_NEAR((*times)[i], c.times[i], 1e-12) << i;
    }
    // Repeated addition, not multiplication: 0.1 added 3 times is not 3 x 0.1.
    const auto tenths = uncertainty_target_times(fixed_target("y", 0.1), 0.0, 1.0);
    ASSERT_TRUE(tenths.has_value());
    EXPECT_EQ((*tenths)[3], 0.1 + 0.1 + 0.1);
    // Ten additions of 0.1 give 0.9999999999999999, within 1e-12 of till. The list must still end
    // on exactly 1.0 and must not hold both values, hence 11 entries.
    EXPECT_EQ(tenths->back(), 1.0);
    EXPECT_EQ(tenths->size(), 11u);
}

TEST(UncertaintyTargetTimes, RefusedGridsAndTimelines) {
    struct Case {
        UncertaintyTarget target;
        double from, till;
        std::string text;
    };
    // An interval of 1e-7 over a period of 1 asks for about 10 million steps, over the cap. Near
    // 1e15 neighbouring doubles lie 0.125 apart, so adding 0.05 rounds back to the same time,
    // although 50 / 0.05 = 1000 steps is well under the cap. The texts print numbers in plain
    // decimals, without an exponent.
    const Case cases[] = {
        {fixed_target("y", nan), 0.0, 1.0, "Target 'y' has invalid fixed interval NaN."},
        {fixed_target("y", inf), 0.0, 1.0, "Target 'y' has invalid fixed interval inf."},
        {fixed_target("y", -2.5), 0.0, 1.0, "Target 'y' has invalid fixed interval -2.5."},
        {fixed_target("y", 1.0), 2.0, 1.0, "Simulation till is smaller than simulation from."},
        // A tiny interval is refused before its grid is built ...
        {fixed_target("y", 1e-7), 0.0, 1.0,
         "Target 'y' interval 0.0000001 gives more than 1000000 evaluation times over the simulation period."},
        {fixed_target("y", 1.0), 0.0, inf,
         "Target 'y' interval 1 gives more than 1000000 evaluation times over the simulation period."},
        // ... and one that cannot advance the time, however few steps it asks for.
        {fixed_target("y", 0.05), 1e15, 1e15 + 50.0,
         "Target 'y' interval 0.05 is too small to advance the evaluation time at 1000000000000000."},
        {column_target("y", {-1.0, 11.0, nan, inf}), 0.0, 10.0,
         "Target 'y' has no usable Data I/O timeline values."},
        {column_target("y", {}), 0.0, 10.0, "Target 'y' has no usable Data I/O timeline values."},
    };
    for (const auto& c : cases) {
        const auto times = uncertainty_target_times(c.target, c.from, c.till);
        ASSERT_FALSE(times.has_value()) << c.text;
        EXPECT_EQ(times.error().error, UncertaintyExecutionErrorKind::InvalidTargetTimeline) << c.text;
        // The full text is compared because all these refusals share one error kind; the text
        // alone tells them apart.
        EXPECT_EQ(times.error().description, c.text);
    }
    // The largest grid allowed is built.
    const auto largest =
        uncertainty_target_times(fixed_target("y", 1.0), 0.0, static_cast<double>(max_target_times) - 1.0);
    // Both ends count as evaluation times, so a period of max_target_times - 1 with interval 1
    // gives exactly max_target_times of them.
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->size(), max_target_times);
}

TEST(UncertaintyTargetTimes, ColumnTimelinesKeepDistinctValuesInside) {
    // Outside values are dropped (not clamped), NaN dropped, the rest sorted,
    // and values within 1e-12 (absolute) of the last kept one merged.
    const auto times = uncertainty_target_times(
        column_target("y", {5.0, -1.0, 2.0, nan, 2.0 + 5e-13, 0.0, 12.0, 4.0, 4.0}), 0.0, 10.0);
    ASSERT_TRUE(times.has_value());
    // Sorted and limited to 0 to 10, the input is 0, 2, 2 + 5e-13, 4, 4, 5. The third value merges
    // into the 2 before it, and the lower one is kept unchanged, which is why exact comparison
    // works.
    EXPECT_EQ(*times, (std::vector<double>{0.0, 2.0, 4.0, 5.0}));
    // The absolute tolerance: far from 0 neighbouring doubles stay apart.
    const double big = 1e6;
    // The next double above 1e6 is about 1.2e-10 away, more than the tolerance of 1e-12, so both
    // values survive. They are passed in reverse order to check the sorting too.
    const double next = std::nextafter(big, 2e6);
    const auto far = uncertainty_target_times(column_target("y", {next, big}), 0.0, 2e6);
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(*far, (std::vector<double>{big, next}));
}

// The tolerance for equal times grows with the values here, unlike the absolute one that
// uncertainty_target_times applies to column timelines. Without two distinct times inside the
// period there is no gap, and the answer is nullopt.
TEST(TargetSpacing, FixedIntervalOrSmallestDistinctGap) {
    EXPECT_EQ(target_spacing(fixed_target("y", 3.0), 0.0, 10.0), 3.0);
    // Inside the period the sorted values are 1, 4 and 8, with gaps 3 and 4.
    EXPECT_EQ(target_spacing(column_target("y", {8.0, 1.0, 4.0, 20.0}), 0.0, 10.0), 3.0);  // 20 is outside
    // The second value counts as the same time as 1, so the tiny gap of 1e-13 is ignored and 1.5 -
    // 1 remains.
    EXPECT_EQ(target_spacing(column_target("y", {1.0, 1.0 + 1e-13, 1.5}), 0.0, 10.0), 0.5);
    EXPECT_EQ(target_spacing(column_target("y", {1.0, 1.0}), 0.0, 10.0), std::nullopt);
    EXPECT_EQ(target_spacing(column_target("y", {}), 0.0, 10.0), std::nullopt);
    // Relative near large values: within 1e-12 x 1e13 = 10 of the last kept
    // value (1e13) is the same time, so the gap is 25, not 1 or 24.
    EXPECT_EQ(target_spacing(column_target("y", {1e13, 1e13 + 1.0, 1e13 + 25.0}), 0.0, 2e13), 25.0);
}

// Traced for time 0: after 1 and 2 the mean is 1.5 and m2 is 0.5, so the variance is 0.5 / 1.
// Adding 3 moves the mean to 2 and m2 to 0.5 + 1.5 x 1 = 2, so the variance is 2 / 2 = 1.
TEST(UncertaintyTargetState, WelfordMeanVarianceAndAverageVariance) {
    UncertaintyTargetState state;
    state.times = {0.0, 1.0};
    // mean and m2 need one zeroed slot per time before the first add_evaluation.
    state.mean.assign(2, 0.0);
    state.m2.assign(2, 0.0);
    // Time 0 sees 1, 2, 3, 4 (sample variance 5/3); time 1 sees 10 each time.
    for (const double x : {1.0, 2.0, 3.0, 4.0}) state.add_evaluation({x, 10.0});
    EXPECT_EQ(state.count, 4u);
    EXPECT_DOUBLE_EQ(state.mean[0], 2.5);
    EXPECT_DOUBLE_EQ(state.mean[1], 10.0);
    // One entry is added per evaluation, holding the sample variance so far averaged over the
    // times. Time 1 never varies, so it adds 0 and halves the figure of time 0.
    ASSERT_EQ(state.average_variance.size(), 4u);
    // A single run has no sample variance, since n - 1 is 0; the entry is 0 rather than NaN.
    EXPECT_EQ(state.average_variance[0], 0.0);
    EXPECT_DOUBLE_EQ(state.average_variance[1], 0.25);       // var(1, 2) = 0.5, over two times
    EXPECT_DOUBLE_EQ(state.average_variance[2], 0.5);        // var(1, 2, 3) = 1
    EXPECT_DOUBLE_EQ(state.average_variance[3], 5.0 / 6.0);  // var(1..4) = 5/3
    // The runs themselves are kept as well, because order statistics cannot be derived from a
    // running mean and m2.
    EXPECT_EQ(state.runs.size(), 4u);
}

// The outer list holds runs and each inner list one value per time, with times numbered 0, 1, 2
// and so on. The first run sets the number of times, so the others must have the same length.
UncertaintyTargetState state_of(const std::vector<std::vector<double>>& runs) {
    UncertaintyTargetState state;
    state.name = "y";
    // With no runs there is no length to read, so the state gets a single time.
    const std::size_t t = runs.empty() ? 1 : runs.front().size();
    for (std::size_t j = 0; j < t; ++j) state.times.push_back(static_cast<double>(j));
    state.mean.assign(t, 0.0);
    state.m2.assign(t, 0.0);
    for (const auto& run : runs) state.add_evaluation(run);
    return state;
}

TEST(SummarizeUncertaintyTarget, PercentilesAreSortedElementsWithoutInterpolation) {
    // Ten values, given out of order: percentile_5 is the first sorted value,
    // the median the sixth, percentile_95 the tenth.
    std::vector<std::vector<double>> runs;
    for (const double v : {7.0, 3.0, 10.0, 1.0, 5.0, 9.0, 2.0, 8.0, 4.0, 6.0}) runs.push_back({v});
    const auto summary = summarize_uncertainty_target(state_of(runs));
    EXPECT_EQ(summary.minimum, std::vector<double>{1.0});
    EXPECT_EQ(summary.percentile_5, std::vector<double>{1.0});
    // The index is floor(10 x 0.5) = 5, the sixth value. An even count is not averaged, so the
    // median is 6 and not 5.5.
    EXPECT_EQ(summary.median, std::vector<double>{6.0});
    // floor(10 x 0.95) = 9 is the last index of ten values, so this percentile equals the maximum.
    EXPECT_EQ(summary.percentile_95, std::vector<double>{10.0});
    EXPECT_EQ(summary.maximum, std::vector<double>{10.0});
    EXPECT_DOUBLE_EQ(summary.mean[0], 5.5);
    EXPECT_EQ(summary.average_variance.size(), 10u);
    // With a single time, the average over times is that time's variance itself: 82.5 / 9 = 55 /
    // 6.
    EXPECT_DOUBLE_EQ(summary.average_variance.back(), 55.0 / 6.0);  // sample variance of 1..10

    // Twenty values: percentile_5 is the second (floor(20 x 0.05) = 1), the
    // median the eleventh, percentile_95 the twentieth (index 19).
    runs.clear();
    for (int v = 20; v >= 1; --v) runs.push_back({static_cast<double>(v)});
    const auto twenty = summarize_uncertainty_target(state_of(runs));
    EXPECT_EQ(twenty.percentile_5[0], 2.0);
    EXPECT_EQ(twenty.median[0], 11.0);
    EXPECT_EQ(twenty.percentile_95[0], 20.0);
}

TEST(SummarizeUncertaintyTarget, NonFiniteValuesAreSkippedByOrderStatisticsOnly) {
    // Each inner list is a run, so time 0 sees NaN, 2, 4 and time 1 sees 1, inf, -inf. After
    // skipping, 2 and 4 remain at time 0 and only 1 at time 1.
    const auto summary = summarize_uncertainty_target(state_of({{nan, 1.0}, {2.0, inf}, {4.0, -inf}}));
    EXPECT_EQ(summary.minimum, (std::vector<double>{2.0, 1.0}));
    // The index follows the count of finite values, not of runs: floor(2 x 0.5) = 1 picks 4 at
    // time 0.
    EXPECT_EQ(summary.median, (std::vector<double>{4.0, 1.0}));
    EXPECT_EQ(summary.maximum, (std::vector<double>{4.0, 1.0}));
    EXPECT_TRUE(std::isnan(summary.mean[0]));  // the running mean takes NaN in
    EXPECT_TRUE(std::isnan(summary.mean[1]));  // inf + -inf
    // No finite value at a time: every order statistic is 0.
    const auto none = summarize_uncertainty_target(state_of({{nan}, {inf}}));
    EXPECT_EQ(none.minimum, std::vector<double>{0.0});
    EXPECT_EQ(none.percentile_5, std::vector<double>{0.0});
    EXPECT_EQ(none.maximum, std::vector<double>{0.0});
    // Total order: -0 sorts before +0.
    const auto zeros = summarize_uncertainty_target(state_of({{0.0}, {-0.0}}));
    // signbit is needed because -0.0 == 0.0 holds, so an equality check would pass for either
    // order. The input lists +0 first, so a sort that treats the two as equal could leave them in
    // the wrong order.
    EXPECT_TRUE(std::signbit(zeros.minimum[0]));
    EXPECT_FALSE(std::signbit(zeros.maximum[0]));
}

// Input lists are per source and result rows per evaluation; the second argument is the number of
// sources and the third the number of evaluations. The arguments, not the lists, fix the shape of
// the result.
TEST(TransposeSamples, RowsOfSourceValuesWithZeroForMissingSamples) {
    const std::vector<std::vector<double>> samples = {{1.0, 2.0, 3.0}, {4.0, 5.0}};
    // The second source has only two samples, so its value in the third row is filled with 0.
    EXPECT_EQ(transpose_samples(samples, 2, 3),
              (std::vector<std::vector<double>>{{1.0, 4.0}, {2.0, 5.0}, {3.0, 0.0}}));
    // Samples beyond the requested number of evaluations are left out.
    EXPECT_EQ(transpose_samples(samples, 2, 1), (std::vector<std::vector<double>>{{1.0, 4.0}}));
    // A third source with no list at all gets 0, just like a list that is too short.
    EXPECT_EQ(transpose_samples(samples, 3, 1), (std::vector<std::vector<double>>{{1.0, 4.0, 0.0}}));
    EXPECT_TRUE(transpose_samples(samples, 2, 0).empty());
}

}  // namespace
}  // namespace arborix::uncertainty
