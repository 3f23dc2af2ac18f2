/*
 * Maps each failure kind of a run to its identifier name and its default sentence, and builds
 * error values from them. `simulation_error_from_message` goes through `make`, which falls back on
 * `default_description`, while `debug` pairs the kind's name with the description held.
 */
#include "core/engine/simulation_error.hpp"

#include <utility>

#include "core/utils/error.hpp"

namespace arborix::engine {

std::string_view simulation_error_kind_name(SimulationErrorKind kind) {
    switch (kind) {
        case SimulationErrorKind::NoSolver:
            return "NoSolver";
        case SimulationErrorKind::NoIndependentVariable:
            return "NoIndependentVariable";
        case SimulationErrorKind::FromTillIssue:
            return "FromTillIssue";
        case SimulationErrorKind::StepSizeUnderflow:
            return "StepSizeUnderflow";
        // Leaves the switch for the return below it, so a value outside the enumeration also gets
        // a name; without a `default` label, compilers can still warn about an unhandled kind.
        case SimulationErrorKind::LSODAError:
            break;
    }
    return "LSODAError";
}

std::string_view default_description(SimulationErrorKind kind) {
    switch (kind) {
        case SimulationErrorKind::NoSolver:
            return "No solver specified.";
        case SimulationErrorKind::NoIndependentVariable:
            return "No independent variable found in the model.";
        case SimulationErrorKind::FromTillIssue:
            return "From argument should be smaller or equal to the till argument.";
        case SimulationErrorKind::StepSizeUnderflow:
            return "Step size underflow.";
        case SimulationErrorKind::LSODAError:
            break;
    }
    return "LSODA error.";
}

SimulationError SimulationError::make(SimulationErrorKind kind, std::optional<std::string> description) {
    // Only an absent description is replaced: one that is present but empty is kept as it is.
    return SimulationError{kind,
                           description ? std::move(*description) : std::string(default_description(kind))};
}

std::string SimulationError::debug() const {
    return utils::debug_error_record("SimulationError", simulation_error_kind_name(error), description);
}

SimulationError simulation_error_from_message(std::optional<std::string> message) {
    return SimulationError::make(SimulationErrorKind::LSODAError, std::move(message));
}

}  // namespace arborix::engine
