// The managed states of the desktop: the objects that every window, command
// task, handler and run thread shares for the whole run of the application.
// Each is registered once, in the order below, into the registry where the
// commands find it by its type; the key only names it in error texts:
//
//    1 DocumentManager                "docManager"
//    2 ModelManager                   "modelManager"
//    3 DataIOManager                  "dataioManager"
//    4 SimulationManager              "simManager" (the run commands call it
//                                     "simulationManager": one state)
//    5 CalibrationManager             "calManager"
//    6 SensitivityManager             "sensManager"
//    7 UncertaintyManager             "uncManager"
//    8 ExamplesManager                "examples" (reads "settings.json")
//    9 ExamplesWatchManager           "watches"
//   10 QuitManager                    "quitManager"
//   11 Simulation3DScenePopupManager  (reached through the application)
//   12 WindowStateStore               (reached through the application)
//
// Each state is built just before it is registered, so a state that reads a
// file at construction sees the files as they are at that moment. The states
// not built yet are stand-ins (placeholders.hpp).
//
// Ownership: the registry shares each state for the rest of the process.
// Threads: register on one thread before any command runs. Cost: one
// construction per state. Failure: a state type registered twice ends the
// process with "state for type '{}' is already being managed".
#pragma once

#include <span>
#include <string_view>

#include "service/command/command.hpp"

namespace arborix::app {

struct ManagedState {
    // Names the state in error texts.
    std::string_view key;
    // Builds the state and registers it under `key`.
    void (*add)(command::StateRegistry& states, std::string_view key);
};

// The states above, in their order.
std::span<const ManagedState> managed_states();

// Builds and registers each state of `states`, in order.
void register_managed_states(command::StateRegistry& registry, std::span<const ManagedState> states);

}  // namespace arborix::app
