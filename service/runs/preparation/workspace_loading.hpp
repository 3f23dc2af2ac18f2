// A workspace file brought into the state a window would have, for runs from
// the command line and for the validation of a workspace: the data files of
// its text inputs read and parsed, the meshes of its 3D object inputs put into
// the model scene with the command line's light options, and the model text
// and checked scene of a workspace for validation. Also the names under which
// a run's compiled model is generated and cached.
//
// Ownership: the scene, model and manager belong to the caller; nothing is
// kept. Threads: the caller's; each Data I/O manager call takes that
// manager's lock for its own duration only. Cost: reading and parsing each
// data file once. Failure: error texts (runs_messages.hpp and the texts of the
// operations called, passed on unchanged); a data file that is missing or does
// not parse is a note, not a failure, and only a run that needs its data
// fails later.
//
// Data files are read only when they are regular files, so a FIFO or a device
// named as an input fails at once instead of hanging or filling memory.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/model.hpp"
#include "core/model_scene/light_settings.hpp"
#include "core/model_scene/scene.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/files/files.hpp"
#include "service/runs/driver/run_console.hpp"

namespace arborix::runs {

// The light options of a headless run; each replaces its setting of the
// scene's light settings when present.
struct LightOverrides {
    std::optional<model_scene::LightSolverPreference> solver;
    std::optional<std::string> gpu_preference;
    std::optional<std::uint64_t> random_seed;
    // 0 becomes 1.
    std::optional<std::uint32_t> global_ray_count;
    std::optional<double> update_interval;
    bool operator==(const LightOverrides&) const = default;
};

// Reads and parses the file of every text input of the window (3D object
// inputs are loaded too, their failures left to later checks) and stores each
// parse's columns, titles and units. With `report_notes` the notes "No inputs
// configured in workspace", "Input '{}' has no file_path configured;
// skipping", "Input '{}' file not found at '{}'" and "Failed to parse input
// '{}' at '{}': {}" are printed. Fails with the manager's texts or "Failed to
// read input file '{}': {}" (not a regular file, not UTF-8, a read error).
// With `problems`, the reason of every text input left without data is kept
// there under the input's name, and the reason of every 3D object input that
// failed to load under the input's id, for explain_unparsed_input.
struct InputProblems {
    std::map<std::string, std::string, std::less<>> unread;
    std::map<std::string, std::string, std::less<>> objects;
};
// A data file may be a run's output: its folder is settled first
// (files::settle_publications with `wait`), so that it is read whole and of
// one run.
std::expected<void, std::string> load_workspace_inputs(std::string_view window,
                                                       data_io::DataIOManager& manager, bool report_notes,
                                                       const ConsoleSink& console = print_stdout_line,
                                                       InputProblems* problems = nullptr,
                                                       const files::PublicationWait& wait = {});

// A run's error that an input "has no parsed data; run parse step before
// ..." told instead with the reason the input's file gave no data
// ("Input 'obs' could not be read: file not found at '...'"), and one that a
// 3D object input "is missing or invalid" followed by the reader's reason, so
// the cause reaches the message at every verbosity; other errors unchanged.
std::string explain_unparsed_input(std::string error, const InputProblems& problems);

// Replaces the scene's 3D object input meshes with the window's loaded ones
// (dropping the scene's derived caches), then
// apply_light_overrides_and_check_scene.
std::expected<void, std::string> apply_object_geometries_to_scene(model_scene::ModelScene& scene,
                                                                  const data_io::DataIOManager& manager,
                                                                  std::string_view window,
                                                                  const LightOverrides& overrides);

// Applies the overrides to the scene's light settings, then validates the
// scene and classifies its light topology; the first message m fails as
// "Invalid modelling.modelScene: {m}".
std::expected<void, std::string> apply_light_overrides_and_check_scene(model_scene::ModelScene& scene,
                                                                       const LightOverrides& overrides);

// Whether the model computes the component itself: a parameter or derived
// variable with an initial equation, a geometry component with an initial or
// a compute equation. False for every other kind and for unknown names.
bool is_model_calculated_component(const model::Model& model, std::string_view name);

// Every character that is not an ASCII letter or digit becomes "_"; an empty
// text becomes "_"; a leading digit gets "_" in front.
std::string sanitize_identifier(std::string_view text);

// "{prefix}_{window label}", both parts sanitised.
std::string compiled_model_cache_name(std::string_view prefix, std::string_view window_label);

// What a workspace file gives the validation of its model.
struct ValidationWorkspace {
    std::string model_code;
    std::optional<model_scene::ModelScene> scene;
};

// The model text and the scene of a workspace file's JSON text: the data file
// paths are made absolute against `workspace_path`; a scene is read from
// "modelling"."modelScene" and, when the workspace has "datainouts", given the
// meshes of its 3D object inputs (loaded in a private Data I/O manager) and
// checked for a run. Failures: "Invalid workspace JSON: {}", "Workspace file
// does not contain modelling.modelCode", "Invalid model scene: {}", "Invalid
// Data I/O workspace: {}", and the scene check's own text.
std::expected<ValidationWorkspace, std::string> prepare_workspace_for_validation(
    std::string_view json_text, std::string_view workspace_path);

}  // namespace arborix::runs
