// The reads of a window's data files that may wait: a data file can sit in a
// folder of run results, and its read first settles that folder's
// publications (files::settle_publications), which waits while another run
// puts its files in place there. FileReads keeps, per window, the stop flag
// of the reads going now, so that the user can end such a wait at once: the
// page cancels it (stop_file_reads), or the window closes
// (DataIOManager::remove_window). A stop ends the reads going at that moment
// only; a later read starts with a flag of its own.
//
// The clock of the waits is injectable (tests advance it instead of waiting).
//
// Ownership: one per DataIOManager; flags are shared with the reads that
// check them. Threads: any; one lock around the map of flags. Cost: a map
// lookup per read and per stop. Failure: none (a poisoned lock answers a
// flag that nobody stops, and a stop that reaches no read).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "service/files/files.hpp"
#include "service/locks/guarded.hpp"

namespace arborix::data_io {

// The event that tells a window's page what a read of a data file met in the
// file's folder: {"windowLabel", "message": the line, "waiting": true for the
// line that says the read waits for another run (until the read answers)}.
inline constexpr std::string_view data_file_notice_event = "data-file-notice";

class FileReads {
  public:
    // The stop flag that a read of `window` starting now checks.
    std::shared_ptr<const std::atomic<bool>> begin(std::string_view window);
    // Ends the waits of every read of `window` going now.
    void stop(std::string_view window);

    // The clock of the waits (by default the steady clock and a real sleep).
    files::WaitClock clock() const;
    void set_clock(files::WaitClock clock);

  private:
    struct State {
        std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> going;
        files::WaitClock clock = files::steady_wait_clock();
    };
    locks::Guarded<State> state_;
};

}  // namespace arborix::data_io
