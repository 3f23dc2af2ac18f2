/*
 * Feeds model text to the statement parser and checks the blocks it builds, the names it calls
 * defined or assigned, and the errors it files by line number. A parse changes the Model it is
 * given: declarations add components, and equations can set flags on them, so a Model is made
 * afresh for each text. The blocks in the result are then inspected by kind, equations and
 * nesting, and some are run against the components of that same Model. Line numbers count from 1,
 * so the expected errors depend on how many declaration lines come before the statement under
 * test.
 */
#include "core/model/statements/statement_parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/block/equation_block.hpp"
#include "core/model/block/if_then_else_block.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model/component/geometry_component.hpp"
#include "core/model/component/light_component.hpp"
#include "core/model/expression/expression_parser.hpp"
#include "core/model/model.hpp"
#include "tests/core/model/statements/statement_test_support.hpp"

namespace arborix::model {
namespace statement_parser_test {

using testing::parse_text;

// Declarations every case of the message table starts from (lines 1 to 8).
constexpr std::string_view prelude =
    "indepvar(t, d)\n"
    "param(p, 1)\n"
    "const(c, 2)\n"
    "dervar(N, 5_kg)\n"
    "algvar(a)\n"
    "algvar(y)\n"
    "implvar(z, 1)\n"
    "param(k[2], 1)\n";
// Must equal the number of lines in the prelude: the message table expects its error on the line
// after it, 8 + 1 = 9. A declaration added to the prelude without raising this shifts every
// expected line.
constexpr std::size_t prelude_lines = 8;

// A model holding the scene-bound components the build adds before parsing.
Model scene_model() {
    // The three components cover different rules: stem.geom.length takes an initial equation,
    // while stem.geom.area and leaf.light.absorbed_par are refused as read-only. The statements
    // address them by these dotted names, not by the names passed to create().
    Model model("m");
    model.add_component(GeometryComponent::create("stem", GeometryProperty::Length, 1.0));
    model.add_component(GeometryComponent::create("stem", GeometryProperty::Area, 2.0));
    model.add_component(LightComponent::create("leaf", LightProperty::AbsorbedPar));
    return model;
}

// Gives typed access to a block a test expects to hold equations. The reference points into the
// block the unique_ptr owns, so the result that holds the block must outlive it.
const EquationBlock& equation_block(const std::unique_ptr<Block>& block) {
    const auto* equations = block_cast<EquationBlock>(block.get());
    EXPECT_NE(equations, nullptr) << block->debug_string();
    return *equations;
}

// A linear search, so it makes no use of the order of the names; that the lists are sorted is
// checked separately.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ClassifyLeftHandSide, Forms) {
    using K = LeftHandSideKind;
    // Blanks around the whole text and inside the parentheses are dropped, so "initial( N )"
    // yields N. An empty argument, an unknown function such as f(x), a stray parenthesis and blank
    // text all give NotAName with an empty name, so the kind has to be read before the name.
    const std::vector<std::pair<std::string, LeftHandSide>> cases = {
        {"x", {K::PlainName, "x"}},
        {"  leaf[2].mass ", {K::PlainName, "leaf[2].mass"}},
        {"initial(N)", {K::InitialOf, "N"}},
        {"initial( N )", {K::InitialOf, "N"}},
        {"deriv(N)", {K::DerivativeOf, "N"}},
        {"residual(z)", {K::ResidualOf, "z"}},
        {"deriv()", {K::NotAName, ""}},
        {"deriv( )", {K::NotAName, ""}},
        {"f(x)", {K::NotAName, ""}},
        {"x)", {K::NotAName, ""}},
        {"", {K::NotAName, ""}},
        {"   ", {K::NotAName, ""}},
    };
    // Compares kind and name together; a right kind with an untrimmed name still fails.
    for (const auto& [text, expected] : cases) EXPECT_EQ(classify_left_hand_side(text), expected) << text;
}

// Pairs a text with the message it must give. The table for initial() right hand sides uses it
// too, and there an empty message means the text is accepted.
struct MessageCase {
    std::string statement;
    std::string message;
};

// Each statement after the prelude gives exactly this message at its line.
TEST(ParseStatements, EquationMessages) {
    // The cases lean on the kinds declared in the prelude: p and c for constant values, N for a
    // derivative, a and y for algebraic variables, z for an implicit one, and k with the two
    // elements k[0] and k[1], so that k[2] is the first index out of bounds. Near twins are
    // deliberate: "deriv()" and "deriv( )" give different messages, and "con tinue" is still read
    // as continue.
    const std::vector<MessageCase> cases = {
        {"x == 1", "Not an equation (should contain one '=' sign)."},
        {"a = b = c", "Not an equation (should contain one '=' sign)."},
        {"= 1", "Empty left or right hand side in equation."},
        {"a =", "Empty left or right hand side in equation."},
        {"deriv() = 1",
         "Problem parsing equation left hand side: Not enough arguments for a single argument function."},
        {"initial() = 1",
         "Problem parsing equation left hand side: Not enough arguments for a single argument function."},
        {"deriv( ) = 1",
         "Only initial() and deriv() functions are allowed in the left hand side of the equation."},
        {"f(x) = 1",
         "Only initial() and deriv() functions are allowed in the left hand side of the equation."},
        {"initial(q) = 1", "Unknown component in initial() function."},
        {"q = 1", "Problem parsing equation left hand side: Unknown item (q)."},
        {"deriv(q) = 1", "Problem parsing equation left hand side: Unknown item (q)."},
        {"p = 1", "Only algebraic or implicit variables are allowed as left hand side components."},
        {"N = 1", "Only algebraic or implicit variables are allowed as left hand side components."},
        {"initial(a) = 1",
         "Only parameters, derived variables, or implicit variables are allowed as left hand side initial components."},
        {"initial(c) = 1",
         "Only parameters, derived variables, or implicit variables are allowed as left hand side initial components."},
        {"deriv(a) = 1", "Only derived variables are allowed as left hand side deriv() components."},
        {"deriv(stem.geom.length) = 1",
         "Only derived variables are allowed as left hand side deriv() components."},
        {"deriv(stem.geom.area) = 1",
         "Only derived variables are allowed as left hand side deriv() components."},
        {"residual(a) = 1", "Only implicit variables are allowed as left hand side residual() components."},
        {"initial(stem.geom.area) = 2", "Geometry property 'stem.geom.area' is read-only."},
        {"stem.geom.area = 2", "Geometry property 'stem.geom.area' is read-only."},
        {"leaf.light.absorbed_par = 3", "Light property 'leaf.light.absorbed_par' is read-only."},
        {"initial(leaf.light.absorbed_par) = 3", "Light property 'leaf.light.absorbed_par' is read-only."},
        {"a = 2 +", "Problem parsing equation right hand side: Not enough operator operands."},
        {"a = nothing + 1", "Problem parsing equation right hand side: Unknown item (nothing)."},
        {"a = deriv(N) + 1", "Sort order violation for a. Please define deriv(N) first."},
        {"a = 5_s", "Equation unit mismatch for component: a."},
        {"initial(N) = y",
         "Only parameters, constants, geometry and initials of derived variables are allowed in initial() equation right hand side."},
        {"y = sum i in leaves { k[i] }", "Unknown indexed component family 'leaves'."},
        {"y = sum i in k { }", "No expression found for 'sum' statement."},
        {"y = sum i in k  k[i] }", "No opening brace found for 'sum' statement."},
        {"y = k[2]", "Indexed component 'k[2]' is out of bounds for family 'k' of size 2."},
        {"k[5] = 1", "Indexed component 'k[5]' is out of bounds for family 'k' of size 2."},
        {"continue", "'continue' is only allowed inside indexed for loops."},
        {"  con tinue ", "'continue' is only allowed inside indexed for loops."},
        {"hello", "Unrecognized line format."},
        {"{", "Unrecognized line format."},
        {"else", "Unrecognized line format."},
        {"for = 1", "'for' statement format problem."},
        {"const = 1", "Problem matching a component definition."},
        {"param(p, 2)", "Problem adding parameter - already exists?"},
    };
    for (const auto& [statement, message] : cases) {
        // Parsing adds the declared components to the model, so a model shared between cases would
        // refuse the prelude the second time round, as the last case shows with a second param(p,
        // ...).
        Model model = scene_model();
        // The prelude is a string_view and has to become a std::string before the statement can be
        // appended with +.
        const auto result = parse_text(model, std::string(prelude) + statement);
        const LineErrors expected{{prelude_lines + 1, message}};
        // The whole map is compared, so an additional error on another line fails the case just as
        // a wrong message does.
        EXPECT_EQ(result.errors, expected) << statement;
    }
}

TEST(ParseStatements, EquationsThatAreNotKeywordStatements) {
    Model model("m");
    // The names format and if_count begin with the keywords for and if. They must be read as left
    // hand sides, whereas "for = 1" in the message table is taken as a faulty for statement: the
    // keyword has to stand as a whole word.
    const auto result = parse_text(model, "algvar(format)\nalgvar(if_count)\nformat = 2\nif_count = 1\n");
    EXPECT_TRUE(result.errors.empty());
    // Two equations in a row with no block statement between them share one block, in text order.
    ASSERT_EQ(result.compute_blocks.size(), 1U);
    EXPECT_EQ(equation_block(result.compute_blocks[0]).component_names(),
              (std::vector<std::string>{"format", "if_count"}));
}

TEST(ParseStatements, InitialRightHandSideRules) {
    // Each text is only the right hand side. The argument of initial() may be the derived variable
    // y or the parameter p, but not the algebraic variable a or the number 2; functions such as
    // exp() and sin() pass as long as what they are applied to is allowed.
    const std::vector<MessageCase> cases = {
        {"initial(y) + p", ""},
        {"initial(p) * c + stem.geom.length", ""},
        {"y",
         "Only parameters, constants, geometry and initials of derived variables are allowed in initial() equation right hand side."},
        {"a",
         "Only parameters, constants, geometry and initials of derived variables are allowed in initial() equation right hand side."},
        {"initial(a)",
         "Only initials of derived variables and parameters are allowed in initial() equation right hand side."},
        {"initial(2)",
         "Only initials of derived variables and parameters are allowed in initial() equation right hand side."},
        {"deriv(y)",
         "deriv(), previous(), valueat(), integral() and average() functions are not allowed in initial() equation right hand side."},
        {"previous(p)",
         "deriv(), previous(), valueat(), integral() and average() functions are not allowed in initial() equation right hand side."},
        {"average(p, 0, 1)",
         "deriv(), previous(), valueat(), integral() and average() functions are not allowed in initial() equation right hand side."},
        {"exp(p) + sin(c)", ""},
    };
    // The components are added directly rather than through declarations, because this test calls
    // the expression parser and the check by themselves, without parse_statements.
    Model model("m");
    model.add_component(DerivedVariable::create("y", 1, "", ""));
    model.add_component(Parameter::create("p", 1, "", ""));
    model.add_component(Constant::create("c", 1, "", ""));
    model.add_component(AlgebraicVariable::create("a", ""));
    model.add_component(GeometryComponent::create("stem", GeometryProperty::Length, 1.0));
    for (const auto& [text, message] : cases) {
        ExpressionParser parser(&model.registry());
        const auto tree = parser.parse_expression(text);
        // Has to be an ASSERT: the next line dereferences the tree. The parser's own message tells
        // a text that does not parse from one the check refuses.
        ASSERT_NE(tree, nullptr) << text << ": " << parser.error_message();
        // The check returns an optional message. value_or("") turns "no objection" into the empty
        // string the table uses for accepted texts.
        EXPECT_EQ(validate_initial_rhs(model, *tree).value_or(""), message) << text;
    }
    // A name the model does not know is not the check's business; an unknown
    // initial() argument is.
    Model other("other");
    other.add_component(DerivedVariable::create("y", 1, "", ""));
    ExpressionParser parser(&model.registry());
    const auto tree = parser.parse_expression("initial(y)");
    ASSERT_NE(tree, nullptr);
    // The tree was parsed with the registry of a model that knows y, so parsing succeeds; it is
    // then checked against a model with no components. That way the lookup of the initial()
    // argument fails in the check itself and not earlier, in the expression parser.
    EXPECT_EQ(validate_initial_rhs(Model("empty"), *tree),
              "Unknown initial component in the right hand side of the equation.");
}

TEST(ParseStatements, EquationBlocksAndNames) {
    Model model("m");
    // One equation of each form: algebraic x, derivative of N, and implicit z, which appears on
    // both sides of its own equation.
    const auto result = parse_text(model,
                                   "indepvar(t, d)\n"
                                   "param(r, 0.1_d^-1)\n"
                                   "dervar(N, 1_kg)\n"
                                   "algvar(x)\n"
                                   "implvar(z, 1)\n"
                                   "x = 1\n"
                                   "deriv(N) = -r*N\n"
                                   "z = z^2 - 2\n");
    // The streamed text is evaluated only when the expectation fails, which is when the map has an
    // entry, so begin() is not dereferenced on an empty map. The same pattern recurs in the tests
    // below.
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.compute_blocks.size(), 1U);
    const EquationBlock& block = equation_block(result.compute_blocks[0]);
    // The equation for deriv(N) is listed under the component N, not under "deriv(N)".
    EXPECT_EQ(block.component_names(), (std::vector<std::string>{"x", "N", "z"}));
    // An implicit equation is stored as a residual, left side minus right side: z = z^2 - 2
    // becomes z - (z^2 - 2). The parentheses matter, since without them the -2 would keep its sign
    // and the residual would be wrong. The other two keep their right hand side as written.
    EXPECT_EQ(block.expressions(), (std::vector<std::string>{"1", "-r*N", "z - (z^2 - 2)"}));
    EXPECT_TRUE(result.initial_blocks.empty());
    EXPECT_TRUE(result.initial_lines.empty());

