// The single-precision per-sample transport over the packed records: the
// tolerance helpers, the box and triangle tests, ordered boundaries (BVH
// against a brute-force scan), layers applied once, the stack bound, and the
// records of whole samples.
#include "core/light/light_transport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/light/bvh.hpp"
#include "core/light/light_constants.hpp"
#include "tests/core/light/light_test_support.hpp"

namespace arborix::light {
namespace light_transport_test {

using testing::add_box;
using testing::add_sheet;
using testing::Optics;
using testing::triangle;

constexpr float tiny = std::numeric_limits<float>::denorm_min();

// The packed scene of a triangle list, with its BVH, or with one leaf over
// every triangle (a brute-force scan through the same code).
struct Packed {
    std::vector<Triangle> triangles;
    std::vector<BvhNode> nodes;
    std::vector<std::uint32_t> indices;

    explicit Packed(const std::vector<model_scene::SceneTriangle>& list, bool one_leaf = false) {
        triangles = pack_gpu_triangles(list, number_layers(list));
        Bvh bvh = build_bvh(list);
        if (one_leaf) {
            BvhBuildNode all = bvh.nodes.at(0);
            all.count = list.size();
            all.left = all.right = no_child_index;
            bvh.nodes = {all};
        }
        for (const auto& node : bvh.nodes) nodes.push_back(*flatten_bvh_node(node));
        for (const auto index : bvh.order) indices.push_back(static_cast<std::uint32_t>(index));
    }
    PackedScene scene() const { return {triangles, nodes, indices}; }
};

TEST(TransportTolerances, UlpsAndTies) {
    struct UlpCase {
        float value;
        float ulp;
    };
    const UlpCase ulps[] = {
        {0.0f, tiny},        {-0.0f, tiny},
        {1.0f, 0x1p-23f},    {-1.0f, 0x1p-23f},
        {1.5f, 0x1p-23f},    {2.0f, 0x1p-22f},
        {tiny, tiny},        {1e-40f, tiny},
        {0x1p100f, 0x1p77f}, {std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()}};
    for (const auto& c : ulps) EXPECT_EQ(f32_ulp(c.value), c.ulp) << c.value;

    struct TieCase {
        float l, r;
        bool tied;
    };
    const TieCase ties[] = {{1.0f, 1.0f + 8 * 0x1p-23f, true},
                            {1.0f, 1.0f + 9 * 0x1p-23f, false},
                            {1.0f + 9 * 0x1p-23f, 1.0f, false},
                            {0.0f, 8 * tiny, true},
                            {0.0f, 9 * tiny, false},
                            {-2.0f, -2.0f - 8 * 0x1p-22f, true}};
    for (const auto& c : ties) EXPECT_EQ(distances_tied(c.l, c.r), c.tied) << c.l << " " << c.r;

    // The largest coordinate of origin and vertices sets the tolerance.
    const Triangle t =
        pack_gpu_triangles(std::vector{triangle("o", 0, std::nullopt, {0, 0, 0}, {4, 0, 0}, {0, 1, 0})},
                           std::vector<std::uint32_t>{0})[0];
    EXPECT_EQ(origin_tolerance({0, 0, 0}, t), 8 * 0x1p-21f);
    EXPECT_EQ(origin_tolerance({0, 0, -16}, t), 8 * 0x1p-19f);
    const Triangle at_origin =
        pack_gpu_triangles(std::vector{triangle("o", 0, std::nullopt, {0, 0, 0}, {0, 0, 0}, {0, 0, 0})},
                           std::vector<std::uint32_t>{0})[0];
    EXPECT_EQ(origin_tolerance({0, 0, 0}, at_origin), 8 * tiny);
}

TEST(TransportIntersections, RayAgainstBox) {
    const Vec4f lo{0, 0, 0, 0}, hi{1, 1, 1, 0};
    struct Case {
        const char* name;
        Vec3f origin, direction;
        float limit;
        bool hit;
    };
    const float inf = unbounded_ray_length;
    const Case cases[] = {
        {"straight through", {0.5f, 0.5f, -1}, {0, 0, 1}, inf, true},
        {"axis-parallel outside the slab", {1.5f, 0.5f, -1}, {0, 0, 1}, inf, false},
        {"axis-parallel on the slab's face", {1.0f, 0.5f, -1}, {0, 0, 1}, inf, true},
        {"box behind the origin", {0.5f, 0.5f, 2}, {0, 0, 1}, inf, false},
        {"segment ends before the box", {0.5f, 0.5f, -1}, {0, 0, 1}, 0.5f, false},
        {"segment reaches the box", {0.5f, 0.5f, -1}, {0, 0, 1}, 1.0f, true},
        {"negative direction", {0.5f, 0.5f, 3}, {0, 0, -1}, inf, true},
        {"diagonal miss", {-1, 0.5f, 3.5f}, {0.7071068f, 0, -0.7071068f}, inf, false},
        {"diagonal hit", {-1, 0.5f, 1.5f}, {0.7071068f, 0, -0.7071068f}, inf, true},
        {"origin inside", {0.5f, 0.5f, 0.5f}, {0.6f, 0.8f, 0}, 0.01f, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ray_aabb(c.origin, c.direction, lo, hi, c.limit), c.hit) << c.name;
}

TEST(TransportIntersections, RayAgainstTriangle) {
    // The unit right triangle in z = 1, normal +z (front faces up).
    const Triangle t =
        pack_gpu_triangles(std::vector{triangle("o", 0, std::nullopt, {0, 0, 1}, {1, 0, 1}, {0, 1, 1})},
                           std::vector<std::uint32_t>{0})[0];
    const auto up = ray_triangle({0.25f, 0.25f, 0}, {0, 0, 1}, t);
    ASSERT_TRUE(up.valid);
    EXPECT_EQ(up.distance, 1.0f);
    EXPECT_EQ(up.facing, 1.0f);  // meets the back
    const auto down = ray_triangle({0.25f, 0.25f, 3}, {0, 0, -1}, t);
    ASSERT_TRUE(down.valid);
    EXPECT_EQ(down.distance, 2.0f);
    EXPECT_EQ(down.facing, -1.0f);  // meets the front

    struct Case {
        const char* name;
        Vec3f origin, direction;
        bool hit;
    };
    const Case cases[] = {
        {"on the hypotenuse", {0.5f, 0.5f, 0}, {0, 0, 1}, true},
        {"just inside the barycentric tolerance", {0.5f + 30 * 0x1p-23f, 0.5f, 0}, {0, 0, 1}, true},
        {"beyond the barycentric tolerance", {0.5f + 0x1p-10f, 0.5f, 0}, {0, 0, 1}, false},
        {"outside", {-0.1f, 0.5f, 0}, {0, 0, 1}, false},
        {"parallel", {0.25f, 0.25f, 0}, {1, 0, 0}, false},
        {"behind the origin", {0.25f, 0.25f, 2}, {0, 0, 1}, false},
        {"origin on the plane", {0.25f, 0.25f, 1}, {0, 0, 1}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ray_triangle(c.origin, c.direction, t).valid, c.hit) << c.name;
    EXPECT_EQ(ray_triangle({0.25f, 0.25f, 1}, {0, 0, 1}, t).distance, 0.0f);
}

TEST(TransportBoundaries, CursorAndPrecedence) {
    const Cursor none;
    EXPECT_TRUE(boundary_after_cursor(0.0f, 0, none));
    const Cursor at{2.0f, 3, true};
    EXPECT_FALSE(boundary_after_cursor(2.0f, 3, at));
    EXPECT_FALSE(boundary_after_cursor(2.0f, 2, at));
    EXPECT_TRUE(boundary_after_cursor(2.0f, 4, at));
    EXPECT_FALSE(boundary_after_cursor(1.5f, 9, at));
    EXPECT_TRUE(boundary_after_cursor(2.5f, 0, at));

    Boundary best;
    EXPECT_TRUE(boundary_precedes(9.0f, 9, 9, 0.0f, best));
    best = {2.0f, -0.5f, 4, 3, false, true, TransportStatus::Success};
    EXPECT_TRUE(boundary_precedes(1.0f, 9, 9, 0.0f, best));    // nearer
    EXPECT_FALSE(boundary_precedes(3.0f, 0, 0, 1.0f, best));   // farther
    EXPECT_TRUE(boundary_precedes(2.0f, 2, 9, 0.0f, best));    // tied, lower layer
    EXPECT_FALSE(boundary_precedes(2.0f, 4, 0, 1.0f, best));   // tied, higher layer
    EXPECT_TRUE(boundary_precedes(2.0f, 3, 9, 0.6f, best));    // same layer, more head-on
    EXPECT_FALSE(boundary_precedes(2.0f, 3, 0, 0.4f, best));   // same layer, less head-on
    EXPECT_TRUE(boundary_precedes(2.0f, 3, 1, 0.5f, best));    // equal |facing|, smaller index
    EXPECT_FALSE(boundary_precedes(2.0f, 3, 5, -0.5f, best));  // equal |facing|, larger index
}

TEST(TransportBoundaries, BvhFindsTheSameBoundariesAsAScanOfEveryTriangle) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const auto soup = testing::random_soup(seed, 300, 20);
        const Packed with_bvh(soup);
        const Packed scan(soup, true);
        std::mt19937 rng(seed + 100);
        std::uniform_real_distribution<float> u(-1.5f, 1.5f);
        std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(soup.size() - 1));
        int hits = 0;
        for (int ray = 0; ray < 300; ++ray) {
            const Vec3f origin{u(rng), u(rng), u(rng)};
            // Aimed at a random point of the soup's cube.
            Vec3f direction{u(rng) / 1.5f - origin[0], u(rng) / 1.5f - origin[1], u(rng) / 1.5f - origin[2]};
            const float l = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                      direction[2] * direction[2]);
            for (auto& d : direction) d /= l;
            const std::uint32_t source = ray % 3 == 0 ? pick(rng) : no_index_u32;
            const float limit = ray % 4 == 0 ? 1.0f : unbounded_ray_length;
            Cursor cursor;
            // Walk the whole ray boundary by boundary with both.
            for (int step = 0; step < 400; ++step) {
                const Boundary a = next_boundary(with_bvh.scene(), origin, direction, limit, source, cursor);
                const Boundary b = next_boundary(scan.scene(), origin, direction, limit, source, cursor);
                ASSERT_EQ(a.valid, b.valid);
                EXPECT_EQ(a.status, TransportStatus::Success);
                if (!a.valid) break;
                ++hits;
                EXPECT_EQ(a.triangle_index, b.triangle_index);
                EXPECT_EQ(a.distance, b.distance);
                cursor = {a.distance, a.layer_id, true};
            }
            const SurfacePath pa = surface_path(with_bvh.scene(), origin, direction, limit, source);
            const SurfacePath pb = surface_path(scan.scene(), origin, direction, limit, source);
            EXPECT_EQ(pa.throughput, pb.throughput);
            EXPECT_EQ(pa.interaction_count, pb.interaction_count);
        }
        EXPECT_GT(hits, 200) << "rays should meet the soup";
    }
}

