/*
 * Collects the evaluations of a calibration run and passes them on in batches, in one form for
 * storage and one for the window. A push adds an evaluation to the shared pending record, may
 * replace the pending series, and then decides whether to flush. A flush hands the stored form to
 * the manager first and then sends the JSON entries and the series through the port. No timer
 * drives this, so entries left after the last push wait for start_window or finish. The emit check
 * shares the record and its lock but keeps its own interval.
 */
#include "service/runs/calibration/calibration_stream.hpp"

#include <fmt/core.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "service/locks/guarded.hpp"
#include "service/runs/calibration/calibration_messages.hpp"

namespace arborix::runs {

namespace {

using Clock = std::chrono::steady_clock;
using record::Json;

constexpr std::size_t kBatchEntries = 500;
constexpr auto kFlushInterval = std::chrono::milliseconds(50);
constexpr auto kEmitInterval = std::chrono::milliseconds(100);

// JSON has no NaN or infinity, so such a value becomes null.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// Non-finite values become null in place, so positions still match the input: {1.5, NaN, 2} gives
// [1.5, null, 2].
Json number_array(std::span<const double> values) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(values.size());
    for (double value : values) out.push_back(number_or_null(value));
    return out;
}

// The index stays null until start_window has been called.
Json window_index_json(const std::optional<std::uint64_t>& index) {
    return index ? Json(*index) : Json();
}

Json states_json(const std::vector<workspace::CalibrationComponentState>& states) {
    Json out = Json::array();
    for (const auto& state : states) out.push_back(workspace::calibration_component_state_value(state));
    return out;
}

// The storage lists carry no independent values of their own; the callers that build a series send
// those once, beside the states of all variables.
workspace::CalibrationComponentState component_state(const std::string& name,
                                                     const analysis::ComparedSeries& last,
                                                     const analysis::ComparedSeries& best) {
    return {.component_name = name,
            .last_independent_values = last.used_observation_times,
            .last_dependent_values = last.simulated_at_used,
            .best_independent_values = best.used_observation_times,
            .best_dependent_values = best.simulated_at_used,
            .storage_last_values = last.simulated_values,
            .storage_best_values = best.simulated_values};
}

}  // namespace

StreamClock steady_stream_clock() {
    return [] { return Clock::now(); };
}

std::vector<workspace::CalibrationComponentState> window_component_states(
    std::span<const analysis::CalibrationObjectiveVariable> records) {
    std::vector<workspace::CalibrationComponentState> out;
    out.reserve(records.size());
    for (const auto& record : records) out.push_back(component_state(record.name, record.last, record.best));
    return out;
}

std::vector<workspace::CalibrationComponentState> report_component_states(
    std::span<const analysis::ObjectiveVariableSeries> series) {
    std::vector<workspace::CalibrationComponentState> out;
    out.reserve(series.size());
    for (const auto& one : series) out.push_back(component_state(one.name, one.last, one.best));
    return out;
}

// The constructor fills the port, label, manager, clock and console, and they stay as set; what
// changes during the run lies in the record behind the lock.
struct CalibrationEvaluationStream::State {
    struct Record {
        std::optional<std::uint64_t> window_index;
        // Entries and evaluations hold the same pushes in two forms and are filled and emptied
        // together; entries turn non-finite numbers into null, evaluations keep the doubles as
        // reported.
        std::vector<Json> entries;
        std::vector<CalibrationEvaluation> evaluations;
        std::optional<Json> series;
        Clock::time_point last_flush;
        // Moves only when should_emit answers true; a refused check leaves it alone, so frequent
        // asking cannot postpone the next true answer.
        std::optional<Clock::time_point> last_emit_check;
    };
    std::shared_ptr<command::WindowEventPort> port;
    std::string window_label;
    CalibrationManager manager;
    StreamClock clock;
    ConsoleSink console;
    locks::Guarded<Record> record;

    // Under the stream's lock.
    void flush(Record& pending) {
        // Returning here leaves last_flush unchanged, so an empty flush does not delay the next
        // batch.
        if (pending.entries.empty() && !pending.series) return;
        if (!pending.evaluations.empty()) {
            std::vector<CalibrationEvaluation> batch;
            batch.reserve(kBatchEntries);
            // The swap leaves an empty list with its capacity already reserved for the next
            // pushes, while the full one moves to the manager without copying its elements.
            batch.swap(pending.evaluations);
            if (auto stored = manager.append_evaluations(window_label, std::move(batch)); !stored)
                console(fmt::format(fmt::runtime(kFailedToStoreEvaluations), stored.error()));
        }
        Json evaluations(Json::value_t::array);
        evaluations.get_ref<Json::array_t&>() = std::move(pending.entries);
        // A moved-from vector has no guaranteed content, so it is reset before reuse.
        pending.entries = {};
        pending.entries.reserve(kBatchEntries);
        Json series = pending.series ? std::move(*pending.series) : Json();
        pending.series.reset();
        // Read after the manager call, so time spent storing does not count towards the next flush
        // interval.
        pending.last_flush = clock();
        // Checked this late so that a stream without a port still stores its evaluations and
        // empties its pending lists.
        if (!port) return;
        Json payload = Json::object();
        payload["windowLabel"] = window_label;
        payload["evaluations"] = std::move(evaluations);
        payload["series"] = std::move(series);
        port->send("calibration-evaluations", payload);
    }
};

