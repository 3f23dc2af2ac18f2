// The modelling commands of a window's 3D scene and of the state a run would
// start from: storing the scene (set_model_scene), measuring the stored scene
// or a given one (calculate_geometry_metrics, calculate_geometry_metrics_for_scene),
// checking a given scene's meshes (get_mesh_topology_reports_for_scene), the
// dashboard sun (calculate_dashboard_sun), the preview of the initialised
// model (get_initialized_model_snapshot) and the source texts of the front
// end's 3D viewer modules (get_model_scene_module_sources).
//
// A scene that comes from the front end, or the stored one for a preview, is
// first equipped with the meshes of the window's 3D object inputs as they are
// now; the stored scene is measured with the meshes it was stored with.
//
// Ownership: the handlers keep nothing but the written answer of the module
// sources, built once per process from the asset store (a constant of the
// executable). A scene argument is moved out of the arguments, never copied;
// the _for_scene commands drop it after answering. Threads: any thread; every
// manager operation takes and releases its own lock, and no lock is held
// between two of them or while a preview runs, so previews of one window or
// several run side by side. Cost: equipping is a copy of the window's meshes;
// measuring and topology checks are the scene geometry's own; the preview is
// a whole run preparation plus one initialisation, marked to run on the pool
// for blocking work; the module sources cost one copy of the answer after
// the first call. Failure: error texts as values: "No 3D model scene is
// loaded", the managers' texts, the scene validation and measuring texts, the
// preparation texts and the SimulationError debug text of the preview,
// "Inspector preview task failed: {}" when the preview throws, the asset
// store's text, the "invalid args" texts and the unregistered-state text.
#pragma once

#include <string_view>

#include "service/command/command_form.hpp"

namespace arborix::modelling::scene {

// The preview threw (the failure's text).
inline constexpr std::string_view kPreviewTaskFailed = "Inspector preview task failed: {}";

// The keys of ModelSceneModuleSources and the asset paths of their texts, in
// answer order.
struct ModuleSource {
    std::string_view key;
    std::string_view asset_path;
};
inline constexpr ModuleSource kModuleSources[] = {
    {"modelSceneViewer", "/model-scene-viewer.js"},
    {"modelSceneStructure", "/model-scene-structure.mjs"},
    {"threeCore", "/vendor/three/three.core.js"},
    {"threeModule", "/vendor/three/three.module.js"},
    {"orbitControls", "/vendor/three/addons/controls/OrbitControls.js"},
    {"transformControls", "/vendor/three/addons/controls/TransformControls.js"},
};

// Adds the rows of the scene, geometry and preview commands to the table.
void register_commands(command::CommandTable& table);

}  // namespace arborix::modelling::scene
