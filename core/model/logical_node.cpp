/*
 * Joins two conditions with a logical And or Or. Evaluation, unit checks, index resolution,
 * history references and text output all recurse into the left operand and then the right, and
 * combine what comes back. Both evaluation methods hand their results to one helper, which applies
 * the operator and prefixes an operand's error with its side. The operands are owned and
 * dereferenced without a null test, so a node must be built with two real conditions.
 */
#include "core/model/logical_node.hpp"

#include <fmt/format.h>

#include "core/model/debug_text.hpp"
#include "core/model/node_support.hpp"

namespace arborix::model {

std::string_view logical_type_name(LogicalType type) { return type == LogicalType::And ? "And" : "Or"; }

std::string_view logical_symbol(LogicalType type) { return type == LogicalType::And ? "&&" : "||"; }

LogicalNode::LogicalNode(LogicalType type, std::unique_ptr<ConditionNode> left,
                         std::unique_ptr<ConditionNode> right)
    : operator_type_(type), left_operand_(std::move(left)), right_operand_(std::move(right)) {}

std::string LogicalNode::debug_string() const {
    std::string out = "LogicalNode { error: ";
    detail::append_debug_quoted(out, error_);
    detail::append_debug_field(out, "operator_type");
    out += logical_type_name(operator_type_);
    detail::append_debug_field(out, "left_operand");
    out += left_operand_->debug_string();
    detail::append_debug_field(out, "right_operand");
    out += right_operand_->debug_string();
    out += " }";
    return out;
}

namespace {

// Both sides are evaluated whatever the left one gives.
ConditionEvaluation combine(LogicalType type, const ConditionEvaluation& left,
                            const ConditionEvaluation& right) {
    // Left is tested first, so its error wins. With And, a false left and a failing right still
    // give the right operand's error, not false.
    if (!left) return std::unexpected("Error evaluating left operand: " + left.error());
    if (!right) return std::unexpected("Error evaluating right operand: " + right.error());
    return type == LogicalType::And ? (*left && *right) : (*left || *right);
}

}  // namespace

ConditionEvaluation LogicalNode::evaluate() const {
    const ConditionEvaluation left = left_operand_->evaluate();
    // A failed left ends the evaluation before the right operand runs. Passing left twice is
    // harmless, because combine returns at its first test and never reads the second argument.
    if (!left) return combine(operator_type_, left, left);
    return combine(operator_type_, left, right_operand_->evaluate());
}

ConditionEvaluation LogicalNode::evaluate_in(ComponentList components) const {
    const ConditionEvaluation left = left_operand_->evaluate_in(components);
    if (!left) return combine(operator_type_, left, left);
    return combine(operator_type_, left, right_operand_->evaluate_in(components));
}

// Stops at the first operand that fails and takes over its message, so a failure on the right is
// not reported while the left also fails.
bool LogicalNode::check_units_with(const MeasurementUnit* independent_unit) {
    if (!left_operand_->check_units(independent_unit)) {
        error_ = left_operand_->error();
        return false;
    }
    if (!right_operand_->check_units(independent_unit)) {
        error_ = right_operand_->error();
        return false;
    }
    return true;
}

void LogicalNode::resolve_component_indices(const ComponentIndexMap& indices) {
    left_operand_->resolve_component_indices(indices);
    right_operand_->resolve_component_indices(indices);
}

std::vector<std::string> LogicalNode::history_references() const {
    std::vector<std::string> names = left_operand_->history_references();
    detail::append_names(names, right_operand_->history_references());
    return names;
}

// The node adds no entry for itself, only what its operands append, left before right.
void LogicalNode::append_nodes(std::vector<const ExpressionNode*>& out) const {
    left_operand_->append_nodes(out);
    right_operand_->append_nodes(out);
}

// The parentheses are written at every level, so grouping survives without precedence rules: an Or
// under an And reads ((a || b) && c).
std::string LogicalNode::to_model_text() const {
    return fmt::format("({} {} {})", left_operand_->to_model_text(), logical_symbol(operator_type_),
                       right_operand_->to_model_text());
}

std::optional<std::string> LogicalNode::to_rust_code(const Model& model) const {
    const auto left = left_operand_->to_rust_code(model);
    if (!left) return std::nullopt;
    const auto right = right_operand_->to_rust_code(model);
    if (!right) return std::nullopt;
    return fmt::format("({} {} {})", *left, logical_symbol(operator_type_), *right);
}

}  // namespace arborix::model
