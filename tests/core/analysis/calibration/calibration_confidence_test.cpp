/*
 * Checks how a calibration turns its best fit into confidence limits: residuals at slightly
 * shifted parameter values give a Jacobian, from which covariance, correlation, limits and
 * diagnostics follow. The first tests take the helper functions alone. The others build a
 * Calibration around a small model, obtain a best evaluation by fitting or by setting it directly,
 * and compare the outcome with closed forms or with NIST's certified values. A best evaluation set
 * by hand needs prepare_objective to have run first. A failed calculation is an error from
 * compute_confidence, but a stored message with a successful return from calculate_confidence.
 */
#include "core/analysis/calibration_confidence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "calibration_test_support.hpp"
#include "core/analysis/calibration.hpp"
#include "core/optimiser/simplex_optimiser.hpp"

namespace arborix::analysis {
namespace calibration_confidence_test {

using optimiser::SimplexOptimiser;
using testing::simulation_of;
using testing::variable;

// Serves both as an expected result, the relative error of a best value of 0, and as an input, an
// observation that makes a residual infinite.
constexpr double inf = std::numeric_limits<double>::infinity();

// --- The pieces ------------------------------------------------------------------

TEST(ConfidenceTFactor, IsTheThreeTermExpansionNotTheExactQuantile) {
    // The expansion adds three corrections in 1/n, 1/n^2 and 1/n^3 to the normal quantile. For n =
    // 1 that is about 1.960 + 2.372 + 2.823 + 2.556 = 9.711, while the exact quantile is about
    // 12.706. Replacing the expansion by an exact quantile would therefore change the limits of
    // small data sets and fail here.
    EXPECT_DOUBLE_EQ(confidence_t_factor(1), 9.710583510085948);
    EXPECT_DOUBLE_EQ(confidence_t_factor(10), 2.227971943406814);
    // With this many degrees of freedom the corrections vanish and the normal 97.5% quantile
    // remains: the largest one is about 2.4e-12, below the tolerance.
    EXPECT_NEAR(confidence_t_factor(1e12), 1.959963984540054, 1e-11);
    // The exact 97.5% quantile at 30 degrees of freedom is 2.042272456; the
    // expansion is close there.
    EXPECT_NEAR(confidence_t_factor(30), 2.042272456, 5e-6);
}

TEST(GaussJordanInverse, InvertsWithPartialPivotingAndNamesTheSingularColumn) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> matrix;
        std::vector<std::vector<double>> inverse;  // empty: fails
        const char* failure;
    };
    // NaN compares false with everything, so a pivot test that just asks whether the value is
    // below the threshold would let it through. The last case makes sure that such a column is
    // reported as singular.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the rank-one case column 0 takes the larger entry 2 as its pivot; subtracting half of
    // that row from the other leaves 0 in column 1, which is the column the message names. A pivot
    // of exactly 1e-14 still counts as singular.
    const Case cases[] = {
        {"plain", {{4, 7}, {2, 6}}, {{0.6, -0.7}, {-0.2, 0.4}}, ""},
        {"zero on the diagonal needs a row swap", {{0, 1}, {1, 0}}, {{0, 1}, {1, 0}}, ""},
        {"3x3",
         {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}},
         {{0.75, 0.5, 0.25}, {0.5, 1.0, 0.5}, {0.25, 0.5, 0.75}},
         ""},
        {"rank one", {{1, 2}, {2, 4}}, {}, "singular pivot at column 1"},
        {"zero first column", {{0, 1}, {0, 2}}, {}, "singular pivot at column 0"},
        {"pivot at the threshold", {{1e-14, 0}, {0, 1}}, {}, "singular pivot at column 0"},
        {"NaN column", {{nan, 1}, {nan, 2}}, {}, "singular pivot at column 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto inverse = gauss_jordan_inverse(c.matrix);
        // An empty expected inverse marks a case that must fail. The loop has to move on after it,
        // as there is no matrix to index.
        if (c.inverse.empty()) {
            ASSERT_FALSE(inverse.has_value());
            EXPECT_EQ(inverse.error(), c.failure);
            continue;
        }
        ASSERT_TRUE(inverse.has_value()) << inverse.error();
        for (std::size_t i = 0; i < c.inverse.size(); ++i)
            for (std::size_t j = 0; j < c.inverse.size(); ++j) EXPECT_NEAR((*inverse)[i][j], c.inverse[i][j], 1e-14);
    }
}

TEST(CalibrationConfidenceError, DisplayAndDebugForms) {
    const CalibrationConfidenceError error{"Say \"no\"."};
    EXPECT_EQ(error.display(), "Say \"no\".");
    // In a raw string the backslashes are real characters, so the debug form must escape the
    // quotes inside the message, while the display form leaves them as they are.
    EXPECT_EQ(error.debug(), R"(CalibrationConfidenceError { message: "Say \"no\"." })");
}

