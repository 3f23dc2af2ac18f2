#include "core/model/expression/operator_node.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "core/model/component/debug_text.hpp"
#include "core/model/component/limits.hpp"
#include "core/model/expression/component_node.hpp"
#include "core/model/expression/node_support.hpp"
#include "core/model/expression/number_node.hpp"
#include "core/utils/constants.hpp"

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
    return utils::kNaN;
}

namespace {

// apply_operator, not inlined: the value of the chain so far is the first
// operand of the instruction, so that when both values are NaN the result is
// that one's (sign and payload), as where an operator combines its two
// operands itself. Inlined into the loop, + and * may be emitted with their
// operands swapped.
[[gnu::noinline]] double apply_chained(OperatorType type, double left, double right) noexcept {
    return apply_operator(type, left, right);
}

}  // namespace

OperatorNode::OperatorNode(OperatorType type, std::unique_ptr<ExpressionNode> left,
                           std::unique_ptr<ExpressionNode> right)
    : operator_type_(type),
      left_operand_(std::move(left)),
      right_operand_(std::move(right)),
      left_type_(left_operand_->node_type()),
      right_type_(right_operand_->node_type()) {
    if (left_type_ == NodeType::Operator) {
        left_chain_ = static_cast<OperatorNode*>(left_operand_.get());
        left_chain_->chain_parent_ = this;
    }
}

OperatorNode::~OperatorNode() { detail::LeftChain::release(*this); }

const OperatorNode* OperatorNode::chain_bottom() const noexcept { return detail::LeftChain::bottom(this); }

OperatorNode* OperatorNode::chain_bottom() noexcept { return detail::LeftChain::bottom(this); }

std::string OperatorNode::debug_string() const {
    // "OperatorNode { error: .., operator_type: .., left_operand: " down the
    // chain, the lowest left operand, then ", right_operand: .. }" back up.
    std::string out;
    const OperatorNode* node = this;
    for (;; node = node->left_chain_) {
        out += "OperatorNode { error: ";
        detail::append_debug_quoted(out, node->error());
        detail::append_debug_field(out, "operator_type");
        out += operator_type_name(node->operator_type_);
        detail::append_debug_field(out, "left_operand");
        if (node->left_chain_ == nullptr) break;
    }
    detail::append_debug_node(out, *node->left_operand_);
    for (;;) {
        detail::append_debug_field(out, "right_operand");
        detail::append_debug_node(out, *node->right_operand_);
        out += " }";
        if (node == this) return out;
        node = node->chain_parent_;
    }
}

namespace {

// Operand readers for evaluate (the references' copies) and evaluate_in (the
// live components). Number literals and component references, the most
// common operands, are read here without a virtual call.
struct ReadCopies {
    Evaluation operator()(const ExpressionNode& operand, NodeType type) const {
        switch (type) {
            case NodeType::Number:
                return static_cast<const NumberNode&>(operand).value();
            case NodeType::Component:
                return static_cast<const ComponentNode&>(operand).component().value();
            default:
                return operand.evaluate();
        }
    }
};

struct ReadLive {
    ComponentList components;
    Evaluation operator()(const ExpressionNode& operand, NodeType type) const {
        switch (type) {
            case NodeType::Number:
                return static_cast<const NumberNode&>(operand).value();
            case NodeType::Component:
                return static_cast<const ComponentNode&>(operand).component_in(components).value();
            default:
                return operand.evaluate_in(components);
        }
    }
};

}  // namespace

