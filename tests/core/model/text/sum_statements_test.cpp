#include "core/model/text/sum_statements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arborix::model {
namespace sum_statements_test {

using Statements = std::vector<std::string>;

TEST(SumKeyword, StandsAlone) {
    EXPECT_EQ(find_sum_keyword("y = sum i in x {x[i]}"), 4u);
    EXPECT_EQ(find_sum_keyword("sum(a)"), 0u);
    EXPECT_FALSE(find_sum_keyword("summary = 1"));
    EXPECT_FALSE(find_sum_keyword("sum_total + a.sum + sum[1] + xsum"));
    EXPECT_EQ(find_sum_keyword("summary + sum i", 0), 10u);
    EXPECT_FALSE(find_sum_keyword("y = sum i", 5));
}

TEST(SumStatements, ReadHeaderAndBody) {
    const std::string text = "y = 2 * sum  i\tin shoot.leaf[2] { area[i] * '}' } + 1";
    const auto sum = parse_sum_statement(text, 8);
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(sum->variable, "i");
    EXPECT_EQ(sum->family, "shoot.leaf[2]");
    EXPECT_EQ(sum->body, " area[i] * '}' ");
    EXPECT_EQ(text.substr(sum->end), " + 1");
}

TEST(SumStatements, ReportEveryMalformedHeader) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"sum i in x", "No opening brace found for 'sum' statement."},
        {"sum i in x { a[i] ", "No closing brace found for 'sum' statement."},
        {"sum i in x { if (i == 0) { a[i] }", "No closing brace found for 'sum' statement."},
        {"sum i in x { a[i] + sum j in y { b[j] } }", "Nested 'sum' statements are not supported."},
        {"sum i x { a }", "'sum' statement format problem."},
        {"sum i inx { a }", "'sum' statement format problem."},
        {"sum 1 in x { a }", "'sum' statement format problem."},
        {"sumi in x { a }", "'sum' statement format problem."},
        {"sum i in { a }", "'sum' statement format problem."},
        {"sum i in x + 1 { a }", "'sum' statement format problem."},
        {"sum i in x{a", "No closing brace found for 'sum' statement."},
    };
    for (const auto& c : cases) {
        const auto sum = parse_sum_statement(c.text, 0);
        ASSERT_FALSE(sum) << c.text;
        EXPECT_EQ(sum.error(), c.message) << c.text;
    }
    EXPECT_TRUE(parse_sum_statement("sum i in x{a[i]}", 0));
}

TEST(SumBodies, SplitAtEveryBrace) {
    EXPECT_EQ(split_sum_body(" a[i] "), Statements{"a[i]"});
    EXPECT_EQ(split_sum_body("if (i == 0) { continue } else { a[i] }"),
              (Statements{"if (i == 0)", "{", "continue", "}", "else", "{", "a[i]", "}"}));
    EXPECT_TRUE(split_sum_body("  ").empty());
}

TEST(SumBodies, ExpandIntoOneTermPerIndex) {
    SumStatement sum{"i", "x", "x[ i ] * w[i+0]", 0};
    EXPECT_EQ(expand_sum(sum, 3), "((x[0] * w[0]) + (x[1] * w[1]) + (x[2] * w[2]))");
    EXPECT_EQ(expand_sum(sum, 0), "(0)");
    sum.body = "if (i == 0) { continue } else { a[i-1] * b[2] }";
    EXPECT_EQ(expand_sum(sum, 3), "((a[0] * b[2]) + (a[1] * b[2]))");
    sum.body = "if (i < 1 || i > 1) { a[i] }";  // no branch chosen for index 1
    EXPECT_EQ(expand_sum(sum, 3), "((a[0]) + (a[2]))");
    sum.body = "if (i > 5) { a[i] } else if (i == 1) { continue } else { b[i] }";
    EXPECT_EQ(expand_sum(sum, 3), "((b[0]) + (b[2]))");
    sum.body = "   ";
    EXPECT_EQ(expand_sum(sum, 3).error(), "No expression found for 'sum' statement.");
}

