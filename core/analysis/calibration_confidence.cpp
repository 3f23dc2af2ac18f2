/*
 * Estimates how well the data determine the best values of a calibration, using a Gauss-Newton
 * approximation. The variables are shifted one at a time to both sides of their best value, and
 * the differences between the objective's weighted residuals form a Jacobian J. The inverse of J^T
 * J, regularised when it cannot be inverted as it is, is scaled to a covariance matrix, from which
 * correlations, limits and warnings are assembled. Each evaluation changes the objective, so
 * residuals must be read before the next one, and the caller has to preserve any objective state
 * it still needs.
 */
#include "core/analysis/calibration_confidence.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/analysis/calibration_error.hpp"
#include "core/analysis/calibration_limits.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::analysis {

namespace {

using Matrix = std::vector<std::vector<double>>;

// Gives numerical and set-up failures a type of their own, which keeps them apart from the
// CalibrationError that reports a stop.
std::unexpected<utils::AnyError> confidence_failure(std::string message) {
    return std::unexpected(utils::AnyError(CalibrationConfidenceError{std::move(message)}));
}

// The largest absolute row sum; NaN when one is not finite.
double infinity_norm(const Matrix& matrix) {
    // For the rows (1, -2) and (3, 0.5) the sums are 3 and 3.5, so the norm is 3.5. The early
    // return is needed because std::max would keep the earlier value when compared with a NaN sum,
    // hiding it.
    double largest = 0.0;
    for (const auto& row : matrix) {
        double sum = 0.0;
        for (double value : row) sum += std::fabs(value);
        if (!std::isfinite(sum)) return std::numeric_limits<double>::quiet_NaN();
        largest = std::max(largest, sum);
    }
    return largest;
}

// The absolute central-difference step of a variable, shrunk so that both
// sides lie strictly inside its bounds; the failure text when they cannot.
std::expected<double, std::string> difference_step(const std::string& name, double x,
                                                   const ConfidenceBounds& bounds) {
    // The floor of 1 keeps the step from vanishing near zero: a best value of 0.01 gets the same
    // step as 1, while 250 gets one 250 times larger.
    double h = confidence_relative_step * std::max(std::fabs(x), 1.0);
    // The step is replaced by a fraction of the distance to the bound when it would reach it. A
    // distance too small to give a usable step leaves h alone, and the checks below then refuse
    // the variable.
    if (bounds.minimum && x - h <= *bounds.minimum) {
        const double c = confidence_bound_step_fraction * (x - *bounds.minimum);
        if (std::isfinite(c) && c > confidence_smallest_bound_step) h = std::min(h, c);
    }
    // Works on the step the minimum may already have shrunk. As h can only become smaller here,
    // room gained on the lower side is not lost.
    if (bounds.maximum && x + h >= *bounds.maximum) {
        const double c = confidence_bound_step_fraction * (*bounds.maximum - x);
        if (std::isfinite(c) && c > confidence_smallest_bound_step) h = std::min(h, c);
    }
    // Both sides are tested again because a shrink may have been rejected. A best value lying
    // exactly on its minimum, say 5 with a minimum of 5, fails here, as 5 - h cannot be above 5.
    if (bounds.minimum && x - h <= *bounds.minimum)
        return std::unexpected(fmt::format(
            "Best value for '{}' is too close to the minimum bound to compute confidence information.", name));
    if (bounds.maximum && x + h >= *bounds.maximum)
        return std::unexpected(fmt::format(
            "Best value for '{}' is too close to the maximum bound to compute confidence information.", name));
    return h;
}

}  // namespace

std::string CalibrationConfidenceError::debug() const {
    return "CalibrationConfidenceError { message: " + utils::debug_quote(message) + " }";
}

