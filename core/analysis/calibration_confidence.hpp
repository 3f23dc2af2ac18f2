// The records of a calibration's confidence information: how well the
// observations determine the best values (standard errors, 95% limits,
// covariance and correlation), the diagnostics of the calculation, and the
// progress reports it makes.
//
// Plain values: copying a record copies every list. No threads, nothing fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace arborix::analysis
