/*
 * Builds the delimited text of calibration, moving-window, confidence and state output and writes
 * it to staged files. Evaluation and window rows are formatted by free functions and pushed into a
 * CalibrationOutputWriter, which holds them under a lock until a block is full or a flush comes.
 * State output goes another way: a StateOutputWriter remembers the byte offsets of its rows, so
 * that a rewrite replaces only the tail. Either writer comes from a create function that makes the
 * parent folders, stages the file and writes the header first. The last part derives sibling file
 * names from one output path and looks for such files on disk.
 */
#include "service/runs/outputs/calibration_output.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/runs/outputs/output_columns.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/outputs_limits.hpp"
#include "service/runs/outputs/outputs_messages.hpp"

namespace arborix::runs {

namespace {

void append_number(std::string& row, double value) { row += utils::format_plain_capped(value); }

void append_integer(std::string& row, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    row.append(buffer, result.ptr);
}

// Writes the pending rows at the end of the file's new content, in one
// write; on failure none of them is in the file and all stay pending.
std::expected<void, std::string> append_pending(StagedOutput* staged, const std::string& shown,
                                                std::vector<std::string>& pending) {
    // Stands before the check for a staged file, so that a flush after drop(), with rows and file
    // both gone, still succeeds.
    if (pending.empty()) return {};
    if (staged == nullptr)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteOutputFileFailed), display_path(shown), system_error_text(EBADF)));
    std::size_t bytes = 0;
    // The extra byte per row is its line feed; with the exact size reserved, the block is built
    // without growing.
    for (const std::string& row : pending) bytes += row.size() + 1;
    std::string block;
    block.reserve(bytes);
    for (const std::string& row : pending) {
        block += row;
        block += '\n';
    }
    if (auto written = staged->write(block); !written)
        return std::unexpected(fmt::format(fmt::runtime(kWriteOutputFileFailed), display_path(shown), written.error()));
    // Rows are forgotten only after a successful write; after a failure the next push or flush
    // tries all of them again.
    pending.clear();
    return {};
}

// Runs fn on the pending rows under the writer's lock; a poisoned lock gives
// the lock message.
template <class State, class F>
std::expected<void, std::string> with_pending(locks::Guarded<State>& pending, F&& fn) {
    // The function answers its own error as an optional, so that a failure
    // of the lock and a failure of the append stay apart.
    auto answer = pending.with([&](State& state) -> std::optional<std::string> {
        auto done = fn(state);
        if (!done) return std::move(done.error());
        return std::nullopt;
    });
    // The outer error is the lock's and gets the lock message; the inner text is fn's own and
    // passes on unchanged.
    if (!answer) return std::unexpected(fmt::format(fmt::runtime(kLockCalibrationOutputFailed), answer.error()));
    if (*answer) return std::unexpected(std::move(**answer));
    return {};
}

// The state's series per column of the writer (null where the state has
// none) and the number of rows, or the missing-independent message.
struct StateColumns {
    // The pointers lead into the CalibrationState they were taken from, which must outlive this
    // struct and stay unchanged meanwhile.
    std::vector<const std::vector<double>*> series;
    std::uint64_t rows = 0;
};

std::expected<StateColumns, std::string> state_columns(const StateOutputWriter& writer,
                                                       const CalibrationState& state) {
    if (writer.columns.empty() || state.empty()) return std::unexpected(std::string(kStateOutputMissingIndependent));
    const auto first = state.find(writer.columns.front());
    if (first == state.end()) return std::unexpected(std::string(kStateOutputMissingIndependent));
    StateColumns columns;
    // The first column alone sets the row count: a longer series is cut off there, a shorter one
    // leaves empty cells.
    columns.rows = first->second.size();
    columns.series.reserve(writer.columns.size());
    for (const std::string& column : writer.columns) {
        const auto found = state.find(column);
        // A missing column keeps its place as null; leaving it out would shift the later cells
        // under the wrong headings.
        columns.series.push_back(found == state.end() ? nullptr : &found->second);
    }
    return columns;
}

