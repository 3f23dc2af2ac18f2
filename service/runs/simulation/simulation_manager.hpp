// The simulation manager: per window label, the simulation settings of the
// window (its `SimulationWorkspace`) and whether a simulation run of that
// window is going on.
//
// A window without an entry reads as the default workspace; reading never
// makes an entry. Every setting, clearing, load or reset stores the window's
// workspace (a default one changed, when the window had none), also when
// nothing changed; an entry is removed only when its window closes
// (remove_window; window labels are not reused). Runs take a copy with get_workspace when they
// start, so a change made while a run goes on takes effect with the next run.
// Keys are kept exactly as given (case and white space count) and listed in
// byte order; nothing here checks names, values or the solver against a model,
// except set_geometry_initial_value.
//
// Ownership: a shared handle; copies refer to the same map. Threads: any; each
// call takes the one lock for its own duration, and a change holds it across
// the whole read, change and write, so two overlapping changes to one window
// both take effect, one after the other. Nothing else runs under the lock: no
// serialisation, no call into another component, no other lock. Cost: one map
// lookup plus copying what is answered (a whole workspace for get_workspace).
// Failure: "poisoned lock: another task failed inside" from every operation
// once a task has thrown under the lock; "Invalid geometry initial value" from
// set_geometry_initial_value (checked before the lock is taken).
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "service/locks/guarded.hpp"
#include "service/runs/driver/running_marks.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

using workspace::default_simulation_workspace;

// Name -> value maps of a workspace, as the getters answer them.
using ValueMap = std::map<std::string, double>;
using GeometryValues = std::map<std::string, std::map<std::string, double>>;
using InputAssignments = std::map<std::string, workspace::InputAssignment>;

// The simulated period; `from` may exceed `till` (nothing checks it).
struct SimulationTimeRange {
    double from = 0.0;
    double till = 0.0;
    bool operator==(const SimulationTimeRange&) const = default;
};

class SimulationManager {
  public:
    using Done = std::expected<void, std::string>;
    template <class T>
    using Answer = std::expected<T, std::string>;

    // An empty manager.
    SimulationManager();

    // --- Whole workspaces.
    // A copy of the window's workspace, or the default workspace when the
    // window has none (nothing is stored).
    Answer<workspace::SimulationWorkspace> workspace_or_default(std::string_view window) const;
    // The same; the run starters, the snapshot commands and sim_get_workspace use it.
    Answer<workspace::SimulationWorkspace> get_workspace(std::string_view window) const;
    // The labels of the windows whose settings were stored, in byte order.
    Answer<std::vector<std::string>> stored_windows() const;
    // Forgets a window whose window has closed: every entry of it goes, so
    // what it held is freed. Its runs must have ended.
    Done remove_window(std::string_view window);
    // Stores the workspace under the window, replacing any earlier one.
    Done set_workspace(std::string_view window, workspace::SimulationWorkspace settings);
    // The same as set_workspace (the headless run stores the file's section with it).
    Done load_workspace(std::string_view window, workspace::SimulationWorkspace settings);

    // Applies change(SimulationWorkspace&) to the window's workspace (a default
    // one when the window has none) and stores it, all under the lock. The
    // change must not fail; if it throws, the exception goes on to the caller
    // and the lock is poisoned.
    template <class F>
    Done update_workspace(std::string_view window, F&& change) {
        static_assert(std::is_invocable_r_v<void, F&, workspace::SimulationWorkspace&>);
        return state_->with([&](State& state) {
            auto entry = state.workspaces.find(window);
            if (entry == state.workspaces.end())
                entry = state.workspaces.emplace(std::string(window), default_simulation_workspace()).first;
            change(entry->second);
        });
    }

    // --- Values set by hand. Setters insert or replace; clearers remove the
    // name when present (no failure when it is not).
    Done set_parameter_value(std::string_view window, std::string name, double value);
    Answer<std::optional<double>> get_parameter_value(std::string_view window, std::string_view name) const;
    Answer<ValueMap> get_all_parameter_values(std::string_view window) const;
    Done clear_parameter_value(std::string_view window, std::string_view name);

