/*
 * Checks how a calibration objective turns trial parameter values into one number to be minimised.
 * In the usual path, evaluate() writes the values into the model's components, runs the
 * simulation, adds up each observed series' weighted squared errors and stores the sum in the
 * evaluation passed to it. It then updates the last and best records and hands a report to the
 * callback. Other tests take the paths that leave this route early: values out of bounds, a raised
 * stop flag, a nested call, too few values or a failing run. Most cases use a linear model whose
 * output y equals a times t, so expected numbers can be worked out by hand.
 */
#include "core/analysis/calibration_objective.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calibration_test_support.hpp"
#include "core/engine/simulation_error.hpp"
#include "core/model/component/geometry_component.hpp"

namespace arborix::analysis {
namespace calibration_objective_test {

using optimiser::CalibrationOptimiserVariable;
using testing::evaluation_of;
using testing::linear_model;
using testing::prepared_objective;
using testing::simulation_of;

// Used both as an observed value that spoils a contribution and as an input to the formatter.
constexpr double inf = std::numeric_limits<double>::infinity();
// In an observed series NaN stands for a blank cell, which is skipped; infinity is treated
// differently and turns the whole contribution into 1e300.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Calibrates component "a" from a starting value of 1.0. Leaving out a bound matters, because the
// out-of-bounds penalty needs both a minimum and a maximum.
CalibrationOptimiserVariable slope(std::optional<double> minimum = std::nullopt,
                                   std::optional<double> maximum = std::nullopt) {
    return CalibrationOptimiserVariable("a", 1.0, minimum, maximum);
}

// The magnitude decides the notation, so -1e100 gets an exponent just as a positive value would.
// Small numbers such as 0.000125 stay positional, and the exponent form has six decimals and no
// plus sign.
TEST(FormatObjectiveValue, ExponentFromOneE100PositionalBelow) {
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.5"},
        {2e300, "2.000000e300"},
        {1e300, "1.000000e300"},
        {-1e100, "-1.000000e100"},
        {0.000125, "0.000125"},
        {1234.5, "1234.5"},
        {0.0, "0"},
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_objective_value(value), text) << text;
}

// y = t over [0, 10]; each row one observed series and its known contribution.
TEST(CalibrationObjectiveVariable, ContributionFollowsThePeriodAndTheDataRules) {
    // A contribution is the sum of squared differences divided by sigma squared. In the sigma row
    // the model gives 2 and 4 against 3 and 6, so the errors are 1 and 2 and the result is (1 + 4)
    // / 4 = 1.25.
    struct Case {
        const char* what;
        std::vector<double> times;
        std::vector<double> values;
        double sigma;
        double contribution;
        std::vector<double> used;
    };
    // The rows that yield 1e300 still differ in what they used: zero sigma uses no observation,
    // while an infinite or absent second value leaves the first time, 2, in the used list.
    const Case cases[] = {
        // -1 is before the period; 0 and 10 are its ends; 11 ends the walk, so
        // the 3 after it is never used although it lies inside the period.
        {"period", {-1, 0, 5, 10, 11, 3}, {100, 1, 5, 10, 100, 100}, 1.0, 1.0, {0, 5, 10}},
        {"sigma weights", {2, 4}, {3, 6}, 2.0, (1.0 + 4.0) / 4.0, {2, 4}},
        {"zero sigma", {2, 4}, {2, 4}, 0.0, 1e300, {}},
        {"infinite observation", {2, 4}, {2, inf}, 1.0, 1e300, {2}},
        {"missing value", {2, 4}, {2}, 1.0, 1e300, {2}},
        // A blank cell: the observation is not there, the others still count.
        {"blank cell", {2, 3, 4}, {3, nan, 4}, 1.0, 1.0, {2, 4}},
        {"interpolated between steps", {2.5}, {2.0}, 1.0, 0.25, {2.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto objective =
            prepared_objective(simulation_of(linear_model, 0, 10),
                               {CalibrationObjectiveVariable("y", c.times, c.values, c.sigma)}, {slope()});
        // The single value 1.0 goes to the slope variable, which makes the model output y = t.
        auto evaluation = evaluation_of({1.0});
        // The evaluation is both input and output: evaluate() reads its values and writes the
        // resulting objective back into it.
        ASSERT_TRUE(objective->evaluate(evaluation).has_value());
        EXPECT_EQ(evaluation.objective, c.contribution);
        const auto& variable = objective->objective_variables[0];
        // One evaluation appends exactly one entry to the history, also when the contribution is
        // the 1e300 penalty.
        EXPECT_EQ(variable.contribution_history, std::vector<double>{c.contribution});
        EXPECT_EQ(variable.last.used_observation_times, c.used);
    }
}

// A component without a stored series has nothing to interpolate, so its present value stands in
// at each observation time. Here 3 is compared with 3 and 4, giving 0 + 1 = 1.
TEST(CalibrationObjectiveVariable, WithoutStoredValuesTheCurrentValueIsCompared) {
    model::Model model = testing::build_model(linear_model);
    model::Component* b = model.get_component("b");
    ASSERT_NE(b, nullptr);
    // Guards the premise of the test: with stored values present, the fallback to the current
    // value would not be exercised.
    ASSERT_TRUE(b->values().empty());
    b->set_value(3.0);
    CalibrationObjectiveVariable variable("b", {1, 2}, {3, 4}, 1.0);
    // Sets the period first, since contribution() only uses observations that lie within it.
    variable.reset(0, 10);
    const std::vector<double> times{0, 1, 2};
    EXPECT_EQ(variable.contribution(*b, times), 1.0);
    EXPECT_EQ(variable.last.simulated_at_used, (std::vector<double>{3, 3}));
}

// A penalty applies only when both bounds exist and the value lies strictly outside them. With
// only a minimum of 0, -1e-9 is simulated normally, and so is 2.0 when it equals the maximum.
TEST(CalibrationObjective, ValuesOutsideBothBoundsArePenalisedWithoutARun) {
    struct Case {
        std::optional<double> minimum, maximum;
        double value;
        std::optional<double> distance;  // beyond the bound; none: evaluated normally
    };
    // The distance is measured from the violated bound: 3.0 against a maximum of 2.0 gives 1.0,
    // and -1e-9 against a minimum of 0 gives 1e-9.
    const Case cases[] = {
        {0.0, 2.0, -1e-9, 1e-9},
        {0.0, 2.0, 3.0, 1.0},
        {0.0, 2.0, 1e9, 1e9 - 2.0},
        {0.0, std::nullopt, -1e-9, std::nullopt},
        {std::nullopt, 2.0, 3.0, std::nullopt},
        {0.0, 2.0, 2.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto objective = prepared_objective(simulation_of(linear_model, 0, 10),
                                            {CalibrationObjectiveVariable("y", {1, 2}, {1, 2}, 1.0),
                                             CalibrationObjectiveVariable("y", {1}, {1}, 1.0)},
                                            {slope(c.minimum, c.maximum)});
        int reports = 0;
        objective->evaluation_callback = [&](CalibrationEvaluationReport) { ++reports; };
        auto evaluation = evaluation_of({c.value});
        ASSERT_TRUE(objective->evaluate(evaluation).has_value());
        const auto& times = objective->simulation->model.time_axis()->values();
        if (c.distance) {
            // The penalty grows with distance but levels off. A distance of 1 gives an exponent of
            // about 300 + 7 * 0.632 = 304.42, a tiny one stays near 1e300, and a huge one
            // approaches 1e307. This keeps the result finite while still telling an optimiser
            // which of two bad values is nearer to the bounds.
            const double penalty = std::pow(10.0, 300.0 + 7.0 * (1.0 - std::exp(-*c.distance)));
            EXPECT_NEAR(evaluation.objective / penalty, 1.0, 1e-12);
            EXPECT_LE(evaluation.objective, 1e307);
            EXPECT_GE(evaluation.objective, 1e300);
            // An empty time axis shows that the simulation never ran, and the callback stays
            // silent for the same evaluation.
            EXPECT_TRUE(times.empty());
            EXPECT_EQ(reports, 0);
            // Each variable records the whole penalty and not a share of it, so with two variables
            // the history entries do not add up to the objective.
            for (const auto& variable : objective->objective_variables)
                EXPECT_EQ(variable.contribution_history, std::vector<double>{evaluation.objective});
            // A penalised evaluation still counts for the best value: the best starts at the
            // largest double, which even 1e307 is below.
            EXPECT_EQ(objective->best_objective, evaluation.objective);
        } else {
            // A slope of 3 gives y(1) = 3 and y(2) = 6, so the two series add (4 + 16) + 4 = 24,
            // far below the penalty range.
            EXPECT_LT(evaluation.objective, 1e300);
            EXPECT_FALSE(times.empty());
            EXPECT_EQ(reports, 1);
        }
    }
}

// Spacing is measured within each series, not across the merged times. For {0, 2, 5} and {1, 4}
// the gaps are 2, 3 and 3, so the interval is 0.2; merging would have found a gap of 1.
TEST(CalibrationObjective, StorageIntervalIsATenthOfTheSmallestSpacing) {
    struct Case {
        std::vector<double> first, second;
        std::optional<double> interval;
    };
    const Case cases[] = {
        {{0, 2, 5}, {1, 4}, 0.2},          {{0, 5}, {1, 2.5, 4}, 0.15},
        {{0, 0, 5}, {1, 4}, std::nullopt},  // equal times: no interval, every step stored
        {{3}, {4}, std::nullopt},           // no spacing at all
        {{5, 1}, {1, 4}, std::nullopt},     // a negative spacing
    };
    for (const auto& c : cases) {
        // The 0.05 solver step is finer than the intervals expected here, so the number of stored
        // points reveals whether the interval was applied.
        auto objective = prepared_objective(simulation_of(linear_model, 0, 10, 0.05),
                                            {CalibrationObjectiveVariable("y", c.first, c.first, 1.0),
                                             CalibrationObjectiveVariable("y", c.second, c.second, 1.0)},
                                            {slope()});
        auto evaluation = evaluation_of({1.0});
        ASSERT_TRUE(objective->evaluate(evaluation).has_value());
        const auto& interval = objective->simulation->context.storage_interval;
        ASSERT_EQ(interval.has_value(), c.interval.has_value());
        if (interval) {
            EXPECT_DOUBLE_EQ(*interval, *c.interval);
        }
        const std::size_t stored = objective->simulation->model.time_axis()->values().size();
        // An interval of 0.2 over 10 stores 50 + 1 points and 0.15 stores 66 + 1. The 1e-9 keeps
        // the floor from losing a point when the division lands just under a whole number. Without
        // an interval, the 0.05 step gives 200 + 1 points.
        EXPECT_EQ(stored, c.interval ? std::size_t(std::floor(10 / *c.interval + 1e-9)) + 1 : 201u);
    }
}

// A run to 7.7 storing every 0.3 keeps its last values at 7.5; the
// observation at 7.7 is compared with the state the run ended in.
TEST(CalibrationObjective, ObservationsAfterTheLastStoredTimeSeeTheRunsEnd) {
    // The observation gaps are 3 and 4.7, so a tenth of the smaller one gives the storage interval
    // of 0.3.
    auto objective =
        prepared_objective(simulation_of(linear_model, 0, 7.7, 0.1),
                           {CalibrationObjectiveVariable("y", {0, 3, 7.7}, {0, 3, 7.7}, 1.0)}, {slope()});
    auto evaluation = evaluation_of({1.0});
    ASSERT_TRUE(objective->evaluate(evaluation).has_value());
    const auto& times = objective->simulation->model.time_axis()->values();
    // Confirms the premise that the final observation lies after the last stored time; otherwise
    // plain interpolation would be enough to pass.
    ASSERT_LT(times.back(), 7.6);
    // Holding the value stored at 7.5 would leave an error of 0.2 at 7.7 and an objective near
    // 0.04, so this tight limit proves the end state was used.
    EXPECT_LT(evaluation.objective, 1e-20);
    const auto& variable = objective->objective_variables[0];
    EXPECT_NEAR(variable.last.simulated_at_used.back(), 7.7, 1e-9);
    // The stored series stays as stored.
    EXPECT_EQ(variable.last.simulated_values.size(), times.size());
    EXPECT_EQ(objective->last_independent_values, times);
    // The residuals count the used observations, not the longer stored series.
    const auto residuals = variable.weighted_residuals();
    ASSERT_TRUE(residuals.has_value()) << residuals.error();
    EXPECT_EQ(residuals->size(), 3u);
    for (double r : *residuals) EXPECT_NEAR(r, 0.0, 1e-9);
}

// Residuals are rebuilt from the simulated values kept by the last evaluation, as simulated minus
// observed, divided by sigma. Inconsistent data comes back as an error that names the variable and
// the kind of mismatch.
TEST(CalibrationObjectiveVariable, WeightedResidualsAndTheirMessages) {
    CalibrationObjectiveVariable zero("leaf", {1}, {1}, 0.0);
    EXPECT_EQ(zero.weighted_residuals().error(),
              "Objective variable 'leaf' has zero measurement_error_std_dev.");

    CalibrationObjectiveVariable unevaluated("leaf", {1, 2}, {1, 2}, 1.0);
    // The reset supplies the period but no simulated values, so reconstruction already fails at
    // the first observation, index 0.
    unevaluated.reset(0, 10);
    EXPECT_EQ(unevaluated.weighted_residuals().error(),
              "Objective variable 'leaf' residual reconstruction mismatch (missing simulated point 0).");

    CalibrationObjectiveVariable short_values("leaf", {1, 2}, {1}, 1.0);
    short_values.reset(0, 10);
    // Fills in by hand what an evaluation would have left behind. Both times have a simulated
    // value, but the second has no observed one, hence index 1 in the message.
    short_values.last.simulated_at_used = {1, 2};
    EXPECT_EQ(short_values.weighted_residuals().error(),
              "Objective variable 'leaf' residual reconstruction mismatch (missing observed point 1).");

    CalibrationObjectiveVariable too_many("leaf", {1, 2}, {1, 2}, 2.0);
    too_many.reset(0, 10);
    // Three simulated values against two usable observations cannot be paired, and this is
    // reported instead of dropping the surplus.
    too_many.last.simulated_at_used = {2, 6, 7};
    EXPECT_EQ(too_many.weighted_residuals().error(),
              "Objective variable 'leaf' residual reconstruction mismatch (used 2, stored 3).");
    too_many.last.simulated_at_used = {2, 6};
    // With sigma 2 the differences 2 - 1 and 6 - 2 become 0.5 and 2.0.
    EXPECT_EQ(too_many.weighted_residuals().value(), (std::vector<double>{0.5, 2.0}));

    CalibrationObjectiveVariable huge("leaf", {1}, {-1e308}, 1e-10);
    huge.reset(0, 10);
    // The difference 1e308 - (-1e308) exceeds the largest double and becomes infinite, although
    // both inputs are finite.
    huge.last.simulated_at_used = {1e308};
    EXPECT_EQ(huge.weighted_residuals().error(),
              "Objective variable 'leaf' produced non-finite weighted residual at index 0.");
}

// a = 1 and a = -1 both score 1 against y(1) = 0: the second is no new best.
TEST(CalibrationObjective, AnEqualObjectiveIsNoNewBest) {
    auto objective = prepared_objective(simulation_of(linear_model, 0, 2),
                                        {CalibrationObjectiveVariable("y", {1}, {0}, 1.0)}, {slope()});
    std::vector<bool> new_best_flags;
    // The predicate learns whether the evaluation is a new best, and its answer decides whether
    // the report carries the series. Returning the flag itself limits series to improvements.
    objective->series_predicate = std::make_shared<SeriesPredicate>([&](bool new_best) {
        new_best_flags.push_back(new_best);
        return new_best;
    });
    std::vector<CalibrationEvaluationReport> reports;
    objective->evaluation_callback = [&](CalibrationEvaluationReport report) { reports.push_back(report); };
    auto first = evaluation_of({1.0}, 1);
    auto second = evaluation_of({-1.0}, 2);
    ASSERT_TRUE(objective->evaluate(first).has_value());
    ASSERT_TRUE(objective->evaluate(second).has_value());
    EXPECT_EQ(first.objective, 1.0);
    EXPECT_EQ(second.objective, 1.0);
    EXPECT_EQ(new_best_flags, (std::vector<bool>{true, false}));
    const auto& variable = objective->objective_variables[0];
    // The tie leaves the best record with the first run's +1, while the last record follows the
    // second run's -1.
    EXPECT_EQ(variable.best.simulated_at_used, std::vector<double>{1.0});
    EXPECT_EQ(variable.last.simulated_at_used, std::vector<double>{-1.0});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].series_included);
    EXPECT_EQ(reports[0].series.size(), 1u);
    EXPECT_FALSE(reports[1].series_included);
    EXPECT_TRUE(reports[1].series.empty());
    // Without series, the report still carries the trial values and the contributions of each
    // variable.
    EXPECT_EQ(reports[1].values, std::vector<double>{-1.0});
    EXPECT_EQ(reports[1].contributions, std::vector<double>{1.0});
    EXPECT_EQ(objective->best_objective, 1.0);
    EXPECT_EQ(objective->last_objective, 1.0);
}

TEST(CalibrationObjective, PrintsTheProgressLine) {
    struct Case {
        std::vector<CalibrationObjectiveVariable> variables;
        std::uint64_t number;
        const char* line;
    };
    // y = t, observed 5 twice at t = 0 with sigma 2: (25 + 25) / 4 = 12.5.
    const Case cases[] = {
        {{CalibrationObjectiveVariable("y", {0, 0}, {5, 5}, 2.0)}, 7, "Evaluation 7 - Objective = 12.5\n"},
        {{CalibrationObjectiveVariable("y", {1}, {1}, 0.0), CalibrationObjectiveVariable("y", {1}, {1}, 0.0)},
         3,
         "Evaluation 3 - Objective = 2.000000e300\n"},
    };
    for (const auto& c : cases) {
        auto objective = prepared_objective(simulation_of(linear_model, 0, 2), c.variables, {slope()});
        objective->print_evaluations = true;
        auto evaluation = evaluation_of({1.0}, c.number);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(objective->evaluate(evaluation).has_value());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    }
}

TEST(CalibrationObjective, AStopBeforeOrDuringTheRunFailsWithoutAReport) {
    // A negative time raises the flag before evaluate() is called, so the solver must not start;
    // 4.0 has the solver given the flag and a stopping time within the period of 0 to 10.
    for (const double stop_at : {-1.0, 4.0}) {
        SCOPED_TRACE(stop_at);
        auto flag = std::make_shared<std::atomic<bool>>(stop_at < 0);
        auto simulation = simulation_of(linear_model, 0, 10);
        auto solver = std::make_unique<testing::StoppingSolver>(0.01, flag, stop_at);
        // Taken before ownership passes to the simulation. Moving a unique_ptr leaves the solver
        // object where it is, so this pointer stays usable while the objective holds the
        // simulation.
        auto* stopping = solver.get();
        simulation.solver = std::move(solver);
        auto objective = prepared_objective(std::move(simulation),
                                            {CalibrationObjectiveVariable("y", {1}, {1}, 1.0)}, {slope()});
        objective->stop_flag = flag;
        int reports = 0;
        objective->evaluation_callback = [&](CalibrationEvaluationReport) { ++reports; };
        auto evaluation = evaluation_of({1.0});
        const auto result = objective->evaluate(evaluation);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), "Calibration stopped.");
        EXPECT_EQ(result.error().get_if<CalibrationError>()->error, CalibrationErrorKind::Stopped);
        EXPECT_EQ(reports, 0);
        // A stopped evaluation leaves no trace in the records: the best value keeps its starting
        // point and no contribution is appended.
        EXPECT_EQ(objective->best_objective, std::numeric_limits<double>::max());
        EXPECT_TRUE(objective->objective_variables[0].contribution_history.empty());
        if (stop_at < 0) {
            EXPECT_EQ(stopping->runs, 0);
        } else {
            EXPECT_EQ(stopping->runs, 1);
            // The run ended early, before the end of the period at 10, and did not merely have its
            // result thrown away afterwards.
            EXPECT_LT(stopping->reached, 10.0);
        }
        EXPECT_TRUE(flag->load());  // never cleared by the objective
    }
}

