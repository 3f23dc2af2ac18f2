// A moving-window calibration: recalibrates a model again and again as time
// advances. The simulation period is cut into windows that end at the start
// time and then every recalibration period, each reaching back by the window
// size. For each window in turn the static calibration fits the optimiser
// variables to the observations inside it; the model is then run over the
// window with the best values, and the state it reaches is where the next
// window starts. The result is one set of best values (and optionally
// confidence information) per window, and the state histories of every
// component over the whole period, pieced together window by window.
//
// Use: build it, give it a calibration filled as for a static calibration
// (its own confidence flag off), set start, period, window size and the
// other settings, then `validate`, `build_windows` and `run` (which validates
// and builds the windows again itself).
//
// State between windows: every component's stored values (at the storage
// interval, a tenth of the smallest observation or input spacing) from the
// spin-up run and each window's best-value run form the state histories; a
// window starts from the stored sample within half an interval of its from.
// Each window's run reaches at least the next window's from, and a run whose
// last stored sample falls short of its end adds the state it ended in, so
// that sample always exists. The histories grow in place; the callbacks see
// them by reference.
//
// Threads: the caller's, callbacks included. Cost: per window its
// calibration, one window run and, with confidence, 2p + 1 runs; one spin-up
// run. Failures are values (`utils::AnyError` carrying a
// `MovingWindowCalibrationError`, a `CalibrationError`, an optimiser's error
// or a `SimulationError`); a stop answered by the progress callback is a
// success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/calibration.hpp"
#include "core/analysis/calibration_confidence.hpp"
#include "core/engine/simulation.hpp"
#include "core/optimiser/optimiser.hpp"
#include "core/utils/error.hpp"

namespace arborix::analysis {

// How the simplex optimiser's initial values are set for each window: from
// the previous window's best values, or always the values it had before the
// run.
enum class OptimiserVariableInitialisation : std::uint8_t { BestValues, FixedValues };

enum class MovingWindowCalibrationErrorKind : std::uint8_t {
    NoCalibration,
    InvalidStart,
    InvalidPeriod,
    InvalidWindowSize,
    StartFromTillIssue,
    NoInitialState,
    InvalidStorageInterval,
};

// "NoCalibration", ...
std::string_view kind_name(MovingWindowCalibrationErrorKind kind);
// "No calibration specified.", ...
std::string_view default_description(MovingWindowCalibrationErrorKind kind);

struct MovingWindowCalibrationError {
    MovingWindowCalibrationErrorKind error;
    std::string description;

    // Without a description the kind's default text is used.
    explicit MovingWindowCalibrationError(MovingWindowCalibrationErrorKind kind,
                                          std::optional<std::string> description = std::nullopt);

    std::string display() const { return description; }
    // MovingWindowCalibrationError { error: InvalidPeriod, description: "..." }
    std::string debug() const;

    bool operator==(const MovingWindowCalibrationError&) const = default;
};

// One window: from and till when built; the rest filled when it is run.
struct CalibrationWindow {
    std::optional<ConfidenceInformation> confidence_information;
    // The objective's variables after the window's calibration, with their
    // last and best series.
    std::vector<CalibrationObjectiveVariable> objective_variables;
    std::vector<double> last_independent_values;
    std::vector<double> best_independent_values;
    // The optimiser's variables as used in the window, in variable order.
    std::vector<optimiser::CalibrationOptimiserVariable> optimiser_variables;
    // Numbered from 1 within the window.
    std::optional<optimiser::OptimiserEvaluation> best_evaluation;
    std::optional<std::string> confidence_message;
    double from = 0.0;
    double till = 0.0;
};

// Component name -> its stored values over the period simulated so far.
using StateHistories = std::map<std::string, std::vector<double>, std::less<>>;

// Called at the start of a window with a percentage (never 0 or 100);
// answers true to stop the run (a success).
using MovingWindowProgressCallback = std::function<bool(std::uint32_t percent)>;
using WindowStartedCallback =
    std::function<void(std::size_t index, std::size_t count, const CalibrationWindow& window)>;
using WindowCompletedCallback = std::function<void(
    std::size_t index, std::size_t count, const CalibrationWindow& window, const StateHistories& histories,
    const std::string& independent_variable, double storage_interval)>;
// A confidence progress report of window `index` of `count`; answers true to stop.
using WindowConfidenceProgressCallback =
    std::function<bool(std::size_t index, std::size_t count, const ConfidenceProgress& progress)>;

// A tenth of the smallest difference between consecutive times (later minus
// earlier, in list order) over the observed times of the enabled objective
// variables and the input series of the model, counting lists of at least two
// times; none when there is no such difference or it is not greater than 0.
std::optional<double> window_storage_interval(std::span<const CalibrationObjectiveVariable> objective_variables,
                                              const engine::Simulation& simulation);

// The confidence progress callback of window `index` of `count`: forwards
// each report with the window's index and count, and answers what `callback`
// answers (false without one).
ConfidenceProgressCallback confidence_progress_adapter(std::shared_ptr<WindowConfidenceProgressCallback> callback,
                                                       std::size_t index, std::size_t count);

class MovingWindowCalibration {
  public:
    // No calibration, no windows, empty histories, no confidence progress
    // callback, start -1, period 0, window size 0, `BestValues`, confidence
    // off, print progress on.
    MovingWindowCalibration() = default;

    // First failure wins: start < 0 or not finite (InvalidStart); period <= 0
    // or not finite (InvalidPeriod); window size <= 0 or not finite
    // (InvalidWindowSize); no calibration (NoCalibration); the calibration's
    // own validation, unchanged; no simulation (NoCalibration); a period that
    // steps through more than `max_moving_window_ends` window ends between
    // the start and the simulation's till, or cannot advance the end at all
    // (InvalidPeriod, naming the limit); no storage interval
    // (InvalidStorageInterval). Changes nothing.
    std::expected<void, utils::AnyError> validate() const;

    // Empties the state histories; with a calibration whose objective has a
    // simulation (from F, till T) rebuilds the windows: ends e = S, S + P,
    // ... (added up) while e <= T (the first always), each from e - W, cut at
    // F when the start is not before F and skipped when it begins before F
    // otherwise; a window is kept when its from is before its till. Stops
    // after `max_moving_window_ends` ends, or when an end stops growing.
    void build_windows();

    // Validates, builds the windows, runs the spin-up to the first window and
    // each window in turn (progress, start state, calibration, best values,
    // window run, histories, window record, confidence), then gives the
    // simplex optimiser's variables back their initial values.
    std::expected<void, utils::AnyError> run(const MovingWindowProgressCallback& progress = {},
                                             const WindowStartedCallback& window_started = {},
                                             const WindowCompletedCallback& window_completed = {});

    std::optional<Calibration> calibration;
    std::vector<CalibrationWindow> windows;
    StateHistories state_histories;
    std::shared_ptr<WindowConfidenceProgressCallback> confidence_progress;
    double start = -1.0;
    double period = 0.0;
    double window_size = 0.0;
    OptimiserVariableInitialisation initialisation = OptimiserVariableInitialisation::BestValues;
    bool calculate_confidence = false;
    bool print_progress = true;
};

}  // namespace arborix::analysis
