// The sensitivity commands of a window: its section (read, load, reset),
// starting and stopping a run, and the results of the last analysis of each
// method as the charts and tables draw them. Each decodes its arguments,
// calls the SensitivityManager for the calling window (stop_sensitivity: the
// window named by its argument) or the run launch, and answers JSON at once.
//
// What the commands decide themselves: the curve commands trim their names
// and answer {"available": false, "curves": []} for a blank one; curves are
// listed in ascending byte order of their names; "Mean*" (trimmed, exact)
// picks the mean of the absolute elementary effects; the identifiability
// table is ordered by collinearity index, then sensitivity index descending,
// then the joined names; a selection type other than "source" or "target"
// (trimmed, ASCII case folded) is answered with the text as received.
//
// Ownership: the handlers keep nothing. Threads: any; the managers guard
// themselves, so commands may overlap each other and a running analysis.
// Cost: the manager operation plus writing the answer. Failure: error texts
// as values ("invalid args" texts, the unregistered-state text, "poisoned
// lock: another task failed inside", the validation text, the launch's texts).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "service/command/command_form.hpp"

namespace arborix::runs {
class SensitivityManager;
}

namespace arborix::runs::sensitivity_commands {

// What the Stop button asks of the window's sensitivity analysis
// (stop_sensitivity): its "Stop requested" line, then the window's stop flag
// set. Closing a window asks the same.
std::expected<void, std::string> request_sensitivity_stop(SensitivityManager& sensitivities,
                                                          std::string_view window);

// Adds the rows of the twelve sensitivity commands to the table.
void register_commands(command::CommandTable& table);

}  // namespace arborix::runs::sensitivity_commands
