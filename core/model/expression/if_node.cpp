#include "core/model/expression/if_node.hpp"

#include <fmt/core.h>

#include "core/model/component/debug_text.hpp"
#include "core/model/expression/node_support.hpp"

namespace arborix::model {

IfNode::IfNode(std::unique_ptr<ConditionNode> condition, std::unique_ptr<ExpressionNode> then_argument,
               std::unique_ptr<ExpressionNode> else_argument)
    : evaluation_argument_(std::move(condition)),
      then_argument_(std::move(then_argument)),
      else_argument_(std::move(else_argument)) {}

std::string IfNode::debug_string() const {
    std::string out = "IfNode { error: ";
    detail::append_debug_quoted(out, error());
    detail::append_debug_field(out, "parent");
    detail::append_debug_optional_text(out, parent_);
    detail::append_debug_field(out, "evaluation_argument");
    out += evaluation_argument_->debug_string();
    detail::append_debug_field(out, "then_argument");
    detail::append_debug_node(out, *then_argument_);
    detail::append_debug_field(out, "else_argument");
    detail::append_debug_node(out, *else_argument_);
    out += " }";
    return out;
}

Evaluation IfNode::evaluate() const {
    const ConditionEvaluation condition = evaluation_argument_->evaluate();
    if (!condition) return std::unexpected(EvaluationError{condition.error()});
    return *condition ? then_argument_->evaluate() : else_argument_->evaluate();
}

Evaluation IfNode::evaluate_in(ComponentList components) const {
    const ConditionEvaluation condition = evaluation_argument_->evaluate_in(components);
    if (!condition) return std::unexpected(EvaluationError{condition.error()});
    return *condition ? then_argument_->evaluate_in(components) : else_argument_->evaluate_in(components);
}

std::optional<MeasurementUnit> IfNode::unit(const MeasurementUnit* independent_unit) {
    auto unit = then_argument_->unit(independent_unit);
    if (!unit) error_mut() = then_argument_->error();
    return unit;
}

// A branch that passes its check always has a unit, so both are known here
// and the unit of a checked if is its then branch's.
std::optional<MeasurementUnit> IfNode::checked_unit_with(const MeasurementUnit* independent_unit) {
    if (!evaluation_argument_->check_units(independent_unit)) {
        error_mut() = std::string(evaluation_argument_->error());
        return std::nullopt;
    }
    auto then_unit = then_argument_->checked_unit(independent_unit);
    if (!then_unit) {
        error_mut() = then_argument_->error();
        return std::nullopt;
    }
    const auto else_unit = else_argument_->checked_unit(independent_unit);
    if (!else_unit) {
        error_mut() = else_argument_->error();
        return std::nullopt;
    }
    if (!MeasurementUnit::is_equivalent(*then_unit, *else_unit)) {
        error_mut() = "Then and else arguments should have matching units for if-then-else equation node.";
        return std::nullopt;
    }
    return then_unit;
}

bool IfNode::check_units_with(const MeasurementUnit* independent_unit) {
    return checked_unit_with(independent_unit).has_value();
}

// The condition keeps the values it was parsed with (conditions take no
// values), and units reach no part of an inline if: that is how the node has
// always behaved, and no caller outside the tree relies on either.
void IfNode::set_component_values(const ComponentValues& values) {
    then_argument_->set_component_values(values);
    else_argument_->set_component_values(values);
    evaluation_argument_->set_component_values(values);
}

void IfNode::resolve_component_indices(const ComponentIndexMap& indices) {
    evaluation_argument_->resolve_component_indices(indices);
    then_argument_->resolve_component_indices(indices);
    else_argument_->resolve_component_indices(indices);
}

std::vector<std::string> IfNode::dependencies(bool ordering) const {
    std::vector<std::string> names;
    detail::append_node_dependencies(names, evaluation_argument_->nodes(), ordering);
    detail::append_names(names, then_argument_->dependencies(ordering));
    detail::append_names(names, else_argument_->dependencies(ordering));
    sort_unique(names);
    return names;
}

std::vector<std::string> IfNode::history_references() const {
    std::vector<std::string> names = evaluation_argument_->history_references();
    detail::append_names(names, then_argument_->history_references());
    detail::append_names(names, else_argument_->history_references());
    return names;
}

void IfNode::append_nodes(std::vector<const ExpressionNode*>& out) const {
    out.push_back(this);
    evaluation_argument_->append_nodes(out);
    then_argument_->append_nodes(out);
    else_argument_->append_nodes(out);
}

std::string IfNode::to_model_text() const {
    return fmt::format("if({};{};{})", evaluation_argument_->to_model_text(), then_argument_->to_model_text(),
                       else_argument_->to_model_text());
}

std::optional<std::string> IfNode::to_swift_code(const ComponentRegistry& registry) const {
    return fmt::format("if {} {{ {} }} else {{ {} }}", evaluation_argument_->to_model_text(),
                       then_argument_->to_swift_code(registry).value_or(""),
                       else_argument_->to_swift_code(registry).value_or(""));
}

std::optional<std::string> IfNode::to_rust_code(const ComponentRegistry& registry) const {
    const auto condition = evaluation_argument_->to_rust_code(registry);
    if (!condition) return std::nullopt;
    const auto then_text = then_argument_->to_rust_code(registry);
    if (!then_text) return std::nullopt;
    const auto else_text = else_argument_->to_rust_code(registry);
    if (!else_text) return std::nullopt;
    return fmt::format("if {} {{ {} }} else {{ {} }}", *condition, *then_text, *else_text);
}

}  // namespace arborix::model