// Left operand first; its error is returned and no right operand above it is
// evaluated.
template <class Read>
[[gnu::always_inline]] inline Evaluation OperatorNode::evaluate_chain(const Read& read) const {
    if (left_chain_ == nullptr) {
        // No chain below: the common case, without the walk.
        Evaluation left = read(*left_operand_, left_type_);
        if (!left) return left;
        Evaluation right = read(*right_operand_, right_type_);
        if (!right) return right;
        return apply_operator(operator_type_, *left, *right);
    }
    const OperatorNode* node = chain_bottom();
    Evaluation left = read(*node->left_operand_, node->left_type_);
    if (!left) return left;
    double value = *left;
    for (;;) {
        Evaluation right = read(*node->right_operand_, node->right_type_);
        if (!right) return right;
        value = apply_chained(node->operator_type_, value, *right);
        if (node == this) return value;
        node = node->chain_parent_;
    }
}

Evaluation OperatorNode::evaluate() const { return evaluate_chain(ReadCopies{}); }

Evaluation OperatorNode::evaluate_in(ComponentList components) const {
    return evaluate_chain(ReadLive{components});
}

bool OperatorNode::is_zero() const noexcept {
    const OperatorNode* node = this;
    for (;;) {
        if (node->operator_type_ != OperatorType::Add && node->operator_type_ != OperatorType::Subtract)
            return false;
        if (!node->right_operand_->is_zero()) return false;
        if (node->left_chain_ == nullptr) return node->left_operand_->is_zero();
        node = node->left_chain_;
    }
}

std::optional<OperatorNode::OperandUnits> OperatorNode::operand_units(
    MeasurementUnit left, bool left_is_number, const MeasurementUnit* independent_unit) {
    auto right = right_operand_->unit(independent_unit);
    if (!right) {
        error_mut() = right_operand_->error();
        return std::nullopt;
    }
    const bool right_is_number = right_operand_->node_type() == NodeType::Number;

    const char* message = nullptr;
    bool exponent_known = false;
    double exponent_value = 0.0;
    switch (operator_type_) {
        case OperatorType::Add:
        case OperatorType::Subtract: {
            // A number written without a unit takes the other operand's unit.
            const bool accepted = (left_is_number && left.to_string().empty()) ||
                                  (right_is_number && right->to_string().empty()) ||
                                  MeasurementUnit::is_equivalent(left, *right);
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
            } else if (!is_dimensionless(left)) {
                // A unit can only be raised to a whole power; the exponent is
                // evaluated with the values known at parse time.
                const Evaluation exponent = right_operand_->evaluate();
                if (!exponent || *exponent - std::trunc(*exponent) != 0.0) {
                    message = "Only integer powers are allowed for equation components with units.";
                } else {
                    exponent_known = true;
                    exponent_value = *exponent;
                }
            }
            break;
        case OperatorType::Modulo:
            if (!is_plain(*right) && !MeasurementUnit::is_equivalent(*right, left)) {
                message = "Right and left operand unit mismatch for the modulo operator.";
            }
            break;
    }
    if (message != nullptr) {
        error_mut() = message;
        return std::nullopt;
    }
    return OperandUnits{.left = std::move(left),
                        .right = std::move(*right),
                        .left_is_number = left_is_number,
                        .right_is_number = right_is_number,
                        .exponent_known = exponent_known,
                        .exponent = exponent_value};
}

std::optional<MeasurementUnit> OperatorNode::combine_units(OperandUnits units) const {
    switch (operator_type_) {
        case OperatorType::Add:
        case OperatorType::Subtract:
            if (units.left_is_number && !units.right_is_number) return std::move(units.right);
            return std::move(units.left);
        case OperatorType::Multiply:
            return MeasurementUnit::multiply(units.left, units.right);
        case OperatorType::Divide:
            return MeasurementUnit::divide(units.left, units.right);
        case OperatorType::Power: {
            double value = units.exponent;
            if (!units.exponent_known) {
                const Evaluation exponent = right_operand_->evaluate();
                if (!exponent) return std::nullopt;
                value = *exponent;
            }
            MeasurementUnit result = std::move(units.left);
            result.powf(std::round(value));
            return result;
        }
        case OperatorType::Modulo:
            return std::move(units.left);
    }
    return std::nullopt;
}

