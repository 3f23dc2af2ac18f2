/*
 * Runs a window's sensitivity analysis on a thread of its own and reports it through events. The
 * command collects the managers and calls the launch, which copies what the run needs out of them
 * into one job, so the thread works on its own data while the window can be edited. The thread
 * prepares the model, runs the analysis with a stop check and a progress handler, then writes
 * files and stores results. Launch and thread share the window's running mark and stop flag: the
 * mark is taken first and handed to the thread, and the flag is reset before the window hears of
 * the start.
 */
#include "service/runs/sensitivity_run.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <span>
#include <system_error>
#include <utility>

#include "core/analysis/sensitivity_analysis.hpp"
#include "core/utils/utf8.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/window_analysis_messages.hpp"
#include "service/runs/analysis_run_support.hpp"
#include "service/runs/analysis_series.hpp"
#include "service/runs/analysis_settings.hpp"
#include "service/runs/run_preparation.hpp"
#include "service/runs/sensitivity_output.hpp"
#include "service/runs/simulation_commands.hpp"
#include "service/runs/simulation_run_messages.hpp"
#include "service/runs/workspace_loading.hpp"

namespace arborix::runs {

namespace {

// Compared exactly with the method text of the section. A text that matches none of the three
// clears no result store at launch and gets a progress line on every call.
constexpr std::string_view kLocalAnalysis = "Local analysis";
constexpr std::string_view kMorrisScreening = "Morris screening";
constexpr std::string_view kExtendedFast = "Extended FAST";

}  // namespace

std::expected<std::thread, std::string> start_sensitivity_run(std::shared_ptr<WindowEventPort> window,
                                                              std::string window_label,
                                                              modelling::ModelManager models,
                                                              SimulationManager simulations,
                                                              data_io::DataIOManager& data_io,
                                                              SensitivityManager sensitivities, bool compile_model,
                                                              ConsoleSink console) {
    const std::string label = window_label;
    // Refused first: a second run would share the stop flag, the result store
    // and the output files of the running one.
    if (auto marked = sensitivities.mark_running(label); !marked) return std::unexpected(std::move(marked.error()));
    // Declared only after the mark was won, so a refused second start cannot release the mark of
    // the run that holds it. Every error return below gives the mark back through this guard.
    RunningMark<SensitivityManager> mark_until_started{sensitivities, label};

    // Everything that can be refused or fail to load is read before the stores are cleared. A
    // section that does not validate therefore leaves the window's earlier results in place.
    auto section = sensitivities.get_workspace(label);
    if (!section) return std::unexpected(std::move(section.error()));
    if (auto valid = validate_sensitivity_workspace(*section); !valid) return std::unexpected(valid.error());
    std::string method = section->method;
    // Counted here, like the source names below, because the section is moved into the job further
    // down.
    const std::uint64_t total = total_sensitivity_simulations(*section);
    std::vector<std::string> source_names =
        enabled_component_names(std::span<const workspace::SensitivitySourceComponent>(section->source_components));

    auto simulation = simulations.get_workspace(label);
    if (!simulation) return std::unexpected(std::move(simulation.error()));
    // The data manager comes in by reference and is used only during the launch; the job carries
    // the inputs and outputs themselves, not the manager.
    auto inputs = data_io.get_inputs(label);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto outputs = data_io.get_outputs(label);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto scene = models.get_model_scene(label);
    if (!scene) return std::unexpected(std::move(scene.error()));

    // A stop left over from an earlier run would end this one at its first check. The reset has to
    // come before the started event: a window may answer that event with a stop, which a later
    // reset would wipe out.
    if (auto reset = sensitivities.request_stop(label, false, console); !reset)
        return std::unexpected(std::move(reset.error()));
    // The three conditions overlap on purpose: "Morris screening" passes only the second and
    // clears one store, while "Extended FAST" passes all three and clears local, Morris and FAST
    // results.
    if (method == kLocalAnalysis || method == kExtendedFast) {
        if (auto cleared = sensitivities.clear_local_results(label); !cleared)
            return std::unexpected(std::move(cleared.error()));
    }
    if (method == kMorrisScreening || method == kExtendedFast) {
        if (auto cleared = sensitivities.clear_morris_results(label); !cleared)
            return std::unexpected(std::move(cleared.error()));
    }
    if (method == kExtendedFast) {
        if (auto cleared = sensitivities.clear_fast_results(label); !cleared)
            return std::unexpected(std::move(cleared.error()));
    }

    // Sent before the thread exists, so no progress or end event of the run can overtake it. If a
    // later step of the launch fails, the command follows it with the failed event.
    send_event(window, "sensitivity-started",
               record::Json{{"started", true}, {"totalSimulations", total}, {"windowLabel", label}});

    auto flag = sensitivities.stop_flag(label);
    if (!flag) return std::unexpected(std::move(flag.error()));

    SensitivityRunJob job{.model_scene = std::move(*scene),
                          .window = std::move(window),
                          .method = std::move(method),
                          .window_label = label,
                          .inputs = std::move(*inputs),
                          .workspace = std::move(*section),
                          .source_names = std::move(source_names),
                          .outputs = std::move(*outputs),
                          .simulation_workspace = std::move(*simulation),
                          .models = std::move(models),
                          .stop_flag = std::move(*flag),
                          .sensitivities = sensitivities,
                          .total_simulations = total,
                          .compile_model = compile_model,
                          .console = std::move(console)};
    std::thread thread;
    try {
        // The lambda is mutable so that the job can be moved on out of its capture. The result is
        // dropped because the thread has already told the window about its end by event.
        thread = std::thread([job = std::move(job)]() mutable { (void)sensitivity_thread(std::move(job)); });
    } catch (const std::system_error& error) {
        // The guard is still armed here, so the window can start again after a thread that could
        // not be created.
        return std::unexpected(fmt::format(fmt::runtime(kAnalysisThreadNotStarted), error.what()));
    }
    // From here the thread owns the window's running mark.
    mark_until_started.armed = false;
    // The thread is returned joinable: the caller must join or detach it, since destroying a
    // joinable std::thread terminates the program.
    return thread;
}

sensitivity::AnalysisProgressHandler sensitivity_progress_callback(SensitivityProgressContext context) {
    // The handler keeps its context for the whole run. The last printed step sits behind a shared
    // pointer, so copies of the handler would still count against the same step.
    return [context = std::move(context)](std::uint64_t completed, std::uint64_t total) {
        send_event(context.window, "sensitivity-progress",
                   record::Json{{"windowLabel", context.window_label},
                                {"completedSimulations", completed},
                                {"totalSimulations", total}});
        if (context.method == kMorrisScreening || context.method == kExtendedFast) {
            const std::uint64_t step = sensitivity_progress_step(completed, total);
            // The comparison and the update under the lock, the line after it.
            const bool grew = context.bucket
                                  ->with([&](std::uint64_t& printed) {
                                      // Steps only rise: with 3 stored, another call at step 3 or
                                      // a lower one prints nothing, and step 4 is stored and
                                      // printed. As the store begins at 0, step 0 is never printed
                                      // here; the run prints its opening line itself.
                                      if (step <= printed) return false;
                                      printed = step;
                                      return true;
                                  })
                                  .value_or(false);
            if (!grew) return;
        }
        print_sensitivity_progress(context.method, context.start, completed, total, context.source_names,
                                   context.console);
    };
}

std::expected<void, std::string> sensitivity_thread(SensitivityRunJob job) {
    // Taken before the model is prepared, so the reported duration and the elapsed time in
    // progress lines include the preparation.
    const auto start = ProgressClock::now();
    const std::string& label = job.window_label;
    // Covers any way out of this function. The end paths still release by hand before they send
    // their event, so that a window starting a new run on that event is not refused as already
    // running.
    RunningMark<SensitivityManager> running{job.sensitivities, label};
    const ConsoleSink& console = job.console;
    console(fmt::format(fmt::runtime(kStartingSensitivity), job.method));

    // A failure before the analysis: no duration.
    auto early_failure = [&](std::string message) -> std::expected<void, std::string> {
        running.release();
        send_event(job.window, "sensitivity-failed", failed_payload(label, message, std::nullopt));
        return std::unexpected(std::move(message));
    };

    // The window was told the run started, so a failure here is sent as its end.
    auto prepared = prepare_analysis_run(job.models, label, std::move(job.model_scene),
                                         std::move(job.simulation_workspace), job.inputs, job.compile_model,
                                         kSensitivityCacheName, console);
    if (!prepared) return early_failure(std::move(prepared.error()));
    engine::Simulation simulation = std::move(prepared->simulation);
    // The library stays loaded until this thread ends.
    const std::shared_ptr<const engine::CompiledModel> compiled = std::move(prepared->compiled);

    sensitivity::SensitivityAnalysis analysis = sensitivity_workspace_settings(job.workspace);
    // Needs the prepared model, and must succeed before any model run is spent; a failure here
    // still counts as early and carries no duration.
    if (auto resolved = resolve_sensitivity_target_timelines(analysis, job.inputs, simulation.model); !resolved)
        return early_failure(resolved.error());
    announce_and_disable_model_sources(analysis.sources, simulation.model, console);

    // Remembers that the check answered stop, even if the window's flag is set back before the
    // analysis returns. Relaxed order is enough because only the value itself matters and no other
    // data is handed over with it.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    sensitivity::AnalysisStopCheck stop_check = [flag = job.stop_flag, stopped](engine::SolverProgress) {
        const bool stop = flag->load(std::memory_order_relaxed);
        if (stop) stopped->store(true, std::memory_order_relaxed);
        return stop;
    };
    auto progress = sensitivity_progress_callback(SensitivityProgressContext{.window = job.window,
                                                                             .window_label = label,
                                                                             .method = job.method,
                                                                             .source_names = job.source_names,
                                                                             .start = start,
                                                                             .console = console});

