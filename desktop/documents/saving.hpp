// Saving a window's workspace document: to the file it came from, or to a
// file chosen in the save dialog. The page sends the whole workspace with
// every save; the window's Document keeps it as sent (data paths absolute)
// and the file gets it with the data paths inside the workspace's folder made
// relative, as indented JSON with keys in byte order and no final line feed.
//
// The file is replaced through a temporary file beside it, flushed and
// renamed, so a save that fails part-way leaves the old file whole. No lock is
// held across the dialog or the write: the Document is copied at the start
// and stored back at the end (a change made in between is overwritten; the
// page runs one save at a time per window).
//
// Threads: command tasks for blocking work (the dialog waits for the user).
// Cost: the workspace is copied, printed and written once. Failure: "No
// document found", "Failed to serialize content: {}", "Failed to write file:
// {}", "Failed to set window title: {}", the manager's lock text; a cancelled
// dialog is no failure (none). A failure after the write is reported
// although the file is on disk.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/documents/document.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/shell_platform.hpp"

namespace arborix::documents {

// The save dialog: "Save Arborix Workspace", the filter "Arborix Workspace"
// (arbx), the proposed name "Untitled.arbx", no starting folder.
command::FileDialogRequest save_dialog_request();

// The sections that a save without them keeps from the stored document:
// "calibration", "sensitivity" and "uncertainty" missing from `saved` are
// copied from `stored`; a member that `saved` has (also null) stays as sent.
// Anything but two objects leaves `saved` as it is.
Json preserve_analysis_sections(const Json& stored, Json saved);

// The text of the workspace file at `path`: the content with its data paths
// made relative to the file's folder, indented by two spaces, keys in byte
// order, only the necessary escapes, no final line feed.
std::expected<std::string, std::string> workspace_file_text(const Json& content, std::string_view path);

// Shows the save dialog and saves the window's document (with `content` in
// place of the stored one when given) to the chosen file, which becomes the
// document's file; answers the saved Document, none when cancelled.
std::expected<std::optional<Document>, std::string> save_document_with_dialog(ShellPlatform& app,
                                                                             std::string_view label,
                                                                             DocumentManager& manager,
                                                                             std::optional<Json> content);

// Saves to the document's own file without a dialog (keeping its title and
// the recent files); a document without a file goes through the dialog.
std::expected<std::optional<Document>, std::string> save_document(ShellPlatform& app, std::string_view label,
                                                                 DocumentManager& manager,
                                                                 std::optional<Json> content);

// Always through the dialog, also for a document that has a file.
std::expected<std::optional<Document>, std::string> save_document_as(ShellPlatform& app, std::string_view label,
                                                                    DocumentManager& manager,
                                                                    std::optional<Json> content);

}  // namespace arborix::documents
