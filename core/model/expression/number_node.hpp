// A number literal with an optional unit: 2.5, 9.81_m.s^-2.
#pragma once

#include <memory>

#include "core/model/expression/expression_node.hpp"

namespace arborix::model {

class NumberNode final : public ExpressionNode {
  public:
    // `unit` is the unit written after the number; the empty unit when none was.
    explicit NumberNode(double value, MeasurementUnit unit = {});

    double value() const noexcept { return value_; }
    const MeasurementUnit& measurement_unit() const noexcept {
        return written_unit_ != nullptr ? *written_unit_ : plain_unit();
    }

    std::string debug_string() const override;
    NodeType node_type() const noexcept override { return NodeType::Number; }
    Evaluation evaluate() const override { return value_; }
    Evaluation evaluate_in(ComponentList) const override { return value_; }
    bool is_number_literal() const noexcept override { return true; }
    // 0.0 (either sign) without dimension: 0 is zero, 0_m is not.
    bool is_zero() const noexcept override;
    std::optional<MeasurementUnit> unit(const MeasurementUnit* independent_unit) override;
    std::vector<std::string> dependencies(bool ordering) const override;
    void append_nodes(std::vector<const ExpressionNode*>& out) const override;
    // Model and Swift text: the shortest exact decimal without exponent (1, 0.1,
    // -0, NaN, inf); the unit is not printed. Rust text: an f64 literal.
    std::string to_model_text() const override;
    std::optional<std::string> to_swift_code(const ComponentRegistry& registry) const override;
    std::optional<std::string> to_rust_code(const ComponentRegistry& registry) const override;

  private:
    bool check_units_with(const MeasurementUnit* independent_unit) override;

    // The empty unit, which most numbers have.
    static const MeasurementUnit& plain_unit() noexcept;

    double value_;
    // The unit written after the number; none for the empty unit, kept apart
    // because most numbers of a model have none and a unit is large.
    std::unique_ptr<const MeasurementUnit> written_unit_;
};

}  // namespace arborix::model
