// Importing a workspace of the older product Botaniq into a document window.
// The file is read, parsed and converted into the front end's import data;
// the data goes to the calling window when that window is still blank (an
// "Untitled" Document, neither modified nor saved, or none), which loads it
// from the answer at once, and otherwise to a new document window, whose
// page is not reachable from this answer: the data waits there as the
// window's pending import, taken once by get_pending_botaniq_import when the
// new page starts. The receiving Document is titled after the file (its
// name without the last extension) and marked modified; it keeps no file
// path, so its window title stays "Arborix - Untitled".
//
// Ownership: nothing is kept here (the pending import lives in the
// DocumentManager). Threads: a command task; each manager call takes its own
// lock. Failure: "Botaniq file not found: {}" (the path as passed), "Failed to
// read Botaniq file: {}", the parser's and the conversion's texts, "Document
// not found", "New document not found", the window title texts and those of
// creating a document window. Steps 1-4 (reading to converting) change
// nothing; a later failure leaves what was done.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/shell_platform.hpp"

namespace arborix::documents {

// The title a Botaniq file gives its Document.
std::string imported_botaniq_title(std::string_view path);

// {"target": "current" or the new window's label, "data": the import data}.
std::expected<Json, std::string> import_botaniq_workspace(ShellPlatform& app, std::string_view calling_label,
                                                          DocumentManager& manager,
                                                          std::string_view file_path);

}  // namespace arborix::documents
