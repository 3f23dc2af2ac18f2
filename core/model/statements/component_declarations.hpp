// Declarations into components: one declaration line of the model language
// (const, param, indepvar, inputvar, algvar, dervar, implvar; see
// text/declarations.hpp for the forms) becomes a component of a model, or one
// component per element of an indexed family, and the family is recorded.
//
// Works on one model on the caller's thread. Cost: linear in the line, plus one
// component per family element (at most `max_indexed_family_size`). Failures
// are message texts; nothing throws but allocation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/text/indexed_families.hpp"

namespace arborix::model {

class Model;

// Parses one declaration line and adds its component, or every element of an
// indexed family, to the model. Answers the names added, in order, or the
// message of the first failing step (see the message table in the
// implementation file). A failure while adding leaves the components added
// before it, and a recorded family, in the model.
std::expected<std::vector<std::string>, std::string> parse_component_declaration(Model& model,
                                                                                 std::string_view text);

// The family a declaration line declares (base name and size), read without a
// model: none when the line declares no family or when
// `parse_component_declaration` would refuse it before looking at the model
// (pattern, name, size, unit or value). So every family counted here is built
// in a model where its names are free. Costs what the line's own checks cost.
std::optional<IndexedDeclarationName> declared_family(std::string_view text);

// Whether a family `base` of `size` elements may be declared in the model:
// none, or "Indexed component family '{}' already exists.", "Indexed component
// family '{}' conflicts with an existing scalar component.", "Indexed component
// '{}' conflicts with an existing component." (the first conflicting element).
std::optional<std::string> check_indexed_family(const Model& model, std::string_view base,
                                                std::uint64_t size);

}  // namespace arborix::model