// The missing best values are reported first, even though all the lists are empty and so agree in
// length. After that each of the two metadata lists is held against the number of best values: the
// second call has one entry too many in one list, the third in the other.
TEST(ConfidenceProblem, RefusesMissingBestValuesAndMismatchedMetadata) {
    CalibrationObjective objective;
    EXPECT_EQ(ConfidenceProblem::create(objective, {}, {}, {}, 1.0, 5, nullptr).error().message,
              "No best optimiser variable values available for confidence calculation.");
    EXPECT_EQ(ConfidenceProblem::create(objective, {"a"}, {{}, {}}, {1.0}, 1.0, 5, nullptr).error().message,
              "Confidence calculation variable metadata does not match best evaluation length.");
    EXPECT_EQ(ConfidenceProblem::create(objective, {"a", "b"}, {{}}, {1.0}, 1.0, 5, nullptr).error().message,
              "Confidence calculation variable metadata does not match best evaluation length.");
    EXPECT_TRUE(ConfidenceProblem::create(objective, {"a"}, {{}}, {1.0}, 1.0, 5, nullptr).has_value());
}

// --- Through a calibration -------------------------------------------------------

// y = a t + b against four observations whose least-squares line is known in
// closed form: a = 0.96, b = 0.1, RSS = 0.032; with s^2 = RSS / 2,
// Var(a) = s^2 / Sxx = 0.0032, Var(b) = s^2 (1/n + tbar^2 / Sxx) = 0.024 and
// Cov(a, b) = -tbar s^2 / Sxx = -0.008.
constexpr const char* line_model =
    "indepvar(t)\n"
    "param(a, 1)\n"
    "param(b, 0)\n"
    "algvar(y)\n"
    "y = a * t + b\n";

// The order of `variables` matters beyond this function: it is the order of the best values, of
// the summaries, and of the rows and columns of the covariance matrix. Names must match parameters
// of the line model. The variables are moved out of the argument, as each is held by a unique_ptr.
Calibration line_calibration(std::vector<double> times, std::vector<double> values,
                             std::vector<std::unique_ptr<optimiser::OptimiserVariable>> variables) {
    Calibration calibration;
    calibration.objective->simulation.emplace(simulation_of(line_model, 0, 5, 0.1));
    calibration.objective->objective_variables.emplace_back("y", std::move(times), std::move(values), 1.0);
    calibration.objective->print_evaluations = false;
    // The tight tolerance lets a fit come close enough to the optimum for the tests to compare
    // best values within 1e-6.
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-12, 2000);
    for (auto& v : variables) calibration.optimiser->variables_mut().push_back(std::move(v));
    return calibration;
}

Calibration closed_form_line() {
    std::vector<std::unique_ptr<optimiser::OptimiserVariable>> variables;
    variables.push_back(variable("a", 1.0, -10, 10));
    variables.push_back(variable("b", 0.0));
    return line_calibration({1, 2, 3, 4}, {1.1, 1.9, 3.1, 3.9}, std::move(variables));
}

// Sets the optimiser's best evaluation to `values` with the objective they score.
void set_best(Calibration& calibration, std::vector<double> values) {
    // Evaluating needs a prepared objective, so this comes first. A failed ASSERT leaves just this
    // helper, not the test that called it; the test goes on and fails at its next check.
    ASSERT_TRUE(calibration.prepare_objective().has_value());
    optimiser::OptimiserEvaluation evaluation{std::move(values), 1};
    // The evaluation is passed on and filled in with its objective here, so it must be stored
    // after this call and not before.
    ASSERT_TRUE(calibration.objective->evaluate(evaluation).has_value());
    calibration.optimiser->set_best_evaluation(evaluation);
}

