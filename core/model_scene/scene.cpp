#include "core/model_scene/scene.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <vector>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model_scene {
namespace {

// A text in its diagnostic form: double quotes, with quotes, backslashes and
// control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

bool positive_finite(float x) { return std::isfinite(x) && x > 0.0f; }

const char* const kMissingDimensionProfile = "active shape is missing its dimension profile";

}  // namespace

std::string_view radiation_schema_debug_text(RadiationSchema) { return "Par400700PhotonV1"; }

std::size_t radiation_schema_band_count(RadiationSchema) { return 1; }

std::string_view radiation_band_text(RadiationBand) { return "PAR"; }

OpticalProperties default_optical_properties() {
    OpticalProperties properties;
    properties.bands.push_back(SerializedBandProperties{});
    return properties;
}

std::string_view shape_kind_name(ShapeKind kind) {
    switch (kind) {
        case ShapeKind::None:
            return "None";
        case ShapeKind::Cuboid:
            return "Cuboid";
        case ShapeKind::Cylinder:
            return "Cylinder";
        case ShapeKind::OvalDisk:
            return "OvalDisk";
        case ShapeKind::Ellipsoid:
            return "Ellipsoid";
        case ShapeKind::Mesh:
            return "Mesh";
        case ShapeKind::Custom:
            return "Custom";
    }
    return "None";
}

std::string shape_debug_text(const ModelShape& shape) {
    if (shape.kind == ShapeKind::Mesh) {
        std::string out = "Mesh { vertices: [";
        for (std::size_t i = 0; i < shape.vertices.size(); ++i) {
            if (i > 0) out += ", ";
            const auto& v = shape.vertices[i];
            out += fmt::format("[{}, {}, {}]", utils::format_debug_f32(v[0]), utils::format_debug_f32(v[1]),
                               utils::format_debug_f32(v[2]));
        }
        out += "], indices: [";
        for (std::size_t i = 0; i < shape.indices.size(); ++i) {
            if (i > 0) out += ", ";
            out += fmt::format("{}", shape.indices[i]);
        }
        out += "] }";
        return out;
    }
    if (shape.kind == ShapeKind::Custom) return "Custom { input_id: " + debug_quoted(shape.input_id) + " }";
    return std::string(shape_kind_name(shape.kind));
}

const SceneObject* ModelScene::find(std::string_view path) const {
    auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : &it->second;
}

SceneObject* ModelScene::find(std::string_view path) {
    auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : &it->second;
}

bool ModelScene::operator==(const ModelScene& other) const {
    return schema_version == other.schema_version && display_distance_unit == other.display_distance_unit &&
           camera == other.camera && nodes == other.nodes && radiation_schema == other.radiation_schema &&
           sky_distribution_profile == other.sky_distribution_profile &&
           sky_discretization_profile == other.sky_discretization_profile &&
           environmental_driver == other.environmental_driver && light_settings == other.light_settings &&
           object_input_geometries == other.object_input_geometries &&
           cuboid_topology_baseline == other.cuboid_topology_baseline;
}

// ---------------------------------------------------------------------------
// Validation

std::optional<std::string> validate_band_budget(const SceneObject& object) {
    constexpr double tolerance = 1e-6;
    for (const auto& band : object.optical_properties.bands) {
        const float a = band.absorptance;
        const float r = band.reflectance;
        const float t = band.transmittance;
        const double sum = static_cast<double>(a) + static_cast<double>(r) + static_cast<double>(t);
        const double residual = std::fabs(sum - 1.0);
        auto fraction_ok = [](float x) { return std::isfinite(x) && x >= 0.0f && x <= 1.0f; };
        if (fraction_ok(a) && fraction_ok(r) && fraction_ok(t) && residual <= tolerance) continue;
        return fmt::format(
            "{} optical budget is invalid: absorptance={}, reflectance={}, transmittance={}, sum={}, residual={}; coefficients must be finite fractions in [0,1] and close within {}",
            radiation_band_text(band.band), utils::format_fixed(a, 9), utils::format_fixed(r, 9),
            utils::format_fixed(t, 9), utils::format_fixed(sum, 9), utils::format_fixed(residual, 9),
            utils::format_fixed(tolerance, 9));
    }
    return std::nullopt;
}

