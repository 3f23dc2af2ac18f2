#include "core/model/expression/relational_node.hpp"

#include <fmt/core.h>

#include <cmath>

#include "core/model/component/debug_text.hpp"
#include "core/model/expression/node_support.hpp"

namespace arborix::model {


std::string_view relational_type_name(RelationalType type) {
    switch (type) {
        case RelationalType::Equal:
            return "Equal";
        case RelationalType::NotEqual:
            return "NotEqual";
        case RelationalType::LessThan:
            return "LessThan";
        case RelationalType::GreaterThan:
            return "GreaterThan";
        case RelationalType::LessThanOrEqual:
            return "LessThanOrEqual";
        case RelationalType::GreaterThanOrEqual:
            return "GreaterThanOrEqual";
    }
    return "Unknown";
}

std::string_view relational_symbol(RelationalType type) {
    switch (type) {
        case RelationalType::Equal:
            return "==";
        case RelationalType::NotEqual:
            return "!=";
        case RelationalType::LessThan:
            return "<";
        case RelationalType::GreaterThan:
            return ">";
        case RelationalType::LessThanOrEqual:
            return "<=";
        case RelationalType::GreaterThanOrEqual:
            return ">=";
    }
    return "?";
}


RelationalNode::RelationalNode(RelationalType type, std::unique_ptr<ExpressionNode> left,
                               std::unique_ptr<ExpressionNode> right)
    : operator_type_(type), left_operand_(std::move(left)), right_operand_(std::move(right)) {}

std::string RelationalNode::debug_string() const {
    std::string out = "RelationalNode { error: ";
    detail::append_debug_quoted(out, error_);
    detail::append_debug_field(out, "operator_type");
    out += relational_type_name(operator_type_);
    detail::append_debug_field(out, "left_operand");
    detail::append_debug_node(out, *left_operand_);
    detail::append_debug_field(out, "right_operand");
    detail::append_debug_node(out, *right_operand_);
    out += " }";
    return out;
}

ConditionEvaluation RelationalNode::evaluate() const {
    const Evaluation left = left_operand_->evaluate();
    if (!left) return std::unexpected("Error computing left operand: " + left.error().message);
    const Evaluation right = right_operand_->evaluate();
    if (!right) return std::unexpected("Error computing right operand: " + right.error().message);
    return compare_values(operator_type_, *left, *right);
}

ConditionEvaluation RelationalNode::evaluate_in(ComponentList components) const {
    const Evaluation left = left_operand_->evaluate_in(components);
    if (!left) return std::unexpected("Error computing left operand: " + left.error().message);
    const Evaluation right = right_operand_->evaluate_in(components);
    if (!right) return std::unexpected("Error computing right operand: " + right.error().message);
    return compare_values(operator_type_, *left, *right);
}

// An operand that passes its check always has a unit, so both are known here.
bool RelationalNode::check_units_with(const MeasurementUnit* independent_unit) {
    const auto left = left_operand_->checked_unit(independent_unit);
    if (!left) {
        error_ = left_operand_->error();
        return false;
    }
    const auto right = right_operand_->checked_unit(independent_unit);
    if (!right) {
        error_ = right_operand_->error();
        return false;
    }
    if (!MeasurementUnit::is_equivalent(*left, *right)) {
        error_ = "Left and right operands should have matching units for relational evaluation nodes.";
        return false;
    }
    return true;
}

void RelationalNode::resolve_component_indices(const ComponentIndexMap& indices) {
    left_operand_->resolve_component_indices(indices);
    right_operand_->resolve_component_indices(indices);
}

std::vector<std::string> RelationalNode::history_references() const {
    std::vector<std::string> names = left_operand_->history_references();
    detail::append_names(names, right_operand_->history_references());
    return names;
}

void RelationalNode::append_nodes(std::vector<const ExpressionNode*>& out) const {
    out.push_back(left_operand_.get());
    out.push_back(right_operand_.get());
    left_operand_->append_nodes(out);
    right_operand_->append_nodes(out);
}

std::string RelationalNode::to_model_text() const {
    return fmt::format("({} {} {})", left_operand_->to_model_text(), relational_symbol(operator_type_),
                       right_operand_->to_model_text());
}

std::optional<std::string> RelationalNode::to_rust_code(const ComponentRegistry& registry) const {
    const auto left = left_operand_->to_rust_code(registry);
    if (!left) return std::nullopt;
    const auto right = right_operand_->to_rust_code(registry);
    if (!right) return std::nullopt;
    // Rust's == on f64 is exact; write the same absolute tolerance as evaluate,
    // so that a compiled model takes the same branches as the interpreted one.
    switch (operator_type_) {
        case RelationalType::Equal:
            return fmt::format("(({} - {}).abs() < {})", *left, *right, kEqualityTolerance);
        case RelationalType::NotEqual:
            return fmt::format("(({} - {}).abs() > {})", *left, *right, kEqualityTolerance);
        default:
            return fmt::format("({} {} {})", *left, relational_symbol(operator_type_), *right);
    }
}

}  // namespace arborix::model
