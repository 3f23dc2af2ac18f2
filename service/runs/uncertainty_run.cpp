/*
 * Launches a window's uncertainty analysis, runs it on a thread of its own and reports it to the
 * window by events. The command gathers the shared managers and calls the launch, which snapshots
 * the window's state into a job and moves that job onto the run thread. The run thread prepares
 * the model, runs the analysis with a stop check and a progress callback, writes the output files
 * and sends one end event. Launch, thread and callback share the window's state through the
 * uncertainty manager: its running mark, stop flag and results. The mark is taken before anything
 * else and given up just before the end event.
 */
#include "service/runs/uncertainty_run.hpp"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <system_error>
#include <utility>

#include "core/utils/utf8.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/window_analysis_messages.hpp"
#include "service/runs/analysis_run_support.hpp"
#include "service/runs/analysis_series.hpp"
#include "service/runs/analysis_settings.hpp"
#include "service/runs/run_preparation.hpp"
#include "service/runs/simulation_commands.hpp"
#include "service/runs/simulation_run_messages.hpp"
#include "service/runs/uncertainty_output.hpp"

namespace arborix::runs {

namespace {

// Events come at least this often while simulations complete.
constexpr std::chrono::nanoseconds kProgressEventInterval{100'000'000};
// ... and at least every this many completed simulations.
constexpr std::uint64_t kProgressEventStep = 10;

}  // namespace

// The steady clock does not follow changes of the system time, so the 100 ms spacing of events
// holds when the wall clock is set.
AnalysisClock steady_analysis_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

std::expected<std::thread, std::string> start_uncertainty_run(std::shared_ptr<WindowEventPort> window,
                                                              std::string window_label,
                                                              modelling::ModelManager models,
                                                              SimulationManager simulations,
                                                              data_io::DataIOManager& data_io,
                                                              UncertaintyManager uncertainties, bool compile_model,
                                                              ConsoleSink console, AnalysisClock clock) {
    const std::string label = window_label;
    // Refused first: a second run would share the stop flag, the results and
    // the output files of the running one.
    if (auto marked = uncertainties.mark_running(label); !marked) return std::unexpected(std::move(marked.error()));
    // Covers the returns below: while armed, this guard stands for the mark taken above, so a
    // launch that fails does not leave the window marked as running.
    RunningMark<UncertaintyManager> mark_until_started{uncertainties, label};

    // Everything that can be refused is read and validated before the stop flag and the results
    // are touched, so a launch that fails up to the scene lookup leaves the window's earlier
    // results in place.
    auto section = uncertainties.get_workspace(label);
    if (!section) return std::unexpected(std::move(section.error()));
    if (auto valid = validate_uncertainty_workspace(*section); !valid) return std::unexpected(valid.error());
    const std::uint64_t total = section->simulation_number == 0 ? 1 : section->simulation_number;

    auto simulation = simulations.get_workspace(label);
    if (!simulation) return std::unexpected(std::move(simulation.error()));
    auto inputs = data_io.get_inputs(label);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto outputs = data_io.get_outputs(label);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto scene = models.get_model_scene(label);
    if (!scene) return std::unexpected(std::move(scene.error()));

    // A stop request left over from an earlier run would otherwise end this one at its first stop
    // check. The old results go before the thread exists, so the clearing cannot remove progress
    // the new run has merged.
    if (auto reset = uncertainties.set_stop_flag(label, false); !reset) return std::unexpected(std::move(reset.error()));
    if (auto cleared = uncertainties.clear_results(label); !cleared) return std::unexpected(std::move(cleared.error()));

    // Sent before the thread is created, so it precedes the run's progress and end events, and
    // before `window` is moved into the job below.
    send_event(window, "uncertainty-started",
               record::Json{{"started", true}, {"totalSimulations", total}, {"windowLabel", label}});

    // The job carries this handle itself, so the run thread polls the flag without asking the
    // manager for it at each step.
    auto flag = uncertainties.stop_flag(label);
    if (!flag) return std::unexpected(std::move(flag.error()));

    UncertaintyRunJob job{.model_scene = std::move(*scene),
                          .window = std::move(window),
                          .window_label = label,
                          .inputs = std::move(*inputs),
                          .workspace = std::move(*section),
                          .outputs = std::move(*outputs),
                          .simulation_workspace = std::move(*simulation),
                          .models = std::move(models),
                          .stop_flag = std::move(*flag),
                          .uncertainties = uncertainties,
                          .total_simulations = total,
                          .compile_model = compile_model,
                          .console = std::move(console),
                          .clock = std::move(clock)};
    // The thread constructor throws std::system_error when no thread can be started; that becomes
    // the launch's error text. The lambda is mutable so that the job can be moved out of it, and
    // the returned result is dropped because the end event already carries it.
    std::thread thread;
    try {
        thread = std::thread([job = std::move(job)]() mutable { (void)uncertainty_thread(std::move(job)); });
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format(fmt::runtime(kAnalysisThreadNotStarted), error.what()));
    }
    // From here the run thread answers for the running mark through its own guard; left armed,
    // this one would clear the mark while the run goes on.
    mark_until_started.armed = false;
    return thread;
}

