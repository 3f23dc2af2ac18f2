#include "service/files/journal.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/utils/number_text.hpp"
#include "service/files/descriptor.hpp"
#include "service/files/files.hpp"
#include "service/files/files_messages.hpp"
#include "service/files/own_files.hpp"

namespace arborix::files {

using namespace detail;

namespace {

std::atomic<PublicationStepHook> publication_step_hook{nullptr};

}  // namespace

namespace detail {

void PublicationSteps::operator()() {
    if (const PublicationStepHook hook = publication_step_hook.load()) hook(done);
    ++done;
}

}  // namespace detail

namespace {

// Names go into a journal with '%', space, control bytes and DEL as "%XX", so
// that every line splits at its spaces whatever the names hold.
void append_encoded(std::string& text, std::string_view name) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '%') {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        } else {
            text += c;
        }
    }
}

std::optional<std::string> decode_name(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = 1; k <= 2; ++k) {
            const char c = text[i + k];
            value *= 16;
            if (c >= '0' && c <= '9')
                value += static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F')
                value += static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        name += static_cast<char>(value);
        i += 2;
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    return name;
}

constexpr std::string_view kJournalHeader = "arborix publication 1";
constexpr std::string_view kJournalEnd = "end";

}  // namespace

namespace detail {

std::optional<std::string> journal_text(std::span<const JournalEntry> entries, std::uint64_t limit) {
    std::string text(kJournalHeader);
    text += '\n';
    const auto append_number = [&text](std::uint64_t value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text.append(digits, end);
    };
    for (const JournalEntry& entry : entries) {
        if (text.size() > limit) return std::nullopt;
        text += entry.removal ? "remove " : "replace ";
        append_encoded(text, entry.target);
        text += ' ';
        if (entry.removal) {
            append_encoded(text, entry.backup);
        } else {
            append_encoded(text, entry.temporary);
            text += ' ';
            if (entry.backup.empty())
                text += '-';
            else
                append_encoded(text, entry.backup);
            text += ' ';
            append_number(static_cast<std::uint64_t>(entry.device));
            text += ' ';
            append_number(static_cast<std::uint64_t>(entry.inode));
        }
        text += '\n';
    }
    text += kJournalEnd;
    text += '\n';
    if (text.size() > limit) return std::nullopt;
    return text;
}

}  // namespace detail

namespace {

// The entries of a whole journal, or why it cannot be used: it is not in
// the form journal_text writes (a journal that does not end with its last
// line was never put in place by its writer), or it names as one of its own
// files (a temporary, a second name) a name of another form, or one name
// twice, which no writer does: such a journal is never followed, so a
// damaged or planted one cannot move a file of the folder over another.
std::expected<std::vector<JournalEntry>, std::string> parse_journal(std::string_view text) {
    const auto unreadable = [] { return std::unexpected(std::string(kJournalUnreadable)); };
    if (!text.starts_with(kJournalHeader) || !text.ends_with("\n")) return unreadable();
    std::vector<JournalEntry> entries;
    std::set<std::string> own_names;
    bool ended = false;
    std::size_t line_count = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line_count++ == 0) {
            if (line != kJournalHeader) return unreadable();
            continue;
        }
        if (ended) return unreadable();
        if (line == kJournalEnd) {
            ended = true;
            continue;
        }
        std::string_view words[7];
        std::size_t count = 0;
        for (std::string_view rest = line; !rest.empty();) {
            if (count == std::size(words)) return unreadable();
            const std::size_t space = rest.find(' ');
            words[count++] = rest.substr(0, space);
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        JournalEntry entry;
        if (count == 3 && words[0] == "remove") {
            auto target = decode_name(words[1]);
            auto backup = decode_name(words[2]);
            if (!target || !backup) return unreadable();
            entry = JournalEntry{true, std::move(*target), {}, std::move(*backup), 0, 0};
        } else if (count == 6 && words[0] == "replace") {
            auto target = decode_name(words[1]);
            auto temporary = decode_name(words[2]);
            std::optional<std::string> backup =
                words[3] == "-" ? std::optional<std::string>("") : decode_name(words[3]);
            const auto device = utils::parse_u64(words[4]);
            const auto inode = utils::parse_u64(words[5]);
            if (!target || !temporary || !backup || !device || !inode) return unreadable();
            entry = JournalEntry{false,
                                 std::move(*target),
                                 std::move(*temporary),
                                 std::move(*backup),
                                 static_cast<dev_t>(*device),
                                 static_cast<ino_t>(*inode)};
        } else {
            return unreadable();
        }
        const auto foreign = [](const std::string& name) {
            return std::unexpected(fmt::format(fmt::runtime(kJournalNamesForeignFile), display_path(name)));
        };
        if (!entry.removal &&
            (!is_own_name(entry.temporary, kTemporarySuffix) || !own_names.insert(entry.temporary).second))
            return foreign(entry.temporary);
        if ((entry.removal || !entry.backup.empty()) &&
            (!is_own_name(entry.backup, kBackupSuffix) || !own_names.insert(entry.backup).second))
            return foreign(entry.backup);
        entries.push_back(std::move(entry));
    }
    if (!ended) return unreadable();
    return entries;
}

