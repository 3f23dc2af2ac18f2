#include "core/model_scene/object_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "scene_test_support.hpp"

namespace arborix::model_scene {
namespace object_mesh_test {

using namespace testing;

struct Measure {
    double area = 0;
    double volume = 0;
};

// Area and enclosed volume of a triangle list, in double precision.
Measure measure(const std::vector<Triangle>& triangles) {
    Measure m;
    for (const auto& t : triangles) {
        const double ax = t.a[0], ay = t.a[1], az = t.a[2];
        const double ux = t.b[0] - ax, uy = t.b[1] - ay, uz = t.b[2] - az;
        const double vx = t.c[0] - ax, vy = t.c[1] - ay, vz = t.c[2] - az;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        m.area += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
        m.volume += (ax * nx + ay * ny + az * nz) / 6.0;
    }
    return m;
}

// Every triangle's normal (b - a) x (c - a) points away from the origin.
void expect_outward(const std::vector<Triangle>& triangles) {
    for (std::size_t k = 0; k < triangles.size(); ++k) {
        const auto& t = triangles[k];
        const double ux = t.b[0] - t.a[0], uy = t.b[1] - t.a[1], uz = t.b[2] - t.a[2];
        const double vx = t.c[0] - t.a[0], vy = t.c[1] - t.a[1], vz = t.c[2] - t.a[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double cx = (t.a[0] + t.b[0] + t.c[0]) / 3.0, cy = (t.a[1] + t.b[1] + t.c[1]) / 3.0,
                     cz = (t.a[2] + t.b[2] + t.c[2]) / 3.0;
        EXPECT_GT(nx * cx + ny * cy + nz * cz, 0.0) << "triangle " << k;
    }
}

std::vector<Triangle> triangles_of(const SceneObject& object, const ObjectInputGeometries& inputs = {}) {
    auto result = primitive_mesh(object, inputs);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(std::vector<Triangle>{});
}

TEST(ObjectMesh, Cuboid) {
    const auto box = triangles_of(cuboid_object(2, 4, 6));
    ASSERT_EQ(box.size(), 12u);
    EXPECT_EQ(box[0], (Triangle{{-1, -2, -3}, {1, 2, -3}, {1, -2, -3}}));
    EXPECT_EQ(box[1], (Triangle{{-1, -2, -3}, {-1, 2, -3}, {1, 2, -3}}));
    expect_outward(box);
    const Measure m = measure(box);
    EXPECT_DOUBLE_EQ(m.area, 2 * (8 + 12 + 24));
    EXPECT_DOUBLE_EQ(m.volume, 48);

    const auto sheet = triangles_of(cuboid_object(2, 4, 0));
    ASSERT_EQ(sheet.size(), 2u);
    EXPECT_EQ(sheet[0], (Triangle{{-1, -2, 0}, {1, -2, 0}, {1, 2, 0}}));
    EXPECT_EQ(sheet[1], (Triangle{{-1, -2, 0}, {1, 2, 0}, {-1, 2, 0}}));
    EXPECT_DOUBLE_EQ(measure(sheet).area, 8);
    auto local = object_local_triangles(cuboid_object(2, 4, 0), {}, nullptr);
    ASSERT_TRUE(local.has_value());
    for (const auto& t : *local) EXPECT_EQ(t.component, std::nullopt);
}

TEST(ObjectMesh, RoundPrimitivesApproachTheirAnalyticMeasures) {
    const double pi = std::numbers::pi;
    const auto cylinder = triangles_of(cylinder_object(3, 2));
    ASSERT_EQ(cylinder.size(), 48u);
    expect_outward(cylinder);
    // A 12-sided prism of circumradius 1: cross-section 3 r^2, side 12 * 2 r sin(pi/12) * L.
    EXPECT_NEAR(measure(cylinder).volume, 3.0 * 3, 1e-5);
    EXPECT_NEAR(measure(cylinder).area, 2 * 3.0 + 12 * 2 * std::sin(pi / 12) * 3, 1e-5);

    const auto disk = triangles_of(oval_disk_object(4, 2, 0.5f));
    ASSERT_EQ(disk.size(), 96u);
    expect_outward(disk);
    const double disk_volume = pi * 2 * 1 * 0.5;
    EXPECT_LT(measure(disk).volume, disk_volume);
    EXPECT_GT(measure(disk).volume, 0.985 * disk_volume);

    const auto ellipsoid = triangles_of(ellipsoid_object(6, 4, 2));
    ASSERT_EQ(ellipsoid.size(), 720u);
    expect_outward(ellipsoid);
    const double ellipsoid_volume = 4.0 / 3.0 * pi * 3 * 2 * 1;
    EXPECT_LT(measure(ellipsoid).volume, ellipsoid_volume);
    EXPECT_GT(measure(ellipsoid).volume, 0.975 * ellipsoid_volume);
    // Finer facets come closer: the sphere's faceted area stays below 4 pi r^2.
    const auto sphere = triangles_of(ellipsoid_object(2, 2, 2));
    EXPECT_LT(measure(sphere).area, 4 * pi);
    EXPECT_GT(measure(sphere).area, 0.98 * 4 * pi);

    // The first triangle starts at the +x pole: (P(0, 1), P(1, 0), P(1, 1)).
    const float phi1 = (1.0f * 3.1415927f) * 0.0625f;
    const float theta1 = (1.0f * 6.2831855f) / 24.0f;
    const Triangle first{{3, 0 * std::cos(theta1), 0 * std::sin(theta1)},
                         {3 * std::cos(phi1), 2 * std::sin(phi1), 0},
                         {3 * std::cos(phi1), (2 * std::sin(phi1)) * std::cos(theta1),
                          (1 * std::sin(phi1)) * std::sin(theta1)}};
    EXPECT_EQ(ellipsoid[0], first);

    for (const SceneObject& object : {cylinder_object(1, 1), oval_disk_object(1, 1, 1),
                                      ellipsoid_object(1, 1, 1), cuboid_object(1, 1, 1)}) {
        auto local = object_local_triangles(object, {}, nullptr);
        ASSERT_TRUE(local.has_value());
        for (const auto& t : *local) EXPECT_EQ(t.component, 0u);
    }
    EXPECT_TRUE(triangles_of(SceneObject{}).empty());
}

// Closed forms of the faceted solids, derived by hand from their vertex formulas:
// - an n-gon inscribed in an ellipse of half axes a, b has area (n / 2) sin(2 pi / n) a b;
// - the faceted ellipsoid's facets seen from the centre give determinants
//   sin(pi/12) sin(pi/16) sin(phi_k) per triangle, so its volume is
//   8 sin(pi/12) sin(pi/16) cot(pi/32) rx ry rz (the sum of sin(k pi/16), k = 1..15,
//   is cot(pi/32));
// - every facet normal of a prism is radial at the middle of its segment, or axial.
TEST(ObjectMesh, FacetedSolidsMatchTheirClosedForms) {
    const double pi = std::numbers::pi;
    auto expect_relative = [](double actual, double expected) {
        EXPECT_NEAR(actual, expected, 1e-6 * expected);
    };

    // Elliptic 24-gon prism: half axes 2 and 1, thickness 0.5.
    expect_relative(measure(triangles_of(oval_disk_object(4, 2, 0.5f))).volume,
                    12 * std::sin(pi / 12) * 2 * 1 * 0.5);
    // Circular 24-gon prism of radius 1.5 and thickness 0.5: two caps and 24 rim rectangles.
    expect_relative(measure(triangles_of(oval_disk_object(3, 3, 0.5f))).area,
                    2 * 12 * std::sin(pi / 12) * 1.5 * 1.5 + 24 * 2 * 1.5 * std::sin(pi / 24) * 0.5);

    const double unit_faceted_sphere = 8 * std::sin(pi / 12) * std::sin(pi / 16) / std::tan(pi / 32);
    expect_relative(measure(triangles_of(ellipsoid_object(2, 2, 2))).volume, unit_faceted_sphere);
    expect_relative(measure(triangles_of(ellipsoid_object(6, 4, 2))).volume, unit_faceted_sphere * 3 * 2 * 1);

    // Unit normals of the cylinder (axis x, 12 segments): sides radial at the
    // segment's middle angle, the caps along -x and +x.
    const auto cylinder = triangles_of(cylinder_object(3, 2));
    ASSERT_EQ(cylinder.size(), 48u);
    for (std::size_t k = 0; k < cylinder.size(); ++k) {
        const auto& t = cylinder[k];
        const double ux = t.b[0] - t.a[0], uy = t.b[1] - t.a[1], uz = t.b[2] - t.a[2];
        const double vx = t.c[0] - t.a[0], vy = t.c[1] - t.a[1], vz = t.c[2] - t.a[2];
        double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n) x /= length;
        const double middle = (static_cast<double>(k / 4) + 0.5) * pi / 6;
        const double expected[4][3] = {{0, std::cos(middle), std::sin(middle)},
                                       {0, std::cos(middle), std::sin(middle)},
                                       {-1, 0, 0},
                                       {1, 0, 0}};
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(n[axis], expected[k % 4][axis], 1e-6) << "triangle " << k << ", axis " << axis;
    }
}

TEST(ObjectMesh, CustomInputsAreStretched) {
    ObjectInputGeometries inputs;
    inputs["input-1"] = CustomShapeMesh{unit_cube_vertices(0, 0, 0, 2), unit_cube_indices(), {2, 1, 1}};
    const SceneObject object = custom_object("input-1", 4, 1, 1);
    const auto triangles = triangles_of(object, inputs);
    ASSERT_EQ(triangles.size(), 12u);
    for (std::size_t t = 0; t < 12; ++t) {
        const auto& original = inputs["input-1"].vertices[inputs["input-1"].indices[3 * t]];
        EXPECT_EQ(triangles[t].a, (Point3{original[0] * 2, original[1], original[2]}));
    }
    auto indexed = object_indexed_mesh(object, inputs);
    ASSERT_TRUE(indexed.has_value() && indexed->has_value());
    EXPECT_EQ((*indexed)->indices, inputs["input-1"].indices);
    EXPECT_EQ((*indexed)->vertices[7], (Point3{4, 2, 2}));
    auto none = object_indexed_mesh(cuboid_object(1, 1, 1), inputs);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    EXPECT_EQ(primitive_mesh(custom_object("input-2", 1, 1, 1), inputs).error(),
              "Custom 3D object input 'input-2' is missing or invalid");

    auto bad = [](CustomShapeMesh mesh) { return validate_custom_mesh(mesh).value_or("valid"); };
    const CustomShapeMesh good{unit_cube_vertices(-1, -1, -1), unit_cube_indices(), {1, 1, 1}};
    EXPECT_EQ(bad(good), "valid");
    CustomShapeMesh five = good;
    five.indices.resize(5);
    EXPECT_EQ(bad(five), "custom mesh must contain indexed triangles");
    EXPECT_EQ(bad({{}, {0, 1, 2}, {1, 1, 1}}), "custom mesh must contain indexed triangles");
    CustomShapeMesh outside = good;
    outside.indices[0] = 8;
    EXPECT_EQ(bad(outside), "custom mesh index is outside the vertex array");
    for (float r : {-1.0f, 0.0f, INFINITY, NAN}) {
        CustomShapeMesh reference = good;
        reference.reference_dimensions[1] = r;
        EXPECT_EQ(bad(reference),
                  "custom mesh coordinates and reference dimensions must be finite and non-zero");
    }
    CustomShapeMesh coordinate = good;
    coordinate.vertices[2][0] = NAN;
    EXPECT_EQ(bad(coordinate),
              "custom mesh coordinates and reference dimensions must be finite and non-zero");

    inputs["input-3"] = five;
    EXPECT_EQ(object_indexed_mesh(custom_object("input-3", 1, 1, 1), inputs).error(),
              "custom mesh must contain indexed triangles");
}

TEST(ObjectMesh, MeshObjectsTakeTheirTrianglesFromTheTopology) {
    // A tetrahedron wound inward: the topology exchanges b and c.
    const SceneObject tetra =
        mesh_object({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2});
    auto topology = analyze_mesh_topology("tetra", tetra.shape.vertices, tetra.shape.indices);
    ASSERT_TRUE(topology.has_value()) << topology.error();
    ASSERT_TRUE(topology->components[0].winding_reversed);
    auto local = object_local_triangles(tetra, {}, &*topology);
    ASSERT_TRUE(local.has_value());
    ASSERT_EQ(local->size(), 4u);
    EXPECT_EQ((*local)[0], (LocalTriangle{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0u}));
    // Raw mesh triangles keep the input order.
    EXPECT_EQ(triangles_of(tetra)[0], (Triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));

    // Without its topology a mesh object cannot give triangles: a message, not a fault.
    EXPECT_FALSE(object_local_triangles(tetra, {}, nullptr).has_value());
    // A primitive without its dimension set (a broken scene) answers a message too.
    SceneObject bare;
    bare.shape = ModelShape::ellipsoid();
    EXPECT_EQ(primitive_mesh(bare, {}).error(), "active shape is missing its dimension profile");
    EXPECT_EQ(primitive_mesh(mesh_object({{0, 0, 0}}, {0, 0, 1}), {}).error(),
              "mesh index is outside the vertex array");
}

}  // namespace
}  // namespace arborix::model_scene