std::optional<std::string> validate_scene_object(const SceneObject& object) {
    const auto& dims = object.dimensions;
    const auto& shape = object.shape;

    bool has_profile = true;
    switch (shape.kind) {
        case ShapeKind::Cuboid:
            has_profile = dims.cuboid.has_value();
            break;
        case ShapeKind::Cylinder:
            has_profile = dims.cylinder.has_value();
            break;
        case ShapeKind::OvalDisk:
            has_profile = dims.oval_disk.has_value();
            break;
        case ShapeKind::Ellipsoid:
            has_profile = dims.ellipsoid.has_value();
            break;
        case ShapeKind::Custom:
            has_profile = dims.custom.has_value();
            break;
        case ShapeKind::None:
        case ShapeKind::Mesh:
            break;
    }
    if (!has_profile) return kMissingDimensionProfile;

    bool dimensions_ok = true;
    if (dims.cuboid) {
        const auto& d = *dims.cuboid;
        // A flat cuboid (height 0, also -0) is a two-sided sheet.
        dimensions_ok &= positive_finite(d.length) && positive_finite(d.width) && std::isfinite(d.height) &&
                         !(d.height < 0.0f);
    }
    if (dims.cylinder)
        dimensions_ok &= positive_finite(dims.cylinder->length) && positive_finite(dims.cylinder->diameter);
    if (dims.oval_disk) {
        const auto& d = *dims.oval_disk;
        dimensions_ok &=
            positive_finite(d.length) && positive_finite(d.width) && positive_finite(d.thickness);
    }
    if (dims.ellipsoid) {
        const auto& d = *dims.ellipsoid;
        dimensions_ok &=
            positive_finite(d.length) && positive_finite(d.diameter1) && positive_finite(d.diameter2);
    }
    if (dims.custom) {
        const auto& d = *dims.custom;
        dimensions_ok &= positive_finite(d.length) && positive_finite(d.width) && positive_finite(d.height);
    }
    if (!dimensions_ok) return "dimensions must be finite and positive";

    const auto schema = RadiationSchema::Par400700PhotonV1;
    const std::size_t required = radiation_schema_band_count(schema);
    if (object.optical_properties.bands.size() != required) {
        return fmt::format("optical properties contain {} bands but radiation schema {} requires {}",
                           object.optical_properties.bands.size(), radiation_schema_debug_text(schema),
                           required);
    }

    if (object.participates()) {
        if (auto message = validate_band_budget(object)) return message;
    }

    if (shape.kind == ShapeKind::Mesh) {
        if (shape.indices.size() % 3 != 0) return "mesh index count must be divisible by three";
        for (std::uint32_t index : shape.indices) {
            if (index >= shape.vertices.size()) return "mesh index is outside the vertex array";
        }
    }

    if (shape.kind == ShapeKind::Custom && utils::trim(shape.input_id).empty()) {
        return "custom shape input ID must not be empty";
    }

    for (float x : object.position) {
        if (!std::isfinite(x)) return "scene transform must be finite";
    }
    for (float x : object.rotation) {
        if (!std::isfinite(x)) return "scene transform must be finite";
    }

    const auto& q = object.rotation;
    const float squared_length = q[3] * q[3] + (q[2] * q[2] + (q[1] * q[1] + q[0] * q[0]));
    if (!std::isfinite(squared_length) || !(squared_length > FLT_EPSILON)) {
        return "rotation quaternion must not be zero";
    }
    return std::nullopt;
}

