// The texts of uncertainty runs, from a window and from the command line
// (the settings, progress lines and source texts they share with sensitivity
// runs are in sensitivity_messages.hpp). Each stays whole on one line; {} are
// fmt fields.
#pragma once

#include <string_view>

namespace arborix::runs {

// --- the manager and the commands -----------------------------------------------------
inline constexpr std::string_view kUncertaintyStopRequested = "Stop requested for uncertainty analysis in window '{}'";
inline constexpr std::string_view kUncertaintyAlreadyRunning = "Uncertainty analysis already running in window '{}'";
inline constexpr std::string_view kUncertaintyStartedMessage = "Uncertainty analysis started in background";

// --- the run --------------------------------------------------------------------------
inline constexpr std::string_view kMissingUncertaintySection = "Workspace is missing 'uncertainty' section";
inline constexpr std::string_view kFailedToParseUncertainty = "Failed to parse uncertainty workspace: {}";
inline constexpr std::string_view kStartingUncertainty = "Starting uncertainty analysis ({} simulations)";
inline constexpr std::string_view kUncertaintyOverview = "Uncertainty overview:";
inline constexpr std::string_view kOverviewSimulationCount = "  - Simulation count: {}";
inline constexpr std::string_view kUncertaintyAnalysisFailed = "Uncertainty analysis failed: {}";
inline constexpr std::string_view kUncertaintyStoppedManually =
    "Uncertainty analysis was stopped manually for window '{}' in {:.3f}s";
inline constexpr std::string_view kUncertaintyCompleted = "Uncertainty analysis completed successfully in {:.3f}s";
inline constexpr std::string_view kUncertaintyOutputsFailed = "Failed to write uncertainty output files: {}";
inline constexpr std::string_view kUncertaintyUpdateFailed = "Failed to update uncertainty runtime progress for '{}': {}";
// The cache name prefix of a window run's compiled model.
inline constexpr std::string_view kUncertaintyCacheName = "runtime_unc";

}  // namespace arborix::runs
