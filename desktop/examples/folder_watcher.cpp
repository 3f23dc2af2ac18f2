/*
 * Watches a folder tree with inotify, including a target that does not exist yet, and reports
 * changed paths to a handler from its own thread. inotify does not look below a watched folder, so
 * each subfolder gets a watch of its own (Tree), and folders leading to the target are watched for
 * its appearance or removal (Way). The order is create, watch, start: watch fills target_ and
 * watched_ without a lock, and after start only the thread uses them. run reads events in batches,
 * and handle turns them into paths while adding and dropping watches to match the disk.
 */
#include "desktop/examples/folder_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "service/files/files.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

// Everything that changes what a folder holds or what a file contains.
constexpr std::uint32_t kTreeEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_ONLYDIR | IN_EXCL_UNLINK;

// Makes paths comparable: "/a/./b/" normalises to "/a/b/", whose empty last component is then
// removed to give "/a/b". The root has no relative part and stays "/".
fs::path normal_folder(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

}  // namespace

// Compares whole components, so "/a/bc" is not within "/a/b", while a path is within itself. It
// works on the text alone and does not resolve links.
bool path_is_within(const fs::path& inner, const fs::path& outer) {
    const fs::path a = normal_folder(inner);
    const fs::path b = normal_folder(outer);
    auto part = a.begin();
    for (const fs::path& component : b) {
        if (part == a.end() || *part != component) return false;
        ++part;
    }
    return true;
}

std::expected<std::unique_ptr<FolderWatcher>, std::string> FolderWatcher::create(Handler handler) {
    const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) return std::unexpected(files::system_error_text(errno));
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(inotify_fd);
        return std::unexpected(files::system_error_text(error));
    }
    return std::unique_ptr<FolderWatcher>(new FolderWatcher(inotify_fd, wake_fd, std::move(handler)));
}

FolderWatcher::FolderWatcher(int inotify_fd, int wake_fd, Handler handler)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {}

// Writing to the eventfd makes it readable, which wakes the poll in run. The join must come before
// the descriptors are closed, since the thread still uses them. A thread cannot join itself, so
// the handler must not destroy its watcher.
FolderWatcher::~FolderWatcher() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    ::close(wake_fd_);
    ::close(inotify_fd_);
}

std::expected<void, FolderWatcher::RegistrationError> FolderWatcher::add(const fs::path& folder, Kind kind) {
    // A Way folder is watched only for entries coming and going and for its own removal or move,
    // not for file contents. IN_ONLYDIR makes the call fail on anything that is not a folder.
    const std::uint32_t mask = kind == Kind::Tree ? kTreeEvents
                                                  : (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    const int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), mask);
    if (wd < 0) return std::unexpected(RegistrationError{folder, files::system_error_text(errno)});
    // The same folder twice (a re-arm) gives the same descriptor; the tree's kind wins.
    auto [entry, inserted] = watched_.try_emplace(wd, Watched{folder, kind});
    if (!inserted && kind == Kind::Tree) entry->second = Watched{folder, kind};
    return {};
}

std::expected<void, FolderWatcher::RegistrationError> FolderWatcher::add_tree(const fs::path& folder) {
    // The folder is watched before it is listed, and the iterator descends only on increment, so
    // the same holds for each subfolder. One created during the walk is therefore listed, reported
    // as an event, or both; both is harmless because add accepts repeats.
    if (auto added = add(folder, Kind::Tree); !added) return added;
    std::error_code error;
    for (auto it =
             fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code kind_error;
        // Folders only, and not through links: a link may lead anywhere, even into a cycle.
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) {
            if (it->is_symlink(kind_error)) it.disable_recursion_pending();
            continue;
        }
        // The first folder that cannot be watched ends the walk; the watches added before it stay
        // in place.
        if (auto added = add(it->path(), Kind::Tree); !added) return added;
    }
    return {};
}

// Expects a folder that is the target or lies above it. With target /d/A/E and folder /d, the
// relative rest is A/E, so next is /d/A; if that exists it gets a Way watch and the loop goes on
// from there.
std::expected<void, FolderWatcher::RegistrationError> FolderWatcher::follow_way(fs::path folder) {
    // Down the missing components that have appeared meanwhile.
    while (folder != target_) {
        auto rest = target_.lexically_relative(folder);
        fs::path next = folder / *rest.begin();
        // Not a failure: the folder above is already watched, so the creation of this one will
        // arrive as an event.
        if (!is_folder(next)) return {};
        // The target itself gets Tree watches below, not a Way watch.
        if (next == target_) break;
        if (auto added = add(next, Kind::Way); !added) return added;
        folder = std::move(next);
    }
    if (is_folder(target_)) return add_tree(target_);
    return {};
}

std::expected<void, FolderWatcher::RegistrationError> FolderWatcher::watch(const fs::path& target) {
    target_ = normal_folder(target);
    return arm();
}

