// The run-time model scene: named objects with a shape, dimensions, placement,
// a parent, optical properties and two switches, plus the scene's light
// configuration and the working state that the geometry services keep in it.
//
// The scene document reader fills these records (its nodes pass through
// `bake_legacy_scales` first); everything the document carries has a plain
// field here, also where geometry itself never reads it.
//
// Geometry is stored in 32-bit floats and measured in 64-bit floats. Objects
// are kept in byte order of their paths, so every pass over the scene visits
// them in the same order and every message is reproducible.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model_scene/light_settings.hpp"
#include "core/model_scene/topology.hpp"

namespace arborix::model_scene {

// A point or vector of three 32-bit floats: x, y, z.
using Point3 = std::array<float, 3>;
// A rotation quaternion in the order x, y, z, w (w is the scalar part).
using Quaternion = std::array<float, 4>;

// ---------------------------------------------------------------------------
// Shapes and dimensions

enum class ShapeKind : std::uint8_t { None, Cuboid, Cylinder, OvalDisk, Ellipsoid, Mesh, Custom };

// The geometry of an object. `vertices` and `indices` belong to a mesh shape
// (three indices per triangle, in the object's local frame); `input_id` names
// the 3D-object data input of a custom shape. Other kinds leave them empty.
struct ModelShape {
    ShapeKind kind = ShapeKind::None;
    std::vector<Point3> vertices;
    std::vector<std::uint32_t> indices;
    std::string input_id;

    static ModelShape none() { return {}; }
    static ModelShape cuboid() { return {ShapeKind::Cuboid, {}, {}, {}}; }
    static ModelShape cylinder() { return {ShapeKind::Cylinder, {}, {}, {}}; }
    static ModelShape oval_disk() { return {ShapeKind::OvalDisk, {}, {}, {}}; }
    static ModelShape ellipsoid() { return {ShapeKind::Ellipsoid, {}, {}, {}}; }
    static ModelShape mesh(std::vector<Point3> vertices, std::vector<std::uint32_t> indices) {
        return {ShapeKind::Mesh, std::move(vertices), std::move(indices), {}};
    }
    static ModelShape custom(std::string input_id) {
        return {ShapeKind::Custom, {}, {}, std::move(input_id)};
    }

    bool operator==(const ModelShape&) const = default;
};

// The variant name of a shape kind: "None", "Cuboid", "Cylinder", "OvalDisk",
// "Ellipsoid", "Mesh", "Custom".
std::string_view shape_kind_name(ShapeKind kind);

// The diagnostic text of a shape as it appears in messages: the variant name,
// and for a mesh or custom shape its fields, e.g.
// `Mesh { vertices: [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], indices: [0, 1, 2] }`
// or `Custom { input_id: "input-1" }`.
std::string shape_debug_text(const ModelShape& shape);

// Dimension sets, all 32-bit floats in metres. Axes: length along x; width,
// diameter and diameter1 along y; height, thickness and diameter2 along z; a
// cylinder's diameter spans y and z.
struct CuboidDimensions {
    float length = 0, width = 0, height = 0;
    bool operator==(const CuboidDimensions&) const = default;
};
struct CylinderDimensions {
    float length = 0, diameter = 0;
    bool operator==(const CylinderDimensions&) const = default;
};
struct OvalDiskDimensions {
    float length = 0, width = 0, thickness = 0;
    bool operator==(const OvalDiskDimensions&) const = default;
};
struct EllipsoidDimensions {
    float length = 0, diameter1 = 0, diameter2 = 0;
    bool operator==(const EllipsoidDimensions&) const = default;
};
struct CustomDimensions {
    float length = 0, width = 0, height = 0;
    bool operator==(const CustomDimensions&) const = default;
};

// One optional set per shape; an object may carry several, the one named after
// its shape gives its size and the others are carried (and still validated).
struct ObjectDimensions {
    std::optional<CuboidDimensions> cuboid;
    std::optional<CylinderDimensions> cylinder;
    std::optional<OvalDiskDimensions> oval_disk;
    std::optional<EllipsoidDimensions> ellipsoid;
    std::optional<CustomDimensions> custom;
    bool operator==(const ObjectDimensions&) const = default;
};

// ---------------------------------------------------------------------------
// Material and optical properties

struct ObjectMaterial {
    // Display colour, red, green, blue as fractions.
    std::array<float, 3> color{0.35f, 0.65f, 0.25f};
    bool operator==(const ObjectMaterial&) const = default;
};

enum class OpticalInteractionProfile : std::uint8_t { SurfaceLayerV1 };
enum class RadiationBand : std::uint8_t { Par };
// The fraction that the editor derives from the other two.
enum class CalculatedOpticalCoefficient : std::uint8_t { Absorptance, Reflectance, Transmittance };

// The name of a band as it appears in messages and documents ("PAR").
std::string_view radiation_band_text(RadiationBand band);

// One radiation band: the fractions of incident radiation absorbed, reflected
// and transmitted. The document's provenance is not kept.
struct SerializedBandProperties {
    RadiationBand band = RadiationBand::Par;
    float absorptance = 0.85f;
    float reflectance = 0.10f;
    float transmittance = 0.05f;
    CalculatedOpticalCoefficient calculated_coefficient = CalculatedOpticalCoefficient::Reflectance;
    bool operator==(const SerializedBandProperties&) const = default;
};

struct OpticalProperties {
    OpticalInteractionProfile interaction = OpticalInteractionProfile::SurfaceLayerV1;
    std::vector<SerializedBandProperties> bands;
    bool operator==(const OpticalProperties&) const = default;
};

// What an object without optical properties gets: interaction "surfaceLayerV1"
// and one PAR band 0.85 / 0.10 / 0.05, reflectance calculated.
OpticalProperties default_optical_properties();

// ---------------------------------------------------------------------------
// Scene objects

// One object of the run-time scene. There is no scale: a document scale is
// baked into the dimensions while the document is read (`bake_legacy_scales`).
struct SceneObject {
    // Inactive objects are skipped by validation and by every geometry and
    // light operation; they may not be parents of active objects.
    bool active = true;
    ModelShape shape;
    std::optional<std::string> parent_path;
    // Takes part in the light computation (when also active).
    bool intercept_light = false;
    Point3 position{0.0f, 0.0f, 0.0f};
    // Need not have unit length; placement normalises it.
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    ObjectDimensions dimensions;
    ObjectMaterial material;
    OpticalProperties optical_properties = default_optical_properties();