std::optional<MeasurementUnit> OperatorNode::chain_unit(const MeasurementUnit* independent_unit,
                                                        bool combine_here) {
    OperatorNode* node = chain_bottom();
    // The operators from `node` up to this one take `node`'s message.
    const auto fail_from = [this](OperatorNode* failed) -> std::optional<MeasurementUnit> {
        for (OperatorNode* above = failed; above != this;) {
            above->chain_parent_->error_mut() = above->error();
            above = above->chain_parent_;
        }
        return std::nullopt;
    };

    ExpressionNode& first = *node->left_operand_;
    std::optional<MeasurementUnit> left = first.unit(independent_unit);
    if (!left) {
        node->error_mut() = first.error();
        return fail_from(node);
    }
    bool left_is_number = first.node_type() == NodeType::Number;
    for (;;) {
        auto units = node->operand_units(std::move(*left), left_is_number, independent_unit);
        if (!units) return fail_from(node);
        if (node == this && !combine_here) return std::move(units->left);
        left = node->combine_units(std::move(*units));
        if (!left) return fail_from(node);
        if (node == this) return left;
        node = node->chain_parent_;
        left_is_number = false;  // the left operand is the operator below
    }
}

bool OperatorNode::check_units_with(const MeasurementUnit* independent_unit) {
    return chain_unit(independent_unit, false).has_value();
}

std::optional<MeasurementUnit> OperatorNode::unit(const MeasurementUnit* independent_unit) {
    return chain_unit(independent_unit, true);
}

std::optional<MeasurementUnit> OperatorNode::checked_unit_with(const MeasurementUnit* independent_unit) {
    return chain_unit(independent_unit, true);
}

void OperatorNode::set_component_units(const ComponentUnitTexts& units) {
    detail::LeftChain::for_each_operand(*this,
                                        [&](ExpressionNode& operand) { operand.set_component_units(units); });
}

void OperatorNode::set_component_values(const ComponentValues& values) {
    detail::LeftChain::for_each_operand(
        *this, [&](ExpressionNode& operand) { operand.set_component_values(values); });
}

void OperatorNode::resolve_component_indices(const ComponentIndexMap& indices) {
    detail::LeftChain::for_each_operand(
        *this, [&](ExpressionNode& operand) { operand.resolve_component_indices(indices); });
}

// The union of the operands' names is the same however it is grouped, so one
// sort at the end gives what a sort at every operator would.
std::vector<std::string> OperatorNode::dependencies(bool ordering) const {
    std::vector<std::string> names;
    detail::LeftChain::for_each_operand(*this, [&](const ExpressionNode& operand) {
        detail::append_names(names, operand.dependencies(ordering));
    });
    sort_unique(names);
    return names;
}

std::vector<std::string> OperatorNode::history_references() const {
    std::vector<std::string> names;
    detail::LeftChain::for_each_operand(*this, [&](const ExpressionNode& operand) {
        detail::append_names(names, operand.history_references());
    });
    return names;
}

// This node, then the nodes of the left operand (the operators of the chain
// first, top down), then those of the right operands from the bottom up.
void OperatorNode::append_nodes(std::vector<const ExpressionNode*>& out) const {
    for (const OperatorNode* node = this; node != nullptr; node = node->left_chain_) out.push_back(node);
    detail::LeftChain::for_each_operand(*this,
                                        [&](const ExpressionNode& operand) { operand.append_nodes(out); });
}

std::string OperatorNode::to_model_text() const {
    // "((a + b) + c)": one "(" per operator, then the operands back up.
    const OperatorNode* node = chain_bottom();
    std::size_t length = 1;
    for (const OperatorNode* above = node; above != this; above = above->chain_parent_) ++length;
    std::string out(length, '(');
    out += node->left_operand_->to_model_text();
    for (;;) {
        out += ' ';
        out += operator_symbol(node->operator_type_);
        out += ' ';
        out += node->right_operand_->to_model_text();
        out += ')';
        if (node == this) return out;
        node = node->chain_parent_;
    }
}

