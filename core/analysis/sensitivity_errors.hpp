// The failure records of the sensitivity analyses: settings refused before a
// run (`SensitivityValidationError`) and failures while a run resolves its
// targets and sources or writes source values (`SensitivityExecutionError`).
// A run answers either of them, or a model run's `SimulationError` unchanged,
// as one `utils::AnyError` (`SensitivityResult`).
//
// Plain values; no threads, nothing fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.hpp"

namespace arborix::sensitivity {

enum class SensitivityValidationErrorKind : std::uint8_t {
    InvalidSourceComponent,
    InvalidTargetComponent,
    InvalidInterval,
    InvalidLocalScalingValue,
    InvalidSourceDataType,
    InvalidExtendedFastRepetitionNumber,
    InvalidExtendedFastFrequency,
    InvalidExtendedFastInterferenceFactor,
    InvalidDesignSize,
};

enum class SensitivityExecutionErrorKind : std::uint8_t {
    UnsupportedMethod,
    NoEnabledTargets,
    UnknownTargetComponent,
    InvalidTargetComponentType,
    NoIndependentVariable,
    UnknownSourceComponent,
    InvalidSourceComponentType,
};

// The kind's name ("InvalidSourceComponent", ...) and the description of an
// error of that kind made without one.
std::string_view kind_name(SensitivityValidationErrorKind kind);
std::string_view default_description(SensitivityValidationErrorKind kind);
std::string_view kind_name(SensitivityExecutionErrorKind kind);
std::string_view default_description(SensitivityExecutionErrorKind kind);

struct SensitivityValidationError {
    SensitivityValidationErrorKind error;
    std::string description;

    // Without a description the kind's default one.
    explicit SensitivityValidationError(SensitivityValidationErrorKind kind,
                                        std::optional<std::string> description = std::nullopt);

    std::string display() const { return description; }
    // SensitivityValidationError { error: InvalidInterval, description: "..." }
    std::string debug() const;

    bool operator==(const SensitivityValidationError&) const = default;
};

struct SensitivityExecutionError {
    SensitivityExecutionErrorKind error;
    std::string description;

    explicit SensitivityExecutionError(SensitivityExecutionErrorKind kind,
                                       std::optional<std::string> description = std::nullopt);

    std::string display() const { return description; }
    // SensitivityExecutionError { error: NoEnabledTargets, description: "..." }
    std::string debug() const;

    bool operator==(const SensitivityExecutionError&) const = default;
};

// What a sensitivity run answers: success, or its failure of any of the three
// types, whose message is the failure's description.
using SensitivityResult = std::expected<void, utils::AnyError>;

}  // namespace arborix::sensitivity
