#include "core/model/build/scene_references.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <expected>
#include <unordered_set>

#include "core/model/component/geometry_component.hpp"
#include "core/model/component/light_component.hpp"
#include "core/model/text/text_utilities.hpp"
#include "core/model_scene/geometry.hpp"
#include "core/model_scene/geometry_property.hpp"

namespace arborix::model {
namespace {

constexpr std::string_view kLightPrefix = "light.";
constexpr std::string_view kLightMarker = ".light.";

std::size_t line_number_of(std::span<const std::size_t> line_numbers, std::size_t i) {
    return i < line_numbers.size() ? line_numbers[i] : i + 1;
}

// An object path and a property text, views into an identifier.
using ReferenceParts = std::pair<std::string_view, std::string_view>;

// Every reference of the lines that `parse` accepts. Lines without `marker`
// hold none and are not scanned.
template <class Parse>
std::vector<SceneReference> find_references(std::span<const std::string> lines,
                                            std::span<const std::size_t> line_numbers,
                                            std::string_view marker, Parse parse) {
    std::vector<SceneReference> references;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(marker) == std::string::npos) continue;
        for (const std::string& identifier : extract_identifiers(lines[i])) {
            if (const std::optional<ReferenceParts> parts = parse(identifier))
                references.push_back(
                    {std::string(parts->first), std::string(parts->second), line_number_of(line_numbers, i)});
        }
    }
    return references;
}

// The first message of a line stays.
void first_wins(LineErrors& errors, std::size_t line, std::string message) {
    errors.try_emplace(line, std::move(message));
}

// A geometry component waiting to be created.
struct PendingGeometry {
    std::string object_path;
    GeometryProperty property;
    double value;
};

}  // namespace

