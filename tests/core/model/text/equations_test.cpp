/*
 * Pins down how a text is split at its assignment sign and how an equation that is still open is
 * told from a finished one. A text is unfinished only if it is an equation in the first place, so
 * the split rules decide the outcome of the later checks too. EquationContinuation answers the
 * same question while lines are appended one after another, and has to agree with the check on the
 * whole text.
 */
#include "core/model/text/equations.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace arborix::model {
namespace equations_test {

TEST(EquationSplit, SplitsAtTheOneAssignmentSign) {
    using Sides = std::optional<EquationSides>;
    // Only a lone `=` divides the text; the `==` stays inside the right side.
    EXPECT_EQ(split_equation("a = b == c"), Sides({"a", "b == c"}));
    EXPECT_EQ(split_equation("  y=\u00A0max(a, b) "), Sides({"y", "max(a, b)"}));
    EXPECT_EQ(split_equation("x = a != b && c <= d && e >= f"), Sides({"x", "a != b && c <= d && e >= f"}));
    EXPECT_EQ(split_equation(" = 1"), Sides({"", "1"}));
    EXPECT_EQ(split_equation("x ="), Sides({"x", ""}));
    // Both no sign and two signs give an empty optional, which differs from an equation with an
    // empty side such as "x =".
    for (const char* text : {"a == b", "a = b = c", "a <= b", "a >= b", "a != b", "no sign", ""})
        EXPECT_EQ(split_equation(text), Sides()) << text;
    // The assignment split takes the first sign and leaves later ones in the right side.
    EXPECT_EQ(split_assignment("a = b = c"), Sides({"a", "b = c"}));
    EXPECT_EQ(split_assignment("a == b"), Sides());
    // The scan steps over the `==` at offsets 2 and 3 and stops at the single sign at offset 7.
    EXPECT_EQ(find_assignment_sign("a == b = c"), 7u);
}

TEST(UnfinishedEquations, LookAtOpenParenthesesBracesAndPendingSums) {
    // A text stays open through an unclosed parenthesis or brace, or through a sum that ends right
    // after its family, because its brace may follow on the next line. The quoted ')' in the last
    // entry closes nothing.
    const char* unfinished[] = {
        "y = max(a,",
        "y = (a + (b)",
        "y = sum i in x {",
        "y = sum i in leaves",
        "y = 2 * sum k in tree.leaf[1] ",
        "y = f('a', (",
        "y = ')' + (",
    };
    for (const char* text : unfinished) EXPECT_TRUE(is_unfinished_equation(text)) << text;
    // Quoted parentheses are ignored, also after an escaped quote, and surplus closers do not keep
    // a text open. Entries with no assignment sign, or with two, are finished whatever they leave
    // open.
    const char* finished[] = {
        "y = max(a, b)", "y = f('(')",   "y = f(\"(\")",
        "y = f('\\'(')", "y = a)",       "y = sum i in x { x[i] }",
        "y = summary",   "y = sum i in", "y = sum i in x + 1",
        "max(a,",        "a = b = (c",   "if (a == (b",
        "y = 1 }{",
    };
    for (const char* text : finished) EXPECT_FALSE(is_unfinished_equation(text)) << text;
}

TEST(UnfinishedEquations, ContinuationAgreesWithTheWholeText) {
    auto continuation = EquationContinuation::start("y = 'x (");
    ASSERT_TRUE(continuation);
    EXPECT_FALSE(continuation->unfinished());  // the parenthesis is inside an open quote
    continuation->append("' + (");
    EXPECT_TRUE(continuation->unfinished());  // the quote closed on the next line
    continuation = EquationContinuation::start("y = sum i in x");
    ASSERT_TRUE(continuation);
    EXPECT_TRUE(continuation->unfinished());
    continuation->append("{ x[i] *");
    EXPECT_TRUE(continuation->unfinished());
    // The quoted brace does not count, so it is the second one that closes the sum.
    continuation->append("'}' }");
    EXPECT_FALSE(continuation->unfinished());
    // Appended lines are joined with one space.
    EXPECT_EQ(continuation->text(), "y = sum i in x { x[i] * '}' }");
    // A later assignment sign makes the text no equation, so it is finished.
    continuation = EquationContinuation::start("y = (a");
    // The text is now "y = (a b = c": the parenthesis is still open but no longer matters.
    continuation->append("b = c");
    EXPECT_FALSE(continuation->unfinished());
    EXPECT_FALSE(is_unfinished_equation(continuation->text()));
    EXPECT_FALSE(EquationContinuation::start("a == b"));
}

}  // namespace
}  // namespace arborix::model
