#include "service/files/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"
#include "service/files/descriptor.hpp"
#include "service/files/files_messages.hpp"
#include "service/files/journal.hpp"
#include "service/files/own_files.hpp"

namespace arborix::files {

using namespace detail;

namespace {

bool is_folder(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// The XDG_DOCUMENTS_DIR entry of "user-dirs.dirs": a quoted absolute path or
// "$HOME/..." (the form xdg-user-dirs writes); none when absent or unreadable.
std::optional<std::string> xdg_documents_entry(const std::string& home) {
    std::string config;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && *value == '/')
        config = value;
    else if (!home.empty())
        config = home + "/.config";
    else
        return std::nullopt;
    // Read like every other file: a FIFO or a device in its place is no list.
    const auto content = read_regular_file(config + "/user-dirs.dirs");
    if (!content) return std::nullopt;
    std::optional<std::string> entry;
    std::string_view rest = *content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::string_view text = utils::trim(line);
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (!text.starts_with(key)) continue;
        text.remove_prefix(key.size());
        if (text.size() < 2 || text.front() != '"' || text.back() != '"') continue;
        text = text.substr(1, text.size() - 2);
        if (text.starts_with("$HOME")) {
            if (home.empty()) continue;
            entry = home + std::string(text.substr(5));
        } else if (text.starts_with('/')) {
            entry = std::string(text);
        }
    }
    return entry;
}

}  // namespace

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

std::string display_path(std::string_view path) { return utils::utf8_lossy(path); }

namespace {

std::expected<ReplaceTarget, std::string> replace_target(std::string_view path) {
    if (has_nul(path) || path.empty())
        return std::unexpected(system_error_text(path.empty() ? ENOENT : EINVAL));
    ReplaceTarget target{std::string(path), std::nullopt};
    struct stat existing {};
    if (::lstat(target.path.c_str(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            // A link keeps linking: the file it names gets the new content.
            std::error_code error;
            const std::filesystem::path resolved = std::filesystem::canonical(target.path, error);
            if (error) return std::unexpected(error.message());
            target.path = resolved.string();
            if (::stat(target.path.c_str(), &existing) != 0) return std::unexpected(system_error_text(errno));
        }
        if (!S_ISREG(existing.st_mode)) return std::unexpected(std::string(kNotRegularFile));
        target.mode = existing.st_mode & 07777;
    }
    return target;
}

bool is_temporary_name(std::string_view name) { return is_own_name(name, kTemporarySuffix); }

std::string random_temporary_name() { return random_name(kTemporarySuffix); }

// Removes the temporary files in the target's folder that no writer holds:
// what a killed writer left behind. A live writer's file is locked and stays,
// and so is every name of another form. Files are opened without following
// links and without blocking.
void remove_abandoned_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = folder_of(target);
    (void)for_each_name(folder, [&](std::string_view name) {
        if (!is_temporary_name(name)) return;
        const std::filesystem::path path = folder / name;
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (file.fd < 0) return;
        struct stat info {};
        if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) return;
        if (names_file(path.string(), file.fd)) ::unlink(path.c_str());
    });
}

}  // namespace

namespace detail {

bool is_own_name(std::string_view name, std::string_view suffix) {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength + suffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(suffix))
        return false;
    const std::string_view middle = name.substr(kTemporaryPrefix.size(), kTemporaryRandomLength);
    return middle.find_first_not_of(kNameCharacters) == std::string_view::npos;
}

std::string random_name(std::string_view suffix) {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // No entropy yet: the process, the time and a counter still differ
        // between writers, and O_EXCL settles any collision.
        static std::atomic<std::uint64_t> counter{0};
        bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(::time(nullptr)) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    }
    std::string name(kTemporaryPrefix);
    for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) {
        name += kNameCharacters[bits % kNameCharacters.size()];
        bits /= kNameCharacters.size();
        if (bits == 0) bits = 0x2545F4914F6CDD1Dull * (i + 1);
    }
    name += suffix;
    return name;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Whether `path` still names the file open as `fd`.
bool names_file(const std::string& path, int fd) noexcept {
    struct stat open_file {};
    struct stat named {};
    if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return S_ISREG(named.st_mode) && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

bool name_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Flushes a folder's names to the disk; EINVAL: a file system that cannot
// flush folders, where there is nothing more to make durable.
int sync_folder(const std::filesystem::path& folder) {
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0) return errno;
    if (::fsync(directory.fd) != 0 && errno != EINVAL) return errno;
    return 0;
}

