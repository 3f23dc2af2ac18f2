// Comparisons: == != < > <= >=.
//
// == and != compare with an absolute tolerance: |l - r| < 1e-15 is equal. With
// a NaN operand every comparison is false, != included.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/model/expression/expression_node.hpp"

namespace arborix::model {

enum class RelationalType : std::uint8_t {
    Equal = 0,
    NotEqual = 1,
    LessThan = 2,
    GreaterThan = 3,
    LessThanOrEqual = 4,
    GreaterThanOrEqual = 5,
};

// "Equal", "NotEqual", ...
std::string_view relational_type_name(RelationalType type);
// "==", "!=", "<", ">", "<=", ">="
std::string_view relational_symbol(RelationalType type);

// Equality is absolute, not relative: 0.1 + 0.2 == 0.3, but 1e20 != 1e20 + 1e5.
// Generated Rust compares with the same tolerance.
inline constexpr double kEqualityTolerance = 1e-15;

// The comparison of two values; every comparison with NaN is false, != included.
inline bool compare_values(RelationalType type, double left, double right) noexcept {
    switch (type) {
        case RelationalType::Equal:
            return std::fabs(left - right) < kEqualityTolerance;
        case RelationalType::NotEqual:
            return std::fabs(left - right) > kEqualityTolerance;
        case RelationalType::LessThan:
            return left < right;
        case RelationalType::GreaterThan:
            return left > right;
        case RelationalType::LessThanOrEqual:
            return left <= right;
        case RelationalType::GreaterThanOrEqual:
            return left >= right;
    }
    return false;
}

class RelationalNode final : public ConditionNode {
  public:
    // Both operands are required (not null).
    RelationalNode(RelationalType type, std::unique_ptr<ExpressionNode> left,
                   std::unique_ptr<ExpressionNode> right);

    RelationalType operator_type() const noexcept { return operator_type_; }
    const ExpressionNode& left_operand() const noexcept { return *left_operand_; }
    const ExpressionNode& right_operand() const noexcept { return *right_operand_; }

    std::string debug_string() const override;
    std::string_view error() const noexcept override { return error_; }
    // "Error computing left operand: {}" / "Error computing right operand: {}"
    // when an operand fails.
    ConditionEvaluation evaluate() const override;
    ConditionEvaluation evaluate_in(ComponentList components) const override;
    void resolve_component_indices(const ComponentIndexMap& indices) override;
    std::vector<std::string> history_references() const override;
    // Both operands, then the nodes of each: every operand appears twice.
    void append_nodes(std::vector<const ExpressionNode*>& out) const override;
    // "(a < b)"; Rust "(a < b)", equality as "((a - b).abs() < 1e-15)" so that a
    // compiled model compares exactly like this node.
    std::string to_model_text() const override;
    std::optional<std::string> to_rust_code(const ComponentRegistry& registry) const override;

  private:
    bool check_units_with(const MeasurementUnit* independent_unit) override;

    std::string error_;
    RelationalType operator_type_;
    std::unique_ptr<ExpressionNode> left_operand_;
    std::unique_ptr<ExpressionNode> right_operand_;
};

}  // namespace arborix::model
