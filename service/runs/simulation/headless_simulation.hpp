// The simulation run of the command line: a workspace file read and turned
// into the per-window state a document window would hold (private model,
// Data I/O and simulation managers under the label "cli-" + file stem), then
// the window's own launch and body run with a windowless emitter. The whole
// run is one run of the run driver, waited for. Its output files are written
// by the run.
//
// Ownership: everything built belongs to the call and is dropped on return;
// the workspace file is never written. Threads: the caller's reads the
// workspace and builds its model before the run thread starts (while the
// process has no other thread, the allocator is at its fastest), then waits
// for the run thread, which ends the run as its own whatever the reading
// found. Cost: reading the workspace and its data files, then the run.
// Failure: the first failing step's error text; an exception inside the run
// ends it with its text. A quiet run prints nothing but the model service's
// parse-error line (at every verbosity) and its failure.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/runs/preparation/run_preparation.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/preparation/workspace_loading.hpp"

namespace arborix::runs {

// "Workspace file '{}' does not exist" (the text as typed) when nothing is at
// the path; otherwise run_headless_simulation.
std::expected<void, std::string> run_simulation_command(std::string_view file,
                                                        const HeadlessRunOptions& options,
                                                        const ConsoleSink& console = print_stdout_line);

// Reads the workspace, builds the window's state, starts the run and waits
// for it. A model text with line errors ends with its "Line {}: {}" lines
// joined by line feeds before anything runs.
std::expected<void, std::string> run_headless_simulation(const std::filesystem::path& workspace_path,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
