// The `run-simulation` subcommand: the parsed options turned into the
// headless simulation run's options, and the run itself.
//
// Runs on the entry's thread and waits for the run thread; failures are the
// run's error texts, which the entry prints as "Error: {msg}".
#pragma once

#include <functional>

#include "cli/command_line.hpp"
#include "cli/entry.hpp"
#include "service/runs/simulation/headless_simulation.hpp"

namespace arborix::cli {

runs::HeadlessRunOptions headless_run_options(const RunArgs& args);

// `run` with the options, under the stop signals (stop_signals.hpp): a run
// that SIGINT, SIGTERM or SIGHUP stopped ends the process by that signal
// after its line; any other run answers its own result.
HandlerResult run_stoppable(const runs::HeadlessRunOptions& options,
                            const std::function<HandlerResult(const runs::HeadlessRunOptions&)>& run);

HandlerResult run_simulation_command(const Simulate& simulate);

}  // namespace arborix::cli