TEST(SumBodies, ReportEveryMalformedBody) {
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {"a[i] } { b[i]", "Only one expression or static if/else block is allowed inside 'sum'."},
        {"if (i == 0) { a[i] } b[i]", "Only one expression or static if/else block is allowed inside 'sum'."},
        {"if (i == 0) a[i]", "'sum' statement if/else format problem."},
        {"if (i == 0) { a[i] } else", "'sum' statement if/else format problem."},
        {"if (i == 0) { }", "'sum' statement if/else format problem."},
        {"if (i >= 0) { continue } { a[i] }",
         "Only one expression or static if/else block is allowed inside 'sum'."},
        {"if (i >= 0) { if (i == 1) { a[i] } }", "Nested if/else blocks are not supported inside 'sum'."},
        {"if (x > 1) { a[i] }", "Invalid index expression 'x'."},
        {"if (i = 1) { a[i] }", "Invalid static condition 'i=1'."},
        {"a[i+1]", "Indexed component '[2]' is out of bounds."},
        {"a[i*2]", "Invalid index expression 'i*2'."},
        {"a[i", "Missing closing bracket for indexed component."},
    };
    for (const auto& c : cases) {
        SumStatement sum{"i", "x", c.body, 0};
        const auto expanded = expand_sum(sum, 2);
        ASSERT_FALSE(expanded) << c.body << " gave " << *expanded;
        EXPECT_EQ(expanded.error(), c.message) << c.body;
    }
    // A continue next to another statement in the chosen branch.
    const Statements with_continue{"if (i == 0)", "{", "continue", "a[i]", "}"};
    EXPECT_EQ(expand_sum_body(with_continue, "i", 0, 2).error(),
              "'continue' must be the only statement in its 'sum' branch.");
    const Statements two_terms{"if (i == 0)", "{", "a[i]", "b[i]", "}"};
    EXPECT_EQ(expand_sum_body(two_terms, "i", 0, 2).error(),
              "Only one expression or static if/else block is allowed inside 'sum'.");
}

TEST(StaticConditions, CompareIndexExpressions) {
    struct Case {
        const char* condition;
        bool value;
    };
    const Case cases[] = {
        {"i==2", true},
        {"i+1>=3 && i!=0", true},
        {"i<1 || i>1", true},
        {"(i)==(2)", true},
        {"i = = 2", true},
        {"((i == 2))", true},
        {"i-2 == 0", true},
        {"i+-1 == 1", true},
        {"i != 2", false},
        {"i < 2", false},
        {"i > 2", false},
        {"i <= 1", false},
        {"i>=3||i<=1", false},
        {"i==2&&i==3", false},
        {"i==3||i==2&&i>1", true},
        {"-2 < i", true},
        {"(i == 2) && (i > 1)", true},
    };
    for (const auto& c : cases) {
        const auto value = evaluate_static_condition(c.condition, IndexBinding{"i", 2});
        ASSERT_TRUE(value) << c.condition << ": " << value.error();
        EXPECT_EQ(*value, c.value) << c.condition;
    }
}

TEST(StaticConditions, ReportConditionsTheyCannotDecide) {
    struct Case {
        const char* condition;
        const char* message;
    };
    const Case cases[] = {
        {"(i==1||i==2)&&i>0", "Invalid static condition '(i==1||i==2)&&i>0'."},
        {"i <= j", "Invalid index expression 'j'."},
        {"i", "Invalid static condition 'i'."},
        {"i == 1 == 1", "Invalid static condition 'i==1==1'."},
        {"i*2 > 1", "Invalid index expression 'i*2'."},
        {"i + 9223372036854775807 > 0", "Invalid index expression 'i+9223372036854775807'."},
        {"", "Invalid static condition ''."},
    };
    for (const auto& c : cases) {
        const auto value = evaluate_static_condition(c.condition, IndexBinding{"i", 2});
        ASSERT_FALSE(value) << c.condition;
        EXPECT_EQ(value.error(), c.message) << c.condition;
    }
    // Evaluation stops at the first true part: the faulty one after it is never read.
    EXPECT_EQ(evaluate_static_condition("i == 2 || j > 0", IndexBinding{"i", 2}), true);
}

TEST(LoopIndexes, RewriteOnlyBracketsThatUseTheLoopVariable) {
    EXPECT_EQ(substitute_loop_indexes("a[ i + 1 ] * b[2] + c[k]", "i", 1, 3), "a[2] * b[2] + c[k]");
    EXPECT_EQ(substitute_loop_indexes("no brackets", "i", 0, 1), "no brackets");
    EXPECT_EQ(substitute_loop_indexes("x[i-1]", "i", 0, 3).error(),
              "Indexed component '[-1]' is out of bounds.");
    EXPECT_EQ(substitute_loop_indexes("x[pi]", "i", 0, 3).error(), "Invalid index expression 'pi'.");
    EXPECT_EQ(substitute_loop_indexes("x[1] + y[i", "i", 0, 3).error(),
              "Missing closing bracket for indexed component.");
}

}  // namespace
}  // namespace arborix::model
