// ExamplesWatchManager: each window's watch on the examples folder, which
// tells that window's Examples page by the event "examples-folder-changed"
// (payload: the watched folder's display text as a JSON string) that
// something changed on disk. A window has at most one watch; the folder is
// fixed when the watch starts (choosing another folder does not move it).
//
// Relevant changes: inside the folder or of the folder itself, or of a folder
// above it (its creation while it is missing, its removal or renaming);
// changes beside it are not, nor the write-test files of
// probe_folder_writable (any path component starting ".arborix-write-test-").
// One batch of changes emits at most once.
//
// Ownership: the manager owns the watchers; a watcher owns its thread and
// shares the window's event port. Threads: any thread may start and stop;
// the map's lock is held only to insert or remove, never while a watcher is
// built or registered and never together with a lock of ExamplesManager; a
// removed watcher is stopped (its thread joined) after the lock is released.
// Events are sent from the watcher's thread. Cost: see FolderWatcher. Failure:
// the texts of start_examples_folder_watcher; stopping never fails.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/examples/folder_watcher.hpp"
#include "service/command/command_form.hpp"
#include "service/locks/guarded.hpp"

namespace arborix::examples {

inline constexpr std::string_view kExamplesFolderChangedEvent = "examples-folder-changed";

class ExamplesWatchManager {
  public:
    ExamplesWatchManager() = default;
    ExamplesWatchManager(const ExamplesWatchManager&) = delete;
    ExamplesWatchManager& operator=(const ExamplesWatchManager&) = delete;

    // Stores the window's watcher, answering the one it replaces (dropped by the caller).
    std::unique_ptr<FolderWatcher> put(const std::string& window_label,
                                       std::unique_ptr<FolderWatcher> watcher);
    // Removes the window's watcher, answering it (none when there is none).
    std::unique_ptr<FolderWatcher> take(std::string_view window_label);
    // Whether the window has a watch.
    bool watches(std::string_view window_label) const;

  private:
    locks::Guarded<std::map<std::string, std::unique_ptr<FolderWatcher>, std::less<>>> watchers_;
};

// Ends the window's earlier watch, then watches `folder` for the window:
// "Could not create the examples folder watcher: {}", "Could not watch {}
// because it has no existing ancestor", "Could not watch the examples folder
// {}: {}". A failed start leaves the window without a watch.
std::expected<void, std::string> start_examples_folder_watcher(ExamplesWatchManager& watches,
                                                               const std::string& window_label,
                                                               std::shared_ptr<command::WindowEventPort> port,
                                                               const std::filesystem::path& folder);

// Ends the window's watch, if any. The window's destruction calls it.
void stop_examples_folder_watcher(ExamplesWatchManager& watches, std::string_view window_label);

// What the watcher does with each batch: an error becomes the line "Examples
// folder watcher failed for {folder}: {error}" on standard error; an event with
// a relevant path sends "examples-folder-changed" once.
void on_examples_folder_event(const std::filesystem::path& folder, command::WindowEventPort& port,
                              const std::expected<FolderWatcher::Event, std::string>& outcome);

}  // namespace arborix::examples
