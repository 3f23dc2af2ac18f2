#include "core/model/text/sum_statements.hpp"

#include <fmt/core.h>

#include "core/model/text/block_readers.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

std::unexpected<std::string> failure(std::string_view message) {
    return std::unexpected(std::string(message));
}

constexpr std::string_view format_problem = "'sum' statement format problem.";
constexpr std::string_view if_else_format_problem = "'sum' statement if/else format problem.";
constexpr std::string_view only_one_statement =
    "Only one expression or static if/else block is allowed inside 'sum'.";

// Length of an identifier ([A-Za-z_][A-Za-z0-9_]*) at `pos`, 0 when none starts there.
std::size_t identifier_length(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || !is_identifier_start(text[pos])) return 0;
    std::size_t end = pos + 1;
    while (end < text.size() && (is_ascii_alnum(text[end]) || text[end] == '_')) ++end;
    return end - pos;
}

// Position of the parenthesis that closes the one at `open`, or npos.
std::size_t matching_parenthesis(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Removes enclosing parentheses while the first "(" is closed by the last ")".
std::string_view strip_enclosing_parentheses(std::string_view text) {
    while (text.size() >= 2 && text.front() == '(' && matching_parenthesis(text, 0) == text.size() - 1)
        text = text.substr(1, text.size() - 2);
    return text;
}

// The text split at every `separator` outside parentheses.
std::vector<std::string_view> split_outside_parentheses(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t part_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && text.compare(i, separator.size(), separator) == 0) {
            parts.push_back(text.substr(part_start, i - part_start));
            i += separator.size() - 1;
            part_start = i + 1;
        }
    }
    parts.push_back(text.substr(part_start));
    return parts;
}

std::expected<std::int64_t, std::string> evaluate_side(std::string_view side, IndexBinding binding) {
    side = strip_enclosing_parentheses(side);
    if (const auto integer = utils::parse_i64(side)) return *integer;
    return evaluate_index_expression(side, binding.variable, binding.value);
}

std::expected<bool, std::string> evaluate_comparison(std::string_view operand, std::string_view condition,
                                                     IndexBinding binding) {
    operand = strip_enclosing_parentheses(operand);
    constexpr std::string_view operators[] = {"==", "!=", "<=", ">=", "<", ">"};
    for (const std::string_view op : operators) {
        const auto sides = split_outside_parentheses(operand, op);
        if (sides.size() == 1) continue;
        if (sides.size() != 2) break;
        const auto left = evaluate_side(sides[0], binding);
        if (!left) return std::unexpected(left.error());
        const auto right = evaluate_side(sides[1], binding);
        if (!right) return std::unexpected(right.error());
        if (op == "==") return *left == *right;
        if (op == "!=") return *left != *right;
        if (op == "<=") return *left <= *right;
        if (op == ">=") return *left >= *right;
        if (op == "<") return *left < *right;
        return *left > *right;
    }
    return std::unexpected(fmt::format("Invalid static condition '{}'.", condition));
}

bool is_brace_or_if(std::string_view statement) {
    const std::string compact = remove_white_space(statement);
    return compact == "{" || compact == "}" || compact == "else" || compact.starts_with("if(") ||
           compact.starts_with("elseif(");
}

}  // namespace

std::optional<std::size_t> find_sum_keyword(std::string_view text, std::size_t start) {
    for (std::size_t pos = text.find(sum_keyword, start); pos != std::string_view::npos;
         pos = text.find(sum_keyword, pos + 1)) {
        const bool free_before = pos == 0 || !is_name_continue(text[pos - 1]);
        const std::size_t after = pos + sum_keyword.size();
        const bool free_after = after == text.size() || !is_name_continue(text[after]);
        if (free_before && free_after) return pos;
    }
    return std::nullopt;
}

std::expected<SumStatement, std::string> parse_sum_statement(std::string_view text, std::size_t position) {
    const std::size_t header_start = position + sum_keyword.size();
    const std::size_t open = text.find('{', header_start);
    if (open == std::string_view::npos) return failure("No opening brace found for 'sum' statement.");

    // Header: white space, variable, white space, "in", white space, family, optional white space.
    const std::string_view header = text.substr(header_start, open - header_start);
    SumStatement sum;
    std::size_t pos = skip_white_space(header, 0);
    if (pos == 0) return failure(format_problem);
    const std::size_t variable_length = identifier_length(header, pos);
    if (variable_length == 0) return failure(format_problem);
    sum.variable = header.substr(pos, variable_length);
    pos += variable_length;
    std::size_t after_space = skip_white_space(header, pos);
    if (after_space == pos || header.compare(after_space, 2, "in") != 0) return failure(format_problem);
    pos = after_space + 2;
    if (pos < header.size() && is_name_continue(header[pos])) return failure(format_problem);
    after_space = skip_white_space(header, pos);
    if (after_space == pos) return failure(format_problem);
    pos = after_space;
    const std::size_t family_start = pos;
    while (pos < header.size() && is_name_continue(header[pos])) ++pos;
    if (pos == family_start) return failure(format_problem);
    sum.family = header.substr(family_start, pos - family_start);
    if (skip_white_space(header, pos) != header.size()) return failure(format_problem);

    // The matching closing brace, outside quoted text.
    std::size_t depth = 0;
    char quote = 0;
    bool escaped = false;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) return failure("No closing brace found for 'sum' statement.");
    sum.body = text.substr(open + 1, close - open - 1);
    if (find_sum_keyword(utils::trim(sum.body))) return failure("Nested 'sum' statements are not supported.");
    sum.end = close + 1;
    return sum;
}

