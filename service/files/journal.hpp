// The journal of a publication (StagedFileSet::publish): what it writes
// beside the files of a folder before the first of them changes, how a
// publication stopped midway is undone from it, and what becomes of a journal
// that cannot be used. Internal to service/files: the public side is
// settle_publications, PublicationWait and StagedFileSet in files.hpp.
//
// Format. A journal is a file ".arborix-{eight letters or digits}.journal"
// in the folder of its files, lines of bytes each ending "\n":
//
//   arborix publication 1
//   replace {target} {temporary} {second name or -} {device} {inode}
//   remove {target} {second name}
//   end
//
// one "replace" or "remove" line per file of the publication in that folder,
// in the order of its renames. Every name is a bare name in the journal's
// folder, written with '%', space, control bytes and DEL as "%XX" (upper-case
// hexadecimal), so that a line splits at its spaces whatever the names hold.
// A temporary is ".arborix-{eight}.tmp", a second name ".arborix-{eight}.old";
// {device} and {inode} are those of the new content (the temporary's file),
// in decimal. A journal is at most kMaxJournalBytes long. It is written to a
// temporary file, flushed and renamed under its journal name (never over
// another); the second names are made and the folder flushed before the
// first rename. Its writer holds a lock (flock) on it until the publication
// is over, and its removal, flushed, is the moment the new set counts.
//
// One at a time. A publication holds the folder's lock (FolderLock) from
// before its journal is written until its last second name is gone, and
// settles the folder first; whoever else settles the folder (the next set
// staged there, a reader) takes the same lock, so a live publication is
// waited for, and is never met halfway.
//
// Recovery. Whoever settles the folder reads every journal there, each under
// its own lock (held by a live writer where the folder's lock cannot be had),
// and undoes it: in the reverse order of its lines, a second name that
// is there goes back over its target, a target without a second name that is
// the new content (its device and inode) goes, a temporary that is the new
// content goes; then the journal is removed. Each step looks at what is
// there, so an undo stopped and undone again ends the same. Second names that
// no journal names (a writer stopped after its journal's removal) are
// removed afterwards.
//
// Setting aside. A journal is never followed when it is no regular file (a
// link, a FIFO or a folder under a journal's name), is not in the form above
// (a missing "end" line: never put in place whole), is larger than
// kMaxJournalBytes (refused from its size, without being read), names one of
// its own files (a temporary or second name) twice or names one that another
// journal of the folder names too, names as one of them anything other than a
// regular file of that name form on the folder's file system, or names as a
// second name a file that is not the earlier file of its target: a second
// name is used only while it is another name of the file at the target (the
// link made before the renames) or, once the target went or became the new
// content, that earlier file's only name (a link count of 1). Such a
// journal is renamed "arborix-unused-{eight}.journal" with one line to the
// reader (kJournalSetAside, or kJournalLeftInPlace when it cannot be
// renamed), nothing it names is touched, and while such a file is in the
// folder its second names are kept as well.
//
// Ownership: an OpenJournal owns its locked descriptor until closed. Threads:
// any thread; what coordinates writers and readers of one folder is on the
// disk (the locks), not in memory. Cost: a folder listing per settling, and
// per journal one read of at most kMaxJournalBytes. Failure: errno values
// (place_journal); settle_folder reports only through its PublicationWait.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/files/descriptor.hpp"
#include "service/files/files.hpp"
#include "service/files/files_messages.hpp"

namespace arborix::files::detail {

// One change on the disk done: the test hook (set_publication_step_hook),
// when there is one, sees it.
struct PublicationSteps {
    std::size_t done = 0;
    void operator()();
};

// One line of a journal: a target (a name in the journal's folder), given
// new content (its temporary's name and file) or taken away, and the second
// name of its earlier file (empty: there was none).
struct JournalEntry {
    bool removal = false;
    std::string target;
    std::string temporary;
    std::string backup;
    dev_t device = 0;
    ino_t inode = 0;
};

// The journal of `entries`; none once it would be larger than `limit`
// bytes (what is built so far is dropped).
std::optional<std::string> journal_text(std::span<const JournalEntry> entries,
                                        std::uint64_t limit = kMaxJournalBytes);

// Gives every target of a journal its earlier file back, whatever step its
// publication reached: a second name that is there goes back over the
// target; a target that had none and now is the new content goes; the new
// content's temporary goes. Each step looks at what is there, so undoing
// twice (a stop during the undo) ends the same.
void undo_journal(const std::filesystem::path& folder, std::span<const JournalEntry> entries);

// How a wait for a lock ended: taken, not to be had on this file system
// (the caller goes on without it), or given up at the caller's stop.
enum class LockWait { locked, unavailable, stopped };

// The folder's own lock (flock on the folder, opened read-only), held by a
// publication from before its journal is written until its last second name
// is gone, and by whoever settles the folder: one of them at a time, in every
// process and thread (each takes it through a descriptor of its own).
// Waiting for it is said and stopped as `wait` says (PublicationWait), once
// per `told`. It is let go when `file` closes.
struct FolderLock {
    FileDescriptor file;
    LockWait state = LockWait::unavailable;
};
FolderLock lock_folder(const std::filesystem::path& folder, const PublicationWait& wait, bool& told);

// Settles a folder whose lock the caller holds (or could not have): undoes
// the journals that no live writer holds, waiting for the live ones, sets
// aside those that cannot be used, and removes the second names no journal
// names (what a writer stopped after its journal's removal left). False when
// `wait` stopped a wait, with the folder as it is.
bool settle_locked_folder(const std::filesystem::path& folder, const PublicationWait& wait, bool& told);

// settle_locked_folder under the folder's lock, taken and let go here.
void settle_folder(const std::filesystem::path& folder, const PublicationWait& wait);

// The locks of `folders` (each folder once, however its path is spelled),
// taken in the order of the folders' identities (device, inode), the same in
// every process, so that two publications sharing folders never hold one
// each while waiting for the other's; each folder is settled once its lock is
// held. A folder that cannot be opened is left out (the publication's own
// steps there report it). When `wait` stopped a wait: the folder waited for,
// and no lock is held.
std::expected<std::vector<FolderLock>, std::filesystem::path> lock_and_settle_folders(
    std::span<const std::filesystem::path> folders, const PublicationWait& wait);

// A journal being written: its own locked file, put in place under a
// journal name of its own.
struct OpenJournal {
    std::filesystem::path folder;
    std::vector<JournalEntry> entries;
    // What is written: journal_text(entries).
    std::string text;
    std::filesystem::path path;
    FileDescriptor file{-1};
};

// Writes journal.text to a new journal in journal.folder, flushed and locked
// (journal.path and journal.file are set); answers errno, 0 on success.
int place_journal(OpenJournal& journal);

}  // namespace arborix::files::detail
