// Which windows have a run of one kind going on: the mark that refuses a
// second run of a running window, so that two runs of one kind never share a
// window's stop flag, result store or output files.
//
// Each kind's manager owns one set of marks (simulation, calibration,
// sensitivity, uncertainty), made with the kind's refusal text; only the run
// driver (run_driver.hpp) takes and clears them, a command reads them, and a
// window that closes waits on them for its stopped runs to end.
//
// Ownership: a shared handle; copies see the same set. Threads: any; one
// lock, held for one lookup, insertion or removal. Cost: one set operation;
// a clear wakes every waiter, each of which looks again. Failure: take
// answers the refusal text ("{}" the window label) or the poisoned-lock text;
// clearing and reading never fail (on a poisoned set they do nothing and
// answer false; take keeps refusing; a wait ends at once).
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "service/locks/guarded.hpp"

namespace arborix::runs {

class RunningMarks {
  public:
    // `refusal` stays valid for the life of every copy (a text constant).
    explicit RunningMarks(std::string_view refusal);

    // Marks the window's run as going on; refuses a window already marked.
    // `on_taken` (when given) runs under the marks' lock once the mark is in:
    // a run resets its stop flag there, so that whoever finds the mark set
    // (a closing window asking its runs to stop) finds the flag already
    // reset and its stop is not undone. Its failure takes the mark back and
    // is answered. It must not touch these marks.
    std::expected<void, std::string> take(
        std::string_view window,
        const std::function<std::expected<void, std::string>()>& on_taken = {}) const;
    // Ends the mark (nothing when there is none), then runs `announce` (when
    // given; what it throws is dropped), then wakes the waiters; never throws. A run ends
    // its mark once its body and files are gone and announces its end event
    // there: a start sent on receipt of that event finds the mark gone, and a
    // closing window's wait returns only once the event has gone to the
    // window, while the window is still there. `announce` must not wait for a
    // waiter of these marks.
    void clear(std::string_view window, const std::function<void()>& announce = {}) const;
    bool is_running(std::string_view window) const;
    // The window gives its going run up (it closes): the run's abandon flag
    // is set; answers whether a run was going. A later run of the window
    // starts with a flag of its own, clear.
    bool abandon(std::string_view window) const;
    // The abandon flag of the window's going run, which that run reads
    // before it puts its results in place; none when no run is going. Its
    // launch (after take) asks for it.
    std::shared_ptr<const std::atomic<bool>> abandon_flag(std::string_view window) const;
    // Blocks until the window has no mark and no end is being announced (at
    // once when it has neither), so a waiter that returns finds the run's
    // files in place, its end event sent and its thread about to end. Never
    // call it on a run's own thread, nor on a thread the run waits for.
    void wait_until_clear(std::string_view window) const;

  private:
    struct Marks {
        // The going runs with their abandon flags.
        std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> running;
        // Windows whose ended run is announcing its end; a new run of the
        // window may have started meanwhile, hence a multiset.
        std::multiset<std::string, std::less<>> announcing;
    };
    // True when the window has neither (or the lock is poisoned).
    bool settled(std::string_view window) const;

    struct State {
        std::string_view refusal;
        locks::Guarded<Marks> marks;
        // Woken by every clear; held apart from the set's lock.
        std::mutex cleared_mutex;
        std::condition_variable cleared;
    };
    std::shared_ptr<State> state_;
};

}  // namespace arborix::runs
