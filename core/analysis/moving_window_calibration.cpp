/*
 * Fits a model anew for each of a series of time windows and carries the model's state from one
 * window to the next. `run` calls `validate` and `build_windows` itself, makes a spin-up run, then
 * for each window loads the start state, calibrates, writes the best values into the model and
 * runs it again to record the outcome. What links the windows is `state_histories`: `append_run`
 * extends it and `start_index` picks one index in its time list, which is then used for every
 * component. Both helpers use half the storage interval as tolerance, so they have to change
 * together.
 */
#include "core/analysis/moving_window_calibration.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/analysis/calibration_limits.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/stored_series.hpp"
#include "core/utils/console_lines.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::analysis {

using optimiser::CalibrationOptimiserVariable;
using optimiser::OptimiserType;

namespace {

// Wraps a kind and an optional text as the error value that the methods below return; without a
// text the error's constructor fills in the kind's default.
std::unexpected<utils::AnyError> failure(MovingWindowCalibrationErrorKind kind,
                                         std::optional<std::string> description = std::nullopt) {
    return std::unexpected(utils::AnyError(MovingWindowCalibrationError(kind, std::move(description))));
}

// Keeps the smallest spacing across calls, so several series can be folded into one result.
// Spacings are signed: a repeated time gives 0 and a list out of order gives a negative value, and
// either makes `window_storage_interval` answer none.
void fold_spacing(std::span<const double> times, std::optional<double>& smallest) {
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double spacing = times[i] - times[i - 1];
        if (!smallest || spacing < *smallest) smallest = spacing;
    }
}

// Whether the window ends S, S + P, ... up to T stay within the limit: false
// when there are more of them, or when an end stops growing (a NaN, or a
// period below half the spacing of doubles at the end).
bool window_ends_within_limit(double start, double period, double till) {
    // The start itself counts as the first end. With start 0, period 10 and till 25 the ends are
    // 0, 10 and 20, and the step to 30 passes till and answers true. `build_windows` steps by the
    // same repeated addition, so both see the same rounded ends.
    double end = start;
    std::uint64_t ends = 1;
    while (true) {
        const double next = end + period;
        if (!(next > end)) return false;
        end = next;
        if (end > till) return true;
        if (++ends > max_moving_window_ends) return false;
    }
}

// Storage for a window run: every component at the interval.
void register_every_component(model::Model& model, engine::RunContext& run, double interval) {
    // The component list is emptied and filled again because `run` calls this before the spin-up
    // and once more for each window.
    run.storage_interval = interval;
    engine::clear_storage_components(run);
    for (std::size_t i = 0; i < model.component_count(); ++i)
        engine::add_storage_component(model, run, model.component_at(i)->name());
}

// Appends the run just made to the histories, each first cut to its first
// `keep` entries. When the run's last stored sample lies more than half an
// interval before its end, the state it ended in is added at the end, so
// that a window starting there finds its sample.
void append_run(StateHistories& histories, model::Model& model, const engine::RunContext& run,
                std::size_t keep, double run_till, double interval) {
    const model::IndependentVariable* axis = model.time_axis();
    const std::span<const double> times =
        axis != nullptr ? std::span<const double>(axis->values()) : std::span<const double>();
    // Decided once from the time axis, not per component, so that each history gets the extra
    // entry or none does and an index keeps meaning the same time in all of them. With interval 1,
    // a run to 10.7 whose last sample is at 10 leaves a gap of 0.7 and gets the entry; a run to
    // 10.4 does not, as 10 is already close enough for `start_index`.
    const bool add_end = axis != nullptr && engine::run_end_point(times, *axis, run_till).has_value() &&
                         run_till - times.back() > interval / 2.0;
    for (const std::string& name : run.storage_components) {
        const model::Component* component = model.get_component(name);
        if (component == nullptr) continue;
        auto found = histories.find(name);
        if (found == histories.end()) found = histories.emplace(name, std::vector<double>{}).first;
        std::vector<double>& history = found->second;
        // The new run replaces what earlier runs recorded from its start onwards. With samples at
        // 0, 1, ... 10 and a window starting at 6, `keep` is 6: the entries for 0 to 5 stay and
        // the new samples follow them. The spin-up passes 0 and so keeps nothing.
        if (history.size() > keep) history.resize(keep);
        const std::vector<double>& values = component->values();
        history.insert(history.end(), values.begin(), values.end());
        if (add_end) history.push_back(component->value());
    }
}

