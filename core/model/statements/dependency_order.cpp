#include "core/model/statements/dependency_order.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <map>
#include <queue>

#include "core/model/expression/expression_parser.hpp"
#include "core/model/model.hpp"
#include "core/model/statements/statement_parser.hpp"
#include "core/model/text/block_readers.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/equations.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/patterns.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/model/text/text_utilities.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

constexpr std::string_view geometry_marker = ".geom.";

bool is_area_or_volume(std::string_view property) { return property == "area" || property == "volume"; }

void add_all(DependencySymbols& to, const DependencySymbols& from) { to.insert(from.begin(), from.end()); }

// Reads and writes of statements run in order: a symbol read after the
// sequence wrote it is not read from outside.
SequenceSummary sequence_of(std::span<const DependencyStatement> statements) {
    SequenceSummary summary;
    for (const DependencyStatement& statement : statements) {
        for (const DependencySymbol& symbol : statement.reads) {
            if (!summary.writes.contains(symbol)) summary.reads.insert(symbol);
        }
        add_all(summary.writes, statement.writes);
    }
    return summary;
}

// A body counts as initialisation when some statement of it initialises and
// no line of it is an equation of another phase.
bool body_initializes(std::span<const DependencyStatement> statements) {
    const bool any =
        std::any_of(statements.begin(), statements.end(),
                    [](const DependencyStatement& statement) { return statement.is_initialization; });
    if (!any) return false;
    for (const DependencyStatement& statement : statements) {
        for (const NumberedLine& line : statement.lines) {
            if (is_non_initial_equation(line.text)) return false;
        }
    }
    return true;
}

// What a statement condition reads (an if or while condition).
DependencySymbols condition_dependencies(const Model& model, std::string_view condition) {
    return expression_dependencies(model, fmt::format("if({}; 1; 0)", condition), false);
}

