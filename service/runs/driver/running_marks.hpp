// Which windows have a run of one kind going on: the mark that refuses a
// second run of a running window, so that two runs of one kind never share a
// window's stop flag, result store or output files.
//
// Each kind's manager owns one set of marks (simulation, calibration,
// sensitivity, uncertainty), made with the kind's refusal text; only the run
// driver (run_driver.hpp) takes and clears them, a command reads them.
//
// Ownership: a shared handle; copies see the same set. Threads: any; one
// lock, held for one lookup, insertion or removal. Cost: one set operation.
// Failure: take answers the refusal text ("{}" the window label) or the
// poisoned-lock text; clearing and reading never fail (on a poisoned set
// they do nothing and answer false; take keeps refusing).
#pragma once

#include <expected>
#include <memory>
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
    std::expected<void, std::string> take(std::string_view window) const;
    // Ends the mark (nothing when there is none).
    void clear(std::string_view window) const;
    bool is_running(std::string_view window) const;

  private:
    struct State {
        std::string_view refusal;
        locks::Guarded<std::set<std::string, std::less<>>> running;
    };
    std::shared_ptr<State> state_;
};

}  // namespace arborix::runs
