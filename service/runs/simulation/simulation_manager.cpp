/*
 * Keeps the simulation settings of every window in one locked map and answers copies of them. Most
 * getters hand a small function to read_workspace, which falls back to the default workspace
 * without storing it; most setters and clearers hand one to update_workspace, which first makes
 * the entry if the window has none. Storing a whole workspace, listing the labels and removing a
 * window take the lock directly. The functions capture their arguments by reference and move from
 * them, which holds because they run before the call returns.
 */
#include "service/runs/simulation/simulation_manager.hpp"

#include <fmt/core.h>

#include <cmath>
#include <utility>

#include "core/utils/utf8.hpp"
#include "service/runs/simulation/simulation_messages.hpp"

namespace arborix::runs {
namespace {

using workspace::SimulationWorkspace;

// The stored value under `name`, or none.
template <class Map>
std::optional<typename Map::mapped_type> value_of(const Map& map, std::string_view name) {
    // The maps passed here order plain std::string keys without a transparent comparator, so the
    // view has to become a string for the lookup. The value is returned as a copy; a pointer into
    // the map would outlive the lock that protects it.
    auto found = map.find(std::string(name));
    if (found == map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// The state sits behind a shared_ptr so that a copied manager works on the same map and the same
// lock. kAlreadyRunning is the text the running marks are built with.
SimulationManager::SimulationManager()
    : state_(std::make_shared<locks::Guarded<State>>()), running_(kAlreadyRunning) {}

// --- Whole workspaces.

SimulationManager::Answer<SimulationWorkspace> SimulationManager::workspace_or_default(
    std::string_view window) const {
    // The lambda returns by value, so the copy is made while the lock is held. Returning a
    // reference would let the caller read the entry unlocked, or, for a window without one, leave
    // it pointing at a temporary default workspace.
    return read_workspace(window, [](const SimulationWorkspace& settings) { return settings; });
}

SimulationManager::Answer<SimulationWorkspace> SimulationManager::get_workspace(
    std::string_view window) const {
    return workspace_or_default(window);
}

SimulationManager::Answer<std::vector<std::string>> SimulationManager::stored_windows() const {
    // as_const picks the read-only form of with, so the map cannot be changed here. A window that
    // was only read is not listed, as reads store nothing; one whose first call was a clear is
    // listed.
    return std::as_const(*state_).with([](const State& state) {
        std::vector<std::string> labels;
        labels.reserve(state.workspaces.size());
        for (const auto& [label, settings] : state.workspaces) labels.push_back(label);
        return labels;
    });
}

SimulationManager::Done SimulationManager::set_workspace(std::string_view window,
                                                         SimulationWorkspace settings) {
    // Does not go through update_workspace, since nothing of the earlier workspace is needed and a
    // default one would be built only to be overwritten. Nothing is merged: a parameter value
    // missing from the new settings is gone afterwards.
    return state_->with(
        [&](State& state) { state.workspaces.insert_or_assign(std::string(window), std::move(settings)); });
}

SimulationManager::Done SimulationManager::load_workspace(std::string_view window,
                                                          SimulationWorkspace settings) {
    return set_workspace(window, std::move(settings));
}

// --- Values set by hand.

SimulationManager::Done SimulationManager::set_parameter_value(std::string_view window, std::string name,
                                                               double value) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        settings.user_parameter_values.insert_or_assign(std::move(name), value);
    });
}

SimulationManager::Answer<std::optional<double>> SimulationManager::get_parameter_value(
    std::string_view window, std::string_view name) const {
    return read_workspace(window, [&](const SimulationWorkspace& settings) {
        // The answer has two layers: an error when the lock is poisoned, and an empty optional
        // when the name has no stored value. Callers must test both before using the number.
        return value_of(settings.user_parameter_values, name);
    });
}

SimulationManager::Answer<ValueMap> SimulationManager::get_all_parameter_values(
    std::string_view window) const {
    return read_workspace(window,
                          [](const SimulationWorkspace& settings) { return settings.user_parameter_values; });
}

SimulationManager::Done SimulationManager::clear_parameter_value(std::string_view window,
                                                                 std::string_view name) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        // Erasing an absent name does nothing to the map, but update_workspace has by then stored
        // a default workspace for a window that had none.
        settings.user_parameter_values.erase(std::string(name));
    });
}

SimulationManager::Done SimulationManager::set_derived_initial_value(std::string_view window,
                                                                     std::string name, double value) {
    // Parameters, derived and implicit initial values live in three separate maps, so one name may
    // hold a different value in each, and clearing it in one leaves the others.
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        settings.user_derived_initial_values.insert_or_assign(std::move(name), value);
    });
}

