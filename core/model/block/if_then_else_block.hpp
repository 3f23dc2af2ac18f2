// If-then-else blocks: the model language's if statement. The condition is
// evaluated against the live components and one of two block lists runs; an
// "else if" chain is an IfThenElseBlock alone in `else_blocks`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/block/block.hpp"
#include "core/model/expression/expression_node.hpp"

namespace arborix::model {

class IfThenElseBlock final : public Block {
  public:
    static constexpr BlockKind static_kind = BlockKind::IfThenElse;

    // `condition` (not null) is in practice a BlockCondition. The nested blocks
    // are expected to run in the same phase as this one (`check_units` answers
    // false otherwise).
    IfThenElseBlock(BlockType type, std::unique_ptr<ConditionNode> condition,
                    std::vector<std::unique_ptr<Block>> then_blocks,
                    std::vector<std::unique_ptr<Block>> else_blocks)
        : block_type_(type),
          condition_(std::move(condition)),
          then_blocks_(std::move(then_blocks)),
          else_blocks_(std::move(else_blocks)) {}

    const ConditionNode& condition() const noexcept { return *condition_; }
    const std::vector<std::unique_ptr<Block>>& then_blocks() const noexcept { return then_blocks_; }
    const std::vector<std::unique_ptr<Block>>& else_blocks() const noexcept { return else_blocks_; }

    BlockKind kind() const noexcept override { return static_kind; }
    // IfThenElseBlock { block_type: ..., evaluation_node: ..., then_blocks: [...], else_blocks: [...] }
    std::string debug_string() const override;
    BlockType block_type() const noexcept override { return block_type_; }
    void set_block_type(BlockType type) override { block_type_ = type; }
    // The condition's check, then every nested block: same phase and own check.
    bool check_units() override;
    void resolve_component_indices(const ComponentIndexMap& indices) override;

    // "Evaluation error: {}" when the condition fails to evaluate; else the
    // chosen list runs, and its first message is the result unchanged.
    std::expected<void, std::string> initialize(ComponentList components) override;
    std::expected<void, std::string> compute(ComponentList components) override;

    // if (condition) / { / then lines / } / else / { / else lines / }
    std::vector<std::string> to_model_text() const override;
    std::vector<std::string> to_swift_code(const ComponentRegistry& registry,
                                           std::string_view indent) const override;
    // if C { / then lines / } else { / else lines / }. When the condition has no
    // Rust text (it names a component the model lacks), a comment with the
    // condition and a line returning "Code generation failed for the 'if'
    // condition: {}" as the error instead.
    std::vector<std::string> to_rust_code(const ComponentRegistry& registry,
                                          std::string_view indent) const override;
    std::vector<std::string> history_references() const override;
    std::expected<void, std::string> settle_component_positions(ComponentList components,
                                                                const ComponentIndexMap& indices) override;

  private:
    BlockType block_type_;
    std::unique_ptr<ConditionNode> condition_;
    std::vector<std::unique_ptr<Block>> then_blocks_;
    std::vector<std::unique_ptr<Block>> else_blocks_;
};

}  // namespace arborix::model
