// The simulation settings commands of a window: the values set by hand
// (parameters, derived and implicit initial values, geometry initial values,
// input assignments), the solver and its parameter blocks, the simulated
// period, the clock and site, and the whole simulation workspace (read, load,
// reset). Each decodes its arguments, calls one SimulationManager operation
// for the calling window and answers JSON: null for a change, a number or
// null, an object of names to values (keys in byte order), the solver name as
// a JSON string, the solver blocks in their fixed order, [from, till], or the
// whole workspace.
//
// Number arguments take any JSON number (an integer as a float); null or any
// other kind is refused like a missing argument, so an absent value never
// reaches the settings as NaN.
//
// Ownership: the handlers keep nothing; the SimulationManager is the managed
// state registered under simulation_manager_key (the one manager the
// application shares, also where it is called the simulation manager). Threads:
// any thread; the manager serialises the changes of a window, so overlapping
// commands never lose one. Cost: the manager's operation plus decoding the
// arguments and writing the answer (no serialisation under the lock).
// Failure: error texts as values: the "invalid args" texts of the arguments
// (checked before the manager is touched), "Invalid geometry initial value",
// "poisoned lock: another task failed inside", the unregistered-state text.
#pragma once

#include <string_view>

#include "service/command/command_form.hpp"

namespace arborix::runs {

// The key of the SimulationManager among the managed states.
inline constexpr std::string_view simulation_manager_key = "simManager";

// Adds the rows of the simulation settings commands to the table.
void register_commands(command::CommandTable& table);

}  // namespace arborix::runs
