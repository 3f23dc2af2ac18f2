// Submodel expansion: model text with templates, instances, arrays, deferred
// slots and topology statements becomes flat model text whose components have
// qualified names ("shoot.leaf[2].mass") and whose loops and sums over
// instance arrays are written out, ready for the statement parser.
//
//     model(Leaf(n), 'A leaf') {                 param(leaf[0].k[2], 0.5)
//         param(k[n], 0.5)                       dervar(leaf[0].mass, 1)
//         dervar(mass, 1)               ->       param(leaf[1].k[2], 0.5)
//         deriv(mass) = k[0] * mass              dervar(leaf[1].mass, 1)
//     }                                          algvar(total)
//     model(leaf[2], Leaf(2))                    deriv(leaf[0].mass) = leaf[0].k[0] * leaf[0].mass
//     algvar(total)                              deriv(leaf[1].mass) = leaf[1].k[0] * leaf[1].mass
//     total = sum i in leaf { leaf[i].mass }     total = ((leaf[0].mass) + (leaf[1].mass))
//
// Every generated line keeps the number of the source line it comes from
// (template lines keep the numbers of the definition), so messages point at
// what the modeller wrote. Output and messages are in text order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"
#include "core/model/submodel_instance.hpp"
#include "core/model/submodels/submodel_context.hpp"
#include "core/model/text/indexed_families.hpp"

namespace arborix::model {

// Expands one body (the top level, an instance element or a loop element):
// nested definitions are dropped, instance declarations instantiated, loops
// over counted instances unrolled and sums over them written out; every other
// line is passed on (with a message when it uses an array without an index).
// Registers the body's instances in `scope` and reports at source lines.
NumberedLines expand_model_body(std::span<const NumberedLine> lines, ExpansionContext& context,
                                SubmodelScope& scope, std::span<const std::string> ancestors);
// The same, consuming generated lines instead of copying them.
NumberedLines expand_model_body(NumberedLines&& lines, ExpansionContext& context, SubmodelScope& scope,
                                std::span<const std::string> ancestors);

// Records the count of an array or deferred slot declared in `scope`: under
// its name and, inside an instance, under "<prefix>.<name>" in the scope and in
// `global_counts`.
void register_counted_instance(SubmodelScope& scope, InstanceCounts& global_counts, std::string_view name,
                               std::uint64_t count);

// The text with every "sum v in name { body }" whose name is a key of
// `counts` written out as "((term 0) + (term 1) + ...)" ("(0)" without terms);
// other sums stay. Refuses with a message a sum that does not parse, has an
// empty body, an index out of range, or would write more than `max_bytes`.
std::expected<std::string, std::string> expand_instance_sums(
    std::string_view text, const InstanceCounts& counts,
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// `expand_instance_sums` on every line; a line that fails keeps its text and
// gets the message (replacing an earlier one). Generated text counts against
// the context's limit.
NumberedLines expand_sums_in_lines(NumberedLines lines, const InstanceCounts& counts,
                                   ExpansionContext& context);

struct ExpansionResult {
    NumberedLines lines;
    // The source line of each entry of `lines`.
    std::vector<std::size_t> line_numbers;
    // One per instantiated element.
    std::vector<SubmodelInstance> instances;
    LineErrors errors;
    bool has_errors = false;
};

// What puts the expanded statements into dependency order: (declaration
// lines, statement lines, line errors) -> the statement lines in order. The
// default declares the components of the declaration lines in a scratch model
// (`declare_expanded_components`) and orders with `order_expanded_statements`
// (dependency_order.hpp).
using StatementOrdering =
    std::function<NumberedLines(std::span<const NumberedLine>, std::span<const NumberedLine>, LineErrors&)>;

// A scratch model named "dependency symbols" holding the components that the
// declaration lines declare (comments removed); declarations that fail are
// left out without a message (the statement parser reports them).
Model declare_expanded_components(std::span<const NumberedLine> declarations);

// Expands a model text given as lines (after the brace layout) with the source
// line number of each (line i has number i + 1 where `line_numbers` has no
// entry i). Comments are removed; templates registered; topology statements
// read; the whole model counted against the element limits
// (`check_model_element_limits`: a model over them is refused before any body
// is expanded); bodies expanded; unused topology statements, unfinished multi-line
// equations, duplicate assignments, and instance components that are never
// assigned (algvar, implvar) or lack a deriv() equation (dervar) reported;
// then declarations first, the other statements in dependency order (its for
// expansions bounded together by `for_expansion_limit` lines).
// Problems never stop the call; a template block that cannot be read stops it
// early with the lines unexpanded.
ExpansionResult expand_submodels(std::span<const std::string> lines,
                                 std::span<const std::size_t> line_numbers,
                                 std::size_t for_expansion_limit = max_expanded_for_lines);
// The same with another ordering of the statements (tests, tools).
ExpansionResult expand_submodels(std::span<const std::string> lines,
                                 std::span<const std::size_t> line_numbers, const StatementOrdering& order);

// The expansion's first pass over the top level (comments removed): templates
// registered in the context, topology statements read into it (their
// messages too), every other line passed on in order. False, having stopped
// at once, when a template block cannot be read.
bool collect_templates_and_topology(const NumberedLines& lines, ExpansionContext& context,
                                    NumberedLines& passed);

// A topology statement's arguments (one or two) read into an assignment: none
// when the first argument is no topology path (the header is then an instance
// declaration), else the assignment or its message.
std::expected<std::optional<TopologyAssignment>, std::string> parse_topology_statement(
    std::span<const std::string> arguments, std::size_t line);

}  // namespace arborix::model