// The index of the sample a window starting at `from` starts from: the last
// index j >= 1 within half an interval of it, 0 when there is none.
std::size_t start_index(const std::vector<double>& times, double from, double interval) {
    // Searches backwards, so the later of two equally near samples wins: with times 0, 1, 2, 3,
    // interval 1 and from 2.5, the answer is 3. The test `j-- > 1` compares before it decrements,
    // so the loop body sees indexes from size - 1 down to 1, and an empty or one-entry list goes
    // straight to the 0 below.
    for (std::size_t j = times.size(); j-- > 1;)
        if (std::fabs(times[j] - from) <= interval / 2.0) return j;
    return 0;
}

// A derived variable receives the value as its initial value, with its current value left alone
// here; any other component is set directly. `run` uses this first for the window's start state
// and later for the best values, so a best value replaces the start state of the same component.
void write_start_value(model::Component& component, double value) {
    if (auto* derived = model::component_cast<model::DerivedVariable>(&component))
        derived->initial_value = value;
    else
        component.set_value(value);
}

// Matches by position among all variables, enabled or not. A variable of another type is passed
// over but still uses up its index, and a variable beyond the end of `values` has its initial
// value cleared.
void give_initial_values(optimiser::Optimiser& optimiser, const std::vector<double>& values) {
    auto& variables = optimiser.variables_mut();
    for (std::size_t j = 0; j < variables.size(); ++j) {
        auto* variable = variables[j]->as_any_mut<CalibrationOptimiserVariable>();
        if (variable == nullptr) continue;
        variable->set_initial_value(j < values.size() ? std::optional<double>(values[j]) : std::nullopt);
    }
}

// [("b1", 2.0), ("b2", 0.5)]: names quoted, values always with a point or an
// exponent.
std::string best_vars_text(const std::vector<std::pair<std::string, double>>& pairs) {
    std::string text = "[";
    // The separator goes in front of each pair but the first, so an empty list gives [].
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) text += ", ";
        text += "(" + utils::debug_quote(pairs[i].first) + ", " + utils::format_debug(pairs[i].second) + ")";
    }
    return text + "]";
}

}  // namespace

// The switch has no default branch; the return after it serves a value outside the enumerators. A
// new kind needs a case here and in `default_description`, or it will be reported as Unknown with
// an empty text.
std::string_view kind_name(MovingWindowCalibrationErrorKind kind) {
    switch (kind) {
        case MovingWindowCalibrationErrorKind::NoCalibration:
            return "NoCalibration";
        case MovingWindowCalibrationErrorKind::InvalidStart:
            return "InvalidStart";
        case MovingWindowCalibrationErrorKind::InvalidPeriod:
            return "InvalidPeriod";
        case MovingWindowCalibrationErrorKind::InvalidWindowSize:
            return "InvalidWindowSize";
        case MovingWindowCalibrationErrorKind::StartFromTillIssue:
            return "StartFromTillIssue";
        case MovingWindowCalibrationErrorKind::NoInitialState:
            return "NoInitialState";
        case MovingWindowCalibrationErrorKind::InvalidStorageInterval:
            return "InvalidStorageInterval";
    }
    return "Unknown";
}

std::string_view default_description(MovingWindowCalibrationErrorKind kind) {
    switch (kind) {
        case MovingWindowCalibrationErrorKind::NoCalibration:
            return "No calibration specified.";
        case MovingWindowCalibrationErrorKind::InvalidStart:
            return "Calibration start time should be positive.";
        case MovingWindowCalibrationErrorKind::InvalidPeriod:
            return "The recalibration period should be larger than 0.";
        case MovingWindowCalibrationErrorKind::InvalidWindowSize:
            return "The window size should be larger than 0.";
        case MovingWindowCalibrationErrorKind::StartFromTillIssue:
            return "Calibration start time should be between the simulation from and till time.";
        case MovingWindowCalibrationErrorKind::NoInitialState:
            return "The model initial state could not be determined.";
        case MovingWindowCalibrationErrorKind::InvalidStorageInterval:
            return "The output interval should be larger than 0.";
    }
    return "";
}

