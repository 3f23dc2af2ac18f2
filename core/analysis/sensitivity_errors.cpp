/*
 * Turns the two error enums of the sensitivity analyses into text and builds the records that
 * carry them. A record settles its description once, when it is made: the caller's text if there
 * is one, else the default sentence of its kind. Its debug text is put together on demand from the
 * kind's name and that stored description. The look-ups read nothing but their argument and return
 * views of string literals, which stay valid for the whole program.
 */
#include "core/analysis/sensitivity_errors.hpp"

#include <utility>

namespace arborix::sensitivity {

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a kind is added to the enum. The other three look-ups are built the same way, and a
// new kind needs its case in both the name and the description.
std::string_view kind_name(SensitivityValidationErrorKind kind) {
    using K = SensitivityValidationErrorKind;
    switch (kind) {
        case K::InvalidSourceComponent:
            return "InvalidSourceComponent";
        case K::InvalidTargetComponent:
            return "InvalidTargetComponent";
        case K::InvalidInterval:
            return "InvalidInterval";
        case K::InvalidLocalScalingValue:
            return "InvalidLocalScalingValue";
        case K::InvalidSourceDataType:
            return "InvalidSourceDataType";
        case K::InvalidExtendedFastRepetitionNumber:
            return "InvalidExtendedFastRepetitionNumber";
        case K::InvalidExtendedFastFrequency:
            return "InvalidExtendedFastFrequency";
        case K::InvalidExtendedFastInterferenceFactor:
            return "InvalidExtendedFastInterferenceFactor";
        case K::InvalidDesignSize:
            return "InvalidDesignSize";
    }
    // Reached only by a value that is no enumerator, such as a cast integer; without it, control
    // would run off the end of a function that must return a value.
    return "Unknown";
}

// These sentences name no component and no number; a caller that knows them passes its own text to
// the record instead.
std::string_view default_description(SensitivityValidationErrorKind kind) {
    using K = SensitivityValidationErrorKind;
    switch (kind) {
        case K::InvalidSourceComponent:
            return "Invalid source component variable name.";
        case K::InvalidTargetComponent:
            return "Invalid target component variable name.";
        case K::InvalidInterval:
            return "Target component interval must be larger than 0 for fixed interval type.";
        case K::InvalidLocalScalingValue:
            return "Fixed local analysis scaling value must be non-zero.";
        case K::InvalidSourceDataType:
            return "Invalid source component data type configuration.";
        case K::InvalidExtendedFastRepetitionNumber:
            return "Extended FAST repetition number must be at least 1.";
        case K::InvalidExtendedFastFrequency:
            return "Extended FAST frequency must be at least 8.";
        case K::InvalidExtendedFastInterferenceFactor:
            return "Extended FAST interference factor must be at least 4.";
        case K::InvalidDesignSize:
            return "The analysis design needs more model runs than can be kept.";
    }
    // A value outside the enum gets an empty text here, while its name reads "Unknown".
    return "";
}

// Chosen over the other overload by the enum's type alone. Both enums count from 0, so a number
// cast to the wrong one would silently yield another kind's name.
std::string_view kind_name(SensitivityExecutionErrorKind kind) {
    using K = SensitivityExecutionErrorKind;
    switch (kind) {
        case K::UnsupportedMethod:
            return "UnsupportedMethod";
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
    }
    return "Unknown";
}

std::string_view default_description(SensitivityExecutionErrorKind kind) {
    using K = SensitivityExecutionErrorKind;
    switch (kind) {
        case K::UnsupportedMethod:
            return "Sensitivity compute does not support the selected method.";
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
    }
    return "";
}

// The test asks whether a text was passed, not whether it has content: an empty string is kept as
// an empty description, and only `std::nullopt` brings in the default.
SensitivityValidationError::SensitivityValidationError(SensitivityValidationErrorKind kind,
                                                       std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

std::string SensitivityValidationError::debug() const {
    return utils::debug_error_record("SensitivityValidationError", kind_name(error), description);
}

// Follows the same rule as the validation record: a passed text wins, even an empty one.
SensitivityExecutionError::SensitivityExecutionError(SensitivityExecutionErrorKind kind,
                                                     std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

std::string SensitivityExecutionError::debug() const {
    return utils::debug_error_record("SensitivityExecutionError", kind_name(error), description);
}

}  // namespace arborix::sensitivity
