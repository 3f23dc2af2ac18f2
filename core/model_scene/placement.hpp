// Placement of objects in the scene and the world-space triangles that the
// light computation traces.
//
// Each object is rotated about its base (its lowest local x) and moved to its
// position; an object with a shaped parent grows out of the parent's tip, like
// an organ on a stem; a child of a shape-none parent is placed by its own
// position in the parent's frame. All in single precision.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_scene/scene.hpp"

namespace arborix::model_scene {

// One world-space triangle of a participating object.
struct SceneTriangle {
    std::string object_path;
    // Closed component of the object's surface; none for a flat cuboid.
    std::optional<std::uint32_t> component;
    Point3 a{}, b{}, c{};
    // Ordinal of the owning object among the participating objects, in path order.
    std::uint32_t object_index = 0;
    float absorptance = 0.0f;
    float reflectance = 0.0f;
    float transmittance = 0.0f;
    // A flat cuboid is a two-sided sheet.
    bool two_sided = false;

    bool operator==(const SceneTriangle&) const = default;
};

// A local point of the object in world coordinates. The object and its
// ancestors must exist and form no cycle (true after validation); otherwise
// the message says which object is missing or cyclic.
std::expected<Point3, std::string> object_point_to_world(const ModelScene& scene,
                                                         std::string_view object_path, const Point3& local);

// Validation, light topology, and the world triangles of every participating
// object (active and intercepting light), objects in byte order of their paths.
std::expected<std::vector<SceneTriangle>, std::string> collect_light_triangles(const ModelScene& scene);

// Whether the centroid of triangle i lies below that of triangle j on the axis
// (0 = x, 1 = y, 2 = z); false when either is NaN.
bool centroid_less_on_axis(std::span<const SceneTriangle> triangles, int axis, std::size_t i, std::size_t j);

// The largest of the initial magnitude and the magnitudes of the values, where
// 0 counts as 2^-149 and an infinite or NaN value as +infinity.
double max_abs_coordinate(double initial_magnitude, std::span<const float> coordinates);

}  // namespace arborix::model_scene