std::expected<void, FolderWatcher::RegistrationError> FolderWatcher::arm() {
    if (is_folder(target_)) {
        // The parent is watched too, because a removed target takes its own watches with it and
        // only the parent can report that it was created again.
        const fs::path parent = target_.parent_path();
        if (parent != target_ && is_folder(parent))
            if (auto added = add(parent, Kind::Way); !added) return added;
        return add_tree(target_);
    }
    fs::path ancestor = target_.parent_path();
    while (!is_folder(ancestor)) {
        fs::path parent = ancestor.parent_path();
        if (parent.empty() || parent == ancestor)
            return std::unexpected(RegistrationError{target_, files::system_error_text(ENOENT)});
        ancestor = std::move(parent);
    }
    if (auto added = add(ancestor, Kind::Way); !added) return added;
    // Run after the ancestor's watch is in place, to pick up folders that appeared between the
    // search and the watch.
    return follow_way(ancestor);
}

void FolderWatcher::start() {
    thread_ = std::thread([this] { run(); });
}

// Needed for moves as well as deletions: a watch follows a renamed folder and would go on
// reporting under the old path. Renaming a to b drops a and everything below it here, and the
// IN_MOVED_TO event for b adds the tree again.
void FolderWatcher::forget_below(const fs::path& folder) {
    for (auto it = watched_.begin(); it != watched_.end();) {
        if (path_is_within(it->second.folder, folder)) {
            ::inotify_rm_watch(inotify_fd_, it->first);
            it = watched_.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatcher::handle(int wd, std::uint32_t mask, std::string_view name, std::vector<fs::path>& paths) {
    // Tested before the lookup because an overflow event carries the descriptor -1, which belongs
    // to no watch.
    if (mask & IN_Q_OVERFLOW) {
        // Events were lost, new subfolders among them maybe: count it as a
        // change and arm whatever exists now.
        paths.push_back(target_);
        if (auto armed = arm(); !armed)
            handler_(std::unexpected(files::display_path(armed.error().path.string()) + ": " +
                                     armed.error().error));
        return;
    }
    const auto found = watched_.find(wd);
    // Events still queued for a watch that forget_below has removed end here, including the
    // IN_IGNORED that the removal itself causes.
    if (found == watched_.end()) return;
    if (mask & IN_IGNORED) {
        watched_.erase(found);
        return;
    }
    // Copied because forget_below and the add calls change watched_ while these values are still
    // in use.
    const Watched watched = found->second;
    const bool named = !name.empty();
    const fs::path path = named ? watched.folder / name : watched.folder;
    paths.push_back(path);
    // Events on the folder itself have no name, and files need no watch of their own; only a named
    // subfolder can change the set of watches.
    if (!named || !(mask & IN_ISDIR)) return;
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        forget_below(path);
        return;
    }
    if (!(mask & (IN_CREATE | IN_MOVED_TO))) return;
    std::expected<void, RegistrationError> armed;
    // With target /d/A/E and a Way watch on /d, a new /d/A becomes a Way folder and is followed
    // further down. A new /d/B is reported as a path but gets no watch, and armed keeps its
    // initial success.
    if (watched.kind == Kind::Tree) {
        armed = add_tree(path);
    } else if (path == target_) {
        armed = add_tree(path);
    } else if (path_is_within(target_, path)) {
        // The next missing folder of the way appeared: watch it, and whatever
        // below it appeared before the watch was in place.
        armed = add(path, Kind::Way);
        if (armed) armed = follow_way(path);
    }
    if (!armed)
        handler_(
            std::unexpected(files::display_path(armed.error().path.string()) + ": " + armed.error().error));
}

void FolderWatcher::run() {
    alignas(struct inotify_event) std::array<char, 64 * 1024> buffer{};
    std::array<pollfd, 2> waits{pollfd{inotify_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
    while (true) {
        // Waits without a timeout for either descriptor. An interrupted wait is repeated; any
        // other failure is reported once and ends the thread.
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) continue;
            handler_(std::unexpected(files::system_error_text(errno)));
            return;
        }
        // Checked before reading, so a stop request wins over events that are still waiting.
        if (waits[1].revents != 0) return;
        const ssize_t got = ::read(inotify_fd_, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            handler_(std::unexpected(files::system_error_text(errno)));
            return;
        }
        std::vector<fs::path> paths;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer.data() + offset);
            // The name is padded with NULs to its field's length.
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            handle(event->wd, event->mask, name, paths);
            // The length counts the padding: a name field of 16 bytes after the 16-byte header
            // moves the offset by 32.
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        // One read makes at most one Event, sent after all its records are handled, so the watches
        // are already up to date when the handler runs. Arming errors from handle reach the
        // handler before it.
        if (!paths.empty()) handler_(Event{std::move(paths)});
    }
}

}  // namespace arborix::examples
