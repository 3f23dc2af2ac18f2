/*
 * Runs one of two lists of nested blocks, chosen by a condition, and writes the same statement out
 * as model text, Swift or Rust. Running and initializing follow the chosen list alone, while unit
 * checks, index resolution, position settling and history collection cover both, since either
 * branch may be taken on a later evaluation. Each operation recurses through the nested blocks, so
 * an if inside a branch is handled by the same methods. Failures travel back as error values, and
 * the first one ends the work.
 */
#include "core/model/block/if_then_else_block.hpp"

#include "core/model/block/block_support.hpp"
#include "core/model/expression/rust_text.hpp"

namespace arborix::model {

std::string IfThenElseBlock::debug_string() const {
    std::string out = "IfThenElseBlock { block_type: ";
    out += block_type_name(block_type_);
    out += ", evaluation_node: ";
    out += condition_->debug_string();
    out += ", then_blocks: ";
    detail::append_debug_blocks(out, then_blocks_);
    out += ", else_blocks: ";
    detail::append_debug_blocks(out, else_blocks_);
    out += " }";
    return out;
}

// Stops at the first failure, so blocks after it are not checked. A nested block of another phase
// fails before its own check is called; empty lists pass.
bool IfThenElseBlock::check_units() {
    if (!condition_->check_units()) return false;
    for (const auto* blocks : {&then_blocks_, &else_blocks_}) {
        for (const auto& block : *blocks) {
            if (block->block_type() != block_type_ || !block->check_units()) return false;
        }
    }
    return true;
}

void IfThenElseBlock::resolve_component_indices(const ComponentIndexMap& indices) {
    clear_compiled_mark();
    condition_->resolve_component_indices(indices);
    for (const auto& block : then_blocks_) block->resolve_component_indices(indices);
    for (const auto& block : else_blocks_) block->resolve_component_indices(indices);
}

std::expected<void, std::string> IfThenElseBlock::settle_component_positions(
    ComponentList components, const ComponentIndexMap& indices) {
    // A failure in the then list returns before the else list is touched, and blocks settled
    // earlier stay settled.
    for (const auto& block : then_blocks_)
        if (auto settled = block->settle_component_positions(components, indices); !settled) return settled;
    for (const auto& block : else_blocks_)
        if (auto settled = block->settle_component_positions(components, indices); !settled) return settled;
    return {};
}

std::expected<void, std::string> IfThenElseBlock::initialize(ComponentList components) {
    const ConditionEvaluation holds = condition_->evaluate_in(components);
    if (!holds) return std::unexpected("Evaluation error: " + holds.error());
    return detail::initialize_blocks(*holds ? then_blocks_ : else_blocks_, components);
}

// The condition is evaluated once, before any nested block runs. A then block that changes a
// component the condition reads therefore does not switch branches midway; the change counts from
// the next call on. An empty chosen list leaves nothing to run.
std::expected<void, std::string> IfThenElseBlock::compute(ComponentList components) {
    const ConditionEvaluation holds = condition_->evaluate_in(components);
    if (!holds) return std::unexpected("Evaluation error: " + holds.error());
    return detail::compute_blocks(*holds ? then_blocks_ : else_blocks_, components);
}

// The else part is written even when its list is empty: one then line and no else blocks give
// seven lines, ending in "else", "{" and "}".
std::vector<std::string> IfThenElseBlock::to_model_text() const {
    std::vector<std::string> lines;
    lines.push_back("if (" + condition_->to_model_text() + ")");
    lines.emplace_back("{");
    for (const auto& block : then_blocks_) detail::append_prefixed(lines, block->to_model_text(), "  ");
    lines.emplace_back("}");
    lines.emplace_back("else");
    lines.emplace_back("{");
    for (const auto& block : else_blocks_) detail::append_prefixed(lines, block->to_model_text(), "  ");
    lines.emplace_back("}");
    return lines;
}

std::vector<std::string> IfThenElseBlock::to_swift_code(const ComponentRegistry& registry,
                                                        std::string_view indent) const {
    std::vector<std::string> lines;
    lines.push_back("if /* " + condition_->to_model_text() + " */ == true {");
    for (const auto& block : then_blocks_)
        detail::append_prefixed(lines, block->to_swift_code(registry, indent), indent);
    lines.emplace_back("} else {");
    for (const auto& block : else_blocks_)
        detail::append_prefixed(lines, block->to_swift_code(registry, indent), indent);
    lines.emplace_back("}");
    return lines;
}

std::vector<std::string> IfThenElseBlock::to_rust_code(const ComponentRegistry& registry,
                                                       std::string_view indent) const {
    std::vector<std::string> lines;
    const std::optional<std::string> condition = condition_->to_rust_code(registry);
    // Returning here leaves both branches out of the generated code, so neither can run without
    // its condition.
    if (!condition) {
        // Without the condition the statement cannot be written; the generated
        // function fails here instead of computing something else.
        const std::string source = condition_->to_model_text();
        lines.push_back(rust_line_comment_text("// if (" + source + ")"));
        lines.push_back(
            detail::rust_failure_line("Code generation failed for the 'if' condition: " + source));
        return lines;
    }
    lines.push_back("if " + *condition + " {");
    // The nested call gets the same indent, not a deeper one, because each level prefixes the
    // lines it receives. With four spaces, a statement two ifs deep ends up with eight.
    for (const auto& block : then_blocks_)
        detail::append_prefixed(lines, block->to_rust_code(registry, indent), indent);
    lines.emplace_back("} else {");
    for (const auto& block : else_blocks_)
        detail::append_prefixed(lines, block->to_rust_code(registry, indent), indent);
    lines.emplace_back("}");
    return lines;
}

std::vector<std::string> IfThenElseBlock::history_references() const {
    std::vector<std::string> names;
    detail::append_history_references(names, condition_->nodes());
    for (const auto* blocks : {&then_blocks_, &else_blocks_}) {
        for (const auto& block : *blocks) {
            for (std::string& name : block->history_references()) names.push_back(std::move(name));
        }
    }
    // The condition and both branches can name the same component, so duplicates are removed once,
    // after everything is gathered: b, a, a becomes a, b.
    sort_unique(names);
    return names;
}

}  // namespace arborix::model
