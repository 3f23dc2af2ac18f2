// How a calibration run starts: from a document window (the run command) or
// from the command line (`arborix run-calibration`). Both end in the one
// body of calibration_run.hpp, and both get their thread, running mark and
// end from the run driver (run_driver.hpp).
//
// A window run takes the window's running mark (a second run is refused with
// "Calibration already running in window '{}'"), makes the window's stop
// flag false, clears the evaluations and best model state of its last run,
// copies the window's settings, inputs, outputs and scene, and on the run
// thread prepares the model from the window's model text (compiling it
// through the window's cache when asked) before the body runs. A
// command-line run opens its workspace file as every analysis run does
// (headless_frame.hpp) on the run thread and waits for its end.
//
// Ownership: the job is moved onto the run thread, which owns it to the end;
// the managers are shared handles. Threads: the launch runs on the caller's
// thread, everything else on the run thread. Cost: the launch copies the
// window's sections; the run is the body's. Failure: the launch answers an
// error text and starts nothing; a run ends with the body's end, or failed
// with the preparation's or the opening's text.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_scene/scene.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/calibration/calibration_messages.hpp"
#include "service/runs/calibration/calibration_stream.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/workspace/calibration_section.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

// The texts of the calibration kind for the run driver.
inline constexpr RunKind calibration_run_kind{.name = "calibration",
                                              .thread_not_started = kCalibrationThreadNotStarted,
                                              .unknown_failure = kCalibrationThreadFailed,
                                              .out_of_memory = kCalibrationOutOfMemory,
                                              .no_result = kCalibrationThreadFailed};

// What a window run takes onto its thread.
struct CalibrationRunJob {
    workspace::SimulationWorkspace simulation_workspace;
    std::vector<workspace::InputConfig> inputs;
    workspace::CalibrationWorkspace calibration_workspace;
    std::vector<workspace::OutputConfig> outputs;
    std::optional<model_scene::ModelScene> model_scene;
    modelling::ModelManager models;
    CalibrationManager calibrations;
    CalibrationStopFlag stop_flag;
    bool compile_model = false;
    // The window's events and console lines.
    RunOutput output = RunOutput::window(nullptr, "");
    // The stream's clock (tests hand in their own).
    StreamClock clock = steady_stream_clock();
    // The window's workspace file, none while its workspace has no file.
    std::optional<std::string> workspace_file;
    // Set when the window gives the run up (closes): the run ends stopped
    // with none of its files put in place. None: the window cannot.
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// The window run of `output`'s window, started through the run driver.
std::expected<RunHandle, std::string> start_calibration_run(RunOutput output, modelling::ModelManager models,
                                                            SimulationManager simulations,
                                                            data_io::DataIOManager& data_io,
                                                            CalibrationManager calibrations, bool compile_model,
                                                            StreamClock clock = steady_stream_clock(),
                                                            std::optional<std::string> workspace_file = std::nullopt);

// The window run's body: the model prepared, then the calibration. Exposed
// so tests can start it through the driver with a job of their own.
RunEnd calibration_thread(CalibrationRunJob job);

// "Workspace file '{}' does not exist" when nothing is at the path;
// otherwise run_headless_calibration.
std::expected<void, std::string> run_calibration_command(std::string_view file, const HeadlessRunOptions& options,
                                                         const ConsoleSink& console = print_stdout_line);

// The command-line run: the opening, then the body with the console as its
// output, waited for.
std::expected<void, std::string> run_headless_calibration(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
