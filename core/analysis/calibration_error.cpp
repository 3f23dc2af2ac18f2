/*
 * Gives a calibration failure its two texts: the enumerator's name, used in the debug record, and
 * a default sentence, used when the code that raises the error supplies none. The constructor
 * settles the description once, so display and debug later read the stored string and do not look
 * the default up again. Both lookups are switches over the same enumeration and hold no state. A
 * new kind therefore needs a case in each of them.
 */
#include "core/analysis/calibration_error.hpp"

#include <utility>

#include "core/utils/error.hpp"

namespace arborix::analysis {

// The views point at string literals, which live as long as the program, so a caller may keep them
// without copying.
std::string_view kind_name(CalibrationErrorKind kind) {
    switch (kind) {
        case CalibrationErrorKind::NoSimulation:
            return "NoSimulation";
        case CalibrationErrorKind::NoOptimiser:
            return "NoOptimiser";
        case CalibrationErrorKind::NoObjectiveVariables:
            return "NoObjectiveVariables";
        case CalibrationErrorKind::UnknownObjectiveVariableComponent:
            return "UnknownObjectiveVariableComponent";
        case CalibrationErrorKind::InvalidObjectiveVariableComponentType:
            return "InvalidObjectiveVariableComponentType";
        case CalibrationErrorKind::NoIndependentVariable:
            return "NoIndependentVariable";
        case CalibrationErrorKind::NoOptimiserVariables:
            return "NoOptimiserVariables";
        case CalibrationErrorKind::InvalidOptimiserVariable:
            return "InvalidOptimiserVariable";
        case CalibrationErrorKind::UnknownOptimiserVariableComponent:
            return "UnknownOptimiserVariableComponent";
        case CalibrationErrorKind::InvalidOptimiserVariableComponentType:
            return "InvalidOptimiserVariableComponentType";
        case CalibrationErrorKind::Stopped:
            return "Stopped";
        case CalibrationErrorKind::InvalidOptimiserVariableBounds:
            return "InvalidOptimiserVariableBounds";
        case CalibrationErrorKind::PopulationTooLarge:
            return "PopulationTooLarge";
        case CalibrationErrorKind::ObjectiveBusy:
            return "ObjectiveBusy";
        case CalibrationErrorKind::InvalidEvaluation:
            return "InvalidEvaluation";
    }
    // Reached only by a value that matches no enumerator above, such as an integer cast to the
    // enum. The switch has no default label, so compilers that check enum switches can report a
    // kind added without a case.
    return "Unknown";
}

// Maps a kind to the sentence a user reads. It has the same shape as kind_name, but its fallback
// is an empty text.
std::string_view default_description(CalibrationErrorKind kind) {
    switch (kind) {
        case CalibrationErrorKind::NoSimulation:
            return "No simulation specified.";
        case CalibrationErrorKind::NoOptimiser:
            return "No optimiser specified.";
        case CalibrationErrorKind::NoObjectiveVariables:
            return "No (enabled) objective variables specified.";
        case CalibrationErrorKind::UnknownObjectiveVariableComponent:
            return "Unknown objective variable component.";
        case CalibrationErrorKind::InvalidObjectiveVariableComponentType:
            return "Objective variables can only be algebraic, implicit, or derived variables, or geometry or light properties.";
        case CalibrationErrorKind::NoIndependentVariable:
            return "No simulation model independent variable.";
        case CalibrationErrorKind::NoOptimiserVariables:
            return "No (enabled) optimiser variables specified.";
        case CalibrationErrorKind::InvalidOptimiserVariable:
            return "Invalid optimiser variable.";
        case CalibrationErrorKind::UnknownOptimiserVariableComponent:
            return "Unknown optimiser variable component.";
        case CalibrationErrorKind::InvalidOptimiserVariableComponentType:
            return "Optimiser variables can only be parameters, derived variable initial conditions, or writable geometry properties.";
        case CalibrationErrorKind::Stopped:
            return "Calibration stopped.";
        case CalibrationErrorKind::InvalidOptimiserVariableBounds:
            return "Optimiser variable minima and maxima must be finite numbers.";
        case CalibrationErrorKind::PopulationTooLarge:
            return "The shuffled complex evolution population is too large.";
        case CalibrationErrorKind::ObjectiveBusy:
            return "The calibration objective is already being evaluated.";
        case CalibrationErrorKind::InvalidEvaluation:
            return "The evaluation does not carry one value per enabled optimiser variable.";
    }
    return "";
}

// Only an absent text selects the default: an empty string that is passed in stays empty. The
// explicit std::string gives both arms of the conditional one type, since a string_view does not
// convert to a string implicitly. The default is looked up from the parameter, not the member, so
// it does not depend on the order in which members are initialised.
CalibrationError::CalibrationError(CalibrationErrorKind kind, std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

// The record carries the enumerator's name and the stored description, so a custom text appears
// here in place of the default one.
std::string CalibrationError::debug() const {
    return utils::debug_error_record("CalibrationError", kind_name(error), description);
}

}  // namespace arborix::analysis
