/*
 * Turns the failure kinds of an uncertainty analysis into fixed texts and builds the two error
 * records from them. A constructor stores the kind and settles the description once, from the
 * caller's text or from `default_description`. After that, `debug` looks up only the kind's name
 * and takes the description as stored. The lookups keep no state and return views of string
 * literals, which stay valid for the whole program, so callers may hold them without copying.
 */
#include "core/analysis/uncertainty/uncertainty_errors.hpp"

#include <utility>

namespace arborix::uncertainty {

std::string_view kind_name(UncertaintyValidationErrorKind kind) {
    using K = UncertaintyValidationErrorKind;
    // There is no `default` label, so a compiler that checks enum switches can report an
    // enumerator added without a case here.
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
    // Reached only by a value that matches no enumerator, for example one cast from an integer;
    // each of the five kinds returns above.
    return "Unknown";
}

std::string_view default_description(UncertaintyValidationErrorKind kind) {
    using K = UncertaintyValidationErrorKind;
    // These texts reach users through `display`, which returns the description unchanged. A new
    // kind needs a case both here and in `kind_name`.
    switch (kind) {
        case K::InvalidSimulationNumber:
            return "Number of simulations must be at least 1.";
        case K::InvalidSourceComponent:
            return "Invalid source component variable name.";
        case K::InvalidTargetComponent:
            return "Invalid target component variable name.";
        case K::InvalidInterval:
            return "Target component interval must be larger than 0 for fixed interval type.";
        case K::InvalidSourceDataType:
            return "Invalid source component data type configuration.";
    }
    return "";
}

// The overload is chosen by the enum type, so the two families of kinds can share their numeric
// values without being mixed up.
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
    using K = UncertaintyExecutionErrorKind;
    switch (kind) {
        case K::NoEnabledTargets:
            return "No enabled target components specified.";
        case K::UnknownTargetComponent:
            return "Unknown target component.";
        case K::InvalidTargetComponentType:
            return "Target components can only be algebraic, implicit, or derived variables, or geometry or light properties.";
        case K::NoIndependentVariable:
            return "No independent variable found in simulation model.";
        case K::UnknownSourceComponent:
            return "Unknown source component.";
        case K::InvalidSourceComponentType:
            return "Source components can only be parameters, derived variables, or writable geometry properties that are not calculated by the model.";
        case K::InvalidTargetTimeline:
            return "Target component timeline is invalid.";
        case K::FailedToGenerateSamples:
            return "Failed to generate source samples.";
    }
    return "";
}

// Only an absent `text` selects the default; a present but empty string is kept as given. Built
// from `InvalidSimulationNumber` alone, the record reads "Number of simulations must be at least
// 1." The explicit `std::string` copies the view, so both branches have one type and the record
// owns its text.
UncertaintyValidationError::UncertaintyValidationError(UncertaintyValidationErrorKind kind,
                                                       std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

// The type name is a literal, so renaming the struct means changing it here too.
std::string UncertaintyValidationError::debug() const {
    return utils::debug_error_record("UncertaintyValidationError", kind_name(error), description);
}

// Follows the same rule as the validation record: given text replaces the default entirely and is
// not appended to it.
UncertaintyExecutionError::UncertaintyExecutionError(UncertaintyExecutionErrorKind kind,
                                                     std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

std::string UncertaintyExecutionError::debug() const {
    return utils::debug_error_record("UncertaintyExecutionError", kind_name(error), description);
}

}  // namespace arborix::uncertainty
