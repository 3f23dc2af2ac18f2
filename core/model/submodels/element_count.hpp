// The element limits of a model, checked on its text before anything is
// built. A model may hold at most `max_submodel_elements` submodel instance
// elements and at most `max_model_family_elements` elements of indexed
// families, each summed over the whole model: a text whose declarations are
// each within the limits but together over one of them is refused at once,
// not after the first declarations have been built (a million elements take
// seconds and hundreds of megabytes).
//
// What is counted, from the declarations alone:
//   - a family declaration, param(k[5], 1), counts its size, once per name;
//   - an instance declaration counts its elements and, for each, what the body
//     of its template creates: its families and its own instance
//     declarations, level by level through the templates (arrays of arrays
//     multiply);
//   - a loop that the expansion writes out (over an array, or a family of the
//     template) counts what each of its elements declares, element by element
//     as the expansion writes them (the same index substitution, the same
//     continue lines and static conditions), each element in a scope of its
//     own as the expansion gives it; other loops are lines like any other,
//     except the for statements over families that the statement parser
//     expands index by index in a text without submodels (see
//     `LoopDeclarations`);
//   - a topology statement, model(plant.leaf[300]), counts its elements and
//     what they hold when its path leads through the declared instances
//     (those that elements of loops declare included: "t[0]" of a loop
//     element is one) to a deferred slot that takes it; and, at the same
//     line, what the loops over that slot in the body of the element that
//     holds it declare, element by element as for any loop (a loop over
//     several filled slots of one element counts at the statement that
//     fills the last of them).
// Every count stays at or below what the build creates, so a text within the
// limits is never refused: declarations that the build refuses on their own
// (unknown templates, bad arguments, sizes over the per-declaration limits,
// recursion, nesting too deep, a name the scope has, an element that fails
// or that a continue skips) count nothing, nor do topology statements that
// lead nowhere, or paths through the instances that elements of loops over
// deferred slots declare. Where elements of loops declare one name again, a
// path through it counts one of them. What is left out here is counted as it
// is built (`instantiate_submodel` refuses a declaration that would pass the
// limit).
//
// Works on one expansion context on the caller's thread. Cost: one walk of the
// top-level lines, one walk of each template body per argument values and
// depth (memoised in the context), per topology statement a lookup per path
// segment (the bodies along the path walked once per template and argument
// values), and per element whose filled slots loops run over one more walk
// of its body per filled slot (memoised by template, argument values, depth
// and slot counts); a loop whose body declares something is walked once per
// element (its lines written out as the expansion writes them, without their
// instances) until a limit is passed, a loop that declares nothing is
// skipped. Nothing throws but allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/model/submodels/submodel_context.hpp"
#include "core/model/submodels/submodel_instances.hpp"
#include "core/model/text/model_text_lines.hpp"

namespace arborix::model {

// The message of the family limit.
std::string family_elements_message();

// `count` instance elements that each hold `within_each` more: count x (1 +
// within_each), at most one past `max_submodel_elements`.
std::uint64_t instance_elements_of(std::uint64_t count, std::uint64_t within_each);

// What the body of one element of `definition`, expanded at nesting depth
// `depth`, creates through its families, plain instances and arrays, to every
// level below (see above for what is left out). `chain` holds the templates
// being expanded around the body, whose instances are refused as recursive.
// The instance elements are the same whichever way families are counted.
// Memoised in the context by (template, argument values, depth, family count).
ElementTally count_elements_within(const SubmodelTemplate& definition, const ParameterBindings& bindings,
                                   std::size_t depth, std::vector<std::string>& chain,
                                   ExpansionContext& context, FamilyCount families = FamilyCount::Bound);

// How the statement parser meets declarations inside for statements over
// families, the loops that the expansion leaves to it:
//   - Hoisted: every declaration line of the text is read once, before the
//     statements, wherever it stands (the expansion's output, and a text
//     without submodels whose initial statements are reordered for geometry);
//   - PerIndex: a for statement declares what its indexes keep, the first
//     index that keeps a declaration building it (a text without submodels
//     parsed as it stands); a declaration that no index keeps is not built.
enum class LoopDeclarations { Hoisted, PerIndex };

// Counts what the whole model creates: its top-level lines (templates and
// topology statements taken out, as the expansion passes them on), the
// templates and topology statements registered in the context. Each limit that
// the count passes is reported at the line of the declaration or topology
// statement at which the running total, in line order, first goes over it
// ("Submodel expansion would create more than 1000000 instance elements.",
// "Indexed component families would create more than 1000000 elements.").
// The text is counted first with each family's declared size (cheap); only
// when that bound passes a limit is it counted again reading each family
// declaration as the build will, so that a family the build refuses on its
// own counts nothing. Answers whether the model is within both limits.
bool check_model_element_limits(std::span<const NumberedLine> top_level, ExpansionContext& context,
                                LoopDeclarations loops = LoopDeclarations::Hoisted);

}  // namespace arborix::model
