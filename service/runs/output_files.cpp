/*
 * Appends a batch of lines to an output file in large blocks, turning a failed open, write or
 * close into error text.
 */
#include "service/runs/output_files.hpp"

#include <fmt/format.h>

#include "service/runs/runs_messages.hpp"

namespace arborix::runs {

namespace {

// Lines are gathered into blocks of about this size before they are written.
constexpr std::size_t kAppendBlock = std::size_t{1} << 16;

}  // namespace

std::expected<void, std::string> append_lines_to_output_file(std::string_view path,
                                                             std::span<const std::string> lines) {
    // Without lines the file is not even opened.
    if (lines.empty()) return {};
    auto file = files::AppendFile::open(path);
    if (!file)
        return std::unexpected(
            fmt::format(fmt::runtime(kOpenOutputFileFailed), display_path(path), file.error()));
    auto write_failure = [&](const std::string& error) {
        return std::unexpected(fmt::format(fmt::runtime(kWriteOutputFileFailed), display_path(path), error));
    };
    std::string block;
    // A block can stand just under the limit when a line joins it; the extra room takes one of up
    // to 256 bytes without growing the string.
    block.reserve(kAppendBlock + 256);
    for (const std::string& line : lines) {
        block += line;
        block += '\n';
        if (block.size() >= kAppendBlock) {
            if (auto written = file->write(block); !written) return write_failure(written.error());
            block.clear();
        }
    }
    if (!block.empty()) {
        if (auto written = file->write(block); !written) return write_failure(written.error());
    }
    // A failed close counts as a failed write, although earlier blocks may already be in the file.
    if (auto closed = file->close(); !closed) return write_failure(closed.error());
    return {};
}

}  // namespace arborix::runs
