// The simulation manager: per window label, the simulation settings of the
// window and whether a simulation run of that window is going on.
//
// Ownership: a shared handle; copies refer to the same maps. Threads: any;
// each call takes the one lock for its own duration. Cost: one map lookup.
// Failure: "poisoned lock: another task failed inside" once a task has thrown
// under the lock; a second run of a running window is refused with its text.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "service/locks/guarded.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

class SimulationManager {
  public:
    SimulationManager();

    // Stores the settings of the window, replacing earlier ones.
    std::expected<void, std::string> load_workspace(std::string_view window,
                                                    workspace::SimulationWorkspace settings);
    // A copy of the window's settings; a new default section when it has none.
    std::expected<workspace::SimulationWorkspace, std::string> get_workspace(std::string_view window) const;

    // Marks a run of the window as going on; fails with "Simulation already
    // running in window '{}'" while one is, so two runs never share the
    // window's stop flag and output files.
    std::expected<void, std::string> begin_run(std::string_view window);
    // Marks the window's run as ended (nothing when none is going on).
    void end_run(std::string_view window);
    bool is_running(std::string_view window) const;

  private:
    struct State {
        std::map<std::string, workspace::SimulationWorkspace, std::less<>> workspaces;
        std::set<std::string, std::less<>> running;
    };
    std::shared_ptr<locks::Guarded<State>> state_;
};

}  // namespace arborix::runs
