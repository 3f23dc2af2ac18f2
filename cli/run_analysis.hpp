// The `run-sensitivity` and `run-uncertainty` subcommands: the parsed options
// turned into the headless run options, and the analysis runs themselves.
//
// Run on the entry's thread; failures are the runs' error texts, which the
// entry prints as "Error: {msg}".
#pragma once

#include "cli/command_line.hpp"
#include "cli/entry.hpp"

namespace arborix::cli {

HandlerResult run_sensitivity_command(const Sensitivity& sensitivity);
HandlerResult run_uncertainty_command(const Uncertainty& uncertainty);

}  // namespace arborix::cli
