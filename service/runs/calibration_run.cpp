/*
 * Runs a model calibration for one window on its own thread and reports progress and results as
 * events, console lines and output files. start_calibration_run gathers settings into a job and
 * launches calibration_thread, which calls run_calibration_job. That function prepares the
 * simulation, opens the files, then runs either one static calibration or a series of moving
 * windows. The core calls back during the run; the callbacks share one CalibrationRunShared, whose
 * guarded members hold the best pair, current window, writers and confidence start times. Both
 * kinds of run meet in one closing block that flushes files and sends the end event.
 */
#include "service/runs/calibration_run.hpp"

#include <fmt/core.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/engine/compiled_model.hpp"
#include "core/utils/number_text.hpp"
#include "service/runs/analysis_run_messages.hpp"
#include "service/runs/analysis_series.hpp"
#include "service/runs/calibration_run_messages.hpp"
#include "service/runs/confidence_output.hpp"
#include "service/runs/headless_calibration.hpp"
#include "service/runs/output_columns.hpp"
#include "service/runs/output_files.hpp"
#include "service/runs/run_preparation.hpp"
#include "service/runs/workspace_loading.hpp"

namespace arborix::runs {

namespace {

using Clock = std::chrono::steady_clock;
using record::Json;
using workspace::OutputConfig;
using WindowWriters = std::map<std::size_t, std::vector<CalibrationOutputHandle>>;

// The steady clock keeps a change of the system time from showing up in a reported duration.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string number(double value) { return utils::format_plain(value); }

// JSON has no form for NaN or infinity, so a value that is not finite goes out as null.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// The output has as many entries as the input: a value that is not finite becomes null in its
// place, so position i still matches position i of a parallel array.
Json number_array(std::span<const double> values) {
    Json out = Json::array();
    for (double value : values) out.push_back(number_or_null(value));
    return out;
}

// The confidence failure text: the message of a calculation that left no
// information (with information the message is its warning).
const std::string* confidence_error(const std::optional<analysis::ConfidenceInformation>& information,
                                    const std::optional<std::string>& message) {
    // The pointer aims into the caller's optional, which must outlive its use. Both a present
    // result and a missing message give null.
    return !information && message ? &*message : nullptr;
}

// Unicode white space at either end counts as nothing (the ASCII and the
// common multi-byte spaces of model texts).
bool blank_model_text(std::string_view text) {
    static constexpr std::string_view spaces[] = {" ",      "\t",     "\n",     "\v",     "\f",     "\r",
                                                  "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                                                  "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                                  "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                                  "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                  "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // Each round takes one space off the front and scans the list again on the shorter text. " \t"
    // is used up in two rounds and counts as blank; " x" loses one space, matches nothing in the
    // next round and returns false.
    while (!text.empty()) {
        bool removed = false;
        for (auto space : spaces)
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                removed = true;
                break;
            }
        if (!removed) return false;
    }
    // An empty text skips the loop and arrives here directly, so it counts as blank too.
    return true;
}

// A new state file for an output: an existing file at the path goes first
// (a failure to delete is ignored); the columns are the output's state
// columns, else the independent variable alone.
std::expected<StateOutputWriter, std::string> create_run_state_output(const CalibrationRunShared& run,
                                                                      const OutputConfig& output,
                                                                      const std::string& path) {
    // The overload with an error code does not throw for a file system error, and a file that is
    // not there is no error at all.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::vector<std::string> columns;
    // Only an output id missing from the map falls back to the independent variable; a listed id
    // keeps its columns exactly as they stand.
    if (auto listed = run.setup.state_columns.find(output.id); listed != run.setup.state_columns.end())
        columns = listed->second;
    else
        columns.push_back(run.setup.independent_name);
    return create_state_output(run.setup.array_prefixes, path, delimiter_from_name(output.format_settings.delimiter),
                               std::move(columns));
}

// Needs nothing but the label and a text, so it also serves failures that come before the shared
// run state exists or after it is gone.
Json failed_payload(const std::string& window, std::string_view message) {
    Json payload = Json::object();
    payload["failed"] = true;
    payload["message"] = message;
    payload["windowLabel"] = window;
    return payload;
}

// Clears the window's running mark however the thread leaves.
struct RunningMark {
    CalibrationManager calibrations;
    std::string window;
    // Set to false when the duty to clear the mark passes to someone else; start_calibration_run
    // does so once the thread has started, since calibration_thread holds a mark of its own.
    bool armed = true;
    ~RunningMark() {
        if (armed) calibrations.clear_running(window);
    }
};

// The per-window evaluation writers of the window `index`, each flushed.
void flush_window_writers(CalibrationRunShared& run, std::size_t index) {
    // Failures are collected inside the guarded access and said after it, so no console output
    // happens while the writer map is held.
    std::vector<std::string> failures;
    (void)run.window_writers.with([&](const WindowWriters& map) {
        // A window has no entry when no per-window evaluation output is configured or when none of
        // its files could be created; there is nothing to flush then.
        auto found = map.find(index);
        if (found == map.end()) return;
        for (const auto& writer : found->second)
            if (auto flushed = flush_calibration_output(*writer); !flushed)
                failures.push_back(fmt::format(fmt::runtime(kWindowFlushFailed), flushed.error()));
    });
    for (const auto& failure : failures) run.say(failure);
}

// Prints how long the window's confidence calculation took, measured from the start time that the
// progress callback stored under the same number, which counts from 1.
void print_window_confidence_time(CalibrationRunShared& run, std::uint64_t number, std::size_t count) {
    const auto started = run.confidence_starts.with(
        [&](std::map<std::uint64_t, Clock::time_point>& starts) -> std::optional<Clock::time_point> {
            // Extracting removes the entry, so the time is printed at most once for each stored
            // start.
            auto node = starts.extract(number);
            if (node.empty()) return std::nullopt;
            return node.mapped();
        });
    // The outer optional-like layer tells whether the guarded map could be read, the inner one
    // whether a start time was stored. Without progress reports there is none, and no line is
    // printed.
    if (started && *started)
        run.say(fmt::format(fmt::runtime(kWindowConfidenceCompleted), seconds_since(**started), number, count));
}

// Reports a finished window: one line to each main and summary file, then console text, confidence
// files and the confidence event. The caller must have checked that window.best_evaluation is set,
// as it is dereferenced at once.
void window_results(CalibrationRunShared& run, std::size_t index, std::size_t count,
                    const analysis::CalibrationWindow& window) {
    const std::uint64_t n = index + 1;
    const auto& best = *window.best_evaluation;
    // Evaluations are numbered from 1 within a window, so the best one's own
    // contribution sits at number - 1 (as in the command-line run).
    const std::size_t best_position = best.number > 0 ? static_cast<std::size_t>(best.number - 1) : 0;
    std::vector<std::optional<double>> objective_values;
    for (const auto& variable : window.objective_variables) {
        // A variable with no history still gets an empty slot, which keeps the values lined up
        // with the file's columns. With best number 3 the value is history[2]; with best number 7
        // and only 5 entries, position 6 is out of range and the last entry, history[4], is used.
        const auto& history = variable.contribution_history;
        if (history.empty())
            objective_values.emplace_back();
        else
            objective_values.emplace_back(best_position < history.size() ? history[best_position] : history.back());
    }
    // A line that cannot be written is reported and the loop goes on, so one bad file does not
    // cost the other outputs their line.
    for (const auto& writer : run.main_writers)
        if (auto written = write_moving_window_output_line(*writer, n, window.from, window.till, best.objective,
                                                           objective_values, best.values);
            !written)
            run.say(fmt::format(fmt::runtime(kWindowLineFailed), written.error()));
    // Points into the window, which the core passes by reference, so it must not be kept beyond
    // this call.
    const analysis::ConfidenceInformation* information =
        window.confidence_information ? &*window.confidence_information : nullptr;
    // Summary writers exist only when a moving-window run has confidence switched on. The line is
    // written even if this window gave no information; the bounds are then built from a null
    // pointer and the best values still appear.
    if (!run.summary_writers.empty()) {
        const auto bounds = confidence_bounds_by_variable(run.setup.optimiser_variable_names, information);
        for (const auto& writer : run.summary_writers)
            if (auto written =
                    write_moving_window_confidence_line(*writer, n, window.from, window.till, best.values, bounds);
                !written)
                run.say(fmt::format(fmt::runtime(kWindowSummaryLineFailed), written.error()));
    }
    const std::string* error = confidence_error(window.confidence_information, window.confidence_message);
    // With information present, this branch does the whole report and returns. The code after it
    // handles windows where confidence was off or the calculation yielded nothing.
    if (information) {
        print_window_confidence_time(run, n, count);
        run.say(fmt::format(fmt::runtime(kBestObjective), number(best.objective)));
        run.say(kBestValuesHeading);
        // Values and display rows are paired by position and the shorter list ends the loop. A
        // value beyond the last summary is printed with a null summary instead of being left out.
        for (std::size_t i = 0; i < best.values.size() && i < run.display_rows.size(); ++i)
            print_confidence_lines(run.display_rows[i].name, run.display_rows[i].unit, best.values[i],
                                   i < information->summaries.size() ? &information->summaries[i] : nullptr,
                                   run.console);
        if (error) run.say(fmt::format(fmt::runtime(kConfidenceError), *error));
        print_confidence_notes(*information, run.console);
        print_confidence_matrices(run.display_rows, *information, run.console);
        for (const auto& output : run.setup.output_lists.per_window_confidence) {
            const std::string path = window_confidence_output_path(output.file_path, n, run.window_number_digits);
            if (auto written = write_confidence_output(run.setup.array_prefixes, path,
                                                       delimiter_from_name(output.format_settings.delimiter),
                                                       run.setup.summary_rows, *information);
                !written)
                run.say(fmt::format(fmt::runtime(kWindowConfidenceWriteFailed), path, written.error()));
        }
        // Here errorMessage can hold a text beside a filled confidence member, so the text alone
        // does not mean failure. The payload sent when the calculation fails has no confidence
        // member.
        Json payload = Json::object();
        payload["windowLabel"] = run.window_label;
        payload["windowIndex"] = n;
        payload["windowCount"] = count;
        payload["errorMessage"] = window.confidence_message ? Json(*window.confidence_message) : Json();
        payload["confidence"] = confidence_to_json(*information);
        run.emit("calibration-confidence-completed", payload);
        return;
    }
    print_window_confidence_time(run, n, count);
    // With confidence switched off there is normally neither information nor message, so neither
    // the error line nor the completed event is produced and only the plain best values follow.
    if (error) {
        run.say(fmt::format(fmt::runtime(kConfidenceError), *error));
        Json payload = Json::object();
        payload["windowLabel"] = run.window_label;
        payload["windowIndex"] = n;
        payload["windowCount"] = count;
        payload["errorMessage"] = *error;
        run.emit("calibration-confidence-completed", payload);
    }
    run.say(fmt::format(fmt::runtime(kBestObjective), number(best.objective)));
    run.say(kBestValuesHeading);
    for (std::size_t i = 0; i < best.values.size() && i < run.display_rows.size(); ++i)
        run.say(fmt::format(fmt::runtime(kWindowPlainValue), run.display_rows[i].name, run.display_rows[i].unit,
                            number(best.values[i])));
}

// Publishes the model states of a finished window in four steps: the stored model state, the
// entire-period files, the per-window files and the window-state event. The stored state takes the
// full histories, while the per-window files and the event are cut to the window's rows.
void window_states(CalibrationRunShared& run, std::size_t index, const analysis::CalibrationWindow& window,
                   const analysis::StateHistories& histories, const std::string& independent,
                   double storage_interval) {
    // The independent variable's history is the axis by which rows are chosen. If it is missing or
    // empty no row can be placed, so nothing is stored, written or sent.
    auto times = histories.find(independent);
    if (times == histories.end() || times->second.empty()) return;
    const std::vector<double>& x = times->second;
    const std::uint64_t n = index + 1;
    // A failed store is only reported; the files and the event do not depend on it.
    if (auto stored = run.calibrations.store_model_state(
            run.window_label, CalibrationModelState{.independent_values = x,
                                                    .component_values = {histories.begin(), histories.end()}});
        !stored)
        run.say(fmt::format(fmt::runtime(kWindowModelStateStoreFailed), run.window_label, stored.error()));
    // Rows [first, end): the shared rule of command-line and window runs, so
    // a window ending between two stored times keeps its rows.
    const StateRowRange rows = window_state_rows(x, window.from, window.till, storage_interval / 2.0);
    const auto& lists = run.setup.output_lists;

    // Becomes false only when the guarded registry gives no result back. The function then ends
    // before the per-window files and the event; a failed create or write of a single file does
    // not change it.
    bool registry_usable = true;
    if (!lists.entire_period_state.empty()) {
        std::vector<std::string> failures;
        auto done = run.window_states.with([&](StateWriterRegistry& registry) {
            // An entire-period file is created by the first window that gets here and its writer
            // stays in the registry under the output id. Later windows continue with it; creating
            // it again would delete the rows already written.
            for (const auto& output : lists.entire_period_state) {
                auto entry = registry.find(output.id);
                if (entry == registry.end()) {
                    auto made = create_run_state_output(run, output, state_output_path(output.file_path));
                    if (!made)
                        failures.push_back(
                            fmt::format(fmt::runtime(kWindowStateCreateFailed), output.file_path, made.error()));
                    // A failed creation is stored as an empty entry. Later windows find the entry
                    // and skip the output, so the failure is reported once and not for each
                    // window.
                    entry = registry.emplace(output.id, made ? std::optional(std::move(*made)) : std::nullopt).first;
                }
                if (!entry->second) continue;
                // The rewrite is given rows.first, the window's first row, as its start. The
                // best-fit files of a static run pass 0 at the same place.
                if (auto rewritten = rewrite_state_output(*entry->second, histories, rows.first); !rewritten)
                    failures.push_back(fmt::format(fmt::runtime(kWindowStateWriteFailed), rewritten.error()));
            }
        });
        registry_usable = done.has_value();
        for (const auto& failure : failures) run.say(failure);
    }
    if (!registry_usable) return;

    // These writers are local and live for one pass of the loop, since each window has its own
    // file and nothing is added to it later.
    for (const auto& output : lists.per_window_state) {
        const std::string path = window_state_output_path(output.file_path, n, run.window_number_digits);
        auto made = create_run_state_output(run, output, path);
        if (!made) {
            run.say(fmt::format(fmt::runtime(kPerWindowStateCreateFailed), path, made.error()));
            continue;
        }
        // With no stored time inside the window the file remains as it was created, without an
        // append.
        if (rows.first < rows.end)
            if (auto appended = append_window_state_output(*made, histories, rows.first, rows.end); !appended)
                run.say(fmt::format(fmt::runtime(kPerWindowStateWriteFailed), path, appended.error()));
    }

    // The event exists to carry the states of the objective variables, so without such variables
    // it is not sent. The files above are written regardless.
    if (run.setup.objective_variable_names.empty()) return;
    const bool has_rows = rows.first < rows.end;
    // The second argument of subspan is a count, not an end: rows 10 to 15 with the end excluded
    // give offset 10 and count 5. With an empty range the payload holds an empty array.
    Json independent_values =
        has_rows ? number_array(std::span(x).subspan(rows.first, rows.end - rows.first)) : Json::array();
    Json objective_states = Json::object();
    for (const auto& name : run.setup.objective_variable_names) {
        auto series = histories.find(name);
        // A variable without a history gets no member in the payload, while one whose history is
        // too short gets an empty array below.
        if (series == histories.end()) continue;
        // The series must reach rows.end before it is cut, because a subspan past the end of the
        // data is undefined behaviour. A history of 12 values with rows 10 to 15 therefore yields
        // an empty array, not two values.
        const bool covered = has_rows && series->second.size() >= rows.end;
        objective_states[name] =
            covered ? number_array(std::span(series->second).subspan(rows.first, rows.end - rows.first))
                    : Json::array();
    }
    Json payload = Json::object();
    payload["windowLabel"] = run.window_label;
    payload["windowIndex"] = n;
    payload["windowFrom"] = number_or_null(window.from);
    payload["windowTill"] = number_or_null(window.till);
    payload["independentValues"] = std::move(independent_values);
    payload["objectiveStateValues"] = std::move(objective_states);
    run.emit("calibration-window-state", payload);
}

}  // namespace

// A run without a window port drops its events here, so the callbacks can call emit without
// testing for a window.
void CalibrationRunShared::emit(std::string_view event, const record::Json& payload) const {
    if (window) window->send(event, payload);
}

// ---------------------------------------------------------------------------
// Callbacks.

analysis::EvaluationCallback calibration_evaluation_callback(SharedCalibrationRun run) {
    // The lambda keeps its own shared pointer, so the run state lives at least as long as the
    // callback. For each evaluation it writes the line, updates the best pair, publishes a new
    // best state if there is one, and last feeds the stream, which needs the updated pair.
    return [run = std::move(run)](analysis::CalibrationEvaluationReport update) {
        const bool moving_window = run->setup.moving_window;
        // The main files hold one line per evaluation in a static run but one line per window in a
        // moving-window run. In the latter, evaluations go only to the current window's own files.
        if (!moving_window) {
            for (const auto& writer : run->main_writers)
                if (auto written = write_evaluation_line(*writer, update); !written)
                    run->say(fmt::format(fmt::runtime(kEvaluationLineFailed), written.error()));
        } else if (!run->setup.output_lists.per_window_evaluations.empty()) {
            // The index is copied out first, so the guards of current_window and window_writers
            // are never held together here.
            const auto current =
                run->current_window.with([](const std::optional<std::size_t>& value) { return value; });
            // Two layers again: a readable guard and a window that has started. If either is
            // missing, the evaluation is written to no window file.
            if (current && *current) {
                std::vector<std::string> failures;
                (void)run->window_writers.with([&](const WindowWriters& map) {
                    auto found = map.find(**current);
                    if (found == map.end()) return;
                    for (const auto& writer : found->second)
                        if (auto written = write_evaluation_line(*writer, update); !written)
                            failures.push_back(fmt::format(fmt::runtime(kWindowEvaluationFailed), written.error()));
                });
                for (const auto& failure : failures) run->say(failure);
            }
        }

        // A poisoned tracker pushes the last pair it cannot read as none.
        const auto best = run->best.with([&](CalibrationBestTracker& tracker) {
            // The strict comparison keeps the earliest of equal results. From a starting objective
            // above 5, evaluations 1, 2 and 3 with 5.0, 3.0 and 3.0 leave number 2 with 3.0. A NaN
            // objective compares false and never replaces the best.
            if (tracker.objective > update.objective) {
                tracker.number = update.evaluation_number;
                tracker.objective = update.objective;
            }
            return tracker;
        });

        // run_calibration_job sets store_best_state only for static runs. Moving windows publish
        // their states from the histories given to window_states instead.
        if (update.best_model_state) {
            if (auto stored = run->calibrations.store_model_state(run->window_label, *update.best_model_state);
                !stored)
                run->say(fmt::format(fmt::runtime(kBestModelStateStoreFailed), stored.error()));
            const auto& best_fit = run->setup.output_lists.best_fit_state;
            if (!moving_window && !best_fit.empty()) {
                // A separate map is built because the independent variable has to be added to it,
                // and the update itself is still needed for the stream at the end.
                CalibrationState state(update.best_model_state->component_values.begin(),
                                       update.best_model_state->component_values.end());
                // The independent values come apart from the component values, but the file looks
                // for its columns in one map. An output with no listed columns uses this variable
                // as its only column.
                if (!run->setup.independent_name.empty())
                    state.insert_or_assign(run->setup.independent_name, update.best_model_state->independent_values);
                std::vector<std::string> failures;
                (void)run->static_states.with([&](StateWriterRegistry& registry) {
                    for (const auto& output : best_fit) {
                        // The file is created at the first best state and not at the start of the
                        // run, so a run that never reports one does not delete the file left by an
                        // earlier run.
                        auto entry = registry.find(output.id);
                        if (entry == registry.end()) {
                            auto made = create_run_state_output(*run, output, state_output_path(output.file_path));
                            if (!made)
                                failures.push_back(fmt::format(fmt::runtime(kStaticStateCreateFailed),
                                                               output.file_path, made.error()));
                            entry =
                                registry.emplace(output.id, made ? std::optional(std::move(*made)) : std::nullopt)
                                    .first;
                        }
                        if (!entry->second) continue;
                        // Starting at row 0 replaces the whole content: each new best state
                        // supersedes the former one rather than adding to it.
                        if (auto rewritten = rewrite_state_output(*entry->second, state, 0); !rewritten)
                            failures.push_back(fmt::format(fmt::runtime(kStaticStateWriteFailed), output.file_path,
                                                           rewritten.error()));
                    }
                });
                for (const auto& failure : failures) run->say(failure);
            }
        }

        // If the tracker could not be read there is no pair to send, and the evaluation is left
        // out of the stream.
        if (run->stream && best) run->stream->push_evaluation(update, best->number, best->objective);
    };
}

// Progress callback for a static run. Its first call also announces the start and stores the start
// time, which run_calibration_job later reads to print the duration.
analysis::ConfidenceProgressCallback calibration_static_confidence_progress(SharedCalibrationRun run) {
    return [run = std::move(run)](const analysis::ConfidenceProgress& progress) {
        // The exchange returns the old value, so exactly one call sees false and makes the
        // announcement, even if calls come from several threads at once.
        if (!run->static_confidence_started.exchange(true)) {
            run->say(kConfidenceStarted);
            (void)run->static_confidence_start.with(
                [](std::optional<Clock::time_point>& start) { start = Clock::now(); });
            run->emit("calibration-confidence-started", Json{{"windowLabel", run->window_label}});
        }
        Json payload = Json::object();
        payload["windowLabel"] = run->window_label;
        payload["percent"] = progress.percent;
        payload["completedElements"] = progress.completed;
        payload["totalElements"] = progress.total;
        run->emit("calibration-confidence-progress", payload);
        // The stop state is handed back with each progress report, which gives the core a regular
        // chance to learn of a stop during a long confidence calculation.
        return run->stop_requested();
    };
}

// One callback serves all windows of a run, so a set of announced window numbers takes the place
// of the single flag used in a static run.
analysis::WindowConfidenceProgressCallback calibration_confidence_progress(SharedCalibrationRun run) {
    return [run = std::move(run)](std::size_t index, std::size_t count, const analysis::ConfidenceProgress& progress) {
        const std::uint64_t n = index + 1;
        // The insert succeeds only for a number not yet in the set. If the guard cannot be read,
        // the window counts as announced, so there is no repeated start message but progress
        // events still go out.
        const bool fresh = run->announced_confidence_windows
                               .with([&](std::set<std::uint64_t>& announced) { return announced.insert(n).second; })
                               .value_or(false);
        if (fresh) {
            run->say(fmt::format(fmt::runtime(kWindowConfidenceStarted), n, count));
            (void)run->confidence_starts.with(
                [&](std::map<std::uint64_t, Clock::time_point>& starts) { starts.insert_or_assign(n, Clock::now()); });
            Json started = Json::object();
            started["windowLabel"] = run->window_label;
            started["windowIndex"] = n;
            started["windowCount"] = count;
            run->emit("calibration-confidence-started", started);
        }
        Json payload = Json::object();
        payload["windowLabel"] = run->window_label;
        payload["windowIndex"] = n;
        payload["windowCount"] = count;
        payload["percent"] = progress.percent;
        payload["completedElements"] = progress.completed;
        payload["totalElements"] = progress.total;
        run->emit("calibration-confidence-progress", payload);
        return run->stop_requested();
    };
}

// Switches the shared state over to a new window, sends the started event and then opens the
// window's evaluation files. All of this has to be done before the window's first evaluation
// reaches the evaluation callback.
analysis::WindowStartedCallback calibration_window_started(SharedCalibrationRun run) {
    return [run = std::move(run)](std::size_t index, std::size_t count, const analysis::CalibrationWindow& window) {
        const std::uint64_t n = index + 1;
        run->say(fmt::format(fmt::runtime(kWindowStarted), n, count, number(window.from), number(window.till)));
        // The stream, the current index and the best pair change together. With an old index,
        // lines would go to the previous window's files; with an old best, say 2.0, a first result
        // of 4.0 in this window would not be recorded as its best.
        if (run->stream) run->stream->start_window(n);
        (void)run->current_window.with([&](std::optional<std::size_t>& current) { current = index; });
        (void)run->best.with([](CalibrationBestTracker& tracker) { tracker = CalibrationBestTracker{}; });
        Json payload = Json::object();
        payload["windowLabel"] = run->window_label;
        payload["windowIndex"] = n;
        payload["windowCount"] = count;
        payload["windowFrom"] = number_or_null(window.from);
        payload["windowTill"] = number_or_null(window.till);
        run->emit("calibration-window-started", payload);

        const auto& outputs = run->setup.output_lists.per_window_evaluations;
        if (outputs.empty()) return;
        std::vector<std::string> lines;
        (void)run->window_writers.with([&](WindowWriters& map) {
            // A second call for the same index keeps the open writers rather than removing and
            // creating their files again.
            if (map.contains(index)) return;
            std::vector<CalibrationOutputHandle> writers;
            for (const auto& output : outputs) {
                // The shared configuration keeps its base path, since each window derives its own
                // path from it; only the copy is changed.
                OutputConfig copy = output;
                copy.file_path = moving_window_output_path(output.file_path, n, run->window_number_digits);
                std::error_code error;
                // A message is added only for a real error: remove also returns false without an
                // error when the file has vanished since the exists check. Creation is tried in
                // either case.
                if (std::filesystem::exists(copy.file_path, error) &&
                    !std::filesystem::remove(copy.file_path, error) && error)
                    lines.push_back(fmt::format(fmt::runtime(kWindowFileRemoveFailed), copy.file_path, error.message()));
                auto created = create_calibration_output(copy, run->setup.evaluation_header,
                                                         run->setup.objective_variable_names.size(),
                                                         run->setup.kept_optimiser_variables.size());
                if (!created) {
                    lines.push_back(fmt::format(fmt::runtime(kWindowFileCreateFailed), copy.file_path, created.error()));
                    // One output that cannot be created does not keep the others in the list from
                    // getting their files.
                    continue;
                }
                writers.push_back(std::move(*created));
            }
            // If no writer was created the index stays out of the map, and the evaluation and
            // flush code simply finds nothing for it.
            if (!writers.empty()) map.emplace(index, std::move(writers));
        });
        for (const auto& line : lines) run->say(line);
    };
}

// Closes a window: the stream is finished and the evaluation lines are flushed first, then results
// and states are published. The stream counts windows from 1, while the writer map uses the index
// from 0.
analysis::WindowCompletedCallback calibration_window_completed(SharedCalibrationRun run) {
    return [run = std::move(run)](std::size_t index, std::size_t count, const analysis::CalibrationWindow& window,
                                  const analysis::StateHistories& histories, const std::string& independent,
                                  double storage_interval) {
        if (run->stream) {
            run->stream->set_window_series(index + 1, window);
            run->stream->finish();
        }
        flush_window_writers(*run, index);
        // This test is what allows window_results to dereference the best evaluation. A window
        // without one still has its states written.
        if (window.best_evaluation) window_results(*run, index, count, window);
        window_states(*run, index, window, histories, independent, storage_interval);
    };
}

// Uses the same printer as the headless run, so both show the same summary. A null information
// pointer stands for a summary without confidence results.
void print_calibration_summary(double best_objective, std::span<const double> best_values,
                               std::span<const OptimiserVariableRow> rows,
                               const analysis::ConfidenceInformation* information, const ConsoleSink& console) {
    print_headless_calibration_summary(true, rows, best_objective, best_values, information, console);
}

// ---------------------------------------------------------------------------
// Launch.

std::expected<std::thread, std::string> start_calibration_run(std::shared_ptr<command::WindowEventPort> window,
                                                              std::string window_label,
                                                              modelling::ModelManager models,
                                                              SimulationManager simulations,
                                                              data_io::DataIOManager& data_io,
                                                              CalibrationManager calibrations, bool compile_model) {
    const std::string label = window_label;
    // Refused first: a second run would share the stop flag and truncate the
    // running one's output files.
    if (auto marked = calibrations.mark_running(label); !marked) return std::unexpected(std::move(marked.error()));
    // Each early return below goes through this guard, which clears the mark again. Without it,
    // one failed lookup would leave the window marked as running and block later runs.
    RunningMark mark_until_started{calibrations, label};

    // The flag is reset before the run begins, as a stop request left from an earlier run would
    // otherwise end this one straight away.
    auto reset_flag = calibrations.stop_flag(label);
    if (!reset_flag) return std::unexpected(std::move(reset_flag.error()));
    (*reset_flag)->store(false);
    if (auto begun = calibrations.begin_run(label); !begun) return std::unexpected(std::move(begun.error()));
    // Fetched after begin_run, this is the handle that the job carries and that the stop checks of
    // the run read.
    auto flag = calibrations.stop_flag(label);
    if (!flag) return std::unexpected(std::move(flag.error()));
    auto settings = calibrations.get_workspace(label);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto simulation = simulations.get_workspace(label);
    if (!simulation) return std::unexpected(std::move(simulation.error()));
    auto inputs = data_io.get_inputs(label);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto outputs = data_io.get_outputs(label);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto scene = models.get_model_scene(label);
    if (!scene) return std::unexpected(std::move(scene.error()));

    CalibrationRunJob job{.simulation_workspace = std::move(*simulation),
                          .window = std::move(window),
                          .window_label = label,
                          .inputs = std::move(*inputs),
                          .calibration_workspace = std::move(*settings),
                          .outputs = std::move(*outputs),
                          .model_scene = std::move(*scene),
                          .models = std::move(models),
                          .calibrations = calibrations,
                          .stop_flag = std::move(*flag),
                          .compile_model = compile_model};
    std::thread thread;
    // The std::thread constructor throws std::system_error when no thread can be started. It is
    // turned into an error value here, and the guard clears the mark.
    try {
        thread = std::thread([job = std::move(job)]() mutable { calibration_thread(std::move(job)); });
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format(fmt::runtime(kCalibrationThreadNotStarted), error.what()));
    }
    // From here the thread owns the window's running mark.
    mark_until_started.armed = false;
    // The caller has to join or detach the returned thread, because destroying a std::thread that
    // is still joinable ends the process.
    return thread;
}

