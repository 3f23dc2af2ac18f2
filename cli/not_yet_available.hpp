// Everything the executable answers for parts of the system that are not
// built yet, in one place. Each entry disappears when its part lands:
// - the sensitivity and uncertainty runs: their handlers in main.cpp
//   (run-simulation and run-calibration have their own, cli/run_simulation.hpp
//   and cli/run_calibration.hpp);
// - the desktop application: the start handler in main.cpp.
#pragma once

#include <string>
#include <string_view>

#include "cli/entry.hpp"
#include "cli/validate_model.hpp"

namespace arborix::cli::not_yet_available {

inline constexpr std::string_view kDesktop =
    "The desktop application is not available yet; run 'Arborix --help' for the command-line subcommands";

// "'run-simulation' is not available yet: ..." for the run subcommand `name`.
std::string run_subcommand(std::string_view name);

// Handlers answering the texts above for the four run subcommands and the
// desktop start; validate_model is left empty for main.cpp to wire.
Handlers handlers();

}  // namespace arborix::cli::not_yet_available
