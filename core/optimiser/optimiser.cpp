#include "core/optimiser/optimiser.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "core/optimiser/coordinate_sums.hpp"

namespace arborix::optimiser {

std::string_view kind_name(OptimiserErrorKind kind) {
    switch (kind) {
        case OptimiserErrorKind::NoObjective:
            return "NoObjective";
        case OptimiserErrorKind::InvalidNumberOfOptimiserVariables:
            return "InvalidNumberOfOptimiserVariables";
        case OptimiserErrorKind::InvalidAccuracy:
            return "InvalidAccuracy";
        case OptimiserErrorKind::InvalidMaxEvaluations:
            return "InvalidMaxEvaluations";
        case OptimiserErrorKind::MissingInitialValue:
            return "MissingInitialValue";
        case OptimiserErrorKind::MissingMinimumOrMaximum:
            return "MissingMinimumOrMaximum";
        case OptimiserErrorKind::InvalidMinimumMaximum:
            return "InvalidMinimumMaximum";
    }
    return "Unknown";
}

std::string_view default_description(OptimiserErrorKind kind) {
    switch (kind) {
        case OptimiserErrorKind::NoObjective:
            return "No objective specified.";
        case OptimiserErrorKind::InvalidNumberOfOptimiserVariables:
            return "Invalid number of optimiser variables.";
        case OptimiserErrorKind::InvalidAccuracy:
            return "Accuracy should be larger than 0.";
        case OptimiserErrorKind::InvalidMaxEvaluations:
            return "The maximum number of evaluations should be larger than 0.";
        case OptimiserErrorKind::MissingInitialValue:
            return "All optimiser variables should have an initial value for this optimiser.";
        case OptimiserErrorKind::MissingMinimumOrMaximum:
            return "All optimiser variables should have a minimum and maximum value for this optimiser.";
        case OptimiserErrorKind::InvalidMinimumMaximum:
            return "The optimiser variable minima should be smaller than the maxima.";
    }
    return "";
}

OptimiserError::OptimiserError(OptimiserErrorKind kind, std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

std::string OptimiserError::debug() const {
    return utils::debug_error_record("OptimiserError", kind_name(error), description);
}

namespace {

// The most evaluations a run may ask for: an optimiser keeps every evaluation
// it records (and a calibration its contributions and the window's table), so
// the limit bounds the memory of a run; a larger one is refused by
// `validate` before the first evaluation.
constexpr std::uint64_t max_kept_evaluations = 1'000'000;

}  // namespace

std::size_t Optimiser::enabled_variable_count() const {
    std::size_t count = 0;
    for (const auto& variable : variables_) {
        if (variable->enabled()) ++count;
    }
    return count;
}

std::expected<void, OptimiserError> Optimiser::validate() const {
    if (!objective_) return std::unexpected(OptimiserError(OptimiserErrorKind::NoObjective));
    if (enabled_variable_count() == 0) {
        return std::unexpected(OptimiserError(OptimiserErrorKind::InvalidNumberOfOptimiserVariables));
    }
    // Only a value that compares as <= 0 fails: a NaN accuracy passes.
    if (accuracy_ <= 0.0) return std::unexpected(OptimiserError(OptimiserErrorKind::InvalidAccuracy));
    if (max_evaluations_ == 0)
        return std::unexpected(OptimiserError(OptimiserErrorKind::InvalidMaxEvaluations));
    if (max_evaluations_ > max_kept_evaluations)
        return std::unexpected(OptimiserError(
            OptimiserErrorKind::InvalidMaxEvaluations,
            fmt::format("The maximum number of evaluations should be at most {}, got {}: every evaluation is kept "
                        "in memory.",
                        max_kept_evaluations, max_evaluations_)));
    return {};
}

void Optimiser::reset() {
    best_evaluation_.reset();
    evaluations_.swap(previous_evaluations_);
    evaluations_.clear();  // the entries two runs back: moved from, or beyond the last run's length
    evaluation_count_ = 1;
}

void Optimiser::reserve_evaluations(std::uint64_t expected) {
    constexpr std::uint64_t most = 1u << 16;
    evaluations_.reserve(static_cast<std::size_t>(std::min(expected, most)));
}

void Optimiser::update_best_if_better(const OptimiserEvaluation& evaluation) {
    if (!best_evaluation_) {
        best_evaluation_ = evaluation;
        return;
    }
    const double best = best_evaluation_->objective;
    // A best that is NaN would otherwise stay the best for ever, since nothing
    // compares smaller than NaN.
    if (evaluation.objective < best || (std::isnan(best) && !std::isnan(evaluation.objective))) {
        *best_evaluation_ = evaluation;  // copy-assignment reuses the value buffer
    }
}

OptimiserResult Optimiser::record_evaluation(OptimiserEvaluation& evaluation) {
    const std::uint64_t number = evaluation_count_;
    evaluation.number = number;
    if (objective_) {
        if (auto evaluated = objective_->evaluate(evaluation); !evaluated) return evaluated;
    }
    // Most evaluations are no better than the best: only those that may be go
    // through the full rule.
    if (!best_evaluation_ || !(evaluation.objective >= best_evaluation_->objective)) {
        update_best_if_better(evaluation);
    }
    if (const std::size_t index = evaluations_.size(); index < previous_evaluations_.size()) {
        OptimiserEvaluation& reused = previous_evaluations_[index];
        const std::size_t n = evaluation.values.size();
        if (reused.values.capacity() >= n) {
            reused.values.resize(n);
            detail::copy_coordinates(reused.values.data(), evaluation.values.data(), n);
        } else {
            reused.values = evaluation.values;
        }
        reused.number = evaluation.number;
        reused.objective = evaluation.objective;
        evaluations_.push_back(std::move(reused));
    } else {
        evaluations_.push_back(evaluation);
    }
    evaluation_count_ = number + 1;
    return {};
}

}  // namespace arborix::optimiser