// ---------------------------------------------------------------------------
// The run thread.

namespace {

// Does the whole run on the calling thread. Failures during preparation send one
// calibration-failed event and return; once the calculation has begun, a failure is kept in a
// variable and reported by the closing block.
void run_calibration_job(CalibrationRunJob& job) {
    const auto started = Clock::now();
    const std::string& label = job.window_label;
    // Without console output the sink is a function that does nothing, so the code below can call
    // it without a test.
    const ConsoleSink console =
        job.console ? job.console_sink : ConsoleSink([](std::string_view) {});
    // Returns void, so "return early_failure(...)" sends the event and leaves the function in one
    // statement. It uses the job's window directly because the shared run object is built later.
    auto early_failure = [&](std::string_view message) {
        if (job.window) job.window->send("calibration-failed", failed_payload(label, message));
    };

    auto code = job.models.get_model_code(label);
    if (!code) return early_failure(fmt::format(fmt::runtime(kCalibrationFailedToGetModel), code.error()));
    if (blank_model_text(*code)) return early_failure(kCalibrationNoModel);

    RunPreparationRequest request;
    request.model_name = "Model_" + label;
    request.model_scene = std::move(job.model_scene);
    // Code and inputs are copied because they are needed again, for the compiled model and the
    // objective variables. The scene and the workspace are used only here and are moved.
    request.model_code = *code;
    request.workspace = std::move(job.simulation_workspace);
    request.inputs = job.inputs;
    auto prepared = prepare_workspace_for_run(std::move(request), console);
    if (!prepared) return early_failure(prepared.error());
    engine::Simulation simulation = std::move(*prepared);

    // Declared ahead of the calibration object and therefore destroyed after it, so this handle
    // still holds the compiled model while the simulation inside the calibration is torn down.
    std::shared_ptr<const engine::CompiledModel> compiled;
    if (job.compile_model) {
        console(kCalibrationCompiling);
        const auto compile_started = Clock::now();
        auto handout = job.models.get_compiled_model(label, *code, simulation.model,
                                                     compiled_model_cache_name("runtime_model", label));
        // A failed compilation ends the run; there is no fallback to running the model uncompiled.
        if (!handout) return early_failure(handout.error());
        console(fmt::format(fmt::runtime(handout->reused ? kCalibrationCompiledReused : kCalibrationCompiledBuilt),
                            seconds_since(compile_started)));
        // The library stays loaded until this thread ends.
        compiled = std::move(handout->compiled);
    }

    const workspace::CalibrationWorkspace& settings = job.calibration_workspace;
    // Refers into the local simulation, which is moved into the calibration further down. The
    // reference must not be used after that move.
    model::Model& model = simulation.model;
    enable_calibration_geometry_components(model, settings, job.outputs, print_stderr_line);

    // Shared ownership is needed because each callback given to the core keeps a pointer to this
    // object.
    auto run = std::make_shared<CalibrationRunShared>();
    run->window = job.window;
    run->window_label = label;
    run->calibrations = job.calibrations;
    run->stop_flag = job.stop_flag;
    run->console = console;
    run->setup = prepare_calibration_setup(model, settings, job.outputs, console);
    const CalibrationSetup& setup = run->setup;
    // The rows keep the order of summary_rows, since the printing code matches row i with best
    // value i and confidence summary i.
    for (const auto& row : setup.summary_rows)
        run->display_rows.push_back({display_component_name(row.name, setup.array_prefixes), row.unit});

    // Everything that can fail without touching a file comes first, so that
    // such a failure leaves the files of an earlier run as they were.
    auto objective_variables = build_objective_variables(settings.objective_variables, job.inputs, model);
    if (!objective_variables) return early_failure(objective_variables.error());
    auto optimiser = make_calibration_optimiser(settings);
    if (!optimiser) return early_failure(optimiser.error());
    // Fills the optimiser's own variable list in place, from the kept variables whose count also
    // sets the number of optimiser columns in the files below.
    build_calibration_optimiser_variables(setup.kept_optimiser_variables, (*optimiser)->variables_mut());

    const std::size_t objective_count = setup.objective_variable_names.size();
    const std::size_t optimiser_count = setup.kept_optimiser_variables.size();
    // The header follows the kind of run, in step with the writers: window columns for one line
    // per window, evaluation columns for one line per evaluation.
    for (const auto& output : setup.calibration_outputs) {
        auto created = create_calibration_output(
            output, setup.moving_window ? setup.window_header : setup.evaluation_header, objective_count,
            optimiser_count);
        if (!created) return early_failure(created.error());
        run->main_writers.push_back(std::move(*created));
    }
    // The summary files are created only if confidence will be calculated for moving windows.
    // window_results takes the empty writer list as its sign to skip them.
    const auto& window_settings = settings.moving_window_settings;
    if (setup.moving_window && window_settings.calculate_confidence_information &&
        !setup.output_lists.moving_window_confidence.empty()) {
        const auto header = moving_window_confidence_header(
            strip_array_index_zero(setup.optimiser_variable_names, setup.array_prefixes), setup.optimiser_labels);
        for (const auto& output : setup.output_lists.moving_window_confidence) {
            OutputConfig copy = output;
            copy.file_path = confidence_output_path(output.file_path);
            // A confidence summary has no objective columns, hence the count of 0.
            auto created = create_calibration_output(copy, header, 0, optimiser_count);
            if (!created) return early_failure(created.error());
            run->summary_writers.push_back(std::move(*created));
        }
    }
    // Has to exist before the calibration is set up, because the series predicate below is made
    // from the dereferenced stream.
    run->stream.emplace(job.window, label, job.calibrations, job.clock, console);

    analysis::Calibration calibration;
    // The simulation changes owner here; from this point it is reached through the calibration
    // only.
    calibration.objective->simulation.emplace(std::move(simulation));
    calibration.objective->objective_variables = std::move(*objective_variables);
    calibration.objective->stop_flag = job.stop_flag;
    // Stored best states feed the static best-fit files and the model state shown during a static
    // run.
    calibration.objective->store_best_state = !setup.moving_window;
    calibration.objective->print_evaluations = false;
    calibration.objective->evaluation_callback = calibration_evaluation_callback(run);
    calibration.objective->series_predicate = stream_emit_check(*run->stream);
    // This switch concerns static runs alone. Moving windows use the calculate_confidence setting
    // of their own object.
    calibration.calculate_confidence_information =
        !setup.moving_window && settings.static_settings.calculate_confidence_information;
    calibration.optimiser = std::move(*optimiser);

    console(kCalibrationStarted);
    // Stays empty while all goes well. Unlike an early failure, an error stored here lets the
    // closing block still flush the files and choose the right end event.
    std::optional<std::string> failure;
    if (setup.moving_window) {
        analysis::MovingWindowCalibration moving;
        moving.calculate_confidence = window_settings.calculate_confidence_information;
        // Only the exact name for fixed values selects that mode; any other text leads to starting
        // from best values.
        moving.initialisation = window_settings.optimiser_variable_initialisation ==
                                        workspace::fixed_values_initialisation
                                    ? analysis::OptimiserVariableInitialisation::FixedValues
                                    : analysis::OptimiserVariableInitialisation::BestValues;
        moving.start = window_settings.start;
        moving.period = window_settings.period;
        moving.window_size = window_settings.window_size;
        moving.calibration.emplace(std::move(calibration));
        moving.print_progress = false;
        if (moving.calculate_confidence)
            moving.confidence_progress =
                std::make_shared<analysis::WindowConfidenceProgressCallback>(calibration_confidence_progress(run));
        // The settings are checked before build_windows derives the windows from start, period and
        // window size. No window has run yet, so the early failure path is enough.
        if (auto valid = moving.validate(); !valid)
            return early_failure(fmt::format(fmt::runtime(kWindowValidationFailed), valid.error().message()));
        moving.build_windows();
        // The width must be known before the run starts, because the callbacks use it in the file
        // names of each window.
        run->window_number_digits = window_number_width(moving.windows.size());
        const auto stop_check = [flag = job.stop_flag](std::uint32_t) { return flag->load(); };
        // With no consumer for window results, an empty callback is passed. An output kind newly
        // handled in window_results or window_states must be added to this condition too, or it
        // stays unwritten when it is the only one configured.
        const bool completed_wanted = !run->main_writers.empty() || !setup.output_lists.entire_period_state.empty() ||
                                      !setup.output_lists.per_window_state.empty() ||
                                      !run->summary_writers.empty() || !setup.objective_variable_names.empty();
        auto ran = moving.run(stop_check, calibration_window_started(run),
                              completed_wanted ? calibration_window_completed(run) : analysis::WindowCompletedCallback{});
        if (!ran) failure = fmt::format(fmt::runtime(kWindowRunFailed), ran.error().message());
    } else {
        const bool confidence = calibration.calculate_confidence_information;
        if (confidence)
            calibration.confidence_progress = std::make_shared<analysis::ConfidenceProgressCallback>(
                calibration_static_confidence_progress(run));
        if (auto calibrated = calibration.calibrate(); !calibrated) {
            failure = fmt::format(fmt::runtime(kCalibrationFailed), calibrated.error().message());
        } else {
            const auto& information = calibration.result.confidence_information;
            const auto& message = calibration.result.confidence_message;
            // A calibration can return without error and still have no best evaluation; the
            // summary is then replaced by a short message.
            if (const auto& best = calibration.optimiser->best_evaluation()) {
                // The start time is set by the first progress report, so without any report there
                // is no duration to print.
                const auto confidence_started = run->static_confidence_start.with(
                    [](const std::optional<Clock::time_point>& value) { return value; });
                if (confidence_started && *confidence_started)
                    console(fmt::format(fmt::runtime(kConfidenceCompleted), seconds_since(**confidence_started)));
                if (const std::string* error = confidence_error(information, message))
                    console(fmt::format(fmt::runtime(kConfidenceError), *error));
                // The summary gets the confidence part only if it was asked for and also
                // calculated; in other cases null is passed.
                print_calibration_summary(best->objective, best->values, run->display_rows,
                                          confidence && information ? &*information : nullptr, console);
            } else {
                console(kNoBestEvaluation);
            }
            // The event is sent for success, with confidence filled, and for failure, with
            // confidence null and a message. If confidence was not requested, or left neither,
            // nothing is sent.
            if (confidence && (information || message)) {
                Json payload = Json::object();
                payload["windowLabel"] = label;
                payload["errorMessage"] = message ? Json(*message) : Json();
                payload["confidence"] = information ? confidence_to_json(*information) : Json();
                run->emit("calibration-confidence-completed", payload);
            }
            // A file that cannot be written is reported on the console only and does not turn the
            // run into a failed one.
            if (confidence && information)
                for (const auto& output : setup.output_lists.static_confidence) {
                    const std::string path = confidence_output_path(output.file_path);
                    if (auto written = write_confidence_output(setup.array_prefixes, path,
                                                               delimiter_from_name(output.format_settings.delimiter),
                                                               setup.summary_rows, *information);
                        !written)
                        console(fmt::format(fmt::runtime(kStaticConfidenceWriteFailedLine), path, written.error()));
                }
        }
    }

    // The end, for both kinds.
    const double duration = seconds_since(started);
    // The stream is finished and the files are flushed ahead of the end event, so a receiver that
    // reads the files on that event finds the written lines unless a flush failed.
    run->stream->finish();
    for (const auto& writer : run->main_writers)
        if (auto flushed = flush_calibration_output(*writer); !flushed)
            console(fmt::format(fmt::runtime(kFlushFailed), flushed.error()));
    for (const auto& writer : run->summary_writers)
        if (auto flushed = flush_calibration_output(*writer); !flushed)
            console(fmt::format(fmt::runtime(kSummaryFlushFailed), flushed.error()));
    // Covers all windows, including any whose completed callback did not run, for instance because
    // an empty one was passed above.
    std::vector<std::string> flush_failures;
    (void)run->window_writers.with([&](const WindowWriters& map) {
        for (const auto& [index, writers] : map)
            for (const auto& writer : writers)
                if (auto flushed = flush_calibration_output(*writer); !flushed)
                    flush_failures.push_back(fmt::format(fmt::runtime(kWindowFlushFailed), flushed.error()));
    });
    for (const auto& line : flush_failures) console(line);
    // The pair is reset at each window start, so for moving windows it belongs to the last window
    // started. An unreadable tracker gives a default pair.
    const auto best = run->best.with([](const CalibrationBestTracker& tracker) { return tracker; })
                          .value_or(CalibrationBestTracker{});
    // Read once into a constant, so the payload and the event name agree even if the flag changes
    // meanwhile.
    const bool stopped = job.stop_flag->load();
    (void)job.calibrations.remove_stop_flag(label);

    Json payload = Json::object();
    // A stop outranks a failure: if the core returns an error after a stop request, the run is
    // reported as stopped and the error text is not sent.
    if (stopped) {
        payload["stopped"] = true;
    } else if (failure) {
        payload["failed"] = true;
        payload["message"] = *failure;
    } else {
        console(fmt::format(fmt::runtime(kCalibrationCompleted), duration));
        payload["completed"] = true;
    }
    payload["windowLabel"] = label;
    payload["durationSeconds"] = number_or_null(duration);
    // A stopped run still reports the best result found so far; only a failed one leaves these
    // members out.
    if (stopped || !failure) {
        // Evaluations count from 1, so number 0 means that none was recorded and becomes null.
        payload["bestEvaluationNumber"] = best.number == 0 ? Json() : Json(best.number);
        payload["bestObjectiveValue"] = number_or_null(best.objective);
    }
    run->emit(stopped ? "calibration-stopped" : failure ? "calibration-failed" : "calibration-completed", payload);
    // The run's objects (calibration, writers, stream, compiled model) go
    // with this scope; the callbacks held by the core go with it first.
}

}  // namespace

// Entry point of the run thread, which owns the job. The mark is cleared when this function
// leaves, after the end event and after the run's files and objects are released, so a new run for
// the window is refused until then.
void calibration_thread(CalibrationRunJob job) {
    RunningMark running{job.calibrations, job.window_label};
    // Nothing may escape a detached thread (the process would end): a failure
    // thrown inside the run still ends it with its one end event.
    try {
        run_calibration_job(job);
    } catch (const std::exception& error) {
        // The shared run object is already gone through unwinding, so the event is sent straight
        // through the job's window port.
        if (job.window) job.window->send("calibration-failed", failed_payload(job.window_label, error.what()));
    } catch (...) {
        // An exception of another type carries no text that could be read, hence the fixed
        // message.
        if (job.window)
            job.window->send("calibration-failed", failed_payload(job.window_label, "Calibration thread failed"));
    }
}

}  // namespace arborix::runs