    // Declared names are defined; values by declaration are also assigned.
    for (const char* name : {"t", "r", "N", "x", "z", "deriv(N)"})
        EXPECT_TRUE(contains(result.defined_names, name)) << name;
    // t and r count as assigned through their declarations, x and deriv(N) through their
    // equations.
    for (const char* name : {"t", "r", "x", "z", "deriv(N)"})
        EXPECT_TRUE(contains(result.assigned_names, name)) << name;
    // dervar gives N a start value but does not make it assigned, and neither does the equation
    // for its derivative: that one assigns the separate name deriv(N).
    EXPECT_FALSE(contains(result.assigned_names, "N"));
    EXPECT_TRUE(std::is_sorted(result.defined_names.begin(), result.defined_names.end()));
    EXPECT_TRUE(std::is_sorted(result.assigned_names.begin(), result.assigned_names.end()));
}

// Every element of a family is defined, and assigned when its kind holds a
// value by declaration; a refused family adds no name.
TEST(ParseStatements, FamilyElementsAreDefinedAndAssignedByKind) {
    using Names = std::vector<std::string>;
    // The text to parse, the two name lists it must give in full and in order, and the line of its
    // one error, if it has one.
    struct Case {
        const char* text;
        Names defined;
        Names assigned;
        std::size_t error_line;  // 0: none
    };
    // The lists are in byte order, not by index: "d[10]" comes before "d[1]" because '0' sorts
    // before ']'. In the last two cases the second declaration is refused and the first stands
    // alone: k[2] does not appear after the refused algvar(k[3]), and k[0] stays unassigned
    // although the refused line was a param.
    const Case cases[] = {
        {"param(k[3], 1)\n", {"k[0]", "k[1]", "k[2]"}, {"k[0]", "k[1]", "k[2]"}, 0},
        {"algvar(a[2])\n", {"a[0]", "a[1]"}, {}, 0},
        {"dervar(d[11], 1)\n",
         {"d[0]", "d[10]", "d[1]", "d[2]", "d[3]", "d[4]", "d[5]", "d[6]", "d[7]", "d[8]", "d[9]"},
         {},
         0},
        {"param(s, 1)\nalgvar(a[2])\nconst(c[2], 2)\n",
         {"a[0]", "a[1]", "c[0]", "c[1]", "s"},
         {"c[0]", "c[1]", "s"},
         0},
        {"param(k[2], 1)\nalgvar(k[3])\n", {"k[0]", "k[1]"}, {"k[0]", "k[1]"}, 2},
        {"algvar(k[1])\nparam(k[0], 1)\n", {"k[0]"}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Model model("m");
        const auto result = parse_text(model, c.text);
        // Compared as whole vectors, so a name too many, a repeat or a wrong order fails, not just
        // an absent name.
        EXPECT_EQ(result.defined_names, c.defined);
        EXPECT_EQ(result.assigned_names, c.assigned);
        // Line numbers start at 1, which leaves 0 free to mean that no error is expected.
        if (c.error_line == 0) {
            EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
        } else {
            EXPECT_EQ(result.errors.size(), 1U);
            EXPECT_TRUE(result.errors.contains(c.error_line));
        }
    }
}

TEST(ParseStatements, EmptyLinesGiveNothingAndKeepTheNames) {
    Model model("m");
    // Given out of order on purpose: the names passed in come back sorted even when there is no
    // line to parse.
    const std::vector<std::string> names{"b", "a"};
    // The arguments are the model, the lines, the index of the first line, the names already
    // defined and the names already assigned. The same list serves for both sets of names.
    const auto result = parse_statements(model, {}, 0, names, names);
    EXPECT_TRUE(result.initial_blocks.empty());
    EXPECT_TRUE(result.compute_blocks.empty());
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.defined_names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(result.assigned_names, (std::vector<std::string>{"a", "b"}));
}

TEST(ParseStatements, InitialEquationsShareABlockUnlessTheModelHasGeometry) {
    const std::string text = "param(p, 1)\ndervar(N, 0)\ninitial(N) = 5\ninitial(p) = 2\n";
    Model plain("m");
    const auto shared = parse_text(plain, text);
    ASSERT_EQ(shared.initial_blocks.size(), 1U);
    EXPECT_EQ(shared.initial_lines, (std::vector<std::size_t>{3}));
    EXPECT_EQ(equation_block(shared.initial_blocks[0]).equation_count(), 2U);
    // Parsing also marks the components themselves, so the model knows which of them have an
    // initial equation without searching the blocks.
    EXPECT_TRUE(plain.find<DerivedVariable>("N")->has_initial_equation);
    EXPECT_TRUE(plain.find<Parameter>("p")->has_initial_equation);

    // The mere presence of a geometry component changes the grouping: the same two equations,
    // which do not touch it, now get a block each.
    Model geometry("m");
    geometry.add_component(GeometryComponent::create("stem", GeometryProperty::Length, 1.0));
    const auto separate =
        parse_text(geometry, text + "initial(stem.geom.length) = 2\nstem.geom.length = 0.1\n");
    EXPECT_TRUE(separate.errors.empty()) << separate.errors.begin()->second;
    ASSERT_EQ(separate.initial_blocks.size(), 3U);
    EXPECT_EQ(separate.initial_lines, (std::vector<std::size_t>{3, 4, 5}));
    const auto* stem = geometry.find<GeometryComponent>("stem.geom.length");
    // The same component can have an initial and a compute equation, and each sets its own flag.
    EXPECT_TRUE(stem->has_initial_equation);
    EXPECT_TRUE(stem->has_compute_equation);
}

TEST(ParseStatements, SumsExpandIntoTerms) {
    Model model("m");
    // The family after "in" only supplies the indices; the body may use another family, as the
    // first sum runs over leaves and adds up area. In the second sum the condition depends on the
    // index alone, so it is settled while expanding: j = 0 meets continue and gives no term, j = 1
    // takes the else part and gives area[1] * 2.
    const auto result =
        parse_text(model,
                   "param(leaves[2], 1)\n"
                   "param(area[2], 3)\n"
                   "algvar(y)\n"
                   "algvar(w)\n"
                   "y = sum i in leaves { area[i] }\n"
                   "w = 1 + sum j in area { if (j == 0) { continue } else { area[j] * 2 } }\n");
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.compute_blocks.size(), 1U);
    // Each term and the whole sum are wrapped in parentheses, so the expansion can stand inside a
    // larger expression, as in "1 + (...)", without changing precedence.
    EXPECT_EQ(equation_block(result.compute_blocks[0]).expressions(),
              (std::vector<std::string>{"((area[0]) + (area[1]))", "1 + ((area[1] * 2))"}));
}

