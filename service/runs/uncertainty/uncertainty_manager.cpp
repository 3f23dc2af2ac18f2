/*
 * Holds the settings, stop flag and results of each window in three maps, each behind its own lock
 * and all keyed by window label. Entries come into being on demand: reading settings adds nothing,
 * while asking for a stop flag or reporting progress creates what is absent. Progress is appended
 * to a window's result store, and the chart getters read it through query, which takes a view
 * under the lock and computes after releasing it. Operations on several maps lock them one after
 * another, so they are not one atomic step.
 */
#include "service/runs/uncertainty/uncertainty_manager.hpp"

#include <fmt/core.h>

#include <utility>

#include "service/runs/driver/run_driver.hpp"
#include "service/runs/driver/window_maps.hpp"
#include "service/runs/sensitivity/analysis_settings.hpp"
#include "service/runs/sensitivity/sensitivity_messages.hpp"
#include "service/runs/uncertainty/uncertainty_messages.hpp"

namespace arborix::runs {

namespace {

// Runs fn on the value under the lock; the value's type is spelt out so that
// a generic fn is never tried on the read-only overload.
template <class T, class F>
auto locked(locks::Guarded<T>& guarded, F&& fn) {
    // Whatever fn returns comes back inside the lock's own answer, so a failed lock reaches the
    // caller as an error and an fn without a result yields a Done.
    return guarded.with([&](T& value) { return fn(value); });
}

}  // namespace

// Both get_workspace for an unknown window and reset take their defaults from here, so the two
// agree.
workspace::UncertaintyWorkspace default_uncertainty_workspace() { return workspace::UncertaintyWorkspace{}; }

UncertaintyManager::UncertaintyManager() : maps_(std::make_shared<Maps>()), running_(kUncertaintyAlreadyRunning) {}

UncertaintyManager::Answer<workspace::UncertaintyWorkspace> UncertaintyManager::get_workspace(
    std::string_view window) const {
    return locked(maps_->workspaces, [&](const auto& map) -> workspace::UncertaintyWorkspace {
        const auto found = map.find(window);
        return found == map.end() ? default_uncertainty_workspace() : found->second;
    });
}

// Stores without checking. Sections from outside come in through load_workspace, which validates
// them first.
UncertaintyManager::Done UncertaintyManager::set_workspace(std::string_view window,
                                                           workspace::UncertaintyWorkspace section) {
    return locked(maps_->workspaces, 
        [&](auto& map) { map.insert_or_assign(std::string(window), std::move(section)); });
}

UncertaintyManager::Done UncertaintyManager::load_workspace(std::string_view window,
                                                            workspace::UncertaintyWorkspace section) {
    // Validation runs before the lock is taken, so a refused section changes nothing and holds up
    // no other caller.
    if (auto valid = validate_uncertainty_workspace(section); !valid) return std::unexpected(valid.error());
    return set_workspace(window, std::move(section));
}

// The steps run in order and the first failure ends them, leaving the earlier ones done: if
// removing the flag fails, the settings are already back to defaults but the results remain.
UncertaintyManager::Done UncertaintyManager::reset(std::string_view window) {
    if (auto done = set_workspace(window, default_uncertainty_workspace()); !done) return done;
    if (auto done = remove_stop_flag(window); !done) return done;
    return clear_results(window);
}

UncertaintyManager::Answer<AnalysisStopFlag> UncertaintyManager::stop_flag(std::string_view window) const {
    // Lookup and creation share one lock, so simultaneous first callers get the same flag. A new
    // flag starts as false, and callers share ownership of it with the map.
    return locked(maps_->stop_flags, [&](auto& map) -> AnalysisStopFlag {
        auto found = map.find(window);
        if (found == map.end())
            found = map.emplace(std::string(window), std::make_shared<std::atomic<bool>>(false)).first;
        return found->second;
    });
}

UncertaintyManager::Done UncertaintyManager::set_stop_flag(std::string_view window, bool stop) {
    // The map's lock is already released when the flag is written; the shared pointer keeps the
    // flag alive even if its entry is erased in between. Relaxed order is enough because the flag
    // carries only its own value and publishes no other data.
    auto flag = stop_flag(window);
    if (!flag) return std::unexpected(std::move(flag.error()));
    (*flag)->store(stop, std::memory_order_relaxed);
    return {};
}

// Erasing the entry does not change the flag itself. Whoever holds it keeps the old object, and
// the next stop_flag call creates a separate one, which starts as false.
UncertaintyManager::Done UncertaintyManager::remove_stop_flag(std::string_view window) {
    return locked(maps_->stop_flags, [&](auto& map) {
        if (auto found = map.find(window); found != map.end()) map.erase(found);
    });
}

UncertaintyManager::Done UncertaintyManager::clear_results(std::string_view window) {
    // The whole store goes, so queries answer none until the next progress report creates a new
    // one.
    return locked(maps_->results, [&](auto& map) {
        if (auto found = map.find(window); found != map.end()) map.erase(found);
    });
}

UncertaintyManager::Done UncertaintyManager::update_results(std::string_view window,
                                                            uncertainty::UncertaintyProgress progress) {
    return locked(maps_->results, [&](auto& map) {
        // The first report for a window creates its store and later ones append to it: three
        // reports after clear_results leave one store that received three appends.
        auto found = map.find(window);
        if (found == map.end())
            found = map.emplace(std::string(window), uncertainty::UncertaintyResultStore{}).first;
        found->second.append(std::move(progress));
    });
}

template <class T, class Read>
UncertaintyManager::Answer<std::optional<T>> UncertaintyManager::query(std::string_view window,
                                                                       Read&& read) const {
    // Only the view is taken under the lock. The reading, which may index and sort many values,
    // happens afterwards, so update_results need not wait for it.
    auto view = locked(maps_->results, [&](const auto& map) -> std::optional<ResultsView> {
        const auto found = map.find(window);
        if (found == map.end()) return std::nullopt;
        return found->second.view();
    });
    // Three outcomes are kept apart: an error when the lock failed, an empty optional when the
    // window has no store, and otherwise what read returns for the view.
    Answer<std::optional<T>> answer = std::optional<T>{};
    if (!view)
        answer = std::unexpected(std::move(view.error()));
    else if (*view)
        answer = std::optional<T>(read(**view));
    // A query's index of the value lists and its sorting buffers are freed on
    // a command task's thread: after a run of many simulations that is some
    // megabytes, which the allocator would keep. Once no run is going (the
    // charts drawn after the end, a target picked) they go back to the
    // system, as a run's own memory does at its end; while one goes, the
    // next query needs them.
    if (!running_.is_running(window)) return_free_memory();
    return answer;
}

UncertaintyManager::Answer<std::optional<uncertainty::TargetDistribution>>
UncertaintyManager::get_target_distribution_data(std::string_view window, std::string_view target) const {
    return query<uncertainty::TargetDistribution>(
        window, [&](const ResultsView& results) { return results.target_distribution(target); });
}

UncertaintyManager::Answer<std::optional<uncertainty::AverageVarianceSeries>>
UncertaintyManager::get_target_average_variance_data(std::string_view window, std::string_view target) const {
    return query<uncertainty::AverageVarianceSeries>(window, [&](const ResultsView& results) {
        // A name that is not a target answers two empty series, not none.
        return results.target_average_variance(target).value_or(uncertainty::AverageVarianceSeries{});
    });
}

UncertaintyManager::Answer<std::optional<uncertainty::SourceDistribution>>
UncertaintyManager::get_source_distribution_data(std::string_view window, std::string_view source) const {
    return query<uncertainty::SourceDistribution>(
        window, [&](const ResultsView& results) { return results.source_distribution(source); });
}

UncertaintyManager::Done UncertaintyManager::remove_window(std::string_view window) {
    // The running mark is not among these maps, so removing a window does not end its run's mark.
    return erase_window_entries(window, maps_->workspaces, maps_->stop_flags, maps_->results);
}

UncertaintyManager::Answer<UncertaintyManager::HeldResults> UncertaintyManager::held_results(
    std::string_view window) const {
    return maps_->results.with([&](const auto& map) -> HeldResults {
        const auto found = map.find(window);
        // A window without results answers a default HeldResults, not an error.
        if (found == map.end()) return HeldResults{};
        return HeldResults{.records = found->second.records(), .numbers = found->second.numbers()};
    });
}

UncertaintyManager::Answer<std::vector<std::string>> UncertaintyManager::stored_windows() const {
    // These are the same three maps that remove_window erases from; a new per-window map belongs
    // in both calls, or its leftovers would not be listed.
    return window_labels(maps_->workspaces, maps_->stop_flags, maps_->results);
}

}  // namespace arborix::runs
