// Instantiation of one submodel declaration: element count, parameter
// binding, qualified names, the read-only rule for what a template does not
// own, and the instance records.
//
// Naming: an element is "leaf" (plain instance) or "leaf[2]" (array or
// deferred slot); its path is the element name at the top level and
// "<enclosing path>.<element>" inside an instance ("tree.shoot[1].leaf[0]");
// a component of the element is "<path>.<local name>", and so are the
// references of the template body to its own components, slots, "geom." and
// "light." values (except the scene-wide light.incoming_par,
// light.incoming_par_direct and light.incoming_par_diffuse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/component/component.hpp"
#include "core/model/submodels/submodel_context.hpp"

namespace arborix::model {

// Template parameter -> the decimal text of its argument.
using ParameterBindings = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

// Whether an identifier of a template body whose text before its first "."
// or "[" is `head` belongs to the template (its locals and instances, and its
// element's "light" and "geom"): each element writes its path before it.
bool is_owned_by_template(const SubmodelTemplate& definition, std::string_view head);

// The template's parameters bound to the argument values of a declaration
// (as many as the template has parameters): each must be a positive decimal
// integer literal. Answers the message of the first argument that is not.
std::optional<std::string> bind_template_arguments(const SubmodelTemplate& definition,
                                                   std::span<const std::string> arguments,
                                                   ParameterBindings& bindings);

// The text with every identifier (ASCII letters, digits, "_") outside quoted
// text that names a parameter replaced by its value; "x.n" becomes "x.3".
std::string substitute_template_parameters(std::string_view text, const ParameterBindings& bindings);

// How many elements a declaration stands for: the size of an array, none for
// a plain instance, and for a deferred slot the count of the topology
// assignment at "<prefix>.<name>" (0 without one; the path is marked used).
// Records at `line`: a deferred slot outside templates, an array larger than
// `max_submodel_array_size` (count 0); and at the topology statement's line a
// template or arguments that differ from the slot's (count 0).
std::optional<std::uint64_t> instance_element_count(const SubmodelInstanceDeclaration& declaration,
                                                    const std::optional<std::string>& prefix,
                                                    const TopologyMap& topology, NameSet& used_topology_paths,
                                                    std::size_t line, LineErrors& errors);

// The deferred slots of a template for the element at `instance_path`, in slot
// name order: template arguments with the bindings substituted, slot path and
// the count assigned to it (0 when none).
std::vector<DeferredSlot> list_deferred_slots(const SubmodelTemplate& definition,
                                              std::string_view instance_path, const TopologyMap& topology,
                                              const ParameterBindings& bindings);

// The lines of every element of the declaration, expanded, in element order
// (empty when the declaration itself fails: unknown template, wrong argument
// count or values, or a limit). Appends the elements' records and components
// to the context and reports problems of template lines at those lines.
// Cost: the elements' text, plus once per template, argument values and depth
// a walk of the template's body that counts the elements the declaration
// holds, so that a declaration over the element limit is refused at once.
NumberedLines instantiate_submodel(const SubmodelInstanceDeclaration& declaration, std::size_t line,
                                   ExpansionContext& context, const SubmodelScope& enclosing,
                                   std::span<const std::string> ancestors);

}  // namespace arborix::model
