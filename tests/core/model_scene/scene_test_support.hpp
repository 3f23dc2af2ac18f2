// Small builders of scene objects shared by the scene geometry tests.
#pragma once

#include <cmath>
#include <cstring>
#include <string>

#include "core/model_scene/scene.hpp"

namespace arborix::model_scene::testing {

// Fills only the profile that matches the shape, because validation rejects an active shape
// without its own profile. A height of 0 is allowed and makes a flat sheet.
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

// The id is only a key. A test that needs the triangles must also store a CustomShapeMesh under
// the same key in object_input_geometries.
inline SceneObject custom_object(std::string input_id, float length, float width, float height) {
    SceneObject object;
    object.shape = ModelShape::custom(std::move(input_id));
    object.dimensions.custom = CustomDimensions{length, width, height};
    return object;
}

// Sets no dimension profile, since a mesh takes its size from its vertices. The indices are not
// checked here, so tests can build broken meshes with it.
inline SceneObject mesh_object(std::vector<Point3> vertices, std::vector<std::uint32_t> indices) {
    SceneObject object;
    object.shape = ModelShape::mesh(std::move(vertices), std::move(indices));
    return object;
}

// Works on its own copy and returns it, so it can wrap a builder call directly and leaves an
// object passed by name unchanged.
inline SceneObject lit(SceneObject object) {
    object.intercept_light = true;
    return object;
}

// A unit cube [0,1]^3 as 8 vertices and 12 outward triangles.
inline std::vector<Point3> unit_cube_vertices(float x0 = 0, float y0 = 0, float z0 = 0, float size = 1) {
    std::vector<Point3> v;
    // The bits of i pick the corner: i = 5 is binary 101, which gives (x0 + size, y0, z0 + size).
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
    // The first triangle 0, 2, 1 goes from the origin to +y and then +x, and its normal points to
    // -z, away from the cube.
    std::vector<std::uint32_t> faces = {
        0, 2, 1, 1, 2, 3,  // z = 0
        4, 5, 6, 5, 7, 6,  // z = 1
        0, 1, 4, 1, 5, 4,  // y = 0
        2, 6, 3, 3, 6, 7,  // y = 1
        0, 4, 2, 2, 4, 6,  // x = 0
        1, 3, 5, 3, 7, 5,  // x = 1
    };
    // With an offset of 8, a second cube can be appended to the same vertex array.
    for (auto& i : faces) i += offset;
    return faces;
}

// Comparing bits tells -0.0 from 0.0 and can match a NaN with itself, which == cannot. Copying the
// bytes avoids reading a float through a pointer of another type.
inline std::uint32_t float_bits(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace arborix::model_scene::testing

namespace arborix::model_scene::testing {

// A closed torus around the z axis: `around` segments along the ring, `across`
// around the tube; 2 * around * across outward triangles.
struct GeneratedMesh {
    std::vector<Point3> vertices;
    std::vector<std::uint32_t> indices;
};

// Vertex (i, j) is stored at i * across + j, and the rounding to float happens only at the end.
// For 4 around and 3 across there are 12 vertices and 24 triangles. A zero in either count gives
// an empty mesh.
inline GeneratedMesh torus_mesh(std::uint32_t around, std::uint32_t across, double ring_radius = 2.0,
                                double tube_radius = 0.5) {
    GeneratedMesh mesh;
    const double two_pi = 6.283185307179586;
    for (std::uint32_t i = 0; i < around; ++i) {
        const double u = two_pi * i / around;
        for (std::uint32_t j = 0; j < across; ++j) {
            const double v = two_pi * j / across;
            const double r = ring_radius + tube_radius * std::cos(v);
            mesh.vertices.push_back({static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                                     static_cast<float>(tube_radius * std::sin(v))});
        }
    }
    // The remainders join the last segment to the first, so the seam reuses vertices instead of
    // doubling them: with 4 around and 3 across, at(4, 1) is vertex 1.
    auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % around) * across + (j % across); };
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < across; ++j) {
            // Going along the ring first and then around the tube turns the normals outward. At i
            // = j = 0 these directions are about +y and +z, whose cross product is +x.
            const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    }
    return mesh;
}

}  // namespace arborix::model_scene::testing
