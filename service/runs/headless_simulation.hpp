// The simulation run of the command line: a workspace file read and turned
// into the per-window state a document window would hold (private model,
// Data I/O and simulation managers under the label "cli-" + file stem), then
// the window's own simulation run started with a windowless emitter and
// waited for. Its output files are written by the run.
//
// Ownership: everything built belongs to the call and is dropped on return;
// the workspace file is never written. Threads: the caller's, plus the run
// thread it waits for. Cost: reading the workspace and its data files, then
// the run. Failure: the first failing step's error text.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/runs/headless_frame.hpp"
#include "service/runs/run_console.hpp"
#include "service/runs/run_preparation.hpp"
#include "service/runs/simulation_events.hpp"
#include "service/runs/workspace_loading.hpp"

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
