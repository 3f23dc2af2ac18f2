// The texts of calibration runs, from a window and from the command line:
// the manager, the commands, the set-up, the run and its callbacks. Each
// stays whole on one line; {} are fmt fields.
#pragma once

#include <string_view>

namespace arborix::runs {

// --- the manager and the commands --------------------------------------------------
inline constexpr std::string_view kCalibrationAlreadyRunning = "Calibration already running in window '{}'";
// The calibration code formats these texts through fmt::runtime, which skips the compile-time
// check. A field added here without an argument at the call throws fmt::format_error in the middle
// of a run.
inline constexpr std::string_view kCalibrationStopFlagSet = "Stop flag set for calibration in window '{}'";
inline constexpr std::string_view kCalibrationStopRequested = "Stop requested for calibration in window '{}'";
inline constexpr std::string_view kCalibrationStartedInBackground = "Calibration started in background";
inline constexpr std::string_view kCalibrationThreadNotStarted = "Failed to start calibration thread: {}";
// A thrown object that is no std::exception ends the run with this text.
inline constexpr std::string_view kCalibrationThreadFailed = "Calibration thread failed";
inline constexpr std::string_view kCalibrationOutOfMemory = "out of memory while running the calibration";
inline constexpr std::string_view kFailedToStoreEvaluations = "Failed to store calibration evaluations: {}";
// Only printed: a model state the manager cannot keep does not count as a file failure, and the
// run goes on.
inline constexpr std::string_view kBestModelStateStoreFailed = "Failed to store calibration best model state: {}";
// Takes the window label, then the reason. Said when a moving window's state cannot be kept, and
// the run goes on.
inline constexpr std::string_view kWindowModelStateStoreFailed =
    "Failed to store calibration model state for window '{}': {}";

// --- the command line's workspace section ----------------------------------------
inline constexpr std::string_view kMissingCalibrationSection = "Workspace is missing 'calibration' section";
inline constexpr std::string_view kFailedToParseCalibration = "Failed to parse calibration workspace: {}";

// --- the set-up -----------------------------------------------------------------------
inline constexpr std::string_view kCalculatedOptimiserVariablesDisabled =
    "Optimiser variables disabled because the model calculates them:";
inline constexpr std::string_view kCalculatedOptimiserVariableLine = "  - {}";
inline constexpr std::string_view kSkippedCalibrationGeometryComponent =
    "Warning: skipping unavailable calibration geometry component '{}': {}";

// --- the run -------------------------------------------------------------------------
inline constexpr std::string_view kOverviewSce =
    "Calibration overview: optimiser '{}' (accuracy {}, max evaluations {}, complexes {})";
// One field shorter than the text above, because the simplex settings have no complexes.
inline constexpr std::string_view kOverviewSimplex =
    "Calibration overview: optimiser '{}' (accuracy {}, max evaluations {})";
// Stands in for an optimiser name that matches neither known one. make_calibration_optimiser later
// refuses the same name with "Unsupported optimiser '{}'".
inline constexpr std::string_view kOverviewUnknown =
    "Calibration overview: optimiser '{}' (settings unavailable)";
inline constexpr std::string_view kOverviewObjectiveHeading = "Objective variables:";
// The file and independent column arrive as text, since both show "-" when no input has the
// variable's id.
inline constexpr std::string_view kOverviewObjectiveLine =
    "  - {} (file {}, indep col {}, data col {}, stddev {})";
inline constexpr std::string_view kOverviewOptimiserHeading = "Optimiser variables:";
inline constexpr std::string_view kOverviewOptimiserLine = "  - {} (unit {}, initial {}, min {}, max {})";
inline constexpr std::string_view kUnsupportedOptimiser = "Unsupported optimiser '{}'";
inline constexpr std::string_view kCalibrationStarted = "Calibration started";
// Wraps the error of a static calibration; a moving-window run uses its own two texts further
// down.
inline constexpr std::string_view kCalibrationFailed = "Calibration failed: {}";
// Takes a double of seconds, measured from the first progress report: 12.3456 reads "12.346s".
inline constexpr std::string_view kConfidenceCompleted = "Confidence calculations completed in {:.3f}s";
inline constexpr std::string_view kConfidenceError = "Confidence calculations error: {}";
inline constexpr std::string_view kConfidenceStarted = "Confidence calculations started";
// Printed by command-line runs at multiples of ten; window runs send an event for each report
// instead.
inline constexpr std::string_view kConfidencePercent = "Confidence info: {}%";
inline constexpr std::string_view kBestObjective = "Best objective value: {}";
inline constexpr std::string_view kBestValuesHeading = "Best optimiser variable values:";
// Said by a static run that succeeded although its optimiser holds no best evaluation.
inline constexpr std::string_view kNoBestEvaluation = "Calibration completed without a best evaluation.";
inline constexpr std::string_view kConfidenceCalculated = "Confidence information calculated.";
// The writers' own texts (Failed to ... '{path}': {reason}) follow the colon
// of the lines below, which name no path of their own: the file that failed is
// named once, by the writer that knows it.
inline constexpr std::string_view kStaticConfidenceWriteFailed =
    "Failed to write static confidence output: {}";
// After "Confidence calculations error: {}": the confidence file the run does not write (its path).
inline constexpr std::string_view kStaticConfidenceNotWritten = "Static confidence output '{}' not written";
// For the main output files at the end of the run; the confidence summary and the numbered window
// files have their own texts.
inline constexpr std::string_view kFlushFailed = "Failed to flush calibration output file: {}";
inline constexpr std::string_view kSummaryFlushFailed =
    "Failed to flush calibration confidence summary file: {}";
inline constexpr std::string_view kCalibrationCompleted = "Calibration completed successfully in {:.3f}s";
// Wraps either the first recorded file failure or the failure to put the files in place, so a
// complete message line of its own can follow the colon.
inline constexpr std::string_view kOutputIncomplete = "Calibration output incomplete: {}";
// For the main files of a static run. Rows of a window's numbered file fail with
// kWindowEvaluationFailed.
inline constexpr std::string_view kEvaluationLineFailed = "Failed to write calibration output line: {}";
// This text and the next are handed to rewrite_states by the evaluation callback; window_states
// passes the moving-window pair instead.
inline constexpr std::string_view kStaticStateCreateFailed = "Failed to create static state output: {}";
inline constexpr std::string_view kStaticStateWriteFailed = "Failed to write static state output: {}";

// The moving-window calibration run.
inline constexpr std::string_view kWindowValidationFailed = "Moving window calibration failed validation: {}";
// Wraps an error from running the windows, after validation has passed and the files have been
// made.
inline constexpr std::string_view kWindowRunFailed = "Moving window calibration failed: {}";
inline constexpr std::string_view kWindowSettings =
    "Moving window settings: start {}, period {}, window size {}, init {}";
inline constexpr std::string_view kNoWindows = "Moving window calibration completed without windows.";
// Takes the window number counted from 1, the window count, and both bounds already formatted as
// text.
inline constexpr std::string_view kWindowStarted = "Calibrating window {}/{} ({} to {})";
inline constexpr std::string_view kWindowFileCreateFailed = "Failed to create moving window output file: {}";
inline constexpr std::string_view kWindowEvaluationFailed =
    "Failed to write moving window evaluation line: {}";
inline constexpr std::string_view kWindowConfidenceStarted = "Confidence calculations started (window {}/{})";
inline constexpr std::string_view kWindowConfidencePercent = "Confidence info window {}/{}: {}%";
// Used both when a window completes and when all numbered files are finished at the end of the
// run.
inline constexpr std::string_view kWindowFlushFailed = "Failed to flush moving window output file: {}";
inline constexpr std::string_view kWindowLineFailed = "Failed to write moving window output line: {}";
inline constexpr std::string_view kWindowSummaryLineFailed =
    "Failed to write moving window confidence summary line: {}";
// The seconds come first, then number and count. In any other order the .3f would meet an integer
// and the formatting would throw.
inline constexpr std::string_view kWindowConfidenceCompleted =
    "Confidence calculations completed in {:.3f}s (window {}/{})";
inline constexpr std::string_view kWindowConfidenceCalculated =
    "Confidence information calculated for window {}";
inline constexpr std::string_view kWindowConfidenceWriteFailed =
    "Failed to write moving window confidence output: {}";
// Follows the confidence error line, once for each per-window confidence output, and names the
// numbered file's path.
inline constexpr std::string_view kWindowConfidenceNotWritten =
    "Moving window confidence output '{}' not written";
// Name, unit and value, used when a window has no confidence information; otherwise
// print_confidence_lines writes the values.
inline constexpr std::string_view kWindowPlainValue = "  - {} ({}): {}";
// Creation is tried once per run for each output, so this can appear only once for each.
inline constexpr std::string_view kWindowStateCreateFailed =
    "Failed to create moving window state output: {}";
inline constexpr std::string_view kWindowStateWriteFailed = "Failed to write moving window state output: {}";
// A per-window state file is created anew for each window, so this failure concerns one window and
// one output.
inline constexpr std::string_view kPerWindowStateCreateFailed =
    "Failed to create per-window state output: {}";
inline constexpr std::string_view kPerWindowStateWriteFailed = "Failed to write per-window state output: {}";

}  // namespace arborix::runs
