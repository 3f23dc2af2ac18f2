// The lines this module says to the user about the folders of run results,
// each kept whole on one line, and the limits they name.
//
// Constants only: no state, free to read from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace arborix::files {

// A journal holds a line per file of one publication in its folder: far
// below this however many files a run writes. A publication that would need
// a larger one is refused, so that a larger journal is never one of ours and
// is set aside from its size alone, without being read.
inline constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{16} << 20;

// A wait for another run's publication is told once it has lasted this long
// (a publication itself takes milliseconds), and the lock is tried again at
// this interval meanwhile.
inline constexpr std::chrono::milliseconds kWaitNoticeAfter{500};
inline constexpr std::chrono::milliseconds kWaitPollInterval{50};

// The folder.
inline constexpr std::string_view kAnotherRunWriting =
    "Another Arborix run is writing its results to '{}'; waiting for it to finish";

// The journal, why it was not used, the name it has now (twice).
inline constexpr std::string_view kJournalSetAside =
    "Journal '{}' of an interrupted Arborix run was not used ({}) and nothing it names was changed; it was renamed '{}': check the files of that folder, then delete '{}' (until then the folder's copies of earlier files, '.arborix-*.old', are kept too)";
// The journal, why it was not used, why it could not be renamed.
inline constexpr std::string_view kJournalLeftInPlace =
    "Journal '{}' of an interrupted Arborix run was not used ({}) and nothing it names was changed; it could not be renamed ({}): check the files of that folder, then delete the journal";

// Why a journal was not used.
inline constexpr std::string_view kJournalUnreadable = "it is not in the form Arborix writes";
inline constexpr std::string_view kJournalTooLarge = "it is larger than 16 MiB, far more than any run writes";
// The name.
inline constexpr std::string_view kJournalNamesForeignFile =
    "it names '{}', which is no file Arborix made in that folder";
// The name, which two journals of the folder give as their own file.
inline constexpr std::string_view kJournalNamesSharedFile =
    "it names '{}', which another journal in that folder names too";
// Something other than a file (a link, a FIFO, a folder) under a journal's name.
inline constexpr std::string_view kJournalNotRegularFile = "it is not a regular file";
// The system's reason.
inline constexpr std::string_view kJournalReadFailed = "it could not be read: {}";

// A publication given up at the run's stop while it waited for another run's
// publication in the folder (named with it).
inline constexpr std::string_view kPublicationStopped =
    "stopped while another Arborix run was writing its results there; nothing was put in place";

// A publication refused for the size of its journal (the folder is named
// with it).
inline constexpr std::string_view kJournalTooLargeToWrite =
    "too many files for one publication (its journal would be larger than 16 MiB)";

}  // namespace arborix::files
