#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/model_scene/geometry.hpp"
#include "scene_test_support.hpp"

namespace arborix::model_scene {
namespace geometry_metrics_test {

using namespace testing;
using P = GeometryProperty;

std::string metrics_message(const ModelScene& scene) {
    auto result = compute_scene_geometry_metrics(scene);
    return result ? "ok" : result.error();
}

TEST(GeometryMetrics, MeasuresEveryActiveShape) {
    ModelScene scene;
    scene.nodes["box"] = cuboid_object(1, 2, 3);
    scene.nodes["sheet"] = cuboid_object(1, 2, 0);
    scene.nodes["prism"] = cylinder_object(1, 2);
    scene.nodes["group"] = SceneObject{};
    scene.nodes["cube-mesh"] = mesh_object(unit_cube_vertices(0, 0, 0, 2), unit_cube_indices());
    scene.nodes["shape"] = custom_object("in", 3, 1, 1);
    scene.nodes["off"] = cuboid_object(1, 1, 1);
    scene.nodes["off"].active = false;
    scene.object_input_geometries["in"] =
        CustomShapeMesh{unit_cube_vertices(), unit_cube_indices(), {1, 1, 1}};

    auto reports = compute_scene_geometry_metrics(scene);
    ASSERT_TRUE(reports.has_value()) << reports.error();
    ASSERT_EQ(reports->size(), 5u);  // neither the group nor the inactive object
    const char* order[] = {"box", "cube-mesh", "prism", "shape", "sheet"};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ((*reports)[k].object_path, order[k]);
    EXPECT_DOUBLE_EQ((*reports)[0].area, 22);
    EXPECT_DOUBLE_EQ((*reports)[0].volume, 6);
    EXPECT_DOUBLE_EQ((*reports)[1].area, 24);
    EXPECT_DOUBLE_EQ((*reports)[1].volume, 8);
    // The 12-sided prism of radius 1 and length 1: 2 * 3 + 12 * 2 sin(pi/12), and 3.
    EXPECT_NEAR((*reports)[2].area, 12.211657, 5e-7);
    EXPECT_NEAR((*reports)[2].area, 6 + 24 * std::sin(std::numbers::pi / 12), 1e-6);
    EXPECT_NEAR((*reports)[2].volume, 3, 1e-6);
    EXPECT_DOUBLE_EQ((*reports)[3].area, 2 * (3 + 3 + 1));
    EXPECT_DOUBLE_EQ((*reports)[3].volume, 3);
    EXPECT_DOUBLE_EQ((*reports)[4].area, 2);
    EXPECT_EQ((*reports)[4].volume, 0);

    EXPECT_DOUBLE_EQ(get_geometry_property(scene, "box", P::Area).value(), 22);
    EXPECT_DOUBLE_EQ(get_geometry_property(scene, "shape", P::Volume).value(), 3);
}

TEST(GeometryMetrics, MeasurementFailures) {
    ModelScene scene;
    scene.nodes["box"] = cuboid_object(1, 1, 1);
    CustomShapeMesh open{unit_cube_vertices(), unit_cube_indices(), {1, 1, 1}};
    open.indices.resize(30);
    scene.nodes["open"] = mesh_object(open.vertices, open.indices);
    EXPECT_EQ(metrics_message(scene),
              "Invalid geometry for 'open': mesh has boundary edge (1, 3) incident to triangle 1");
    // Reading one object's area measures the whole scene, so another object's fault fails it.
    auto area = get_geometry_property(scene, "box", P::Area);
    ASSERT_FALSE(area.has_value());
    EXPECT_EQ(area.error(),
              "Invalid geometry for 'open': mesh has boundary edge (1, 3) incident to triangle 1");

    ModelScene custom;
    custom.nodes["c"] = custom_object("in", 1, 1, 1);
    EXPECT_EQ(metrics_message(custom),
              "Invalid geometry for 'c' (input 'in'): Custom 3D object input 'in' is missing or invalid");
    custom.object_input_geometries["in"] = open;
    EXPECT_EQ(metrics_message(custom),
              "Invalid geometry for 'c' (input 'in'): mesh has boundary edge (1, 3) incident to triangle 1");

    // Stretching the input overflows single precision.
    ModelScene huge;
    huge.nodes["big"] = custom_object("in", 3e38f, 1, 1);
    huge.object_input_geometries["in"] =
        CustomShapeMesh{unit_cube_vertices(), unit_cube_indices(), {1e-3f, 1, 1}};
    EXPECT_EQ(metrics_message(huge), "Non-finite geometry measurements for 'big'");

    ModelScene invalid;
    invalid.nodes["box"] = cuboid_object(1, 1, -1);
    EXPECT_EQ(metrics_message(invalid), "Invalid scene object 'box': dimensions must be finite and positive");
}

TEST(GeometryMetrics, CacheFollowsTheObjects) {
    ModelScene scene;
    scene.nodes["a"] = cuboid_object(1, 2, 3);
    scene.nodes["b"] = custom_object("in", 1, 1, 1);
    scene.object_input_geometries["in"] =
        CustomShapeMesh{unit_cube_vertices(), unit_cube_indices(), {1, 1, 1}};
    ASSERT_EQ(metrics_message(scene), "ok");
    const auto a = scene.caches.metrics.at("a");
    const auto b = scene.caches.metrics.at("b");
    ASSERT_EQ(metrics_message(scene), "ok");
    EXPECT_EQ(scene.caches.metrics.at("a"), a);
    EXPECT_EQ(scene.caches.metrics.at("b"), b);

    ASSERT_EQ(set_geometry_property(scene, "a", P::Width, 4), std::nullopt);
    auto reports = compute_scene_geometry_metrics(scene);
    ASSERT_TRUE(reports.has_value());
    EXPECT_DOUBLE_EQ((*reports)[0].volume, 12);
    EXPECT_NE(scene.caches.metrics.at("a"), a);
    EXPECT_EQ(scene.caches.metrics.at("b"), b);

    const auto a2 = scene.caches.metrics.at("a");
    scene.object_input_geometries["in"].vertices[7] = {1, 1, 2};  // one vertex of the input moved
    reports = compute_scene_geometry_metrics(scene);
    ASSERT_TRUE(reports.has_value()) << reports.error();
    EXPECT_NE(scene.caches.metrics.at("b"), b);
    EXPECT_EQ(scene.caches.metrics.at("a"), a2);
    EXPECT_NEAR((*reports)[1].volume, 1 + 1.0 / 6.0, 1e-12);

    // Copies carry the cache.
    const ModelScene copy = clone_model_scene(scene);
    EXPECT_EQ(copy.caches.metrics.at("a"), a2);
}

TEST(GeometryMetrics, FailedWritesLeaveTheSceneExactlyAsItWas) {
    // The object input is missing: validation passes, the light topology fails.
    ModelScene scene;
    scene.nodes["box"] = lit(cuboid_object(1, 2, 3));
    scene.nodes["c"] = lit(custom_object("in", 1, 1, 1));
    const ModelScene before = scene;
    EXPECT_EQ(
        set_geometry_property(scene, "box", P::Length, 5),
        "Invalid light topology for scene object 'c': Custom 3D object input 'in' is missing or invalid");
    EXPECT_EQ(scene, before);
    EXPECT_EQ(float_bits(scene.nodes["box"].dimensions.cuboid->length), float_bits(1.0f));
    EXPECT_TRUE(scene.caches.input_topology.empty());

    // With an input whose mesh fails, the cache is also restored.
    scene.object_input_geometries["in"] = CustomShapeMesh{unit_cube_vertices(), {0, 1, 2}, {1, 1, 1}};
    const ModelScene with_input = scene;
    EXPECT_TRUE(set_geometry_property(scene, "box", P::Length, 5).has_value());
    EXPECT_EQ(scene, with_input);
    EXPECT_TRUE(scene.caches.input_topology.empty());

    // A participating mesh object analysed during the failed write leaves no trace either.
    ModelScene meshes;
    meshes.nodes["box"] = lit(cuboid_object(1, 2, 3));
    meshes.nodes["cube"] = lit(mesh_object(unit_cube_vertices(), unit_cube_indices()));
    meshes.nodes["z"] = lit(custom_object("in", 1, 1, 1));
    const ModelScene meshes_before = meshes;
    EXPECT_TRUE(set_geometry_property(meshes, "box", P::Height, 2).has_value());
    EXPECT_EQ(meshes, meshes_before);
    EXPECT_TRUE(meshes.caches.object_topology.empty());
    EXPECT_TRUE(meshes.caches.input_topology.empty());
}

}  // namespace
}  // namespace arborix::model_scene
