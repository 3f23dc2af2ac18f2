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
//   11 Simulation3DScenePopupManager  "simulation3DScenePopupManager"
//   12 WindowStateStore               "windowStateStore" (loads
//                                     "window-state.json")
//
// Each state is built just before it is registered, so a state that reads a
// file at construction sees the files as they are at that moment. The shell
// does not exist yet when the states are built (it is made from the
// application context, which is built after them): a state that needs it
// (the examples manager, for the delivered examples in the shell's resource
// folder) asks for it when a command runs, through StateServices.
//
// Ownership: the registry shares each state for the rest of the process.
// Threads: register on one thread before any command runs. Cost: one
// construction per state. Failure: a state type registered twice ends the
// process with "state for type '{}' is already being managed".
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "desktop/shell/shell.hpp"
#include "service/command/command_form.hpp"

namespace arborix::app {

// What the states may use of the application once it runs.
struct StateServices {
    // The shell once attached; null before.
    std::function<shell::Shell*()> shell;
};

struct ManagedState {
    // Names the state in error texts.
    std::string_view key;
    // Builds the state and registers it under `key`.
    void (*add)(command::StateRegistry& states, std::string_view key, const StateServices& services);
};

// The states above, in their order.
std::span<const ManagedState> managed_states();

// Builds and registers each state of `states`, in order.
void register_managed_states(command::StateRegistry& registry, std::span<const ManagedState> states,
                             const StateServices& services);

}  // namespace arborix::app