CalibrationEvaluationStream::CalibrationEvaluationStream(std::shared_ptr<command::WindowEventPort> port,
                                                         std::string window_label, CalibrationManager manager,
                                                         StreamClock clock, ConsoleSink console)
    : state_(std::make_shared<State>()) {
    state_->port = std::move(port);
    state_->window_label = std::move(window_label);
    state_->manager = std::move(manager);
    state_->clock = std::move(clock);
    state_->console = std::move(console);
    (void)state_->record.with([&](State::Record& record) {
        record.entries.reserve(kBatchEntries);
        record.evaluations.reserve(kBatchEntries);
        // Needs the clock assigned above; calling an empty std::function would throw.
        record.last_flush = state_->clock();
    });
}

void CalibrationEvaluationStream::push_evaluation(const analysis::CalibrationEvaluationReport& update,
                                                  std::uint64_t best_number, double best_objective) const {
    State& state = *state_;
    (void)state.record.with([&](State::Record& pending) {
        pending.evaluations.push_back({.evaluation_number = update.evaluation_number,
                                       .objective_value = update.objective,
                                       .objective_values = update.contributions,
                                       .variable_values = update.values});
        Json entry = Json::object();
        entry["evaluationNumber"] = update.evaluation_number;
        entry["objectiveValue"] = number_or_null(update.objective);
        entry["objectiveValues"] = number_array(update.contributions);
        entry["variableValues"] = number_array(update.values);
        entry["bestEvaluationNumber"] = best_number;
        entry["bestObjectiveValue"] = number_or_null(best_objective);
        entry["windowIndex"] = window_index_json(pending.window_index);
        pending.entries.push_back(std::move(entry));
        // Set before the flush test below, so a series can leave in the same event as the
        // evaluation it belongs to.
        if (update.series_included) {
            Json series = Json::object();
            series["evaluationNumber"] = update.evaluation_number;
            series["windowIndex"] = window_index_json(pending.window_index);
            series["storageIndependentValues"] = number_array(update.last_independent_values);
            series["storageBestIndependentValues"] = number_array(update.best_independent_values);
            series["objectiveVariableSeries"] = states_json(report_component_states(update.series));
            pending.series = std::move(series);
        }
        // With the last flush at 0 ms, a push at 60 ms flushes at once; pushes at 70 and 90 ms
        // wait, and one at 110 ms sends all three, as 50 ms have passed since 60.
        if (pending.entries.size() >= kBatchEntries || state.clock() - pending.last_flush >= kFlushInterval)
            state.flush(pending);
    });
}

void CalibrationEvaluationStream::start_window(std::uint64_t window_number) const {
    State& state = *state_;
    (void)state.record.with([&](State::Record& pending) {
        // Flushing first keeps entries of two windows out of one event, and sends a series left by
        // set_window_series before a report of the new window can replace it.
        state.flush(pending);
        pending.window_index = window_number;
    });
}

// Does not flush: the series waits for the next flush, from a push, start_window or finish. Unlike
// a pushed series it has no evaluationNumber, and its window index comes from the argument.
void CalibrationEvaluationStream::set_window_series(std::uint64_t window_number,
                                                    const analysis::CalibrationWindow& window) const {
    (void)state_->record.with([&](State::Record& pending) {
        Json series = Json::object();
        series["windowIndex"] = window_number;
        series["storageIndependentValues"] = number_array(window.last_independent_values);
        series["storageBestIndependentValues"] = number_array(window.best_independent_values);
        series["objectiveVariableSeries"] = states_json(window_component_states(window.objective_variables));
        pending.series = std::move(series);
    });
}

void CalibrationEvaluationStream::finish() const {
    State& state = *state_;
    (void)state.record.with([&](State::Record& pending) { state.flush(pending); });
}

// If the lock yields no result the answer is false, even for a forced check.
bool CalibrationEvaluationStream::should_emit(bool force) const {
    State& state = *state_;
    return state.record
        .with([&](State::Record& pending) {
            const auto now = state.clock();
            // After a true answer at 0 ms, a check at 60 ms is refused and one at 100 ms passes; a
            // forced check at 130 ms restarts the interval, so the next unforced one passes from
            // 230 ms.
            const bool due = force || !pending.last_emit_check ||
                             (now > *pending.last_emit_check && now - *pending.last_emit_check >= kEmitInterval);
            if (due) pending.last_emit_check = now;
            return due;
        })
        .value_or(false);
}

std::shared_ptr<analysis::SeriesPredicate> stream_emit_check(const CalibrationEvaluationStream& stream) {
    // The lambda holds a copy of the stream, which shares the state and keeps it alive as long as
    // the predicate exists.
    return std::make_shared<analysis::SeriesPredicate>([stream](bool force) { return stream.should_emit(force); });
}

}  // namespace arborix::runs
