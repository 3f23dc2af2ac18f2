// Files on disk as the back end writes and reads them for the user: replacing
// a file's whole content atomically, at once or written in pieces (a
// StagedFile), appending to a file, creating the folders of a path, reading a
// regular file as UTF-8 text, and the user's Documents folder.
//
// Ownership: nothing is kept between calls, except that an AppendFile or a
// StagedFile owns its open descriptor (and a StagedFile its temporary file)
// until it is closed, committed or destroyed, and a StagedFileSet its staged
// files until it publishes or drops them. Threads: any thread; two
// calls on the same file at once are not coordinated (each writer owns its
// files). Cost: one open and close per call and the bytes themselves.
// Failure: the operating system's error text (not a message; callers wrap it),
// "not a regular file", the size limit's text (kTooLarge) and "stream did not
// contain valid UTF-8".
//
// Paths may name anything. Files are opened without blocking, so a FIFO never
// hangs the caller: a reader refuses everything that is not a regular file
// before a byte is read (a FIFO, /dev/zero, a folder), and an append to a FIFO
// without a reader fails at once. Every file read whole is bounded by
// kMaxReadBytes, checked on the file's size before any memory is taken and
// again while reading (a file that grows meanwhile).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/files/descriptor.hpp"
#include "service/files/files_messages.hpp"

namespace arborix::files {

inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The most bytes a file read whole may hold: far above any workspace, data
// file or mesh the program is meant for, and low enough that what the reading
// and parsing of such a file needs fits in the memory of an ordinary machine.
// Readers that stream a file (the OBJ reader) keep to it as well.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{512} << 20;
inline constexpr std::string_view kTooLarge = "file larger than 512 MiB (the limit for files read)";

// The text of an operating system error number ("No such file or directory").
std::string system_error_text(int error_number);

// A path as it appears in messages: invalid UTF-8 sequences replaced by U+FFFD.
std::string display_path(std::string_view path);

// Replaces the file's whole content: the text goes to a new file in the same
// folder, which is then renamed over the path, so a reader sees the old
// content or the new, never a part, and a failure leaves the old file whole.
// A link keeps linking (the file it names gets the content); the replaced
// file's permissions carry over. A path that names something other than a
// regular file is refused ("not a regular file").
std::expected<void, std::string> replace_file_content(std::string_view path, std::string_view content);
// As replace_file_content, and then the folder is flushed to the disk as well,
// so that after a crash or power loss the path names the new content, not the
// old one or nothing: for files the user keeps (documents, settings, window
// state, the examples' records). Output files of runs take the plain form
// (one folder flush per output file would slow every run). A folder flush
// that fails is reported although the content is in place.
std::expected<void, std::string> replace_file_content_durably(std::string_view path,
                                                              std::string_view content);

// A file whose new content is written in pieces and replaces the target whole
// at the end: for results written while a run goes on. The pieces go to a new
// file in the target's folder, created with O_CREAT|O_EXCL|O_NOFOLLOW under a
// short name of fixed length (kTemporaryNameLength bytes: ".arborix-", eight
// random letters or digits, ".tmp"), so that any target name the file system
// takes has a temporary beside it. Every write, cut and flush goes through
// the descriptor taken at the creation; the temporary is never opened again
// by its name, and commit() renames it over the target only while that name
// still is the file written (a link or another file swapped in meanwhile is
// refused, never written through). Until then the target keeps its earlier
// content, whatever happens to the writer (a kill, a crash, a full disk).
// Dropping a StagedFile that was not committed removes its temporary file.
//
// A live writer holds a lock (flock) on its temporary file; opening one
// removes the temporary files in the target's folder that nobody holds any
// more (what killed writers left), so they never pile up.
//
// Like replace_file_content: a link keeps linking, the replaced file's
// permissions carry over, and a target that is no regular file is refused
// ("not a regular file"). Failures are the operating system's error texts.
inline constexpr std::size_t kTemporaryNameLength = 21;

class StagedFile {
  public:
    static std::expected<StagedFile, std::string> open(std::string_view path);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // The file the content is for (a link resolved to the file it names).
    const std::string& target() const { return target_; }
    // The temporary file, for inspection only (writes go through the
    // descriptor); empty once committed or discarded.
    const std::string& staging_path() const { return temporary_; }
    // The bytes of the new content so far.
    std::uint64_t size() const { return size_; }

    // Writes all bytes at the end of the new content. On failure the content
    // is cut back to what it was before the call, so it never ends in a part.
    std::expected<void, std::string> write(std::string_view bytes);
    // Cuts the new content at `offset` (at most size()) and writes `bytes`
    // there; on failure the content ends at `offset`.
    std::expected<void, std::string> rewrite_from(std::uint64_t offset, std::string_view bytes);
    // Flushes the new content to the disk and renames it over the target.
    // On failure the temporary file is removed and the target stays as it was.
    std::expected<void, std::string> commit();
    // Removes the temporary file; the target stays as it was.
    void discard() noexcept;