    // Active and intercepting light.
    bool participates() const { return active && intercept_light; }
    bool operator==(const SceneObject&) const = default;
};

// The placement of a document node, with its legacy scale.
struct LegacyTransform3D {
    Point3 position{0.0f, 0.0f, 0.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Point3 scale{1.0f, 1.0f, 1.0f};
    bool operator==(const LegacyTransform3D&) const = default;
};

// A scene object as the document holds it, before its scale is baked.
struct LegacySceneObject {
    bool active = true;
    ModelShape shape;
    std::optional<std::string> parent_path;
    bool intercept_light = false;
    LegacyTransform3D transform;
    ObjectDimensions dimensions;
    ObjectMaterial material;
    OpticalProperties optical_properties = default_optical_properties();
    bool operator==(const LegacySceneObject&) const = default;
};

// The mesh of a 3D-object data input, used by custom objects: triangles in
// the input's own frame, and the extent along x, y, z that corresponds to the
// object's custom length, width and height.
struct CustomShapeMesh {
    std::vector<Point3> vertices;
    std::vector<std::uint32_t> indices;
    Point3 reference_dimensions{1.0f, 1.0f, 1.0f};
    bool operator==(const CustomShapeMesh&) const = default;
};

// Object path -> object, in byte order of the paths. The transparent
// comparator lets callers look up with a string_view.
using SceneNodes = std::map<std::string, SceneObject, std::less<>>;
using LegacySceneNodes = std::map<std::string, LegacySceneObject, std::less<>>;
// Input id -> mesh of a 3D-object data input.
using ObjectInputGeometries = std::map<std::string, CustomShapeMesh, std::less<>>;
// Object path -> closed (true) or planar (false), per participating cuboid.
using CuboidTopologyBaseline = std::map<std::string, bool, std::less<>>;

// ---------------------------------------------------------------------------
// The scene

// The camera of the scene editor.
struct CameraState {
    Point3 position{4.0f, -6.0f, 3.0f};
    Point3 target{0.0f, 0.0f, 0.75f};
    bool operator==(const CameraState&) const = default;
};

// The unit in which the user interface shows distances; storage is always metres.
enum class DisplayDistanceUnit : std::uint8_t { M, Cm, Mm };

// The only scene schema version this system reads and runs.
inline constexpr std::uint32_t kSceneSchemaVersion = 9;

// Cached topology of one 3D-object input mesh (filled by the light topology
// classification): the mesh it was computed from, and the analysis or its message.
struct InputTopologyCacheEntry {
    CustomShapeMesh mesh;
    std::expected<MeshTopology, std::string> result;
};

// Cached topology of one mesh object: the mesh it was computed from, and the
// analysis or its message.
struct ObjectTopologyCacheEntry {
    std::vector<Point3> vertices;
    std::vector<std::uint32_t> indices;
    std::expected<MeshTopology, std::string> result;
};

// Cached measurement of one object: what the object looked like when it was
// measured, and its area and volume.
struct MetricsCacheEntry {
    ShapeKind kind = ShapeKind::None;
    std::vector<Point3> vertices;        // mesh shapes
    std::vector<std::uint32_t> indices;  // mesh shapes
    std::string input_id;                // custom shapes
    ObjectDimensions dimensions;
    std::optional<CustomShapeMesh> input_mesh;  // custom shapes, when the input exists
    double area = 0.0;
    double volume = 0.0;
};

// Derived state the geometry services keep in a scene. It is updated through
// a read-only scene (the caches are `mutable`), one thread at a time; entries
// are immutable once stored, so copies of a scene can share them.
struct SceneGeometryCaches {
    std::unordered_map<std::string, std::shared_ptr<const InputTopologyCacheEntry>> input_topology;
    std::unordered_map<std::string, std::shared_ptr<const MetricsCacheEntry>> metrics;
    // Mesh objects are analysed for every light evaluation; their topology is
    // kept while their mesh is unchanged.
    std::unordered_map<std::string, std::shared_ptr<const ObjectTopologyCacheEntry>> object_topology;