uncertainty::UncertaintyProgressHandler uncertainty_progress_callback(UncertaintyProgressContext context) {
    // Both states sit behind shared pointers, so copies of the handler thin against the same last
    // event and the same printed bucket. The clock is read here, before `context` is moved into
    // the lambda.
    auto emit_state = std::make_shared<locks::Guarded<UncertaintyEmitState>>(
        UncertaintyEmitState{0, context.clock() - std::chrono::seconds(1)});
    auto bucket = std::make_shared<locks::Guarded<std::uint64_t>>(0);
    return [context = std::move(context), emit_state, bucket](uncertainty::UncertaintyProgress progress) mutable {
        // The counts are copied out first because `progress` is moved into the merge below. A
        // failed merge is only printed; the event and the console line still follow.
        const std::uint64_t completed = progress.completed;
        const std::uint64_t total = progress.total;
        if (auto merged = context.uncertainties.update_results(context.window_label, std::move(progress)); !merged)
            context.console(fmt::format(fmt::runtime(kUncertaintyUpdateFailed), context.window_label, merged.error()));

        const auto now = context.clock();
        (void)emit_state->with([&](UncertaintyEmitState& state) {
            // The addition saturates: after an event at 20 the next step is 30, but close to the
            // largest 64-bit value a plain sum would wrap to a small number and nearly every call
            // would send.
            const std::uint64_t step_reached = state.last_completed > std::numeric_limits<std::uint64_t>::max() - kProgressEventStep
                                                   ? std::numeric_limits<std::uint64_t>::max()
                                                   : state.last_completed + kProgressEventStep;
            // A clock that went backwards counts as no time passed.
            const auto waited = now > state.last_time ? now - state.last_time : std::chrono::nanoseconds(0);
            // With the last event at 20 of 100, a call at 25 after 40 ms sends nothing, while 25
            // after 100 ms, 30 at any time and 100 at any time all send. Sending under the lock
            // keeps the events in the order in which the state changed.
            if (completed == 0 || completed == total || completed >= step_reached || waited >= kProgressEventInterval) {
                state.last_completed = completed;
                state.last_time = now;
                send_event(context.window, "uncertainty-progress",
                           record::Json{{"windowLabel", context.window_label},
                                        {"completedSimulations", completed},
                                        {"totalSimulations", total}});
            }
        });

        // The printed bucket starts at 0, so a step of 0 prints nothing, and a call whose step is
        // equal or lower than the last printed one returns silently. Printing under the lock keeps
        // the lines in rising order.
        const std::uint64_t step = uncertainty_progress_bucket(completed, total);
        (void)bucket->with([&](std::uint64_t& printed) {
            if (step <= printed) return;
            printed = step;
            print_uncertainty_progress(context.start, completed, total, context.console);
        });
    };
}

