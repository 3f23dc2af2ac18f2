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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/files/files.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/data_io_section.hpp"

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

// A delimited output file written whole once its rows are known: the folders
// are made and the header taken at the start, and write() stages the header
// and the rows as the file's new content in the run's set of files, which
// puts it in place with the run's other files at the end of the run (the
// earlier file stays until then, and after a failure).
struct WholeOutputFile {
    std::string path;
    std::string header_line;
    std::string header_message;
    files::StagedFileSet* files = nullptr;
    // Failure: `header_message` with (path, error text).
    std::expected<void, std::string> write(std::span<const std::string> lines) const;
};

// Creates the folders of `path` (failure: `directory_message` with (folder,
// error text)) and answers the file to write into `files`.
std::expected<WholeOutputFile, std::string> start_whole_output_file(files::StagedFileSet& files, std::string_view path,
                                                                    std::string_view line,
                                                                    std::string_view directory_message,
                                                                    std::string_view header_message);

// The new content of one output file of a run, written while the run goes
// on: staged in the run's set of files, which puts it in place with the
// run's other files when the run has succeeded (and drops it otherwise).
// Every write goes through the descriptor of the file the set created.
//
// Ownership: shared by the writers of one file; the set shares the staged
// file. Threads: its holder serialises its use. Failure: the operating
// system's text.
class StagedOutput {
  public:
    // Starts the new content of `path` (an empty file beside it) in `files`.
    static std::expected<std::unique_ptr<StagedOutput>, std::string> open(files::StagedFileSet& files,
                                                                          std::string_view path);
    explicit StagedOutput(std::shared_ptr<files::StagedFile> file) : file_(std::move(file)) {}
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // The new content's temporary file, for inspection only.
    const std::string& staging_path() const { return file_->staging_path(); }
    // The bytes written so far.
    std::uint64_t size() const { return file_->size(); }
    // Writes at the end of the new content; a failed write leaves no part.
    std::expected<void, std::string> write(std::string_view bytes) { return file_->write(bytes); }
    // Cuts the content at `offset` and writes `bytes` there.
    std::expected<void, std::string> rewrite_from(std::uint64_t offset, std::string_view bytes) {
        return file_->rewrite_from(offset, bytes);
    }

  private:
    std::shared_ptr<files::StagedFile> file_;
};

// The set of files of a window run: what it is told of other runs'
// publications in its folders (files::PublicationWait) goes to `console` at
// every verbosity, and its stop flag, once set, ends a wait.
std::shared_ptr<files::StagedFileSet> window_run_files(ConsoleSink console,
                                                       std::shared_ptr<const std::atomic<bool>> stop);

// The message of a set of files that could not be put in place: "Failed to
// replace output file '{}': {}", or for a publication given up at the run's
// stop (failure.stopped) "Output files not put in place in '{}': the run was
// stopped while another Arborix run was writing its results there".
std::string publish_failure_message(const files::FileError& failure);

// A run replaces the whole set of files its output owns: `owned` are the
// files of `output` on the disk (its own file and the files named from its
// path, as its kind names them); those that `files` does not stage are taken
// away in its publication, so that no file of an earlier run stays beside the
// new ones as if it were of this run. A file that is the own file of another
// of `outputs` stays, whatever its name.
void remove_unwritten_output_files(files::StagedFileSet& files, const workspace::OutputConfig& output,
                                   std::span<const std::string> owned,
                                   std::span<const workspace::OutputConfig> outputs);

// Those of `paths` that name a regular file now (a link, a folder or nothing
// is no file of an output), in their order.
std::vector<std::string> existing_output_files(std::vector<std::string> paths);

// "Removed earlier output file '{}' (not written by this run)", one line per
// path a publication took away, for the run's console.
std::vector<std::string> removed_output_file_lines(std::span<const std::string> removed);

}  // namespace arborix::runs