TEST(ParseStatements, AFailingStatementLeavesTheOthers) {
    Model model("m");
    // x = q fails on its unknown item after its left hand side was accepted. It must leave no
    // half-made equation for x in the block that y = 2 goes into.
    const auto result = parse_text(model, "algvar(x)\nalgvar(y)\nx = q\ny = 2\n");
    EXPECT_EQ(result.errors,
              (LineErrors{{3, "Problem parsing equation right hand side: Unknown item (q)."}}));
    ASSERT_EQ(result.compute_blocks.size(), 1U);
    EXPECT_EQ(equation_block(result.compute_blocks[0]).component_names(), (std::vector<std::string>{"y"}));
}

TEST(ParseStatements, LineNumbersCountFromTheFirstIndex) {
    Model model("m");
    const std::vector<std::string> lines{"algvar(x)", "", "x = q"};
    // The first index is 10, so the line at position 2 is reported as 10 + 2 + 1 = 13. The blank
    // line before it counts as well.
    const auto result = parse_statements(model, lines, 10, {}, {});
    EXPECT_EQ(result.errors,
              (LineErrors{{13, "Problem parsing equation right hand side: Unknown item (q)."}}));
}

TEST(ParseStatements, BlockStatementsSplitEquationBlocksInTextOrder) {
    Model model("m");
    // Equations on either side of a block statement must not be merged: y = x has to run after the
    // loop has changed x.
    const auto result = parse_text(model,
                                   "indepvar(t)\n"
                                   "algvar(x)\n"
                                   "algvar(y)\n"
                                   "x = 1\n"
                                   "while (x < 4)\n"
                                   "{\n"
                                   "  x = x + 1\n"
                                   "}\n"
                                   "y = x\n");
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.compute_blocks.size(), 3U);
    EXPECT_EQ(result.compute_blocks[0]->kind(), BlockKind::Equation);
    EXPECT_EQ(result.compute_blocks[1]->kind(), BlockKind::While);
    EXPECT_EQ(result.compute_blocks[2]->kind(), BlockKind::Equation);
    // Run in list order, the first block sets x to 1, the loop raises it to 4, where x < 4 fails,
    // and the last block copies it. If y = x had joined the first block, y would be 1.
    for (auto& block : result.compute_blocks) ASSERT_TRUE(block->compute(model.components()));
    EXPECT_EQ(model.get_component("y")->value(), 4.0);
}

