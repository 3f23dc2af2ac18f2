// The failure records of the uncertainty analysis: settings refused before a
// run (`UncertaintyValidationError`) and failures while a run resolves its
// sources and targets, builds evaluation times, draws samples or writes
// source values (`UncertaintyExecutionError`). A run answers either of them,
// or a model run's `SimulationError` unchanged, as one `utils::AnyError`
// (`UncertaintyResult`).
//
// Plain values; no threads, nothing fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.hpp"

namespace arborix::uncertainty {

enum class UncertaintyValidationErrorKind : std::uint8_t {
    InvalidSimulationNumber,
    InvalidSourceComponent,
    InvalidTargetComponent,
    InvalidInterval,
    InvalidSourceDataType,
};

enum class UncertaintyExecutionErrorKind : std::uint8_t {
    NoEnabledTargets,
    UnknownTargetComponent,
    InvalidTargetComponentType,
    NoIndependentVariable,
    UnknownSourceComponent,
    InvalidSourceComponentType,
    InvalidTargetTimeline,
    FailedToGenerateSamples,
};

// The kind's name ("InvalidSimulationNumber", ...) and the description of an
// error of that kind made without one.
std::string_view kind_name(UncertaintyValidationErrorKind kind);
std::string_view default_description(UncertaintyValidationErrorKind kind);
std::string_view kind_name(UncertaintyExecutionErrorKind kind);
std::string_view default_description(UncertaintyExecutionErrorKind kind);

struct UncertaintyValidationError {
    UncertaintyValidationErrorKind error;
    std::string description;

    // Without a description the kind's default one.
    explicit UncertaintyValidationError(UncertaintyValidationErrorKind kind,
                                        std::optional<std::string> description = std::nullopt);

    std::string display() const { return description; }
    // UncertaintyValidationError { error: InvalidInterval, description: "..." }
    std::string debug() const;

    bool operator==(const UncertaintyValidationError&) const = default;
};

struct UncertaintyExecutionError {
    UncertaintyExecutionErrorKind error;
    std::string description;

    explicit UncertaintyExecutionError(UncertaintyExecutionErrorKind kind,
                                       std::optional<std::string> description = std::nullopt);

    std::string display() const { return description; }
    // UncertaintyExecutionError { error: NoEnabledTargets, description: "..." }
    std::string debug() const;

    bool operator==(const UncertaintyExecutionError&) const = default;
};

// What an uncertainty run answers: success, or its failure of any of the
// three types, whose message is the failure's description.
using UncertaintyResult = std::expected<void, utils::AnyError>;

}  // namespace arborix::uncertainty