std::expected<ConfidenceProblem, CalibrationConfidenceError> ConfidenceProblem::create(
    CalibrationObjective& objective, std::vector<std::string> variable_names,
    std::vector<ConfidenceBounds> bounds, std::vector<double> best_values, double best_objective,
    std::uint64_t data_points, std::shared_ptr<ConfidenceProgressCallback> progress) {
    if (best_values.empty())
        return std::unexpected(CalibrationConfidenceError{
            "No best optimiser variable values available for confidence calculation."});
    // The three vectors are read in parallel by index later on, so their lengths must agree from
    // the start.
    if (variable_names.size() != best_values.size() || bounds.size() != best_values.size())
        return std::unexpected(CalibrationConfidenceError{
            "Confidence calculation variable metadata does not match best evaluation length."});
    ConfidenceProblem problem;
    // A plain pointer that owns nothing: the objective has to outlive the problem.
    problem.objective = &objective;
    problem.variable_names = std::move(variable_names);
    problem.bounds = std::move(bounds);
    problem.best_values = std::move(best_values);
    problem.best_objective = best_objective;
    problem.data_points = data_points;
    problem.progress = std::move(progress);
    return problem;
}

std::expected<std::vector<double>, utils::AnyError> confidence_residuals(CalibrationObjective& objective,
                                                                         std::span<const double> values) {
    optimiser::OptimiserEvaluation evaluation;
    evaluation.values.assign(values.begin(), values.end());
    evaluation.number = 0;
    evaluation.objective = optimiser::unevaluated_objective;
    // The evaluation fills in its objective value and leaves the comparison results in the
    // objective's variables, where the loop below picks them up.
    if (auto evaluated = objective.evaluate(evaluation); !evaluated) return std::unexpected(evaluated.error());
    // A penalised value stands for a point that was not properly evaluated, and residuals taken
    // from it would distort the derivatives, so the calculation ends instead.
    if (!std::isfinite(evaluation.objective) || evaluation.objective >= confidence_penalized_objective)
        return confidence_failure(
            "Non-finite or penalized objective value encountered during residual evaluation for confidence calculation.");
    std::vector<double> residuals;
    // Residuals are joined in the order of the objective variables, so an index means the same
    // residual in each evaluation. With enabled series of 10 and 8 residuals, the second series
    // starts at index 10.
    for (const auto& variable : objective.objective_variables) {
        if (!variable.enabled) continue;
        auto weighted = variable.weighted_residuals();
        if (!weighted) return confidence_failure(std::move(weighted.error()));
        residuals.insert(residuals.end(), weighted->begin(), weighted->end());
    }
    return residuals;
}

double confidence_t_factor(double degrees_of_freedom) {
    // A series in 1 / nu around the normal quantile, whose corrections fade as the degrees of
    // freedom grow. For nu = 10 the three divisors are 40, 9600 and 384000. Zero would divide by
    // zero; gauss_newton_confidence rules it out by requiring more data points than variables.
    const double nu = degrees_of_freedom;
    return student_t_normal_quantile + student_t_c1 / (4.0 * nu) + student_t_c2 / (96.0 * nu * nu) +
           student_t_c3 / (384.0 * nu * nu * nu);
}

std::expected<Matrix, std::string> gauss_jordan_inverse(Matrix matrix) {
    // The matrix is a private copy that is reduced to the identity while the same row operations
    // turn the identity into the inverse. For the rows (0, 2) and (4, 0), column 0 takes the 4 as
    // pivot and swaps the rows; dividing by 4 and then by 2 gives the inverse rows (0, 0.25) and
    // (0.5, 0), provided both pivots are above the singular threshold.
    const std::size_t n = matrix.size();
    Matrix inverse(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) inverse[i][i] = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot_row = c;
        double pivot_magnitude = std::fabs(matrix[c][c]);
        for (std::size_t r = c + 1; r < n; ++r) {
            // Strictly larger: the first row wins a tie. A NaN never wins, so
            // it is found below only when the whole column is NaN from c on.
            if (std::fabs(matrix[r][c]) > pivot_magnitude) {
                pivot_row = r;
                pivot_magnitude = std::fabs(matrix[r][c]);
            }
        }
        // A NaN already in row c stays as the magnitude, because no candidate compares larger than
        // it, and is refused here together with infinite and tiny pivots.
        if (!std::isfinite(pivot_magnitude) || pivot_magnitude <= confidence_singular_pivot)
            return std::unexpected(fmt::format("singular pivot at column {}", c));
        std::swap(matrix[c], matrix[pivot_row]);
        std::swap(inverse[c], inverse[pivot_row]);
        // Copied first, because the loop overwrites matrix[c][c] with 1 and the remaining entries
        // would then be divided by the wrong number.
        const double pivot = matrix[c][c];
        for (std::size_t j = 0; j < n; ++j) {
            matrix[c][j] /= pivot;
            inverse[c][j] /= pivot;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            // Copied for the same reason: the subtraction clears matrix[r][c] partway through the
            // row.
            const double factor = matrix[r][c];
            if (factor == 0.0) continue;
            for (std::size_t j = 0; j < n; ++j) {
                matrix[r][j] -= factor * matrix[c][j];
                inverse[r][j] -= factor * inverse[c][j];
            }
        }
    }
    return inverse;
}