  private:
    friend class StagedFileSet;
    StagedFile(std::string target, std::string temporary, FileDescriptor file)
        : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}
    // Flushes the content and checks that the temporary's name still is this
    // file; answers errno (0 when ready to rename).
    int prepare() noexcept;
    std::string target_;
    std::string temporary_;
    FileDescriptor file_;
    std::uint64_t size_ = 0;
};

// How a reader of a folder of results, or a set of files staged or published
// there, meets what other runs do in that folder (settle_publications,
// StagedFileSet): one of them at a time holds the folder's lock (flock on the
// folder itself), a publication from before its journal until its last
// second name is gone, so that no two publications in one folder ever
// interleave and no reader meets one halfway.
//
// - A live publication (another run putting its files in place) is waited
//   for, however long that run lives; once the wait has lasted
//   kWaitNoticeAfter, `notice` is told once per folder ("Another Arborix run
//   is writing its results to '{folder}'; waiting for it to finish"). While
//   waiting, `stop_requested` is asked at every try of the lock: true ends
//   the wait at once and leaves the folder as it is (the caller is stopping).
// - A journal that cannot be used is never followed, and `notice` is told
//   what became of it: one that is not in the form this module writes, that
//   is larger than kMaxJournalBytes (refused from its size, without being
//   read), that is no regular file (a link, a FIFO or a folder under a
//   journal's name), that names as one of its own files (a second name or a
//   temporary) anything other than a regular file of this module's own name
//   form in the journal's folder or a name another journal there names too,
//   or whose second name is not the earlier file of its target (another name
//   of the file at the target, or that earlier file's only name once the
//   target went or became the new content). Such a journal is renamed
//   "arborix-unused-{eight letters or digits}.journal" (left in place when
//   that fails) and nothing it names is touched; while such a file is in the
//   folder, the folder's second names (".old") are kept as well, since one
//   of them may be the only copy of an earlier file.
//
// The clock is injectable so that tests advance time instead of waiting.
struct WaitClock {
    // The time now, from any fixed origin.
    std::function<std::chrono::nanoseconds()> now;
    // A pause before the lock is tried again.
    std::function<void(std::chrono::nanoseconds)> pause;
};
// The steady clock and a real sleep.
WaitClock steady_wait_clock();

struct PublicationWait {
    // One line at a time; none: nothing is said.
    std::function<void(std::string_view line)> notice;
    // None: the wait ends only with the other run's publication.
    std::function<bool()> stop_requested;
    WaitClock clock = steady_wait_clock();
};

// The new contents of the files of one run, put in place together at its end
// or not at all, and the files of an earlier run that this one replaces by
// nothing (remove()), taken away in the same publication.
//
// publish() flushes and checks every content, then takes the lock of each of
// its folders (waiting for another run's publication there as the first
// stage() does, with the set's PublicationWait: a stop ends the wait, drops
// every content and answers a FileError with `stopped`), settles what a
// stopped writer left there, then writes a journal beside the files of each
// folder (".arborix-", eight
// letters or digits, ".journal"; flushed, and the folder flushed, before the
// first rename) that names every target, its new content and the second name
// under which its earlier file stays until every rename is done (".arborix-",
// eight letters or digits, ".old": a hard link, or the file itself moved
// where no link can be made). A
// failed rename gives every target its earlier file back; a publication
// stopped at any moment (a kill, a power cut) is undone by the next set that
// stages a file in that folder, or by settle_publications(): either way the
// files of the folder are the whole earlier set or the whole new one (see
// PublicationWait for a live publication met there and a journal that
// cannot be used). A publication whose journal of a folder would be larger
// than kMaxJournalBytes is refused before any target changes. The
// journal's removal, flushed, is the moment the new set counts. Folders are
// settled one after another, so files of one run in two folders may be of
// two runs after a stop, each folder's set whole. A target staged twice
// keeps the later content. Dropping the set without publishing discards
// every content.
//
// Ownership: the set shares each StagedFile with the writer that fills it;
// writers must be done when publish() is called, and done or told to drop
// what they hold when discard() is called or the set goes: a StagedFile
// discarded answers every later write with EBADF ("Bad file descriptor"). Threads: stage, remove,
// publish and discard may be called from any thread (one lock); a StagedFile
// itself is used by one writer at a time. A live publication holds a lock
// (flock) on its journal; one left by a killed writer is free. Cost: per file
// one flush, one link and one rename, per folder a journal and two folder
// flushes at the publication. Failure: the target's path (as given) and the
// operating system's error text.
struct FileError {
    std::string path;
    std::string error;
    // A publication given up at the caller's stop while it waited for another
    // run's publication in its folder (`path`, with a trailing "/"): nothing
    // was put in place and every content was dropped; the caller is stopping.
    bool stopped = false;
};

