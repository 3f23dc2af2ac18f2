/*
 * Carries a calibration from its prepared model to its end. run_calibration gathers what the run
 * needs in one CalibrationRunShared, checks settings and output paths, creates the files, and
 * hands the model to a static or a moving-window calibration. Evaluations, window starts and ends,
 * and confidence progress come back through callbacks that share that object; they write rows,
 * print lines, send events and feed the stream. A file that cannot be written raises the stop
 * flag. The end functions then put all files in place together or discard them, and turn the
 * outcome into a RunEnd.
 */
#include "service/runs/calibration/calibration_run.hpp"

#include <fmt/core.h>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"
#include "core/optimiser/simplex_optimiser.hpp"
#include "core/utils/number_text.hpp"
#include "service/runs/calibration/calibration_messages.hpp"
#include "service/runs/outputs/confidence_output.hpp"
#include "service/runs/outputs/output_columns.hpp"
#include "service/runs/outputs/output_paths.hpp"
#include "service/runs/preparation/analysis_series.hpp"

namespace arborix::runs {

namespace {

using Clock = std::chrono::steady_clock;
using record::Json;
using workspace::OutputConfig;
using WindowWriters = std::map<std::size_t, std::vector<CalibrationOutputHandle>>;

// The clock is the steady one, so a change of the system time during a run cannot make a duration
// wrong or negative.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string number(double value) { return utils::format_plain(value); }

// JSON has no form for NaN or infinity, so such a number is sent as null.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// A non-finite value keeps its place as null, so position i in one array still belongs to position
// i in the others: {1, NaN, 3} becomes [1, null, 3].
Json number_array(std::span<const double> values) {
    Json out = Json::array();
    for (double value : values) out.push_back(number_or_null(value));
    return out;
}

// The confidence failure text: the message of a calculation that left no
// information (with information the message is its warning).
const std::string* confidence_error(const std::optional<analysis::ConfidenceInformation>& information,
                                    const std::optional<std::string>& message) {
    // The pointer leads into the caller's optional and is good only while that lives. It is null
    // both when nothing was reported and when a message accompanies information, since that
    // message is only a warning.
    return !information && message ? &*message : nullptr;
}

// Every file the run writes whose name is known before its first evaluation:
// each output's own file, then the state and confidence files its settings
// ask for. (A moving window's numbered files follow the windows.)
std::vector<std::string> calibration_run_files(const CalibrationSetup& setup,
                                               const workspace::CalibrationWorkspace& settings) {
    // The list serves the check made before any file is created. An output file written under a
    // new name must be added here, or in add_window_files, or the check does not see it.
    std::vector<std::string> paths;
    for (const auto& output : setup.calibration_outputs) paths.push_back(output.file_path);
    const auto& lists = setup.output_lists;
    // The two modes ask for different lists but share the path rules: the state file and the
    // confidence file beside an output are named the same way in both. Confidence paths are listed
    // only when the mode's own setting asks for the calculation.
    if (setup.moving_window) {
        for (const auto& output : lists.entire_period_state) paths.push_back(state_output_path(output.file_path));
        if (settings.moving_window_settings.calculate_confidence_information)
            for (const auto& output : lists.moving_window_confidence)
                paths.push_back(confidence_output_path(output.file_path));
    } else {
        for (const auto& output : lists.best_fit_state) paths.push_back(state_output_path(output.file_path));
        if (settings.static_settings.calculate_confidence_information)
            for (const auto& output : lists.static_confidence) paths.push_back(confidence_output_path(output.file_path));
    }
    return paths;
}

// The numbered files of a moving-window run's windows 1..count, which the
// run may write besides calibration_run_files.
void add_window_files(std::vector<std::string>& paths, const CalibrationSetup& setup,
                      const workspace::CalibrationWorkspace& settings, std::size_t count, std::size_t width) {
    const auto& lists = setup.output_lists;
    // Numbers start at 1 and use one width for all windows, as the callbacks do when they name the
    // files. With 12 windows, one evaluation output and one state output, and no confidence, 24
    // paths are added.
    for (std::uint64_t n = 1; n <= count; ++n) {
        for (const auto& output : lists.per_window_evaluations)
            paths.push_back(moving_window_output_path(output.file_path, n, width));
        for (const auto& output : lists.per_window_state)
            paths.push_back(window_state_output_path(output.file_path, n, width));
        if (settings.moving_window_settings.calculate_confidence_information)
            for (const auto& output : lists.per_window_confidence)
                paths.push_back(window_confidence_output_path(output.file_path, n, width));
    }
}

// A new state file for an output, replacing an existing file at the path
// when its rows are written (until then the earlier file stays); the columns
// are the output's state columns, else the independent variable alone.
std::expected<StateOutputWriter, std::string> create_run_state_output(const CalibrationRunShared& run,
                                                                      const OutputConfig& output,
                                                                      const std::string& path) {
    std::vector<std::string> columns;
    // Looked up by the output's id, not by its path, so the path handed in may be a numbered or
    // derived one without losing the columns.
    if (auto listed = run.setup.state_columns.find(output.id); listed != run.setup.state_columns.end())
        columns = listed->second;
    else
        columns.push_back(run.setup.independent_name);
    return create_state_output(*run.files, run.setup.array_prefixes, path,
                               delimiter_from_name(output.format_settings.delimiter), std::move(columns));
}

// The state files of `outputs` in `registry` (each created once per run)
// rewritten from row `first` of `state`; failures in `failures`.
template <class State>
void rewrite_states(const CalibrationRunShared& run, StateWriterRegistry& registry,
                    std::span<const OutputConfig> outputs, const State& state, std::size_t first,
                    std::string_view create_failed, std::string_view write_failed,
                    std::vector<std::string>& failures) {
    // Failures are only collected here. Both callers hold the registry's lock at this point, and
    // file_failure prints and takes another lock, so they report after letting go.
    for (const auto& output : outputs) {
        auto entry = registry.find(output.id);
        if (entry == registry.end()) {
            auto made = create_run_state_output(run, output, state_output_path(output.file_path));
            if (!made) failures.push_back(fmt::format(fmt::runtime(create_failed), made.error()));
            // A failed creation is kept as an empty entry. Later states find it and skip the
            // output, so the failure is reported once and creation is not tried again at each
            // improvement.
            entry = registry.emplace(output.id, made ? std::optional(std::move(*made)) : std::nullopt).first;
        }
        if (!entry->second) continue;
        // The writer stays in the registry after a failed rewrite, so a later state would use it
        // again.
        if (auto rewritten = rewrite_state_output(*entry->second, state, first); !rewritten)
            failures.push_back(fmt::format(fmt::runtime(write_failed), rewritten.error()));
    }
}

// Takes the zero-based window index. The writers stay in the map after the flush because end_files
// still has to finish them before the files are put in place. A window without writers is passed
// over.
void flush_window_writers(CalibrationRunShared& run, std::size_t index) {
    std::vector<std::string> failures;
    (void)run.window_writers.with([&](const WindowWriters& map) {
        auto found = map.find(index);
        if (found == map.end()) return;
        for (const auto& writer : found->second)
            if (auto flushed = flush_calibration_output(*writer); !flushed)
                failures.push_back(fmt::format(fmt::runtime(kWindowFlushFailed), flushed.error()));
    });
    for (auto& failure : failures) run.file_failure(std::move(failure));
}

// "Confidence calculations completed in ..." when the window's calculation
// reported progress.
void print_window_confidence_time(CalibrationRunShared& run, std::uint64_t number, std::size_t count) {
    // The start time is taken out of the map, not just read, so a window's duration is printed at
    // most once. The key is the window number from 1, as calibration_confidence_progress stores
    // it.
    const auto started = run.confidence_starts.with(
        [&](std::map<std::uint64_t, Clock::time_point>& starts) -> std::optional<Clock::time_point> {
            auto node = starts.extract(number);
            if (node.empty()) return std::nullopt;
            return node.mapped();
        });
    // The outer test is for the lock, the inner one for a window whose calculation reported no
    // progress; either way no line is printed.
    if (started && *started)
        run.say(fmt::format(fmt::runtime(kWindowConfidenceCompleted), seconds_since(**started), number, count));
}

// The rows, lines, files and events of a finished window with a best evaluation.
void window_results(CalibrationRunShared& run, std::size_t index, std::size_t count,
                    const analysis::CalibrationWindow& window) {
    const std::uint64_t n = index + 1;
    const auto& best = *window.best_evaluation;
    // Evaluations are numbered from 1 within a window, so the best one's own
    // contribution sits at number - 1.
    const std::size_t best_position = best.number > 0 ? static_cast<std::size_t>(best.number - 1) : 0;
    std::vector<std::optional<double>> objective_values;
    for (const auto& variable : window.objective_variables) {
        const auto& history = variable.contribution_history;
        // Each variable gives one entry, so the columns stay in step even when a history is empty
        // (no value). A best number of 7 reads index 6; if the history holds only 5 values, 6 is
        // past its end and the last one, index 4, is taken.
        if (history.empty())
            objective_values.emplace_back();
        else
            objective_values.emplace_back(best_position < history.size() ? history[best_position] : history.back());
    }
    // In a moving-window run the main files hold one row per window, written here; the single
    // evaluations go to the numbered files.
    for (const auto& writer : run.main_writers)
        if (auto written = write_moving_window_output_line(*writer, n, window.from, window.till, best.objective,
                                                           objective_values, best.values);
            !written)
            run.file_failure(fmt::format(fmt::runtime(kWindowLineFailed), written.error()));
    const analysis::ConfidenceInformation* information =
        window.confidence_information ? &*window.confidence_information : nullptr;
    if (!run.summary_writers.empty()) {
        // Worked out once for all summary files. The information may be null here, and the row is
        // still written, so the summary keeps one row for each window that has a best evaluation.
        const auto bounds = confidence_bounds_by_variable(run.setup.optimiser_variable_names, information);
        for (const auto& writer : run.summary_writers)
            if (auto written =
                    write_moving_window_confidence_line(*writer, n, window.from, window.till, best.values, bounds);
                !written)
                run.file_failure(fmt::format(fmt::runtime(kWindowSummaryLineFailed), written.error()));
    }
    const std::string* error = confidence_error(window.confidence_information, window.confidence_message);
    const ConsoleSink lines = run.output.lines();
    // With information this branch prints, writes and sends everything and returns. The code after
    // it serves windows where confidence was not calculated or failed, and prints the plain values
    // instead.
    if (information) {
        print_window_confidence_time(run, n, count);
        run.say(fmt::format(fmt::runtime(kBestObjective), number(best.objective)));
        run.say(kBestValuesHeading);
        // The loop ends at the shorter of the two lists, and a variable beyond the summaries gets
        // a null summary, so lists of different length do not lead to a read past an end.
        for (std::size_t i = 0; i < best.values.size() && i < run.display_rows.size(); ++i)
            print_confidence_lines(run.display_rows[i].name, run.display_rows[i].unit, best.values[i],
                                   i < information->summaries.size() ? &information->summaries[i] : nullptr, lines);
        if (error) run.say(fmt::format(fmt::runtime(kConfidenceError), *error));
        print_confidence_notes(*information, lines);
        print_confidence_matrices(run.display_rows, *information, lines);
        if (!run.for_window()) run.say(fmt::format(fmt::runtime(kWindowConfidenceCalculated), n));
        for (const auto& output : run.setup.output_lists.per_window_confidence) {
            const std::string path = window_confidence_output_path(output.file_path, n, run.window_number_digits);
            if (auto written = write_confidence_output(*run.files, run.setup.array_prefixes, path,
                                                       delimiter_from_name(output.format_settings.delimiter),
                                                       run.setup.summary_rows, *information);
                !written)
                run.file_failure(fmt::format(fmt::runtime(kWindowConfidenceWriteFailed), written.error()));
        }
        if (run.for_window()) {
            Json payload = Json::object();
            payload["windowLabel"] = run.output.window_label();
            payload["windowIndex"] = n;
            payload["windowCount"] = count;
            // A message that comes together with information is a warning, so it travels in the
            // same event as the results.
            payload["errorMessage"] = window.confidence_message ? Json(*window.confidence_message) : Json();
            payload["confidence"] = confidence_to_json(*information);
            run.emit("calibration-confidence-completed", payload);
        }
        return;
    }
    print_window_confidence_time(run, n, count);
    // Without a message the calculation was not asked for or said nothing, and neither line nor
    // event is due. After a failure each file that will be absent is named, and the event has an
    // errorMessage but no "confidence" key.
    if (error) {
        run.say(fmt::format(fmt::runtime(kConfidenceError), *error));
        for (const auto& output : run.setup.output_lists.per_window_confidence)
            run.say(
                fmt::format(fmt::runtime(kWindowConfidenceNotWritten),
                            window_confidence_output_path(output.file_path, n, run.window_number_digits)));
        if (run.for_window()) {
            Json payload = Json::object();
            payload["windowLabel"] = run.output.window_label();
            payload["windowIndex"] = n;
            payload["windowCount"] = count;
            payload["errorMessage"] = *error;
            run.emit("calibration-confidence-completed", payload);
        }
    }
    run.say(fmt::format(fmt::runtime(kBestObjective), number(best.objective)));
    run.say(kBestValuesHeading);
    for (std::size_t i = 0; i < best.values.size() && i < run.display_rows.size(); ++i)
        run.say(fmt::format(fmt::runtime(kWindowPlainValue), run.display_rows[i].name, run.display_rows[i].unit,
                            number(best.values[i])));
}

// The model state of a finished window: kept in the manager (window runs),
// written to the entire-period and per-window state files, and sent as the
// window's objective states (window runs).
void window_states(CalibrationRunShared& run, std::size_t index, const analysis::CalibrationWindow& window,
                   const analysis::StateHistories& histories, const std::string& independent,
                   double storage_interval) {
    // Without stored times no row can be placed in the window, so nothing is kept, written or sent
    // for it.
    auto times = histories.find(independent);
    if (times == histories.end() || times->second.empty()) return;
    const std::vector<double>& x = times->second;
    const std::uint64_t n = index + 1;
    // Each window replaces the state of the one before, so after the run the manager holds the
    // last window whose state could be stored. It is stored before the file work below, so a file
    // failure does not keep it from readers.
    if (run.calibrations)
        if (auto stored = run.calibrations->store_model_state(
                run.output.window_label(),
                CalibrationModelState{.independent_values = x, .component_values = {histories.begin(), histories.end()}});
            !stored)
            run.say(fmt::format(fmt::runtime(kWindowModelStateStoreFailed), run.output.window_label(), stored.error()));
    // Rows [first, end), so a window ending between two stored times keeps its rows.
    const StateRowRange rows = window_state_rows(x, window.from, window.till, storage_interval / 2.0);
    const auto& lists = run.setup.output_lists;

    if (!lists.entire_period_state.empty()) {
        std::vector<std::string> failures;
        auto done = run.window_states.with([&](StateWriterRegistry& registry) {
            rewrite_states(run, registry, lists.entire_period_state, histories, rows.first,
                           kWindowStateCreateFailed, kWindowStateWriteFailed, failures);
        });
        for (auto& failure : failures) run.file_failure(std::move(failure));
        // A poisoned registry ends the whole step: the per-window files and the window's event are
        // skipped as well.
        if (!done) return;
    }

    // These writers live for one turn of the loop and are not kept in a registry, since a window's
    // own file is written in one go. A failed creation skips that output and the others still get
    // their files.
    for (const auto& output : lists.per_window_state) {
        const std::string path = window_state_output_path(output.file_path, n, run.window_number_digits);
        auto made = create_run_state_output(run, output, path);
        if (!made) {
            run.file_failure(fmt::format(fmt::runtime(kPerWindowStateCreateFailed), made.error()));
            continue;
        }
        // With an empty range the file is still created but gets no rows appended.
        if (rows.first < rows.end)
            if (auto appended = append_window_state_output(*made, histories, rows.first, rows.end); !appended)
                run.file_failure(fmt::format(fmt::runtime(kPerWindowStateWriteFailed), appended.error()));
    }

    if (!run.for_window() || run.setup.objective_variable_names.empty()) return;
    const bool has_rows = rows.first < rows.end;
    Json independent_values =
        has_rows ? number_array(std::span(x).subspan(rows.first, rows.end - rows.first)) : Json::array();
    Json objective_states = Json::object();
    for (const auto& name : run.setup.objective_variable_names) {
        auto series = histories.find(name);
        if (series == histories.end()) continue;
        // A series shorter than the range is sent as an empty array, since a subspan past its end
        // would be undefined behaviour. For rows 30 up to but not including 61, a series of 60
        // values gives [], one of 61 gives 31 numbers. A name absent from the histories is left
        // out of the object altogether.
        const bool covered = has_rows && series->second.size() >= rows.end;
        objective_states[name] =
            covered ? number_array(std::span(series->second).subspan(rows.first, rows.end - rows.first)) : Json::array();
    }
    Json payload = Json::object();
    payload["windowLabel"] = run.output.window_label();
    payload["windowIndex"] = n;
    payload["windowFrom"] = number_or_null(window.from);
    payload["windowTill"] = number_or_null(window.till);
    payload["independentValues"] = std::move(independent_values);
    payload["objectiveStateValues"] = std::move(objective_states);
    run.emit("calibration-window-state", payload);
}

// The console lines of a command-line run's overview (detailed verbosity).
void print_overview(const workspace::CalibrationWorkspace& settings, std::span<const workspace::InputConfig> inputs,
                    const RunOutput& output) {
    const auto& parameters = settings.optimiser_parameters;
    if (settings.optimiser == workspace::shuffled_complex_evolution_optimiser_name) {
        const auto& sce = parameters.shuffled_complex_evolution;
        output.print_detailed(fmt::format(fmt::runtime(kOverviewSce), settings.optimiser, number(sce.accuracy),
                                          sce.max_evaluations, sce.complexes));
    } else if (settings.optimiser == workspace::simplex_optimiser_name) {
        output.print_detailed(fmt::format(fmt::runtime(kOverviewSimplex), settings.optimiser,
                                          number(parameters.simplex.accuracy), parameters.simplex.max_evaluations));
    } else {
        output.print_detailed(fmt::format(fmt::runtime(kOverviewUnknown), settings.optimiser));
    }
    output.print_detailed(kOverviewObjectiveHeading);
    for (const auto& variable : settings.objective_variables) {
        if (!variable.enabled) continue;
        // The first input with the variable's id is taken, so a repeated id further down the list
        // has no effect here.
        const workspace::InputConfig* input = nullptr;
        for (const auto& candidate : inputs)
            if (candidate.id == variable.input_id) {
                input = &candidate;
                break;
            }
        // The dashes stay when no input matches. A matching input shows its path, or its name when
        // it has no path; with neither, the file stays "-" while the column is still filled in.
        std::string file = "-";
        std::string column = "-";
        if (input) {
            if (input->file_path)
                file = *input->file_path;
            else if (input->file_name)
                file = *input->file_name;
            column = std::to_string(input->time_settings.independent_variable_column_index);
        }
        output.print_detailed(fmt::format(fmt::runtime(kOverviewObjectiveLine), variable.variable_name, file, column,
                                          variable.column_index, number(variable.standard_deviation)));
    }
}

// The static summary: confidence timing and error, the best values, the
// confidence event (window runs) and the confidence files.
void static_results(CalibrationRunShared& run, analysis::Calibration& calibration) {
    const bool confidence = calibration.calculate_confidence_information;
    const auto& information = calibration.result.confidence_information;
    const auto& message = calibration.result.confidence_message;
    // Called only after calibrate succeeded, yet the optimiser may still hold no best evaluation.
    // The event and the confidence files below do not depend on it and are decided by the
    // confidence result alone.
    if (const auto& best = calibration.optimiser->best_evaluation()) {
        if (confidence) {
            // Set by the first progress report, so a calculation that reported nothing has no
            // duration line.
            const auto start = run.static_confidence_start.with(
                [](const std::optional<Clock::time_point>& value) { return value; });
            if (start && *start) run.say(fmt::format(fmt::runtime(kConfidenceCompleted), seconds_since(**start)));
            if (const std::string* error = confidence_error(information, message)) {
                run.say(fmt::format(fmt::runtime(kConfidenceError), *error));
                for (const auto& output : run.setup.output_lists.static_confidence)
                    run.say(fmt::format(fmt::runtime(kStaticConfidenceNotWritten),
                                        confidence_output_path(output.file_path)));
            }
        }
        // The per-variable lines, notes and matrices are the run's result:
        // a quiet command-line run prints them too.
        print_headless_calibration_summary(!run.output.quiet(), run.display_rows, best->objective, best->values,
                                           confidence && information ? &*information : nullptr, run.output.console());
    } else {
        run.say(kNoBestEvaluation);
    }
    // Sent after a failed calculation too: "confidence" is then null and errorMessage holds the
    // reason. With information, errorMessage is null or a warning.
    if (run.for_window() && confidence && (information || message)) {
        Json payload = Json::object();
        payload["windowLabel"] = run.output.window_label();
        payload["errorMessage"] = message ? Json(*message) : Json();
        payload["confidence"] = information ? confidence_to_json(*information) : Json();
        run.emit("calibration-confidence-completed", payload);
    }
    // Files are written only from real information; after a failure the lines above have already
    // named the paths that stay unwritten.
    if (!confidence || !information) return;
    if (!run.for_window()) run.say(kConfidenceCalculated);
    for (const auto& output : run.setup.output_lists.static_confidence) {
        const std::string path = confidence_output_path(output.file_path);
        if (auto written = write_confidence_output(*run.files, run.setup.array_prefixes, path,
                                                   delimiter_from_name(output.format_settings.delimiter),
                                                   run.setup.summary_rows, *information);
            !written)
            run.file_failure(fmt::format(fmt::runtime(kStaticConfidenceWriteFailed), written.error()));
    }
}

// The end of a run's files: every writer flushed, then, when the run has
// neither failed nor met a file it could not write, every file put in place
// together; else none is, and every earlier file stays. The run's failure
// when it has one, else the first file failure.
std::optional<std::string> end_files(CalibrationRunShared& run, std::optional<std::string> failure,
                                     bool* stopped_waiting = nullptr) {
    // Every writer is finished even after one has failed, so each broken file gets its own line.
    // Finishing can add a file failure, which is why the recorded failure is read only after all
    // three groups.
    for (const auto& writer : run.main_writers)
        if (auto flushed = finish_calibration_output(*writer); !flushed)
            run.file_failure(fmt::format(fmt::runtime(kFlushFailed), flushed.error()));
    for (const auto& writer : run.summary_writers)
        if (auto flushed = finish_calibration_output(*writer); !flushed)
            run.file_failure(fmt::format(fmt::runtime(kSummaryFlushFailed), flushed.error()));
    std::vector<std::string> flush_failures;
    (void)run.window_writers.with([&](const WindowWriters& map) {
        for (const auto& [index, writers] : map)
            for (const auto& writer : writers)
                if (auto flushed = finish_calibration_output(*writer); !flushed)
                    flush_failures.push_back(fmt::format(fmt::runtime(kWindowFlushFailed), flushed.error()));
    });
    for (auto& line : flush_failures) run.file_failure(std::move(line));
    // A calibration that a file failure stopped ended because of that file.
    if (!failure || run.halted_by_file_failure.load()) {
        // A poisoned lock gives its own text as the failure, and a recorded line becomes
        // "Calibration output incomplete: ..." around it. With no file failure recorded, the
        // calibration's own failure, if there is one, stays as it was.
        auto incomplete = run.first_file_failure.with([](const std::optional<std::string>& first) { return first; });
        if (!incomplete)
            failure = std::move(incomplete.error());
        else if (*incomplete)
            failure = fmt::format(fmt::runtime(kOutputIncomplete), **incomplete);
    }
    // Leaves before the earlier files are looked at, so a failed run neither replaces nor removes
    // any of them.
    if (failure) {
        run.discard_files();
        return failure;
    }
    // The run's files replace the whole set of each output: what an earlier
    // run wrote and this one did not goes with them.
    for (const auto& output : run.setup.calibration_outputs)
        remove_unwritten_output_files(*run.files, output, calibration_output_files_on_disk(output.file_path),
                                      run.outputs);
    auto published = run.files->publish();
    if (!published && published.error().stopped) {
        // Stopped while another run was putting its files in that folder:
        // nothing of this run was put in place, and the run ends as stopped.
        run.discard_files();
        // An empty answer also means success, so the caller must look at this flag before it
        // reports a completed run.
        if (stopped_waiting != nullptr) *stopped_waiting = true;
        return std::nullopt;
    }
    if (!published)
        return fmt::format(fmt::runtime(kOutputIncomplete), publish_failure_message(published.error()));
    for (const std::string& line : removed_output_file_lines(*published)) run.say(line);
    return std::nullopt;
}

// The end of a window run: the stream's last batch, the files, the stop flag
// given back, the end with the best evaluation.
RunEnd end_window_run(CalibrationRunShared& run, std::optional<std::string> failure, Clock::time_point started) {
    // Taken before the stream and the files are finished, so the reported duration does not
    // include that work.
    const double duration = seconds_since(started);
    if (run.stream) run.stream->finish();
    const std::string& label = run.output.window_label();
    // A run its window gave up (closed) puts none of its files in place: the
    // window's earlier results stay whole.
    if (run.abandoned && run.abandoned->load()) {
        run.discard_files();
        if (run.calibrations) (void)run.calibrations->remove_stop_flag(label);
        return RunEnd::stop(label);
    }
    // A run whose files could not be written whole has failed, as on the
    // command line; a stop does not hide it either. The calibration's own
    // failure of a stopped run is dropped: its files are put in place.
    const bool stop_asked = run.stop_requested();
    const bool calibration_failed = failure.has_value();
    bool stopped_waiting = false;
    std::optional<std::string> file_failure =
        end_files(run, stop_asked ? std::nullopt : std::move(failure), &stopped_waiting);
    // Stop asked and files whole: end_files gets no failure and answers none, so the run ends
    // stopped. Stop asked and a file broken: the answer is a file failure, so the run ends failed.
    // No stop and a failed calibration: the answer is set, writer_failed stays false, stopped is
    // false too, and the run fails with that text.
    const bool writer_failed = file_failure && (stop_asked || !calibration_failed);
    failure = std::move(file_failure);
    const auto best =
        run.best.with([](const CalibrationBestTracker& tracker) { return tracker; }).value_or(CalibrationBestTracker{});
    const bool stopped = !writer_failed && (stop_asked || stopped_waiting);
    if (run.calibrations) (void)run.calibrations->remove_stop_flag(label);

    Json payload = Json::object();
    if (stopped) {
        payload["stopped"] = true;
    } else if (failure) {
        payload["failed"] = true;
        payload["message"] = *failure;
    } else {
        run.say(fmt::format(fmt::runtime(kCalibrationCompleted), duration));
        payload["completed"] = true;
    }
    payload["windowLabel"] = label;
    payload["durationSeconds"] = number_or_null(duration);
    // A best number of 0 means that no evaluation entered the tracker, since evaluations count
    // from 1, and is sent as null. The tracker starts afresh with each moving window, so such a
    // run reports the best of the last window it started.
    if (stopped || !failure) {
        payload["bestEvaluationNumber"] = best.number == 0 ? Json() : Json(best.number);
        payload["bestObjectiveValue"] = number_or_null(best.objective);
    }
    // A stop ends the run as stopped whatever the calibration answered.
    if (stopped) return RunEnd::stopped(std::move(payload));
    if (failure) return RunEnd::failed(*failure, std::move(payload));
    return RunEnd::completed(std::move(payload));
}

// The end of a command-line run: the files, and only then the final line. A
// run stopped from outside keeps none of its files and says nothing: the
// command line tells how it ended.
RunEnd end_command_line_run(CalibrationRunShared& run, std::optional<std::string> failure,
                            Clock::time_point started) {
    const std::string& label = run.output.window_label();
    // A file failure raises the same stop flag. Without the second test such a run would end here
    // as stopped, and its failure text would be lost; with it the run goes on to end_files, which
    // answers that text.
    if (run.stop_requested() && !run.halted_by_file_failure.load()) {
        run.discard_files();
        return RunEnd::stop(label);
    }
    bool stopped_waiting = false;
    if (auto ended = end_files(run, std::move(failure), &stopped_waiting))
        return RunEnd::failure(label, std::move(*ended));
    // Has to come before the completed line: end_files answers nothing both on success and when
    // the wait was stopped.
    if (stopped_waiting) return RunEnd::stop(label);
    run.say(fmt::format(fmt::runtime(kCalibrationCompleted), seconds_since(started)));
    Json payload = Json::object();
    payload["completed"] = true;
    payload["windowLabel"] = label;
    return RunEnd::completed(std::move(payload));
}

}  // namespace

// Goes through every place where the run keeps writers: main, summary, numbered window files and
// both state registries. Writers kept anywhere else must be added, or discard_files reaches
// files->discard() with them undropped. A poisoned map is passed over, as nothing here may throw.
// The registry entries stay, but without their staged file.
void CalibrationRunShared::drop_writers() noexcept {
    for (const auto& writer : main_writers) writer->drop();
    for (const auto& writer : summary_writers) writer->drop();
    (void)window_writers.with([](const WindowWriters& map) {
        for (const auto& [index, writers] : map)
            for (const auto& writer : writers) writer->drop();
    });
    for (auto* states : {&static_states, &window_states})
        (void)states->with([](StateWriterRegistry& registry) {
            for (auto& [id, writer] : registry)
                if (writer) writer->staged.reset();
        });
}

// The writers let go first, then the staged files are discarded.
void CalibrationRunShared::discard_files() noexcept {
    drop_writers();
    files->discard();
}

// Prints each failure but records only the first, which end_files reports as the run's failure. It
// takes a lock and prints, so callers that find failures under a map's lock collect them and call
// this afterwards.
void CalibrationRunShared::file_failure(std::string line) {
    say(line);
    (void)first_file_failure.with([&](std::optional<std::string>& first) {
        if (!first) first = std::move(line);
    });
    // Set before the stop flag, so a thread that sees the flag raised from here also finds the
    // reason. end_command_line_run relies on it to tell a file failure from a stop from outside.
    halted_by_file_failure.store(true);
    if (stop_flag) stop_flag->store(true);
}

// ---------------------------------------------------------------------------
// Callbacks.

analysis::EvaluationCallback calibration_evaluation_callback(SharedCalibrationRun run) {
    return [run = std::move(run)](analysis::CalibrationEvaluationReport update) {
        // A static run writes each evaluation to its main files. A moving window writes it to the
        // numbered files of the window that calibration_window_started last made current; with no
        // current window, or none of its files created, no row is written.
        const bool moving_window = run->setup.moving_window;
        if (!moving_window) {
            for (const auto& writer : run->main_writers)
                if (auto written = write_evaluation_line(*writer, update); !written)
                    run->file_failure(fmt::format(fmt::runtime(kEvaluationLineFailed), written.error()));
        } else if (!run->setup.output_lists.per_window_evaluations.empty()) {
            const auto current = run->current_window.with([](const std::optional<std::size_t>& value) { return value; });
            if (current && *current) {
                std::vector<std::string> failures;
                (void)run->window_writers.with([&](const WindowWriters& map) {
                    auto found = map.find(**current);
                    if (found == map.end()) return;
                    for (const auto& writer : found->second)
                        if (auto written = write_evaluation_line(*writer, update); !written)
                            failures.push_back(fmt::format(fmt::runtime(kWindowEvaluationFailed), written.error()));
                });
                for (auto& failure : failures) run->file_failure(std::move(failure));
            }
        }

        // A window run's best pair; a poisoned tracker pushes the last pair
        // it cannot read as none.
        std::expected<CalibrationBestTracker, std::string> best = std::unexpected(std::string());
        if (run->for_window())
            best = run->best.with([&](CalibrationBestTracker& tracker) {
                // Only a strictly lower objective replaces the best, so the earliest of equal ones
                // stays: 4.0 at evaluation 3 is kept when evaluation 9 gives 4.0 again. A NaN
                // compares false and does not replace it.
                if (tracker.objective > update.objective) {
                    tracker.number = update.evaluation_number;
                    tracker.objective = update.objective;
                }
                return tracker;
            });

        if (update.best_model_state) {
            if (run->calibrations)
                if (auto stored = run->calibrations->store_model_state(run->output.window_label(), *update.best_model_state);
                    !stored)
                    run->say(fmt::format(fmt::runtime(kBestModelStateStoreFailed), stored.error()));
            const auto& best_fit = run->setup.output_lists.best_fit_state;
            if (!moving_window && !best_fit.empty()) {
                // A copy, because the independent variable's series is added under its own name
                // and the report's state is to stay unchanged. rewrite_states then finds all
                // columns by name in one map and writes from row 0, so the file holds the latest
                // best state alone.
                CalibrationState state(update.best_model_state->component_values.begin(),
                                       update.best_model_state->component_values.end());
                if (!run->setup.independent_name.empty())
                    state.insert_or_assign(run->setup.independent_name, update.best_model_state->independent_values);
                std::vector<std::string> failures;
                (void)run->static_states.with([&](StateWriterRegistry& registry) {
                    rewrite_states(*run, registry, best_fit, state, 0, kStaticStateCreateFailed,
                                   kStaticStateWriteFailed, failures);
                });
                for (auto& failure : failures) run->file_failure(std::move(failure));
            }
        }

        // Pushed last, so the best pair sent with an evaluation already takes that evaluation into
        // account.
        if (run->stream && best) run->stream->push_evaluation(update, best->number, best->objective);
    };
}

analysis::ConfidenceProgressCallback calibration_static_confidence_progress(SharedCalibrationRun run) {
    return [run = std::move(run)](const analysis::ConfidenceProgress& progress) {
        // Test and set happen under one lock, so the start is announced once. A poisoned lock
        // counts as already announced, which avoids a start line with every report. static_results
        // reads the stored time for its duration line.
        const bool fresh = run->static_confidence_start
                               .with([](std::optional<Clock::time_point>& start) {
                                   if (start) return false;
                                   start = Clock::now();
                                   return true;
                               })
                               .value_or(false);
        if (fresh) {
            run->say(kConfidenceStarted);
            run->emit("calibration-confidence-started", Json{{"windowLabel", run->output.window_label()}});
        }
        if (run->for_window()) {
            Json payload = Json::object();
            payload["windowLabel"] = run->output.window_label();
            payload["percent"] = progress.percent;
            payload["completedElements"] = progress.completed;
            payload["totalElements"] = progress.total;
            run->emit("calibration-confidence-progress", payload);
        } else if (progress.percent % 10 == 0) {
            // At 30 percent a line is printed, at 33 it is not.
            run->say(fmt::format(fmt::runtime(kConfidencePercent), progress.percent));
        }
        // The answer carries the stop request back to the calculation and is read afresh at each
        // report.
        return run->stop_requested();
    };
}

analysis::WindowConfidenceProgressCallback calibration_confidence_progress(SharedCalibrationRun run) {
    return [run = std::move(run)](std::size_t index, std::size_t count, const analysis::ConfidenceProgress& progress) {
        const std::uint64_t n = index + 1;
        // insert answers true only for a number not yet in the set, so each window is announced
        // once, on its first report. The start time stored next is taken out again by
        // print_window_confidence_time when the window completes.
        const bool fresh = run->announced_confidence_windows
                               .with([&](std::set<std::uint64_t>& announced) { return announced.insert(n).second; })
                               .value_or(false);
        if (fresh) {
            run->say(fmt::format(fmt::runtime(kWindowConfidenceStarted), n, count));
            (void)run->confidence_starts.with(
                [&](std::map<std::uint64_t, Clock::time_point>& starts) { starts.insert_or_assign(n, Clock::now()); });
            Json started = Json::object();
            started["windowLabel"] = run->output.window_label();
            started["windowIndex"] = n;
            started["windowCount"] = count;
            run->emit("calibration-confidence-started", started);
        }
        if (run->for_window()) {
            Json payload = Json::object();
            payload["windowLabel"] = run->output.window_label();
            payload["windowIndex"] = n;
            payload["windowCount"] = count;
            payload["percent"] = progress.percent;
            payload["completedElements"] = progress.completed;
            payload["totalElements"] = progress.total;
            run->emit("calibration-confidence-progress", payload);
        } else if (progress.percent % 10 == 0) {
            run->say(fmt::format(fmt::runtime(kWindowConfidencePercent), n, count, progress.percent));
        }
        return run->stop_requested();
    };
}

analysis::WindowStartedCallback calibration_window_started(SharedCalibrationRun run) {
    return [run = std::move(run)](std::size_t index, std::size_t count, const analysis::CalibrationWindow& window) {
        const std::uint64_t n = index + 1;
        run->say(fmt::format(fmt::runtime(kWindowStarted), n, count, number(window.from), number(window.till)));
        if (run->stream) run->stream->start_window(n);
        (void)run->current_window.with([&](std::optional<std::size_t>& current) { current = index; });
        // Each window is a calibration of its own whose evaluations count from 1 again. With the
        // old pair kept, a lower objective from an earlier window would hide every best of this
        // one.
        if (run->for_window()) {
            (void)run->best.with([](CalibrationBestTracker& tracker) { tracker = CalibrationBestTracker{}; });
            Json payload = Json::object();
            payload["windowLabel"] = run->output.window_label();
            payload["windowIndex"] = n;
            payload["windowCount"] = count;
            payload["windowFrom"] = number_or_null(window.from);
            payload["windowTill"] = number_or_null(window.till);
            run->emit("calibration-window-started", payload);
        }

        const auto& outputs = run->setup.output_lists.per_window_evaluations;
        if (outputs.empty()) return;
        // Filled under the lock of the writer map and worked off after it is released, because
        // file_failure prints and takes a lock of its own.
        std::vector<std::pair<std::string, bool>> lines;  // (line, whether a file failed)
        (void)run->window_writers.with([&](WindowWriters& map) {
            // A window that already has writers keeps them; creating them again would start its
            // files anew.
            if (map.contains(index)) return;
            std::vector<CalibrationOutputHandle> writers;
            for (const auto& output : outputs) {
                // Only the path differs from the output's settings, so the numbered file has the
                // format of the main one.
                OutputConfig copy = output;
                copy.file_path = moving_window_output_path(output.file_path, n, run->window_number_digits);
                auto created = create_calibration_output(*run->files, copy, run->setup.evaluation_header,
                                                         run->setup.objective_variable_names.size(),
                                                         run->setup.kept_optimiser_variables.size(), run->output.lines());
                if (!created) {
                    lines.emplace_back(fmt::format(fmt::runtime(kWindowFileCreateFailed), created.error()),
                                       true);
                    // The remaining outputs are still tried, so all files that cannot be created
                    // are reported together.
                    continue;
                }
                writers.push_back(std::move(*created));
            }
            // An entry is made only when at least one file exists; evaluations and flushes then
            // simply find no writers for the window.
            if (!writers.empty()) map.emplace(index, std::move(writers));
        });
        for (auto& [line, file_failed] : lines) {
            if (file_failed)
                run->file_failure(std::move(line));
            else
                run->say(line);
        }
    };
}

analysis::WindowCompletedCallback calibration_window_completed(SharedCalibrationRun run) {
    return [run = std::move(run)](std::size_t index, std::size_t count, const analysis::CalibrationWindow& window,
                                  const analysis::StateHistories& histories, const std::string& independent,
                                  double storage_interval) {
        if (run->stream) {
            // Handed over before finish, so that the window's last batch can still use the series.
            // The stream numbers windows from 1.
            run->stream->set_window_series(index + 1, window);
            run->stream->finish();
        }
        flush_window_writers(*run, index);
        // A window without a best evaluation gets no result row, but its model state is still
        // passed on below.
        if (window.best_evaluation) window_results(*run, index, count, window);
        window_states(*run, index, window, histories, independent, storage_interval);
    };
}

// ---------------------------------------------------------------------------
// The body.

RunEnd run_calibration(CalibrationInputs inputs, const RunOutput& output, std::optional<CalibrationWindowParts> window) {
    const auto started = window ? window->started : Clock::now();
    const std::string& label = output.window_label();
    const workspace::CalibrationWorkspace& settings = inputs.settings;
    model::Model& model = inputs.simulation.model;
    // Comes before the set-up and the objective variables are built, because both look at the
    // model this call may change.
    enable_calibration_geometry_components(model, inputs.simulation.context, settings, inputs.outputs,
                                           print_stderr_line);
    print_overview(settings, inputs.inputs, output);

    // Shared, because every callback keeps a handle: the writers, the marks and the stream live as
    // long as any callback that uses them.
    auto run = std::make_shared<CalibrationRunShared>();
    run->output = output;
    run->outputs = inputs.outputs;
    // Files handed in by the caller take precedence. A window run without them gets its own, tied
    // to the stop flag so that a wait for another run's files can be given up.
    if (inputs.files) run->files = inputs.files;
    if (window) {
        run->calibrations = window->calibrations;
        run->stop_flag = window->stop_flag;
        run->abandoned = window->abandoned;
        if (!inputs.files) run->files = window_run_files(output.console(), run->stop_flag);
    } else if (inputs.interrupt) {
        run->stop_flag = inputs.interrupt;
        // Every model run asks its callback at once when the flag is set.
        inputs.simulation.context.report_request = inputs.interrupt;
    }
    run->setup = prepare_calibration_setup(model, settings, inputs.outputs, output.lines());
    const CalibrationSetup& setup = run->setup;
    // display_rows, summary_rows and kept_optimiser_variables run in parallel: index i is the same
    // variable in all of them, and the best values and confidence summaries are read by that index
    // too. Leaving out or reordering entries in one of them would put names and units beside the
    // wrong numbers.
    for (const auto& row : setup.summary_rows)
        run->display_rows.push_back({display_component_name(row.name, setup.array_prefixes), row.unit});
    output.print_detailed(kOverviewOptimiserHeading);
    for (std::size_t i = 0; i < setup.kept_optimiser_variables.size(); ++i) {
        const auto& variable = setup.kept_optimiser_variables[i];
        output.print_detailed(fmt::format(fmt::runtime(kOverviewOptimiserLine), variable.variable_name,
                                          setup.summary_rows[i].unit, number(variable.initial_value),
                                          number(variable.minimum_value), number(variable.maximum_value)));
    }

    // Everything that can fail without touching a file comes first, so that
    // such a failure leaves the files of an earlier run as they were.
    auto objective_variables =
        build_objective_variables(settings.objective_variables, inputs.inputs, model, output.lines());
    if (!objective_variables) return RunEnd::failure(label, std::move(objective_variables.error()));
    auto optimiser = make_calibration_optimiser(settings);
    if (!optimiser) return RunEnd::failure(label, std::move(optimiser.error()));
    build_calibration_optimiser_variables(setup.kept_optimiser_variables, (*optimiser)->variables_mut());
    // Covers only names known by now. A moving-window run makes the check again with its numbered
    // files once it knows how many windows there are.
    if (auto checked = check_run_output_files(calibration_run_files(setup, settings), inputs.inputs,
                                              inputs.workspace_file);
        !checked)
        return RunEnd::failure(label, std::move(checked.error()));

    const std::size_t objective_count = setup.objective_variable_names.size();
    const std::size_t optimiser_count = setup.kept_optimiser_variables.size();
    const auto& window_settings = settings.moving_window_settings;
    // The run's files: a moving-window run makes them once its windows are
    // known and their numbered files checked, so a refusal leaves every
    // earlier file as it was.
    const auto create_files = [&]() -> std::expected<void, std::string> {
        for (const auto& file : setup.calibration_outputs) {
            // The header must fit the rows that follow: window_results writes one row per window
            // to the main files of a moving run, the evaluation callback one row per evaluation to
            // those of a static run.
            auto created = create_calibration_output(
                *run->files, file, setup.moving_window ? setup.window_header : setup.evaluation_header,
                objective_count, optimiser_count, output.lines());
            if (!created) return std::unexpected(std::move(created.error()));
            run->main_writers.push_back(std::move(*created));
        }
        if (setup.moving_window && window_settings.calculate_confidence_information &&
            !setup.output_lists.moving_window_confidence.empty()) {
            const auto header = moving_window_confidence_header(
                strip_array_index_zero(setup.optimiser_variable_names, setup.array_prefixes), setup.optimiser_labels);
            for (const auto& file : setup.output_lists.moving_window_confidence) {
                OutputConfig copy = file;
                copy.file_path = confidence_output_path(file.file_path);
                // No objective columns are asked for, since a summary row holds the window, the
                // best values and their bounds only.
                auto created = create_calibration_output(*run->files, copy, header, 0, optimiser_count, output.lines());
                if (!created) return std::unexpected(std::move(created.error()));
                run->summary_writers.push_back(std::move(*created));
            }
        }
        return {};
    };
    // A static run knows all its names already, so its files are made before the stream and the
    // calibration exist.
    if (!setup.moving_window)
        if (auto created = create_files(); !created) return RunEnd::failure(label, std::move(created.error()));
    if (window) run->stream.emplace(output.port(), label, window->calibrations, window->clock, output.lines());

    analysis::Calibration calibration;
    // Moves the model away: from here on neither `model` nor inputs.simulation may be used. The
    // inputs and the workspace file stay in `inputs` for the second file check.
    calibration.objective->simulation.emplace(std::move(inputs.simulation));
    calibration.objective->objective_variables = std::move(*objective_variables);
    calibration.objective->stop_flag = run->stop_flag;
    // Only a static run wants the best state with its evaluations; a moving window gets its state
    // from the histories at the window's end.
    calibration.objective->store_best_state = !setup.moving_window;
    calibration.objective->print_evaluations = output.detailed();
    calibration.objective->evaluation_line = output.lines();
    // A command-line run installs the callback only where it writes rows.
    const bool rows_wanted = setup.moving_window ? !setup.output_lists.per_window_evaluations.empty()
                                                 : !run->main_writers.empty();
    if (window || rows_wanted) calibration.objective->evaluation_callback = calibration_evaluation_callback(run);
    // Only the stream reads the series: without one, reports go without them.
    calibration.objective->series_predicate =
        run->stream ? stream_emit_check(*run->stream)
                    : std::make_shared<analysis::SeriesPredicate>([](bool /*new_best*/) { return false; });
    // Stays false for a moving window, where the setting is handed to MovingWindowCalibration and
    // the calculation is done for each window.
    calibration.calculate_confidence_information =
        !setup.moving_window && settings.static_settings.calculate_confidence_information;
    calibration.optimiser = std::move(*optimiser);

    output.print(kCalibrationStarted);
    const auto calibration_started = Clock::now();
    std::optional<std::string> failure;
    if (setup.moving_window) {
        analysis::MovingWindowCalibration moving;
        moving.calculate_confidence = window_settings.calculate_confidence_information;
        // Any text other than the fixed-values name selects the best values.
        moving.initialisation = window_settings.optimiser_variable_initialisation == workspace::fixed_values_initialisation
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
        // Validated before the windows are built and before any file is made, so refused settings
        // leave earlier files as they were.
        if (auto valid = moving.validate(); !valid) {
            std::string text = fmt::format(fmt::runtime(kWindowValidationFailed), valid.error().message());
            return RunEnd::failure(label, std::move(text));
        }
        moving.build_windows();
        // The order of these steps matters: the number of windows gives the width, the width gives
        // the numbered names, and these are checked before the first file is created. The
        // callbacks name their files with the same stored width, so the names written are the
        // names checked.
        run->window_number_digits = window_number_width(moving.windows.size());
        std::vector<std::string> files = calibration_run_files(setup, settings);
        add_window_files(files, setup, settings, moving.windows.size(), run->window_number_digits);
        if (auto checked = check_run_output_files(files, inputs.inputs, inputs.workspace_file); !checked)
            return RunEnd::failure(label, std::move(checked.error()));
        if (auto created = create_files(); !created) return RunEnd::failure(label, std::move(created.error()));
        output.print_detailed(fmt::format(fmt::runtime(kWindowSettings), number(window_settings.start),
                                          number(window_settings.period), number(window_settings.window_size),
                                          window_settings.optimiser_variable_initialisation));
        // The reported progress is ignored; the callback is there to pass on the stop request.
        analysis::MovingWindowProgressCallback stop_check = [flag = run->stop_flag](std::uint32_t) {
            return flag->load();
        };
        // A window run needs the callback only if something consumes a finished window: a main or
        // summary row, a state file, or the objective series sent to the window. One of them is
        // enough. A command-line run installs it in any case.
        const bool completed_wanted = !window || !run->main_writers.empty() ||
                                      !setup.output_lists.entire_period_state.empty() ||
                                      !setup.output_lists.per_window_state.empty() || !run->summary_writers.empty() ||
                                      !setup.objective_variable_names.empty();
        auto ran = moving.run(stop_check, calibration_window_started(run),
                              completed_wanted ? calibration_window_completed(run) : analysis::WindowCompletedCallback{});
        if (!ran)
            failure = fmt::format(fmt::runtime(kWindowRunFailed), ran.error().message());
        else if (moving.windows.empty() && !window)
            output.print(kNoWindows);
    } else {
        // Installed only when confidence is asked for; the progress it reports also gives the
        // start time for the duration line.
        if (calibration.calculate_confidence_information)
            calibration.confidence_progress =
                std::make_shared<analysis::ConfidenceProgressCallback>(calibration_static_confidence_progress(run));
        if (auto calibrated = calibration.calibrate(); !calibrated)
            failure = fmt::format(fmt::runtime(kCalibrationFailed), calibrated.error().message());
        else
            static_results(*run, calibration);
    }

    // Both ends finish the files whether or not the calibration failed. The window run counts its
    // duration from the start handed in with it, the command-line run from just before the
    // calibration, so without the set-up.
    if (window) return end_window_run(*run, failure, started);
    return end_command_line_run(*run, failure, calibration_started);
}

// ---------------------------------------------------------------------------
// Helpers.

StateRowRange window_state_rows(std::span<const double> times, double from, double till, double half_interval) {
    StateRowRange rows;
    // Searches from the back, so the later of two equally fitting times wins: with times 0, 1, 2,
    // 3 and a half interval of 0.5, a target of 2.5 lies 0.5 from both 2 and 3 and gives index 3.
    // The loop tests i before lowering it, so it visits index 0 and stops without wrapping round.
    const auto last_near = [&](double target) -> std::optional<std::size_t> {
        for (std::size_t i = times.size(); i-- > 0;)
            if (std::abs(times[i] - target) <= half_interval) return i;
        return std::nullopt;
    };
    if (auto first = last_near(from)) rows.first = *first;
    if (auto end = last_near(till)) {
        // With times 0 to 5 in steps of 1, a half interval of 0.5, from 2 and till 4, first is 2
        // and end is 4 + 1 = 5: the rows 2, 3 and 4.
        rows.end = *end + 1;
    } else {
        // No stored time lies near the end, so the last one not after it closes the range. With
        // times 0, 10, 20, a half interval of 5 and till 26, 20 is 6 away and not near, but not
        // later than 26, so end is 3. If every time is later, end keeps its initial value.
        for (std::size_t i = times.size(); i-- > 0;)
            if (times[i] <= till) {
                rows.end = i + 1;
                break;
            }
    }
    return rows;
}

// Counts the decimal digits of the window count, so the highest number fits the width. For 9 the
// loop does not run and the width is 1; 10 gives one turn and 2; 100 gives two turns (10, then 1)
// and 3. A count of 0 gives 1.
std::size_t window_number_width(std::size_t window_count) {
    std::size_t width = 1;
    for (std::size_t rest = window_count / 10; rest > 0; rest /= 10) ++width;
    return width;
}

std::expected<std::unique_ptr<optimiser::Optimiser>, std::string> make_calibration_optimiser(
    const workspace::CalibrationWorkspace& settings) {
    const auto& parameters = settings.optimiser_parameters;
    // The name must match exactly. An unknown one becomes an error text, which run_calibration
    // answers before it has made any file.
    if (settings.optimiser == workspace::shuffled_complex_evolution_optimiser_name) {
        const auto& sce = parameters.shuffled_complex_evolution;
        return std::make_unique<optimiser::ShuffledComplexEvolutionOptimiser>(sce.accuracy, sce.max_evaluations,
                                                                              sce.complexes);
    }
    if (settings.optimiser == workspace::simplex_optimiser_name)
        return std::make_unique<optimiser::SimplexOptimiser>(parameters.simplex.accuracy,
                                                             parameters.simplex.max_evaluations);
    return std::unexpected(fmt::format(fmt::runtime(kUnsupportedOptimiser), settings.optimiser));
}

void print_headless_calibration_summary(bool print_headings, std::span<const OptimiserVariableRow> rows,
                                        double best_objective, std::span<const double> best_values,
                                        const analysis::ConfidenceInformation* information,
                                        const ConsoleSink& console) {
    // Without headings the variable lines below still print, which is how a quiet command-line run
    // shows its result.
    if (print_headings) {
        console(fmt::format(fmt::runtime(kBestObjective), number(best_objective)));
        console(kBestValuesHeading);
    }
    // The shorter of values and rows ends the loop. A variable without a summary is passed on with
    // null, as all of them are when there is no information.
    for (std::size_t i = 0; i < best_values.size() && i < rows.size(); ++i)
        print_confidence_lines(rows[i].name, rows[i].unit, best_values[i],
                               information && i < information->summaries.size() ? &information->summaries[i] : nullptr,
                               console);
    if (!information) return;
    print_confidence_notes(*information, console);
    print_confidence_matrices(rows, *information, console);
}

}  // namespace arborix::runs
