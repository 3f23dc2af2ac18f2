#include "core/model/statements/block_statements.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "core/model/block/if_then_else_block.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model/expression/expression_parser.hpp"
#include "core/model/model.hpp"
#include "core/model/statements/statement_parse_state.hpp"
#include "core/model/text/block_readers.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/patterns.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/utils/error_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

constexpr std::size_t no_position = std::numeric_limits<std::size_t>::max();

std::string join(std::span<const std::string> names, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += separator;
        out += names[i];
    }
    return out;
}

bool is_blank(std::string_view line) { return utils::trim(line).empty(); }

// The body lines of a for or while statement, with the lines that are not part
// of the body (blank lines, the opening brace) kept as empty lines, so that
// every body line keeps its line number when the body is parsed.
class BodyLines {
  public:
    void add(std::span<const std::string> lines, std::size_t position) {
        if (first_ == no_position) {
            first_ = position;
        } else {
            lines_.resize(position - first_);
        }
        lines_.emplace_back(utils::trim(lines[position]));
    }
    bool empty() const noexcept { return lines_.empty(); }
    // Position of the first body line.
    std::size_t first() const noexcept { return first_; }
    std::vector<std::string>& lines() noexcept { return lines_; }

  private:
    std::size_t first_ = no_position;
    std::vector<std::string> lines_;
};

std::vector<std::unique_ptr<Block>> take_blocks(IfBranchResult& branch, bool compute) {
    return std::move(compute ? branch.result.compute_blocks : branch.result.initial_blocks);
}

bool all_blank(std::span<const std::string> lines) {
    return std::all_of(lines.begin(), lines.end(), is_blank);
}

// The messages of an expanded for body, parsed with the expanded line at
// position q numbered base + q + 1, moved onto the body lines they come from
// (the body line at position b is numbered base + b + 1). A number past the
// expansion (a fixed offset after the last line) keeps its distance to the
// last line. Copies of one body line can report the same line: the first
// copy's message stays.
LineErrors on_body_lines(LineErrors expanded, std::size_t base, std::span<const std::size_t> origins) {
    LineErrors errors;
    for (auto& [number, message] : expanded) {
        std::size_t line = number;
        if (number > base && !origins.empty()) {
            const std::size_t q = number - base - 1;
            const std::size_t b =
                q < origins.size() ? origins[q] : origins.back() + (q - (origins.size() - 1));
            line = base + b + 1;
        }
        errors.try_emplace(line, std::move(message));
    }
    return errors;
}

}  // namespace

std::optional<std::string> check_block_condition(const Model& model, std::string_view condition,
                                                 std::string_view keyword, const NameScope& defined_names) {
    ExpressionParser parser(&model.registry());
    const auto tree = parser.parse_expression(fmt::format("if({};1;1)", condition));
    if (!tree)
        return fmt::format("Problem parsing the '{}' statement argument: {}", keyword,
                           parser.error_message());
    std::vector<std::string> undefined;
    for (std::string& name : tree->dependencies(true)) {
        if (name.starts_with("deriv(") && !defined_names.contains(name))
            undefined.push_back(utils::shorten_value(name));
    }
    if (!undefined.empty())
        return fmt::format("Sort order violation in {} condition. Please define {} first.", keyword,
                           join(undefined, ", "));
    if (tree->node_type() != NodeType::If)
        return fmt::format("Invalid condition in '{}' statement - expected boolean expression.", keyword);
    return std::nullopt;
}

std::expected<IfAssignments, std::string> check_if_assignments(const NameScope& prior,
                                                               std::span<const IfBranchResult> branches) {
    static constexpr std::string_view mixing =
        "No mixing of initial and non-initials allowed in 'if' statement.";
    std::optional<bool> phase;  // compute?
    for (const IfBranchResult& branch : branches) {
        const bool initial = !branch.result.initial_blocks.empty();
        const bool compute = !branch.result.compute_blocks.empty();
        if (initial && compute) return std::unexpected(std::string(mixing));
        if (!initial && !compute) continue;
        if (phase && *phase != compute) return std::unexpected(std::string(mixing));
        phase = compute;
    }

    const bool has_else = !branches.empty() && !branches.back().condition;
    std::set<std::string, std::less<>> added;
    for (const IfBranchResult& branch : branches) {
        for (const std::string& name : branch.result.assigned_names) {
            if (!prior.contains(name)) added.insert(name);
        }
    }
    std::vector<std::string> unassigned;
    for (const std::string& name : added) {
        const bool everywhere =
            has_else && std::all_of(branches.begin(), branches.end(), [&name](const IfBranchResult& branch) {
                const auto& names = branch.result.assigned_names;
                return std::binary_search(names.begin(), names.end(), name);
            });
        if (!everywhere) unassigned.push_back(name);
    }
    if (!unassigned.empty())
        return std::unexpected(fmt::format(
            "Variables assigned in an 'if' statement must be assigned on every branch or have a prior assignment: {}.",
            join(unassigned, ", ")));
    return IfAssignments{{added.begin(), added.end()}, phase.value_or(true)};
}