TEST(ConfidenceInformation, LinearFitMatchesTheClosedFormCovariance) {
    Calibration calibration = closed_form_line();
    calibration.calculate_confidence_information = true;
    // With the flag set, calibrate runs the fit and then the confidence calculation at the point
    // it found.
    const auto result = calibration.calibrate();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // The message is dereferenced just when the assertion fails, because GoogleTest evaluates what
    // is streamed in that case alone. On success the optional is empty, as checked below.
    ASSERT_TRUE(calibration.result.confidence_information.has_value()) << *calibration.result.confidence_message;
    const ConfidenceInformation& info = *calibration.result.confidence_information;
    EXPECT_FALSE(calibration.result.confidence_message.has_value());
    EXPECT_EQ(info.variable_names, (std::vector<std::string>{"a", "b"}));
    // Here s^2 = 0.032 / 2 = 0.016, and its product with the inverse of J^T J gives 0.016 * 0.2 =
    // 0.0032, 0.016 * 1.5 = 0.024 and 0.016 * -0.5 = -0.008.
    EXPECT_NEAR(info.covariance_matrix[0][0], 0.0032, 1e-8);
    EXPECT_NEAR(info.covariance_matrix[1][1], 0.024, 1e-8);
    EXPECT_NEAR(info.covariance_matrix[0][1], -0.008, 1e-8);
    EXPECT_NEAR(info.covariance_matrix[1][0], -0.008, 1e-8);
    EXPECT_NEAR(info.correlation_matrix[0][1], -0.008 / std::sqrt(0.0032 * 0.024), 1e-6);
    EXPECT_NEAR(info.correlation_matrix[0][0], 1.0, 1e-12);

    // Four residuals less two parameters leave two degrees of freedom. The factor is about 4.171
    // and the standard error of a about 0.0566, so the limits lie some 0.236 to either side of
    // 0.96, at about 0.724 and 1.196.
    const double t = confidence_t_factor(2);
    const auto& a = info.summaries[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_NEAR(a.best_value, 0.96, 1e-6);
    EXPECT_NEAR(a.lower_limit, a.best_value - t * std::sqrt(0.0032), 1e-7);
    EXPECT_NEAR(a.upper_limit, a.best_value + t * std::sqrt(0.0032), 1e-7);
    EXPECT_NEAR(a.relative_standard_error_percent, std::sqrt(0.0032) / 0.96 * 100, 1e-5);

    const auto& d = info.diagnostics;
    EXPECT_EQ(d.method_name, "GaussNewtonJacobian");
    EXPECT_EQ(d.inversion_method, "GaussJordan");
    // These counts decide the degrees of freedom, so a wrong one would shift the covariance and
    // the limits as well.
    EXPECT_EQ(d.residual_count, 4u);
    EXPECT_EQ(d.parameter_count, 2u);
    EXPECT_EQ(d.rank_estimate, 2u);
    EXPECT_FALSE(d.rank_deficient);
    ASSERT_TRUE(d.condition_number_estimate.has_value());
    // J^T J = [[30, 10], [10, 4]], its inverse [[0.2, -0.5], [-0.5, 1.5]].
    // With the columns of J scaled to unit norm (D = diag(1/sqrt(30), 1/2)):
    // D J^T J D = [[1, 5/sqrt(30)], [5/sqrt(30), 1]], its inverse
    // [[6, -sqrt(30)], [-sqrt(30), 6]]: (1 + 5/sqrt(30)) (6 + sqrt(30)) = 11 + 2 sqrt(30).
    EXPECT_NEAR(*d.condition_number_estimate, 11.0 + 2.0 * std::sqrt(30.0), 1e-6);
    EXPECT_TRUE(d.notes.empty());
    EXPECT_TRUE(d.invalid_variance_indices.empty());
}

// The Part's step rules: 1e-6 above a minimum of 0 gives 0.45e-6; a value of 0
// without bounds 1e-4; a best value of 0 has an infinite relative error.
TEST(ConfidenceInformation, StepsShrinkNearABoundAndZeroGetsTheUnitStep) {
    std::vector<std::unique_ptr<optimiser::OptimiserVariable>> variables;
    variables.push_back(variable("a", 1.0, 0.0, 10));
    variables.push_back(variable("b", 0.0));
    Calibration calibration = line_calibration({1, 2, 3, 4}, {1.1, 1.9, 3.1, 3.9}, std::move(variables));
    // With a at 1e-6 the bound is 1e-6 away, and 0.45 of that distance is 4.5e-7. A step down then
    // lands at 5.5e-7, still inside the bounds. This is far from the optimum, which does not
    // matter for the steps.
    set_best(calibration, {1e-6, 0.0});
    ASSERT_TRUE(calibration.calculate_confidence().has_value());
    ASSERT_TRUE(calibration.result.confidence_information.has_value()) << *calibration.result.confidence_message;
    const auto& info = *calibration.result.confidence_information;
    ASSERT_EQ(info.diagnostics.step_sizes.size(), 2u);
    EXPECT_DOUBLE_EQ(info.diagnostics.step_sizes[0], 4.5e-7);
    EXPECT_EQ(info.diagnostics.step_sizes[1], 1e-4);
    EXPECT_EQ(info.summaries[1].relative_standard_error_percent, inf);
    // J does not depend on the point for a line: the covariance is s^2
    // [[0.2, -0.5], [-0.5, 1.5]] wherever it is taken.
    EXPECT_NEAR(info.covariance_matrix[1][1] / info.covariance_matrix[0][0], 7.5, 1e-6);
}

TEST(ConfidenceInformation, FailuresBecomeTheConfidenceMessage) {
    struct Case {
        const char* what;
        std::vector<double> times;
        std::vector<double> values;
        std::vector<double> best;
        std::optional<double> a_minimum;
        std::optional<double> a_maximum;
        const char* message;
    };
    // Two points for two variables leave no degrees of freedom, so s^2 would be a division by
    // zero. The other cases have three points, so that they pass this count and reach the failure
    // they are meant for. A value on its bound, or 1e-9 from it, leaves no usable room for a step.
    const Case cases[] = {
        {"as many points as variables", {1, 2}, {1, 2}, {1, 0}, -10, 10,
         "Confidence calculation requires more data points than enabled optimiser variables (data points: 2, variables: 2)."},
        {"at the minimum", {1, 2, 3}, {1, 2, 3}, {0, 0}, 0, 10,
         "Best value for 'a' is too close to the minimum bound to compute confidence information."},
        {"just below the maximum", {1, 2, 3}, {1, 2, 3}, {10 - 1e-9, 0}, 0, 10,
         "Best value for 'a' is too close to the maximum bound to compute confidence information."},
        {"an infinite observation", {1, 2, 3}, {1, inf, 3}, {1, 0}, -10, 10,
         "Non-finite or penalized objective value encountered during residual evaluation for confidence calculation."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<optimiser::OptimiserVariable>> variables;
        variables.push_back(variable("a", 1.0, c.a_minimum, c.a_maximum));
        variables.push_back(variable("b", 0.0));
        Calibration calibration = line_calibration(c.times, c.values, std::move(variables));
        ASSERT_TRUE(calibration.prepare_objective().has_value());
        // The best evaluation is planted with a made-up score, without a fit, so that the failure
        // can come from the confidence calculation alone.
        calibration.optimiser->set_best_evaluation(optimiser::OptimiserEvaluation{c.best, 1, 1.0});
        // The call succeeds although the calculation failed. Such a failure must not spoil a
        // finished fit, so it ends up as a message beside the result.
        ASSERT_TRUE(calibration.calculate_confidence().has_value());
        EXPECT_FALSE(calibration.result.confidence_information.has_value());
        EXPECT_EQ(calibration.result.confidence_message, c.message);
    }
}

// A parabola with three free coefficients passes exactly through three points, leaving nothing to
// estimate the scatter from. The error is read from compute_confidence here, which hands it out
// with its own type and not just as text.
TEST(ConfidenceInformation, ThreeVariablesAndThreePointsAreTooFew) {
    Calibration calibration;
    calibration.objective->simulation.emplace(simulation_of(
        "indepvar(t)\nparam(a, 1)\nparam(b, 0)\nparam(c, 0)\nalgvar(y)\ny = a + b * t + c * t * t\n", 0, 5));
    calibration.objective->objective_variables.emplace_back("y", std::vector<double>{1, 2, 3},
                                                            std::vector<double>{1, 2, 3}, 1.0);
    calibration.objective->print_evaluations = false;
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-8, 100);
    for (const char* name : {"a", "b", "c"}) calibration.optimiser->variables_mut().push_back(variable(name, 1.0));
    ASSERT_TRUE(calibration.prepare_objective().has_value());
    calibration.optimiser->set_best_evaluation(optimiser::OptimiserEvaluation{{1, 1, 1}, 1, 1.0});
    const auto computed = calibration.compute_confidence();
    ASSERT_FALSE(computed.has_value());
    EXPECT_EQ(computed.error().message(),
              "Confidence calculation requires more data points than enabled optimiser variables (data points: 3, variables: 3).");
    EXPECT_TRUE(computed.error().is<CalibrationConfidenceError>());
}

TEST(ConfidenceInformation, WithoutABestEvaluationOrOptimiser) {
    Calibration calibration = closed_form_line();
    auto computed = calibration.compute_confidence();
    EXPECT_EQ(computed.error().message(), "No best evaluation available for confidence calculation.");
    // The kind matters because a stop ends the whole calibration with an error, whereas a missing
    // best evaluation must not look like one.
    EXPECT_NE(computed.error().get_if<CalibrationError>()->error, CalibrationErrorKind::Stopped);
    // The calibration still has no best evaluation at this point, so the message also shows that
    // the missing optimiser is reported first.
    calibration.optimiser.reset();
    EXPECT_EQ(calibration.compute_confidence().error().message(), "No optimiser specified.");
}

// y = (a + b) t: both columns of J are the same, so J^T J is singular.
TEST(ConfidenceInformation, ProportionalVariablesAreRegularisedAndFlagged) {
    Calibration calibration;
    calibration.objective->simulation.emplace(
        simulation_of("indepvar(t)\nparam(a, 1)\nparam(b, 1)\nalgvar(y)\ny = (a + b) * t\n", 0, 5));
    calibration.objective->objective_variables.emplace_back("y", std::vector<double>{1, 2, 3, 4},
                                                            std::vector<double>{2.1, 3.9, 6.1, 7.9}, 1.0);
    calibration.objective->print_evaluations = false;
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-8, 100);
    calibration.optimiser->variables_mut().push_back(variable("a", 1.0));
    calibration.optimiser->variables_mut().push_back(variable("b", 1.0));
    // At a = b = 1 the model is y = 2 t, which misses each observation by 0.1. The residuals are
    // not zero, so there is scatter to estimate from.
    set_best(calibration, {1.0, 1.0});
    const auto computed = calibration.compute_confidence();
    ASSERT_TRUE(computed.has_value()) << computed.error().message();
    // A successful compute_confidence leaves its outcome in the calibration's result, so the
    // details are read from there and not from the returned value.
    const auto& d = calibration.result.confidence_information->diagnostics;
    EXPECT_EQ(d.inversion_method, "GaussJordanRegularized");
    EXPECT_TRUE(d.rank_deficient);
    // The data fix one direction, the sum a + b. A change that raises a and lowers b by the same
    // amount leaves every residual alone, so the second direction does not count.
    EXPECT_EQ(d.rank_estimate, 1u);
    ASSERT_EQ(d.notes.size(), 2u);
    EXPECT_EQ(d.notes[0], "Matrix appears ill-conditioned or required regularization.");
    // J^T J = 30 [[1, 1], [1, 1]]: scale 30, the first factor 1e-12.
    EXPECT_EQ(d.notes[1], "Applied diagonal regularization lambda=3.000e-11");
}

