// What the inspector shows for a window whose model has not run yet: the
// model's state at the simulation's first time. The preview builds its own
// simulation from the window's settings with the same preparation as a run,
// puts the scene's light and geometry events in place for the period, sets
// the model up at the first time, evaluates it there once as a run's first
// step does (so algebraic values and derivatives are those the run starts
// from) and reads a snapshot of it.
//
// Ownership: takes its arguments by value and keeps nothing; the simulation
// and its light runtime die with the call. Threads: runs on the blocking
// pool; it locks no manager, changes no window state, writes no file and
// sends no event, so several previews and a run of the same window can go on
// together. Cost: a full preparation (model build, scene checks, light
// set-up), one set-up and one evaluation of the model per call. Failure: a
// preparation failure's text as it came, or an engine failure while
// scheduling, setting up or evaluating, in SimulationError's debug text. No
// stop request reaches it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/model_scene/scene.hpp"
#include "service/modelling/model_snapshot.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

// The name of the preview's model.
inline constexpr std::string_view kInspectorPreviewModelName = "Inspector preview";

// `scene`: the window's scene, its meshes already attached from the object
// inputs, or none. `inputs`: the window's data inputs, freshly reloaded.
// Whatever the preparation prints goes to `console`.
std::expected<modelling::ModelSnapshot, std::string> inspector_preview_task(
    workspace::SimulationWorkspace workspace, std::string model_code,
    std::optional<model_scene::ModelScene> scene, std::vector<workspace::InputConfig> inputs,
    const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
