/*
 * Covers indexed families such as x[3], from reading a declared name and its size to rewriting
 * references and unrolling for loops over a family. Names and index expressions are tested on
 * plain strings; the remaining tests use a fixture whose model declares two families of size 3 and
 * one plain constant. Loop expansion builds on the reference rewriting, so its errors include
 * those of a bad reference. Later tests tie the expanded lines back to their positions in the body
 * and charge them to a budget shared by several expansions.
 */
#include "core/model/text/indexed_families.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "core/model/statements/component_declarations.hpp"

namespace arborix::model {
namespace indexed_families_test {

using Lines = std::vector<std::string>;

// Results have two layers: the outer one holds a value or an error, the inner optional is empty
// for a plain name. Comparing `.value()` with Split() therefore means that the name was read and
// has no size, not that reading failed.
TEST(IndexedDeclarations, SplitNamesWithASize) {
    using Split = std::optional<IndexedDeclarationSplit>;
    EXPECT_EQ(split_indexed_declaration("k").value(), Split());
    EXPECT_EQ(split_indexed_declaration("k[3]").value(), Split({"k", "3"}));
    // The size is kept as text here, so `n` and `?` pass; whether it is a usable number is checked
    // by parse_indexed_declaration_name.
    EXPECT_EQ(split_indexed_declaration("k[n]").value(), Split({"k", "n"}));
    EXPECT_EQ(split_indexed_declaration("k[?]").value(), Split({"k", "?"}));
    // Element-shaped names are plain names.
    EXPECT_EQ(split_indexed_declaration("tree[3].leaf").value(), Split());
    // Two numeric indexes in a row name an element, so the last one is not taken as a size.
    EXPECT_EQ(split_indexed_declaration("m[1][2]").value(), Split());
    EXPECT_EQ(split_indexed_declaration("a.m[1][2]").value(), Split());
    // A family inside an element of a submodel array.
    EXPECT_EQ(split_indexed_declaration("leaf[0].k[2]").value(), Split({"leaf[0].k", "2"}));
    // Only the final bracket is the family size. The brackets before it must hold integers, which
    // is why "a[x].k[2]" is refused below while "k[n]" is accepted.
    EXPECT_EQ(split_indexed_declaration("tree[1][2].leaf[0].k[n]").value(),
              Split({"tree[1][2].leaf[0].k", "n"}));
    // Unbalanced, nested or empty brackets, a missing name, text after the closing bracket and a
    // non-numeric index before the last segment share one message.
    for (const char* bad :
         {"k[3", "k]", "[3]", "k[[3]", "a[x].b", "k[3]x", "a[1].", "a[].b", "a[x].k[2]", "a[1].k[[2]]"}) {
        const auto split = split_indexed_declaration(bad);
        ASSERT_FALSE(split) << bad;
        EXPECT_EQ(split.error(), "Invalid indexed component declaration.") << bad;
    }
}

TEST(IndexedDeclarations, ReadTheSize) {
    using Name = std::optional<IndexedDeclarationName>;
    EXPECT_EQ(parse_indexed_declaration_name("x[3]").value(), Name({"x", 3}));
    // A plus sign is accepted, but a minus sign, a blank or a decimal point makes the size
    // invalid.
    EXPECT_EQ(parse_indexed_declaration_name("x[+3]").value(), Name({"x", 3}));
    // The limit is inclusive: 1000000 is accepted and 1000001 is refused.
    EXPECT_EQ(parse_indexed_declaration_name("x[1000000]").value(), Name({"x", 1000000}));
    EXPECT_EQ(parse_indexed_declaration_name("x").value(), Name());
    // Two stages can fail. A text that does not convert to a number, including the twenty nines
    // that overflow 64 bits, is an invalid size. 18446744073709551615 is the largest unsigned
    // 64-bit value, so it still converts and is then refused by the limit.
    const std::pair<const char*, const char*> bad[] = {
        {"x[-3]", "Invalid indexed component size."},
        {"x[3.0]", "Invalid indexed component size."},
        {"x[ 3]", "Invalid indexed component size."},
        {"x[]", "Invalid indexed component size."},
        {"x[99999999999999999999]", "Invalid indexed component size."},
        {"x[0]", "Indexed component size should be greater than zero."},
        {"x[1000001]", "Indexed component size should not exceed 1000000."},
        {"x[18446744073709551615]", "Indexed component size should not exceed 1000000."},
    };
    for (const auto& [name, message] : bad) {
        const auto parsed = parse_indexed_declaration_name(name);
        ASSERT_FALSE(parsed) << name;
        EXPECT_EQ(parsed.error(), message) << name;
    }
}

TEST(IndexedDeclarations, ElementNameRule) {
    // Segments are separated by single dots, and a segment may be followed by integer indexes in
    // closed brackets. Nothing but a dot or another index may follow a closing bracket, so "a[1]b"
    // fails.
    for (const char* name : {"a[1]", "tree[3].leaf[2]", "m[1][2]", "a", "a_b.c1", "x.y[0].z"})
        EXPECT_TRUE(is_element_name(name)) << name;
    for (const char* name : {"", "a[]", "a[x]", "a..b", ".a", "a.", "a[1]b", "a b", "a[1", "\u00E9[1]"})
        EXPECT_FALSE(is_element_name(name)) << name;
}

TEST(IndexExpressions, EvaluateTheLoopVariablePlusOrMinusAnInteger) {
    EXPECT_EQ(evaluate_index_expression("i", "i", 4), 4);
    EXPECT_EQ(evaluate_index_expression("i+1", "i", 4), 5);
    EXPECT_EQ(evaluate_index_expression("i-2", "i", 4), 2);
    // The sign after the operator belongs to the integer: "i+-1" is 4 + (-1) = 3 and "i--1" is 4 -
    // (-1) = 5.
    EXPECT_EQ(evaluate_index_expression("i+-1", "i", 4), 3);
    EXPECT_EQ(evaluate_index_expression("i--1", "i", 4), 5);
    // The variable must come first, followed by at most one plus or minus and one integer. The
    // last two entries have the right form but fail on range: 4 + 9223372036854775807 overflows a
    // signed 64-bit result, and the twenty nines do not fit to begin with.
    for (const char* bad : {"i*2", "j", "2+i", "i+", "ii", "i+1+1", "i-9223372036854775807x",
                            "i+9223372036854775807", "i+99999999999999999999"}) {
        const auto value = evaluate_index_expression(bad, "i", 4);
        ASSERT_FALSE(value) << bad;
        EXPECT_EQ(value.error(), "Invalid index expression '" + std::string(bad) + "'.");
    }
    // The result, -1 - 9223372036854775807, is exactly the smallest signed 64-bit value. The
    // overflow check must let this limit through, and must not negate the operand in a way that
    // shifts it.
    EXPECT_EQ(evaluate_index_expression("i-9223372036854775807", "i", -1),
              std::numeric_limits<std::int64_t>::min());
}

// Gives a test the families x and y, both with indexes 0 to 2, and the constant c, which is
// declared but is not a family. GoogleTest builds a new fixture object for each test, so no test
// sees a model changed by another.
class FamilyModel : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here is fatal, so GoogleTest does not run the test body on a
        // half-built model.
        for (const char* line : {"param(x[3], 1)", "algvar(y[3])", "const(c, 2)"})
            ASSERT_TRUE(parse_component_declaration(model, line)) << line;
    }
    Model model{"families"};
};

