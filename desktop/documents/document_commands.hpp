// The commands of document management, as rows of the command table: the
// file commands save_document, save_document_as, load_workspace_file,
// open_recent_file, open_document_dialog (saving.hpp, loading.hpp),
// get_recent_files and set_document_modified; the window commands
// get_document, create_new_document, create_new_window,
// close_document_window and force_close_window (window_commands.hpp, which
// also take the ModelManager under "modelManager" and the DataIOManager under
// "dataioManager"); open_example (example_opening.hpp, with the
// ExamplesManager under "examples"); import_botaniq_workspace {filePath} and
// get_pending_botaniq_import (botaniq_import_commands.hpp).
//
// Every row takes the DocumentManager registered under "docManager" and runs
// on the desktop's ShellPlatform. A command answers a Document in its JSON
// form or null; get_recent_files the back end's recent files (newest first,
// paths that are no UTF-8 text left out); set_document_modified {modified}
// marks the calling window's Document changed or clean (the page reports its
// edits this way, so that opening a file into that window sees them) and
// answers null.
//
// Threads: commands with a dialog and open_example (it installs files) run on
// the pool for blocking work, the others as tasks. Failure: the texts of the operations; "No document found"
// for a window without a Document; the command layer's texts for arguments.
#pragma once

#include <expected>
#include <string>

#include "service/command/command_form.hpp"

namespace arborix::documents {

// Adds the rows above; a name the table already holds is refused with the
// table's text (and the rows added before it stay).
std::expected<void, std::string> register_commands(command::CommandTable& table);

}  // namespace arborix::documents
