/*
 * Reads model text statement by statement and builds the blocks that initialise and evaluate the
 * model. The loop in run() hands each statement to a declaration, block or equation routine and
 * then resumes the reader where that routine stopped. They share one StatementParseState, which
 * holds the open equation blocks, the finished block lists, the errors and the scopes of defined
 * and assigned names. An equation has its text rewritten first, then its target checked, and only
 * then is it parsed and added to a block. parse_nested_statements runs the same loop over a body,
 * with scopes chained to the enclosing ones.
 */
#include "core/model/statements/statement_parser.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "core/model/component/geometry_component.hpp"
#include "core/model/expression/expression_parser.hpp"
#include "core/model/expression/function_node.hpp"
#include "core/model/model.hpp"
#include "core/model/statements/component_declarations.hpp"
#include "core/model/statements/statement_parse_state.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/equations.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/sum_statements.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/utils/error_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

using detail::StatementParseContext;
using detail::StatementParseState;

// The order is free, since is_declaration only asks whether one of them fits. A declaration
// keyword missing here would let its statement fall through to the later tests in run().
constexpr std::array<std::string_view, 7> declaration_keywords{
    "indepvar", "const", "param", "inputvar", "algvar", "dervar", "implvar",
};

// Area and volume are the read-only properties. A component that is not geometry answers false
// too, so check_target tests the kind separately before it chooses the read-only message.
bool is_writable_geometry(const Component& component) {
    const auto* geometry = component_cast<GeometryComponent>(&component);
    return geometry != nullptr && geometry->property() != GeometryProperty::Area &&
           geometry->property() != GeometryProperty::Volume;
}

// Kinds whose value is given by their declaration.
bool holds_value_by_declaration(ComponentKind kind) {
    // Names of these kinds count as assigned from their declaration on. The other declared kinds
    // are only defined by it and still need an equation to hold a value.
    return kind == ComponentKind::Parameter || kind == ComponentKind::Constant ||
           kind == ComponentKind::IndependentVariable || kind == ComponentKind::InputVariable;
}

// Whether an equation of this form may write the target; the message when not.
std::optional<std::string> check_target(LeftHandSideKind form, const Component& target,
                                        std::string_view name) {
    const ComponentKind kind = target.kind();
    // Tested before the form is looked at, so initial() or deriv() of a light property gets this
    // message as well.
    if (kind == ComponentKind::LightComponent || kind == ComponentKind::SceneLightComponent)
        return fmt::format("Light property '{}' is read-only.", name);
    const bool geometry = kind == ComponentKind::GeometryComponent;
    const bool writable_geometry = geometry && is_writable_geometry(target);
    switch (form) {
        // A read-only geometry property is caught first to get its own message; a writable one
        // passes as if it were a variable.
        case LeftHandSideKind::PlainName:
            if (geometry && !writable_geometry)
                return fmt::format("Geometry property '{}' is read-only.", name);
            if (kind == ComponentKind::AlgebraicVariable || kind == ComponentKind::ImplicitVariable ||
                writable_geometry)
                return std::nullopt;
            return "Only algebraic or implicit variables are allowed as left hand side components.";
        case LeftHandSideKind::InitialOf:
            if (geometry && !writable_geometry)
                return fmt::format("Geometry property '{}' is read-only.", name);
            if (kind == ComponentKind::Parameter || kind == ComponentKind::DerivedVariable ||
                kind == ComponentKind::ImplicitVariable || writable_geometry)
                return std::nullopt;
            return "Only parameters, derived variables, or implicit variables are allowed as left hand side initial components.";
        // deriv() and residual() each accept a single kind, so geometry needs no case of its own
        // here and gets the general message.
        case LeftHandSideKind::DerivativeOf:
            if (kind == ComponentKind::DerivedVariable) return std::nullopt;
            return "Only derived variables are allowed as left hand side deriv() components.";
        case LeftHandSideKind::ResidualOf:
            if (kind == ComponentKind::ImplicitVariable) return std::nullopt;
            return "Only implicit variables are allowed as left hand side residual() components.";
        // parse_equation returns before it calls this function for NotAName; the case keeps the
        // switch complete.
        case LeftHandSideKind::NotAName:
            break;
    }
    return "Invalid left hand side in equation.";
}

