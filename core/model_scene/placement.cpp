#include "core/model_scene/placement.hpp"

#include <fmt/core.h>

#include <cmath>
#include <limits>

#include "core/model_scene/light_topology.hpp"
#include "core/model_scene/object_mesh.hpp"

namespace arborix::model_scene {
namespace {

// Smallest and largest x among the vertices, NaN skipped; none without any.
std::optional<std::pair<float, float>> x_range(const std::vector<Point3>& vertices) {
    std::optional<std::pair<float, float>> range;
    for (const auto& v : vertices) {
        const float x = v[0];
        if (std::isnan(x)) continue;
        if (!range) {
            range = std::pair{x, x};
        } else {
            range->first = std::min(range->first, x);
            range->second = std::max(range->second, x);
        }
    }
    return range;
}

std::optional<float> shape_length(const SceneObject& object) {
    const auto& d = object.dimensions;
    switch (object.shape.kind) {
        case ShapeKind::Cuboid:
            return d.cuboid ? std::optional(d.cuboid->length) : std::nullopt;
        case ShapeKind::Cylinder:
            return d.cylinder ? std::optional(d.cylinder->length) : std::nullopt;
        case ShapeKind::OvalDisk:
            return d.oval_disk ? std::optional(d.oval_disk->length) : std::nullopt;
        case ShapeKind::Ellipsoid:
            return d.ellipsoid ? std::optional(d.ellipsoid->length) : std::nullopt;
        case ShapeKind::Custom:
            return d.custom ? std::optional(d.custom->length) : std::nullopt;
        case ShapeKind::None:
        case ShapeKind::Mesh:
            return std::nullopt;
    }
    return std::nullopt;
}

// The local x of the object's base: the lowest x of a primitive, the smallest
// x of a mesh, 0 for shape none and custom (a custom mesh's origin is its base).
float base_offset(const SceneObject& object) {
    switch (object.shape.kind) {
        case ShapeKind::Cuboid:
        case ShapeKind::Cylinder:
        case ShapeKind::OvalDisk:
        case ShapeKind::Ellipsoid:
            return shape_length(object).value_or(0.0f) * -0.5f;
        case ShapeKind::Mesh: {
            auto range = x_range(object.shape.vertices);
            return range ? range->first : 0.0f;
        }
        case ShapeKind::None:
        case ShapeKind::Custom:
            return 0.0f;
    }
    return 0.0f;
}

// How far along its local x a shaped parent carries its children.
float tip_distance(const SceneObject& parent) {
    if (parent.shape.kind == ShapeKind::Mesh) {
        auto range = x_range(parent.shape.vertices);
        if (!range) return 0.0f;
        return range->second - range->first;
    }
    return shape_length(parent).value_or(0.0f);
}

// One link of an object's placement chain: rotate by the normalised
// quaternion (u, w), translate, then move along x by the parent's tip.
struct PlacementStep {
    Point3 u{};
    float w = 1.0f;
    Point3 position{};
    float tip = 0.0f;
    bool has_tip = false;
};

struct Placement {
    float base = 0.0f;
    std::vector<PlacementStep> steps;

