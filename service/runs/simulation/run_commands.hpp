// The simulation run commands of a window: start the calling window's run
// (run_simulation), ask a running simulation to stop (stop_simulation) or to
// store more components for the inspector
// (request_simulation_inspector_components), and list the graphics adapters
// the light computation can use (sim_get_light_gpu_adapters).
//
// Ownership: the handlers keep nothing; a started run owns its job and holds
// the calling window's event port (from the shell port) to its end. Threads:
// any thread; run_simulation answers once the run thread is spawned, and
// stop and inspector requests reach the run only through the model
// manager's locked maps. The adapter listing creates Vulkan devices and is
// marked to run on the pool for blocking work. Cost: the run launch
// (gathering the window's state, opening the output files); a map update;
// the adapter listing (milliseconds to a second). Failure: error texts as
// values: the run start's text unchanged ("Model not found for window '{}'",
// "Simulation already running in window '{}'", output file texts), the model
// manager's texts, "Failed to enumerate compatible GPU adapters: {}", the
// "invalid args" texts and the unregistered-state text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "service/command/command_form.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/simulation/simulation_manager.hpp"

namespace arborix::runs {

// The GPU listing threw (the failure's text).
inline constexpr std::string_view kAdapterListingFailed = "Failed to enumerate compatible GPU adapters: {}";
// Printed on standard output before the stop flag is set (the label).
inline constexpr std::string_view kStopRequestedForWindow = "Stop requested for simulation in window '{}'";

// The managers every window run takes, as the command's states hold them.
struct WindowRunStates {
    modelling::ModelManager& models;
    SimulationManager& simulations;
    data_io::DataIOManager& data_io;
    // The file the window shows (none for a workspace not saved yet): a run
    // may not write over it, as on the command line.
    std::optional<std::string> workspace_file;
};

// Looks up the model, simulation and Data I/O managers in that order, then
// the window's document; the first one missing answers its unregistered-state
// text, a document store that cannot be read its failure text (a run whose
// workspace file is unknown could overwrite it).
std::expected<WindowRunStates, std::string> window_run_states(const command::CommandContext& c);

// What the Stop button asks of the window's simulation (stop_simulation):
// the kStopRequestedForWindow line, then the window's stop flag set, which
// the run reads at its next progress report. Closing a window asks the same.
std::expected<void, std::string> request_simulation_stop(modelling::ModelManager& models,
                                                         std::string_view window);

// Adds the rows of the simulation run commands to the table.
void register_run_commands(command::CommandTable& table);

}  // namespace arborix::runs
