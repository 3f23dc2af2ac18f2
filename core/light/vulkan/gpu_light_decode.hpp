// From the records the graphics device answers to per-triangle light sums,
// and the 32-bit index checks of what it is sent. The records are checked
// before they count: one per sample, every status 0, every lane finite.
//
// Pure functions, safe on any thread, linear in the records. Failures are
// texts; the solver reports them as "GPU light calculation failed: {}".
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/light/light_records.hpp"
#include "core/light/light_result_assembly.hpp"
#include "core/model_scene/placement.hpp"

namespace arborix::light::vulkan {

struct DecodedContributions {
    std::vector<TriangleAccumulator> full;   // one per triangle
    std::vector<TriangleAccumulator> half;   // one per triangle
    std::uint64_t boundary_query_count = 0;  // saturating sum
    bool geometry_reused = false;
};

// A BVH-ordered triangle index as the 32-bit record holds it.
std::expected<std::uint32_t, std::string> pack_bvh_triangle_index(std::uint64_t index);

// Adds one record's incident and escaped lanes, in double precision, to the
// triangle's accumulator: for lanes 0-2 incident, absorbed, transmitted,
// reflected and escaped, and lane 3 of the incident vector at the weighted
// cosine. A non-finite lane fails and adds nothing.
std::expected<void, std::string> accumulate_contribution(TriangleAccumulator& accumulator,
                                                         const Vec4f& incident, const Vec4f& escaped,
                                                         const model_scene::SceneTriangle& triangle);

// The full and half sums of every triangle from one record per sample, in
// sample order: a count other than the samples', a non-zero status or a
// non-finite lane fails with its message and the sample's position.
std::expected<DecodedContributions, std::string> decode_light_contributions(
    std::span<const model_scene::SceneTriangle> triangles, std::span<const SurfaceSample> samples,
    std::span<const Contribution> records, bool geometry_reused);

}  // namespace arborix::light::vulkan
