/*
 * Runs at most one folder watcher per window and turns its batches of changed paths into an event
 * for that window. start_examples_folder_watcher stops the old watcher, builds and registers a new
 * one, starts its thread and only then stores it in the map. From then on the watcher's thread
 * calls on_examples_folder_event, which filters the paths and sends through the window's port.
 * Watchers leave the map by being moved out to the caller, because destroying one waits for its
 * thread and must not happen under the map's lock.
 */
#include "desktop/examples/examples_watch.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/utils/console_lines.hpp"
#include "desktop/examples/app_settings.hpp"
#include "service/files/files.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) { return files::display_path(path.string()); }

// Checks every component, not just the last, so a path below a write-test folder is ignored as
// well.
bool is_write_test(const fs::path& path) {
    for (const fs::path& component : path)
        if (component.native().starts_with(kWriteTestPrefix)) return true;
    return false;
}

}  // namespace

std::unique_ptr<FolderWatcher> ExamplesWatchManager::put(const std::string& window_label,
                                                         std::unique_ptr<FolderWatcher> watcher) {
    using Watchers = std::map<std::string, std::unique_ptr<FolderWatcher>, std::less<>>;
    auto replaced = watchers_.with([&](Watchers& watchers) {
        std::unique_ptr<FolderWatcher>& slot = watchers[window_label];
        // After the swap the captured parameter holds the earlier watcher, or null for a window
        // that had none, and that is what the callback returns.
        std::swap(slot, watcher);
        return std::move(watcher);
    });
    // A poisoned map keeps nothing; the new watcher goes with the answer.
    return replaced ? std::move(*replaced) : nullptr;
}

std::unique_ptr<FolderWatcher> ExamplesWatchManager::take(std::string_view window_label) {
    using Watchers = std::map<std::string, std::unique_ptr<FolderWatcher>, std::less<>>;
    auto taken = watchers_.with([&](Watchers& watchers) -> std::unique_ptr<FolderWatcher> {
        // The transparent comparator std::less<> lets the string_view be looked up without
        // building a std::string.
        const auto found = watchers.find(window_label);
        if (found == watchers.end()) return nullptr;
        std::unique_ptr<FolderWatcher> watcher = std::move(found->second);
        watchers.erase(found);
        return watcher;
    });
    return taken ? std::move(*taken) : nullptr;
}

bool ExamplesWatchManager::watches(std::string_view window_label) const {
    using Watchers = std::map<std::string, std::unique_ptr<FolderWatcher>, std::less<>>;
    auto found = watchers_.with([&](const Watchers& watchers) { return watchers.contains(window_label); });
    // A lock that cannot be used reads as no watch.
    return found && *found;
}

std::expected<void, std::string> start_examples_folder_watcher(ExamplesWatchManager& watches,
                                                               const std::string& window_label,
                                                               std::shared_ptr<command::WindowEventPort> port,
                                                               const fs::path& folder) {
    // Stopping first means that every early return below leaves the window unwatched, and that the
    // old thread has ended before the new watcher is made.
    stop_examples_folder_watcher(watches, window_label);
    // The callback keeps its own copy of the folder and a share of the port, since it runs on the
    // watcher's thread after this function has returned.
    auto watcher = FolderWatcher::create(
        [folder, port = std::move(port)](const std::expected<FolderWatcher::Event, std::string>& outcome) {
            on_examples_folder_event(folder, *port, outcome);
        });
    if (!watcher)
        return std::unexpected(
            fmt::format("Could not create the examples folder watcher: {}", watcher.error()));
    // A missing folder is watched from its nearest existing ancestor.
    fs::path existing = folder;
    std::error_code ignored;
    // Only tests that an ancestor exists, to give a failure its own text; the watcher is still
    // handed the full folder. The climb ends at the root, which is its own parent, or at an empty
    // path, where a relative name such as "a" ends up.
    while (!fs::is_directory(existing, ignored)) {
        fs::path parent = existing.parent_path();
        if (parent.empty() || parent == existing)
            return std::unexpected(
                fmt::format("Could not watch {} because it has no existing ancestor", shown(folder)));
        existing = std::move(parent);
    }
    // Registered before the thread starts: changes made in between wait in the inotify queue and
    // are read once it runs.
    if (auto registered = (*watcher)->watch(folder); !registered)
        return std::unexpected(fmt::format("Could not watch the examples folder {}: {}",
                                           shown(registered.error().path), registered.error().error));
    (*watcher)->start();
    // Dropped (its thread joined) outside the map's lock.
    std::unique_ptr<FolderWatcher> replaced = watches.put(window_label, std::move(*watcher));
    return {};
}

void stop_examples_folder_watcher(ExamplesWatchManager& watches, std::string_view window_label) {
    // take empties the slot even if the watcher's thread is still busy; the reset then waits for a
    // callback in progress to finish.
    std::unique_ptr<FolderWatcher> watcher = watches.take(window_label);
    watcher.reset();  // stops and joins its thread, outside the map's lock
}

void on_examples_folder_event(const fs::path& folder, command::WindowEventPort& port,
                              const std::expected<FolderWatcher::Event, std::string>& outcome) {
    if (!outcome) {
        utils::print_error_line(
            fmt::format("Examples folder watcher failed for {}: {}", shown(folder), outcome.error()));
        return;
    }
    for (const fs::path& path : outcome->paths) {
        if (is_write_test(path)) continue;
        // Tested both ways because the watcher also reports what happens beside the folder. For
        // /d/Arborix/Examples, a change to /d/Arborix/Examples/a.json passes the first test, the
        // creation of /d/Arborix the second, and /d/Other neither.
        if (path_is_within(path, folder) || path_is_within(folder, path)) {
            port.send(kExamplesFolderChangedEvent, command::Json(shown(folder)));
            return;
        }
    }
}

}  // namespace arborix::examples