std::expected<Temporary, std::string> create_temporary(const ReplaceTarget& target, bool clean_folder) {
    const std::filesystem::path target_path(target.path);
    const std::filesystem::path folder = folder_of(target_path);
    if (clean_folder) remove_abandoned_temporaries(target_path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = folder / random_temporary_name();
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(system_error_text(errno));
        }
        Temporary temporary{candidate.string(), FileDescriptor(fd)};
        // Another writer's clean-up may have taken the new file before the
        // lock: then it is gone (or going), and another name is tried.
        struct stat info {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) continue;
        if (target.mode && ::fchmod(fd, *target.mode) != 0) {
            const int error = errno;
            ::unlink(temporary.path.c_str());
            return std::unexpected(system_error_text(error));
        }
        return temporary;
    }
    return std::unexpected(system_error_text(EEXIST));
}

}  // namespace detail

namespace {

// Flushes the temporary file and checks that its name still is this file:
// 0 when it may be renamed, else the errno to report (EEXIST when the name
// was taken by something else meanwhile).
int prepare_temporary(const std::string& path, int fd) noexcept {
    if (fd < 0) return EBADF;
    if (::fsync(fd) != 0) return errno;
    struct stat open_file {};
    struct stat named {};
    if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return errno;
    // Something else under the temporary's name (a link swapped in): refused.
    if (!S_ISREG(named.st_mode) || named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) return EEXIST;
    return 0;
}

// Renames the prepared temporary over the target and closes it; the
// temporary file is gone afterwards either way. Answers errno, 0 on success.
int install_temporary(Temporary& temporary, const std::string& target) {
    int error = prepare_temporary(temporary.path, temporary.file.fd);
    if (error == 0 && ::rename(temporary.path.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0 && names_file(temporary.path, temporary.file.fd)) ::unlink(temporary.path.c_str());
    if (const int closed = temporary.file.close(); error == 0) error = closed;
    return error;
}

std::expected<void, std::string> replace_content(std::string_view path, std::string_view content,
                                                 bool sync_folder) {
    auto target = replace_target(path);
    if (!target) return std::unexpected(std::move(target.error()));
    auto temporary = create_temporary(*target);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    if (const int error = write_all(temporary->file.fd, content); error != 0) {
        if (names_file(temporary->path, temporary->file.fd)) ::unlink(temporary->path.c_str());
        return std::unexpected(system_error_text(error));
    }
    if (const int error = install_temporary(*temporary, target->path); error != 0)
        return std::unexpected(system_error_text(error));
    if (sync_folder) {
        std::filesystem::path folder = std::filesystem::path(target->path).parent_path();
        if (folder.empty()) folder = ".";
        FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.fd < 0) return std::unexpected(system_error_text(errno));
        // EINVAL: a file system that cannot flush folders, where there is nothing more to make durable.
        if (::fsync(directory.fd) != 0 && errno != EINVAL) return std::unexpected(system_error_text(errno));
    }
    return {};
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::open(std::string_view path) {
    auto target = replace_target(path);
    if (!target) return std::unexpected(std::move(target.error()));
    auto temporary = create_temporary(*target);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    return StagedFile(std::move(target->path), std::move(temporary->path), std::move(temporary->file));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      size_(other.size_) {
    other.temporary_.clear();
    other.size_ = 0;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        file_ = std::move(other.file_);
        size_ = other.size_;
        other.temporary_.clear();
        other.size_ = 0;
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
    return rewrite_from(size_, bytes);
}

std::expected<void, std::string> StagedFile::rewrite_from(std::uint64_t offset, std::string_view bytes) {
    if (file_.fd < 0) return std::unexpected(system_error_text(EBADF));
    if (offset > size_) return std::unexpected(system_error_text(EINVAL));
    const auto at = static_cast<off_t>(offset);
    if (offset < size_ && ::ftruncate(file_.fd, at) != 0) return std::unexpected(system_error_text(errno));
    size_ = offset;
    if (::lseek(file_.fd, at, SEEK_SET) < 0) return std::unexpected(system_error_text(errno));
    if (const int error = write_all(file_.fd, bytes); error != 0) {
        // The content ends where it did: no part of these bytes stays.
        (void)::ftruncate(file_.fd, at);
        return std::unexpected(system_error_text(error));
    }
    size_ = offset + bytes.size();
    return {};
}

int StagedFile::prepare() noexcept {
    if (temporary_.empty()) return EBADF;
    return prepare_temporary(temporary_, file_.fd);
}

std::expected<void, std::string> StagedFile::commit() {
    if (temporary_.empty() || file_.fd < 0) return std::unexpected(system_error_text(EBADF));
    Temporary temporary{std::move(temporary_), std::move(file_)};
    temporary_.clear();
    if (const int error = install_temporary(temporary, target_); error != 0)
        return std::unexpected(system_error_text(error));
    return {};
}

void StagedFile::discard() noexcept {
    // Only a name that still is our file is removed: never what replaced it.
    if (!temporary_.empty() && file_.fd >= 0 && names_file(temporary_, file_.fd)) ::unlink(temporary_.c_str());
    (void)file_.close();
    temporary_.clear();
}

// --- sets ----------------------------------------------------------------------

StagedFileSet::~StagedFileSet() { discard(); }

void StagedFileSet::set_wait(PublicationWait wait) {
    std::lock_guard lock(mutex_);
    wait_ = std::move(wait);
}

std::expected<std::shared_ptr<StagedFile>, FileError> StagedFileSet::stage(std::string_view path) {
    auto target = replace_target(path);
    if (!target) return std::unexpected(FileError{std::string(path), std::move(target.error())});
    // A folder is cleaned of abandoned temporaries once per set: a run with
    // many files in one folder does not look at its own live ones again and again.
    std::string folder = folder_of(std::filesystem::path(target->path)).string();
    bool clean = false;
    PublicationWait wait;
    {
        std::lock_guard lock(mutex_);
        clean = cleaned_folders_.insert(folder).second;
        if (clean) wait = wait_;
    }
    // A publication a stopped writer left half done in the folder is undone
    // first: its temporaries and second names are still needed for that.
    if (clean) settle_folder(folder, wait);
    auto temporary = create_temporary(*target, clean);
    if (!temporary) return std::unexpected(FileError{std::string(path), std::move(temporary.error())});
    auto file = std::make_shared<StagedFile>(
        StagedFile(std::move(target->path), std::move(temporary->path), std::move(temporary->file)));
    std::lock_guard lock(mutex_);
    // The later content of a target staged twice wins.
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
        if (entry->file->target() == file->target()) {
            entry->file->discard();
            entries_.erase(entry);
            break;
        }
    entries_.push_back(Entry{std::string(path), file});
    return file;
}

std::expected<void, FileError> StagedFileSet::replace(std::string_view path, std::string_view content) {
    auto staged = stage(path);
    if (!staged) return std::unexpected(std::move(staged.error()));
    if (auto written = (*staged)->write(content); !written)
        return std::unexpected(FileError{std::string(path), std::move(written.error())});
    return {};
}

bool StagedFileSet::empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

std::optional<std::string> StagedFileSet::staging_path(std::string_view path) const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
        if (entry.shown == path) return entry.file->staging_path();
    return std::nullopt;
}

void StagedFileSet::remove(std::string_view path) {
    std::lock_guard lock(mutex_);
    removals_.emplace_back(path);
}

void StagedFileSet::discard() noexcept {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
        removals_.clear();
    }
    for (Entry& entry : entries) entry.file->discard();
}

std::expected<std::vector<std::string>, FileError> StagedFileSet::publish() {
    std::vector<Entry> entries;
    std::vector<std::string> removals;
    PublicationWait wait;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
        removals.swap(removals_);
        wait = wait_;
    }
    auto fail_with = [&](const std::string& shown, std::string error) {
        for (Entry& other : entries) other.file->discard();
        return std::unexpected(FileError{shown, std::move(error)});
    };
    auto fail = [&](const std::string& shown, int error) {
        return fail_with(shown, system_error_text(error));
    };
    // Every content whole on the disk and still under its name before the
    // first target changes.
    for (const Entry& entry : entries)
        if (const int error = entry.file->prepare(); error != 0) return fail(entry.shown, error);

