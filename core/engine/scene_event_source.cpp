/*
 * Applies scene events to a model on behalf of a run: one function handles the event at the start,
 * the other those met while stepping. Both peek at the source first and let it consume the event
 * only once the time matches, so a refused event stays pending. Without a source neither does
 * anything.
 */
#include "core/engine/scene_event_source.hpp"

#include <fmt/core.h>

#include <cmath>
#include <utility>

#include "core/engine/engine_limits.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::engine {

using model::Model;
using utils::format_plain;

std::expected<void, SimulationError> apply_initial_light_event(Model& model, RunContext& run, SceneEventSource* source,
                                                               double start) {
    if (source == nullptr) return {};
    source->reset();
    const auto event = source->peek_next_event();
    if (!event)
        return std::unexpected(
            simulation_error_from_message("light schedule does not contain a simulation-start event"));

    const double e = event->time;
    const double magnitude = std::isnan(e) ? std::fabs(start) : std::fabs(e);
    // The tolerance grows with the larger time but never drops below its value at 1: starts of 0
    // and 0.5 get the bare constant, a start of 200 about 200 times that.
    const double tolerance = event_time_tolerance * std::fmax(1.0, std::fmax(std::fabs(start), magnitude));
    // Negated so that a NaN event time, for which every comparison is false, is refused too.
    if (!(std::fabs(e - start) <= tolerance))
        return std::unexpected(simulation_error_from_message(
            fmt::format("first light event is at {}, expected simulation start {}", format_plain(e),
                        format_plain(start))));
    if (auto applied = source->apply_next_event(model, run); !applied)
        return std::unexpected(simulation_error_from_message(std::move(applied.error())));
    return {};
}

std::expected<bool, SimulationError> apply_due_scene_event(Model& model, RunContext& run, SceneEventSource* source,
                                                           double time) {
    if (source == nullptr) return false;
    const auto event = source->peek_next_event();
    // An event passed by more than the tolerance is not due either and keeps later ones waiting,
    // so steps must land on event times.
    if (!event || !same_event_time(event->time, time)) return false;

    const auto scene_event_error = [time](const std::string& text) {
        return std::unexpected(
            simulation_error_from_message(fmt::format("Scene event at {}: {}", format_plain(time), text)));
    };
    if (auto done = compute(model, run); !done) return scene_event_error(done.error());
    if (auto done = commit_geometry(model); !done) return scene_event_error(done.error());
    if (auto applied = source->apply_next_event(model, run); !applied)
        return std::unexpected(simulation_error_from_message(std::move(applied.error())));
    // The event is already consumed here, so calling again after a failure does not repeat it.
    if (auto done = compute(model, run); !done)
        return std::unexpected(simulation_error_from_message(std::move(done.error())));
    discard_pending_geometry(model);
    return true;
}

}  // namespace arborix::engine
