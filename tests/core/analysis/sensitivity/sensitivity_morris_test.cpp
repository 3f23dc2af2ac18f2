/*
 * Tests Morris screening from its smallest pieces up to whole analyses. The first tests check the
 * pieces alone: the orderings that bring sources together in pairs, the design rows built from
 * them, the random placement of those rows on the grid, and the statistics over collected effects.
 * Later tests pass a model with a known answer to run_sensitivity_analysis() and read names,
 * samples and results from the analysis record, which the call fills in place. The last ones cover
 * run counts, a stop, failures and refusals, and check what the record and the model hold
 * afterwards. Several tests seed the thread's random generator first so that their draws repeat.
 */
#include "core/analysis/sensitivity_morris.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/sensitivity_analysis.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/utils/random.hpp"
#include "sensitivity_test_support.hpp"

namespace arborix::sensitivity {
namespace sensitivity_morris_test {

using testing::algebraic_simulation;
using testing::build_model;
using testing::fixed_target;
using testing::uniform;

// Serves both as a sample size too large to multiply and as the value at which a run count
// saturates instead of wrapping round.
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// Builds the settings for one target, y, and runs nothing. The sources are taken by value and
// moved into the record, so a caller can reuse its own list for several analyses. Tests that need
// other targets replace them on the returned record.
SensitivityAnalysis morris(std::vector<AnalysisSource> sources, bool interactions, std::uint64_t samples = 10,
                           std::uint64_t resolution = 4) {
    SensitivityAnalysis analysis;
    analysis.method = SensitivityMethod::MorrisScreening;
    analysis.sources = std::move(sources);
    analysis.targets = {fixed_target("y")};
    analysis.morris_sample_size = samples;
    analysis.morris_resolution = resolution;
    analysis.morris_interactions = interactions;
    return analysis;
}

// --- orderings ---------------------------------------------------------------------------

TEST(MorrisOrderings, TheListedOrderings) {
    using Orderings = std::vector<std::vector<std::size_t>>;
    // With three sources the pairs are 0-2, 2-1 and 0-1. The first ordering covers two of them
    // through its neighbours, and the short second ordering supplies the one left over.
    EXPECT_EQ(morris_interaction_orderings(3), (Orderings{{0, 2, 1}, {0, 1}}));
    EXPECT_EQ(morris_interaction_orderings(4), (Orderings{{3, 0, 2, 1}, {0, 1, 3, 2}}));
    EXPECT_EQ(morris_interaction_orderings(5), (Orderings{{0, 4, 2, 3, 1}, {1, 4, 3, 0, 2}, {0, 1, 2}}));
    // Six sources have 15 pairs, and an ordering of all six has 5 neighbouring pairs, so three
    // orderings are exactly enough. The third is not spelled out here; the next test covers it
    // through its pairs.
    const Orderings six = morris_interaction_orderings(6);
    ASSERT_EQ(six.size(), 3u);
    EXPECT_EQ(six[0], (std::vector<std::size_t>{5, 4, 0, 3, 1, 2}));
    EXPECT_EQ(six[1], (std::vector<std::size_t>{0, 5, 1, 4, 2, 3}));
    // Two sources form one pair and need one ordering. With none or one there is no pair, so the
    // list is empty.
    EXPECT_EQ(morris_interaction_orderings(2), (Orderings{{0, 1}}));
    EXPECT_TRUE(morris_interaction_orderings(0).empty());
    EXPECT_TRUE(morris_interaction_orderings(1).empty());
}

// Checks the property that the interaction design rests on, for even and odd numbers of sources. A
// pair met twice would cost extra runs and count double in its mean, and a pair never met would
// have no interaction at all.
TEST(MorrisOrderings, EveryPairIsAdjacentExactlyOnceAndTheRowsAddUp) {
    for (std::size_t n = 2; n <= 40; ++n) {
        std::map<std::pair<std::size_t, std::size_t>, int> adjacent;
        std::size_t rows = 0;
        for (const auto& ordering : morris_interaction_orderings(n)) {
            // Each ordering visits distinct sources.
            EXPECT_EQ(std::set<std::size_t>(ordering.begin(), ordering.end()).size(), ordering.size()) << n;
            // Starts at 1 because each step looks back at the previous entry.
            for (std::size_t i = 1; i < ordering.size(); ++i) {
                ASSERT_LT(ordering[i], n);
                // The smaller index goes first in the key, so 2 next to 0 and 0 next to 2 count as
                // the same pair.
                ++adjacent[{std::min(ordering[i - 1], ordering[i]), std::max(ordering[i - 1], ordering[i])}];
            }
            // An ordering of k sources gives 2k rows: k + 1 for the walk that moves them one after
            // another, and k - 1 with a single later source moved alone.
            rows += morris_ordering_design(ordering, n).size();
        }
        // The keys are distinct and below n, so reaching the number of possible pairs means that
        // none is missing. The loop after it shows that none is repeated.
        EXPECT_EQ(adjacent.size(), n * (n - 1) / 2) << n;
        for (const auto& [pair, count] : adjacent)
            EXPECT_EQ(count, 1) << n << ": " << pair.first << "," << pair.second;
        // For n = 5 the orderings have 5, 5 and 3 sources, which gives 2 x 13 = 26 = 5 x 5 + 1
        // rows. For n = 4 there are two of 4 sources, which gives 2 x 8 = 16 = 4 x 4 rows.
        EXPECT_EQ(rows, n % 2 == 0 ? n * n : n * n + 1) << n;
    }
}

TEST(MorrisDesign, ClassicAndOrderingDesignsMoveOneSourceAtATime) {
    // Each row keeps the moves of the rows before it and adds one more, so two neighbouring rows
    // differ in a single source and their outputs give that source's effect.
    EXPECT_EQ(morris_classic_design(2), (MorrisDesign{{0, 0}, {1, 0}, {1, 1}}));
    // Each neighbouring pair of the ordering gets all four corners it needs. For sources 0 and 2
    // these are row 0 (neither moved), row 1 (only 0), row 4 (only 2) and row 2 (both). For
    // sources 2 and 1 they are rows 1, 2, 5 and 3.
    const std::vector<std::size_t> ordering{0, 2, 1};
    // Rows 0..3 move 0, then 2, then 1; rows 4 and 5 are rows 0 and 1 with
    // sources 2 and 1 moved alone.
    EXPECT_EQ(morris_ordering_design(ordering, 3),
              (MorrisDesign{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {1, 1, 0}}));
}

TEST(MorrisDesign, SettingsAndRunCounts) {
    // Sample sizes below 2 are raised to 2 instead of being refused, and the same holds for the
    // grid levels further down.
    for (const std::uint64_t size : {0u, 1u, 2u}) EXPECT_EQ(morris_sample_count(size), 2u);
    EXPECT_EQ(morris_sample_count(7), 7u);
    for (const std::uint64_t resolution : {0u, 1u, 2u}) EXPECT_EQ(morris_grid_levels(resolution), 2u);
    EXPECT_EQ(morris_step(2), 1.0);
    // The step for L levels is L / (2 (L - 1)): 4 / 6 for four levels and 2 / 2 = 1 for two.
    EXPECT_EQ(morris_step(4), 4.0 / 6.0);
    struct Case {
        std::uint64_t r, n;
        bool interactions;
        std::uint64_t runs;
    };
    // The expected counts multiply r by the rows of one design: 5 x (3 + 1) = 20 without
    // interactions, 5 x (9 + 1) = 50 and 5 x 16 = 80 with them. A single source has no pair, so it
    // falls back to 5 x 2. In the last two cases the product does not fit 64 bits and the count
    // stays at the largest value.
    const Case cases[] = {
        {5, 3, false, 20}, {5, 3, true, 50}, {5, 4, true, 80},       {5, 0, false, 5},
        {5, 0, true, 0},   {5, 1, true, 10}, {most, 3, false, most}, {most / 2, 4, true, most},
    };
    for (const auto& c : cases)
        EXPECT_EQ(morris_run_count(c.r, c.n, c.interactions), c.runs) << c.r << " " << c.n;
}

// Places the same small design at random 200 times per resolution and checks where its columns
// land. A column may take just two values, one step apart, because an effect is computed from one
// move of known size.
TEST(MorrisDesign, RandomisedColumnsTakeTwoGridCoordinatesOneStepApart) {
    utils::seed_thread_rng(11);
    struct Case {
        std::uint64_t levels;
        std::set<std::pair<double, double>> allowed;  // (low, high) coordinates of a column
    };
    // With four levels the step is 2/3, so a column can run between 0 and 2/3 or between 1/3 and
    // 1. With three levels the step is 3/4 and only a low end of 0 keeps the high end within 1.
    // One level behaves as two.
    const Case cases[] = {
        {2, {{0.0, 1.0}}},
        {1, {{0.0, 1.0}}},
        {3, {{0.0, 0.75}}},
        {4, {{0.0, 2.0 / 3.0}, {1.0 / 3.0, 1.0}}},
    };
    for (const auto& c : cases) {
        std::set<std::pair<double, double>> seen;
        int up = 0;
        int down = 0;
        for (int draw = 0; draw < 200; ++draw) {
            MorrisDesign design = morris_classic_design(3);
            randomise_morris_trajectory(design, c.levels);
            for (std::size_t j = 0; j < 3; ++j) {
                // In the classic design source j moves once, so its column holds one value down to
                // row j and the other from row j + 1 on. Comparing these two with the first and
                // last rows checks that the column keeps its shape.
                const double before = design[j][j];  // the column moves between rows j and j + 1
                const double after = design[j + 1][j];
                EXPECT_EQ(design[0][j], before);
                EXPECT_EQ(design[3][j], after);
                (after > before ? up : down) += 1;
                const auto low_high = std::make_pair(std::min(before, after), std::max(before, after));
                // The lookup compares doubles exactly, so a coordinate that is off by one rounding
                // step already fails here.
                EXPECT_TRUE(c.allowed.contains(low_high)) << c.levels << ": " << before << " " << after;
                // The difference of two rounded coordinates need not equal the rounded step
                // exactly, hence the small tolerance.
                EXPECT_NEAR(std::fabs(after - before), morris_step(morris_grid_levels(c.levels)), 1e-15);
                seen.insert(low_high);
            }
        }
        // Every allowed pair must also turn up. A placement that always chose the lowest start
        // would pass the checks inside the loop and fail this one.
        EXPECT_EQ(seen, c.allowed) << c.levels;
        // Both directions, about equally often.
        EXPECT_GT(up, 200);
        // Each case makes 200 x 3 = 600 moves, so about 300 are expected in each direction and 200
        // leaves a wide margin for chance.
        EXPECT_GT(down, 200);
    }
    // A design without rows has no first row to take a column count from, and must come back as it
    // is.
    MorrisDesign empty;
    randomise_morris_trajectory(empty, 4);
    EXPECT_TRUE(empty.empty());
    // One row without columns is what a design looks like when there is no source to move.
    MorrisDesign no_columns(1);
    randomise_morris_trajectory(no_columns, 4);
    EXPECT_TRUE(no_columns[0].empty());
}

// --- statistics --------------------------------------------------------------------------

TEST(MorrisStatistics, MeanAbsoluteMeanAndSampleDeviation) {
    // Two sources, two times and room for interactions, which for two sources means one pair.
    MorrisTargetEffects effects(2, 2, true);
    // Used as the second output of the differences, so an effect here is the first output divided
    // by the step: 1.0 / 0.5 = 2, -2.0 / 0.5 = -4 and 4.0 / 0.5 = 8. Their deviations from the
    // mean 2 are 0, -6 and 6, and 72 / (3 - 1) = 36 gives the sample deviation 6.
    const std::vector<double> zero{0.0, 0.0};
    // Source 0: effects 2, -4 and 8 at time 0 (mean 2, |mean| 14/3, sd 6);
    // 1, 1, 1 at time 1.
    effects.add_effect(0, std::vector{1.0, 0.5}, zero, 0.5);
    effects.add_effect(0, std::vector{-2.0, 0.5}, zero, 0.5);
    effects.add_effect(0, std::vector{4.0, 0.5}, zero, 0.5);
    // Source 1: one effect (sd 0); steps too small or not finite add nothing.
    effects.add_effect(1, std::vector{3.0, 3.0}, zero, 1.0);
    // Divided by this step, a difference of 3 would become an effect of 3e17 and swamp the mean of
    // the source.
    effects.add_effect(1, std::vector{3.0, 3.0}, zero, 1e-17);
    effects.add_effect(1, std::vector{3.0, 3.0}, zero, std::numeric_limits<double>::quiet_NaN());
    // Interactions of two samples at time 0: 6 and 2 (mean over r = 4: 2).
    effects.add_interaction(0, 1, std::vector{7.0, 0.0}, std::vector{1.0, 0.0}, std::vector{0.0, 0.0}, zero,
                            1.0, 1.0);
    // An interaction is both moved, less each moved alone, plus neither moved, divided by both
    // steps: 7 - 1 - 0 + 0 = 6 above and 2 here. The sources are named in the other order but add
    // to the same pair.
    effects.add_interaction(1, 0, std::vector{2.0, 0.0}, zero, zero, zero, 1.0, 1.0);
    effects.add_interaction(1, 0, std::vector{2.0, 0.0}, zero, zero, zero, 0.0, 1.0);  // skipped

    // The 4 divides the interaction sums: (6 + 2) / 4 = 2. Effects are divided by their own count
    // instead, which is why source 0 has the mean 6 / 3 = 2 and not 6 / 4.
    const MorrisTargetStatistics stats = morris_statistics(effects, 4);
    ASSERT_EQ(stats.effects.size(), 2u);
    EXPECT_EQ(stats.effects[0].mu, (std::vector<double>{2.0, 1.0}));
    EXPECT_DOUBLE_EQ(stats.effects[0].mu_star[0], 14.0 / 3.0);
    EXPECT_DOUBLE_EQ(stats.effects[0].sigma[0], 6.0);
    EXPECT_EQ(stats.effects[0].sigma[1], 0.0);
    EXPECT_EQ(stats.effects[1].mu, (std::vector<double>{3.0, 3.0}));
    // A single effect would need a division by 1 - 1 = 0 for its sample deviation, so the
    // deviation is defined as 0.
    EXPECT_EQ(stats.effects[1].sigma, (std::vector<double>{0.0, 0.0}));
    ASSERT_EQ(stats.interactions.size(), 1u);
    EXPECT_EQ(stats.interactions[0], (std::vector<double>{2.0, 0.0}));

    // No effects: zeros; effects that are not finite: zeros.
    MorrisTargetEffects none(1, 1, false);
    // The step is valid here and the infinite output makes the effect infinite. The statistics
    // must turn that into 0 and not pass on an infinity or a NaN.
    none.add_effect(0, std::vector{std::numeric_limits<double>::infinity()}, std::vector{0.0}, 1.0);
    const MorrisTargetStatistics zeros = morris_statistics(none, 2);
    EXPECT_EQ(zeros.effects[0].mu, std::vector<double>{0.0});
    EXPECT_EQ(zeros.effects[0].mu_star, std::vector<double>{0.0});
    EXPECT_EQ(zeros.effects[0].sigma, std::vector<double>{0.0});
    EXPECT_TRUE(zeros.interactions.empty());
}

// --- analytic answers --------------------------------------------------------------------

// y = 2 x1 - 3 x2 + 0.5 x3 over ranges of widths 2, 5 and 10: every
// elementary effect per unit of coordinate is a_i (max - min).
TEST(MorrisScreening, LinearModelGivesTheSlopesTimesTheRanges) {
    const std::vector<double> slopes{2.0, -3.0, 0.5};
    const std::vector<std::pair<double, double>> ranges{{1.0, 3.0}, {-1.0, 4.0}, {0.0, 10.0}};
    // Both designs must give the same effects, so the model is run through each of them.
    for (const bool interactions : {false, true}) {
        utils::seed_thread_rng(3);
        // The parameters start at 0, which lies outside the range of x1. If a starting value
        // slipped into the samples in place of a drawn one, the range check below would catch it.
        engine::Simulation simulation =
            algebraic_simulation("param(x1, 0)\nparam(x2, 0)\nparam(x3, 0)\n", "2 * x1 - 3 * x2 + 0.5 * x3");
        // The helper's 10 samples of three sources make 10 x (3 + 1) = 40 runs, or 10 x (9 + 1) =
        // 100 with interactions.
        SensitivityAnalysis analysis =
            morris({uniform("x1", 1, 3), uniform("x2", -1, 4), uniform("x3", 0, 10)}, interactions);
        ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
        ASSERT_EQ(analysis.morris_results.size(), 1u);
        const MorrisTargetResult& result = analysis.morris_results[0];
        EXPECT_EQ(result.target, "y");
        EXPECT_EQ(result.times, (std::vector<double>{0.0, 1.0}));
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string name = "x" + std::to_string(i + 1);
            // This gives 2 x 2 = 4, -3 x 5 = -15 and 0.5 x 10 = 5.
            const double expected = slopes[i] * (ranges[i].second - ranges[i].first);
            const MorrisEffectSeries& series = result.effects.at(name);
            ASSERT_EQ(series.mu.size(), 2u);
            // The equation does not contain time, so both output times must show the same numbers.
            // The mean keeps the sign of the slope and mu_star drops it, and the deviation is mere
            // rounding because a linear model has the same effect everywhere.
            for (std::size_t m = 0; m < 2; ++m) {
                EXPECT_NEAR(series.mu[m], expected, 1e-12 * std::fabs(expected)) << name;
                EXPECT_NEAR(series.mu_star[m], std::fabs(expected), 1e-12 * std::fabs(expected)) << name;
                EXPECT_LT(series.sigma[m], 1e-12 * std::fabs(expected)) << name;
            }
        }
        EXPECT_EQ(result.interactions.size(), interactions ? 3u : 0u);
        for (const auto& pair : result.interactions) {
            // The expected value is 0, so the tolerance has to be absolute. A linear model has no
            // interactions.
            for (const double v : pair.values) EXPECT_NEAR(v, 0.0, 1e-9) << pair.source_a << pair.source_b;
        }
        // The samples are source values inside the ranges, one row per run.
        EXPECT_EQ(analysis.morris_samples.size(), interactions ? 100u : 40u);
        for (const auto& row : analysis.morris_samples) {
            ASSERT_EQ(row.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_GE(row[i], ranges[i].first);
                EXPECT_LE(row[i], ranges[i].second);
            }
        }
        EXPECT_EQ(analysis.morris_source_names, (std::vector<std::string>{"x1", "x2", "x3"}));
    }
}

// y = x1 x2 (+ the others alone): the pair's interaction is the product of
// the two ranges; every other pair's is 0.
TEST(MorrisScreening, ProductGivesThePairsInteraction) {
    struct Case {
        std::size_t sources;
        std::string equation;
    };
    // Odd and even numbers of sources take differently shaped orderings, so both are covered. The
    // added terms give x3, x4 and x5 effects of their own, which must not leak into an
    // interaction.
    const Case cases[] = {{3, "x1 * x2 + x3"}, {4, "x1 * x2 + x3 - 2 * x4"}, {5, "x1 * x2 + x3 + x4 + x5"}};
    for (const auto& c : cases) {
        utils::seed_thread_rng(5);
        std::string parameters;
        std::vector<AnalysisSource> sources;
        for (std::size_t i = 1; i <= c.sources; ++i) {
            parameters += "param(x" + std::to_string(i) + ", 0)\n";
            // Each source gets a different lower end, so the widths are 3, 4, 5 and so on, and a
            // mix-up of two sources would change the expected product.
            sources.push_back(uniform("x" + std::to_string(i), -1.0 * static_cast<double>(i), 2.0));
        }
        engine::Simulation simulation = algebraic_simulation(parameters, c.equation);
        // Four samples are enough, since the interaction of a plain product is the same at every
        // point of the grid and does not depend on the draws.
        SensitivityAnalysis analysis = morris(sources, true, 4);
        ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
        const auto& interactions = analysis.morris_results.at(0).interactions;
        ASSERT_EQ(interactions.size(), c.sources * (c.sources - 1) / 2);
        // Runs along with the two loops through the pairs in the order 1-2, 1-3, ..., 2-3, ...,
        // which is the order the results must have.
        std::size_t pair = 0;
        for (std::size_t i = 0; i < c.sources; ++i) {
            for (std::size_t j = i + 1; j < c.sources; ++j, ++pair) {
                EXPECT_EQ(interactions[pair].source_a, "x" + std::to_string(i + 1));
                EXPECT_EQ(interactions[pair].source_b, "x" + std::to_string(j + 1));
                // Ranges (-1, 2) and (-2, 2): widths 3 and 4.
                const double expected = i == 0 && j == 1 ? 12.0 : 0.0;
                for (const double v : interactions[pair].values) EXPECT_NEAR(v, expected, 1e-9) << c.equation;
            }
        }
    }
}

// The g-function of Sobol' with a = (0, 1, 4.5, 9, 99, 99, 99, 99): the
// importance falls with a_i, the last four are nearly inert.
TEST(MorrisScreening, SobolGFunctionRanksTheSourcesByTheirCoefficients) {
    // On the four-level grid abs(4 x - 2) is 2 at the ends and 2/3 at the inner points, so each
    // step of 2/3 changes it by 4/3. The effect of a factor is therefore 2 / (1 + a) in size,
    // times the other factors: 2, 1, about 0.36, 0.2 and then 0.02.
    const std::vector<double> a{0, 1, 4.5, 9, 99, 99, 99, 99};
    std::string parameters;
    std::string equation;
    std::vector<AnalysisSource> sources;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string name = "x" + std::to_string(i + 1);
        parameters += "param(" + name + ", 0.5)\n";
        // Puts the product sign between factors and none before the first.
        if (!equation.empty()) equation += " * ";
        equation += fmt::format("((abs(4 * {} - 2) + {}) / (1 + {}))", name, a[i], a[i]);
        sources.push_back(uniform(name, 0.0, 1.0));
    }
    // Several seeds show that the ranking does not hang on one lucky set of trajectories.
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
        utils::seed_thread_rng(seed);
        engine::Simulation simulation = algebraic_simulation(parameters, equation);
        SensitivityAnalysis analysis = morris(sources, false, 20, 4);
        ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
        const auto& effects = analysis.morris_results.at(0).effects;
        // The comparison uses mu_star because the effects change sign: a step from 0 to 2/3 lowers
        // a factor and one from 1/3 to 1 raises it, so they can cancel in mu.
        const auto mu_star = [&](int i) { return effects.at("x" + std::to_string(i)).mu_star[0]; };
        EXPECT_GT(mu_star(1), mu_star(2)) << seed;
        EXPECT_GT(mu_star(2), mu_star(3)) << seed;
        EXPECT_GT(mu_star(3), mu_star(4)) << seed;
        // The last four share one coefficient, so their order among themselves is left to chance
        // and each is compared with x4 alone.
        for (int i = 5; i <= 8; ++i) EXPECT_GT(mu_star(4), mu_star(i)) << seed << " x" << i;
    }
}