std::expected<ConfidenceInformation, utils::AnyError> gauss_newton_confidence(const ConfidenceProblem& problem) {
    const std::size_t p = problem.best_values.size();
    const std::uint64_t data_points = problem.data_points;
    // Also protects the unsigned subtraction data_points - p and the division by it further down.
    if (p >= data_points)
        return confidence_failure(fmt::format(
            "Confidence calculation requires more data points than enabled optimiser variables (data points: {}, variables: {}).",
            data_points, p));
    if (problem.objective == nullptr) return confidence_failure("No calibration objective for confidence calculation.");
    CalibrationObjective& objective = *problem.objective;

    // Steps.
    std::vector<double> steps(p);
    // All steps are worked out before the first evaluation, so a value too close to a bound fails
    // without any model run.
    for (std::size_t k = 0; k < p; ++k) {
        auto step = difference_step(problem.variable_names[k], problem.best_values[k], problem.bounds[k]);
        if (!step) return confidence_failure(std::move(step.error()));
        steps[k] = *step;
    }

    // The residuals at the best values, then the Jacobian column by column.
    auto centre = confidence_residuals(objective, problem.best_values);
    if (!centre) return std::unexpected(centre.error());
    // The residuals at the centre supply the expected length; the derivatives themselves use the
    // two shifted evaluations.
    const std::size_t n = centre->size();
    if (p >= n)
        return confidence_failure(fmt::format(
            "Gauss-Newton confidence calculation requires more residuals than parameters (residuals: {}, variables: {}).",
            n, p));
    Matrix jacobian(n, std::vector<double>(p, 0.0));
    std::vector<double> shifted = problem.best_values;
    // Two evaluations per variable plus the one at the centre: 3 variables cost 7 model
    // evaluations.
    for (std::size_t k = 0; k < p; ++k) {
        shifted[k] = problem.best_values[k] + steps[k];
        auto plus = confidence_residuals(objective, shifted);
        if (!plus) return std::unexpected(plus.error());
        shifted[k] = problem.best_values[k] - steps[k];
        auto minus = confidence_residuals(objective, shifted);
        if (!minus) return std::unexpected(minus.error());
        // Assigned from the best value rather than shifted back by the step, so that no rounding
        // error is carried into the next column.
        shifted[k] = problem.best_values[k];
        if (plus->size() != n || minus->size() != n)
            return confidence_failure("Residual vector length changed during Gauss-Newton confidence calculation.");
        // Residuals of 1.2 and 0.8 with a step of 0.1 give 0.4 / 0.2 = 2.
        for (std::size_t j = 0; j < n; ++j) jacobian[j][k] = ((*plus)[j] - (*minus)[j]) / (2.0 * steps[k]);
        if (problem.progress && *problem.progress) {
            // The percentage is an integer division, so 3 variables report 33, 66 and 100.
            const ConfidenceProgress report{k + 1, p, static_cast<std::uint32_t>((k + 1) * 100 / p)};
            // A callback that returns true stops the calculation, even after the last column.
            if ((*problem.progress)(report))
                return std::unexpected(utils::AnyError(CalibrationError(CalibrationErrorKind::Stopped)));
        }
    }

    // J^T J.
    Matrix normal(p, std::vector<double>(p, 0.0));
    for (std::size_t a = 0; a < p; ++a) {
        // J^T J is symmetric, so the upper triangle is summed and mirrored: 6 sums instead of 9
        // for 3 variables.
        for (std::size_t b = a; b < p; ++b) {
            double sum = 0.0;
            for (std::size_t j = 0; j < n; ++j) sum += jacobian[j][a] * jacobian[j][b];
            normal[a][b] = sum;
            normal[b][a] = sum;
        }
    }
    // Starts at 1 so that lambda does not collapse to zero when the diagonal is very small.
    double scale = 1.0;
    for (std::size_t a = 0; a < p; ++a) scale = std::max(scale, std::fabs(normal[a][a]));

    // Inversion, regularised as far as needed.
    std::optional<Matrix> inverse;
    Matrix inverted;
    double used_factor = 0.0;
    double lambda = 0.0;
    std::string last_failure;
    // Factors are tried in their listed order and the first that allows an inversion wins; a
    // factor of zero tries J^T J unchanged. Each attempt starts again from the original matrix, so
    // the added amounts do not build up.
    for (const double factor : confidence_regularisation_factors) {
        lambda = scale * factor;
        Matrix m = normal;
        if (factor != 0.0)
            for (std::size_t a = 0; a < p; ++a) m[a][a] += lambda;
        auto attempt = gauss_jordan_inverse(m);
        if (attempt) {
            inverse = std::move(*attempt);
            // Keeps the matrix that was really inverted, lambda included, because the condition
            // estimate needs a matching pair of matrix and inverse.
            inverted = std::move(m);
            used_factor = factor;
            break;
        }
        last_failure = std::move(attempt.error());
    }
    if (!inverse)
        return confidence_failure(fmt::format("Failed to invert Gauss-Newton J^T J matrix: {}", last_failure));

    // Condition estimate and flags. The estimate is taken with each
    // parameter's Jacobian column scaled to unit norm (D M D and its inverse
    // D^-1 M^-1 D^-1, D = diag(1 / |J_k|)): parameters of very different
    // magnitudes make the unscaled matrix look ill-conditioned although the
    // fit determines them well, while parameters the data cannot tell apart
    // stay nearly singular after scaling.
    std::vector<double> column_scale(p, 1.0);
    // The diagonal of J^T J holds the squared column norms. Diagonals of 10000 and 0.0001 give
    // scales of 0.01 and 100, which bring both scaled entries to 1. A zero or non-finite norm
    // keeps the scale of 1.
    for (std::size_t k = 0; k < p; ++k) {
        const double column_norm = std::sqrt(normal[k][k]);
        if (std::isfinite(column_norm) && column_norm > 0.0) column_scale[k] = 1.0 / column_norm;
    }
    Matrix scaled = inverted;
    Matrix scaled_inverse = *inverse;
    for (std::size_t a = 0; a < p; ++a) {
        for (std::size_t b = 0; b < p; ++b) {
            scaled[a][b] *= column_scale[a] * column_scale[b];
            scaled_inverse[a][b] /= column_scale[a] * column_scale[b];
        }
    }
    std::optional<double> condition;
    const double kappa = infinity_norm(scaled) * infinity_norm(scaled_inverse);
    // When either norm is NaN the estimate stays absent, and the rank flag below then rests on
    // regularisation alone.
    if (std::isfinite(kappa)) condition = kappa;
    const bool regularised = used_factor != 0.0;
    const bool rank_deficient = regularised || (condition && *condition >= confidence_ill_conditioned);

    ConfidenceDiagnostics diagnostics;
    diagnostics.method_name = "GaussNewtonJacobian";
    diagnostics.inversion_method = regularised ? "GaussJordanRegularized" : "GaussJordan";
    diagnostics.residual_count = n;
    diagnostics.parameter_count = p;
    // The rank is not counted: a deficient matrix is simply reported as one short.
    // ConfidenceProblem::create refuses an empty set of values, so p - 1 does not wrap.
    diagnostics.rank_estimate = rank_deficient ? p - 1 : p;
    diagnostics.rank_deficient = rank_deficient;
    diagnostics.condition_number_estimate = condition;
    diagnostics.step_sizes = steps;
    if (rank_deficient) diagnostics.notes.emplace_back("Matrix appears ill-conditioned or required regularization.");
    if (regularised)
        diagnostics.notes.push_back(
            fmt::format("Applied diagonal regularization lambda={}", utils::format_exponent(lambda, 3)));

    // Covariance: s^2 (J^T J)^-1, with s^2 over the data points, not the residuals.
    const double variance = problem.best_objective / static_cast<double>(data_points - p);
    Matrix covariance = std::move(*inverse);
    for (auto& row : covariance)
        for (double& value : row) value *= variance;
    return assemble_confidence_information(problem, std::move(covariance), std::move(diagnostics));
}

