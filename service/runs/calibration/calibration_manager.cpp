/*
 * Keeps the calibration data of every window label in three maps that all copies of a manager
 * share: settings with evaluations, stop flags, and best model states. Most operations do their
 * work inside a lambda run under one map's lock, and a lock error passes straight back as the
 * answer. begin_run empties a window's entry, then append_evaluations and store_model_state fill
 * it again while a run goes on. Readers get copies, except for the stop flag, which is handed out
 * as a shared handle so that a run and a stop request see the same atomic.
 */
#include "service/runs/calibration/calibration_manager.hpp"

#include <fmt/core.h>

#include <utility>

#include "service/record/record.hpp"
#include "service/runs/calibration/calibration_messages.hpp"
#include "service/runs/driver/window_maps.hpp"

namespace arborix::runs {

using record::field;
using record::Record;

const Record<CalibrationEvaluation>& json_format(std::type_identity<CalibrationEvaluation>) {
    using R = CalibrationEvaluation;
    // Built on the first call, which the language makes thread-safe, and shared by every later
    // call, so the returned reference stays valid.
    static const Record<R> record{"CalibrationEvaluation",
                                  {
                                      field("evaluationNumber", &R::evaluation_number),
                                      field("objectiveValue", &R::objective_value),
                                      field("objectiveValues", &R::objective_values),
                                      field("variableValues", &R::variable_values),
                                  }};
    return record;
}

workspace::CalibrationWorkspace default_calibration_workspace() { return workspace::CalibrationWorkspace{}; }

CalibrationManager::CalibrationManager() : maps_(std::make_shared<Maps>()), running_(kCalibrationAlreadyRunning) {}

CalibrationManager::Answer<CalibrationWindowState> CalibrationManager::get_window_state(
    std::string_view window) const {
    // The state is copied while the lock is held, so an append from a run thread falls wholly
    // before or wholly after the copy. A long evaluation list makes the lock last longer.
    return maps_->window_states.with([&](const WindowStates& states) {
        auto found = states.find(window);
        if (found == states.end())
            return CalibrationWindowState{.workspace = default_calibration_workspace(), .evaluations = {}};
        return found->second;
    });
}

CalibrationManager::Done CalibrationManager::set_window_state(std::string_view window,
                                                              CalibrationWindowState state) {
    // Replaces the evaluations along with the settings. A caller that reads the state, changes it
    // and stores it back loses whatever was appended in between, because the two calls lock
    // separately.
    return maps_->window_states.with(
        [&](WindowStates& states) { states.insert_or_assign(std::string(window), std::move(state)); });
}

CalibrationManager::Answer<workspace::CalibrationWorkspace> CalibrationManager::get_workspace(
    std::string_view window) const {
    // Copies the whole state, evaluations included, and keeps only the settings, so the cost grows
    // with the length of the evaluation list.
    auto state = get_window_state(window);
    if (!state) return std::unexpected(std::move(state.error()));
    return std::move(state->workspace);
}

CalibrationManager::Done CalibrationManager::reset(std::string_view window) {
    // The two maps are cleared one after the other under separate locks, so another thread may
    // briefly see default settings beside the old model state.
    if (auto set = set_window_state(window, {.workspace = default_calibration_workspace(), .evaluations = {}}); !set)
        return set;
    return clear_model_state(window);
}

CalibrationManager::Done CalibrationManager::begin_run(std::string_view window) {
    return maps_->window_states.with([&](WindowStates& states) -> Done {
        auto entry = states.find(window);
        if (entry == states.end())
            entry = states.emplace(std::string(window), CalibrationWindowState{default_calibration_workspace(), {}})
                        .first;
        // Already done when clearing the model state fails, so an error from begin_run can leave
        // the evaluations gone and the old model state in place.
        entry->second.evaluations.clear();
        return clear_model_state(window);
    });
}

CalibrationManager::Answer<CalibrationStopFlag> CalibrationManager::stop_flag(std::string_view window) const {
    // Lookup and insertion share one lock, so two threads that ask for the same new label get the
    // same flag.
    return maps_->stop_flags.with([&](StopFlags& flags) {
        auto found = flags.find(window);
        if (found == flags.end())
            found = flags.emplace(std::string(window), std::make_shared<std::atomic<bool>>(false)).first;
        return found->second;
    });
}

CalibrationManager::Done CalibrationManager::request_stop(std::string_view window, bool stop,
                                                          const ConsoleSink& console) {
    // Goes through stop_flag, so a request for a window without a run leaves a new flag standing
    // at true until something stores false. Relaxed order is enough because the flag publishes no
    // other data.
    auto flag = stop_flag(window);
    if (!flag) return std::unexpected(std::move(flag.error()));
    (*flag)->store(stop, std::memory_order_relaxed);
    if (stop) console(fmt::format(fmt::runtime(kCalibrationStopFlagSet), window));
    return {};
}

CalibrationManager::Done CalibrationManager::remove_stop_flag(std::string_view window) {
    // A run that still holds the old flag no longer hears request_stop afterwards: the next
    // stop_flag call makes a different one.
    return maps_->stop_flags.with([&](StopFlags& flags) {
        if (auto found = flags.find(window); found != flags.end()) flags.erase(found);
    });
}

CalibrationManager::Done CalibrationManager::append_evaluations(std::string_view window,
                                                                std::vector<CalibrationEvaluation> evaluations) {
    if (evaluations.empty()) return {};
    return maps_->window_states.with([&](WindowStates& states) {
        auto entry = states.find(window);
        if (entry == states.end())
            entry = states.emplace(std::string(window), CalibrationWindowState{default_calibration_workspace(), {}})
                        .first;
        auto& list = entry->second.evaluations;
        // An empty list takes over the incoming vector whole; otherwise the records are moved one
        // by one, which still spares copying their inner vectors.
        if (list.empty()) {
            list = std::move(evaluations);
            return;
        }
        list.insert(list.end(), std::make_move_iterator(evaluations.begin()),
                    std::make_move_iterator(evaluations.end()));
    });
}

CalibrationManager::Done CalibrationManager::store_model_state(std::string_view window,
                                                               CalibrationModelState state) {
    return maps_->model_states.with(
        [&](ModelStates& states) { states.insert_or_assign(std::string(window), std::move(state)); });
}

CalibrationManager::Answer<std::optional<CalibrationModelState>> CalibrationManager::get_model_state(
    std::string_view window) const {
    // The return type is spelled out because the two returns differ. A window without a model
    // state answers an empty optional, which is a success and not an error.
    return maps_->model_states.with([&](const ModelStates& states) -> std::optional<CalibrationModelState> {
        auto found = states.find(window);
        if (found == states.end()) return std::nullopt;
        return found->second;
    });
}

CalibrationManager::Done CalibrationManager::clear_model_state(std::string_view window) {
    return maps_->model_states.with([&](ModelStates& states) {
        if (auto found = states.find(window); found != states.end()) states.erase(found);
    });
}

CalibrationManager::Done CalibrationManager::remove_window(std::string_view window) {
    // A further map kept per window has to be named here and in stored_windows, or the entries of
    // closed windows would stay in it unnoticed.
    return erase_window_entries(window, maps_->window_states, maps_->stop_flags, maps_->model_states);
}

CalibrationManager::Answer<std::vector<std::string>> CalibrationManager::stored_windows() const {
    return window_labels(maps_->window_states, maps_->stop_flags, maps_->model_states);
}

}  // namespace arborix::runs
