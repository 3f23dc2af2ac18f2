// The model's run time: preparing a built `Model` for a run and evaluating it
// whenever a solver asks. Free functions over the model (the model layers
// cannot depend on the engine); the state they keep between calls is the
// run context of the caller (run_contract.hpp).
//
// Evaluation has two engines behind one switch: the model interprets its
// statement blocks, or, when a compiled model is loaded, calls the hooks of
// the run context instead; geometry handling, counters and finalisation are the
// same for both.
//
// Two scenes. `hydrated_scene` is the scene as attached for the run and only
// receives writes from outside the model's equations; `scene` is the working
// copy the run changes: initialisation starts it from the hydrated scene,
// equation writes are committed into it, light evaluations read it.
//
// One thread (the model's). Failures are error texts; a failed initialisation
// that had started its geometry phase leaves the working scene equal to the
// hydrated one and no pending geometry. Cost: an evaluation is one pass over
// the compute blocks plus the input variables (and geometry components, when
// the model has any); `compute` with `RunComponents` does no lookups and no
// allocation of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/run_contract.hpp"
#include "core/model/block/evaluation_frame.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

class SceneEventSource;

// The components a run touches at every step, found once per solve. The
// pointers stay valid while the model keeps its components (components are
// only added during a run, never removed).
struct RunComponents {
    // Every independent variable in component order; the first is the time axis.
    std::vector<model::IndependentVariable*> independent_variables;
    std::vector<model::DerivedVariable*> derived_variables;
    std::vector<model::InputVariable*> input_variables;
    std::vector<model::GeometryComponent*> geometry_components;

    model::IndependentVariable* time_axis() const noexcept {
        return independent_variables.empty() ? nullptr : independent_variables.front();
    }
};
RunComponents resolve_run_components(model::Model& model);
// The same components, kept by the run context while the components' layout
// stays (their list's address and size, the registry's revision): found once
// for the many runs of an analysis instead of at every run.
std::shared_ptr<const RunComponents> run_components(model::Model& model, RunContext& run);

// Prepares the model for a run starting at `start`:
//  1. outside geometry writes (pending with `external_pending`) go into the
//     hydrated scene, which then replaces the working scene, and the geometry
//     components are read back from it;
//  2. the geometry phase: the initial blocks of `geometry_initialization_blocks`,
//     a commit of their writes, the cuboid topology baseline, a read-back;
//  3. the first scene event at `start` (`apply_initial_light_event`);
//  4. the other initial blocks, then `finalize_initialize`.
// Needs `hydrated_scene` as soon as the model has a geometry component
// ("Geometry initialization requires an attached, hydrated 3D model scene").
// A failure from step 2 on restores the working scene from the hydrated one.
std::expected<void, std::string> initialize(model::Model& model, RunContext& run, SceneEventSource* source,
                                            double start);

// One evaluation: counts it, drops pending geometry writes, then runs the
// compute hook or (input variables updated first) every compute block.
std::expected<void, std::string> compute(model::Model& model, RunContext& run);
std::expected<void, std::string> compute(model::Model& model, RunContext& run, const RunComponents& components);

// Whether `evaluations` evaluations pay for making the machine code that
// `program` left out for its size (none left out: false). The one rule for a
// model's own runs and for the runs of an analysis's copies.
bool machine_code_pays(const model::EvaluationProgram& program, std::uint64_t evaluations) noexcept;

// What `compute` does before it runs the machine code of such an evaluation
// (`compute_directly`): counts it, updates the input variables from `time`,
// the value the time axis holds (a solver passes the time it just set: the
// model's own lookup of its axis is a call at every evaluation).
[[gnu::always_inline]] inline void begin_direct_compute(RunContext& run, const RunComponents& components,
                                                        double time) {
    if (run.evaluation_count != std::numeric_limits<std::uint64_t>::max()) ++run.evaluation_count;
    if (!components.input_variables.empty()) {
        for (model::InputVariable* input : components.input_variables)
            input->set_value(input->value_at_independent(time));
    }
}

// The evaluation `compute(model, run, components)` makes, made here when it
// is one call of the model's machine code: no geometry and no compute hook,
// the trees not walked, the program made from the model's blocks and bound
// to the run's frame for these components. (Such a program is final: only a
// program still interpreted for its size is ever made again.) True when it
// evaluated; false, having done nothing, when `compute` must. Inline: the
// solvers ask it before every evaluation, and its checks cost less than the
// calls they spare.
[[gnu::always_inline]] inline bool compute_directly(model::Model& model, RunContext& run,
                                                    const RunComponents& components) {
    model::EvaluationFrame& frame = run.compute_frame;
    const model::EvaluationProgram* const program = model.compute_program.get();
    if (!frame.runs_machine_code() || program == nullptr || run.walk_trees ||
        !components.geometry_components.empty() || run.compute_hook)
        return false;
    if (!frame.bound_to(*program, model.components(), model.registry().address_revision()) ||
        !program->compiled_from(model.evaluated_compute_blocks()))
        return false;
    begin_direct_compute(run, components, model.time_axis_value());
    frame.run_machine_code();
    return true;
}

// Moves pending geometry values into the working scene (and those written from
// outside also into the hydrated scene) and reads the scene back. A write of
// the value the property already holds (after rounding to single precision,
// as the scene stores it) is dropped; without any write left nothing is read
// back. "Cannot commit geometry writes without a 3D model scene".
std::expected<void, std::string> commit_geometry(model::Model& model);

// Reads every geometry component's committed value from the working scene:
// all or nothing. "No active geometry metrics for '{}'" for the area or volume
// of an object the scene cannot measure. No working scene: nothing changes.
std::expected<void, std::string> refresh_geometry_values(model::Model& model);

// A direct write from outside a run (an analysis setting a geometry source):
// into both scenes at once, then a read-back. "No geometry component '{}'
// exists.", "Geometry property '{}' is read-only.", or the scene's message.
std::expected<void, std::string> set_geometry_component_value(model::Model& model, std::string_view name,
                                                              double value);

// One pass over the initial blocks: those of the geometry phase while
// `run.initializing_geometry` is set, the others otherwise, each
// followed by a geometry commit ("Initialize error: {}" for a failing block).
// With an initialize hook, the hook instead (a callback error it recorded
// replaces its answer). Initial equations mark their geometry writes as the
// model's own, so they reach the working scene only.
std::expected<void, std::string> run_initial_blocks(model::Model& model, RunContext& run);

// The closing step of initialisation (nothing during the geometry phase):
// derived and implicit variables to their initial values, geometry committed
// and read back, the components the blocks read through history functions
// registered for storage (the list sorted by bytes, without repeats; any such
// name removes the storage interval, so every step is stored), and the next
// output time set to the current time.
std::expected<void, std::string> finalize_initialize(model::Model& model, RunContext& run);

// The names the model's blocks read through history functions: each block's
// list, initial blocks first. A model hooked to a compiled model has no blocks
// of its own and is given the list of the model it was compiled from.
std::vector<std::string> block_history_references(const model::Model& model);

// Every input variable takes its series' value at the current time (0.0
// without an independent variable).
void update_input_variables(model::Model& model);

// Drops every pending geometry write (value and outside mark). Solvers call it
// after each evaluation, so equation writes reach the scene only at scene events.
void discard_pending_geometry(model::Model& model);
void discard_pending_geometry(const RunComponents& components);

}  // namespace arborix::engine