// The right-hand side with every sum expanded into its terms.
std::expected<std::string, std::string> expand_sums(const Model& model, std::string_view text) {
    // `copied` marks how much of the source text is already in `out`. For "1 + sum ... + y" the
    // loop appends "1 + " and the terms, moves `copied` to the end of the sum, and the tail " + y"
    // follows after the loop.
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (const auto position = find_sum_keyword(text, from)) {
        auto sum = parse_sum_statement(text, *position);
        if (!sum) return std::unexpected(std::move(sum.error()));
        const auto family = model.indexed_families.find(sum->family);
        if (family == model.indexed_families.end())
            return std::unexpected(fmt::format("Unknown indexed component family '{}'.", sum->family));
        auto terms = expand_sum(*sum, static_cast<std::int64_t>(family->second.size));
        if (!terms) return std::unexpected(std::move(terms.error()));
        out.append(text.substr(copied, *position - copied));
        out.append(*terms);
        // The scan goes on in the source text after the sum, so the terms just written are not
        // searched again here.
        copied = sum->end;
        from = sum->end;
    }
    out.append(text.substr(copied));
    return out;
}

// One equation (row 6 of the statement forms).
void parse_equation(StatementParseState& state, std::string_view statement, std::size_t line) {
    // The first step that fails reports at `line` and returns. The name sets and the component
    // flags change only after add_equation has succeeded, so a refused equation does not make its
    // target look defined to later statements.
    Model& model = state.model();
    const auto sides = split_equation(statement);
    if (!sides) return state.error(line, "Not an equation (should contain one '=' sign).");
    if (sides->left.empty() || sides->right.empty())
        return state.error(line, "Empty left or right hand side in equation.");

    // Sums are written out before indexed references are resolved, because a sum's body refers to
    // members through the sum variable, which has no concrete index until the terms exist.
    auto right = expand_sums(model, sides->right);
    if (!right) return state.error(line, std::move(right.error()));
    const auto left = substitute_indexed_references(model.indexed_families, sides->left);
    if (!left) return state.error(line, left.error());
    right = substitute_indexed_references(model.indexed_families, *right);
    if (!right) return state.error(line, std::move(right.error()));

    const LeftHandSide target = classify_left_hand_side(*left);
    if (target.kind == LeftHandSideKind::NotAName) {
        // Compared with the exact text: "deriv()" gets this message, while "deriv( )" is also
        // NotAName but falls to the parenthesis test below.
        if (*left == "deriv()" || *left == "initial()" || *left == "residual()")
            return state.error(
                line,
                "Problem parsing equation left hand side: Not enough arguments for a single argument function.");
        if (left->find_first_of("()") != std::string::npos)
            return state.error(
                line,
                "Only initial() and deriv() functions are allowed in the left hand side of the equation.");
        return state.error(line, "Invalid left hand side in equation.");
    }
    const std::string& name = target.name;
    Component* component = model.get_component(name);
    if (component == nullptr) {
        if (target.kind == LeftHandSideKind::InitialOf)
            return state.error(line, "Unknown component in initial() function.");
        return state.error(line, fmt::format("Problem parsing equation left hand side: Unknown item ({}).",
                                             utils::shorten_value(name)));
    }
    // Checked before the right side is parsed, so a target that may not be written is reported
    // ahead of any mistake in the expression.
    if (auto refusal = check_target(target.kind, *component, name))
        return state.error(line, std::move(*refusal));

    // The parentheses keep the whole right side under the minus: z = a - b becomes "z - (a - b)",
    // where "z - a - b" would turn the sign of b. A residual(z) equation already is a residual and
    // stays as written.
    std::string expression =
        target.kind == LeftHandSideKind::PlainName && component->kind() == ComponentKind::ImplicitVariable
            ? fmt::format("{} - ({})", name, *right)
            : std::move(*right);

    ExpressionParser parser(&model.registry());
    auto tree = parser.parse_expression(expression);
    if (!tree)
        return state.error(line, "Problem parsing equation right hand side: " + parser.error_message());

    const bool initial = target.kind == LeftHandSideKind::InitialOf;
    // Has to come before add_equation, which takes over both the tree and the expression text.
    if (initial) {
        if (auto refusal = validate_initial_rhs(model, *tree)) return state.error(line, std::move(*refusal));
    }

    // Only initial() equations go to the initial phase; plain, deriv() and residual() equations
    // all gather in the compute block.
    detail::OpenEquationBlock& current = initial ? state.current_initial : state.current_compute;
    const bool plain = target.kind == LeftHandSideKind::PlainName;
    // A plain equation may read its own target even when nothing has defined it yet, which the
    // form "z - (f)" needs because z stands in its own expression. For the other forms the target
    // must already be in the defined scope. The callback holds references to locals, so it is only
    // good during this call.
    const EquationBlock::IsDefined is_defined = [&state, &name, plain](std::string_view dependency) {
        return (plain && dependency == name) || state.defined.contains(dependency);
    };
    if (auto added = current.block->add_equation(*component, std::move(expression), std::move(tree),
                                                 is_defined, model.registry());
        !added)
        return state.error(line, std::move(added.error()));

    // The block takes the line of its first accepted equation, which is the key run() sorts by.
    // Later equations join the block without moving it.
    if (!current.open) {
        current.line = line;
        current.open = true;
    }
    if (initial) {
        // check_target lets only these four kinds through for initial(), so the default case has
        // nothing to mark.
        switch (component->kind()) {
            case ComponentKind::Parameter:
                component_cast<Parameter>(component)->has_initial_equation = true;
                break;
            case ComponentKind::DerivedVariable:
                component_cast<DerivedVariable>(component)->has_initial_equation = true;
                break;
            case ComponentKind::ImplicitVariable:
                component_cast<ImplicitVariable>(component)->has_initial_equation = true;
                break;
            case ComponentKind::GeometryComponent:
                component_cast<GeometryComponent>(component)->has_initial_equation = true;
                break;
            default:
                break;
        }
    } else if (auto* geometry = component_cast<GeometryComponent>(component)) {
        // Geometry arrives here only by the plain form, since check_target refuses deriv() and
        // residual() of it.
        geometry->has_compute_equation = true;
    }

    // A deriv(x) equation defines the derivative's symbol, not x: x itself became defined by its
    // declaration, and its value is not assigned by this equation.
    const std::string assigned =
        target.kind == LeftHandSideKind::DerivativeOf ? derivative_symbol_text(name) : name;
    state.defined.insert(assigned);
    state.assigned.insert(assigned);

    // In a model with geometry every initial equation is a block of its own, so
    // that the geometry phase of initialisation can take exactly the ones it needs.
    if (initial && state.context.has_geometry) state.close_initial();
}