// Row r: one cell per column, empty where the column's series is missing or short.
void append_state_row(std::string& text, const StateColumns& columns, std::uint64_t row, char delimiter) {
    for (std::size_t c = 0; c < columns.series.size(); ++c) {
        // The delimiter does not depend on the cell having a value, so with columns a, b, c and no
        // series for b a row is a's value, two delimiters, then c's value.
        if (c > 0) text += delimiter;
        const std::vector<double>* series = columns.series[c];
        if (series != nullptr && row < series->size()) append_number(text, (*series)[row]);
    }
    text += '\n';
}

// The folder part (with its trailing "/") and the file name of a path text.
std::pair<std::string_view, std::string_view> split_file_name(std::string_view path) {
    // "out/run.csv" gives "out/" and "run.csv"; without a slash the folder is empty. Both views
    // point into the caller's text and are valid only as long as it is.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Puts the suffix before the last extension: "out/run.csv" with "_state" becomes
// "out/run_state.csv", and "a.tar.gz" becomes "a.tar_state.gz". The folder is kept as typed.
std::string with_suffix(std::string_view output_path, std::string_view suffix) {
    const auto [folder, name] = split_file_name(output_path);
    std::string_view stem = name;
    std::optional<std::string_view> extension;
    const std::size_t dot = name.rfind('.');
    // A path ending in "/" or a name that is not valid UTF-8 gets the fallback stem and no
    // extension, so the suffix is still added to something.
    if (name.empty() || !utils::is_valid_utf8(name)) {
        stem = kFallbackOutputStem;
    } else if (name != ".." && dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    std::string path(folder);
    path += stem;
    path += suffix;
    if (extension) {
        path += '.';
        path += *extension;
    }
    return path;
}

// Pads the number with zeros to the width: window 7 at width 3 gives "_window007". The width is a
// minimum, so window 1234 at width 3 keeps its four digits.
std::string window_suffix(std::uint64_t window_number, std::size_t width, std::string_view after) {
    return fmt::format("_window{:0{}}{}", window_number, std::max<std::size_t>(width, 1), after);
}

}  // namespace

// --- CalibrationOutputWriter ---------------------------------------------------

CalibrationOutputWriter::CalibrationOutputWriter(std::string path, char delimiter,
                                                 std::size_t objective_column_count,
                                                 std::size_t optimiser_column_count, ConsoleSink console,
                                                 std::unique_ptr<StagedOutput> staged)
    : path_(std::move(path)),
      delimiter_(delimiter),
      objective_column_count_(objective_column_count),
      optimiser_column_count_(optimiser_column_count),
      console_(std::move(console)),
      pending_(Pending{{}, std::move(staged)}) {}

// Last chance for rows still pending. A destructor has no result to return, so a failed flush can
// only be told to the console, if there is one. After drop() there is nothing to write and nothing
// to report.
CalibrationOutputWriter::~CalibrationOutputWriter() {
    if (dropped_.load()) return;
    try {
        if (auto flushed = flush(); !flushed && console_)
            console_(fmt::format(fmt::runtime(kFlushCalibrationOutputFailed), flushed.error()));
    } catch (...) {
        // A destructor never throws; the rows that could not be flushed are lost.
    }
}

// Rows are gathered in memory and written together once calibration_output_block_rows of them are
// waiting. An error therefore concerns the whole pending block, not just the row handed in, and
// those rows stay pending.
std::expected<void, std::string> CalibrationOutputWriter::push(std::string row) {
    return with_pending(pending_, [&](Pending& pending) -> std::expected<void, std::string> {
        // Checked while holding the lock. A push that got in before drop() has its row cleared by
        // it, and one that comes after sees the flag, so no row is left over either way.
        if (dropped_.load()) return {};
        pending.rows.push_back(std::move(row));
        // Compared with "less than" because the count may pass the block size: after a failed
        // write the rows are still there, and the next push must try again.
        if (pending.rows.size() < calibration_output_block_rows) return {};
        return append_pending(pending.staged.get(), path_, pending.rows);
    });
}

std::expected<void, std::string> CalibrationOutputWriter::flush() {
    return with_pending(pending_, [&](Pending& pending) {
        return append_pending(pending.staged.get(), path_, pending.rows);
    });
}

void CalibrationOutputWriter::drop() {
    // Set before the lock is taken, so that pushes waiting for the lock discard their rows, and so
    // that the destructor skips its flush even when the lock turns out to be poisoned.
    dropped_.store(true);
    // Behind a poisoned lock the rows stay, unwritten: the release skips them.
    (void)pending_.with([](Pending& pending) {
        pending.rows.clear();
        pending.staged.reset();
    });
}

std::size_t CalibrationOutputWriter::pending_row_count() const {
    // A poisoned lock also reads as 0, so 0 does not prove that nothing is waiting.
    return pending_.with([](const Pending& pending) { return pending.rows.size(); }).value_or(0);
}

// --- rows ------------------------------------------------------------------------

std::expected<CalibrationOutputHandle, std::string> create_calibration_output(
    files::StagedFileSet& files, const workspace::OutputConfig& output, std::span<const std::string> header,
    std::size_t objective_column_count, std::size_t optimiser_column_count, ConsoleSink console) {
    if (auto folders = create_parent_folders(output.file_path); !folders)
        return std::unexpected(fmt::format(fmt::runtime(kCreateCalibrationOutputDirectoryFailed),
                                           folders.error().folder, folders.error().error));
    const char delimiter = delimiter_from_name(output.format_settings.delimiter);
    std::string content = join_quoted_cells(header, delimiter);
    content += '\n';
    // The earlier file stays until the run has succeeded.
    auto staged = StagedOutput::open(files, output.file_path);
    // A failure to open the staged file and a failure to write the header are folded into one
    // result, so both end in the same header message below.
    std::expected<void, std::string> written =
        staged ? (*staged)->write(content) : std::expected<void, std::string>(std::unexpected(staged.error()));
    if (!written)
        return std::unexpected(fmt::format(fmt::runtime(kWriteCalibrationOutputHeaderFailed),
                                           display_path(output.file_path), written.error()));
    // The writer takes over the staged file here, with the header already in it; the rows pushed
    // later follow it.
    return std::make_shared<CalibrationOutputWriter>(output.file_path, delimiter, objective_column_count,
                                                     optimiser_column_count, std::move(console), std::move(*staged));
}

std::expected<void, std::string> push_calibration_output_line(CalibrationOutputWriter& writer, std::string row) {
    return writer.push(std::move(row));
}

std::expected<void, std::string> flush_calibration_output(CalibrationOutputWriter& writer) {
    return writer.flush();
}

// Does no more than a flush: the writer stays usable, and the earlier file is not replaced here.
std::expected<void, std::string> finish_calibration_output(CalibrationOutputWriter& writer) {
    return writer.flush();
}

// Cells in order: evaluation number, objective, one per objective column, one per optimiser
// column. The writer's column counts decide the row's length, not the report: with 3 objective
// columns and 2 contributions the third cell is empty, and surplus contributions are ignored.
std::expected<void, std::string> write_evaluation_line(CalibrationOutputWriter& writer,
                                                       const analysis::CalibrationEvaluationReport& report) {
    const char delimiter = writer.delimiter();
    std::string row;
    // Room for about 24 characters in each cell, the 2 standing for number and objective. It only
    // spares reallocations; longer rows still fit.
    row.reserve(24 * (2 + writer.objective_column_count() + writer.optimiser_column_count()));
    append_integer(row, report.evaluation_number);
    row += delimiter;
    append_number(row, report.objective);
    for (std::size_t i = 0; i < writer.objective_column_count(); ++i) {
        row += delimiter;
        if (i < report.contributions.size()) append_number(row, report.contributions[i]);
    }
    for (std::size_t i = 0; i < writer.optimiser_column_count(); ++i) {
        row += delimiter;
        if (i < report.values.size()) append_number(row, report.values[i]);
    }
    return writer.push(std::move(row));
}

// Same layout rule as an evaluation line, with window number, start, end and objective in front.
std::expected<void, std::string> write_moving_window_output_line(
    CalibrationOutputWriter& writer, std::uint64_t window_number, double from, double till, double objective,
    std::span<const std::optional<double>> objective_values, std::span<const double> optimiser_values) {
    const char delimiter = writer.delimiter();
    std::string row;
    append_integer(row, window_number);
    for (const double value : {from, till, objective}) {
        row += delimiter;
        append_number(row, value);
    }
    for (std::size_t i = 0; i < writer.objective_column_count(); ++i) {
        row += delimiter;
        // A cell stays empty both when the list is too short and when its entry holds no value.
        if (i < objective_values.size() && objective_values[i]) append_number(row, *objective_values[i]);
    }
    for (std::size_t i = 0; i < writer.optimiser_column_count(); ++i) {
        row += delimiter;
        if (i < optimiser_values.size()) append_number(row, optimiser_values[i]);
    }
    if (auto pushed = writer.push(std::move(row)); !pushed) return pushed;
    // Window rows do not wait for a full block: each is handed to the staged file as soon as it is
    // complete. If that fails, the row remains pending.
    return writer.flush();
}

// Writes three cells per optimiser column: value, lower limit, upper limit. The row has 3 + 3 * n
// cells, which matches moving_window_confidence_header only when that is given n display names.
std::expected<void, std::string> write_moving_window_confidence_line(
    CalibrationOutputWriter& writer, std::uint64_t window_number, double from, double till,
    std::span<const double> optimiser_values, std::span<const std::optional<ConfidenceBounds>> bounds) {
    const char delimiter = writer.delimiter();
    std::string row;
    append_integer(row, window_number);
    for (const double value : {from, till}) {
        row += delimiter;
        append_number(row, value);
    }
    for (std::size_t i = 0; i < writer.optimiser_column_count(); ++i) {
        row += delimiter;
        if (i < optimiser_values.size()) append_number(row, optimiser_values[i]);
        // The two limits are present or absent together; without them both cells stay empty but
        // their delimiters are still written, which keeps the next variable in its own columns.
        const bool has_bounds = i < bounds.size() && bounds[i].has_value();
        row += delimiter;
        if (has_bounds) append_number(row, bounds[i]->lower);
        row += delimiter;
        if (has_bounds) append_number(row, bounds[i]->upper);
    }
    if (auto pushed = writer.push(std::move(row)); !pushed) return pushed;
    return writer.flush();
}

// For one variable "k" labelled "k [1/d]" the cells are Window, From, Till, "k [1/d]", "k 95% CI
// lower limit" and "k 95% CI upper limit". The order must stay that of
// write_moving_window_confidence_line.
std::vector<std::string> moving_window_confidence_header(std::span<const std::string> display_names,
                                                         std::span<const std::string> column_labels) {
    std::vector<std::string> header = {"Window", "From", "Till"};
    header.reserve(3 + 3 * display_names.size());
    for (std::size_t i = 0; i < display_names.size(); ++i) {
        // A variable beyond the end of the labels is headed by its display name.
        header.push_back(i < column_labels.size() ? column_labels[i] : display_names[i]);
        header.push_back(display_names[i] + " 95% CI lower limit");
        header.push_back(display_names[i] + " 95% CI upper limit");
    }
    return header;
}

std::vector<std::optional<ConfidenceBounds>> confidence_bounds_by_variable(
    std::span<const std::string> names, const analysis::ConfidenceInformation* information) {
    // One entry per name in the order of the names, empty until a summary is found; without
    // information all stay empty.
    std::vector<std::optional<ConfidenceBounds>> bounds(names.size());
    if (information == nullptr) return bounds;
    std::map<std::string_view, ConfidenceBounds> by_name;
    // When two summaries share a name, the later one wins. The map's keys are views, so the
    // information must stay alive while it is in use.
    for (const auto& summary : information->summaries)
        by_name.insert_or_assign(summary.name, ConfidenceBounds{summary.lower_limit, summary.upper_limit});
    for (std::size_t i = 0; i < names.size(); ++i)
        if (const auto found = by_name.find(names[i]); found != by_name.end()) bounds[i] = found->second;
    return bounds;
}

// --- state files -------------------------------------------------------------------

std::expected<StateOutputWriter, std::string> create_state_output(files::StagedFileSet& files,
                                                                  const ArrayPrefixes& prefixes,
                                                                  std::string_view path, char delimiter,
                                                                  std::vector<std::string> columns) {
    if (auto folders = create_parent_folders(path); !folders)
        return std::unexpected(fmt::format(fmt::runtime(kCreateStateOutputDirectoryFailed),
                                           folders.error().folder, folders.error().error));
    // Only the heading text is stripped. The writer keeps the full names below, because
    // state_columns looks the series up by them.
    std::string header = join_quoted_cells(strip_array_index_zero(columns, prefixes), delimiter);
    header += '\n';
    // The earlier file stays until the run has succeeded.
    auto staged = StagedOutput::open(files, path);
    std::expected<void, std::string> written =
        staged ? (*staged)->write(header) : std::expected<void, std::string>(std::unexpected(staged.error()));
    if (!written)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteStateOutputHeaderFailed), display_path(path), written.error()));
    StateOutputWriter writer;
    writer.path = std::string(path);
    writer.staged = std::shared_ptr<StagedOutput>(std::move(*staged));
    writer.delimiter = delimiter;
    writer.columns = std::move(columns);
    // Measured after the header has been written, so it is the offset at which the first row
    // starts. A rewrite that keeps no row cuts here.
    writer.header_length = writer.staged->size();
    writer.rows_end = writer.header_length;
    return writer;
}