// Paths through small scenes, upwards from below everything unless said.
TEST(TransportLayers, EachLayerAppliesOnce) {
    const Optics quarter{0.75f, 0.0f, 0.25f};
    const Optics half{0.5f, 0.0f, 0.5f};
    struct Case {
        const char* name;
        std::vector<model_scene::SceneTriangle> triangles;
        Vec3f origin, direction;
        float throughput;
        std::uint32_t interactions;
    };
    std::vector<Case> cases;
    {
        Case c{"closed box entered and left", {}, {0.3f, 0.6f, -1}, {0, 0, 1}, 0.25f, 1};
        add_box(c.triangles, "box", 0, 0, {0, 0, 0}, {1, 1, 1}, quarter);
        cases.push_back(c);
    }
    {
        Case c{"path starting inside a closed box", {}, {0.3f, 0.6f, 0.5f}, {0, 0, 1}, 0.25f, 1};
        add_box(c.triangles, "box", 0, 0, {0, 0, 0}, {1, 1, 1}, quarter);
        cases.push_back(c);
    }
    {
        // The diagonal shared by the box's faces: tied hits of one layer count once.
        Case c{"closed box through its face diagonals", {}, {0.5f, 0.5f, -1}, {0, 0, 1}, 0.25f, 1};
        add_box(c.triangles, "box", 0, 0, {0, 0, 0}, {1, 1, 1}, quarter);
        cases.push_back(c);
    }
    {
        Case c{"planar sheet through its diagonal", {}, {0.5f, 0.5f, -1}, {0, 0, 1}, 0.5f, 1};
        add_sheet(c.triangles, "sheet", 0, 0, 0, 0, 1, half);
        cases.push_back(c);
    }
    {
        Case c{"two sheets and a box", {}, {0.25f, 0.4f, -1}, {0, 0, 1}, 0.5f * 0.25f * 0.5f, 3};
        add_sheet(c.triangles, "a", 0, 0, 0, 0, 1, half);
        add_box(c.triangles, "b", 1, 0, {0, 0, 1}, {1, 1, 2}, quarter);
        add_sheet(c.triangles, "c", 2, 0, 0, 3, 1, half);
        cases.push_back(c);
    }
    {
        Case c{"an opaque layer ends the path", {}, {0.25f, 0.4f, -1}, {0, 0, 1}, 0.0f, 2};
        add_sheet(c.triangles, "a", 0, 0, 0, 0, 1, half);
        add_sheet(c.triangles, "b", 1, 0, 0, 1, 1, Optics{1, 0, 0});
        add_sheet(c.triangles, "c", 2, 0, 0, 2, 1, half);
        cases.push_back(c);
    }
    {
        // Coincident sheets of two objects at the same height both apply.
        Case c{"coincident sheets of two layers", {}, {0.25f, 0.4f, -1}, {0, 0, 1}, 0.25f * 0.5f, 2};
        add_sheet(c.triangles, "a", 0, 0, 0, 0, 1, quarter);
        add_sheet(c.triangles, "b", 1, 0, 0, 0, 1, half);
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        const Packed packed(c.triangles);
        const SurfacePath path =
            surface_path(packed.scene(), c.origin, c.direction, unbounded_ray_length, no_index_u32);
        EXPECT_EQ(path.status, TransportStatus::Success) << c.name;
        EXPECT_FLOAT_EQ(path.throughput, c.throughput) << c.name;
        EXPECT_EQ(path.interaction_count, c.interactions) << c.name;
    }
}