// --- runs, stops and failures ------------------------------------------------------------

struct Progress {
    // One (done, total) pair per call of the progress callback, in the order of the calls.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

// Checks that the total announced to the progress callback, the number of its calls and the number
// of kept samples all agree with the run count formula, including the cases with few or no
// sources.
TEST(MorrisScreening, RunCountsAnnouncedAndMade) {
    struct Case {
        std::size_t sources;
        bool interactions;
        std::uint64_t sample_size;
        std::uint64_t runs;
    };
    const Case cases[] = {
        {3, false, 5, 20},                    // r (n + 1)
        {3, true, 5, 50},                     // r (n^2 + 1)
        {4, true, 5, 80},                     // r n^2
        {1, true, 5, 10},                     // one source with interactions: the classic design
        {2, false, 0, 6},                     // sample size 0 acts as 2
        {2, false, 1, 6},  {0, false, 3, 3},  // no source: one design point per sample
        {0, true, 3, 0},                      // no source, interactions: no run
    };
    for (const auto& c : cases) {
        // The model has four parameters in every case, and just the first c.sources of them are
        // varied.
        engine::Simulation simulation = algebraic_simulation(
            "param(x1, 0)\nparam(x2, 0)\nparam(x3, 0)\nparam(x4, 0)\n", "x1 + x2 + x3 + x4");
        std::vector<AnalysisSource> sources;
        for (std::size_t i = 1; i <= c.sources; ++i)
            sources.push_back(uniform("x" + std::to_string(i), 0, 1));
        SensitivityAnalysis analysis = morris(sources, c.interactions, c.sample_size);
        // Shared, so that the callback and the test work on one list even if the callback is
        // copied.
        auto progress = std::make_shared<Progress>();
        ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation, {},
                                             [progress](std::uint64_t done, std::uint64_t total) {
                                                 progress->reports.emplace_back(done, total);
                                             }));
        ASSERT_EQ(progress->reports.size(), c.runs) << c.sources << " " << c.interactions;
        for (std::size_t k = 0; k < progress->reports.size(); ++k) {
            // Progress is reported once a run is counted, so the first report is 1 and the last
            // equals the total.
            EXPECT_EQ(progress->reports[k], std::make_pair(std::uint64_t{k + 1}, c.runs));
        }
        EXPECT_EQ(analysis.morris_samples.size(), c.runs);
        // The target gets its result entry even when the design has no run at all.
        ASSERT_EQ(analysis.morris_results.size(), 1u);
        const MorrisTargetResult& result = analysis.morris_results[0];
        EXPECT_EQ(result.effects.size(), c.sources);
        // For no source the subtraction wraps round, but the product with 0 is still 0. One source
        // also gives 0.
        EXPECT_EQ(result.interactions.size(), c.interactions ? c.sources * (c.sources - 1) / 2 : 0u);
    }
}

