// Helpers shared by the expression node kinds (internal to the module).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/measurement_unit/measurement_unit.hpp"
#include "core/model/expression_node.hpp"

namespace arborix::model::detail {

// Units the rules compare with, each read once: "s", "h", "rad", "°", "°C", "K".
const MeasurementUnit& seconds_unit();
const MeasurementUnit& hours_unit();
const MeasurementUnit& radian_unit();
const MeasurementUnit& degree_unit();
const MeasurementUnit& celsius_unit();
const MeasurementUnit& kelvin_unit();

// Debug texts of owned operands: the operand's own text; "Some(...)"/"None"
// for optional ones.
void append_debug_node(std::string& out, const ExpressionNode& node);
void append_debug_optional_node(std::string& out, const ExpressionNode* node);
// ", name: " between fields.
void append_debug_field(std::string& out, std::string_view name);

// Appends `from`'s names to `to`.
void append_names(std::vector<std::string>& to, std::vector<std::string> from);

// Appends the dependencies of every node of `nodes`, a list that holds each
// listed node's operands as well (as `nodes()` gives it), unsorted. Only the
// nodes whose names are not just the union of their operands' are asked:
// component references, and deriv() calls with `ordering` ("deriv(x)").
// Asking the others would add nothing and walk again what lies below them:
// every operator of a long sum the rest of the sum, and every call or inline
// if nested in a condition all the calls and ifs inside it, two to three times
// the time per level of nesting.
void append_node_dependencies(std::vector<std::string>& out, const std::vector<const ExpressionNode*>& nodes,
                              bool ordering);

}  // namespace arborix::model::detail