    Point3 apply(const Point3& local) const {
        Point3 v{local[0] - base, local[1], local[2]};
        for (const auto& step : steps) {
            const Point3& u = step.u;
            const float w = step.w;
            const float uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
            const float uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
            const float s = w * w - uu;
            const Point3 c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const float two_uv = 2.0f * uv;
            const float two_w = 2.0f * w;
            Point3 next;
            for (int k = 0; k < 3; ++k)
                next[k] = ((s * v[k] + two_uv * u[k]) + two_w * c[k]) + step.position[k];
            v = next;
            if (step.has_tip) v[0] = v[0] + step.tip;
        }
        return v;
    }
};

std::expected<Placement, std::string> placement_of(const ModelScene& scene, std::string_view object_path) {
    const SceneObject* object = scene.find(object_path);
    if (object == nullptr)
        return std::unexpected(fmt::format("No 3D scene object exists for '{}'", object_path));
    Placement placement;
    placement.base = base_offset(*object);
    // A chain longer than the scene has objects must loop.
    for (std::size_t depth = 0;; ++depth) {
        if (depth > scene.nodes.size()) {
            return std::unexpected(
                fmt::format("3D scene hierarchy contains a cycle involving '{}'", object_path));
        }
        const auto& q = object->rotation;
        const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        PlacementStep step;
        step.u = {q[0] / length, q[1] / length, q[2] / length};
        step.w = q[3] / length;
        step.position = object->position;
        if (!object->parent_path) {
            placement.steps.push_back(step);
            return placement;
        }
        const SceneObject* parent = scene.find(*object->parent_path);
        if (parent == nullptr) {
            return std::unexpected(fmt::format("No 3D scene object exists for '{}'", *object->parent_path));
        }
        if (parent->shape.kind != ShapeKind::None) {
            step.has_tip = true;
            step.tip = tip_distance(*parent);
        }
        placement.steps.push_back(step);
        object = parent;
    }
}

}  // namespace

std::expected<Point3, std::string> object_point_to_world(const ModelScene& scene,
                                                         std::string_view object_path, const Point3& local) {
    auto placement = placement_of(scene, object_path);
    if (!placement) return std::unexpected(placement.error());
    return placement->apply(local);
}

std::expected<std::vector<SceneTriangle>, std::string> collect_light_triangles(const ModelScene& scene) {
    if (auto message = validate_model_scene(scene)) return std::unexpected(*message);
    auto classification = classify_light_topology(scene);
    if (!classification) return std::unexpected(classification.error());
    std::vector<SceneTriangle> triangles;
    std::uint32_t object_index = 0;
    for (const auto& [path, object] : scene.nodes) {
        if (!object.participates()) continue;
        const std::uint32_t index = object_index++;
        auto topology = classification->find(path);
        const MeshTopology* object_topology = topology == classification->end() ? nullptr : &topology->second;
        auto local = object_local_triangles(object, scene.object_input_geometries, object_topology);
        if (!local) return std::unexpected(local.error());
        auto placement = placement_of(scene, path);
        if (!placement) return std::unexpected(placement.error());
        const SerializedBandProperties band = object.optical_properties.bands.empty()
                                                  ? SerializedBandProperties{}
                                                  : object.optical_properties.bands[0];
        const bool two_sided = object.shape.kind == ShapeKind::Cuboid && object.dimensions.cuboid &&
                               object.dimensions.cuboid->height == 0.0f;
        for (const auto& t : *local) {
            triangles.push_back({path, t.component, placement->apply(t.a), placement->apply(t.b),
                                 placement->apply(t.c), index, band.absorptance, band.reflectance,
                                 band.transmittance, two_sided});
        }
    }
    return triangles;
}

bool centroid_less_on_axis(std::span<const SceneTriangle> triangles, int axis, std::size_t i, std::size_t j) {
    if (axis < 0 || axis > 2 || i >= triangles.size() || j >= triangles.size()) return false;
    constexpr float third = 0.33333334f;
    auto centroid = [&](const SceneTriangle& t) { return ((t.a[axis] + t.b[axis]) + t.c[axis]) * third; };
    return centroid(triangles[i]) < centroid(triangles[j]);
}

double max_abs_coordinate(double initial_magnitude, std::span<const float> coordinates) {
    double largest = initial_magnitude;
    for (float value : coordinates) {
        double magnitude;
        if (!std::isfinite(value)) {
            magnitude = std::numeric_limits<double>::infinity();
        } else if (value == 0.0f) {
            magnitude = 1.401298464324817e-45;
        } else {
            magnitude = std::fabs(static_cast<double>(value));
        }
        largest = std::isnan(largest) ? magnitude : std::max(largest, magnitude);
    }
    return largest;
}

}  // namespace arborix::model_scene