bool is_file(const std::filesystem::path& path, dev_t device, ino_t inode) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

}  // namespace

namespace detail {

void undo_journal(const std::filesystem::path& folder, std::span<const JournalEntry> entries) {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::filesystem::path target = folder / entry->target;
        if (!entry->backup.empty() && name_exists(folder / entry->backup)) {
            const std::filesystem::path backup = folder / entry->backup;
            // Two names of one file (nothing renamed yet): rename does nothing.
            ::rename(backup.c_str(), target.c_str());
            if (name_exists(backup)) ::unlink(backup.c_str());
        } else if (!entry->removal && entry->backup.empty() && is_file(target, entry->device, entry->inode)) {
            ::unlink(target.c_str());
        }
        if (!entry->removal) {
            const std::filesystem::path temporary = folder / entry->temporary;
            if (is_file(temporary, entry->device, entry->inode)) ::unlink(temporary.c_str());
        }
    }
}

}  // namespace detail

namespace {

// The whole journal open as `fd`, `size` bytes long (at most
// kMaxJournalBytes): read to its end, or the system's reason.
std::expected<std::string, std::string> read_journal(int fd, std::uint64_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t got = ::pread(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(system_error_text(errno));
        // Cut short meanwhile: what is there is parsed, and refused if not whole.
        if (got == 0) break;
        at += static_cast<std::size_t>(got);
    }
    text.resize(at);
    return text;
}

// Why a journal's own files are not what its writer made, or none: each
// second name and temporary that is there must be a regular file (never a
// link, a folder or a device) on the folder's own file system, and a second
// name must be the earlier file of its own target: another name of the file
// still at the target (the link made before the renames), or the only name
// left of that file once the target went or became the new content. A
// second name that is another name of any other file (a user's file, another
// result, a file outside the folder) is refused, so that the undo never
// moves that file over the target.
std::optional<std::string> foreign_journal_file(const std::filesystem::path& folder,
                                                std::span<const JournalEntry> entries) {
    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0)
        return fmt::format(fmt::runtime(kJournalReadFailed), system_error_text(errno));
    // Whether `name` is there (`info`), and whether it is no regular file of the folder's file system.
    const auto look = [&](const std::string& name, struct stat& info) -> std::pair<bool, bool> {
        if (name.empty() || ::lstat((folder / name).c_str(), &info) != 0) return {false, false};
        return {true, !S_ISREG(info.st_mode) || info.st_dev != folder_info.st_dev};
    };
    const auto named = [](const std::string& name) {
        return fmt::format(fmt::runtime(kJournalNamesForeignFile), display_path(name));
    };
    for (const JournalEntry& entry : entries) {
        struct stat backup {};
        const auto [backup_there, backup_foreign] = look(entry.backup, backup);
        if (backup_foreign) return named(entry.backup);
        if (backup_there) {
            struct stat target {};
            const bool target_there = ::lstat((folder / entry.target).c_str(), &target) == 0;
            const bool same_file =
                target_there && target.st_dev == backup.st_dev && target.st_ino == backup.st_ino;
            const bool target_replaced = !target_there || (!entry.removal && target.st_dev == entry.device &&
                                                           target.st_ino == entry.inode);
            if (!same_file && !(target_replaced && backup.st_nlink == 1)) return named(entry.backup);
        }
        struct stat temporary {};
        if (!entry.removal && look(entry.temporary, temporary).second) return named(entry.temporary);
    }
    return std::nullopt;
}

