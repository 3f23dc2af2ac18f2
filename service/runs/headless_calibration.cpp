/*
 * Carries out a calibration from the command line, static or over moving windows, and turns its
 * progress and results into console lines and output files. run_headless_calibration opens the
 * workspace, fills one CalibrationRunState, creates the main output files and then continues in
 * run_static or run_moving_window. The callbacks given to the analysis share that state through a
 * shared pointer, and what they change during the run sits behind locks. A file that fails once
 * the analysis is under way does not stop it: the first such failure is kept, and finish_run turns
 * it into the error of the run.
 */
#include "service/runs/headless_calibration.hpp"

#include <fmt/core.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/analysis/calibration.hpp"
#include "core/analysis/moving_window_calibration.hpp"
#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"
#include "core/optimiser/simplex_optimiser.hpp"
#include "core/utils/number_text.hpp"
#include "service/locks/guarded.hpp"
#include "service/runs/analysis_run_messages.hpp"
#include "service/runs/analysis_series.hpp"
#include "service/runs/calibration_output.hpp"
#include "service/runs/confidence_output.hpp"
#include "service/workspace/calibration_section.hpp"

namespace arborix::runs {

namespace {

using Clock = std::chrono::steady_clock;
using workspace::OutputConfig;
using Result = std::expected<void, std::string>;

// Start times come from the steady clock, so a change of the system time during a long run cannot
// distort the result or make it negative.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A state output by output id: the writer, or none when its creation failed
// (creation is tried once per run).
using StateOutputMap = std::map<std::string, std::optional<StateOutputWriter>, std::less<>>;

// What the runner and its callbacks share for the whole run.
struct CalibrationRunState {
    // Called directly it prints on a quiet run too. A line that quiet must suppress goes through
    // say or stands behind a check of print.
    ConsoleSink console;
    // Verbosity not quiet: every line but the static summary lines.
    bool print = true;
    // The callbacks read this without a lock, and state_columns hands out pointers into it, so it
    // has to be complete before the analysis starts and must stay unchanged afterwards.
    CalibrationSetup setup;
    // The kept optimiser variables with display names and units.
    std::vector<OptimiserVariableRow> display_rows;
    // Used for the header of the moving-window confidence files; console lines take their names
    // from display_rows.
    std::vector<std::string> optimiser_display_names;
    // What a line means depends on the kind of run: a static run adds one for each evaluation
    // report, a moving-window run one for each completed window that has a best evaluation. The
    // header chosen at creation has to match.
    std::vector<CalibrationOutputHandle> output_writers;
    // Filled only for a moving-window run that calculates confidence information and has outputs
    // for it. Otherwise it stays empty and the loops over it do nothing.
    std::vector<CalibrationOutputHandle> summary_writers;
    // The first file failure of the run.
    locks::Guarded<std::optional<std::string>> first_output_failure;

    // Static runs.
    locks::Guarded<StateOutputMap> created_states;
    // Empty until the first confidence progress report, so the time printed for the confidence
    // calculation leaves out the optimisation before it.
    locks::Guarded<std::optional<Clock::time_point>> confidence_start;

    // Moving-window runs.
    std::size_t number_width = 1;
    // Zero-based index of the window started last. The evaluation callback receives only a report,
    // so it finds the writers of its window through this value.
    locks::Guarded<std::optional<std::size_t>> current_window;
    // Keyed by the zero-based window index, unlike window_confidence_starts, whose keys are one
    // higher. Entries stay until the run ends.
    locks::Guarded<std::map<std::size_t, std::vector<CalibrationOutputHandle>>> window_writers;
    locks::Guarded<std::map<std::size_t, Clock::time_point>> window_confidence_starts;
    // One writer for each output, kept across all windows; the files with one state output per
    // window are not stored here.
    locks::Guarded<StateOutputMap> entire_period_states;

