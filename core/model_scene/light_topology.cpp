#include "core/model_scene/light_topology.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <memory>

#include "core/model_scene/object_mesh.hpp"

namespace arborix::model_scene {
namespace {

// Floating comparison of every coordinate: NaN never matches, -0 matches 0.
bool same_points(const std::vector<Point3>& a, const std::vector<Point3>& b) { return a == b; }

std::string light_topology_message(std::string_view object_path, std::string_view message) {
    return fmt::format("Invalid light topology for scene object '{}': {}", object_path, message);
}

}  // namespace

std::string_view light_topology_kind_text(LightTopologyKind kind) {
    return kind == LightTopologyKind::Planar ? "planar" : "closed";
}

std::optional<bool> cuboid_baseline_lookup(const CuboidTopologyBaseline& baseline,
                                           std::string_view object_path) {
    auto it = baseline.find(object_path);
    if (it == baseline.end()) return std::nullopt;
    return it->second;
}

std::expected<MeshTopology, std::string> input_mesh_topology(const ModelScene& scene,
                                                             std::string_view input_id,
                                                             const CustomShapeMesh& mesh) {
    const std::string key(input_id);
    {
        auto it = scene.caches.input_topology.find(key);
        if (it != scene.caches.input_topology.end()) {
            const InputTopologyCacheEntry& entry = *it->second;
            if (same_points(entry.mesh.vertices, mesh.vertices) && entry.mesh.indices == mesh.indices &&
                entry.mesh.reference_dimensions == mesh.reference_dimensions) {
                return entry.result;
            }
        }
    }
    std::expected<MeshTopology, std::string> result;
    if (auto message = validate_custom_mesh(mesh)) {
        result = std::unexpected(*message);
    } else {
        result = analyze_mesh_topology(input_id, mesh.vertices, mesh.indices);
    }
    scene.caches.input_topology[key] =
        std::make_shared<const InputTopologyCacheEntry>(InputTopologyCacheEntry{mesh, result});
    return result;
}

std::expected<MeshTopology, std::string> mesh_object_topology(const ModelScene& scene,
                                                              std::string_view object_path,
                                                              const SceneObject& object) {
    const std::string key(object_path);
    const auto& vertices = object.shape.vertices;
    const auto& indices = object.shape.indices;
    {
        auto it = scene.caches.object_topology.find(key);
        if (it != scene.caches.object_topology.end()) {
            const ObjectTopologyCacheEntry& entry = *it->second;
            if (same_points(entry.vertices, vertices) && entry.indices == indices) return entry.result;
        }
    }
    auto result = analyze_mesh_topology(object_path, vertices, indices);
    scene.caches.object_topology[key] =
        std::make_shared<const ObjectTopologyCacheEntry>(ObjectTopologyCacheEntry{vertices, indices, result});
    return result;
}

std::expected<LightTopologyClassification, std::string> classify_light_topology(const ModelScene& scene) {
    LightTopologyClassification result;
    std::map<std::string, MeshTopology, std::less<>> per_input;
    for (const auto& [path, object] : scene.nodes) {
        if (!object.participates()) continue;
        if (object.shape.kind == ShapeKind::Mesh) {
            auto topology = mesh_object_topology(scene, path, object);
            if (!topology) return std::unexpected(light_topology_message(path, topology.error()));
            result.emplace(path, std::move(*topology));
            continue;
        }
        if (object.shape.kind != ShapeKind::Custom) continue;
        const std::string& input_id = object.shape.input_id;
        auto input = lookup_custom_input(scene.object_input_geometries, input_id);
        if (!input) return std::unexpected(light_topology_message(path, input.error()));
        auto known = per_input.find(input_id);
        if (known == per_input.end()) {
            auto topology = input_mesh_topology(scene, input_id, **input);
            if (!topology) return std::unexpected(light_topology_message(path, topology.error()));
            known = per_input.emplace(input_id, std::move(*topology)).first;
        }
        if (!object.dimensions.custom) {
            return std::unexpected(
                light_topology_message(path, "active shape is missing its dimension profile"));
        }
        const auto& d = *object.dimensions.custom;
        const auto& ref = (*input)->reference_dimensions;
        const double factor =
            static_cast<double>(d.height / ref[2]) *
            (static_cast<double>(d.width / ref[1]) * static_cast<double>(d.length / ref[0]));
        MeshTopology topology = known->second;
        topology.object_path = path;
        for (auto& component : topology.components) component.enclosed_volume *= factor;
        result.emplace(path, std::move(topology));
    }
    return result;
}

std::expected<std::vector<MeshTopologyReport>, std::string> mesh_topology_reports(const ModelScene& scene) {
    if (auto message = validate_model_scene(scene)) return std::unexpected(*message);
    auto classification = classify_light_topology(scene);
    if (!classification) return std::unexpected(classification.error());
    std::vector<MeshTopologyReport> reports;
    reports.reserve(classification->size());
    // The classification is keyed in byte order of the paths already.
    for (auto& [path, topology] : *classification) {
        reports.push_back({path, std::move(topology.components), topology.vertex_count,
                           topology.triangle_count, topology.connected_component_count});
    }
    return reports;
}

std::optional<std::string> record_cuboid_topology_baseline(ModelScene& scene) {
    if (auto message = validate_scene_for_run(scene)) return message;
    CuboidTopologyBaseline baseline;
    for (const auto& [path, object] : scene.nodes) {
        if (!object.participates() || object.shape.kind != ShapeKind::Cuboid || !object.dimensions.cuboid)
            continue;
        baseline.emplace(path, object.dimensions.cuboid->height != 0.0f);
    }
    scene.cuboid_topology_baseline = std::move(baseline);
    return std::nullopt;
}

std::optional<std::string> validate_scene_for_run(const ModelScene& scene) {
    if (auto message = validate_model_scene(scene)) return message;
    auto classification = classify_light_topology(scene);
    if (!classification) return classification.error();
    return std::nullopt;
}

}  // namespace arborix::model_scene