class StagedFileSet {
  public:
    StagedFileSet() = default;
    StagedFileSet(const StagedFileSet&) = delete;
    StagedFileSet& operator=(const StagedFileSet&) = delete;
    ~StagedFileSet();

    // How the first stage() in each folder settles that folder and how
    // publish() waits for the folders' locks (the default: silent, never
    // stopped, the steady clock).
    void set_wait(PublicationWait wait);
    // Starts the new content of `path` (an empty temporary beside its target).
    std::expected<std::shared_ptr<StagedFile>, FileError> stage(std::string_view path);
    // Stages `path` with the whole `content`.
    std::expected<void, FileError> replace(std::string_view path, std::string_view content);
    // Takes the file at `path` away at the publication, unless the set
    // stages that same file: for a file that an earlier run wrote and this
    // one does not. Only a regular file is removed (a link, a folder or a
    // missing file stays as it is).
    void remove(std::string_view path);
    // Puts every staged content in place and takes away the removed files, or
    // does none of it (see above); answers the removed paths (as given to
    // remove) that named a file. The set is empty afterwards either way.
    std::expected<std::vector<std::string>, FileError> publish();
    // Drops every staged content; the targets stay as they were.
    void discard() noexcept;
    // Whether anything is staged.
    bool empty() const;
    // The temporary file of the content staged for `path` (as given to
    // stage), for inspection only; none when nothing is staged for it.
    std::optional<std::string> staging_path(std::string_view path) const;

  private:
    struct Entry {
        std::string shown;
        std::shared_ptr<StagedFile> file;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::string> removals_;
    std::set<std::string> cleaned_folders_;
    PublicationWait wait_;
};

// Undoes a publication that a killed or cut-off writer left half done in the
// folder of `path` (and of the file a link at `path` names), waiting for a
// live one to end first: for readers of a run's files, so that they read the
// earlier set whole rather than a mix. Also removes second names that no
// journal holds any more. What `wait` is told is described at
// PublicationWait; other failures are not reported (the reader's own open
// reports what it finds).
void settle_publications(std::string_view path, const PublicationWait& wait = {});

// For tests only: called with 0, 1, 2, ... after each change on the disk that
// a publication makes (the journal in place, each second name, each rename
// and removal, the journal's removal, each second name removed), so that a
// test can stop a writer between any two of them. None by default.
using PublicationStepHook = void (*)(std::size_t step);
void set_publication_step_hook(PublicationStepHook hook);

// Creates the folder holding `path` with every missing ancestor; nothing to
// do for a path without a folder part. Answers (folder, error text) on failure.
struct FolderError {
    std::string folder;
    std::string error;
};
std::expected<void, FolderError> create_parent_folders(std::string_view path);

// Opens `path` for reading when it names a regular file of at most `limit`
// bytes (a link is followed), without blocking on a FIFO: for readers that
// read the file themselves, a block at a time. Fails with the system's text,
// "not a regular file" or kTooLarge (whose text names kMaxReadBytes; a reader
// given another limit words its own refusal).
std::expected<FileDescriptor, std::string> open_regular_file(std::string_view path,
                                                             std::uint64_t limit = kMaxReadBytes);

// The whole file's bytes when it is a regular file of at most kMaxReadBytes.
std::expected<std::string, std::string> read_regular_file(std::string_view path);

// The whole file as text when it is a regular file holding UTF-8 (a
// byte-order mark stays the first character).
std::expected<std::string, std::string> read_regular_text_file(std::string_view path);

// Why `text` is not UTF-8, naming the line of the first bad byte ("stream did
// not contain valid UTF-8 (first invalid byte on line {})", lines ending at
// CR LF, CR or LF), or none when it is: for files read line by line by the
// user's eye, such as data files, read with read_regular_file.
std::optional<std::string> utf8_failure(std::string_view text);

// A file open for appending; writes go to its end.
class AppendFile {
  public:
    // Opens the file, creating it when missing (existing content stays).
    static std::expected<AppendFile, std::string> open(std::string_view path);

    AppendFile(AppendFile&& other) noexcept = default;
    AppendFile& operator=(AppendFile&& other) noexcept = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile() = default;

    // Writes all bytes; bytes written before a failure stay in the file.
    std::expected<void, std::string> write(std::string_view bytes);
    // Closes the file, answering the failure a delayed write reports.
    std::expected<void, std::string> close();

  private:
    explicit AppendFile(FileDescriptor file) : file_(std::move(file)) {}
    FileDescriptor file_;
};

// The user's Documents folder: the XDG documents folder (XDG_DOCUMENTS_DIR of
// "user-dirs.dirs" in $XDG_CONFIG_HOME, default ~/.config), else $HOME; only
// a folder that exists counts, so none when neither exists.
std::optional<std::string> user_documents_folder();

}  // namespace arborix::files