std::unique_ptr<Block> build_if_block(const Model& model, std::span<IfBranchResult> branches, bool compute) {
    const BlockType type = compute ? BlockType::Compute : BlockType::Initial;
    std::vector<std::unique_ptr<Block>> else_blocks;
    std::size_t conditional = branches.size();
    if (conditional > 0 && !branches[conditional - 1].condition) {
        else_blocks = take_blocks(branches[conditional - 1], compute);
        --conditional;
    }
    if (conditional == 0) return nullptr;
    for (std::size_t i = conditional; i-- > 0;) {
        ExpressionParser parser(&model.registry());
        auto condition = parser.parse_condition(*branches[i].condition);
        if (!condition) return nullptr;
        auto block = std::make_unique<IfThenElseBlock>(
            type, std::move(condition), take_blocks(branches[i], compute), std::move(else_blocks));
        else_blocks.clear();
        else_blocks.push_back(std::move(block));
    }
    return std::move(else_blocks.front());
}

namespace detail {

std::size_t parse_for_statement(StatementParseState& state, std::string_view statement, std::size_t line,
                                std::size_t after_header) {
    Model& model = state.model();
    const auto header = patterns::indexed_for_header().find(statement);
    if (!header) {
        state.error(line, "'for' statement format problem.");
        return after_header;
    }
    const std::string variable(header->group_or_empty(1));
    const std::string family(header->group_or_empty(2));
    if (!model.indexed_families.contains(family)) {
        state.error(line, fmt::format("Unknown indexed component family '{}'.", family));
        return after_header;
    }

    // The braced body: "{" must come before any other line.
    const std::span<const std::string> lines = state.lines;
    BodyLines body;
    bool opened = false;
    std::size_t depth = 0;
    std::size_t closing = no_position;
    for (std::size_t pos = after_header; pos < lines.size() && closing == no_position; ++pos) {
        const std::string_view text = utils::trim(lines[pos]);
        if (text.empty()) continue;
        if (!opened) {
            if (text == "{") {
                opened = true;
                depth = 1;
                continue;
            }
            state.error(state.line_number(pos), "No equations found for 'for' statement.");
            state.error(line, "No opening brace found for 'for' statement.");
            return pos + 1;
        }
        if (text == "{") {
            ++depth;
        } else if (text == "}" && --depth == 0) {
            closing = pos;
            continue;
        }
        body.add(lines, pos);
    }
    if (!opened) {
        state.error(line, "No opening brace found for 'for' statement.");
        return lines.size();
    }
    if (closing == no_position) {
        state.error(line, "No closing brace found for 'for' statement.");
        return lines.size();
    }
    const std::size_t next = closing + 1;
    if (body.empty()) {
        state.error(line + 2, "No equations found for 'for' statement.");
        return next;
    }

    if (state.context.body_too_deep()) {
        state.error(line, std::string(statements_nested_too_deeply_message));
        return next;
    }

    auto expanded = expand_indexed_for_lines(model.indexed_families, variable, family, body.lines(),
                                             state.context.for_budget);
    if (!expanded) {
        state.error(line, std::move(expanded.error()));
        return next;
    }
    state.close_both();
    const std::size_t base = state.first_index + body.first();
    StatementParseResult nested =
        parse_nested_statements(state.context, expanded->lines, base, state.defined, state.assigned);
    LineErrors body_errors = on_body_lines(std::move(nested.errors), base, expanded->origins);
    state.take_errors(body_errors);
    if (!nested.initial_blocks.empty() && !nested.compute_blocks.empty()) {
        state.error(line, "No mixing of initial and non-initials allowed in 'for' statement.");
        return next;
    }
    for (auto& block : nested.initial_blocks) state.initial_list.emplace_back(line, std::move(block));
    for (auto& block : nested.compute_blocks) state.compute_list.emplace_back(line, std::move(block));
    state.defined.insert_all(nested.defined_names);
    state.assigned.insert_all(nested.assigned_names);
    return next;
}

std::size_t parse_while_statement(StatementParseState& state, std::string_view statement, std::size_t line,
                                  std::size_t after_header) {
    Model& model = state.model();
    const std::string compact = remove_white_space(statement);
    const auto header = patterns::while_header().find(compact);
    if (!header) {
        state.error(line, "'while' statement parenthesis problem.");
        return after_header;
    }
    const std::string condition_text(header->group_or_empty(1));
    if (auto refusal = check_block_condition(model, condition_text, "while", state.defined)) {
        state.error(line, std::move(*refusal));
        return after_header;
    }
    ExpressionParser parser(&model.registry());
    auto condition = parser.parse_condition(condition_text);
    if (!condition) {
        state.error(line, "Problem parsing the 'while' statement argument: " + parser.error_message());
        return after_header;
    }

    // The body: every line up to the brace that closes the first "{", lines
    // before that "{" included.
    const std::span<const std::string> lines = state.lines;
    BodyLines body;
    std::size_t depth = 0;
    std::size_t next = lines.size();
    for (std::size_t pos = after_header; pos < lines.size(); ++pos) {
        const std::string_view text = utils::trim(lines[pos]);
        if (text.empty()) continue;
        if (text == "{") {
            if (depth++ == 0) continue;
        } else if (text == "}") {
            // A "}" with no block open ends the statement as well.
            if (depth <= 1) {
                next = pos + 1;
                break;
            }
            --depth;
        }
        body.add(lines, pos);
    }
    if (body.empty()) {
        state.error(line + 2, "No equations found for 'while' statement.");
        return next;
    }
    if (state.context.body_too_deep()) {
        state.error(line, std::string(statements_nested_too_deeply_message));
        return next;
    }

    StatementParseResult nested = parse_nested_statements(
        state.context, body.lines(), state.first_index + body.first(), state.defined, state.assigned);
    state.take_errors(nested.errors);
    if (!nested.initial_blocks.empty()) {
        if (!nested.compute_blocks.empty()) {
            state.error(line + 4, "No mixing of initial and non-initials allowed in 'while' statement.");
            return next;
        }
        state.initial_list.emplace_back(line,
                                        std::make_unique<WhileBlock>(BlockType::Initial, std::move(condition),
                                                                     std::move(nested.initial_blocks)));
    } else {
        state.compute_list.emplace_back(line,
                                        std::make_unique<WhileBlock>(BlockType::Compute, std::move(condition),
                                                                     std::move(nested.compute_blocks)));
    }
    // A loop body may never run: what it assigns is defined, not assigned.
    state.defined.insert_all(nested.defined_names);
    state.close_both();
    return next;
}

std::size_t parse_if_statement(StatementParseState& state, std::string_view statement, std::size_t line,
                               std::size_t header_position, std::size_t after_header) {
    Model& model = state.model();
    const std::string compact = remove_white_space(statement);
    if (compact.size() <= 4 || !compact.starts_with("if(") || !compact.ends_with(')')) {
        state.error(line, "'if' statement parenthesis problem.");
        return after_header;
    }
    const std::string_view condition = std::string_view(compact).substr(3, compact.size() - 4);
    if (auto refusal = check_block_condition(model, condition, "if", state.defined)) {
        state.error(line, std::move(*refusal));
        return after_header;
    }
    auto chain = read_if_chain(state.lines, header_position, state.first_index);
    if (!chain) {
        state.error(line, "No 'then' equations found for 'if' statement.");
        return after_header;
    }
    if (state.context.body_too_deep()) {
        state.error(line, std::string(statements_nested_too_deeply_message));
        return chain->next;
    }

    bool failed = false;
    std::vector<IfBranchResult> branches;
    branches.reserve(chain->branches.size());
    for (IfBranch& branch : chain->branches) {
        if (branch.condition) {
            if (all_blank(branch.body)) {
                state.error(branch.first_line + 1, "No 'then' equations found for 'if' statement.");
                failed = true;
                continue;
            }
            if (auto refusal = check_block_condition(model, *branch.condition, "if", state.defined)) {
                state.error(branch.first_line, std::move(*refusal));
                failed = true;
                continue;
            }
        }
        StatementParseResult nested = parse_nested_statements(state.context, branch.body, branch.first_line,
                                                              state.defined, state.assigned);
        if (!nested.errors.empty()) failed = true;
        state.take_errors(nested.errors);
        branches.push_back({std::move(nested), std::move(branch.condition)});
    }
    if (failed) return chain->next;

    auto assignments = check_if_assignments(state.assigned, branches);
    if (!assignments) {
        state.error(line, std::move(assignments.error()));
        return chain->next;
    }
    if (auto block = build_if_block(model, branches, assignments->compute)) {
        (assignments->compute ? state.compute_list : state.initial_list).emplace_back(line, std::move(block));
    }
    state.defined.insert_all(assignments->added);
    state.assigned.insert_all(assignments->added);
    state.close_both();
    return chain->next;
}

}  // namespace detail
}  // namespace arborix::model
