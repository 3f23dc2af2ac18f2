/*
 * Checks the settings of a sensitivity analysis and hands the analysis to the routine of its
 * method. The checks run from general to particular: names and target numbers first, then what the
 * chosen method asks for. They stop at the first problem, so the order of the tests decides which
 * error the caller sees. A run begins with the same checks, and the stop check, progress handler
 * and workers are moved on once they have passed.
 */
#include "core/analysis/sensitivity_analysis.hpp"

#include <fmt/core.h>

#include <utility>

#include "core/analysis/sensitivity_fast.hpp"
#include "core/analysis/sensitivity_local.hpp"
#include "core/analysis/sensitivity_morris.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::sensitivity {

namespace {

using ValidationKind = SensitivityValidationErrorKind;

// An empty name and one of white space alone, such as "  ", both count as blank.
bool is_blank(std::string_view name) { return utils::trim(name).empty(); }

// The distribution check of Morris screening and extended FAST.
std::expected<void, SensitivityValidationError> validate_source_distributions(
    const SensitivityAnalysis& analysis) {
    for (const auto& source : analysis.sources) {
        // An engaged optional holds the problem text. This test comes before the discrete one, so
        // a malformed discrete distribution is reported as invalid rather than as unsupported.
        if (auto problem = source.distribution.validate()) {
            return std::unexpected(SensitivityValidationError(
                ValidationKind::InvalidSourceDataType,
                fmt::format("Invalid source component '{}' data type: {}", source.name, *problem)));
        }
        if (source.distribution.is<types::DataType::DiscreteInterval>() ||
            source.distribution.is<types::DataType::DiscreteValues>()) {
            return std::unexpected(SensitivityValidationError(
                ValidationKind::InvalidSourceDataType,
                fmt::format("Source component '{}' only supports Uniform, Triangular, or Normal data types.",
                            source.name)));
        }
    }
    return {};
}

}  // namespace

std::expected<void, SensitivityValidationError> validate_sensitivity_settings(
    const SensitivityAnalysis& analysis) {
    for (const auto& source : analysis.sources) {
        if (is_blank(source.name)) {
            return std::unexpected(SensitivityValidationError(ValidationKind::InvalidSourceComponent));
        }
    }
    // Scaling is tested for the local method alone; a scaling value of 0 left in a target does not
    // block a Morris or FAST analysis.
    const bool local = analysis.method == SensitivityMethod::LocalAnalysis;
    for (const auto& target : analysis.targets) {
        if (is_blank(target.name)) {
            return std::unexpected(SensitivityValidationError(ValidationKind::InvalidTargetComponent));
        }
        // A data column target brings its own times, so its interval is not looked at.
        if (target.interval_type == TargetIntervalType::FixedInterval && target.interval <= 0.0) {
            return std::unexpected(SensitivityValidationError(ValidationKind::InvalidInterval));
        }
        if (local && target.scaling_type == LocalScalingType::FixedValue && target.scaling_value == 0.0) {
            return std::unexpected(SensitivityValidationError(ValidationKind::InvalidLocalScalingValue));
        }
    }
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a method is added.
    switch (analysis.method) {
        case SensitivityMethod::MorrisScreening:
            return validate_source_distributions(analysis);
        case SensitivityMethod::ExtendedFast:
            return validate_extended_fast_settings(analysis);
        case SensitivityMethod::LocalAnalysis:
            break;
    }
    return {};
}

// Names and targets are not looked at here; a caller that needs those checked as well goes through
// validate_sensitivity_settings.
std::expected<void, SensitivityValidationError> validate_extended_fast_settings(
    const SensitivityAnalysis& analysis) {
    if (analysis.fast_repetitions == 0) {
        return std::unexpected(
            SensitivityValidationError(ValidationKind::InvalidExtendedFastRepetitionNumber));
    }
    // The bound itself is allowed: 8 passes and 7 is refused. The same holds for 4 and 3 in the
    // next test.
    if (analysis.fast_frequency < 8) {
        return std::unexpected(SensitivityValidationError(ValidationKind::InvalidExtendedFastFrequency));
    }
    if (analysis.fast_interference_factor < 4) {
        return std::unexpected(
            SensitivityValidationError(ValidationKind::InvalidExtendedFastInterferenceFactor));
    }
    return validate_source_distributions(analysis);
}

SensitivityResult run_sensitivity_analysis(SensitivityAnalysis& analysis, engine::Simulation& simulation,
                                           AnalysisStopCheck stop_check,
                                           AnalysisProgressHandler progress_handler,
                                           DesignPointWorkers workers) {
    if (auto valid = validate_sensitivity_settings(analysis); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    // One case runs per call, so moving the callbacks in each of them is sound; after the switch
    // they must not be used.
    switch (analysis.method) {
        case SensitivityMethod::LocalAnalysis:
            return run_local_sensitivity_analysis(analysis, simulation, std::move(stop_check),
                                                  std::move(progress_handler), std::move(workers));
        case SensitivityMethod::MorrisScreening:
            return run_morris_screening(analysis, simulation, std::move(stop_check),
                                        std::move(progress_handler), std::move(workers));
        case SensitivityMethod::ExtendedFast:
            return run_extended_fast(analysis, simulation, std::move(stop_check), std::move(progress_handler),
                                     std::move(workers));
    }
    // Reached only when the method's value matches none of the cases above.
    return std::unexpected(SensitivityExecutionError(SensitivityExecutionErrorKind::UnsupportedMethod));
}

}  // namespace arborix::sensitivity
