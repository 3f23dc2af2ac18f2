/*
 * Folds per-triangle light accumulators into per-object sums and turns those sums into the final
 * result. The path runs from triangles to an object index (triangle_objects), from runs of
 * triangles to one accumulator per object (add_triangle_run), and from those to lane details and
 * totals (object_light_sums). assemble_light_result then sets the full sums against the
 * half-sample sums and adds the sources, warnings and evaluation facts. The functions share no
 * state. What they must agree on is the accumulator layout and the order of the object paths,
 * because sums, details and paths are matched by position.
 */
#include "core/light/light_result_assembly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "core/model_scene/surface_sampling.hpp"

namespace arborix::light {

namespace {

using engine::LightChange;
using engine::LightQuantity;

// Relies on LightLaneSums listing its fields in the accumulator's order. Lane 1 reads slots 5 to
// 9, lane 2 slots 10 to 14.
engine::LightLaneSums lane_sums(const TriangleAccumulator& s, std::size_t lane) {
    const std::size_t base = 5 * lane;
    return {s[base], s[base + 1], s[base + 2], s[base + 3], s[base + 4]};
}

double quantity_of(const ObjectLightSummary& summary, LightQuantity quantity) {
    switch (quantity) {
        case LightQuantity::Incident:
            return summary.incident;
        case LightQuantity::Absorbed:
            return summary.absorbed;
        case LightQuantity::Transmitted:
            return summary.transmitted;
        case LightQuantity::Reflected:
            return summary.reflected;
    }
    // Reached just for a value outside the four enumerators.
    return 0.0;
}

// Returns a reference so that the caller can write the change straight into the convergence
// record. Incident shares the final return, which leaves a valid reference for a value outside the
// enumeration too.
LightChange& change_of(engine::ObjectConvergence& convergence, LightQuantity quantity) {
    switch (quantity) {
        case LightQuantity::Absorbed:
            return convergence.absorbed;
        case LightQuantity::Transmitted:
            return convergence.transmitted;
        case LightQuantity::Reflected:
            return convergence.reflected;
        case LightQuantity::Incident:
            break;
    }
    return convergence.incident;
}

}  // namespace

// Works in two passes, because an object's position is known only once the paths have been
// collected and sorted by the map. Paths "b", "a", "b" give paths {"a", "b"} and object_of {1, 0,
// 1}. The map keys are views, so the triangles must stay in place during the call.
TriangleObjects triangle_objects(std::span<const model_scene::SceneTriangle> triangles) {
    std::map<std::string_view, std::uint32_t> slots;
    for (const auto& triangle : triangles) slots.emplace(triangle.object_path, 0);
    TriangleObjects objects;
    objects.paths.reserve(slots.size());
    for (auto& [path, slot] : slots) {
        slot = static_cast<std::uint32_t>(objects.paths.size());
        objects.paths.emplace_back(path);
    }
    objects.object_of.reserve(triangles.size());
    // Triangles come object by object: look the object up only when the path changes.
    std::string_view current_path;
    std::uint32_t current = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const std::string_view path = triangles[i].object_path;
        // An empty first path would equal the initial current_path, so the first triangle forces a
        // lookup. The find cannot miss, as each path was inserted above.
        if (i == 0 || path != current_path) {
            current = slots.find(path)->second;
            current_path = path;
        }
        objects.object_of.push_back(current);
    }
    return objects;
}

ObjectLightSums aggregate_object_contributions(std::span<const model_scene::SceneTriangle> triangles,
                                               std::span<const TriangleAccumulator> accumulators) {
    // Cutting both lists before indexing means that an object whose triangles all lie beyond the
    // shorter list gets no entry. The overload below instead keeps such an object, with zero sums.
    const std::size_t count = std::min(triangles.size(), accumulators.size());
    return aggregate_object_contributions(triangle_objects(triangles.first(count)),
                                          accumulators.first(count));
}

