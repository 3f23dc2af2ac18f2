/*
 * Keeps two tables behind one lock: settings by window label, and the labels whose run is going
 * on. begin_run and end_run are a pair, since a label left in the set refuses the window's next
 * run. A failed lock comes back as an error text, except from end_run and is_running, which drop
 * it.
 */
#include "service/runs/simulation_manager.hpp"

#include <fmt/core.h>

#include <utility>

#include "service/runs/simulation_run_messages.hpp"

namespace arborix::runs {

SimulationManager::SimulationManager() : state_(std::make_shared<locks::Guarded<State>>()) {}

std::expected<void, std::string> SimulationManager::load_workspace(std::string_view window,
                                                                   workspace::SimulationWorkspace settings) {
    return state_->with(
        [&](State& state) { state.workspaces.insert_or_assign(std::string(window), std::move(settings)); });
}

std::expected<workspace::SimulationWorkspace, std::string> SimulationManager::get_workspace(
    std::string_view window) const {
    // as_const picks read-only access, and the section is copied under the lock. An unknown window
    // gets defaults without gaining an entry.
    return std::as_const(*state_).with([&](const State& state) {
        auto found = state.workspaces.find(window);
        return found == state.workspaces.end() ? workspace::SimulationWorkspace{} : found->second;
    });
}

std::expected<void, std::string> SimulationManager::begin_run(std::string_view window) {
    return state_->with([&](State& state) -> std::expected<void, std::string> {
        // One emplace both tests and marks, so of two simultaneous starts for a window just one
        // succeeds.
        if (!state.running.emplace(window).second)
            return std::unexpected(fmt::format(fmt::runtime(kAlreadyRunning), window));
        return {};
    });
}

void SimulationManager::end_run(std::string_view window) {
    (void)state_->with([&](State& state) {
        auto found = state.running.find(window);
        if (found != state.running.end()) state.running.erase(found);
    });
}

bool SimulationManager::is_running(std::string_view window) const {
    auto answer =
        std::as_const(*state_).with([&](const State& state) { return state.running.contains(window); });
    // A failed lock reads as not running.
    return answer.value_or(false);
}

}  // namespace arborix::runs
