// The data file commands: two native dialogs, the reading of an input file's
// text, the stop of a window's reads that wait, a check of which input files
// exist, and the writing of an output file. They keep no state and change no
// window state (the stop flags of reads are the Data I/O manager's FileReads).
//
// Only regular files are read: a path naming a FIFO or a device (/dev/zero)
// would otherwise block the task for good or read without end. A whole-file
// write goes to a temporary file renamed over the target, so a failure leaves
// the old file whole.
//
// A data file may be a run's output: its read first settles its folder's
// publications, which may wait for another run writing there. The two reading
// commands therefore run on the pool for blocking work, tell the window's
// page what they meet in that folder (data_file_notice_event, the lines the
// command-line runs print) and end their wait when the window's reads are
// stopped (FileReads: the page's cancel, the window's close).
#include <fmt/core.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/utils/console_lines.hpp"
#include "core/utils/utf8.hpp"
#include "service/command/command.hpp"
#include "service/data_io/command_rows.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/data_io/file_reads.hpp"
#include "service/files/files.hpp"

namespace arborix::data_io {
namespace {

using command::CommandContext;
using command::CommandResult;
using command::Json;

constexpr std::string_view read_failed = "Failed to read file: {}";
constexpr std::string_view create_folder_failed = "Failed to create parent directory: {}";
constexpr std::string_view open_append_failed = "Failed to open file for appending: {}";
constexpr std::string_view append_failed = "Failed to write to file: {}";
constexpr std::string_view write_failed = "Failed to write file: {}";
constexpr std::string_view read_stopped =
    "the read was stopped while it waited for another Arborix run writing to the file's folder";

command::FileFilter data_files_filter() { return {"Data Files", {"csv", "tsv", "txt", "dat"}}; }

// The folder a dialog starts in: the folder asked for; else the folder of the
// window's workspace file (none for a document without a file, or a file path
// without a folder part); else, when the window has no document or the
// document store fails, the user's Documents folder.
std::optional<std::string> starting_folder(CommandContext& context, std::optional<std::string> asked) {
    if (asked) return asked;
    auto document = context.platform.window_document(context.window_label);
    if (document && *document) {
        const auto& file_path = (*document)->file_path;
        if (!file_path) return std::nullopt;
        const std::filesystem::path path(*file_path);
        if (!path.has_relative_path()) return std::nullopt;  // a root has no parent
        std::filesystem::path parent = path.parent_path();
        if (parent.empty()) return std::nullopt;
        return parent.string();
    }
    return context.platform.documents_folder();
}

// How the read of a data file for the calling window meets other runs in the
// file's folder: each line goes to the console and to the window's page, and
// the window's stop of its reads ends a wait. Without the Data I/O manager
// nothing can stop the wait.
struct ReadWait {
    files::PublicationWait wait;
    std::shared_ptr<const std::atomic<bool>> stop;
};

ReadWait read_wait(CommandContext& context) {
    std::shared_ptr<DataIOManager> manager = context.states.shared<DataIOManager>();
    ReadWait read;
    if (manager) {
        read.stop = manager->file_reads().begin(context.window_label);
        read.wait.clock = manager->file_reads().clock();
    }
    const std::string_view wait_line =
        files::kAnotherRunWriting.substr(0, files::kAnotherRunWriting.find("{}"));
    read.wait.notice = [port = context.platform.window_event_port(context.window_label),
                        label = context.window_label, wait_line](std::string_view line) {
        utils::print_line(line);
        if (!port) return;
        port->send(data_file_notice_event, Json{{"windowLabel", label},
                                                {"message", std::string(line)},
                                                {"waiting", line.starts_with(wait_line)}});
    };
    read.wait.stop_requested = [stop = read.stop] { return stop && stop->load(); };
    return read;
}

// The whole regular file as UTF-8 text, or "Failed to read file: {}"; text
// that is not UTF-8 names the line of its first bad byte.
std::expected<std::string, std::string> read_input_file(CommandContext& context, const std::string& path) {
    // A publication a stopped run left half done is undone first, so the file
    // read is whole and of one run.
    const ReadWait read = read_wait(context);
    files::settle_publications(path, read.wait);
    if (read.stop && read.stop->load())
        return std::unexpected(fmt::format(fmt::runtime(read_failed), read_stopped));
    auto text = files::read_regular_file(path);
    if (!text) return std::unexpected(fmt::format(fmt::runtime(read_failed), text.error()));
    if (auto failure = files::utf8_failure(*text))
        return std::unexpected(fmt::format(fmt::runtime(read_failed), *failure));
    return text;
}

// The last component of a chosen path when it is valid UTF-8, else "Unknown".
std::string chosen_file_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "." || name == ".." || !utils::is_valid_utf8(name)) return "Unknown";
    return name;
}

