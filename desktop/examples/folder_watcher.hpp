// A watch on one folder through Linux inotify, with its own thread: the folder
// and everything below it (new subfolders are watched as they appear), and the
// way down to it: each existing folder above it that its creation, removal or
// renaming would change. A folder that does not exist yet is watched through
// the chain of its missing components, starting at the nearest existing
// folder: each one is watched on its own (its entries, not its subtree) and
// the next is armed as it appears, so waiting for a missing folder under the
// home folder costs one watch per missing level, not a watch on every folder
// of the home tree.
//
// Events reach the handler on the watcher's thread, one call per batch the
// kernel delivers, with the affected paths in order (the folder a changed
// entry lies in joined with its name; the folder itself for a change of the
// folder). A lost batch (the kernel's queue overflowed) is reported as a
// change of the target, and the tree's watches are re-armed. Failures of the
// running watch reach the handler as texts; the watch goes on.
//
// Ownership: the watcher owns its inotify descriptor and its thread; the
// handler is its own copy. Threads: register with watch() before start();
// after start() only the watcher's thread touches the watches. Destroying the
// watcher stops and joins the thread (a handler running at that moment ends
// first), so the handler never runs after the destructor returns. Cost: one
// kernel watch per watched folder, one thread per watcher. Failure: the
// operating system's text (creating the descriptor, or a registration with
// the path that failed).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace arborix::examples {

class FolderWatcher {
  public:
    struct Event {
        std::vector<std::filesystem::path> paths;
    };
    // An event, or the text of a failure while watching.
    using Handler = std::function<void(const std::expected<Event, std::string>&)>;

    struct RegistrationError {
        std::filesystem::path path;
        std::string error;
    };

    static std::expected<std::unique_ptr<FolderWatcher>, std::string> create(Handler handler);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Watches `target` (made lexically normal) as described above. Its nearest
    // existing ancestor (itself included) must be a folder: the caller finds
    // it; registering answers the first path that cannot be watched.
    std::expected<void, RegistrationError> watch(const std::filesystem::path& target);

    // Starts the thread that delivers events.
    void start();

  private:
    FolderWatcher(int inotify_fd, int wake_fd, Handler handler);

    enum class Kind { Way, Tree };
    struct Watched {
        std::filesystem::path folder;
        Kind kind;
    };

    // Watches the target and the way to it as far as they exist now.
    std::expected<void, RegistrationError> arm();
    std::expected<void, RegistrationError> add(const std::filesystem::path& folder, Kind kind);
    std::expected<void, RegistrationError> add_tree(const std::filesystem::path& folder);
    // Arms the way from `folder` (a folder on the way, now watched) as far as it exists.
    std::expected<void, RegistrationError> follow_way(std::filesystem::path folder);
    void forget_below(const std::filesystem::path& folder);
    void run();
    // One kernel event: its watch descriptor, mask and entry name (empty for the folder itself).
    void handle(int wd, std::uint32_t mask, std::string_view name, std::vector<std::filesystem::path>& paths);

    int inotify_fd_;
    int wake_fd_;
    Handler handler_;
    std::filesystem::path target_;
    std::map<int, Watched> watched_;  // watch descriptor -> folder
    std::thread thread_;
};

// Whether `inner` is `outer` or lies below it, component by component, without
// touching the file system ("/a/b" is within "/a" and "/a/", "/ab" is not).
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace arborix::examples
