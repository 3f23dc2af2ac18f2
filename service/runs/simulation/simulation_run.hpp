// One simulation run of one window: the launch that gathers the window's
// state into a job, the body that prepares, runs and stores it on the run
// thread, and the progress callback that streams each report to the window
// and to the output files and carries stop requests to the solver. The run
// driver (run_driver.hpp) gives it its thread, its running mark and its one
// end event. Window runs and command-line runs share all of it: a
// command-line run has an emitter without a window and waits for its end.
//
// Ownership: the job is moved into the body, which owns it to the end; the
// managers are shared handles; the output writer is shared by the body and
// its progress callback behind one lock. Threads: the launch runs on the
// caller's thread, the body on the run thread; every manager lock is taken
// briefly, never two at a time. Cost: one model build for the preparation,
// then the solver's run. Failure: the launch answers an error text and starts
// nothing; a run ends completed, stopped or failed with its text.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/solver.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/preparation/run_preparation.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/simulation/simulation_messages.hpp"
#include "service/runs/outputs/simulation_output.hpp"
#include "service/workspace/chart_config.hpp"

namespace arborix::runs {

// The output writer of a run, shared by the thread and its callback. The
// first write that fails is kept: it stops the run and fails it.
struct SharedOutputWriter {
    std::mutex mutex;
    SimulationOutputWriter writer;
    std::optional<std::string> failure;
};

struct SimulationRunJob {
    workspace::SimulationWorkspace workspace;
    std::optional<double> storage_interval;
    SimulationEventEmitter emitter;
    std::string window_label;
    std::vector<workspace::InputConfig> inputs;
    // Streamed component names, without duplicates, in first-seen order.
    std::vector<std::string> streamed_components;
    std::optional<LightDiagnosticsTarget> light_diagnostics;
    // Every file of the run (the output files, the light diagnostics), put in
    // place together when the run succeeds.
    std::shared_ptr<files::StagedFileSet> files = std::make_shared<files::StagedFileSet>();
    std::optional<model_scene::ModelScene> model_scene;
    // The model a command-line run built from the window's text and lent to
    // `models` (RunPreparationRequest::built_model): the preparation takes it
    // rather than building the text again. None: the preparation builds it.
    std::optional<model::Model> built_model;
    modelling::ModelManager models;
    std::shared_ptr<SharedOutputWriter> output_writer;
    modelling::InspectorRequestList inspector_requests;
    bool console = true;
    bool geometry_scene_updates = false;
    bool compile_model = false;
    bool detailed = false;
    // A stop from outside the run, read with the window's stop flag and
    // before every step: a command-line run's signal (HeadlessStop::requested)
    // or a window run's close (its running mark's abandon flag). A run it
    // stops keeps none of its files and prints no stop lines. None: no such
    // stop.
    std::shared_ptr<const std::atomic<bool>> interrupt;
    // The clock of the run's first progress report
    // (engine::RunContext::progress_clock); empty: reports at new whole
    // percents only.
    std::function<std::chrono::nanoseconds()> progress_clock;
};

// The texts of the simulation kind for the run driver.
inline constexpr RunKind simulation_run_kind{.name = "simulation",
                                             .thread_not_started = kRunThreadNotStarted,
                                             .unknown_failure = kThreadPanicked,
                                             .out_of_memory = kSimulationOutOfMemory,
                                             .no_result = kThreadPanicked};

// Through the run driver: refuses a window whose run is going on
// ("Simulation already running in window '{}'"), clears the window's stop
// flag, gathers the job (gather_simulation_run) and starts the body on the
// run thread. The end event goes to the emitter's window.
std::expected<RunHandle, std::string> start_simulation_run(
    SimulationEventEmitter emitter, modelling::ModelManager models, SimulationManager simulations,
    data_io::DataIOManager& data_io, workspace::ChartConfig chart, bool compile_model,
    std::optional<LightDiagnosticsTarget> light_diagnostics, std::optional<std::string> workspace_file = std::nullopt);

// The launch: prints "Starting simulation", then gathers the window's
// settings, inputs, outputs (creating the output files with their headers),
// streamed components, storage interval, scene with its object geometries
// and a fresh inspector queue into a job, with the abandon flag of the
// window's running mark when it has one. The running mark and the stop flag
// are the caller's. The run's files meet other runs' publications in their
// folders by `wait` (files::PublicationWait); by default its notices go to
// the emitter's console and the window's stop ends a wait.
std::expected<SimulationRunJob, std::string> gather_simulation_run(
    SimulationEventEmitter emitter, modelling::ModelManager models, SimulationManager simulations,
    data_io::DataIOManager& data_io, workspace::ChartConfig chart, bool compile_model,
    std::optional<LightDiagnosticsTarget> light_diagnostics,
    std::optional<std::string> workspace_file = std::nullopt,
    std::optional<files::PublicationWait> wait = std::nullopt);

// The body of the run: model, preparation, optional compilation, the solver's
// run, the last rows, the model stored back; answers how the run ended with
// its end event's payload. The output files get the rows written up to the
// run's end, finished, stopped or failed by the solver; a run whose rows could
// not be written fails with the writer's error and leaves every output file
// as it was before the run. Exposed for tests that run it in place.
RunEnd simulation_thread(SimulationRunJob job);

// The callback handed to the solver: progress event, data event and output
// rows for each report, then true when `interrupt` or the window's stop flag
// is set or an output file could not be written (the run cannot give its
// result whole).
engine::SolverProgressCallback simulation_progress_callback(
    SimulationEventEmitter emitter, modelling::ModelManager models,
    std::shared_ptr<SharedOutputWriter> writer, bool console,
    std::shared_ptr<const std::atomic<bool>> interrupt = nullptr);

}  // namespace arborix::runs
