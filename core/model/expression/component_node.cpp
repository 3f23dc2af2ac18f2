#include "core/model/expression/component_node.hpp"

#include <fmt/core.h>

#include "core/model/component/component_registry.hpp"
#include "core/model/component/debug_text.hpp"
#include "core/model/expression/node_support.hpp"

namespace arborix::model {

ComponentNode::ComponentNode(const Component& component)
    : copy_(std::make_shared<SharedCopy>(SharedCopy{component.clone_component()})),
      component_name_(component.name()) {}

ComponentNode::ComponentNode(std::string component_name, std::unique_ptr<Component> copy)
    : copy_(std::make_shared<SharedCopy>(SharedCopy{std::move(copy)})),
      component_name_(std::move(component_name)) {}

ComponentNode::ComponentNode(std::shared_ptr<SharedCopy> copy)
    : copy_(std::move(copy)), component_name_(copy_->component->name()) {}

const Component* ComponentNode::find_by_name(ComponentList components) const noexcept {
    for (const auto& component : components) {
        if (component && component->name() == component_name_) return component.get();
    }
    return nullptr;
}

std::string ComponentNode::debug_string() const {
    std::string out = "ComponentNode { error: ";
    detail::append_debug_quoted(out, error());
    // References name no parent: the field stays in the text for its readers.
    detail::append_debug_field(out, "parent");
    out += "None";
    detail::append_debug_field(out, "component");
    out += component().debug_string();
    detail::append_debug_field(out, "component_name");
    detail::append_debug_quoted(out, component_name_);
    detail::append_debug_field(out, "component_index");
    if (component_index_) {
        out += fmt::format("Some({})", *component_index_);
    } else {
        out += "None";
    }
    out += " }";
    return out;
}

std::optional<MeasurementUnit> ComponentNode::unit(const MeasurementUnit*) {
    const MeasurementUnit& unit = component().unit();
    if (!unit.error.empty()) {
        error_mut() = unit.error;
        return std::nullopt;
    }
    return unit;
}

bool ComponentNode::check_units_with(const MeasurementUnit*) {
    const MeasurementUnit& unit = component().unit();
    if (unit.error.empty()) return true;
    error_mut() = unit.error;
    return false;
}

Component& ComponentNode::own_copy() {
    std::shared_ptr<Component>& component = copy_->component;
    if (component.use_count() != 1) component = component->clone_component();
    return *component;
}

void ComponentNode::set_component_units(const ComponentUnitTexts& units) {
    if (const auto found = units.find(component_name_); found != units.end()) {
        own_copy().unit_mut().parse(found->second);
    }
}

void ComponentNode::set_component_values(const ComponentValues& values) {
    if (const auto found = values.find(component_name_); found != values.end()) {
        own_copy().set_value(found->second);
    }
}

void ComponentNode::resolve_component_indices(const ComponentIndexMap& indices) {
    if (const auto found = indices.find(component_name_); found != indices.end()) {
        component_index_ = found->second;
    } else {
        component_index_.reset();
    }
}

std::vector<std::string> ComponentNode::dependencies(bool ordering) const {
    if (ordering) {
        switch (component().kind()) {
            case ComponentKind::Constant:
            case ComponentKind::Parameter:
            case ComponentKind::IndependentVariable:
            case ComponentKind::InputVariable:
            case ComponentKind::DerivedVariable:
            case ComponentKind::ImplicitVariable:
                return {};
            case ComponentKind::AlgebraicVariable:
            case ComponentKind::GeometryComponent:
            case ComponentKind::LightComponent:
            case ComponentKind::SceneLightComponent:
                break;
        }
    }
    return {component_name_};
}

void ComponentNode::append_nodes(std::vector<const ExpressionNode*>& out) const { out.push_back(this); }

std::string ComponentNode::to_model_text() const { return component_name_; }

std::optional<std::string> ComponentNode::to_swift_code(const ComponentRegistry&) const {
    return component_name_ + ".value";
}

std::optional<std::string> ComponentNode::to_rust_code(const ComponentRegistry& registry) const {
    const auto index = registry.component_index(component_name_);
    if (!index) return std::nullopt;
    return fmt::format("component_value(model, {})", *index);
}

}  // namespace arborix::model
