/*
 * Builds the time-ordered list of light events for a simulation window and lengthens it when the
 * window grows. build_light_schedule checks the request, collects candidates from the start, the
 * fixed cadence, the forcing timestamps and, if there is a clock, the solar threshold crossings,
 * then sorts them and merges those closer than a tolerance. Crossings are found day by day, by
 * bisection on both sides of solar noon. extend_light_schedule rebuilds the list from the stored
 * request values and moves the cursor to the matching place. Errors travel up as text, and solar
 * positions go through a cache handed down the calls.
 */
#include "core/light/light_schedule.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "core/light/light_constants.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::light {
namespace {

using utils::format_plain;

// One possible event before merging, with a single kind; an event of the schedule can hold
// several.
struct Candidate {
    double time;
    LightEventKind kind;
};

// Keys that order doubles by IEEE total order when compared as signed integers.
std::int64_t total_order_key(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    // For a negative number the mask is all ones except the sign bit, so the XOR reverses the
    // order of the magnitudes; for a positive one the mask is zero. Negative zero gets key -1 and
    // positive zero key 0, so they sort apart.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// A day number from a floating-point count, saturated to the 64-bit range (NaN gives 0).
std::int64_t saturated_day(double days) {
    if (std::isnan(days)) return 0;
    // As a double this literal rounds up to 2^63, the first value that does not fit, hence the >=.
    // The limits must be tested before the cast, which is undefined for a value out of range.
    if (days >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (days <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(days);
}

// Fails when the time cannot be turned into a calendar instant; the cache is not asked in that
// case.
std::expected<SolarPosition, std::string> position_at(SolarPositionCache& cache, const SolarSite& site,
                                                      double utc_seconds) {
    const auto instant = utc_seconds_to_datetime(utc_seconds);
    if (!instant) return std::unexpected(instant.error());
    return cached_solar_position(cache, *instant, site);
}

// The three thresholds of the radiation environment, each a value that is
// positive while the sun is above it.
double criterion_value(int criterion, const SolarPosition& p) {
    // The three values have different units, which does no harm, because the search uses only
    // their signs and zeros.
    switch (criterion) {
        case 0:  // the apparent horizon
            return p.apparent_elevation;
        case 1:  // the floor of cos(zenith) in the clearness index
            return std::cos(p.true_zenith * (std::numbers::pi / 180.0)) - min_cos_zenith;
        default:  // the zenith beyond which all radiation is diffuse
            return max_beam_zenith_degrees - p.true_zenith;
    }
}

// By time in IEEE total order, then priority, then kind code.
bool candidate_order(const Candidate& a, const Candidate& b) {
    // At equal times the priority decides, so a start at 0 comes before a cadence event at 0. The
    // sort and both merges must use this same order.
    const auto ka = total_order_key(a.time);
    const auto kb = total_order_key(b.time);
    if (ka != kb) return ka < kb;
    const int pa = light_event_kind_priority(a.kind);
    const int pb = light_event_kind_priority(b.kind);
    if (pa != pb) return pa < pb;
    return a.kind < b.kind;
}

// Zero has no sign here, so a pair with a zero in it gives false.
bool same_sign(double a, double b) { return (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0); }

// Pushes the crossings of one day's thresholds that fall inside the window.
std::expected<void, std::string> push_day_crossings(SolarPositionCache& cache, const LightClock& clock,
                                                    std::int64_t day, double start, double end,
                                                    std::vector<Candidate>& candidates) {
    const SolarSite& site = clock.site;
    // Noon is where the sun stands highest, so it serves as the upper end of both searches, one
    // towards the morning and one towards the evening.
    const auto noon = solar_noon_utc_seconds(cache, site, day);
    if (!noon) return std::unexpected(noon.error());
    const double m = *noon;
    // The tolerance is in seconds and the window in model units. With 3600 seconds per unit, a
    // tolerance of 36 seconds would give a margin of 0.01.
    const double margin = clock_merge_tolerance_seconds / clock.seconds_per_unit;

    for (int criterion = 0; criterion < 3; ++criterion) {
        const auto value_at = [&](double t) -> std::expected<double, std::string> {
            const auto p = position_at(cache, site, t);
            if (!p) return std::unexpected(p.error());
            return criterion_value(criterion, *p);
        };
        const auto at_noon = value_at(m);
        if (!at_noon) return std::unexpected(at_noon.error());
        // A value of exactly zero goes on: the sun then just touches the threshold at noon.
        if (*at_noon < 0.0) continue;  // the sun never reaches the threshold that day

        for (const double far :
             {m - crossing_search_half_day_seconds, m + crossing_search_half_day_seconds}) {
            const auto at_far = value_at(far);
            if (!at_far) return std::unexpected(at_far.error());
            // A far value of exactly zero is kept, as it is itself the crossing.
            if (*at_far > 0.0) continue;  // the sun stays above the threshold on this side

            double lo = std::min(m, far);
            double hi = std::max(m, far);
            // On the morning side noon is the upper end, on the evening side the lower one. Both
            // end values are already known, so they are picked here and not computed again.
            double f_lo = lo == m ? *at_noon : *at_far;
            const double f_hi = hi == m ? *at_noon : *at_far;
            std::optional<double> root;
            if (f_lo == 0.0) {
                root = lo;
            } else if (f_hi == 0.0) {
                root = hi;
            } else if (same_sign(f_lo, f_hi)) {
                return std::unexpected(std::string("solar boundary root was not bracketed"));
            }
            // Here the ends have opposite signs, and each halving keeps it so. A bracket of 8
            // seconds with a resolution of 1 would stop after three halvings. Only the sign of
            // f_lo is compared, so the value at hi need not be tracked.
            while (!root && hi - lo > crossing_resolution_seconds) {
                const double mid = (lo + hi) / 2.0;
                const auto f_mid = value_at(mid);
                if (!f_mid) return std::unexpected(f_mid.error());
                if (*f_mid == 0.0) {
                    root = mid;
                } else if ((*f_mid > 0.0) != (f_lo > 0.0)) {
                    // The sign changes between lo and mid, so the upper half can go.
                    hi = mid;
                } else {
                    lo = mid;
                    f_lo = *f_mid;
                }
            }
            // Without an exact zero the middle of the last bracket is taken, at most half the
            // resolution away from the sign change.
            const double t = clock.model_time_at(root.value_or((lo + hi) / 2.0));
            // The margin keeps a crossing that conversion or bisection put just outside the
            // window, and the clamp moves it onto the bound. For a window of 0 to 10 and a margin
            // of 0.1, 10.05 becomes 10 and 10.2 is dropped.
            if (t >= start - margin && t <= end + margin)
                candidates.push_back({std::clamp(t, start, end), LightEventKind::SolarLowElevationCrossing});
        }
    }
    return {};
}

std::expected<void, std::string> push_solar_crossings(SolarPositionCache& cache, const LightClock& clock,
                                                      double start, double end,
                                                      utils::ParallelExecutor* executor,
                                                      std::vector<Candidate>& candidates) {
    // Both bounds are converted to dates once before the search, so a window outside the calendar
    // range fails before any day is tried.
    const double start_utc = clock.utc_seconds_at(start);
    const double end_utc = clock.utc_seconds_at(end);
    for (const double utc : {start_utc, end_utc})
        if (auto instant = utc_seconds_to_datetime(utc); !instant) return std::unexpected(instant.error());

    // One day is added on each side because solar noon moves with longitude, by up to 43200
    // seconds at 180 degrees, so a crossing may belong to a neighbouring day number. A window
    // lying wholly at 90000 seconds, in day 1, searches days 0 to 2.
    const std::int64_t first_day = saturated_day(std::floor((start_utc - 86400.0) / 86400.0));
    const std::int64_t last_day = saturated_day(std::floor((end_utc + 86400.0) / 86400.0));
    if (first_day > last_day) return {};
    // Days in the range of a task count; more are searched on the calling thread.
    const auto span = static_cast<std::uint64_t>(last_day) - static_cast<std::uint64_t>(first_day);
    if (executor == nullptr || executor->worker_count() < 2 || span == 0 ||
        span >= max_parallel_crossing_days) {
        // The end is tested before the increment, so a last day at the 64-bit maximum does not
        // overflow.
        for (std::int64_t day = first_day;; ++day) {
            if (auto pushed = push_day_crossings(cache, clock, day, start, end, candidates); !pushed)
                return pushed;
            if (day == last_day) break;
        }
        return {};
    }
    // Each day's search is independent of the others' and the cache only
    // remembers positions, so the days are searched in tasks, each with a
    // cache of its own, and their crossings joined in day order: the same
    // candidates, and the first failing day's text, as one day after another.
    const std::size_t days = static_cast<std::size_t>(span) + 1;
    // Each task writes only to its own slot of the two lists, so no lock is needed. The slots are
    // read right after run, which therefore must not return before its tasks are done.
    std::vector<std::vector<Candidate>> found(days);
    std::vector<std::optional<std::string>> failures(days);
    executor->run(days, [&](std::size_t task, std::size_t) {
        SolarPositionCache own;
        const std::int64_t day = first_day + static_cast<std::int64_t>(task);
        if (auto pushed = push_day_crossings(own, clock, day, start, end, found[task]); !pushed)
            failures[task] = std::move(pushed.error());
    });
    // Going in day order makes the earliest failing day win, whichever task finished first.
    // Crossings already joined by then are dropped by the caller together with its candidate list.
    for (std::size_t task = 0; task < days; ++task) {
        if (failures[task]) return std::unexpected(std::move(*failures[task]));
        candidates.insert(candidates.end(), found[task].begin(), found[task].end());
    }
    return {};
}

// Finiteness is tested before order, because a comparison with NaN is false and would slip
// through. Start equal to end is allowed.
std::expected<void, std::string> validate_request(const LightScheduleRequest& request) {
    if (!std::isfinite(request.start) || !std::isfinite(request.end))
        return std::unexpected(std::string("light schedule simulation bounds must be finite"));
    if (request.start > request.end)
        return std::unexpected(fmt::format("light schedule end {} must not precede start {}",
                                           format_plain(request.end), format_plain(request.start)));
    // The interval is a divisor later on, so zero must be refused here.
    if (!std::isfinite(request.update_interval) || !(request.update_interval > 0.0))
        return std::unexpected(fmt::format("light update interval must be finite and positive, got {}",
                                           format_plain(request.update_interval)));
    const auto& timestamps = request.forcing_timestamps;
    for (const double t : timestamps)
        if (!std::isfinite(t))
            return std::unexpected(
                fmt::format("light forcing timestamps must be finite, got {}", format_plain(t)));
    // Equal neighbours are refused too. The merge in build_light_schedule relies on this order and
    // does not sort the timestamps again.
    for (std::size_t i = 1; i < timestamps.size(); ++i)
        if (timestamps[i - 1] >= timestamps[i])
            return std::unexpected(
                fmt::format("light forcing timestamps must be strictly increasing, got {} followed by {}",
                            format_plain(timestamps[i - 1]), format_plain(timestamps[i])));
    return {};
}

// The larger of two bounds, the other one when one is not a number.
double larger_bound(double a, double b) { return std::fmax(a, b); }

}  // namespace

std::string_view light_event_kind_name(LightEventKind kind) {
    switch (kind) {
        case LightEventKind::SimulationStart:
            return "simulationStart";
        case LightEventKind::FixedCadence:
            return "fixedCadence";
        case LightEventKind::ForcingTimestamp:
            return "forcingTimestamp";
        case LightEventKind::SolarLowElevationCrossing:
            break;
    }
    return "solarLowElevationCrossing";
}

// A lower number wins: it sorts first at equal times and sets the time of a merged event. The
// ranking differs from the order used by list(), as forcing timestamps come before the cadence.
int light_event_kind_priority(LightEventKind kind) {
    switch (kind) {
        case LightEventKind::SimulationStart:
            return 0;
        case LightEventKind::ForcingTimestamp:
            return 1;
        case LightEventKind::FixedCadence:
            return 2;
        case LightEventKind::SolarLowElevationCrossing:
            break;
    }
    return 3;
}

// The order is fixed by the list in the loop, not by the order in which kinds were inserted.
std::vector<LightEventKind> LightEventKinds::list() const {
    std::vector<LightEventKind> kinds;
    for (const auto kind : {LightEventKind::SimulationStart, LightEventKind::FixedCadence,
                            LightEventKind::ForcingTimestamp, LightEventKind::SolarLowElevationCrossing})
        if (contains(kind)) kinds.push_back(kind);
    return kinds;
}

// Starts from mean noon at the longitude and narrows an interval around it to the highest true
// elevation. At day 0 and 15 degrees east the estimate is 43200 - 3600 = 39600, or 11:00 UTC. The
// search needs an elevation with a single peak in the interval.
std::expected<double, std::string> solar_noon_utc_seconds(SolarPositionCache& cache, const SolarSite& site,
                                                          std::int64_t day) {
    // 240 seconds per degree of longitude east.
    const double estimate = static_cast<double>(day) * 86400.0 + 43200.0 - 240.0 * site.longitude;
    double lo = estimate - noon_search_half_width_seconds;
    double hi = estimate + noon_search_half_width_seconds;
    // Each round keeps two thirds of the interval: a width of 9 becomes 6, then 4. The fixed
    // number of rounds gives every call the same final width.
    for (int i = 0; i < noon_search_iterations; ++i) {
        const double third = (hi - lo) / 3.0;
        const double m1 = lo + third;
        const double m2 = hi - third;
        const auto p1 = position_at(cache, site, m1);
        if (!p1) return std::unexpected(p1.error());
        const auto p2 = position_at(cache, site, m2);
        if (!p2) return std::unexpected(p2.error());
        // If the sun is lower at m1 than at m2, the peak cannot lie before m1; otherwise it cannot
        // lie after m2.
        if (p1->true_elevation < p2->true_elevation)
            lo = m1;
        else
            hi = m2;
    }
    return (lo + hi) / 2.0;
}

std::expected<LightSchedule, std::string> build_light_schedule(SolarPositionCache& cache,
                                                               const LightScheduleRequest& request) {
    if (auto valid = validate_request(request); !valid) return std::unexpected(std::move(valid.error()));
    const double start = request.start;
    const double end = request.end;
    const double interval = request.update_interval;

    // With a clock the tolerance is a fixed time in seconds, converted to model units. Without one
    // it grows with the largest number involved, as rounding errors do: a window of 0 to 100 with
    // interval 0.5 uses 100 times the base tolerance.
    const double tolerance = request.clock
                                 ? clock_merge_tolerance_seconds / request.clock->seconds_per_unit
                                 : clockless_merge_tolerance *
                                       std::max({1.0, std::fabs(start), std::fabs(end), std::fabs(interval)});

    // Counts whole intervals, so a window of 0 to 10 with interval 3 gives 3, and the cadence
    // events fall at 0, 3, 6 and 9.
    const double count = std::floor((end - start) / interval);
    // Written as a negated comparison so that NaN is refused as well. The test must precede the
    // casts to integer below; very large finite bounds can make the count infinite.
    if (!(count <= static_cast<double>(max_cadence_events)))
        return std::unexpected(fmt::format("light update interval would create more than {} cadence events",
                                           max_cadence_events));

    std::vector<Candidate> candidates;
    // Room for the start and count + 1 cadence events, plus the forcing timestamps; crossings may
    // still make the list grow.
    candidates.reserve(static_cast<std::size_t>(count) + 2 + request.forcing_timestamps.size());
    candidates.push_back({start, LightEventKind::SimulationStart});
    const auto cadence_count = static_cast<std::int64_t>(count);
    for (std::int64_t k = 0; k <= cadence_count; ++k) {
        // Each time is computed from its index, not by repeated addition, so rounding errors do
        // not pile up. A last step that lands just past the end is pulled back to it.
        const double w = static_cast<double>(k) * interval + start;
        if (w <= end + tolerance) candidates.push_back({std::min(w, end), LightEventKind::FixedCadence});
    }
    std::size_t forcing_count = 0;
    for (const double f : request.forcing_timestamps) {
        if (f >= start && f <= end) {
            candidates.push_back({f, LightEventKind::ForcingTimestamp});
            ++forcing_count;
        }
    }
    // Kept as an index, since adding the crossings may move the vector's storage and invalidate
    // iterators.
    const std::size_t crossings_at = candidates.size();
    if (request.clock)
        if (auto pushed =
                push_solar_crossings(cache, *request.clock, start, end, request.executor, candidates);
            !pushed)
            return std::unexpected(std::move(pushed.error()));

    // Start and cadence come out ascending, the forcing timestamps were checked
    // ascending, and only the crossings need sorting: merging the three runs
    // (stably) gives the order a stable sort of all candidates would.
    const auto forcing_begin = candidates.begin() + static_cast<std::ptrdiff_t>(crossings_at - forcing_count);
    const auto crossings_begin = candidates.begin() + static_cast<std::ptrdiff_t>(crossings_at);
    std::stable_sort(crossings_begin, candidates.end(), candidate_order);
    // Both halves of each merge must already be sorted, so start and cadence take in the forcing
    // timestamps first, and the joined run then takes in the crossings.
    std::inplace_merge(candidates.begin(), forcing_begin, crossings_begin, candidate_order);
    std::inplace_merge(candidates.begin(), crossings_begin, candidates.end(), candidate_order);

    LightSchedule schedule;
    std::vector<int> priorities;
    schedule.events.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        const int priority = light_event_kind_priority(candidate.kind);
        // The distance is measured to the current time of the last event, which an earlier merge
        // may have moved.
        if (schedule.events.empty() ||
            !(std::fabs(candidate.time - schedule.events.back().time) <= tolerance)) {
            schedule.events.push_back({candidate.time, {candidate.kind}});
            priorities.push_back(priority);
            continue;
        }
        auto& merged = schedule.events.back();
        // The kind with the best priority sets the time. With a tolerance of 0.01, a cadence event
        // at 5 and a forcing timestamp at 5.004 become one event at 5.004 that holds both kinds.
        if (priority < priorities.back()) {
            merged.time = candidate.time;
            priorities.back() = priority;
        }
        merged.kinds.insert(candidate.kind);
    }

    // Timestamps outside the window are stored too, because a later extension may reach them.
    schedule.forcing_timestamps.assign(request.forcing_timestamps.begin(), request.forcing_timestamps.end());
    schedule.start = start;
    schedule.end = end;
    schedule.update_interval = interval;
    schedule.clock = request.clock;
    return schedule;
}

// With restart the window becomes from to till; without it the window keeps its start and only
// grows. The new schedule is built apart and moved in at the end, so a failed build leaves the old
// one as it was.
std::expected<void, std::string> extend_light_schedule(LightSchedule& schedule, double from, double till,
                                                       bool restart) {
    SolarPositionCache cache;
    LightScheduleRequest request{schedule.forcing_timestamps, from, larger_bound(from, till),
                                 schedule.update_interval, schedule.clock};
    if (restart) {
        // A schedule is a function of its request alone, so a restart over the
        // window it was built for only rewinds it (a run's preparation builds
        // the schedule, and the run restarts it over the same window).
        if (!schedule.events.empty() && schedule.start == request.start && schedule.end == request.end) {
            // The events stay, but the last light result belongs to the previous pass and is
            // dropped.
            schedule.cursor = 0;
            schedule.last_light_result.reset();
            return {};
        }
        auto rebuilt = build_light_schedule(cache, request);
        if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
        schedule = std::move(*rebuilt);
        return {};
    }

    if (till <= schedule.end) return {};
    // The original start is kept, not from, because cadence times count from it; another start
    // would shift the events already passed.
    request.start = schedule.start;
    request.end = larger_bound(schedule.start, till);
    auto rebuilt = build_light_schedule(cache, request);
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    // Positions may differ after the rebuild, so the cursor is found again by time. With events at
    // 0, 1, 2 and cursor 2, the last consumed time is 1, and in a list of 0 to 4 the cursor is 2
    // again. The margin keeps an event that moved slightly from being run twice.
    if (schedule.cursor > 0) {
        const double consumed = schedule.events[std::min(schedule.cursor, schedule.events.size()) - 1].time +
                                consumed_event_margin;
        const auto after =
            std::upper_bound(rebuilt->events.begin(), rebuilt->events.end(), consumed,
                             [](double t, const ScheduledLightEvent& e) { return t < e.time; });
        rebuilt->cursor = static_cast<std::size_t>(after - rebuilt->events.begin());
        rebuilt->last_light_result = std::move(schedule.last_light_result);
    }
    schedule = std::move(*rebuilt);
    return {};
}

}  // namespace arborix::light
