// The calibration module's shared state: per window label the calibration
// settings the window last handed over with the evaluations of its last or
// running run, the run's stop flag, and the model state of the best
// evaluation found so far; and which windows have a run going on.
//
// A window without an entry reads as the default settings and no
// evaluations; reading never makes an entry, and a window's entries go only
// when the window closes (remove_window).
//
// Ownership: a shared handle; copies (the managed state, the copy in a run
// thread, the copy in an evaluation stream) see the same maps. A stop flag is
// shared with the run that reads it, so removing its entry never frees a flag
// a running thread still holds.
// Threads: any. Each map has its own Guarded lock, held for one lookup,
// insertion or removal; only begin_run holds two (window states, then model
// states), and nothing takes them in the other order. The flags themselves
// are atomics read and written without a lock.
// Cost: one map lookup plus copying what is answered.
// Failure: "poisoned lock: another task failed inside" from an operation on a
// poisoned map (the value handed in is discarded).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/analysis/calibration_objective.hpp"
#include "service/locks/guarded.hpp"
#include "service/record/record_fwd.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/runs/driver/running_marks.hpp"
#include "service/workspace/calibration_section.hpp"

namespace arborix::runs {

// The key of the CalibrationManager among the managed states.
inline constexpr std::string_view calibration_manager_key = "calManager";

// One evaluation of the objective by the optimiser.
struct CalibrationEvaluation {
    std::uint64_t evaluation_number = 0;
    double objective_value = 0.0;
    // The contribution of each enabled objective variable.
    std::vector<double> objective_values;
    // The value of each optimiser variable of the run.
    std::vector<double> variable_values;
    bool operator==(const CalibrationEvaluation&) const = default;
};

// {"evaluationNumber", "objectiveValue", "objectiveValues", "variableValues"}
// in that order; a non-finite number as null.
const record::Record<CalibrationEvaluation>& json_format(std::type_identity<CalibrationEvaluation>);

struct CalibrationWindowState {
    workspace::CalibrationWorkspace workspace;
    // In the order the running or last run delivered them.
    std::vector<CalibrationEvaluation> evaluations;
    bool operator==(const CalibrationWindowState&) const = default;
};

// The model state of the best evaluation so far: the stored times and, by
// component name, the stored values (readers use the length both share).
using CalibrationModelState = analysis::CalibrationModelState;

// The settings of a window that never stored any.
workspace::CalibrationWorkspace default_calibration_workspace();

using CalibrationStopFlag = std::shared_ptr<std::atomic<bool>>;

class CalibrationManager {
  public:
    using Done = std::expected<void, std::string>;
    template <class T>
    using Answer = std::expected<T, std::string>;

    // Empty maps.
    CalibrationManager();

    // A copy of the window's state; the default settings and no evaluations
    // when it has none (nothing is inserted).
    Answer<CalibrationWindowState> get_window_state(std::string_view window) const;
    // Inserts the state, replacing any previous one.
    Done set_window_state(std::string_view window, CalibrationWindowState state);
    // The settings part of get_window_state.
    Answer<workspace::CalibrationWorkspace> get_workspace(std::string_view window) const;
    // Default settings, no evaluations, then no model state; the first
    // failure is answered and the rest skipped.
    Done reset(std::string_view window);
    // Under the window-states lock: the entry (made with the default settings
    // when absent) loses its evaluations, keeps its settings, and, still
    // under that lock, the model state is cleared.
    Done begin_run(std::string_view window);

    // A second handle to the window's flag, made false when it has none.
    Answer<CalibrationStopFlag> stop_flag(std::string_view window) const;
    // Stores `stop` in the flag; true prints "Stop flag set for calibration
    // in window '{}'" on `console`.
    Done request_stop(std::string_view window, bool stop, const ConsoleSink& console = print_stdout_line);
    Done remove_stop_flag(std::string_view window);

    // Forgets a window whose window has closed: every entry of it goes, so
    // what it held is freed. Its runs must have ended.
    Done remove_window(std::string_view window);
    // The windows that hold anything here, in byte order.
    Answer<std::vector<std::string>> stored_windows() const;

    // Moves the records to the end of the window's list (an entry with the
    // default settings is made when absent); an empty list returns at once
    // without locking.
    Done append_evaluations(std::string_view window, std::vector<CalibrationEvaluation> evaluations);

    Done store_model_state(std::string_view window, CalibrationModelState state);
    Answer<std::optional<CalibrationModelState>> get_model_state(std::string_view window) const;
    Done clear_model_state(std::string_view window);

    // Which windows have a calibration run going on ("Calibration already
    // running in window '{}'"): taken and cleared by the run driver only, so
    // two runs never share a stop flag or truncate each other's files.
    const RunningMarks& running() const { return running_; }
    bool is_running(std::string_view window) const { return running_.is_running(window); }

  private:
    using WindowStates = std::map<std::string, CalibrationWindowState, std::less<>>;
    using StopFlags = std::map<std::string, CalibrationStopFlag, std::less<>>;
    using ModelStates = std::map<std::string, CalibrationModelState, std::less<>>;
    struct Maps {
        locks::Guarded<WindowStates> window_states;
        locks::Guarded<StopFlags> stop_flags;
        locks::Guarded<ModelStates> model_states;
    };
    std::shared_ptr<Maps> maps_;
    RunningMarks running_;
};

}  // namespace arborix::runs