    Done set_derived_initial_value(std::string_view window, std::string name, double value);
    Answer<std::optional<double>> get_derived_initial_value(std::string_view window,
                                                            std::string_view name) const;
    Answer<ValueMap> get_all_derived_initial_values(std::string_view window) const;
    Done clear_derived_initial_value(std::string_view window, std::string_view name);

    Done set_implicit_initial_value(std::string_view window, std::string name, double value);
    Answer<std::optional<double>> get_implicit_initial_value(std::string_view window,
                                                             std::string_view name) const;
    Answer<ValueMap> get_all_implicit_initial_values(std::string_view window) const;
    Done clear_implicit_initial_value(std::string_view window, std::string_view name);

    // Refuses, before anything is read or stored, an object path or field name
    // that is empty after trimming Unicode white space and a value that is not
    // finite ("Invalid geometry initial value"); stores the value under the
    // untrimmed path and field name.
    Done set_geometry_initial_value(std::string_view window, std::string object_path, std::string field_name,
                                    double value);
    Answer<GeometryValues> get_all_geometry_initial_values(std::string_view window) const;
    // Removes the field of the object path when both exist, then every object
    // path left with no fields (also paths that came in empty with a load).
    Done clear_geometry_initial_value(std::string_view window, std::string_view object_path,
                                      std::string_view field_name);

    // Stores the assignment under `variable_name` as it came: its own
    // variable_name is not compared with the key, and its input and column are
    // resolved only when a run is prepared.
    Done set_input_assignment(std::string_view window, std::string variable_name,
                              workspace::InputAssignment assignment);
    Answer<std::optional<workspace::InputAssignment>> get_input_assignment(
        std::string_view window, std::string_view variable_name) const;
    Answer<InputAssignments> get_all_input_assignments(std::string_view window) const;
    Done clear_input_assignment(std::string_view window, std::string_view variable_name);

    // --- Period, clock and site (stored unchecked).
    Done set_simulation_from(std::string_view window, double from);
    Done set_simulation_till(std::string_view window, double till);
    Answer<SimulationTimeRange> get_simulation_time_range(std::string_view window) const;
    Done set_simulation_time_settings(std::string_view window, workspace::SimulationTimeSettings settings);
    Done set_simulation_location_settings(std::string_view window,
                                          workspace::SimulationLocationSettings settings);

    // --- Solver (any name is stored; a run refuses an unknown one when it
    // builds its solver) and the parameter blocks, each updated whole.
    Done set_solver(std::string_view window, std::string solver);
    Answer<std::string> get_solver(std::string_view window) const;
    Answer<workspace::SolverParameters> get_solver_parameters(std::string_view window) const;
    Done update_algebraic_params(std::string_view window, double step_size);
    Done update_euler_params(std::string_view window, double step_size);
    Done update_rk4_fixed_params(std::string_view window, double step_size);
    Done update_rk4_adaptive_params(std::string_view window, double max_step_size, double accuracy);
    Done update_bdf_params(std::string_view window, double rtol, double atol);
    Done update_dae_params(std::string_view window, double rtol, double atol);

    // --- Runs.
    // Which windows have a simulation run going on ("Simulation already
    // running in window '{}'"): taken and cleared by the run driver only, so
    // two runs never share the window's stop flag and output files.
    const RunningMarks& running() const { return running_; }
    bool is_running(std::string_view window) const { return running_.is_running(window); }

  private:
    struct State {
        std::map<std::string, workspace::SimulationWorkspace, std::less<>> workspaces;
    };

    // read(const SimulationWorkspace&) on the window's workspace, or on the
    // default workspace when the window has none, under the lock.
    template <class F>
    auto read_workspace(std::string_view window, F&& read) const {
        return std::as_const(*state_).with([&](const State& state) {
            auto entry = state.workspaces.find(window);
            if (entry != state.workspaces.end()) return read(entry->second);
            return read(default_simulation_workspace());
        });
    }

    std::shared_ptr<locks::Guarded<State>> state_;
    RunningMarks running_;
};

}  // namespace arborix::runs
