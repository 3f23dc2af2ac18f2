/*
 * Puts the statements of an initial section into an order in which they can run, and finds which
 * initial blocks the geometry depends on. The first part works on text lines before blocks exist:
 * it sorts lines into declarations, initialization statements and the rest, and keeps each line's
 * source number for later messages. The second part works on a built model: it renders each
 * initial block back to text, collects the symbols it reads and writes, and follows reads back to
 * their writers. The conditions of a chosen set of blocks can then be checked, nested blocks
 * included.
 */
#include "core/model/build/geometry_initialization.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/model/block/if_then_else_block.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model/expression/expression_parser.hpp"
#include "core/model/model.hpp"
#include "core/model/statements/component_declarations.hpp"
#include "core/model/statements/dependency_order.hpp"
#include "core/model/statements/statement_parser.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/text_utilities.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

bool is_area_or_volume(std::string_view property) { return property == "area" || property == "volume"; }

// What one initial block reads and writes, from its own model text.
struct BlockSymbols {
    DependencySymbols reads;
    DependencySymbols writes;
};

// The reads and writes of all statements in the block are united, so a branch or loop counts as
// one unit with everything nested in it. The line numbers are positions in the block's own
// rendered text, not in the model's source.
BlockSymbols block_symbols(const Model& model, const Block& block) {
    const std::vector<std::string> text = block.to_model_text();
    NumberedLines lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) lines.push_back({i, text[i]});
    BlockSymbols symbols;
    for (DependencyStatement& statement : collect_dependency_symbols(model, lines)) {
        symbols.reads.merge(statement.reads);
        symbols.writes.merge(statement.writes);
    }
    return symbols;
}

bool writes_geometry(const BlockSymbols& symbols) {
    return std::any_of(symbols.writes.begin(), symbols.writes.end(), [](const DependencySymbol& symbol) {
        return split_geometry_reference(symbol).has_value();
    });
}

}  // namespace

// The result holds the declarations first, then the initialization statements in dependency order,
// then all other statements in text order. Block comments are gone from it, while line comments
// stay.
NumberedLines reorder_initial_statements(std::span<const NumberedLine> lines, LineErrors& errors,
                                         std::size_t for_expansion_limit) {
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const NumberedLine& line : lines) texts.push_back(line.text);
    // The error is recorded against the source line and the work goes on with what the comment
    // stripping leaves.
    if (const auto opened = unterminated_block_comment(texts))
        add_line_error(errors, lines[*opened].number, unterminated_block_comment_message);
    std::vector<std::string> kept = strip_block_comments(texts);

    // The declarations go into a scratch model, only so that the analysis
    // knows the declared names and families; its messages are the statement
    // parser's to report.
    Model declared("initial dependency symbols");
    NumberedLines output;
    output.reserve(lines.size());
    // The statements as the analysis reads them (no comments at all), and the
    // working line each comes from.
    NumberedLines statements;
    std::vector<std::size_t> statement_origins;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (parse_declaration_head(kept[i])) {
            (void)parse_component_declaration(declared, utils::trim(strip_line_comment(kept[i])));
            output.push_back({lines[i].number, std::move(kept[i])});
            continue;
        }
        statements.push_back({lines[i].number, std::string(strip_line_comment(kept[i]))});
        statement_origins.push_back(i);
    }

    std::vector<DependencyStatement> records =
        collect_dependency_symbols(declared, statements, for_expansion_limit);
    // Each record covers the next statement lines, in text order.
    std::vector<std::size_t> first_line(records.size());
    std::vector<std::size_t> line_count(records.size());
    std::vector<std::size_t> initial;
    std::vector<std::size_t> others;
    std::size_t covered = 0;
    for (std::size_t r = 0; r < records.size(); ++r) {
        // Running totals turn record lengths into start positions: records of 1, 3 and 1 lines
        // start at 0, 1 and 4.
        first_line[r] = covered;
        line_count[r] = records[r].lines.size();
        covered += line_count[r];
        (records[r].is_initialization ? initial : others).push_back(r);
    }

    std::vector<DependencyStatement> initial_records;
    initial_records.reserve(initial.size());
    // Moving empties the record, so its line count had to be taken in the loop above.
    for (const std::size_t r : initial) initial_records.push_back(std::move(records[r]));
    const std::vector<std::size_t> order = initialization_statement_order(initial_records, errors);

    const auto append_record = [&](std::size_t r) {
        // A record moves as a whole, so the lines of a multi-line statement stay together. The
        // text is moved out of `kept`, so each record may be appended only once. The last bound
        // stops the copy should the records cover more lines than there are statements.
        for (std::size_t k = first_line[r]; k < first_line[r] + line_count[r] && k < statement_origins.size();
             ++k) {
            const std::size_t i = statement_origins[k];
            output.push_back({lines[i].number, std::move(kept[i])});
        }
    };
    // The order holds positions among the initialization statements, not among all records. With
    // initial = {0, 2, 3}, an order of 1, 0, 2 appends records 2, 0 and 3.
    for (const std::size_t t : order) append_record(initial[t]);
    for (const std::size_t r : others) append_record(r);
    return output;
}