SimulationManager::Answer<std::optional<double>> SimulationManager::get_derived_initial_value(
    std::string_view window, std::string_view name) const {
    return read_workspace(window, [&](const SimulationWorkspace& settings) {
        return value_of(settings.user_derived_initial_values, name);
    });
}

SimulationManager::Answer<ValueMap> SimulationManager::get_all_derived_initial_values(
    std::string_view window) const {
    return read_workspace(
        window, [](const SimulationWorkspace& settings) { return settings.user_derived_initial_values; });
}

SimulationManager::Done SimulationManager::clear_derived_initial_value(std::string_view window,
                                                                       std::string_view name) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        settings.user_derived_initial_values.erase(std::string(name));
    });
}

SimulationManager::Done SimulationManager::set_implicit_initial_value(std::string_view window,
                                                                      std::string name, double value) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        // An existing name keeps its key and gets the new value: setting "k" to 1 and then to 2
        // leaves one entry holding 2.
        settings.user_implicit_initial_values.insert_or_assign(std::move(name), value);
    });
}

SimulationManager::Answer<std::optional<double>> SimulationManager::get_implicit_initial_value(
    std::string_view window, std::string_view name) const {
    return read_workspace(window, [&](const SimulationWorkspace& settings) {
        return value_of(settings.user_implicit_initial_values, name);
    });
}

SimulationManager::Answer<ValueMap> SimulationManager::get_all_implicit_initial_values(
    std::string_view window) const {
    // The whole map is copied under the lock, so a later setter does not change what the caller
    // already holds.
    return read_workspace(
        window, [](const SimulationWorkspace& settings) { return settings.user_implicit_initial_values; });
}

SimulationManager::Done SimulationManager::clear_implicit_initial_value(std::string_view window,
                                                                        std::string_view name) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        settings.user_implicit_initial_values.erase(std::string(name));
    });
}

SimulationManager::Done SimulationManager::set_geometry_initial_value(std::string_view window,
                                                                      std::string object_path,
                                                                      std::string field_name, double value) {
    // Checked before the lock: a refused value reads and stores nothing.
    if (utils::trim(object_path).empty() || !std::isfinite(value) || utils::trim(field_name).empty())
        return std::unexpected(std::string(kInvalidGeometryInitialValue));
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        // operator[] makes the field map of a path seen for the first time; a known path keeps its
        // other fields. With {A: {x: 1}}, setting A, y to 2 gives {A: {x: 1, y: 2}}. The keys are
        // stored untrimmed, so "A" and " A" are two paths, and clearing needs the exact spelling.
        settings.user_geometry_initial_values[std::move(object_path)].insert_or_assign(std::move(field_name),
                                                                                       value);
    });
}

SimulationManager::Answer<GeometryValues> SimulationManager::get_all_geometry_initial_values(
    std::string_view window) const {
    return read_workspace(
        window, [](const SimulationWorkspace& settings) { return settings.user_geometry_initial_values; });
}

SimulationManager::Done SimulationManager::clear_geometry_initial_value(std::string_view window,
                                                                        std::string_view object_path,
                                                                        std::string_view field_name) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        auto& objects = settings.user_geometry_initial_values;
        // Uses find and not operator[], which would insert the path just to erase a field from it.
        // From {A: {x: 1}, B: {x: 1, y: 2}}, clearing A, x removes A altogether, while clearing B,
        // x leaves B with y.
        if (auto object = objects.find(std::string(object_path)); object != objects.end())
            object->second.erase(std::string(field_name));
        // Whether or not the path was there: no object path stays without fields.
        std::erase_if(objects, [](const auto& entry) { return entry.second.empty(); });
    });
}

SimulationManager::Done SimulationManager::set_input_assignment(std::string_view window,
                                                                std::string variable_name,
                                                                workspace::InputAssignment assignment) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        // Replaces the earlier assignment as a whole; no part of it is carried over into the new
        // one.
        settings.input_variable_assignments.insert_or_assign(std::move(variable_name), std::move(assignment));
    });
}

SimulationManager::Answer<std::optional<workspace::InputAssignment>> SimulationManager::get_input_assignment(
    std::string_view window, std::string_view variable_name) const {
    return read_workspace(window, [&](const SimulationWorkspace& settings) {
        return value_of(settings.input_variable_assignments, variable_name);
    });
}

SimulationManager::Answer<InputAssignments> SimulationManager::get_all_input_assignments(
    std::string_view window) const {
    return read_workspace(
        window, [](const SimulationWorkspace& settings) { return settings.input_variable_assignments; });
}

SimulationManager::Done SimulationManager::clear_input_assignment(std::string_view window,
                                                                  std::string_view variable_name) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        // Matches the key the assignment was stored under, not the variable_name inside it, which
        // may differ.
        settings.input_variable_assignments.erase(std::string(variable_name));
    });
}

