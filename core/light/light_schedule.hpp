// The light schedule: the ordered model times at which a run stops to bring
// its scene up to date. Its events are the simulation start, a fixed cadence,
// the timestamps of a measured radiation forcing and, with a clock, the daily
// moments at which the sun crosses the three elevation thresholds where the
// radiation environment changes its regime. Events within the merge tolerance
// of each other are one event carrying all their kinds.
//
// A schedule is a plain value owned by its event source, used by one thread at
// a time; a scene event source walks it with `cursor`, which only the source
// and extend_light_schedule move. Building costs O(n log n) in the events;
// with a clock each simulated day (plus one either side of the window) costs
// about 80 solar positions for the noon search and up to 26 per threshold and
// side for the bisections, repeated instants answered by the caller's cache
// (the days may be searched in tasks on an executor, each with a cache of its
// own); a restart over the window a schedule was built for only rewinds it.
// Failures are error texts; a failed extension leaves the schedule unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/light_result.hpp"
#include "core/light/light_clock.hpp"
#include "core/light/solar_position.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::light {

// Why an event is scheduled (defined with the light result that reports it).
using engine::LightEventKind;

// "simulationStart", "fixedCadence", "forcingTimestamp", "solarLowElevationCrossing".
std::string_view light_event_kind_name(LightEventKind kind);
// Merge priority, a lower number wins: start 0, forcing 1, cadence 2, crossing 3.
int light_event_kind_priority(LightEventKind kind);

// The kinds of one event: a set, listed in ascending code order.
class LightEventKinds {
  public:
    LightEventKinds() = default;
    LightEventKinds(std::initializer_list<LightEventKind> kinds) {
        for (auto kind : kinds) insert(kind);
    }

    void insert(LightEventKind kind) { bits_ |= bit(kind); }
    bool contains(LightEventKind kind) const { return (bits_ & bit(kind)) != 0; }
    bool empty() const { return bits_ == 0; }
    // Ascending by code, without repeats.
    std::vector<LightEventKind> list() const;

    bool operator==(const LightEventKinds&) const = default;

  private:
    static std::uint8_t bit(LightEventKind kind) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
    }
    std::uint8_t bits_ = 0;
};

struct ScheduledLightEvent {
    double time = 0.0;  // model time
    LightEventKinds kinds;

    bool operator==(const ScheduledLightEvent&) const = default;
};

// The schedule keeps the result of the last applied light event for its event source.
using engine::LightResult;

struct LightSchedule {
    // Result of the last applied light event; none when built.
    std::shared_ptr<const LightResult> last_light_result;
    // Ascending by time; neighbours are never within the merge tolerance.
    std::vector<ScheduledLightEvent> events;
    // The forcing timestamps the schedule was built from, for rebuilding.
    std::vector<double> forcing_timestamps;
    // Position of the next pending event.
    std::size_t cursor = 0;
    double start = 0.0;
    double end = 0.0;
    double update_interval = 1.0;
    // None for geometry schedules.
    std::optional<LightClock> clock;

    // The event at the cursor; nullptr once every event has been consumed.
    const ScheduledLightEvent* pending_event() const {
        return cursor < events.size() ? &events[cursor] : nullptr;
    }
};

struct LightScheduleRequest {
    std::span<const double> forcing_timestamps;  // model time, strictly increasing
    double start = 0.0;
    double end = 0.0;
    double update_interval = 1.0;
    std::optional<LightClock> clock;
    // Where the days' sun crossings are searched, a day a task; null, or one
    // worker, searches them on the calling thread. The schedule is the same.
    utils::ParallelExecutor* executor = nullptr;
};

// A schedule for [start, end] with cursor 0 and no last result. Solar positions
// go through `cache`, which belongs to the caller.
std::expected<LightSchedule, std::string> build_light_schedule(SolarPositionCache& cache,
                                                               const LightScheduleRequest& request);

// Brings a schedule to a new run window. With restart it is rebuilt from
// `from` (cursor 0, no last result). Without restart a till beyond the
// schedule's end extends it from its own start, keeping the events already
// consumed consumed and the last result; a till within it changes nothing.
std::expected<void, std::string> extend_light_schedule(LightSchedule& schedule, double from, double till,
                                                       bool restart);

// The UTC second of the sun's highest true elevation on day `day` (counted
// from 1970-01-01) at the site: a ternary search over two hours either side of
// the longitude's mean noon. Used for the daily threshold crossings.
std::expected<double, std::string> solar_noon_utc_seconds(SolarPositionCache& cache, const SolarSite& site,
                                                          std::int64_t day);

}  // namespace arborix::light