TEST(MorrisScreening, ResolutionTwoUsesTheEndsOfEachRange) {
    engine::Simulation simulation = algebraic_simulation("param(x1, 0)\nparam(x2, 0)\n", "x1 + x2");
    // The resolution passed is 1, which acts as 2. The step is then 1, so a coordinate is 0 or 1
    // and stands for the lower or the upper end of the range.
    SensitivityAnalysis analysis = morris({uniform("x1", 3, 7), uniform("x2", -1, 1)}, false, 3, 1);
    ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
    for (const auto& row : analysis.morris_samples) {
        // The comparison is exact: mapping the coordinate 1 must give back the maximum itself,
        // without rounding.
        EXPECT_TRUE(row[0] == 3.0 || row[0] == 7.0) << row[0];
        EXPECT_TRUE(row[1] == -1.0 || row[1] == 1.0) << row[1];
    }
    // Effects per unit of coordinate: the widths.
    EXPECT_DOUBLE_EQ(analysis.morris_results[0].effects.at("x1").mu_star[0], 4.0);
    EXPECT_DOUBLE_EQ(analysis.morris_results[0].effects.at("x2").mu_star[0], 2.0);
}

// The coordinate of x1 still moves while its value stays at 2. Effects are taken per unit of
// coordinate, so the result is 0 / step = 0; dividing by the change in value would give 0 / 0.
TEST(MorrisScreening, ASourceOfOneValueStillGivesEffectsOfZero) {
    engine::Simulation simulation = algebraic_simulation("param(x1, 0)\nparam(x2, 0)\n", "5 * x1 + x2");
    SensitivityAnalysis analysis = morris({uniform("x1", 2, 2), uniform("x2", 0, 1)}, false);
    ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
    const auto& effects = analysis.morris_results[0].effects;
    EXPECT_EQ(effects.at("x1").mu_star, (std::vector<double>{0.0, 0.0}));
    EXPECT_NEAR(effects.at("x2").mu[0], 1.0, 1e-12);
}