// y = a b t: a and b only appear as their product, so the data cannot tell
// them apart. Their columns of J (b t and a t) differ in size by a factor of
// 16, which column scaling removes: the fit is still flagged.
TEST(ConfidenceInformation, ParametersSeenOnlyAsTheirProductAreFlagged) {
    Calibration calibration;
    calibration.objective->simulation.emplace(
        simulation_of("indepvar(t)\nparam(a, 1)\nparam(b, 1)\nalgvar(y)\ny = a * b * t\n", 0, 5));
    calibration.objective->objective_variables.emplace_back("y", std::vector<double>{1, 2, 3, 4},
                                                            std::vector<double>{2.1, 3.9, 6.1, 7.9}, 1.0);
    calibration.objective->print_evaluations = false;
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-8, 100);
    calibration.optimiser->variables_mut().push_back(variable("a", 8.0));
    calibration.optimiser->variables_mut().push_back(variable("b", 0.25));
    // At this point the columns of J are 0.25 t and 8 t. Scaled to unit norm both become t /
    // sqrt(30), so the scaled J^T J is [[1, 1], [1, 1]], which has rank 1.
    set_best(calibration, {8.0, 0.25});
    const auto computed = calibration.compute_confidence();
    ASSERT_TRUE(computed.has_value()) << computed.error().message();
    const auto& d = calibration.result.confidence_information->diagnostics;
    EXPECT_TRUE(d.rank_deficient);
    EXPECT_EQ(d.rank_estimate, 1u);
    // Just the first note is required. The exact inversion path and the number of notes are left
    // open here, unlike in the test with identical columns.
    ASSERT_FALSE(d.notes.empty());
    EXPECT_EQ(d.notes[0], "Matrix appears ill-conditioned or required regularization.");
}