std::optional<LightReferenceParts> parse_light_reference(std::string_view identifier) {
    if (identifier.starts_with(kLightPrefix))
        return LightReferenceParts{{}, identifier.substr(kLightPrefix.size())};
    const std::size_t at = identifier.find(kLightMarker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view property = identifier.substr(at + kLightMarker.size());
    if (property.find('.') != std::string_view::npos) return std::nullopt;
    return LightReferenceParts{identifier.substr(0, at), property};
}

std::vector<SceneReference> find_geometry_references(std::span<const std::string> lines,
                                                     std::span<const std::size_t> line_numbers) {
    // "geom." is in every geometry reference, qualified or not.
    return find_references(lines, line_numbers, "geom.",
                           [](std::string_view identifier) -> std::optional<ReferenceParts> {
                               const auto reference = parse_geometry_reference(identifier);
                               if (!reference) return std::nullopt;
                               return ReferenceParts{reference->object_path, reference->property_text};
                           });
}

std::vector<SceneReference> find_light_references(std::span<const std::string> lines,
                                                  std::span<const std::size_t> line_numbers) {
    return find_references(lines, line_numbers, kLightPrefix,
                           [](std::string_view identifier) -> std::optional<ReferenceParts> {
                               const auto reference = parse_light_reference(identifier);
                               if (!reference) return std::nullopt;
                               return ReferenceParts{reference->object_path, reference->property};
                           });
}

LineErrors add_geometry_references(Model& model, std::span<const std::string> lines,
                                   std::span<const std::size_t> line_numbers) {
    LineErrors errors;
    const std::vector<SceneReference> references = find_geometry_references(lines, line_numbers);
    if (references.empty()) return errors;
    if (!model.scene) {
        errors.emplace(references.front().line, "Geometry properties require an attached 3D model scene.");
        return errors;
    }
    const model_scene::ModelScene& scene = *model.scene;

    // Area and volume measure the whole scene: once per call, failure included.
    std::optional<std::expected<std::vector<model_scene::MeshMeasureReport>, std::string>> metrics;
    std::vector<PendingGeometry> pending;
    std::unordered_set<std::string> pending_names;

    for (const SceneReference& reference : references) {
        const std::size_t line = reference.line;
        if (reference.object_path.empty()) {
            first_wins(errors, line,
                       "Unqualified geom.* references are only allowed inside submodel instances.");
            continue;
        }
        const auto property = model_scene::parse_geometry_property(reference.property);
        if (!property) {
            first_wins(errors, line, fmt::format("Unknown geometry property '{}'.", reference.property));
            continue;
        }
        const model_scene::SceneObject* object = scene.find(reference.object_path);
        if (object == nullptr) {
            first_wins(
                errors, line,
                fmt::format("No 3D scene object exists for geometry reference '{}'.", reference.object_path));
            continue;
        }
        if (!object->active) {
            first_wins(errors, line, fmt::format("3D scene object '{}' is inactive.", reference.object_path));
            continue;
        }
        if (!model_scene::shape_has_geometry_property(object->shape.kind, *property)) {
            first_wins(errors, line,
                       fmt::format("Geometry property '{}' is not supported by object '{}' with shape {}.",
                                   reference.property, reference.object_path,
                                   model_scene::shape_debug_text(object->shape)));
            continue;
        }
        std::string name = geometry_component_name(reference.object_path, *property);
        if (model.get_component(name) != nullptr || pending_names.contains(name)) continue;

        double value = 0.0;
        if (model_scene::is_read_only(*property)) {
            if (!metrics) metrics = model_scene::compute_scene_geometry_metrics(scene);
            if (!*metrics) {
                first_wins(errors, line, (*metrics).error());
                continue;
            }
            const auto& reports = **metrics;
            const auto found =
                std::lower_bound(reports.begin(), reports.end(), reference.object_path,
                                 [](const model_scene::MeshMeasureReport& report, const std::string& path) {
                                     return report.object_path < path;
                                 });
            if (found == reports.end() || found->object_path != reference.object_path) {
                first_wins(errors, line, fmt::format("No geometry metrics for '{}'", reference.object_path));
                continue;
            }
            value = *property == GeometryProperty::Area ? found->area : found->volume;
        } else {
            const auto read = model_scene::get_geometry_property(scene, reference.object_path, *property);
            if (!read) {
                first_wins(errors, line, read.error());
                continue;
            }
            value = *read;
        }
        pending.push_back({reference.object_path, *property, value});
        pending_names.insert(std::move(name));
    }
    if (!errors.empty()) return errors;

    for (PendingGeometry& geometry : pending)
        model.add_component(
            GeometryComponent::create(std::move(geometry.object_path), geometry.property, geometry.value));
    return errors;
}

LineErrors check_light_references(const Model& model, std::span<const std::string> lines,
                                  std::span<const std::size_t> line_numbers) {
    LineErrors errors;
    const auto no_scene = "Light properties require an attached 3D model scene.";
    for (const SceneReference& reference : find_light_references(lines, line_numbers)) {
        const std::size_t line = reference.line;
        if (errors.contains(line)) continue;
        if (!reference.object_path.empty()) {
            const auto property = parse_light_property(reference.property);
            if (!property) {
                errors.emplace(line, fmt::format("Unknown light property '{}'.", reference.property));
                continue;
            }
            if (!model.scene) {
                errors.emplace(line, no_scene);
                continue;
            }
            const model_scene::SceneObject* object = model.scene->find(reference.object_path);
            if (object == nullptr || !object->active) {
                errors.emplace(line, fmt::format("No active 3D scene object exists for light reference '{}'.",
                                                 reference.object_path));
                continue;
            }
            const std::string name = light_component_name(reference.object_path, *property);
            if (model.find<LightComponent>(name) == nullptr)
                errors.emplace(
                    line,
                    fmt::format("Model component '{}' conflicts with the reserved light namespace.", name));
            continue;
        }
        const auto property = parse_scene_light_property(reference.property);
        if (!property) {
            errors.emplace(line,
                           "Unqualified light.* references are only allowed inside submodel instances.");
            continue;
        }
        if (!model.scene) {
            errors.emplace(line, no_scene);
            continue;
        }
        if (model.find<SceneLightComponent>(scene_light_component_name(*property)) == nullptr)
            errors.emplace(
                line, fmt::format("Model component 'light.{}' conflicts with the reserved light namespace.",
                                  reference.property));
    }
    return errors;
}

}  // namespace arborix::model