// --- while ---------------------------------------------------------------------

TEST(WhileStatement, OneComputeBlockWhoseAssignmentsAreOnlyDefined) {
    Model model("m");
    const auto result = parse_text(model,
                                   "indepvar(t)\n"
                                   "algvar(x)\n"
                                   "while(t<10)\n"
                                   "{\n"
                                   "x = t\n"
                                   "}\n"
                                   "y = 1\n");
    // Parsing resumes after the closing brace: line 7 is a statement of its own.
    EXPECT_EQ(result.errors, (LineErrors{{7, "Problem parsing equation left hand side: Unknown item (y)."}}));
    ASSERT_EQ(result.compute_blocks.size(), 1U);
    const auto* loop = block_cast<WhileBlock>(result.compute_blocks[0].get());
    ASSERT_NE(loop, nullptr);
    // The phase of the loop comes from its body: x = t is not an initial() equation, so the loop
    // is a compute block.
    EXPECT_EQ(loop->block_type(), BlockType::Compute);
    ASSERT_EQ(loop->body().size(), 1U);
    EXPECT_EQ(equation_block(loop->body()[0]).component_names(), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(contains(result.defined_names, "x"));
    // The loop runs no round when t is already 10 or more, and then x gets no value from it. An
    // assignment in the body therefore does not count as made.
    EXPECT_FALSE(contains(result.assigned_names, "x"));
}

TEST(WhileStatement, InitialLoopsGoToTheInitialBlocks) {
    Model model("m");
    // The initial() equation in the body makes the whole loop an initial block, listed under the
    // line of its header, 2.
    const auto result = parse_text(model, "param(p, 1)\nwhile (p < 8)\n{\ninitial(p) = p * 2\n}\n");
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.initial_blocks.size(), 1U);
    EXPECT_EQ(result.initial_lines, (std::vector<std::size_t>{2}));
    EXPECT_EQ(result.initial_blocks[0]->kind(), BlockKind::While);
    EXPECT_EQ(result.initial_blocks[0]->block_type(), BlockType::Initial);
    // Initial blocks are run through initialize(), not compute(). p doubles from 1 to 2, 4 and 8
    // and stops there, because 8 < 8 is false.
    ASSERT_TRUE(result.initial_blocks[0]->initialize(model.components()));
    EXPECT_EQ(model.get_component("p")->value(), 8.0);
}

