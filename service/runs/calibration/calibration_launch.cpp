/*
 * Starts calibrations in two ways that meet in the same run_calibration call. A window run
 * collects settings, inputs, outputs and model scene from the managers into a job, which
 * calibration_thread then prepares, optionally compiles and runs. A command-line run opens a
 * workspace file instead, reads its calibration section and has no window parts. Both describe
 * their end as a RunEnd, and the stop flag shared with the manager lets a window's run be stopped
 * from outside.
 */
#include "service/runs/calibration/calibration_launch.hpp"

#include <utility>

#include "service/runs/calibration/calibration_run.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/window_preparation.hpp"
#include "service/runs/outputs/output_paths.hpp"

namespace arborix::runs {

// Hands start_run two steps: one that clears the stop flag and one that gathers the run's data and
// returns its body. An error from any manager during the gathering comes back as text, and no body
// is made.
std::expected<RunHandle, std::string> start_calibration_run(RunOutput output, modelling::ModelManager models,
                                                            SimulationManager simulations,
                                                            data_io::DataIOManager& data_io,
                                                            CalibrationManager calibrations, bool compile_model,
                                                            StreamClock clock,
                                                            std::optional<std::string> workspace_file) {
    // Label and port are taken out first because output itself is moved into the job further down,
    // while both are still needed for the start.
    std::string label = output.window_label();
    std::shared_ptr<WindowEventPort> port = output.port();
    return start_run(RunStart{
        .kind = &calibration_run_kind,
        .window_label = label,
        .marks = calibrations.running(),
        .window = std::move(port),
        .reset_stop = [calibrations, label]() -> std::expected<void, std::string> {
            // Clears a stop request left over from an earlier run, which would otherwise still be
            // set when the new one looks at the flag. The closure holds its own copies of the
            // manager and the label.
            auto flag = calibrations.stop_flag(label);
            if (!flag) return std::unexpected(std::move(flag.error()));
            (*flag)->store(false);
            return {};
        },
        .launch = [&]() -> std::expected<RunBody, std::string> {
            // The launch step captures by reference and moves out of this function's parameters,
            // so it can be called only once and only before start_calibration_run returns.
            // begin_run comes first, and when it refuses, nothing else is read.
            if (auto begun = calibrations.begin_run(label); !begun) return std::unexpected(std::move(begun.error()));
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
            // Checked while the outputs and inputs are still here, before the job takes them, so a
            // refused path ends the launch before any body exists.
            if (auto checked = check_run_output_paths("Calibration", *outputs, *inputs, workspace_file); !checked)
                return std::unexpected(std::move(checked.error()));
            auto scene = models.get_model_scene(label);
            if (!scene) return std::unexpected(std::move(scene.error()));
            // From here on the job owns its data: settings and inputs are the values read just
            // now, not references into the managers. Only the manager handles and the flags still
            // connect it to the window.
            CalibrationRunJob job{.simulation_workspace = std::move(*simulation),
                                  .inputs = std::move(*inputs),
                                  .calibration_workspace = std::move(*settings),
                                  .outputs = std::move(*outputs),
                                  .model_scene = std::move(*scene),
                                  .models = std::move(models),
                                  .calibrations = calibrations,
                                  .stop_flag = std::move(*flag),
                                  .compile_model = compile_model,
                                  .output = std::move(output),
                                  .clock = std::move(clock),
                                  .workspace_file = std::move(workspace_file),
                                  .abandoned = calibrations.running().abandon_flag(label)};
            // The job moves into the body and out again when the body runs, hence mutable; a body
            // can therefore run only once.
            return RunBody([job = std::move(job)]() mutable { return calibration_thread(std::move(job)); });
        }});
}

RunEnd calibration_thread(CalibrationRunJob job) {
    // Taken before the preparation, so the start time handed to the calibration also covers
    // preparing and compiling the model.
    const auto started = std::chrono::steady_clock::now();
    const std::string& label = job.output.window_label();
    // The inputs are passed without a move because the calibration needs them again below, whereas
    // scene and simulation settings are given away. The stop check holds its own share of the flag
    // and treats a missing flag as no stop requested.
    auto prepared = prepare_window_run(job.models, label, std::move(job.model_scene),
                                       std::move(job.simulation_workspace), job.inputs,
                                       {.compile = job.compile_model,
                                        .prefix = "runtime_model",
                                        .first_line = kCompilingFromWorkspace,
                                        .stop_requested = [flag = job.stop_flag] { return flag && flag->load(); }},
                                       job.output.lines());
    if (!prepared) return RunEnd::failure(label, std::move(prepared.error()));
    // The library stays loaded until the calibration is done.
    const std::shared_ptr<const engine::CompiledModel> compiled = std::move(prepared->compiled);
    // The library was moved into a local above, so it outlives this call even though the
    // simulation is given away here. Interrupt is null because a window run is stopped through the
    // flag in its window parts.
    return run_calibration(CalibrationInputs{.simulation = std::move(prepared->simulation),
                                             .settings = std::move(job.calibration_workspace),
                                             .inputs = std::move(job.inputs),
                                             .outputs = std::move(job.outputs),
                                             .workspace_file = std::move(job.workspace_file),
                                             // A window run stages no file before its own.
                                             .files = nullptr,
                                             .interrupt = nullptr},
                           job.output,
                           CalibrationWindowParts{.calibrations = job.calibrations,
                                                  .stop_flag = job.stop_flag,
                                                  .clock = std::move(job.clock),
                                                  .started = started,
                                                  .abandoned = std::move(job.abandoned)});
}

std::expected<void, std::string> run_calibration_command(std::string_view file, const HeadlessRunOptions& options,
                                                         const ConsoleSink& console) {
    // Turns the given file text into a workspace path first, so a bad one is reported before a run
    // is opened.
    auto path = existing_workspace_path(file);
    if (!path) return std::unexpected(std::move(path.error()));
    return run_headless_calibration(*path, options, console);
}

std::expected<void, std::string> run_headless_calibration(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console) {
    const std::string label = headless_window_label(workspace_path);
    // Declared out here because the section reader fills it by reference while the workspace is
    // opened, and the run body below moves it on.
    workspace::CalibrationWorkspace settings;
    const AnalysisSectionReader section{.member = "calibration",
                                        .missing_text = kMissingCalibrationSection,
                                        .unreadable_text = kFailedToParseCalibration,
                                        .read = [&](record::Json value) -> std::expected<void, std::string> {
                                            // Parses into a temporary and assigns only on success,
                                            // so the settings keep their defaults when the section
                                            // cannot be read.
                                            auto read =
                                                workspace::calibration_workspace_from_json(std::move(value));
                                            if (!read) return std::unexpected(std::move(read.error()));
                                            settings = std::move(*read);
                                            return {};
                                        }};
    const HeadlessAnalysisKind kind{
        .run_kind = "calibration", .compile_prefix = "cli_cal", .output_type = "Calibration"};
    // What fails or throws here ends the run on its thread.
    auto early = open_headless_analysis_early(workspace_path, options, kind, section, console);
    // The body refers to settings, options and the label by reference, so it must have finished
    // before this function returns. Only the early opening is moved in.
    return run_to_end(calibration_run_kind, label, [&, early = std::move(early)]() mutable -> RunEnd {
        // A failed opening becomes a failed end of the run instead of a direct return, so it is
        // reported the same way as a failure of the calibration itself.
        auto opening = take_early_opening(std::move(early));
        if (!opening) return RunEnd::failure(label, std::move(opening.error()));
        auto outputs = opening->data_io.get_outputs(opening->window_label);
        if (!outputs) return RunEnd::failure(label, std::move(outputs.error()));
        // The opening keeps a compiled model loaded until the run is done.
        RunEnd end =
            run_calibration(CalibrationInputs{.simulation = std::move(opening->simulation),
                                              .settings = std::move(settings),
                                              .inputs = std::move(opening->inputs),
                                              .outputs = std::move(*outputs),
                                              .workspace_file = opening->workspace_file,
                                              .files = opening->files,
                                              .interrupt = options.stop.requested},
                            RunOutput::command_line(label, options.verbosity, console), std::nullopt);
        // Only a failure carries an error text to extend; the input problems noted while opening
        // are passed along so that they can help explain it. Other endings keep their result
        // unchanged.
        if (end.ending == RunEnding::failed)
            end.error = explain_unparsed_input(std::move(end.error), opening->input_problems);
        // Tells the caller through the shared flag that the run was stopped, since the returned
        // RunEnd goes to run_to_end and not straight to the caller.
        if (end.ending == RunEnding::stopped) options.stop.stopped->store(true);
        return end;
    });
}

}  // namespace arborix::runs