TEST_F(FamilyModel, ReferencesAreRewrittenToElementNames) {
    // A null `rewritten` means that the substitution has to fail; `binding` gives the loop
    // variable its value, or is empty outside a loop.
    struct Case {
        const char* text;
        std::optional<IndexBinding> binding;
        const char* rewritten;
    };
    // Indexes come out in plain form, without blanks or a plus sign. c[7] passes without a bounds
    // error because c is not a family. In the third row "2-0x" is neither an integer nor an
    // expression in i, so the whole text is refused even though its other references are good.
    const Case cases[] = {
        {"x[0] + x[ 1 ] + x[+2]", std::nullopt, "x[0] + x[1] + x[2]"},
        {"xx[1] + c[7] + [x] + 2[1]", std::nullopt, "xx[1] + c[7] + [x] + 2[1]"},
        {"y[i+1] = x[i] * x[2-0x]", IndexBinding{"i", 1}, nullptr},
        {"y[i+1] = x[i]", IndexBinding{"i", 1}, "y[2] = x[1]"},
        {"\u00E9x[1] + \u00A0x[1]", std::nullopt, "\u00E9x[1] + \u00A0x[1]"},
    };
    for (const auto& c : cases) {
        const auto rewritten = substitute_indexed_references(model.indexed_families, c.text, c.binding);
        if (c.rewritten == nullptr) {
            EXPECT_FALSE(rewritten) << c.text;
            continue;
        }
        ASSERT_TRUE(rewritten) << c.text << ": " << rewritten.error();
        EXPECT_EQ(*rewritten, c.rewritten);
    }
    // The blanks inside the brackets make the rewrite visible: the no-break space does not become
    // part of the name, so x is recognised and its index is normalised. The binding is left out
    // here, as it may be outside a loop.
    EXPECT_EQ(*substitute_indexed_references(model.indexed_families, "\u00A0x[ 1 ]"), "\u00A0x[1]");
}