TEST(WhileStatement, WithoutBracesTheRestOfTheLinesIsTheBody) {
    Model model("m");
    // With no opening brace after the header, the body runs on to the end of the text, past the
    // blank line: y = 2 belongs to the loop and is no statement of its own.
    const auto result = parse_text(model, "algvar(x)\nalgvar(y)\nwhile (x < 1)\nx = 1\n\ny = 2\n");
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.compute_blocks.size(), 1U);
    const auto* loop = block_cast<WhileBlock>(result.compute_blocks[0].get());
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(equation_block(loop->body()[0]).component_names(), (std::vector<std::string>{"x", "y"}));
}

TEST(WhileStatement, BodyLinesKeepTheirLineNumbers) {
    Model model("m");
    const auto result = parse_text(model,
                                   "algvar(x)\n"     // 1
                                   "while(x < 1)\n"  // 2
                                   "\n"              // 3
                                   "{\n"             // 4
                                   "\n"              // 5
                                   "x = 1\n"         // 6
                                   "\n"              // 7
                                   "x = q\n"         // 8
                                   "}\n");
    EXPECT_EQ(result.errors,
              (LineErrors{{8, "Problem parsing equation right hand side: Unknown item (q)."}}));
}

TEST(WhileStatement, Messages) {
    struct Case {
        std::string text;
        LineErrors errors;
    };
    const std::vector<Case> cases = {
        {"while t < 10\n{\nx = t\n}",
         {{4, "'while' statement parenthesis problem."},
          {5, "Unrecognized line format."},
          {7, "Unrecognized line format."}}},
        {"while (t)\n{\nx = t\n}",
         {{4, "Problem parsing the 'while' statement argument: Not enough 'if' arguments."},
          {5, "Unrecognized line format."},
          {7, "Unrecognized line format."}}},
        {"while (deriv(N) > 0)\n{\n}",
         {{4, "Sort order violation in while condition. Please define deriv(N) first."},
          {5, "Unrecognized line format."},
          {6, "Unrecognized line format."}}},
        {"while (t < 1)\n{\n\n}", {{6, "No equations found for 'while' statement."}}},
        {"while (t < 1)", {{6, "No equations found for 'while' statement."}}},
        // The mixing message lands four lines below the header, replacing the
        // body's own message there.
        {"while (t < 1)\n{\ninitial(N) = 1\nx = 1\nx = q\n}",
         {{8, "No mixing of initial and non-initials allowed in 'while' statement."}}},
    };
    for (const auto& [text, errors] : cases) {
        Model model("m");
        const auto result = parse_text(model, "indepvar(t)\nalgvar(x)\ndervar(N, 1)\n" + text);
        EXPECT_EQ(result.errors, errors) << text;
    }
}

// --- if --------------------------------------------------------------------------

TEST(IfStatement, EveryBranchAssignsOrThereIsAPriorAssignment) {
    const std::string declarations = "algvar(x)\nalgvar(y)\n";
    Model missing_else("m");
    const auto refused = parse_text(missing_else, declarations + "x = 2\nif(x > 1)\n{\ny = 1\n}\n");
    EXPECT_EQ(
        refused.errors,
        (LineErrors{
            {4,
             "Variables assigned in an 'if' statement must be assigned on every branch or have a prior assignment: y."}}));
    // A refused statement adds nothing to the assigned names, so later statements cannot count on
    // y.
    EXPECT_FALSE(contains(refused.assigned_names, "y"));

    Model with_else("m");
    const auto accepted =
        parse_text(with_else, declarations + "x = 2\nif(x > 1)\n{\ny = 1\n}\nelse\n{\ny = 2\n}\n");
    EXPECT_TRUE(accepted.errors.empty()) << accepted.errors.begin()->second;
    // The first block holds x = 2, the second is the whole if statement with both its branches.
    ASSERT_EQ(accepted.compute_blocks.size(), 2U);
    const auto* chain = block_cast<IfThenElseBlock>(accepted.compute_blocks[1].get());
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->then_blocks().size(), 1U);
    EXPECT_EQ(chain->else_blocks().size(), 1U);
    EXPECT_TRUE(contains(accepted.defined_names, "y"));
    // Unlike a while body, an if with an else sets y whichever way the condition goes, so y counts
    // as assigned afterwards.
    EXPECT_TRUE(contains(accepted.assigned_names, "y"));

    Model prior("m");
    // y = 0 before the statement gives y a value when the condition is false, so no else is
    // needed.
    const auto reassigned = parse_text(prior, declarations + "x = 2\ny = 0\nif(x > 1)\n{\ny = 1\n}\n");
    EXPECT_TRUE(reassigned.errors.empty()) << reassigned.errors.begin()->second;
}

