// The opening commands of a document window: a workspace file by path, by
// the open dialog, or from a recent-file entry, each handed to
// open_workspace_in_window. The answer is the Document the page should load:
// the calling window's new one when the file went there; for the dialog also
// the new window's; none when another window already showed the file, or the
// dialog was cancelled.
//
// Threads: command tasks (the dialog blocks its task until the user closes
// it). Cost: what opening costs. Failure: "File no longer exists" for a path
// at which nothing can be found, "Either file_path must be provided or
// show_dialog must be true", and the texts of open_workspace_in_window
// unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/documents/document.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/shell_platform.hpp"

namespace arborix::documents {

// The open dialog: "Open Arborix Workspace", one file, the filter "Arborix
// Workspace" (arbx), no starting folder.
command::FileDialogRequest open_dialog_request();

// File > Open... (no path, show_dialog) and the recent files of the page (a
// path): a given path is used as it is, without a dialog.
std::expected<std::optional<Document>, std::string> load_workspace_file(ShellPlatform& app,
                                                                       std::string_view label,
                                                                       DocumentManager& manager,
                                                                       std::optional<std::string> file_path,
                                                                       bool show_dialog);

// A path from a recent-file list; a missing file stays in the lists (the
// page drops it when it sees the error).
std::expected<std::optional<Document>, std::string> open_recent_file(ShellPlatform& app, std::string_view label,
                                                                    DocumentManager& manager,
                                                                    const std::string& file_path);

// The open dialog; a new window's document is answered too (1100 x 600).
std::expected<std::optional<Document>, std::string> open_document_dialog(ShellPlatform& app,
                                                                        std::string_view label,
                                                                        DocumentManager& manager);

}  // namespace arborix::documents