// One declaration (row 1).
void parse_declaration(StatementParseState& state, std::string_view statement, std::size_t line) {
    auto names = parse_component_declaration(state.model(), statement);
    if (!names) return state.error(line, std::move(names.error()));
    // The names of one declaration are of one kind. A family's names go into
    // the sets in one go: room made for all of them first (the last name is
    // the longest) keeps each set's arrays at the size they need.
    const Component* first = state.model().get_component((*names)[0]);
    // The first name stands for all of them, and indexing it relies on a successful declaration
    // giving at least one name.
    const bool assigned = first != nullptr && holds_value_by_declaration(first->kind());
    const std::size_t count = names->size();
    // An upper bound, not the exact size: for x[1] to x[10] it is 10 * 5 = 50 bytes, while the
    // names take 9 * 4 + 5 = 41.
    const std::size_t bytes = count * (*names)[count - 1].size();
    state.defined.reserve(count, bytes);
    if (assigned) state.assigned.reserve(count, bytes);
    for (const std::string& name : *names) {
        state.defined.insert(name);
        if (assigned) state.assigned.insert(name);
    }
}

bool is_declaration(std::string_view statement) {
    return std::any_of(
        declaration_keywords.begin(), declaration_keywords.end(),
        [statement](std::string_view keyword) { return starts_with_keyword(statement, keyword); });
}

// Stable, so blocks that share a line number keep the order in which they were appended to the
// list.
void sort_by_line(detail::NumberedBlocks& blocks) {
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
}

