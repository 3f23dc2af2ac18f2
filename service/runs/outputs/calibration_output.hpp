// The delimited files of a calibration output: the evaluation file (one row
// per evaluation), the window file and the confidence summary of a
// moving-window run (one row per window), the state files (one row per stored
// time point) and the names of the secondary files derived from the output's
// file path.
//
// Cells: numbers in utils::format_plain_capped (shortest plain digits, the
// six-decimal exponent form from a magnitude of 1e100 on, "NaN", "inf",
// "-inf"); integers in plain decimal; text cells (header names) through
// quote_csv_field, so a name holding the delimiter, a quote or a line break
// stays one field. Every row ends with "\n"; no byte-order mark.
//
// Files are written whole: rows go to new content beside each target
// (StagedOutput), staged in the run's set of files, which puts every file of
// the run in place together when the run has succeeded; a failed or killed
// run leaves the earlier files as they were.
//
// Ownership: a CalibrationOutputWriter is shared by handle between a run and
// its callbacks; it keeps only the rows not yet in its file and is flushed
// when its last handle goes (a failure is printed on the run's console),
// unless it was dropped: a run whose files are discarded drops its writers
// first, so that no row is written to a file already gone. A
// StateOutputWriter is a value with no lock of its own; its holder serialises
// its use. Both write through the descriptor of their staged file.
//
// Threads: any; the rows of one CalibrationOutputWriter are serialised by its
// Guarded lock, which is held while rows are appended to the file.
//
// Cost: an evaluation row is formatted into one text and kept; the rows go
// to the file 512 at a time (and at each flush), in one write. A state rewrite builds only
// the rows from the kept count on and writes them with one write; the rows
// kept from earlier calls are neither read nor written again.
//
// Failure: error texts naming the path; nothing here prints except the
// release of a writer whose last flush fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/calibration_confidence.hpp"
#include "core/analysis/calibration_objective.hpp"
#include "service/locks/guarded.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/runs/outputs/output_columns.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

// One open output file that takes whole rows. Rows are kept until 512 are
// pending (or a flush) and then appended together; after a failed append
// only the rows that are not yet in the file stay pending, so a later append
// writes each row exactly once.
class CalibrationOutputWriter {
  public:
    // `console` takes the line of a flush that fails when the writer goes.
    // Rows go to `staged`, the new content of the path.
    CalibrationOutputWriter(std::string path, char delimiter, std::size_t objective_column_count,
                            std::size_t optimiser_column_count, ConsoleSink console = print_stdout_line,
                            std::unique_ptr<StagedOutput> staged = nullptr);
    // Flushes; prints "Failed to flush calibration output: {}" on the console
    // when that fails.
    ~CalibrationOutputWriter();
    CalibrationOutputWriter(const CalibrationOutputWriter&) = delete;
    CalibrationOutputWriter& operator=(const CalibrationOutputWriter&) = delete;

    const std::string& path() const { return path_; }
    char delimiter() const { return delimiter_; }
    std::size_t objective_column_count() const { return objective_column_count_; }
    std::size_t optimiser_column_count() const { return optimiser_column_count_; }

    // Adds a row (without line end); appends every pending row once 512 are
    // pending. Failures: "Failed to lock calibration output buffer: {}" and
    // "Failed to write to '{}': {}".
    std::expected<void, std::string> push(std::string row);
    // Appends the pending rows; with none the file is not touched.
    std::expected<void, std::string> flush();
    // Drops the pending rows and lets go of the file, for a run whose files
    // are discarded: it must not write to them once they are gone. Rows
    // pushed afterwards are dropped too, and nothing is flushed on release.
    void drop();
    // Rows not yet in the file (0 when the lock is poisoned).
    std::size_t pending_row_count() const;

  private:
    std::string path_;
    char delimiter_;
    std::size_t objective_column_count_;
    std::size_t optimiser_column_count_;
    ConsoleSink console_;
    // The rows not yet written and the file's new content.
    struct Pending {
        std::vector<std::string> rows;
        std::unique_ptr<StagedOutput> staged;
    };
    locks::Guarded<Pending> pending_;
    // Set by drop(), outside the lock so that a poisoned lock cannot keep
    // the release from knowing.
    std::atomic<bool> dropped_{false};
};

using CalibrationOutputHandle = std::shared_ptr<CalibrationOutputWriter>;

// Creates the file's folders, stages its new content in `files` with the
// header cells (quoted where needed, joined by the output's delimiter) and
// answers a writer without pending rows (its flush line goes to `console`).
// Failures: "Failed to create calibration output directory '{}': {}",
// "Failed to write calibration output header '{}': {}".
std::expected<CalibrationOutputHandle, std::string> create_calibration_output(
    files::StagedFileSet& files, const workspace::OutputConfig& output, std::span<const std::string> header,
    std::size_t objective_column_count, std::size_t optimiser_column_count,
    ConsoleSink console = print_stdout_line);

std::expected<void, std::string> push_calibration_output_line(CalibrationOutputWriter& writer,
                                                              std::string row);
std::expected<void, std::string> flush_calibration_output(CalibrationOutputWriter& writer);
// The last flush of a run (the same as a flush).
std::expected<void, std::string> finish_calibration_output(CalibrationOutputWriter& writer);

