// While blocks: the model language's while statement. The body runs again and
// again while the condition, evaluated against the live components, holds.
//
// A guard stops a loop that does not end: every 1001st pass the block reads a
// monotonic clock, and a loop still running more than 5 seconds after it began
// ends with "InfiniteWhileLoop" (values written by earlier passes stay
// written). The limit is on time, so how many passes a loop may make depends
// on its body and the machine. Generated Rust code counts instead: it fails on
// the 1,000,001st pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/block/block.hpp"
#include "core/model/component/limits.hpp"
#include "core/model/expression/expression_node.hpp"

namespace arborix::model {

// A monotonic clock: the time elapsed since some fixed instant. Tests inject
// their own.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
// std::chrono::steady_clock.
MonotonicClock steady_monotonic_clock();

// The message of a loop stopped by the guard.
inline constexpr std::string_view kInfiniteWhileLoopMessage = "InfiniteWhileLoop";
class WhileBlock final : public Block {
  public:
    static constexpr BlockKind static_kind = BlockKind::While;

    // `condition` (not null) is in practice a BlockCondition.
    WhileBlock(BlockType type, std::unique_ptr<ConditionNode> condition,
               std::vector<std::unique_ptr<Block>> body, MonotonicClock clock = steady_monotonic_clock())
        : block_type_(type),
          condition_(std::move(condition)),
          body_(std::move(body)),
          clock_(std::move(clock)) {}

    const ConditionNode& condition() const noexcept { return *condition_; }
    const std::vector<std::unique_ptr<Block>>& body() const noexcept { return body_; }
    // The clock of the guard.
    const MonotonicClock& clock() const noexcept { return clock_; }

    BlockKind kind() const noexcept override { return static_kind; }
    // WhileBlock { block_type: ..., evaluation_node: ..., while_blocks: [...] }
    std::string debug_string() const override;
    BlockType block_type() const noexcept override { return block_type_; }
    void set_block_type(BlockType type) override { block_type_ = type; }
    bool check_units() override;
    void resolve_component_indices(const ComponentIndexMap& indices) override;

    // "Evaluation error: {}" when the condition fails to evaluate; a body
    // block's message unchanged; "InfiniteWhileLoop" from the guard.
    std::expected<void, std::string> initialize(ComponentList components) override;
    std::expected<void, std::string> compute(ComponentList components) override;

    // while (condition) / { / body lines / }
    std::vector<std::string> to_model_text() const override;
    std::vector<std::string> to_swift_code(const ComponentRegistry& registry,
                                           std::string_view indent) const override;
    // A pass counter, the loop, and after the body the counter test that
    // returns "InfiniteWhileLoop" as the error. The counter of a loop that
    // nests other loops is named apart from theirs (total_evaluations_1 around
    // total_evaluations, ...), so that each loop counts its own passes. When
    // the condition has no Rust text, a comment with the condition and a line
    // returning "Code generation failed for the 'while' condition: {}".
    std::vector<std::string> to_rust_code(const ComponentRegistry& registry,
                                          std::string_view indent) const override;
    std::vector<std::string> history_references() const override;
    std::expected<void, std::string> settle_component_positions(ComponentList components,
                                                                const ComponentIndexMap& indices) override;

  private:
    template <class Run>
    std::expected<void, std::string> run(ComponentList components, Run run_body);

    BlockType block_type_;
    std::unique_ptr<ConditionNode> condition_;
    std::vector<std::unique_ptr<Block>> body_;
    MonotonicClock clock_;
};

// How many while loops nest inside the block (0 for a block without loops, 1
// for a loop without loops inside, ...).
std::size_t while_nesting_depth(const Block& block);

}  // namespace arborix::model
