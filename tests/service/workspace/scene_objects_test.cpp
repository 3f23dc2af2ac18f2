// Scene objects, shapes, placement, dimensions, material and optical
// properties as the "nodes" of a scene document hold them.
#include "service/workspace/scene_objects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/model_scene/scene.hpp"
#include "scene_document_test_support.hpp"

namespace arborix::workspace::test {
namespace scene_objects_test {

namespace ms = model_scene;
using ms::LegacySceneObject;
using ms::ModelShape;
using ms::ShapeKind;

const std::string object_keys =
    "one of `active`, `shape`, `parentPath`, `interceptLight`, `transform`, `dimensions`, `material`, "
    "`opticalProperties`";
const std::string shape_variants =
    "one of `none`, `cuboid`, `cylinder`, `ovalDisk`, `ellipsoid`, `mesh`, `custom`";
const std::string band_keys =
    "one of `band`, `absorptance`, `reflectance`, `transmittance`, `calculatedCoefficient`, `provenance`";

LegacySceneObject object_with(const std::string& members) {
    return must_read<LegacySceneObject>(R"({"shape": "cuboid", )" + members + "}");
}

TEST(SceneObjects, AShapeAloneTakesEveryDefault) {
    const auto object = must_read<LegacySceneObject>(R"({"shape": "cuboid"})");
    EXPECT_TRUE(object.active);
    EXPECT_FALSE(object.intercept_light);
    EXPECT_EQ(object.shape, ModelShape::cuboid());
    EXPECT_EQ(object.parent_path, std::nullopt);
    EXPECT_EQ(object.transform.position, (ms::Point3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(object.transform.rotation, (ms::Quaternion{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(object.transform.scale, (ms::Point3{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(object.dimensions, ms::ObjectDimensions{});
    EXPECT_EQ(object.material.color, (std::array<float, 3>{0.35f, 0.65f, 0.25f}));
    ASSERT_EQ(object.optical_properties.bands.size(), 1u);
    const auto& band = object.optical_properties.bands[0];
    EXPECT_EQ(object.optical_properties.interaction, ms::OpticalInteractionProfile::SurfaceLayerV1);
    EXPECT_EQ(band.band, ms::RadiationBand::Par);
    EXPECT_EQ(band.absorptance, 0.85f);
    EXPECT_EQ(band.reflectance, 0.10f);
    EXPECT_EQ(band.transmittance, 0.05f);
    EXPECT_EQ(band.calculated_coefficient, ms::CalculatedOpticalCoefficient::Reflectance);

    // The positional form leaves off trailing elements the same way.
    EXPECT_EQ(must_read<LegacySceneObject>(R"([true, "cuboid"])"), object);
    EXPECT_EQ(must_read<LegacySceneObject>(R"([true, "cuboid", null, false, [], {}, [], ["surfaceLayerV1",
        [["PAR", 0.85, 0.1, 0.05, "reflectance"]]]])"),
              object);
    // null and an absent parent are both a root; the empty text is a parent's name.
    EXPECT_EQ(object_with(R"("parentPath": null)"), object);
    EXPECT_EQ(object_with(R"("parentPath": "")").parent_path, "");
}

TEST(SceneObjects, EveryKeyOfAnObjectIsRead) {
    const auto object = must_read<LegacySceneObject>(R"({
        "active": false, "interceptLight": true, "parentPath": "crop",
        "shape": {"cylinder": null},
        "transform": {"position": [1, 2.5, -3], "rotation": [0, 0, 0.7071068, 0.7071068], "scale": [2, 3, 3]},
        "dimensions": {"cylinder": {"length": 0.5, "diameter": 0.02}, "cuboid": [1, 0.4, 0.8]},
        "material": {"color": [1, 0, 0]},
        "opticalProperties": {"interaction": "surfaceLayerV1", "bands": [
            {"band": "PAR", "absorptance": 0.9, "reflectance": 0.06, "transmittance": 0.04,
             "calculatedCoefficient": "transmittance", "provenance": {"source": "lab"}}]}})");
    EXPECT_FALSE(object.active);
    EXPECT_TRUE(object.intercept_light);
    EXPECT_EQ(object.parent_path, "crop");
    EXPECT_EQ(object.shape, ModelShape::cylinder());
    EXPECT_EQ(object.transform.position, (ms::Point3{1.0f, 2.5f, -3.0f}));
    EXPECT_EQ(object.transform.rotation, (ms::Quaternion{0.0f, 0.0f, 0.7071068f, 0.7071068f}));
    EXPECT_EQ(object.transform.scale, (ms::Point3{2.0f, 3.0f, 3.0f}));
    EXPECT_EQ(object.dimensions.cylinder, (ms::CylinderDimensions{0.5f, 0.02f}));
    EXPECT_EQ(object.dimensions.cuboid, (ms::CuboidDimensions{1.0f, 0.4f, 0.8f}));
    EXPECT_FALSE(object.dimensions.oval_disk || object.dimensions.ellipsoid || object.dimensions.custom);
    EXPECT_EQ(object.material.color, (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(object.optical_properties.bands,
              (std::vector<ms::SerializedBandProperties>{{ms::RadiationBand::Par, 0.9f, 0.06f, 0.04f,
                                                          ms::CalculatedOpticalCoefficient::Transmittance}}));
}

TEST(SceneObjects, ObjectFailures) {
    expect_messages<LegacySceneObject>({
        {"{}", "missing field `shape`"},
        {R"({"active": true})", "missing field `shape`"},
        {R"({"shape": "cuboid", "scale": [1, 1, 1]})", "unknown field `scale`, expected " + object_keys},
        {R"({"shape": "cuboid", "active": null})", "invalid type: null, expected a boolean"},
        {R"({"shape": "cuboid", "interceptLight": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"shape": "cuboid", "parentPath": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"shape": "cuboid", "transform": null})",
         "invalid type: null, expected struct LegacyTransform3D"},
        {R"({"shape": "cuboid", "material": null})", "invalid type: null, expected struct ObjectMaterial"},
        {R"({"shape": "cuboid", "dimensions": 1})",
         "invalid type: integer `1`, expected struct ObjectDimensions"},
        {R"({"shape": "cuboid", "opticalProperties": null})",
         "invalid type: null, expected struct OpticalProperties"},
        // Keys are met in byte order: a shape error before a later unknown key,
        // an unknown capitalised key before the shape.
        {R"({"shape": 5, "zzz": 1})", "invalid type: integer `5`, expected string or map"},
        {R"({"shape": 5, "Zzz": 1})", "unknown field `Zzz`, expected " + object_keys},
        {"[]", "invalid length 1, expected struct LegacySceneObject with 8 elements"},
        {"[true]", "invalid length 1, expected struct LegacySceneObject with 8 elements"},
        {R"([true, "cuboid", null, false, [], {}, [], ["surfaceLayerV1", []], 1])",
         "invalid length 9, expected fewer elements in array"},
        {R"("cuboid")", "invalid type: string \"cuboid\", expected struct LegacySceneObject"},
        {"null", "invalid type: null, expected struct LegacySceneObject"},
        {"7", "invalid type: integer `7`, expected struct LegacySceneObject"},
    });
}

TEST(SceneObjects, ShapesInTheirForms) {
    auto shape_of = [](const std::string& shape) {
        return must_read<LegacySceneObject>(R"({"shape": )" + shape + "}").shape;
    };
    EXPECT_EQ(shape_of(R"("none")"), ModelShape::none());
    EXPECT_EQ(shape_of(R"({"cuboid": null})"), ModelShape::cuboid());
    EXPECT_EQ(shape_of(R"("ovalDisk")"), ModelShape::oval_disk());
    EXPECT_EQ(shape_of(R"({"ellipsoid": null})"), ModelShape::ellipsoid());
    EXPECT_EQ(shape_of(R"({"mesh": {"vertices": [], "indices": []}})"), ModelShape::mesh({}, {}));
    EXPECT_EQ(
        shape_of(
            R"({"mesh": {"vertices": [[0, 0, 0], [1, 0, 0.5], [0, 1e-3, 0]], "indices": [0, 1, 4294967295],
                                    "normals": "skipped"}})"),
        ModelShape::mesh({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.5f}, {0.0f, 1e-3f, 0.0f}}, {0, 1, 4294967295u}));
    EXPECT_EQ(shape_of(R"({"custom": {"inputId": "input-2"}})"), ModelShape::custom("input-2"));
    EXPECT_EQ(shape_of(R"({"custom": {"input_id": "input-2", "extra": [null]}})"),
              ModelShape::custom("input-2"));
    EXPECT_EQ(shape_of(R"({"custom": {"inputId": ""}})"), ModelShape::custom(""));

    const std::string mesh = R"({"mesh": {"vertices": [[0, 0, 0]], "indices": )";
    const MessageCase cases[] = {
        {R"("Cuboid")", "unknown variant `Cuboid`, expected " + shape_variants},
        {R"({"sphere": null})", "unknown variant `sphere`, expected " + shape_variants},
        {R"({"cuboid": {}})", "invalid type: map, expected unit"},
        {R"({"cuboid": 1})", "invalid type: integer `1`, expected unit"},
        {R"({"cuboid": null, "mesh": null})", "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"("mesh")", "invalid type: unit variant, expected struct variant"},
        {R"("custom")", "invalid type: unit variant, expected struct variant"},
        {R"({"mesh": null})", "invalid type: null, expected struct variant"},
        {R"({"mesh": [[], []]})", "invalid type: sequence, expected struct variant"},
        {R"({"custom": "input-1"})", "invalid type: string \"input-1\", expected struct variant"},
        {R"({"mesh": {}})", "missing field `vertices`"},
        {R"({"mesh": {"indices": []}})", "missing field `vertices`"},
        {R"({"mesh": {"vertices": []}})", "missing field `indices`"},
        {R"({"mesh": {"vertices": {}, "indices": []}})", "invalid type: map, expected a sequence"},
        {R"({"mesh": {"vertices": [], "indices": 3}})", "invalid type: integer `3`, expected a sequence"},
        {R"({"mesh": {"vertices": [[0, 0]], "indices": []}})",
         "invalid length 2, expected an array of length 3"},
        {R"({"mesh": {"vertices": [[0, null, 0]], "indices": []}})", "invalid type: null, expected f32"},
        {mesh + "[0.0]}}", "invalid type: floating point `0.0`, expected u32"},
        {mesh + "[-1]}}", "invalid value: integer `-1`, expected u32"},
        {mesh + "[4294967296]}}", "invalid value: integer `4294967296`, expected u32"},
        {R"({"custom": {}})", "missing field `inputId`"},
        {R"({"custom": {"inputId": "a", "input_id": "b"}})", "duplicate field `inputId`"},
        {R"({"custom": {"inputId": 1}})", "invalid type: integer `1`, expected a string"},
        {"5", "invalid type: integer `5`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {"[\"cuboid\"]", "invalid type: sequence, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_reading<LegacySceneObject>(R"({"shape": )" + c.json + "}"), c.message);
    }
}

TEST(SceneObjects, PlacementDimensionsAndMaterial) {
    const auto placed = object_with(R"("transform": {"position": [1, 2, 3], "pivot": {"any": "thing"}})");
    EXPECT_EQ(placed.transform.position, (ms::Point3{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(placed.transform.rotation, (ms::Quaternion{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(object_with(R"("transform": [])"), object_with(R"("transform": {})"));
    EXPECT_EQ(object_with(R"("transform": [[1, 2, 3], [0, 0, 0, 1], [2, 2, 2]])").transform.scale,
              (ms::Point3{2.0f, 2.0f, 2.0f}));

    EXPECT_EQ(
        object_with(R"("dimensions": {"cuboid": [1, 0.4, 0.8]})"),
        object_with(R"("dimensions": {"cuboid": {"length": 1, "width": 0.4, "height": 0.8, "unit": "m"}})"));
    EXPECT_EQ(object_with(R"("dimensions": {"cylinder": null})").dimensions, ms::ObjectDimensions{});
    const auto all_sets =
        object_with(R"("dimensions": [null, [1, 2], {"length": 3, "width": 4, "thickness": 5},
        {"length": 6, "diameter1": 7, "diameter2": 8}, {"length": 9, "width": 10, "height": 11}])");
    EXPECT_EQ(all_sets.dimensions.cuboid, std::nullopt);
    EXPECT_EQ(all_sets.dimensions.cylinder, (ms::CylinderDimensions{1.0f, 2.0f}));
    EXPECT_EQ(all_sets.dimensions.oval_disk, (ms::OvalDiskDimensions{3.0f, 4.0f, 5.0f}));
    EXPECT_EQ(all_sets.dimensions.ellipsoid, (ms::EllipsoidDimensions{6.0f, 7.0f, 8.0f}));
    EXPECT_EQ(all_sets.dimensions.custom, (ms::CustomDimensions{9.0f, 10.0f, 11.0f}));
    // Values are not range-checked here; beyond the 32-bit range a number is infinite.
    const auto huge = object_with(R"("dimensions": {"cuboid": [1e39, -2, 0]})");
    EXPECT_EQ(huge.dimensions.cuboid->length, std::numeric_limits<float>::infinity());
    EXPECT_EQ(huge.dimensions.cuboid->width, -2.0f);
    // Each number is the 32-bit float nearest to it.
    EXPECT_EQ(object_with(R"("material": [[0.1, 0.2, 0.3]])").material.color,
              (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(object_with(R"("material": [])").material, ms::ObjectMaterial{});

    const MessageCase cases[] = {
        {R"("transform": {"rotation": [0, 0, 1]})", "invalid length 3, expected an array of length 4"},
        {R"("transform": {"position": [0, 0, 0, 0]})", "invalid length 4, expected fewer elements in array"},
        {R"("transform": {"scale": "1"})", "invalid type: string \"1\", expected an array of length 3"},
        {R"("transform": {"position": [0, "0", 0]})", "invalid type: string \"0\", expected f32"},
        {R"("transform": [[0, 0, 0], [0, 0, 0, 1], [1, 1, 1], 4])",
         "invalid length 4, expected fewer elements in array"},
        {R"("dimensions": {"cylinder": {"length": 1}})", "missing field `diameter`"},
        {R"("dimensions": {"cuboid": {"height": 1}})", "missing field `length`"},
        {R"("dimensions": {"ellipsoid": {"length": 1, "diameter2": 1}})", "missing field `diameter1`"},
        {R"("dimensions": {"ovalDisk": {"length": 1, "width": 1}})", "missing field `thickness`"},
        {R"("dimensions": {"cuboid": [1, 2]})",
         "invalid length 2, expected struct CuboidDimensions with 3 elements"},
        {R"("dimensions": {"cylinder": [1]})",
         "invalid length 1, expected struct CylinderDimensions with 2 elements"},
        {R"("dimensions": {"ovalDisk": []})",
         "invalid length 0, expected struct OvalDiskDimensions with 3 elements"},
        {R"("dimensions": {"ellipsoid": [1, 1]})",
         "invalid length 2, expected struct EllipsoidDimensions with 3 elements"},
        {R"("dimensions": {"custom": [1]})",
         "invalid length 1, expected struct CustomDimensions with 3 elements"},
        {R"("dimensions": {"cuboid": [1, 2, 3, 4]})", "invalid length 4, expected fewer elements in array"},
        {R"("dimensions": {"cuboid": {"length": null, "width": 1, "height": 1}})",
         "invalid type: null, expected f32"},
        {R"("dimensions": {"custom": 1})", "invalid type: integer `1`, expected struct CustomDimensions"},
        {R"("dimensions": [null, null, null, null, null, null])",
         "invalid length 6, expected fewer elements in array"},
        {R"("material": {"color": [1, 0, 0], "opacity": 1})", "unknown field `opacity`, expected `color`"},
        {R"("material": {"color": [1, 0]})", "invalid length 2, expected an array of length 3"},
        {R"("material": [[1, 0, 0], 1])", "invalid length 2, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_reading<LegacySceneObject>(R"({"shape": "cuboid", )" + c.json + "}"), c.message);
    }
}

TEST(SceneObjects, OpticalProperties) {
    using ms::OpticalProperties;
    const auto positional =
        must_read<OpticalProperties>(R"(["surfaceLayerV1", [["PAR", 0.85, 0.1, 0.05, "reflectance"]]])");
    EXPECT_EQ(positional, ms::default_optical_properties());
    EXPECT_EQ(must_read<OpticalProperties>(R"({"interaction": "surfaceLayerV1", "bands": [{"band": "PAR",
        "absorptance": 0.85, "reflectance": 0.1, "transmittance": 0.05, "calculatedCoefficient": "reflectance"}]})"),
              positional);
    for (const char* provenance :
         {R"({"source": "lab"})", R"("measured")", "12", "null", "[1, 2]", "false"}) {
        EXPECT_EQ(
            must_read<OpticalProperties>(std::string(R"({"interaction": "surfaceLayerV1", "bands": [{"band":
            "PAR", "absorptance": 0.85, "reflectance": 0.1, "transmittance": 0.05, "calculatedCoefficient":
            "reflectance", "provenance": )") +
                                         provenance + "}]}"),
            positional)
            << provenance;
    }
    EXPECT_EQ(
        must_read<OpticalProperties>(R"(["surfaceLayerV1", [["PAR", 0.85, 0.1, 0.05, "reflectance", "x"]]])"),
        positional);
    // Fractions are read as they stand: neither range nor sum is checked here.
    const auto unbalanced = must_read<OpticalProperties>(
        R"(["surfaceLayerV1", [["PAR", 0.2, 0.3, 0.6, "absorptance"], ["PAR", 1e300, 0, 0, "transmittance"]]])");
    EXPECT_EQ(unbalanced.bands[0].transmittance, 0.6f);
    EXPECT_EQ(unbalanced.bands[1].absorptance, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(
        must_read<OpticalProperties>(R"({"interaction": "surfaceLayerV1", "bands": []})").bands.empty());

    expect_messages<OpticalProperties>({
        {"{}", "missing field `interaction`"},
        {R"({"interaction": "surfaceLayerV1"})", "missing field `bands`"},
        {R"({"interaction": "surfaceLayerV2", "bands": []})",
         "unknown variant `surfaceLayerV2`, expected `surfaceLayerV1`"},
        {R"({"interaction": "surfaceLayerV1", "bands": {}})", "invalid type: map, expected a sequence"},
        {R"({"interaction": "surfaceLayerV1", "bands": [], "color": [1, 1, 1]})",
         "unknown field `color`, expected `interaction` or `bands`"},
        {R"({"interaction": "surfaceLayerV1", "bands": [{"band": "PAR", "color": 1}]})",
         "unknown field `color`, expected " + band_keys},
        {R"(["surfaceLayerV1", [{}]])", "missing field `band`"},
        {R"(["surfaceLayerV1", [{"band": "PAR", "reflectance": 0.1}]])", "missing field `absorptance`"},
        {R"(["surfaceLayerV1", [{"band": "PAR", "absorptance": 1, "reflectance": 0, "transmittance": 0}]])",
         "missing field `calculatedCoefficient`"},
        {R"(["surfaceLayerV1", [["NIR", 0.85, 0.1, 0.05, "reflectance"]]])",
         "unknown variant `NIR`, expected `PAR`"},
        {R"(["surfaceLayerV1", [["PAR", 0.85, 0.1, 0.05, "absorption"]]])",
         "unknown variant `absorption`, expected one of `absorptance`, `reflectance`, `transmittance`"},
        {R"(["surfaceLayerV1", [["PAR", "0.85", 0.1, 0.05, "reflectance"]]])",
         "invalid type: string \"0.85\", expected f32"},
        {R"(["surfaceLayerV1", [["PAR", 0.85, null, 0.05, "reflectance"]]])",
         "invalid type: null, expected f32"},
        {R"(["surfaceLayerV1", [["PAR", 0.85, 0.1, 0.05]]])",
         "invalid length 4, expected struct SerializedBandProperties with 6 elements"},
        {R"(["surfaceLayerV1", [[]]])",
         "invalid length 0, expected struct SerializedBandProperties with 6 elements"},
        {R"(["surfaceLayerV1", [["PAR", 0.85, 0.1, 0.05, "reflectance", null, 1]]])",
         "invalid length 7, expected fewer elements in array"},
        {R"(["surfaceLayerV1", ["PAR"]])",
         "invalid type: string \"PAR\", expected struct SerializedBandProperties"},
        {"[]", "invalid length 0, expected struct OpticalProperties with 2 elements"},
        {R"(["surfaceLayerV1"])", "invalid length 1, expected struct OpticalProperties with 2 elements"},
        {R"(["surfaceLayerV1", [], 3])", "invalid length 3, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct OpticalProperties"},
        {R"("surfaceLayerV1")", "invalid type: string \"surfaceLayerV1\", expected struct OpticalProperties"},
    });
}

// The fractions of the default band, added in 64 bits from their 32-bit
// values, close within the tolerance of the budget check; a band that adds up
// to 1.1 does not.
TEST(SceneObjects, DefaultBandPassesTheBudgetAndAnUnbalancedOneFails) {
    const double sum = static_cast<double>(0.85f) + static_cast<double>(0.10f) + static_cast<double>(0.05f);
    EXPECT_NEAR(sum, 1.000000026, 1e-9);

    ms::SceneObject object;
    object.intercept_light = true;
    object.optical_properties =
        must_read<ms::OpticalProperties>(R"(["surfaceLayerV1", [["PAR", 0.85, 0.1, 0.05, "reflectance"]]])");
    EXPECT_EQ(ms::validate_band_budget(object), std::nullopt);
    object.optical_properties =
        must_read<ms::OpticalProperties>(R"(["surfaceLayerV1", [["PAR", 0.2, 0.3, 0.6, "absorptance"]]])");
    ASSERT_TRUE(ms::validate_band_budget(object).has_value());
    EXPECT_NE(ms::validate_band_budget(object)->find("sum=1.1000000"), std::string::npos)
        << *ms::validate_band_budget(object);
}

}  // namespace
}  // namespace arborix::workspace::test
