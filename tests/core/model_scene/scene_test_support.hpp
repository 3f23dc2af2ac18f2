// Small builders of scene objects shared by the scene geometry tests.
#pragma once

#include <cstring>
#include <string>

#include "core/model_scene/scene.hpp"

namespace arborix::model_scene::testing {

inline SceneObject cuboid_object(float length, float width, float height) {
    SceneObject object;
    object.shape = ModelShape::cuboid();
    object.dimensions.cuboid = CuboidDimensions{length, width, height};
    return object;
}

inline SceneObject cylinder_object(float length, float diameter) {
    SceneObject object;
    object.shape = ModelShape::cylinder();
    object.dimensions.cylinder = CylinderDimensions{length, diameter};
    return object;
}

inline SceneObject oval_disk_object(float length, float width, float thickness) {
    SceneObject object;
    object.shape = ModelShape::oval_disk();
    object.dimensions.oval_disk = OvalDiskDimensions{length, width, thickness};
    return object;
}

inline SceneObject ellipsoid_object(float length, float diameter1, float diameter2) {
    SceneObject object;
    object.shape = ModelShape::ellipsoid();
    object.dimensions.ellipsoid = EllipsoidDimensions{length, diameter1, diameter2};
    return object;
}

inline SceneObject custom_object(std::string input_id, float length, float width, float height) {
    SceneObject object;
    object.shape = ModelShape::custom(std::move(input_id));
    object.dimensions.custom = CustomDimensions{length, width, height};
    return object;
}

inline SceneObject mesh_object(std::vector<Point3> vertices, std::vector<std::uint32_t> indices) {
    SceneObject object;
    object.shape = ModelShape::mesh(std::move(vertices), std::move(indices));
    return object;
}

inline SceneObject lit(SceneObject object) {
    object.intercept_light = true;
    return object;
}

// A unit cube [0,1]^3 as 8 vertices and 12 outward triangles.
inline std::vector<Point3> unit_cube_vertices(float x0 = 0, float y0 = 0, float z0 = 0, float size = 1) {
    std::vector<Point3> v;
    for (int i = 0; i < 8; ++i) {
        const float x = x0 + ((i & 1) ? size : 0.0f);
        const float y = y0 + ((i & 2) ? size : 0.0f);
        const float z = z0 + ((i & 4) ? size : 0.0f);
        v.push_back({x, y, z});
    }
    return v;
}

// Corner i has x = bit 0, y = bit 1, z = bit 2; every face wound outward.
inline std::vector<std::uint32_t> unit_cube_indices(std::uint32_t offset = 0) {
    std::vector<std::uint32_t> faces = {
        0, 2, 1, 1, 2, 3,  // z = 0
        4, 5, 6, 5, 7, 6,  // z = 1
        0, 1, 4, 1, 5, 4,  // y = 0
        2, 6, 3, 3, 6, 7,  // y = 1
        0, 4, 2, 2, 4, 6,  // x = 0
        1, 3, 5, 3, 7, 5,  // x = 1
    };
    for (auto& i : faces) i += offset;
    return faces;
}

inline std::uint32_t float_bits(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace arborix::model_scene::testing
