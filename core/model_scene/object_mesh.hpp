// Scene objects as triangles in their own (local) coordinates: primitives
// tessellated with fixed segment counts, mesh objects with their own indexed
// triangles, custom objects with the mesh of a 3D-object input stretched to the
// object's custom dimensions.
//
// Local axes: length along x, width / diameter1 along y, height / thickness /
// diameter2 along z; a cylinder's axis is x. Primitives are centred on the
// origin. Front sides run counter-clockwise and face outward. All arithmetic is
// single precision.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/model_scene/scene.hpp"
#include "core/model_scene/topology.hpp"

namespace arborix::model_scene {

struct Triangle {
    Point3 a{}, b{}, c{};
    bool operator==(const Triangle&) const = default;
};

// A triangle and the closed component it belongs to; no component for the
// triangles of a flat cuboid.
struct LocalTriangle {
    Point3 a{}, b{}, c{};
    std::optional<std::uint32_t> component;
    bool operator==(const LocalTriangle&) const = default;
};

struct IndexedMesh {
    std::vector<Point3> vertices;
    std::vector<std::uint32_t> indices;
    bool operator==(const IndexedMesh&) const = default;
};

// Triangles of an object: cuboid 12 (2 when flat), cylinder 48, oval disk 96,
// ellipsoid 720, none 0; mesh and custom objects from their indices.
std::expected<std::vector<Triangle>, std::string> primitive_mesh(const SceneObject& object,
                                                                 const ObjectInputGeometries& inputs);

// The indexed mesh of a mesh object (its own) or a custom object (the input's,
// stretched); none for every other shape.
std::expected<std::optional<IndexedMesh>, std::string> object_indexed_mesh(
    const SceneObject& object, const ObjectInputGeometries& inputs);

// The checks of a 3D-object input mesh (also run on OBJ inputs when loaded).
std::optional<std::string> validate_custom_mesh(const CustomShapeMesh& mesh);

// Local triangles of an object with their component. Mesh and custom objects
// take their triangles, wound outward, from their analysed topology, which the
// caller must pass.
std::expected<std::vector<LocalTriangle>, std::string> object_local_triangles(
    const SceneObject& object, const ObjectInputGeometries& inputs, const MeshTopology* topology);

}  // namespace arborix::model_scene