// A journal that cannot be used, renamed so that it is never taken for one
// again ("arborix-unused-" + its own eight characters, or others when that
// name is taken, + ".journal"), and the line that says so.
constexpr std::string_view kSetAsidePrefix = "arborix-unused-";

bool is_set_aside_name(std::string_view name) {
    if (name.size() != kSetAsidePrefix.size() + kTemporaryRandomLength + kJournalSuffix.size() ||
        !name.starts_with(kSetAsidePrefix) || !name.ends_with(kJournalSuffix))
        return false;
    const std::string_view middle = name.substr(kSetAsidePrefix.size(), kTemporaryRandomLength);
    return middle.find_first_not_of(kNameCharacters) == std::string_view::npos;
}

void set_aside_journal(const std::filesystem::path& folder, const std::string& name,
                       const std::string& reason, const PublicationWait& wait) {
    const std::filesystem::path journal = folder / name;
    const std::string own = name.substr(kTemporaryPrefix.size(), kTemporaryRandomLength);
    int error = EEXIST;
    std::filesystem::path aside;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string random =
            attempt == 0 ? own : random_name("").substr(kTemporaryPrefix.size(), kTemporaryRandomLength);
        aside = folder / (std::string(kSetAsidePrefix) + random + std::string(kJournalSuffix));
        error = 0;
        if (::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            error = errno;
            // A file system without the no-replace form: the name was free just now.
            if ((error == EINVAL || error == ENOSYS) && !name_exists(aside))
                error = ::rename(journal.c_str(), aside.c_str()) == 0 ? 0 : errno;
        }
    }
    // Gone meanwhile: another reader of the folder set it aside and said so.
    if (error == ENOENT) return;
    if (error == 0) (void)sync_folder(folder);
    if (!wait.notice) return;
    const std::string shown = display_path(journal.string());
    if (error == 0) {
        const std::string now = display_path(aside.string());
        wait.notice(fmt::format(fmt::runtime(kJournalSetAside), shown, reason, now, now));
    } else {
        wait.notice(fmt::format(fmt::runtime(kJournalLeftInPlace), shown, reason, system_error_text(error)));
    }
}

// Takes the lock (flock) of `fd`, a journal or the folder itself, waiting
// while another live publication holds it; tells `wait.notice` once per
// folder (`told`) when the wait lasts.
LockWait wait_for_lock(int fd, const std::filesystem::path& folder, const PublicationWait& wait, bool& told) {
    const auto try_lock = [fd]() -> std::optional<LockWait> {
        while (true) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockWait::locked;
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return std::nullopt;
            return LockWait::unavailable;
        }
    };
    if (auto done = try_lock()) return *done;
    const WaitClock& clock = wait.clock;
    const auto started = clock.now ? clock.now() : std::chrono::nanoseconds(0);
    while (true) {
        if (wait.stop_requested && wait.stop_requested()) return LockWait::stopped;
        if (clock.pause)
            clock.pause(kWaitPollInterval);
        else
            std::this_thread::sleep_for(kWaitPollInterval);
        if (auto done = try_lock()) return *done;
        if (!told && clock.now && clock.now() - started >= kWaitNoticeAfter) {
            told = true;
            if (wait.notice)
                wait.notice(fmt::format(fmt::runtime(kAnotherRunWriting), display_path(folder.string())));
        }
    }
}

// The names in `folder` that this module gave: second names, journals and
// whether a journal set aside is there; nothing when the folder cannot be
// listed.
struct OwnNames {
    std::vector<std::string> backups;
    std::vector<std::string> journals;
    bool set_aside = false;
};

std::optional<OwnNames> own_names_in(const std::filesystem::path& folder) {
    OwnNames names;
    const bool listed = for_each_name(folder, [&](std::string_view name) {
        if (is_own_name(name, kBackupSuffix))
            names.backups.emplace_back(name);
        else if (is_own_name(name, kJournalSuffix))
            names.journals.emplace_back(name);
        else if (is_set_aside_name(name))
            names.set_aside = true;
    });
    if (!listed) return std::nullopt;
    return names;
}

}  // namespace

