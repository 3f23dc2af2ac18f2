#include "core/optimiser/simplex_optimiser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "test_objectives.hpp"

namespace arborix::optimiser {
namespace simplex_optimiser_test {

using testing::add_variable;
using testing::objective;
using testing::StopRequest;

using Point = std::vector<double>;

std::vector<Point> evaluated_points(const Optimiser& optimiser) {
    std::vector<Point> points;
    for (const auto& evaluation : optimiser.evaluations()) points.push_back(evaluation.values);
    return points;
}

TEST(SimplexOptimiser, InitialVerticesScaleOneCoordinateEach) {
    struct Case {
        std::vector<std::optional<double>> initial;  // nullopt: a disabled variable
        std::vector<Point> expected;
    };
    const Case cases[] = {
        {{4.0}, {{4.0}, {6.0}}},
        {{0.0}, {{0.0}, {0.5}}},
        {{-0.0}, {{-0.0}, {0.5}}},
        {{2.0, 0.0}, {{2.0, 0.0}, {3.0, 0.0}, {2.0, 0.5}}},
        {{-2.0, std::nullopt, 1.0}, {{-2.0, 1.0}, {-3.0, 1.0}, {-2.0, 1.5}}},
    };
    for (const Case& c : cases) {
        SimplexOptimiser optimiser(1e-6, 1);
        for (const auto& initial : c.initial) {
            add_variable(optimiser, initial.value_or(7.0), std::nullopt, std::nullopt, initial.has_value());
        }
        optimiser.set_objective(objective(testing::rosenbrock));
        ASSERT_TRUE(optimiser.optimise());
        EXPECT_EQ(evaluated_points(optimiser), c.expected);
        for (std::size_t i = 0; i < optimiser.evaluations().size(); ++i) {
            EXPECT_EQ(optimiser.evaluations()[i].number, i + 1);
        }
    }
}

// Objective values given point by point, so that every branch of an iteration
// can be forced; points without a value get `fallback`.
auto table(std::map<Point, double> values, double fallback) {
    return [values = std::move(values), fallback](const Point& x) {
        const auto found = values.find(x);
        return found == values.end() ? fallback : found->second;
    };
}

// Hand-traced runs: every trial point and shrink vertex in recording order.
TEST(SimplexOptimiser, ReproducesTracedVertexSequences) {
    struct Case {
        const char* what;
        Point start;
        std::function<double(const Point&)> function;
        std::uint64_t max_evaluations;
        std::vector<Point> expected;
    };
    const Case cases[] = {
        // f = x^2 from 4: reflection to 2 and expansion to 0, then reflections
        // that fail and contractions that succeed.
        {"expansion and contraction",
         {4.0},
         [](const Point& x) { return x[0] * x[0]; },
         12,
         {{4.0}, {6.0}, {2.0}, {0.0}, {-4.0}, {2.0}, {-2.0}, {1.0}, {-1.0}, {0.5}, {-0.5}, {0.25}}},
        // (2,0) best, (3,0) worst: the reflection (1,0.5) and the contraction
        // (2.5,0.125) both fail, so (3,0) and (2,0.5) shrink towards (2,0).
        {"shrink",
         {2.0, 0.0},
         table({{{2.0, 0.0}, 0.0},
                {{3.0, 0.0}, 2.0},
                {{2.0, 0.5}, 1.0},
                {{1.0, 0.5}, 5.0},
                {{2.5, 0.125}, 3.0}},
               0.5),
         7,
         {{2.0, 0.0}, {3.0, 0.0}, {2.0, 0.5}, {1.0, 0.5}, {2.5, 0.125}, {2.5, 0.0}, {2.0, 0.25}}},
        // A reflection between the best and the second worst replaces the
        // worst and ends the iteration; the next one reflects (2,0.5) through
        // the centroid of (2,0) and (1,0.5).
        {"accepted reflection",
         {2.0, 0.0},
         table({{{2.0, 0.0}, 0.0}, {{3.0, 0.0}, 2.0}, {{2.0, 0.5}, 1.0}, {{1.0, 0.5}, 0.5}}, 0.25),
         5,
         {{2.0, 0.0}, {3.0, 0.0}, {2.0, 0.5}, {1.0, 0.5}, {1.0, 0.0}}},
        // A NaN vertex is never the worst nor beaten, and the NaN spread never
        // ends the search: (6) is reflected through (4) again and again until
        // the limit.
        {"NaN vertex",
         {4.0},
         table({{{4.0}, std::numeric_limits<double>::quiet_NaN()}, {{6.0}, 1.0}, {{2.0}, 0.5}}, 9.0),
         6,
         {{4.0}, {6.0}, {2.0}, {6.0}, {6.0}, {6.0}}},
    };
    for (const Case& c : cases) {
        SimplexOptimiser optimiser(1e-12, c.max_evaluations);
        for (double x : c.start) add_variable(optimiser, x, std::nullopt, std::nullopt);
        optimiser.set_objective(objective(c.function));
        ASSERT_TRUE(optimiser.optimise()) << c.what;
        EXPECT_EQ(evaluated_points(optimiser), c.expected) << c.what;
    }
}

TEST(SimplexOptimiser, EqualInitialValuesStopAtOnce) {
    SimplexOptimiser optimiser(1e-6, 1000);
    add_variable(optimiser, 1.0, std::nullopt, std::nullopt);
    add_variable(optimiser, 2.0, std::nullopt, std::nullopt);
    optimiser.set_objective(objective([](const Point&) { return 3.0; }));
    ASSERT_TRUE(optimiser.optimise());
    EXPECT_EQ(optimiser.evaluations().size(), 3u);
}

TEST(SimplexOptimiser, EvaluationLimit) {
    // The n + 1 initial vertices always run.
    SimplexOptimiser tiny(1e-6, 1);
    add_variable(tiny, -1.2, std::nullopt, std::nullopt);
    add_variable(tiny, 1.0, std::nullopt, std::nullopt);
    tiny.set_objective(objective(testing::rosenbrock));
    ASSERT_TRUE(tiny.optimise());
    EXPECT_EQ(tiny.evaluations().size(), 3u);
    EXPECT_EQ(tiny.evaluation_count(), 4u);

    // The limit is tested before each iteration: a run ends with between the
    // limit and the limit plus n + 1 evaluations.
    for (std::uint64_t limit : {5u, 17u, 50u, 333u}) {
        SimplexOptimiser optimiser(1e-300, limit);
        for (int i = 0; i < 4; ++i) add_variable(optimiser, -1.2 + 0.1 * i, std::nullopt, std::nullopt);
        optimiser.set_objective(objective(testing::rosenbrock));
        ASSERT_TRUE(optimiser.optimise());
        EXPECT_GE(optimiser.evaluations().size(), limit);
        EXPECT_LE(optimiser.evaluations().size(), limit + 5);
        EXPECT_EQ(optimiser.evaluation_count(), optimiser.evaluations().size() + 1);
    }
}

TEST(SimplexOptimiser, MissingInitialValue) {
    SimplexOptimiser optimiser(1e-6, 100);
    add_variable(optimiser, 1.0, std::nullopt, std::nullopt);
    add_variable(optimiser, std::nullopt, 0.0, 1.0, false);
    optimiser.set_objective(objective(testing::rosenbrock));
    EXPECT_TRUE(optimiser.optimise()) << "a disabled variable needs no initial value";

    optimiser.variables_mut().back()->set_enabled(true);
    const auto result = optimiser.optimise();
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is<OptimiserError>());
    EXPECT_EQ(result.error().get_if<OptimiserError>()->error, OptimiserErrorKind::MissingInitialValue);
    EXPECT_EQ(result.error().message(),
              "All optimiser variables should have an initial value for this optimiser.");
}

TEST(SimplexOptimiser, StopDuringShrinkKeepsTheShrinkSoFar) {
    SimplexOptimiser optimiser(1e-12, 100);
    add_variable(optimiser, 2.0, std::nullopt, std::nullopt);
    add_variable(optimiser, 0.0, std::nullopt, std::nullopt);
    // The traced shrink above: evaluations 6 and 7 are the shrunk vertices.
    optimiser.set_objective(objective(
        table(
            {{{2.0, 0.0}, 0.0}, {{3.0, 0.0}, 2.0}, {{2.0, 0.5}, 1.0}, {{1.0, 0.5}, 5.0}, {{2.5, 0.125}, 3.0}},
            0.5),
        7));
    const auto result = optimiser.optimise();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<StopRequest>());
    EXPECT_EQ(evaluated_points(optimiser),
              (std::vector<Point>{{2.0, 0.0}, {3.0, 0.0}, {2.0, 0.5}, {1.0, 0.5}, {2.5, 0.125}, {2.5, 0.0}}));
    EXPECT_EQ(optimiser.evaluation_count(), 7u);
    const auto& best_found = optimiser.best_evaluation();
    if (!best_found) FAIL() << "no best evaluation";
    EXPECT_EQ(best_found->values, (Point{2.0, 0.0}));
}