    // The line for zero completed runs uses the total counted at launch, as the analysis has not
    // reported one yet.
    print_sensitivity_progress(job.method, start, 0, job.total_simulations, job.source_names, console);
    // The error is kept rather than returned at once, so that the duration is taken, the stop flag
    // removed and a stop recognised first.
    std::optional<std::string> analysis_failure;
    if (auto ran = sensitivity::run_sensitivity_analysis(analysis, simulation, std::move(stop_check),
                                                         std::move(progress));
        !ran)
        analysis_failure = fmt::format(fmt::runtime(kSensitivityAnalysisFailed), ran.error().message());
    // Measured before files are written and results stored. With 2 s of preparation, 10 s of
    // analysis and 3 s of writing, the end event reports about 12 s.
    const double duration = seconds_since(start);

    // A stop that came after the last check still counts: the flag is read
    // again now that the analysis has returned.
    const bool was_stopped =
        stopped->load(std::memory_order_relaxed) || job.stop_flag->load(std::memory_order_relaxed);
    (void)job.sensitivities.remove_stop_flag(label);

    // By now the stop flag has been removed, which happens while the running mark is still held:
    // after the release a new run could own a flag under the same label.
    auto late_failure = [&](std::string message) -> std::expected<void, std::string> {
        running.release();
        send_event(job.window, "sensitivity-failed", failed_payload(label, message, duration));
        return std::unexpected(std::move(message));
    };
    // Checked before the failure, so an analysis that returns an error after a stop is reported as
    // stopped. Nothing is written or stored, and the function returns success.
    if (was_stopped) {
        console(fmt::format(fmt::runtime(kSensitivityStoppedManually), label));
        running.release();
        send_event(job.window, "sensitivity-stopped", ended_payload("stopped", label, duration));
        return {};
    }
    if (analysis_failure) return late_failure(std::move(*analysis_failure));

