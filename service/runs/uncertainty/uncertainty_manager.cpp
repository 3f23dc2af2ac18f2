#include "service/runs/uncertainty/uncertainty_manager.hpp"

#include <fmt/core.h>

#include <set>
#include <utility>

#include "service/runs/driver/run_driver.hpp"
#include "service/runs/sensitivity/sensitivity_messages.hpp"
#include "service/runs/uncertainty/uncertainty_messages.hpp"
#include "service/runs/sensitivity/analysis_settings.hpp"
#include "service/runs/driver/window_maps.hpp"

namespace arborix::runs {

namespace {

// Runs fn on the value under the lock; the value's type is spelt out so that
// a generic fn is never tried on the read-only overload.
template <class T, class F>
auto locked(locks::Guarded<T>& guarded, F&& fn) {
    return guarded.with([&](T& value) { return fn(value); });
}

}  // namespace

workspace::UncertaintyWorkspace default_uncertainty_workspace() { return workspace::UncertaintyWorkspace{}; }

UncertaintyManager::UncertaintyManager() : maps_(std::make_shared<Maps>()), running_(kUncertaintyAlreadyRunning) {}

UncertaintyManager::Answer<workspace::UncertaintyWorkspace> UncertaintyManager::get_workspace(
    std::string_view window) const {
    return locked(maps_->workspaces, [&](const auto& map) -> workspace::UncertaintyWorkspace {
        const auto found = map.find(window);
        return found == map.end() ? default_uncertainty_workspace() : found->second;
    });
}

UncertaintyManager::Done UncertaintyManager::set_workspace(std::string_view window,
                                                           workspace::UncertaintyWorkspace section) {
    return locked(maps_->workspaces, 
        [&](auto& map) { map.insert_or_assign(std::string(window), std::move(section)); });
}

UncertaintyManager::Done UncertaintyManager::load_workspace(std::string_view window,
                                                            workspace::UncertaintyWorkspace section) {
    if (auto valid = validate_uncertainty_workspace(section); !valid) return std::unexpected(valid.error());
    return set_workspace(window, std::move(section));
}

UncertaintyManager::Done UncertaintyManager::reset(std::string_view window) {
    if (auto done = set_workspace(window, default_uncertainty_workspace()); !done) return done;
    if (auto done = remove_stop_flag(window); !done) return done;
    return clear_results(window);
}

UncertaintyManager::Answer<AnalysisStopFlag> UncertaintyManager::stop_flag(std::string_view window) const {
    return locked(maps_->stop_flags, [&](auto& map) -> AnalysisStopFlag {
        auto found = map.find(window);
        if (found == map.end())
            found = map.emplace(std::string(window), std::make_shared<std::atomic<bool>>(false)).first;
        return found->second;
    });
}

UncertaintyManager::Done UncertaintyManager::set_stop_flag(std::string_view window, bool stop) {
    auto flag = stop_flag(window);
    if (!flag) return std::unexpected(std::move(flag.error()));
    (*flag)->store(stop, std::memory_order_relaxed);
    return {};
}

UncertaintyManager::Done UncertaintyManager::remove_stop_flag(std::string_view window) {
    return locked(maps_->stop_flags, [&](auto& map) {
        if (auto found = map.find(window); found != map.end()) map.erase(found);
    });
}

UncertaintyManager::Done UncertaintyManager::clear_results(std::string_view window) {
    return locked(maps_->results, [&](auto& map) {
        if (auto found = map.find(window); found != map.end()) map.erase(found);
    });
}

UncertaintyManager::Done UncertaintyManager::update_results(std::string_view window,
                                                            uncertainty::UncertaintyProgress progress) {
    return locked(maps_->results, [&](auto& map) {
        auto found = map.find(window);
        if (found == map.end())
            found = map.emplace(std::string(window), uncertainty::UncertaintyResultStore{}).first;
        found->second.append(std::move(progress));
    });
}

UncertaintyManager::Answer<std::optional<UncertaintyManager::ResultsView>> UncertaintyManager::results_view(
    std::string_view window) const {
    return locked(maps_->results, [&](const auto& map) -> std::optional<ResultsView> {
        const auto found = map.find(window);
        if (found == map.end()) return std::nullopt;
        return found->second.view();
    });
}

void UncertaintyManager::after_query(std::string_view window) const {
    // A query's index of the value lists and its sorting buffers are freed on
    // a command task's thread: after a run of many simulations that is some
    // megabytes, which the allocator would keep. Once no run is going (the
    // charts drawn after the end, a target picked) they go back to the
    // system, as a run's own memory does at its end; while one goes, the
    // next query needs them.
    if (!running_.is_running(window)) return_free_memory();
}

UncertaintyManager::Answer<std::optional<uncertainty::TargetDistribution>>
UncertaintyManager::get_target_distribution_data(std::string_view window, std::string_view target) const {
    auto answer = [&]() -> Answer<std::optional<uncertainty::TargetDistribution>> {
        auto results = results_view(window);
        if (!results) return std::unexpected(std::move(results.error()));
        if (!*results) return std::optional<uncertainty::TargetDistribution>{};
        return (*results)->target_distribution(target);
    }();
    after_query(window);
    return answer;
}

UncertaintyManager::Answer<std::optional<uncertainty::AverageVarianceSeries>>
UncertaintyManager::get_target_average_variance_data(std::string_view window, std::string_view target) const {
    auto answer = [&]() -> Answer<std::optional<uncertainty::AverageVarianceSeries>> {
        auto results = results_view(window);
        if (!results) return std::unexpected(std::move(results.error()));
        if (!*results) return std::optional<uncertainty::AverageVarianceSeries>{};
        // A name that is not a target answers two empty series, not none.
        return (*results)->target_average_variance(target).value_or(uncertainty::AverageVarianceSeries{});
    }();
    after_query(window);
    return answer;
}

UncertaintyManager::Answer<std::optional<uncertainty::SourceDistribution>>
UncertaintyManager::get_source_distribution_data(std::string_view window, std::string_view source) const {
    auto answer = [&]() -> Answer<std::optional<uncertainty::SourceDistribution>> {
        auto results = results_view(window);
        if (!results) return std::unexpected(std::move(results.error()));
        if (!*results) return std::optional<uncertainty::SourceDistribution>{};
        return (*results)->source_distribution(source);
    }();
    after_query(window);
    return answer;
}

UncertaintyManager::Done UncertaintyManager::remove_window(std::string_view window) {
    if (auto done = maps_->workspaces.with([&](auto& map) -> void { erase_window_entry(map, window); }); !done) return done;
    if (auto done = maps_->stop_flags.with([&](auto& map) -> void { erase_window_entry(map, window); }); !done) return done;
    return maps_->results.with([&](auto& map) -> void { erase_window_entry(map, window); });
}

UncertaintyManager::Answer<UncertaintyManager::HeldResults> UncertaintyManager::held_results(
    std::string_view window) const {
    return maps_->results.with([&](const auto& map) -> HeldResults {
        const auto found = map.find(window);
        if (found == map.end()) return HeldResults{};
        return HeldResults{.records = found->second.records(), .numbers = found->second.numbers()};
    });
}

UncertaintyManager::Answer<std::vector<std::string>> UncertaintyManager::stored_windows() const {
    std::set<std::string, std::less<>> labels;
    if (auto done = maps_->workspaces.with([&](const auto& map) -> void { add_window_labels(labels, map); }); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = maps_->stop_flags.with([&](const auto& map) -> void { add_window_labels(labels, map); }); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = maps_->results.with([&](const auto& map) -> void { add_window_labels(labels, map); }); !done)
        return std::unexpected(std::move(done.error()));
    return std::vector<std::string>(labels.begin(), labels.end());
}

}  // namespace arborix::runs