TEST(ConfidenceInformation, AStopAtTheFirstColumnStopsTheCalibration) {
    Calibration calibration = closed_form_line();
    calibration.calculate_confidence_information = true;
    std::vector<ConfidenceProgress> reports;
    // Returning true asks for a stop. The callback refers to `reports` on the test's stack, which
    // outlives the calibrate call.
    calibration.confidence_progress = std::make_shared<ConfidenceProgressCallback>(
        [&](const ConfidenceProgress& progress) {
            reports.push_back(progress);
            return true;
        });
    const auto result = calibration.calibrate();
    // The fit itself was done by then, but a stop during the confidence calculation still makes
    // calibrate fail instead of becoming a confidence message.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Calibration stopped.");
    // The one report says column 1 of 2, or 50 percent. There is no report for the second column,
    // so the request took effect at once.
    EXPECT_EQ(reports, (std::vector<ConfidenceProgress>{{1, 2, 50}}));
    EXPECT_EQ(calibration.confidence_progress, nullptr);  // consumed
}

TEST(ConfidenceInformation, ProgressIsReportedPerColumn) {
    Calibration calibration = closed_form_line();
    // Setting the known optimum saves a fit, since this test is about the reports alone.
    set_best(calibration, {0.96, 0.1});
    std::vector<ConfidenceProgress> reports;
    calibration.confidence_progress = std::make_shared<ConfidenceProgressCallback>(
        [&](const ConfidenceProgress& progress) {
            reports.push_back(progress);
            // Returning false lets the calculation go on, so both columns are reported: 1 of 2 is
            // 50 percent and 2 of 2 is 100.
            return false;
        });
    ASSERT_TRUE(calibration.compute_confidence().has_value());
    EXPECT_EQ(reports, (std::vector<ConfidenceProgress>{{1, 2, 50}, {2, 2, 100}}));
}