    // One publication at a time in a folder: from here until its last second
    // name is gone, this one holds the lock of each of its folders, and first
    // settles under it whatever a stopped writer left there. Nothing of a
    // folder is looked at before its lock is held.
    std::vector<std::filesystem::path> folders;
    for (const Entry& entry : entries)
        folders.push_back(folder_of(std::filesystem::path(entry.file->target_)));
    for (const std::string& path : removals)
        if (!has_nul(path) && !path.empty()) folders.push_back(folder_of(std::filesystem::path(path)));
    auto held = lock_and_settle_folders(folders, wait);
    if (!held) {
        for (Entry& other : entries) other.file->discard();
        return std::unexpected(
            FileError{(held.error() / "").string(), std::string(kPublicationStopped), true});
    }

    // One journal per folder, in the order the folders come.
    std::vector<OpenJournal> journals;
    auto journal_of = [&](const std::filesystem::path& folder) -> OpenJournal& {
        for (OpenJournal& journal : journals)
            if (journal.folder == folder) return journal;
        journals.push_back(OpenJournal{folder, {}, {}, {}, FileDescriptor(-1)});
        return journals.back();
    };
    // The files staged, by identity where they exist and by path, which no removal may take.
    std::set<std::pair<dev_t, ino_t>> staged_files;
    std::set<std::string> staged_paths;
    for (const Entry& entry : entries) {
        const StagedFile& file = *entry.file;
        const std::filesystem::path target(file.target_);
        JournalEntry line{false,
                          target.filename().string(),
                          std::filesystem::path(file.temporary_).filename().string(),
                          {},
                          0,
                          0};
        struct stat info {};
        if (::fstat(file.file_.fd, &info) != 0) return fail(entry.shown, errno);
        line.device = info.st_dev;
        line.inode = info.st_ino;
        struct stat existing {};
        if (::lstat(file.target_.c_str(), &existing) == 0) {
            // Anything but a file there makes the rename fail, and stays as it is.
            if (S_ISREG(existing.st_mode)) line.backup = random_name(kBackupSuffix);
            staged_files.emplace(existing.st_dev, existing.st_ino);
        }
        staged_paths.insert(std::filesystem::absolute(target).lexically_normal().string());
        journal_of(folder_of(target)).entries.push_back(std::move(line));
    }
    std::vector<std::string> removed;
    for (const std::string& path : removals) {
        if (has_nul(path) || path.empty()) continue;
        struct stat existing {};
        if (::lstat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) continue;
        const std::filesystem::path target(path);
        if (staged_files.contains({existing.st_dev, existing.st_ino}) ||
            !staged_paths.insert(std::filesystem::absolute(target).lexically_normal().string()).second)
            continue;
        staged_files.emplace(existing.st_dev, existing.st_ino);
        journal_of(folder_of(target))
            .entries.push_back(
                JournalEntry{true, target.filename().string(), {}, random_name(kBackupSuffix), 0, 0});
        removed.push_back(path);
    }

