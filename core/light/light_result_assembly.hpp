// The end of every light evaluation, shared by the back-ends: per-triangle
// accumulators folded into per-object sums, the full estimate compared with
// the half-sample estimate, and the `LightResult` assembled.
//
// A per-triangle accumulator holds 16 values: for each light lane c (0 direct,
// 1 diffuse, 2 spare) incident, absorbed, transmitted, reflected and escaped at
// 5c to 5c + 4, and the weighted cosine (Σ sample weight × projected cosine
// over unblocked sources) at 15. PAR photon flows, µmol s^-1.
//
// Pure functions, safe on any thread; one ordered map per aggregation (objects
// in byte order of their paths). Nothing fails: non-finite sums pass through.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/light_result.hpp"
#include "core/light/light_constants.hpp"
#include "core/light/light_sources.hpp"
#include "core/model_scene/placement.hpp"

namespace arborix::light {

using engine::LightSamplingReport;
using engine::ObjectLightDetail;
using engine::ObjectLightSummary;

using TriangleAccumulator = std::array<double, accumulator_size>;

struct ObjectLightSums {
    std::vector<ObjectLightSummary> objects;  // path byte order
    std::vector<ObjectLightDetail> details;   // path byte order
    double escaped_total = 0.0;
    double reflected_total = 0.0;
    double residual_total = 0.0;  // Σ incident − absorbed − transmitted − reflected
};

// Accumulator i goes to the object of triangle i; positions beyond the shorter
// list are ignored.
ObjectLightSums aggregate_object_contributions(std::span<const model_scene::SceneTriangle> triangles,
                                               std::span<const TriangleAccumulator> accumulators);

// Which object each triangle belongs to, worked out once for triangles that
// are summed again and again: the objects' paths in path byte order and, per
// triangle, its object's position among them.
struct TriangleObjects {
    std::vector<std::string> paths;
    std::vector<std::uint32_t> object_of;
};
TriangleObjects triangle_objects(std::span<const model_scene::SceneTriangle> triangles);

// The same sums as above, in the same order, for the triangles `objects` was made of.
ObjectLightSums aggregate_object_contributions(const TriangleObjects& objects,
                                               std::span<const TriangleAccumulator> accumulators);

// Adds the accumulators of the triangles [first, last) into `sum` in triangle
// order: the additions that make an object's sum, one run of its triangles at
// a time (a caller that sums objects apart gets the sums above, bit for bit).
void add_triangle_run(std::span<const TriangleAccumulator> accumulators, std::size_t first, std::size_t last,
                      TriangleAccumulator& sum);

// The object sums above from each object's summed accumulator (in the order
// of `objects.paths`).
ObjectLightSums object_light_sums(const TriangleObjects& objects, std::span<const TriangleAccumulator> sums);

// What the solver reports about the evaluation besides its sums.
struct EvaluationFacts {
    std::string_view solver;  // "cpu", or the GPU backend name and the adapter in parentheses
    double source_time = 0.0;
    double trace_time = 0.0;
    std::uint64_t random_seed = 0;
    std::uint64_t boundary_query_count = 0;
    LightSamplingReport sampling_report;
    bool geometry_reused = false;
};

// Profile "surfaceSamplingV1"; direction queries = sources × effective
// samples, saturating.
LightSamplingReport make_sampling_report(std::uint64_t requested_samples, std::uint64_t effective_samples,
                                         std::uint64_t enabled_source_count);

// The result: convergence of every object the half estimate also has, the
// source set's warnings then the convergence warnings, event kinds ascending
// without repeats, the enabled sources, the full sums and the energy balance.
LightResult assemble_light_result(const ObjectLightSums& full, std::span<const ObjectLightSummary> half,
                                  const LightSourceSet& sources, std::span<const LightSource> enabled_sources,
                                  const EvaluationFacts& facts);

}  // namespace arborix::light
