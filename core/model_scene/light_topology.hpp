// Light topology of a scene: which participating surfaces are closed shells
// and which are flat two-sided sheets, the analysed topology of every
// participating mesh and custom object, and the cuboid baseline that keeps a
// running simulation from switching a cuboid between closed and flat.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_scene/scene.hpp"
#include "core/model_scene/topology.hpp"

namespace arborix::model_scene {

// A participating cuboid of height 0 is planar; everything else is closed.
enum class LightTopologyKind : std::uint8_t { Closed, Planar };

// "closed" or "planar".
std::string_view light_topology_kind_text(LightTopologyKind kind);

// Object path -> topology of every participating mesh and custom object, in
// byte order of the paths.
using LightTopologyClassification = std::map<std::string, MeshTopology, std::less<>>;

// The topology of one object for display: `MeshTopology` without its triangles.
struct MeshTopologyReport {
    std::string object_path;
    std::vector<MeshComponentReport> components;
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    std::uint64_t connected_component_count = 0;

    bool operator==(const MeshTopologyReport&) const = default;
};

// Analyses every participating mesh and custom object of a valid scene; the
// first object that is not a set of closed shells fails the whole scene. Only
// the scene's caches change.
std::expected<LightTopologyClassification, std::string> classify_light_topology(const ModelScene& scene);

// The topology of a 3D-object input mesh, from the scene's cache while the
// mesh is unchanged (a cached failure included).
std::expected<MeshTopology, std::string> input_mesh_topology(const ModelScene& scene,
                                                             std::string_view input_id,
                                                             const CustomShapeMesh& mesh);

// The topology of a mesh object, analysed under its path, from the scene's
// cache while its mesh is unchanged.
std::expected<MeshTopology, std::string> mesh_object_topology(const ModelScene& scene,
                                                              std::string_view object_path,
                                                              const SceneObject& object);

// Validation, classification, and the reports sorted by object path.
std::expected<std::vector<MeshTopologyReport>, std::string> mesh_topology_reports(const ModelScene& scene);

// Records, for every participating cuboid, whether it is closed; replaces the
// scene's baseline only when the scene validates and classifies.
std::optional<std::string> record_cuboid_topology_baseline(ModelScene& scene);

// Validation, then classification; only the first message is answered.
std::optional<std::string> validate_scene_for_run(const ModelScene& scene);

// The closed flag recorded for the exact path, if any.
std::optional<bool> cuboid_baseline_lookup(const CuboidTopologyBaseline& baseline,
                                           std::string_view object_path);

}  // namespace arborix::model_scene
