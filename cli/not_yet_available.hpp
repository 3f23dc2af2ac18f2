// Everything the executable answers for parts of the system that are not
// built yet, in one place. Each entry disappears when its part lands: the
// run subcommands' placeholders, which main.cpp replaces with their own
// handlers (cli/run_simulation.hpp, cli/run_calibration.hpp,
// cli/run_analysis.hpp).
#pragma once

#include <string>
#include <string_view>

#include "cli/entry.hpp"
#include "cli/validate_model.hpp"

namespace arborix::cli::not_yet_available {

// "'run-simulation' is not available yet: ..." for the run subcommand `name`.
std::string run_subcommand(std::string_view name);

// Handlers answering the texts above for run-simulation and run-calibration;
// the others are left empty for main.cpp to wire.
Handlers handlers();

}  // namespace arborix::cli::not_yet_available
