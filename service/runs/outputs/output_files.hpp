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
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/files/files.hpp"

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
std::expected<void, PartialAppend> append_whole_lines_to_output_file(std::string_view path,
                                                                    std::span<const std::string> lines);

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

}  // namespace arborix::runs