// Brings the file in line with the state, leaving the first kept rows untouched and writing the
// rest anew. The offsets in the writer must match the file's content, since the cut is taken from
// them without reading the file.
std::expected<void, std::string> rewrite_state_output(StateOutputWriter& writer, const CalibrationState& state,
                                                      std::uint64_t kept_row_count) {
    auto columns = state_columns(writer, state);
    if (!columns) return std::unexpected(std::move(columns.error()));
    const std::uint64_t rows = columns->rows;
    // A state without rows changes nothing: rows written earlier stay in the file.
    if (rows == 0) return {};
    // Rows before the kept count stay as written; a kept count beyond the rows
    // written so far goes on with the first unwritten row (never a gap).
    const std::uint64_t kept = std::min({rows, kept_row_count, std::uint64_t{writer.row_offsets.size()}});

    // With a 20-byte header and three 10-byte rows the offsets are 20, 30, 40 and rows_end is 50.
    // Keeping 2 rows cuts at 40, keeping all 3 cuts at 50, and keeping none cuts at 20.
    const std::uint64_t cut = kept == 0                          ? writer.header_length
                              : kept < writer.row_offsets.size() ? writer.row_offsets[kept]
                                                                 : writer.rows_end;
    // Must come after the cut is worked out, which may need the offset of the first row that is
    // dropped here.
    writer.row_offsets.resize(kept);
    writer.row_offsets.reserve(rows);
    std::string text;
    // A rough guess of 12 characters per cell, to save reallocations.
    text.reserve((rows - kept) * writer.columns.size() * 12);
    for (std::uint64_t row = kept; row < rows; ++row) {
        // Taken before the row is added, so it marks the row's first byte: the cut plus the text
        // gathered so far.
        writer.row_offsets.push_back(cut + text.size());
        append_state_row(text, *columns, row, writer.delimiter);
    }
    auto written = writer.staged ? writer.staged->rewrite_from(cut, text)
                                 : std::expected<void, std::string>(std::unexpected(system_error_text(EBADF)));
    if (!written) {
        // The content ends at the cut: the next rewrite goes on from there.
        writer.row_offsets.resize(kept);
        writer.rows_end = cut;
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteStateOutputFailed), display_path(writer.path), written.error()));
    }
    writer.rows_end = cut + text.size();
    return {};
}