TEST(CalibrationObjective, BrokenContractsAndRunFailuresAreErrors) {
    auto objective = prepared_objective(simulation_of(linear_model, 0, 2),
                                        {CalibrationObjectiveVariable("y", {1}, {1}, 1.0)}, {slope()});
    // Fewer values than enabled variables.
    auto empty = evaluation_of({});
    auto short_result = objective->evaluate(empty);
    ASSERT_FALSE(short_result.has_value());
    EXPECT_EQ(short_result.error().get_if<CalibrationError>()->error,
              CalibrationErrorKind::InvalidEvaluation);

    // Re-entry from a callback is refused; the outer evaluation completes.
    std::optional<optimiser::OptimiserResult> inner;
    // The callback runs while the outer evaluation is still in progress, which makes it the place
    // to provoke a nested call on the same objective.
    objective->evaluation_callback = [&](CalibrationEvaluationReport) {
        auto again = evaluation_of({2.0});
        inner = SharedCalibrationObjective(objective).evaluate(again);
    };
    auto outer = evaluation_of({1.0});
    ASSERT_TRUE(objective->evaluate(outer).has_value());
    ASSERT_TRUE(inner.has_value());
    ASSERT_FALSE(inner->has_value());
    EXPECT_EQ(inner->error().get_if<CalibrationError>()->error, CalibrationErrorKind::ObjectiveBusy);
    // Only the outer evaluation left an entry: neither the call with too few values nor the
    // refused nested one touched the history.
    EXPECT_EQ(objective->objective_variables[0].contribution_history, std::vector<double>{0.0});
    // The busy state is released once evaluate() returns, so later calls on the same objective are
    // accepted.
    EXPECT_FALSE(objective->evaluating());

    // A run's error passes unchanged.
    objective->evaluation_callback = nullptr;
    // Taking the solver away makes the run itself fail, which separates simulation errors from
    // those the objective raises.
    objective->simulation->solver.reset();
    auto run = evaluation_of({1.0});
    const auto failed = objective->evaluate(run);
    ASSERT_FALSE(failed.has_value());
    // The error keeps its simulation type and is not wrapped in a CalibrationError, so callers can
    // tell the two sources apart.
    const auto* simulation_error = failed.error().get_if<engine::SimulationError>();
    ASSERT_NE(simulation_error, nullptr);
    EXPECT_EQ(simulation_error->error, engine::SimulationErrorKind::NoSolver);

    // A default-constructed objective has no simulation, and evaluate() reports this as an error.
    CalibrationObjective empty_objective;
    auto none = evaluation_of({});
    EXPECT_EQ(empty_objective.evaluate(none).error().message(), "No simulation specified.");
}

