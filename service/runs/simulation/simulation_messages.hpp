// The texts of simulation runs: the console lines of a run and its thread, the
// answers of the run commands and the errors of the headless simulation run.
// Each stays whole on one line; {} are fmt fields.
#pragma once

#include <string_view>

namespace arborix::runs {

inline constexpr std::string_view kSimulationStartedMessage = "Simulation started in background";

inline constexpr std::string_view kProgressLine = "Progress: {}%{}";
inline constexpr std::string_view kProgressElapsedSuffix = " ({:.3f}s)";
inline constexpr std::string_view kStartingSimulation = "Starting simulation";
inline constexpr std::string_view kAlreadyRunning = "Simulation already running in window '{}'";
inline constexpr std::string_view kRunThreadNotStarted = "Failed to start the simulation thread: {}";

// A geometry initial value refused by the settings (blank object path or field
// name, or a value that is not finite).
inline constexpr std::string_view kInvalidGeometryInitialValue = "Invalid geometry initial value";

inline constexpr std::string_view kFailedToGetModel = "Failed to get model for window '{}': {}";
inline constexpr std::string_view kAddedStorageComponent = "Added storage component: {}";
inline constexpr std::string_view kFailedStorageComponent =
    "Failed to add storage component (component not found or already in storage): {}";
inline constexpr std::string_view kAddedGeometryComponent = "Added geometry scene update component: {}";
inline constexpr std::string_view kStorageIntervalLine = "Set storage interval: {}";
inline constexpr std::string_view kStorageIntervalNone = "Set storage interval: None (store all values)";
inline constexpr std::string_view kSimulationFailedLine = "Simulation failed for window '{}': {}";
inline constexpr std::string_view kSimulationErrorPrefix = "Simulation error: ";
inline constexpr std::string_view kStoreModelWarning =
    "Warning: Failed to update model state for window '{}': {}";
inline constexpr std::string_view kStoppedManually = "Simulation was stopped manually for window '{}'";
inline constexpr std::string_view kCompletedLine = "Simulation completed successfully in {:.3f}s";
inline constexpr std::string_view kOutputWriterError = "Output writer error for window '{}': {}";
inline constexpr std::string_view kStopRequestedLine = "Simulation stop requested for window '{}'";

inline constexpr std::string_view kThreadPanicked = "Simulation thread panicked during execution";
inline constexpr std::string_view kSimulationOutOfMemory = "out of memory while running the simulation";

}  // namespace arborix::runs
