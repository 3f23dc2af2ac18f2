// Scene events: the model times at which a run stops so that its 3D scene is
// brought up to date (light recomputed from the current scene and sky, or
// geometry the model computes committed to the scene). A `SceneEventSource`
// owns the ordered events; the solvers ask it for the pending event, step
// exactly to its time and let it apply the event to the model.
//
// The implementations (the geometry schedule and the light event source) live
// with the light computation, above the engine, and are handed to a
// `Simulation`, which owns its source. A source is used by the one thread that
// runs its simulation, one operation at a time. Failures are error texts; the
// run-level operations turn them into `SimulationError`s.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/engine/run_contract.hpp"
#include "core/engine/simulation_error.hpp"

namespace arborix::engine {

// What the solvers see of the pending event: its model time. Why the event is
// scheduled (its kinds) stays with the source, which hands it to its own
// evaluation.
struct PendingSceneEvent {
    double time = 0.0;

    bool operator==(const PendingSceneEvent&) const = default;
};

// What the solvers rely on: `peek_next_event` answers the events in ascending
// time order and the same event until `apply_next_event` consumes it;
// `apply_next_event` consumes exactly one event, and only when it succeeds.
class SceneEventSource {
  public:
    virtual ~SceneEventSource() = default;

    // Brings the events to the run window [from, till]; with `restart` the
    // events are rebuilt from `from`.
    virtual std::expected<void, std::string> schedule_window(double from, double till, bool restart) = 0;
    // True when a restarted run should discard this source and build a new one.
    virtual bool replace_on_restart() const = 0;
    // Back to the first event, forgetting what earlier events produced.
    virtual void reset() = 0;
    // The pending event, or none when every event has been applied.
    virtual std::optional<PendingSceneEvent> peek_next_event() const = 0;
    // Applies the pending event to the model and consumes it.
    virtual std::expected<void, std::string> apply_next_event(model::Model& model, RunContext& run) = 0;
};

// The first event of a run: applied at initialisation, after the geometry
// phase and before the remaining initial equations, so that light results for
// the start state exist when those run. No source: success. Otherwise the
// source is reset and its first event must lie at `start` (within the event
// tolerance): "light schedule does not contain a simulation-start event",
// "first light event is at {}, expected simulation start {}", or the source's
// text, each as an `LSODAError`.
std::expected<void, SimulationError> apply_initial_light_event(model::Model& model, RunContext& run,
                                                               SceneEventSource* source,
                                                               double start);

// Applies the pending event when it is due at `time` (within the event
// tolerance): evaluates the model, commits its geometry writes to the working
// scene, lets the source apply the event, evaluates again and drops every
// pending geometry write. True when an event was applied, false when none was
// due (or there is no source). Failures are `LSODAError`s: "Scene event at {}:
// {}" for the first evaluation or the commit, the source's text, or the text
// of the second evaluation.
std::expected<bool, SimulationError> apply_due_scene_event(model::Model& model, RunContext& run,
                                                           SceneEventSource* source,
                                                           double time);

}  // namespace arborix::engine
