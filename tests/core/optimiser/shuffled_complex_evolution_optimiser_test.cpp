/*
 * Runs the shuffled complex evolution optimiser on small objectives and checks its recorded
 * evaluations, error messages and final best point. Most tests configure an optimiser with
 * accuracy, evaluation limit and number of complexes, add variables, set an objective and then
 * call optimise(). Throughout, n is the number of enabled variables, p the number of complexes, m
 * = 2n + 1 the points per complex and s = p m the population. The random draws come from a
 * generator shared by the whole thread, so a test that depends on particular draws must seed it
 * before optimise().
 */
#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/utils/random.hpp"
#include "test_objectives.hpp"

namespace arborix::optimiser {
namespace shuffled_complex_evolution_optimiser_test {

using testing::add_variable;
using testing::objective;
using testing::StopRequest;

using Point = std::vector<double>;
// Serves both as an invalid bound in Validation and as an objective value in
// NaNObjectivesDoNotFail.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// An empty optional means that the variable has no bound on that side.
struct Bounds {
    std::optional<double> minimum;
    std::optional<double> maximum;
    bool enabled = true;
};

TEST(ShuffledComplexEvolutionOptimiser, Validation) {
    struct Case {
        std::vector<Bounds> variables;
        std::uint64_t complexes;
        const char* expected;  // null: valid
    };
    // The expected messages also fix the order of the checks: {5, 5} with 0 complexes must report
    // the bounds, so the variables are examined before the number of complexes. Equal bounds and a
    // NaN bound count as "not smaller".
    const Case cases[] = {
        {{{0.0, 1.0}}, 2, nullptr},
        {{{5.0, 5.0}}, 2, "The optimiser variable minima should be smaller than the maxima."},
        {{{6.0, 5.0}}, 2, "The optimiser variable minima should be smaller than the maxima."},
        {{{nan, 5.0}}, 2, "The optimiser variable minima should be smaller than the maxima."},
        {{{std::nullopt, 5.0}},
         2,
         "All optimiser variables should have a minimum and maximum value for this optimiser."},
        {{{0.0, std::nullopt}},
         2,
         "All optimiser variables should have a minimum and maximum value for this optimiser."},
        // Variables are checked one after another, both checks each.
        {{{5.0, 5.0}, {std::nullopt, std::nullopt}},
         2,
         "The optimiser variable minima should be smaller than the maxima."},
        {{{std::nullopt, 1.0}, {5.0, 5.0}},
         2,
         "All optimiser variables should have a minimum and maximum value for this optimiser."},
        // Disabled variables are not looked at.
        {{{std::nullopt, std::nullopt, false}, {0.0, 1.0}}, 2, nullptr},
        {{{0.0, 1.0}}, 0, "Invalid number of complexes."},
        {{{5.0, 5.0}}, 0, "The optimiser variable minima should be smaller than the maxima."},
        // A population too large to count.
        {{{0.0, 1.0}}, std::numeric_limits<std::uint64_t>::max() / 2, "Invalid number of complexes."},
    };
    for (const Case& c : cases) {
        // A limit of 1 keeps the valid cases short, since the initial population alone already
        // exceeds it.
        ShuffledComplexEvolutionOptimiser optimiser(1e-5, 1, c.complexes);
        // Initial values are not needed by this optimiser.
        for (const Bounds& b : c.variables)
            add_variable(optimiser, std::nullopt, b.minimum, b.maximum, b.enabled);
        optimiser.set_objective(objective([](const Point& x) { return x[0]; }));
        const auto result = optimiser.optimise();
        if (c.expected == nullptr) {
            EXPECT_TRUE(result) << result.error().message();
        } else {
            // A failed ASSERT leaves the whole test, so the cases after it do not run; it is
            // needed here because error() may only be read when there is no value.
            ASSERT_FALSE(result) << c.expected;
            EXPECT_EQ(result.error().message(), c.expected);
            // A count of 0 shows that the settings are rejected before the objective is called at
            // all.
            EXPECT_EQ(optimiser.evaluation_count(), 0u);
        }
    }
    ShuffledComplexEvolutionOptimiser none(1e-5, 100, 0);
    add_variable(none, std::nullopt, 0.0, 1.0);
    none.set_objective(objective([](const Point& x) { return x[0]; }));
    const auto result = none.optimise();
    ASSERT_FALSE(result);
    // Besides the text, the error must keep its concrete type and kind, so that callers can tell
    // it apart without parsing the message.
    ASSERT_TRUE(result.error().is<ShuffledComplexEvolutionOptimiserError>());
    EXPECT_EQ(result.error().get_if<ShuffledComplexEvolutionOptimiserError>()->error,
              ShuffledComplexEvolutionOptimiserErrorKind::InvalidNumberOfComplexes);
}

// Position i of m is drawn with probability 2 (m - i) / (m (m + 1)); over an
// even grid of u each position takes its share to within the grid spacing.
TEST(ShuffledComplexEvolutionOptimiser, SubComplexPositionsFavourBetterPoints) {
    const std::size_t grid = 200000;
    for (std::size_t m : {3u, 5u, 9u, 21u, 101u}) {
        std::vector<std::size_t> counts(m, 0);
        for (std::size_t k = 0; k < grid; ++k) {
            // The midpoints (k + 0.5) / grid stay strictly between 0 and 1, so neither end of the
            // range is touched here; the ends are tested separately below.
            const std::size_t position = sub_complex_position(m, (static_cast<double>(k) + 0.5) / grid);
            ASSERT_LT(position, m);
            ++counts[position];
        }
        for (std::size_t i = 0; i < m; ++i) {
            // For m = 3 the shares are 6/12, 4/12 and 2/12, which add up to 1 and fall linearly
            // from the best position to the worst.
            const double expected = 2.0 * static_cast<double>(m - i) / static_cast<double>(m * (m + 1));
            // An interval of u can hold one grid point more or less than its exact share, an error
            // of 1 / grid; the tolerance is twice that, which leaves room for rounding.
            EXPECT_NEAR(static_cast<double>(counts[i]) / grid, expected, 2.0 / grid)
                << "m " << m << " i " << i;
        }
    }
    // Doubles just below 1 are spaced epsilon / 2 apart, so this is the largest u that a draw from
    // [0, 1) can give. Rounding there must not push the position up to m.
    const double largest_below_one = 1.0 - std::numeric_limits<double>::epsilon() / 2.0;
    for (std::size_t m = 1; m < 2000; ++m) {
        EXPECT_EQ(sub_complex_position(m, 0.0), 0u);
        EXPECT_EQ(sub_complex_position(m, largest_below_one), m - 1) << m;
    }
}

// The position table gives the formula's position for every draw: checked at
// every draw within 4096 steps of each position's threshold in exact
// arithmetic (where rounding puts the table's thresholds), at the first and
// last draws, and at random draws. m = 70001 is beyond the table (formula).
TEST(ShuffledComplexEvolutionOptimiser, PositionTableMatchesTheFormula) {
    utils::seed_thread_rng(17);
    for (std::size_t m : {3u, 5u, 21u, 41u, 65u, 101u, 1001u, 70001u}) {
        const SubComplexPositions positions(m);
        // An ASSERT inside this lambda returns only from the lambda, so the loops that call it
        // carry on after a mismatch.
        auto expect_formula = [&](std::uint64_t k) {
            // k takes the upper 53 of the 64 bits and random bits fill the lower 11, so the table
            // and the formula have to agree whatever those low bits are.
            const std::uint64_t bits = (k << 11) | (utils::thread_rng()() >> 53);
            ASSERT_EQ(positions(bits), sub_complex_position(m, utils::uniform01_from_bits(bits)))
                << "m " << m << " k " << k;
        };
        // There are 2^53 different values of k, so the last valid one is draws - 1.
        constexpr std::uint64_t draws = std::uint64_t{1} << 53;
        for (std::uint64_t k = 0; k < 4096; ++k) expect_formula(k);
        for (std::uint64_t k = draws - 4096; k < draws; ++k) expect_formula(k);
        // For m = 1001 the step is 20 and for m = 70001 it is 1400, which keeps the number of
        // thresholds near 50; up to m = 101 each threshold is visited.
        const std::size_t step = m > 200 ? m / 50 : 1;  // a sample of the thresholds of large m
        for (std::size_t i = 1; i < m; i += step) {
            // This is the summed probability of the positions before i: the sum of 2 (m - j) / (m
            // (m + 1)) over j < i. For m = 3 it gives 6/12 = 0.5 at i = 1 and 10/12 at i = 2, the
            // values of u where the position changes.
            const double exact = static_cast<double>(i) * static_cast<double>(2 * m + 1 - i) /
                                 (static_cast<double>(m) * static_cast<double>(m + 1));
            const auto centre = static_cast<std::uint64_t>(exact * 0x1p53);
            // The lower guard prevents unsigned wrap-around near 0, and the upper one keeps k
            // below 2^53, since a larger k would lose bits in the shift by 11.
            for (std::uint64_t k = centre > 4096 ? centre - 4096 : 0; k < std::min(centre + 4096, draws); ++k)
                expect_formula(k);
        }
        for (int i = 0; i < 100000; ++i) expect_formula(utils::thread_rng()() >> 11);
    }
}

// The initial population: s = p (2n + 1) points drawn in variable order before
// any evaluation, numbered 1 to s, evaluated even when the limit is smaller.
TEST(ShuffledComplexEvolutionOptimiser, InitialPopulation) {
    struct Case {
        std::vector<Bounds> variables;
        std::uint64_t complexes;
        std::size_t population;
    };
    // Only enabled variables count towards n: the second case has n = 2 despite its three
    // variables, so s = 3 * 5 = 15. The first has n = 1 and s = 2 * 3 = 6.
    const Case cases[] = {
        {{{-1.0, 1.0}}, 2, 6},
        {{{0.0, 10.0}, {5.0, 6.0, false}, {-3.0, -2.0}}, 3, 15},
    };
    for (const Case& c : cases) {
        // The points are predicted by making the same draws from the same seed, so the seeding
        // here and the one just before optimise() must match.
        utils::seed_thread_rng(11);
        std::vector<Point> expected;
        for (std::size_t i = 0; i < c.population; ++i) {
            Point point;
            for (const Bounds& b : c.variables) {
                // A disabled variable uses up no draw and has no coordinate in the point; an extra
                // draw would shift all the values after it.
                if (b.enabled) point.push_back(utils::uniform_closed(*b.minimum, *b.maximum));
            }
            expected.push_back(point);
        }

        ShuffledComplexEvolutionOptimiser optimiser(1e-5, 1, c.complexes);
        // The initial value 0.5 lies outside [-3, -2], yet the expected points consist of draws
        // alone, so initial values must not enter the population.
        for (const Bounds& b : c.variables) add_variable(optimiser, 0.5, b.minimum, b.maximum, b.enabled);
        std::size_t calls = 0;
        optimiser.set_objective(objective([&](const Point& x) {
            ++calls;
            return x[0];
        }));
        // Reseeding must come directly before the run, because the prediction above has already
        // advanced the generator.
        utils::seed_thread_rng(11);
        ASSERT_TRUE(optimiser.optimise());
        ASSERT_EQ(optimiser.evaluations().size(), c.population);
        EXPECT_EQ(calls, c.population);
        for (std::size_t i = 0; i < c.population; ++i) {
            // The values are compared exactly, as both sides come from the same draws with the
            // same bounds.
            EXPECT_EQ(optimiser.evaluations()[i].values, expected[i]);
            EXPECT_EQ(optimiser.evaluations()[i].number, i + 1);
        }
    }
}

TEST(ShuffledComplexEvolutionOptimiser, EqualObjectivesStopAtTheFirstTest) {
    ShuffledComplexEvolutionOptimiser optimiser(1e-12, 1000, 4);
    add_variable(optimiser, std::nullopt, 0.0, 1.0);
    add_variable(optimiser, std::nullopt, 0.0, 1.0);
    optimiser.set_objective(objective([](const Point&) { return -2.0; }));
    ASSERT_TRUE(optimiser.optimise());
    // With n = 2 and p = 4 the population is 4 * 5 = 20. Its spread is 0, below the accuracy of
    // 1e-12, so no evolution step follows although the limit is 1000.
    EXPECT_EQ(optimiser.evaluations().size(), 20u);
}

// Candidate centroids of a step: the mean, in ascending position order, of every
// choice of n of the complex's points other than its worst.
std::vector<Point> candidate_centroids(const std::vector<OptimiserEvaluation>& complex, std::size_t n) {
    // The complex must be sorted by ascending objective, because the last entry is left out as the
    // worst.
    const std::size_t others = complex.size() - 1;
    std::vector<Point> centroids;
    // Bit i of the mask selects point i, and only masks with n bits set are used. For n = 2 there
    // are 4 other points, hence 16 masks and 6 centroids.
    for (unsigned mask = 0; mask < (1u << others); ++mask) {
        if (static_cast<std::size_t>(__builtin_popcount(mask)) != n) continue;
        // n is both the number of coordinates and the number of points averaged.
        Point c(n, 0.0);
        for (std::size_t i = 0; i < others; ++i) {
            if (!(mask & (1u << i))) continue;
            // The replay compares reflections for exact equality, so the order of the additions
            // matters: another order could round differently and match nothing.
            for (std::size_t j = 0; j < n; ++j) c[j] += complex[i].values[j];
        }
        for (double& x : c) x /= static_cast<double>(n);
        centroids.push_back(c);
    }
    return centroids;
}

// Replays runs from their evaluation lists, without the random draws: the
// population is sorted, dealt (entry k + i p to complex k), and in each step
// the complex's worst point w gives way to the reflection 2c - w through the
// centroid c of n other points, or else the contraction w + (c - w) / 2, or
// else a random point inside the bounds, whichever comes first to improve on w.
TEST(ShuffledComplexEvolutionOptimiser, EvolutionStepsFollowTheCompetitiveRule) {
    const double lower = -3.0, upper = 3.0;
    // The sine gives several local minima and the small quadratic term makes them unequal.
    auto f = [](const Point& x) {
        double sum = 0.0;
        for (double v : x) sum += std::sin(3.0 * v) + 0.1 * v * v;
        return sum;
    };
    // These totals guard the replay itself: if one branch never occurred, its checks would have
    // passed without testing anything.
    std::size_t reflections = 0, contractions = 0, randoms = 0;  // over all runs
    for (std::size_t n : {1u, 2u}) {
        for (std::uint64_t complexes : {1u, 2u, 3u}) {
            for (std::uint64_t seed : {1u, 2u, 3u}) {
                utils::seed_thread_rng(seed);
                // The accuracy 1e-9 must stay equal to the constant in converged below, or the
                // replay would expect a different end of the run.
                ShuffledComplexEvolutionOptimiser optimiser(1e-9, 150, complexes);
                for (std::size_t j = 0; j < n; ++j) add_variable(optimiser, std::nullopt, lower, upper);
                optimiser.set_objective(objective(f));
                ASSERT_TRUE(optimiser.optimise());

                const auto& evaluations = optimiser.evaluations();
                const std::size_t p = complexes, m = 2 * n + 1, s = p * m;
                std::vector<OptimiserEvaluation> population(evaluations.begin(), evaluations.begin() + s);
                // Index of the next evaluation to be explained; the first s entries are the
                // initial population.
                std::size_t next = s;
                // Expects sorted points and compares the relative spread of best and worst:
                // objectives 1 and 2 give 2 * 1 / 3, about 0.67. The tiny term in the denominator
                // avoids 0 / 0 when both are 0.
                auto converged = [](const std::vector<OptimiserEvaluation>& sorted) {
                    const double fb = sorted.front().objective, fw = sorted.back().objective;
                    return 1e-9 >
                           2.0 * std::abs(fw - fb) / (std::abs(fb) + std::abs(fw) + 2.220446049250313e-16);
                };
                // Stability keeps equal objectives in their previous order, so that ties are dealt
                // to the same complexes as in the run.
                auto stable_sort = [](std::vector<OptimiserEvaluation>& points) {
                    std::stable_sort(points.begin(), points.end(),
                                     [](const auto& a, const auto& b) { return a.objective < b.objective; });
                };
                // Hands out the recorded evaluations in order and returns null at the end of the
                // list. A null in the middle of a step therefore means that the run broke off
                // before its pass was complete.
                auto take = [&]() -> const OptimiserEvaluation* {
                    return next < evaluations.size() ? &evaluations[next++] : nullptr;
                };
                while (next < evaluations.size()) {
                    // After next recorded evaluations the optimiser's own counter stands at next +
                    // 1, as EvaluationLimit also checks, and that counter may not exceed the limit
                    // when a pass starts.
                    ASSERT_LE(next + 1, optimiser.max_evaluations()) << "a pass starts only below the limit";
                    stable_sort(population);
                    ASSERT_FALSE(converged(population)) << "a pass starts only before convergence";
                    for (std::size_t k = 0; k < p; ++k) {
                        std::vector<OptimiserEvaluation> complex;
                        // With p = 2 and m = 3, complex 0 gets the sorted entries 0, 2 and 4 and
                        // complex 1 gets 1, 3 and 5, so good and bad points are spread over both.
                        // Each complex starts out sorted.
                        for (std::size_t i = 0; i < m; ++i) complex.push_back(population[k + i * p]);
                        for (std::size_t step = 0; step < m; ++step) {
                            const Point w = complex[m - 1].values;
                            const double fw = complex[m - 1].objective;
                            const OptimiserEvaluation* reflected = take();
                            ASSERT_NE(reflected, nullptr);
                            std::optional<Point> centroid;
                            // The list does not tell which points were drawn for the centroid, so
                            // it is recovered by trying each choice until a reflection equals the
                            // recorded point.
                            for (const Point& c : candidate_centroids(complex, n)) {
                                Point r(n);
                                // The form (c - w) + c is deliberate: 2c - w is the same in exact
                                // arithmetic but may round differently and fail the equality test.
                                for (std::size_t j = 0; j < n; ++j) r[j] = (c[j] - w[j]) + c[j];
                                if (r == reflected->values) centroid = c;
                            }
                            ASSERT_TRUE(centroid) << "evaluation " << reflected->number
                                                  << " is no reflection of the worst point";
                            const OptimiserEvaluation* replacement = reflected;
                            // The comparison is strict, so a reflection that only equals w goes on
                            // to the contraction.
                            if (reflected->objective < fw) {
                                ++reflections;
                            } else {
                                const OptimiserEvaluation* contracted = take();
                                ASSERT_NE(contracted, nullptr);
                                Point expected(n);
                                for (std::size_t j = 0; j < n; ++j) {
                                    // The contraction lies halfway from w to the centroid: w = 2
                                    // and c = 1 reflect to 0 and contract to 1.5.
                                    expected[j] = ((*centroid)[j] - w[j]) * 0.5 + w[j];
                                }
                                ASSERT_EQ(contracted->values, expected);
                                replacement = contracted;
                                if (contracted->objective < fw) {
                                    ++contractions;
                                } else {
                                    // The random point replaces w without a comparison with fw, so
                                    // the worst objective of a complex can rise in this branch.
                                    replacement = take();
                                    ASSERT_NE(replacement, nullptr);
                                    for (double x : replacement->values) {
                                        ASSERT_GE(x, lower);
                                        ASSERT_LE(x, upper);
                                    }
                                    ++randoms;
                                }
                            }
                            complex[m - 1] = *replacement;
                            // Sorting after each replacement puts the new worst point last, where
                            // the next step looks for it.
                            stable_sort(complex);
                        }
                        // The points return to the slots they were dealt from. Complexes share no
                        // slots, so the order in which they evolve does not affect what the others
                        // receive in this pass.
                        for (std::size_t i = 0; i < m; ++i) population[k + i * p] = complex[i];
                    }
                }
                // The loop ended at a pass boundary, by the limit or by convergence.
                stable_sort(population);
                EXPECT_TRUE(converged(population) ||
                            optimiser.evaluation_count() > optimiser.max_evaluations());
            }
        }
    }
    EXPECT_GT(reflections, 0u);
    EXPECT_GT(contractions, 0u);
    EXPECT_GT(randoms, 0u);
}

TEST(ShuffledComplexEvolutionOptimiser, EvaluationLimit) {
    // n = 2, p = 2: m = 5, s = 10; a pass records between 10 and 30 evaluations.
    for (std::uint64_t limit : {1u, 10u, 11u, 57u, 400u}) {
        utils::seed_thread_rng(limit);
        // The tiny accuracy leaves the evaluation limit as the practical reason to stop.
        ShuffledComplexEvolutionOptimiser optimiser(1e-300, limit, 2);
        add_variable(optimiser, std::nullopt, -2.0, 2.0);
        add_variable(optimiser, std::nullopt, -2.0, 2.0);
        optimiser.set_objective(objective(testing::rosenbrock));
        ASSERT_TRUE(optimiser.optimise());
        const std::size_t recorded = optimiser.evaluations().size();
        EXPECT_GE(recorded, std::max<std::size_t>(limit, 10));
        // The last pass starts with at most limit - 1 recorded evaluations and adds up to 30: 10
        // steps of at most three each. This gives limit + 29 at most.
        EXPECT_LE(recorded, std::max<std::size_t>(limit, 10) + 29) << limit;
        EXPECT_EQ(optimiser.evaluation_count(), recorded + 1);
    }
}

TEST(ShuffledComplexEvolutionOptimiser, ReflectionsAreNotClampedToTheBounds) {
    utils::seed_thread_rng(5);
    ShuffledComplexEvolutionOptimiser optimiser(1e-6, 300, 2);
    add_variable(optimiser, std::nullopt, 0.0, 1.0);
    // The objective keeps falling below the lower bound 0, so a reflection that crosses the bound
    // is an improvement and is kept.
    optimiser.set_objective(objective([](const Point& x) { return x[0]; }));
    ASSERT_TRUE(optimiser.optimise());
    const auto& evaluations = optimiser.evaluations();
    EXPECT_TRUE(
        std::any_of(evaluations.begin(), evaluations.end(), [](const auto& e) { return e.values[0] < 0.0; }));
    const auto& best_found = optimiser.best_evaluation();
    if (!best_found) FAIL() << "no best evaluation";
    // The best point itself may lie outside the bounds, so callers cannot rely on the result being
    // within them.
    EXPECT_LT(best_found->values[0], 0.0);
}

TEST(ShuffledComplexEvolutionOptimiser, ObjectiveFailurePassesUnchanged) {
    utils::seed_thread_rng(3);
    ShuffledComplexEvolutionOptimiser optimiser(1e-9, 1000, 2);
    add_variable(optimiser, std::nullopt, -2.0, 2.0);
    add_variable(optimiser, std::nullopt, -2.0, 2.0);
    // The initial population takes 10 evaluations, so a failure at number 25 falls within the
    // evolution steps.
    optimiser.set_objective(objective(testing::rosenbrock, 25));
    const auto result = optimiser.optimise();
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is<StopRequest>());
    EXPECT_EQ(optimiser.evaluations().size(), 24u);
    // The failed evaluation is counted but not recorded, hence 25 against 24.
    EXPECT_EQ(optimiser.evaluation_count(), 25u);
    ASSERT_TRUE(optimiser.best_evaluation().has_value());
}

TEST(ShuffledComplexEvolutionOptimiser, NaNObjectivesDoNotFail) {
    utils::seed_thread_rng(8);
    ShuffledComplexEvolutionOptimiser optimiser(1e-9, 3000, 3);
    add_variable(optimiser, std::nullopt, 0.0, 1.0);
    // About 40 % of the range, from 0.6 upwards, yields NaN, so NaN points are likely in the
    // initial population. The finite part has its minimum at 0.2.
    optimiser.set_objective(
        objective([](const Point& x) { return x[0] < 0.6 ? (x[0] - 0.2) * (x[0] - 0.2) : nan; }));
    ASSERT_TRUE(optimiser.optimise());
    const auto& best_found = optimiser.best_evaluation();
    if (!best_found) FAIL() << "no best evaluation";
    EXPECT_NEAR(best_found->values[0], 0.2, 1e-3);
}

TEST(ShuffledComplexEvolutionOptimiser, RerunDrawsANewPopulation) {
    utils::seed_thread_rng(21);
    ShuffledComplexEvolutionOptimiser optimiser(1e-5, 1, 1);
    add_variable(optimiser, std::nullopt, 0.0, 1.0);
    optimiser.set_objective(objective([](const Point& x) { return x[0]; }));
    ASSERT_TRUE(optimiser.optimise());
    // This must be a copy, since the second run replaces the list.
    const auto first = optimiser.evaluations();
    ASSERT_TRUE(optimiser.optimise());
    ASSERT_EQ(optimiser.evaluations().size(), 3u);
    EXPECT_EQ(optimiser.evaluations().front().number, 1u);
    // The generator is not reseeded between the runs, so the second one continues the random
    // sequence and gets other points. With a limit of 1 each run consists of its 3 initial points
    // only.
    EXPECT_NE(optimiser.evaluations(), first);
}

// One objective with its search box, one pair of lower and upper bound per coordinate, and the
// objective value to be reached.
struct GlobalCase {
    const char* name;
    double (*function)(const std::vector<double>&);
    std::vector<std::pair<double, double>> bounds;
    double minimum;
};

// Published global minima, every one of five seeded runs within 1e-4.
TEST(ShuffledComplexEvolutionOptimiser, FindsPublishedGlobalMinima) {
    const GlobalCase cases[] = {
        {"Goldstein-Price", testing::goldstein_price, {{-2.0, 2.0}, {-2.0, 2.0}}, 3.0},
        {"Branin", testing::branin, {{-5.0, 10.0}, {0.0, 15.0}}, 0.39788735772973816},
        {"Hartmann-3", testing::hartmann3, {{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}, -3.8627797869493365},
    };
    for (const GlobalCase& c : cases) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            utils::seed_thread_rng(seed);
            ShuffledComplexEvolutionOptimiser optimiser(1e-5, 1000, 2);
            for (const auto& [lo, hi] : c.bounds) add_variable(optimiser, std::nullopt, lo, hi);
            optimiser.set_objective(objective(c.function));
            ASSERT_TRUE(optimiser.optimise());
            const double best = optimiser.best_evaluation()->objective;
            // Only the objective value is compared, not the position, because Branin reaches its
            // minimum at several points.
            EXPECT_NEAR(best, c.minimum, 1e-4) << c.name << " seed " << seed;
            std::cout << c.name << " seed " << seed << ": " << optimiser.evaluations().size()
                      << " evaluations, best " << best << "\n";
        }
    }
}

}  // namespace
}  // namespace arborix::optimiser