TEST(IfStatement, ElseIfChainsNestInTheElsePart) {
    Model model("m");
    // The chain is written in both forms: "else", a blank line and then "if" on a line of its own,
    // and "else if" on one line. Both must continue the chain and not start a second statement.
    const auto result = parse_text(model,
                                   "param(a, 2)\n"
                                   "algvar(y)\n"
                                   "if (a > 2)\n"
                                   "{\n"
                                   "y = 1\n"
                                   "}\n"
                                   "else\n"
                                   "\n"
                                   "if (a > 1)\n"
                                   "{\n"
                                   "y = 2\n"
                                   "}\n"
                                   "else if (a > 0)\n"
                                   "{\n"
                                   "y = 3\n"
                                   "}\n"
                                   "else\n"
                                   "{\n"
                                   "y = 4\n"
                                   "}\n");
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.compute_blocks.size(), 1U);
    const auto* first = block_cast<IfThenElseBlock>(result.compute_blocks[0].get());
    ASSERT_NE(first, nullptr);
    // The condition is printed back from its parsed tree, hence without the blanks of the source
    // text.
    EXPECT_EQ(first->condition().to_model_text(), "a>2");
    // Each further condition is one nested block in the else part of the block before it, so the
    // chain is walked by going down, not along a list.
    ASSERT_EQ(first->else_blocks().size(), 1U);
    const auto* second = block_cast<IfThenElseBlock>(first->else_blocks()[0].get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->condition().to_model_text(), "a>1");
    const auto* third = block_cast<IfThenElseBlock>(second->else_blocks()[0].get());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->else_blocks().size(), 1U);

    // a = 2 fails a > 2 and passes a > 1, giving 2; a = 0 fails all three conditions and reaches
    // the last else, giving 4. The same parsed block is run for each value, so the conditions are
    // tested anew on each run.
    for (const auto& [value, expected] :
         std::vector<std::pair<double, double>>{{3, 1}, {2, 2}, {1, 3}, {0, 4}}) {
        model.get_component("a")->set_value(value);
        ASSERT_TRUE(result.compute_blocks[0]->compute(model.components()));
        EXPECT_EQ(model.get_component("y")->value(), expected) << value;
    }
}

TEST(IfStatement, Messages) {
    struct Case {
        std::string text;
        LineErrors errors;
    };
    const std::vector<Case> cases = {
        {"if x > 1\n{\ny = 1\n}",
         {{4, "'if' statement parenthesis problem."},
          {5, "Unrecognized line format."},
          {7, "Unrecognized line format."}}},
        {"if()\n{\n}",
         {{4, "'if' statement parenthesis problem."},
          {5, "Unrecognized line format."},
          {6, "Unrecognized line format."}}},
        {"if (x)\n{\ny = 1\n}\nelse\n{\ny = 2\n}",
         {{4, "Problem parsing the 'if' statement argument: Not enough 'if' arguments."},
          {5, "Unrecognized line format."},
          {7, "Unrecognized line format."},
          {8, "Unrecognized line format."},
          {9, "Unrecognized line format."},
          {11, "Unrecognized line format."}}},
        {"if (x > 1)\n{ // then\ny = 1\n}",
         {{4, "No 'then' equations found for 'if' statement."},
          {5, "Unrecognized line format."},
          {7, "Unrecognized line format."}}},
        // An empty conditional body: the line after its opening brace.
        {"if (x > 1)\n{\n}\nelse\n{\ny = 2\n}", {{6, "No 'then' equations found for 'if' statement."}}},
        // An else-if condition is checked at its opening brace line.
        {"if (x > 1)\n{\ny = 1\n}\nelse if (deriv(N) > 1)\n{\ny = 2\n}\nelse\n{\ny = 3\n}",
         {{9, "Sort order violation in if condition. Please define deriv(N) first."}}},
        {"if (x > 1)\n{\ninitial(N) = 1\n}\nelse\n{\ny = 2\n}",
         {{4, "No mixing of initial and non-initials allowed in 'if' statement."}}},
        // The else branch has no phase, so the statement is initial, and N has
        // no prior assignment.
        {"if (x > 1)\n{\ninitial(N) = 1\n}\nelse\n{\n}",
         {{4,
           "Variables assigned in an 'if' statement must be assigned on every branch or have a prior assignment: N."}}},
        // A comment between the closing brace and else ends the chain.
        {"if (x > 1)\n{\ny = 1\n}\n// note\nelse\n{\ny = 2\n}",
         {{4,
           "Variables assigned in an 'if' statement must be assigned on every branch or have a prior assignment: y."},
          {9, "Unrecognized line format."},
          {10, "Unrecognized line format."},
          {12, "Unrecognized line format."}}},
        // A faulty branch body fails the statement with its own message only.
        {"if (x > 1)\n{\ny = q\n}\nelse\n{\ny = 2\n}",
         {{6, "Problem parsing equation right hand side: Unknown item (q)."}}},
    };
    for (const auto& [text, errors] : cases) {
        Model model("m");
        const auto result = parse_text(model, "param(x, 1)\nalgvar(y)\ndervar(N, 1)\n" + text);
        EXPECT_EQ(result.errors, errors) << text;
    }
}

TEST(IfStatement, InitialChainsGoToTheInitialBlocks) {
    Model model("m");
    const auto result = parse_text(model,
                                   "param(x, 1)\ndervar(N, 0)\n"
                                   "if (x > 1)\n{\ninitial(N) = 1\n}\nelse\n{\ninitial(N) = 2\n}\n");
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.initial_blocks.size(), 1U);
    EXPECT_EQ(result.initial_lines, (std::vector<std::size_t>{3}));
    EXPECT_EQ(result.initial_blocks[0]->block_type(), BlockType::Initial);
    ASSERT_TRUE(result.initial_blocks[0]->initialize(model.components()));
    // x is 1, so x > 1 is false and the else branch sets the initial value to 2.
    EXPECT_EQ(model.find<DerivedVariable>("N")->initial_value, 2.0);
}

// --- for ---------------------------------------------------------------------------

TEST(ForStatement, TheBodyOncePerMemberInBlocksOfTheForLine) {
    Model model("m");
    // The loop expands to a[0], a[1] and a[2], one equation for each member of leaves. s = ...
    // comes right after the loop but goes into a block of its own, so equations from a loop are
    // not merged with the plain ones that follow.
    const auto result = parse_text(model,
                                   "param(leaves[3], 1)\n"
                                   "algvar(a[3])\n"
                                   "algvar(s)\n"
                                   "for i in leaves\n"
                                   "{\n"
                                   "  a[i] = leaves[i] * 2\n"
                                   "}\n"
                                   "s = a[0] + a[1] + a[2]\n");
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.compute_blocks.size(), 2U);
    EXPECT_EQ(equation_block(result.compute_blocks[0]).component_names(),
              (std::vector<std::string>{"a[0]", "a[1]", "a[2]"}));
    EXPECT_EQ(equation_block(result.compute_blocks[1]).component_names(), (std::vector<std::string>{"s"}));
    // The body is copied for each member while parsing, so unlike in a while loop the assignments
    // are certain and count as made.
    EXPECT_TRUE(contains(result.assigned_names, "a[2]"));
}

