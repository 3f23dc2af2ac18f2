// A call of one of the 33 built-in functions (function_type.hpp).
//
// Five groups: mathematical functions of one value, unit conversions, history
// functions (deriv, initial, previous, valueat, average, integral) that read a
// component's declared state or recorded values, random draws, and pi().
// What each function does (evaluation, unit rule, messages, texts) is its row
// of the table in builtin_functions.hpp; the node applies the rows.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/model/expression/expression_node.hpp"
#include "core/model/text/function_type.hpp"

namespace arborix::model {

class ComponentNode;

// The exponential integral Ei(x): minus infinity at 0; the power series near 0
// (for -2 < x <= 40), the modified-Lentz continued fraction of -E1(-x) for
// x <= -2 and the asymptotic series beyond 40. Within a few units in the last
// place over the whole range.
double exponential_integral(double x);

class FunctionNode final : public ExpressionNode {
  public:
    // The parser gives exactly as many arguments as the type takes, from the
    // first; the unit checks report any other shape.
    explicit FunctionNode(FunctionType type, std::unique_ptr<ExpressionNode> first = nullptr,
                          std::unique_ptr<ExpressionNode> second = nullptr,
                          std::unique_ptr<ExpressionNode> third = nullptr);

    FunctionType function_type() const noexcept { return function_type_; }
    // The argument in slot 0, 1 or 2, or null.
    const ExpressionNode* argument(std::size_t slot) const noexcept { return arguments_[slot].get(); }
    ExpressionNode* argument_mut(std::size_t slot) noexcept { return arguments_[slot].get(); }

    std::string debug_string() const override;
    NodeType node_type() const noexcept override { return NodeType::Function; }
    bool is_function() const noexcept override { return true; }
    std::optional<FunctionArguments> function_arguments() const override;
    // Arguments in order (the first error is returned), then the function. The
    // history functions read the reference's own copy and give NaN when their
    // first argument is no component reference.
    Evaluation evaluate() const override;
    // As evaluate, reading live components: deriv, initial and previous give
    // NaN when the list lacks the component; valueat, average and integral fail
    // ("ValueAt function requires ...") when malformed and fall back to the
    // reference's copy when the list lacks the component.
    Evaluation evaluate_in(ComponentList components) const override;
    // neg() of a number literal.
    bool is_number_literal() const noexcept override;
    std::optional<MeasurementUnit> unit(const MeasurementUnit* independent_unit) override;
    void set_component_units(const ComponentUnitTexts& units) override;
    void set_component_values(const ComponentValues& values) override;
    void resolve_component_indices(const ComponentIndexMap& indices) override;
    // With ordering, deriv(x) names "deriv(x)", previous and valueat name
    // nothing; otherwise the arguments' names, sorted and deduplicated.
    std::vector<std::string> dependencies(bool ordering) const override;
    // previous, valueat, average and integral of a component reference: its name.
    std::vector<std::string> history_references() const override;
    void append_nodes(std::vector<const ExpressionNode*>& out) const override;
    // "name(a, b)"; Swift and Rust by the function's form (none when a part is
    // none; the history functions have no Swift form and write the component's
    // position in `model` in Rust).
    std::string to_model_text() const override;
    std::optional<std::string> to_swift_code(const ComponentRegistry& registry) const override;
    std::optional<std::string> to_rust_code(const ComponentRegistry& registry) const override;

  private:
    // The unit of each argument slot the type takes (the others stay empty).
    using ArgumentUnits = std::array<MeasurementUnit, 3>;

    bool check_units_with(const MeasurementUnit* independent_unit) override;
    std::optional<MeasurementUnit> checked_unit_with(const MeasurementUnit* independent_unit) override;
    // The argument units into `units` after the argument-count check and each
    // argument's own check (one walk of each argument); false with the message
    // in `error`. The units live in the caller's frame: these recurse once per
    // level of nesting.
    bool checked_argument_units(const MeasurementUnit* independent_unit, ArgumentUnits& units);
    // The same, and the call passes its function's unit rule.
    bool checked_units(const MeasurementUnit* independent_unit, ArgumentUnits& units);
    // The unit of a call whose argument units passed the checks (taken from
    // `units`).
    MeasurementUnit unit_from(ArgumentUnits& units, const MeasurementUnit* independent_unit) const;
    // integral()'s own unit steps, which run without the check.
    std::optional<MeasurementUnit> integral_unit(const MeasurementUnit* independent_unit);
    // The first argument as a component reference, or null.
    const ComponentNode* component_argument() const noexcept;
    Evaluation evaluate_history(const ComponentList* components) const;

    FunctionType function_type_;
    std::array<std::unique_ptr<ExpressionNode>, 3> arguments_;
};

}  // namespace arborix::model