std::vector<std::string> split_sum_body(std::string_view body) {
    std::vector<std::string> statements;
    const auto add_piece = [&statements](std::string_view piece) {
        piece = utils::trim(piece);
        if (!piece.empty()) statements.emplace_back(piece);
    };
    std::size_t piece_start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '{' && body[i] != '}') continue;
        add_piece(body.substr(piece_start, i - piece_start));
        statements.emplace_back(1, body[i]);
        piece_start = i + 1;
    }
    add_piece(body.substr(piece_start));
    return statements;
}

std::expected<std::optional<std::string>, std::string> expand_sum_body(
    std::span<const std::string> statements, std::string_view variable, std::int64_t value,
    std::int64_t count) {
    const auto term =
        [&](std::string_view expression) -> std::expected<std::optional<std::string>, std::string> {
        auto substituted = substitute_loop_indexes(expression, variable, value, count);
        if (!substituted) return std::unexpected(std::move(substituted.error()));
        return std::optional<std::string>(std::move(*substituted));
    };
    if (statements.empty()) return failure(only_one_statement);
    if (!remove_white_space(statements.front()).starts_with("if(")) {
        if (statements.size() != 1) return failure(only_one_statement);
        return term(statements.front());
    }

    const auto chain = read_if_chain(statements, 0, 0);
    if (!chain) return failure(if_else_format_problem);
    if (chain->next != statements.size()) return failure(only_one_statement);
    const IndexBinding binding{variable, value};
    for (const auto& branch : chain->branches) {
        if (branch.condition) {
            const auto holds = evaluate_static_condition(*branch.condition, binding);
            if (!holds) return std::unexpected(holds.error());
            if (!*holds) continue;
        }
        bool has_continue = false;
        for (const auto& statement : branch.body) {
            if (is_brace_or_if(statement))
                return failure("Nested if/else blocks are not supported inside 'sum'.");
            if (remove_white_space(statement) == "continue") has_continue = true;
        }
        if (has_continue && branch.body.size() > 1)
            return failure("'continue' must be the only statement in its 'sum' branch.");
        if (branch.body.empty()) return failure(if_else_format_problem);
        if (branch.body.size() > 1) return failure(only_one_statement);
        if (has_continue) return std::optional<std::string>();
        return term(branch.body.front());
    }
    return std::optional<std::string>();
}

std::expected<std::string, std::string> expand_sum(const SumStatement& sum, std::int64_t count) {
    const auto statements = split_sum_body(sum.body);
    if (statements.empty()) return failure("No expression found for 'sum' statement.");
    std::string expansion = "(";
    bool any_term = false;
    for (std::int64_t index = 0; index < count; ++index) {
        auto term = expand_sum_body(statements, sum.variable, index, count);
        if (!term) return std::unexpected(std::move(term.error()));
        const std::optional<std::string>& text = *term;
        if (!text) continue;
        if (any_term) expansion += " + ";
        expansion += '(';
        expansion += *text;
        expansion += ')';
        any_term = true;
    }
    if (!any_term) return std::string("(0)");
    expansion += ')';
    return expansion;
}

std::expected<bool, std::string> evaluate_static_condition(std::string_view condition, IndexBinding binding) {
    const std::string compact = remove_white_space(condition);
    for (const std::string_view part : split_outside_parentheses(compact, "||")) {
        bool all = true;
        for (const std::string_view operand : split_outside_parentheses(part, "&&")) {
            const auto holds = evaluate_comparison(operand, compact, binding);
            if (!holds) return holds;
            if (!*holds) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

std::expected<std::string, std::string> substitute_loop_indexes(std::string_view text,
                                                                std::string_view variable, std::int64_t value,
                                                                std::int64_t count) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find('[', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        const std::size_t close = text.find(']', open + 1);
        if (close == std::string_view::npos) return failure("Missing closing bracket for indexed component.");
        const std::string index = remove_white_space(text.substr(open + 1, close - open - 1));
        if (index.find(variable) == std::string::npos) {
            out.append(text.substr(pos, close + 1 - pos));
        } else {
            const auto evaluated = evaluate_index_expression(index, variable, value);
            if (!evaluated) return std::unexpected(evaluated.error());
            if (*evaluated < 0 || *evaluated >= count)
                return std::unexpected(fmt::format("Indexed component '[{}]' is out of bounds.", *evaluated));
            out.append(text.substr(pos, open + 1 - pos));
            out.append(std::to_string(*evaluated));
            out.push_back(']');
        }
        pos = close + 1;
    }
}

}  // namespace arborix::model
