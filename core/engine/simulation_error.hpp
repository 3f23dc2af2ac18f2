// How a simulation run fails: a kind and a description. Every failure after
// the set-up checks of a run is an `LSODAError` that carries the failing
// step's text.
//
// Plain values; no threads, nothing fails. The debug rendering is the form the
// simulation run thread shows after "Simulation error: ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arborix::engine {

enum class SimulationErrorKind : std::uint8_t {
    NoSolver,
    NoIndependentVariable,
    FromTillIssue,
    StepSizeUnderflow,  // raised by nothing: the adaptive solver reports its underflow as LSODAError
    LSODAError,
};

// "NoSolver", "NoIndependentVariable", "FromTillIssue", "StepSizeUnderflow", "LSODAError"
std::string_view simulation_error_kind_name(SimulationErrorKind kind);
// The description of an error of that kind made without one ("No solver specified.", ...).
std::string_view default_description(SimulationErrorKind kind);

struct SimulationError {
    SimulationErrorKind error = SimulationErrorKind::LSODAError;
    // The text for users.
    std::string description;

    // An error of that kind; without a description the kind's default one.
    static SimulationError make(SimulationErrorKind kind,
                                std::optional<std::string> description = std::nullopt);

    // SimulationError { error: LSODAError, description: "LSODA error." }
    std::string debug() const;

    bool operator==(const SimulationError&) const = default;
};

// An `LSODAError` with the message, or with "LSODA error." without one.
SimulationError simulation_error_from_message(std::optional<std::string> message);

}  // namespace arborix::engine