std::optional<std::string> OperatorNode::to_swift_code(const ComponentRegistry& registry) const {
    // "pow(" / "fmod(" / "(" for each operator top down, then the operands.
    std::string out;
    const OperatorNode* node = this;
    for (;; node = node->left_chain_) {
        switch (node->operator_type_) {
            case OperatorType::Power:
                out += "pow(";
                break;
            case OperatorType::Modulo:
                out += "fmod(";
                break;
            default:
                out += '(';
                break;
        }
        if (node->left_chain_ == nullptr) break;
    }
    const auto first = node->left_operand_->to_swift_code(registry);
    if (!first) return std::nullopt;
    out += *first;
    for (;;) {
        const auto right = node->right_operand_->to_swift_code(registry);
        if (!right) return std::nullopt;
        switch (node->operator_type_) {
            case OperatorType::Power:
            case OperatorType::Modulo:
                out += ", ";
                break;
            default:
                out += ' ';
                out += operator_symbol(node->operator_type_);
                out += ' ';
                break;
        }
        out += *right;
        out += ')';
        if (node == this) return out;
        node = node->chain_parent_;
    }
}

std::optional<std::string> OperatorNode::to_rust_code(const ComponentRegistry& registry) const {
    // "(a + b)" and "(a).powf(b)": one "(" per operator, then the operands. A
    // chain longer than one segment becomes a block expression with one
    // function per segment, each carrying the partial result on, in the same
    // left-to-right order (so with the same rounding):
    // ({ fn segment_0(model: &ModelCtx) -> f64 { (a + b) + c }
    //    fn segment_1(model: &ModelCtx, partial: f64) -> f64 { (partial + d) + e }
    //    let mut partial = segment_0(model); partial = segment_1(model, partial); partial })
    // rustc handles many small functions far faster than one long one. A
    // segment's outermost parentheses are left out (unless it ends in a
    // power): rustc warns about them, quoting the whole line each time.
    std::vector<const OperatorNode*> chain;
    for (const OperatorNode* node = chain_bottom();; node = node->chain_parent_) {
        chain.push_back(node);
        if (node == this) break;
    }
    const auto first = chain.front()->left_operand_->to_rust_code(registry);
    if (!first) return std::nullopt;
    const std::size_t segment = kGeneratedOperatorChainSegment;
    const bool split = chain.size() > segment;
    std::string out = split ? "({ " : "";
    std::string calls;
    for (std::size_t start = 0, index = 0; start < chain.size(); start += segment, ++index) {
        const std::size_t end = std::min(chain.size(), start + segment);
        const bool bare = split && chain[end - 1]->operator_type_ != OperatorType::Power;
        if (split) {
            out += start == 0
                       ? fmt::format("fn segment_{}(model: &ModelCtx) -> f64 {{ ", index)
                       : fmt::format("fn segment_{}(model: &ModelCtx, partial: f64) -> f64 {{ ", index);
            calls += start == 0 ? fmt::format("let mut partial = segment_{}(model); ", index)
                                : fmt::format("partial = segment_{}(model, partial); ", index);
        }
        out.append(end - start - (bare ? 1 : 0), '(');
        out += start == 0 ? *first : std::string("partial");
        for (std::size_t i = start; i < end; ++i) {
            const OperatorNode* node = chain[i];
            const auto right = node->right_operand_->to_rust_code(registry);
            if (!right) return std::nullopt;
            if (node->operator_type_ == OperatorType::Power) {
                out += ").powf(";
            } else {
                out += ' ';
                out += operator_symbol(node->operator_type_);
                out += ' ';
            }
            out += *right;
            if (!bare || i + 1 < end) out += ')';
        }
        if (split) out += " } ";
    }
    if (split) out += calls + "partial })";
    return out;
}

}  // namespace arborix::model