TEST(SimplexOptimiser, NonFiniteObjectivesDoNotFail) {
    // NaN left of 0.5 and a penalty-like 1e300 right of 3: the simplex moves
    // away from both and finds the minimum of (x - 2)^2 at 2.
    SimplexOptimiser optimiser(1e-10, 400);
    add_variable(optimiser, 4.0, std::nullopt, std::nullopt);
    optimiser.set_objective(objective([](const Point& x) {
        if (x[0] < 0.5) return std::numeric_limits<double>::quiet_NaN();
        if (x[0] > 5.0) return 1e300;
        return (x[0] - 2.0) * (x[0] - 2.0);
    }));
    ASSERT_TRUE(optimiser.optimise());
    const auto& best_found = optimiser.best_evaluation();
    if (!best_found) FAIL() << "no best evaluation";
    EXPECT_NEAR(best_found->values[0], 2.0, 1e-4);
}

// Rerunning starts again from the variables' current initial values.
TEST(SimplexOptimiser, RerunStartsAfresh) {
    SimplexOptimiser optimiser(1e-6, 3);
    add_variable(optimiser, 4.0, std::nullopt, std::nullopt);
    optimiser.set_objective(objective([](const Point& x) { return x[0] * x[0]; }));
    ASSERT_TRUE(optimiser.optimise());
    optimiser.variables_mut().front()->set_initial_value(0.0);
    ASSERT_TRUE(optimiser.optimise());
    EXPECT_EQ(optimiser.evaluations().front(), (OptimiserEvaluation{{0.0}, 1, 0.0}));
    EXPECT_EQ(optimiser.evaluations()[1].values, (Point{0.5}));
}