// A stop counts as success, so a caller recognises it by the empty results. The names and the
// design points reached so far stay in the record, and the parameters get their starting values
// back.
TEST(MorrisScreening, StopInTheSecondSampleKeepsNamesAndSamplesOnly) {
    engine::Simulation simulation = algebraic_simulation("param(x1, 0.25)\nparam(x2, 0.5)\n", "x1 + x2");
    SensitivityAnalysis analysis = morris({uniform("x1", 0, 1), uniform("x2", 0, 1)}, false);
    // Links the two callbacks: the progress callback stores the number of finished runs and the
    // stop check reads it. Two sources make 3 runs per sample, so the value 3 marks the end of the
    // first sample.
    auto runs = std::make_shared<std::uint64_t>(0);
    // The stop check answers true during run 4, the first of the second sample.
    auto check = [runs](engine::SolverProgress) { return *runs == 3; };
    ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation, check,
                                         [runs](std::uint64_t done, std::uint64_t) { *runs = done; }));
    // Three finished runs and the stopped one, so a design point is kept before its run is over.
    EXPECT_EQ(analysis.morris_samples.size(), 4u);
    EXPECT_TRUE(analysis.morris_results.empty());
    EXPECT_EQ(analysis.morris_source_names, (std::vector<std::string>{"x1", "x2"}));
    EXPECT_EQ(testing::parameter_value(simulation.model, "x1"), 0.25);
    EXPECT_EQ(testing::parameter_value(simulation.model, "x2"), 0.5);
}

