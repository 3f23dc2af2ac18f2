// The `run-calibration` subcommand: the parsed options turned into the
// headless run options, and the calibration run itself.
//
// Runs on the entry's thread; failures are the run's error texts, which the
// entry prints as "Error: {msg}".
#pragma once

#include "cli/command_line.hpp"
#include "cli/entry.hpp"

namespace arborix::cli {

HandlerResult run_calibration_command(const Calibrate& calibrate);

}  // namespace arborix::cli
