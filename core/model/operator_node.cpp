/*
 * Handles binary arithmetic in expressions: evaluation, unit checking and output as model text,
 * Swift or Rust. Each operation recurses into the two owned operands and combines their results.
 * Unit work goes through operand_units, which gets both operand units, applies the operator's rule
 * and records an error on failure; check_units_with keeps only whether that succeeded, while unit
 * goes on to derive the resulting unit. Whole-power checks evaluate the exponent, so component
 * values should be set before units are asked for.
 */
#include "core/model/operator_node.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/model/debug_text.hpp"
#include "core/model/node_support.hpp"

namespace arborix::model {

std::string_view operator_type_name(OperatorType type) {
    switch (type) {
        case OperatorType::Add:
            return "Add";
        case OperatorType::Subtract:
            return "Subtract";
        case OperatorType::Multiply:
            return "Multiply";
        case OperatorType::Divide:
            return "Divide";
        case OperatorType::Power:
            return "Power";
        case OperatorType::Modulo:
            return "Modulo";
    }
    return "Unknown";
}

std::string_view operator_symbol(OperatorType type) {
    switch (type) {
        case OperatorType::Add:
            return "+";
        case OperatorType::Subtract:
            return "-";
        case OperatorType::Multiply:
            return "*";
        case OperatorType::Divide:
            return "/";
        case OperatorType::Power:
            return "^";
        case OperatorType::Modulo:
            return "%";
    }
    return "?";
}

// Works on plain doubles and has no error path: with IEEE arithmetic 1 / 0 gives infinity, not a
// failed Evaluation. Modulo follows fmod, whose result has the sign of the left operand, so -7 % 3
// gives -1.
double apply_operator(OperatorType type, double left, double right) noexcept {
    switch (type) {
        case OperatorType::Add:
            return left + right;
        case OperatorType::Subtract:
            return left - right;
        case OperatorType::Multiply:
            return left * right;
        case OperatorType::Divide:
            return left / right;
        case OperatorType::Power:
            return std::pow(left, right);
        case OperatorType::Modulo:
            return std::fmod(left, right);
    }
    // Reached only when the value is none of the listed enumerators.
    return std::nan("");
}

OperatorNode::OperatorNode(OperatorType type, std::unique_ptr<ExpressionNode> left,
                           std::unique_ptr<ExpressionNode> right)
    : operator_type_(type), left_operand_(std::move(left)), right_operand_(std::move(right)) {}

std::string OperatorNode::debug_string() const {
    std::string out = "OperatorNode { error: ";
    detail::append_debug_quoted(out, error());
    detail::append_debug_field(out, "operator_type");
    out += operator_type_name(operator_type_);
    detail::append_debug_field(out, "left_operand");
    detail::append_debug_node(out, *left_operand_);
    detail::append_debug_field(out, "right_operand");
    detail::append_debug_node(out, *right_operand_);
    out += " }";
    return out;
}

Evaluation OperatorNode::evaluate() const {
    const Evaluation left = left_operand_->evaluate();
    // The operand's error is passed up unchanged, and the right operand is not evaluated after a
    // failure on the left.
    if (!left) return left;
    const Evaluation right = right_operand_->evaluate();
    if (!right) return right;
    return apply_operator(operator_type_, *left, *right);
}

Evaluation OperatorNode::evaluate_in(ComponentList components) const {
    const Evaluation left = left_operand_->evaluate_in(components);
    if (!left) return left;
    const Evaluation right = right_operand_->evaluate_in(components);
    if (!right) return right;
    return apply_operator(operator_type_, *left, *right);
}

// A structural test that evaluates nothing. It holds only for a sum or difference whose operands
// both report zero; a product with a zero factor gives false.
bool OperatorNode::is_zero() const noexcept {
    return (operator_type_ == OperatorType::Add || operator_type_ == OperatorType::Subtract) &&
           left_operand_->is_zero() && right_operand_->is_zero();
}

// Asking an operand for its unit also runs that operand's own checks, so errors deep in the tree
// climb one level at a time through error_mut. The left operand is asked first, and its failure
// leaves the right one unasked. An empty result means that an error text was stored here.
std::optional<OperatorNode::OperandUnits> OperatorNode::operand_units(
    const MeasurementUnit* independent_unit) {
    auto left = left_operand_->unit(independent_unit);
    if (!left) {
        error_mut() = left_operand_->error();
        return std::nullopt;
    }
    auto right = right_operand_->unit(independent_unit);
    if (!right) {
        error_mut() = right_operand_->error();
        return std::nullopt;
    }
    // This looks at the kind of node, not at whether the value is constant. In 5 + x the 5 counts
    // as a number, but in (2 + 3) + x the left side is an operator node and must pass the
    // equivalence test.
    const bool left_is_number = left_operand_->node_type() == NodeType::Number;
    const bool right_is_number = right_operand_->node_type() == NodeType::Number;

    const char* message = nullptr;
    switch (operator_type_) {
        case OperatorType::Add:
        case OperatorType::Subtract: {
            // A number written without a unit takes the other operand's unit.
            const bool accepted = (left_is_number && left->to_string().empty()) ||
                                  (right_is_number && right->to_string().empty()) ||
                                  MeasurementUnit::is_equivalent(*left, *right);
            if (!accepted) {
                message =
                    operator_type_ == OperatorType::Add
                        ? "Left and right operands should have matching units for addition operator."
                        : "Left and right operands should have matching units for subtraction operator.";
            }
            break;
        }
        case OperatorType::Multiply:
        case OperatorType::Divide:
            break;
        case OperatorType::Power:
            if (!is_plain(*right)) {
                message = "Right operand of power operator should not have a unit.";
            } else if (!is_dimensionless(*left)) {
                // A unit can only be raised to a whole power; the exponent is
                // evaluated with the values known at parse time.
                const Evaluation exponent = right_operand_->evaluate();
                // Subtracting the truncated value leaves the fraction: 2.5 leaves 0.5 and is
                // refused, while 2 and -2 leave 0 and pass. An infinite or NaN exponent gives NaN,
                // which compares unequal to 0, so it is refused too.
                if (!exponent || *exponent - std::trunc(*exponent) != 0.0) {
                    message = "Only integer powers are allowed for equation components with units.";
                }
            }
            break;
        case OperatorType::Modulo:
            // A plain right operand fits any left unit; otherwise the two units must be
            // equivalent.
            if (!is_plain(*right) && !MeasurementUnit::is_equivalent(*right, *left)) {
                message = "Right and left operand unit mismatch for the modulo operator.";
            }
            break;
    }
    if (message != nullptr) {
        error_mut() = message;
        return std::nullopt;
    }
    return OperandUnits{std::move(*left), std::move(*right), left_is_number, right_is_number};
}

bool OperatorNode::check_units_with(const MeasurementUnit* independent_unit) {
    return operand_units(independent_unit).has_value();
}

std::optional<MeasurementUnit> OperatorNode::unit(const MeasurementUnit* independent_unit) {
    auto units = operand_units(independent_unit);
    if (!units) return std::nullopt;
    switch (operator_type_) {
        case OperatorType::Add:
        case OperatorType::Subtract:
            // A number on the left gives way to the unit of a non-number on the right, so 5 + x
            // has the unit of x, as x + 5 does.
            if (units->left_is_number && !units->right_is_number) return std::move(units->right);
            return std::move(units->left);
        case OperatorType::Multiply:
            return MeasurementUnit::multiply(units->left, units->right);
        case OperatorType::Divide:
            return MeasurementUnit::divide(units->left, units->right);
        case OperatorType::Power: {
            const Evaluation exponent = right_operand_->evaluate();
            if (!exponent) return std::nullopt;
            MeasurementUnit result = std::move(units->left);
            // Rounding changes the exponent only when the left unit is dimensionless, because
            // operand_units has already refused fractional powers of other units.
            result.powf(std::round(*exponent));
            return result;
        }
        case OperatorType::Modulo:
            // A remainder is measured in the unit of the left operand.
            return std::move(units->left);
    }
    return std::nullopt;
}

void OperatorNode::set_component_units(const ComponentUnitTexts& units) {
    left_operand_->set_component_units(units);
    right_operand_->set_component_units(units);
}

void OperatorNode::set_component_values(const ComponentValues& values) {
    left_operand_->set_component_values(values);
    right_operand_->set_component_values(values);
}

void OperatorNode::resolve_component_indices(const ComponentIndexMap& indices) {
    left_operand_->resolve_component_indices(indices);
    right_operand_->resolve_component_indices(indices);
}

std::vector<std::string> OperatorNode::dependencies(bool ordering) const {
    std::vector<std::string> names = left_operand_->dependencies(ordering);
    detail::append_names(names, right_operand_->dependencies(ordering));
    // Sorting comes after both lists are joined, as the operands may share names: x + x must list
    // x once.
    sort_unique(names);
    return names;
}

// Unlike dependencies, the names are neither sorted nor made unique here; the left operand's come
// first.
std::vector<std::string> OperatorNode::history_references() const {
    std::vector<std::string> names = left_operand_->history_references();
    detail::append_names(names, right_operand_->history_references());
    return names;
}

// The node goes in before its operands. Both must be appended as well, because
// append_node_dependencies expects a list that already holds the operands and does not descend
// into them.
void OperatorNode::append_nodes(std::vector<const ExpressionNode*>& out) const {
    out.push_back(this);
    left_operand_->append_nodes(out);
    right_operand_->append_nodes(out);
}

// Explicit parentheses keep the shape of the tree: a - (b - c) is written as (a - (b - c)), which
// cannot be read as (a - b) - c.
std::string OperatorNode::to_model_text() const {
    return fmt::format("({} {} {})", left_operand_->to_model_text(), operator_symbol(operator_type_),
                       right_operand_->to_model_text());
}

std::optional<std::string> OperatorNode::to_swift_code(const Model& model) const {
    const auto left = left_operand_->to_swift_code(model);
    const auto right = right_operand_->to_swift_code(model);
    if (!left || !right) return std::nullopt;
    switch (operator_type_) {
        // In Swift ^ is bitwise and % does not apply to floating-point values, so these two
        // operators become function calls; the generated code needs pow and fmod in scope.
        case OperatorType::Power:
            return fmt::format("pow({}, {})", *left, *right);
        case OperatorType::Modulo:
            return fmt::format("fmod({}, {})", *left, *right);
        default:
            return fmt::format("({} {} {})", *left, operator_symbol(operator_type_), *right);
    }
}

std::optional<std::string> OperatorNode::to_rust_code(const Model& model) const {
    const auto left = left_operand_->to_rust_code(model);
    if (!left) return std::nullopt;
    const auto right = right_operand_->to_rust_code(model);
    if (!right) return std::nullopt;
    // The parentheses around the left side matter because a Rust method call binds tighter than a
    // unary minus: (-2.0).powf(2.0) is 4, while -2.0_f64.powf(2.0) is -4. Modulo needs no special
    // case, since Rust's % on floats keeps the sign of the left operand as fmod does.
    if (operator_type_ == OperatorType::Power) return fmt::format("({}).powf({})", *left, *right);
    return fmt::format("({} {} {})", *left, operator_symbol(operator_type_), *right);
}

}  // namespace arborix::model
