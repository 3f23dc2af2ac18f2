// Opening a delivered example from the Examples page (open_example): the
// example is made sure to be installed in the examples folder in force
// (installed or brought up to date from the delivered copy when needed;
// files the user changed are overwritten only when the page confirmed it),
// then its workspace is shown in a document window. A window that already
// shows the workspace is only brought to the front; with overwrite the
// answer tells whether changes wait because that window is open. Otherwise
// the workspace opens in a new 1100 x 600 window: the calling window is never
// reused, not even an untouched "Untitled" one. The recent files change only
// when a new window opens.
//
// Also the examples catalogue's view of the documents: which window shows a
// file (DocumentWindowFinder, registered among the managed states as
// examples::DocumentWindows).
//
// Ownership: nothing is kept. Threads: run on the pool for blocking work (the
// installation copies and hashes files); the installation holds the
// example's install lock, so it never overlaps an install_example of the same
// example; the window search and the opening are not under it. Failure: the
// examples catalogue's texts, "Example status task failed: {}", "Install task
// failed: {}", and the opening texts of documents_messages.hpp. A failure
// after the installation leaves the installed example in place; one after
// the new window was created leaves that window open.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/shell_platform.hpp"
#include "desktop/examples/document_windows.hpp"
#include "desktop/examples/examples_manager.hpp"

namespace arborix::documents {

// The inner size of an example's new window.
inline constexpr double kExampleWindowWidth = 1100;
inline constexpr double kExampleWindowHeight = 600;

// The answer of open_example as its JSON text (examples::open_example_outcome_json).
std::expected<std::string, std::string> open_example(ShellPlatform& app, std::string_view calling_label,
                                                     DocumentManager& documents,
                                                     examples::ExamplesManager& examples,
                                                     std::string_view example_id, bool overwrite_modified);

// Which document window shows a file, for the examples catalogue.
class DocumentWindowFinder final : public examples::DocumentWindows {
  public:
    // The shell and the manager outlive the finder.
    DocumentWindowFinder(shell::Shell& shell, const DocumentManager& documents)
        : shell_(shell), documents_(documents) {}
    std::optional<std::string> find_window_showing_file(const std::filesystem::path& path) const override;

  private:
    shell::Shell& shell_;
    const DocumentManager& documents_;
};

}  // namespace arborix::documents
