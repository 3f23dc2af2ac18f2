/*
 * Writes output files in two ways: appending lines straight to a file, or replacing a file's whole
 * content through a staged set. Appending gathers lines into blocks and, when a write fails,
 * reports how many lines went in whole. A whole file is started first, which creates its folders,
 * and each later write hands the set the header and rows together. The other functions remove or
 * list earlier files, set up a window run's staged set and word its messages.
 */
#include "service/runs/outputs/output_files.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "service/files/descriptor.hpp"
#include "service/runs/outputs/outputs_messages.hpp"

namespace arborix::runs {

namespace {

// Lines are gathered into blocks of about this size before they are written.
constexpr std::size_t kAppendBlock = std::size_t{1} << 16;

}  // namespace

std::expected<void, PartialAppend> append_whole_lines_to_output_file(std::string_view path,
                                                                    std::span<const std::string> lines,
                                                                    std::string_view shown) {
    // Returning before the open means an empty list neither creates the file nor reports a bad
    // path.
    if (lines.empty()) return {};
    const std::string_view named = shown.empty() ? path : shown;
    auto open_failure = [&](int error) {
        return std::unexpected(PartialAppend{
            fmt::format(fmt::runtime(kOpenOutputFileFailed), display_path(named), system_error_text(error)), 0});
    };
    // Without blocking: a FIFO nobody reads fails at once instead of waiting.
    auto opened = files::open_for_writing(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!opened) return open_failure(opened.error());
    files::FileDescriptor file = std::move(*opened);
    // Where the file ended: a failed write is cut back to its last whole line.
    struct stat info {};
    // Only a regular file has a length to cut back to. For a pipe or device, or when fstat fails,
    // start is 0 and ftruncate is not called.
    const bool regular = ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode);
    const auto start = regular ? static_cast<std::uint64_t>(info.st_size) : 0;

    std::string block;
    block.reserve(kAppendBlock + 256);
    std::size_t lines_in_block = 0;
    std::size_t lines_written = 0;
    std::uint64_t whole_bytes = 0;  // bytes of the lines written in full
    // lines_written is captured by reference and read at the moment of failure, so flush must
    // bring it up to date before calling this.
    auto write_failure = [&](int error) {
        return std::unexpected(PartialAppend{
            fmt::format(fmt::runtime(kWriteOutputFileFailed), display_path(named), system_error_text(error)),
            lines_written});
    };
    auto flush = [&]() -> std::expected<void, PartialAppend> {
        std::size_t done = 0;
        if (const int error = files::write_all(file.fd, block, done); error != 0) {
            // Count the lines of the block that reached the file whole; the
            // rest of a line cut by the failure is taken out again.
            std::size_t line_start = 0;
            // Lines are told apart by their line feed, so a line passed in must hold none of its
            // own. With lines ab and cd in the block and done = 4, the first ends at 3 and counts,
            // the second ends at 6 and does not, leaving one stray byte after line_start = 3.
            for (std::size_t i = 0; i < lines_in_block; ++i) {
                const std::size_t line_end = block.find('\n', line_start) + 1;
                if (line_end > done) break;
                ++lines_written;
                whole_bytes += line_end - line_start;
                line_start = line_end;
            }
            // whole_bytes also covers earlier blocks, so start plus whole_bytes is the end of the
            // last complete line. The result of the cut is ignored; the write error is the one
            // reported.
            if (regular && done > line_start)
                (void)::ftruncate(file.fd, static_cast<off_t>(start + whole_bytes));
            return write_failure(error);
        }
        lines_written += lines_in_block;
        whole_bytes += block.size();
        block.clear();
        lines_in_block = 0;
        return {};
    };
    for (const std::string& line : lines) {
        block += line;
        block += '\n';
        ++lines_in_block;
        // Checked only after a line and its feed are in, so a block ends on a line boundary and
        // may exceed the limit.
        if (block.size() >= kAppendBlock) {
            if (auto written = flush(); !written) return written;
        }
    }
    if (!block.empty()) {
        if (auto written = flush(); !written) return written;
    }
    // Closing can bring out a write error that earlier calls did not show. By then lines_written
    // equals the number of lines given.
    if (const int error = file.close(); error != 0) return write_failure(error);
    return {};
}

