#include "service/modelling/model_snapshot.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/component/light_component.hpp"
#include "core/model_scene/geometry.hpp"
#include "core/model_scene/geometry_property.hpp"
#include "core/utils/interpolation.hpp"

namespace arborix::modelling {

namespace {

using model_scene::GeometryProperty;

// The dimension properties a snapshot reads, in the order it reads them;
// each object contributes those its shape has.
constexpr std::array kSnapshotDimensions{
    GeometryProperty::Length,    GeometryProperty::Width,     GeometryProperty::Height,
    GeometryProperty::Diameter,  GeometryProperty::Diameter1, GeometryProperty::Diameter2,
    GeometryProperty::Thickness,
};

std::string geometry_key(std::string_view path, GeometryProperty property) {
    std::string key;
    key.reserve(path.size() + 6 + 9);
    key.append(path).append(".geom.").append(model_scene::geometry_property_text(property));
    return key;
}

// A map from entries whose names are unique: one sort, then appends at the
// end (constant time each), instead of a tree search per name.
std::map<std::string, double> sorted_map(std::vector<std::pair<std::string_view, double>> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    std::map<std::string, double> out;
    for (const auto& [name, value] : entries) out.emplace_hint(out.end(), name, value);
    return out;
}

void add_scene_geometry(const model_scene::ModelScene& scene, std::map<std::string, double>& values) {
    for (const auto& [path, object] : scene.nodes) {
        if (!object.active) continue;
        for (GeometryProperty property : kSnapshotDimensions) {
            if (!model_scene::shape_has_geometry_property(object.shape.kind, property)) continue;
            auto value = model_scene::get_geometry_property(scene, path, property);
            if (value) values.insert_or_assign(geometry_key(path, property), *value);
        }
    }
    auto metrics = model_scene::compute_scene_geometry_metrics(scene);
    if (!metrics) return;
    for (const model_scene::MeshMeasureReport& report : *metrics) {
        values.insert_or_assign(geometry_key(report.object_path, GeometryProperty::Area), report.area);
        values.insert_or_assign(geometry_key(report.object_path, GeometryProperty::Volume), report.volume);
    }
}

}  // namespace

const record::Record<ModelSnapshot>& json_format(std::type_identity<ModelSnapshot>) {
    using record::field;
    using S = ModelSnapshot;
    static const record::Record<S> record{"ModelSnapshot",
                                          {
                                              field("time", &S::time),
                                              field("values", &S::values),
                                              field("derivatives", &S::derivatives),
                                              field("residuals", &S::residuals),
                                          }};
    return record;
}

const record::Record<ComponentDebugInfo>& json_format(std::type_identity<ComponentDebugInfo>) {
    using record::field;
    using D = ComponentDebugInfo;
    static const record::Record<D> record{"ComponentDebugInfo",
                                          {
                                              field("index", &D::index),
                                              field("name", &D::name),
                                              field("componentType", &D::component_type),
                                              field("unit", &D::unit),
                                              field("description", &D::description),
                                              field("value", &D::value),
                                              field("valuesCount", &D::values_count),
                                              field("modelName", &D::model_name),
                                              field("interpolationMethod", &D::interpolation_method),
                                              field("initialValue", &D::initial_value),
                                              field("derivative", &D::derivative),
                                              field("hasInitialEquation", &D::has_initial_equation),
                                              field("independentValuesCount", &D::independent_values_count),
                                              field("dependentValuesCount", &D::dependent_values_count),
                                          }};
    return record;
}

ModelSnapshot build_model_snapshot(const model::Model& model) {
    ModelSnapshot snapshot;
    if (const model::IndependentVariable* axis = model.time_axis()) snapshot.time = axis->value();

    const model::ComponentList components = model.components();
    std::vector<std::pair<std::string_view, double>> values;
    std::vector<std::pair<std::string_view, double>> derivatives;
    std::vector<std::pair<std::string_view, double>> residuals;
    values.reserve(components.size());
    for (const auto& component : components) {
        values.emplace_back(component->name(), component->value());
        if (const auto* derived = model::component_cast<model::DerivedVariable>(component.get()))
            derivatives.emplace_back(derived->name(), derived->derivative);
        else if (const auto* implicit = model::component_cast<model::ImplicitVariable>(component.get()))
            residuals.emplace_back(implicit->name(), implicit->residual);
    }
    snapshot.values = sorted_map(std::move(values));
    snapshot.derivatives = sorted_map(std::move(derivatives));
    snapshot.residuals = sorted_map(std::move(residuals));

    if (model.scene) add_scene_geometry(*model.scene, snapshot.values);
    return snapshot;
}

ComponentDebugInfo build_component_debug_info(std::size_t index, const model::Component& component) {
    ComponentDebugInfo info;
    info.index = index;
    info.name = component.name();
    info.component_type = variable_kind_name(component);
    info.unit = component.unit().to_string();
    info.description = std::string(component.description());
    info.value = component.value();
    info.values_count = component.values().size();
    info.model_name = component.model_name();
    info.interpolation_method =
        std::string(utils::interpolation_method_name(component.interpolation_method()));
    if (const auto* derived = model::component_cast<model::DerivedVariable>(&component)) {
        info.initial_value = derived->initial_value;
        info.derivative = derived->derivative;
        info.has_initial_equation = derived->has_initial_equation;
    } else if (const auto* parameter = model::component_cast<model::Parameter>(&component)) {
        info.has_initial_equation = parameter->has_initial_equation;
    } else if (const auto* input = model::component_cast<model::InputVariable>(&component)) {
        info.independent_values_count = input->independent_values.size();
        info.dependent_values_count = input->dependent_values.size();
    }
    return info;
}

}  // namespace arborix::modelling
