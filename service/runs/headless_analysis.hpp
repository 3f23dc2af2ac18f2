// The sensitivity and uncertainty runs of the command line (`arborix
// run-sensitivity`, `arborix run-uncertainty`): a workspace opened as every
// analysis run opens it (headless_frame.hpp), its "sensitivity" or
// "uncertainty" section read and validated before anything else of the run
// happens, the analysis run on the prepared simulation, the files of the
// workspace's "Sensitivity" or "Uncertainty" outputs written, and the run
// reported on the console, filtered by the verbosity.
//
// Order of a run: opening (section read and validated right after
// "simulation", before the window label and any input file); "Starting ..."
// and, when detailed, the overview with the section's values as read; the
// run clock and the 0 % progress line; the section converted; the
// data-column targets' timelines; the sources the model calculates disabled
// (at every verbosity; listed unless quiet); the analysis, without a stop
// check and, when quiet, without a progress handler; the output files; the
// closing line with the seconds since the run clock started. Output files are
// written only after a successful analysis.
//
// Progress: Morris screening, extended FAST and uncertainty runs print a line
// only when their 10 % step grows (at most eleven lines with the 0 % one);
// any other sensitivity method text prints every report.
//
// Ownership: everything built belongs to the call. Threads: the caller's, the
// progress handler included (its lock only guards the step). Cost: the
// analysis' model runs, plus the opening and the output files. Failure: the
// first failing step's error text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "service/locks/guarded.hpp"
#include "service/runs/analysis_progress.hpp"
#include "service/runs/headless_frame.hpp"
#include "service/runs/run_console.hpp"

namespace arborix::runs {

// "Workspace file '{}' does not exist" when nothing is at the path;
// otherwise the run.
std::expected<void, std::string> run_sensitivity_command(std::string_view file,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console = print_stdout_line);
std::expected<void, std::string> run_uncertainty_command(std::string_view file,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console = print_stdout_line);

std::expected<void, std::string> run_headless_sensitivity(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console = print_stdout_line);
std::expected<void, std::string> run_headless_uncertainty(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console = print_stdout_line);

// What the progress handler of a sensitivity run prints with.
struct HeadlessSensitivityProgress {
    std::string method;
    std::vector<std::string> source_names;
    ProgressClock::time_point started;
    ConsoleSink console;
    // The last printed 10 % step of a global method.
    locks::Guarded<std::uint64_t> step{0};
};

// One progress report (completed, total): for the exact methods "Morris
// screening" and "Extended FAST" a line only when the step
// (sensitivity_progress_step) is above the stored one, which it replaces
// (the lock is released before printing); for any other method a line for
// every report.
void headless_sensitivity_progress(HeadlessSensitivityProgress& state, std::uint64_t completed,
                                   std::uint64_t total);

// What the progress handler of an uncertainty run prints with.
struct HeadlessUncertaintyProgress {
    ProgressClock::time_point started;
    ConsoleSink console;
    // The last printed 10 % bucket.
    locks::Guarded<std::uint64_t> bucket{0};
};

// One progress record: a line when its bucket (uncertainty_progress_bucket)
// is above the stored one, which it replaces, printed under the lock.
void headless_uncertainty_progress(HeadlessUncertaintyProgress& state,
                                   const uncertainty::UncertaintyProgress& progress);

}  // namespace arborix::runs
