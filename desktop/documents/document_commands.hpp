// The file commands of a document window, as rows of the command table:
// save_document, save_document_as, load_workspace_file, open_recent_file,
// open_document_dialog (saving.hpp, loading.hpp), get_recent_files and
// set_document_modified.
//
// Every row takes the DocumentManager registered under "docManager" and runs
// on the desktop's ShellPlatform. A command answers a Document in its JSON
// form or null; get_recent_files the back end's recent files (newest first,
// paths that are no UTF-8 text left out); set_document_modified {modified}
// marks the calling window's Document changed or clean (the page reports its
// edits this way, so that opening a file into that window sees them) and
// answers null.
//
// Threads: commands with a dialog run on the pool for blocking work, the
// others as tasks. Failure: the texts of the operations; "No document found"
// for a window without a Document; the command layer's texts for arguments.
#pragma once

#include <expected>
#include <string>

#include "service/command/command.hpp"

namespace arborix::documents {

// Adds the rows above; a name the table already holds is refused with the
// table's text (and the rows added before it stay).
std::expected<void, std::string> register_commands(command::CommandTable& table);

}  // namespace arborix::documents
