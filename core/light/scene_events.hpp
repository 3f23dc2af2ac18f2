// The scene event sources of a run, both walking a `LightSchedule`:
//  - `GeometrySchedule`: a fixed cadence over the run window for a model that
//    computes geometry and has no light. Applying an event only consumes it;
//    the solvers commit the model's geometry just before.
//  - `LightEventSource`: the schedule of a run with light (start, cadence,
//    forcing timestamps, sun crossings). Applying an event asks the run's
//    light evaluation for a `LightResult` and moves it into the model's light
//    components.
//
// A source is owned by its `Simulation` (through `engine::SceneEventSource`)
// and used by the thread that runs it, one operation at a time; it takes no
// locks (the evaluation and reset hook lock whatever they share themselves).
// Peeking and applying a geometry event cost O(1); a light event costs one
// light evaluation plus a pass over the model's components. Windows cost a
// schedule rebuild (see light_schedule.hpp). Failures are error texts; a
// failed event stays pending and the last light result stays as it was.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/scene_event_source.hpp"
#include "core/engine/simulation.hpp"
#include "core/light/light_schedule.hpp"

namespace arborix::light {

class GeometrySchedule final : public engine::SceneEventSource {
  public:
    explicit GeometrySchedule(LightSchedule schedule) : schedule_(std::move(schedule)) {}

    // extend_light_schedule on the schedule.
    std::expected<void, std::string> schedule_window(double from, double till, bool restart) override;
    // A restarted run builds a new schedule from the model's current components.
    bool replace_on_restart() const override { return true; }
    void reset() override;
    std::optional<engine::PendingSceneEvent> peek_next_event() const override;
    // Consumes the pending event without touching the model; "No pending
    // geometry event" when every event has been consumed.
    std::expected<void, std::string> apply_next_event(model::Model& model, engine::RunContext& run) override;

    const LightSchedule& schedule() const { return schedule_; }

  private:
    LightSchedule schedule_;
};

// A geometry schedule over [from, till] at the cadence `update_interval`
// (no forcing timestamps, no clock); the schedule builder's text on failure.
std::expected<std::unique_ptr<GeometrySchedule>, std::string> build_geometry_schedule(double from,
                                                                                      double till,
                                                                                      double update_interval);

// `build_geometry_schedule` in the form a `Simulation` takes as its
// `geometry_schedule_builder`; every simulation that may run a model computing
// geometry without light installs it.
engine::GeometryScheduleBuilder geometry_schedule_builder();

// The light of one event: the pending event (a copy, read only) in, the
// result for the model's light components or an error text out.
using LightEvaluation = std::move_only_function<std::expected<LightResult, std::string>(
    model::Model&, const ScheduledLightEvent&)>;
// Called on every `reset` of a light event source (may be empty).
using LightResetHook = std::move_only_function<void()>;

class LightEventSource final : public engine::SceneEventSource {
  public:
    LightEventSource(LightSchedule schedule, LightEvaluation evaluate, LightResetHook reset_hook = {})
        : schedule_(std::move(schedule)),
          evaluate_(std::move(evaluate)),
          reset_hook_(std::move(reset_hook)) {}

    // extend_light_schedule on the schedule: a restart rebuilds the events from
    // `from` with the schedule's own forcing timestamps, cadence and clock.
    std::expected<void, std::string> schedule_window(double from, double till, bool restart) override;
    // A restarted run keeps this source (and its evaluation).
    bool replace_on_restart() const override { return false; }
    // Cursor to the first event, last result cleared, then the reset hook.
    void reset() override;
    std::optional<engine::PendingSceneEvent> peek_next_event() const override;
    // Evaluates the light of the pending event and stores the result in the
    // model's light components; then the result becomes the last light result
    // and the event is consumed. "light runtime has no pending event" when
    // every event has been consumed; the evaluation's or the model's text when
    // either refuses, with nothing changed.
    std::expected<void, std::string> apply_next_event(model::Model& model, engine::RunContext& run) override;

    const LightSchedule& schedule() const { return schedule_; }

  private:
    LightSchedule schedule_;
    LightEvaluation evaluate_;
    LightResetHook reset_hook_;
};

}  // namespace arborix::light
