#include "service/modelling/model_variables.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <unordered_set>

#include "core/utils/number_text.hpp"

namespace arborix::modelling {

namespace {

using model::ComponentKind;

// The listing of each kind: its kind name, and the list, category and colour
// it goes to (none for the kinds the listing leaves out).
struct KindRow {
    ComponentKind kind;
    std::string_view kind_name;
    std::vector<ModelVariableInfo> ModelVariables::*list;
    std::string_view category;
    std::string_view color;
};

constexpr std::array<KindRow, 10> kKindRows = {{
    {ComponentKind::Constant, "const", nullptr, "", ""},
    {ComponentKind::Parameter, "param", &ModelVariables::parameters, "parameters", "#FFA500"},
    {ComponentKind::IndependentVariable, "indepvar", &ModelVariables::independent, "independent", "#FF69B4"},
    {ComponentKind::InputVariable, "inputvar", &ModelVariables::input, "input", "#9370DB"},
    {ComponentKind::AlgebraicVariable, "algvar", &ModelVariables::algebraic, "algebraic", "#6495ED"},
    {ComponentKind::DerivedVariable, "dervar", &ModelVariables::derived, "derived", "#6CCC15"},
    {ComponentKind::ImplicitVariable, "implvar", &ModelVariables::implicit, "implicit", "#00CED1"},
    {ComponentKind::GeometryComponent, "geomvar", &ModelVariables::geometry, "geometry", "#6CCC15"},
    {ComponentKind::LightComponent, "lightvar", &ModelVariables::light, "light", "#FFD166"},
    {ComponentKind::SceneLightComponent, "lightvar", &ModelVariables::light, "light", "#FFD166"},
}};

// The row of a kind; null for a value outside the enumeration.
const KindRow* kind_row(ComponentKind kind) {
    const auto at = static_cast<std::size_t>(kind);
    if (at >= kKindRows.size() || kKindRows[at].kind != kind) return nullptr;
    return &kKindRows[at];
}

// The default value and initial-equation flag of a listed component.
struct Defaults {
    std::optional<double> value;
    bool has_initial_equation = false;
    bool has_compute_equation = false;
};

Defaults defaults_of(const model::Component& component) {
    switch (component.kind()) {
        case ComponentKind::IndependentVariable:
        case ComponentKind::InputVariable:
            return {};
        case ComponentKind::Parameter: {
            const auto& parameter = static_cast<const model::Parameter&>(component);
            return {parameter.value(), parameter.has_initial_equation};
        }
        case ComponentKind::DerivedVariable: {
            const auto& derived = static_cast<const model::DerivedVariable&>(component);
            return {derived.initial_value, derived.has_initial_equation};
        }
        case ComponentKind::ImplicitVariable: {
            const auto& implicit = static_cast<const model::ImplicitVariable&>(component);
            return {implicit.initial_value, implicit.has_initial_equation};
        }
        case ComponentKind::GeometryComponent: {
            const auto& geometry = static_cast<const model::GeometryComponent&>(component);
            return {geometry.committed_value, geometry.has_initial_equation, geometry.has_compute_equation};
        }
        default:
            return {component.value()};
    }
}

// The instance paths, looked up by text.
using PathSet = std::unordered_set<std::string_view>;

// The instance a component belongs to: for a light component the instance at
// its object path, for any other the longest instance path P such that the
// name begins with P and a dot (found by trying the name's dotted prefixes,
// longest first). The local name is the rest of the name after that dot.
void place_in_submodel(const model::Component& component, const PathSet& paths, ModelVariableInfo& info) {
    const std::string& name = component.name();
    if (const auto* light = model::component_cast<model::LightComponent>(&component)) {
        const std::string& object = light->object_path();
        if (!paths.contains(object)) return;
        info.submodel_path = object;
        // "light." and the property: the name without the object path and its dot.
        const bool prefixed = name.size() > object.size() && name.starts_with(object) && name[object.size()] == '.';
        info.local_name = prefixed ? name.substr(object.size() + 1) : name;
        return;
    }
    for (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
        const std::string_view prefix(name.data(), dot);
        if (paths.contains(prefix)) {
            info.submodel_path = std::string(prefix);
            info.local_name = name.substr(dot + 1);
            return;
        }
    }
}

ModelTemplateInfo template_info(const model::SubmodelInstance& instance) {
    ModelTemplateInfo info{instance.name,          instance.template_name,
                           instance.description,   instance.template_description,
                           instance.path,          instance.index,
                           {}};
    info.components.reserve(instance.components.size());
    for (const model::SubmodelComponent& entry : instance.components)
        info.components.push_back({entry.local_name, entry.qualified_name, entry.component_type});
    return info;
}

}  // namespace

std::string_view variable_kind_name(const model::Component& component) {
    const KindRow* row = kind_row(component.kind());
    return row == nullptr ? std::string_view("unknown") : row->kind_name;
}

ModelVariables collect_model_variables(const model::Model& model) {
    ModelVariables variables;
    PathSet paths;
    paths.reserve(model.submodel_instances.size());
    variables.submodels.reserve(model.submodel_instances.size());
    for (const model::SubmodelInstance& instance : model.submodel_instances) {
        variables.submodels.push_back(template_info(instance));
        paths.insert(instance.path);
    }

    // Each list gets its room first: large models are not moved while they grow.
    std::array<std::size_t, kKindRows.size()> counts{};
    for (const auto& component : model.components())
        if (kind_row(component->kind()) != nullptr) ++counts[static_cast<std::size_t>(component->kind())];
    for (std::size_t at = 0; at < kKindRows.size(); ++at)
        if (kKindRows[at].list != nullptr) {
            auto& list = variables.*(kKindRows[at].list);
            list.reserve(list.capacity() + counts[at]);
        }

    for (const auto& component : model.components()) {
        const KindRow* row = kind_row(component->kind());
        if (row == nullptr || row->list == nullptr) continue;
        ModelVariableInfo info;
        info.name = component->name();
        info.var_type = row->kind_name;
        info.category = row->category;
        info.color = row->color;
        if (std::string unit = component->unit().to_string(); !unit.empty()) info.unit = std::move(unit);
        const Defaults defaults = defaults_of(*component);
        if (defaults.value) info.default_value = utils::format_plain(*defaults.value);
        info.description = std::string(component->description());
        info.has_initial_equation = defaults.has_initial_equation;
        info.has_compute_equation = defaults.has_compute_equation;
        place_in_submodel(*component, paths, info);
        (variables.*(row->list)).push_back(std::move(info));
    }
    return variables;
}

const record::Record<ModelVariableInfo>& json_format(std::type_identity<ModelVariableInfo>) {
    using record::field;
    using V = ModelVariableInfo;
    static const record::Record<V> record{"ModelVariableInfo",
                                          {
                                              field("name", &V::name),
                                              field("var_type", &V::var_type),
                                              field("category", &V::category),
                                              field("color", &V::color),
                                              field("line", &V::line),
                                              field("unit", &V::unit),
                                              field("default_value", &V::default_value),
                                              field("description", &V::description),
                                              field("has_initial_equation", &V::has_initial_equation),
                                              field("has_compute_equation", &V::has_compute_equation),
                                              field("submodel_path", &V::submodel_path),
                                              field("local_name", &V::local_name),
                                          }};
    return record;
}

const record::Record<TemplateComponentInfo>& json_format(std::type_identity<TemplateComponentInfo>) {
    using record::field;
    using C = TemplateComponentInfo;
    static const record::Record<C> record{"TemplateComponentInfo",
                                          {
                                              field("local_name", &C::local_name),
                                              field("qualified_name", &C::qualified_name),
                                              field("component_type", &C::component_type),
                                          }};
    return record;
}

const record::Record<ModelTemplateInfo>& json_format(std::type_identity<ModelTemplateInfo>) {
    using record::field;
    using T = ModelTemplateInfo;
    static const record::Record<T> record{"ModelTemplateInfo",
                                          {
                                              field("name", &T::name),
                                              field("template_name", &T::template_name),
                                              field("description", &T::description),
                                              field("template_description", &T::template_description),
                                              field("path", &T::path),
                                              field("index", &T::index).u64(),
                                              field("components", &T::components),
                                          }};
    return record;
}

const record::Record<ModelVariables>& json_format(std::type_identity<ModelVariables>) {
    using record::field;
    using M = ModelVariables;
    static const record::Record<M> record{"ModelVariables",
                                          {
                                              field("independent", &M::independent),
                                              field("parameters", &M::parameters),
                                              field("input", &M::input),
                                              field("algebraic", &M::algebraic),
                                              field("derived", &M::derived),
                                              field("implicit", &M::implicit),
                                              field("geometry", &M::geometry),
                                              field("light", &M::light),
                                              field("submodels", &M::submodels),
                                          }};
    return record;
}

}  // namespace arborix::modelling
