// Surface paths on the processor: BVH traversal against a scan of every
// triangle, the early-stopping queries against the whole path, agreement
// with the single-precision transport, the order and count of interactions
// through layered scenes, and the gap fraction of a random canopy of small
// black leaves against Beer's law.
#include "core/light/cpu/surface_path_cpu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/light/cpu/sah_bvh.hpp"
#include "core/light/light_constants.hpp"
#include "core/light/light_transport.hpp"
#include "tests/core/light/light_test_support.hpp"

namespace arborix::light::cpu {
namespace {

using testing::add_box;
using testing::add_sheet;
using testing::Optics;

constexpr float inf = std::numeric_limits<float>::infinity();

// The hierarchies a trace scene can be made from; the paths must not depend on it.
enum class Hierarchy { Median, SurfaceArea, OneLeaf };

TraceScene prepared(const std::vector<model_scene::SceneTriangle>& triangles,
                    Hierarchy hierarchy = Hierarchy::SurfaceArea) {
    Bvh bvh = hierarchy == Hierarchy::SurfaceArea ? build_sah_bvh(triangles) : build_bvh(triangles);
    if (hierarchy == Hierarchy::OneLeaf && !bvh.nodes.empty()) {
        BvhBuildNode all = bvh.nodes[0];
        all.count = triangles.size();
        all.left = all.right = no_child_index;
        bvh.nodes = {all};
    }
    return TraceScene(triangles, number_layers(triangles), bvh);
}

Vec3f unit(Vec3f v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

TEST(SurfacePathCpu, BvhTraversalEqualsAScanOfEveryTriangle) {
    for (const auto [seed, hierarchy] : {std::pair{5u, Hierarchy::Median}, std::pair{6u, Hierarchy::Median},
                                         std::pair{5u, Hierarchy::SurfaceArea}, std::pair{7u, Hierarchy::SurfaceArea}}) {
        SCOPED_TRACE(hierarchy == Hierarchy::Median ? "median splits" : "surface-area splits");
        const auto soup = testing::random_soup(seed, 400, 24);
        const TraceScene with_bvh = prepared(soup, hierarchy);
        const TraceScene scan = prepared(soup, Hierarchy::OneLeaf);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1.5f, 1.5f);
        std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(soup.size() - 1));
        PathTracer tracer;
        CpuSurfacePath path;
        std::size_t interactions = 0;
        for (int ray = 0; ray < 400; ++ray) {
            const Vec3f origin{u(rng), u(rng), u(rng)};
            const Vec3f direction =
                unit({u(rng) / 1.5f - origin[0], u(rng) / 1.5f - origin[1], u(rng) / 1.5f - origin[2]});
            const std::uint32_t source = ray % 3 == 0 ? pick(rng) : no_source_triangle;
            const float limit = ray % 4 == 0 ? 1.0f : inf;
            const CpuSurfacePath expected = trace_surface_path_cpu(scan, origin, direction, limit, source);
            tracer.trace(with_bvh, origin, direction, limit, source, path);
            ASSERT_EQ(path, expected) << "ray " << ray;
            interactions += path.interactions.size();
            // The early-stopping queries agree with the whole path.
            EXPECT_EQ(tracer.throughput(with_bvh, origin, direction, limit, source), expected.throughput);
            EXPECT_EQ(tracer.meets_nothing(with_bvh, origin, direction, limit, source),
                      expected.interactions.empty());
        }
        EXPECT_GT(interactions, 300u);
    }
}

TEST(SurfacePathCpu, AgreesWithTheSinglePrecisionTransport) {
    // Two methods: every hit collected in double precision and ordered, against
    // boundaries found one after another in single precision. Random rays meet
    // no edge or tie, where the two may part by design.
    const auto soup = testing::random_soup(21, 400, 24);
    const TraceScene scene = prepared(soup);
    const auto packed = pack_gpu_triangles(soup, number_layers(soup));
    const Bvh bvh = build_bvh(soup);
    std::vector<BvhNode> nodes;
    for (const auto& node : bvh.nodes) nodes.push_back(*flatten_bvh_node(node));
    std::vector<std::uint32_t> indices(bvh.order.begin(), bvh.order.end());
    const PackedScene gpu{packed, nodes, indices};
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    int paths_with_layers = 0;
    for (int ray = 0; ray < 500; ++ray) {
        const Vec3f origin{u(rng), u(rng), u(rng)};
        const Vec3f direction =
            unit({u(rng) / 1.5f - origin[0], u(rng) / 1.5f - origin[1], u(rng) / 1.5f - origin[2]});
        const CpuSurfacePath cpu = trace_surface_path_cpu(scene, origin, direction, inf, no_source_triangle);
        const SurfacePath single = surface_path(gpu, origin, direction, unbounded_ray_length, no_index_u32);
        ASSERT_EQ(single.status, TransportStatus::Success);
        EXPECT_EQ(cpu.interactions.size(), single.interaction_count) << "ray " << ray;
        EXPECT_NEAR(cpu.throughput, single.throughput, 1e-6) << "ray " << ray;
        if (!cpu.interactions.empty()) ++paths_with_layers;
    }
    EXPECT_GT(paths_with_layers, 100);
}

TEST(SurfacePathCpu, InteractionsInOrderThroughLayeredScenes) {
    // Coincident and tied layers come out in the same order whichever hierarchy holds them.
    for (const Hierarchy hierarchy : {Hierarchy::Median, Hierarchy::SurfaceArea}) {
        SCOPED_TRACE(hierarchy == Hierarchy::Median ? "median splits" : "surface-area splits");
        const Optics quarter{0.75f, 0.0f, 0.25f};
        const Optics half{0.5f, 0.0f, 0.5f};
        std::vector<model_scene::SceneTriangle> triangles;
        add_sheet(triangles, "a", 0, 0, 0, 1, 1, half);                // triangles 0, 1 at z = 1
        add_box(triangles, "b", 1, 0, {0, 0, 2}, {1, 1, 3}, quarter);  // 2 .. 13
        add_box(triangles, "b", 1, 1, {0, 0, 4}, {1, 1, 5}, half);     // 14 .. 25
        add_sheet(triangles, "c", 2, 0, 0, 1, 1, quarter);             // 26, 27: coincident with a
        const TraceScene scene = prepared(triangles, hierarchy);

        // Up through everything from below: a and c at 1 in object order, the two
        // boxes entered once each through their bottom faces (triangles 2-3, 14-15).
        const CpuSurfacePath up =
            trace_surface_path_cpu(scene, {0.25f, 0.4f, 0}, {0, 0, 1}, inf, no_source_triangle);
        ASSERT_EQ(up.interactions.size(), 4u);
        EXPECT_EQ(up.interactions[0], (Interaction{0, std::nullopt, 1.0, 1}));
        EXPECT_EQ(up.interactions[1], (Interaction{2, std::nullopt, 1.0, 27}));
        EXPECT_EQ(up.interactions[2].object_index, 1u);
        EXPECT_EQ(up.interactions[2].component, 0u);
        EXPECT_EQ(up.interactions[2].distance, 2.0);
        EXPECT_EQ(up.interactions[3].component, 1u);
        EXPECT_EQ(up.interactions[3].distance, 4.0);
        EXPECT_EQ(up.throughput, 0.5 * 0.25 * 0.25 * 0.5);

        // From inside the first box: its exit face, then the second box on entry.
        const CpuSurfacePath inside =
            trace_surface_path_cpu(scene, {0.25f, 0.4f, 2.5f}, {0, 0, 1}, inf, no_source_triangle);
        ASSERT_EQ(inside.interactions.size(), 2u);
        EXPECT_EQ(inside.interactions[0].distance, 0.5);
        EXPECT_EQ(inside.interactions[1].distance, 1.5);
        EXPECT_EQ(inside.throughput, 0.25 * 0.5);

        // Through the face diagonals of both boxes and the sheets' diagonals: tied
        // hits of one layer merge, so the count stays four.
        const CpuSurfacePath diagonal =
            trace_surface_path_cpu(scene, {0.5f, 0.5f, 0}, {0, 0, 1}, inf, no_source_triangle);
        EXPECT_EQ(diagonal.interactions.size(), 4u);

        // A segment that ends between the layers.
        const CpuSurfacePath short_segment =
            trace_surface_path_cpu(scene, {0.25f, 0.4f, 0}, {0, 0, 1}, 3.5f, no_source_triangle);
        EXPECT_EQ(short_segment.interactions.size(), 3u);

        // The source triangle is never hit, and the coincident sheet c lies within
        // the origin tolerance: from sheet a's triangle 1 up, only the boxes.
        const CpuSurfacePath from_a = trace_surface_path_cpu(scene, {0.25f, 0.4f, 1}, {0, 0, 1}, inf, 1);
        ASSERT_EQ(from_a.interactions.size(), 2u);
        EXPECT_EQ(from_a.interactions[0].distance, 1.0);

        // An opaque layer stops the list at itself.
        auto opaque = triangles;
        for (std::size_t i = 2; i < 14; ++i) opaque[i].transmittance = 0.0f;
        const TraceScene blocked = prepared(opaque, hierarchy);
        const CpuSurfacePath stopped =
            trace_surface_path_cpu(blocked, {0.25f, 0.4f, 0}, {0, 0, 1}, inf, no_source_triangle);
        EXPECT_EQ(stopped.interactions.size(), 3u);
        EXPECT_EQ(stopped.throughput, 0.0);

        // Nothing to trace.
        const TraceScene empty = prepared({}, hierarchy);
        EXPECT_EQ(trace_surface_path_cpu(empty, {0, 0, 0}, {0, 0, 1}, inf, no_source_triangle), CpuSurfacePath{});
    }
}

TEST(SurfacePathCpu, GapFractionOfRandomBlackLeavesFollowsBeersLaw) {
    // 10,000 black square leaves of side 0.1 m in the slab [-5, 5]^2 x [1, 2]
    // (leaf area index 1), with normals uniform on the sphere (spherical leaf
    // angles: mean projection G = 0.5 in every direction). Rays go up from
    // ground points in the central [-2.5, 2.5]^2, so that even at 50 degrees
    // they leave the slab through its top. A ray passes a leaf with
    // probability p = s^2 G / (A cos θ), so the gap fraction is
    // (1 - p)^N = exp(-G LAI / cos θ) to within N p^2 (about 1e-4).
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> across(-5.0f, 5.0f);
    std::uniform_real_distribution<float> height(1.0f, 2.0f);
    std::uniform_real_distribution<double> unit_interval(0.0, 1.0);
    const float side = 0.1f;
    const int leaves = 10000;
    std::vector<model_scene::SceneTriangle> canopy;
    canopy.reserve(2 * leaves);
    for (int i = 0; i < leaves; ++i) {
        const double cos_polar = 2.0 * unit_interval(rng) - 1.0;
        const double azimuth = 2.0 * M_PI * unit_interval(rng);
        const double sin_polar = std::sqrt(1.0 - cos_polar * cos_polar);
        const double n[3] = {sin_polar * std::cos(azimuth), sin_polar * std::sin(azimuth), cos_polar};
        // Two unit vectors across the leaf, turned by a random angle about n.
        const double helper[3] = {std::fabs(n[0]) < 0.9 ? 1.0 : 0.0, std::fabs(n[0]) < 0.9 ? 0.0 : 1.0, 0.0};
        double t1[3] = {helper[1] * n[2] - helper[2] * n[1], helper[2] * n[0] - helper[0] * n[2],
                        helper[0] * n[1] - helper[1] * n[0]};
        const double l1 = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
        for (double& x : t1) x /= l1;
        const double t2[3] = {n[1] * t1[2] - n[2] * t1[1], n[2] * t1[0] - n[0] * t1[2],
                              n[0] * t1[1] - n[1] * t1[0]};
        const double turn = 2.0 * M_PI * unit_interval(rng);
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = 0.5 * side * (std::cos(turn) * t1[k] + std::sin(turn) * t2[k]);
            e2[k] = 0.5 * side * (-std::sin(turn) * t1[k] + std::cos(turn) * t2[k]);
        }
        const double centre[3] = {across(rng), across(rng), height(rng)};
        model_scene::Point3 corner[4];
        const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 3; ++k)
                corner[c][k] = static_cast<float>(centre[k] + signs[c][0] * e1[k] + signs[c][1] * e2[k]);
        const auto object = static_cast<std::uint32_t>(i);
        const Optics black{1.0f, 0.0f, 0.0f};
        canopy.push_back(
            testing::triangle("leaf", object, std::nullopt, corner[0], corner[1], corner[2], black));
        canopy.push_back(
            testing::triangle("leaf", object, std::nullopt, corner[0], corner[2], corner[3], black));
    }
    const TraceScene scene = prepared(canopy);
    PathTracer tracer;
    std::uniform_real_distribution<float> ground(-2.5f, 2.5f);
    for (const double zenith_degrees : {0.0, 30.0, 50.0}) {
        const double zenith = zenith_degrees * M_PI / 180.0;
        const Vec3f toward_sun{static_cast<float>(-std::sin(zenith)), 0.0f,
                               static_cast<float>(std::cos(zenith))};
        const int rays = 4000;
        int open = 0;
        for (int r = 0; r < rays; ++r) {
            const Vec3f origin{ground(rng), ground(rng), 0.0f};
            if (tracer.throughput(scene, origin, toward_sun, inf, no_source_triangle) > 0.0) ++open;
        }
        const double gap = static_cast<double>(open) / rays;
        const double expected = std::exp(-0.5 * 1.0 / std::cos(zenith));
        // One canopy and 4,000 rays: the rays' binomial spread (sd about 0.008)
        // plus the canopy's own variation (shadows about one leaf wide, some
        // 2,500 independent cells under the ground area) give a standard
        // deviation near 0.012; 0.04 is more than three of them.
        EXPECT_NEAR(gap, expected, 0.04) << "zenith " << zenith_degrees;
    }
}

}  // namespace
}  // namespace arborix::light::cpu