// The parse of one list of lines into `state`; the name lists of the result
// are left empty for the caller to fill.
StatementParseResult run(StatementParseState& state) {
    StatementLineReader reader(state.lines, state.first_index);
    while (auto statement = reader.next(state.errors)) {
        const std::string_view text = statement->text;
        const std::size_t line = statement->line_number;
        std::size_t next = statement->next_position;
        // The order of these tests matters. Block statements have to be recognised before the
        // search for "=", because a header or condition may contain that character and would then
        // be read as an equation.
        if (is_declaration(text)) {
            parse_declaration(state, text, line);
        } else if (remove_white_space(text) == "continue") {
            state.error(line, "'continue' is only allowed inside indexed for loops.");
        } else if (starts_with_keyword(text, "for")) {
            next = detail::parse_for_statement(state, text, line, next);
        } else if (starts_with_keyword(text, "while")) {
            next = detail::parse_while_statement(state, text, line, next);
        } else if (starts_with_keyword(text, "if")) {
            next = detail::parse_if_statement(state, text, line, statement->first_position, next);
        } else if (text.find('=') != std::string_view::npos) {
            parse_equation(state, text, line);
        } else {
            state.error(line, "Unrecognized line format.");
        }
        // Simple statements leave `next` at the reader's own position; block statements replace it
        // with the position their routine returns, so that the body is not read a second time as
        // statements of this level.
        reader.resume_at(next);
    }
    // Equation blocks still open at the last line reach the lists only by being closed, so this
    // must come before the sorting and moving below.
    state.close_both();

    sort_by_line(state.initial_list);
    sort_by_line(state.compute_list);
    StatementParseResult result;
    result.initial_lines.reserve(state.initial_list.size());
    result.initial_blocks.reserve(state.initial_list.size());
    // Lines and blocks are pushed in pairs, so that entry k of initial_lines belongs to entry k of
    // initial_blocks. Compute blocks give up their line numbers once sorted.
    for (auto& [line, block] : state.initial_list) {
        result.initial_lines.push_back(line);
        result.initial_blocks.push_back(std::move(block));
    }
    result.compute_blocks.reserve(state.compute_list.size());
    for (auto& entry : state.compute_list) result.compute_blocks.push_back(std::move(entry.second));
    result.errors = std::move(state.errors);
    return result;
}

bool holds_geometry(const Model& model) {
    const ComponentList components = model.components();
    return std::any_of(components.begin(), components.end(), [](const auto& component) {
        return component->kind() == ComponentKind::GeometryComponent;
    });
}

// The text between `prefix` and a final ")" when the text has that shape and
// the text between is not blank, trimmed.
std::optional<std::string_view> single_argument(std::string_view text, std::string_view prefix) {
    // With "deriv(" and "deriv(x)" the inner text is 8 - 6 - 1 = 1 character, "x". Only the two
    // ends are compared, so what lies between may itself contain parentheses; the component lookup
    // in parse_equation then decides whether it is a name.
    if (!text.starts_with(prefix) || !text.ends_with(')') || text.size() < prefix.size() + 1)
        return std::nullopt;
    const std::string_view inner = utils::trim(text.substr(prefix.size(), text.size() - prefix.size() - 1));
    if (inner.empty()) return std::nullopt;
    return inner;
}

}  // namespace

namespace detail {

StatementParseResult parse_nested_statements(StatementParseContext& context,
                                             std::span<const std::string> lines, std::size_t first_index,
                                             const NameScope& defined, const NameScope& assigned) {
    // `defined` and `assigned` are chained by pointer and must outlive the state. The depth in the
    // shared context is raised only while the body runs. The result carries own_names(), the names
    // of this body, where parse_statements answers all_names().
    StatementParseState state(context, lines, first_index, &defined, &assigned);
    ++context.depth;
    StatementParseResult result = run(state);
    --context.depth;
    result.defined_names = state.defined.own_names();
    result.assigned_names = state.assigned.own_names();
    return result;
}

}  // namespace detail

