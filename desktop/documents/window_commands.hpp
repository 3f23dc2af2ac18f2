// The commands a document window's page invokes about its own window:
// get_document (its Document, null without one), create_new_document (a
// fresh "Untitled" Document in its place), create_new_window (another empty
// document window; answers its label), and the two close commands. A
// document window is never closed by the shell on its own: its page settles
// unsaved changes with the user and then invokes a close command, so closing
// is the one place where a window's state is removed and the window destroyed.
//
// Closing, in this order: the window's runs are stopped as their Stop
// buttons stop them, and the close waits for their ends (what a stopped run
// writes is in place when the window goes, and nothing runs after it); the
// geometry is saved while the Document exists;
// the auxiliary windows are destroyed; the Document, the model service's and
// the Data I/O state of the window are removed; the window's destruction is
// requested; then the quit sequence hears of the close. Nothing is atomic: a
// failure ends the close where it happened and what was done stays done.
// force_close_window does the same (the Data I/O state included: nothing
// reads it once the window is gone) and answers null; close_document_window
// answers true.
//
// Ownership: nothing is kept. Threads: command tasks, never the main thread
// (a close waits for the window's runs to stop, and the windows would freeze
// meanwhile); every manager call takes and releases its own lock. Cost: a close with a run going waits for that run's next stop
// check and the files a stopped run writes. Failure: the managers' lock text,
// "Failed to set window title: {}", "Failed to create window: {}",
// "Failed to destroy window: {}" (the quit sequence is then not told).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/documents/shell_platform.hpp"

namespace arborix::modelling {
class ModelManager;
}
namespace arborix::data_io {
class DataIOManager;
}

namespace arborix::documents {

// The per-window state a close removes.
struct WindowStates {
    DocumentManager& documents;
    modelling::ModelManager& models;
    data_io::DataIOManager& data_io;
};

// The steps of a close for the window `label`, as described above.
std::expected<void, std::string> close_window(ShellPlatform& app, std::string_view label,
                                              WindowStates states);

// Gives the window a new "Untitled" Document and its window title; answers the Document.
std::expected<Document, std::string> create_new_document(ShellPlatform& app, std::string_view label,
                                                         DocumentManager& manager);

}  // namespace arborix::documents