    void clear() {
        input_topology.clear();
        metrics.clear();
        object_topology.clear();
    }
};

struct ModelScene {
    std::uint32_t schema_version = kSceneSchemaVersion;
    DisplayDistanceUnit display_distance_unit = DisplayDistanceUnit::Cm;
    CameraState camera;
    SceneNodes nodes;
    RadiationSchema radiation_schema = RadiationSchema::Par400700PhotonV1;
    SkyDistributionProfile sky_distribution_profile = SkyDistributionProfile::IsotropicSkyV1;
    SkyDiscretizationProfile sky_discretization_profile = SkyDiscretizationProfile::Turtle46V1;
    EnvironmentalLightDriver environmental_driver;
    LightSimulationSettings light_settings;

    // Meshes of 3D-object data inputs, used by custom objects; replaced with
    // `set_object_input_geometries`.
    ObjectInputGeometries object_input_geometries;
    // Participating cuboids recorded closed or planar at model initialisation;
    // absent until then. Later geometry writes may not switch them.
    std::optional<CuboidTopologyBaseline> cuboid_topology_baseline;
    // Derived caches; travel with copies, never part of the scene's value.
    mutable SceneGeometryCaches caches;

    // Looks an object up by exact path; null when there is none.
    const SceneObject* find(std::string_view path) const;
    SceneObject* find(std::string_view path);

    // Drops the derived caches (the scene services rebuild them on demand).
    void clear_geometry_caches() const { caches.clear(); }

    // Equal scene content: every field but the caches.
    bool operator==(const ModelScene& other) const;
};

// ---------------------------------------------------------------------------
// Validation

// Checks a scene before any geometry or light operation: schema version, object
// paths, each active object, parents, cycles, light settings. No message means
// valid. Passes run in a fixed order and objects are visited in path order.
std::optional<std::string> validate_model_scene(const ModelScene& scene);

// The checks of one active object: dimension set of its shape, dimension
// values, band count, band budget, mesh indices, custom input id, transform.
std::optional<std::string> validate_scene_object(const SceneObject& object);

// The optical budget of every band: finite fractions in [0, 1] that sum to 1
// within 1e-6.
std::optional<std::string> validate_band_budget(const SceneObject& object);

enum class HierarchyMark : std::uint8_t { Visiting, Done };
using HierarchyMarks = std::unordered_map<std::string, HierarchyMark>;

// Walks up the parent chain of `path`, marking paths visiting and then done in
// the shared `marks`; a path met again while visiting is a cycle.
std::optional<std::string> check_scene_hierarchy(const ModelScene& scene, std::string_view path,
                                                 HierarchyMarks& marks);

// The mesh of a 3D-object input, or "Custom 3D object input '{}' is missing or invalid".
std::expected<const CustomShapeMesh*, std::string> lookup_custom_input(
    const ObjectInputGeometries& geometries, std::string_view input_id);

// An independent copy of the scene, caches and cuboid baseline included.
ModelScene clone_model_scene(const ModelScene& scene);

// ---------------------------------------------------------------------------
// Legacy scales

// Folds every node's document scale into its dimensions and drops it. Nodes
// are checked and converted in byte order of their paths; the first problem
// fails the whole map with its message.
std::expected<SceneNodes, std::string> bake_legacy_scales(LegacySceneNodes nodes);

// Multiplies a non-unit scale into the dimension set of the shape, in place.
std::optional<std::string> bake_legacy_scale(std::string_view object_path, const ModelShape& shape,
                                             ObjectDimensions& dimensions, const Point3& scale);

// |s - 1| <= 1e-6 * max(|s|, 1) for all three factors, in single precision.
bool is_unit_scale(const Point3& scale);

}  // namespace arborix::model_scene
