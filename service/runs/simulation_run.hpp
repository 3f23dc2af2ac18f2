// One simulation run of one window: the launch that gathers the window's
// state into a job, the run thread that prepares, runs and stores it, and the
// progress callback that streams each report to the window and to the output
// files and carries stop requests to the solver. Window runs and command-line
// runs share all of it; a command-line run has an emitter without a window
// and waits for the thread.
//
// Ownership: the job is moved into the run thread, which owns it to the end;
// the managers are shared handles; the output writer is shared by the thread
// and its progress callback behind one lock. Threads: the launch runs on the
// caller's thread, the run on a thread of its own; every manager lock is
// taken briefly, never two at a time. Cost: one model build for the
// preparation, then the solver's run. Failure: the launch answers an error
// text and starts nothing; the thread's result is nothing (completed or
// stopped) or the failure text; exactly one end event per started run.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/solver.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/run_preparation.hpp"
#include "service/runs/simulation_events.hpp"
#include "service/runs/simulation_manager.hpp"
#include "service/runs/simulation_output.hpp"
#include "service/workspace/chart_config.hpp"

namespace arborix::runs {

// The output writer of a run, shared by the thread and its callback.
struct SharedOutputWriter {
    std::mutex mutex;
    SimulationOutputWriter writer;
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
    std::optional<model_scene::ModelScene> model_scene;
    modelling::ModelManager models;
    SimulationManager simulations;
    std::shared_ptr<SharedOutputWriter> output_writer;
    modelling::InspectorRequestList inspector_requests;
    bool console = true;
    bool geometry_scene_updates = false;
    bool compile_model = false;
    bool detailed = false;
};

// The started run: its thread and the result it will deliver.
class SimulationRunHandle {
  public:
    SimulationRunHandle(std::thread thread, std::future<std::expected<void, std::string>> result);
    SimulationRunHandle(SimulationRunHandle&&) noexcept = default;
    SimulationRunHandle& operator=(SimulationRunHandle&&) noexcept = default;
    // Detaches a thread nobody waited for.
    ~SimulationRunHandle();

    // Waits for the end; "Simulation thread panicked during execution" when
    // the thread ended without a result.
    std::expected<void, std::string> wait();
    // Lets the run go on alone (window runs).
    void detach();

  private:
    std::thread thread_;
    std::future<std::expected<void, std::string>> result_;
};

// Gathers the window's settings, inputs, outputs (creating the output files
// with their headers), streamed components, storage interval, scene with its
// object geometries and a fresh inspector queue, clears the window's stop
// flag and starts the run thread. Refuses a window whose run is going on
// ("Simulation already running in window '{}'").
std::expected<SimulationRunHandle, std::string> start_simulation_run(
    SimulationEventEmitter emitter, modelling::ModelManager models, SimulationManager simulations,
    data_io::DataIOManager& data_io, workspace::ChartConfig chart, bool compile_model,
    std::optional<LightDiagnosticsTarget> light_diagnostics);

// The body of the run thread; exposed for tests that run it in place.
std::expected<void, std::string> simulation_thread(SimulationRunJob job);

// The callback handed to the solver: progress event, data event and output
// rows for each report, then true when the window's stop flag is set.
engine::SolverProgressCallback simulation_progress_callback(SimulationEventEmitter emitter,
                                                            modelling::ModelManager models,
                                                            std::shared_ptr<SharedOutputWriter> writer,
                                                            bool console);

}  // namespace arborix::runs