TEST(TransportLayers, AnExhaustedStackEndsWithStatusOne) {
    // A chain of interior nodes whose left children are leaves: every level
    // leaves one entry on the stack, so the interior node of level L is popped
    // with L entries below it and needs L + 2 <= 64.
    std::vector<model_scene::SceneTriangle> list;
    add_sheet(list, "a", 0, 0, 0, 0, 1);
    const Vec4f lo{-10, -10, -10, 0}, hi{10, 10, 10, 0};
    auto chain = [&](std::uint32_t levels) {
        Packed packed(list);
        packed.nodes.clear();
        for (std::uint32_t level = 0; level < levels; ++level) {
            packed.nodes.push_back({lo, hi, {0, 0, 2 * level + 1, 2 * level + 2}});
            packed.nodes.push_back({lo, hi, {0, 2, no_index_u32, no_index_u32}});
        }
        packed.nodes.push_back({lo, hi, {0, 2, no_index_u32, no_index_u32}});
        return packed;
    };
    const Packed fits = chain(63);
    const Boundary found = next_boundary(fits.scene(), {0.5f, 0.25f, -1}, {0, 0, 1}, unbounded_ray_length,
                                         no_index_u32, Cursor{});
    EXPECT_EQ(found.status, TransportStatus::Success);
    EXPECT_TRUE(found.valid);

    const Packed overflows = chain(64);
    const Boundary lost = next_boundary(overflows.scene(), {0.5f, 0.25f, -1}, {0, 0, 1}, unbounded_ray_length,
                                        no_index_u32, Cursor{});
    EXPECT_EQ(lost.status, TransportStatus::StackOverflow);

    // A sample whose path overflows stops with status 1 and what it had so far.
    const std::vector<Light> lights = pack_gpu_lights(std::vector{testing::beam({0, 0, -1}, 100)});
    const SurfaceSample on_sheet{{0.25f, 0.5f, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}};
    EXPECT_EQ(trace_sample(overflows.scene(), lights, on_sheet).status, (Vec4u{1, 0, 0, 0}));
}

