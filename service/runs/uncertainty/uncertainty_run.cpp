/*
 * Runs one uncertainty analysis, for a window or from the command line; both go through
 * run_uncertainty, which tells them apart by whether it is given window parts. A window run is
 * checked and packed into a job by start_uncertainty_run, has its model prepared in
 * uncertainty_thread, and shares its stop flag and result store with the UncertaintyManager while
 * it goes on. A command-line run arrives with its model already opened, watches an interrupt
 * request in place of the flag, and leaves its results in the output files alone. Files are staged
 * first and put in place by one publish near the end.
 */
#include "service/runs/uncertainty/uncertainty_run.hpp"

#include <fmt/core.h>

#include <atomic>
#include <limits>
#include <span>
#include <utility>

#include "service/data_io/data_io_commands.hpp"
#include "service/locks/guarded.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/outputs/uncertainty_output.hpp"
#include "service/runs/preparation/analysis_series.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/window_preparation.hpp"
#include "service/runs/sensitivity/analysis_entry.hpp"
#include "service/runs/sensitivity/analysis_settings.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/uncertainty/uncertainty_messages.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/output_paths.hpp"
#include "service/tasks/worker_pool.hpp"

namespace arborix::runs {

namespace {

// Events come at least this often while simulations complete.
constexpr std::chrono::nanoseconds kProgressEventInterval{100'000'000};
// ... and at least every this many completed simulations.
constexpr std::uint64_t kProgressEventStep = 10;

// Validation has refused 0 already; 1 keeps the progress lines defined.
std::uint64_t total_of(const workspace::UncertaintyWorkspace& section) {
    return section.simulation_number == 0 ? 1 : section.simulation_number;
}

// The lines a command-line run prints once its workspace is open.
void announce_command_line_run(const workspace::UncertaintyWorkspace& section, const RunOutput& output) {
    output.print(fmt::format(fmt::runtime(kStartingUncertainty), total_of(section)));
    // The starting line goes out at any level of detail; the overview and the names of the enabled
    // components only in detailed output.
    if (!output.detailed()) return;
    const ConsoleSink lines = output.lines();
    lines(kUncertaintyOverview);
    lines(fmt::format(fmt::runtime(kOverviewSimulationCount), total_of(section)));
    print_enabled_names(
        enabled_component_names(std::span<const workspace::UncertaintySourceComponent>(section.source_components)),
        enabled_component_names(std::span<const workspace::UncertaintyTargetComponent>(section.target_components)),
        lines);
}

}  // namespace

// Handed around as a function, so a caller can supply its own time. Changes to the system time do
// not move the steady clock, so they neither hold back nor hurry progress events.
AnalysisClock steady_analysis_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// Makes the handler that takes each progress record through three steps: merge it into the
// window's results, send an event if one is due, print a line if a new bucket is reached. What was
// last sent and last printed sits behind shared pointers, so copies of the handler hold back
// events and lines together, and each has its own lock because records may come from several
// threads.
uncertainty::UncertaintyProgressHandler uncertainty_progress_callback(UncertaintyProgressContext context) {
    // The last event is dated one second back, so the first record is past the 100 ms interval
    // whatever its count. With the clock at 5.0 s the state starts at 4.0 s, and a record at 5.0 s
    // has waited 1 s and is sent.
    auto emit_state = std::make_shared<locks::Guarded<UncertaintyEmitState>>(
        UncertaintyEmitState{0, context.clock() - std::chrono::seconds(1)});
    auto bucket = std::make_shared<locks::Guarded<std::uint64_t>>(0);
    return [context = std::move(context), emit_state, bucket](uncertainty::UncertaintyProgress progress) mutable {
        // Both counts are copied out first, because the record itself is moved into the result
        // store below.
        const std::uint64_t completed = progress.completed;
        const std::uint64_t total = progress.total;
        const std::string& label = context.output.window_label();
        // A command-line run has no manager here, so its records are not stored. A failed merge is
        // printed and the run goes on, with its event and progress line still handled.
        if (context.uncertainties)
            if (auto merged = context.uncertainties->update_results(label, std::move(progress)); !merged)
                context.output.print(fmt::format(fmt::runtime(kUncertaintyUpdateFailed), label, merged.error()));

        if (context.output.for_window()) {
            const auto now = context.clock();
            (void)emit_state->with([&](UncertaintyEmitState& state) {
                // The addition stops at the largest value instead of wrapping round. A wrapped sum
                // would be a small number that every later count reaches, and each record would
                // then send an event.
                const std::uint64_t step_reached =
                    state.last_completed > std::numeric_limits<std::uint64_t>::max() - kProgressEventStep
                        ? std::numeric_limits<std::uint64_t>::max()
                        : state.last_completed + kProgressEventStep;
                // A clock that went backwards counts as no time passed.
                const auto waited = now > state.last_time ? now - state.last_time : std::chrono::nanoseconds(0);
                // The first and the last count are sent whatever the limits say, so the window
                // sees both ends of the run. With the last event at 40 completed and 30 ms ago, a
                // record of 47 is dropped and one of 50 is sent; after 100 ms a record of 41 is
                // sent too.
                if (completed == 0 || completed == total || completed >= step_reached ||
                    waited >= kProgressEventInterval) {
                    // Count and time move together, so an event sent for one limit restarts the
                    // other as well: one sent at 43 because time had passed puts the next step at
                    // 53.
                    state.last_completed = completed;
                    state.last_time = now;
                    // Emitted with the lock still held, so the calls follow each other in the
                    // order in which the state was updated, even when records arrive on different
                    // threads.
                    context.output.emit("uncertainty-progress", record::Json{{"windowLabel", label},
                                                                             {"completedSimulations", completed},
                                                                             {"totalSimulations", total}});
                }
            });
        }

        // This part runs for both kinds of run, whereas events are for windows only.
        const std::uint64_t step = uncertainty_progress_bucket(completed, total);
        (void)bucket->with([&](std::uint64_t& printed) {
            // A bucket is printed at most once and the lines never go back. With 3 printed, a late
            // record from bucket 2 or 3 prints nothing, and one from bucket 5 prints a single
            // line, leaving 4 out.
            if (step <= printed) return;
            printed = step;
            print_uncertainty_progress(context.start, completed, total, context.output.lines());
        });
    };
}

// Takes the analysis from its settings to the published files and answers each outcome as a
// RunEnd. The setup is shared; after the analysis the two kinds part. An interrupted command-line
// run writes nothing, while a window run that was stopped still writes what the analysis kept,
// unless its window has given it up.
RunEnd run_uncertainty(UncertaintyInputs inputs, const RunOutput& output, std::optional<UncertaintyWindowParts> window) {
    const std::string& label = output.window_label();
    const workspace::UncertaintyWorkspace& section = inputs.section;
    const std::uint64_t total = total_of(section);
    // A window run announced itself before its model was prepared; a
    // command-line run does so now, and its clock starts here.
    auto started = window ? window->started : ProgressClock::now();
    if (!window) {
        announce_command_line_run(section, output);
        // Read again after the announcement, so the time spent printing it is not counted in the
        // run.
        started = ProgressClock::now();
        // The handler counts bucket 0 as printed from the start, so the opening line has to come
        // from here.
        print_uncertainty_progress(started, 0, total, output.lines());
    }

    uncertainty::UncertaintyAnalysis analysis = uncertainty_workspace_settings(section);
    // A reference and not a copy: resolving the targets, disabling sources, running the analysis
    // and writing the outputs must all see the same model.
    engine::Simulation& simulation = inputs.simulation;
    if (auto resolved = resolve_uncertainty_target_timelines(analysis, inputs.inputs, simulation.model); !resolved)
        return RunEnd::failure(label, std::move(resolved.error()));
    // The files named from the outputs' paths are known now that the model
    // gives the targets' display names; checked before the first run, so an
    // analysis never ends by overwriting its own workspace or data.
    if (auto checked = check_run_output_files(uncertainty_output_files(simulation.model, inputs.outputs, analysis), inputs.inputs, inputs.workspace_file);
        !checked)
        return RunEnd::failure(label, std::move(checked.error()));
    // Comes after the checks above, so a run refused by one of them prints no source lines.
    announce_and_disable_model_sources(analysis.sources, simulation.model, output.lines());

    // Remembers that a stop check answered yes. It is shared because the check is moved into the
    // analysis, while this function still has to read the answer afterwards.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    sensitivity::AnalysisStopCheck stop_check;
    uncertainty::UncertaintyProgressHandler progress;
    if (window) {
        stop_check = [flag = window->stop_flag, stopped](engine::SolverProgress) {
            // Relaxed order is enough, as the flag is a lone signal and no other data is read on
            // the strength of it.
            const bool stop = flag->load(std::memory_order_relaxed);
            if (stop) stopped->store(true, std::memory_order_relaxed);
            return stop;
        };
        progress = uncertainty_progress_callback(UncertaintyProgressContext{
            .output = output, .start = started, .uncertainties = window->uncertainties, .clock = window->clock});
    } else if (!output.quiet()) {
        // A quiet command-line run has no progress handler at all.
        progress = uncertainty_progress_callback(
            UncertaintyProgressContext{.output = output, .start = started, .uncertainties = std::nullopt});
    }
    // Window runs come with no interrupt and keep the check set above. A command-line run without
    // an interrupt goes on with an empty check.
    if (!window && inputs.interrupt) {
        stop_check = analysis_interrupt_check(inputs.interrupt, stopped);
        // The simulation's own context gets the same request, besides the check given to the
        // analysis.
        simulation.context.report_request = inputs.interrupt;
    }

    // Kept instead of returned at once, because whether the run was stopped decides first if the
    // failure is reported at all.
    std::optional<std::string> analysis_failure;
    // The design points run on the analysis workers; the results are those of a serial run.
    const std::shared_ptr<tasks::WorkerPool> analysis_workers = tasks::analysis_worker_pool();
    // Only a plain pointer to the pool is passed, so analysis_workers must outlive this call. The
    // stop check and the handler are given away here and must not be used below.
    if (auto ran = uncertainty::run_uncertainty_analysis(analysis, simulation, std::move(stop_check), std::move(progress),
                                                  analysis_workers.get());
        !ran)
        analysis_failure = fmt::format(fmt::runtime(kUncertaintyAnalysisFailed), ran.error().message());
    // Time up to the end of the analysis, without the writing of files. A command-line run puts
    // this in its payload but reads the clock anew for its completion line; a window run uses this
    // value for both.
    const double duration = seconds_since(started);

    if (!window) {
        // Stopped from outside: nothing of the analysis is written.
        if (interrupted(inputs.interrupt, *stopped)) return interrupted_end(inputs.files.get(), label);
        // Looked at only after the interrupt, since an analysis that was cut short may also come
        // back as an error and would then be reported as a failed run.
        if (analysis_failure) return RunEnd::failure(label, std::move(*analysis_failure));
        // From here on there is always a file set, so the staging, the publishing and the
        // interrupted ends below can rely on it.
        if (!inputs.files) inputs.files = std::make_shared<files::StagedFileSet>();
        const auto failed = [&](std::string text) {
            return RunEnd::failure(label, fmt::format(fmt::runtime(kUncertaintyOutputsFailed), text));
        };
        if (auto staged =
                write_uncertainty_outputs(simulation.model, inputs.outputs, analysis, *inputs.files);
            !staged)
            return failed(std::move(staged.error()));
        // Stopped while its files waited for another run's publication in their folder.
        if (interrupted(inputs.interrupt, *stopped)) return interrupted_end(inputs.files.get(), label);
        auto written = inputs.files->publish();
        // An error from publish can also mean that it was stopped while waiting. That case is
        // taken out first; otherwise an interrupt would be reported as a failure to write.
        if (!written && written.error().stopped) return interrupted_end(inputs.files.get(), label);
        if (!written) return failed(publish_failure_message(written.error()));
        for (const std::string& line : removed_output_file_lines(*written)) output.print(line);
        output.print(fmt::format(fmt::runtime(kUncertaintyCompleted), seconds_since(started)));
        return RunEnd::completed(analysis_end_payload("completed", label, duration));
    }

    // Two sources are needed. `stopped` holds a stop the analysis saw; the window's flag also
    // catches one set after the last check. If the user stops just as the last simulation ends,
    // the first is false and the second true, and the run ends as stopped.
    const bool was_stopped =
        stopped->load(std::memory_order_relaxed) || window->stop_flag->load(std::memory_order_relaxed);
    (void)window->uncertainties.remove_stop_flag(label);
    // A run its window gave up (closed) writes nothing: the window's earlier
    // results stay whole.
    if (window->abandoned && window->abandoned->load()) return interrupted_end(inputs.files.get(), label);
    // Ends a run that failed after its analysis began, with the duration in the payload. The
    // payload is built first, because it reads the message that the next line moves away.
    auto late_failure = [&](std::string message) {
        record::Json payload = analysis_failed_payload(label, message, duration);
        return RunEnd::failed(std::move(message), std::move(payload));
    };
    // A failure of a stopped run is not reported; its outputs are written
    // from what the analysis kept.
    if (!was_stopped && analysis_failure) return late_failure(std::move(*analysis_failure));
    files::StagedFileSet own_files;
    // Stages into the set that came with the inputs, or into a local one that lives until this
    // function returns, so the code below need not ask which it is.
    files::StagedFileSet& file_set = inputs.files ? *inputs.files : own_files;
    if (auto staged = write_uncertainty_outputs(simulation.model, inputs.outputs, analysis, file_set);
        !staged)
        return late_failure(fmt::format(fmt::runtime(kUncertaintyOutputsFailed), staged.error()));
    auto written = file_set.publish();
    // Stopped while another run was putting its files in a folder of this
    // one's: nothing of this run was put in place.
    const bool publication_stopped = !written && written.error().stopped;
    if (!written && !publication_stopped)
        return late_failure(
            fmt::format(fmt::runtime(kUncertaintyOutputsFailed), publish_failure_message(written.error())));
    if (written)
        for (const std::string& line : removed_output_file_lines(*written)) output.print(line);
    // A stop that shows only during publishing counts like one seen earlier, and the run then ends
    // as stopped and not as failed. When publishing went through, the files of a stopped run are
    // in place by now.
    if (was_stopped || publication_stopped) {
        output.print(fmt::format(fmt::runtime(kUncertaintyStoppedManually), label, duration));
        return RunEnd::stopped(analysis_end_payload("stopped", label, duration));
    }
    output.print(fmt::format(fmt::runtime(kUncertaintyCompleted), duration));
    return RunEnd::completed(analysis_end_payload("completed", label, duration));
}

// Describes a window run to start_run: whose marks it takes, how its stop flag is reset and how it
// is launched. The launch step captures this function's locals by reference and so may only be
// called before start_run returns; what the run needs later is moved into the job that the
// returned body owns.
std::expected<RunHandle, std::string> start_uncertainty_run(RunOutput output, modelling::ModelManager models,
                                                            SimulationManager simulations,
                                                            data_io::DataIOManager& data_io,
                                                            UncertaintyManager uncertainties, bool compile_model,
                                                            AnalysisClock clock,
                                                            std::optional<std::string> workspace_file) {
    // A copy, because the launch step moves `output` into the job and still needs the label after
    // that.
    const std::string label = output.window_label();
    std::shared_ptr<WindowEventPort> port = output.port();
    return start_run(RunStart{
        .kind = &uncertainty_run_kind,
        .window_label = label,
        .marks = uncertainties.running(),
        .window = std::move(port),
        .reset_stop = [uncertainties, label]() mutable { return uncertainties.set_stop_flag(label, false); },
        .launch = [&]() -> std::expected<RunBody, std::string> {
            // The manager hands out a copy, so editing the section in the window does not change a
            // run already started. A window without a section gives the default one, with no
            // sources and no targets.
            auto section = uncertainties.get_workspace(label);
            if (!section) return std::unexpected(std::move(section.error()));
            // Checked for each start, since the default section, for one, has never passed through
            // load_workspace.
            if (auto valid = validate_uncertainty_workspace(*section); !valid) return std::unexpected(valid.error());
            auto simulation = simulations.get_workspace(label);
            if (!simulation) return std::unexpected(std::move(simulation.error()));
            auto inputs = data_io.get_inputs(label);
            if (!inputs) return std::unexpected(std::move(inputs.error()));
            auto outputs = data_io.get_outputs(label);
            if (!outputs) return std::unexpected(std::move(outputs.error()));
            if (auto checked = check_run_output_paths("Uncertainty", *outputs, *inputs, workspace_file); !checked)
                return std::unexpected(std::move(checked.error()));
            auto scene = models.get_model_scene(label);
            if (!scene) return std::unexpected(std::move(scene.error()));
            // Cleared only once the settings, the paths and the model scene have been obtained and
            // checked, so a start refused by any of them leaves the results of the earlier run in
            // place.
            if (auto cleared = uncertainties.clear_results(label); !cleared)
                return std::unexpected(std::move(cleared.error()));

            // Sent before the job is built, as both `output` and the section are moved into it
            // below.
            output.emit("uncertainty-started",
                        record::Json{{"started", true}, {"totalSimulations", total_of(*section)}, {"windowLabel", label}});
            // This is the manager's own flag and not a copy of its value, so a later set_stop_flag
            // for the window reaches the running analysis.
            auto flag = uncertainties.stop_flag(label);
            if (!flag) return std::unexpected(std::move(flag.error()));
            // The members are initialised from top to bottom. `uncertainties` is copied and not
            // moved, because the last member still asks it for the abandon flag.
            UncertaintyRunJob job{.model_scene = std::move(*scene),
                                  .output = std::move(output),
                                  .inputs = std::move(*inputs),
                                  .workspace = std::move(*section),
                                  .outputs = std::move(*outputs),
                                  .simulation_workspace = std::move(*simulation),
                                  .models = std::move(models),
                                  .stop_flag = std::move(*flag),
                                  .uncertainties = uncertainties,
                                  .compile_model = compile_model,
                                  .clock = std::move(clock),
                                  .workspace_file = std::move(workspace_file),
                                  .abandoned = uncertainties.running().abandon_flag(label)};
            return RunBody([job = std::move(job)]() mutable { return uncertainty_thread(std::move(job)); });
        }});
}

// The body of a window run: it prepares the model, then hands everything to run_uncertainty. A
// failed preparation ends the run before any simulation of the analysis starts.
RunEnd uncertainty_thread(UncertaintyRunJob job) {
    // Taken before the model is prepared, so the durations a window run reports include its
    // compilation.
    const auto started = ProgressClock::now();
    // Refers into job.output, which must therefore stay where it is while other parts of the job
    // are moved out.
    const std::string& label = job.output.window_label();
    job.output.print(fmt::format(fmt::runtime(kStartingUncertainty), total_of(job.workspace)));
    // The window was told the run started, so a failure here is sent as its end.
    auto prepared = prepare_window_run(job.models, label, std::move(job.model_scene),
                                       std::move(job.simulation_workspace), job.inputs,
                                       {.compile = job.compile_model,
                                        .prefix = kUncertaintyCacheName,
                                        .first_line = kStartingCompilation,
                                        .stop_requested = [flag = job.stop_flag] { return flag && flag->load(); }},
                                       job.output.lines());
    if (!prepared) return RunEnd::failure(label, std::move(prepared.error()));
    // The library stays loaded until the analysis is done.
    const std::shared_ptr<const engine::CompiledModel> compiled = std::move(prepared->compiled);
    // No interrupt is given, since a window run is stopped through its flag; the same flag goes to
    // the file set and to the window parts.
    return run_uncertainty(UncertaintyInputs{.simulation = std::move(prepared->simulation),
                                             .section = std::move(job.workspace),
                                             .inputs = std::move(job.inputs),
                                             .outputs = std::move(job.outputs),
                                             .workspace_file = std::move(job.workspace_file),
                                             // A window run stages no file before its own.
                                             .files = window_run_files(job.output.console(), job.stop_flag),
                                             .interrupt = nullptr},
                           job.output,
                           UncertaintyWindowParts{.uncertainties = job.uncertainties,
                                                  .stop_flag = job.stop_flag,
                                                  .clock = std::move(job.clock),
                                                  .started = started,
                                                  .abandoned = std::move(job.abandoned)});
}

// Starts a run for a window on command. The shared helper is told where to find the manager, which
// event reports a failure and what to answer; the function passed to it adds the steady clock and
// calls start_uncertainty_run.
command::CommandResult run_uncertainty_command(command::CommandContext& c, command::Json arguments) {
    return start_window_analysis<UncertaintyManager>(
        c, std::move(arguments), uncertainty_manager_key, "uncertainty-failed", kUncertaintyStartedMessage,
        [](RunOutput output, modelling::ModelManager models, SimulationManager simulations,
           data_io::DataIOManager& data_io, UncertaintyManager uncertainties, bool compile,
           std::optional<std::string> workspace_file) {
            return start_uncertainty_run(std::move(output), std::move(models), std::move(simulations), data_io,
                                         std::move(uncertainties), compile, steady_analysis_clock(),
                                         std::move(workspace_file));
        });
}

// The command-line way in: a path that existing_workspace_path refuses comes back as the error,
// and nothing is run.
std::expected<void, std::string> run_uncertainty_command(std::string_view file, const HeadlessRunOptions& options,
                                                         const ConsoleSink& console) {
    auto path = existing_workspace_path(file);
    if (!path) return std::unexpected(std::move(path.error()));
    return run_headless_uncertainty(*path, options, console);
}

// Hands the shared command-line procedure what is special to uncertainty: the section's name and
// error texts, and three functions that read the section, validate it and run the analysis.
std::expected<void, std::string> run_headless_uncertainty(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console) {
    const HeadlessAnalysisEntry<workspace::UncertaintyWorkspace> entry{.run_kind = uncertainty_run_kind,
                                                                   .member = "uncertainty",
                                                                   .missing_text = kMissingUncertaintySection,
                                                                   .unreadable_text = kFailedToParseUncertainty,
                                                                   .compile_prefix = "cli_unc",
                                                                   .output_type = "Uncertainty"};
    return run_headless_analysis(
        workspace_path, options, console, entry,
        [](record::Json value) { return workspace::uncertainty_workspace_from_json(std::move(value)); },
        [](const workspace::UncertaintyWorkspace& read) { return validate_uncertainty_workspace(read); },
        [&options](HeadlessAnalysisOpening& opening, workspace::UncertaintyWorkspace section,
                   RunOutput output) {
            // Passing no window parts is what makes this a command-line run. The interrupt comes
            // from the caller's options, which are captured by reference and must last until the
            // run has ended.
            return run_uncertainty(UncertaintyInputs{.simulation = std::move(opening.simulation),
                                                     .section = std::move(section),
                                                     .inputs = std::move(opening.inputs),
                                                     .outputs = std::move(opening.outputs),
                                                     .workspace_file = opening.workspace_file,
                                                     .files = opening.files,
                                                     .interrupt = options.stop.requested},
                                   output, std::nullopt);
        });
}

}  // namespace arborix::runs