ConfidenceInformation assemble_confidence_information(const ConfidenceProblem& problem, Matrix covariance,
                                                      ConfidenceDiagnostics diagnostics) {
    const std::size_t p = covariance.size();
    ConfidenceInformation information;
    information.variable_names = problem.variable_names;

    // Entries start as NaN and stay so where a variance is zero, negative or not finite. For
    // variances 4 and 9 with covariance 1 the correlation is 1 / 6.
    information.correlation_matrix.assign(p, std::vector<double>(p, std::numeric_limits<double>::quiet_NaN()));
    for (std::size_t a = 0; a < p; ++a) {
        for (std::size_t b = 0; b < p; ++b) {
            const double product = covariance[a][a] * covariance[b][b];
            if (product > 0.0 && std::isfinite(product))
                information.correlation_matrix[a][b] = covariance[a][b] / std::sqrt(product);
        }
    }

    // Each operand is converted before subtracting, so the difference is not taken in unsigned
    // arithmetic.
    const double degrees_of_freedom =
        static_cast<double>(problem.data_points) - static_cast<double>(problem.best_values.size());
    const double t = confidence_t_factor(degrees_of_freedom);
    std::vector<std::string> warnings;
    for (std::size_t a = 0; a < p; ++a) {
        ConfidenceVariableSummary summary;
        summary.name = a < problem.variable_names.size() ? problem.variable_names[a] : std::string();
        summary.best_value = a < problem.best_values.size() ? problem.best_values[a] : 0.0;
        const double x = summary.best_value;
        const double v = covariance[a][a];
        // With a best value of 10, a variance of 4 and t = 2, the deviation is 2, the limits are 6
        // and 14 and the relative error is 20 percent. Close to zero the relative error is
        // reported as infinite.
        if (std::isfinite(v) && v >= 0.0) {
            const double sd = std::sqrt(v);
            summary.lower_limit = x - t * sd;
            summary.upper_limit = x + t * sd;
            summary.relative_standard_error_percent = std::fabs(x) > confidence_relative_error_floor
                                                          ? sd / std::fabs(x) * 100.0
                                                          : std::numeric_limits<double>::infinity();
        } else {
            // One bad variance does not end the calculation: this variable gets NaN limits, its
            // index and a warning are recorded, and the others are still summarised.
            const double nan = std::numeric_limits<double>::quiet_NaN();
            summary.lower_limit = nan;
            summary.upper_limit = nan;
            summary.relative_standard_error_percent = nan;
            diagnostics.invalid_variance_indices.push_back(a);
            warnings.push_back(
                fmt::format("Invalid covariance diagonal value for '{}': {}", summary.name, utils::format_plain(v)));
        }
        information.summaries.push_back(std::move(summary));
    }
    if (!warnings.empty()) {
        std::string joined = warnings.front();
        for (std::size_t i = 1; i < warnings.size(); ++i) joined += "; " + warnings[i];
        information.warning_message = std::move(joined);
    }
    // Moved last, because the loops above read the covariance and add invalid indices to the
    // diagnostics.
    information.covariance_matrix = std::move(covariance);
    information.diagnostics = std::move(diagnostics);
    return information;
}

}  // namespace arborix::analysis
