/*
 * Tests the extended FAST sensitivity method from its arithmetic up to whole analyses. The first
 * tests call the helpers for curve size, frequencies, coordinates and variances directly and
 * compare them with values worked out by hand. The later ones build an analysis with fast(), run
 * it on a small simulation through run_sensitivity_analysis and read the names, samples and
 * results it leaves in the same object. Random phases come from the thread's generator, so tests
 * that depend on particular draws seed it first. The remaining tests fix what survives a stop, a
 * failed run or a refused design, and that parameters get their old values back.
 */
#include "core/analysis/sensitivity_fast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/sensitivity_analysis.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/utils/random.hpp"
#include "sensitivity_test_support.hpp"

namespace arborix::sensitivity {
namespace sensitivity_fast_test {

using testing::build_model;
using testing::fixed_target;
using testing::uniform;

constexpr double pi = std::numbers::pi;
// The largest 64-bit count, which the size helpers return in place of a product that would wrap
// around.
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// The shared algebraic model with a constant c = 5 beside y.
engine::Simulation algebraic_simulation(const std::string& parameters, const std::string& equation) {
    // c depends on no parameter, so a target on it has zero variance whichever sources move.
    return testing::algebraic_simulation(parameters, equation, "algvar(c)\nc = 5\n");
}

// Builds an analysis of the target y. With the defaults a curve has 2 * 4 * 16 + 1 = 129 points,
// and the run count is that times the number of sources times the repetitions. Tests that need
// other targets replace or extend the list afterwards.
SensitivityAnalysis fast(std::vector<AnalysisSource> sources, std::uint64_t frequency = 16,
                         std::uint64_t interference = 4, std::uint64_t repetitions = 1) {
    SensitivityAnalysis analysis;
    analysis.method = SensitivityMethod::ExtendedFast;
    analysis.sources = std::move(sources);
    analysis.targets = {fixed_target("y")};
    analysis.fast_frequency = frequency;
    analysis.fast_interference_factor = interference;
    analysis.fast_repetitions = repetitions;
    return analysis;
}

TEST(FastSettings, CurvePointsRunCountsAndComplementaryFrequencies) {
    // A curve has 2 * interference * frequency + 1 points, here 2 * 4 * 16 + 1 = 129.
    EXPECT_EQ(fast_curve_points(16, 4), 129u);
    EXPECT_EQ(fast_curve_points(8, 4), 65u);
    EXPECT_EQ(fast_curve_points(64, 6), 769u);
    // 2 * 4 * (most / 4) no longer fits in 64 bits, so the count must stay at the maximum; a
    // wrapped product would look like a small, affordable design.
    EXPECT_EQ(fast_curve_points(most / 4, 4), most);
    // 129 points * 3 sources * 2 repetitions = 774 runs.
    EXPECT_EQ(fast_run_count(129, 3, 2), 774u);
    EXPECT_EQ(fast_run_count(most, 1, 1), most);
    // Here the curve itself is tiny and the overflow comes from multiplying by the sources and
    // repetitions.
    EXPECT_EQ(fast_run_count(3, most / 2, 3), most);

    using List = std::vector<std::uint64_t>;
    struct Case {
        std::size_t n;
        std::uint64_t frequency, interference;
        List expected;
    };
    // For n sources there are c = n - 1 complementary frequencies, between 1 and m = frequency /
    // (2 * interference), rounded down. If c is at most m they are spread with step (m - 1) / (c -
    // 1), also rounded down: n = 5 with 64 and 4 gives m = 8, c = 4, step 7 / 3 = 2, hence 1, 3,
    // 5, 7. If c exceeds m they cycle: n = 6 with 16 and 4 gives m = 2 and 1, 2, 1, 2, 1. One
    // source has none, and two need just 1, where the step would divide by zero.
    const Case cases[] = {
        {1, 16, 4, {}},
        {2, 16, 4, {1}},
        {3, 16, 4, {1, 2}},
        {6, 16, 4, {1, 2, 1, 2, 1}},
        {5, 64, 4, {1, 3, 5, 7}},
        {8, 64, 4, {1, 2, 3, 4, 5, 6, 7}},  // m = 8, c = 7, step 1
        {3, 64, 4, {1, 8}},                 // c = 2, step 7
        {9, 64, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {5, 8, 4, {1, 1, 1, 1}},
        {4, 64, 6, {1, 3, 5}},  // m = 5, c = 3, step 2
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fast_complementary_frequencies(c.n, c.frequency, c.interference), c.expected)
            << c.n << " " << c.frequency << " " << c.interference;
    }
}

TEST(FastCurve, ParameterAndCoordinates) {
    // N = 5: s = -4pi/5, -2pi/5, 0, 2pi/5, 4pi/5.
    EXPECT_DOUBLE_EQ(fast_curve_parameter(1, 5), -4.0 * pi / 5.0);
    // Points are numbered from 1, so the middle one of an odd count lies at s = 0, and it must be
    // exactly zero, not merely close.
    EXPECT_EQ(fast_curve_parameter(3, 5), 0.0);
    EXPECT_DOUBLE_EQ(fast_curve_parameter(5, 5), 4.0 * pi / 5.0);
    // The triangle wave 1/2 + asin(sin(u)) / pi: 1/2 at 0, 1 at pi/2, 0 at -pi/2.
    EXPECT_DOUBLE_EQ(fast_curve_coordinate(1.0, 0.0, 0.0), 0.5);
    EXPECT_DOUBLE_EQ(fast_curve_coordinate(1.0, pi / 2, 0.0), 1.0);
    EXPECT_DOUBLE_EQ(fast_curve_coordinate(2.0, 0.0, -pi / 2), 0.0);
    // The arguments are frequency, s and phase: u = 3 * 0.1 + 0.2 = 0.5, which lies on the rising
    // branch where asin(sin(u)) is u itself.
    EXPECT_NEAR(fast_curve_coordinate(3.0, 0.1, 0.2), 0.5 + 0.5 / pi, 1e-15);
}

// y = c1 sin(s) + c2 sin(F s) + c3 cos(2F s) along the curve: the variance of
// a harmonic of amplitude c is c^2 / 2, so Dc = c1^2 / 2 (frequency 1 is at
// most F/2), Di = (c2^2 + c3^2) / 2 (F and 2F are harmonics up to M), and the
// total variance with N - 1 is N / (N - 1) times their sum.
TEST(FastCurve, SpectrumOfKnownHarmonics) {
    // With F = 16 and M = 4 the complementary band ends at 8 and the harmonics run to 64, so the
    // test frequencies 1, 16 and 32 fall clearly into one part or the other.
    const std::uint64_t frequency = 16;
    const std::uint64_t harmonics = 4;
    const std::uint64_t n = fast_curve_points(frequency, harmonics);
    // The table is built for n points and serves all the curves below, which have that same
    // length.
    const FastTrigTable table(n);
    const double c1 = 0.7;
    const double c2 = 1.3;
    const double c3 = -0.4;
    std::vector<double> y;
    for (std::uint64_t p = 1; p <= n; ++p) {
        const double s = fast_curve_parameter(p, n);
        // The offset 3.0 is the mean of the curve and must not show up in any of the three
        // variances.
        y.push_back(3.0 + c1 * std::sin(s) + c2 * std::sin(16.0 * s) + c3 * std::cos(32.0 * s));
    }
    const FastCurveVariances v = fast_curve_variances(y, frequency, harmonics, table);
    EXPECT_NEAR(v.complementary, c1 * c1 / 2, 1e-12);
    EXPECT_NEAR(v.first_order, (c2 * c2 + c3 * c3) / 2, 1e-12);
    const double n_d = static_cast<double>(n);
    EXPECT_NEAR(v.total, n_d / (n_d - 1) * (c1 * c1 + c2 * c2 + c3 * c3) / 2, 1e-12);

    const auto [first, total] = fast_index_pair(v);
    EXPECT_DOUBLE_EQ(first, v.first_order / v.total);
    // The total index is what the other sources leave over: one minus the share of the variance
    // found at the complementary frequencies.
    EXPECT_DOUBLE_EQ(total, 1.0 - v.complementary / v.total);
    // A constant has no variance; NaN values give zeros.
    EXPECT_EQ(fast_index_pair(fast_curve_variances(std::vector<double>(n, 2.0), frequency, harmonics, table)),
              std::make_pair(0.0, 0.0));
    // One bad value out of 129 is enough to void the whole curve, so that no NaN reaches the
    // indices.
    y[3] = std::numeric_limits<double>::quiet_NaN();
    const FastCurveVariances broken = fast_curve_variances(y, frequency, harmonics, table);
    EXPECT_EQ(broken.first_order, 0.0);
    EXPECT_EQ(broken.complementary, 0.0);
    EXPECT_EQ(broken.total, 0.0);
    // A total variance of 1e-16 is treated as none; dividing by it would turn rounding noise into
    // indices around 1e16.
    EXPECT_EQ(fast_index_pair({1.0, 1.0, 1e-16}), std::make_pair(0.0, 0.0));
}

// The Ishigami function sin x1 + 7 sin^2 x2 + 0.1 x3^4 sin x1 on [-pi, pi]^3:
// S = (0.3139, 0.4424, 0), ST = (0.5576, 0.4424, 0.2437).
TEST(ExtendedFast, IshigamiIndicesWithinTwoHundredths) {
    const double first_order[] = {0.3139, 0.4424, 0.0};
    const double total[] = {0.5576, 0.4424, 0.2437};
    // The phases are random, so the tolerance is tried with several fixed seeds, which keeps the
    // outcome repeatable.
    for (const std::uint64_t seed : {17u, 29u, 41u, 53u, 67u}) {
        utils::seed_thread_rng(seed);
        engine::Simulation simulation =
            algebraic_simulation("param(x1, 0_rad)\nparam(x2, 0_rad)\nparam(x3, 0)\n",
                                 "sin(x1) + 7 * (sin(x2) ^ 2) + 0.1 * (x3 ^ 4) * sin(x1)");
        // The larger frequency 64 and interference 6 give 769 points a curve, one curve for each
        // of the three sources.
        SensitivityAnalysis analysis =
            fast({uniform("x1", -pi, pi), uniform("x2", -pi, pi), uniform("x3", -pi, pi)}, 64, 6, 1);
        ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
        EXPECT_EQ(analysis.fast_samples.size(), 3u * 769u);
        ASSERT_EQ(analysis.fast_results.size(), 1u);
        const FastTargetResult& result = analysis.fast_results[0];
        EXPECT_EQ(result.times, (std::vector<double>{0.0, 1.0}));
        for (std::size_t i = 0; i < 3; ++i) {
            const FastIndexSeries& series = result.indices.at("x" + std::to_string(i + 1));
            ASSERT_EQ(series.first_order.size(), 2u);
            // The model is purely algebraic, so the same indices are expected at both output
            // times.
            for (std::size_t m = 0; m < 2; ++m) {
                EXPECT_NEAR(series.first_order[m], first_order[i], 0.02) << seed << " x" << i + 1;
                EXPECT_NEAR(series.total[m], total[i], 0.02) << seed << " x" << i + 1;
            }
        }
        // The runs overwrite x1 with sampled values; afterwards the model must hold its initial 0
        // again.
        EXPECT_EQ(testing::parameter_value(simulation.model, "x1"), 0.0);
    }
}

TEST(ExtendedFast, AConstantTargetHasZeroIndices) {
    engine::Simulation simulation = algebraic_simulation("param(x1, 0)\nparam(x2, 0)\n", "x1 + x2");
    SensitivityAnalysis analysis = fast({uniform("x1", 0, 1), uniform("x2", 0, 1)}, 8, 4);
    // Replaces the default target y, which would vary with the sources, by the constant. Its
    // indices must be plain zeros and not the NaN of 0 / 0.
    analysis.targets = {fixed_target("c")};
    ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
    for (const auto& [name, series] : analysis.fast_results.at(0).indices) {
        EXPECT_EQ(series.first_order, (std::vector<double>{0.0, 0.0})) << name;
        EXPECT_EQ(series.total, (std::vector<double>{0.0, 0.0})) << name;
    }
}

// With one source the curve moves it alone at frequency F; for y = x all of
// the variance is the source's, nearly all of it at F and its harmonics (the
// triangle wave's odd harmonics beyond M carry the rest; the few of them that
// alias onto frequencies up to F/2 carry about 2e-7 of it).
TEST(ExtendedFast, OneSourceAloneAtTheAnalysedFrequency) {
    engine::Simulation simulation = algebraic_simulation("param(x1, 0)\n", "x1");
    SensitivityAnalysis analysis = fast({uniform("x1", 0, 1)});
    ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
    EXPECT_EQ(analysis.fast_samples.size(), 129u);
    const FastIndexSeries& series = analysis.fast_results.at(0).indices.at("x1");
    // The harmonics up to M = 4 include F and 3F, about 0.998 of a triangle wave's variance. The
    // total is taken with N - 1, which scales this by 128 / 129 to about 0.99.
    EXPECT_GT(series.first_order[0], 0.95);
    EXPECT_LE(series.first_order[0], 1.0 + 1e-12);
    EXPECT_NEAR(series.total[0], 1.0, 1e-6);
}

// The indices of two repetitions are the means of the indices of each:
// seeded alike, two single runs draw the phases of the two repetitions.
TEST(ExtendedFast, RepetitionsAreAveraged) {
    const auto make = [] {
        return algebraic_simulation("param(x1, 0)\nparam(x2, 0)\nparam(x3, 0)\n",
                                    "x1 + 2 * x2 * x3 + x3 ^ 2");
    };
    const std::vector<AnalysisSource> sources{uniform("x1", 0, 1), uniform("x2", 0, 1), uniform("x3", 0, 1)};
    // Seeded once for both single runs: the second continues the random sequence where the first
    // stopped. Seeding again between them would give equal phases and break the inequality check
    // below.
    utils::seed_thread_rng(99);
    engine::Simulation simulation = make();
    SensitivityAnalysis first = fast(sources);
    SensitivityAnalysis second = fast(sources);
    ASSERT_TRUE(run_sensitivity_analysis(first, simulation));
    ASSERT_TRUE(run_sensitivity_analysis(second, simulation));
    // Rewinds the generator, so the two repetitions of the combined run draw the same phases in
    // the same order as the two single runs.
    utils::seed_thread_rng(99);
    SensitivityAnalysis both = fast(sources, 16, 4, 2);
    // The callback captures the pointer by value, so the vector lives as long as any copy of the
    // callback and stays readable here.
    auto progress = std::make_shared<std::vector<std::pair<std::uint64_t, std::uint64_t>>>();
    ASSERT_TRUE(run_sensitivity_analysis(
        both, simulation, {},
        [progress](std::uint64_t done, std::uint64_t total) { progress->emplace_back(done, total); }));
    // Progress is reported once per run, counted across sources and repetitions, and not once per
    // curve.
    ASSERT_EQ(progress->size(), 2u * 3u * 129u);
    EXPECT_EQ(progress->back(), std::make_pair(std::uint64_t{774}, std::uint64_t{774}));
    for (const auto& source : sources) {
        const FastIndexSeries& a = first.fast_results[0].indices.at(source.name);
        const FastIndexSeries& b = second.fast_results[0].indices.at(source.name);
        const FastIndexSeries& mean = both.fast_results[0].indices.at(source.name);
        EXPECT_NE(a.first_order, b.first_order) << source.name;  // the phases differ
        for (std::size_t m = 0; m < mean.first_order.size(); ++m) {
            // Compared exactly: the average must be the sum of the two indices divided by 2, not
            // an index computed from pooled variances.
            EXPECT_EQ(mean.first_order[m], (a.first_order[m] + b.first_order[m]) / 2) << source.name;
            EXPECT_EQ(mean.total[m], (a.total[m] + b.total[m]) / 2) << source.name;
        }
    }
}

TEST(ExtendedFast, NoEnabledSourceAnswersTimesWithoutRuns) {
    engine::Simulation simulation = algebraic_simulation("param(x1, 0)\n", "x1");
    SensitivityAnalysis analysis =
        fast({AnalysisSource{types::DataType(types::DataType::Uniform{0, 1}), "x1", false}});
    // A second target with its own time 0.5 shows that output times are worked out separately for
    // each target, even though no model run takes place.
    analysis.targets.push_back(fixed_target("c", 0.5));
    auto runs = std::make_shared<int>(0);
    ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation, {},
                                         [runs](std::uint64_t, std::uint64_t) { ++*runs; }));
    EXPECT_EQ(*runs, 0);
    ASSERT_EQ(analysis.fast_results.size(), 2u);
    EXPECT_EQ(analysis.fast_results[0].times, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(analysis.fast_results[1].times, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_TRUE(analysis.fast_results[0].indices.empty());
    EXPECT_TRUE(analysis.fast_source_names.empty());
}

TEST(ExtendedFast, AStopEmptiesEveryResultField) {
    engine::Simulation simulation = algebraic_simulation("param(x1, 0.25)\nparam(x2, 0.5)\n", "x1 + x2");
    SensitivityAnalysis analysis = fast({uniform("x1", 0, 1), uniform("x2", 0, 1)}, 8, 4);
    auto runs = std::make_shared<std::uint64_t>(0);
    // A curve has 2 * 4 * 8 + 1 = 65 points, so run 71 is the sixth of the second curve. By then
    // one curve is complete, and its samples must be dropped as well.
    auto check = [runs](engine::SolverProgress) {
        return *runs == 70;
    };  // during run 71, in the second curve
    // A stop asked for by the caller counts as success, so the empty fields, not an error, tell
    // that the analysis did not finish.
    ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation, check,
                                         [runs](std::uint64_t done, std::uint64_t) { *runs = done; }));
    // The interrupted run is still reported, and no further one starts. The check would answer
    // false again once the count is 71, so the stop has to take effect from that run on.
    EXPECT_EQ(*runs, 71u);
    EXPECT_TRUE(analysis.fast_source_names.empty());
    EXPECT_TRUE(analysis.fast_samples.empty());
    EXPECT_TRUE(analysis.fast_results.empty());
    EXPECT_EQ(testing::parameter_value(simulation.model, "x1"), 0.25);
    EXPECT_EQ(testing::parameter_value(simulation.model, "x2"), 0.5);
}

