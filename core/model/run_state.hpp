// The run-time state a model carries between evaluations: the hooks of a
// loaded compiled model, the counters a run reports, and the output storage
// (which series are recorded, when, and the recorded derivatives). The model
// owns one `ModelRunState` (`Model::run_state`); the simulation engine
// (core/engine) reads and writes it, and the model layers only create, copy
// and reset it.
//
// Plain data of the model's thread, except `inspector_requests`, which the
// modelling service fills from other threads under its own lock. Nothing here
// fails or allocates beyond its containers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/model/block/evaluation_frame.hpp"

namespace arborix::model {

class Model;
class InputVariable;

// A hook of a loaded compiled model that replaces the interpreted blocks;
// answers success or an error text. Empty when none is installed.
using ModelHook = std::function<std::expected<void, std::string>(Model&)>;

// The worst light convergence of a run, copied into every progress report.
// Serialised as "sceneAbsorbedRelativeError", "effectivePrimarySamples",
// "objectsAboveThreshold".
struct LightConvergenceSummary {
    double scene_absorbed_relative_error = 0.0;
    std::uint64_t effective_primary_samples = 0;
    std::uint32_t objects_above_threshold = 0;

    bool operator==(const LightConvergenceSummary&) const = default;
};

// Names the user asks to inspect while a run goes on. The modelling service
// appends under the lock; recording takes them out under the lock. A task that
// fails while holding the lock marks it poisoned, and the queue is then skipped.
struct InspectorRequests {
    std::mutex mutex;
    std::vector<std::string> names;
    bool poisoned = false;
};

// What a compiled model's host callbacks read and write, by component
// position: the addresses of the components' own doubles, so that a callback
// on its way is an indexed load or store (engine/compiled_model.cpp binds
// them before each entry call, for the components of `revision`).
struct ComponentAddresses {
    std::uint64_t revision = 0;
    // value(); set_value where that is a plain store (null: the component's own
    // set_value, geometry and light); component_initial; component_derivative;
    // set_derivative and set_residual (null: not that kind, nothing to write).
    std::vector<const double*> values;
    std::vector<double*> writes;
    std::vector<const double*> initials;
    std::vector<const double*> derivative_reads;
    std::vector<double*> derivatives;
    std::vector<double*> residuals;
    // The input variables, in component order.
    std::vector<InputVariable*> inputs;
};

struct ModelRunState {
    // Hooks of a loaded compiled model; empty when the blocks are interpreted.
    ModelHook initialize_hook;
    ModelHook compute_hook;
    // An error recorded by a compiled model's host callback.
    std::optional<std::string> callback_error;
    // The addresses the host callbacks of a compiled model use.
    ComponentAddresses host_addresses;
    // True only during the geometry phase of initialisation.
    bool initializing_geometry = false;

    // The values and bound addresses of the model's compute program for this
    // run (the program itself is the model's `compute_program`).
    EvaluationFrame compute_frame;
    // Evaluate the compute blocks by walking their trees instead of running
    // the program: the reference the program is checked against, and slower.
    bool walk_trees = false;

    // Number of evaluations; saturates.
    std::uint64_t evaluation_count = 0;
    // Rays traced by the light evaluations of the run; saturates.
    std::uint64_t light_rays_traced = 0;
    // The worst light convergence seen so far.
    std::optional<LightConvergenceSummary> light_convergence;

    // Output storage: when present, samples are recorded only at output times
    // this far apart; `next_storage_time` is the next one.
    std::optional<double> storage_interval;
    double next_storage_time = 0.0;
    // Components whose history is recorded, without duplicates.
    std::vector<std::string> storage_components;
    // Derived variables whose derivative is recorded, without duplicates.
    std::vector<std::string> derivative_storage;
    // The recorded derivatives by derived-variable name.
    std::map<std::string, std::vector<double>, std::less<>> derivative_histories;
    // Names asked for inspection during a run; absent outside runs.
    std::shared_ptr<InspectorRequests> inspector_requests;

    // The names the statement blocks read through history functions (each
    // block's list, initial blocks first, blocks without any left out), found
    // at the first initialisation after the blocks were built and reused by
    // later ones. Whatever replaces the blocks clears it (the build does).
    std::optional<std::vector<std::string>> history_references;
};

}  // namespace arborix::model