std::optional<std::string> check_scene_hierarchy(const ModelScene& scene, std::string_view path,
                                                 HierarchyMarks& marks) {
    // Walks up the chain iteratively (a deep hierarchy must not exhaust the
    // stack); every path of the walk is marked done once the top is reached.
    std::vector<std::string> chain;
    std::string current(path);
    while (true) {
        auto mark = marks.find(current);
        if (mark != marks.end()) {
            if (mark->second == HierarchyMark::Visiting) {
                return fmt::format("3D scene hierarchy contains a cycle involving '{}'", current);
            }
            break;
        }
        marks.emplace(current, HierarchyMark::Visiting);
        chain.push_back(current);
        const SceneObject* object = scene.find(current);
        if (object == nullptr || !object->parent_path) break;
        current = *object->parent_path;
    }
    for (const auto& p : chain) marks[p] = HierarchyMark::Done;
    return std::nullopt;
}

std::optional<std::string> validate_model_scene(const ModelScene& scene) {
    if (scene.schema_version != kSceneSchemaVersion) {
        return fmt::format("Unsupported 3D scene schema version {} (expected {})", scene.schema_version,
                           kSceneSchemaVersion);
    }
    for (const auto& [path, object] : scene.nodes) {
        if (object.active && utils::trim(path).empty()) return "3D scene contains an empty object path";
    }
    for (const auto& [path, object] : scene.nodes) {
        if (!object.active) continue;
        if (auto message = validate_scene_object(object)) {
            return fmt::format("Invalid scene object '{}': {}", path, *message);
        }
    }
    for (const auto& [path, object] : scene.nodes) {
        if (!object.active || !object.parent_path) continue;
        const std::string& parent_path = *object.parent_path;
        if (parent_path == path) return fmt::format("Scene object '{}' cannot be its own parent", path);
        const SceneObject* parent = scene.find(parent_path);
        if (parent == nullptr) {
            return fmt::format("Active scene object '{}' references missing parent '{}'", path, parent_path);
        }
        if (!parent->active) {
            return fmt::format("Active scene object '{}' references inactive parent '{}'", path, parent_path);
        }
        if (parent->shape.kind != ShapeKind::None) {
            for (float x : object.position) {
                if (std::fabs(x) > 1e-6f) {
                    return fmt::format(
                        "Scene object '{}' is attached to shaped parent '{}' and cannot be translated", path,
                        parent_path);
                }
            }
        }
    }
    HierarchyMarks marks;
    for (const auto& [path, object] : scene.nodes) {
        if (!object.active) continue;
        if (auto message = check_scene_hierarchy(scene, path, marks)) return message;
    }
    if (scene.light_settings.global_ray_count == 0) return "global light ray count must be at least one";
    const double interval = scene.light_settings.update_interval;
    if (!(std::isfinite(interval) && interval > 0.0)) return "light update interval must be positive";
    return std::nullopt;
}

std::expected<const CustomShapeMesh*, std::string> lookup_custom_input(
    const ObjectInputGeometries& geometries, std::string_view input_id) {
    auto it = geometries.find(input_id);
    if (it == geometries.end()) {
        return std::unexpected(fmt::format("Custom 3D object input '{}' is missing or invalid", input_id));
    }
    return &it->second;
}

ModelScene clone_model_scene(const ModelScene& scene) { return scene; }

// ---------------------------------------------------------------------------
// Legacy scales

bool is_unit_scale(const Point3& scale) {
    for (float s : scale) {
        if (!(std::fabs(s - 1.0f) <= 1e-6f * std::max(std::fabs(s), 1.0f))) return false;
    }
    return true;
}