NumberedLines slice(std::span<const NumberedLine> lines, std::size_t from, std::size_t to) {
    return {lines.begin() + static_cast<std::ptrdiff_t>(from),
            lines.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Where the statement that begins at line i ends: the statement parser joins
// an equation whose right-hand side goes on (unclosed parentheses or braces, a
// sum header waiting for its body) with the lines after it, so those lines are
// one statement here too and are never moved apart. `joined` receives the
// text of such an equation, as the parser joins it.
std::size_t equation_end(std::span<const NumberedLine> lines, std::size_t i, std::string& joined) {
    const std::string_view first = utils::trim(strip_line_comment(lines[i].text));
    if (declaration_keyword(first)) return i + 1;
    auto equation = EquationContinuation::start(first);
    if (!equation || !equation->unfinished()) return i + 1;
    std::size_t end = i + 1;
    while (equation->unfinished() && end < lines.size()) {
        const std::string_view piece = utils::trim(strip_line_comment(lines[end++].text));
        if (!piece.empty()) equation->append(piece);
    }
    joined = equation->take_text();
    return end;
}

// A statement of one line, or of an equation joined from `lines`.
DependencyStatement equation_statement(const Model& model, std::span<const NumberedLine> lines,
                                       std::string_view joined) {
    DependencyStatement statement;
    statement.lines.assign(lines.begin(), lines.end());
    const auto sides = split_equation(lines.size() == 1 ? strip_line_comment(lines.front().text) : joined);
    if (!sides) return statement;

    std::optional<DependencySymbol> written_value;
    if (const auto left = substitute_indexed_references(model.indexed_families, sides->left)) {
        LeftHandSide target = classify_left_hand_side(*left);
        switch (target.kind) {
            case LeftHandSideKind::PlainName: {
                // x = ... on an implicit variable is a residual, not an assignment.
                const Component* component = model.get_component(target.name);
                if (component == nullptr || component->kind() != ComponentKind::ImplicitVariable)
                    written_value = DependencySymbol::value(std::move(target.name));
                break;
            }
            case LeftHandSideKind::InitialOf:
                written_value = DependencySymbol::value(std::move(target.name));
                statement.is_initialization = true;
                break;
            case LeftHandSideKind::DerivativeOf:
                statement.writes.insert(DependencySymbol::derivative(std::move(target.name)));
                break;
            case LeftHandSideKind::ResidualOf:
            case LeftHandSideKind::NotAName:
                break;
        }
    }
    statement.reads = expression_dependencies(model, sides->right, statement.is_initialization);
    if (written_value) {
        // An initial equation of a geometry property may read the property
        // itself (its value from the scene); any other self-read is the
        // statement's own business.
        if (!statement.is_initialization || written_value->name.find(geometry_marker) == std::string::npos)
            statement.reads.erase(*written_value);
        statement.writes.insert(std::move(*written_value));
    }
    return statement;
}

// The body of a for over a family of the model, expanded as the parser expands
// it, with its lines taken from the budget of the whole collection; none when
// the header is not such a loop or the expansion fails (the parser reports
// why), and the body is then read as written.
std::optional<NumberedLines> expanded_for_body(const Model& model, const NumberedLine& header,
                                               std::span<const NumberedLine> body,
                                               ForExpansionBudget& budget) {
    const auto match = patterns::indexed_for_header().find(header.text);
    if (!match) return std::nullopt;
    const std::string_view family = match->group_or_empty(2);
    if (!model.indexed_families.contains(family)) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(body.size());
    for (const NumberedLine& line : body) texts.push_back(line.text);
    auto expanded =
        expand_indexed_for_lines(model.indexed_families, match->group_or_empty(1), family, texts, budget);
    if (!expanded) return std::nullopt;
    NumberedLines lines;
    lines.reserve(expanded->lines.size());
    for (std::string& text : expanded->lines) lines.push_back({header.number, std::move(text)});
    return lines;
}

std::vector<DependencyStatement> collect_statements(const Model& model, std::span<const NumberedLine> lines,
                                                    std::size_t depth, ForExpansionBudget& budget);

// `depth`: how many block bodies enclose the block's header.
DependencyStatement loop_statement(const Model& model, std::span<const NumberedLine> lines,
                                   std::size_t header, const NumberedBracedBlock& block, std::size_t depth,
                                   ForExpansionBudget& budget) {
    const auto expanded = expanded_for_body(model, lines[header], block.body, budget);
    const std::vector<DependencyStatement> body = collect_statements(
        model, expanded ? std::span<const NumberedLine>(*expanded) : block.body, depth + 1, budget);
    SequenceSummary summary = sequence_of(body);

    const std::string compact = remove_white_space(lines[header].text);
    if (const auto condition = patterns::while_header().find(compact))
        add_all(summary.reads, condition_dependencies(model, condition->group_or_empty(1)));
    if (compact.starts_with("while")) {
        // A loop reads the derivatives it writes (the next pass sees the last one).
        for (const DependencySymbol& symbol : summary.writes) {
            if (symbol.kind == DependencySymbolKind::Derivative) summary.reads.insert(symbol);
        }
    }
    DependencyStatement statement;
    statement.lines = slice(lines, header, block.next);
    statement.reads = std::move(summary.reads);
    statement.writes = std::move(summary.writes);
    statement.is_initialization = body_initializes(body);
    return statement;
}

DependencyStatement if_statement(const Model& model, std::span<const NumberedLine> lines, std::size_t header,
                                 const NumberedIfChain& chain, std::size_t depth,
                                 ForExpansionBudget& budget) {
    DependencyStatement statement;
    std::optional<DependencySymbols> definite;
    bool initializes = true;
    for (const NumberedIfBranch& branch : chain.branches) {
        if (branch.condition) add_all(statement.reads, condition_dependencies(model, *branch.condition));
        const std::vector<DependencyStatement> body =
            collect_statements(model, branch.body, depth + 1, budget);
        SequenceSummary summary = sequence_of(body);
        add_all(statement.reads, summary.reads);
        add_all(statement.writes, summary.writes);
        if (!definite) {
            definite = summary.writes;
        } else {
            std::erase_if(*definite, [&summary](const DependencySymbol& symbol) {
                return !summary.writes.contains(symbol);
            });
        }
        initializes = initializes && body_initializes(body);
    }
    // Without an unconditional else some path assigns nothing.
    if (chain.branches.empty() || chain.branches.back().condition) definite.reset();
    for (const DependencySymbol& symbol : statement.writes) {
        if ((!definite || !definite->contains(symbol)) && !statement.reads.contains(symbol))
            statement.pass_through.insert(symbol);
    }
    add_all(statement.reads, statement.pass_through);
    statement.lines = slice(lines, header, chain.next);
    statement.is_initialization = initializes && !chain.branches.empty();
    return statement;
}

// The statements of lines that `depth` block bodies enclose. Blocks are
// recognised only where the statement parser accepts their bodies, so hostile
// nesting is read line by line instead of exhausting the stack (the parser
// reports it).
std::vector<DependencyStatement> collect_statements(const Model& model, std::span<const NumberedLine> lines,
                                                    std::size_t depth, ForExpansionBudget& budget) {
    const bool blocks = depth < kMaxStatementNesting;
    std::vector<DependencyStatement> statements;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (const auto chain = blocks ? read_numbered_if_chain(lines, i) : std::nullopt) {
            statements.push_back(if_statement(model, lines, i, *chain, depth, budget));
            i = chain->next;
            continue;
        }
        // A loop header, "for i in leaves" or "while (c)", followed by its braced block.
        const std::string_view header = utils::trim(lines[i].text);
        if (blocks && (starts_with_keyword(header, "for") || starts_with_keyword(header, "while"))) {
            if (const auto block = read_numbered_braced_block(lines, i + 1)) {
                statements.push_back(loop_statement(model, lines, i, *block, depth, budget));
                i = block->next;
                continue;
            }
        }
        std::string joined;
        const std::size_t end = equation_end(lines, i, joined);
        statements.push_back(equation_statement(model, lines.subspan(i, end - i), joined));
        i = end;
    }
    return statements;
}

// The writers of every symbol, in ascending statement order.
using WriterTable = std::map<DependencySymbol, std::vector<std::size_t>>;

// The writer of `symbol` nearest before statement t, if any.
std::optional<std::size_t> nearest_before(const std::vector<std::size_t>& writers, std::size_t t) {
    const auto it = std::lower_bound(writers.begin(), writers.end(), t);
    if (it == writers.begin()) return std::nullopt;
    return *std::prev(it);
}

// The statement that produces what statement t reads as `symbol`.
std::size_t producer(const std::vector<std::size_t>& writers, std::size_t t, bool initialization_elsewhere) {
    if (initialization_elsewhere) return writers.back();
    if (const auto before = nearest_before(writers, t)) return *before;
    const auto after = std::upper_bound(writers.begin(), writers.end(), t);
    if (after != writers.end()) return *after;
    return writers.front();
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

// Reports a structured initialisation block that writes an object's geometry
// and reads the object's area or volume: those are measured on the scene only
// when the geometry has been committed, after the block.
void report_geometry_hazard(const DependencyStatement& statement, LineErrors& errors) {
    for (const NumberedLine& line : statement.lines) {
        const auto sides = split_equation(line.text);
        const std::string_view text = sides ? sides->right : std::string_view(line.text);
        for (std::string& identifier : extract_identifiers(text)) {
            const DependencySymbol read = DependencySymbol::value(std::move(identifier));
            const auto parts = split_geometry_reference(read);
            if (!parts || !is_area_or_volume(parts->property)) continue;
            const bool conflict = std::any_of(
                statement.writes.begin(), statement.writes.end(), [&](const DependencySymbol& written) {
                    if (written == read) return true;
                    const auto written_parts = split_geometry_reference(written);
                    return written_parts && written_parts->object == parts->object;
                });
            if (conflict)
                errors[statement.lines.front().number] = fmt::format(
                    "Geometry initialization inside a structured block requires a scene commit before reading {}. Separate the geometry writer and consumer into distinct statements.",
                    read.name);
        }
    }
}

}  // namespace

std::string DependencySymbol::text() const {
    return kind == DependencySymbolKind::Derivative ? derivative_symbol_text(name) : name;
}

std::optional<GeometrySymbolParts> split_geometry_reference(const DependencySymbol& symbol) {
    if (symbol.kind != DependencySymbolKind::Value) return std::nullopt;
    const std::size_t marker = symbol.name.rfind(geometry_marker);
    if (marker == std::string::npos) return std::nullopt;
    const std::string_view name = symbol.name;
    return GeometrySymbolParts{name.substr(0, marker), name.substr(marker + geometry_marker.size())};
}

DependencySymbols expression_dependencies(const Model& model, std::string_view text, bool initialization) {
    const auto resolved = substitute_indexed_references(model.indexed_families, text);
    const std::string_view expression = resolved ? std::string_view(*resolved) : text;
    DependencySymbols symbols;
    ExpressionParser parser(&model.registry());
    if (const auto tree = parser.parse_expression(expression)) {
        for (std::string& name : tree->dependencies(!initialization)) {
            if (const auto target = derivative_symbol_target(name))
                symbols.insert(DependencySymbol::derivative(std::string(*target)));
            else
                symbols.insert(DependencySymbol::value(std::move(name)));
        }
        return symbols;
    }
    for (std::string& identifier : extract_identifiers(expression)) {
        symbols.insert(DependencySymbol::value(std::move(identifier)));
    }
    for (const std::string_view name : derivative_references(expression)) {
        symbols.insert(DependencySymbol::derivative(std::string(name)));
    }
    return symbols;
}

std::vector<DependencyStatement> collect_dependency_symbols(const Model& model,
                                                            std::span<const NumberedLine> lines,
                                                            std::size_t for_expansion_limit) {
    ForExpansionBudget budget(for_expansion_limit);
    return collect_statements(model, lines, 0, budget);
}

SequenceSummary summarize_statement_sequence(std::span<const DependencyStatement> statements) {
    return sequence_of(statements);
}

std::vector<std::size_t> initialization_statement_order(std::span<const DependencyStatement> statements,
                                                        LineErrors& errors) {
    const std::size_t n = statements.size();
    const auto first_line = [&statements](std::size_t t) {
        return statements[t].lines.empty() ? std::size_t{0} : statements[t].lines.front().number;
    };

    for (const DependencyStatement& statement : statements) {
        if (statement.is_initialization && statement.lines.size() > 1)
            report_geometry_hazard(statement, errors);
    }

    WriterTable writers;
    for (std::size_t t = 0; t < n; ++t) {
        for (const DependencySymbol& symbol : statements[t].writes) writers[symbol].push_back(t);
    }
    // The geometry symbols written, by object.
    std::map<std::string_view, std::vector<const std::vector<std::size_t>*>, std::less<>> geometry_writers;
    for (const auto& [symbol, indices] : writers) {
        if (const auto parts = split_geometry_reference(symbol))
            geometry_writers[parts->object].push_back(&indices);
    }

    // Duplicate initial assignments by one-line statements.
    for (const auto& [symbol, indices] : writers) {
        std::optional<std::size_t> first;
        for (const std::size_t t : indices) {
            if (!statements[t].is_initialization || statements[t].lines.size() != 1) continue;
            if (!first) {
                first = t;
                continue;
            }
            errors[first_line(t)] =
                fmt::format("Duplicate initial assignment for '{}' (first assigned on source line {}).",
                            symbol.text(), first_line(*first));
        }
    }

    // Prerequisites: the statements each one must follow.
    std::vector<std::vector<std::size_t>> required(n);
    std::vector<std::vector<const DependencySymbol*>> missing(n);
    for (std::size_t t = 0; t < n; ++t) {
        const DependencyStatement& statement = statements[t];
        std::vector<std::size_t>& needs = required[t];
        for (const DependencySymbol& read : statement.reads) {
            const auto geometry = statement.is_initialization ? split_geometry_reference(read) : std::nullopt;
            if (geometry) {
                // Geometry is initialised as a whole before it is read: every
                // writer of the property, and of any property of the object
                // for its area or volume.
                if (statement.pass_through.contains(read)) continue;
                if (is_area_or_volume(geometry->property)) {
                    if (const auto found = geometry_writers.find(geometry->object);
                        found != geometry_writers.end()) {
                        for (const auto* indices : found->second)
                            needs.insert(needs.end(), indices->begin(), indices->end());
                    }
                } else if (const auto found = writers.find(read); found != writers.end()) {
                    needs.insert(needs.end(), found->second.begin(), found->second.end());
                }
                continue;
            }
            const auto found = writers.find(read);
            if (found == writers.end()) {
                if (read.kind == DependencySymbolKind::Derivative) missing[t].push_back(&read);
                continue;
            }
            const bool initialization_elsewhere =
                statement.is_initialization && !statement.writes.contains(read);
            // What a statement reads of its own writes (a while loop's
            // derivatives, an if chain's pass-through values) it produces
            // itself: it never waits for itself.
            const std::size_t source = producer(found->second, t, initialization_elsewhere);
            if (source != t) needs.push_back(source);
        }
        // Repeated writers of one symbol keep their order.
        for (const DependencySymbol& written : statement.writes) {
            if (const auto before = nearest_before(writers.find(written)->second, t))
                needs.push_back(*before);
        }
        std::sort(needs.begin(), needs.end());
        needs.erase(std::unique(needs.begin(), needs.end()), needs.end());
    }

    // Kahn's algorithm, always placing the lowest-numbered statement that is
    // ready. A statement that requires itself never becomes ready.
    std::vector<std::size_t> waiting(n);
    std::vector<std::vector<std::size_t>> dependents(n);
    for (std::size_t t = 0; t < n; ++t) {
        waiting[t] = required[t].size();
        for (const std::size_t s : required[t]) dependents[s].push_back(t);
    }
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t t = 0; t < n; ++t) {
        if (waiting[t] == 0 && missing[t].empty()) ready.push(t);
    }
    std::vector<bool> placed(n, false);
    std::vector<std::size_t> order;
    order.reserve(n);
    while (!ready.empty()) {
        const std::size_t t = ready.top();
        ready.pop();
        placed[t] = true;
        order.push_back(t);
        for (const std::size_t dependent : dependents[t]) {
            if (--waiting[dependent] == 0 && missing[dependent].empty()) ready.push(dependent);
        }
    }

    for (std::size_t t = 0; t < n; ++t) {
        if (placed[t]) continue;
        const DependencyStatement& statement = statements[t];
        std::vector<std::string> causes;
        if (!missing[t].empty()) {
            for (const DependencySymbol* symbol : missing[t])
                causes.push_back(fmt::format("{} (no available producer)", symbol->text()));
        } else {
            for (const DependencySymbol& read : statement.reads) {
                if (statement.is_initialization || read.kind == DependencySymbolKind::Derivative)
                    causes.push_back(
                        fmt::format("{} (dependency cycle or unresolved prerequisite)", read.text()));
            }
        }
        std::sort(causes.begin(), causes.end());
        if (!causes.empty())
            errors[first_line(t)] = fmt::format(
                "Unresolved initialization/derivative dependencies (cycle or missing prerequisite): {}.",
                join(causes, ", "));
        order.push_back(t);
    }
    return order;
}

NumberedLines order_initialization_statements(std::vector<DependencyStatement> statements,
                                              LineErrors& errors) {
    NumberedLines output;
    for (const std::size_t t : initialization_statement_order(statements, errors)) {
        for (NumberedLine& line : statements[t].lines) output.push_back(std::move(line));
    }
    return output;
}

NumberedLines order_expanded_statements(const Model& declarations, std::span<const NumberedLine> statements,
                                        LineErrors& errors, std::size_t for_expansion_limit) {
    std::vector<DependencyStatement> initialization;
    std::vector<DependencyStatement> others;
    for (DependencyStatement& statement :
         collect_dependency_symbols(declarations, statements, for_expansion_limit))
        (statement.is_initialization ? initialization : others).push_back(std::move(statement));
    NumberedLines ordered = order_initialization_statements(std::move(initialization), errors);
    NumberedLines rest = order_initialization_statements(std::move(others), errors);
    ordered.insert(ordered.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return ordered;
}

}  // namespace arborix::model
