// The files this module makes in a user's folder and the few steps on them
// that staging (files.cpp) and the publication journals (journal.cpp) share:
// the names of its own files, listing a folder, telling whether a name still
// is an open file, flushing a folder, and the temporary file beside a target.
// Internal to service/files: nothing outside the module includes it.
//
// Ownership: nothing is kept between calls; a Temporary owns its descriptor.
// Threads: any thread. Cost: a system call or a folder listing per call.
// Failure: errno values or the system's error texts, as each says.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/files/descriptor.hpp"
#include "service/files/files.hpp"

namespace arborix::files::detail {

// Where new content for `path` goes: the file itself, or the file a link
// names, and the mode of the file it replaces (none for a new file).
struct ReplaceTarget {
    std::string path;
    std::optional<mode_t> mode;
};

// Temporary names: ".arborix-" + eight letters or digits + ".tmp", the same
// length whatever the target is called.
constexpr std::string_view kTemporaryPrefix = ".arborix-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomLength = 8;
static_assert(kTemporaryPrefix.size() + kTemporaryRandomLength + kTemporarySuffix.size() ==
              kTemporaryNameLength);
constexpr std::string_view kNameCharacters = "abcdefghijklmnopqrstuvwxyz0123456789";

// A publication's journal and the second names of earlier files: the same
// form with their own endings, which the clean-up of temporaries leaves alone.
constexpr std::string_view kJournalSuffix = ".journal";
constexpr std::string_view kBackupSuffix = ".old";

// Whether `name` is ".arborix-" + eight letters or digits + `suffix`.
bool is_own_name(std::string_view name, std::string_view suffix);
// ".arborix-" + eight random letters or digits + `suffix`.
std::string random_name(std::string_view suffix);

// The folder of `target` ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& target);

// Calls `fn` with each name in `folder` ("." and ".." left out), straight
// from the folder's entries: a folder of results may hold many thousands of
// files, of which only the few of this module's own form are looked at
// further. False when the folder cannot be listed.
template <class F>
bool for_each_name(const std::filesystem::path& folder, F&& fn) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") fn(name);
    }
    ::closedir(listing);
    return true;
}

// Whether `path` still names the file open as `fd`.
bool names_file(const std::string& path, int fd) noexcept;
// Whether anything is under `path` (a link is not followed).
bool name_exists(const std::filesystem::path& path);
// Flushes a folder's names to the disk; EINVAL: a file system that cannot
// flush folders, where there is nothing more to make durable.
int sync_folder(const std::filesystem::path& folder);

// A new empty file of our own next to the target, taken with O_EXCL and
// O_NOFOLLOW so that nothing else is overwritten or followed, locked for as
// long as it is written, with the replaced file's permissions.
struct Temporary {
    std::string path;
    FileDescriptor file;
};
// With `clean_folder`, the temporaries nobody holds any more are removed
// from the folder first.
std::expected<Temporary, std::string> create_temporary(const ReplaceTarget& target, bool clean_folder = true);

}  // namespace arborix::files::detail
