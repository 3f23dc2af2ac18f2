#include "core/light/vulkan/gpu_light_decode.hpp"

#include <fmt/core.h>

#include <cmath>
#include <limits>

#include "core/light/light_constants.hpp"

namespace arborix::light::vulkan {

namespace {

std::string_view status_text(std::uint32_t code) {
    switch (static_cast<TransportStatus>(code)) {
        case TransportStatus::StackOverflow:
            return "BVH traversal stack overflow";
        case TransportStatus::TriangleBoundExceeded:
            return "ordered SurfaceLayer traversal exceeded the triangle bound";
        case TransportStatus::CutShort:
            return "the graphics device cut the trace short (its loop limit was reached with one light per dispatch)";
        default:
            return "unknown traversal failure";
    }
}

bool all_finite(const Vec4f& lanes) {
    for (const float lane : lanes)
        if (!std::isfinite(lane)) return false;
    return true;
}

std::uint64_t saturating_add(std::uint64_t total, std::uint64_t value) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
    return value > room ? std::numeric_limits<std::uint64_t>::max() : total + value;
}

}  // namespace

std::expected<std::uint32_t, std::string> pack_bvh_triangle_index(std::uint64_t index) {
    if (index > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string("BVH triangle index exceeds u32"));
    return static_cast<std::uint32_t>(index);
}

std::expected<void, std::string> accumulate_contribution(TriangleAccumulator& accumulator,
                                                         const Vec4f& incident, const Vec4f& escaped,
                                                         const model_scene::SceneTriangle& triangle) {
    if (!all_finite(incident) || !all_finite(escaped))
        return std::unexpected(std::string("GPU light contribution contained a non-finite value"));
    const double absorptance = triangle.absorptance;
    const double reflectance = triangle.reflectance;
    const double transmittance = triangle.transmittance;
    for (std::size_t lane = 0; lane < light_lane_count; ++lane) {
        const double value = incident[lane];
        const std::size_t base = 5 * lane;
        accumulator[base] += value;
        accumulator[base + 1] += absorptance * value;
        accumulator[base + 2] += transmittance * value;
        accumulator[base + 3] += reflectance * value;
        accumulator[base + 4] += static_cast<double>(escaped[lane]);
    }
    accumulator[weighted_cosine_index] += static_cast<double>(incident[3]);
    return {};
}

std::expected<DecodedContributions, std::string> decode_light_contributions(
    std::span<const model_scene::SceneTriangle> triangles, std::span<const SurfaceSample> samples,
    std::span<const Contribution> records, bool geometry_reused) {
    if (records.size() != samples.size())
        return std::unexpected(fmt::format("GPU returned {} sample contributions for {} samples",
                                           records.size(), samples.size()));
    DecodedContributions decoded;
    decoded.full.assign(triangles.size(), TriangleAccumulator{});
    decoded.half.assign(triangles.size(), TriangleAccumulator{});
    decoded.geometry_reused = geometry_reused;
    const Vec4f nothing_escaped{};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Contribution& record = records[i];
        if (record.status[0] != 0)
            return std::unexpected(fmt::format("{} at surface sample {}", status_text(record.status[0]), i));
        const std::uint32_t triangle = samples[i].indices[0];
        // The sampler only hands out samples on the evaluation's triangles.
        if (triangle >= triangles.size())
            return std::unexpected(
                fmt::format("surface sample {} lies on triangle {} of {}", i, triangle, triangles.size()));
        if (auto added = accumulate_contribution(decoded.full[triangle], record.full_incident, record.escaped,
                                                 triangles[triangle]);
            !added)
            return std::unexpected(added.error());
        if (auto added = accumulate_contribution(decoded.half[triangle], record.half_incident,
                                                 nothing_escaped, triangles[triangle]);
            !added)
            return std::unexpected(added.error());
        decoded.boundary_query_count = saturating_add(decoded.boundary_query_count, record.status[1]);
    }
    return decoded;
}

}  // namespace arborix::light::vulkan