// Values written to a derived variable's initial value, a parameter and a
// writable geometry property reach the run.
TEST(CalibrationObjective, ValuesReachTheirComponents) {
    constexpr const char* text =
        "indepvar(t)\n"
        "dervar(n, 1)\n"
        "param(k, 0)\n"
        "deriv(n) = k\n"
        "algvar(w, m)\n"
        "w = box.geom.width\n";
    // The observations are chosen to match the written values exactly: n starts at 3 and grows by
    // k = 2 per unit of time, so n(4) = 3 + 2 * 4 = 11, and w follows the width of 2.5.
    auto objective =
        prepared_objective(testing::simulation_of(text, 0, 4, 1.0, testing::plant_scene()),
                           {CalibrationObjectiveVariable("n", {0, 4}, {3, 11}, 1.0),
                            CalibrationObjectiveVariable("w", {2}, {2.5}, 1.0)},
                           {CalibrationOptimiserVariable("n", 1.0, std::nullopt, std::nullopt),
                            CalibrationOptimiserVariable("k", 0.0, std::nullopt, std::nullopt),
                            CalibrationOptimiserVariable("box.geom.width", 2.0, std::nullopt, std::nullopt),
                            CalibrationOptimiserVariable("missing", 2.0, std::nullopt, std::nullopt)});
    // The derivative is constant, so Euler steps of 1.0 reproduce the line without error and the
    // objective can be compared with exactly 0.
    objective->simulation->solver = std::make_unique<engine::EulerSolver>(1.0);
    // Values are matched to the variables by position: 3.0 to n, 2.0 to k, 2.5 to the width and
    // 7.0 to the name that the model does not contain.
    auto evaluation = evaluation_of({3.0, 2.0, 2.5, 7.0});
    ::testing::internal::CaptureStdout();
    // An unknown component name only prints a message; the evaluation goes on with the remaining
    // values.
    ASSERT_TRUE(objective->evaluate(evaluation).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Calibration model component missing not found\n");
    EXPECT_EQ(evaluation.objective, 0.0);
    auto* width = objective->simulation->model.find<model::GeometryComponent>("box.geom.width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->value(), 2.5);
}

TEST(CalibrationObjective, ANewBestCarriesTheModelState) {
    // The added constant c lets the test see that constants are left out of the captured state.
    auto objective = prepared_objective(simulation_of(std::string(linear_model) + "const(c, 2)\n", 0, 2),
                                        {CalibrationObjectiveVariable("y", {1}, {0}, 1.0)}, {slope()});
    objective->store_best_state = true;
    std::vector<CalibrationEvaluationReport> reports;
    objective->evaluation_callback = [&](CalibrationEvaluationReport report) { reports.push_back(report); };
    auto first = evaluation_of({1.0}, 1);
    // A slope of 2 gives y(1) = 2 and an objective of 4 against the earlier 1, so this evaluation
    // is no new best and its report has no model state.
    auto worse = evaluation_of({2.0}, 2);
    ASSERT_TRUE(objective->evaluate(first).has_value());
    ASSERT_TRUE(objective->evaluate(worse).has_value());
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_TRUE(reports[0].best_model_state.has_value());
    EXPECT_FALSE(reports[1].best_model_state.has_value());
    const auto& state = *reports[0].best_model_state;
    // A single observation has no spacing and therefore no storage interval, so each solver step
    // from 0 to 2 is kept.
    EXPECT_EQ(state.independent_values, (std::vector<double>{0, 1, 2}));
    std::vector<std::string> names;
    for (const auto& [name, values] : state.component_values) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "y"}));
    EXPECT_EQ(state.component_values.at("y"), (std::vector<double>{0, 1, 2}));
    // The times belonging to the best run are reported even when the evaluation did not improve on
    // it.
    EXPECT_EQ(reports[1].best_independent_values, (std::vector<double>{0, 1, 2}));
}

}  // namespace
}  // namespace arborix::analysis