    void say(std::string_view line) const {
        if (print) console(line);
    }
    // A file that could not be written: printed unless quiet, and the run
    // will end as incomplete.
    void file_failure(std::string line) {
        // Comes first because the text may be moved away below. Later failures are printed as
        // well, but only the first is kept for the final error.
        say(line);
        (void)first_output_failure.with([&](std::optional<std::string>& first) {
            if (!first) first = std::move(line);
        });
    }
    // Null means that no columns are listed for this output. Otherwise the pointer leads into
    // setup and is valid only while the run exists and setup is unchanged.
    const std::vector<std::string>* state_columns(std::string_view id) const {
        auto found = setup.state_columns.find(std::string(id));
        return found == setup.state_columns.end() ? nullptr : &found->second;
    }
};

using SharedRun = std::shared_ptr<CalibrationRunState>;

std::string number(double value) { return utils::format_plain(value); }

// The confidence failure text: the message of a calculation that left no
// information (with information the message is its warning).
const std::string* confidence_error(const std::optional<analysis::ConfidenceInformation>& information,
                                    const std::optional<std::string>& message) {
    // The pointer refers to the caller's optional, so it must not be kept longer than the result
    // it was taken from.
    return !information && message ? &*message : nullptr;
}

// A missing file is no error for std::filesystem::remove, and any real error is dropped here, so
// the caller goes on to create the file either way.
void remove_if_present(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A new state file for an output: an existing file at the path goes first;
// the columns are the output's state columns, else the independent variable.
std::expected<StateOutputWriter, std::string> create_run_state_output(const CalibrationRunState& run,
                                                                      const OutputConfig& output,
                                                                      const std::string& path) {
    remove_if_present(path);
    std::vector<std::string> columns;
    if (const auto* listed = run.state_columns(output.id))
        columns = *listed;
    else
        columns.push_back(run.setup.independent_name);
    return create_state_output(run.setup.array_prefixes, path,
                               delimiter_from_name(output.format_settings.delimiter), std::move(columns));
}

// Each report first becomes a line in every output writer. Only a report that carries a best state
// goes on to the best-fit state files, which are then rewritten with that state.
analysis::EvaluationCallback headless_static_evaluation_callback(SharedRun run) {
    return [run = std::move(run)](analysis::CalibrationEvaluationReport report) {
        for (const auto& writer : run->output_writers)
            if (auto written = write_evaluation_line(*writer, report); !written)
                run->file_failure(fmt::format(fmt::runtime(kEvaluationLineFailed), written.error()));
        const auto& best_fit = run->setup.output_lists.best_fit_state;
        if (!report.best_model_state || best_fit.empty()) return;
        // The histories are moved out instead of copied, so nothing after this point may read them
        // from the report. The evaluation lines above are already written by then.
        CalibrationState state = std::move(report.best_model_state->component_values);
        // Adds the independent variable as one more column of the state under its own name. An
        // output without listed columns falls back to exactly this name in
        // create_run_state_output, so its data has to be found here.
        if (!run->setup.independent_name.empty())
            state[run->setup.independent_name] = std::move(report.best_model_state->independent_values);
        // Failures are collected while the map is locked and reported after its release, because
        // file_failure prints to the console and takes a lock of its own.
        std::vector<std::string> failures;
        (void)run->created_states.with([&](StateOutputMap& created) {
            for (const auto& output : best_fit) {
                auto entry = created.find(output.id);
                if (entry == created.end()) {
                    auto made = create_run_state_output(*run, output, state_output_path(output.file_path));
                    if (!made)
                        failures.push_back(fmt::format(fmt::runtime(kStaticStateCreateFailed),
                                                       output.file_path, made.error()));
                    // A failed creation is stored as an empty entry. The next best state then
                    // finds the output id and skips it, so the failure is reported once and not
                    // again with every improvement.
                    entry = created.emplace(output.id, made ? std::optional(std::move(*made)) : std::nullopt)
                                .first;
                }
                if (!entry->second) continue;
                // Row 0 is passed because a static run has no window; write_window_states passes
                // the first row of its window at this place.
                if (auto rewritten = rewrite_state_output(*entry->second, state, 0); !rewritten)
                    failures.push_back(fmt::format(fmt::runtime(kStaticStateWriteFailed), output.file_path,
                                                   rewritten.error()));
            }
        });
        for (auto& failure : failures) run->file_failure(std::move(failure));
    };
}

analysis::ConfidenceProgressCallback headless_static_confidence_progress(SharedRun run) {
    return [run = std::move(run)](const analysis::ConfidenceProgress& progress) {
        (void)run->confidence_start.with([&](std::optional<Clock::time_point>& start) {
            // The heading is printed while the lock is held. If reports come from several threads,
            // the others wait here, so no percentage can appear before the heading.
            if (start) return;
            run->say(kConfidenceStarted);
            start = Clock::now();
        });
        // Percentages 0, 10, 20 and so on are printed, 37 is not. Nothing remembers the last one,
        // so a percentage that is reported twice is also printed twice.
        if (progress.percent % 10 == 0)
            run->say(fmt::format(fmt::runtime(kConfidencePercent), progress.percent));
        return false;
    };
}

// Best effort on a failed run: the rows computed so far reach their files.
void flush_quietly(const CalibrationRunState& run) {
    // Flush errors are dropped on purpose: the caller is about to return the error of the
    // analysis, and that one should reach the user.
    for (const auto& writer : run.output_writers) (void)flush_calibration_output(*writer);
    for (const auto& writer : run.summary_writers) (void)flush_calibration_output(*writer);
    (void)run.window_writers.with([](const std::map<std::size_t, std::vector<CalibrationOutputHandle>>& map) {
        // The map still holds the writers of completed windows, so these are flushed once more
        // along with those of the window that was interrupted.
        for (const auto& [index, writers] : map)
            for (const auto& writer : writers) (void)flush_calibration_output(*writer);
    });
}

// ---- Moving-window callbacks.

analysis::WindowStartedCallback headless_window_started(SharedRun run) {
    // Runs at the start of each window: it announces the window, records it as the current one for
    // the evaluation callback and, when the workspace asks for evaluation files per window,
    // creates them before the first evaluation needs them.
    return [run = std::move(run)](std::size_t index, std::size_t count,
                                  const analysis::CalibrationWindow& window) {
        // Indices are zero-based inside the program and one-based in texts and file names: index 0
        // of 12 windows is announced as 1 of 12.
        run->say(fmt::format(fmt::runtime(kWindowStarted), index + 1, count, number(window.from),
                             number(window.till)));
        (void)run->current_window.with([&](std::optional<std::size_t>& current) { current = index; });
        const auto& outputs = run->setup.output_lists.per_window_evaluations;
        if (outputs.empty()) return;
        // A window that already has writers keeps them, so a repeated start does not delete its
        // files. When the map cannot be accessed, value_or(true) counts the window as present and
        // no file is touched.
        const bool present =
            run->window_writers
                .with([&](const std::map<std::size_t, std::vector<CalibrationOutputHandle>>& map) {
                    return map.contains(index);
                })
                .value_or(true);
        if (present) return;
        std::vector<CalibrationOutputHandle> writers;
        for (const auto& output : outputs) {
            OutputConfig copy = output;
            // For the third of 12 windows this passes number 3 and width 2. Only the copy gets the
            // new path, since the original serves as the pattern for the following windows.
            copy.file_path = moving_window_output_path(output.file_path, index + 1, run->number_width);
            std::error_code error;
            // A failed removal is only printed and does not mark the run as incomplete, because
            // creation is still tried below and decides. If the file disappears between the two
            // calls, remove returns false without an error and nothing is reported.
            if (std::filesystem::exists(copy.file_path, error) &&
                !std::filesystem::remove(copy.file_path, error) && error)
                run->say(fmt::format(fmt::runtime(kWindowFileRemoveFailed), copy.file_path, error.message()));
            auto created = create_calibration_output(copy, run->setup.evaluation_header,
                                                     run->setup.objective_variable_names.size(),
                                                     run->setup.kept_optimiser_variables.size());
            if (!created) {
                run->file_failure(
                    fmt::format(fmt::runtime(kWindowFileCreateFailed), copy.file_path, created.error()));
                // One output that cannot be created does not hold back the others or the analysis;
                // the run only ends as incomplete.
                continue;
            }
            writers.push_back(std::move(*created));
        }
        // Without an entry in the map the evaluation callback finds nothing for this window and
        // returns, and the flush at its end is skipped in the same way.
        if (writers.empty()) return;
        (void)run->window_writers.with([&](std::map<std::size_t, std::vector<CalibrationOutputHandle>>& map) {
            map.emplace(index, std::move(writers));
        });
    };
}

analysis::EvaluationCallback headless_window_evaluation_callback(SharedRun run) {
    return [run = std::move(run)](analysis::CalibrationEvaluationReport report) {
        // The index is copied out, so this lock is released before the one on the writers is taken
        // and the two are never held together here.
        const auto current =
            run->current_window.with([](const std::optional<std::size_t>& value) { return value; });
        // Two separate cases: the outer check catches a failed access to the shared value, the
        // inner one a report that arrives before any window has started.
        if (!current || !*current) return;
        std::vector<std::string> failures;
        (void)run->window_writers.with(
            [&](const std::map<std::size_t, std::vector<CalibrationOutputHandle>>& map) {
                auto found = map.find(**current);
                if (found == map.end()) return;
                for (const auto& writer : found->second)
                    if (auto written = write_evaluation_line(*writer, report); !written)
                        failures.push_back(
                            fmt::format(fmt::runtime(kWindowEvaluationFailed), written.error()));
            });
        for (auto& failure : failures) run->file_failure(std::move(failure));
    };
}

analysis::WindowConfidenceProgressCallback headless_window_confidence_progress(SharedRun run) {
    return [run = std::move(run)](std::size_t index, std::size_t count,
                                  const analysis::ConfidenceProgress& progress) {
        (void)run->window_confidence_starts.with([&](std::map<std::size_t, Clock::time_point>& starts) {
            // The key is index + 1, and print_window_confidence_time looks the start time up under
            // the same key. Both places have to change together.
            if (starts.contains(index + 1)) return;
            run->say(fmt::format(fmt::runtime(kWindowConfidenceStarted), index + 1, count));
            starts.emplace(index + 1, Clock::now());
        });
        if (progress.percent % 10 == 0)
            run->say(fmt::format(fmt::runtime(kWindowConfidencePercent), index + 1, count, progress.percent));
        return false;
    };
}

// Prints "Confidence calculations completed in ..." when the window's
// calculation reported progress.
void print_window_confidence_time(CalibrationRunState& run, std::size_t index, std::size_t count) {
    const auto started = run.window_confidence_starts.with(
        [&](std::map<std::size_t, Clock::time_point>& starts) -> std::optional<Clock::time_point> {
            // Taking the entry out of the map makes the time print at most once for each
            // calculation. A window whose calculation never reported progress has no entry and
            // gets no time line.
            auto node = starts.extract(index + 1);
            if (node.empty()) return std::nullopt;
            return node.mapped();
        });
    if (started && *started)
        run.say(fmt::format(fmt::runtime(kWindowConfidenceCompleted), seconds_since(**started), index + 1,
                            count));
}

// Expects window.best_evaluation to be set, which the completed callback checks. The lines for the
// shared files come first and are written with or without confidence information; after that the
// two cases separate, and only the one with information writes confidence files.
void write_window_results(CalibrationRunState& run, std::size_t index, std::size_t count,
                          const analysis::CalibrationWindow& window) {
    const auto& best = *window.best_evaluation;
    // Evaluation numbers start at 1 and the history at 0, so evaluation 5 is read at index 4. A
    // number of 0 or less is mapped to index 0 instead of wrapping around to a huge unsigned
    // value.
    const std::size_t best_index = best.number > 0 ? static_cast<std::size_t>(best.number - 1) : 0;
    std::vector<std::optional<double>> objective_values;
    for (const auto& variable : window.objective_variables) {
        const auto& history = variable.contribution_history;
        // An empty history gives a missing value. One that is too short gives its last entry: with
        // 3 contributions and best index 4, the one at index 2 is taken.
        if (history.empty())
            objective_values.emplace_back();
        else
            objective_values.emplace_back(best_index < history.size() ? history[best_index] : history.back());
    }
    for (const auto& writer : run.output_writers)
        if (auto written = write_moving_window_output_line(*writer, index + 1, window.from, window.till,
                                                           best.objective, objective_values, best.values);
            !written)
            run.file_failure(fmt::format(fmt::runtime(kWindowLineFailed), written.error()));
    const analysis::ConfidenceInformation* information =
        window.confidence_information ? &*window.confidence_information : nullptr;
    // The bounds are worked out only if there is a file for them. A window without confidence
    // information still gets its line, with the bounds built from a null pointer.
    if (!run.summary_writers.empty()) {
        const auto bounds = confidence_bounds_by_variable(run.setup.optimiser_variable_names, information);
        for (const auto& writer : run.summary_writers)
            if (auto written = write_moving_window_confidence_line(*writer, index + 1, window.from,
                                                                   window.till, best.values, bounds);
                !written)
                run.file_failure(fmt::format(fmt::runtime(kWindowSummaryLineFailed), written.error()));
    }
    const std::string* error = confidence_error(window.confidence_information, window.confidence_message);
    if (information) {
        // Stands outside the check of print: on a quiet run it prints nothing but still removes
        // the start time of the window.
        print_window_confidence_time(run, index, count);
        if (run.print) {
            run.console(fmt::format(fmt::runtime(kBestObjective), number(best.objective)));
            run.console(kBestValuesHeading);
            // Stops at the shorter of the two lists. A variable beyond the end of the summaries is
            // still printed, with a null summary.
            for (std::size_t i = 0; i < best.values.size() && i < run.display_rows.size(); ++i)
                print_confidence_lines(
                    run.display_rows[i].name, run.display_rows[i].unit, best.values[i],
                    i < information->summaries.size() ? &information->summaries[i] : nullptr, run.console);
            if (error) run.console(fmt::format(fmt::runtime(kConfidenceError), *error));
            print_confidence_notes(*information, run.console);
            print_confidence_matrices(run.display_rows, *information, run.console);
            run.console(fmt::format(fmt::runtime(kWindowConfidenceCalculated), index + 1));
        }
        // These files do not depend on the verbosity, so a quiet run writes them too.
        for (const auto& output : run.setup.output_lists.per_window_confidence) {
            const std::string path =
                window_confidence_output_path(output.file_path, index + 1, run.number_width);
            if (auto written = write_confidence_output(run.setup.array_prefixes, path,
                                                       delimiter_from_name(output.format_settings.delimiter),
                                                       run.setup.summary_rows, *information);
                !written)
                run.file_failure(
                    fmt::format(fmt::runtime(kWindowConfidenceWriteFailed), path, written.error()));
        }
        return;
    }
    // Without confidence information only console lines remain, so a quiet run is finished here.
    if (!run.print) return;
    print_window_confidence_time(run, index, count);
    if (error) run.console(fmt::format(fmt::runtime(kConfidenceError), *error));
    run.console(fmt::format(fmt::runtime(kBestObjective), number(best.objective)));
    run.console(kBestValuesHeading);
    for (std::size_t i = 0; i < best.values.size() && i < run.display_rows.size(); ++i)
        run.console(fmt::format(fmt::runtime(kWindowPlainValue), run.display_rows[i].name,
                                run.display_rows[i].unit, number(best.values[i])));
}

// Writes the stored states of one window to two kinds of file: one for the whole period, which
// stays open across the windows, and one for each window. Without matching outputs, or without
// stored values of the independent variable, it returns before any file is removed or created.
void write_window_states(CalibrationRunState& run, std::size_t index,
                         const analysis::CalibrationWindow& window, const analysis::StateHistories& histories,
                         const std::string& independent, double storage_interval) {
    const auto& lists = run.setup.output_lists;
    if (lists.entire_period_state.empty() && lists.per_window_state.empty()) return;
    if (histories.empty()) return;
    auto times = histories.find(independent);
    if (times == histories.end() || times->second.empty()) return;
    // Half the storage interval is the tolerance for matching a stored time to a window limit.
    // With an interval of 1 and a window that ends at 10, a stored time of 9.6 or 10.4 still
    // counts as the end.
    const StateRowRange rows =
        window_state_rows(times->second, window.from, window.till, storage_interval / 2.0);

    std::vector<std::string> failures;
    (void)run.entire_period_states.with([&](StateOutputMap& created) {
        for (const auto& output : lists.entire_period_state) {
            auto entry = created.find(output.id);
            // The writer stays in the map between windows, so an older file is removed and a new
            // one created only at the first window that gets here. Doing this for each window
            // would throw away the rows of the windows before.
            if (entry == created.end()) {
                auto made = create_run_state_output(run, output, state_output_path(output.file_path));
                if (!made)
                    failures.push_back(
                        fmt::format(fmt::runtime(kWindowStateCreateFailed), output.file_path, made.error()));
                entry =
                    created.emplace(output.id, made ? std::optional(std::move(*made)) : std::nullopt).first;
            }
            if (!entry->second) continue;
            if (auto rewritten = rewrite_state_output(*entry->second, histories, rows.first); !rewritten)
                failures.push_back(fmt::format(fmt::runtime(kWindowStateWriteFailed), rewritten.error()));
        }
    });
    for (auto& failure : failures) run.file_failure(std::move(failure));

    // Each window has its own path here, so the writer is needed only for this one pass and is not
    // kept in the shared state.
    for (const auto& output : lists.per_window_state) {
        const std::string path = window_state_output_path(output.file_path, index + 1, run.number_width);
        auto made = create_run_state_output(run, output, path);
        if (!made) {
            run.file_failure(fmt::format(fmt::runtime(kPerWindowStateCreateFailed), path, made.error()));
            continue;
        }
        // With an empty row range the file has been created but gets no rows from this window.
        if (rows.first < rows.end)
            if (auto appended = append_window_state_output(*made, histories, rows.first, rows.end); !appended)
                run.file_failure(
                    fmt::format(fmt::runtime(kPerWindowStateWriteFailed), path, appended.error()));
    }
}

analysis::WindowCompletedCallback headless_window_completed(SharedRun run) {
    return [run = std::move(run)](std::size_t index, std::size_t count,
                                  const analysis::CalibrationWindow& window,
                                  const analysis::StateHistories& histories, const std::string& independent,
                                  double storage_interval) {
        // The evaluation files of the window are flushed as soon as it is complete, so its rows do
        // not wait in a buffer for the end of the run. Failures are again reported after the lock
        // is released.
        std::vector<std::string> failures;
        (void)run->window_writers.with(
            [&](const std::map<std::size_t, std::vector<CalibrationOutputHandle>>& map) {
                auto found = map.find(index);
                if (found == map.end()) return;
                for (const auto& writer : found->second)
                    if (auto flushed = flush_calibration_output(*writer); !flushed)
                        failures.push_back(fmt::format(fmt::runtime(kWindowFlushFailed), flushed.error()));
            });
        for (auto& failure : failures) run->file_failure(std::move(failure));
        // A window without a best evaluation has no results to write, but its states are still
        // passed on below.
        if (window.best_evaluation) write_window_results(*run, index, count, window);
        write_window_states(*run, index, window, histories, independent, storage_interval);
    };
}

// ---- The run.

void print_overview(const workspace::CalibrationWorkspace& settings,
                    std::span<const workspace::InputConfig> inputs, const ConsoleSink& console) {
    const auto& parameters = settings.optimiser_parameters;
    if (settings.optimiser == workspace::shuffled_complex_evolution_optimiser_name) {
        const auto& sce = parameters.shuffled_complex_evolution;
        console(fmt::format(fmt::runtime(kOverviewSce), settings.optimiser, number(sce.accuracy),
                            sce.max_evaluations, sce.complexes));
    } else if (settings.optimiser == workspace::simplex_optimiser_name) {
        console(fmt::format(fmt::runtime(kOverviewSimplex), settings.optimiser,
                            number(parameters.simplex.accuracy), parameters.simplex.max_evaluations));
    } else {
        // An unknown optimiser is only shown here. The run ends later, when
        // make_calibration_optimiser refuses the same name.
        console(fmt::format(fmt::runtime(kOverviewUnknown), settings.optimiser));
    }
    console(kOverviewObjectiveHeading);
    for (const auto& variable : settings.objective_variables) {
        if (!variable.enabled) continue;
        const workspace::InputConfig* input = nullptr;
        // The first input with a matching id is used. If none matches, file and column are both
        // shown as a dash; an input with neither path nor name still shows its column.
        for (const auto& candidate : inputs)
            if (candidate.id == variable.input_id) {
                input = &candidate;
                break;
            }
        std::string file = "-";
        std::string column = "-";
        if (input) {
            if (input->file_path)
                file = *input->file_path;
            else if (input->file_name)
                file = *input->file_name;
            column = std::to_string(input->time_settings.independent_variable_column_index);
        }
        console(fmt::format(fmt::runtime(kOverviewObjectiveLine), variable.variable_name, file, column,
                            variable.column_index, number(variable.standard_deviation)));
    }
}

// Steps 27 and 28 of both kinds of run: the writers flushed, the final line,
// and the verdict on the files.
Result finish_run(CalibrationRunState& run, Clock::time_point started) {
    // The last rows can fail as late as the flush, so both loops have to run before
    // first_output_failure is read. Otherwise such a failure would be missing from the verdict.
    for (const auto& writer : run.output_writers)
        if (auto flushed = flush_calibration_output(*writer); !flushed)
            run.file_failure(fmt::format(fmt::runtime(kFlushFailed), flushed.error()));
    for (const auto& writer : run.summary_writers)
        if (auto flushed = flush_calibration_output(*writer); !flushed)
            run.file_failure(fmt::format(fmt::runtime(kSummaryFlushFailed), flushed.error()));
    // Printed even when files have failed, because the calibration itself did finish; the error
    // returned below then tells that the output is incomplete.
    run.say(fmt::format(fmt::runtime(kCalibrationCompleted), seconds_since(started)));
    auto failure =
        run.first_output_failure.with([](const std::optional<std::string>& first) { return first; });
    // The outer error means that the shared value could not be accessed. Only after this check
    // does the inner optional tell whether a file has failed.
    if (!failure) return std::unexpected(std::move(failure.error()));
    if (*failure) return std::unexpected(fmt::format(fmt::runtime(kOutputIncomplete), **failure));
    return {};
}

// Runs the calibration once and reports its result at the end. The files with one line per
// evaluation are filled during calibrate by the callback, so only the confidence files and the
// final flush remain to be done afterwards.
Result run_static(const SharedRun& run, analysis::Calibration& calibration, Clock::time_point started) {
    if (calibration.calculate_confidence_information)
        calibration.confidence_progress =
            std::make_shared<analysis::ConfidenceProgressCallback>(headless_static_confidence_progress(run));
    // Rows computed before the failure are flushed so that they reach their files, and the error
    // of the calibration is returned without a completion line.
    if (auto calibrated = calibration.calibrate(); !calibrated) {
        flush_quietly(*run);
        return std::unexpected(fmt::format(fmt::runtime(kCalibrationFailed), calibrated.error().message()));
    }
    const bool confidence = calibration.calculate_confidence_information;
    const auto& information = calibration.result.confidence_information;
    const auto& best = calibration.optimiser->best_evaluation();
    if (best) {
        if (confidence) {
            // No start time means that no progress was ever reported, for example because the
            // calculation ended before its first report. The time line is then left out.
            const auto start = run->confidence_start.with(
                [](const std::optional<Clock::time_point>& value) { return value; });
            if (start && *start)
                run->say(fmt::format(fmt::runtime(kConfidenceCompleted), seconds_since(**start)));
            if (const auto* error = confidence_error(information, calibration.result.confidence_message))
                run->say(fmt::format(fmt::runtime(kConfidenceError), *error));
        }
        // On a quiet run only the headings are dropped; the values themselves are still printed.
        // This is why the sink is passed directly and not through say.
        print_headless_calibration_summary(run->print, run->display_rows, best->objective, best->values,
                                           information ? &*information : nullptr, run->console);
    } else {
        run->say(kNoBestEvaluation);
    }
    if (confidence && information) {
        run->say(kConfidenceCalculated);
        for (const auto& output : run->setup.output_lists.static_confidence) {
            const std::string path = confidence_output_path(output.file_path);
            if (auto written = write_confidence_output(run->setup.array_prefixes, path,
                                                       delimiter_from_name(output.format_settings.delimiter),
                                                       run->setup.summary_rows, *information);
                !written)
                run->file_failure(
                    fmt::format(fmt::runtime(kStaticConfidenceWriteFailed), path, written.error()));
        }
    }
    return finish_run(*run, started);
}

// Takes the calibration by value, because it is moved into the moving-window analysis, which then
// uses it for its windows. The optimiser and the model have to be set up completely before the
// call.
Result run_moving_window(const SharedRun& run, const workspace::CalibrationWorkspace& settings,
                         analysis::Calibration calibration, bool detailed, Clock::time_point started) {
    const auto& window_settings = settings.moving_window_settings;
    analysis::MovingWindowCalibration moving;
    moving.start = window_settings.start;
    moving.period = window_settings.period;
    moving.window_size = window_settings.window_size;
    // Only the exact text for fixed values selects FixedValues; any other text, an unknown one
    // included, selects BestValues.
    moving.initialisation =
        window_settings.optimiser_variable_initialisation == workspace::fixed_values_initialisation
            ? analysis::OptimiserVariableInitialisation::FixedValues
            : analysis::OptimiserVariableInitialisation::BestValues;
    moving.calculate_confidence = window_settings.calculate_confidence_information;
    // The callbacks of this run print the progress themselves, filtered by the verbosity.
    moving.print_progress = false;
    moving.calibration.emplace(std::move(calibration));
    if (moving.calculate_confidence)
        moving.confidence_progress = std::make_shared<analysis::WindowConfidenceProgressCallback>(
            headless_window_confidence_progress(run));
    // The settings are checked before the windows are built from them. At this point the main
    // output files already exist, hence the flush before returning.
    if (auto valid = moving.validate(); !valid) {
        flush_quietly(*run);
        return std::unexpected(fmt::format(fmt::runtime(kWindowValidationFailed), valid.error().message()));
    }
    moving.build_windows();
    // The number of windows is known only after build_windows, and the callbacks use the width in
    // their file names, so it has to be set between that call and run.
    run->number_width = window_number_width(moving.windows.size());
    if (!run->setup.output_lists.per_window_evaluations.empty())
        moving.calibration->objective->evaluation_callback = headless_window_evaluation_callback(run);
    if (detailed)
        run->console(fmt::format(fmt::runtime(kWindowSettings), number(window_settings.start),
                                 number(window_settings.period), number(window_settings.window_size),
                                 window_settings.optimiser_variable_initialisation));
    if (auto ran = moving.run({}, headless_window_started(run), headless_window_completed(run)); !ran) {
        flush_quietly(*run);
        return std::unexpected(fmt::format(fmt::runtime(kWindowRunFailed), ran.error().message()));
    }
    // A period that yields no window is not an error: the run says so and ends through finish_run
    // like any other.
    if (moving.windows.empty()) run->say(kNoWindows);
    return finish_run(*run, started);
}

}  // namespace

// Finds the rows of a window as a range whose end is exclusive. With times 0, 1, 2, 3, 4, a window
// from 1 to 3 and a half interval of 0.5, first is 1 and end is 4, which covers the times 1, 2 and
// 3.
StateRowRange window_state_rows(std::span<const double> times, double from, double till,
                                double half_interval) {
    StateRowRange rows;
    const auto last_near = [&](double target) -> std::optional<std::size_t> {
        // Searches backwards, so the last matching row wins when times repeat or two are equally
        // near: for target 2.5 and half interval 0.5, time 3 is chosen over time 2. The decrement
        // inside the condition ends the loop at index 0 without wrapping and also covers an empty
        // list.
        for (std::size_t i = times.size(); i-- > 0;)
            if (std::abs(times[i] - target) <= half_interval) return i;
        return std::nullopt;
    };
    // If no stored time is near the start of the window, first keeps the default of StateRowRange.
    if (auto first = last_near(from)) rows.first = *first;
    if (auto end = last_near(till)) {
        rows.end = *end + 1;
    } else {
        // No stored time is near the end of the window, so the last one not after it closes the
        // range. With times 0 to 4 and an end at 9 this gives end 5. If every time is later, end
        // keeps its default.
        for (std::size_t i = times.size(); i-- > 0;)
            if (times[i] <= till) {
                rows.end = i + 1;
                break;
            }
    }
    return rows;
}

std::size_t window_number_width(std::size_t window_count) {
    // Counts the decimal digits of the largest window number: 9 gives 1, 12 gives 2 and 100 gives
    // 3. Zero windows also give 1.
    std::size_t width = 1;
    for (std::size_t rest = window_count / 10; rest > 0; rest /= 10) ++width;
    return width;
}

// Compares the name exactly and returns an error for any other text, so no default optimiser is
// ever chosen silently. The optimiser comes without variables; the caller has to fill them in
// before the run.
std::expected<std::unique_ptr<optimiser::Optimiser>, std::string> make_calibration_optimiser(
    const workspace::CalibrationWorkspace& settings) {
    const auto& parameters = settings.optimiser_parameters;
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
    if (print_headings) {
        console(fmt::format(fmt::runtime(kBestObjective), number(best_objective)));
        console(kBestValuesHeading);
    }
    for (std::size_t i = 0; i < best_values.size() && i < rows.size(); ++i)
        print_confidence_lines(
            rows[i].name, rows[i].unit, best_values[i],
            information && i < information->summaries.size() ? &information->summaries[i] : nullptr, console);
    // Without confidence information the variables have been printed with null summaries, and
    // there are no notes or matrices to follow.
    if (!information) return;
    print_confidence_notes(*information, console);
    print_confidence_matrices(rows, *information, console);
}

std::expected<void, std::string> run_calibration_command(std::string_view file,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console) {
    auto path = existing_workspace_path(file);
    if (!path) return std::unexpected(std::move(path.error()));
    return run_headless_calibration(*path, options, console);
}

std::expected<void, std::string> run_headless_calibration(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console) {
    // Filled by the read function below, which captures it by reference, so it has to exist before
    // the opening and is usable only after the opening has succeeded.
    workspace::CalibrationWorkspace settings;
    const AnalysisSectionReader section{.member = "calibration",
                                        .missing_text = kMissingCalibrationSection,
                                        .unreadable_text = kFailedToParseCalibration,
                                        .read = [&](record::Json value) -> Result {
                                            auto read =
                                                workspace::calibration_workspace_from_json(std::move(value));
                                            if (!read) return std::unexpected(std::move(read.error()));
                                            settings = std::move(*read);
                                            return {};
                                        }};
    const HeadlessAnalysisKind kind{.run_kind = "calibration", .compile_prefix = "cli_cal"};
    auto opening = open_headless_analysis(workspace_path, options, kind, section, console);
    if (!opening) return std::unexpected(std::move(opening.error()));
    const bool quiet = options.verbosity == RunVerbosity::quiet;
    const bool detailed = options.verbosity == RunVerbosity::detailed;

    auto outputs = opening->data_io.get_outputs(opening->window_label);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    // Refers into the opened simulation, which is moved into the calibration further down.
    // Anything that needs the model through this reference has to come before that move.
    model::Model& model = opening->simulation.model;
    enable_calibration_geometry_components(model, settings, *outputs);

    if (detailed) print_overview(settings, opening->inputs, console);
    // prepare_calibration_setup takes a sink and not the verbosity, so a quiet run hands it one
    // that drops every line.
    const ConsoleSink silent = [](std::string_view) {};
    // Shared because the callbacks stored in the analysis hold on to it as well; it lives until
    // the last of them is gone.
    auto run = std::make_shared<CalibrationRunState>();
    run->console = console;
    run->print = !quiet;
    run->setup = prepare_calibration_setup(model, settings, *outputs, quiet ? silent : console);
    const CalibrationSetup& setup = run->setup;
    run->optimiser_display_names =
        strip_array_index_zero(setup.optimiser_variable_names, setup.array_prefixes);
    for (std::size_t i = 0; i < setup.summary_rows.size(); ++i)
        run->display_rows.push_back({display_component_name(setup.summary_rows[i].name, setup.array_prefixes),
                                     setup.summary_rows[i].unit});
    if (detailed) {
        console(kOverviewOptimiserHeading);
        // Reads the unit from summary_rows by the index of the kept variable, so the setup has to
        // provide at least one summary row for each of them, in the same order.
        for (std::size_t i = 0; i < setup.kept_optimiser_variables.size(); ++i) {
            const auto& variable = setup.kept_optimiser_variables[i];
            console(fmt::format(fmt::runtime(kOverviewOptimiserLine), variable.variable_name,
                                setup.summary_rows[i].unit, number(variable.initial_value),
                                number(variable.minimum_value), number(variable.maximum_value)));
        }
    }

    // Everything that can fail without touching a file comes first, so that
    // such a failure leaves the results of an earlier run as they were.
    auto objective_variables =
        build_objective_variables(settings.objective_variables, opening->inputs, model);
    if (!objective_variables) return std::unexpected(std::move(objective_variables.error()));
    auto optimiser = make_calibration_optimiser(settings);
    if (!optimiser) return std::unexpected(std::move(optimiser.error()));
    // Fills the optimiser in place while it is still owned here; it is moved into the calibration
    // only at the end.
    build_calibration_optimiser_variables(setup.kept_optimiser_variables, (*optimiser)->variables_mut());

    const std::size_t objective_count = setup.objective_variable_names.size();
    const std::size_t optimiser_count = setup.kept_optimiser_variables.size();
    // From here on files are created. A failure still ends the run at once, unlike a file failure
    // during the analysis, because nothing has been computed yet that would be lost.
    for (const auto& output : setup.calibration_outputs) {
        auto created = create_calibration_output(
            output, setup.moving_window ? setup.window_header : setup.evaluation_header, objective_count,
            optimiser_count);
        if (!created) return std::unexpected(std::move(created.error()));
        run->output_writers.push_back(std::move(*created));
    }
    if (setup.moving_window && settings.moving_window_settings.calculate_confidence_information &&
        !setup.output_lists.moving_window_confidence.empty()) {
        const auto header =
            moving_window_confidence_header(run->optimiser_display_names, setup.optimiser_labels);
        for (const auto& output : setup.output_lists.moving_window_confidence) {
            // The path is changed on a copy, so the setup keeps the path as configured.
            OutputConfig copy = output;
            copy.file_path = confidence_output_path(output.file_path);
            // Zero objective columns, because the lines of this file carry only the window, the
            // best values and their bounds.
            auto created = create_calibration_output(copy, header, 0, optimiser_count);
            if (!created) return std::unexpected(std::move(created.error()));
            run->summary_writers.push_back(std::move(*created));
        }
    }

    analysis::Calibration calibration;
    calibration.objective->simulation.emplace(std::move(opening->simulation));
    calibration.objective->objective_variables = std::move(*objective_variables);
    // Only the static evaluation callback uses the best state of a report. A moving-window run
    // gets its state histories through the completed callback instead.
    calibration.objective->store_best_state = !setup.moving_window;
    calibration.objective->print_evaluations = detailed;
    // Stays off for moving windows, which take their own confidence setting in run_moving_window.
    calibration.calculate_confidence_information =
        !setup.moving_window && settings.static_settings.calculate_confidence_information;
    if (!setup.moving_window && !run->output_writers.empty())
        calibration.objective->evaluation_callback = headless_static_evaluation_callback(run);
    // The run's callbacks never read the series: reports go without them.
    calibration.objective->series_predicate =
        std::make_shared<analysis::SeriesPredicate>([](bool /*new_best*/) { return false; });
    calibration.optimiser = std::move(*optimiser);

    run->say(kCalibrationStarted);
    // Started after the opening and the creation of the files, so the seconds in the final line
    // cover the analysis and its output but not the preparation.
    const auto started = Clock::now();
    if (setup.moving_window)
        return run_moving_window(run, settings, std::move(calibration), detailed, started);
    return run_static(run, calibration, started);
}

}  // namespace arborix::runs