// Adds the rows from first_row up to but not including end_row. The writer's offsets and rows_end
// are not updated, so a later rewrite_state_output through the same writer would not count these
// rows and would cut before them.
std::expected<void, std::string> append_window_state_output(const StateOutputWriter& writer,
                                                            const CalibrationState& state,
                                                            std::uint64_t first_row, std::uint64_t end_row) {
    auto columns = state_columns(writer, state);
    if (!columns) return std::unexpected(std::move(columns.error()));
    // The range is limited to the rows there are: from 5 to 10 with 8 rows writes rows 5, 6 and 7.
    // An empty range is no error and writes nothing.
    const std::uint64_t end = std::min(columns->rows, end_row);
    if (columns->rows == 0 || first_row >= end) return {};
    std::string text;
    for (std::uint64_t row = first_row; row < end; ++row) append_state_row(text, *columns, row, writer.delimiter);
    auto written = writer.staged ? writer.staged->write(text)
                                 : std::expected<void, std::string>(std::unexpected(system_error_text(EBADF)));
    if (!written)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteStateOutputFailed), display_path(writer.path), written.error()));
    return {};
}

// --- file names --------------------------------------------------------------------

std::string state_output_path(std::string_view output_path) { return with_suffix(output_path, "_state"); }

std::string confidence_output_path(std::string_view output_path) {
    return with_suffix(output_path, "_confidence");
}

