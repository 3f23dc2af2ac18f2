// Stopping a command-line run by signal: Ctrl-C (SIGINT), SIGTERM and SIGHUP
// end a run as a stopped run instead of killing it where it stands.
//
// While a StopSignals lives, each of the three signals only sets the run's
// stop flag and notes which signal came: a lock-free atomic store, all that
// is safe in a signal handler. The run sees the flag at its next step (or
// between two of its phases), drops the temporaries of its files and ends
// stopped. Then finish() prints one line on standard error and ends the
// process by the same signal, with the default disposition back, so that a
// shell sees what it expects of a program it interrupted (status 128 + N).
// A second signal of the same kind ends the process at once (the handler is
// installed for one delivery), as users expect of a second Ctrl-C; the
// temporaries it leaves go with the next run into the same folder. A signal
// that was ignored when the program started (nohup, a background job of a
// non-interactive shell) stays ignored.
//
// Ownership: one StopSignals at a time per process; it keeps the stop flag
// until it is destroyed, which restores the earlier dispositions. Threads:
// the handlers run on whichever thread the signal reaches; everything else
// on the thread that made it. Cost: three sigaction calls each way.
// Failure: none reported; a disposition that cannot be set stays as it was.
#pragma once

#include <atomic>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>

namespace arborix::cli {

// The line of a run stopped by `signal`: "Run stopped by SIGINT; earlier
// results are kept".
std::string stopped_by_signal_line(int signal);

class StopSignals {
  public:
    // Installs the handlers that set `stop`.
    explicit StopSignals(std::shared_ptr<std::atomic<bool>> stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first of the three signals that came, or 0.
    int caught() const noexcept;

    // When a signal came and the run ended stopped because of it
    // (`run_stopped`): restores the dispositions, prints the line on `err`
    // and ends the process by that signal (or, should it survive that, with
    // exit status 128 + N). Otherwise returns and changes nothing: a run that
    // was done, or had failed, before it saw the signal ends as it ended.
    void finish(bool run_stopped, std::ostream& err);

  private:
    void restore() noexcept;

    std::shared_ptr<std::atomic<bool>> stop_;
    struct sigaction earlier_[3];
    bool installed_[3] = {false, false, false};
};

}  // namespace arborix::cli
