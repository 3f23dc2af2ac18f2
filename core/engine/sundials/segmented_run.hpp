// The run structure the BDF and DAE solvers share: a run without scene events
// is one segment; with a source, the run is cut into segments that end at the
// pending events, each integrated on its own, with the event applied between
// them and progress reported to the caller only at segment ends (and 100 at
// the end). Storage times of all segments lie on the grid of the run's start
// (`output_anchor`).
//
// Runs on the caller's thread. Failures are `SimulationError`s; a stop asked
// for by the caller's callback is a success. Whatever the outcome, the
// solver's per-run fields are restored to their values at the start.
#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "core/engine/scene_event_source.hpp"
#include "core/engine/solver.hpp"
#include "core/engine/sundials/integrator_statistics.hpp"
#include "core/model/model.hpp"

namespace arborix::engine::sundials {

// The per-run working fields of a solver, which a segmented run sets.
struct SegmentFields {
    std::optional<double>& output_anchor;
    bool& skip_start_record;
    bool& ends_at_event;
};

// Integrates [from, till] without events, reporting to `progress` (null: the
// reports are discarded and never stop the segment).
using SegmentIntegrator = std::function<std::expected<void, SimulationError>(
    double from, double till, SolverProgressCallback* progress)>;

// With a source and from != till, the segmented run; otherwise one segment
// with the caller's callback. `resolve_after_event`: after an event, the
// zero-length segment [N, N] runs (start not recorded) so that the solver can
// make its state consistent with what the event changed.
std::expected<void, SimulationError> solve_in_segments(model::Model& model, RunContext& run, double from, double till,
                                                       SolverProgressCallback& callback,
                                                       SceneEventSource* source, SegmentFields fields,
                                                       bool resolve_after_event,
                                                       const SegmentIntegrator& integrate);

// One segment of a model without states: nothing to integrate, so the model
// is evaluated at from (recorded unless `fields.skip_start_record`), at each
// storage time of the run's storage interval inside the segment, and at till
// (not recorded when `fields.ends_at_event`), as a solver with states records
// the same times; progress is reported at each, and 100 at the end.
std::expected<void, SimulationError> evaluate_stateless_segment(model::Model& model, RunContext& run,
                                                                const RunComponents& components, double from,
                                                                double till, SolverProgressCallback* callback,
                                                                SegmentFields fields);

// Adds the library's counters of a segment to the run's when the segment
// ends, however it ends.
template <class Integrator>
class CountSegment {
  public:
    CountSegment(const Integrator& integrator, IntegratorStatistics& total)
        : integrator_(integrator), total_(total) {}
    ~CountSegment() {
        const IntegratorStatistics segment = integrator_.statistics();
        total_.steps += segment.steps;
        total_.rhs_evaluations += segment.rhs_evaluations;
        total_.jacobian_evaluations += segment.jacobian_evaluations;
    }
    CountSegment(const CountSegment&) = delete;
    CountSegment& operator=(const CountSegment&) = delete;

  private:
    const Integrator& integrator_;
    IntegratorStatistics& total_;
};

}  // namespace arborix::engine::sundials