namespace detail {

FolderLock lock_folder(const std::filesystem::path& folder, const PublicationWait& wait, bool& told) {
    FolderLock lock{FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                    LockWait::unavailable};
    if (lock.file.fd >= 0) lock.state = wait_for_lock(lock.file.fd, folder, wait, told);
    return lock;
}

bool settle_locked_folder(const std::filesystem::path& folder, const PublicationWait& wait, bool& told) {
    auto listed_backups = own_names_in(folder);
    if (!listed_backups) return true;
    // Listed after the second names: a second name seen above was made after
    // its journal, so that journal is listed here (or gone, its publication over).
    auto listed_journals = own_names_in(folder);
    if (!listed_journals) return true;
    const std::vector<std::string> backups = std::move(listed_backups->backups);
    // In the order of their names, so that what is said comes in the same order every time.
    std::vector<std::string> names = std::move(listed_journals->journals);
    std::sort(names.begin(), names.end());
    // While a journal that could not be used is kept, so is every second name.
    bool keep_backups = listed_backups->set_aside || listed_journals->set_aside;
    const auto set_aside = [&](const std::string& name, const std::string& reason) {
        keep_backups = true;
        set_aside_journal(folder, name, reason, wait);
    };
    std::set<std::string> named;
    // The journals no live writer holds, each read whole before any is
    // followed: a name that two of them give as their own is in neither's hands.
    struct Held {
        std::string name;
        FileDescriptor file;
        std::expected<std::vector<JournalEntry>, std::string> entries;
    };
    std::vector<Held> held;
    for (const std::string& name : names) {
        const std::filesystem::path path = folder / name;
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        // A link, a FIFO or a folder under a journal's name is no journal of
        // ours: never followed or read, and said once (it is renamed).
        if (file.fd < 0) {
            if (errno == ELOOP) set_aside(name, std::string(kJournalNotRegularFile));
            continue;
        }
        struct stat info {};
        if (::fstat(file.fd, &info) != 0) continue;
        if (!S_ISREG(info.st_mode)) {
            set_aside(name, std::string(kJournalNotRegularFile));
            continue;
        }
        // Larger than any publication writes: no writer of ours holds it,
        // and it is never read.
        if (static_cast<std::uint64_t>(info.st_size) > kMaxJournalBytes) {
            keep_backups = true;
            if (names_file(path.string(), file.fd))
                set_aside_journal(folder, name, std::string(kJournalTooLarge), wait);
            continue;
        }
        // A live publication holds its journal until it is over.
        const LockWait locked = wait_for_lock(file.fd, folder, wait, told);
        if (locked == LockWait::stopped) return false;
        std::expected<std::vector<JournalEntry>, std::string> entries = std::unexpected(std::string());
        if (::fstat(file.fd, &info) != 0)
            entries =
                std::unexpected(fmt::format(fmt::runtime(kJournalReadFailed), system_error_text(errno)));
        else if (static_cast<std::uint64_t>(info.st_size) > kMaxJournalBytes)
            entries = std::unexpected(std::string(kJournalTooLarge));
        else if (auto text = read_journal(file.fd, static_cast<std::uint64_t>(info.st_size)); !text)
            entries = std::unexpected(fmt::format(fmt::runtime(kJournalReadFailed), text.error()));
        else
            entries = parse_journal(*text);
        if (entries)
            for (const JournalEntry& entry : *entries)
                if (!entry.backup.empty()) named.insert(entry.backup);
        if (locked != LockWait::locked || !names_file(path.string(), file.fd)) continue;
        held.push_back(Held{name, std::move(file), std::move(entries)});
    }
    // No name is the own file of two journals: neither can say whose it is.
    std::map<std::string, std::size_t> journals_naming;
    const auto own_files = [](const JournalEntry& entry) {
        std::vector<const std::string*> own;
        if (!entry.removal) own.push_back(&entry.temporary);
        if (!entry.backup.empty()) own.push_back(&entry.backup);
        return own;
    };
    for (const Held& journal : held)
        if (journal.entries)
            for (const JournalEntry& entry : *journal.entries)
                for (const std::string* name : own_files(entry)) ++journals_naming[*name];
    for (Held& journal : held) {
        if (!journal.entries) continue;
        std::optional<std::string> shared;
        for (const JournalEntry& entry : *journal.entries)
            for (const std::string* name : own_files(entry))
                if (!shared && journals_naming[*name] > 1) shared = *name;
        if (shared)
            journal.entries =
                std::unexpected(fmt::format(fmt::runtime(kJournalNamesSharedFile), display_path(*shared)));
    }
    for (Held& journal : held) {
        const std::filesystem::path path = folder / journal.name;
        auto& entries = journal.entries;
        if (entries)
            if (auto foreign = foreign_journal_file(folder, *entries))
                entries = std::unexpected(std::move(*foreign));
        // A journal that cannot be used is never followed: nothing is guessed.
        if (!entries) {
            if (names_file(path.string(), journal.file.fd)) set_aside(journal.name, entries.error());
            continue;
        }
        undo_journal(folder, *entries);
        (void)sync_folder(folder);
        ::unlink(path.c_str());
        (void)sync_folder(folder);
    }
    if (keep_backups) return true;
    for (const std::string& name : backups) {
        if (named.contains(name)) continue;
        const std::filesystem::path path = folder / name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(path.c_str());
    }
    return true;
}

std::expected<std::vector<FolderLock>, std::filesystem::path> lock_and_settle_folders(
    std::span<const std::filesystem::path> folders, const PublicationWait& wait) {
    struct Found {
        std::filesystem::path folder;
        FileDescriptor file;
    };
    std::map<std::pair<dev_t, ino_t>, Found> found;
    for (const std::filesystem::path& folder : folders) {
        FileDescriptor file(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (file.fd < 0 || ::fstat(file.fd, &info) != 0) continue;
        found.try_emplace({info.st_dev, info.st_ino}, Found{folder, std::move(file)});
    }
    std::vector<FolderLock> locks;
    for (auto& [identity, folder] : found) {
        bool told = false;
        const LockWait state = wait_for_lock(folder.file.fd, folder.folder, wait, told);
        if (state == LockWait::stopped || !settle_locked_folder(folder.folder, wait, told))
            return std::unexpected(folder.folder);
        locks.push_back(FolderLock{std::move(folder.file), state});
    }
    return locks;
}

void settle_folder(const std::filesystem::path& folder, const PublicationWait& wait) {
    bool told = false;
    // One at a time in a folder: a publication holds this lock from before
    // its journal until after its last second name is gone.
    const FolderLock lock = lock_folder(folder, wait, told);
    if (lock.state == LockWait::stopped) return;
    (void)settle_locked_folder(folder, wait, told);
}

int place_journal(OpenJournal& journal) {
    auto temporary =
        create_temporary(ReplaceTarget{(journal.folder / "journal").string(), std::nullopt}, false);
    if (!temporary) return EIO;
    if (const int error = write_all(temporary->file.fd, journal.text); error != 0) {
        ::unlink(temporary->path.c_str());
        return error;
    }
    if (::fsync(temporary->file.fd) != 0) {
        const int error = errno;
        ::unlink(temporary->path.c_str());
        return error;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = journal.folder / random_name(kJournalSuffix);
        if (::renameat2(AT_FDCWD, temporary->path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) !=
            0) {
            if (errno == EEXIST) continue;
            // A file system without the no-replace form: the name is random, and was free just now.
            if ((errno != EINVAL && errno != ENOSYS) || name_exists(candidate) ||
                ::rename(temporary->path.c_str(), candidate.c_str()) != 0) {
                const int error = errno;
                ::unlink(temporary->path.c_str());
                return error == 0 ? EEXIST : error;
            }
        }
        journal.path = candidate;
        journal.file = std::move(temporary->file);
        return 0;
    }
    ::unlink(temporary->path.c_str());
    return EEXIST;
}

}  // namespace detail

void set_publication_step_hook(PublicationStepHook hook) { publication_step_hook.store(hook); }

WaitClock steady_wait_clock() {
    return WaitClock{.now = [] { return std::chrono::steady_clock::now().time_since_epoch(); },
                     .pause = [](std::chrono::nanoseconds length) { std::this_thread::sleep_for(length); }};
}

void settle_publications(std::string_view path, const PublicationWait& wait) {
    if (has_nul(path)) return;
    const std::filesystem::path given{std::string(path)};
    settle_folder(folder_of(given), wait);
    std::error_code error;
    if (std::filesystem::is_symlink(given, error)) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(given, error);
        if (!error) settle_folder(folder_of(resolved), wait);
    }
}

}  // namespace arborix::files
