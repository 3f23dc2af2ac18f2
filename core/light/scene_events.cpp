#include "core/light/scene_events.hpp"

#include <utility>

#include "core/engine/model_light.hpp"

namespace arborix::light {

namespace {

std::optional<engine::PendingSceneEvent> pending_of(const LightSchedule& schedule) {
    const ScheduledLightEvent* event = schedule.pending_event();
    if (event == nullptr) return std::nullopt;
    return engine::PendingSceneEvent{event->time};
}

void rewind(LightSchedule& schedule) {
    schedule.cursor = 0;
    schedule.last_light_result.reset();
}

}  // namespace

// --- geometry schedule -----------------------------------------------------------

std::expected<void, std::string> GeometrySchedule::schedule_window(double from, double till, bool restart) {
    return extend_light_schedule(schedule_, from, till, restart);
}

void GeometrySchedule::reset() { rewind(schedule_); }

std::optional<engine::PendingSceneEvent> GeometrySchedule::peek_next_event() const {
    return pending_of(schedule_);
}

std::expected<void, std::string> GeometrySchedule::apply_next_event(model::Model&, engine::RunContext&) {
    if (schedule_.pending_event() == nullptr)
        return std::unexpected(std::string("No pending geometry event"));
    ++schedule_.cursor;
    return {};
}

std::expected<std::unique_ptr<GeometrySchedule>, std::string> build_geometry_schedule(
    double from, double till, double update_interval) {
    SolarPositionCache cache;
    auto schedule = build_light_schedule(cache, {{}, from, till, update_interval, std::nullopt});
    if (!schedule) return std::unexpected(std::move(schedule.error()));
    return std::make_unique<GeometrySchedule>(std::move(*schedule));
}

engine::GeometryScheduleBuilder geometry_schedule_builder() {
    return
        [](double from, double till,
           double update_interval) -> std::expected<std::unique_ptr<engine::SceneEventSource>, std::string> {
            auto built = build_geometry_schedule(from, till, update_interval);
            if (!built) return std::unexpected(std::move(built.error()));
            return std::unique_ptr<engine::SceneEventSource>(std::move(*built));
        };
}

// --- light event source ----------------------------------------------------------

std::expected<void, std::string> LightEventSource::schedule_window(double from, double till, bool restart) {
    return extend_light_schedule(schedule_, from, till, restart);
}

void LightEventSource::reset() {
    rewind(schedule_);
    if (reset_hook_) reset_hook_();
}

std::optional<engine::PendingSceneEvent> LightEventSource::peek_next_event() const {
    return pending_of(schedule_);
}

std::expected<void, std::string> LightEventSource::apply_next_event(model::Model& model, engine::RunContext& run) {
    const ScheduledLightEvent* pending = schedule_.pending_event();
    if (pending == nullptr) return std::unexpected(std::string("light runtime has no pending event"));
    if (!evaluate_) return std::unexpected(std::string("No light evaluation is installed"));

    // The evaluation gets its own copy: nothing it does can move the event.
    const ScheduledLightEvent event = *pending;
    auto result = evaluate_(model, event);
    if (!result) return std::unexpected(std::move(result.error()));
    if (auto applied = engine::apply_light_result(model, run, *result); !applied) return applied;

    schedule_.last_light_result = std::make_shared<const LightResult>(std::move(*result));
    ++schedule_.cursor;
    return {};
}

}  // namespace arborix::light
