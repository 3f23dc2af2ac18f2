// The texts of window calibration runs: the manager, the commands, the run
// thread and its callbacks. (Texts shared with the command-line run are in
// analysis_run_messages.hpp.)
#pragma once

#include <string_view>

namespace arborix::runs {

// The {} takes the window label: label main gives "Calibration already running in window 'main'".
// The opening comment of calibration_run.hpp quotes this text, so the two change together.
inline constexpr std::string_view kCalibrationAlreadyRunning = "Calibration already running in window '{}'";
inline constexpr std::string_view kCalibrationStopFlagSet = "Stop flag set for calibration in window '{}'";
inline constexpr std::string_view kCalibrationStopRequested = "Stop requested for calibration in window '{}'";
inline constexpr std::string_view kCalibrationStartedInBackground = "Calibration started in background";
inline constexpr std::string_view kCalibrationThreadNotStarted = "Failed to start calibration thread: {}";

inline constexpr std::string_view kFailedToStoreEvaluations = "Failed to store calibration evaluations: {}";

inline constexpr std::string_view kCalibrationFailedToGetModel = "Failed to get model: {}";
inline constexpr std::string_view kCalibrationNoModel = "No model loaded.";
inline constexpr std::string_view kCalibrationCompiling = "Compiling model from workspace...";
inline constexpr std::string_view kCalibrationCompiledReused = "Reused compiled model cache in {:.3f}s";
inline constexpr std::string_view kCalibrationCompiledBuilt = "Model compilation successful in {:.3f}s";
inline constexpr std::string_view kStaticConfidenceWriteFailedLine = "Failed to write static confidence output '{}': {}";
inline constexpr std::string_view kBestModelStateStoreFailed = "Failed to store calibration best model state: {}";
// Filled by position, the window first and the error second; two strings in the wrong order would
// still format without complaint and name the error as the window.
inline constexpr std::string_view kWindowModelStateStoreFailed =
    "Failed to store calibration model state for window '{}': {}";

}  // namespace arborix::runs
