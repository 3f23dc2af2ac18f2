/*
 * Checks the mesh topology analysis, which turns a vertex and an index array into either a report
 * on closed components or one error text. The small builders make a cube, join two meshes or
 * reverse the winding, and the tests damage such meshes in one chosen way. Tests of valid meshes
 * read the report itself, while tests of faults mostly compare the single string from
 * analysis_message. The last test calls the geometric predicates directly. The tests share
 * constants and helpers but no mutable state, so they can run in any order.
 */
#include "core/model_scene/topology.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "scene_test_support.hpp"

namespace arborix::model_scene {
namespace topology_test {

using namespace testing;
using Mesh = GeneratedMesh;

// Reduces an analysis to one string, so a test can compare success and failure alike: "closed" for
// a report, otherwise the error text unchanged.
std::string analysis_message(const Mesh& mesh) {
    auto result = analyze_mesh_topology("obj", mesh.vertices, mesh.indices);
    return result ? "closed" : result.error();
}

// "<prefix><i> and <j>" -> (i, j); none when the message has another form.
std::optional<std::pair<int, int>> triangle_pair(const std::string& message, const std::string& prefix) {
    if (message.rfind(prefix, 0) != 0) return std::nullopt;
    int i = -1, j = -1;
    char tail = 0;
    // The trailing %c is there to fail: sscanf returns 2 when the text ends after the second
    // number, but 3 when anything follows, so "3 and 12" passes and "3 and 12x" does not.
    if (std::sscanf(message.c_str() + prefix.size(), "%d and %d%c", &i, &j, &tail) != 2) return std::nullopt;
    return std::pair{i, j};
}

const std::string kBetween = "mesh has intersection between connected components between triangles ";
const std::string kSelf = "mesh has self-intersection between triangles ";

Mesh cube(float x0 = 0, float y0 = 0, float z0 = 0, float size = 1) {
    return {unit_cube_vertices(x0, y0, z0, size), unit_cube_indices()};
}

// Appends the second mesh, its indices shifted past the first's vertices.
Mesh join(Mesh a, const Mesh& b) {
    // Must be read before the insert below, which changes the vertex count. Joining two cubes
    // gives 8, so index 0 of the second becomes 8.
    const auto offset = static_cast<std::uint32_t>(a.vertices.size());
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (auto i : b.indices) a.indices.push_back(i + offset);
    return a;
}

// Exchanging two corners of each triangle reverses its winding but keeps its first vertex and the
// triangle order. Flipping twice therefore restores the mesh exactly.
Mesh flipped(Mesh mesh) {
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
    return mesh;
}

TEST(MeshTopology, TetrahedronVolumeAndWinding) {
    // Edges (2,0,0), (1,3,0), (0,1,4) from (1,1,1): the parallelepiped has volume 24.
    const Mesh tetra{{{1, 1, 1}, {3, 1, 1}, {2, 4, 1}, {1, 2, 5}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
    auto result = analyze_mesh_topology("tetra", tetra.vertices, tetra.indices);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->object_path, "tetra");
    EXPECT_EQ(result->vertex_count, 4u);
    EXPECT_EQ(result->triangle_count, 4u);
    EXPECT_EQ(result->connected_component_count, 1u);
    ASSERT_EQ(result->components.size(), 1u);
    // The volume is compared with itself here, so this equality only tests the index, the counts
    // and the winding flag. The rounded volume gets its own tolerance on the next check.
    EXPECT_EQ(result->components[0],
              (MeshComponentReport{0, 4, 4, result->components[0].enclosed_volume, false}));
    EXPECT_NEAR(result->components[0].enclosed_volume, 24.0 / 6.0, 1e-12);
    EXPECT_EQ(result->triangles[0], (TopologyTriangle{0, 2, 1, 0}));

    auto inward = analyze_mesh_topology("tetra", tetra.vertices, flipped(tetra).indices);
    ASSERT_TRUE(inward.has_value()) << inward.error();
    EXPECT_TRUE(inward->components[0].winding_reversed);
    EXPECT_NEAR(inward->components[0].enclosed_volume, 4.0, 1e-12);
    // The output winds outward again: b and c of the flipped input exchanged.
    EXPECT_EQ(inward->triangles, result->triangles);
}

TEST(MeshTopology, CubesAndComponents) {
    auto single = analyze_mesh_topology("cube", cube().vertices, cube().indices);
    ASSERT_TRUE(single.has_value()) << single.error();
    EXPECT_DOUBLE_EQ(single->components[0].enclosed_volume, 1.0);

    // A vertex used by no triangle is no fault: it counts towards the mesh total of 9 but belongs
    // to no component, which keeps its 8.
    Mesh with_spare = cube();
    with_spare.vertices.push_back({5, 5, 5});
    auto spare = analyze_mesh_topology("cube", with_spare.vertices, with_spare.indices);
    ASSERT_TRUE(spare.has_value()) << spare.error();
    EXPECT_EQ(spare->vertex_count, 9u);
    EXPECT_EQ(spare->components[0].vertex_count, 8u);

    // The second cube's triangles come first, so it becomes component 0.
    Mesh two = join(cube(3, 0, 0, 2), cube());
    auto pair = analyze_mesh_topology("two", two.vertices, two.indices);
    ASSERT_TRUE(pair.has_value()) << pair.error();
    ASSERT_EQ(pair->connected_component_count, 2u);
    EXPECT_DOUBLE_EQ(pair->components[0].enclosed_volume, 8.0);
    EXPECT_DOUBLE_EQ(pair->components[1].enclosed_volume, 1.0);
    EXPECT_EQ(pair->triangles[0].component, 0u);
    EXPECT_EQ(pair->triangles[12].component, 1u);
    EXPECT_EQ(pair->components[1].vertex_count, 8u);
}

TEST(MeshTopology, NestedAndTouchingShells) {
    const std::string nested = "mesh connected components 0 and 1 are nested or overlapping";
    // The inner cube spans 1 to 2 inside 0 to 3, so no triangles meet and only a containment test
    // can find the fault. Both orders give the same text because the pair is named from the lower
    // index.
    EXPECT_EQ(analysis_message(join(cube(0, 0, 0, 3), cube(1, 1, 1))), nested);
    EXPECT_EQ(analysis_message(join(cube(1, 1, 1), cube(0, 0, 0, 3))), nested);
    // Inner shell wound inward (a hollow body) is nested all the same.
    EXPECT_EQ(analysis_message(join(cube(0, 0, 0, 3), flipped(cube(1, 1, 1)))), nested);

    // Sharing one corner point, as separate vertices or as one shared index.
    for (const Mesh& mesh : {join(cube(), cube(1, 1, 1)), [] {
                                 // Builds the shared-index form: vertex 0 of the second cube is
                                 // left out and replaced by vertex 7 of the first, the same
                                 // corner. The others move up by 7, so index 1 becomes 8, the
                                 // first appended vertex. The expected text shows that one common
                                 // vertex does not merge two shells into one component.
                                 Mesh m = cube();
                                 Mesh other = cube(1, 1, 1);
                                 m.vertices.insert(m.vertices.end(), other.vertices.begin() + 1,
                                                   other.vertices.end());
                                 for (auto i : other.indices) m.indices.push_back(i == 0 ? 7 : i + 7);
                                 return m;
                             }()}) {
        // Triangle 3 (top face of the first cube, through the corner) meets
        // triangle 12 (bottom face of the second) first in the sweep.
        EXPECT_EQ(analysis_message(mesh), kBetween + "3 and 12");
    }
    // Two shells that cross each other.
    EXPECT_TRUE(triangle_pair(analysis_message(join(cube(), cube(0.5f, 0.25f, 0.25f))), kBetween));
}

TEST(MeshTopology, ManyShells) {
    // A 20 x 20 field of separate cubes; then one small cube inside the last.
    Mesh field = cube();
    // Cube k stands in column k % 20 and row k / 20 at a pitch of 2, which leaves gaps of 1
    // between unit cubes. The last one, k = 399, starts at (38, 38, 0).
    for (int k = 1; k < 400; ++k) field = join(std::move(field), cube(2.0f * (k % 20), 2.0f * (k / 20), 0));
    auto result = analyze_mesh_topology("field", field.vertices, field.indices);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->connected_component_count, 400u);
    EXPECT_EQ(result->components[399].component_index, 399u);
    EXPECT_EQ(analysis_message(join(field, cube(38.25f, 38.25f, 0.25f, 0.5f))),
              "mesh connected components 399 and 400 are nested or overlapping");
}

TEST(MeshTopology, SelfIntersectingSurface) {
    // Pull the corner (1, 1, 1) of a cube down through its bottom face.
    Mesh folded = cube();
    // Only the position changes, so every edge still has its two triangles and the edge checks
    // pass. The fault lies in the geometry alone, within a single component.
    folded.vertices[7] = {0.5f, 0.5f, -1.0f};
    EXPECT_TRUE(triangle_pair(analysis_message(folded), kSelf)) << analysis_message(folded);
}

TEST(MeshTopology, ManifoldAndWindingFaults) {
    Mesh one_flipped = cube();
    // Neighbouring triangles must run along their common edge in opposite directions. Reversing
    // triangle 0 alone makes it run along (0, 1) the same way as triangle 4.
    std::swap(one_flipped.indices[1], one_flipped.indices[2]);
    EXPECT_EQ(analysis_message(one_flipped),
              "mesh has inconsistent winding across edge (0, 1) between triangles 0 and 4");

    Mesh open = cube();
    // Removes six indices, which are triangles 2 and 3. Later triangles move down by two, so
    // triangle 3 in the message is number 5 of the whole cube.
    open.indices.erase(open.indices.begin() + 6, open.indices.begin() + 12);  // no top face
    EXPECT_EQ(analysis_message(open), "mesh has boundary edge (4, 5) incident to triangle 3");

    Mesh fin = cube();
    fin.vertices.push_back({0.5f, -1, 0});
    // Edge (0, 1) already has two triangles and gets a third. The fin's other two edges have just
    // one each, so the expected text also fixes which fault is reported.
    fin.indices.insert(fin.indices.end(), {0, 1, 8});
    EXPECT_EQ(analysis_message(fin), "mesh has non-manifold edge (0, 1) incident to 3 triangles");
}

TEST(MeshTopology, InputAndTriangleChecks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Mesh with_nan = cube();
    with_nan.vertices[3][1] = nan;
    Mesh out_of_range = cube();
    out_of_range.indices[5] = 8;
    Mesh duplicate = cube();
    duplicate.indices.insert(duplicate.indices.end(), {0, 2, 1});
    Mesh reversed_duplicate = cube();
    // The same three vertices in the opposite winding still count as a duplicate, and the message
    // lists them in ascending order whichever way the triangle was given.
    reversed_duplicate.indices.insert(reversed_duplicate.indices.end(), {1, 2, 0});
    Mesh repeated = cube();
    repeated.indices.insert(repeated.indices.end(), {3, 3, 5});
    Mesh collinear = cube();
    // These points advance by (1, 1, 1) and lie on one line, so the triangle has three distinct
    // indices but no area. Its edges are unshared too, yet the area fault must be the one
    // reported.
    collinear.vertices.insert(collinear.vertices.end(), {{0, 0, 5}, {1, 1, 6}, {2, 2, 7}});
    collinear.indices.insert(collinear.indices.end(), {8, 9, 10});

    // The first three cases share one text: no indices, no vertices, and an index count of 4,
    // which is not a multiple of three.
    const std::pair<Mesh, const char*> cases[] = {
        {Mesh{cube().vertices, {}}, "mesh must contain indexed triangles"},
        {Mesh{{}, {0, 1, 2}}, "mesh must contain indexed triangles"},
        {Mesh{cube().vertices, {0, 1, 2, 3}}, "mesh must contain indexed triangles"},
        {with_nan, "mesh vertices must be finite"},
        {out_of_range, "mesh index is outside the vertex array"},
        {duplicate, "mesh contains duplicated triangle 12 with vertex indices [0, 1, 2]"},
        {reversed_duplicate, "mesh contains duplicated triangle 12 with vertex indices [0, 1, 2]"},
        {repeated, "mesh triangle 12 has repeated vertex indices [3, 3, 5]"},
        {collinear, "mesh triangle 12 has zero area"},
    };
    for (const auto& [mesh, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(analysis_message(mesh), message);
    }
}

TEST(MeshTopology, GeneratedTorusIsClosedWithItsVolume) {
    const Mesh torus = torus_mesh(96, 48);
    auto result = analyze_mesh_topology("torus", torus.vertices, torus.indices);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->triangle_count, 2u * 96 * 48);
    EXPECT_FALSE(result->components[0].winding_reversed);
    // 2 pi^2 R r^2, approached from below by the inscribed facets.
    const double exact = 2 * std::numbers::pi * std::numbers::pi * 2.0 * 0.25;
    EXPECT_LT(result->components[0].enclosed_volume, exact);
    EXPECT_GT(result->components[0].enclosed_volume, 0.99 * exact);
    // Flattened to a double-sided sheet (all z = 0) it encloses nothing and
    // folds through itself.
    Mesh flat = torus;
    for (auto& v : flat.vertices) v[2] = 0;
    // Any error text will do, since flattening can break several rules at once.
    EXPECT_NE(analysis_message(flat), "closed");
}

TEST(MeshTopology, Predicates) {
    using namespace topology_detail;
    // The tolerance is a number of floating-point steps at the magnitude of the value: the sign is
    // ignored, zero uses the smallest denormal as its step, and NaN gives infinity.
    EXPECT_EQ(ulp_tolerance(1.0, 1), std::numeric_limits<double>::epsilon());
    EXPECT_EQ(ulp_tolerance(-1.0, 8), 8 * std::numeric_limits<double>::epsilon());
    EXPECT_EQ(ulp_tolerance(0.0, 16), 16 * std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(ulp_tolerance(std::nan(""), 8), std::numeric_limits<double>::infinity());

    const Box unit{{0, 0, 0}, {1, 1, 1}};
    // Touching boxes overlap, and so do boxes a few rounding steps apart: 4e-16 is about two steps
    // at 1, whereas 1e-14 is about 45 and counts as a gap. A gap on a single axis, as on z in the
    // last case, is enough to separate them.
    EXPECT_TRUE(boxes_overlap(unit, Box{{1, 0, 0}, {2, 1, 1}}));
    EXPECT_TRUE(boxes_overlap(unit, Box{{1 + 4e-16, 0, 0}, {2, 1, 1}}));
    EXPECT_FALSE(boxes_overlap(unit, Box{{1 + 1e-14, 0, 0}, {2, 1, 1}}));
    EXPECT_FALSE(boxes_overlap(unit, Box{{0, 0, -3}, {1, 1, -2}}));

    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    EXPECT_TRUE(segment_hits_triangle({0.2, 0.2, -1}, {0.2, 0.2, 1}, a, b, c));
    EXPECT_TRUE(segment_hits_triangle({0.2, 0.2, 0}, {0.2, 0.2, 1}, a, b, c));   // end on the triangle
    // The point (0.5, 0.5) lies on x + y = 1, and the edge counts as a hit; at (0.6, 0.6) the sum
    // is 1.2 and the segment misses.
    EXPECT_TRUE(segment_hits_triangle({0.5, 0.5, -1}, {0.5, 0.5, 1}, a, b, c));  // through the hypotenuse
    EXPECT_FALSE(segment_hits_triangle({0.6, 0.6, -1}, {0.6, 0.6, 1}, a, b, c));
    EXPECT_FALSE(segment_hits_triangle({0.2, 0.2, 0.1}, {0.2, 0.2, 1}, a, b, c));
    // This segment does cross the triangle, but within its plane, where there is no single
    // piercing point. Callers must handle coplanar contact separately.
    EXPECT_FALSE(segment_hits_triangle({-1, 0.2, 0}, {2, 0.2, 0}, a, b, c));  // in the plane: parallel

    const Vec2 v0{0, 0}, v1{1, 0}, v2{0, 1};
    EXPECT_TRUE(point_strictly_inside_triangle_2d({0.25, 0.25}, v0, v1, v2));
    // Exchanging two corners must not change the answer. Unlike the segment test, this one
    // excludes the border, as the three points on an edge or corner show.
    EXPECT_TRUE(point_strictly_inside_triangle_2d({0.25, 0.25}, v0, v2, v1));
    EXPECT_FALSE(point_strictly_inside_triangle_2d({0.5, 0.5}, v0, v1, v2));
    EXPECT_FALSE(point_strictly_inside_triangle_2d({0, 0}, v0, v1, v2));
    EXPECT_FALSE(point_strictly_inside_triangle_2d({0.5, 0}, v0, v1, v2));

    std::vector<std::array<Vec3, 3>> triangles;
    const Mesh box = cube();
    for (std::size_t t = 0; t < box.indices.size(); t += 3) {
        std::array<Vec3, 3> tri;
        for (int k = 0; k < 3; ++k) {
            const auto& p = box.vertices[box.indices[t + k]];
            tri[k] = {p[0], p[1], p[2]};
        }
        triangles.push_back(tri);
    }
    EXPECT_TRUE(point_inside_closed_surface({0.5, 0.5, 0.5}, triangles));
    // Only 0.01 away from two faces, so a coarse tolerance would put this point outside.
    EXPECT_TRUE(point_inside_closed_surface({0.01, 0.99, 0.3}, triangles));
    EXPECT_FALSE(point_inside_closed_surface({1.5, 0.5, 0.5}, triangles));
    EXPECT_FALSE(point_inside_closed_surface({-3, 7, 2}, triangles));
}

}  // namespace
}  // namespace arborix::model_scene