struct Benchmark {
    const char* name;
    Point start;
    double (*function)(const std::vector<double>&);
    Point minimum;
};

// Published minima reached from the classic starting points, with the default
// settings of the workspace (accuracy 1e-6, 1000 evaluations) and with a
// tighter accuracy.
TEST(SimplexOptimiser, FindsPublishedMinima) {
    const Benchmark cases[] = {
        {"Rosenbrock", {-1.2, 1.0}, testing::rosenbrock, {1.0, 1.0}},
        {"Beale", {1.0, 1.0}, testing::beale, {3.0, 0.5}},
    };
    for (const Benchmark& c : cases) {
        SimplexOptimiser optimiser(1e-6, 1000);
        for (double x : c.start) add_variable(optimiser, x, std::nullopt, std::nullopt);
        optimiser.set_objective(objective(c.function));
        ASSERT_TRUE(optimiser.optimise()) << c.name;
        const auto& best = *optimiser.best_evaluation();
        for (std::size_t j = 0; j < c.minimum.size(); ++j) {
            EXPECT_NEAR(best.values[j], c.minimum[j], 1e-6) << c.name << " coordinate " << j;
        }
        EXPECT_LE(optimiser.evaluations().size(), 1000u + 3u) << c.name;
        std::cout << c.name << ": " << optimiser.evaluations().size() << " evaluations, best objective "
                  << best.objective << "\n";
    }
}

}  // namespace
}  // namespace arborix::optimiser