// The calculation's evaluations neither report nor print, and leave the
// objective's callback, flags and best record as they were, even when a
// perturbed point scores below the best values.
TEST(ConfidenceInformation, TheObjectiveComesBackAsItWas) {
    // The best a is put at 0.96008, so that the step down ends about 2e-5 from the optimum instead
    // of 8e-5. That shifted point scores better than the recorded best, which is exactly what
    // could overwrite the record by mistake.
    Calibration calibration = closed_form_line();
    // 8e-5 above the optimum: the step 1e-4 down lands closer to it.
    set_best(calibration, {0.96 + 8e-5, 0.1});
    CalibrationObjective& objective = *calibration.objective;
    // These are copies taken before the calculation. References would follow any change to the
    // objective and make the comparisons below pass regardless.
    const double best_objective = objective.best_objective;
    const ComparedSeries best_series = objective.objective_variables[0].best;
    const std::vector<double> best_times = objective.best_independent_values;
    int reports = 0;
    // The callback and the flags are set after set_best, so its own evaluation is not counted. All
    // of them are switched on, so that an evaluation that still reports, prints or stores its
    // state would show.
    objective.evaluation_callback = [&](CalibrationEvaluationReport) { ++reports; };
    objective.store_best_state = true;
    objective.print_evaluations = true;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(calibration.compute_confidence().has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(objective.evaluation_callback);
    EXPECT_TRUE(objective.store_best_state);
    EXPECT_TRUE(objective.print_evaluations);
    EXPECT_EQ(objective.best_objective, best_objective);
    EXPECT_EQ(objective.objective_variables[0].best, best_series);
    EXPECT_EQ(objective.best_independent_values, best_times);
    // The perturbed point did score lower.
    EXPECT_LT(*std::min_element(objective.objective_variables[0].contribution_history.begin(),
                                objective.objective_variables[0].contribution_history.end()),
              best_objective);

    // Also on a failure.
    calibration.optimiser->set_best_evaluation(optimiser::OptimiserEvaluation{{-10, 0.1}, 1, 1.0});
    // The best a now sits on its lower bound of -10, so the calculation fails. Callback and flags
    // must be back in place on this way out too.
    ASSERT_FALSE(calibration.compute_confidence().has_value());
    EXPECT_TRUE(objective.evaluation_callback);
    EXPECT_TRUE(objective.store_best_state);
    EXPECT_TRUE(objective.print_evaluations);
}

// An observation after one past the period's end is not compared, and not
// counted: N - p are the degrees of freedom of the residuals used.
TEST(ConfidenceInformation, DataPointsAreCountedByTheComparisonWalk) {
    std::vector<std::unique_ptr<optimiser::OptimiserVariable>> variables;
    variables.push_back(variable("a", 1.0, -10, 10));
    variables.push_back(variable("b", 0.0));
    // Period 0..5: the walk stops at 7, so the 3 at the end is not used.
    Calibration calibration =
        line_calibration({1, 2, 7, 3}, {1.1, 1.9, 100, 3.1}, std::move(variables));
    // Counting all four observations, or the three inside the period, would give enough points for
    // two variables and the calculation would go through. Counting the two that were compared
    // makes it fail, as the message below expects.
    set_best(calibration, {1.0, 0.0});
    const auto computed = calibration.compute_confidence();
    ASSERT_FALSE(computed.has_value());
    EXPECT_EQ(computed.error().message(),
              "Confidence calculation requires more data points than enabled optimiser variables (data points: 2, variables: 2).");
}

// --- NIST StRD certified standard deviations -------------------------------------------

// Misra1a: y = b1 (1 - exp(-b2 x)), 14 observations, 12 degrees of freedom.
const std::vector<double> misra1a_x{77.6,  114.9, 141.1, 190.8, 239.9, 289.0, 332.8,
                                    378.4, 434.8, 477.3, 536.8, 593.1, 689.1, 760.0};
// The values pair up with the times above by position, so both lists must keep the same length and
// order.
const std::vector<double> misra1a_y{10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02,
                                    44.82, 50.76, 55.05, 61.01, 66.40, 75.47, 81.78};

// The name of the second variable is an argument because one test fits a rescaled parameter. The
// model has to declare b1 and a parameter of that name. The numbers b1 and b2 are where the fit
// starts; the certified values are listed in the same order.
Calibration misra1a(const char* model, const char* b2_name, double b1, double b2) {
    Calibration calibration;
    // The period ends at 760, the last observation. A shorter one would end the comparison early
    // and lower the degrees of freedom.
    calibration.objective->simulation.emplace(simulation_of(model, 0, 760, 0.1));
    calibration.objective->objective_variables.emplace_back("y", misra1a_x, misra1a_y, 1.0);
    calibration.objective->print_evaluations = false;
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-12, 5000);
    calibration.optimiser->variables_mut().push_back(variable("b1", b1));
    calibration.optimiser->variables_mut().push_back(variable(b2_name, b2));
    calibration.calculate_confidence_information = true;
    return calibration;
}

