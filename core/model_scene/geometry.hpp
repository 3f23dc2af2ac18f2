// Reading and writing geometry properties of scene objects, and measuring the
// scene (area and volume of every active object).
//
// Writes are checked before they are applied and leave the scene exactly as it
// was when they fail, so a reported failure never leaves an invalid scene.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_scene/geometry_property.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::model_scene {

// One pending write of a batch.
struct GeometryWrite {
    std::string object_path;
    GeometryProperty property = GeometryProperty::Length;
    double value = 0.0;

    bool operator==(const GeometryWrite&) const = default;
};

// The measurement of one active object, in its own coordinates.
struct MeshMeasureReport {
    std::string object_path;
    double area = 0.0;
    double volume = 0.0;

    bool operator==(const MeshMeasureReport&) const = default;
};

// The current value of a property: a dimension of the object's shape, or its
// measured area or volume (which measures the whole scene).
std::expected<double, std::string> get_geometry_property(const ModelScene& scene,
                                                         std::string_view object_path,
                                                         GeometryProperty property);

// Checks one write against the scene without changing it: writable property,
// existing active object, property of its shape, acceptable value, and a
// participating cuboid that keeps its recorded light topology.
std::optional<std::string> validate_geometry_write(const ModelScene& scene, std::string_view object_path,
                                                   GeometryProperty property, double value);

// Stores the value, as a 32-bit float, in the object's dimension field.
std::optional<std::string> apply_geometry_write(SceneObject& object, GeometryProperty property, double value);

// One checked write, then the validation of the whole scene and of its light
// topology. On any message the scene is left as it was.
std::optional<std::string> set_geometry_property(ModelScene& scene, std::string_view object_path,
                                                 GeometryProperty property, double value);

// A batch: every write is checked against the unchanged scene, then all are
// applied in order and the scene is validated. All or nothing: on any message
// the scene is left as it was.
std::optional<std::string> commit_geometry_writes(ModelScene& scene, std::span<const GeometryWrite> writes);

// Area and volume of every active object whose shape is not none, sorted by
// object path in byte order, or the message of the first object that cannot be
// measured. Measurements are cached in the scene per object.
std::expected<std::vector<MeshMeasureReport>, std::string> compute_scene_geometry_metrics(
    const ModelScene& scene);

// Replaces the meshes of 3D-object inputs and forgets their cached topology.
void set_object_input_geometries(ModelScene& scene, ObjectInputGeometries geometries);

}  // namespace arborix::model_scene
