// The `run-simulation` subcommand: the parsed options turned into the
// headless simulation run's options, and the run itself.
//
// Runs on the entry's thread and waits for the run thread; failures are the
// run's error texts, which the entry prints as "Error: {msg}".
#pragma once

#include "cli/command_line.hpp"
#include "cli/entry.hpp"
#include "service/runs/simulation/headless_simulation.hpp"

namespace arborix::cli {

runs::HeadlessRunOptions headless_run_options(const RunArgs& args);

HandlerResult run_simulation_command(const Simulate& simulate);

}  // namespace arborix::cli