TEST_F(FamilyModel, BadReferencesAreReported) {
    struct Case {
        const char* text;
        std::optional<IndexBinding> binding;
        const char* message;
    };
    // Indexes start at zero, so 3 is already outside a family of size 3. The message shows the
    // computed index: y[i+1] with i = 2 is reported as 'y[3]'. With a binding a malformed index is
    // called an expression, without one just an index, and blanks are removed before it is quoted,
    // turning " a b " into 'ab'.
    const Case cases[] = {
        {"x[3]", std::nullopt, "Indexed component 'x[3]' is out of bounds for family 'x' of size 3."},
        {"x[-1]", std::nullopt, "Indexed component 'x[-1]' is out of bounds for family 'x' of size 3."},
        {"y[i+1]", IndexBinding{"i", 2},
         "Indexed component 'y[3]' is out of bounds for family 'y' of size 3."},
        {"x[i*2]", IndexBinding{"i", 0}, "Invalid index expression 'i*2'."},
        {"x[i]", std::nullopt, "Invalid index 'i' for indexed component family 'x'."},
        {"x[ a b ]", std::nullopt, "Invalid index 'ab' for indexed component family 'x'."},
        {"1 + x[2", std::nullopt, "Missing closing bracket for indexed component 'x'."},
    };
    for (const auto& c : cases) {
        const auto rewritten = substitute_indexed_references(model.indexed_families, c.text, c.binding);
        ASSERT_FALSE(rewritten) << c.text;
        EXPECT_EQ(rewritten.error(), c.message);
    }
}

TEST_F(FamilyModel, ForBodiesExpandOncePerIndex) {
    struct Case {
        const char* what;
        Lines body;
        Lines expanded;
    };
    // An empty body line is copied like any other. A continue drops the lines before it too, which
    // is why the second case yields nothing. When an if contains a continue it is decided for each
    // index, and its header and braces disappear. In the last case i = 0 skips the outer if, i = 1
    // enters it but not the inner one, and i = 2 reaches the continue and writes nothing.
    const Case cases[] = {
        {"plain lines",
         {"y[i] = x[i] * c", ""},
         {"y[0] = x[0] * c", "", "y[1] = x[1] * c", "", "y[2] = x[2] * c", ""}},
        {"a continue drops the whole index", {"y[i] = 1", " continue "}, {}},
        {"a static if around continue",
         {"if (i == 1)", "{", "continue", "}", "y[i] = x[i]"},
         {"y[0] = x[0]", "y[2] = x[2]"}},
        {"the else branch is expanded for the other indices",
         {"if (i == 0)", "{", "continue", "}", "else", "{", "y[i] = y[i-1]", "}"},
         {"y[1] = y[0]", "y[2] = y[1]"}},
        {"an if without continue is kept with its references rewritten",
         {"if (x[i] > 0)", "{", "y[i] = 1", "}", "else", "{", "y[i] = 2", "}"},
         {"if (x[0] > 0)", "{", "y[0] = 1", "}", "else", "{", "y[0] = 2", "}",
          "if (x[1] > 0)", "{", "y[1] = 1", "}", "else", "{", "y[1] = 2", "}",
          "if (x[2] > 0)", "{", "y[2] = 1", "}", "else", "{", "y[2] = 2", "}"}},
        {"a continue in a nested if of the chosen branch",
         {"if (i >= 1)", "{", "if (i == 2)", "{", "continue", "}", "y[i] = 1", "}", "y[i] = 2"},
         {"y[0] = 2", "y[1] = 1", "y[1] = 2"}},
    };
    for (const auto& c : cases) {
        const auto lines = expand_indexed_for(model.indexed_families, "i", "x", c.body);
        ASSERT_TRUE(lines) << c.what << ": " << lines.error();
        EXPECT_EQ(*lines, c.expanded) << c.what;
    }
}