std::string moving_window_output_path(std::string_view output_path, std::uint64_t window_number,
                                      std::size_t width) {
    // "out/run.csv" with window 7 and width 2 gives "out/run_window07.csv".
    return with_suffix(output_path, window_suffix(window_number, width, ""));
}

std::string window_state_output_path(std::string_view output_path, std::uint64_t window_number,
                                     std::size_t width) {
    // The kind follows the number, as in "run_window07_state.csv";
    // calibration_output_files_on_disk relies on this order.
    return with_suffix(output_path, window_suffix(window_number, width, "_state"));
}

std::string window_confidence_output_path(std::string_view output_path, std::uint64_t window_number,
                                          std::size_t width) {
    return with_suffix(output_path, window_suffix(window_number, width, "_confidence"));
}

std::string output_path_with_suffix(std::string_view output_path, std::string_view suffix) {
    return with_suffix(output_path, suffix);
}

std::string_view output_path_file_name(std::string_view output_path) { return split_file_name(output_path).second; }

// Collects the three fixed names, then searches the output's folder for window files of any number
// and width, since the number of windows is not known here. The candidates go through
// existing_output_files at the end.
std::vector<std::string> calibration_output_files_on_disk(std::string_view output_path) {
    std::vector<std::string> paths{std::string(output_path), state_output_path(output_path),
                                   confidence_output_path(output_path)};
    // The window files' names around their number: "{folder}{stem}_window" and ".{ext}".
    const std::string probe = with_suffix(output_path, "_window\n");
    // The line feed marks the spot where the number would stand. For "out/run.csv" the text before
    // it is "out/run_window" and the text after it is ".csv", built by the same rules as the real
    // names.
    const std::size_t cut = probe.find('\n');
    const std::string_view before = std::string_view(probe).substr(0, cut);
    const std::string_view after = std::string_view(probe).substr(cut + 1);
    const std::string folder(split_file_name(output_path).first);
    std::error_code error;
    // A path without a folder is searched in the current directory. With the error code an
    // unreadable or missing folder does not throw; only the three fixed names are then left.
    std::filesystem::directory_iterator entries(
        folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder), error);
    if (!error)
        for (const auto& entry : entries) {
            // Joined from the folder as typed, not taken from the entry's own path, which would
            // begin with "./" for an empty folder and never match the text before the number.
            const std::string path = folder + entry.path().filename().string();
            for (const std::string_view tail :
                 {std::string_view(), std::string_view("_state"), std::string_view("_confidence")}) {
                // The length test demands at least one character for the number. It also keeps the
                // three parts from overlapping, so the subtraction below cannot wrap around.
                if (path.size() <= before.size() + tail.size() + after.size() || !path.starts_with(before) ||
                    !path.ends_with(after) ||
                    !std::string_view(path).substr(0, path.size() - after.size()).ends_with(tail))
                    continue;
                // For "run_window12_state.csv" the empty tail leaves "12_state", which is not a
                // number; the tail "_state" then leaves "12" and the file is taken.
                const std::string_view number = std::string_view(path).substr(
                    before.size(), path.size() - before.size() - tail.size() - after.size());
                if (number.find_first_not_of("0123456789") == std::string_view::npos) {
                    paths.push_back(path);
                    // One match is enough; going on to the other tails could add nothing new for
                    // this entry.
                    break;
                }
            }
        }
    return existing_output_files(std::move(paths));
}

}  // namespace arborix::runs
