// Run preparation: a window's workspace turned into a ready-to-run
// Simulation, the one road of every kind of run (simulation, calibration,
// sensitivity, uncertainty, the inspector preview, the headless runs).
//
// A fresh model is built from the model text; it gets the run's scene with
// the user's geometry initial values applied and checked, the input
// assignments and the user's values; when the scene has an active
// environmental light driver, the light schedule and the light event source
// that computes light at each scheduled event, optionally writing one line of
// light diagnostics per evaluation; last the solver and the time range. The
// model is not initialised here: that belongs to the run.
//
// Ownership: the request is taken by value (the caller's copies of text,
// scene, settings and inputs); the Simulation answered owns the model, the
// solver and the event source with its schedule, runtime and callbacks.
// Threads: runs on the caller's thread and takes no manager lock; the
// Simulation may then move to another thread. Cost: one model build (none
// when the request carries the model already built), one scene validation,
// the schedule (a few solar positions per simulated day).
// Failure: the first failing step's error text; nothing partial survives.
// The light diagnostics file is never written here: its new content is staged
// in the run's set of files, which the run puts in place with its other files
// when it succeeds, so a preparation or a run that fails leaves an existing
// diagnostics file untouched.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/simulation.hpp"
#include "core/model/model.hpp"
#include "core/model_scene/scene.hpp"
#include "service/files/files.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

// Where light diagnostics go: the file (its new content staged in the run's
// set of files) and the run id written into every line.
struct LightDiagnosticsTarget {
    std::string path;
    std::string run_id;
};

struct RunPreparationRequest {
    std::string model_name;
    std::optional<LightDiagnosticsTarget> light_diagnostics;
    // The run's set of files, where the diagnostics file is staged: the run
    // publishes it with its own files at its end (or drops it).
    std::shared_ptr<files::StagedFileSet> files = std::make_shared<files::StagedFileSet>();
    std::optional<model_scene::ModelScene> model_scene;
    std::string model_code;
    // The model `build_run_model` made of `model_code` for this request (its
    // name, scene and user geometry values), which the run then takes instead
    // of building the text a second time: a build is most of a large model's
    // start-up. A model whose name or scene is not the one the preparation
    // makes of the request is dropped and the text built afresh, so the
    // model a run gets is always the one a build in its place would give.
    std::optional<model::Model> built_model;
    workspace::SimulationWorkspace workspace;
    std::vector<workspace::InputConfig> inputs;
};

// Steps 1 to 4 below, the run's model before the user's values: a new model
// of `model_name`; with a scene, the user's geometry initial values written
// into it, the scene checked and attached; then the text built. The scene
// steps' failures are the answer's (the same texts as the preparation's);
// the text's messages stay in the model's `line_errors`.
std::expected<model::Model, std::string> build_run_model(
    std::string model_name, std::optional<model_scene::ModelScene> scene,
    const std::map<std::string, std::map<std::string, double>>& user_geometry_initial_values,
    std::string_view model_code);

// The steps, in order, each ending the preparation with its text:
//  1. a new model of the request's name;
//  2. with a scene: each geometry initial value written ("Unknown geometry
//     property '{}' for object '{}'", or the write's text);
//  3. the scene validated and its light topology classified, then attached
//     (a copy as the hydrated scene, the scene as the working one) and the
//     light components synchronised;
//  4. the model text built (or the request's built model taken); its errors
//     as "Line {}: {}" joined by "\n";
//  5. the input assignments, then parameter, derived and implicit values;
//  6. the light environment (none without a scene or with a disabled driver:
//     no event source, and a diagnostics target is ignored);
//  7. with light: the schedule over simulationFrom..simulationTill at the
//     scene's update interval, the forcing guard, the runtime;
//  8. the solver ("Unknown solver type '{}'");
//  9. with light and a diagnostics target: the file's folder and the file's
//     new content staged in the request's set ("Failed to create light
//     diagnostics directory '{}': {}", "Failed to open light diagnostics file
//     '{}': {}"), then the light event source.
std::expected<engine::Simulation, std::string> prepare_workspace_for_run(
    RunPreparationRequest request, const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
