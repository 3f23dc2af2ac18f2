// A static calibration: fits the enabled optimiser variables of a model
// (parameters, derived-variable initial values, writable geometry
// properties) to observed series over one calibration period. It checks the
// set-up, prepares its objective, lets its optimiser minimise the objective
// and, when asked, adds confidence information about the best values.
//
// Use: build it (a new, empty objective), fill the objective (simulation,
// objective variables, flags, callbacks, stop flag), give it an optimiser
// holding `CalibrationOptimiserVariable`s, call `calibrate`. The best values,
// the best objective and the evaluations are then in the optimiser, the best
// series in the objective, the confidence information and message in
// `result`. A calibration can be run again: each run clears its result and
// prepares the objective anew. After a run the model holds the state of the
// last evaluation, not in general the best one.
//
// Everything runs on the caller's thread; the objective's stop flag is the only
// way for another thread to end a calibration. Failures are values:
// `CalibrationError` from validation and preparation, and from `calibrate` a
// `utils::AnyError` carrying a `CalibrationError`, an optimiser's error or a
// run's `SimulationError` unchanged.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/analysis/calibration_confidence.hpp"
#include "core/analysis/calibration_error.hpp"
#include "core/analysis/calibration_objective.hpp"
#include "core/optimiser/optimiser.hpp"
#include "core/utils/error.hpp"

namespace arborix::analysis {

struct CalibrationResult {
    std::optional<ConfidenceInformation> confidence_information;
    // The warning of a successful confidence calculation, or the text of the
    // failure that prevented it.
    std::optional<std::string> confidence_message;

    bool operator==(const CalibrationResult&) const = default;
};

class Calibration {
  public:
    // A new, empty objective; no optimiser, no confidence progress callback,
    // confidence off, an empty result.
    Calibration();

    // First failure wins:
    //  1. the objective's own checks (CalibrationObjective::validate);
    //  2. an optimiser (NoOptimiser), with at least one enabled variable
    //     (NoOptimiserVariables);
    //  3. every optimiser variable, enabled or not, in order: a
    //     `CalibrationOptimiserVariable` (InvalidOptimiserVariable) naming a
    //     component of the model (UnknownOptimiserVariableComponent) that is a
    //     parameter, a derived variable or a geometry property other than area
    //     and volume (InvalidOptimiserVariableComponentType);
    //  4. every enabled variable's minimum and maximum, where given, finite
    //     (InvalidOptimiserVariableBounds: the shuffled complex evolution
    //     optimiser would draw NaN points from them);
    //  5. for the shuffled complex evolution optimiser, a population of
    //     complexes x (2n + 1) points within `max_population_points`
    //     (PopulationTooLarge: it is allocated and evaluated whole).
    // Changes nothing.
    std::expected<void, CalibrationError> validate() const;

    // Gives the objective copies of the optimiser's variables and resets its
    // bookkeeping (CalibrationObjective::prepare), then installs a new handle
    // to the objective as the optimiser's objective. NoOptimiser without an
    // optimiser; InvalidOptimiserVariable, with the objective unchanged, for a
    // variable of another type.
    std::expected<void, CalibrationError> prepare_objective();

    // Clears the result, validates, prepares the objective, runs the
    // optimiser (its failure, or the objective's, ends the calibration
    // unchanged) and, with `calculate_confidence_information`, the confidence
    // step, of which only a stop fails the calibration.
    std::expected<void, utils::AnyError> calibrate();

    // The confidence step: on success the information and its warning are in
    // the result; a Stopped failure is returned; any other failure leaves no
    // information and its text as the confidence message, and succeeds.
    std::expected<void, CalibrationError> calculate_confidence();

    // The confidence calculation itself: clears the result, takes the best
    // evaluation of the optimiser (NoOptimiser without one or without an
    // optimiser) and its enabled variables' names and bounds
    // (InvalidOptimiserVariable for a variable of another type), counts the
    // data points N by the comparison walk of the enabled objective
    // variables, and runs `gauss_newton_confidence` with the objective's
    // evaluation callback out and its printing and state storage off; those,
    // and the objective's best record, are put back on every way out. The
    // confidence progress callback is consumed. On success the result holds
    // the information and its warning as the confidence message.
    std::expected<void, utils::AnyError> compute_confidence();

    CalibrationResult result;
    // Never null while the calibration is used through its operations.
    std::shared_ptr<CalibrationObjective> objective;
    std::unique_ptr<optimiser::Optimiser> optimiser;
    // Handed to one confidence calculation and released by it.
    std::shared_ptr<ConfidenceProgressCallback> confidence_progress;
    bool calculate_confidence_information = false;
};

}  // namespace arborix::analysis
