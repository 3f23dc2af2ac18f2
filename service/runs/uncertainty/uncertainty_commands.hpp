// The uncertainty commands of a window: its section (read, load, reset),
// starting and stopping a run, and the results of the latest run, which the
// run's progress keeps up to date, so the charts fill in while it goes on.
// Each decodes its arguments, calls the UncertaintyManager for the calling
// window (stop_uncertainty: the window named by its argument) or the run
// launch, and answers JSON at once. Result names are passed on as received.
//
// Ownership: the handlers keep nothing. Threads: any. Cost: the manager
// operation plus writing the answer. Failure: error texts as values.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "service/command/command_form.hpp"

namespace arborix::runs {
class UncertaintyManager;
}

namespace arborix::runs::uncertainty_commands {

// What the Stop button asks of the window's uncertainty analysis
// (stop_uncertainty): its "Stop requested" line, then the window's stop flag
// set. Closing a window asks the same.
std::expected<void, std::string> request_uncertainty_stop(UncertaintyManager& uncertainties,
                                                          std::string_view window);

// Adds the rows of the eight uncertainty commands to the table.
void register_commands(command::CommandTable& table);

}  // namespace arborix::runs::uncertainty_commands
