#include "core/model/text/text_utilities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/model/text/function_type.hpp"

namespace arborix::model {
namespace text_utilities_test {

using Words = std::vector<std::string>;

TEST(Identifiers, AreExtractedInOrderWithoutFunctionsAndKeywords) {
    EXPECT_EQ(extract_identifiers("x = a.geom.length + sin(b[2])"), (Words{"x", "a.geom.length", "b[2]"}));
    EXPECT_EQ(extract_identifiers("9.81_m.s^-2 * g"), (Words{"_m.s", "g"}));
    EXPECT_EQ(extract_identifiers("2x + 1e-3"), (Words{"x", "e"}));
    EXPECT_EQ(extract_identifiers("sinx + Sin + sin + a + a"), (Words{"sinx", "Sin", "a", "a"}));
    EXPECT_EQ(extract_identifiers("if (p > 0) deriv(N) = initial(N) * previous(k) + triangular(a,b,c)"),
              (Words{"p", "N", "N", "k", "a", "b", "c"}));
    EXPECT_EQ(extract_identifiers("for i in leaves { sum j in x { continue } }"),
              (Words{"i", "leaves", "j", "x"}));
    EXPECT_EQ(extract_identifiers("'quoted' + \u00E9t\u00E9"), (Words{"quoted", "t"}));
    EXPECT_TRUE(extract_identifiers("").empty());
    EXPECT_EQ(language_keywords().size(), 11u);
    for (const auto& function : kFunctions)
        EXPECT_TRUE(extract_identifiers(function.name).empty()) << function.name;
    for (const auto keyword : language_keywords())
        EXPECT_TRUE(extract_identifiers(keyword).empty()) << keyword;
}

TEST(EquationTargets, ClassifyTheLeftSide) {
    struct Case {
        const char* line;
        std::optional<EquationTarget> target;
    };
    const Case cases[] = {
        {"initial(x)= 3", EquationTarget{EquationSection::Initial, "x"}},
        {"deriv( y ) = -y", EquationTarget{EquationSection::Deriv, "y"}},
        {"residual(z) = z - 1", EquationTarget{EquationSection::Compute, "z"}},
        {"a[2] = 1 // note", EquationTarget{EquationSection::Compute, "a[2]"}},
        {"init(x) = 1", EquationTarget{EquationSection::Compute, "init(x)"}},
        {"  x = y == z", EquationTarget{EquationSection::Compute, "x"}},
        {"format = 2", EquationTarget{EquationSection::Compute, "format"}},
        {"if (a == b)", std::nullopt},
        {"if(a) = 1", std::nullopt},
        {"for i in x", std::nullopt},
        {"x == y", std::nullopt},
        {"const(k, 1)", std::nullopt},
        {"param(k, 1, 'a = b')", std::nullopt},
        {"// x = 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(equation_target(c.line), c.target) << c.line;
    EXPECT_EQ(equation_section_text(EquationSection::Initial), "initial");
    EXPECT_EQ(equation_section_text(EquationSection::Deriv), "deriv");
    EXPECT_EQ(equation_section_text(EquationSection::Compute), "compute");
    EXPECT_TRUE(is_non_initial_equation("deriv(x) = 1"));
    EXPECT_FALSE(is_non_initial_equation("initial(x) = 1"));
    EXPECT_FALSE(is_non_initial_equation("x"));
}

TEST(AssignmentTargets, FollowTheBranchesOfNestedIfStatements) {
    const NumberedLines lines{
        {1, "x = 1"},  {2, "if (a)"},
        {2, "{"},      {3, "y = 1"},
        {4, "if (b)"}, {4, "{"},
        {5, "z = 1"},  {6, "}"},
        {7, "}"},      {7, "else"},
        {7, "{"},      {8, "y = 2"},
        {9, "}"},      {10, "if (c)"},
        {10, "{"},     {11, "initial(w) = 1"},
        {12, "}"},     {13, "deriv(v) = 0"},
    };
    const auto targets = collect_assignment_targets(lines);
    const std::vector<AssignmentTarget> expected{
        {{EquationSection::Compute, "x"}, 1, {}},
        {{EquationSection::Compute, "y"}, 3, {{0, 0}}},
        {{EquationSection::Compute, "z"}, 5, {{0, 0}, {1, 0}}},
        {{EquationSection::Compute, "y"}, 8, {{0, 1}}},
        {{EquationSection::Initial, "w"}, 11, {{2, 0}}},
        {{EquationSection::Deriv, "v"}, 13, {}},
    };
    EXPECT_EQ(targets, expected);
}

TEST(FamilyNames, ExistWhenAnElementIsPresent) {
    const std::set<std::string, std::less<>> names{"leaf[3]", "leafy", "root"};
    EXPECT_TRUE(name_or_family_exists(names, "leaf"));
    EXPECT_TRUE(name_or_family_exists(names, "root"));
    EXPECT_FALSE(name_or_family_exists(names, "roo"));
    EXPECT_FALSE(name_or_family_exists(std::set<std::string, std::less<>>{"leafy"}, "leaf"));
    const std::vector<std::string> list{"leafy", "leaf[3]"};
    EXPECT_TRUE(name_or_family_exists(list, "leaf"));
    EXPECT_FALSE(name_or_family_exists(std::vector<std::string>{"leafy", "leaf"}, "lea"));
}

TEST(LineErrorMap, AppendsNewMessagesOnly) {
    LineErrors errors{{3, "A"}, {5, "Error on A"}};
    add_line_error(errors, 3, "A");
    add_line_error(errors, 5, "A");
    EXPECT_EQ(errors[3], "A");
    EXPECT_EQ(errors[5], "Error on A");
    add_line_error(errors, 5, "B");
    EXPECT_EQ(errors[5], "Error on A\nB");
    add_line_error(errors, 7, "C");
    EXPECT_EQ(errors[7], "C");
}

TEST(DerivativeReferences, ListTheNamesInTextOrder) {
    EXPECT_EQ(derivative_references("deriv(a) + deriv ( b.c[2] ) + myderiv(d) + deriv(e"),
              (std::vector<std::string_view>{"a", "b.c[2]"}));
}

}  // namespace
}  // namespace arborix::model
