// The inspector's preview of a model before any run: the values the model
// would have at the start of a simulation. A throw-away Simulation is
// prepared exactly as a run prepares one, its scene events are scheduled for
// the whole run and the model is initialised at the start time; the answer is
// its snapshot.
//
// Ownership: everything is taken by value (the command's copies) and
// everything built is dropped at the end, light runtime included. Threads:
// meant for the pool for blocking work; takes no manager lock, writes no
// managed state, opens no file and sends no event, so previews may run side by
// side and beside a run of the same window. Cost: one whole run preparation
// (model build, scene checks, light set-up) plus one initialisation per call.
// Failure: the preparation's text unchanged, or a scheduling or initialisation
// error in the debug form of SimulationError without prefix. Cannot be
// stopped.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/model_scene/scene.hpp"
#include "service/modelling/model_snapshot.hpp"
#include "service/runs/run_console.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

// The name of the preview's model.
inline constexpr std::string_view kInspectorPreviewModelName = "Inspector preview";

// `scene` is the window's scene with its object inputs' geometries attached,
// or none; `inputs` the window's data inputs after their reload. Console
// notes of the preparation (skipped entries) go to `console`.
std::expected<modelling::ModelSnapshot, std::string> inspector_preview_task(
    workspace::SimulationWorkspace workspace, std::string model_code,
    std::optional<model_scene::ModelScene> scene, std::vector<workspace::InputConfig> inputs,
    const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