TEST(TransportSamples, RecordsOfWholeSamples) {
    // A one-sided square facing up (z = 0) under a two-sided sheet (z = 1) of transmittance 0.5.
    std::vector<model_scene::SceneTriangle> list;
    list.push_back(triangle("floor", 0, 0, {0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0.5f, 0.25f, 0.25f}));
    list.push_back(triangle("floor", 0, 0, {0, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0.5f, 0.25f, 0.25f}));
    add_sheet(list, "roof", 1, 1, 1, 1, 1, Optics{0.5f, 0.0f, 0.5f});
    const Packed packed(list);
    const auto sun = testing::beam({0, 0, -1}, 100.0f, 0);
    const auto sky = testing::beam({0, 0, -1}, 40.0f, 1);
    const auto upwards = testing::beam({0, 0, 1}, 1000.0f, 0);
    const std::vector<Light> lights = pack_gpu_lights(std::vector{sun, sky, upwards});

    // Under the roof: both lights halved by the roof; the floor transmits, and
    // its continuation downwards meets nothing, so its transmitted light escapes.
    const SurfaceSample shaded{{1.6f, 1.4f, 0, 0}, {2.0f, 4.0f, 0, 0}, {0, 1, 0, 0}};
    const Contribution under = trace_sample(packed.scene(), lights, shaded);
    EXPECT_EQ(under.full_incident, (Vec4f{100.0f, 40.0f, 0.0f, 4.0f}));
    EXPECT_EQ(under.half_incident, (Vec4f{200.0f, 80.0f, 0.0f, 8.0f}));
    EXPECT_EQ(under.escaped, (Vec4f{25.0f, 10.0f, 0.0f, 0.0f}));
    EXPECT_EQ(under.status, (Vec4u{0, 2, 0, 0}));

    // In the open, with the half flag clear: nothing in the half lanes.
    const SurfaceSample open{{3.6f, 3.4f, 0, 0}, {2.0f, 0.0f, 0, 0}, {0, 0, 0, 0}};
    const Contribution lit = trace_sample(packed.scene(), lights, open);
    EXPECT_EQ(lit.full_incident, (Vec4f{200.0f, 80.0f, 0.0f, 4.0f}));
    EXPECT_EQ(lit.half_incident, (Vec4f{}));

    // The roof is two-sided: the upward beam reaches its underside with |cos| = 1
    // through the floor (entered through its front, 0.25), and its transmitted
    // part escapes upwards; what the roof lets down meets the floor.
    const SurfaceSample on_roof{{1.6f, 1.4f, 1, 0}, {1.0f, 1.0f, 0, 0}, {2, 1, 0, 0}};
    const Contribution roof = trace_sample(packed.scene(), lights, on_roof);
    EXPECT_EQ(roof.full_incident, (Vec4f{350.0f, 40.0f, 0.0f, 3.0f}));
    EXPECT_EQ(roof.escaped, (Vec4f{125.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(roof.status, (Vec4u{0, 3, 0, 0}));

    // No lights: all zero, no queries.
    EXPECT_EQ(trace_sample(packed.scene(), {}, shaded), Contribution{});

    // An opaque roof: nothing arrives, not even in the w lanes, and no query is made.
    std::vector<model_scene::SceneTriangle> opaque = list;
    opaque[2].transmittance = opaque[3].transmittance = 0.0f;
    opaque[2].absorptance = opaque[3].absorptance = 1.0f;
    const Packed dark(opaque);
    const Contribution blocked = trace_sample(dark.scene(), lights, shaded);
    EXPECT_EQ(blocked.full_incident, (Vec4f{}));
    EXPECT_EQ(blocked.status, (Vec4u{0, 0, 0, 0}));
}

}  // namespace
}  // namespace arborix::light
