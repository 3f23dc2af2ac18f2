// Equation blocks: a run of equations evaluated in order, each writing its
// value into its target component before the next one is evaluated.
//
// The model-text parser fills a block with `add_equation`, which admits an
// equation only when its right-hand side uses nothing computed later (sort
// order) and has the target's unit (a bare number such as 0 or 5 fits any
// target; the right-hand side of deriv(N) must have N's unit per unit of the
// independent variable).
//
// `compute` runs at every model evaluation, so the targets' positions in the
// component list are resolved once and cached, in the block and in every
// component reference of the trees; the cache is rebuilt when the number of
// equations or of components has changed since the last run.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/block/block.hpp"
#include "core/model/expression/expression_node.hpp"

namespace arborix::model {

class EquationBlock final : public Block {
  public:
    static constexpr BlockKind static_kind = BlockKind::Equation;

    explicit EquationBlock(BlockType type) : block_type_(type) {}

    // Whether a name counts as defined for the sort-order check (exact text).
    using IsDefined = std::function<bool(std::string_view name)>;

    // Adds the equation `target` = `tree` (`expression`: the right-hand side as
    // written). `target` is the target component as the model holds it (its
    // name, model name, unit and kind are read). On success the block keeps the
    // tree and the text; on failure it is unchanged and answers the first of:
    //   "No model specified"  (the target belongs to no model)
    //   "Sort order violation for {}. Please define {} first."  (names the
    //       right-hand side needs computed before it, sorted, ", "-joined)
    //   "Right hand side equation is invalid: {}"  (the tree's unit message)
    // `registry` gives the unit of the independent variable (its time axis).
    //   "Could not get the independent variable unit for derived variable: {}."
    //   "Equation unit mismatch for component: {}."
    std::expected<void, std::string> add_equation(const Component& target, std::string expression,
                                                  std::unique_ptr<ExpressionNode> tree,
                                                  const IsDefined& is_defined,
                                                  const ComponentRegistry& registry);
    // The same with the defined names as a list.
    std::expected<void, std::string> add_equation(const Component& target, std::string expression,
                                                  std::unique_ptr<ExpressionNode> tree,
                                                  std::span<const std::string> defined_names,
                                                  const ComponentRegistry& registry);

    std::size_t equation_count() const noexcept { return nodes_.size(); }
    const std::vector<std::string>& component_names() const noexcept { return component_names_; }
    const std::vector<std::string>& expressions() const noexcept { return expressions_; }
    const ExpressionNode& node(std::size_t index) const { return *nodes_.at(index); }
    // The positions of the targets in the list of the last run (empty until a
    // run has resolved them).
    const std::vector<std::size_t>& component_indices() const noexcept { return component_indices_; }
    // The unit of the model's independent variable, as the last admitted
    // equation found it.
    const std::optional<MeasurementUnit>& independent_variable_unit() const noexcept {
        return independent_variable_unit_;
    }

    // --- Block ---------------------------------------------------------------
    BlockKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    BlockType block_type() const noexcept override { return block_type_; }
    void set_block_type(BlockType type) override { block_type_ = type; }
    // Every right-hand side yields a unit; a failing tree keeps its message.
    bool check_units() override;
    void resolve_component_indices(const ComponentIndexMap& indices) override;

    // Evaluates each equation against the live components and writes the value:
    // initialize: a parameter's or algebraic variable's value, a derived or
    //   implicit variable's initial value, a writable geometry property's
    //   committed and pending value (every geometry target's pending write
    //   becomes internal); other kinds are not written.
    //   Messages: "Component '{}' not found in model", "Initialize compute
    //   error: {}", "Component '{}' not found during initialization".
    // compute: a derived variable's derivative, an implicit variable's
    //   residual, any other kind through set_value.
    //   Messages: "Component '{}' not found in model", "Compute error: {}".
    // Values written before a failure stay written.
    std::expected<void, std::string> initialize(ComponentList components) override;
    std::expected<void, std::string> compute(ComponentList components) override;

    // "x = (a + 1)" per equation ("initial(x) = ..." in an initial block).
    std::vector<std::string> to_model_text() const override;
    // Two comment lines per equation.
    std::vector<std::string> to_swift_code(const ComponentRegistry& registry,
                                           std::string_view indent) const override;
    // Per equation a comment line, then the assignment through the host
    // functions (set_value, set_initial, set_derivative, set_residual with the
    // target's position in `registry`), or a line returning "Code generation
    // failed for {}" as the error when the tree has no Rust text.
    std::vector<std::string> to_rust_code(const ComponentRegistry& registry,
                                          std::string_view indent) const override;
    std::vector<std::string> history_references() const override;
    std::expected<void, std::string> settle_component_positions(ComponentList components,
                                                                const ComponentIndexMap& indices) override;

  private:
    // `known`: the name -> position map of `components`, when the caller has
    // one; null makes the block map them itself.
    std::expected<void, std::string> refresh_component_indices(ComponentList components,
                                                               const ComponentIndexMap* known);

    BlockType block_type_;
    std::vector<std::string> component_names_;
    std::vector<std::size_t> component_indices_;
    std::vector<std::unique_ptr<ExpressionNode>> nodes_;
    std::vector<std::string> expressions_;
    // Empty when the positions came from a map handed in.
    ComponentIndexMap component_index_map_;
    // How many components the positions were found for (0 while unresolved).
    std::size_t positions_for_ = 0;
    std::optional<MeasurementUnit> independent_variable_unit_;
};

}  // namespace arborix::model