ObjectLightSums aggregate_object_contributions(const TriangleObjects& objects,
                                               std::span<const TriangleAccumulator> accumulators) {
    // Each object's sum adds its triangles in triangle order.
    std::vector<TriangleAccumulator> sums(objects.paths.size(), TriangleAccumulator{});
    const std::size_t count = std::min(objects.object_of.size(), accumulators.size());
    // Triangles come object by object: one run of an object's triangles at a time.
    for (std::size_t i = 0; i < count;) {
        const std::uint32_t object = objects.object_of[i];
        std::size_t end = i + 1;
        while (end < count && objects.object_of[end] == object) ++end;
        // An object may come back in a later run, and its sum then carries on. With object_of {0,
        // 0, 1, 0} the runs are [0, 2), [2, 3) and [3, 4), and object 0 adds triangles 0, 1 and 3.
        add_triangle_run(accumulators, i, end, sums[object]);
        i = end;
    }
    return object_light_sums(objects, sums);
}

// Continues from the value already in sum, not from zero. Floating-point addition is not
// associative, so adding up each run apart and joining the subtotals could change the last bits.
void add_triangle_run(std::span<const TriangleAccumulator> accumulators, std::size_t first, std::size_t last,
                      TriangleAccumulator& sum) {
    // Added into a local sum the compiler keeps in registers, then stored.
    TriangleAccumulator local = sum;
    for (std::size_t i = first; i < last; ++i)
        for (std::size_t k = 0; k < accumulator_size; ++k) local[k] += accumulators[i][k];
    sum = local;
}

// Needs at least as many paths as sums, since both are indexed by o.
ObjectLightSums object_light_sums(const TriangleObjects& objects, std::span<const TriangleAccumulator> sums) {
    ObjectLightSums result;
    result.objects.reserve(sums.size());
    result.details.reserve(sums.size());
    for (std::size_t o = 0; o < sums.size(); ++o) {
        const std::string& path = objects.paths[o];
        const TriangleAccumulator& s = sums[o];
        engine::LightLaneSums total;
        // The parentheses fix the order of the lanes, direct first, so the rounding is the same on
        // each call. The leading 0.0 turns a negative zero in the first lane into a positive one.
        total.incident = ((0.0 + s[0]) + s[5]) + s[10];
        total.absorbed = ((0.0 + s[1]) + s[6]) + s[11];
        total.transmitted = ((0.0 + s[2]) + s[7]) + s[12];
        total.reflected = ((0.0 + s[3]) + s[8]) + s[13];
        total.escaped = ((0.0 + s[4]) + s[9]) + s[14];
        result.objects.push_back({path, total.incident, total.absorbed, total.transmitted, total.reflected,
                                  s[weighted_cosine_index]});
        ObjectLightDetail detail{path, total, {}};
        for (std::size_t lane = 0; lane < light_lane_count; ++lane) detail.lanes[lane] = lane_sums(s, lane);
        result.details.push_back(std::move(detail));
        result.escaped_total += total.escaped;
        result.reflected_total += total.reflected;
        // Incident 10, absorbed 6, transmitted 2 and reflected 1 leave a residual of 1. The value
        // is signed, so residuals of different objects can cancel in the total. Escaped light does
        // not enter it.
        result.residual_total += ((total.incident - total.absorbed) - total.transmitted) - total.reflected;
    }
    return result;
}

LightSamplingReport make_sampling_report(std::uint64_t requested_samples, std::uint64_t effective_samples,
                                         std::uint64_t enabled_source_count) {
    LightSamplingReport report;
    report.profile = std::string(model_scene::kSurfaceSamplingProfile);
    report.requested_primary_samples = requested_samples;
    report.effective_primary_samples = effective_samples;
    report.active_direction_count = enabled_source_count;
    std::uint64_t queries = 0;
    // The builtin returns true on overflow and leaves a wrapped product behind, which the maximum
    // then replaces. 3 sources with 1000 samples give 3000.
    if (__builtin_mul_overflow(enabled_source_count, effective_samples, &queries))
        queries = std::numeric_limits<std::uint64_t>::max();
    report.direction_query_count = queries;
    return report;
}