TEST(ExtendedFast, AFailedRunKeepsNamesAndSamples) {
    engine::Simulation simulation = testing::decay_simulation(10);
    SensitivityAnalysis analysis = fast({uniform("k", 0.1, 1.0)}, 8, 4);
    analysis.fast_results.push_back({});  // an earlier result is cleared
    // Unlike a stop, a solver error is returned to the caller. The nine samples before the failing
    // tenth run are kept for inspection, while results are left empty because the curve is
    // incomplete.
    const auto result = run_sensitivity_analysis(analysis, simulation);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "solver broke");
    EXPECT_EQ(analysis.fast_source_names, std::vector<std::string>{"k"});
    EXPECT_EQ(analysis.fast_samples.size(), 9u);
    EXPECT_TRUE(analysis.fast_results.empty());
    EXPECT_EQ(testing::parameter_value(simulation.model, "k"), 0.5);
}

TEST(ExtendedFast, FailuresBeforeAnyRun) {
    {
        engine::Simulation simulation = testing::decay_simulation();
        SensitivityAnalysis analysis = fast({uniform("y2", 0, 1)});
        const auto result = run_sensitivity_analysis(analysis, simulation);
        ASSERT_FALSE(result);
        // The source is rejected before its name is recorded, so the list of names stays empty.
        EXPECT_EQ(
            result.error().message(),
            "Source component 'y2' must be a parameter, a derived variable, or a writable geometry property "
            "that is not calculated by the model.");
        EXPECT_TRUE(analysis.fast_source_names.empty());
    }
    {
        // This model declares no independent variable, so no output times can be found. The source
        // k itself is valid, which is why its name is already stored when the error appears.
        engine::Simulation simulation(build_model("param(k, 1)\nalgvar(y)\ny = k\n"));
        simulation.solver = std::make_unique<engine::AlgebraicSolver>(1.0);
        SensitivityAnalysis analysis = fast({uniform("k", 0, 1)});
        const auto result = run_sensitivity_analysis(analysis, simulation);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "No independent variable found in simulation model.");
        EXPECT_EQ(analysis.fast_source_names, std::vector<std::string>{"k"});
        EXPECT_TRUE(analysis.fast_samples.empty());
    }
}