// Evaluation number, objective, one cell per objective column (the report's
// contributions, empty beyond their end), one per optimiser column (the
// evaluated values, empty beyond their end); pushed.
std::expected<void, std::string> write_evaluation_line(CalibrationOutputWriter& writer,
                                                       const analysis::CalibrationEvaluationReport& report);

// Window number, from, till, objective, the objective-variable values (empty
// for an absent or missing entry), the optimiser values (empty beyond their
// end); pushed and flushed at once, so the file holds every finished window.
std::expected<void, std::string> write_moving_window_output_line(
    CalibrationOutputWriter& writer, std::uint64_t window_number, double from, double till, double objective,
    std::span<const std::optional<double>> objective_values, std::span<const double> optimiser_values);

// The 95% limits of one optimiser variable.
struct ConfidenceBounds {
    double lower = 0.0;
    double upper = 0.0;
    bool operator==(const ConfidenceBounds&) const = default;
};

// Window number, from, till, then per optimiser column its value and the two
// limits (empty cells for what is missing); pushed and flushed at once.
std::expected<void, std::string> write_moving_window_confidence_line(
    CalibrationOutputWriter& writer, std::uint64_t window_number, double from, double till,
    std::span<const double> optimiser_values, std::span<const std::optional<ConfidenceBounds>> bounds);

// "Window", "From", "Till", then per display name: its label (the name itself
// when there are fewer labels), "{name} 95% CI lower limit", "{name} 95% CI
// upper limit".
std::vector<std::string> moving_window_confidence_header(std::span<const std::string> display_names,
                                                         std::span<const std::string> column_labels);

// Per name, the limits of the summary of that name (the later of two with
// the same name), or none; all none without information.
std::vector<std::optional<ConfidenceBounds>> confidence_bounds_by_variable(
    std::span<const std::string> names, const analysis::ConfidenceInformation* information);

// Component name -> one value per stored time point; holds the independent
// variable's values under its own name.
using CalibrationState = std::map<std::string, std::vector<double>, std::less<>>;

// One state file: the raw column names (independent variable first), where
// each row written by rewrite_state_output starts, the header's length and
// where the last of those rows ends.
struct StateOutputWriter {
    std::string path;
    // The file's new content; writes go there.
    std::shared_ptr<StagedOutput> staged;
    char delimiter = ',';
    std::vector<std::string> columns;
    std::vector<std::uint64_t> row_offsets;
    std::uint64_t header_length = 0;
    std::uint64_t rows_end = 0;
};

// Creates the folders and stages the file's new content in `files` with the
// header (the display names of the columns, quoted where needed). Failures:
// "Failed to create state output directory '{}': {}", "Failed to write state
// output header '{}': {}".
std::expected<StateOutputWriter, std::string> create_state_output(files::StagedFileSet& files,
                                                                  const ArrayPrefixes& prefixes,
                                                                  std::string_view path, char delimiter,
                                                                  std::vector<std::string> columns);

// Replaces the data rows from row K on with the state's rows from K on,
// K = min(kept_row_count, rows of the state, rows written before): rows
// already in the file before K stay untouched, so the file never has a gap
// and never holds a row twice. A state whose first column has no values
// leaves the file as it is. Failures: "State output missing independent
// variable values", "Failed to write state output '{}': {}".
std::expected<void, std::string> rewrite_state_output(StateOutputWriter& writer, const CalibrationState& state,
                                                      std::uint64_t kept_row_count);

// Appends the state's rows first_row .. min(rows, end_row) - 1 without
// recording offsets. Failures as rewrite_state_output.
std::expected<void, std::string> append_window_state_output(const StateOutputWriter& writer,
                                                            const CalibrationState& state,
                                                            std::uint64_t first_row, std::uint64_t end_row);

// Secondary file names in the output path's folder: "{stem}{suffix}.{ext}"
// ("{stem}{suffix}" without an extension). The window number has leading
// zeros up to `width` digits (0 counts as 1) and is never cut.
std::string state_output_path(std::string_view output_path);
std::string confidence_output_path(std::string_view output_path);
std::string moving_window_output_path(std::string_view output_path, std::uint64_t window_number,
                                      std::size_t width);
std::string window_state_output_path(std::string_view output_path, std::uint64_t window_number,
                                     std::size_t width);
std::string window_confidence_output_path(std::string_view output_path, std::uint64_t window_number,
                                          std::size_t width);

// The same rules for any suffix ("_local_ranking"): the stem, the suffix and
// the extension, in the output path's folder. Files of other analyses are
// named by it too.
std::string output_path_with_suffix(std::string_view output_path, std::string_view suffix);

// The files of a calibration output on the disk now, which its runs own: its
// own file, its state and confidence files, and every numbered window file
// ("_window" and digits, alone or before "_state" or "_confidence"), whatever
// the count of digits; only regular files, in folder order after the fixed ones.
std::vector<std::string> calibration_output_files_on_disk(std::string_view output_path);

// The last component of a path text ("" for a path ending in "/").
std::string_view output_path_file_name(std::string_view output_path);

}  // namespace arborix::runs
