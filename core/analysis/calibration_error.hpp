// How a calibration fails: a kind and a description. Set-up errors come from
// validation and preparation, `Stopped` from a stop request, and
// `ObjectiveBusy` and `InvalidEvaluation` from an evaluation that breaks the
// objective's contract (a callback that evaluates again from inside an
// evaluation, or a value count that does not match the enabled variables).
//
// Plain values; no threads, nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arborix::analysis {

enum class CalibrationErrorKind : std::uint8_t {
    NoSimulation,
    NoOptimiser,
    NoObjectiveVariables,
    UnknownObjectiveVariableComponent,
    InvalidObjectiveVariableComponentType,
    NoIndependentVariable,
    NoOptimiserVariables,
    InvalidOptimiserVariable,
    UnknownOptimiserVariableComponent,
    InvalidOptimiserVariableComponentType,
    Stopped,
    // Refused set-ups the optimisers would take without complaint: bounds that
    // are not finite numbers, a population too large to allocate.
    InvalidOptimiserVariableBounds,
    PopulationTooLarge,
    // Broken contracts of one evaluation.
    ObjectiveBusy,
    InvalidEvaluation,
};

// "NoSimulation", ...
std::string_view kind_name(CalibrationErrorKind kind);
// "No simulation specified.", ...
std::string_view default_description(CalibrationErrorKind kind);

struct CalibrationError {
    CalibrationErrorKind error;
    std::string description;

    // Without a description the kind's default text is used.
    explicit CalibrationError(CalibrationErrorKind kind,
                              std::optional<std::string> description = std::nullopt);

    // The description alone.
    std::string display() const { return description; }
    // CalibrationError { error: NoOptimiser, description: "No optimiser specified." }
    std::string debug() const;

    bool operator==(const CalibrationError&) const = default;
};

}  // namespace arborix::analysis
