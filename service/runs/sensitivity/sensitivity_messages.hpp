// The texts of sensitivity runs and of what the uncertainty runs share with
// them (settings validation, progress lines, sources the model calculates),
// from a window and from the command line. Each stays whole on one line; {}
// are fmt fields.
#pragma once

#include <string_view>

namespace arborix::runs {

// --- settings -------------------------------------------------------------------------
inline constexpr std::string_view kSensitivityValidationFailed = "Sensitivity workspace validation failed: {}";
// Its one field takes the validation text, as in the sensitivity line above.
inline constexpr std::string_view kUncertaintyValidationFailed = "Uncertainty workspace validation failed: {}";

// --- progress lines; seconds to three decimals ---------------------------------------------
inline constexpr std::string_view kSensitivityProgress = "Progress: {}% ({:.3f}s)";
// Fields in order: percentage, seconds, text of the step. With 40, 1.25 and a filled forward text
// the line reads "Progress: 40% (1.250s) - Performing forward simulation for k1". The seconds must
// be a floating-point value, since fmt rejects .3f for an integer.
inline constexpr std::string_view kSensitivityProgressStep = "Progress: {}% ({:.3f}s) - {}";
inline constexpr std::string_view kReferenceSimulation = "Performing reference simulation";
inline constexpr std::string_view kForwardSimulation = "Performing forward simulation for {}";
inline constexpr std::string_view kBackwardSimulation = "Performing backward simulation for {}";
inline constexpr std::string_view kUnknownSource = "<unknown>";
inline constexpr std::string_view kSensitivitySimulationsCompleted = "Sensitivity simulations completed";
// Completed count before total count: the two exchanged would still format and print a wrong line.
inline constexpr std::string_view kUncertaintyProgress = "Progress: {}% ({:.3f}s) - {} of {} simulations";

// --- sources the model calculates ---------------------------------------------------------
inline constexpr std::string_view kSourcesDisabled = "Source components disabled because the model calculates them:";
inline constexpr std::string_view kSourceDisabledLine = "  - {}";

// --- the manager and the commands -----------------------------------------------------
inline constexpr std::string_view kSensitivityStopFlagSet = "Stop flag set for sensitivity in window '{}'";
inline constexpr std::string_view kSensitivityStopRequested = "Stop requested for sensitivity analysis in window '{}'";
inline constexpr std::string_view kSensitivityAlreadyRunning = "Sensitivity analysis already running in window '{}'";
inline constexpr std::string_view kSensitivityStartedMessage = "Sensitivity analysis started in background";
inline constexpr std::string_view kUnsupportedSelectionType = "Unsupported selection type '{}'; expected 'source' or 'target'";
// The run kinds of the two analyses share the thread texts.
inline constexpr std::string_view kAnalysisThreadNotStarted = "Failed to start the analysis thread: {}";
inline constexpr std::string_view kAnalysisThreadFailed = "Analysis thread failed";
// Has no field, so it can be reported as it stands, without a formatting call that might itself
// have to allocate.
inline constexpr std::string_view kSensitivityOutOfMemory = "out of memory while running the sensitivity analysis";
inline constexpr std::string_view kUncertaintyOutOfMemory = "out of memory while running the uncertainty analysis";

// --- the run --------------------------------------------------------------------------
inline constexpr std::string_view kMissingSensitivitySection = "Workspace is missing 'sensitivity' section";
// For command-line runs: run_headless_sensitivity hands it over together with the missing-section
// text. A window run takes its section from the manager instead of parsing one.
inline constexpr std::string_view kFailedToParseSensitivity = "Failed to parse sensitivity workspace: {}";
// A window run prints it from its thread before the model is prepared, a command-line run once its
// workspace is open. The default section gives "Starting sensitivity analysis (Local analysis)".
inline constexpr std::string_view kStartingSensitivity = "Starting sensitivity analysis ({})";
inline constexpr std::string_view kSensitivityOverview = "Sensitivity overview:";
inline constexpr std::string_view kOverviewMethod = "  - Method: {}";
inline constexpr std::string_view kOverviewEnabledSources = "  - Enabled sources: {}";
inline constexpr std::string_view kOverviewEnabledTargets = "  - Enabled targets: {}";
inline constexpr std::string_view kOverviewSourceComponents = "  - Source components: {}";
inline constexpr std::string_view kOverviewTargetComponents = "  - Target components: {}";
// The default section fills it as sample size 10, resolution 4, interactions true.
inline constexpr std::string_view kOverviewMorris = "  - Morris settings: sample size {}, resolution {}, interactions {}";
// The arguments must come in this order; exchanged numbers would still format. The default section
// gives repetitions 1, frequency 16, interference factor 4.
inline constexpr std::string_view kOverviewFast =
    "  - Extended FAST settings: repetitions {}, frequency {}, interference factor {}";
inline constexpr std::string_view kSensitivityAnalysisFailed = "Sensitivity analysis failed: {}";
// Printed for a window run stopped during the analysis and for one stopped while it waited to
// publish its files.
inline constexpr std::string_view kSensitivityStoppedManually = "Sensitivity analysis was stopped manually for window '{}'";
inline constexpr std::string_view kSensitivityCompleted = "Sensitivity analysis completed successfully in {:.3f}s";
// Covers both steps of the output, staging the files and publishing them; the field tells which
// text came back.
inline constexpr std::string_view kSensitivityOutputsFailed = "Failed to write sensitivity output files: {}";
// Like the two texts below, it can appear only after the output files are in place, because a
// window run stores its results last.
inline constexpr std::string_view kStoreLocalFailed = "Failed to store sensitivity simulation data for UI visualization: {}";
inline constexpr std::string_view kStoreMorrisFailed = "Failed to store Morris screening data for UI visualization: {}";
inline constexpr std::string_view kStoreFastFailed = "Failed to store Extended FAST data for UI visualization: {}";
// The cache name prefix of a window run's compiled model.
inline constexpr std::string_view kSensitivityCacheName = "runtime_model";

}  // namespace arborix::runs
