// The columns of every run's output files: delimiter names, cell quoting,
// column selections, the fixed order of component kinds, and the names shown
// in header cells (single-element instance arrays without their "[0]", units
// in parentheses).
//
// Ownership: pure functions over values the caller owns; nothing is kept.
// Threads: any thread. Cost: ordering visits every component once per kind
// label (eight passes) with one lookup per matching component; the names are
// linear in their text. Failure: none of these functions fails.
//
// Cells hold numbers in the one plain style of utils::format_plain: shortest
// round-trip digits, never an exponent, "NaN", "inf", "-inf".
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"

namespace arborix::runs {

// Column name -> selected flag; only names mapped to true count (the
// `selectedColumns` of an output definition).
using ColumnSelection = std::map<std::string, bool>;

// "Tab" -> tab, "Space" -> space, "Semicolon (;)" -> ';', any other text
// (compared exactly) -> ','.
char delimiter_from_name(std::string_view name);

// The field as written in a file with that delimiter: unchanged unless it
// holds the delimiter, a double quote, a line feed or a carriage return; then
// enclosed in double quotes with every inner double quote doubled.
std::string quote_csv_field(std::string_view field, char delimiter);

// The cells joined by the delimiter, each through quote_csv_field: a header
// line whose cells may hold the delimiter ("x1 std. dev." with "Space").
std::string join_quoted_cells(std::span<const std::string> cells, char delimiter);

// A copy of the selection with every non-empty name of both lists selected
// (added, or a false flag overridden).
ColumnSelection extend_column_selection(const ColumnSelection& selection,
                                        std::span<const std::string> first_names,
                                        std::span<const std::string> second_names);

// The kind labels in output order: "independent", "parameters", "input",
// "algebraic", "implicit", "derived", "geometry", "light". Constants have none.
std::span<const std::string_view> component_kind_labels();

// The names of the model's selected components grouped by kind label in the
// order above, in model order inside each group. Selected names that are no
// component, and constants, are left out.
std::vector<std::string> order_components_by_kind(const model::Model& model,
                                                  const ColumnSelection& selection);

// Paths "P[0]" of every instance array of the model whose only element is
// P[0] (literally: "P[00]" or "P[+0]" do not count).
using ArrayPrefixes = std::set<std::string, std::less<>>;
ArrayPrefixes collect_array_component_prefixes(const model::Model& model);

// The name as shown: every "."-separated segment that ends in "[0]", where
// the path up to and including it is one of the prefixes, loses that "[0]"
// (leaf[0].area -> leaf.area for the prefixes {leaf[0]}).
std::string display_component_name(std::string_view name, const ArrayPrefixes& prefixes);
std::vector<std::string> strip_array_index_zero(std::span<const std::string> names,
                                                const ArrayPrefixes& prefixes);

// A calibration's optimiser variable as its files and console reports name
// it: its name and unit text ("-" when the component is missing or has an
// empty unit).
struct OptimiserVariableRow {
    std::string name;
    std::string unit;
    bool operator==(const OptimiserVariableRow&) const = default;
};

// Column name (as the model names it) -> unit text; an empty text is no unit.
using ColumnUnits = std::map<std::string, std::string, std::less<>>;

// One cell per column: the display name, followed by " ({unit})" when the
// units hold a non-empty text under the raw column name. Not quoted here.
std::vector<std::string> format_output_column_headers(std::span<const std::string> columns,
                                                      const ColumnUnits& units,
                                                      const ArrayPrefixes& prefixes);

}  // namespace arborix::runs
