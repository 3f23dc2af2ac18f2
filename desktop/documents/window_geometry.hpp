// Where each workspace's windows were last placed: the position and size of
// a workspace file's document window (`main`) and of its 3D-scene pop-up
// (`submodel`, the window "simulation-3d-scene-" + the document window's
// label), remembered per workspace file, so that opening the workspace again
// puts its windows back. Untitled documents, dashboard-settings and
// data-preview windows and minimised windows are never recorded; a window
// whose position the session cannot report (Wayland) neither.
//
// WindowStateStore is the managed state "windowStateStore". It keeps every
// workspace ever recorded in memory, keyed by the canonical path of the
// workspace file (two spellings of one file share an entry; a deleted file
// keeps its path text), and writes them all to "window-state.json" in the
// application's configuration folder. Moves and resizes are saved 500 ms
// after the last of them (schedule_save: a drag writes the file once, not
// once per event); closing a document window saves at once (save_on_close).
// The file replaces the old one atomically, so a crash or a full disk never
// leaves it half written.
//
// Positions are those of the window's outer frame, sizes those of its client
// area, both in physical pixels (logical pixels times the scale factor):
// restoring sets the outer position and the client size, so the pair
// round-trips.
//
// "window-state.json": an object whose member names are the keys and whose
// values are objects with the members `main` and `submodel`, each written
// only when recorded: {"x", "y", "width", "height"}, integers in that order,
// pretty-printed with two-space indentation. Read back, `main` and `submodel`
// may be missing or null and other members are ignored; anything else
// unexpected (a missing member, a number out of range, not JSON) makes the
// store start empty.
//
// Ownership: one store for the whole run, shared by the registry; it owns its
// map and the runner of its delayed saves. Threads: captures on the main
// thread (window events) and on command tasks, gets on command tasks, saves
// on the delay runner and on command tasks; the map has one lock, held to
// update one entry or to serialise the map, never while the file is written
// or a window is asked; saves run one at a time, in order. A capture takes
// the document manager's lock before, never while, the store's. Cost: a
// capture is three window queries and a map update; a save writes every
// workspace recorded. Failure: nothing is reported; what cannot be read
// starts empty, what cannot be written is tried again at the next save.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/documents/shell_platform.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::documents {

// The state key of the WindowStateStore.
inline constexpr std::string_view kWindowStateStoreKey = "windowStateStore";
// The file in the configuration folder.
inline constexpr std::string_view kWindowStateFileName = "window-state.json";
// The label prefixes of the auxiliary windows.
inline constexpr std::string_view kSceneWindowPrefix = "simulation-3d-scene-";
inline constexpr std::string_view kDashboardSettingsPrefix = "dashboard-settings-";
inline constexpr std::string_view kDataPreviewPrefix = "data-preview-";

struct WindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

struct WorkspaceWindowState {
    std::optional<WindowGeometry> main;
    std::optional<WindowGeometry> submodel;
    bool operator==(const WorkspaceWindowState&) const = default;
};

using WindowStateMap = std::map<std::string, WorkspaceWindowState, std::less<>>;

// The file's text of `map`. Keys that are no UTF-8 text are left out: JSON
// cannot hold them (such a workspace keeps its geometry for the run only).
std::string window_state_json(const WindowStateMap& map);
// The map of a file's text; none when anything in it is unexpected.
std::optional<WindowStateMap> parse_window_state(std::string_view text);

// Runs jobs after a delay, each once, in the order they fall due. The store's
// delayed saves go through one; tests give a runner on a clock of their own.
class DelayedJobs {
  public:
    using Job = std::move_only_function<void()>;
    virtual ~DelayedJobs() = default;
    virtual void run_after(std::chrono::milliseconds delay, Job job) = 0;
};

// The runner of the application: one thread, started with the first job and
// joined (pending jobs dropped) when the runner goes. When no thread can be
// started, a job runs at once on the caller's thread instead.
std::unique_ptr<DelayedJobs> make_delay_thread();

class WindowStateStore {
  public:
    static constexpr std::chrono::milliseconds kSaveDelay{500};

    // A store over `state_file` (none: memory only, never written), starting
    // from the file's content, with its delayed saves on `delays` (a thread
    // of its own when null).
    explicit WindowStateStore(std::optional<std::filesystem::path> state_file,
                              std::shared_ptr<DelayedJobs> delays = nullptr);
    WindowStateStore(const WindowStateStore&) = delete;
    WindowStateStore& operator=(const WindowStateStore&) = delete;

    // The store of the application: "window-state.json" in the configuration
    // folder (memory only when there is none).
    WindowStateStore();

    const std::optional<std::filesystem::path>& state_file() const { return state_file_; }

    // A copy of the entry stored under exactly `key`.
    std::optional<WorkspaceWindowState> get(std::string_view key) const;
    // Writes the whole map to the file now.
    void save();
    // Records the window's geometry under its workspace; answers whether it did.
    bool capture_window(ShellPlatform& app, std::string_view label);
    // Records the window and saves kSaveDelay later, unless another recorded
    // move or resize comes first.
    void schedule_save(ShellPlatform& app, std::string_view label);
    // Records the closing document window `label` and its 3D-scene window,
    // then saves at once (a delayed save still pending runs as well).
    void save_on_close(ShellPlatform& app, std::string_view label);

  private:
    std::optional<std::filesystem::path> state_file_;
    mutable std::mutex map_mutex_;
    WindowStateMap map_;
    // Held by a save from serialising to the end of the write: saves never
    // interleave and the file ends as the newest of them wrote it.
    std::mutex write_mutex_;
    std::atomic<std::uint64_t> save_generation_{0};
    // Last: its thread is joined before the members above go.
    std::shared_ptr<DelayedJobs> delays_;
};

// Moves `label` to the geometry's position and gives it the geometry's
// client size; a missing window or a refused request changes nothing.
void apply_window_geometry(shell::Shell& shell, std::string_view label, const WindowGeometry& geometry);

// Gives the window `label` the `main` (respectively `submodel`) geometry
// stored for the workspace file `workspace_path`, if any.
void restore_document_window_geometry(ShellPlatform& app, const WindowStateStore& store, std::string_view label,
                                      std::string_view workspace_path);
void restore_scene_window_geometry(ShellPlatform& app, const WindowStateStore& store, std::string_view label,
                                   std::string_view workspace_path);

}  // namespace arborix::documents