std::expected<void, std::string> uncertainty_thread(UncertaintyRunJob job) {
    // Taken before the model is prepared, so the reported durations include preparation and
    // compilation.
    const auto start = ProgressClock::now();
    const std::string& label = job.window_label;
    RunningMark<UncertaintyManager> running{job.uncertainties, label};
    const ConsoleSink& console = job.console;
    console(fmt::format(fmt::runtime(kStartingUncertainty), job.total_simulations));

    // Ends a run that fails before the analysis starts, so its event has no duration. The mark is
    // released before the event: a window that answers the event with a new start is not refused.
    auto early_failure = [&](std::string message) -> std::expected<void, std::string> {
        running.release();
        send_event(job.window, "uncertainty-failed", failed_payload(label, message, std::nullopt));
        return std::unexpected(std::move(message));
    };

    // The window was told the run started, so a failure here is sent as its end.
    auto prepared = prepare_analysis_run(job.models, label, std::move(job.model_scene),
                                         std::move(job.simulation_workspace), job.inputs, job.compile_model,
                                         kUncertaintyCacheName, console);
    if (!prepared) return early_failure(std::move(prepared.error()));
    engine::Simulation simulation = std::move(prepared->simulation);
    // The library stays loaded until this thread ends.
    const std::shared_ptr<const engine::CompiledModel> compiled = std::move(prepared->compiled);

    // `analysis` holds the settings and, after the run, also what the output files are written
    // from. Target timelines are resolved and model-calculated sources disabled on it first, since
    // the analysis runs with what it finds there.
    uncertainty::UncertaintyAnalysis analysis = uncertainty_workspace_settings(job.workspace);
    if (auto resolved = resolve_uncertainty_target_timelines(analysis, job.inputs, simulation.model); !resolved)
        return early_failure(resolved.error());
    announce_and_disable_model_sources(analysis.sources, simulation.model, console);

    // Remembers that the analysis itself was told to stop, independent of what later happens to
    // the window's flag. It is shared because the stop check is moved into the analysis while this
    // function reads the value afterwards.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    sensitivity::AnalysisStopCheck stop_check = [flag = job.stop_flag, stopped](engine::SolverProgress) {
        const bool stop = flag->load(std::memory_order_relaxed);
        if (stop) stopped->store(true, std::memory_order_relaxed);
        return stop;
    };
    auto progress = uncertainty_progress_callback(UncertaintyProgressContext{.window = job.window,
                                                                             .window_label = label,
                                                                             .start = start,
                                                                             .uncertainties = job.uncertainties,
                                                                             .console = console,
                                                                             .clock = job.clock});

    // An error is kept here instead of returned, since it counts as a failure only if the run was
    // not stopped.
    std::optional<std::string> analysis_failure;
    if (auto ran = uncertainty::run_uncertainty_analysis(analysis, simulation, std::move(stop_check),
                                                         std::move(progress));
        !ran)
        analysis_failure = fmt::format(fmt::runtime(kUncertaintyAnalysisFailed), ran.error().message());
    // Measured before the files are written, so the end event and console line leave out the
    // writing time.
    const double duration = seconds_since(start);

    // The flag is read once more to catch a stop that arrived after the last check. The manager's
    // flag is removed while the window is still marked as running, so the removal cannot hit the
    // flag of a following run.
    const bool was_stopped =
        stopped->load(std::memory_order_relaxed) || job.stop_flag->load(std::memory_order_relaxed);
    (void)job.uncertainties.remove_stop_flag(label);

    auto late_failure = [&](std::string message) -> std::expected<void, std::string> {
        running.release();
        send_event(job.window, "uncertainty-failed", failed_payload(label, message, duration));
        return std::unexpected(std::move(message));
    };
    // A failure of a stopped run is not reported; its outputs are written
    // from what the analysis kept.
    if (!was_stopped && analysis_failure) return late_failure(std::move(*analysis_failure));
    // Reached by completed and stopped runs alike; a stopped run whose files cannot be written
    // therefore ends as failed, not as stopped.
    if (auto written = write_uncertainty_outputs(simulation.model, job.outputs, analysis); !written)
        return late_failure(fmt::format(fmt::runtime(kUncertaintyOutputsFailed), written.error()));

    if (was_stopped) {
        console(fmt::format(fmt::runtime(kUncertaintyStoppedManually), label, duration));
        running.release();
        send_event(job.window, "uncertainty-stopped", ended_payload("stopped", label, duration));
        return {};
    }
    console(fmt::format(fmt::runtime(kUncertaintyCompleted), duration));
    running.release();
    send_event(job.window, "uncertainty-completed", ended_payload("completed", label, duration));
    return {};
}

command::CommandResult run_uncertainty_command(command::CommandContext& c, command::Json arguments) {
    auto values = command::take_arguments<bool>(c, arguments, {"compileModel"});
    if (!values) return std::unexpected(std::move(values.error()));
    auto port = window_event_port(c);
    // Collecting the managers in a lambda brings each missing state and each launch error to the
    // single check below, which sends the failed event. Unreadable arguments return earlier,
    // without an event.
    auto started = [&]() -> std::expected<std::thread, std::string> {
        auto models = c.state<modelling::ModelManager>(modelling::model_manager_key);
        if (!models) return std::unexpected(std::move(models.error()));
        auto simulations = c.state<SimulationManager>(simulation_manager_key);
        if (!simulations) return std::unexpected(std::move(simulations.error()));
        auto data_io = c.state<data_io::DataIOManager>(data_io::data_io_manager_key);
        if (!data_io) return std::unexpected(std::move(data_io.error()));
        auto uncertainties = c.state<UncertaintyManager>(uncertainty_manager_key);
        if (!uncertainties) return std::unexpected(std::move(uncertainties.error()));
        return start_uncertainty_run(port, c.window_label, **models, **simulations, **data_io, **uncertainties,
                                     std::get<0>(*values));
    }();
    if (!started) {
        send_event(port, "uncertainty-failed", failed_payload(c.window_label, started.error(), std::nullopt));
        return std::unexpected(std::move(started.error()));
    }
    // A std::thread destroyed while joinable terminates the program. Detaching works because the
    // thread owns its job and refers to nothing in this frame.
    started->detach();
    // Success here means only that the thread was started; how the run ends reaches the window
    // through its events.
    return serialize_run_start_response({.success = true, .message = std::string(kUncertaintyStartedMessage)});
}

}  // namespace arborix::runs
