/*
 * Carries a simulation from a window's stored settings to its end event. start_simulation_run
 * hands start_run a launch step, in which gather_simulation_run checks the settings and packs what
 * the run needs into a SimulationRunJob. simulation_thread consumes that job: it prepares the
 * model, compiles it if asked, runs the solver, publishes the output files and returns a RunEnd.
 * While the solver runs, the callback from simulation_progress_callback emits events, writes rows
 * and tells the solver when to stop. Callback and thread share the output writer behind its mutex,
 * and the first write failure is kept there for the thread to report.
 */
#include "service/runs/simulation/simulation_run.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/engine/compiled_model.hpp"
#include "core/engine/output_storage.hpp"
#include "core/model_scene/geometry.hpp"
#include "core/utils/number_text.hpp"
#include "service/modelling/model_snapshot.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/output_paths.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/workspace_loading.hpp"
#include "service/runs/simulation/simulation_messages.hpp"

namespace arborix::runs {

namespace {

// JSON has no number for NaN or infinity, so such a value goes out as null.
record::Json finite_or_null(double value) {
    return std::isfinite(value) ? record::Json(value) : record::Json();
}

// Keeps the order of first appearance and also drops repeats within the added list, because each
// name is checked against the growing result: {a} with {b, a, b} becomes {a, b}.
void append_unique(std::vector<std::string>& names, const std::vector<std::string>& more) {
    for (const auto& name : more)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The run's statistics keys, shared by every end event that reached the solver.
void add_statistics(record::Json& payload, const engine::RunContext& run, double duration) {
    payload["durationSeconds"] = finite_or_null(duration);
    payload["modelEvaluations"] = run.evaluation_count;
    payload["lightRaysTraced"] = run.light_rays_traced;
    payload["lightConvergence"] = serialize_light_convergence_summary(run.light_convergence);
}

// Null has two sources: a model without a time axis, and an axis whose value is not finite.
record::Json model_time(const model::Model& model) {
    if (model.time_axis() == nullptr) return nullptr;
    return finite_or_null(model.time_axis_value());
}

// The payload for a run that ends before its solver starts, so it carries no statistics. Without a
// message the key is left out altogether rather than set to null.
record::Json failed_payload(const std::string& window, std::optional<std::string> message) {
    record::Json payload = record::Json::object();
    payload["failed"] = true;
    if (message) payload["message"] = std::move(*message);
    payload["windowLabel"] = window;
    return payload;
}

}  // namespace

// Builds the function the solver calls with each report; returning true asks the solver to stop.
// It owns its emitter and model manager and shares the writer and the interrupt flag, either of
// which may be null. A report is emitted and its rows are written before the stop checks, so the
// report on which a run stops still reaches the window and the files.
engine::SolverProgressCallback simulation_progress_callback(
    SimulationEventEmitter emitter, modelling::ModelManager models,
    std::shared_ptr<SharedOutputWriter> writer, bool console,
    std::shared_ptr<const std::atomic<bool>> interrupt) {
    return [emitter = std::move(emitter), models = std::move(models), writer = std::move(writer), console,
            interrupt = std::move(interrupt)](engine::SolverProgress report) mutable -> bool {
        const std::string& window = emitter.window_label();
        record::Json progress = record::Json::object();
        progress["progress"] = report.progress_percent;
        progress["modelEvaluations"] = report.model_evaluations;
        progress["lightRaysTraced"] = report.light_rays_traced;
        progress["lightConvergence"] = serialize_light_convergence_summary(report.light_convergence);
        progress["windowLabel"] = window;
        emitter.emit("simulation-progress", std::move(progress));

        if (report.output_updates) {
            // Only the event needs a window. The rows below are written with or without one.
            if (emitter.has_window()) {
                record::Json data = record::Json::array();
                for (const auto& update : *report.output_updates)
                    data.push_back(serialize_simulation_component_data(update.name, update.values));
                emitter.emit("simulation-data",
                             record::Json{{"data", std::move(data)}, {"windowLabel", window}});
            }
            if (writer) {
                std::lock_guard lock(writer->mutex);
                // After the first failure no more rows are written, so the stored text remains
                // that of the first error.
                if (!writer->failure) {
                    auto written = write_simulation_output_rows(writer->writer, *report.output_updates);
                    if (!written)
                        writer->failure =
                            fmt::format(fmt::runtime(kOutputWriterError), window, written.error());
                }
            }
        }
        // A run whose rows cannot be written has no result to give: it ends here.
        if (writer) {
            // The lock taken for writing has been released by now, so this is a fresh one. The
            // check stands outside the block above so that a report without output updates also
            // sees an earlier failure.
            std::lock_guard lock(writer->mutex);
            if (writer->failure) return true;
        }
        // The interrupt ends the solver without a console line; simulation_thread reads the same
        // flag afterwards and chooses the end.
        if (interrupt && interrupt->load()) return true;

        // A lookup that fails counts as no stop, so the run goes on.
        const bool stop = models.is_stop_requested(window).value_or(false);
        if (stop && console) emitter.print(fmt::format(fmt::runtime(kStopRequestedLine), window));
        return stop;
    };
}

std::expected<RunHandle, std::string> start_simulation_run(
    SimulationEventEmitter emitter, modelling::ModelManager models, SimulationManager simulations,
    data_io::DataIOManager& data_io, workspace::ChartConfig chart, bool compile_model,
    std::optional<LightDiagnosticsTarget> light_diagnostics, std::optional<std::string> workspace_file) {
    // Label, port and marks are read before the emitter and the simulation manager are moved away.
    // The same holds inside the braces below: members are initialised in the order written, so
    // reset_stop copies the label before launch takes the emitter.
    std::string window = emitter.window_label();
    std::shared_ptr<WindowEventPort> port = emitter.output().port();
    RunningMarks marks = simulations.running();
    return start_run(RunStart{
        .kind = &simulation_run_kind,
        .window_label = std::move(window),
        .marks = std::move(marks),
        .window = std::move(port),
        // A stop asked for an earlier run must not end this one at its first report.
        .reset_stop = [models,
                       label = emitter.window_label()]() mutable { return models.clear_stop_flag(label); },
        .launch = [&, emitter = std::move(emitter)]() mutable -> std::expected<RunBody, std::string> {
            // The launch step refers to the parameters of start_simulation_run and moves out of
            // them, so it can be called once, and only before that function returns.
            auto job = gather_simulation_run(std::move(emitter), models, std::move(simulations), data_io,
                                             std::move(chart), compile_model, std::move(light_diagnostics),
                                             std::move(workspace_file));
            if (!job) return std::unexpected(std::move(job.error()));
            // The body owns the whole job and refers to nothing on this stack, so it can outlive
            // the launch step.
            return RunBody([job = std::move(*job)]() mutable { return simulation_thread(std::move(job)); });
        }});
}

// Collects and checks what the run needs and returns the text of the first step that fails.
// Settings and paths are checked before the output writer is created, and the inspector queue is
// opened last. A caller may pass its own wait for the publication of files; without one the run's
// console and stop flag are used.
std::expected<SimulationRunJob, std::string> gather_simulation_run(
    SimulationEventEmitter emitter, modelling::ModelManager models, SimulationManager simulations,
    data_io::DataIOManager& data_io, workspace::ChartConfig chart, bool compile_model,
    std::optional<LightDiagnosticsTarget> light_diagnostics, std::optional<std::string> workspace_file,
    std::optional<files::PublicationWait> wait) {
    const std::string window = emitter.window_label();
    emitter.print(kStartingSimulation);

    auto settings = simulations.get_workspace(window);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto inputs = data_io.get_inputs(window);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto outputs = data_io.get_outputs(window);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    if (auto checked = check_run_output_paths("Simulation", *outputs, *inputs, workspace_file); !checked)
        return std::unexpected(std::move(checked.error()));
    // The values are stored at a tenth of the smallest interval the user set:
    // a refusal counts and names that interval, not the storage interval.
    if (auto checked =
            check_simulation_intervals(chart, *outputs, settings->simulation_from, settings->simulation_till);
        !checked)
        return std::unexpected(std::move(checked.error()));

    // Carries both results out of one read_model call, so the writer and the component names come
    // from the same model. The writer is empty when there are no output files to write.
    struct PreparedOutputs {
        std::optional<SimulationOutputWriter> writer;
        std::vector<std::string> components;
    };
    // One staged set is shared by the output writer and the job, which later passes it to the
    // preparation. Publishing or discarding it therefore covers the files of both.
    auto run_files = std::make_shared<files::StagedFileSet>();
    // The lambda holds its own copies of the manager and the label, since the set outlives this
    // function. Through it a stop asked for during the wait can end the wait.
    if (!wait)
        wait = files::PublicationWait{
            .notice = emitter.output().console(),
            .stop_requested = [models, window] { return models.is_stop_requested(window).value_or(false); }};
    run_files->set_wait(std::move(*wait));
    auto prepared = models.read_model(
        window, [&](const model::Model& model) -> std::expected<PreparedOutputs, std::string> {
            auto writer = create_simulation_output_writer(model, *outputs, settings->simulation_from,
                                                          settings->simulation_till, run_files);
            if (!writer) return std::unexpected(std::move(writer.error()));
            return PreparedOutputs{std::move(*writer), simulation_output_storage_components(model, *outputs)};
        });
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    // Chart components count only while charts are on; the other three lists are always taken.
    // With charts off, chart {a}, colour map {b}, inspector {b, c} and outputs {a} give b, c, a:
    // the a comes from the outputs.
    std::vector<std::string> streamed;
    if (chart.charts_enabled) append_unique(streamed, chart.chart_components);
    append_unique(streamed, chart.color_map_components);
    append_unique(streamed, chart.inspector_components);
    append_unique(streamed, prepared->components);

    const std::optional<double> storage_interval = simulation_storage_interval(chart, *outputs);

    // The object inputs are loaded anew before their geometries are read, so the scene below
    // receives the result of this load.
    if (auto reloaded = data_io.load_object_inputs(window); !reloaded)
        return std::unexpected(std::move(reloaded.error()));
    auto scene = models.get_model_scene(window);
    if (!scene) return std::unexpected(std::move(scene.error()));
    // The outer value is the expected, the inner one a pointer. A null pointer means there is no
    // scene: the geometries are skipped and the job carries the null on.
    if (*scene) {
        auto geometries = data_io.object_geometries(window);
        if (!geometries) return std::unexpected(std::move(geometries.error()));
        model_scene::set_object_input_geometries(**scene, std::move(*geometries));
    }
    // Opened as the last step that can fail. Nothing after it returns an error, so a refused run
    // leaves no open queue behind; the ends in simulation_thread close it.
    auto queue = models.open_inspector_requests(window);
    if (!queue) return std::unexpected(std::move(queue.error()));

    std::shared_ptr<SharedOutputWriter> writer;
    if (prepared->writer) {
        writer = std::make_shared<SharedOutputWriter>();
        writer->writer = std::move(*prepared->writer);
    }
    // Read before the emitter moves into the job. Quiet gives console and detailed both false,
    // detailed gives both true, and another level gives console true and detailed false.
    const RunVerbosity verbosity = emitter.verbosity();
    return SimulationRunJob{.workspace = std::move(*settings),
                            .storage_interval = storage_interval,
                            .emitter = std::move(emitter),
                            .window_label = window,
                            .inputs = std::move(*inputs),
                            .streamed_components = std::move(streamed),
                            .light_diagnostics = std::move(light_diagnostics),
                            .files = std::move(run_files),
                            .model_scene = std::move(*scene),
                            .models = std::move(models),
                            .output_writer = std::move(writer),
                            .inspector_requests = std::move(*queue),
                            .console = verbosity != RunVerbosity::quiet,
                            .geometry_scene_updates = chart.geometry_scene_updates,
                            .compile_model = compile_model,
                            .detailed = verbosity == RunVerbosity::detailed,
                            // A run its window gives up (closes) keeps none of its files.
                            .interrupt = simulations.running().abandon_flag(window),
                            .progress_clock = {}};
}

// The body of the run's thread. Failures before the solver leave through end_without_solver and
// outside interrupts through end_interrupted; both drop the staged files. A run that gets past the
// solver goes through the publication and the shared end at the bottom, with statistics.
RunEnd simulation_thread(SimulationRunJob job) {
    const std::string& window = job.window_label;
    const SimulationEventEmitter& emitter = job.emitter;
    auto end_without_solver = [&](std::string text, bool with_message) -> RunEnd {
        job.files->discard();
        (void)job.models.close_inspector_requests(window);
        // The text is copied into the payload first and moved into the RunEnd after it. With
        // with_message false the RunEnd still has the text, but the event has no message key.
        record::Json payload = failed_payload(window, with_message ? std::optional(text) : std::nullopt);
        return RunEnd::failed(std::move(text), std::move(payload));
    };

    auto code = job.models.get_model_code(window);
    if (!code) {
        std::string text = fmt::format(fmt::runtime(kFailedToGetModel), window, code.error());
        emitter.print(text);
        return end_without_solver(std::move(text), false);
    }

    // A stop from outside the run (the command line's signals, the close of
    // its window): every file of the run goes, and the caller says how it
    // ended.
    const auto interrupted = [&] { return job.interrupt && job.interrupt->load(); };
    auto end_interrupted = [&]() -> RunEnd {
        if (job.output_writer) {
            std::lock_guard lock(job.output_writer->mutex);
            discard_simulation_output_files(job.output_writer->writer);
        }
        // The set may hold files that do not belong to the output writer, so it is discarded in
        // addition to the writer's own.
        job.files->discard();
        (void)job.models.close_inspector_requests(window);
        (void)job.models.clear_stop_flag(window);
        return RunEnd::stop(window);
    };

    auto callback =
        simulation_progress_callback(emitter, job.models, job.output_writer, job.console, job.interrupt);
    std::shared_ptr<const engine::CompiledModel> compiled;

    RunPreparationRequest request;
    request.model_name = "Model_" + window;
    request.light_diagnostics = job.light_diagnostics;
    request.files = job.files;
    request.model_scene = job.model_scene;
    // Kept as a copy because the request takes the string, and get_compiled_model needs the same
    // code later.
    const std::string model_code = *code;
    request.model_code = std::move(*code);
    request.built_model = std::move(job.built_model);
    job.built_model.reset();
    request.workspace = job.workspace;
    request.inputs = job.inputs;
    auto prepared = prepare_workspace_for_run(std::move(request));
    // The interrupt is tested before the error, so a preparation that failed while the run was
    // being given up ends as a stop and not as a failure. The compile step keeps the same order;
    // after the solver it is reversed.
    if (interrupted()) return end_interrupted();
    if (!prepared) return end_without_solver(std::move(prepared.error()), true);
    engine::Simulation simulation = std::move(*prepared);

    if (job.compile_model) {
        emitter.emit("simulation-phase", record::Json{{"phase", "compiling"}, {"windowLabel", window}});
        emitter.print(kStartingCompilation);
        const auto started = std::chrono::steady_clock::now();
        // A stop while rustc builds ends the build at once.
        engine::ProcessWatch watch;
        // Either the interrupt or the window's own stop flag ends the build. A failed lookup of
        // that flag counts as no stop.
        watch.stop_requested = [models = job.models, window, interrupt = job.interrupt]() {
            if (interrupt && interrupt->load()) return true;
            const auto stop = models.is_stop_requested(window);
            return stop && *stop;
        };
        auto handout =
            job.models.get_compiled_model(window, model_code, simulation.model, simulation.context,
                                          compiled_model_cache_name("runtime_model", window), watch);
        if (interrupted()) return end_interrupted();
        if (!handout) {
            emitter.print(handout.error());
            return end_without_solver(std::move(handout.error()), true);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        emitter.print(
            fmt::format(fmt::runtime(handout->reused ? kCompiledModelReused : kCompiledModelBuilt), seconds));
        // The library stays loaded until this thread ends.
        compiled = std::move(handout->compiled);
    }
    emitter.emit("simulation-phase", record::Json{{"phase", "simulating"}, {"windowLabel", window}});

    model::Model& model = simulation.model;
    engine::RunContext& run = simulation.context;
    // Starts from an empty list, so what is stored is decided by the names added below. A name
    // that cannot be added is printed and skipped; it does not fail the run.
    engine::clear_storage_components(run);
    for (const auto& name : job.streamed_components) {
        if (engine::add_storage_component(model, run, name))
            emitter.print_detailed(fmt::format(fmt::runtime(kAddedStorageComponent), name));
        else
            emitter.print(fmt::format(fmt::runtime(kFailedStorageComponent), name));
    }
    if (job.geometry_scene_updates) {
        // Every geometry component, so the window can move the scene with
        // the run; a name already streamed is not added twice.
        std::vector<std::string> geometry;
        for (const auto& component : model.components())
            if (component->kind() == model::ComponentKind::GeometryComponent)
                geometry.push_back(component->name());
        for (const auto& name : geometry)
            if (engine::add_storage_component(model, run, name))
                emitter.print_detailed(fmt::format(fmt::runtime(kAddedGeometryComponent), name));
    }
    run.inspector_requests = job.inspector_requests;
    run.storage_interval = job.storage_interval;
    if (job.storage_interval)
        emitter.print_detailed(
            fmt::format(fmt::runtime(kStorageIntervalLine), utils::format_plain(*job.storage_interval)));
    else
        emitter.print_detailed(kStorageIntervalNone);
    // Zeroed after preparation and compiling, so the statistics of the end event count from the
    // start of the solver.
    run.evaluation_count = 0;
    run.light_rays_traced = 0;
    run.light_convergence.reset();
    run.report_request = job.interrupt;
    run.progress_clock = job.progress_clock;

    emitter.mark_started();
    // The duration covers the solver alone: with 2 s of compiling, 3 s of solving and 1 s of
    // publishing, the completed line shows 3.000s.
    const auto clock = std::chrono::steady_clock::now();
    auto solved = simulation.run(job.workspace.simulation_from, job.workspace.simulation_till, std::nullopt,
                                 std::move(callback));
    // Empty as long as the run is good. The solver's text goes in first, and a write failure is
    // entered only if it is still empty.
    std::optional<std::string> failure;
    if (!solved) {
        emitter.print(fmt::format(fmt::runtime(kSimulationFailedLine), window, solved.error().debug()));
        failure = std::string(kSimulationErrorPrefix) + solved.error().debug();
    }
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
    // A solver's own failure stays the run's failure.
    if (!failure && interrupted()) return end_interrupted();

    // Rows still due after the last report (interpolated output times up to
    // the end of the run), then the files' new contents replace the earlier
    // ones together. A run that failed (its solver, or a write) keeps every
    // earlier file instead, byte for byte: a refusal before the first step
    // never leaves a file holding only its header.
    bool writer_failed = false;
    // The run's stop ended a wait for another run's publication: nothing was put in place.
    bool publication_stopped = false;
    if (job.output_writer) {
        std::lock_guard lock(job.output_writer->mutex);
        SharedOutputWriter& shared = *job.output_writer;
        // The callback may already have set shared.failure. It then stopped the solver, which can
        // return without an error, so the failure becomes the run's own only further down.
        if (!failure && !shared.failure) {
            // Values the solver stored but never reported (a solver that
            // evaluates a model without derived variables once, at the end,
            // reports nothing) still reach the files.
            engine::SentCounts reported;
            // The buffer sizes tell how many values of each component have already reached the
            // writer, so only later ones are collected: with 3 buffered and 5 stored, the last 2
            // are written.
            for (const auto& [name, values] : shared.writer.value_buffers) reported[name] = values.size();
            if (auto unreported = engine::collect_output_series_updates(model, run, reported);
                !unreported.empty())
                if (auto written = write_simulation_output_rows(shared.writer, unreported); !written)
                    shared.failure = fmt::format(fmt::runtime(kOutputWriterError), window, written.error());
        }
        // Tested again because writing the unreported values may just have failed.
        if (!failure && !shared.failure) {
            if (auto finished = finish_simulation_output_rows(shared.writer); !finished)
                shared.failure = fmt::format(fmt::runtime(kOutputWriterError), window, finished.error());
        }
        if (failure || shared.failure) {
            discard_simulation_output_files(shared.writer);
        } else if (auto committed = commit_simulation_output_files(shared.writer); !committed) {
            shared.failure = fmt::format(fmt::runtime(kOutputWriterError), window, committed.error());
        } else if (!*committed) {
            // A commit has three results: an error, true for files put in place, and false for a
            // wait that a stop ended.
            publication_stopped = true;
        }
        if (shared.failure) {
            // The solver's own failure, when there is one, stays the run's failure.
            if (failure) {
                emitter.print(*shared.failure);
            } else {
                // Only here does a write error become the run's failure; writer_failed then puts
                // its text into the end event.
                failure = *shared.failure;
                writer_failed = true;
            }
        }
    } else if (failure) {
        // Without output files the run's set may still hold its light diagnostics.
        job.files->discard();
    } else if (auto published = job.files->publish(); !published) {
        // Here a wait ended by a stop arrives as an error with its stopped mark set, unlike the
        // commit above, which returns false for it.
        if (published.error().stopped) {
            publication_stopped = true;
        } else {
            failure = fmt::format(fmt::runtime(kOutputWriterError), window,
                                  publish_failure_message(published.error()));
            writer_failed = true;
        }
    }
    // The writer's lock has been released at this point, which matters because end_interrupted
    // takes it again. A publication stopped by the window's flag alone goes on and ends as a
    // stopped run with its statistics.
    if (!failure && publication_stopped && interrupted()) return end_interrupted();

    // A stop that arrives while the solver is failing does not hide the
    // failure: only a run whose solver returned cleanly counts as stopped.
    const bool stopped =
        !failure && (publication_stopped || job.models.is_stop_requested(window).value_or(false));
    (void)job.models.close_inspector_requests(window);
    run.inspector_requests.reset();

    record::Json end = record::Json::object();
    add_statistics(end, run, duration);
    end["windowLabel"] = window;
    if (!failure) {
        end["modelTime"] = model_time(model);
        // Taken before the model moves into the window's store; only a
        // window shows it, and for a large model it costs as much as a tenth
        // of the run, so a run without one (the command line's) makes none.
        if (emitter.has_window()) end["modelSnapshot"] = modelling::snapshot_json_value(model);
    }

    if (!failure) {
        // The reference model points at simulation.model, so it must not be read after this move;
        // time and snapshot are taken above for that reason. Stopped runs store their model too,
        // failed ones do not. A refused store is only a warning and does not change how the run
        // ends.
        auto stored = job.models.store_model(window, std::move(simulation.model));
        if (!stored) emitter.print(fmt::format(fmt::runtime(kStoreModelWarning), window, stored.error()));
    }
    (void)job.models.clear_stop_flag(window);

    if (failure) {
        // A solver failure adds no message to the event: its text has been printed and travels in
        // the RunEnd.
        end["failed"] = true;
        // The window shows why its results were not written.
        if (writer_failed) end["message"] = *failure;
        return RunEnd::failed(std::move(*failure), std::move(end));
    }
    if (stopped) {
        emitter.print(fmt::format(fmt::runtime(kStoppedManually), window));
        end["stopped"] = true;
        return RunEnd::stopped(std::move(end));
    }
    emitter.print(fmt::format(fmt::runtime(kCompletedLine), duration));
    end["completed"] = true;
    return RunEnd::completed(std::move(end));
}

}  // namespace arborix::runs