TEST(ForStatement, InitialBodiesKeepTheForLine) {
    Model model("m");
    const auto result = parse_text(model,
                                   "param(w[2], 1)\n"
                                   "param(p, 3)\n"
                                   "for i in w\n"
                                   "{\n"
                                   "  initial(w[i]) = p\n"
                                   "}\n");
    EXPECT_TRUE(result.errors.empty()) << result.errors.begin()->second;
    ASSERT_EQ(result.initial_blocks.size(), 1U);
    EXPECT_EQ(result.initial_lines, (std::vector<std::size_t>{3}));
}

TEST(ForStatement, Messages) {
    struct Case {
        std::string text;
        LineErrors errors;
    };
    const std::vector<Case> cases = {
        {"for i in 3\n{\n}",
         {{3, "'for' statement format problem."},
          {4, "Unrecognized line format."},
          {5, "Unrecognized line format."}}},
        {"for i in nothing\n{\n}",
         {{3, "Unknown indexed component family 'nothing'."},
          {4, "Unrecognized line format."},
          {5, "Unrecognized line format."}}},
        {"for i in k\n{ // body\na[i] = 1\n}",
         {{3, "No opening brace found for 'for' statement."},
          {4, "No equations found for 'for' statement."},
          {5, "Invalid index 'i' for indexed component family 'a'."},
          {6, "Unrecognized line format."}}},
        {"for i in k\n\n", {{3, "No opening brace found for 'for' statement."}}},
        {"for i in k\n{\na[i] = 1\n", {{3, "No closing brace found for 'for' statement."}}},
        {"for i in k\n{\n\n}", {{5, "No equations found for 'for' statement."}}},
        {"for i in k\n{\na[i] = k[i+1]\n}",
         {{3, "Indexed component 'k[2]' is out of bounds for family 'k' of size 2."}}},
        {"for i in k\n{\ninitial(k[i]) = 1\na[i] = 1\n}",
         {{3, "No mixing of initial and non-initials allowed in 'for' statement."}}},
        {"for i in k\n{\nif (k[0] > 1)\n{\ncontinue\n}\na[i] = 1\n}",
         {{3, "continue in indexed for loops requires a static index condition."}}},
    };
    for (const auto& [text, errors] : cases) {
        Model model("m");
        const auto result = parse_text(model, "param(k[2], 1)\nalgvar(a[2])\n" + text);
        EXPECT_EQ(result.errors, errors) << text;
    }
}

TEST(ForStatement, NestedAndSiblingLoopsShareOneBudget) {
    // The loop on line 4 expands to 8 lines, each of its two copies of the loop
    // on line 6 to 2, and the loop on line 11 to 2: 14 lines in all. A loop
    // that no longer fits is refused at its header (a copy's header is the
    // body line it comes from) and its body skipped; the parse goes on.
    const std::string text =
        "param(k[2], 1)\n"  // 1
        "algvar(a[2])\n"    // 2
        "algvar(x)\n"       // 3
        "for i in k\n"      // 4
        "{\n"               // 5
        "for i in k\n"      // 6
        "{\n"               // 7
        "x = k[i]\n"        // 8
        "}\n"               // 9
        "}\n"               // 10
        "for i in k\n"      // 11
        "{\n"               // 12
        "a[i] = 1\n"        // 13
        "}\n";              // 14
    // The message names the total the parse was given, not what was left of it when the loop was
    // refused.
    const auto refused = [](std::size_t limit) {
        return fmt::format("Indexed for loop over 'k' expands to more than {} lines.", limit);
    };
    struct Case {
        std::size_t limit;
        LineErrors errors;
    };
    const Case cases[] = {
        {14, {}},
        {13, {{11, refused(13)}}},
        // The second copy of the inner loop and the loop after it no longer fit.
        {11, {{6, refused(11)}, {11, refused(11)}}},
        // The outer loop is refused before it takes anything: the last one fits.
        {7, {{4, refused(7)}}},
    };
    const std::vector<std::string> lines = testing::split_lines(text);
    for (const auto& [limit, errors] : cases) {
        Model model("m");
        // The first index is 0 and no names are given, so the line numbers match those beside the
        // text; only the limit differs from case to case.
        const auto result = parse_statements(model, lines, 0, {}, {}, limit);
        EXPECT_EQ(result.errors, errors) << limit;
    }
    // By default the parse has the total the build uses.
    Model model("m");
    EXPECT_TRUE(parse_statements(model, lines, 0, {}, {}).errors.empty());
}

// --- nesting -------------------------------------------------------------------------

// `levels` block statements, each in the body of the one before: the header and
// "{" of every level, the innermost line, then the closing braces.
std::string nested_statements(std::string_view header, std::size_t levels, std::string_view innermost) {
    // For two levels this gives header, {, header, {, innermost, }, }: each level adds two lines
    // before the innermost one and one after it.
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text.append(header).append("\n{\n");
    text.append(innermost).append("\n");
    for (std::size_t i = 0; i < levels; ++i) text.append("}\n");
    return text;
}