// --- Period, clock and site.

SimulationManager::Done SimulationManager::set_simulation_from(std::string_view window, double from) {
    // The two ends are set by separate calls, each with its own hold of the lock. Moving a period
    // from 0..10 to 20..30 by setting the start first lets another thread read 20..10 in between.
    return update_workspace(window, [&](SimulationWorkspace& settings) { settings.simulation_from = from; });
}

SimulationManager::Done SimulationManager::set_simulation_till(std::string_view window, double till) {
    return update_workspace(window, [&](SimulationWorkspace& settings) { settings.simulation_till = till; });
}

SimulationManager::Answer<SimulationTimeRange> SimulationManager::get_simulation_time_range(
    std::string_view window) const {
    // Both ends are read under one hold of the lock, so they belong to the same state of the
    // workspace.
    return read_workspace(window, [](const SimulationWorkspace& settings) {
        return SimulationTimeRange{settings.simulation_from, settings.simulation_till};
    });
}

SimulationManager::Done SimulationManager::set_simulation_time_settings(
    std::string_view window, workspace::SimulationTimeSettings time_settings) {
    // Replaces the whole block, so a caller changing one field must send the others with their
    // current values. The location settings below work the same way.
    return update_workspace(
        window, [&](SimulationWorkspace& settings) { settings.time_settings = std::move(time_settings); });
}

SimulationManager::Done SimulationManager::set_simulation_location_settings(
    std::string_view window, workspace::SimulationLocationSettings location_settings) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        settings.location_settings = std::move(location_settings);
    });
}

// --- Solver.

SimulationManager::Done SimulationManager::set_solver(std::string_view window, std::string solver) {
    // Changes only the name. The parameter blocks stay as they are, so switching to another solver
    // and back finds the earlier step sizes and tolerances again.
    return update_workspace(window,
                            [&](SimulationWorkspace& settings) { settings.solver = std::move(solver); });
}

SimulationManager::Answer<std::string> SimulationManager::get_solver(std::string_view window) const {
    return read_workspace(window, [](const SimulationWorkspace& settings) { return settings.solver; });
}

SimulationManager::Answer<workspace::SolverParameters> SimulationManager::get_solver_parameters(
    std::string_view window) const {
    // Answers the blocks of all solvers, whichever one is selected.
    return read_workspace(window,
                          [](const SimulationWorkspace& settings) { return settings.solver_settings; });
}

SimulationManager::Done SimulationManager::update_algebraic_params(std::string_view window,
                                                                   double step_size) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        settings.solver_settings.algebraic.step_size = step_size;
    });
}

SimulationManager::Done SimulationManager::update_euler_params(std::string_view window, double step_size) {
    // Each fixed-step solver has its own step_size, so changing it here leaves the algebraic and
    // rk4_fixed ones alone.
    return update_workspace(
        window, [&](SimulationWorkspace& settings) { settings.solver_settings.euler.step_size = step_size; });
}

SimulationManager::Done SimulationManager::update_rk4_fixed_params(std::string_view window,
                                                                   double step_size) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        settings.solver_settings.rk4_fixed.step_size = step_size;
    });
}

SimulationManager::Done SimulationManager::update_rk4_adaptive_params(std::string_view window,
                                                                      double max_step_size, double accuracy) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        // The two values are passed by position and are both double, so swapping them would
        // compile without complaint; keep the maximum step first and the accuracy second.
        settings.solver_settings.rk4_adaptive = workspace::RK4AdaptiveParams{max_step_size, accuracy};
    });
}

SimulationManager::Done SimulationManager::update_bdf_params(std::string_view window, double rtol,
                                                             double atol) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        // Relative tolerance first, absolute second, again by position. The dae block holds its
        // own pair, so setting one solver's tolerances does not touch the other's.
        settings.solver_settings.bdf = workspace::BdfParams{rtol, atol};
    });
}

SimulationManager::Done SimulationManager::update_dae_params(std::string_view window, double rtol,
                                                             double atol) {
    return update_workspace(window, [&](SimulationWorkspace& settings) {
        settings.solver_settings.dae = workspace::DaeParams{rtol, atol};
    });
}

SimulationManager::Done SimulationManager::remove_window(std::string_view window) {
    // Takes the lock directly, because update_workspace would first create an entry for an unknown
    // window. The running marks are not touched. A setter or clearer called for this label
    // afterwards would store a fresh default workspace again, so this has to be the window's last
    // change.
    return state_->with([&](State& state) {
        // The map of windows compares with std::less<>, so find takes the view without building a
        // string. An unknown label is no failure: nothing is erased and the call succeeds.
        if (auto found = state.workspaces.find(window); found != state.workspaces.end())
            state.workspaces.erase(found);
    });
}

}  // namespace arborix::runs
