// A reference to a model component.
//
// The node holds a copy of the component as it was when the expression was
// parsed: `evaluate` reads that copy (so a constant's or parameter's declared
// value), `evaluate_in` the live component of a model's list. The live
// component is found by the cached position (`resolve_component_indices`),
// then by name, and the copy stands in when the list has no component of that
// name.
//
// The references to one component within one expression share one copy
// (`SharedCopy`): what `set_component_units` and `set_component_values` change
// in it, every one of them sees, as they name the same component. A state
// variable is named in its own equation and in those that read it, and a copy
// per expression was the largest part of a model's memory: so the copy itself
// is shared further, through the registry (`ComponentRegistry::
// expression_copy`), by the expressions parsed while the component stayed as
// it was. The two calls above first give the expression a copy of its own, so
// that what they change reaches exactly the tree they are called on.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/model/expression/expression_node.hpp"

namespace arborix::model {

class ComponentNode final : public ExpressionNode {
  public:
    // The copy that the references to one component within one expression
    // share; `component` may be shared with other expressions and is then
    // never changed in place.
    struct SharedCopy {
        std::shared_ptr<Component> component;
    };

    // A reference to `component`, holding a copy of it (clone_component).
    explicit ComponentNode(const Component& component);
    // A reference by name holding the given copy (not null).
    ComponentNode(std::string component_name, std::unique_ptr<Component> copy);
    // A reference to the component `copy` was made of, sharing it with the
    // other references to it in the same expression (neither null).
    explicit ComponentNode(std::shared_ptr<SharedCopy> copy);

    // The component copy and the referenced name.
    const Component& component() const noexcept { return *copy_->component; }
    const std::string& referenced_name() const noexcept { return component_name_; }
    std::optional<std::size_t> component_index() const noexcept { return component_index_; }

    // The live component in the list: at the cached position when that lies
    // within the list, else the first of the referenced name; null when none.
    const Component* find_in(ComponentList components) const noexcept {
        if (component_index_ && *component_index_ < components.size())
            return components[*component_index_].get();
        return find_by_name(components);
    }
    // find_in, falling back to the node's own copy.
    const Component& component_in(ComponentList components) const noexcept {
        const Component* live = find_in(components);
        return live != nullptr ? *live : component();
    }

    std::string debug_string() const override;
    NodeType node_type() const noexcept override { return NodeType::Component; }
    bool is_component() const noexcept override { return true; }
    std::optional<std::string> component_name() const override { return component_name_; }
    Evaluation evaluate() const override { return component().value(); }
    Evaluation evaluate_in(ComponentList components) const override {
        return component_in(components).value();
    }
    std::optional<MeasurementUnit> unit(const MeasurementUnit* independent_unit) override;
    void set_component_units(const ComponentUnitTexts& units) override;
    void set_component_values(const ComponentValues& values) override;
    void resolve_component_indices(const ComponentIndexMap& indices) override;
    // Without ordering: the name. With ordering: the name only for the kinds an
    // equation computes during an evaluation (algebraic, geometry and light
    // components); none for constants, parameters, inputs, the independent
    // variable and state variables.
    std::vector<std::string> dependencies(bool ordering) const override;
    void append_nodes(std::vector<const ExpressionNode*>& out) const override;
    // Model text: the name. Swift: "name.value". Rust: "component_value(model, i)"
    // with the name's position in the model; none when the model lacks the name.
    std::string to_model_text() const override;
    std::optional<std::string> to_swift_code(const ComponentRegistry& registry) const override;
    std::optional<std::string> to_rust_code(const ComponentRegistry& registry) const override;

  private:
    bool check_units_with(const MeasurementUnit* independent_unit) override;
    const Component* find_by_name(ComponentList components) const noexcept;
    // The copy to change: made this expression's own first when other
    // expressions share it.
    Component& own_copy();

    std::shared_ptr<SharedCopy> copy_;
    std::string component_name_;
    std::optional<std::size_t> component_index_;
};

}  // namespace arborix::model
