// A simulation: a model, the solver that integrates it, the optional source of
// scene events and the interval from..till. `Simulation::run` is the single
// run entry of the system: simulation runs, calibrations, sensitivity and
// uncertainty analyses all call it, on their own thread.
//
// A simulation is owned by its caller and may be run any number of times;
// each run with initialisation starts from a freshly initialised model with
// empty histories. A run executes entirely on the caller's thread, callbacks
// included. Failures are `SimulationError`s; a stop asked for by the progress
// callback is a success (callers that must know keep their own flag).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/run_contract.hpp"
#include "core/engine/scene_event_source.hpp"
#include "core/engine/simulation_error.hpp"
#include "core/engine/solver.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

// Builds the geometry schedule of a run window: events at a fixed cadence of
// `update_interval` over [from, till], applied by consuming them (the solvers
// commit the model's geometry just before). The schedule lives with the light
// computation, above the engine; run preparation installs its builder.
using GeometryScheduleBuilder = std::function<std::expected<std::unique_ptr<SceneEventSource>, std::string>(
    double from, double till, double update_interval)>;

class Simulation {
  public:
    explicit Simulation(model::Model model) : model(std::move(model)) {}

    // Runs the model over [from, till] (callers pass `from` and `till`, or the
    // bounds of one calibration window):
    //  1. set-up checks, in this order: a solver ("No solver specified."), an
    //     independent variable, from <= till; then the storage interval
    //     (`check_storage_interval`) and, with `memory_available`, the
    //     stored samples when their number is known before the run (with a
    //     storage interval, or one per step of a fixed-step solver: 8 bytes
    //     per sample of every stored series and time axis must fit), before
    //     anything changes;
    //  2. every independent variable registered for storage;
    //  3. the scene events scheduled (`schedule_scene_events`);
    //  4. with `initialize` (absent: true) the model re-initialised at `from`
    //     with empty histories; without, the time axis set to `from` and the
    //     next output time to from + storage interval, so the run continues
    //     the stored histories;
    //  5. the solver's `solve`, whose answer is the run's.
    // On success the model holds the final state and its histories the run's
    // outputs (also when the callback stopped the run); the run context the
    // counters, the output storage and the recorded derivatives.
    std::expected<void, SimulationError> run(double from, double till,
                                             std::optional<bool> initialize = std::nullopt,
                                             SolverProgressCallback progress = {});

    // A simulation of a copy of this one's model (`Model::run_copy`) for
    // another thread: a run context with the same settings
    // (`RunContext::settings_copy`), a fresh solver of the same settings, the same window,
    // memory available and geometry schedule builder, no scene event source (a geometry
    // schedule is built as each run needs it). Call `share_blocks` first.
    // Absent when runs cannot be repeated on a copy: no solver, a solver that
    // cannot be copied, or a scene event source that must be kept across runs
    // (a run's light comes from it).
    std::optional<Simulation> run_copy() const;

    // Readies the model for run copies: the positions every block caches are
    // settled for the model's components and the compute program is made, so
    // the copies only read the blocks. False when a block names a component
    // the model lacks (the model then runs on its own thread only).
    bool share_blocks();

    model::Model model;
    // What the runs of this simulation change besides the model's components:
    // hooks, counters, output storage. Every run of the simulation uses it.
    RunContext context;
    std::unique_ptr<Solver> solver;
    // Created or replaced by `schedule_scene_events`.
    std::unique_ptr<SceneEventSource> scene_event_source;
    double from = 0.0;
    double till = 0.0;
    // The memory (bytes) the stored samples of a run may take: whoever
    // prepares the run sets what the system has available. None: unchecked.
    std::optional<std::uint64_t> memory_available;
    // Needed when the model computes geometry and no source is installed.
    GeometryScheduleBuilder geometry_schedule_builder;
};

// Prepares the scene events of a run window. A source that asks to be
// replaced on restart is discarded when `restart` is set; without a source,
// a model with a geometry component that an equation computes gets a new
// geometry schedule (cadence: the attached scene's update interval;
// "Geometry schedule requires a scene" without one); then the source is asked
// to schedule the window. A model that computes no geometry and a simulation
// without a source have no events. Errors are `LSODAError`s.
std::expected<void, SimulationError> schedule_scene_events(Simulation& simulation, double from, double till,
                                                           bool restart);

// Empties the histories, sets the time axis to `time` and initialises the
// model with the simulation's source; an initialisation failure is an
// `LSODAError` with its text.
std::expected<void, SimulationError> reinitialize_model_at(Simulation& simulation, double time);

}  // namespace arborix::engine