StatementParseResult parse_statements(Model& model, std::span<const std::string> lines,
                                      std::size_t first_index, std::span<const std::string> defined_names,
                                      std::span<const std::string> assigned_names,
                                      std::size_t for_expansion_limit, NameLists name_lists) {
    // Whether the model has geometry is asked once, before the first line, and the answer holds
    // for nested bodies too because they share this context. So does the budget for expanded for
    // lines.
    StatementParseContext context{model, holds_geometry(model), 0, ForExpansionBudget(for_expansion_limit)};
    // Declared before the state, which keeps pointers to both scopes, so that they are destroyed
    // after it.
    const NameScope defined(defined_names);
    const NameScope assigned(assigned_names);
    StatementParseState state(context, lines, first_index, &defined, &assigned);
    StatementParseResult result = run(state);
    if (name_lists == NameLists::Answer) {
        result.defined_names = state.defined.all_names();
        result.assigned_names = state.assigned.all_names();
    }
    return result;
}

LeftHandSide classify_left_hand_side(std::string_view text) {
    // The three call forms come before the parenthesis test, which would otherwise refuse them. A
    // call with a blank argument, such as "initial( )", matches none of them and ends as NotAName.
    if (const auto name = single_argument(text, "initial("))
        return {LeftHandSideKind::InitialOf, std::string(*name)};
    if (const auto name = single_argument(text, "deriv("))
        return {LeftHandSideKind::DerivativeOf, std::string(*name)};
    if (const auto name = single_argument(text, "residual("))
        return {LeftHandSideKind::ResidualOf, std::string(*name)};
    if (text.find_first_of("()") != std::string_view::npos) return {LeftHandSideKind::NotAName, {}};
    const std::string_view name = utils::trim(text);
    if (name.empty()) return {LeftHandSideKind::NotAName, {}};
    return {LeftHandSideKind::PlainName, std::string(name)};
}

// What an initial() equation's right-hand side may read: parameters, constants,
// geometry, and a derived variable only as the argument of initial().
std::optional<std::string> validate_initial_rhs(const Model& model, const ExpressionNode& tree) {
    static constexpr std::string_view only_initial_values =
        "Only parameters, constants, geometry and initials of derived variables are allowed in initial() equation right hand side.";
    static constexpr std::string_view only_initials_of =
        "Only initials of derived variables and parameters are allowed in initial() equation right hand side.";
    // The argument of the last initial() call, which the reference after it may read.
    std::string remembered;
    // Relies on nodes() giving a call before its argument. In "initial(x) + x" the call remembers
    // x, the argument uses that up, and the second x finds nothing remembered and is refused.
    for (const ExpressionNode* node : tree.nodes()) {
        if (node->is_component()) {
            const auto name = node->component_name();
            if (!name) continue;
            const Component* component = model.get_component(*name);
            // A name the model does not know is passed over here, not refused; this check is only
            // about the kinds of known components.
            if (component == nullptr) continue;
            switch (component->kind()) {
                case ComponentKind::Parameter:
                case ComponentKind::Constant:
                case ComponentKind::GeometryComponent:
                    break;
                case ComponentKind::DerivedVariable:
                    if (*name != remembered) return std::string(only_initial_values);
                    // Cleared after one use, so that one initial(x) excuses one reading of x and
                    // not every later one.
                    remembered.clear();
                    break;
                default:
                    return std::string(only_initial_values);
            }
            continue;
        }
        const auto call = node->function_arguments();
        if (!call) continue;
        switch (call->function_type) {
            case FunctionType::Initial: {
                if (call->first == nullptr) break;
                const auto name = call->first->is_component() ? call->first->component_name() : std::nullopt;
                if (!name) return std::string(only_initials_of);
                const Component* component = model.get_component(*name);
                if (component == nullptr)
                    return "Unknown initial component in the right hand side of the equation.";
                if (component->kind() != ComponentKind::DerivedVariable &&
                    component->kind() != ComponentKind::Parameter)
                    return std::string(only_initials_of);
                // A parameter is remembered too, but that excuses nothing else: parameters pass
                // without the check, and a derived variable has to match by name.
                remembered = *name;
                break;
            }
            case FunctionType::Deriv:
            case FunctionType::Previous:
            case FunctionType::ValueAt:
            case FunctionType::Average:
            case FunctionType::Integral:
                return "deriv(), previous(), valueat(), integral() and average() functions are not allowed in initial() equation right hand side.";
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace arborix::model
