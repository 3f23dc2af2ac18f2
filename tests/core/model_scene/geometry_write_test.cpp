#include <gtest/gtest.h>

#include <limits>

#include "core/model_scene/geometry.hpp"
#include "scene_test_support.hpp"

namespace arborix::model_scene {
namespace geometry_write_test {

using namespace testing;
using P = GeometryProperty;

ModelScene small_scene() {
    ModelScene scene;
    scene.nodes["box"] = lit(cuboid_object(1, 2, 3));
    scene.nodes["sheet"] = lit(cuboid_object(1, 2, 0));
    scene.nodes["stem"] = cylinder_object(2, 0.5f);
    scene.nodes["disk"] = oval_disk_object(1, 2, 0.1f);
    scene.nodes["egg"] = ellipsoid_object(1, 2, 3);
    scene.nodes["shape"] = custom_object("input-1", 1, 1, 1);
    scene.nodes["off"] = cuboid_object(1, 1, 1);
    scene.nodes["off"].active = false;
    scene.object_input_geometries["input-1"] =
        CustomShapeMesh{unit_cube_vertices(), unit_cube_indices(), {1, 1, 1}};
    return scene;
}

std::string read_message(const ModelScene& scene, std::string_view path, P property) {
    auto value = get_geometry_property(scene, path, property);
    return value ? "ok" : value.error();
}

// Bit-exact comparison of every dimension of every object.
std::vector<std::uint32_t> dimension_bits(const ModelScene& scene) {
    std::vector<std::uint32_t> bits;
    for (const auto& [path, object] : scene.nodes) {
        const auto& d = object.dimensions;
        auto add = [&](float x) { bits.push_back(float_bits(x)); };
        if (d.cuboid) {
            add(d.cuboid->length);
            add(d.cuboid->width);
            add(d.cuboid->height);
        }
        if (d.cylinder) {
            add(d.cylinder->length);
            add(d.cylinder->diameter);
        }
        if (d.oval_disk) {
            add(d.oval_disk->length);
            add(d.oval_disk->width);
            add(d.oval_disk->thickness);
        }
        if (d.ellipsoid) {
            add(d.ellipsoid->length);
            add(d.ellipsoid->diameter1);
            add(d.ellipsoid->diameter2);
        }
        if (d.custom) {
            add(d.custom->length);
            add(d.custom->width);
            add(d.custom->height);
        }
    }
    return bits;
}

TEST(GeometryProperties, ReadsDimensionsOfEachShape) {
    const ModelScene scene = small_scene();
    EXPECT_EQ(get_geometry_property(scene, "box", P::Height), 3.0);
    EXPECT_EQ(get_geometry_property(scene, "stem", P::Diameter), 0.5);
    EXPECT_EQ(get_geometry_property(scene, "disk", P::Thickness), static_cast<double>(0.1f));
    EXPECT_EQ(get_geometry_property(scene, "egg", P::Diameter2), 3.0);
    EXPECT_EQ(get_geometry_property(scene, "shape", P::Width), 1.0);

    EXPECT_EQ(read_message(scene, "stem", P::Height),
              "Geometry property 'height' is not supported by object 'stem' with shape Cylinder");
    EXPECT_EQ(read_message(scene, "nothing", P::Length), "No 3D scene object exists for 'nothing'");
    EXPECT_EQ(read_message(scene, "off", P::Length), "3D scene object 'off' is inactive");
    ModelScene with_group = scene;
    with_group.nodes["group"] = SceneObject{};
    EXPECT_EQ(read_message(with_group, "group", P::Area),
              "Geometry property 'area' is not supported by object 'group' with shape None");
    with_group.nodes["tri"] = mesh_object({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    EXPECT_EQ(
        read_message(with_group, "tri", P::Length),
        "Geometry property 'length' is not supported by object 'tri' with shape Mesh { vertices: [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], indices: [0, 1, 2] }");
}

TEST(GeometryProperties, WriteChecks) {
    ModelScene scene = small_scene();
    struct Case {
        const char* path;
        P property;
        double value;
        const char* message;
    };
    const Case cases[] = {
        {"nothing", P::Area, 1, "Geometry property 'area' is read-only"},
        {"box", P::Volume, 1, "Geometry property 'volume' is read-only"},
        {"nothing", P::Length, 1, "No 3D scene object exists for 'nothing'"},
        {"off", P::Length, 1, "3D scene object 'off' is inactive"},
        {"stem", P::Width, 1,
         "Geometry property 'width' is not supported by object 'stem' with shape Cylinder"},
        {"box", P::Height, 0, nullptr},
        {"box", P::Height, -0.0, nullptr},
        {"box", P::Height, -1, "Geometry property 'box.geom.height' must be finite and non-negative"},
        {"box", P::Length, 0, "Geometry property 'box.geom.length' must be finite and positive"},
        {"stem", P::Length, 0, "Geometry property 'stem.geom.length' must be finite and positive"},
        {"stem", P::Length, 1e-50, "Geometry property 'stem.geom.length' must be finite and positive"},
        {"stem", P::Length, 1e39, "Geometry property 'stem.geom.length' must be finite and positive"},
        {"stem", P::Length, std::numeric_limits<double>::quiet_NaN(),
         "Geometry property 'stem.geom.length' must be finite and positive"},
        {"box", P::Height, std::numeric_limits<double>::infinity(),
         "Geometry property 'box.geom.height' must be finite and non-negative"},
        {"egg", P::Diameter1, 1e-40, nullptr},  // a positive subnormal single
        {"shape", P::Height, 4, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message ? c.message : c.path);
        EXPECT_EQ(validate_geometry_write(scene, c.path, c.property, c.value),
                  c.message ? std::optional<std::string>(c.message) : std::nullopt);
    }

    SceneObject stem = cylinder_object(1, 1);
    EXPECT_EQ(apply_geometry_write(stem, P::Area, 1), "computed geometry properties are read-only");
    const std::pair<P, const char*> not_writable[] = {
        {P::Width, "width is not writable for this shape"},
        {P::Height, "height is not writable for this shape"},
        {P::Diameter1, "diameter1 is not writable for this shape"},
        {P::Diameter2, "diameter2 is not writable for this shape"},
        {P::Thickness, "thickness is not writable for this shape"},
    };
    for (const auto& [property, message] : not_writable)
        EXPECT_EQ(apply_geometry_write(stem, property, 1), message);
    SceneObject tri = mesh_object({}, {});
    EXPECT_EQ(apply_geometry_write(tri, P::Length, 1), "length is not writable for this shape");
    EXPECT_EQ(apply_geometry_write(stem, P::Diameter, 0.25), std::nullopt);
    EXPECT_EQ(stem.dimensions.cylinder->diameter, 0.25f);
}

TEST(GeometryProperties, BaselineKeepsCuboidTopology) {
    ModelScene scene = small_scene();
    scene.cuboid_topology_baseline = CuboidTopologyBaseline{{"box", true}, {"sheet", false}};
    EXPECT_EQ(
        validate_geometry_write(scene, "box", P::Height, 0),
        "Unsupported light topology change for 'box': participating cuboid cannot change from closed to planar during a simulation run");
    EXPECT_EQ(
        validate_geometry_write(scene, "sheet", P::Height, 0.5),
        "Unsupported light topology change for 'sheet': participating cuboid cannot change from planar to closed during a simulation run");
    EXPECT_EQ(validate_geometry_write(scene, "box", P::Height, 0.1), std::nullopt);
    EXPECT_EQ(validate_geometry_write(scene, "sheet", P::Height, -0.0), std::nullopt);
    // Other dimensions of a recorded cuboid are free.
    EXPECT_EQ(validate_geometry_write(scene, "sheet", P::Length, 3), std::nullopt);
}

TEST(GeometryProperties, SingleWritesApplyOrLeaveTheSceneUnchanged) {
    ModelScene scene = small_scene();
    EXPECT_EQ(set_geometry_property(scene, "stem", P::Length, 0.1), std::nullopt);
    EXPECT_EQ(scene.nodes["stem"].dimensions.cylinder->length, 0.1f);

    // A write that validates on its own but leaves the scene invalid is undone.
    ModelScene broken = small_scene();
    broken.nodes["bad"] = mesh_object({{0, 0, 0}}, {0, 0});
    const ModelScene before = broken;
    const auto bits = dimension_bits(broken);
    EXPECT_EQ(set_geometry_property(broken, "box", P::Length, 7),
              "Invalid scene object 'bad': mesh index count must be divisible by three");
    EXPECT_EQ(dimension_bits(broken), bits);
    EXPECT_EQ(broken, before);
}

TEST(GeometryProperties, BatchesAreAllOrNothing) {
    ModelScene scene = small_scene();
    const std::vector<GeometryWrite> good = {
        {"box", P::Length, 4}, {"egg", P::Diameter1, 0.5}, {"box", P::Length, 5}};
    EXPECT_EQ(commit_geometry_writes(scene, good), std::nullopt);
    EXPECT_EQ(scene.nodes["box"].dimensions.cuboid->length, 5.0f);
    EXPECT_EQ(scene.nodes["egg"].dimensions.ellipsoid->diameter1, 0.5f);

    // A write that fails its check stops the batch before anything is written.
    const ModelScene before = scene;
    const std::vector<GeometryWrite> bad_value = {{"box", P::Length, 6}, {"stem", P::Diameter, -1}};
    EXPECT_EQ(commit_geometry_writes(scene, bad_value),
              "Geometry property 'stem.geom.diameter' must be finite and positive");
    EXPECT_EQ(scene, before);

    // A batch whose result does not validate is rolled back whole, also when it
    // writes the same field twice.
    scene.nodes["bad"] = mesh_object({{0, 0, 0}}, {1, 1, 1});
    scene.nodes["bad"].active = false;
    SceneObject child = cuboid_object(1, 1, 1);
    child.parent_path = "bad";
    child.active = false;
    scene.nodes["child"] = child;
    const ModelScene with_inactive = scene;
    const auto bits = dimension_bits(scene);
    // Activating is not a geometry write; make the scene invalid through a
    // parent link that only matters once the child is active.
    scene.nodes["child"].active = true;
    const ModelScene invalid_before = scene;
    const std::vector<GeometryWrite> batch = {
        {"box", P::Length, 8}, {"box", P::Length, 9}, {"child", P::Width, 2}};
    EXPECT_EQ(commit_geometry_writes(scene, batch),
              "Active scene object 'child' references inactive parent 'bad'");
    EXPECT_EQ(dimension_bits(scene), bits);
    EXPECT_EQ(scene, invalid_before);
}

}  // namespace
}  // namespace arborix::model_scene
