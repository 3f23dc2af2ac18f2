/*
 * Pins down which scenes validate_model_scene accepts and the exact text it gives for those it
 * refuses. Most tests start from a small scene known to be valid, break one thing and compare the
 * message; where two things are broken at once, the expected text fixes which check comes first.
 * Single objects go straight to validate_scene_object, whose message the scene check repeats
 * behind the object's path. The remaining tests cover the looking up of custom inputs, the
 * independence of a cloned scene and the debug texts of shapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/model_scene/scene.hpp"
#include "scene_test_support.hpp"

namespace arborix::model_scene {
namespace scene_validation_test {

using namespace testing;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets the ray count and the interval explicitly, so a test that expects an object error does not
// depend on the defaults of the light settings.
ModelScene scene_with(std::initializer_list<std::pair<std::string, SceneObject>> objects) {
    ModelScene scene;
    scene.light_settings.global_ray_count = 1;
    scene.light_settings.update_interval = 1.0;
    for (const auto& [path, object] : objects) scene.nodes.emplace(path, object);
    return scene;
}

// No error becomes the word "valid", so one string comparison serves both outcomes and a failing
// test prints the unexpected message.
std::string message_of(const ModelScene& scene) { return validate_model_scene(scene).value_or("valid"); }

TEST(SceneValidation, EmptySceneWithRayCountAndIntervalIsValid) {
    EXPECT_EQ(message_of(scene_with({})), "valid");
    // The scene a new model starts with is valid too.
    EXPECT_EQ(validate_model_scene(ModelScene{}), std::nullopt);
}

TEST(SceneValidation, SchemaVersionAndLightSettings) {
    auto scene = scene_with({});
    scene.schema_version = 8;
    EXPECT_EQ(message_of(scene), "Unsupported 3D scene schema version 8 (expected 9)");

    // Infinity is greater than zero but is refused with the same text, so the check asks for a
    // finite interval too. NaN must be caught although every ordering comparison with it is false.
    for (double interval : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto s = scene_with({});
        s.light_settings.update_interval = interval;
        EXPECT_EQ(message_of(s), "light update interval must be positive");
    }
    auto zero_rays = scene_with({});
    zero_rays.light_settings.global_ray_count = 0;
    // Both settings are wrong here, and the ray count is the one reported.
    zero_rays.light_settings.update_interval = 0.0;
    EXPECT_EQ(message_of(zero_rays), "global light ray count must be at least one");

    // The light settings are checked after every object.
    auto late = scene_with({{"a", cuboid_object(1, 1, -1)}});
    late.light_settings.global_ray_count = 0;
    EXPECT_EQ(message_of(late), "Invalid scene object 'a': dimensions must be finite and positive");
}

TEST(SceneValidation, PathsAndParents) {
    SceneObject inactive = cuboid_object(1, 1, 1);
    inactive.active = false;
    SceneObject orphan_inactive = inactive;
    orphan_inactive.parent_path = "missing";
    // Inactive objects are exempt from the path and parent checks: neither a blank path nor a
    // parent that does not exist makes the scene invalid.
    EXPECT_EQ(message_of(scene_with({{" \u00a0", inactive}, {"o", orphan_inactive}})), "valid");
    // The path is an ideographic space and a tab. It counts as empty, so blankness is judged by
    // Unicode white space and not only by ASCII.
    EXPECT_EQ(message_of(scene_with({{" \u3000\t", cuboid_object(1, 1, 1)}})),
              "3D scene contains an empty object path");

    SceneObject child = cuboid_object(1, 1, 1);
    child.parent_path = "missing";
    EXPECT_EQ(message_of(scene_with({{"c", child}})),
              "Active scene object 'c' references missing parent 'missing'");
    // An object that is its own parent gets a message of its own instead of the one for cycles.
    child.parent_path = "c";
    EXPECT_EQ(message_of(scene_with({{"c", child}})), "Scene object 'c' cannot be its own parent");
    // The parent exists this time but is switched off, which is reported differently from a
    // missing one.
    child.parent_path = "p";
    EXPECT_EQ(message_of(scene_with({{"c", child}, {"p", inactive}})),
              "Active scene object 'c' references inactive parent 'p'");

    SceneObject a = cuboid_object(1, 1, 1);
    SceneObject b = cuboid_object(1, 1, 1);
    a.parent_path = "b";
    b.parent_path = "a";
    EXPECT_EQ(message_of(scene_with({{"a", a}, {"b", b}})),
              "3D scene hierarchy contains a cycle involving 'a'");
}

TEST(SceneValidation, ChildrenOfShapedParentsMayNotBeTranslated) {
    SceneObject parent = cylinder_object(1, 0.1f);
    SceneObject child = cuboid_object(1, 1, 1);
    child.parent_path = "stem";
    // An offset this small passes as zero, while 0.001 below is refused, so the tolerance lies
    // between the two.
    child.position = {0, 0, 1e-7f};
    EXPECT_EQ(message_of(scene_with({{"stem", parent}, {"leaf", child}})), "valid");
    child.position = {0, 0.001f, 0};
    EXPECT_EQ(message_of(scene_with({{"stem", parent}, {"leaf", child}})),
              "Scene object 'leaf' is attached to shaped parent 'stem' and cannot be translated");
    // The child keeps its offset of 0.001. Only the parent changes: without a shape it has no tip
    // to grow from, so moving the child is allowed.
    SceneObject group;  // shape none
    EXPECT_EQ(message_of(scene_with({{"stem", group}, {"leaf", child}})), "valid");
}

TEST(SceneValidation, DeepHierarchyIsWalkedWithoutRecursion) {
    ModelScene scene = scene_with({});
    SceneObject group;
    scene.nodes.emplace("n0", group);
    // Builds one chain of 100000 groups, each the child of the one before. A recursive walk could
    // exhaust the stack at this depth, and a walk that went to the root again for every object
    // would take about 5 billion steps.
    for (int i = 1; i < 100000; ++i) {
        group.parent_path = "n" + std::to_string(i - 1);
        scene.nodes.emplace("n" + std::to_string(i), group);
    }
    EXPECT_EQ(message_of(scene), "valid");
    // Hanging the root below the last node closes the chain into a single loop, so every object is
    // part of the cycle. The message names "n0", which is also first in path order.
    scene.nodes["n0"].parent_path = "n99999";
    EXPECT_EQ(message_of(scene), "3D scene hierarchy contains a cycle involving 'n0'");
}

TEST(SceneValidation, ObjectChecks) {
    struct Case {
        const char* name;
        SceneObject object;
        // A null message means that the object must pass.
        const char* message;
    };
    SceneObject no_profile;
    // The object has a profile, but for a cuboid. A profile of another shape does not stand in for
    // the cylinder's own.
    no_profile.shape = ModelShape::cylinder();
    no_profile.dimensions.cuboid = CuboidDimensions{1, 1, 1};
    SceneObject cylinder_with_bad_cuboid = cylinder_object(1, 1);
    // The cylinder's own profile is fine. The zero width sits in a profile the shape does not use,
    // and the object is still refused, so each profile present is checked.
    cylinder_with_bad_cuboid.dimensions.cuboid = CuboidDimensions{1, 0, 1};
    // This rounds to the smallest subnormal float. It is still above zero, so it passes.
    SceneObject subnormal = cuboid_object(1e-45f, 1, 1);
    SceneObject two_bands = cuboid_object(1, 1, 1);
    // A default object already has one band, so this makes two.
    two_bands.optical_properties.bands.push_back({});
    SceneObject no_bands = cuboid_object(1, 1, 1);
    no_bands.optical_properties.bands.clear();
    SceneObject bad_mesh = mesh_object({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0});
    // Three vertices allow the indices 0 to 2, so 3 is the first value out of range.
    SceneObject index_out = mesh_object({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3});
    SceneObject empty_mesh = mesh_object({}, {});
    SceneObject blank_custom = custom_object(" \t", 1, 1, 1);
    SceneObject nan_position = cuboid_object(1, 1, 1);
    nan_position.position = {0, kNaN, 0};
    SceneObject inf_rotation = cuboid_object(1, 1, 1);
    inf_rotation.rotation = {kInf, 0, 0, 1};
    SceneObject zero_rotation = cuboid_object(1, 1, 1);
    zero_rotation.rotation = {0, 0, 0, 0};
    SceneObject small_rotation = cuboid_object(1, 1, 1);
    // The rotation need not have unit length; a short quaternion is accepted as long as its length
    // is clearly above zero.
    small_rotation.rotation = {0, 0, 0, 0.001f};
    SceneObject huge_rotation = cuboid_object(1, 1, 1);
    // 3e19 squared is 9e38, beyond the largest float of about 3.4e38, so the squared length
    // overflows in single precision. The case expects the same message as for a zero quaternion.
    huge_rotation.rotation = {3e19f, 3e19f, 0, 0};
    SceneObject flat = cuboid_object(1, 1, 0);
    // Height is the one cuboid dimension tested here that may be zero, and negative zero counts as
    // zero. The thickness of an oval disk may not be zero.
    SceneObject negative_zero_height = cuboid_object(1, 1, -0.0f);

    const Case cases[] = {
        {"missing profile", no_profile, "active shape is missing its dimension profile"},
        {"custom without set",
         [] {
             SceneObject o;
             o.shape = ModelShape::custom("x");
             return o;
         }(),
         "active shape is missing its dimension profile"},
        {"flat cuboid", flat, nullptr},
        {"-0 height", negative_zero_height, nullptr},
        {"negative height", cuboid_object(1, 1, -0.5f), "dimensions must be finite and positive"},
        {"infinite length", cuboid_object(kInf, 1, 1), "dimensions must be finite and positive"},
        {"NaN diameter", cylinder_object(1, kNaN), "dimensions must be finite and positive"},
        {"zero thickness", oval_disk_object(1, 1, 0), "dimensions must be finite and positive"},
        {"ellipsoid", ellipsoid_object(1, 2, 3), nullptr},
        {"other set invalid", cylinder_with_bad_cuboid, "dimensions must be finite and positive"},
        {"subnormal passes", subnormal, nullptr},
        {"two bands", two_bands,
         "optical properties contain 2 bands but radiation schema Par400700PhotonV1 requires 1"},
        {"no bands", no_bands,
         "optical properties contain 0 bands but radiation schema Par400700PhotonV1 requires 1"},
        {"index count", bad_mesh, "mesh index count must be divisible by three"},
        {"index range", index_out, "mesh index is outside the vertex array"},
        {"empty mesh passes", empty_mesh, nullptr},
        {"blank input", blank_custom, "custom shape input ID must not be empty"},
        {"NaN position", nan_position, "scene transform must be finite"},
        {"infinite rotation", inf_rotation, "scene transform must be finite"},
        {"zero rotation", zero_rotation, "rotation quaternion must not be zero"},
        {"small rotation", small_rotation, nullptr},
        {"overflowing rotation", huge_rotation, "rotation quaternion must not be zero"},
    };
    for (const auto& c : cases) {
        // All cases share the assertion below, so the name is what tells which one failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_scene_object(c.object),
                  c.message ? std::optional<std::string>(c.message) : std::nullopt);
    }
    EXPECT_EQ(message_of(scene_with({{"m", bad_mesh}})),
              "Invalid scene object 'm': mesh index count must be divisible by three");
}

TEST(SceneValidation, BandBudget) {
    // Changes the three fractions of the single default band and leaves the rest of the cuboid
    // valid, so an error can only come from the budget.
    auto with_band = [](float a, float r, float t, bool intercept) {
        SceneObject object = cuboid_object(1, 1, 1);
        object.intercept_light = intercept;
        object.optical_properties.bands[0].absorptance = a;
        object.optical_properties.bands[0].reflectance = r;
        object.optical_properties.bands[0].transmittance = t;
        return object;
    };
    // The default band (0.85, 0.10, 0.05 in single precision) is within budget.
    EXPECT_EQ(validate_band_budget(lit(cuboid_object(1, 1, 1))), std::nullopt);
    // The fractions sum to about 1.0000005, half the permitted deviation of 0.000001. With 0.2001
    // in the next check the sum is off by 0.0001, a hundred times the limit.
    EXPECT_EQ(validate_scene_object(with_band(0.5f, 0.3f, 0.2000005f, true)), std::nullopt);
    EXPECT_EQ(
        validate_scene_object(with_band(0.5f, 0.3f, 0.2001f, true)),
        "PAR optical budget is invalid: absorptance=0.500000000, reflectance=0.300000012, transmittance=0.200100005, sum=1.000100017, residual=0.000100017; coefficients must be finite fractions in [0,1] and close within 0.000001000");
    // Only active objects that intercept light are held to the budget.
    EXPECT_EQ(validate_scene_object(with_band(0.5f, 0.3f, 0.2001f, false)), std::nullopt);
    // These fractions sum to 1.7, far over the budget, and the object intercepts light. Being
    // inactive is enough to exempt it.
    SceneObject inactive = with_band(0.5f, 0.3f, 0.9f, true);
    inactive.active = false;
    EXPECT_EQ(validate_scene_object(inactive), std::nullopt);
    // Fractions outside [0, 1] fail even when they sum to 1; NaN fails.
    EXPECT_TRUE(validate_band_budget(with_band(1.5f, -0.5f, 0.0f, true)).has_value());
    // NaN is spelled "NaN" in the message and carries through to the sum and the residual.
    EXPECT_EQ(
        validate_band_budget(with_band(kNaN, 0.5f, 0.5f, true)),
        "PAR optical budget is invalid: absorptance=NaN, reflectance=0.500000000, transmittance=0.500000000, sum=NaN, residual=NaN; coefficients must be finite fractions in [0,1] and close within 0.000001000");
}

TEST(SceneValidation, CustomInputLookupAndClone) {
    ObjectInputGeometries inputs;
    // One vertex and no triangles are enough here: the lookup goes by the id and does not ask for
    // a drawable mesh.
    inputs["input-1"] = CustomShapeMesh{{{0, 0, 0}}, {}, {1, 1, 1}};
    auto found = lookup_custom_input(inputs, "input-1");
    ASSERT_TRUE(found.has_value());
    // The result points at the entry inside the map and is no copy, so it must not be used after
    // that entry is removed.
    EXPECT_EQ(*found, &inputs["input-1"]);
    EXPECT_EQ(lookup_custom_input(inputs, "input-2").error(),
              "Custom 3D object input 'input-2' is missing or invalid");
    // Ids are compared with regard to case.
    EXPECT_FALSE(lookup_custom_input(inputs, "Input-1").has_value());

    ModelScene scene = scene_with({{"a", cuboid_object(1, 2, 3)}});
    scene.object_input_geometries = inputs;
    scene.cuboid_topology_baseline = CuboidTopologyBaseline{{"a", true}};
    auto entry = std::make_shared<MetricsCacheEntry>();
    // 22 is the surface of the 1 x 2 x 3 cuboid, 2 * (2 + 3 + 6).
    entry->area = 22;
    scene.caches.metrics["a"] = entry;
    ModelScene copy = clone_model_scene(scene);
    EXPECT_EQ(copy, scene);
    EXPECT_EQ(copy.caches.metrics.at("a")->area, 22);
    // Changing the copy's size and emptying its caches must leave the source untouched, which the
    // two checks below confirm.
    copy.nodes["a"].dimensions.cuboid->length = 5;
    copy.caches.clear();
    EXPECT_EQ(scene.nodes["a"].dimensions.cuboid->length, 1);
    EXPECT_EQ(scene.caches.metrics.size(), 1u);
    EXPECT_NE(copy, scene);
}

TEST(SceneShapes, DebugTexts) {
    EXPECT_EQ(shape_debug_text(ModelShape::none()), "None");
    EXPECT_EQ(shape_debug_text(ModelShape::oval_disk()), "OvalDisk");
    EXPECT_EQ(shape_debug_text(ModelShape::mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})),
              "Mesh { vertices: [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], indices: [0, 1, 2] }");
    // Numbers appear in their shortest form: 0.1f is not written out as 0.100000001, whole numbers
    // keep ".0", and large ones use an exponent without a plus sign.
    EXPECT_EQ(shape_debug_text(ModelShape::mesh({{0.1f, -2.5f, 1e20f}}, {})),
              "Mesh { vertices: [[0.1, -2.5, 1e20]], indices: [] }");
    // A quote, a backslash and a line break inside the id must come out escaped, so the text stays
    // on one line.
    EXPECT_EQ(shape_debug_text(ModelShape::custom("in\"put\\1\n")),
              "Custom { input_id: \"in\\\"put\\\\1\\n\" }");
    EXPECT_EQ(radiation_schema_debug_text(RadiationSchema::Par400700PhotonV1), "Par400700PhotonV1");
}

}  // namespace
}  // namespace arborix::model_scene