// Compares ratios with 1, which makes the tolerance relative. An absolute one could not serve both
// parameters of Misra1a, whose deviations are about 2.7 and 7.3e-6. A negative variance gives NaN
// from the square root, which fails the check as well.
void expect_standard_deviations(const ConfidenceInformation& info, const std::vector<double>& certified,
                                double tolerance) {
    ASSERT_EQ(info.covariance_matrix.size(), certified.size());
    for (std::size_t i = 0; i < certified.size(); ++i) {
        SCOPED_TRACE(info.variable_names[i]);
        EXPECT_NEAR(std::sqrt(info.covariance_matrix[i][i]) / certified[i], 1.0, tolerance);
    }
}

TEST(ConfidenceInformation, Misra1aCertifiedStandardDeviations) {
    {
        // The absolute step 1e-4 on b2 (about 5.5e-4) costs some 0.6 %.
        Calibration calibration = misra1a(
            "indepvar(t)\nparam(b1, 500)\nparam(b2, 0.0001)\nalgvar(y)\ny = b1 * (1 - exp(-b2 * t))\n", "b2", 250,
            5e-4);
        const auto result = calibration.calibrate();
        ASSERT_TRUE(result.has_value()) << result.error().message();
        ASSERT_TRUE(calibration.result.confidence_information.has_value()) << *calibration.result.confidence_message;
        // The step is about 18 % of b2, so curvature of the exponential leaks into the difference
        // quotient. That is why the tolerance is 1 % here and a tenth of that in the rescaled fit.
        expect_standard_deviations(*calibration.result.confidence_information, {2.7070075241E+00, 7.2668688436E-06},
                                   1e-2);
    }
    {
        // b2 = b2k / 1000: the step is relative again.
        Calibration calibration = misra1a(
            "indepvar(t)\nparam(b1, 500)\nparam(b2k, 0.1)\nalgvar(y)\ny = b1 * (1 - exp(-b2k / 1000 * t))\n",
            "b2k", 250, 0.5);
        const auto result = calibration.calibrate();
        ASSERT_TRUE(result.has_value()) << result.error().message();
        ASSERT_TRUE(calibration.result.confidence_information.has_value()) << *calibration.result.confidence_message;
        const auto& info = *calibration.result.confidence_information;
        // As b2k is 1000 times b2, its certified deviation is 1000 times larger too: 7.27e-6
        // becomes 7.27e-3. That of b1 does not change.
        expect_standard_deviations(info, {2.7070075241E+00, 7.2668688436E-03}, 1e-3);
        const double t = confidence_t_factor(12);
        for (const auto& summary : info.summaries) {
            // The index comes from the distance between addresses, so the loop variable must stay
            // a reference into the vector; a copy would make the subtraction meaningless.
            const std::size_t i = &summary - info.summaries.data();
            const double sd = std::sqrt(info.covariance_matrix[i][i]);
            EXPECT_DOUBLE_EQ(summary.lower_limit, summary.best_value - t * sd);
            EXPECT_DOUBLE_EQ(summary.upper_limit, summary.best_value + t * sd);
        }
    }
}

// Misra1a is a well-posed fit whose parameters differ by six orders of
// magnitude (b1 about 240, b2 about 5.5e-4): at NIST's certified values the
// unscaled J^T J has a condition estimate near 4e13, but the data determine
// both parameters to the certified standard deviations, so no warning is due.
TEST(ConfidenceInformation, Misra1aAtTheCertifiedValuesIsNotFlagged) {
    Calibration calibration = misra1a(
        "indepvar(t)\nparam(b1, 500)\nparam(b2, 0.0001)\nalgvar(y)\ny = b1 * (1 - exp(-b2 * t))\n", "b2", 500,
        1e-4);
    // The certified values are set directly, so the checks below do not depend on how close a
    // simplex run would come to them.
    set_best(calibration, {2.3894212918E+02, 5.5015643181E-04});
    // NIST's certified residual sum of squares, up to the run's stored steps of 0.1.
    EXPECT_NEAR(calibration.optimiser->best_evaluation()->objective / 1.2455138894E-01, 1.0, 1e-3);
    ASSERT_TRUE(calibration.calculate_confidence().has_value());
    ASSERT_TRUE(calibration.result.confidence_information.has_value()) << *calibration.result.confidence_message;
    const auto& info = *calibration.result.confidence_information;
    const auto& d = info.diagnostics;
    EXPECT_EQ(d.inversion_method, "GaussJordan");
    EXPECT_FALSE(d.rank_deficient);
    EXPECT_EQ(d.rank_estimate, 2u);
    EXPECT_TRUE(d.notes.empty());
    ASSERT_TRUE(d.condition_number_estimate.has_value());
    // The bound lies below the unscaled estimate of about 4e13, so this check would fail if the
    // columns of J were no longer scaled first.
    EXPECT_LT(*d.condition_number_estimate, 1e12);
    EXPECT_FALSE(calibration.result.confidence_message.has_value());
    expect_standard_deviations(info, {2.7070075241E+00, 7.2668688436E-06}, 1e-2);
}

