// Messages, console lines and fixed names of run preparation (workspace
// values, measured series, the radiation forcing binding, the loading of
// command-line workspaces, the light of a run, the opening of command-line
// runs and the model of a window run), in one place. The texts are the system's own and reach the user
// unchanged; placeholders are filled with fmt (fmt::runtime).
#pragma once

#include <string_view>

namespace arborix::runs {


// The scene's text for a 3D object input without a mesh (input id); a load
// failure's reason follows it after ": ".
inline constexpr std::string_view kObjectInputMissingOrInvalid = "Custom 3D object input '{}' is missing or invalid";

// --- workspace values for a run ---------------------------------------------
inline constexpr std::string_view kParameterNotFound = "Parameter '{}' not found in model; skipping";
// One placeholder, the variable's name. With fmt::runtime the placeholders are checked when the
// text is formatted, so a missing argument throws then instead of failing the build.
inline constexpr std::string_view kDerivedNotFound = "Derived variable '{}' not found in model; skipping";
inline constexpr std::string_view kImplicitNotFound = "Implicit variable '{}' not found in model; skipping";
// No placeholder for the input: the variable's name is the single argument.
inline constexpr std::string_view kStaleInputAssignment =
    "Input variable '{}' not found in model; skipping stale assignment";
// The assignment comes first and the missing input second. Both are texts, so swapped arguments
// would format without an error.
inline constexpr std::string_view kAssignmentMissingInput =
    "Input assignment '{}' references missing input '{}'";
// The part after the quoted name is what kInputDataUnreadable stands in for when a reason is
// known, so both must read on from the name.
inline constexpr std::string_view kInputNotParsed =
    "Input '{}' has no parsed data; run parse step before calibration";
inline constexpr std::string_view kAssignmentWithoutColumn =
    "Input assignment '{}' has no column index; skipping";
// Input, independent column, dependent column: "Input 'weather' column index out of range
// (independent 0, dependent 7)". Both indices are printed, as the text does not tell which one is
// wrong.
inline constexpr std::string_view kInputColumnOutOfRange =
    "Input '{}' column index out of range (independent {}, dependent {})";
// Variable name, then the reason of the failed conversion. This text is for the time side of a
// series, the next one for its values.
inline constexpr std::string_view kIndependentConversionFailed =
    "input variable '{}' independent unit conversion failed: {}";
inline constexpr std::string_view kDependentConversionFailed =
    "input variable '{}' dependent unit conversion failed: {}";
inline constexpr std::string_view kInputVariableNotFound = "Input variable '{}' not found in model";
// (variable name, number of rows, input name)
inline constexpr std::string_view kInputRowsDropped =
    "Input variable '{}': left out {} rows of input '{}' with a missing time or value";
inline constexpr std::string_view kUnknownSolver = "Unknown solver type '{}'";

// --- calibration objective series -------------------------------------------
inline constexpr std::string_view kObjectiveMissingInput =
    "Objective variable '{}' references missing input '{}'";
// Names the input and not the objective variable, unlike the text above it.
inline constexpr std::string_view kObjectiveInputNotParsed =
    "Objective input '{}' has no parsed data; run parse step before calibration";
// Takes the same three arguments in the same order as kInputColumnOutOfRange.
inline constexpr std::string_view kObjectiveColumnOutOfRange =
    "Objective input '{}' column index out of range (independent {}, dependent {})";
// From here on the unit comes first and the variable last, the reverse of the texts above that
// open with a name.
inline constexpr std::string_view kObjectiveInvalidModelIndependentUnit =
    "Invalid model independent unit '{}' for objective variable '{}'";
inline constexpr std::string_view kObjectiveInvalidModelUnit =
    "Invalid model unit '{}' for objective variable '{}'";
// The unit of the data column, where the two texts above report the model's units.
inline constexpr std::string_view kObjectiveInvalidInputIndependentUnit =
    "Invalid input independent unit '{}' for objective variable '{}'";
inline constexpr std::string_view kObjectiveInvalidInputUnit =
    "Invalid input unit '{}' for objective variable '{}'";
// Source unit, target unit, variable. Both units are known by then; they just do not convert into
// each other, as with 'm' and 'h'.
inline constexpr std::string_view kObjectiveIndependentIncompatible =
    "Cannot convert independent variable units from '{}' to '{}' for objective variable '{}'";
// (variable name, number of rows, input name)
inline constexpr std::string_view kObjectiveRowsDropped =
    "Objective variable '{}': left out {} rows of input '{}' with a missing time or value";
// The same argument order as kObjectiveIndependentIncompatible, for the values instead of the
// independent variable.
inline constexpr std::string_view kObjectiveVariableIncompatible =
    "Cannot convert variable units from '{}' to '{}' for objective variable '{}'";

// --- radiation forcing binding ----------------------------------------------
inline constexpr std::string_view kBindingMissingInput =
    "radiation binding references missing Data I/O input '{}'";
// About the kind of input; the next text is for an input that has no parsed columns.
inline constexpr std::string_view kBindingNotTabular =
    "radiation binding input '{}' is not a tabular text input";
inline constexpr std::string_view kBindingNotParsed =
    "radiation binding input '{}' has no parsed column data";
// Input, requested column, number of parsed columns: "timestamp column 5 is out of range for 4
// parsed columns".
inline constexpr std::string_view kBindingTimestampColumnOutOfRange =
    "radiation binding input '{}' timestamp column {} is out of range for {} parsed columns";
inline constexpr std::string_view kBindingRadiationColumnOutOfRange =
    "radiation binding input '{}' radiation column {} is out of range for {} parsed columns";
// There is no unit to quote here, so the column number identifies the place.
inline constexpr std::string_view kBindingNoTimestampUnit =
    "radiation binding input '{}' has no unit metadata for timestamp column {}";
inline constexpr std::string_view kBindingNoColumnUnit =
    "radiation binding input '{}' has no unit metadata for column {}";
// Holds the reason alone; unlike its neighbours it does not name the input.
inline constexpr std::string_view kBindingTimestampUnitError = "radiation forcing timestamp unit error: {}";

// --- workspace loading -------------------------------------------------------
inline constexpr std::string_view kNoInputsConfigured = "No inputs configured in workspace";
inline constexpr std::string_view kInputWithoutFilePath = "Input '{}' has no file_path configured; skipping";
// Input first, then the path that was tried.
inline constexpr std::string_view kInputFileNotFound = "Input '{}' file not found at '{}'";
inline constexpr std::string_view kReadInputFileFailed = "Failed to read input file '{}': {}";
// Input, path, reason. Without the path it would be unclear which file failed when several inputs
// are configured.
inline constexpr std::string_view kParseInputFailed = "Failed to parse input '{}' at '{}': {}";
// Why an input has no data, told in place of "has no parsed data; run parse
// step before ...": the reason follows " could not be read: ".
inline constexpr std::string_view kInputDataUnreadable = " could not be read: {}";
// This reason and the two after it complete kInputDataUnreadable, so they start in lower case and
// leave the input's name out: "Input 'weather' could not be read: no file path configured".
inline constexpr std::string_view kNoFilePathReason = "no file path configured";
inline constexpr std::string_view kFileNotFoundReason = "file not found at '{}'";
// Path first, then the parser's message.
inline constexpr std::string_view kParseFailedReason = "failed to parse '{}': {}";
// One of three texts for a bad scene, with kInvalidSceneDocument and kFailedToParseScene. Their
// wordings differ, so replacing one by another changes what the user reads.
inline constexpr std::string_view kInvalidModelScene = "Invalid modelling.modelScene: {}";
inline constexpr std::string_view kInvalidWorkspaceJson = "Invalid workspace JSON: {}";
// Close to kNoModelCodeMember, which puts the member's name in quotes.
inline constexpr std::string_view kNoModelCode = "Workspace file does not contain modelling.modelCode";
inline constexpr std::string_view kInvalidSceneDocument = "Invalid model scene: {}";
inline constexpr std::string_view kInvalidDataIOWorkspace = "Invalid Data I/O workspace: {}";
// The private window of a workspace validation.
inline constexpr std::string_view kValidatorWindow = "validator";

// --- run preparation ------------------------------------------------------------
inline constexpr std::string_view kUnknownGeometryProperty = "Unknown geometry property '{}' for object '{}'";
inline constexpr std::string_view kParseErrorLine = "Line {}: {}";

// --- light during runs --------------------------------------------------------
inline constexpr std::string_view kEmptyTimezone = "simulation timezone must not be empty";
// This text and the four after it are returned by resolve_light_environment in the order they
// stand here, one per call: the first missing setting hides the later ones. The dotted path tells
// the user which workspace value to fill in.
inline constexpr std::string_view kLightNeedsZeroTimestamp =
    "active environmental light requires simulation.timeSettings.zeroTimestamp";
inline constexpr std::string_view kLightNeedsLatitude =
    "active environmental light requires simulation.locationSettings.latitude";
inline constexpr std::string_view kLightNeedsLongitude =
    "active environmental light requires simulation.locationSettings.longitude";
inline constexpr std::string_view kLightNeedsAltitude =
    "active environmental light requires simulation.locationSettings.altitude";
// Returned when the model has no time axis, since its unit is needed to build the light clock.
inline constexpr std::string_view kLightNeedsIndependentVariable =
    "model requires one independent variable for light scheduling";
// Filled with the offending time itself, such as a NaN or an infinity.
inline constexpr std::string_view kModelTimeNotFinite = "model time must be finite, got {}";
// (time, held value, input id)
inline constexpr std::string_view kForcingOutOfRange =
    "Light forcing outside supplied range at {} (holding {} from input '{}')";
// A data-bound evaluation handed no forcing (a caller's mistake, never a run's).
inline constexpr std::string_view kMissingForcing = "data-bound light environment has no radiation forcing";
// Used both by the check before an evaluation and in place of the guard's own text, so poisoning
// reads the same either way.
inline constexpr std::string_view kForcingLockPoisoned = "radiation forcing lock was poisoned";
// Returned by LightEvaluation when its model has no scene, just before the solve.
// resolve_light_environment treats the same state as no light, without an error.
inline constexpr std::string_view kLightNeedsScene = "light evaluation requires a prepared model scene";
// Directory, then the system's reason; the next text does the same for the file.
inline constexpr std::string_view kCreateDiagnosticsDirectoryFailed =
    "Failed to create light diagnostics directory '{}': {}";
inline constexpr std::string_view kOpenDiagnosticsFailed = "Failed to open light diagnostics file '{}': {}";
// Degrees to radians for the incoming direct light.
inline constexpr double degrees_to_radians = 0.017453292519943295;

// --- command-line workspaces ---------------------------------------------------
inline constexpr std::string_view kWorkspaceMissing = "Workspace file '{}' does not exist";
// Path and reason, while the parse failure below carries the reason alone.
inline constexpr std::string_view kFailedToReadWorkspace = "Failed to read workspace file '{}': {}";
inline constexpr std::string_view kFailedToParseWorkspace = "Failed to parse workspace JSON: {}";
inline constexpr std::string_view kNoModelCodeMember =
    "Workspace file does not contain 'modelling.modelCode'";
inline constexpr std::string_view kFailedToParseScene = "Failed to parse modelling.modelScene: {}";
// A section that is absent and one that does not parse have separate texts, here and for the
// simulation section.
inline constexpr std::string_view kMissingDataIO = "Workspace is missing 'datainouts' section";
inline constexpr std::string_view kFailedToParseDataIO = "Failed to parse data I/O workspace: {}";
inline constexpr std::string_view kMissingSimulation = "Workspace is missing 'simulation' section";
inline constexpr std::string_view kFailedToParseSimulation = "Failed to parse simulation workspace: {}";

// --- the opening of command-line analysis runs ----------------------------------
inline constexpr std::string_view kCompilationPlaceholder = "compilation-placeholder";
// Has no placeholder and can be printed as it stands.
inline constexpr std::string_view kCompilingFromWorkspace = "Compiling model from workspace...";
// Seconds, to three decimals.
inline constexpr std::string_view kCompilationSuccessful = "Model compilation successful in {:.3f}s";
// Takes the reason, where the success text takes a duration.
inline constexpr std::string_view kCompilationFailed = "Model compilation failed: {}";

// --- the model of a window run ---------------------------------------------------
inline constexpr std::string_view kAnalysisFailedToGetModel = "Failed to get model: {}";
inline constexpr std::string_view kNoModelLoaded = "No model loaded.";
inline constexpr std::string_view kStartingCompilation = "Starting model compilation";
// Seconds, to three decimals.
inline constexpr std::string_view kCompiledModelReused = "Reused compiled model cache in {:.3f}s";
// Word for word the same as kCompilationSuccessful. A change to one does not reach the other. The
// format needs a floating-point argument: 0.04567 prints as "0.046s".
inline constexpr std::string_view kCompiledModelBuilt = "Model compilation successful in {:.3f}s";

// --- data-column target timelines ----------------------------------------------
// The timelines of data-column targets: the sensitivity texts, then the
// uncertainty texts, in the same order.
struct TargetTimelineTexts {
    // Arguments: target, input.
    std::string_view missing_input;
    // Argument: input. The target is not named.
    std::string_view input_not_parsed;
    // Argument: target.
    std::string_view no_column_index;
    // Arguments: input, column index.
    std::string_view column_out_of_range;
    // Argument: target.
    std::string_view no_independent_variable;
    // Arguments: unit, target. The unit is that of the data column; the next field has the same
    // shape for the model's unit.
    std::string_view invalid_input_unit;
    std::string_view invalid_model_unit;
    // Arguments: source unit, target unit, then the sensitivity or uncertainty target.
    std::string_view incompatible_units;
};
// Filled by position: each text must stand where its field is declared. All fields have the same
// type, so two swapped texts still compile, and a text left out at the end would leave an empty
// field.
inline constexpr TargetTimelineTexts kSensitivityTimelineTexts{
    "Sensitivity target '{}' references missing input '{}'",
    "Sensitivity input '{}' has no parsed data; run parse step before sensitivity",
    "Sensitivity target '{}' has no timeline column index",
    "Sensitivity input '{}' timeline column index out of range ({})",
    "Model has no independent variable for sensitivity target '{}'",
    "Invalid input timeline unit '{}' for sensitivity target '{}'",
    "Invalid model independent unit '{}' for sensitivity target '{}'",
    "Cannot convert timeline units from '{}' to '{}' for sensitivity target '{}'"};
// Differs from the sensitivity set only in the analysis it names. Each field must keep the same
// placeholders in the same order in both sets, so that code given either one can format it with
// the same arguments.
inline constexpr TargetTimelineTexts kUncertaintyTimelineTexts{
    "Uncertainty target '{}' references missing input '{}'",
    "Uncertainty input '{}' has no parsed data; run parse step before uncertainty",
    "Uncertainty target '{}' has no timeline column index",
    "Uncertainty input '{}' timeline column index out of range ({})",
    "Model has no independent variable for uncertainty target '{}'",
    "Invalid input timeline unit '{}' for uncertainty target '{}'",
    "Invalid model independent unit '{}' for uncertainty target '{}'",
    "Cannot convert timeline units from '{}' to '{}' for uncertainty target '{}'"};


}  // namespace arborix::runs