// Only an absent text is replaced by the default; a text that is present but empty is kept as it
// is.
MovingWindowCalibrationError::MovingWindowCalibrationError(MovingWindowCalibrationErrorKind kind,
                                                           std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

std::string MovingWindowCalibrationError::debug() const {
    return utils::debug_error_record("MovingWindowCalibrationError", kind_name(error), description);
}

std::optional<double> window_storage_interval(std::span<const CalibrationObjectiveVariable> objective_variables,
                                              const engine::Simulation& simulation) {
    // Spacings are taken within one series, never between two. Observed times 0, 1, 3 and an input
    // at 0, 0.5 give 0.5, which is then divided by the divisor. Disabled objective variables are
    // left out, while each input series of the model counts.
    std::optional<double> smallest;
    for (const auto& variable : objective_variables)
        if (variable.enabled && variable.observed_times.size() >= 2) fold_spacing(variable.observed_times, smallest);
    for (const auto& component : simulation.model.components())
        if (const auto* input = model::component_cast<model::InputVariable>(component.get()))
            fold_spacing(input->independent_values, smallest);
    // Written as a negated comparison so that a NaN spacing is turned away along with zero and
    // negative ones.
    if (!smallest || !(*smallest > 0.0)) return std::nullopt;
    return *smallest / storage_interval_divisor;
}

ConfidenceProgressCallback confidence_progress_adapter(std::shared_ptr<WindowConfidenceProgressCallback> callback,
                                                       std::size_t index, std::size_t count) {
    // The lambda holds its own share of the callback, so the callback outlives the caller's
    // pointer. A null pointer and an empty function are both tested before the call, and either
    // answers false, which means carry on.
    return [callback = std::move(callback), index, count](const ConfidenceProgress& progress) {
        return callback && *callback && (*callback)(index, count, progress);
    };
}

std::expected<void, utils::AnyError> MovingWindowCalibration::validate() const {
    using Kind = MovingWindowCalibrationErrorKind;
    // The negated comparisons here and in the next two checks are true for NaN, and `isfinite`
    // then catches infinity. The default start of -1, period of 0 and window size of 0 all fail,
    // so each must be set before a run.
    if (!(start >= 0.0) || !std::isfinite(start)) return failure(Kind::InvalidStart);
    if (!(period > 0.0) || !std::isfinite(period)) return failure(Kind::InvalidPeriod);
    if (!(window_size > 0.0) || !std::isfinite(window_size)) return failure(Kind::InvalidWindowSize);
    if (!calibration) return failure(Kind::NoCalibration);
    if (auto valid = calibration->validate(); !valid) return std::unexpected(utils::AnyError(std::move(valid.error())));
    // Has to come before the simulation is dereferenced below.
    if (!calibration->objective || !calibration->objective->simulation) return failure(Kind::NoCalibration);
    const engine::Simulation& simulation = *calibration->objective->simulation;
    // Checked here because `build_windows` reports nothing: it just stops at the same limit, which
    // would leave the later part of the period without windows.
    if (!window_ends_within_limit(start, period, simulation.till))
        return failure(
            Kind::InvalidPeriod,
            fmt::format(
                "The recalibration period should give at most {} window ends between the calibration start time and the simulation till time.",
                max_moving_window_ends));
    if (!window_storage_interval(calibration->objective->objective_variables, simulation))
        return failure(Kind::InvalidStorageInterval);
    return {};
}

void MovingWindowCalibration::build_windows() {
    // The histories are emptied even when the next line returns, in which case the old windows
    // stay in place.
    state_histories.clear();
    if (!calibration || !calibration->objective || !calibration->objective->simulation) return;
    windows.clear();
    const double from = calibration->objective->simulation->from;
    const double till = calibration->objective->simulation->till;
    double end = start;
    std::uint64_t ends = 0;
    // With from 0, till 30, start 10, period 10 and window size 15 the ends are 10, 20 and 30, and
    // the windows are 0 to 10 (cut at from), 5 to 20 and 15 to 30. The test against till follows
    // the step, so an end equal to till still gets its window and the first end is handled
    // wherever it lies.
    while (true) {
        double begin = end - window_size;
        bool skipped = false;
        if (start >= from) {
            if (from > begin) begin = from;
        } else if (from > begin) {
            // With from 20, start 10, period 10 and window size 15, the ends 10, 20 and 30 would
            // begin at -5, 5 and 15 and are skipped; the first window kept is 25 to 40, if till
            // allows it.
            skipped = true;
        }
        // Drops windows of no length, such as the first one when start equals the simulation's
        // from and the cut moves its begin up to its end.
        if (!skipped && begin < end) {
            CalibrationWindow window;
            window.from = begin;
            window.till = end;
            windows.push_back(std::move(window));
        }
        // This method can be called without `validate`, so it carries its own limit and its own
        // test that the end still grows; without them a period of 0 would loop forever.
        if (++ends >= max_moving_window_ends) break;
        const double next = end + period;
        if (!(next > end)) break;
        end = next;
        if (end > till) break;
    }
}

std::expected<void, utils::AnyError> MovingWindowCalibration::run(const MovingWindowProgressCallback& progress,
                                                                  const WindowStartedCallback& window_started,
                                                                  const WindowCompletedCallback& window_completed) {
    using Kind = MovingWindowCalibrationErrorKind;
    if (auto valid = validate(); !valid) return valid;
    build_windows();
    // Having no window to calibrate is a success, and nothing has been simulated at this point.
    if (windows.empty()) return {};

    // Preparation.
    if (!calibration || !calibration->objective || !calibration->objective->simulation)
        return failure(Kind::NoCalibration);
    Calibration& calib = *calibration;
    CalibrationObjective& objective = *calib.objective;
    engine::Simulation& simulation = *objective.simulation;
    model::Model& model = simulation.model;
    const model::IndependentVariable* axis = model.time_axis();
    const std::string independent_name = axis != nullptr ? axis->name() : std::string();
    const auto found_interval = window_storage_interval(objective.objective_variables, simulation);
    if (!found_interval) return failure(Kind::InvalidStorageInterval);
    const double interval = *found_interval;
    // Copied now because the loop overwrites `simulation.till` with each window's till, while the
    // last window's run needs the original value.
    const double till = simulation.till;

    register_every_component(model, simulation.context, interval);
    const double spin_up_till = windows.front().from;
    // Made even when both times are equal, since its samples are the only source for the first
    // window's start state.
    if (auto spin_up = simulation.run(simulation.from, spin_up_till, true); !spin_up)
        return std::unexpected(utils::AnyError(std::move(spin_up.error())));
    append_run(state_histories, model, simulation.context, 0, spin_up_till, interval);
    const auto time_history = state_histories.find(independent_name);
    if (time_history == state_histories.end() || time_history->second.empty()) return failure(Kind::NoInitialState);

    optimiser::Optimiser* optimiser = calib.optimiser.get();
    // Only the simplex has its initial values managed here; for other optimisers they are left
    // untouched.
    const bool simplex = optimiser->optimiser_type() == OptimiserType::Simplex;
    std::vector<double> current_initial;
    std::vector<double> saved_initial;
    if (simplex) {
        for (const auto& variable : optimiser->variables()) {
            if (variable->as_any<CalibrationOptimiserVariable>() == nullptr) return failure(Kind::NoCalibration);
            current_initial.push_back(variable->initial_value().value_or(0.0));
        }
        // Two copies with different uses: `current_initial` may move on with the best values after
        // each window, while `saved_initial` stays fixed and is given back at the end.
        saved_initial = current_initial;
    }
    const std::size_t count = windows.size();
    std::uint32_t last_percent = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Multiplies before the integer division. Three windows give 0, 33 and 66; with 200
        // windows each percentage comes up twice and is reported once, as only a rise is passed
        // on.
        const std::uint32_t percent = static_cast<std::uint32_t>(100 * i / count);
        if (percent > last_percent) {
            last_percent = percent;
            // Leaves by `break`, not `return`, so that the simplex still gets its initial values
            // back below the loop.
            if (progress && progress(percent)) break;
        }
        const double window_from = windows[i].from;
        const double window_till = windows[i].till;
        if (print_progress)
            utils::print_line(fmt::format("Window {}/{} - From = {} Till = {}", i + 1, count,
                                          utils::format_plain(window_from), utils::format_plain(window_till)));

        // The state at the window's start.
        const auto times = state_histories.find(independent_name);
        if (times == state_histories.end() || times->second.empty()) return failure(Kind::NoInitialState);
        // The same index serves every component here and is passed to `append_run` as `keep` after
        // the window's run, so it must not be recomputed in between.
        const std::size_t k = start_index(times->second, window_from, interval);
        for (const std::string& name : simulation.context.storage_components) {
            const auto history = state_histories.find(name);
            // A component with no sample at this index starts from 0.
            const double value =
                history != state_histories.end() && k < history->second.size() ? history->second[k] : 0.0;
            if (model::Component* component = model.get_component(name)) write_start_value(*component, value);
        }
        simulation.from = window_from;
        simulation.till = window_till;
        if (simplex) give_initial_values(*optimiser, current_initial);
        if (window_started) window_started(i, count, windows[i]);

        if (auto calibrated = calib.calibrate(); !calibrated) return calibrated;

        // The best values into the model (the i-th value to the i-th enabled
        // variable, as the objective matched them).
        const auto& best = optimiser->best_evaluation();
        std::vector<std::pair<std::string, double>> best_pairs;
        if (best) {
            auto& variables = optimiser->variables_mut();
            // `next` counts enabled variables and `j` counts all of them. With a enabled, b
            // disabled, c enabled and best values 2.0 and 0.5, a gets 2.0 and c gets 0.5; for c
            // the new initial value goes to `current_initial[2]`, and b keeps its own.
            std::size_t next = 0;
            for (std::size_t j = 0; j < variables.size() && next < best->values.size(); ++j) {
                const auto* variable = variables[j]->as_any<CalibrationOptimiserVariable>();
                if (variable == nullptr) return failure(Kind::NoCalibration);
                if (!variable->enabled()) continue;
                const double value = best->values[next++];
                best_pairs.emplace_back(variable->name(), value);
                if (model::Component* component = model.get_component(variable->name()))
                    write_start_value(*component, value);
                if (simplex && initialisation == OptimiserVariableInitialisation::BestValues &&
                    j < current_initial.size())
                    current_initial[j] = value;
            }
        }

        // The window's run with the best values, to at least the next
        // window's from (the last one to the simulation's till).
        register_every_component(model, simulation.context, interval);
        // With windows 5 to 10 and 25 to 30 the first run goes on to 25, bridging the gap. With 0
        // to 10 and 5 to 20 it stops at 10, and the second window starts from the sample near 5.
        const double run_till = i + 1 < count ? std::max(window_till, windows[i + 1].from) : till;
        if (auto window_run = simulation.run(window_from, run_till, true); !window_run)
            return std::unexpected(utils::AnyError(std::move(window_run.error())));
        append_run(state_histories, model, simulation.context, k, run_till, interval);

        CalibrationWindow& window = windows[i];
        // The results are copied, because the next window's calibration works on the same
        // objective and optimiser.
        window.objective_variables = objective.objective_variables;
        window.last_independent_values = objective.last_independent_values;
        window.best_independent_values = objective.best_independent_values;
        window.optimiser_variables.clear();
        for (const auto& variable : optimiser->variables())
            if (const auto* calibration_variable = variable->as_any<CalibrationOptimiserVariable>())
                window.optimiser_variables.push_back(*calibration_variable);
        window.best_evaluation = best;
        window.confidence_information.reset();
        window.confidence_message.reset();

        if (print_progress && best)
            utils::print_line(fmt::format("Window {}/{} - Best objective = {}, Best vars = {}", i + 1, count,
                                          utils::format_plain(best->objective), best_vars_text(best_pairs)));

        if (calculate_confidence) {
            // Built anew for each window, since the adapter fixes the index it reports.
            calib.confidence_progress =
                confidence_progress
                    ? std::make_shared<ConfidenceProgressCallback>(confidence_progress_adapter(confidence_progress, i, count))
                    : nullptr;
            // Comes after `append_run`, so the runs made for the confidence are not added to the
            // histories.
            if (auto confidence = calib.calculate_confidence(); !confidence)
                return std::unexpected(utils::AnyError(std::move(confidence.error())));
            window.confidence_information = calib.result.confidence_information;
            window.confidence_message = calib.result.confidence_message;
        }

        // Called last, when the window's record is complete. Entries at or after the next window's
        // start may still be replaced, so a receiver that wants this window's own series has to
        // copy it now.
        if (window_completed) window_completed(i, count, window, state_histories, independent_name, interval);
    }
    // A failure above leaves the simplex with the initial values of the
    // window that failed; a finished or stopped run gives them back.
    if (simplex) give_initial_values(*optimiser, saved_initial);
    return {};
}

}  // namespace arborix::analysis
