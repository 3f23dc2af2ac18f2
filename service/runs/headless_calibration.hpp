// The calibration run of the command line (`arborix run-calibration`): a
// workspace opened as every analysis run opens it (headless_frame.hpp), its
// optimiser variables fitted to the measured data with the optimiser the
// calibration section names, statically or window by window ("Moving window
// calibration"), the calibration files of the workspace's "Calibration"
// outputs written, and the run reported on the console, filtered by the
// verbosity.
//
// Before any output file is touched the optimiser is chosen and the
// objective variables are built, so a misspelt optimiser or a missing input
// leaves earlier results as they were. A failing calibration still writes the
// rows it evaluated. A run whose files could not all be written finishes the
// calibration and then fails with "Calibration output incomplete: {}" (the
// first such failure), so that no run reports success over incomplete files.
//
// Ownership: everything built belongs to the call; the callbacks share the
// run's state by handle. Threads: the caller's, callbacks included (the locks
// only let the callbacks share state). Cost: the calibration's model runs,
// plus one formatted row per evaluation (appended 512 at a time) and the
// state rows of each new best (static) or window (moving window). Failure:
// the first failing step's error text.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/analysis/calibration_confidence.hpp"
#include "core/optimiser/optimiser.hpp"
#include "service/runs/calibration_setup.hpp"
#include "service/runs/headless_frame.hpp"
#include "service/runs/output_columns.hpp"
#include "service/runs/run_console.hpp"
#include "service/workspace/calibration_section.hpp"

namespace arborix::runs {

// "Workspace file '{}' does not exist" when nothing is at the path;
// otherwise run_headless_calibration.
std::expected<void, std::string> run_calibration_command(std::string_view file,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console = print_stdout_line);

// The run: opening, set-up, objective and optimiser, output files,
// calibration (static or moving window), summary, flush.
std::expected<void, std::string> run_headless_calibration(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console = print_stdout_line);

// The stored rows [first, end) of a window from..till in a state whose times
// are `times`, h being half the storage interval. first: the last row within
// h of from, else 0. end: one past the last row within h of till, else one
// past the last row at or before till (0 when there is none), so a window
// that ends between two stored times keeps its rows.
struct StateRowRange {
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const StateRowRange&) const = default;
};
StateRowRange window_state_rows(std::span<const double> times, double from, double till,
                                double half_interval);

// The optimiser the section names ("Simplex" or "ShuffledComplexEvolution",
// exactly) with its parameters and no variables; "Unsupported optimiser '{}'"
// for any other name.
std::expected<std::unique_ptr<optimiser::Optimiser>, std::string> make_calibration_optimiser(
    const workspace::CalibrationWorkspace& settings);

// The digits of the window count (9 -> 1, 10 -> 2); 1 for none.
std::size_t window_number_width(std::size_t window_count);

// The result of a static run: with `print_headings` "Best objective value:
// {}" and "Best optimiser variable values:"; then, always, one line per
// variable that has a best value (print_confidence_lines with the summary of
// the same position when there is one) and, with information, its notes and
// matrices. `rows` hold display names and units.
void print_headless_calibration_summary(bool print_headings, std::span<const OptimiserVariableRow> rows,
                                        double best_objective, std::span<const double> best_values,
                                        const analysis::ConfidenceInformation* information,
                                        const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
