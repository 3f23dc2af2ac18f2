/*
 * Passes most platform calls of the commands straight to the shell and adds what the shell does
 * not know. A window's document comes from the document manager, and its events go through a port
 * that paces them. Openings of one workspace file take turns on a mutex kept per path; the map
 * holds it weakly, so it lives only while an opening holds or awaits it.
 */
#include "desktop/documents/shell_platform.hpp"

#include <fmt/core.h>

#include "desktop/documents/documents_messages.hpp"
#include "service/files/files.hpp"

namespace arborix::documents {

ShellPlatform::ShellPlatform(shell::Shell& shell, std::shared_ptr<DocumentManager> documents,
                             PacingTimers pacing_timers)
    : shell_(shell), documents_(std::move(documents)), pacing_timers_(std::move(pacing_timers)) {}

std::optional<std::string> ShellPlatform::choose_file_to_open(const command::FileDialogRequest& request) {
    return shell_.choose_file_to_open(request);
}

std::optional<std::string> ShellPlatform::choose_file_to_save(const command::FileDialogRequest& request) {
    return shell_.choose_file_to_save(request);
}

std::optional<std::string> ShellPlatform::choose_folder(const command::FolderDialogRequest& request) {
    return shell_.choose_folder(request);
}

std::expected<void, std::string> ShellPlatform::open_folder(std::string_view path) {
    return shell_.open_folder(path);
}

std::expected<std::optional<command::WindowDocument>, std::string> ShellPlatform::window_document(
    std::string_view window_label) {
    auto document = documents_->get_document(window_label);
    if (!document) return std::unexpected(std::move(document.error()));
    // A failed lookup is an error and a window without a document is none; a document without a
    // file still answers, with no path in it.
    if (!*document) return std::nullopt;
    return command::WindowDocument{std::move((*document)->file_path)};
}

std::optional<std::string> ShellPlatform::documents_folder() { return files::user_documents_folder(); }

std::shared_ptr<command::WindowEventPort> ShellPlatform::window_event_port(std::string_view window_label) {
    return std::make_shared<runs::PacedEventPort>(shell_.window_event_port(window_label), pacing_timers_());
}

std::expected<std::string, std::string> ShellPlatform::asset(std::string_view path) const {
    return shell_.asset(path);
}

void ShellPlatform::restore_document_window_geometry(std::string_view label, std::string_view workspace_path) {
    if (restore_geometry_) restore_geometry_(label, workspace_path);
}

ShellPlatform::OpeningLock ShellPlatform::lock_opening(const std::string& canonical_path) {
    std::shared_ptr<std::mutex> mutex;
    {
        std::lock_guard lock(openings_mutex_);
        // Locks nobody holds any more are dropped as others are taken, so the
        // map stays as small as the number of openings under way.
        std::erase_if(openings_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = openings_[canonical_path];
        // Null when the slot is new or its last holder has just gone. Otherwise two openings of
        // one path share this mutex, and the second waits for the first.
        mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
    }
    // The wait happens here, after openings_mutex_ is released; waiting inside the block would
    // hold up openings of other files too.
    return OpeningLock(std::move(mutex));
}

std::expected<ShellPlatform*, std::string> shell_platform_of(const command::CommandContext& context) {
    // The pointer form of the cast gives null for another platform instead of throwing.
    if (auto* platform = dynamic_cast<ShellPlatform*>(&context.platform)) return platform;
    return std::unexpected(fmt::format(fmt::runtime(no_shell_text), context.command));
}

}  // namespace arborix::documents
