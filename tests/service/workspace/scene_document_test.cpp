// The model scene document: the new-scene document, the scene's key table and
// its failures, the camera, the positional form, legacy scales baked while the
// nodes are read, and the two reading paths.
#include "service/workspace/scene_document.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <variant>

#include "core/model_scene/scene.hpp"
#include "scene_document_test_support.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::workspace::test {
namespace scene_document_test {

namespace ms = model_scene;
using record::Json;

std::string fixture_text(const std::string& name) {
    std::ifstream file(std::string(ARBORIX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(file.good() || file.eof()) << name;
    return text.str();
}

Json parsed(std::string_view text) {
    auto value = record::parse_json(text);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : Json();
}

// The new-scene document, changed, as JSON text.
std::string new_scene_with(const std::function<void(Json&)>& change) {
    Json scene = parsed(fixture_text("new_scene_document.json"));
    change(scene);
    return scene.dump();
}

const std::string scene_keys =
    "one of `schemaVersion`, `displayDistanceUnit`, `camera`, `nodes`, `radiationSchema`, "
    "`skyDistributionProfile`, `skyDiscretizationProfile`, `environmentalDriver`, `lightSettings`";

TEST(SceneDocument, TheNewSceneDocumentReads) {
    const std::string text = fixture_text("new_scene_document.json");
    const auto scene = must_read<ms::ModelScene>(text);
    EXPECT_EQ(scene.schema_version, 9u);
    EXPECT_EQ(scene.display_distance_unit, ms::DisplayDistanceUnit::Cm);
    EXPECT_EQ(scene.camera.position, (ms::Point3{4.0f, -6.0f, 3.0f}));
    EXPECT_EQ(scene.camera.target, (ms::Point3{0.0f, 0.0f, 0.75f}));
    EXPECT_TRUE(scene.nodes.empty());
    EXPECT_EQ(scene.radiation_schema, ms::RadiationSchema::Par400700PhotonV1);
    EXPECT_EQ(scene.sky_distribution_profile, ms::SkyDistributionProfile::IsotropicSkyV1);
    EXPECT_EQ(scene.sky_discretization_profile, ms::SkyDiscretizationProfile::Turtle46V1);
    EXPECT_TRUE(scene.environmental_driver.is_disabled());
    EXPECT_EQ(scene.light_settings.solver, ms::LightSolverPreference::Gpu);
    EXPECT_TRUE(scene.light_settings.cpu_fallback);
    EXPECT_EQ(scene.light_settings.gpu_preference, std::nullopt);
    EXPECT_EQ(scene.light_settings.random_seed, 0u);
    EXPECT_EQ(scene.light_settings.global_ray_count, 50000u);
    EXPECT_EQ(scene.light_settings.update_interval, 0.1);
    // Working state stays empty.
    EXPECT_TRUE(scene.object_input_geometries.empty());
    EXPECT_EQ(scene.cuboid_topology_baseline, std::nullopt);
    EXPECT_EQ(ms::validate_model_scene(scene), std::nullopt);

    // The entry point on both paths gives the same scene.
    Json value = parsed(text);
    const auto argument = model_scene_from_json(static_cast<const Json&>(value));
    ASSERT_TRUE(argument) << argument.error();
    EXPECT_EQ(*argument, scene);
    const auto document = model_scene_from_json(std::move(value));
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(*document, scene);

    // Without a camera the default one.
    EXPECT_EQ(must_read<ms::ModelScene>(new_scene_with([](Json& s) { s.erase("camera"); })), scene);
    EXPECT_EQ(must_read<ms::ModelScene>(new_scene_with([](Json& s) { s.erase("nodes"); })), scene);
}

TEST(SceneDocument, TheKeyTableAndItsFailures) {
    auto with = [](std::function<void(Json&)> change) { return new_scene_with(change); };
    expect_messages<ms::ModelScene>({
        {with([](Json& s) { s["schemaVersion"] = 8; }), "Unsupported 3D scene schema version 8 (expected 9)"},
        {with([](Json& s) { s["schemaVersion"] = 9.0; }), "invalid type: floating point `9.0`, expected u32"},
        {with([](Json& s) { s["schemaVersion"] = "9"; }), "invalid type: string \"9\", expected u32"},
        {with([](Json& s) { s["schemaVersion"] = -9; }), "invalid value: integer `-9`, expected u32"},
        {with([](Json& s) { s["schemaVersion"] = 4294967305u; }),
         "invalid value: integer `4294967305`, expected u32"},
        {with([](Json& s) { s.erase("schemaVersion"); }), "missing field `schemaVersion`"},
        // "Camera" sorts before "schemaVersion".
        {with([](Json& s) {
             s["Camera"] = s["camera"];
             s["schemaVersion"] = 8;
         }),
         "unknown field `Camera`, expected " + scene_keys},
        {with([](Json& s) { s["zoom"] = 1; }), "unknown field `zoom`, expected " + scene_keys},
        // A bad camera before a wrong version, a wrong version before a bad profile.
        {with([](Json& s) {
             s["camera"] = nullptr;
             s["schemaVersion"] = 8;
         }),
         "invalid type: null, expected struct CameraState"},
        {with([](Json& s) {
             s["skyDiscretizationProfile"] = "turtle145V1";
             s["schemaVersion"] = 8;
         }),
         "Unsupported 3D scene schema version 8 (expected 9)"},
        // Missing keys only once every present key has read, the first in declared order.
        {with([](Json& s) {
             s.erase("lightSettings");
             s.erase("radiationSchema");
             s["displayDistanceUnit"] = "km";
         }),
         "unknown variant `km`, expected one of `m`, `cm`, `mm`"},
        {with([](Json& s) {
             s.erase("lightSettings");
             s.erase("radiationSchema");
         }),
         "missing field `radiationSchema`"},
        {with([](Json& s) { s.erase("displayDistanceUnit"); }), "missing field `displayDistanceUnit`"},
        {with([](Json& s) { s.erase("skyDistributionProfile"); }), "missing field `skyDistributionProfile`"},
        {with([](Json& s) { s.erase("skyDiscretizationProfile"); }),
         "missing field `skyDiscretizationProfile`"},
        {with([](Json& s) { s.erase("environmentalDriver"); }), "missing field `environmentalDriver`"},
        {with([](Json& s) { s.erase("lightSettings"); }), "missing field `lightSettings`"},
        {with([](Json& s) { s["displayDistanceUnit"] = 1; }),
         "invalid type: integer `1`, expected string or map"},
        {with([](Json& s) { s["radiationSchema"] = Json::parse(R"({"par400700PhotonV1": {}})"); }),
         "invalid type: map, expected unit"},
        {with([](Json& s) { s["environmentalDriver"] = "disabled"; }),
         "invalid type: string \"disabled\", expected internally tagged enum EnvironmentalLightDriver"},
        {with([](Json& s) { s["lightSettings"] = nullptr; }),
         "invalid type: null, expected struct LightSimulationSettings"},
        {with([](Json& s) { s["lightSettings"]["solver"] = "CPU"; }),
         "unknown variant `CPU`, expected one of `cpu`, `auto`, `wgpu`"},
        {with([](Json& s) { s["nodes"] = Json::array(); }), "invalid type: sequence, expected a map"},
        {with([](Json& s) { s["nodes"] = nullptr; }), "invalid type: null, expected a map"},
        {with([](Json& s) { s["nodes"]["crop/leaf"] = Json::object(); }), "missing field `shape`"},
        {"null", "invalid type: null, expected struct ModelScene"},
        {"true", "invalid type: boolean `true`, expected struct ModelScene"},
        {"9", "invalid type: integer `9`, expected struct ModelScene"},
        {R"("scene")", "invalid type: string \"scene\", expected struct ModelScene"},
    });

    EXPECT_EQ(must_read<ms::ModelScene>(with([](Json& s) {
                  s["displayDistanceUnit"] = {{"mm", nullptr}};
              })).display_distance_unit,
              ms::DisplayDistanceUnit::Mm);
    EXPECT_EQ(must_read<ms::ModelScene>(with([](Json& s) {
                  s["displayDistanceUnit"] = "m";
              })).display_distance_unit,
              ms::DisplayDistanceUnit::M);
    EXPECT_EQ(must_read<ms::ModelScene>(with([](Json& s) {
                  s["lightSettings"]["solver"] = "auto";
              })).light_settings,
              ms::LightSimulationSettings{});
}

TEST(SceneDocument, CameraForms) {
    auto camera_of = [](const std::string& camera) {
        return must_read<ms::ModelScene>(new_scene_with([&](Json& s) { s["camera"] = parsed(camera); }))
            .camera;
    };
    const ms::CameraState defaults;
    EXPECT_EQ(defaults.position, (ms::Point3{4.0f, -6.0f, 3.0f}));
    EXPECT_EQ(defaults.target, (ms::Point3{0.0f, 0.0f, 0.75f}));
    EXPECT_EQ(camera_of("{}"), defaults);
    EXPECT_EQ(camera_of("[]"), defaults);
    const auto moved = camera_of(R"({"position": [1, 2, 3], "zoom": {"ignored": true}})");
    EXPECT_EQ(moved.position, (ms::Point3{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(moved.target, defaults.target);
    EXPECT_EQ(camera_of("[[1, 2, 3]]"), moved);
    EXPECT_EQ(camera_of("[[1, 2, 3], [0.5, 0.25, 1e-45]]").target, (ms::Point3{0.5f, 0.25f, 1e-45f}));

    const auto error = [](const std::string& camera) {
        return error_reading<ms::ModelScene>(new_scene_with([&](Json& s) { s["camera"] = parsed(camera); }));
    };
    EXPECT_EQ(error(R"({"position": [1, 2]})"), "invalid length 2, expected an array of length 3");
    EXPECT_EQ(error(R"({"target": [1, 2, 3, 4]})"), "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(error(R"({"target": "up"})"), "invalid type: string \"up\", expected an array of length 3");
    EXPECT_EQ(error(R"({"target": [0, null, 0]})"), "invalid type: null, expected f32");
    EXPECT_EQ(error("[[1, 2, 3], [1, 2, 3], 5]"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(error("5"), "invalid type: integer `5`, expected struct CameraState");
}

const char* positional_new_scene =
    R"([9, "cm", {"position": [4, -6, 3], "target": [0, 0, 0.75]}, {}, "par400700PhotonV1", "isotropicSkyV1",
        "turtle46V1", {"mode": "disabled"}, {"solver": "wgpu", "gpuPreference": null, "randomSeed": 0,
        "globalRayCount": 50000, "updateInterval": 0.1}])";

TEST(SceneDocument, PositionalForm) {
    EXPECT_EQ(must_read<ms::ModelScene>(positional_new_scene),
              must_read<ms::ModelScene>(fixture_text("new_scene_document.json")));
    Json shortened = parsed(positional_new_scene);
    shortened.erase(2);  // camera
    Json elements = parsed(positional_new_scene);
    Json too_long = parsed(positional_new_scene);
    too_long.push_back(nullptr);
    Json null_camera = parsed(positional_new_scene);
    null_camera[2] = nullptr;
    Json null_nodes = parsed(positional_new_scene);
    null_nodes[3] = nullptr;
    Json old_version = parsed(positional_new_scene);
    old_version[0] = 8;
    expect_messages<ms::ModelScene>({
        {too_long.dump(), "invalid length 10, expected fewer elements in array"},
        {R"([9, "cm"])", "invalid length 4, expected struct ModelScene with 9 elements"},
        {"[]", "invalid length 0, expected struct ModelScene with 9 elements"},
        {"[9]", "invalid length 1, expected struct ModelScene with 9 elements"},
        {R"([9, "cm", {}, {}, "par400700PhotonV1", "isotropicSkyV1", "turtle46V1", {"mode": "disabled"}])",
         "invalid length 8, expected struct ModelScene with 9 elements"},
        // Elements stand where they stand: without the camera the nodes take its place.
        {shortened.dump(), "invalid type: string \"par400700PhotonV1\", expected a map"},
        {null_camera.dump(), "invalid type: null, expected struct CameraState"},
        {null_nodes.dump(), "invalid type: null, expected a map"},
        {old_version.dump(), "Unsupported 3D scene schema version 8 (expected 9)"},
        {R"([8, "km"])", "Unsupported 3D scene schema version 8 (expected 9)"},
    });
}

// A scene as the front end stores it: a group, a scaled cuboid under it, a
// mesh, a custom object, and a clear sky.
constexpr const char* plant_scene = R"({
  "schemaVersion": 9, "displayDistanceUnit": "mm",
  "camera": {"position": [1, -2, 1.5], "target": [0, 0, 0.25]},
  "nodes": {
    "crop": {"shape": "none", "transform": {"position": [0.5, 0, 0]}},
    "crop/leaf": {"shape": "cuboid", "parentPath": "crop", "interceptLight": true,
                  "transform": {"position": [0, 0, 1], "rotation": [0, 0, 0.38268343, 0.9238795], "scale": [2, 1, 1]},
                  "dimensions": {"cuboid": {"length": 1, "width": 0.4, "height": 0.01}},
                  "material": {"color": [0.2, 0.7, 0.1]}},
    "crop/stem": {"shape": "cylinder", "parentPath": "crop",
                  "transform": {"scale": [1, 0.5, 0.5]},
                  "dimensions": {"cylinder": {"length": 1.5, "diameter": 0.04}}},
    "soil": {"active": false, "shape": {"mesh": {"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "indices": [0, 1, 2]}}},
    "stone": {"shape": {"custom": {"input_id": "input-1"}},
              "dimensions": {"custom": [0.1, 0.2, 0.3]}}
  },
  "radiationSchema": "par400700PhotonV1", "skyDistributionProfile": "isotropicSkyV1",
  "skyDiscretizationProfile": "turtle46V1",
  "environmentalDriver": {"mode": "clearSky", "solarPositionProfile": "solarPositionSpaV1",
    "haurwitzProfile": "haurwitzV1", "decompositionProfile": "erbs1982V1", "conversionProfile": "outdoorSunlight2_04"},
  "lightSettings": {"solver": "cpu", "gpuPreference": null, "randomSeed": 42, "globalRayCount": 1000,
                    "updateInterval": 0.5}
})";

TEST(SceneDocument, LegacyScalesAreBakedIntoTheDimensions) {
    const auto scene = must_read<ms::ModelScene>(plant_scene);
    ASSERT_EQ(scene.nodes.size(), 5u);
    const ms::SceneObject& leaf = scene.nodes.at("crop/leaf");
    // Scale (2, 1, 1) on a cuboid of length 1: length 2, the rest unchanged.
    EXPECT_EQ(leaf.dimensions.cuboid, (ms::CuboidDimensions{2.0f, 0.4f, 0.01f}));
    EXPECT_EQ(leaf.position, (ms::Point3{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(leaf.rotation, (ms::Quaternion{0.0f, 0.0f, 0.38268343f, 0.9238795f}));
    EXPECT_EQ(leaf.parent_path, "crop");
    EXPECT_TRUE(leaf.intercept_light);
    EXPECT_EQ(leaf.material.color, (std::array<float, 3>{0.2f, 0.7f, 0.1f}));
    // Cylinder: length by x, diameter by the common y and z factor.
    EXPECT_EQ(scene.nodes.at("crop/stem").dimensions.cylinder, (ms::CylinderDimensions{1.5f, 0.02f}));
    EXPECT_EQ(scene.nodes.at("crop").position, (ms::Point3{0.5f, 0.0f, 0.0f}));
    EXPECT_FALSE(scene.nodes.at("soil").active);
    EXPECT_EQ(scene.nodes.at("soil").shape.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(scene.nodes.at("stone").shape, ms::ModelShape::custom("input-1"));
    EXPECT_EQ(scene.display_distance_unit, ms::DisplayDistanceUnit::Mm);
    EXPECT_TRUE(
        std::holds_alternative<ms::EnvironmentalLightDriver::ClearSky>(scene.environmental_driver.mode));
    EXPECT_EQ(scene.light_settings.solver, ms::LightSolverPreference::Cpu);
    EXPECT_EQ(scene.light_settings.random_seed, 42u);

    // The baking's message is the reading's message, objects taken in byte
    // order of their paths, before a wrong version (which sorts after "nodes").
    auto scaled = [](std::function<void(Json&)> change) {
        Json scene = parsed(plant_scene);
        change(scene["nodes"]);
        scene["schemaVersion"] = 8;
        return scene.dump();
    };
    expect_messages<ms::ModelScene>({
        {scaled([](Json& nodes) {
             nodes["crop/stem"]["transform"]["scale"] = {0, 1, 1};
             nodes["crop/Stem"] = nodes["crop/stem"];
         }),
         "Legacy scale for 3D object 'crop/Stem' must contain three positive finite values"},
        {scaled([](Json& nodes) {
             nodes["crop"]["transform"]["scale"] = {1, 1, 2};
         }),
         "Legacy scale for 3D object 'crop' cannot be baked because it has child objects"},
        {scaled([](Json& nodes) {
             nodes["soil"]["transform"] = {{"scale", {3, 3, 3}}};
         }),
         "Legacy scale for 3D object 'soil' cannot be baked because its shape has no editable dimensions"},
        {scaled([](Json& nodes) {
             nodes["crop/stem"]["transform"]["scale"] = {1, 0.5, 0.6};
         }),
         "Legacy scale for 3D object 'crop/stem' cannot be baked because cylinder Y and Z scale factors "
         "differ"},
        {scaled([](Json& nodes) { nodes["crop/leaf"].erase("dimensions"); }),
         "Legacy scale for 3D object 'crop/leaf' cannot be baked because its cuboid dimensions are missing"},
        {scaled([](Json& nodes) {
             nodes["crop/leaf"]["dimensions"]["cuboid"]["length"] = 10;
             nodes["crop/leaf"]["transform"]["scale"] = {1e38, 1, 1};
         }),
         "Legacy scale for 3D object 'crop/leaf' produces an invalid 'length' dimension"},
        // A node that does not read fails before any scale is looked at.
        {scaled([](Json& nodes) {
             nodes["crop"]["transform"]["scale"] = {0, 0, 0};
             nodes["stone"]["material"] = nullptr;
         }),
         "invalid type: null, expected struct ObjectMaterial"},
    });
}

TEST(SceneDocument, AWrittenSceneReadsBackTheSame) {
    const auto scene = must_read<ms::ModelScene>(plant_scene);
    const std::string written = record::write_json(scene);
    const auto again = must_read<ms::ModelScene>(written);
    EXPECT_EQ(again, scene);
    EXPECT_EQ(record::write_json(again), written);
    // Scales are baked, so a written object carries the unit scale.
    const Json value = parsed(written);
    EXPECT_EQ(value["nodes"]["crop/leaf"]["transform"]["scale"], Json::parse("[1.0, 1.0, 1.0]"));
    EXPECT_EQ(value["lightSettings"]["solver"], "cpu");
    EXPECT_EQ(value["environmentalDriver"]["mode"], "clearSky");
    EXPECT_EQ(value["nodes"]["stone"]["shape"], Json::parse(R"({"custom": {"inputId": "input-1"}})"));

    const auto fresh = must_read<ms::ModelScene>(fixture_text("new_scene_document.json"));
    EXPECT_EQ(
        record::write_json(fresh),
        R"({"schemaVersion":9,"displayDistanceUnit":"cm","camera":{"position":[4.0,-6.0,3.0],)"
        R"("target":[0.0,0.0,0.75]},"nodes":{},"radiationSchema":"par400700PhotonV1",)"
        R"("skyDistributionProfile":"isotropicSkyV1","skyDiscretizationProfile":"turtle46V1",)"
        R"("environmentalDriver":{"mode":"disabled"},"lightSettings":{"solver":"wgpu","cpuFallback":true,)"
        R"("gpuPreference":null,"randomSeed":0,"globalRayCount":50000,"updateInterval":0.1}})");
}

}  // namespace
}  // namespace arborix::workspace::test