CommandResult select_input_file(CommandContext& context, Json& arguments) {
    auto values =
        command::take_arguments<std::optional<std::string>>(context, arguments, {"startingDirectory"});
    if (!values) return std::unexpected(std::move(values.error()));
    command::FileDialogRequest request{
        .title = "Select Input Data File",
        .filter = data_files_filter(),
        .starting_folder = starting_folder(context, std::move(std::get<0>(*values))),
        .proposed_name = std::nullopt,
        .confirm_overwrite = false,
    };
    const std::optional<std::string> chosen = context.platform.choose_file_to_open(request);
    if (!chosen) return std::string("null");
    auto content = read_input_file(context, *chosen);
    if (!content) return std::unexpected(std::move(content.error()));
    return record::write_json(SelectedInputFile{
        .file_name = chosen_file_name(*chosen),
        .file_path = utils::utf8_lossy(*chosen),
        .content = std::move(*content),
    });
}

CommandResult select_output_file(CommandContext& context, Json& arguments) {
    auto values = command::take_arguments<std::optional<std::string>, std::optional<std::string>>(
        context, arguments, {"startingDirectory", "defaultFilename"});
    if (!values) return std::unexpected(std::move(values.error()));
    auto& [asked_folder, proposed_name] = *values;
    command::FileDialogRequest request{
        .title = "Select Output Data File",
        .filter = data_files_filter(),
        .starting_folder = starting_folder(context, std::move(asked_folder)),
        .proposed_name = std::move(proposed_name),
        .confirm_overwrite = true,
    };
    const std::optional<std::string> chosen = context.platform.choose_file_to_save(request);
    if (!chosen) return std::string("null");
    return record::write_json(utils::utf8_lossy(*chosen));
}

CommandResult load_input_file_content(CommandContext& context, Json& arguments) {
    auto values = command::take_arguments<std::string>(context, arguments, {"filePath"});
    if (!values) return std::unexpected(std::move(values.error()));
    const std::string& path = std::get<0>(*values);
    if (!input_file_exists(path)) return std::string("null");
    auto content = read_input_file(context, path);
    if (!content) return std::unexpected(std::move(content.error()));
    return record::write_json(*content);
}

CommandResult validate_input_file_paths(CommandContext& context, Json& arguments) {
    auto values = command::take_arguments<std::vector<std::string>>(context, arguments, {"filePaths"});
    if (!values) return std::unexpected(std::move(values.error()));
    std::vector<bool> exists;
    exists.reserve(std::get<0>(*values).size());
    for (const std::string& path : std::get<0>(*values)) exists.push_back(input_file_exists(path));
    return record::write_json(exists);
}

std::expected<void, std::string> write_output_file(const std::string& path, std::string_view content,
                                                   bool append) {
    if (auto folders = files::create_parent_folders(path); !folders)
        return std::unexpected(fmt::format(fmt::runtime(create_folder_failed), folders.error().error));
    if (append) {
        auto file = files::AppendFile::open(path);
        if (!file) return std::unexpected(fmt::format(fmt::runtime(open_append_failed), file.error()));
        if (auto written = file->write(content); !written)
            return std::unexpected(fmt::format(fmt::runtime(append_failed), written.error()));
        if (auto closed = file->close(); !closed)
            return std::unexpected(fmt::format(fmt::runtime(append_failed), closed.error()));
        return {};
    }
    if (auto written = files::replace_file_content(path, content); !written)
        return std::unexpected(fmt::format(fmt::runtime(write_failed), written.error()));
    return {};
}

// The commands, one row each. constexpr: the compiler lays the rows out; no
// code builds them before main at every start.
constexpr command::Command file_commands[] = {
    {"select_input_file", [](CommandContext& c, Json a) { return select_input_file(c, a); },
     command::Runs::Blocking},
    {"select_output_file", [](CommandContext& c, Json a) { return select_output_file(c, a); },
     command::Runs::Blocking},
    {"load_input_file_content", [](CommandContext& c, Json a) { return load_input_file_content(c, a); },
     command::Runs::Blocking},
    // Ends the waits of the calling window's reads going now (the page's
    // cancel of an opening that waits); answers null.
    {"dataio_stop_file_reads",
     [](CommandContext& c, Json) -> CommandResult {
         if (std::shared_ptr<DataIOManager> manager = c.states.shared<DataIOManager>())
             manager->file_reads().stop(c.window_label);
         return std::string("null");
     }},
    {"validate_input_file_paths", [](CommandContext& c, Json a) { return validate_input_file_paths(c, a); }},
    {"write_output_file",
     [](CommandContext& c, Json a) -> CommandResult {
         auto values =
             command::take_arguments<std::string, std::string, bool>(c, a, {"filePath", "content", "append"});
         if (!values) return std::unexpected(std::move(values.error()));
         auto& [path, content, append] = *values;
         return command::answer_null(write_output_file(path, content, append));
     }},
};

}  // namespace

std::span<const command::Command> file_command_rows() { return file_commands; }

}  // namespace arborix::data_io
