/*
 * Exercises the readers that classify a single line of declaration text: finding a keyword at its
 * start, deciding whether a keyword ends where it should, splitting a geometry reference and
 * taking the head off a declaration. The tests share no state; they pass literal strings in and
 * compare the optional results, where an empty optional means the text is not of that form.
 */
#include "core/model/text/declarations.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/model/component/geometry_component.hpp"

namespace arborix::model {
namespace declarations_test {

TEST(DeclarationText, KeywordAtTheStartOfALine) {
    EXPECT_EQ(declaration_keyword("  const(k, 1)"), "const");
    // A no-break space (U+00A0) is skipped before the keyword just as ASCII blanks are.
    EXPECT_EQ(declaration_keyword("\u00A0indepvar(t, s)"), "indepvar");
    for (const char* keyword : {"indepvar", "const", "param", "inputvar", "algvar", "dervar", "implvar"})
        EXPECT_EQ(declaration_keyword(std::string(keyword) + "(x)"), keyword);
    // The parenthesis has to touch the keyword: a single blank between them is enough for a
    // refusal, and so is leaving the parenthesis out.
    EXPECT_FALSE(declaration_keyword("const (k, 1)"));
    EXPECT_FALSE(declaration_keyword("constant(k, 1)"));
    EXPECT_FALSE(declaration_keyword("Const(k, 1)"));
    EXPECT_FALSE(declaration_keyword("x = const(1)"));
    EXPECT_FALSE(declaration_keyword("const"));
}

TEST(DeclarationText, KeywordsAreNotContinued) {
    EXPECT_TRUE(starts_with_keyword("  sum i in x", "sum"));
    EXPECT_TRUE(starts_with_keyword("sum(", "sum"));
    EXPECT_TRUE(starts_with_keyword("sum", "sum"));
    EXPECT_TRUE(starts_with_keyword("for\u00E9", "for"));  // a non-ASCII character ends the word
    EXPECT_FALSE(starts_with_keyword("summary = 1", "sum"));
    // An underscore, a dot or a bracket carries the word on, so variables called sum_x, sum.x or
    // sum[1] are not mistaken for the keyword.
    EXPECT_FALSE(starts_with_keyword("sum_x = 1", "sum"));
    EXPECT_FALSE(starts_with_keyword("sum.x", "sum"));
    EXPECT_FALSE(starts_with_keyword("sum[1]", "sum"));
    EXPECT_FALSE(starts_with_keyword("x sum", "sum"));
}

TEST(DeclarationText, GeometryReferences) {
    const auto trunk = parse_geometry_reference("tree.trunk.geom.height");
    ASSERT_TRUE(trunk);
    EXPECT_EQ(trunk->object_path, "tree.trunk");
    EXPECT_EQ(trunk->property_text, "height");
    const auto local = parse_geometry_reference("geom.height");
    ASSERT_TRUE(local);
    // With nothing before `geom` the object path is empty but the reference is still valid; a
    // leading dot, as in ".geom.height", is refused.
    EXPECT_EQ(local->object_path, "");
    EXPECT_EQ(local->property_text, "height");
    EXPECT_FALSE(parse_geometry_reference("tree.geom.a.b"));
    EXPECT_FALSE(parse_geometry_reference(".geom.height"));
}

TEST(DeclarationText, HeadsOfDeclarationLines) {
    EXPECT_EQ(parse_declaration_head("param(k, 1.5, 'rate') // c"), (DeclarationHead{"param", "k"}));
    // Blanks around the name are trimmed while its size stays attached, so the size is still there
    // to be read later.
    EXPECT_EQ(parse_declaration_head("  param( K[3] , 1)"), (DeclarationHead{"param", "K[3]"}));
    // Parentheses are matched by nesting; stopping at the first closing one would give "f(x"
    // instead of "f(x)".
    EXPECT_EQ(parse_declaration_head("algvar(f(x))"), (DeclarationHead{"algvar", "f(x)"}));
    EXPECT_FALSE(parse_declaration_head("paramx(k, 1)"));
    EXPECT_FALSE(parse_declaration_head("param (k, 1)"));
    EXPECT_FALSE(parse_declaration_head("param(k, 1"));
    EXPECT_FALSE(parse_declaration_head("param(, 1)"));
    EXPECT_EQ(declaration_kind_word(DeclarationKind::ImplicitVariable), "implicit variable");
    EXPECT_EQ(family_kind_number(DeclarationKind::ImplicitVariable), 5);
    // An independent variable has no family number, so the result must be tested before it is
    // used.
    EXPECT_FALSE(family_kind_number(DeclarationKind::IndependentVariable));
}

}  // namespace
}  // namespace arborix::model