std::set<std::size_t> geometry_initialization_set(const Model& model) {
    const std::size_t n = model.initial_blocks.size();
    std::vector<BlockSymbols> symbols;
    symbols.reserve(n);
    for (const auto& block : model.initial_blocks) symbols.push_back(block_symbols(model, *block));

    // Writers of each symbol, and of any geometry property of each object.
    std::map<DependencySymbol, std::vector<std::size_t>> writers;
    std::map<std::string, std::vector<std::size_t>, std::less<>> object_writers;
    for (std::size_t j = 0; j < n; ++j) {
        for (const DependencySymbol& symbol : symbols[j].writes) {
            writers[symbol].push_back(j);
            if (const auto parts = split_geometry_reference(symbol)) {
                auto& list = object_writers[std::string(parts->object)];
                // Blocks are visited in rising order, so comparing with the last entry is enough
                // to list a block once when it writes several properties of one object.
                if (list.empty() || list.back() != j) list.push_back(j);
            }
        }
    }

    // The least set that holds every geometry writer and every block that
    // writes what a member reads: a search from the geometry writers.
    std::set<std::size_t> members;
    std::vector<std::size_t> to_visit;
    // A block is queued only when it is new to the set, so blocks that read each other's results
    // cannot keep the search going.
    const auto add = [&](std::size_t j) {
        if (members.insert(j).second) to_visit.push_back(j);
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (writes_geometry(symbols[i])) add(i);
    }
    while (!to_visit.empty()) {
        const std::size_t i = to_visit.back();
        to_visit.pop_back();
        // If block 0 writes k and block 1 writes a radius from k, the search starts at 1 and its
        // read of k brings in 0. The position of a writer plays no part: one that comes after its
        // reader is added too.
        for (const DependencySymbol& read : symbols[i].reads) {
            if (const auto found = writers.find(read); found != writers.end()) {
                for (const std::size_t j : found->second) add(j);
            }
            const auto parts = split_geometry_reference(read);
            if (parts && is_area_or_volume(parts->property)) {
                if (const auto found = object_writers.find(parts->object); found != object_writers.end()) {
                    for (const std::size_t j : found->second) add(j);
                }
            }
        }
    }
    return members;
}

// Checks the block's own condition first and then its nested blocks, so the outermost faulty
// condition is the one reported. Only the first failure is returned.
std::expected<void, std::string> parse_geometry_initialization_condition(const Model& model,
                                                                         const Block& block) {
    const ConditionNode* condition = nullptr;
    std::vector<const Block*> children;
    if (const auto* branch = block_cast<IfThenElseBlock>(&block)) {
        condition = &branch->condition();
        for (const auto& child : branch->then_blocks()) children.push_back(child.get());
        for (const auto& child : branch->else_blocks()) children.push_back(child.get());
    } else if (const auto* loop = block_cast<WhileBlock>(&block)) {
        condition = &loop->condition();
        for (const auto& child : loop->body()) children.push_back(child.get());
    } else {
        // A block without a condition passes, which also ends the recursion.
        return {};
    }

    const std::string text = condition->to_model_text();
    // Parsed against the model itself: a condition reads the model's
    // components, and what it reads is what is checked.
    ExpressionParser parser(&model.registry());
    // The condition is made the test of an inline if so that the expression parser can read it: x
    // > 1 is parsed as if(x > 1;1;0). The 1 and 0 only complete the form; the value is not used.
    const auto tree = parser.parse_expression(fmt::format("if({};1;0)", text));
    if (!tree) return std::unexpected(fmt::format("Invalid geometry initialization condition: {}", text));
    // A value here is the reason for a refusal, and an empty result means the condition is
    // accepted.
    if (auto refusal = validate_initial_rhs(model, *tree))
        return std::unexpected(fmt::format("Geometry initialization condition '{}': {}", text, *refusal));

    for (const Block* child : children) {
        if (auto checked = parse_geometry_initialization_condition(model, *child); !checked) return checked;
    }
    return {};
}

std::optional<std::pair<std::size_t, std::string>> check_geometry_initialization_conditions(
    const Model& model, const std::set<std::size_t>& blocks) {
    // The set runs in rising order, so the failure returned belongs to the lowest block position,
    // paired with its message. Positions past the end of the model's list are skipped.
    for (const std::size_t i : blocks) {
        if (i >= model.initial_blocks.size()) continue;
        if (auto checked = parse_geometry_initialization_condition(model, *model.initial_blocks[i]); !checked)
            return std::pair{i, std::move(checked.error())};
    }
    return std::nullopt;
}

}  // namespace arborix::model