TEST(ExtendedFast, ADesignThatCannotBeKeptIsRefusedBeforeItsFirstRun) {
    // Two sources and frequency 8 with interference 4: curves of 65 points,
    // two target times. Besides 65 x (2 + 2) x 8 bytes of curve values and
    // table, (2 GiB - 2,080) / 56 = 38,347,885 runs fit; a repetition makes 130.
    struct Case {
        std::uint64_t interference;
        std::uint64_t repetitions;
        std::string refusal;  // empty: accepted
    };
    // 294,983 repetitions make 294,983 * 130 = 38,347,790 runs, just under the limit, and one more
    // makes 38,347,920, just over it. With interference 2^63 the curve size overflows and stays at
    // the 64-bit maximum; the curve values alone then exceed the memory, so no run fits.
    const Case cases[] = {
        {4, 294'983, ""},
        {4, 294'984,
         "Extended FAST with frequency 8, interference factor 4 and 294984 repetitions over 2 source components "
         "needs 38347920 model runs; at most 38347885 fit in memory."},
        {std::uint64_t{1} << 63, 1,
         "Extended FAST with frequency 8, interference factor 9223372036854775808 and 1 repetitions over 2 "
         "source components needs more than 18446744073709551614 model runs; at most 0 fit in memory."},
    };
    for (const Case& c : cases) {
        engine::Simulation simulation = algebraic_simulation("param(x1, 0.25)\nparam(x2, 0.5)\n", "x1 + x2");
        SensitivityAnalysis analysis =
            fast({uniform("x1", 0, 1), uniform("x2", 0, 1)}, 8, c.interference, c.repetitions);
        std::uint64_t runs = 0;
        const auto result = run_sensitivity_analysis(
            analysis, simulation, [](engine::SolverProgress) { return true; },
            [&runs](std::uint64_t done, std::uint64_t) { runs = done; });
        if (c.refusal.empty()) {
            EXPECT_TRUE(result) << c.repetitions;
            continue;
        }
        ASSERT_FALSE(result);
        const auto* error = result.error().get_if<SensitivityValidationError>();
        ASSERT_NE(error, nullptr) << result.error().debug();
        EXPECT_EQ(error->error, SensitivityValidationErrorKind::InvalidDesignSize);
        EXPECT_EQ(error->description, c.refusal);
        // No progress report may arrive, since the size is checked before the first run and before
        // samples are stored.
        EXPECT_EQ(runs, 0u);
        EXPECT_TRUE(analysis.fast_samples.empty());
    }
}

}  // namespace
}  // namespace arborix::sensitivity
