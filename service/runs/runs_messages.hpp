// Messages, console lines and fixed names of run preparation and the output
// files, in one place. The texts are the system's own and reach the user
// unchanged; placeholders are filled with fmt (fmt::runtime).
#pragma once

#include <string_view>

namespace arborix::runs {

// --- output files ----------------------------------------------------------
// (the path as displayed text, then the operating system's error text)
inline constexpr std::string_view kOpenOutputFileFailed = "Failed to open output file '{}': {}";
// Filling through fmt::runtime means the compiler does not compare placeholders with arguments. A
// placeholder without an argument throws fmt::format_error just when a failure is being reported,
// and two texts in swapped order go unnoticed, so wording and call sites must change together.
inline constexpr std::string_view kWriteOutputFileFailed = "Failed to write to '{}': {}";
// Has no placeholder and can be used as it stands.
inline constexpr std::string_view kNoIndependentVariableForOutputs =
    "No independent variable found for outputs";
inline constexpr std::string_view kCreateOutputDirectoryFailed = "Failed to create output directory '{}': {}";
// Names the header as the step that failed, so it can be told apart from a failure in the rows.
inline constexpr std::string_view kWriteOutputHeaderFailed = "Failed to write output header '{}': {}";
// An output interval that the row times cannot follow (interval, path, limit, from, till / interval, path,
// time).
inline constexpr std::string_view kOutputIntervalTooManyRows =
    "Output interval {} of '{}' gives more than {} rows from {} to {}";
// Concerns rounding, not the number of rows: in double precision 1000000 + 1e-12 is again 1000000,
// so the next output time would equal the last.
inline constexpr std::string_view kOutputIntervalTooSmall =
    "Output interval {} of '{}' is too small to advance the output time at {}";

// --- calibration output files -------------------------------------------------
// (folder or path as displayed text, then the operating system's error text)
inline constexpr std::string_view kCreateCalibrationOutputDirectoryFailed =
    "Failed to create calibration output directory '{}': {}";
inline constexpr std::string_view kWriteCalibrationOutputHeaderFailed =
    "Failed to write calibration output header '{}': {}";
// Takes the cause alone, without a path, as does the flush message below.
inline constexpr std::string_view kLockCalibrationOutputFailed = "Failed to lock calibration output buffer: {}";
inline constexpr std::string_view kFlushCalibrationOutputFailed = "Failed to flush calibration output: {}";
inline constexpr std::string_view kCreateStateOutputDirectoryFailed =
    "Failed to create state output directory '{}': {}";
inline constexpr std::string_view kWriteStateOutputHeaderFailed = "Failed to write state output header '{}': {}";
inline constexpr std::string_view kReadStateOutputFailed = "Failed to read state output file '{}': {}";
// Has no placeholder, so it does not say which file was meant.
inline constexpr std::string_view kStateOutputMissingIndependent =
    "State output missing independent variable values";
// This and the next three take the same two arguments; the verb alone tells which step failed:
// open, truncate, seek or write.
inline constexpr std::string_view kOpenStateOutputFailed = "Failed to open state output '{}': {}";
inline constexpr std::string_view kTruncateStateOutputFailed = "Failed to truncate state output '{}': {}";
inline constexpr std::string_view kSeekStateOutputFailed = "Failed to seek state output '{}': {}";
inline constexpr std::string_view kWriteStateOutputFailed = "Failed to write state output '{}': {}";
inline constexpr std::string_view kCreateConfidenceOutputDirectoryFailed =
    "Failed to create confidence output directory '{}': {}";
inline constexpr std::string_view kWriteConfidenceOutputFailed = "Failed to write confidence output '{}': {}";
// The file name whose stem cannot be taken from the output path.
inline constexpr std::string_view kFallbackOutputStem = "output";

// --- calibration run set-up ----------------------------------------------------
inline constexpr std::string_view kCalculatedOptimiserVariablesDisabled =
    "Optimiser variables disabled because the model calculates them:";
// One variable for each line; the indent and dash set it under the heading above, which ends in a
// colon.
inline constexpr std::string_view kCalculatedOptimiserVariableLine = "  - {}";
// Filled with the component and then the reason. The wording promises that the component is
// skipped, so it suits a run that goes on.
inline constexpr std::string_view kSkippedCalibrationGeometryComponent =
    "Warning: skipping unavailable calibration geometry component '{}': {}";

// --- workspace values for a run ---------------------------------------------
inline constexpr std::string_view kParameterNotFound = "Parameter '{}' not found in model; skipping";
// Like its two neighbours it has exactly one placeholder, for the name, because apply_values
// passes nothing else.
inline constexpr std::string_view kDerivedNotFound = "Derived variable '{}' not found in model; skipping";
inline constexpr std::string_view kImplicitNotFound = "Implicit variable '{}' not found in model; skipping";
// A note: the assignment is skipped and the run goes on. kInputVariableNotFound below opens with
// the same words but is returned as an error.
inline constexpr std::string_view kStaleInputAssignment =
    "Input variable '{}' not found in model; skipping stale assignment";
// The variable's name first, then the input's id. The id is all there is to show, as no input was
// found that could supply a name.
inline constexpr std::string_view kAssignmentMissingInput =
    "Input assignment '{}' references missing input '{}'";
// explain_unparsed_input searches for the part "Input '{name}' has no parsed data". Change that
// wording or its quotes, or fill in an id instead of the name, and the reason the file gave no
// data no longer reaches the user.
inline constexpr std::string_view kInputNotParsed =
    "Input '{}' has no parsed data; run parse step before calibration";
// Printed as a note; the variable keeps the series it had.
inline constexpr std::string_view kAssignmentWithoutColumn =
    "Input assignment '{}' has no column index; skipping";
// Both indices are shown whichever one is wrong, counted from 0. With 5 columns, "(independent 0,
// dependent 5)" means the second is one too high.
inline constexpr std::string_view kInputColumnOutOfRange =
    "Input '{}' column index out of range (independent {}, dependent {})";
// The name is that of the model's input variable, not of the data input. This text is for the time
// column and the next one for the values.
inline constexpr std::string_view kIndependentConversionFailed =
    "input variable '{}' independent unit conversion failed: {}";
inline constexpr std::string_view kDependentConversionFailed =
    "input variable '{}' dependent unit conversion failed: {}";
inline constexpr std::string_view kInputVariableNotFound = "Input variable '{}' not found in model";
// (variable name, number of rows, input name)
inline constexpr std::string_view kInputRowsDropped =
    "Input variable '{}': left out {} rows of input '{}' with a missing time or value";
// Shows the solver text exactly as the settings hold it, which makes a difference in letter case
// visible.
inline constexpr std::string_view kUnknownSolver = "Unknown solver type '{}'";

// --- calibration objective series -------------------------------------------
inline constexpr std::string_view kObjectiveMissingInput =
    "Objective variable '{}' references missing input '{}'";
// The lower-case "input '" is what the second opening in explain_unparsed_input finds, so the
// wording is bound in the same way as in kInputNotParsed.
inline constexpr std::string_view kObjectiveInputNotParsed =
    "Objective input '{}' has no parsed data; run parse step before calibration";
// Same three arguments in the same order as kInputColumnOutOfRange; just the opening tells an
// objective from an input variable.
inline constexpr std::string_view kObjectiveColumnOutOfRange =
    "Objective input '{}' column index out of range (independent {}, dependent {})";
// First of four texts for a unit that is itself invalid: model or input side, independent variable
// or value. They take the unit text and then the objective variable.
inline constexpr std::string_view kObjectiveInvalidModelIndependentUnit =
    "Invalid model independent unit '{}' for objective variable '{}'";
inline constexpr std::string_view kObjectiveInvalidModelUnit =
    "Invalid model unit '{}' for objective variable '{}'";
inline constexpr std::string_view kObjectiveInvalidInputIndependentUnit =
    "Invalid input independent unit '{}' for objective variable '{}'";
inline constexpr std::string_view kObjectiveInvalidInputUnit =
    "Invalid input unit '{}' for objective variable '{}'";
// For two units that are valid but do not convert into each other, such as a length and a time.
// The order is from, to, variable.
inline constexpr std::string_view kObjectiveIndependentIncompatible =
    "Cannot convert independent variable units from '{}' to '{}' for objective variable '{}'";
inline constexpr std::string_view kObjectiveVariableIncompatible =
    "Cannot convert variable units from '{}' to '{}' for objective variable '{}'";

// --- radiation forcing binding ----------------------------------------------
inline constexpr std::string_view kBindingMissingInput =
    "radiation binding references missing Data I/O input '{}'";
// About the kind of input, whereas kBindingNotParsed is about a text input whose columns are
// absent.
inline constexpr std::string_view kBindingNotTabular =
    "radiation binding input '{}' is not a tabular text input";
// Says "parsed column data", so the phrase explain_unparsed_input looks for does not occur in it
// and the message passes through unchanged.
inline constexpr std::string_view kBindingNotParsed =
    "radiation binding input '{}' has no parsed column data";
// Input, column and then the number of parsed columns. The last two are both plain numbers, so a
// swap would still read well and be wrong.
inline constexpr std::string_view kBindingTimestampColumnOutOfRange =
    "radiation binding input '{}' timestamp column {} is out of range for {} parsed columns";
inline constexpr std::string_view kBindingRadiationColumnOutOfRange =
    "radiation binding input '{}' radiation column {} is out of range for {} parsed columns";
// The column exists but has no unit. The next text says the same of a column other than the
// timestamp.
inline constexpr std::string_view kBindingNoTimestampUnit =
    "radiation binding input '{}' has no unit metadata for timestamp column {}";
inline constexpr std::string_view kBindingNoColumnUnit =
    "radiation binding input '{}' has no unit metadata for column {}";
// Wraps the text of a unit error and does not name the input.
inline constexpr std::string_view kBindingTimestampUnitError = "radiation forcing timestamp unit error: {}";

// --- workspace loading -------------------------------------------------------
inline constexpr std::string_view kNoInputsConfigured = "No inputs configured in workspace";
// The console note. What InputProblems keeps for the same case is a separate text,
// kNoFilePathReason, so rewording one leaves the other as it is.
inline constexpr std::string_view kInputWithoutFilePath = "Input '{}' has no file_path configured; skipping";
// Input name, then path. The load goes on after this note, while kReadInputFileFailed below ends
// it.
inline constexpr std::string_view kInputFileNotFound = "Input '{}' file not found at '{}'";
// Gives path and reason but not the input's name. Read errors and invalid UTF-8 both arrive
// through the second placeholder.
inline constexpr std::string_view kReadInputFileFailed = "Failed to read input file '{}': {}";
// The one loading text with three arguments: input name, path, parser's reason.
inline constexpr std::string_view kParseInputFailed = "Failed to parse input '{}' at '{}': {}";
// For a scene that was read but did not pass its check or the light classification. A scene that
// cannot be read from its JSON gets kInvalidSceneDocument instead.
inline constexpr std::string_view kInvalidModelScene = "Invalid modelling.modelScene: {}";
inline constexpr std::string_view kInvalidWorkspaceJson = "Invalid workspace JSON: {}";
// Covers a document that is no object, a "modelling" that is missing or no object, and a
// "modelCode" that is missing or no string.
inline constexpr std::string_view kNoModelCode = "Workspace file does not contain modelling.modelCode";
inline constexpr std::string_view kInvalidSceneDocument = "Invalid model scene: {}";
// For a "datainouts" section that does not convert to its type; errors in the data files
// themselves come with other texts.
inline constexpr std::string_view kInvalidDataIOWorkspace = "Invalid Data I/O workspace: {}";
// The system's texts for files that cannot be read as text.
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
// The private window of a workspace validation.
inline constexpr std::string_view kValidatorWindow = "validator";

// --- light during runs --------------------------------------------------------
inline constexpr std::string_view kEmptyTimezone = "simulation timezone must not be empty";
// This and the three location texts below spell out the full path of the setting, so the user can
// find the entry in the workspace. A renamed setting needs its text changed too.
inline constexpr std::string_view kLightNeedsZeroTimestamp =
    "active environmental light requires simulation.timeSettings.zeroTimestamp";
inline constexpr std::string_view kLightNeedsLatitude =
    "active environmental light requires simulation.locationSettings.latitude";
inline constexpr std::string_view kLightNeedsLongitude =
    "active environmental light requires simulation.locationSettings.longitude";
inline constexpr std::string_view kLightNeedsAltitude =
    "active environmental light requires simulation.locationSettings.altitude";
inline constexpr std::string_view kLightNeedsIndependentVariable =
    "model requires one independent variable for light scheduling";
// fmt writes the offending value as "nan", "inf" or "-inf", so the message shows which one it was.
inline constexpr std::string_view kModelTimeNotFinite = "model time must be finite, got {}";
// (time, held value, input id)
inline constexpr std::string_view kForcingOutOfRange =
    "Light forcing outside supplied range at {} (holding {} from input '{}')";
// A data-bound evaluation handed no forcing (a caller's mistake, never a run's).
inline constexpr std::string_view kMissingForcing = "data-bound light environment has no radiation forcing";
inline constexpr std::string_view kForcingLockPoisoned = "radiation forcing lock was poisoned";
// Takes no arguments, like the two lock texts around it.
inline constexpr std::string_view kLightNeedsScene = "light evaluation requires a prepared model scene";
inline constexpr std::string_view kDiagnosticsLockPoisoned = "light diagnostics writer lock was poisoned";
// Carries the cause without a path; the two texts below name the path first and then the cause.
inline constexpr std::string_view kWriteDiagnosticsFailed = "Failed to write light diagnostics: {}";
inline constexpr std::string_view kCreateDiagnosticsDirectoryFailed =
    "Failed to create light diagnostics directory '{}': {}";
inline constexpr std::string_view kOpenDiagnosticsFailed = "Failed to open light diagnostics file '{}': {}";

// --- run preparation ------------------------------------------------------------
inline constexpr std::string_view kUnknownGeometryProperty = "Unknown geometry property '{}' for object '{}'";
inline constexpr std::string_view kParseErrorLine = "Line {}: {}";

}  // namespace arborix::runs