TEST_F(FamilyModel, ForBodiesReportWhatTheyCannotExpand) {
    struct Case {
        const char* family;
        Lines body;
        const char* message;
    };
    // A declared name is not enough: c exists but has no indexes to loop over. A condition
    // guarding a continue may depend only on the loop variable and integers, since it is decided
    // during expansion. In the fourth case i = 0 would settle the first branch, yet the
    // undecidable `i < j` still makes the whole expansion fail.
    const Case cases[] = {
        {"q", {"y[i] = 1"}, "Unknown indexed component family 'q'."},
        {"c", {"y[i] = 1"}, "Unknown indexed component family 'c'."},
        {"x",
         {"if (c > 1)", "{", "continue", "}"},
         "continue in indexed for loops requires a static index condition."},
        {"x",
         {"if (i == 0)", "{", "continue", "}", "else if (i < j)", "{", "continue", "}"},
         "continue in indexed for loops requires a static index condition."},
        {"x", {"y[i+1] = 1"}, "Indexed component 'y[3]' is out of bounds for family 'y' of size 3."},
        // Without a continue the if is not decided: every branch is rewritten for every index.
        {"x",
         {"if (i > 0)", "{", "y[i] = y[i-1]", "}"},
         "Indexed component 'y[-1]' is out of bounds for family 'y' of size 3."},
    };
    for (const auto& c : cases) {
        const auto lines = expand_indexed_for(model.indexed_families, "i", c.family, c.body);
        ASSERT_FALSE(lines) << c.body.front();
        EXPECT_EQ(lines.error(), c.message);
    }
}