TEST(MorrisScreening, AFailedRunEndsTheDesignWithItsError) {
    engine::Simulation simulation = testing::decay_simulation(3);
    // One source makes 2 runs per sample, so the whole design would have 10 x 2 = 20 runs.
    SensitivityAnalysis analysis = morris({uniform("k", 0.1, 1.0)}, false);
    analysis.targets = {fixed_target("y")};
    analysis.morris_results.push_back({});  // an earlier result is cleared
    const auto result = run_sensitivity_analysis(analysis, simulation);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "solver broke");
    // The rows kept up to the failure remain, although the results are empty.
    EXPECT_EQ(analysis.morris_samples.size(), 2u);
    EXPECT_TRUE(analysis.morris_results.empty());
    EXPECT_EQ(analysis.morris_source_names, std::vector<std::string>{"k"});
    // The starting value returns to the model after a failed run as well.
    EXPECT_EQ(testing::parameter_value(simulation.model, "k"), 0.5);
}

// The cases fail at successive stages, and the source names show how far each got: they are still
// empty when a source is unknown and already filled when the time range cannot be found.
TEST(MorrisScreening, ResolutionFailuresComeBeforeAnyRun) {
    {
        engine::Simulation simulation = testing::decay_simulation();
        SensitivityAnalysis analysis = morris({uniform("missing", 0, 1)}, false);
        const auto result = run_sensitivity_analysis(analysis, simulation);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Source component 'missing' does not exist.");
        EXPECT_TRUE(analysis.morris_source_names.empty());
    }
    {
        engine::Simulation simulation = testing::decay_simulation();
        SensitivityAnalysis analysis = morris({uniform("k", 0, 1)}, false);
        analysis.targets[0].enabled = false;
        const auto result = run_sensitivity_analysis(analysis, simulation);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "No enabled target components specified.");
    }
    {
        // The model declares no independent variable, so there is no time range to place the
        // target's times in.
        engine::Simulation simulation(build_model("param(k, 1)\nalgvar(y)\ny = k\n"));
        // A solver is supplied, so it is the missing variable that stops this analysis.
        simulation.solver = std::make_unique<engine::AlgebraicSolver>(1.0);
        SensitivityAnalysis analysis = morris({uniform("k", 0, 1)}, false);
        const auto result = run_sensitivity_analysis(analysis, simulation);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "No independent variable found in simulation model.");
        EXPECT_EQ(analysis.morris_source_names, std::vector<std::string>{"k"});
        EXPECT_TRUE(analysis.morris_samples.empty());
    }
}

