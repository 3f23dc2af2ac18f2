/*
 * Checks how light-intercepting objects built from triangle meshes are classified, how the
 * analyses are cached, and how cuboids are held to their closed or planar state during a run. The
 * tests fill a ModelScene with helper objects and call classify_light_topology directly or through
 * classify_message. Custom objects refer by key to a mesh in object_input_geometries, and the
 * analysis of that mesh is kept in the scene's caches under the same key. The baseline for cuboids
 * is recorded separately, and later height edits are checked against it.
 */
#include "core/model_scene/light_topology.hpp"

#include <gtest/gtest.h>

#include "core/model_scene/geometry.hpp"
#include "scene_test_support.hpp"

namespace arborix::model_scene {
namespace light_topology_test {

using namespace testing;

// The reference dimensions equal the cube's own size, so an object's dimensions divided by them
// give its stretch factors. At size 1, an object of 2 x 2 x 2 is stretched by 2 on each axis.
CustomShapeMesh cube_input(float size = 1) {
    return {unit_cube_vertices(0, 0, 0, size), unit_cube_indices(), {size, size, size}};
}

// A cube with its top face missing.
CustomShapeMesh open_box() {
    CustomShapeMesh mesh = cube_input();
    // Indices 6 to 11 are triangles 2 and 3, which together form one square face. The vertices
    // stay, and later triangles move up by two places, so triangle numbers in the messages refer
    // to the shortened list.
    mesh.indices.erase(mesh.indices.begin() + 6, mesh.indices.begin() + 12);
    return mesh;
}

std::string classify_message(const ModelScene& scene) {
    auto result = classify_light_topology(scene);
    return result ? "ok" : result.error();
}

// Primitives that intercept light are not an error here; they simply add no entry, so both the
// classification and the reports come back empty.
TEST(LightTopology, PrimitivesOnlyClassifyToNothing) {
    ModelScene scene;
    scene.nodes["box"] = lit(cuboid_object(1, 1, 1));
    scene.nodes["egg"] = lit(ellipsoid_object(1, 1, 1));
    auto result = classify_light_topology(scene);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
    auto reports = mesh_topology_reports(scene);
    ASSERT_TRUE(reports.has_value());
    EXPECT_TRUE(reports->empty());
    EXPECT_EQ(light_topology_kind_text(LightTopologyKind::Closed), "closed");
    EXPECT_EQ(light_topology_kind_text(LightTopologyKind::Planar), "planar");
}

TEST(LightTopology, CustomObjectsShareTheirInputsAnalysis) {
    ModelScene scene;
    // The names are inserted in reverse order so that the reports below have to come out sorted by
    // path.
    scene.nodes["b-small"] = lit(custom_object("in", 1, 1, 1));
    scene.nodes["a-large"] = lit(custom_object("in", 2, 2, 2));
    scene.object_input_geometries["in"] = cube_input();
    auto result = classify_light_topology(scene);
    ASSERT_TRUE(result.has_value()) << result.error();
    const MeshTopology& small = result->at("b-small");
    const MeshTopology& large = result->at("a-large");
    EXPECT_EQ(small.object_path, "b-small");
    EXPECT_EQ(large.object_path, "a-large");
    // The triangles compare equal although the objects differ in size; the size shows up in
    // measures such as the volume.
    EXPECT_EQ(small.triangles, large.triangles);
    EXPECT_EQ(small.triangle_count, large.triangle_count);
    // Doubling all three dimensions multiplies the volume by 2 * 2 * 2 = 8, from 1 for the small
    // cube to 8 for the large one.
    EXPECT_DOUBLE_EQ(large.components[0].enclosed_volume, 8 * small.components[0].enclosed_volume);
    EXPECT_DOUBLE_EQ(small.components[0].enclosed_volume, 1.0);

    auto reports = mesh_topology_reports(scene);
    ASSERT_TRUE(reports.has_value());
    ASSERT_EQ(reports->size(), 2u);
    EXPECT_EQ((*reports)[0].object_path, "a-large");
    EXPECT_EQ((*reports)[1].object_path, "b-small");
    // The cube's 8 vertices and 12 triangles appear in the report next to the same components that
    // the classification returned.
    EXPECT_EQ((*reports)[1], (MeshTopologyReport{"b-small", small.components, 8, 12, 1}));
}

TEST(LightTopology, FailuresNameTheObject) {
    ModelScene scene;
    scene.nodes["c"] = lit(custom_object("nowhere", 1, 1, 1));
    EXPECT_EQ(
        classify_message(scene),
        "Invalid light topology for scene object 'c': Custom 3D object input 'nowhere' is missing or invalid");
    // The check before a run includes the classification and passes its message on unchanged, so
    // both calls must answer with the same text.
    EXPECT_EQ(
        validate_scene_for_run(scene),
        "Invalid light topology for scene object 'c': Custom 3D object input 'nowhere' is missing or invalid");

    ModelScene open;
    const CustomShapeMesh box = open_box();
    open.nodes["m"] = lit(mesh_object(box.vertices, box.indices));
    EXPECT_EQ(
        classify_message(open),
        "Invalid light topology for scene object 'm': mesh has boundary edge (4, 5) incident to triangle 3");
    // The same mesh on an object that does not intercept light is not classified.
    open.nodes["m"].intercept_light = false;
    EXPECT_EQ(classify_message(open), "ok");
    EXPECT_EQ(validate_scene_for_run(open), std::nullopt);
    // Validation comes first.
    open.schema_version = 7;
    EXPECT_EQ(validate_scene_for_run(open), "Unsupported 3D scene schema version 7 (expected 9)");
}

TEST(LightTopology, InputAnalysesAreCachedWhileTheMeshIsUnchanged) {
    ModelScene scene;
    scene.nodes["c"] = lit(custom_object("in", 1, 1, 1));
    scene.object_input_geometries["in"] = cube_input();
    ASSERT_EQ(classify_message(scene), "ok");
    // The entry is copied out so that later lookups can be compared with it. The cache was filled
    // through a const scene reference, so classifying a scene modifies its caches even when the
    // caller sees it as constant.
    const auto first = scene.caches.input_topology.at("in");
    ASSERT_EQ(classify_message(scene), "ok");
    EXPECT_EQ(scene.caches.input_topology.at("in"), first);  // reused

    // The edit goes straight into the map rather than through set_object_input_geometries, so the
    // cache has to notice the changed mesh by itself. Moving a corner leaves the triangles joined
    // as before, and the cube still classifies.
    scene.object_input_geometries["in"].vertices[7][2] = 1.5f;  // one vertex moved
    ASSERT_EQ(classify_message(scene), "ok");
    EXPECT_NE(scene.caches.input_topology.at("in"), first);

    // A failure is cached too, and answered again without a new analysis.
    scene.object_input_geometries["in"] = open_box();
    const std::string failure =
        "Invalid light topology for scene object 'c': mesh has boundary edge (4, 5) incident to triangle 3";
    EXPECT_EQ(classify_message(scene), failure);
    const auto failed = scene.caches.input_topology.at("in");
    EXPECT_EQ(classify_message(scene), failure);
    EXPECT_EQ(scene.caches.input_topology.at("in"), failed);

    // An invalid input mesh fails through its own check.
    scene.object_input_geometries["in"].reference_dimensions = {0, 1, 1};
    // The input is still the open box, yet the message concerns its zero reference dimension, so
    // the check of the mesh data comes before the search for boundary edges.
    EXPECT_EQ(
        classify_message(scene),
        "Invalid light topology for scene object 'c': custom mesh coordinates and reference dimensions must be finite and non-zero");

    // New input geometries forget the cached analyses; measurements stay.
    scene.caches.metrics["c"] = std::make_shared<MetricsCacheEntry>();
    // The metrics entry has no content of its own; it is planted so that its survival can be seen
    // after the inputs are replaced.
    set_object_input_geometries(scene, {{"in", cube_input()}});
    EXPECT_TRUE(scene.caches.input_topology.empty());
    EXPECT_EQ(scene.caches.metrics.size(), 1u);
    EXPECT_EQ(classify_message(scene), "ok");
}

// The baseline maps each light-intercepting cuboid to true when it is closed and false when it is
// planar, meaning of zero height.
TEST(LightTopology, CuboidBaseline) {
    ModelScene scene;
    scene.nodes["flat"] = lit(cuboid_object(1, 1, 0));
    scene.nodes["tall"] = lit(cuboid_object(1, 1, 0.2f));
    scene.nodes["dark"] = cuboid_object(1, 1, 1);  // does not intercept light
    scene.nodes["stem"] = lit(cylinder_object(1, 1));
    ASSERT_EQ(record_cuboid_topology_baseline(scene), std::nullopt);
    ASSERT_TRUE(scene.cuboid_topology_baseline.has_value());
    // The unlit cuboid and the cylinder are both absent, since the baseline covers cuboids that
    // intercept light.
    EXPECT_EQ(*scene.cuboid_topology_baseline, (CuboidTopologyBaseline{{"flat", false}, {"tall", true}}));
    // A recorded planar cuboid answers false, which is distinct from the empty answer for an
    // object that was not recorded. Treating the two alike would lose that difference.
    EXPECT_EQ(cuboid_baseline_lookup(*scene.cuboid_topology_baseline, "flat"), false);
    EXPECT_EQ(cuboid_baseline_lookup(*scene.cuboid_topology_baseline, "tall"), true);
    EXPECT_EQ(cuboid_baseline_lookup(*scene.cuboid_topology_baseline, "dark"), std::nullopt);

    // A scene that does not classify keeps its previous baseline.
    const auto previous = scene.cuboid_topology_baseline;
    scene.nodes["c"] = lit(custom_object("nowhere", 1, 1, 1));
    // Flattening this cuboid would turn its entry from true to false if the baseline were rebuilt,
    // so the equality below proves that the failed call wrote nothing.
    scene.nodes["tall"].dimensions.cuboid->height = 0;
    EXPECT_TRUE(record_cuboid_topology_baseline(scene).has_value());
    EXPECT_EQ(scene.cuboid_topology_baseline, previous);

    // Once recorded, a run may not switch a cuboid between closed and planar.
    ModelScene run;
    run.nodes["box"] = lit(cuboid_object(1, 1, 0.1f));
    ASSERT_EQ(record_cuboid_topology_baseline(run), std::nullopt);
    // A full copy is kept to show that the refused edit leaves the whole scene as it was, not just
    // the height.
    const ModelScene before = run;
    EXPECT_EQ(
        set_geometry_property(run, "box", GeometryProperty::Height, 0),
        "Unsupported light topology change for 'box': participating cuboid cannot change from closed to planar during a simulation run");
    EXPECT_EQ(run, before);
    // Going from 0.1 to 0.3 keeps the cuboid closed, so a height change as such remains allowed
    // after the baseline is recorded.
    EXPECT_EQ(set_geometry_property(run, "box", GeometryProperty::Height, 0.3), std::nullopt);
}

}  // namespace
}  // namespace arborix::model_scene
