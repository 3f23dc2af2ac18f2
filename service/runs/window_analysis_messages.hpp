// The texts of sensitivity and uncertainty runs started from a document
// window: console lines of the managers, commands and run threads, and the
// failure texts their events carry. Each stays whole on one line; {} are fmt
// fields.
#pragma once

#include <string_view>

namespace arborix::runs {

// The field takes the window label. The run code formats these texts through fmt::runtime, so a
// changed field is not checked at compile time: one field more than the arguments passed throws
// fmt::format_error when the line is printed.
inline constexpr std::string_view kSensitivityStopFlagSet = "Stop flag set for sensitivity in window '{}'";
inline constexpr std::string_view kSensitivityStopRequested = "Stop requested for sensitivity analysis in window '{}'";
inline constexpr std::string_view kUncertaintyStopRequested = "Stop requested for uncertainty analysis in window '{}'";
inline constexpr std::string_view kSensitivityAlreadyRunning = "Sensitivity analysis already running in window '{}'";
inline constexpr std::string_view kUncertaintyAlreadyRunning = "Uncertainty analysis already running in window '{}'";
inline constexpr std::string_view kUnsupportedSelectionType = "Unsupported selection type '{}'; expected 'source' or 'target'";

inline constexpr std::string_view kStartingSensitivity = "Starting sensitivity analysis ({})";
// Takes the number of simulations, where a section value of 0 has already become 1.
inline constexpr std::string_view kStartingUncertainty = "Starting uncertainty analysis ({} simulations)";
inline constexpr std::string_view kAnalysisFailedToGetModel = "Failed to get model: {}";
inline constexpr std::string_view kNoModelLoaded = "No model loaded.";
inline constexpr std::string_view kSourcesDisabled = "Source components disabled because the model calculates them:";
// One indented line per disabled source, meant to stand below the heading above.
inline constexpr std::string_view kSourceDisabledLine = "  - {}";
inline constexpr std::string_view kSensitivityAnalysisFailed = "Sensitivity analysis failed: {}";
// The field takes the core's error message. The text becomes the failed event's message, and is
// dropped when the run was stopped.
inline constexpr std::string_view kUncertaintyAnalysisFailed = "Uncertainty analysis failed: {}";
inline constexpr std::string_view kSensitivityStoppedManually = "Sensitivity analysis was stopped manually for window '{}'";
// Window label first, then the seconds as a floating-point number: 2.5 prints as 2.500s. The
// sensitivity text above has no duration field, so the two need different arguments.
inline constexpr std::string_view kUncertaintyStoppedManually = "Uncertainty analysis was stopped manually for window '{}' in {:.3f}s";
inline constexpr std::string_view kSensitivityCompleted = "Sensitivity analysis completed successfully in {:.3f}s";
inline constexpr std::string_view kUncertaintyCompleted = "Uncertainty analysis completed successfully in {:.3f}s";
inline constexpr std::string_view kSensitivityOutputsFailed = "Failed to write sensitivity output files: {}";
// Also ends a stopped run as failed, because its files are written too.
inline constexpr std::string_view kUncertaintyOutputsFailed = "Failed to write uncertainty output files: {}";
inline constexpr std::string_view kStoreLocalFailed = "Failed to store sensitivity simulation data for UI visualization: {}";
inline constexpr std::string_view kStoreMorrisFailed = "Failed to store Morris screening data for UI visualization: {}";
inline constexpr std::string_view kStoreFastFailed = "Failed to store Extended FAST data for UI visualization: {}";
// Window label, then the merge error. Printed from the progress callback, and the run goes on
// after it.
inline constexpr std::string_view kUncertaintyUpdateFailed = "Failed to update uncertainty runtime progress for '{}': {}";

// Cache-name prefixes of the compiled models of the two runs.
inline constexpr std::string_view kSensitivityCacheName = "runtime_model";
// Differs from the sensitivity prefix, so the compiled models of the two kinds get different
// names.
inline constexpr std::string_view kUncertaintyCacheName = "runtime_unc";

}  // namespace arborix::runs