TEST(BlockStatements, NestingDeeperThanTheLimitIsAMessage) {
    // x = 0 is the prior assignment that lets the if chains do without an else. The family k has a
    // single member, so a for level copies its body once and nesting does not multiply the lines.
    const std::string declarations = "indepvar(t)\nalgvar(x)\nx = 0\nparam(k[1], 1)\n";
    // The header of level j (from 1) is on line 4 + 2j - 1.
    const std::size_t first_refused = 4 + 2 * (kMaxStatementNesting + 1) - 1;
    const std::string message = std::string(statements_nested_too_deeply_message);
    // The three kinds of block statement are held to the same depth, and the refusal falls on the
    // same line for each, since each header takes one line and its brace another.
    for (const std::string_view header : {"while (t < 1)", "if (t < 1)", "for i in k"}) {
        Model at_limit("m");
        const auto accepted =
            parse_text(at_limit, declarations + nested_statements(header, kMaxStatementNesting, "x = 1"));
        EXPECT_TRUE(accepted.errors.empty()) << header << ": " << accepted.errors.begin()->second;
        // One block for x = 0 and one for the nested statement, whatever its kind: the inner
        // levels do not show up in the list.
        EXPECT_EQ(accepted.compute_blocks.size(), 2U) << header;

        Model one_more("m");
        const auto refused =
            parse_text(one_more, declarations + nested_statements(header, kMaxStatementNesting + 1, "x = 1"));
        // One error in all: the levels around the refused header add no message of their own, such
        // as one about an empty body, and the braces left inside it are not reported.
        EXPECT_EQ(refused.errors, (LineErrors{{first_refused, message}})) << header;
    }
    // Far deeper than any stack would take: the same single message.
    Model deep("m");
    // The depth has to be refused on the way down, at the first header over the limit; a parser
    // that went through all 5000 levels first would risk running out of stack.
    const auto refused = parse_text(deep, declarations + nested_statements("while (t < 1)", 5000, "x = 1"));
    EXPECT_EQ(refused.errors, (LineErrors{{first_refused, message}}));
}

// --- a whole model, driven by explicit Euler steps ----------------------------------------

// N' = -k N with k found by a while loop (1.6 / 2 / 2 / 2 = 0.2 per day), the
// loss chosen by an if statement, leaf rates copied by a for statement and
// summed by a sum.
constexpr std::string_view decay_model = R"(// exponential decay
indepvar(t, d)
param(r, 0.1_d^-1, 'Base rate')
param(x0, 2_kg)
dervar(N, 1_kg, 'Stock')
algvar(k, d^-1)
algvar(loss, kg.d^-1)
param(w[3], 0.02_kg.d^-1)
algvar(g[3], kg.d^-1)
algvar(total, kg.d^-1)

initial(N) = x0
k = r * 16
while (k > 0.2)
{
  k = k / 2  /* halve */
}
if (t > 100)
{
  loss = 0
}
else
{
  loss = k * N
}
for i in w
{
  g[i] = w[i]
}
total = sum j in g { g[j] }
deriv(N) = -loss
)";

TEST(ParseStatements, ExponentialDecayRunsByExplicitEuler) {
    Model model("decay");
    auto result = parse_text(model, std::string(decay_model));
    // Has to stop the test here: the blocks are indexed and moved below. The line number is
    // printed with the message because the model text is long.
    ASSERT_TRUE(result.errors.empty())
        << result.errors.begin()->first << ": " << result.errors.begin()->second;
    ASSERT_EQ(result.initial_blocks.size(), 1U);
    EXPECT_EQ(result.initial_lines, (std::vector<std::size_t>{12}));
    // k = ..., while, if, for, total and deriv(N).
    ASSERT_EQ(result.compute_blocks.size(), 5U);
    EXPECT_EQ(result.compute_blocks[1]->kind(), BlockKind::While);
    EXPECT_EQ(result.compute_blocks[2]->kind(), BlockKind::IfThenElse);
    EXPECT_EQ(equation_block(result.compute_blocks[3]).component_names(),
              (std::vector<std::string>{"g[0]", "g[1]", "g[2]"}));
    // The sum is expanded inside the equation for total, so it starts no block of its own, and
    // deriv(N) joins the same block.
    EXPECT_EQ(equation_block(result.compute_blocks[4]).component_names(),
              (std::vector<std::string>{"total", "N"}));
    // The model takes over the blocks; from here on they are reached through the model, and the
    // lists in the result are not used again.
    model.initial_blocks = std::move(result.initial_blocks);
    model.compute_blocks = std::move(result.compute_blocks);

    // Has to come before the initial value is read: dervar declares N with 1, and initial(N) = x0
    // replaces that with 2.
    for (auto& block : model.initial_blocks) ASSERT_TRUE(block->initialize(model.components()));
    auto* stock = model.find<DerivedVariable>("N");
    ASSERT_EQ(stock->initial_value, 2.0);
    // The run starts from the initial value, so it is copied into the current value, which the
    // compute blocks read in loss = k * N.
    stock->set_value(stock->initial_value);
    Component* time = model.get_component("t");
    // At 0, and up to the last step at 1.5, t > 100 is false, so the if statement takes loss = k *
    // N throughout the run.
    time->set_value(0.0);

    // N(n+1) = N(n) + h * (-0.2 * N(n)) with h = 0.5: 2 * 0.9^n.
    const double h = 0.5;
    // Each step multiplies N by 1 - 0.5 * 0.2 = 0.9: 2 gives 1.8, then 1.62, 1.458 and 1.3122.
    const std::vector<double> expected{1.8, 1.62, 1.458, 1.3122};
    for (const double value : expected) {
        // The blocks depend on one another in list order: k is reset to 1.6 before the loop halves
        // it, loss needs the halved k, and the derivative needs loss. They run again at every step
        // because loss follows the current N.
        for (auto& block : model.compute_blocks) ASSERT_TRUE(block->compute(model.components()));
        // The result depends on the loop stopping exactly at 0.2. Multiplying by 16 and halving
        // three times only shifts the binary exponent, so 0.1 * 16 / 8 is the same double as 0.2
        // and k > 0.2 is false; a value a hair above it would be halved once more, to 0.1.
        EXPECT_DOUBLE_EQ(model.get_component("k")->value(), 0.2);
        // Three rates of 0.02, copied by the for loop and added up by the sum; the tolerance
        // allows for rounding in the additions.
        EXPECT_NEAR(model.get_component("total")->value(), 0.06, 1e-15);
        // The derivative was computed from the old N and the old t, as explicit Euler requires. N
        // and t are advanced only after all blocks have run, and both are moved on before the next
        // round computes again.
        stock->set_value(stock->value() + h * stock->derivative);
        time->set_value(time->value() + h);
        EXPECT_NEAR(stock->value(), value, 1e-12);
    }
}

}  // namespace
}  // namespace arborix::model
