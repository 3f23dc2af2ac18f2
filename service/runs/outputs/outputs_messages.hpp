// Messages and fixed names of the output files of runs (simulation,
// calibration, confidence, sensitivity, uncertainty and light diagnostics
// files), in one place. The texts are the system's own and reach the user
// unchanged; placeholders are filled with fmt (fmt::runtime). Names appear
// raw, every "output '{}'" shows the output's file path, directory texts the
// folder, and the operating system's error text comes last.
#pragma once

#include <string_view>

namespace arborix::runs {

// --- output files ----------------------------------------------------------
// (the path as displayed text, then the operating system's error text)
inline constexpr std::string_view kOpenOutputFileFailed = "Failed to open output file '{}': {}";
inline constexpr std::string_view kWriteOutputFileFailed = "Failed to write to '{}': {}";
inline constexpr std::string_view kNoIndependentVariableForOutputs =
    "No independent variable found for outputs";
inline constexpr std::string_view kCreateOutputDirectoryFailed = "Failed to create output directory '{}': {}";
inline constexpr std::string_view kWriteOutputHeaderFailed = "Failed to write output header '{}': {}";
// Output paths refused before a run: (output path), (output path, input name), (path, path).
inline constexpr std::string_view kOutputIsWorkspaceFile = "Output file '{}' is the workspace file";
inline constexpr std::string_view kOutputIsInputFile = "Output file '{}' is the data file of input '{}'";
inline constexpr std::string_view kOutputIsObjectFile = "Output file '{}' is the 3D object file of input '{}'";
inline constexpr std::string_view kOutputsShareOneFile = "Output files '{}' and '{}' are the same file";
// The new content of an output file could not replace the earlier one at the end of a run.
inline constexpr std::string_view kReplaceOutputFileFailed = "Failed to replace output file '{}': {}";
// A run stopped while its files waited for another run's publication in their folder (the folder).
inline constexpr std::string_view kOutputFilesNotPublishedStopped =
    "Output files not put in place in '{}': the run was stopped while another Arborix run was writing its results there";
// A file of an output that an earlier run wrote and this run did not, taken away with the run's files (path).
inline constexpr std::string_view kEarlierOutputFileRemoved =
    "Removed earlier output file '{}' (not written by this run)";
// An output interval that the row times cannot follow (interval, path, limit, from, till / interval, path,
// time).
inline constexpr std::string_view kOutputIntervalTooManyRows =
    "Output interval {} of '{}' gives more than {} rows from {} to {}";
inline constexpr std::string_view kOutputIntervalTooSmall =
    "Output interval {} of '{}' is too small to advance the output time at {}";
inline constexpr std::string_view kChartIntervalTooManyPoints =
    "Chart plot interval {} gives more than {} points from {} to {}";
inline constexpr std::string_view kChartIntervalTooSmall =
    "Chart plot interval {} is too small to advance the chart time at {}";

// --- calibration output files -------------------------------------------------
// (folder or path as displayed text, then the operating system's error text)
inline constexpr std::string_view kCreateCalibrationOutputDirectoryFailed =
    "Failed to create calibration output directory '{}': {}";
inline constexpr std::string_view kWriteCalibrationOutputHeaderFailed =
    "Failed to write calibration output header '{}': {}";
inline constexpr std::string_view kLockCalibrationOutputFailed = "Failed to lock calibration output buffer: {}";
inline constexpr std::string_view kFlushCalibrationOutputFailed = "Failed to flush calibration output: {}";
inline constexpr std::string_view kCreateStateOutputDirectoryFailed =
    "Failed to create state output directory '{}': {}";
inline constexpr std::string_view kWriteStateOutputHeaderFailed = "Failed to write state output header '{}': {}";
inline constexpr std::string_view kStateOutputMissingIndependent =
    "State output missing independent variable values";
inline constexpr std::string_view kWriteStateOutputFailed = "Failed to write state output '{}': {}";
inline constexpr std::string_view kCreateConfidenceOutputDirectoryFailed =
    "Failed to create confidence output directory '{}': {}";
inline constexpr std::string_view kWriteConfidenceOutputFailed = "Failed to write confidence output '{}': {}";
// The file name whose stem cannot be taken from the output path.
inline constexpr std::string_view kFallbackOutputStem = "output";

// --- light diagnostics file ------------------------------------------------------
inline constexpr std::string_view kDiagnosticsLockPoisoned = "light diagnostics writer lock was poisoned";
inline constexpr std::string_view kWriteDiagnosticsFailed = "Failed to write light diagnostics: {}";

// --- sensitivity: local analysis -------------------------------------------------
inline constexpr std::string_view kSensNoIndependentVariable =
    "No independent variable found for sensitivity outputs";
inline constexpr std::string_view kSensSourceNotInModel =
    "Source component '{}' not found in model for sensitivity output";
inline constexpr std::string_view kSensTargetNotInModel =
    "Target component '{}' not found in model for sensitivity output '{}'";
inline constexpr std::string_view kSensRankingRowCountMismatch =
    "Sensitivity ranking output mismatch: row labels and matrix row count differ";
inline constexpr std::string_view kSensRankingColumnMismatch =
    "Sensitivity ranking output mismatch: matrix columns do not match source labels";
inline constexpr std::string_view kSensRankingMissingSource =
    "Missing source '{}' in sensitivity indices for ranking output '{}'";
inline constexpr std::string_view kSensRankingMissingAll =
    "Missing 'All' row in sensitivity indices for ranking output '{}'";
inline constexpr std::string_view kSensRankingMissingAllValue =
    "Missing sensitivity index value for source '{}' in 'All' row for output '{}'";
inline constexpr std::string_view kSensRankingMissingTarget =
    "Missing target '{}' in sensitivity indices for ranking output '{}'";
inline constexpr std::string_view kSensRankingMissingValue =
    "Missing sensitivity index value for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kSensIdentifiabilityMismatch =
    "Sensitivity identifiability output mismatch: subsets, collinearities and sensitivity index lengths differ";
// (target, path, independent count, dependent count)
inline constexpr std::string_view kSensReferenceLengthMismatch =
    "Reference series length mismatch for target '{}' in sensitivity output '{}': independent={} dependent={}";
// Per series kind (forward, backward, absolute, relative): missing (source,
// target, path), length (source, target, path, expected, got), missing value
// at index (index, source, target, path).
inline constexpr std::string_view kSensMissingForward =
    "Missing forward sensitivity data for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kSensForwardLength =
    "Forward sensitivity series length mismatch for source '{}' and target '{}' in output '{}': expected {} got {}";
inline constexpr std::string_view kSensMissingBackward =
    "Missing backward sensitivity data for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kSensBackwardLength =
    "Backward sensitivity series length mismatch for source '{}' and target '{}' in output '{}': expected {} got {}";
inline constexpr std::string_view kSensMissingAbsolute =
    "Missing absolute sensitivity data for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kSensAbsoluteLength =
    "Absolute sensitivity series length mismatch for source '{}' and target '{}' in output '{}': expected {} got {}";
inline constexpr std::string_view kSensMissingRelative =
    "Missing relative sensitivity data for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kSensRelativeLength =
    "Relative sensitivity series length mismatch for source '{}' and target '{}' in output '{}': expected {} got {}";
inline constexpr std::string_view kSensMissingSourceUnit =
    "Missing source unit for source '{}' in output '{}'";
inline constexpr std::string_view kSensMissingForwardValue =
    "Missing forward value at index {} for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kSensMissingBackwardValue =
    "Missing backward value at index {} for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kSensMissingAbsoluteValue =
    "Missing absolute value at index {} for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kSensMissingRelativeValue =
    "Missing relative value at index {} for source '{}' and target '{}' in output '{}'";
// (folder or path, the operating system's error text)
inline constexpr std::string_view kSensCreateRankingDirectory =
    "Failed to create sensitivity ranking output directory '{}': {}";
inline constexpr std::string_view kSensWriteRankingHeader =
    "Failed to write sensitivity ranking output header '{}': {}";
inline constexpr std::string_view kSensCreateIdentifiabilityDirectory =
    "Failed to create sensitivity identifiability output directory '{}': {}";
inline constexpr std::string_view kSensWriteIdentifiabilityHeader =
    "Failed to write sensitivity identifiability output header '{}': {}";
inline constexpr std::string_view kSensCreateTargetDirectory =
    "Failed to create sensitivity output directory '{}': {}";
inline constexpr std::string_view kSensWriteTargetHeader =
    "Failed to write sensitivity output header '{}': {}";

// --- sensitivity: Morris screening -----------------------------------------------
inline constexpr std::string_view kMorrisRankingMissingTarget =
    "Missing Morris effects data for target '{}' in ranking output '{}'";
inline constexpr std::string_view kMorrisRankingMissingSource =
    "Missing Morris elementary effects for source '{}' and target '{}' in ranking output '{}'";
inline constexpr std::string_view kMorrisNoIndependentVariable =
    "No independent variable found for sensitivity Morris effects output";
inline constexpr std::string_view kMorrisMissingTarget =
    "Missing Morris effects data for target '{}' in output '{}'";
inline constexpr std::string_view kMorrisMissingSource =
    "Missing Morris elementary effects for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kMorrisEffectsLength =
    "Morris elementary effects series length mismatch for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kMorrisMissingInteraction =
    "Missing Morris interaction effects for sources '{}' and '{}' on target '{}' in output '{}'";
inline constexpr std::string_view kMorrisInteractionLength =
    "Morris interaction effects series length mismatch for sources '{}' and '{}' on target '{}' in output '{}'";
inline constexpr std::string_view kMorrisCreateRankingDirectory =
    "Failed to create sensitivity Morris ranking output directory '{}': {}";
inline constexpr std::string_view kMorrisWriteRankingHeader =
    "Failed to write sensitivity Morris ranking output header '{}': {}";
inline constexpr std::string_view kMorrisCreateEffectsDirectory =
    "Failed to create sensitivity Morris effects output directory '{}': {}";
inline constexpr std::string_view kMorrisWriteEffectsHeader =
    "Failed to write sensitivity Morris effects output header '{}': {}";
inline constexpr std::string_view kMorrisCreateSamplesDirectory =
    "Failed to create sensitivity samples output directory '{}': {}";
inline constexpr std::string_view kMorrisWriteSamplesHeader =
    "Failed to write sensitivity samples output header '{}': {}";
// (expected count, found count, run number, path)
inline constexpr std::string_view kMorrisSamplesMismatch =
    "Sensitivity samples output mismatch: expected {} source values but found {} for run {} in output '{}'";

// --- sensitivity: extended FAST --------------------------------------------------
inline constexpr std::string_view kFastNoIndependentVariable =
    "No independent variable found for sensitivity Extended FAST effects output";
inline constexpr std::string_view kFastMissingTarget =
    "Missing Extended FAST effects data for target '{}' in output '{}'";
inline constexpr std::string_view kFastMissingSource =
    "Missing Extended FAST effects for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kFastEffectsLength =
    "Extended FAST effects series length mismatch for source '{}' and target '{}' in output '{}'";
inline constexpr std::string_view kFastCreateEffectsDirectory =
    "Failed to create sensitivity Extended FAST effects output directory '{}': {}";
inline constexpr std::string_view kFastWriteEffectsHeader =
    "Failed to write sensitivity Extended FAST effects output header '{}': {}";
inline constexpr std::string_view kFastCreateSamplesDirectory =
    "Failed to create sensitivity Extended FAST samples output directory '{}': {}";
inline constexpr std::string_view kFastWriteSamplesHeader =
    "Failed to write sensitivity Extended FAST samples output header '{}': {}";
inline constexpr std::string_view kFastSamplesMismatch =
    "Sensitivity Extended FAST samples output mismatch: expected {} source values but found {} for run {} in output '{}'";

// --- sensitivity: samples of both methods ----------------------------------------
inline constexpr std::string_view kSamplesSourceNotInModel =
    "Source component '{}' not found in model for sensitivity samples output '{}'";
inline constexpr std::string_view kSamplesMissingSource =
    "Missing sampled source '{}' in sensitivity samples output '{}'";

// --- uncertainty -------------------------------------------------------------------
inline constexpr std::string_view kUncCreateSummaryDirectory =
    "Failed to create uncertainty output directory '{}': {}";
inline constexpr std::string_view kUncWriteSummaryHeader =
    "Failed to write uncertainty summary output header '{}': {}";
inline constexpr std::string_view kUncCreateTargetDirectory =
    "Failed to create uncertainty target output directory '{}': {}";
inline constexpr std::string_view kUncWriteTargetHeader =
    "Failed to write uncertainty target output header '{}': {}";

}  // namespace arborix::runs
