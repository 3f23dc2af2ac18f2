// The rules every output file shares: delimiter names, cell quoting, column
// selections, the order of component kinds, and the names and units shown in
// header cells.
#include "service/runs/outputs/output_columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace output_columns_test {

using Names = std::vector<std::string>;

TEST(OutputDelimiter, NamesAreComparedExactlyAndEverythingElseIsAComma) {
    // The whole name has to match, including case, the bracketed sign and the absence of trailing
    // blanks. "Semicolon" without "(;)" therefore gives a comma, as an empty name does.
    const std::vector<std::pair<std::string, char>> cases = {
        {"Tab", '\t'}, {"Space", ' '}, {"Semicolon (;)", ';'}, {"Comma (,)", ','},
        {"tab", ','},  {"", ','},      {"Semicolon", ','},     {"Tab ", ','},
    };
    for (const auto& [name, delimiter] : cases) EXPECT_EQ(delimiter_from_name(name), delimiter) << name;
}

TEST(OutputQuoting, OnlyFieldsHoldingTheDelimiterAQuoteOrALineEndAreQuoted) {
    struct Case {
        std::string field;
        char delimiter;
        std::string written;
    };
    // Quoting depends on the delimiter in use: "a,b" stays plain between semicolons, and "leaf.k
    // (1/d)" is quoted for a space but not for a tab. A quote inside a field is doubled, a lone
    // carriage return counts as a line end, and an empty field is written as nothing.
    const std::vector<Case> cases = {
        {"1.5", ';', "1.5"},
        {"a;b", ';', "\"a;b\""},
        {"a,b", ';', "a,b"},
        {"a,b", ',', "\"a,b\""},
        {"line\nbreak", ';', "\"line\nbreak\""},
        {"cr\rhere", ',', "\"cr\rhere\""},
        {"say \"hi\"", ';', "\"say \"\"hi\"\"\""},
        {"leaf.k (1/d)", ' ', "\"leaf.k (1/d)\""},
        {"leaf.k (1/d)", '\t', "leaf.k (1/d)"},
        {"", ',', ""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_csv_field(c.field, c.delimiter), c.written) << c.field;
}

TEST(ColumnSelection, ExtendingSelectsEveryNonEmptyNameAndLeavesTheGivenSelectionAlone) {
    // The column is present but switched off. Naming it in a list must turn it on, and the empty
    // name must not add an entry.
    const ColumnSelection given = {{"a", false}};
    const Names first = {"a", ""};
    const Names second = {"b"};
    EXPECT_EQ(extend_column_selection(given, first, second), (ColumnSelection{{"a", true}, {"b", true}}));
    // The extension is a new selection, so the caller's own still has the column switched off.
    EXPECT_EQ(given, (ColumnSelection{{"a", false}}));
}

// One component of every kind that model text can declare, in an order unlike
// the kind order.
constexpr std::string_view kKindsText =
    "algvar(x)\n"
    "param(p, 1)\n"
    "indepvar(t)\n"
    "const(c, 2)\n"
    "dervar(y, 0)\n"
    "inputvar(T)\n"
    "implvar(z, 1)\n"
    "x = p * 2 + T\n"
    "deriv(y) = x\n"
    "residual(z) = z - 1\n";

TEST(ComponentOrder, SelectedComponentsComeInKindOrderWithoutConstantsOrUnknownNames) {
    // The kinds come out as independent variable, parameter, input, algebraic, implicit and
    // derived, which gives t, p, T, x, z, y. The text declares them in another order, so a result
    // in declaration order would fail.
    const model::Model model = model_from(kKindsText);
    // Being listed is not enough: x is in the selection with false and is left out.
    EXPECT_EQ(order_components_by_kind(model, {{"p", true}, {"x", false}, {"y", true}}), (Names{"p", "y"}));
    EXPECT_EQ(order_components_by_kind(model, {{"p", true}, {"y", true}, {"t", true}}),
              (Names{"t", "p", "y"}));
    // The constant c and the undeclared name are dropped without an error, and the result equals
    // the one before.
    EXPECT_EQ(
        order_components_by_kind(model, {{"p", true}, {"y", true}, {"t", true}, {"c", true}, {"nope", true}}),
        (Names{"t", "p", "y"}));
    // Implicit variables come before derived ones, inputs before algebraic ones.
    EXPECT_EQ(order_components_by_kind(
                  model, {{"x", true}, {"p", true}, {"t", true}, {"y", true}, {"T", true}, {"z", true}}),
              (Names{"t", "p", "T", "x", "z", "y"}));
}

TEST(DisplayNames, SingleElementArraysLoseTheirZeroIndex) {
    const ArrayPrefixes leaf = {"leaf[0]"};
    struct Case {
        std::string name;
        ArrayPrefixes prefixes;
        std::string shown;
    };
    // A prefix has to match from the start of the name, so "leaf[0]" does not touch
    // "shoot.leaf[0].area". A nested array loses its index only when its full path is a prefix
    // too, as "leaf[0].organ[0]" is in the fifth case. Double dots are kept as they are.
    const std::vector<Case> cases = {
        {"leaf[0].area", leaf, "leaf.area"},
        {"leaf[0]", leaf, "leaf"},
        {"shoot.leaf[0].area", leaf, "shoot.leaf[0].area"},
        {"leaf[0].organ[0].mass", leaf, "leaf.organ[0].mass"},
        {"leaf[0].organ[0].mass", {"leaf[0]", "leaf[0].organ[0]"}, "leaf.organ.mass"},
        {"leaf[0]..x", leaf, "leaf..x"},
        {"leaf[0].area", {}, "leaf[0].area"},
        {"a..b", {}, "a..b"},
    };
    for (const Case& c : cases) EXPECT_EQ(display_component_name(c.name, c.prefixes), c.shown) << c.name;
    const Names names = {"leaf[0].area", "t"};
    EXPECT_EQ(strip_array_index_zero(names, leaf), (Names{"leaf.area", "t"}));
}

TEST(DisplayNames, ArrayPrefixesComeOnlyFromArraysWhoseOneElementIsLiterallyZero) {
    // Builds a model that has nothing but instance paths, which is enough for the function to
    // collect the prefixes.
    auto prefixes_of = [](const Names& paths) {
        model::Model model("instances");
        for (const std::string& path : paths) {
            model::SubmodelInstance instance;
            instance.path = path;
            model.submodel_instances.push_back(instance);
        }
        return collect_array_component_prefixes(model);
    };
    EXPECT_EQ(prefixes_of({}), ArrayPrefixes{});
    EXPECT_EQ(prefixes_of({"leaf[0]"}), ArrayPrefixes{"leaf[0]"});
    // A second element makes the index meaningful, so the array keeps it. The same holds for a
    // single element whose index is not 0.
    EXPECT_EQ(prefixes_of({"leaf[0]", "leaf[1]"}), ArrayPrefixes{});
    EXPECT_EQ(prefixes_of({"leaf[1]"}), ArrayPrefixes{});
    // The index is compared as text: 00, +0 and -0 are zero as numbers but do not count.
    EXPECT_EQ(prefixes_of({"leaf[00]"}), ArrayPrefixes{});
    EXPECT_EQ(prefixes_of({"leaf[+0]"}), ArrayPrefixes{});
    // Paths without an index, with empty brackets or with text after the bracket are not array
    // elements here.
    EXPECT_EQ(prefixes_of({"leaf[-0]", "root", "stem[]", "x[0]y"}), ArrayPrefixes{});
    // Each array is judged by itself under its full path: shoot.leaf has one element and
    // qualifies, root has two and does not.
    EXPECT_EQ(prefixes_of({"shoot", "shoot.leaf[0]", "root[0]", "root[1]"}), ArrayPrefixes{"shoot.leaf[0]"});
}

TEST(HeaderCells, UnitsAreFoundUnderTheRawNameAndEmptyUnitsShowNone) {
    const Names columns = {"t", "leaf[0].area", "n", "stem.geom.volume"};
    // The entry "leaf.area" is a trap: units must be looked up before the index is removed,
    // otherwise the header would read "wrong" instead of "m^2".
    const ColumnUnits units = {
        {"t", "d"}, {"leaf[0].area", "m^2"}, {"n", ""}, {"leaf.area", "wrong"}, {"stem.geom.volume", "m^3"}};
    EXPECT_EQ(format_output_column_headers(columns, units, {"leaf[0]"}),
              (Names{"t (d)", "leaf.area (m^2)", "n", "stem.geom.volume (m^3)"}));
    // With no units and no prefixes the headers are the column names themselves.
    EXPECT_EQ(format_output_column_headers(columns, {}, {}), columns);
}

}  // namespace
}  // namespace arborix::runs::test
