// The files of runs on disk: appending finished lines to an output file; the
// atomic replacement of a file's content, folder creation and the reading of a
// data file named by a workspace come from service/files, as do the
// descriptor open and write-all the appends here are built on.
//
// Ownership: nothing is kept; each call opens, writes or reads and closes.
// Threads: any thread; two calls on the same file at once are not coordinated
// (each writer owns its files). Cost: one open and close per call and the
// bytes themselves; appends write their lines in large blocks, not one system
// call per line. Failure: error texts carrying the path as displayed text
// (invalid UTF-8 replaced) and the operating system's error text.
//
// Paths named by a workspace may name anything. Files are opened without
// blocking, so a FIFO never hangs a run: a reader refuses everything that is
// not a regular file before a byte is read (a FIFO, /dev/zero, a folder), and
// an append to a FIFO without a reader fails at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/files/files.hpp"
#include "service/runs/driver/run_console.hpp"

namespace arborix::runs {

// The shared file operations, under the names the run code uses.
using files::create_parent_folders;
using files::display_path;
using files::FolderError;
using files::read_regular_text_file;
using files::replace_file_content;
using files::system_error_text;

// Appends each line and a line feed to the file, creating it when missing
// (existing content stays). No line: success at once, nothing opened or
// created. Failures: "Failed to open output file '{}': {}", "Failed to write
// to '{}': {}"; whole lines written before a failed write stay in the file (a line the failure
// cut is taken out again).
std::expected<void, std::string> append_lines_to_output_file(std::string_view path,
                                                             std::span<const std::string> lines);

// The same append, answering on failure the message and how many of the
// lines are in the file whole, from the first on. A line that a failed write
// cut is taken out again, so the file ends with a whole line and the caller
// can offer exactly the remaining lines later.
struct PartialAppend {
    std::string message;
    std::size_t lines_written = 0;
};
// `shown` is the path the messages name (the target of a staged file); the
// path itself when empty.
std::expected<void, PartialAppend> append_whole_lines_to_output_file(std::string_view path,
                                                                    std::span<const std::string> lines,
                                                                    std::string_view shown = {});

// Writes text at the end of an existing file (never created here), after
// cutting the file at `cut_at` when given; one write for the whole text. The
// failing step and the operating system's error text on failure.
enum class ExistingFileStep { Open, Truncate, Seek, Write };
struct ExistingFileError {
    ExistingFileStep step;
    std::string error;
};
std::expected<void, ExistingFileError> write_at_end_of_existing_file(std::string_view path,
                                                                     std::optional<std::uint64_t> cut_at,
                                                                     std::string_view text);

// The first step of a delimited output file: creates the folders of `path`
// and writes the header line and a line feed as the file's whole content
// (created, or replaced). Failures: `directory_message` filled with (folder,
// error text), or `header_message` with (path, error text).
std::expected<void, std::string> write_output_header_line(std::string_view path, std::string_view line,
                                                          std::string_view directory_message,
                                                          std::string_view header_message);

// A delimited output file written whole once its rows are known: the folders
// are made and the header taken at the start, and write() puts the header
// and the rows in place in one replacement, so the earlier file stays whole
// until then and after a failure.
struct WholeOutputFile {
    std::string path;
    std::string header_line;
    std::string header_message;
    // Failure: `header_message` with (path, error text).
    std::expected<void, std::string> write(std::span<const std::string> lines) const;
};

// Creates the folders of `path` (failure: `directory_message` with (folder,
// error text)) and answers the file to write.
std::expected<WholeOutputFile, std::string> start_whole_output_file(std::string_view path, std::string_view line,
                                                                    std::string_view directory_message,
                                                                    std::string_view header_message);

// The new content of one output file of a run that writes its files by path
// (appends, cuts and rewrites), put in place when its holder lets it go: the
// earlier file stays until then, so a killed or crashed run never costs it.
// Content that the holder marked as not whole (its last write failed) is
// dropped at the release instead, and the earlier file stays.
//
// Ownership: owned by one writer; not copyable. Threads: its holder
// serialises its use. Failure: a replacement that fails at the release is
// printed on the console given ("Failed to replace output file '{}': {}").
class StagedOutput {
  public:
    // Starts the new content of `path` (an empty file beside it). Failure:
    // the operating system's text.
    static std::expected<std::unique_ptr<StagedOutput>, std::string> open(std::string_view path,
                                                                          ConsoleSink console);
    StagedOutput(files::StagedFile file, ConsoleSink console)
        : file_(std::move(file)), console_(std::move(console)) {}
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();

    // Where writes go until the content is in place; the target afterwards.
    const std::string& write_path() const;
    // Writes at the end of the new content (before the release); a failed
    // write leaves the content not whole.
    std::expected<void, std::string> write(std::string_view bytes) {
        auto written = file_.write(bytes);
        if (!written) whole_ = false;
        return written;
    }
    // Whether the content written so far is whole (the last write succeeded).
    void set_whole(bool whole) { whole_ = whole; }
    bool whole() const { return whole_; }
    // Puts the content in place now (when whole; else drops it and keeps the
    // earlier file). Later writes go to the target itself.
    std::expected<void, std::string> release();

  private:
    files::StagedFile file_;
    ConsoleSink console_;
    bool whole_ = true;
    bool released_ = false;
};

}  // namespace arborix::runs