std::expected<void, std::string> append_lines_to_output_file(std::string_view path,
                                                             std::span<const std::string> lines) {
    auto appended = append_whole_lines_to_output_file(path, lines);
    if (!appended) return std::unexpected(std::move(appended.error().message));
    return {};
}

std::expected<WholeOutputFile, std::string> start_whole_output_file(files::StagedFileSet& files, std::string_view path,
                                                                    std::string_view line,
                                                                    std::string_view directory_message,
                                                                    std::string_view header_message) {
    // The result keeps a pointer to files, so the set must outlive it. header_message is only
    // stored here, for a later write that fails.
    if (auto folders = create_parent_folders(path); !folders)
        return std::unexpected(
            fmt::format(fmt::runtime(directory_message), folders.error().folder, folders.error().error));
    return WholeOutputFile{std::string(path), std::string(line), std::string(header_message), &files};
}

// Each call builds the content from scratch, so lines must be all the rows, not just new ones. An
// empty list gives the header alone.
std::expected<void, std::string> WholeOutputFile::write(std::span<const std::string> lines) const {
    std::string content = header_line;
    content += '\n';
    for (const std::string& line : lines) {
        content += line;
        content += '\n';
    }
    if (files == nullptr)
        return std::unexpected(fmt::format(fmt::runtime(header_message), display_path(path), system_error_text(EBADF)));
    if (auto written = files->replace(path, content); !written)
        return std::unexpected(fmt::format(fmt::runtime(header_message), display_path(path), written.error().error));
    return {};
}

std::expected<std::unique_ptr<StagedOutput>, std::string> StagedOutput::open(files::StagedFileSet& files,
                                                                           std::string_view path) {
    auto file = files.stage(path);
    if (!file) return std::unexpected(std::move(file.error().error));
    return std::make_unique<StagedOutput>(std::move(*file));
}

void remove_unwritten_output_files(files::StagedFileSet& files, const workspace::OutputConfig& output,
                                   std::span<const std::string> owned,
                                   std::span<const workspace::OutputConfig> outputs) {
    // Compares paths in absolute, normalised form, so out/../a.csv and a.csv count as one file;
    // symbolic links are not resolved.
    const auto normal = [](const std::string& path) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        return error ? path : absolute.lexically_normal().string();
    };
    const std::string own = normal(output.file_path);
    std::set<std::string> kept;
    // Entries with this output's own path are skipped, since its own entry in the list would
    // otherwise keep its file from being removed.
    for (const workspace::OutputConfig& other : outputs)
        if (!other.file_path.empty() && normal(other.file_path) != own) kept.insert(normal(other.file_path));
    for (const std::string& path : owned)
        if (!kept.contains(normal(path))) files.remove(path);
}

std::vector<std::string> existing_output_files(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& path) {
        struct stat info {};
        // lstat does not follow links, so a symbolic link is dropped even when it points to a
        // regular file. The NUL test comes first because the C string would end there and name
        // another path.
        return files::has_nul(path) || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode);
    });
    return paths;
}

std::vector<std::string> removed_output_file_lines(std::span<const std::string> removed) {
    std::vector<std::string> lines;
    for (const std::string& path : removed)
        lines.push_back(fmt::format(fmt::runtime(kEarlierOutputFileRemoved), display_path(path)));
    return lines;
}

std::shared_ptr<files::StagedFileSet> window_run_files(ConsoleSink console,
                                                       std::shared_ptr<const std::atomic<bool>> stop) {
    auto set = std::make_shared<files::StagedFileSet>();
    // The callback holds its own share of the flag, which keeps the flag alive as long as the
    // callback. With a null flag it always answers false.
    set->set_wait(
        files::PublicationWait{.notice = std::move(console),
                               .stop_requested = [stop = std::move(stop)] { return stop && stop->load(); }});
    return set;
}

std::string publish_failure_message(const files::FileError& failure) {
    if (failure.stopped)
        return fmt::format(fmt::runtime(kOutputFilesNotPublishedStopped), display_path(failure.path));
    return fmt::format(fmt::runtime(kReplaceOutputFileFailed), display_path(failure.path), failure.error);
}

}  // namespace arborix::runs