std::optional<std::string> bake_legacy_scale(std::string_view object_path, const ModelShape& shape,
                                             ObjectDimensions& dimensions, const Point3& scale) {
    const float sx = scale[0];
    const float sy = scale[1];
    const float sz = scale[2];
    auto missing = [&](std::string_view what) {
        return fmt::format(
            "Legacy scale for 3D object '{}' cannot be baked because its {} dimensions are missing",
            object_path, what);
    };
    // Multiplies one dimension and checks the product before the next one.
    auto scaled = [&](float& value, float factor, std::string_view name,
                      bool zero_allowed) -> std::optional<std::string> {
        value = value * factor;
        const bool ok = std::isfinite(value) && (value > 0.0f || (zero_allowed && value == 0.0f));
        if (!ok) {
            return fmt::format("Legacy scale for 3D object '{}' produces an invalid '{}' dimension",
                               object_path, name);
        }
        return std::nullopt;
    };

    switch (shape.kind) {
        case ShapeKind::None:
        case ShapeKind::Mesh:
            return fmt::format(
                "Legacy scale for 3D object '{}' cannot be baked because its shape has no editable dimensions",
                object_path);
        case ShapeKind::Cuboid: {
            if (!dimensions.cuboid) return missing("cuboid");
            auto& d = *dimensions.cuboid;
            if (auto m = scaled(d.length, sx, "length", false)) return m;
            if (auto m = scaled(d.width, sy, "width", false)) return m;
            return scaled(d.height, sz, "height", true);
        }
        case ShapeKind::Cylinder: {
            if (!(std::fabs(sy - sz) <= 1e-6f * std::max({std::fabs(sy), std::fabs(sz), 1.0f}))) {
                return fmt::format(
                    "Legacy scale for 3D object '{}' cannot be baked because cylinder Y and Z scale factors differ",
                    object_path);
            }
            if (!dimensions.cylinder) return missing("cylinder");
            auto& d = *dimensions.cylinder;
            if (auto m = scaled(d.length, sx, "length", false)) return m;
            return scaled(d.diameter, sy, "diameter", false);
        }
        case ShapeKind::OvalDisk: {
            if (!dimensions.oval_disk) return missing("oval-disk");
            auto& d = *dimensions.oval_disk;
            if (auto m = scaled(d.length, sx, "length", false)) return m;
            if (auto m = scaled(d.width, sy, "width", false)) return m;
            return scaled(d.thickness, sz, "thickness", false);
        }
        case ShapeKind::Ellipsoid: {
            if (!dimensions.ellipsoid) return missing("ellipsoid");
            auto& d = *dimensions.ellipsoid;
            if (auto m = scaled(d.length, sx, "length", false)) return m;
            if (auto m = scaled(d.diameter1, sy, "diameter1", false)) return m;
            return scaled(d.diameter2, sz, "diameter2", false);
        }
        case ShapeKind::Custom: {
            if (!dimensions.custom) return missing("custom");
            auto& d = *dimensions.custom;
            if (auto m = scaled(d.length, sx, "length", false)) return m;
            if (auto m = scaled(d.width, sy, "width", false)) return m;
            return scaled(d.height, sz, "height", false);
        }
    }
    return std::nullopt;
}

std::expected<SceneNodes, std::string> bake_legacy_scales(LegacySceneNodes nodes) {
    // Paths that some node (active or not) names as its parent.
    std::set<std::string_view> parents;
    for (const auto& [path, node] : nodes) {
        (void)path;
        if (node.parent_path) parents.insert(*node.parent_path);
    }
    // Check pass over every node, active or not.
    for (const auto& [path, node] : nodes) {
        const auto& scale = node.transform.scale;
        for (float s : scale) {
            if (!positive_finite(s)) {
                return std::unexpected(fmt::format(
                    "Legacy scale for 3D object '{}' must contain three positive finite values", path));
            }
        }
        if (!is_unit_scale(scale) && parents.contains(path)) {
            return std::unexpected(fmt::format(
                "Legacy scale for 3D object '{}' cannot be baked because it has child objects", path));
        }
    }
    SceneNodes result;
    for (auto& [path, node] : nodes) {
        if (!is_unit_scale(node.transform.scale)) {
            if (auto message = bake_legacy_scale(path, node.shape, node.dimensions, node.transform.scale)) {
                return std::unexpected(*message);
            }
        }
        SceneObject object;
        object.active = node.active;
        object.shape = std::move(node.shape);
        object.parent_path = std::move(node.parent_path);
        object.intercept_light = node.intercept_light;
        object.position = node.transform.position;
        object.rotation = node.transform.rotation;
        object.dimensions = node.dimensions;
        object.material = node.material;
        object.optical_properties = std::move(node.optical_properties);
        result.emplace_hint(result.end(), path, std::move(object));
    }
    return result;
}

}  // namespace arborix::model_scene