    // A journal is read whole by whoever settles its folder: none is larger
    // than what a reader takes, so a larger one is never a live writer's.
    for (OpenJournal& journal : journals) {
        auto text = journal_text(journal.entries);
        if (!text) return fail_with((journal.folder / "").string(), std::string(kJournalTooLargeToWrite));
        journal.text = std::move(*text);
    }

    PublicationSteps step;
    // Undoes what is done so far and drops the journals: every target as it was.
    auto roll_back = [&](const std::string& shown, int error) {
        for (OpenJournal& journal : journals) {
            if (journal.path.empty()) continue;
            undo_journal(journal.folder, journal.entries);
            (void)sync_folder(journal.folder);
            ::unlink(journal.path.c_str());
            (void)sync_folder(journal.folder);
        }
        return fail(shown, error);
    };
    const auto shown_of = [&](const OpenJournal& journal, const JournalEntry& line) {
        return (journal.folder / line.target).string();
    };
    // The journals first, then the second names of the earlier files: a
    // stop from here on is undone by whoever opens the folder next.
    for (OpenJournal& journal : journals) {
        if (const int error = place_journal(journal); error != 0)
            return roll_back((journal.folder / "").string(), error);
        step();
    }
    for (OpenJournal& journal : journals) {
        for (const JournalEntry& line : journal.entries) {
            if (line.removal || line.backup.empty()) continue;
            const std::filesystem::path target = journal.folder / line.target;
            const std::filesystem::path backup = journal.folder / line.backup;
            if (::link(target.c_str(), backup.c_str()) != 0) {
                const int error = errno;
                // Where no link can be made, the earlier file itself moves aside.
                const bool no_links =
                    error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
                if (!no_links || ::rename(target.c_str(), backup.c_str()) != 0)
                    return roll_back(shown_of(journal, line), no_links ? errno : error);
            }
            step();
        }
        if (const int error = sync_folder(journal.folder); error != 0)
            return roll_back((journal.folder / "").string(), error);
    }
    for (OpenJournal& journal : journals)
        for (const JournalEntry& line : journal.entries) {
            const std::filesystem::path target = journal.folder / line.target;
            const std::filesystem::path from = line.removal ? target : journal.folder / line.temporary;
            const std::filesystem::path to = line.removal ? journal.folder / line.backup : target;
            if (::rename(from.c_str(), to.c_str()) != 0) return roll_back(shown_of(journal, line), errno);
            step();
        }
    // The journal's removal is the moment the folder's new set counts.
    for (OpenJournal& journal : journals) {
        if (const int error = sync_folder(journal.folder); error != 0)
            return roll_back((journal.folder / "").string(), error);
        ::unlink(journal.path.c_str());
        (void)sync_folder(journal.folder);
        (void)journal.file.close();
        step();
    }
    for (const OpenJournal& journal : journals)
        for (const JournalEntry& line : journal.entries)
            if (!line.backup.empty()) {
                ::unlink((journal.folder / line.backup).c_str());
                step();
            }
    int first_error = 0;
    const Entry* failed = nullptr;
    for (Entry& entry : entries) {
        entry.file->temporary_.clear();
        if (const int error = entry.file->file_.close(); error != 0 && first_error == 0) {
            first_error = error;
            failed = &entry;
        }
    }
    if (failed) return std::unexpected(FileError{failed->shown, system_error_text(first_error)});
    return removed;
}

