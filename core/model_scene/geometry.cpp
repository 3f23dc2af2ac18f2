#include "core/model_scene/geometry.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "core/model_scene/light_topology.hpp"
#include "core/model_scene/object_mesh.hpp"

namespace arborix::model_scene {
namespace {

// The dimension field that holds a property for the object's shape; null when
// the shape lacks the property or its dimension set is absent.
const float* dimension_field(const SceneObject& object, GeometryProperty property) {
    using P = GeometryProperty;
    const auto& d = object.dimensions;
    switch (object.shape.kind) {
        case ShapeKind::Cuboid:
            if (!d.cuboid) return nullptr;
            if (property == P::Length) return &d.cuboid->length;
            if (property == P::Width) return &d.cuboid->width;
            if (property == P::Height) return &d.cuboid->height;
            return nullptr;
        case ShapeKind::Cylinder:
            if (!d.cylinder) return nullptr;
            if (property == P::Length) return &d.cylinder->length;
            if (property == P::Diameter) return &d.cylinder->diameter;
            return nullptr;
        case ShapeKind::OvalDisk:
            if (!d.oval_disk) return nullptr;
            if (property == P::Length) return &d.oval_disk->length;
            if (property == P::Width) return &d.oval_disk->width;
            if (property == P::Thickness) return &d.oval_disk->thickness;
            return nullptr;
        case ShapeKind::Ellipsoid:
            if (!d.ellipsoid) return nullptr;
            if (property == P::Length) return &d.ellipsoid->length;
            if (property == P::Diameter1) return &d.ellipsoid->diameter1;
            if (property == P::Diameter2) return &d.ellipsoid->diameter2;
            return nullptr;
        case ShapeKind::Custom:
            if (!d.custom) return nullptr;
            if (property == P::Length) return &d.custom->length;
            if (property == P::Width) return &d.custom->width;
            if (property == P::Height) return &d.custom->height;
            return nullptr;
        case ShapeKind::None:
        case ShapeKind::Mesh:
            return nullptr;
    }
    return nullptr;
}

float* dimension_field(SceneObject& object, GeometryProperty property) {
    return const_cast<float*>(dimension_field(std::as_const(object), property));
}

std::string unsupported_message(std::string_view object_path, const SceneObject& object,
                                GeometryProperty property) {
    return fmt::format("Geometry property '{}' is not supported by object '{}' with shape {}",
                       geometry_property_text(property), object_path, shape_debug_text(object.shape));
}

// The object under the path when it exists and is active, else the message.
std::expected<const SceneObject*, std::string> active_object(const ModelScene& scene,
                                                             std::string_view object_path) {
    const SceneObject* object = scene.find(object_path);
    if (object == nullptr)
        return std::unexpected(fmt::format("No 3D scene object exists for '{}'", object_path));
    if (!object->active) return std::unexpected(fmt::format("3D scene object '{}' is inactive", object_path));
    return object;
}

bool is_cuboid_height(const SceneObject& object, GeometryProperty property) {
    return object.shape.kind == ShapeKind::Cuboid && property == GeometryProperty::Height;
}

std::optional<bool> baseline_closed_flag(const ModelScene& scene, std::string_view object_path) {
    if (!scene.cuboid_topology_baseline) return std::nullopt;
    auto it = scene.cuboid_topology_baseline->find(object_path);
    if (it == scene.cuboid_topology_baseline->end()) return std::nullopt;
    return it->second;
}

// A write that was applied, with the value it replaced.
struct AppliedWrite {
    float* field;
    float previous;
};

void roll_back(std::vector<AppliedWrite>& applied) {
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) *it->field = it->previous;
    applied.clear();
}

// The light topology of the changed scene.
std::optional<std::string> scene_light_topology_message(const ModelScene& scene) {
    auto classification = classify_light_topology(scene);
    if (!classification) return classification.error();
    return std::nullopt;
}

// Whether a cached measurement was taken of the object as it is now.
bool snapshot_matches(const MetricsCacheEntry& entry, const SceneObject& object,
                      const CustomShapeMesh* input) {
    if (entry.kind != object.shape.kind || !(entry.dimensions == object.dimensions)) return false;
    if (object.shape.kind == ShapeKind::Mesh) {
        return entry.vertices == object.shape.vertices && entry.indices == object.shape.indices;
    }
    if (object.shape.kind == ShapeKind::Custom) {
        if (entry.input_id != object.shape.input_id) return false;
        if (input == nullptr) return !entry.input_mesh.has_value();
        return entry.input_mesh.has_value() && *entry.input_mesh == *input;
    }
    return true;
}

struct Measurement {
    double area = 0.0;
    double volume = 0.0;
};

using Vec3d = std::array<double, 3>;

Vec3d widen(const Point3& p) {
    return {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
}
Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Area, and the volume enclosed about the first point of the first triangle,
// in double precision from the single-precision points.
Measurement measure(const std::vector<LocalTriangle>& triangles) {
    Measurement m;
    if (triangles.empty()) return m;
    const Vec3d r = widen(triangles.front().a);
    double signed_volume = 0.0;
    for (const auto& t : triangles) {
        const Vec3d a = widen(t.a);
        const Vec3d b = widen(t.b);
        const Vec3d c = widen(t.c);
        const Vec3d n = cross(sub(b, a), sub(c, a));
        m.area += 0.5 * std::sqrt(dot(n, n));
        signed_volume += dot(sub(a, r), cross(sub(b, r), sub(c, r))) / 6.0;
    }
    m.volume = std::fabs(signed_volume);
    return m;
}

// Measures one active object whose shape is not none.
std::expected<Measurement, std::string> measure_object(const ModelScene& scene, const std::string& path,
                                                       const SceneObject& object) {
    std::optional<MeshTopology> topology;
    if (object.shape.kind == ShapeKind::Mesh) {
        auto analysed = mesh_object_topology(scene, path, object);
        if (!analysed)
            return std::unexpected(fmt::format("Invalid geometry for '{}': {}", path, analysed.error()));
        topology = std::move(*analysed);
    } else if (object.shape.kind == ShapeKind::Custom) {
        const std::string& input_id = object.shape.input_id;
        auto input = lookup_custom_input(scene.object_input_geometries, input_id);
        std::expected<MeshTopology, std::string> analysed =
            input ? input_mesh_topology(scene, input_id, **input)
                  : std::expected<MeshTopology, std::string>(std::unexpected(input.error()));
        if (!analysed) {
            return std::unexpected(
                fmt::format("Invalid geometry for '{}' (input '{}'): {}", path, input_id, analysed.error()));
        }
        topology = std::move(*analysed);
    }
    auto triangles =
        object_local_triangles(object, scene.object_input_geometries, topology ? &*topology : nullptr);
    if (!triangles) return std::unexpected(triangles.error());
    return measure(*triangles);
}

}  // namespace

std::expected<std::vector<MeshMeasureReport>, std::string> compute_scene_geometry_metrics(
    const ModelScene& scene) {
    if (auto message = validate_model_scene(scene)) return std::unexpected(*message);
    std::vector<MeshMeasureReport> reports;
    for (const auto& [path, object] : scene.nodes) {
        if (!object.active || object.shape.kind == ShapeKind::None) continue;
        const CustomShapeMesh* input = nullptr;
        if (object.shape.kind == ShapeKind::Custom) {
            auto found = scene.object_input_geometries.find(object.shape.input_id);
            if (found != scene.object_input_geometries.end()) input = &found->second;
        }
        auto cached = scene.caches.metrics.find(path);
        if (cached != scene.caches.metrics.end() && snapshot_matches(*cached->second, object, input)) {
            reports.push_back({path, cached->second->area, cached->second->volume});
            continue;
        }
        auto measured = measure_object(scene, path, object);
        if (!measured) return std::unexpected(measured.error());
        if (!std::isfinite(measured->area) || !std::isfinite(measured->volume)) {
            return std::unexpected(fmt::format("Non-finite geometry measurements for '{}'", path));
        }
        auto entry = std::make_shared<MetricsCacheEntry>();
        entry->kind = object.shape.kind;
        if (object.shape.kind == ShapeKind::Mesh) {
            entry->vertices = object.shape.vertices;
            entry->indices = object.shape.indices;
        }
        if (object.shape.kind == ShapeKind::Custom) {
            entry->input_id = object.shape.input_id;
            if (input != nullptr) entry->input_mesh = *input;
        }
        entry->dimensions = object.dimensions;
        entry->area = measured->area;
        entry->volume = measured->volume;
        scene.caches.metrics[path] = std::move(entry);
        reports.push_back({path, measured->area, measured->volume});
    }
    // The scene's map yields paths in byte order already; the sort states it.
    std::stable_sort(
        reports.begin(), reports.end(),
        [](const MeshMeasureReport& a, const MeshMeasureReport& b) { return a.object_path < b.object_path; });
    return reports;
}

std::expected<double, std::string> get_geometry_property(const ModelScene& scene,
                                                         std::string_view object_path,
                                                         GeometryProperty property) {
    auto found = active_object(scene, object_path);
    if (!found) return std::unexpected(found.error());
    const SceneObject& object = **found;
    if (!shape_has_geometry_property(object.shape.kind, property)) {
        return std::unexpected(unsupported_message(object_path, object, property));
    }
    if (!is_read_only(property)) {
        const float* field = dimension_field(object, property);
        if (field == nullptr) {
            return std::unexpected(fmt::format(
                "Invalid scene object '{}': active shape is missing its dimension profile", object_path));
        }
        return static_cast<double>(*field);
    }
    auto metrics = compute_scene_geometry_metrics(scene);
    if (!metrics) return std::unexpected(metrics.error());
    for (const auto& report : *metrics) {
        if (report.object_path == object_path) {
            return property == GeometryProperty::Area ? report.area : report.volume;
        }
    }
    return std::unexpected(fmt::format("No geometry metrics are available for '{}'", object_path));
}

std::optional<std::string> validate_geometry_write(const ModelScene& scene, std::string_view object_path,
                                                   GeometryProperty property, double value) {
    if (is_read_only(property)) {
        return fmt::format("Geometry property '{}' is read-only", geometry_property_text(property));
    }
    auto found = active_object(scene, object_path);
    if (!found) return found.error();
    const SceneObject& object = **found;
    if (!shape_has_geometry_property(object.shape.kind, property)) {
        return unsupported_message(object_path, object, property);
    }
    const bool zero_allowed = is_cuboid_height(object, property);
    const float x = static_cast<float>(value);
    if (!std::isfinite(value) || std::isinf(x) || value < 0.0 || (x == 0.0f && !zero_allowed)) {
        return fmt::format("Geometry property '{}.geom.{}' must be {}", object_path,
                           geometry_property_text(property),
                           zero_allowed ? "finite and non-negative" : "finite and positive");
    }
    if (zero_allowed) {
        if (auto recorded_closed = baseline_closed_flag(scene, object_path)) {
            const bool closed = x != 0.0f;
            if (*recorded_closed != closed) {
                return fmt::format(
                    "Unsupported light topology change for '{}': participating cuboid cannot change from {} to {} during a simulation run",
                    object_path, *recorded_closed ? "closed" : "planar", closed ? "closed" : "planar");
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> apply_geometry_write(SceneObject& object, GeometryProperty property,
                                                double value) {
    if (is_read_only(property)) return "computed geometry properties are read-only";
    float* field = dimension_field(object, property);
    if (field == nullptr) {
        if (shape_has_geometry_property(object.shape.kind, property)) {
            return "active shape is missing its dimension profile";
        }
        return fmt::format("{} is not writable for this shape", geometry_property_text(property));
    }
    *field = static_cast<float>(value);
    return std::nullopt;
}

std::optional<std::string> set_geometry_property(ModelScene& scene, std::string_view object_path,
                                                 GeometryProperty property, double value) {
    if (auto message = validate_geometry_write(scene, object_path, property, value)) return message;
    SceneObject& object = *scene.find(object_path);
    float* field = dimension_field(object, property);
    if (field == nullptr) return apply_geometry_write(object, property, value);
    std::vector<AppliedWrite> applied{{field, *field}};
    // The classification may fill the topology caches; a failed write leaves
    // them as it found them too (their entries are shared, copying is cheap).
    const auto saved_input_topology = scene.caches.input_topology;
    const auto saved_object_topology = scene.caches.object_topology;
    *field = static_cast<float>(value);
    std::optional<std::string> message = validate_model_scene(scene);
    if (!message) message = scene_light_topology_message(scene);
    if (message) {
        roll_back(applied);
        scene.caches.input_topology = saved_input_topology;
        scene.caches.object_topology = saved_object_topology;
    }
    return message;
}

std::optional<std::string> commit_geometry_writes(ModelScene& scene, std::span<const GeometryWrite> writes) {
    for (const auto& write : writes) {
        if (auto message = validate_geometry_write(scene, write.object_path, write.property, write.value)) {
            return message;
        }
    }
    std::vector<AppliedWrite> applied;
    applied.reserve(writes.size());
    for (const auto& write : writes) {
        SceneObject& object = *scene.find(write.object_path);
        float* field = dimension_field(object, write.property);
        if (field == nullptr) {
            roll_back(applied);
            return apply_geometry_write(object, write.property, write.value);
        }
        applied.push_back({field, *field});
        *field = static_cast<float>(write.value);
    }
    if (auto message = validate_model_scene(scene)) {
        roll_back(applied);
        return message;
    }
    return std::nullopt;
}

void set_object_input_geometries(ModelScene& scene, ObjectInputGeometries geometries) {
    scene.object_input_geometries = std::move(geometries);
    scene.caches.input_topology.clear();
}

}  // namespace arborix::model_scene