    // Files come before the stores: if writing fails, nothing is stored. If storing fails
    // afterwards, the run ends as failed although its files are already written.
    if (auto written = write_sensitivity_outputs(job.outputs, simulation.model, analysis); !written)
        return late_failure(fmt::format(fmt::runtime(kSensitivityOutputsFailed), written.error()));

    // Chosen by the method in the analysis settings, not by the section's text, and exactly one
    // store call is made per run.
    switch (analysis.method) {
        case sensitivity::SensitivityMethod::LocalAnalysis:
            if (auto stored = job.sensitivities.store_local_results(label, analysis); !stored)
                return late_failure(fmt::format(fmt::runtime(kStoreLocalFailed), stored.error()));
            break;
        case sensitivity::SensitivityMethod::MorrisScreening:
            if (auto stored = job.sensitivities.store_morris_results(label, analysis); !stored)
                return late_failure(fmt::format(fmt::runtime(kStoreMorrisFailed), stored.error()));
            break;
        case sensitivity::SensitivityMethod::ExtendedFast:
            if (auto stored = job.sensitivities.store_fast_results(label, analysis); !stored)
                return late_failure(fmt::format(fmt::runtime(kStoreFastFailed), stored.error()));
            break;
    }

    console(fmt::format(fmt::runtime(kSensitivityCompleted), duration));
    running.release();
    send_event(job.window, "sensitivity-completed", ended_payload("completed", label, duration));
    return {};
}

command::CommandResult run_sensitivity_command(command::CommandContext& c, command::Json arguments) {
    auto values = command::take_arguments<bool>(c, arguments, {"compileModel"});
    // Arguments that cannot be read are answered directly, without a failed event, because no
    // start was attempted.
    if (!values) return std::unexpected(std::move(values.error()));
    auto port = window_event_port(c);
    // Called on the spot so that a missing manager and a refused launch come out as one result,
    // handled once below with a single event and the same text as the answer.
    auto started = [&]() -> std::expected<std::thread, std::string> {
        auto models = c.state<modelling::ModelManager>(modelling::model_manager_key);
        if (!models) return std::unexpected(std::move(models.error()));
        auto simulations = c.state<SimulationManager>(simulation_manager_key);
        if (!simulations) return std::unexpected(std::move(simulations.error()));
        auto data_io = c.state<data_io::DataIOManager>(data_io::data_io_manager_key);
        if (!data_io) return std::unexpected(std::move(data_io.error()));
        auto sensitivities = c.state<SensitivityManager>(sensitivity_manager_key);
        if (!sensitivities) return std::unexpected(std::move(sensitivities.error()));
        return start_sensitivity_run(port, c.window_label, **models, **simulations, **data_io, **sensitivities,
                                     std::get<0>(*values));
    }();
    if (!started) {
        send_event(port, "sensitivity-failed", failed_payload(c.window_label, started.error(), std::nullopt));
        return std::unexpected(std::move(started.error()));
    }
    // The command does not wait: its success answer means only that the run has started, and the
    // outcome reaches the window by event.
    started->detach();
    return serialize_run_start_response({.success = true, .message = std::string(kSensitivityStartedMessage)});
}

}  // namespace arborix::runs