std::expected<void, std::string> replace_file_content(std::string_view path, std::string_view content) {
    return replace_content(path, content, false);
}

std::expected<void, std::string> replace_file_content_durably(std::string_view path,
                                                              std::string_view content) {
    return replace_content(path, content, true);
}

std::expected<void, FolderError> create_parent_folders(std::string_view path) {
    const std::filesystem::path folder = std::filesystem::path(std::string(path)).parent_path();
    if (folder.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(FolderError{display_path(folder.string()), error.message()});
    return {};
}

std::expected<FileDescriptor, std::string> open_regular_file(std::string_view path, std::uint64_t limit) {
    if (has_nul(path)) return std::unexpected(system_error_text(EINVAL));
    const std::string path_text(path);
    // Without blocking: a FIFO is refused below instead of waiting for a writer.
    FileDescriptor file(::open(path_text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) return std::unexpected(system_error_text(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(system_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegularFile));
    if (static_cast<std::uint64_t>(info.st_size) > limit) return std::unexpected(std::string(kTooLarge));
    return file;
}

std::expected<std::string, std::string> read_regular_file(std::string_view path) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    struct stat info {};
    if (::fstat(file->fd, &info) != 0) return std::unexpected(system_error_text(errno));

    std::string text;
    if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(file->fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (text.size() + static_cast<std::size_t>(got) > kMaxReadBytes)
            return std::unexpected(std::string(kTooLarge));
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::optional<std::string> utf8_failure(std::string_view text) {
    if (utils::is_valid_utf8(text)) return std::nullopt;
    std::size_t pos = 0;
    std::size_t bad = text.size();
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!utils::decode_utf8(text, pos)) {
            bad = start;
            break;
        }
    }
    std::size_t line = 1;
    for (std::size_t i = 0; i < bad; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
    return fmt::format("{} (first invalid byte on line {})", kNotUtf8, line);
}

std::expected<std::string, std::string> read_regular_text_file(std::string_view path) {
    auto text = read_regular_file(path);
    if (!text) return text;
    if (!utils::is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
    return text;
}

std::expected<AppendFile, std::string> AppendFile::open(std::string_view path) {
    auto file = open_for_writing(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!file) return std::unexpected(system_error_text(file.error()));
    return AppendFile(std::move(*file));
}

std::expected<void, std::string> AppendFile::write(std::string_view bytes) {
    if (file_.fd < 0) return std::unexpected(system_error_text(EBADF));
    if (const int error = write_all(file_.fd, bytes); error != 0)
        return std::unexpected(system_error_text(error));
    return {};
}

std::expected<void, std::string> AppendFile::close() {
    if (const int error = file_.close(); error != 0) return std::unexpected(system_error_text(error));
    return {};
}

std::optional<std::string> user_documents_folder() {
    const char* home_value = std::getenv("HOME");
    const std::string home = home_value != nullptr ? home_value : "";
    if (auto documents = xdg_documents_entry(home); documents && is_folder(*documents)) return documents;
    if (is_folder(home)) return home;
    return std::nullopt;
}

}  // namespace arborix::files