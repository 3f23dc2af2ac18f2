#include "core/model/if_node.hpp"

#include <fmt/format.h>

#include "core/model/debug_text.hpp"
#include "core/model/node_support.hpp"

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

bool IfNode::check_units_with(const MeasurementUnit* independent_unit) {
    if (!evaluation_argument_->check_units(independent_unit)) {
        error_mut() = std::string(evaluation_argument_->error());
        return false;
    }
    if (!then_argument_->check_units(independent_unit)) {
        error_mut() = then_argument_->error();
        return false;
    }
    if (!else_argument_->check_units(independent_unit)) {
        error_mut() = else_argument_->error();
        return false;
    }
    const auto then_unit = then_argument_->unit(independent_unit);
    const auto else_unit = else_argument_->unit(independent_unit);
    if (then_unit && else_unit && !MeasurementUnit::is_equivalent(*then_unit, *else_unit)) {
        error_mut() = "Then and else arguments should have matching units for if-then-else equation node.";
        return false;
    }
    return true;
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
    for (const ExpressionNode* node : evaluation_argument_->nodes()) {
        // An operator's or inline if's names are those of its parts, which the
        // list holds as well: asking every operator of a long sum again would
        // cost its length squared, and every if nested in a condition again
        // twice the time of the one inside it.
        if (node->node_type() == NodeType::Operator || node->node_type() == NodeType::If) continue;
        detail::append_names(names, node->dependencies(ordering));
    }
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

std::optional<std::string> IfNode::to_swift_code(const Model& model) const {
    return fmt::format("if {} {{ {} }} else {{ {} }}", evaluation_argument_->to_model_text(),
                       then_argument_->to_swift_code(model).value_or(""),
                       else_argument_->to_swift_code(model).value_or(""));
}

std::optional<std::string> IfNode::to_rust_code(const Model& model) const {
    const auto condition = evaluation_argument_->to_rust_code(model);
    if (!condition) return std::nullopt;
    const auto then_text = then_argument_->to_rust_code(model);
    if (!then_text) return std::nullopt;
    const auto else_text = else_argument_->to_rust_code(model);
    if (!else_text) return std::nullopt;
    return fmt::format("if {} {{ {} }} else {{ {} }}", *condition, *then_text, *else_text);
}

}  // namespace arborix::model
