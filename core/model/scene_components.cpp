// The model's scene-bound components: geometry components created on demand
// from references, light components created for the attached scene.
#include <fmt/core.h>

#include "core/model/model.hpp"
#include "core/model_scene/geometry.hpp"

namespace arborix::model {

std::expected<bool, std::string> Model::add_geometry_component(std::string_view name) {
    if (get_component(name) != nullptr) return false;

    const auto reference = parse_geometry_reference(name);
    if (!reference) return std::unexpected(fmt::format("'{}' is not a geometry component name.", name));
    if (reference->object_path.empty())
        return std::unexpected(std::string("A stored geometry component requires an object path."));
    const auto property = model_scene::parse_geometry_property(reference->property_text);
    if (!property)
        return std::unexpected(fmt::format("Unknown geometry property '{}'.", reference->property_text));
    if (!scene)
        return std::unexpected(std::string("Geometry properties require an attached 3D model scene."));

    const model_scene::SceneObject* object = scene->find(reference->object_path);
    if (object == nullptr)
        return std::unexpected(
            fmt::format("No 3D scene object exists for geometry reference '{}'.", reference->object_path));
    if (!object->active)
        return std::unexpected(fmt::format("3D scene object '{}' is inactive.", reference->object_path));
    if (!model_scene::shape_has_geometry_property(object->shape.kind, *property))
        return std::unexpected(fmt::format(
            "Geometry property '{}' is not supported by object '{}' with shape {}.", reference->property_text,
            reference->object_path, model_scene::shape_debug_text(object->shape)));

    const auto value = model_scene::get_geometry_property(*scene, reference->object_path, *property);
    if (!value) return std::unexpected(value.error());

    if (!add_component(GeometryComponent::create(std::string(reference->object_path), *property, *value)))
        return std::unexpected(fmt::format("Could not add geometry component '{}'.", name));
    return true;
}

void Model::sync_light_components() {
    if (!scene) return;
    // The light components of objects that left the scene or were made
    // inactive go: they would hold a last light result that no run renews, and
    // the model's lists would offer them as if the object were still lit.
    // Components of other kinds under such names are the model's own.
    registry_.remove_components_if([this](const Component& component) {
        const auto* light = component_cast<LightComponent>(&component);
        if (light == nullptr) return false;
        const model_scene::SceneObject* object = scene->find(light->object_path());
        return object == nullptr || !object->active;
    });
    // The scene keeps its objects in byte order of their paths.
    for (const auto& [path, object] : scene->nodes) {
        if (!object.active) continue;
        for (const LightProperty property : kLightProperties) {
            if (get_component(light_component_name(path, property)) != nullptr) continue;
            add_component(LightComponent::create(path, property));
        }
    }
    for (const SceneLightProperty property : kSceneLightProperties) {
        if (get_component(scene_light_component_name(property)) != nullptr) continue;
        add_component(SceneLightComponent::create(property));
    }
}

}  // namespace arborix::model
