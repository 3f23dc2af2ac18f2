// What the sensitivity and uncertainty runs of a document window share: the
// running mark that a launch takes and the run thread gives back, the event
// payloads of their ends, the compilation step and the announcement of the
// sources the model calculates itself.
//
// Ownership: plain helpers over the caller's values. Threads: any. Cost:
// small. Failure: the compilation answers the model service's text; sending
// an event cannot fail (a port that cannot deliver drops it).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/sensitivity_records.hpp"
#include "core/engine/simulation.hpp"
#include "core/model_scene/scene.hpp"
#include "service/command/command.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/record/record.hpp"
#include "service/runs/run_console.hpp"
#include "service/runs/simulation_events.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

inline constexpr std::string_view kAnalysisThreadNotStarted = "Failed to start the analysis thread: {}";

// Clears the window's running mark of `Manager` when it goes out of scope,
// unless disarmed (the launch hands the mark over to the thread).
template <class Manager>
struct RunningMark {
    Manager& manager;
    std::string window;
    bool armed = true;
    RunningMark(Manager& m, std::string label) : manager(m), window(std::move(label)) {}
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
    ~RunningMark() { release(); }
    // Ends the mark now: a run clears it before its end event, so a window
    // that starts again on that event is not refused.
    void release() {
        if (armed) manager.clear_running(window);
        armed = false;
    }
};

// The port of the calling window (null when the shell has none).
std::shared_ptr<WindowEventPort> window_event_port(command::CommandContext& context);

// Sends through the port; nothing without one.
void send_event(const std::shared_ptr<WindowEventPort>& window, std::string_view event, const record::Json& payload);

// {"failed": true, "message", "windowLabel"} and, when given,
// "durationSeconds" (null when not finite).
record::Json failed_payload(std::string_view window_label, std::string_view message, std::optional<double> duration);

// {"<ending>": true, "windowLabel", "durationSeconds"} (null when not finite).
record::Json ended_payload(std::string_view ending, std::string_view window_label, double duration);

// Seconds since `start` as a floating-point number.
double seconds_since(std::chrono::steady_clock::time_point start);

// Prints "Starting model compilation", gets the window's compiled model for
// the simulation's model under the cache name `prefix` + window, then prints
// the reuse or build line with the seconds it took. Answers the library,
// which the caller keeps loaded while the model runs.
std::expected<std::shared_ptr<const engine::CompiledModel>, std::string> compile_run_model(
    modelling::ModelManager& models, std::string_view window_label, std::string_view model_code,
    engine::Simulation& simulation, std::string_view prefix, const ConsoleSink& console);

// The model of a window analysis run: the window's model text (a failure to
// read it as "Failed to get model: {}", a blank text as "No model loaded."),
// prepared with the run's settings, and compiled under the cache name
// `prefix` + window when asked. The caller keeps `compiled` loaded while the
// simulation runs.
struct PreparedAnalysisRun {
    engine::Simulation simulation;
    std::shared_ptr<const engine::CompiledModel> compiled;
};
std::expected<PreparedAnalysisRun, std::string> prepare_analysis_run(
    modelling::ModelManager& models, const std::string& window_label,
    std::optional<model_scene::ModelScene> model_scene, workspace::SimulationWorkspace simulation_workspace,
    const std::vector<workspace::InputConfig>& inputs, bool compile_model, std::string_view prefix,
    const ConsoleSink& console);

// Finds the enabled sources the model calculates itself, prints them under
// "Source components disabled because the model calculates them:" and
// clears their enabled flags (for this run only).
void announce_and_disable_model_sources(std::span<sensitivity::AnalysisSource> sources, const model::Model& model,
                                        const ConsoleSink& console);

}  // namespace arborix::runs
