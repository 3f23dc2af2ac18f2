// A calibration's confidence information: how well the observations
// determine the best values (standard errors, 95% limits, covariance and
// correlation), the diagnostics of the calculation, and the progress reports
// it makes; and the Gauss-Newton calculation that produces it.
//
// The calculation linearises the weighted residuals around the best values:
// the Jacobian by central differences (one objective evaluation per side and
// variable), J^T J inverted by Gauss-Jordan elimination with partial pivoting
// (with a growing diagonal regularisation when plain inversion fails), scaled
// by the residual variance s^2 = best objective / (N - p) into the covariance
// matrix.
//
// The records are plain values: copying one copies every list. The
// calculation runs on the calibration's thread and holds the objective for
// its whole length (`Calibration::compute_confidence` takes the objective's
// evaluation callback out, turns printing and state storage off, and puts
// them back, with the best record the evaluations disturbed, on every way
// out). Cost: 2p + 1 model runs for p variables and one p x p inversion per
// regularisation tried. Failures are values: a `CalibrationConfidenceError`,
// a `CalibrationError` (Stopped when the progress callback asks to stop) or
// an evaluation's failure unchanged, carried by a `utils::AnyError`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/calibration_objective.hpp"
#include "core/utils/error.hpp"

namespace arborix::analysis {

// One enabled optimiser variable: its best value, the 95% confidence limits
// and the relative standard error in percent (the last three NaN when the
// variable's variance is not valid).
struct ConfidenceVariableSummary {
    std::string name;
    double best_value = 0.0;
    double lower_limit = 0.0;
    double upper_limit = 0.0;
    double relative_standard_error_percent = 0.0;

    bool operator==(const ConfidenceVariableSummary&) const = default;
};

struct ConfidenceDiagnostics {
    std::string method_name;
    std::string inversion_method;
    std::optional<std::uint64_t> residual_count;
    std::uint64_t parameter_count = 0;
    std::optional<std::uint64_t> rank_estimate;
    bool rank_deficient = false;
    // ||M||inf ||M^-1||inf of the inverted matrix with each parameter's
    // Jacobian column scaled to unit norm; absent when not finite.
    std::optional<double> condition_number_estimate;
    std::vector<double> step_sizes;
    std::vector<std::uint64_t> invalid_variance_indices;
    std::vector<std::string> notes;

    bool operator==(const ConfidenceDiagnostics&) const = default;
};

struct ConfidenceInformation {
    // The enabled optimiser variables in optimiser order, and one summary each.
    std::vector<std::string> variable_names;
    std::vector<ConfidenceVariableSummary> summaries;
    std::vector<std::vector<double>> covariance_matrix;
    std::vector<std::vector<double>> correlation_matrix;
    std::optional<std::string> warning_message;
    ConfidenceDiagnostics diagnostics;

    bool operator==(const ConfidenceInformation&) const = default;
};

// Handed to the confidence progress callback after each finished column of
// the calculation: completed of total, and the whole percent.
struct ConfidenceProgress {
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    std::uint32_t percent = 0;

    bool operator==(const ConfidenceProgress&) const = default;
};

// Answers true to stop the calculation. Shared with the caller, who may
// forward the reports elsewhere; called on the calibration's thread.
using ConfidenceProgressCallback = std::function<bool(const ConfidenceProgress&)>;

// A failure of the confidence calculation's own checks.
struct CalibrationConfidenceError {
    std::string message;

    // The message alone.
    std::string display() const { return message; }
    // CalibrationConfidenceError { message: "..." }
    std::string debug() const;

    bool operator==(const CalibrationConfidenceError&) const = default;
};

// The bounds of one variable, as the optimiser variable has them.
struct ConfidenceBounds {
    std::optional<double> minimum;
    std::optional<double> maximum;

    bool operator==(const ConfidenceBounds&) const = default;
};

// What the calculation needs, assembled from a calibration: the enabled
// variables' names, bounds and best values, the best objective, the number of
// data points N, the progress callback, and the objective it evaluates (held
// for the calculation; it must outlive the problem).
struct ConfidenceProblem {
    // Checks, in this order: best values present ("No best optimiser variable
    // values available for confidence calculation."), and as many names and
    // bounds as best values ("Confidence calculation variable metadata does
    // not match best evaluation length.").
    static std::expected<ConfidenceProblem, CalibrationConfidenceError> create(
        CalibrationObjective& objective, std::vector<std::string> variable_names,
        std::vector<ConfidenceBounds> bounds, std::vector<double> best_values, double best_objective,
        std::uint64_t data_points, std::shared_ptr<ConfidenceProgressCallback> progress);

    CalibrationObjective* objective = nullptr;
    std::vector<std::string> variable_names;
    std::vector<ConfidenceBounds> bounds;
    std::vector<double> best_values;
    double best_objective = 0.0;
    std::uint64_t data_points = 0;
    std::shared_ptr<ConfidenceProgressCallback> progress;
};

// The weighted residuals at `values`: one evaluation of the objective
// (number 0), then, over the enabled objective variables in order, their
// weighted residuals concatenated. An evaluation failure is returned
// unchanged; a non-finite or penalised objective (>= 1e299), or residuals
// that cannot be rebuilt, fail with a `CalibrationConfidenceError`. The
// evaluation updates the objective's bookkeeping like any other.
std::expected<std::vector<double>, utils::AnyError> confidence_residuals(CalibrationObjective& objective,
                                                                         std::span<const double> values);

// The 97.5% Student-t factor for `degrees_of_freedom` by the three-term
// expansion (calibration_limits.hpp): 9.710583510085948 at 1,
// 2.227971943406814 at 10, tending to 1.959963984540054.
double confidence_t_factor(double degrees_of_freedom);

// The inverse of a square matrix by Gauss-Jordan elimination on [M | I] with
// partial pivoting: in column c the pivot is the entry of largest magnitude in
// rows c and below (the first on ties); one of magnitude <= 1e-14 or not
// finite fails with "singular pivot at column {c}".
std::expected<std::vector<std::vector<double>>, std::string> gauss_jordan_inverse(
    std::vector<std::vector<double>> matrix);

// The whole calculation (steps, Jacobian, J^T J, inversion with the ladder of
// regularisations, covariance, diagnostics, then the summaries). Fails, in
// order of the checks: p >= N, a best value too close to a bound for both
// steps to lie strictly inside it, a residual evaluation, p >= n (residuals),
// a residual vector whose length changes, a stop asked by the progress
// callback after a column (Stopped), an inversion that fails at every
// regularisation.
std::expected<ConfidenceInformation, utils::AnyError> gauss_newton_confidence(const ConfidenceProblem& problem);

// Correlations, the t factor for N - p degrees of freedom, the limits and
// relative standard errors of each variable (NaN, an index and a warning for
// a variance that is negative or not finite), the warning joined with "; ".
ConfidenceInformation assemble_confidence_information(const ConfidenceProblem& problem,
                                                      std::vector<std::vector<double>> covariance,
                                                      ConfidenceDiagnostics diagnostics);

}  // namespace arborix::analysis
