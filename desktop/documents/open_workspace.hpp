// Opening a workspace file into a document window: the window that already
// shows the file is brought to the front; otherwise the file is read, its
// data file paths are made absolute, and it goes into the calling window when
// that window still holds an untouched new document, or into a new document
// window. Also the creation of an empty document window.
//
// A document window's label is "document-" and a random UUID (version 4,
// lower-case, hyphenated); its page is "index.html", at least 800 x 600
// logical pixels. The page of a new window asks for its document
// (get_document) when its script starts.
//
// Ownership: nothing is kept; documents go into the DocumentManager, windows
// into the shell. Threads: command tasks (window requests go to the shell's
// main thread, so never call these on a thread the main thread waits for).
// The search for a file's window and the opening run under the file's
// opening lock (ShellPlatform::lock_opening, by canonical path), so two
// openings of one file at once end with one window showing it. Cost: one
// document lookup per window (twice, and a realpath per window, when the
// first pass misses), the file read and parsed once. Failure: the texts of
// documents_messages.hpp with the underlying error, and the manager's lock
// text; what happened before a failure stays done.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/documents/document.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/shell_platform.hpp"

namespace arborix::documents {

// The inner size of a new document window, and whether the calling window may
// receive the workspace when it holds an untouched document.
struct OpenWindowOptions {
    double width = 900;
    double height = 600;
    bool reuse_calling_window = true;
};

// A document window already showed the file and was focused; nothing changed.
struct AlreadyOpen {};
// The calling window now holds the workspace.
struct LoadedInCallingWindow {
    Document document;
};
// A new document window was made for the workspace.
struct OpenedInNewWindow {
    std::string label;
    Document document;
};
using OpenWorkspaceOutcome = std::variant<AlreadyOpen, LoadedInCallingWindow, OpenedInNewWindow>;

// The document loaded into the calling window; none for the other outcomes.
std::optional<Document> into_loaded_document(OpenWorkspaceOutcome outcome);

// The first window, in the shell's order, whose document has this file: by
// path equality (workspace::paths_equal) first, then, when none matched, by
// canonical form (links followed), so a file opened through a link is found.
std::optional<std::string> find_window_showing_file(shell::Shell& shell, const DocumentManager& manager,
                                                    std::string_view path);

// Whether the calling window, holding `document`, may take the workspace:
// only when the options allow it and the window holds no document, or an
// "Untitled" one that is neither modified nor saved.
bool can_reuse_window_for_document(const OpenWindowOptions& options, const std::optional<Document>& document);

// Opens the workspace file `path` for the window `calling_label`. The path is
// kept as given (in the document, the recent files and the title).
std::expected<OpenWorkspaceOutcome, std::string> open_workspace_in_window(ShellPlatform& app,
                                                                          std::string_view calling_label,
                                                                          DocumentManager& manager,
                                                                          std::string_view path,
                                                                          const OpenWindowOptions& options);

// A new, empty document window ("Arborix - Untitled", 900 x 600) with an
// "Untitled" document; answers its label.
std::expected<std::string, std::string> create_document_window(ShellPlatform& app, DocumentManager& manager);

// "document-" and a new random UUID.
std::string new_document_window_label();

}  // namespace arborix::documents