// A target without times must not fail the analysis or shift the others. It keeps its place in the
// results with the usual sources and pairs, and each series is empty.
TEST(MorrisScreening, ATargetWithoutTimesHasEmptySeries) {
    engine::Simulation simulation = algebraic_simulation("param(x1, 0)\nparam(x2, 0)\n", "x1 * x2");
    SensitivityAnalysis analysis = morris({uniform("x1", 0, 1), uniform("x2", 0, 1)}, true, 2);
    SensitivityTarget none = fixed_target("y");
    none.interval_type = TargetIntervalType::DataColumn;  // an empty timeline
    analysis.targets = {none, fixed_target("y")};
    ASSERT_TRUE(run_sensitivity_analysis(analysis, simulation));
    ASSERT_EQ(analysis.morris_results.size(), 2u);
    const MorrisTargetResult& empty = analysis.morris_results[0];
    EXPECT_TRUE(empty.times.empty());
    ASSERT_EQ(empty.effects.size(), 2u);
    EXPECT_TRUE(empty.effects.at("x1").mu.empty());
    ASSERT_EQ(empty.interactions.size(), 1u);
    EXPECT_TRUE(empty.interactions[0].values.empty());
    // Results follow the order of the targets, and the second still has its times 0 and 1.
    EXPECT_EQ(analysis.morris_results[1].times.size(), 2u);
}