TEST_F(FamilyModel, ForExpansionsKnowTheBodyLineOfEveryLine) {
    // Index 1 is dropped by the continue; the chosen branches come from lines
    // 6 and 8 of the body.
    const Lines body{"if (i == 1)", "{", "continue", "}", "else", "{", "", "y[i] = x[i]", "}", "c = y[i]"};
    const auto expansion = expand_indexed_for_lines(model.indexed_families, "i", "x", body);
    ASSERT_TRUE(expansion) << expansion.error();
    EXPECT_EQ(expansion->lines, (Lines{"", "y[0] = x[0]", "c = y[0]", "", "y[2] = x[2]", "c = y[2]"}));
    // Origins are zero-based positions in the body, parallel to `lines`: 6 is the empty line, 7
    // the assignment to y and 9 the line after the if. The group appears twice, for indexes 0 and
    // 2.
    EXPECT_EQ(expansion->origins, (std::vector<std::size_t>{6, 7, 9, 6, 7, 9}));
    // Without a continue every line is copied with its own position.
    const auto plain = expand_indexed_for_lines(model.indexed_families, "i", "x",
                                                Lines{"if (x[i] > 0)", "{", "y[i] = 1", "}"});
    ASSERT_TRUE(plain);
    // The undecided if keeps its header and braces, so four positions repeat for three indexes.
    EXPECT_EQ(plain->origins, (std::vector<std::size_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
}

// Which lines an index keeps is decided as the expansion decides it, without
// rewriting anything: the positions kept by the indexes in turn are the
// positions the expansion's lines come from.
TEST_F(FamilyModel, TheLinesAnIndexKeepsAreTheLinesItsExpansionWrites) {
    const Lines bodies[] = {
        {"y[i] = x[i] * c", ""},
        {"y[i] = 1", " continue "},
        {"if (i == 1)", "{", "continue", "}", "y[i] = x[i]"},
        {"if (i == 0)", "{", "continue", "}", "else", "{", "", "y[i] = y[i-1]", "}", "c = y[i]"},
        {"if (x[i] > 0)", "{", "y[i] = 1", "}", "else", "{", "y[i] = 2", "}"},
        {"if (i >= 1)", "{", "if (i == 2)", "{", "continue", "}", "y[i] = 1", "}", "y[i] = 2"},
    };
    for (const Lines& body : bodies) {
        const auto expansion = expand_indexed_for_lines(model.indexed_families, "i", "x", body);
        ASSERT_TRUE(expansion) << body.front() << ": " << expansion.error();
        std::vector<std::size_t> kept;
        // The bound is the size of family x, which the expansion above looks up by itself; the two
        // must match for the comparison to hold.
        for (std::int64_t index = 0; index < 3; ++index) {
            const auto positions = indexed_for_kept_lines(body, IndexBinding{"i", index});
            ASSERT_TRUE(positions) << body.front() << ": " << positions.error();
            // The outer result reports an error and the inner optional a dropped index, so a
            // dropped index is a success that adds no positions.
            if (*positions) kept.insert(kept.end(), (*positions)->begin(), (*positions)->end());
        }
        EXPECT_EQ(kept, expansion->origins) << body.front();
    }
    // An index that a continue drops keeps nothing, not even an empty list.
    const Lines skipping{"if (i == 1)", "{", "continue", "}", "y[i] = x[i]"};
    const auto dropped = indexed_for_kept_lines(skipping, IndexBinding{"i", 1});
    ASSERT_TRUE(dropped);
    // Comparing with nullopt matters: an optional holding an empty vector would be unequal, and it
    // would stand for an index that was kept without any lines.
    EXPECT_EQ(*dropped, std::nullopt);
    const auto kept = indexed_for_kept_lines(skipping, IndexBinding{"i", 0});
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::optional<std::vector<std::size_t>>(std::vector<std::size_t>{4}));
    // The function is given no model, only the binding for i, so it cannot decide a condition on
    // c.
    const auto undecided = indexed_for_kept_lines(Lines{"if (c > 1)", "{", "continue", "}"}, IndexBinding{"i", 0});
    ASSERT_FALSE(undecided);
    EXPECT_EQ(undecided.error(), "continue in indexed for loops requires a static index condition.");
}

TEST_F(FamilyModel, ForExpansionsHaveALimit) {
    const Lines body{"y[i] = x[i]", "if (i == 1)", "{", "continue", "}"};
    // The limit counts lines written, not lines visited. Indexes 0 and 2 write one line each and
    // index 1 is dropped, so the result is 2 lines and just fits.
    EXPECT_TRUE(expand_indexed_for(model.indexed_families, "i", "x", body, 2));
    // Two lines for three indexes make 6, one more than the limit of 5.
    const auto refused =
        expand_indexed_for(model.indexed_families, "i", "x", Lines{"y[i] = x[i]", "c = 1"}, 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Indexed for loop over 'x' expands to more than 5 lines.");
}

TEST_F(FamilyModel, ForExpansionsShareABudget) {
    // Each scenario runs its expansions in order on one budget of `total` lines.
    struct Step {
        Lines body;
        const char* message;  // none when the body expands
        std::size_t left;     // after the step
    };
    struct Scenario {
        const char* what;
        std::size_t total;
        std::vector<Step> steps;
    };
    const Lines one{"y[i] = x[i]"};                                            // 3 lines
    const Lines two{"y[i] = x[i]", "c = 1"};                                   // 6 lines
    const Lines dropping{"y[i] = x[i]", "if (i == 1)", "{", "continue", "}"};  // 2 lines
    const Lines failing{"y[i+1] = 1"};  // out of bounds at index 2, after 2 lines
    // The message quotes the total, not what is left: in the first scenario 7 - 3 - 3 leaves 1,
    // and the third step is still told 7. In the fourth, index 0 uses the only line before index 2
    // is refused, so nothing is left. In the last, the failing body writes y[1] and y[2] before
    // y[3] fails, leaving 8, and the 6 lines of `two` bring it to 2.
    const Scenario scenarios[] = {
        {"expansions take turns until the total is spent",
         7,
         {{one, nullptr, 4},
          {one, nullptr, 1},
          {one, "Indexed for loop over 'x' expands to more than 7 lines.", 1}}},
        {"a body without continue is refused before it writes, so a smaller one still fits",
         5,
         {{two, "Indexed for loop over 'x' expands to more than 5 lines.", 5}, {one, nullptr, 2}}},
        {"the lines of an index a continue drops are not counted", 2, {{dropping, nullptr, 0}}},
        {"a refused expansion that wrote lines spends what was left",
         1,
         {{dropping, "Indexed for loop over 'x' expands to more than 1 lines.", 0},
          {one, "Indexed for loop over 'x' expands to more than 1 lines.", 0}}},
        {"a failing expansion spends what it wrote",
         10,
         {{failing, "Indexed component 'y[3]' is out of bounds for family 'y' of size 3.", 8},
          {two, nullptr, 2}}},
    };
    // The bindings follow the order in which Scenario declares its members, so reordering those
    // changes what the names refer to.
    for (const auto& [what, total, steps] : scenarios) {
        // One budget serves the whole scenario; creating it inside the inner loop would give every
        // step the full total again.
        ForExpansionBudget budget(total);
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const Step& step = steps[k];
            const auto expansion =
                expand_indexed_for_lines(model.indexed_families, "i", "x", step.body, budget);
            if (step.message == nullptr) {
                EXPECT_TRUE(expansion) << what << ", step " << k << ": " << expansion.error();
            } else {
                ASSERT_FALSE(expansion) << what << ", step " << k;
                EXPECT_EQ(expansion.error(), step.message) << what << ", step " << k;
            }
            // What is left is compared after failed steps as well, because a refusal can either
            // keep the budget intact or use it up.
            EXPECT_EQ(budget.left(), step.left) << what << ", step " << k;
            EXPECT_EQ(budget.total(), total) << what;
        }
    }
}

}  // namespace
}  // namespace arborix::model
