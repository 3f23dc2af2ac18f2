// Surface paths on the processor: BVH traversal against a scan of every
// triangle, the early-stopping queries against the whole path, agreement
// with the single-precision transport, the order and count of interactions
// through layered scenes, and the gap fraction of a random canopy of small
// black leaves against Beer's law.
#include "core/light/cpu/surface_path_cpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "core/light/cpu/sah_bvh.hpp"
#include "core/light/light_constants.hpp"
#include "core/light/light_transport.hpp"
#include "tests/core/light/light_test_support.hpp"

namespace arborix::light::cpu {
namespace surface_path_cpu_test {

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

// Every lane width of the tracer: each must give the same paths (on a
// processor without AVX2 the wider one runs as the narrower).
constexpr PathTracer::LaneWidth lane_widths[] = {PathTracer::LaneWidth::Four, PathTracer::LaneWidth::Eight};

const char* width_name(PathTracer::LaneWidth width) {
    return width == PathTracer::LaneWidth::Four ? "four lanes" : "eight lanes";
}

Vec3f unit(Vec3f v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

TEST(SurfacePathCpu, BvhTraversalEqualsAScanOfEveryTriangle) {
    for (const auto& [seed, hierarchy] :
         {std::pair{5u, Hierarchy::Median}, std::pair{6u, Hierarchy::Median},
          std::pair{5u, Hierarchy::SurfaceArea}, std::pair{7u, Hierarchy::SurfaceArea}}) {
        SCOPED_TRACE(hierarchy == Hierarchy::Median ? "median splits" : "surface-area splits");
        const auto soup = testing::random_soup(seed, 400, 24);
        const TraceScene with_bvh = prepared(soup, hierarchy);
        const TraceScene scan = prepared(soup, Hierarchy::OneLeaf);
        // The scan's one leaf is many blocks of four: with eight lanes, blocks
        // of one leaf share screens, and a leaf fills the batch of screened
        // blocks more than once.
        for (const PathTracer::LaneWidth width : lane_widths) {
            SCOPED_TRACE(width_name(width));
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> u(-1.5f, 1.5f);
            std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(soup.size() - 1));
            PathTracer tracer(width), scanner(width);
            CpuSurfacePath path, expected;
            std::size_t interactions = 0;
            for (int ray = 0; ray < 400; ++ray) {
                const Vec3f origin{u(rng), u(rng), u(rng)};
                const Vec3f direction =
                    unit({u(rng) / 1.5f - origin[0], u(rng) / 1.5f - origin[1], u(rng) / 1.5f - origin[2]});
                const std::uint32_t source = ray % 3 == 0 ? pick(rng) : no_source_triangle;
                const float limit = ray % 4 == 0 ? 1.0f : inf;
                scanner.trace(scan, origin, direction, limit, source, expected);
                tracer.trace(with_bvh, origin, direction, limit, source, path);
                ASSERT_EQ(path, expected) << "ray " << ray;
                interactions += path.interactions.size();
                // The early-stopping queries agree with the whole path.
                EXPECT_EQ(tracer.throughput(with_bvh, origin, direction, limit, source), expected.throughput);
                EXPECT_EQ(tracer.meets_nothing(with_bvh, origin, direction, limit, source),
                          expected.interactions.empty());
                EXPECT_EQ(scanner.meets_nothing(scan, origin, direction, limit, source),
                          expected.interactions.empty());
            }
            EXPECT_GT(interactions, 300u);
        }
    }
}

// Triangles a ray meets ahead of its origin, by the textbook Möller-Trumbore
// test in double precision, one triangle after another.
std::size_t brute_force_hit_count(const std::vector<model_scene::SceneTriangle>& triangles,
                                  const Vec3f& origin, const Vec3f& direction) {
    auto sub = [](const model_scene::Point3& l, const model_scene::Point3& r) {
        return std::array<double, 3>{double{l[0]} - r[0], double{l[1]} - r[1], double{l[2]} - r[2]};
    };
    auto cross = [](const std::array<double, 3>& l, const std::array<double, 3>& r) {
        return std::array<double, 3>{l[1] * r[2] - l[2] * r[1], l[2] * r[0] - l[0] * r[2],
                                     l[0] * r[1] - l[1] * r[0]};
    };
    auto dot = [](const std::array<double, 3>& l, const std::array<double, 3>& r) {
        return l[0] * r[0] + l[1] * r[1] + l[2] * r[2];
    };
    const std::array<double, 3> d{direction[0], direction[1], direction[2]};
    std::size_t hits = 0;
    for (const auto& t : triangles) {
        const auto e1 = sub(t.b, t.a), e2 = sub(t.c, t.a);
        const auto p = cross(d, e2);
        const double det = dot(e1, p);
        if (det == 0.0) continue;
        const auto s = sub({origin[0], origin[1], origin[2]}, t.a);
        const double u = dot(s, p) / det;
        const auto q = cross(s, e1);
        const double v = dot(d, q) / det;
        if (u < 0.0 || v < 0.0 || u + v > 1.0) continue;
        if (dot(e2, q) / det > 0.0) ++hits;
    }
    return hits;
}

TEST(SurfacePathCpu, HitCountsEqualABruteForceLoopOverEveryTriangle) {
    // Every triangle hit, whatever the scale and place of the scene: the
    // single-precision screen before the double test must keep each hit,
    // and beyond 2^39 it leaves the triangles and rays to the double test.
    // Rays start on a sphere around the soup and cross it, so that no hit
    // lies near an origin.
    struct Case {
        const char* name;
        double scale;
        double offset;
        // With a tilted triangle below everything, its corners beyond 2^40
        // (and so far enough below that its hits lie beyond the origin
        // tolerance its coordinates give, 8 ulps of 2^41).
        bool giant;
    };
    for (const Case& scene_case : {Case{"unit", 1.0, 0.0, false}, Case{"millimetres", 1e-3, 0.0, false},
                                   Case{"far from the origin", 1.0, 1000.0, false},
                                   Case{"beyond the screen's range", 0x1p30, 0x1p40, false},
                                   Case{"a giant triangle among small ones", 1.0, 0.0, true}}) {
        SCOPED_TRACE(scene_case.name);
        auto soup = testing::random_soup(11, 400, 24);
        auto place = [&](double x) { return static_cast<float>(scene_case.offset + scene_case.scale * x); };
        for (auto& t : soup)
            for (model_scene::Point3* vertex : {&t.a, &t.b, &t.c})
                for (int k = 0; k < 3; ++k) (*vertex)[k] = place((*vertex)[k]);
        if (scene_case.giant)
            soup.push_back(testing::triangle("giant", 9, std::nullopt, {-0x1p41f, -0x1p41f, -0x1p23f},
                                             {0x1p41f, -0x1p41f, -0x1p23f + 1024.0f},
                                             {0.0f, 0x1p41f, -0x1p23f - 1024.0f}));
        const TraceScene scene = prepared(soup);
        std::mt19937 rng(17);
        std::normal_distribution<double> gauss;
        std::uniform_real_distribution<double> target(-1.0, 1.0);
        PathTracer tracers[] = {PathTracer(lane_widths[0]), PathTracer(lane_widths[1])};
        CpuSurfacePath path;
        std::size_t total = 0;
        for (int ray = 0; ray < 600; ++ray) {
            double at[3] = {gauss(rng), gauss(rng), gauss(rng)};
            const double length = std::sqrt(at[0] * at[0] + at[1] * at[1] + at[2] * at[2]);
            const Vec3f origin{place(3.0 * at[0] / length), place(3.0 * at[1] / length),
                               place(3.0 * at[2] / length)};
            const Vec3f toward{place(target(rng)), place(target(rng)), place(target(rng))};
            const Vec3f direction =
                unit({toward[0] - origin[0], toward[1] - origin[1], toward[2] - origin[2]});
            const std::size_t expected = brute_force_hit_count(soup, origin, direction);
            for (PathTracer& tracer : tracers) {
                tracer.trace(scene, origin, direction, inf, no_source_triangle, path);
                ASSERT_EQ(tracer.last_hit_count(), expected)
                    << width_name(tracer.lane_width()) << ", ray " << ray;
            }
            total += expected;
        }
        EXPECT_GT(total, 1000u);
    }
}

TEST(SurfacePathCpu, RaysThroughTheSeamOfATiltedPlateAlwaysMeetIt) {
    // A tilted parallelogram split along its diagonal p0-p2, and rays aimed at
    // points of that diagonal from all sides. The point where a ray crosses
    // the plate lies within a few single-precision steps of the seam, inside
    // one of the two triangles, and the double test's tolerance (2^-46 of
    // the barycentric coordinates) far exceeds its own rounding: one of the
    // two is always hit, and the plate is one interaction. Here the
    // single-precision screen's rounding is largest against the answer, so a
    // screen that dropped a triangle on its own rounding would open a gap.
    // Builds with assertions also check, leaf by leaf, that the double test
    // on every triangle accepts exactly what it accepts after the screen.
    for (const double scale : {1.0, 1e-3, 1e3}) {
        SCOPED_TRACE(scale);
        std::mt19937 rng(29);
        std::normal_distribution<double> gauss;
        std::uniform_real_distribution<double> along(0.05, 0.95);
        PathTracer tracers[] = {PathTracer(lane_widths[0]), PathTracer(lane_widths[1])};
        CpuSurfacePath path;
        for (int plate = 0; plate < 40; ++plate) {
            auto point = [&](double spread) {
                return model_scene::Point3{static_cast<float>(scale * spread * gauss(rng)),
                                           static_cast<float>(scale * spread * gauss(rng)),
                                           static_cast<float>(scale * spread * gauss(rng))};
            };
            const model_scene::Point3 p0 = point(1.0), side1 = point(0.5), side2 = point(0.5);
            const model_scene::Point3 p1{p0[0] + side1[0], p0[1] + side1[1], p0[2] + side1[2]};
            const model_scene::Point3 p3{p0[0] + side2[0], p0[1] + side2[1], p0[2] + side2[2]};
            const model_scene::Point3 p2{p1[0] + side2[0], p1[1] + side2[1], p1[2] + side2[2]};
            const std::vector<model_scene::SceneTriangle> triangles{
                testing::triangle("plate", 0, std::nullopt, p0, p1, p2),
                testing::triangle("plate", 0, std::nullopt, p0, p2, p3)};
            const TraceScene scene = prepared(triangles);
            for (int ray = 0; ray < 50; ++ray) {
                const float s = static_cast<float>(along(rng));
                const Vec3f target{p0[0] + s * (p2[0] - p0[0]), p0[1] + s * (p2[1] - p0[1]),
                                   p0[2] + s * (p2[2] - p0[2])};
                const Vec3f way = unit({static_cast<float>(gauss(rng)), static_cast<float>(gauss(rng)),
                                        static_cast<float>(gauss(rng))});
                const auto back = static_cast<float>(3.0 * scale);
                const Vec3f origin{target[0] - back * way[0], target[1] - back * way[1],
                                   target[2] - back * way[2]};
                const Vec3f direction =
                    unit({target[0] - origin[0], target[1] - origin[1], target[2] - origin[2]});
                for (PathTracer& tracer : tracers) {
                    SCOPED_TRACE(width_name(tracer.lane_width()));
                    tracer.trace(scene, origin, direction, inf, no_source_triangle, path);
                    ASSERT_GE(tracer.last_hit_count(), 1u) << "plate " << plate << ", ray " << ray;
                    ASSERT_EQ(path.interactions.size(), 1u) << "plate " << plate << ", ray " << ray;
                }
            }
        }
    }
}

TEST(SurfacePathCpu, PlateInterceptsRaysWhereTheyCrossItsPlane) {
    // A plate [-50, 50]^2 at height 10 (two triangles split along x = y):
    // a ray from (x, y, 0) along the unit d crosses the plane after 10 / dz,
    // at (x, y) + 10 (dx, dy) / dz, and meets the plate when that point lies on it.
    std::vector<model_scene::SceneTriangle> plate;
    add_sheet(plate, "plate", 0, -50, -50, 10, 100);
    const TraceScene scene = prepared(plate);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> ground(-60.0f, 60.0f);
    std::uniform_real_distribution<float> tilt(-3.0f, 3.0f);
    PathTracer tracer;
    CpuSurfacePath path;
    int met = 0, missed = 0;
    for (int ray = 0; ray < 2000; ++ray) {
        const Vec3f origin{ground(rng), ground(rng), 0.0f};
        const Vec3f direction = unit({tilt(rng), tilt(rng), 1.0f});
        const double along = 10.0 / direction[2];
        const double x = origin[0] + along * direction[0], y = origin[1] + along * direction[1];
        const double border =
            std::min({std::fabs(std::fabs(x) - 50.0), std::fabs(std::fabs(y) - 50.0), std::fabs(x - y)});
        if (border < 1e-3) continue;  // a grazed edge: the cases below
        tracer.trace(scene, origin, direction, inf, no_source_triangle, path);
        if (std::fabs(x) < 50.0 && std::fabs(y) < 50.0) {
            ASSERT_EQ(path.interactions.size(), 1u) << "ray " << ray;
            EXPECT_NEAR(path.interactions[0].distance, along, 1e-12 * along);
            ++met;
        } else {
            EXPECT_TRUE(path.interactions.empty()) << "ray " << ray;
            ++missed;
        }
    }
    EXPECT_GT(met, 500);
    EXPECT_GT(missed, 500);

    // Straight up onto the edges and corners: the triangles that share the
    // point are all hit (and merge into one interaction); one single-precision
    // step outside the plate misses it.
    const float outside = std::nextafter(50.0f, 100.0f);
    const struct {
        float x, y;
        std::size_t hits;
    } points[] = {{0, 0, 2},     {20, 20, 2},  {50, 0, 1},   {0, -50, 1},     {-50, 10, 1},    {50, 50, 2},
                  {-50, -50, 2}, {50, -50, 1}, {-50, 50, 1}, {outside, 0, 0}, {0, -outside, 0}};
    for (const auto& point : points) {
        tracer.trace(scene, {point.x, point.y, 0.0f}, {0, 0, 1}, inf, no_source_triangle, path);
        EXPECT_EQ(tracer.last_hit_count(), point.hits) << point.x << ", " << point.y;
        EXPECT_EQ(path.interactions.size(), point.hits == 0 ? 0u : 1u) << point.x << ", " << point.y;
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
        EXPECT_EQ(trace_surface_path_cpu(empty, {0, 0, 0}, {0, 0, 1}, inf, no_source_triangle),
                  CpuSurfacePath{});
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