TEST(MorrisScreening, ADesignThatCannotBeKeptIsRefusedBeforeItsFirstRun) {
    // Two sources: each kept design point costs 2 x 8 + 40 bytes, so
    // 2 GiB / 56 = 38,347,922 runs fit, and a sample size makes 3 runs.
    struct Case {
        std::uint64_t sample_size;
        std::string refusal;  // empty: accepted
    };
    // The limit falls between the first two cases: 12,782,640 x 3 = 38,347,920 runs fit, while one
    // more sample makes 38,347,923, one too many. In the last case the count has saturated, so the
    // exact number is unknown and the text says "more than" instead.
    const Case cases[] = {
        {12'782'640, ""},
        {12'782'641,
         "Morris screening with sample size 12782641 and 2 source components needs 38347923 model runs; at most "
         "38347922 fit in memory."},
        {1'000'000'000'000'000,
         "Morris screening with sample size 1000000000000000 and 2 source components needs 3000000000000000 "
         "model runs; at most 38347922 fit in memory."},
        {most,
         "Morris screening with sample size 18446744073709551615 and 2 source components needs more than "
         "18446744073709551614 model runs; at most 38347922 fit in memory."},
    };
    for (const Case& c : cases) {
        engine::Simulation simulation = algebraic_simulation("param(x1, 0)\nparam(x2, 0)\n", "x1 + x2");
        SensitivityAnalysis analysis =
            morris({uniform("x1", 0, 1), uniform("x2", 0, 1)}, false, c.sample_size);
        // Stays 0 unless a run is reported, which is how the test sees that a refusal came before
        // the first run.
        std::uint64_t runs = 0;
        // Accepted designs are stopped at their first run.
        const auto result = run_sensitivity_analysis(
            analysis, simulation, [](engine::SolverProgress) { return true; },
            [&runs](std::uint64_t done, std::uint64_t) { runs = done; });
        if (c.refusal.empty()) {
            // A stopped analysis answers success, so an accepted design is tested without making
            // its millions of runs.
            EXPECT_TRUE(result) << c.sample_size;
            continue;
        }
        ASSERT_FALSE(result) << c.sample_size;
        const auto* error = result.error().get_if<SensitivityValidationError>();
        // Has to end the test on a null pointer, because the next lines read through it.
        ASSERT_NE(error, nullptr) << result.error().debug();
        EXPECT_EQ(error->error, SensitivityValidationErrorKind::InvalidDesignSize);
        EXPECT_EQ(error->description, c.refusal);
        EXPECT_EQ(runs, 0u);
        EXPECT_TRUE(analysis.morris_samples.empty());
    }
}

}  // namespace
}  // namespace arborix::sensitivity
