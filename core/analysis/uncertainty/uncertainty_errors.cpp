#include "core/analysis/uncertainty/uncertainty_errors.hpp"

#include <utility>

#include "core/analysis/sensitivity_errors.hpp"

namespace arborix::uncertainty {

std::string_view kind_name(UncertaintyValidationErrorKind kind) {
    using K = UncertaintyValidationErrorKind;
    switch (kind) {
        case K::InvalidSimulationNumber:
            return "InvalidSimulationNumber";
        case K::InvalidSourceComponent:
            return "InvalidSourceComponent";
        case K::InvalidTargetComponent:
            return "InvalidTargetComponent";
        case K::InvalidInterval:
            return "InvalidInterval";
        case K::InvalidSourceDataType:
            return "InvalidSourceDataType";
    }
    return "Unknown";
}

// A kind that the sensitivity analyses have too (same name, same check)
// describes itself with their text.
std::string_view default_description(UncertaintyValidationErrorKind kind) {
    using S = sensitivity::SensitivityValidationErrorKind;
    using K = UncertaintyValidationErrorKind;
    switch (kind) {
        case K::InvalidSimulationNumber:
            return "Number of simulations must be at least 1.";
        case K::InvalidSourceComponent:
            return sensitivity::default_description(S::InvalidSourceComponent);
        case K::InvalidTargetComponent:
            return sensitivity::default_description(S::InvalidTargetComponent);
        case K::InvalidInterval:
            return sensitivity::default_description(S::InvalidInterval);
        case K::InvalidSourceDataType:
            return sensitivity::default_description(S::InvalidSourceDataType);
    }
    return "";
}

std::string_view kind_name(UncertaintyExecutionErrorKind kind) {
    using K = UncertaintyExecutionErrorKind;
    switch (kind) {
        case K::NoEnabledTargets:
            return "NoEnabledTargets";
        case K::UnknownTargetComponent:
            return "UnknownTargetComponent";
        case K::InvalidTargetComponentType:
            return "InvalidTargetComponentType";
        case K::NoIndependentVariable:
            return "NoIndependentVariable";
        case K::UnknownSourceComponent:
            return "UnknownSourceComponent";
        case K::InvalidSourceComponentType:
            return "InvalidSourceComponentType";
        case K::InvalidTargetTimeline:
            return "InvalidTargetTimeline";
        case K::FailedToGenerateSamples:
            return "FailedToGenerateSamples";
    }
    return "Unknown";
}

std::string_view default_description(UncertaintyExecutionErrorKind kind) {
    using S = sensitivity::SensitivityExecutionErrorKind;
    using K = UncertaintyExecutionErrorKind;
    switch (kind) {
        case K::NoEnabledTargets:
            return sensitivity::default_description(S::NoEnabledTargets);
        case K::UnknownTargetComponent:
            return sensitivity::default_description(S::UnknownTargetComponent);
        case K::InvalidTargetComponentType:
            return sensitivity::default_description(S::InvalidTargetComponentType);
        case K::NoIndependentVariable:
            return sensitivity::default_description(S::NoIndependentVariable);
        case K::UnknownSourceComponent:
            return sensitivity::default_description(S::UnknownSourceComponent);
        case K::InvalidSourceComponentType:
            return sensitivity::default_description(S::InvalidSourceComponentType);
        case K::InvalidTargetTimeline:
            return "Target component timeline is invalid.";
        case K::FailedToGenerateSamples:
            return "Failed to generate source samples.";
    }
    return "";
}

UncertaintyValidationError::UncertaintyValidationError(UncertaintyValidationErrorKind kind,
                                                       std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

std::string UncertaintyValidationError::debug() const {
    return utils::debug_error_record("UncertaintyValidationError", kind_name(error), description);
}

UncertaintyExecutionError::UncertaintyExecutionError(UncertaintyExecutionErrorKind kind,
                                                     std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

std::string UncertaintyExecutionError::debug() const {
    return utils::debug_error_record("UncertaintyExecutionError", kind_name(error), description);
}

}  // namespace arborix::uncertainty
