// The calibration commands of a window: its settings (read, load, reset),
// starting and stopping a run, and the results (the evaluations of the last
// run, the best model state of one component, the observed series of an
// objective variable). Each decodes its arguments, calls the managers for the
// calling window (stop_calibration: the window named by its argument) and
// answers JSON at once; none waits for a run.
//
// Ownership: the handlers keep nothing; the CalibrationManager is the managed
// state registered under calibration_manager_key. Threads: any; the managers
// guard themselves, so the commands may overlap each other and a running
// calibration of the same window. Cost: the manager operation plus writing the
// answer. Failure: error texts as values: the "invalid args" texts, the
// unregistered-state text, "poisoned lock: another task failed inside", the
// texts of the series construction and of the run launch.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "service/command/command_form.hpp"

namespace arborix::runs {
class CalibrationManager;
}

namespace arborix::runs::calibration {

// What the Stop button asks of the window's calibration (stop_calibration):
// its "Stop requested" line, then the window's stop flag set. Closing a
// window asks the same.
std::expected<void, std::string> request_calibration_stop(CalibrationManager& calibrations,
                                                          std::string_view window);

// Adds the rows of the calibration commands to the table.
void register_commands(command::CommandTable& table);

}  // namespace arborix::runs::calibration