// Thurber: a rational function of x in 7 parameters, 37 observations, 30
// degrees of freedom, stored every 3e-4 from Algebraic steps of 1e-4. A
// simplex fit to 1e-14 from NIST's second start costs thousands of such runs,
// too many for a unit test; the calculation is taken at the certified best
// values instead, with the objective the model scores there.
TEST(ConfidenceInformation, ThurberCertifiedStandardDeviations) {
    // The observations are in ascending order and the run goes from the first, -3.067, to the
    // last, 2.2. The comparison stops at an observation past the period's end, so both the order
    // and the range are needed to use all 37.
    const std::vector<double> x{-3.067, -2.981, -2.921, -2.912, -2.840, -2.797, -2.702, -2.699, -2.633, -2.481,
                                -2.363, -2.322, -1.501, -1.460, -1.274, -1.212, -1.100, -1.046, -0.915, -0.714,
                                -0.566, -0.545, -0.400, -0.309, -0.109, -0.103, 0.010,  0.119,  0.377,  0.790,
                                0.963,  1.006,  1.115,  1.572,  1.841,  2.047,  2.200};
    const std::vector<double> y{80.574,   84.248,   87.264,   87.195,   89.076,   89.608,   89.868,   90.101,
                                92.405,   95.854,   100.696,  101.060,  401.672,  390.724,  567.534,  635.316,
                                733.054,  759.087,  894.206,  990.785,  1090.109, 1080.914, 1122.643, 1178.351,
                                1260.531, 1273.514, 1288.339, 1327.543, 1353.863, 1414.509, 1425.208, 1421.384,
                                1442.962, 1464.350, 1468.705, 1447.894, 1457.628};
    const std::vector<double> certified{1.2881396800E+03, 1.4910792535E+03, 5.8323836877E+02, 7.5416644291E+01,
                                        9.6629502864E-01, 3.9797285797E-01, 4.9727297349E-02};
    const std::vector<double> certified_sd{4.6647963344E+00, 3.9571156086E+01, 2.8698696102E+01, 5.5675370270E+00,
                                           3.1333340687E-02, 1.4984928198E-02, 6.5842344623E-03};
    // These values just initialise the variables. The calculation takes its point from the best
    // evaluation set below, not from here.
    const std::vector<double> start{1300, 1500, 500, 75, 1, 0.4, 0.05};
    Calibration calibration;
    calibration.objective->simulation.emplace(simulation_of(
        "indepvar(x)\nparam(b1, 0)\nparam(b2, 0)\nparam(b3, 0)\nparam(b4, 0)\nparam(b5, 0)\nparam(b6, 0)\n"
        "param(b7, 0)\nalgvar(y)\n"
        "y = (b1 + b2 * x + b3 * x * x + b4 * x * x * x) / (1 + b5 * x + b6 * x * x + b7 * x * x * x)\n",
        -3.067, 2.2, 1e-4));
    calibration.objective->objective_variables.emplace_back("y", x, y, 1.0);
    calibration.objective->print_evaluations = false;
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-14, 20000);
    for (std::size_t i = 0; i < start.size(); ++i)
        calibration.optimiser->variables_mut().push_back(variable("b" + std::to_string(i + 1), start[i]));
    set_best(calibration, certified);
    const auto& best = *calibration.optimiser->best_evaluation();
    // This confirms that model, data and period are right before the deviations are judged: an
    // error in any of them would show as a different residual sum of squares.
    EXPECT_NEAR(best.objective / 5.6427082397E+03, 1.0, 1e-6);
    ASSERT_TRUE(calibration.calculate_confidence().has_value());
    ASSERT_TRUE(calibration.result.confidence_information.has_value()) << *calibration.result.confidence_message;
    const auto& info = *calibration.result.confidence_information;
    expect_standard_deviations(info, certified_sd, 1e-3);
    for (std::size_t i = 0; i < certified.size(); ++i) {
        const double sd = std::sqrt(info.covariance_matrix[i][i]);
        // With 37 - 7 = 30 degrees of freedom the exact factor is 2.042272456. It differs from the
        // rounded 2.04227 by about 2.5e-6 and from the expansion by less than 5e-6, so the limits
        // agree within 1e-5 standard deviations.
        EXPECT_NEAR(info.summaries[i].lower_limit, certified[i] - 2.04227 * sd, 1e-5 * sd);
        EXPECT_NEAR(info.summaries[i].upper_limit, certified[i] + 2.04227 * sd, 1e-5 * sd);
    }
}

}  // namespace
}  // namespace arborix::analysis
