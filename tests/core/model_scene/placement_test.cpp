/*
 * Checks how scene objects are placed in world space and turned into the triangles used for light.
 * Each scene test builds a ModelScene in memory, asks object_point_to_world for single points or
 * collect_light_triangles for whole objects, and compares the answers with positions worked out by
 * hand. Both return either a value or an error text, and the texts are compared word for word, so
 * rewording a message breaks these tests. The last test covers the centroid comparison and the
 * coordinate bound, which work on bare triangles and numbers without a scene.
 */
#include "core/model_scene/placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "scene_test_support.hpp"

namespace arborix::model_scene {
namespace placement_test {

using namespace testing;

// On failure the caller gets a NaN point. NaN equals nothing and is near nothing, so the
// comparison that follows fails as well instead of passing by chance.
Point3 world(const ModelScene& scene, std::string_view path, Point3 local) {
    auto point = object_point_to_world(scene, path, local);
    EXPECT_TRUE(point.has_value()) << point.error();
    return point.value_or(Point3{NAN, NAN, NAN});
}

void expect_near(const Point3& actual, const Point3& expected, float tolerance = 1e-6f) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "coordinate " << k;
}

// Walks the corners of the triangles that belong to one path. A path without triangles gives
// (INFINITY, -INFINITY), which cannot match a real extent, and a NaN coordinate leaves both bounds
// as they were because its comparisons are false.
std::pair<float, float> x_extent(const std::vector<SceneTriangle>& triangles, std::string_view path) {
    float lo = INFINITY, hi = -INFINITY;
    for (const auto& t : triangles) {
        if (t.object_path != path) continue;
        for (const auto* p : {&t.a, &t.b, &t.c}) {
            lo = std::min(lo, (*p)[0]);
            hi = std::max(hi, (*p)[0]);
        }
    }
    return {lo, hi};
}

TEST(Placement, RootObjectsRotateAboutTheirBase) {
    ModelScene scene;
    // The cylinder's local x runs from -1 to 1, and its base at x = -1 has to land on the node
    // position, here the origin. The far end therefore comes out at x = 2.
    scene.nodes["stem"] = cylinder_object(2, 0.2f);
    EXPECT_EQ(world(scene, "stem", {-1, 0, 0}), (Point3{0, 0, 0}));
    EXPECT_EQ(world(scene, "stem", {1, 0, 0}), (Point3{2, 0, 0}));

    scene.nodes["turned"] = cuboid_object(2, 1, 1);
    // The components are in x, y, z, w order. The local centre lies 1 beyond the base along x, and
    // the quarter turn carries that offset to +y, giving (0, 1, 0) within rounding.
    scene.nodes["turned"].rotation = {0, 0, 0.7071068f, 0.7071068f};  // 90 degrees about z
    expect_near(world(scene, "turned", {0, 0, 0}), {0, 1, 0});

    scene.nodes["scaled-quaternion"] = cuboid_object(2, 1, 1);
    // A quaternion of length 2 must be normalised before use, otherwise it would scale the object.
    // With no turn left, x is 0.5 + 1 (centre to base) + 1 (position) = 2.5.
    scene.nodes["scaled-quaternion"].rotation = {0, 0, 0, 2};
    scene.nodes["scaled-quaternion"].position = {1, 2, 3};
    EXPECT_EQ(world(scene, "scaled-quaternion", {0.5f, 0.25f, -0.5f}), (Point3{2.5f, 2.25f, 2.5f}));

    // A mesh's base is its smallest x (NaN skipped); a custom object's base is its origin.
    scene.nodes["mesh"] = mesh_object({{NAN, 0, 0}, {-3, 0, 0}, {2, 1, 0}}, {});
    EXPECT_EQ(world(scene, "mesh", {-3, 0, 0}), (Point3{0, 0, 0}));
    // No geometry is registered under "in", yet the point is still answered: placing a custom
    // object's point does not need its mesh.
    scene.nodes["custom"] = custom_object("in", 5, 1, 1);
    EXPECT_EQ(world(scene, "custom", {0, 0, 0}), (Point3{0, 0, 0}));

    EXPECT_EQ(object_point_to_world(scene, "nothing", {0, 0, 0}).error(),
              "No 3D scene object exists for 'nothing'");
}

TEST(Placement, ChildrenGrowFromTheirParentsTip) {
    ModelScene scene;
    scene.nodes["stem"] = lit(cylinder_object(2, 0.2f));
    SceneObject leaf = lit(cuboid_object(1, 0.5f, 0.1f));
    leaf.parent_path = "stem";
    scene.nodes["stem/leaf"] = leaf;

    // The group has no shape and so no tip. Its child is placed by the positions alone: 1 from the
    // group plus 5 of its own puts the base of "placed" at x = 6.
    SceneObject group;
    group.position = {1, 1, 1};
    scene.nodes["group"] = group;
    SceneObject placed = lit(cuboid_object(2, 1, 1));
    placed.parent_path = "group";
    placed.position = {5, 0, 0};
    scene.nodes["group/placed"] = placed;

    // A mesh parent carries its children by its x extent: the twig runs from
    // x = -1 to 3, its base sits at the origin, so its tip (and the bud) at 4.
    scene.nodes["twig"] = mesh_object({{-1, 0, 0}, {3, 0, 0}, {0, 1, 0}}, {});
    SceneObject bud = cuboid_object(1, 1, 1);
    bud.parent_path = "twig";
    scene.nodes["twig/bud"] = bud;
    EXPECT_EQ(world(scene, "twig/bud", {-0.5f, 0, 0}), (Point3{4, 0, 0}));
    EXPECT_EQ(world(scene, "twig", {3, 0, 0}), (Point3{4, 0, 0}));

    auto triangles = collect_light_triangles(scene);
    ASSERT_TRUE(triangles.has_value()) << triangles.error();
    // The stem is 2 long and the leaf 1, so the leaf covers x = 2 to 3. The values are compared
    // exactly, since nothing is rotated yet.
    EXPECT_EQ(x_extent(*triangles, "stem/leaf"), std::make_pair(2.0f, 3.0f));
    EXPECT_EQ(world(scene, "group/placed", {-1, 0, 0}), (Point3{6, 1, 1}));

    // A rotated stem turns its child with it: stem along +y, leaf from y = 2 to 3.
    scene.nodes["stem"].rotation = {0, 0, 0.7071068f, 0.7071068f};
    expect_near(world(scene, "stem/leaf", {-0.5f, 0, 0}), {0, 2, 0});
    expect_near(world(scene, "stem/leaf", {0.5f, 0, 0}), {0, 3, 0});

    // Without validation a cycle or a missing parent is answered, not followed forever.
    ModelScene broken;
    SceneObject a = cuboid_object(1, 1, 1), b = cuboid_object(1, 1, 1);
    a.parent_path = "b";
    b.parent_path = "a";
    broken.nodes["a"] = a;
    broken.nodes["b"] = b;
    EXPECT_EQ(object_point_to_world(broken, "a", {0, 0, 0}).error(),
              "3D scene hierarchy contains a cycle involving 'a'");
    // The walk from "a" now passes through "b" and ends at a path that does not exist. The error
    // names that ancestor and not the object asked for.
    broken.nodes["b"].parent_path = "gone";
    EXPECT_EQ(object_point_to_world(broken, "a", {0, 0, 0}).error(), "No 3D scene object exists for 'gone'");
}

TEST(Placement, LightTrianglesOfParticipatingObjects) {
    ModelScene scene;
    EXPECT_TRUE(collect_light_triangles(scene).value().empty());

    // The nodes are added out of path order on purpose. A cuboid of height 0 yields a single sheet
    // of two triangles instead of a closed box of twelve.
    scene.nodes["b-sheet"] = lit(cuboid_object(1, 1, 0));
    scene.nodes["a-box"] = lit(cuboid_object(1, 1, 1));
    scene.nodes["a-box"].optical_properties.bands[0] = {RadiationBand::Par, 0.7f, 0.2f, 0.1f,
                                                        CalculatedOpticalCoefficient::Reflectance};
    scene.nodes["c-dark"] = cuboid_object(1, 1, 1);  // does not intercept light
    scene.nodes["d-off"] = lit(cuboid_object(1, 1, 1));
    scene.nodes["d-off"].active = false;
    scene.nodes["e-mesh"] = lit(mesh_object(unit_cube_vertices(), unit_cube_indices()));
    // Exchanging the last two indices of a triangle reverses its winding. This line and the loop
    // below together flip all 12 triangles, so the whole cube faces inward.
    std::swap(scene.nodes["e-mesh"].shape.indices[1], scene.nodes["e-mesh"].shape.indices[2]);
    for (std::size_t t = 3; t < 36; t += 3)
        std::swap(scene.nodes["e-mesh"].shape.indices[t + 1], scene.nodes["e-mesh"].shape.indices[t + 2]);
    scene.nodes["f-custom"] = lit(custom_object("in", 2, 1, 1));
    scene.object_input_geometries["in"] =
        CustomShapeMesh{unit_cube_vertices(), unit_cube_indices(), {1, 1, 1}};

    auto triangles = collect_light_triangles(scene);
    ASSERT_TRUE(triangles.has_value()) << triangles.error();
    ASSERT_EQ(triangles->size(), 12u + 2u + 12u + 12u);
    // Objects in path order; inactive and non-intercepting objects take no index.
    const std::pair<const char*, std::uint32_t> owners[] = {
        {"a-box", 0}, {"b-sheet", 1}, {"e-mesh", 2}, {"f-custom", 3}};
    std::size_t k = 0;
    for (const auto& [path, index] : owners) {
        const std::size_t count = std::string_view(path) == "b-sheet" ? 2 : 12;
        for (std::size_t n = 0; n < count; ++n, ++k) {
            EXPECT_EQ((*triangles)[k].object_path, path);
            EXPECT_EQ((*triangles)[k].object_index, index);
            // Only the sheet at index 1 is two-sided and without a component. The three closed
            // bodies are one-sided, each made of the single component 0.
            EXPECT_EQ((*triangles)[k].two_sided, index == 1);
            EXPECT_EQ((*triangles)[k].component, index == 1 ? std::nullopt : std::optional<std::uint32_t>(0));
        }
    }
    EXPECT_EQ((*triangles)[0].absorptance, 0.7f);
    EXPECT_EQ((*triangles)[0].transmittance, 0.1f);
    // Triangle 12 is the first after the box's twelve, so it belongs to the sheet and still
    // carries the default band.
    EXPECT_EQ((*triangles)[12].reflectance, 0.10f);
    // The inward-wound mesh comes out wound outward: its first triangle is
    // the input's (0, 1, 2) with b and c exchanged back to (0, 2, 1).
    EXPECT_EQ((*triangles)[14].a, (Point3{0, 0, 0}));
    EXPECT_EQ((*triangles)[14].b, (Point3{0, 1, 0}));
    EXPECT_EQ((*triangles)[14].c, (Point3{1, 0, 0}));
    // The custom object is stretched to length 2; its base (origin) stays at 0.
    EXPECT_EQ(x_extent(*triangles, "f-custom"), std::make_pair(0.0f, 2.0f));

    scene.nodes["g-bad"] = lit(custom_object("missing", 1, 1, 1));
    EXPECT_EQ(
        collect_light_triangles(scene).error(),
        "Invalid light topology for scene object 'g-bad': Custom 3D object input 'missing' is missing or invalid");
    // The scene still contains "g-bad", so this also fixes the order of the checks: the ray count
    // is reported before any faulty object.
    scene.light_settings.global_ray_count = 0;
    EXPECT_EQ(collect_light_triangles(scene).error(), "global light ray count must be at least one");
}

TEST(Placement, CentroidOrderAndCoordinateMagnitude) {
    std::vector<SceneTriangle> triangles(4);
    triangles[0].a = {3, 0, 0};  // centroid x = 1
    triangles[1].a = {0, 0, 0};
    triangles[2].a = {3, 0, 0};  // equal to triangle 0
    triangles[3].a = {NAN, 0, 0};
    EXPECT_TRUE(centroid_less_on_axis(triangles, 0, 1, 0));
    EXPECT_FALSE(centroid_less_on_axis(triangles, 0, 0, 1));
    EXPECT_FALSE(centroid_less_on_axis(triangles, 0, 0, 2));
    // A NaN centroid is less than nothing, and nothing is less than it.
    EXPECT_FALSE(centroid_less_on_axis(triangles, 0, 3, 1));
    EXPECT_FALSE(centroid_less_on_axis(triangles, 0, 1, 3));
    EXPECT_FALSE(centroid_less_on_axis(triangles, 1, 1, 0));
    EXPECT_FALSE(centroid_less_on_axis(triangles, 3, 1, 0));  // no such axis
    // The multiplier is the single nearest to one third.
    triangles[0].a = {1, 0, 0};
    triangles[0].b = {1, 0, 0};
    triangles[0].c = {1, 0, 0};
    // Triangle 0 now sums to 3 on x and this one to a float just below 3, so the centroid of
    // triangle 0 must not come out as the smaller.
    triangles[1].a = {0.99999994f * 3, 0, 0};
    EXPECT_FALSE(centroid_less_on_axis(triangles, 0, 0, 1));

    // Equal centroids keep their order in a stable sort.
    std::vector<std::size_t> order{2, 0, 1};
    // Triangles 0 and 2 now share the centroid 1, while triangle 1 stays just under it and moves
    // to the front. Triangle 3 is kept out of the sort because its NaN would count as equal to
    // every other, which is not a consistent order.
    triangles[0] = triangles[2];
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return centroid_less_on_axis(triangles, 0, i, j); });
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 0}));

    // The smallest positive float, written as a double. It is the lower limit of the result, so an
    // all-zero input still gives a bound above zero.
    const double tiny = 1.401298464324817e-45;
    const float none[] = {0.0f};
    EXPECT_EQ(max_abs_coordinate(0.0, none), tiny);
    const float values[] = {-3.0f, 2.0f, 0.0f};
    EXPECT_EQ(max_abs_coordinate(tiny, values), 3.0);
    const float with_nan[] = {1.0f, NAN, 2.0f};
    // A NaN among the values makes the bound infinite, whereas a NaN starting value, tested below,
    // is simply replaced by the first real coordinate.
    EXPECT_EQ(max_abs_coordinate(tiny, with_nan), std::numeric_limits<double>::infinity());
    const float after_nan[] = {5.0f};
    EXPECT_EQ(max_abs_coordinate(std::nan(""), after_nan), 5.0);
    EXPECT_EQ(max_abs_coordinate(7.5, {}), 7.5);
}

}  // namespace
}  // namespace arborix::model_scene
