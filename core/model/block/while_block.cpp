/*
 * Runs a loop's body for as long as its condition holds, and writes the same loop out as model
 * text, Swift or Rust. Initialising and computing share one driver and differ only in the function
 * applied to the body. Condition and body get the same component list, which is how one pass can
 * change the outcome of the next test. Code generation names each pass counter after the nesting
 * depth of its loop, so the depth count has to descend into the blocks that can hold loops.
 */
#include "core/model/block/while_block.hpp"

#include <algorithm>

#include "core/model/block/block_support.hpp"
#include "core/model/block/if_then_else_block.hpp"
#include "core/model/expression/rust_text.hpp"

namespace arborix::model {

// A reading counts from the clock's own epoch, so only the difference between two readings means
// anything.
MonotonicClock steady_monotonic_clock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

// Sibling blocks count by the deepest one, not by their sum, and an if passes on the depth of its
// deeper branch without adding to it. A loop around an if whose else branch holds a loop gives 1 +
// max(0, 1) = 2.
std::size_t while_nesting_depth(const Block& block) {
    const auto deepest = [](const std::vector<std::unique_ptr<Block>>& blocks) {
        std::size_t depth = 0;
        for (const auto& nested : blocks) depth = std::max(depth, while_nesting_depth(*nested));
        return depth;
    };
    if (const auto* loop = block_cast<WhileBlock>(&block)) return 1 + deepest(loop->body());
    if (const auto* branch = block_cast<IfThenElseBlock>(&block))
        return std::max(deepest(branch->then_blocks()), deepest(branch->else_blocks()));
    return 0;
}

std::string WhileBlock::debug_string() const {
    std::string out = "WhileBlock { block_type: ";
    out += block_type_name(block_type_);
    out += ", evaluation_node: ";
    out += condition_->debug_string();
    out += ", while_blocks: ";
    detail::append_debug_blocks(out, body_);
    out += " }";
    return out;
}

// One nested block of another block type fails the whole check. set_block_type changes this
// block's own type only, so the body has to be switched as well before the check can pass.
bool WhileBlock::check_units() {
    if (!condition_->check_units()) return false;
    return std::all_of(body_.begin(), body_.end(), [&](const auto& block) {
        return block->block_type() == block_type_ && block->check_units();
    });
}

void WhileBlock::resolve_component_indices(const ComponentIndexMap& indices) {
    clear_compiled_mark();
    condition_->resolve_component_indices(indices);
    for (const auto& block : body_) block->resolve_component_indices(indices);
}

template <class Run>
std::expected<void, std::string> WhileBlock::run(ComponentList components, Run run_body) {
    // Taken once, before the first test, so the limit covers the whole loop with the loops nested
    // in it. A nested loop takes a start of its own each time it is entered.
    const std::chrono::nanoseconds start = clock_();
    std::size_t passes = 0;
    while (true) {
        const ConditionEvaluation holds = condition_->evaluate_in(components);
        // The first test asks whether the evaluation failed, the second what it answered. A
        // condition that is false at the outset ends the loop with success and the body never
        // runs.
        if (!holds) return std::unexpected("Evaluation error: " + holds.error());
        if (!*holds) return {};
        if (auto result = run_body(body_, components); !result) return result;
        // The counter has to fill up before the clock is read, and then starts over. With a
        // spacing of 2, passes 1 and 2 count up and pass 3 reads the clock, then pass 6. A loop
        // that ends before the first reading is not stopped, however long its passes take.
        if (passes < kWhilePassesBetweenClockReadings) {
            ++passes;
        } else {
            const std::chrono::duration<double> elapsed = clock_() - start;
            if (elapsed > kWhileTimeLimit) return std::unexpected(std::string(kInfiniteWhileLoopMessage));
            passes = 0;
        }
    }
}

std::expected<void, std::string> WhileBlock::settle_component_positions(ComponentList components,
                                                                        const ComponentIndexMap& indices) {
    // The first failure is returned unchanged and the blocks after it are not asked.
    for (const auto& block : body_)
        if (auto settled = block->settle_component_positions(components, indices); !settled) return settled;
    return {};
}

std::expected<void, std::string> WhileBlock::initialize(ComponentList components) {
    return run(components, detail::initialize_blocks);
}

std::expected<void, std::string> WhileBlock::compute(ComponentList components) {
    return run(components, detail::compute_blocks);
}

std::vector<std::string> WhileBlock::to_model_text() const {
    std::vector<std::string> lines;
    lines.push_back("while (" + condition_->to_model_text() + ")");
    lines.emplace_back("{");
    for (const auto& block : body_) detail::append_prefixed(lines, block->to_model_text(), "  ");
    lines.emplace_back("}");
    return lines;
}

namespace {

// total_evaluations for an innermost loop, total_evaluations_1 for a loop
// around it, ...: an inner loop's counter must not hide its enclosing loop's.
std::string counter_name(const WhileBlock& block, std::string_view base) {
    // The block is itself a loop, so its depth is at least 1 and the unsigned subtraction cannot
    // wrap.
    const std::size_t inner = while_nesting_depth(block) - 1;
    return inner == 0 ? std::string(base) : std::string(base) + "_" + std::to_string(inner);
}

std::string twice(std::string_view indent) { return std::string(indent) + std::string(indent); }

}  // namespace

std::vector<std::string> WhileBlock::to_swift_code(const ComponentRegistry& registry,
                                                   std::string_view indent) const {
    const std::string counter = counter_name(*this, "totalEvaluations");
    std::vector<std::string> lines;
    lines.push_back("var " + counter + " = 0");
    lines.push_back("while /* " + condition_->to_model_text() + " */ == true {");
    for (const auto& block : body_)
        detail::append_prefixed(lines, block->to_swift_code(registry, indent), indent);
    lines.push_back(std::string(indent) + counter + " += 1");
    lines.push_back(std::string(indent) + "if " + counter + " > " + std::to_string(kGeneratedWhilePassLimit) +
                    " {");
    lines.push_back(twice(indent) + "throw Model.ComputeError(.InfiniteWhileLoop)");
    lines.push_back(std::string(indent) + "}");
    lines.emplace_back("}");
    return lines;
}

std::vector<std::string> WhileBlock::to_rust_code(const ComponentRegistry& registry,
                                                  std::string_view indent) const {
    std::vector<std::string> lines;
    const std::optional<std::string> condition = condition_->to_rust_code(registry);
    // No loop is written in this case: the body's lines are left out along with the condition.
    if (!condition) {
        const std::string source = condition_->to_model_text();
        lines.push_back(rust_line_comment_text("// while (" + source + ")"));
        lines.push_back(
            detail::rust_failure_line("Code generation failed for the 'while' condition: " + source));
        return lines;
    }
    const std::string counter = counter_name(*this, "total_evaluations");
    // Declared ahead of the loop so that the count survives from pass to pass. For a nested loop
    // this line is part of the enclosing body, so its count starts from zero each time the outer
    // loop comes round.
    lines.push_back("let mut " + counter + ": u64 = 0;");
    lines.push_back("while " + *condition + " {");
    for (const auto& block : body_)
        detail::append_prefixed(lines, block->to_rust_code(registry, indent), indent);
    lines.push_back(std::string(indent) + counter + " += 1;");
    lines.push_back(std::string(indent) + "if " + counter + " > 1_000_000 {");
    lines.push_back(twice(indent) + detail::rust_failure_line(kInfiniteWhileLoopMessage));
    lines.push_back(std::string(indent) + "}");
    lines.emplace_back("}");
    return lines;
}

std::vector<std::string> WhileBlock::history_references() const {
    std::vector<std::string> names;
    detail::append_history_references(names, condition_->nodes());
    for (const auto& block : body_) {
        for (std::string& name : block->history_references()) names.push_back(std::move(name));
    }
    // The condition and several body blocks may name the same component, so duplicates are removed
    // only once all names are gathered.
    sort_unique(names);
    return names;
}

}  // namespace arborix::model
