/*
 * Carries one sensitivity analysis from its settings to published output files, for a window or
 * for the command line, through one common body, run_sensitivity. A window run is checked and
 * announced by start_sensitivity_run, has its model prepared in sensitivity_thread and then enters
 * the body with its window parts; a command-line run enters from run_headless_sensitivity without
 * them, and that absence selects the other branch. The body resolves the targets and checks the
 * output files before simulating, and stages files before it publishes them. A stop is looked at
 * before a failure, so a run stopped by request ends as stopped even if the analysis returned an
 * error. Only a window run keeps its results in the SensitivityManager, as its last step.
 */
#include "service/runs/sensitivity/sensitivity_run.hpp"

#include <fmt/core.h>

#include <atomic>
#include <span>
#include <utility>

#include "core/analysis/sensitivity_analysis.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/outputs/sensitivity_output.hpp"
#include "service/runs/preparation/analysis_series.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/window_preparation.hpp"
#include "service/runs/sensitivity/analysis_entry.hpp"
#include "service/runs/sensitivity/analysis_settings.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/output_paths.hpp"
#include "service/tasks/worker_pool.hpp"

namespace arborix::runs {

namespace {

// True for the two methods whose progress lines are thinned out and whose start clears the Morris
// results; false for local analysis and any other text.
bool global_method(std::string_view method) {
    return method == workspace::morris_screening_method || method == workspace::extended_fast_method;
}

// Read from the section, not from the analysis, so the list can still hold sources that
// run_sensitivity later disables because the model calculates them.
std::vector<std::string> source_names_of(const workspace::SensitivityWorkspace& section) {
    return enabled_component_names(std::span<const workspace::SensitivitySourceComponent>(section.source_components));
}

// The lines a command-line run prints once its workspace is open.
void announce_command_line_run(const workspace::SensitivityWorkspace& section, const RunOutput& output) {
    // The starting line is printed at every detail level; the overview after it only for detailed
    // output.
    output.print(fmt::format(fmt::runtime(kStartingSensitivity), section.method));
    if (!output.detailed()) return;
    const ConsoleSink lines = output.lines();
    lines(kSensitivityOverview);
    lines(fmt::format(fmt::runtime(kOverviewMethod), section.method));
    print_enabled_names(source_names_of(section),
                        enabled_component_names(
                            std::span<const workspace::SensitivityTargetComponent>(section.target_components)),
                        lines);
    // Local analysis matches neither branch and so prints no settings line.
    if (section.method == workspace::morris_screening_method) {
        const auto& morris = section.morris_screening_settings;
        lines(fmt::format(fmt::runtime(kOverviewMorris), morris.sample_size, morris.resolution,
                          morris.calculate_interactions));
    } else if (section.method == workspace::extended_fast_method) {
        const auto& fast = section.extended_fast_settings;
        lines(fmt::format(fmt::runtime(kOverviewFast), fast.repetition_number, fast.frequency,
                          fast.interference_factor));
    }
}

// The results of a completed window run, kept for the interface.
std::expected<void, std::string> store_results(SensitivityManager& sensitivities, std::string_view label,
                                               const sensitivity::SensitivityAnalysis& analysis) {
    // Chosen by the method of the analysis that ran, not by the section's text. An error of the
    // manager is wrapped in the text of its method, so the message tells which results are
    // missing.
    switch (analysis.method) {
        case sensitivity::SensitivityMethod::LocalAnalysis:
            if (auto stored = sensitivities.store_local_results(label, analysis); !stored)
                return std::unexpected(fmt::format(fmt::runtime(kStoreLocalFailed), stored.error()));
            break;
        case sensitivity::SensitivityMethod::MorrisScreening:
            if (auto stored = sensitivities.store_morris_results(label, analysis); !stored)
                return std::unexpected(fmt::format(fmt::runtime(kStoreMorrisFailed), stored.error()));
            break;
        case sensitivity::SensitivityMethod::ExtendedFast:
            if (auto stored = sensitivities.store_fast_results(label, analysis); !stored)
                return std::unexpected(fmt::format(fmt::runtime(kStoreFastFailed), stored.error()));
            break;
    }
    return {};
}

}  // namespace

// The handler owns its context, so it does not depend on the caller's locals. The last printed
// step sits behind a pointer, so copies of the handler share it and a step printed through one
// copy is not printed again through another.
sensitivity::AnalysisProgressHandler sensitivity_progress_callback(SensitivityProgressContext context) {
    return [context = std::move(context)](std::uint64_t completed, std::uint64_t total) {
        // Sent on every call, before the thinning below: the window receives each count even when
        // no line is printed for it.
        if (context.output.for_window())
            context.output.emit("sensitivity-progress", record::Json{{"windowLabel", context.output.window_label()},
                                                                     {"completedSimulations", completed},
                                                                     {"totalSimulations", total}});
        // Local analysis skips this block and prints a line for every call.
        if (global_method(context.method)) {
            const std::uint64_t step = sensitivity_progress_step(completed, total);
            // The comparison and the update under the lock, the line after it;
            // a poisoned step lock prints nothing further.
            const bool grew = context.bucket
                                  ->with([&](std::uint64_t& printed) {
                                      // Calls from several workers can arrive out of order. With 3
                                      // printed last, a call for step 3 or 2 prints nothing; one
                                      // for step 4 stores 4 and prints. The printed steps
                                      // therefore only grow.
                                      if (step <= printed) return false;
                                      printed = step;
                                      return true;
                                  })
                                  .value_or(false);
            // The lock is already released here, so a slow console does not hold up other workers
            // at the step.
            if (!grew) return;
        }
        print_sensitivity_progress(context.method, context.start, completed, total,
                                   context.source_names, context.output.lines());
    };
}

// Runs the analysis on the calling thread and turns every outcome into a RunEnd. `window` decides
// the flavour: with it, stops come from the window's flag and results are stored; without it,
// stops come from the interrupt callable, which may be null. `inputs` is taken by value because
// the simulation in it is modified and its file set may be filled in here.
RunEnd run_sensitivity(SensitivityInputs inputs, const RunOutput& output, std::optional<SensitivityWindowParts> window) {
    const std::string& label = output.window_label();
    const workspace::SensitivityWorkspace& section = inputs.section;
    const std::vector<std::string> source_names = source_names_of(section);
    // Counted from the section before the model's own sources are disabled, so it is the total for
    // the settings as entered.
    const std::uint64_t total = total_sensitivity_simulations(section);
    // A window run announced itself before its model was prepared; a
    // command-line run does so now, and its clock starts here.
    auto started = window ? window->started : ProgressClock::now();
    if (!window) {
        announce_command_line_run(section, output);
        // Taken again so that printing the announcement does not count as run time.
        started = ProgressClock::now();
        print_sensitivity_progress(section.method, started, 0, total, source_names, output.lines());
    }

    // Settings and results share this object: the run fills it in, and the output files and stored
    // results are read from it afterwards.
    sensitivity::SensitivityAnalysis analysis = sensitivity_workspace_settings(section);
    // A reference into `inputs`, not a copy; the changes made below are the ones the run and the
    // output writer see.
    engine::Simulation& simulation = inputs.simulation;
    // Has to precede the file check and the run, which both take the analysis with its targets
    // resolved. A failure here ends the run before any simulation.
    if (auto resolved = resolve_sensitivity_target_timelines(analysis, inputs.inputs, simulation.model); !resolved)
        return RunEnd::failure(label, std::move(resolved.error()));
    // The files named from the outputs' paths are known now that the model
    // gives the targets' display names; checked before the first run, so an
    // analysis never ends by overwriting its own workspace or data.
    if (auto checked = check_run_output_files(sensitivity_output_files(inputs.outputs, simulation.model, analysis), inputs.inputs, inputs.workspace_file);
        !checked)
        return RunEnd::failure(label, std::move(checked.error()));
    // Changes only the sources in the analysis; the section and the names taken from it stay as
    // they were. It must come before the run, or these sources would be varied too.
    announce_and_disable_model_sources(analysis.sources, simulation.model, output.lines());

    // Records that a stop check answered yes. It is separate from the window's flag, so a stop
    // once seen stays seen even if that flag is set back, and shared because the check can outlive
    // or be copied away from this scope.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    sensitivity::AnalysisStopCheck stop_check;
    sensitivity::AnalysisProgressHandler progress;
    if (window) {
        // The zero line of a window run waits until targets and files have passed, whereas a
        // command-line run printed it before those checks.
        print_sensitivity_progress(section.method, started, 0, total, source_names, output.lines());
        // Holds the window's flag by shared pointer, so removing the manager's entry cannot free
        // it during a check. Relaxed order is enough: the flags carry no other data that would
        // have to become visible with them.
        stop_check = [flag = window->stop_flag, stopped](engine::SolverProgress) {
            const bool stop = flag->load(std::memory_order_relaxed);
            if (stop) stopped->store(true, std::memory_order_relaxed);
            return stop;
        };
    } else if (inputs.interrupt) {
        // Uses the same record of a seen stop as the window branch, so the code after the analysis
        // can ask about either in one way.
        stop_check = analysis_interrupt_check(inputs.interrupt, stopped);
        simulation.context.report_request = inputs.interrupt;
    }
    // A quiet command-line run has no progress handler at all.
    if (window || !output.quiet())
        progress = sensitivity_progress_callback(SensitivityProgressContext{
            .output = output, .method = section.method, .source_names = source_names, .start = started});

    // Kept instead of returned at once, because the stop has to be examined first: an analysis
    // that was cut short by a stop and came back as an error is reported as stopped, not as
    // failed.
    std::optional<std::string> analysis_failure;
    // The design points run on the analysis workers; the results are those of a serial run.
    const std::shared_ptr<tasks::WorkerPool> analysis_workers = tasks::analysis_worker_pool();
    // The analysis borrows the pool through a raw pointer; the shared pointer above keeps it alive
    // for the whole call.
    if (auto ran = sensitivity::run_sensitivity_analysis(analysis, simulation, std::move(stop_check), std::move(progress),
                                                  analysis_workers.get());
        !ran)
        analysis_failure = fmt::format(fmt::runtime(kSensitivityAnalysisFailed), ran.error().message());
    // Taken before any file is written, so the duration in the end payloads covers the analysis
    // but not the output.
    const double duration = seconds_since(started);

    // Every path in this block returns, so the code after it can use `window` without testing it
    // again.
    if (!window) {
        // Stopped from outside: nothing of the analysis is written.
        if (interrupted(inputs.interrupt, *stopped)) return interrupted_end(inputs.files.get(), label);
        // Tested only after the interrupt; a failure writes no files.
        if (analysis_failure) return RunEnd::failure(label, std::move(*analysis_failure));
        // A run given no file set makes its own, so the dereferences below are valid. Up to here
        // the pointer can be null.
        if (!inputs.files) inputs.files = std::make_shared<files::StagedFileSet>();
        const auto failed = [&](std::string text) {
            return RunEnd::failure(label, fmt::format(fmt::runtime(kSensitivityOutputsFailed), text));
        };
        // Writes into the file set only; the files reach their final names when the set is
        // published.
        if (auto staged =
                write_sensitivity_outputs(inputs.outputs, simulation.model, analysis, *inputs.files);
            !staged)
            return failed(std::move(staged.error()));
        // Stopped while its files waited for another run's publication in their folder.
        if (interrupted(inputs.interrupt, *stopped)) return interrupted_end(inputs.files.get(), label);
        auto written = inputs.files->publish();
        // The publication can itself be stopped while it waits. This test must precede the general
        // one, or a stop would be reported as an output failure.
        if (!written && written.error().stopped) return interrupted_end(inputs.files.get(), label);
        if (!written) return failed(publish_failure_message(written.error()));
        for (const std::string& line : removed_output_file_lines(*written)) output.print(line);
        // The clock is read again, so this line includes the output: with 2.0 s of analysis and
        // 0.5 s of writing it prints 2.500s, while the payload keeps 2.0.
        output.print(fmt::format(fmt::runtime(kSensitivityCompleted), seconds_since(started)));
        return RunEnd::completed(analysis_end_payload("completed", label, duration));
    }

    // A stop that came after the last check still counts: the flag is read
    // again now that the analysis has returned.
    const bool was_stopped =
        stopped->load(std::memory_order_relaxed) || window->stop_flag->load(std::memory_order_relaxed);
    (void)window->sensitivities.remove_stop_flag(label);
    // A run its window gave up (closed) writes nothing, not even results it
    // completed just before the close.
    if (window->abandoned && window->abandoned->load()) return interrupted_end(inputs.files.get(), label);
    // For failures after the analysis has returned: the payload also carries the duration. It is
    // built before the message is moved, since it needs the text as well.
    auto late_failure = [&](std::string message) {
        record::Json payload = analysis_failed_payload(label, message, duration);
        return RunEnd::failed(std::move(message), std::move(payload));
    };
    // Comes before the failure test and the output, so a stopped run writes no files and stores no
    // results, even if its analysis finished.
    if (was_stopped) {
        output.print(fmt::format(fmt::runtime(kSensitivityStoppedManually), label));
        return RunEnd::stopped(analysis_end_payload("stopped", label, duration));
    }
    if (analysis_failure) return late_failure(std::move(*analysis_failure));
    // A fallback for a run handed no file set. It is declared in this scope because `file_set` may
    // refer to it until the publication is over.
    files::StagedFileSet own_files;
    files::StagedFileSet& file_set = inputs.files ? *inputs.files : own_files;
    if (auto staged = write_sensitivity_outputs(inputs.outputs, simulation.model, analysis, file_set);
        !staged)
        return late_failure(fmt::format(fmt::runtime(kSensitivityOutputsFailed), staged.error()));
    // Nothing has been stored in the manager yet, so a publication that fails or is stopped leaves
    // the interface without results of this run.
    auto written = file_set.publish();
    // Stopped while another run was putting its files in a folder of this
    // one's: nothing of this run was put in place.
    if (!written && written.error().stopped) {
        // Ends exactly like a stop during the analysis, with the same line and payload, so the
        // window need not tell the two apart.
        output.print(fmt::format(fmt::runtime(kSensitivityStoppedManually), label));
        return RunEnd::stopped(analysis_end_payload("stopped", label, duration));
    }
    if (!written)
        return late_failure(
            fmt::format(fmt::runtime(kSensitivityOutputsFailed), publish_failure_message(written.error())));
    for (const std::string& line : removed_output_file_lines(*written)) output.print(line);
    // Last step that can fail. If it does, the run is reported as failed although its files are
    // already in place.
    if (auto stored = store_results(window->sensitivities, label, analysis); !stored)
        return late_failure(std::move(stored.error()));
    // Prints the duration measured before the output, so for a window run this line and the
    // payload agree.
    output.print(fmt::format(fmt::runtime(kSensitivityCompleted), duration));
    return RunEnd::completed(analysis_end_payload("completed", label, duration));
}

// Supplies start_run with the run's marks, a stop reset and a launch step. The launch step reads
// and checks everything the run needs and returns the body as a self-contained job. It captures
// this function's locals by reference, so it must have finished before the function returns; the
// body it returns refers to none of them.
std::expected<RunHandle, std::string> start_sensitivity_run(RunOutput output, modelling::ModelManager models,
                                                            SimulationManager simulations,
                                                            data_io::DataIOManager& data_io,
                                                            SensitivityManager sensitivities, bool compile_model,
                                                            std::optional<std::string> workspace_file) {
    // A copy, not a reference into `output`: the launch step moves `output` into the job and still
    // needs the label afterwards.
    const std::string label = output.window_label();
    std::shared_ptr<WindowEventPort> port = output.port();
    return start_run(RunStart{
        .kind = &sensitivity_run_kind,
        .window_label = label,
        .marks = sensitivities.running(),
        .window = std::move(port),
        .reset_stop = [sensitivities, label, console = output.lines()]() mutable {
            // Clears a stop left from an earlier run, making the flag when there is none. Since
            // the value is false, the manager prints no line.
            return sensitivities.request_stop(label, false, console);
        },
        .launch = [&]() -> std::expected<RunBody, std::string> {
            // From here to the model scene the step only reads. A failure on the way returns
            // before the clearing and the started event, so the window keeps its earlier results.
            auto section = sensitivities.get_workspace(label);
            if (!section) return std::unexpected(std::move(section.error()));
            if (auto valid = validate_sensitivity_workspace(*section); !valid) return std::unexpected(valid.error());
            auto simulation = simulations.get_workspace(label);
            if (!simulation) return std::unexpected(std::move(simulation.error()));
            auto inputs = data_io.get_inputs(label);
            if (!inputs) return std::unexpected(std::move(inputs.error()));
            auto outputs = data_io.get_outputs(label);
            if (!outputs) return std::unexpected(std::move(outputs.error()));
            // An early check on the configured paths. The names that depend on the targets'
            // display names are checked in run_sensitivity, when the model is known.
            if (auto checked = check_run_output_paths("Sensitivity", *outputs, *inputs, workspace_file); !checked)
                return std::unexpected(std::move(checked.error()));
            auto scene = models.get_model_scene(label);
            if (!scene) return std::unexpected(std::move(scene.error()));

            // Refers into the section, so its last use has to come before the section is moved
            // into the job.
            const std::string& method = section->method;
            // The three conditions add up by method: local analysis clears the local results,
            // Morris screening the Morris results, and extended FAST the local, Morris and FAST
            // results.
            if (method == workspace::local_analysis_method || method == workspace::extended_fast_method)
                if (auto cleared = sensitivities.clear_local_results(label); !cleared)
                    return std::unexpected(std::move(cleared.error()));
            if (global_method(method))
                if (auto cleared = sensitivities.clear_morris_results(label); !cleared)
                    return std::unexpected(std::move(cleared.error()));
            if (method == workspace::extended_fast_method)
                if (auto cleared = sensitivities.clear_fast_results(label); !cleared)
                    return std::unexpected(std::move(cleared.error()));

            // Sent once the checks and the clearing have succeeded, and before `output` is moved
            // away. From now on the window expects an end for this run.
            output.emit("sensitivity-started", record::Json{{"started", true},
                                                            {"totalSimulations", total_sensitivity_simulations(*section)},
                                                            {"windowLabel", label}});
            // The same flag object that request_stop sets for this window, so a request reaches
            // the running analysis without a further lookup.
            auto flag = sensitivities.stop_flag(label);
            if (!flag) return std::unexpected(std::move(flag.error()));
            // Members are initialized in the order written. `sensitivities` is copied, not moved,
            // because the abandon flag is still fetched through it in the last initializer.
            SensitivityRunJob job{.model_scene = std::move(*scene),
                                  .output = std::move(output),
                                  .inputs = std::move(*inputs),
                                  .workspace = std::move(*section),
                                  .outputs = std::move(*outputs),
                                  .simulation_workspace = std::move(*simulation),
                                  .models = std::move(models),
                                  .stop_flag = std::move(*flag),
                                  .sensitivities = sensitivities,
                                  .compile_model = compile_model,
                                  .workspace_file = std::move(workspace_file),
                                  .abandoned = sensitivities.running().abandon_flag(label)};
            // The body moves its job out when called, so it can run only once.
            return RunBody([job = std::move(job)]() mutable { return sensitivity_thread(std::move(job)); });
        }});
}

// The body of a window run. Its clock starts before the model is prepared, so the reported seconds
// include any compilation. The label refers into the job's output, which is the reason that
// `output` is passed on by reference while other members are moved.
RunEnd sensitivity_thread(SensitivityRunJob job) {
    const auto started = ProgressClock::now();
    const std::string& label = job.output.window_label();
    job.output.print(fmt::format(fmt::runtime(kStartingSensitivity), job.workspace.method));
    // The window was told the run started, so a failure here is sent as its end.
    auto prepared = prepare_window_run(job.models, label, std::move(job.model_scene),
                                       std::move(job.simulation_workspace), job.inputs,
                                       {.compile = job.compile_model,
                                        .prefix = kSensitivityCacheName,
                                        .first_line = kStartingCompilation,
                                        .stop_requested = [flag = job.stop_flag] { return flag && flag->load(); }},
                                       job.output.lines());
    // No analysis exists yet, so this end carries no duration, unlike the late failures of
    // run_sensitivity.
    if (!prepared) return RunEnd::failure(label, std::move(prepared.error()));
    // The library stays loaded until the analysis is done.
    const std::shared_ptr<const engine::CompiledModel> compiled = std::move(prepared->compiled);
    // The inputs are moved only now, because the preparation above still read them. The stop flag
    // is copied to the preparation, the file set and the window parts, so one request can end
    // whichever stage is active. The interrupt stays null because a window run stops through that
    // flag.
    return run_sensitivity(SensitivityInputs{.simulation = std::move(prepared->simulation),
                                             .section = std::move(job.workspace),
                                             .inputs = std::move(job.inputs),
                                             .outputs = std::move(job.outputs),
                                             .workspace_file = std::move(job.workspace_file),
                                             // A window run stages no file before its own.
                                             .files = window_run_files(job.output.console(), job.stop_flag),
                                             .interrupt = nullptr},
                           job.output,
                           SensitivityWindowParts{.sensitivities = job.sensitivities,
                                                  .stop_flag = job.stop_flag,
                                                  .started = started,
                                                  .abandoned = std::move(job.abandoned)});
}

// The window command: it supplies the manager type, its key, the failure event and the started
// message to the entry code for window analyses. Its success means that the run was started; the
// outcome follows from the run itself.
command::CommandResult run_sensitivity_command(command::CommandContext& c, command::Json arguments) {
    return start_window_analysis<SensitivityManager>(
        c, std::move(arguments), sensitivity_manager_key, "sensitivity-failed", kSensitivityStartedMessage,
        [](RunOutput output, modelling::ModelManager models, SimulationManager simulations,
           data_io::DataIOManager& data_io, SensitivityManager sensitivities, bool compile,
           std::optional<std::string> workspace_file) {
            // Only passes the arguments on, moving the handles. `data_io` stays a reference and is
            // used during the start, not by the running thread.
            return start_sensitivity_run(std::move(output), std::move(models), std::move(simulations), data_io,
                                         std::move(sensitivities), compile, std::move(workspace_file));
        });
}

// The overload for the command line, told apart by its parameters. It resolves the file name
// first, so a path that is refused never reaches the opening of a workspace.
std::expected<void, std::string> run_sensitivity_command(std::string_view file, const HeadlessRunOptions& options,
                                                         const ConsoleSink& console) {
    auto path = existing_workspace_path(file);
    if (!path) return std::unexpected(std::move(path.error()));
    return run_headless_sensitivity(*path, options, console);
}

std::expected<void, std::string> run_headless_sensitivity(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console) {
    // What distinguishes a sensitivity run for the shared command-line code: the workspace member
    // to read, the texts for a missing or unreadable one, the prefix for compiling and the label
    // for outputs.
    const HeadlessAnalysisEntry<workspace::SensitivityWorkspace> entry{.run_kind = sensitivity_run_kind,
                                                                   .member = "sensitivity",
                                                                   .missing_text = kMissingSensitivitySection,
                                                                   .unreadable_text = kFailedToParseSensitivity,
                                                                   .compile_prefix = "cli_sens",
                                                                   .output_type = "Sensitivity"};
    // The three callables parse the section, validate it and run the analysis. The last one holds
    // `options` by reference, which is valid because the options outlive this call.
    return run_headless_analysis(
        workspace_path, options, console, entry,
        [](record::Json value) { return workspace::sensitivity_workspace_from_json(std::move(value)); },
        [](const workspace::SensitivityWorkspace& read) { return validate_sensitivity_workspace(read); },
        [&options](HeadlessAnalysisOpening& opening, workspace::SensitivityWorkspace section,
                   RunOutput output) {
            // The empty last argument selects the command-line branch: stops come from the
            // options' callable, and nothing is stored for an interface. The file set is shared
            // with the opening, so files already staged there are published or given up together
            // with the results.
            return run_sensitivity(SensitivityInputs{.simulation = std::move(opening.simulation),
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
