// The model of an analysis run started from a document window: the window's
// model text read from the model service, the simulation prepared with the
// run's copies of the window's settings, inputs and scene, and, when asked,
// the model compiled through the window's compiled-model cache. Calibration,
// sensitivity and uncertainty runs of a window open with it (a command-line
// run opens from its workspace file instead: headless_frame.hpp).
//
// Ownership: the answer belongs to the caller, who keeps `compiled` loaded
// while the simulation runs. Threads: the run's; the model service's locks
// are taken briefly. Cost: one model build, and a compiler run when the cache
// holds no build of this text. Failure: "Failed to get model: {}" (the model
// service's text), "No model loaded." for a blank text, the preparation's
// text, the compiled-model cache's text.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/compiled_model.hpp"
#include "core/engine/simulation.hpp"
#include "core/model_scene/scene.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

// Prints `first_line`, gets the window's compiled model for the simulation's
// model under the cache name `prefix` + window, then prints the reuse or
// build line with the seconds it took. Answers the library.
std::expected<std::shared_ptr<const engine::CompiledModel>, std::string> compile_run_model(
    modelling::ModelManager& models, std::string_view window_label, std::string_view model_code,
    engine::Simulation& simulation, std::string_view prefix, std::string_view first_line,
    const ConsoleSink& console, std::function<bool()> stop_requested = {});

struct PreparedWindowRun {
    engine::Simulation simulation;
    std::shared_ptr<const engine::CompiledModel> compiled;
};

// What a window run compiles with: the cache name prefix and the line
// printed before compiling ("Starting model compilation" for the analyses,
// "Compiling model from workspace..." for calibrations).
struct WindowCompilation {
    bool compile = false;
    std::string_view prefix;
    std::string_view first_line;
    // The run's stop request: a stop while rustc builds kills it (and what it
    // started) and ends the preparation with the compile's stop text.
    std::function<bool()> stop_requested;
};

std::expected<PreparedWindowRun, std::string> prepare_window_run(
    modelling::ModelManager& models, const std::string& window_label,
    std::optional<model_scene::ModelScene> model_scene, workspace::SimulationWorkspace simulation_workspace,
    const std::vector<workspace::InputConfig>& inputs, const WindowCompilation& compilation,
    const ConsoleSink& console);

}  // namespace arborix::runs
