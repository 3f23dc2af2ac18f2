// The statement parser: the lines of a model text become the statement blocks
// of a model.
//
// Statement by statement (comments removed, a multi-line equation joined, see
// `StatementLineReader`), the first form that fits, in this order:
//
//   indepvar(...), const(...), param(...), inputvar(...), algvar(...),
//   dervar(...), implvar(...)      declarations: components added to the model
//   continue                       refused outside a for over a family
//   for v in family { ... }        the body once per member (block_statements)
//   while (c) { ... }              one WhileBlock
//   if (c) { ... } else ...        one (nested) IfThenElseBlock
//   lhs = rhs                      one equation, in the open initial block
//                                  (initial(x) = ...) or compute block
//                                  (x = ..., deriv(x) = ..., residual(x) = ...)
//
// A right-hand side has its sums expanded (sum v in family { ... }) and its
// references to family members resolved before the expression parser reads it;
// "z = f" for an implicit variable z becomes the residual "z - (f)".
//
// Equations gather in one open equation block per phase; the block closes
// (and a new one opens) around every for, while and if statement, and, in a
// model with geometry, after every initial equation, so that each can be
// placed on its own by dependency ordering. The blocks come back in text order
// (by line number), so a model runs its statements as written.
//
// Nothing stops the parse: every problem becomes a message at the line of its
// statement (at most one per line; a later message for a line replaces the
// earlier one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/block/block.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/model_text_lines.hpp"

namespace arborix::model {

class ExpressionNode;
class Model;

struct StatementParseResult {
    // The line number of each initial block, in the same order.
    std::vector<std::size_t> initial_lines;
    // Run once at initialisation, in this order.
    std::vector<std::unique_ptr<Block>> initial_blocks;
    // Run at every evaluation, in this order.
    std::vector<std::unique_ptr<Block>> compute_blocks;
    // The names defined at the end of the lines: the names passed in, every
    // declared name, every component assigned by an equation and "deriv(x)" for
    // every derived variable x whose deriv() equation was read. Byte order,
    // no repeats.
    std::vector<std::string> defined_names;
    // The names that hold a value on every path through the lines: the names
    // passed in, declared parameters, constants, independent and input
    // variables, every component assigned by an equation, every "deriv(x)", and
    // what an if statement assigns on all its paths (not what a while body
    // assigns). Byte order, no repeats.
    std::vector<std::string> assigned_names;
    // Line number -> message.
    LineErrors errors;
};

// The refusal of a statement nested deeper than `kMaxStatementNesting`
// (component/limits.hpp), at its header line.
inline constexpr std::string_view statements_nested_too_deeply_message =
    "Block statements are nested too deeply (more than 200 levels).";

// Parses the lines into blocks of `model`. The line at position k has the
// number first_index + k + 1. Declarations add their components to the model,
// and equations mark their targets (`has_initial_equation`,
// `has_compute_equation`). `defined_names` and `assigned_names` are the names
// known before the first line: the build passes, for both, the names of the
// model's parameters, constants, independent, input, geometry, light and scene
// light components. Never fails as a whole. The for statements of the parse,
// nested ones in every copy of their enclosing body included, expand to at
// most `for_expansion_limit` lines together; the for statement whose expansion
// would go past what is left gets "Indexed for loop over '{}' expands to more
// than {} lines." at its header and its body is skipped. With
// `NameLists::Leave` the result's two name lists stay empty: a caller that
// reads only blocks and errors saves lists as long as the model's names.
// `defined_names` and `assigned_names` are read in place while the parse runs;
// given in byte order without repeats, they are not copied at all.
enum class NameLists : bool { Answer, Leave };
StatementParseResult parse_statements(Model& model, std::span<const std::string> lines,
                                      std::size_t first_index, std::span<const std::string> defined_names,
                                      std::span<const std::string> assigned_names,
                                      std::size_t for_expansion_limit = max_expanded_for_lines,
                                      NameLists name_lists = NameLists::Answer);

// Whether the right-hand side of an initial() equation reads only what
// exists before a run: parameters, constants, geometry, and a derived
// variable only through initial(). The first refusal's message, or none.
std::optional<std::string> validate_initial_rhs(const Model& model, const ExpressionNode& tree);

// The reading of an equation's left-hand side.
enum class LeftHandSideKind : std::uint8_t {
    PlainName = 0,     // x = ...
    InitialOf = 1,     // initial(x) = ...
    DerivativeOf = 2,  // deriv(x) = ...
    ResidualOf = 3,    // residual(x) = ...
    NotAName = 4,      // anything else
};

struct LeftHandSide {
    LeftHandSideKind kind = LeftHandSideKind::NotAName;
    // The name, trimmed (empty for NotAName).
    std::string name;

    bool operator==(const LeftHandSide&) const = default;
};

// initial(x), deriv(x), residual(x) with a non-blank x; otherwise a text
// without parentheses is a plain name (trimmed), and anything else, the empty
// text included, is no name.
LeftHandSide classify_left_hand_side(std::string_view text);

}  // namespace arborix::model