LightResult assemble_light_result(const ObjectLightSums& full, std::span<const ObjectLightSummary> half,
                                  const LightSourceSet& sources, std::span<const LightSource> enabled_sources,
                                  const EvaluationFacts& facts) {
    // The half set's sums come in the full set's order when both were summed
    // over the same objects (a solver's usual case, paths ascending, each
    // once): then they are read by position, else looked up by path (the
    // first of equal paths).
    bool by_position = half.size() == full.objects.size();
    for (std::size_t i = 0; by_position && i < half.size(); ++i)
        by_position = half[i].object_path == full.objects[i].object_path &&
                      (i == 0 || half[i - 1].object_path < half[i].object_path);
    // Holds views and pointers into half, so it is valid only while half is. emplace ignores a
    // repeated path, which keeps the first.
    std::map<std::string_view, const ObjectLightSummary*> half_by_path;
    if (!by_position)
        for (const auto& summary : half) half_by_path.emplace(summary.object_path, &summary);
    const auto half_of = [&](std::size_t i, const ObjectLightSummary& summary) -> const ObjectLightSummary* {
        if (by_position) return &half[i];
        const auto found = half_by_path.find(summary.object_path);
        return found == half_by_path.end() ? nullptr : found->second;
    };

    LightResult result;
    std::vector<engine::LightWarning> convergence_warnings;
    constexpr LightQuantity quantities[] = {LightQuantity::Incident, LightQuantity::Absorbed,
                                            LightQuantity::Transmitted, LightQuantity::Reflected};
    for (std::size_t i = 0; i < full.objects.size(); ++i) {
        const ObjectLightSummary& summary = full.objects[i];
        const ObjectLightSummary* const found = half_of(i, summary);
        // An object without a half estimate gets neither a convergence entry nor a warning.
        if (found == nullptr) continue;
        engine::ObjectConvergence convergence;
        convergence.object_path = summary.object_path;
        for (const LightQuantity quantity : quantities) {
            const double f = quantity_of(summary, quantity);
            const double h = quantity_of(*found, quantity);
            const double absolute = std::fabs(f - h);
            // The floor bounds the divisor from below, so a tiny full value does not inflate the
            // ratio. With a floor below 10, f = 10 and h = 9 give absolute 1 and relative 0.1.
            const double relative = absolute / std::max(std::fabs(f), relative_change_floor);
            // Strictly greater, so a change equal to the threshold gives no warning.
            if (relative > light_convergence_threshold) {
                convergence_warnings.push_back(engine::ConvergenceWarning{
                    summary.object_path, quantity, relative, light_convergence_threshold});
            }
            change_of(convergence, quantity) = {absolute, relative};
        }
        result.convergence.push_back(std::move(convergence));
    }

    result.warnings.reserve(sources.warnings.size() + convergence_warnings.size());
    for (const auto& warning : sources.warnings) result.warnings.emplace_back(warning);
    for (auto& warning : convergence_warnings) result.warnings.push_back(std::move(warning));

    result.event_kinds = sources.event_kinds;
    // std::unique drops only adjacent repeats, so the sort has to come first.
    std::sort(result.event_kinds.begin(), result.event_kinds.end());
    result.event_kinds.erase(std::unique(result.event_kinds.begin(), result.event_kinds.end()),
                             result.event_kinds.end());

    result.sources.reserve(enabled_sources.size());
    for (const auto& source : enabled_sources) {
        result.sources.push_back({source.name, source.direction, source.position, source.intensity,
                                  source.point, source.component});
    }

    result.sampling_report = facts.sampling_report;
    result.source_time = facts.source_time;
    result.trace_time = facts.trace_time;
    result.random_seed = facts.random_seed;
    result.boundary_query_count = facts.boundary_query_count;
    result.energy_balance = {full.escaped_total, full.reflected_total, full.residual_total};
    result.geometry_reused = facts.geometry_reused;
    result.provenance = sources.provenance;
    result.objects = full.objects;
    // The facts hold a view; the string made here frees the result from the caller's storage.
    result.solver = std::string(facts.solver);
    result.object_details = full.details;
    return result;
}

}  // namespace arborix::light
