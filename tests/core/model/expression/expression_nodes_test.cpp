// Number, component, operator, comparison, logic and inline-if nodes: values,
// component lookup, zero tests, names, node lists and diagnostic texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model/expression/block_condition.hpp"
#include "tests/core/model/expression/expression_test_support.hpp"

namespace arborix::model {
namespace expression_nodes_test {

using namespace testing;

// NaN compares unequal even to itself, so tables that expect it need std::isnan rather than
// EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// t (s) at position 0, k = 2 m, x algebraic in m (value 3), y derived in kg,
// p = 0.5 without unit.
Model test_model() {
    // The order of the add_component calls fixes the positions: t 0, k 1, x 2, y 3, p 4. Later
    // tests write 1, 4 and 5 as plain numbers, so inserting or reordering a component here changes
    // what they check.
    Model model("plant");
    model.add_component(IndependentVariable::create("t", "s", "time"));
    model.add_component(Parameter::create("k", 2.0, "m", ""));
    auto x = AlgebraicVariable::create("x", "m");
    // The value has to be set before the move below, which leaves x empty.
    x->set_value(3.0);
    model.add_component(std::move(x));
    model.add_component(DerivedVariable::create("y", 5.0, "kg", ""));
    model.add_component(Parameter::create("p", 0.5, "", ""));
    return model;
}

// A node whose evaluation fails: valueat() without a component reference.
NodePtr failing() { return fn(FunctionType::ValueAt, num(1.0), num(2.0)); }
// Tests compare this text in full, alone or after the prefixes that conditions put in front of it,
// so it must match the node's message to the letter.
constexpr const char* kFailure = "ValueAt function requires ComponentNode as first argument";

// evaluate() works on the component copies held in the reference nodes, evaluate_in() on the list
// it is given. With k = 2 and x = 3 the copies give 2 * 3 + 1 = 7; once the live x is 10 the list
// gives 2 * 10 + 1 = 21.
TEST(ExpressionNodes, EvaluateOnCopiesAndOnLiveComponents) {
    Model model = test_model();
    auto tree = plus(times(ref(model, "k"), ref(model, "x")), num(1.0));
    EXPECT_EQ(tree->evaluate().value(), 7.0);
    model.get_component("x")->set_value(10.0);
    // The copies keep the values of parse time; the list gives the live ones.
    EXPECT_EQ(tree->evaluate().value(), 7.0);
    EXPECT_EQ(tree->evaluate_in(model.components()).value(), 21.0);
    // Resolved positions must give the same answer as the search by name just before, since the
    // map and the list come from the same model.
    tree->resolve_component_indices(model.component_map());
    EXPECT_EQ(tree->evaluate_in(model.components()).value(), 21.0);
}

// Each source of the value has its own number, so a result tells which path was taken: 9 is the
// live x, 3 the copy made before the change, and 2 is k, reached only through a wrong position.
TEST(ExpressionNodes, ComponentLookupByPositionThenNameThenCopy) {
    Model model = test_model();
    ComponentNode node(*model.get_component("x"));
    model.get_component("x")->set_value(9.0);
    EXPECT_FALSE(node.component_index().has_value());

    // No position: the name search finds the live component.
    EXPECT_EQ(node.evaluate_in(model.components()).value(), 9.0);
    // An empty list: the copy.
    EXPECT_EQ(node.evaluate_in({}).value(), 3.0);

    // The cached position is used as it is, without comparing names.
    ComponentIndexMap indices{{"x", 1}};
    // Position 1 belongs to k, so the node for x reads 2 until it is resolved again. Positions
    // therefore have to be refreshed whenever the order of the list changes.
    node.resolve_component_indices(indices);
    EXPECT_EQ(node.component_index(), 1u);
    EXPECT_EQ(node.evaluate_in(model.components()).value(), 2.0);

    // A position beyond the list falls back to the name.
    indices["x"] = 5;
    // The model holds five components at positions 0 to 4, so 5 is the first position outside the
    // list. The position stays stored; it is passed over during the lookup.
    node.resolve_component_indices(indices);
    EXPECT_EQ(node.evaluate_in(model.components()).value(), 9.0);

    // A map without the name, an empty one included, clears the position.
    node.resolve_component_indices({});
    EXPECT_FALSE(node.component_index().has_value());

    // A list without the name: the copy.
    Model other("other");
    // The position was cleared just above, so only the name search runs, and z does not match x.
    other.add_component(Parameter::create("z", 1.0, "", ""));
    EXPECT_EQ(node.evaluate_in(other.components()).value(), 3.0);
}

// Division by zero and undefined powers are ordinary results here, not errors. Modulo takes the
// sign of the left operand: -7.5 is -3 * 2 - 1.5 and gives -1.5, while 7.5 with -2 gives +1.5.
TEST(ExpressionNodes, ArithmeticFollowsIeee) {
    struct Case {
        OperatorType type;
        double left, right, expected;
    };
    const Case cases[] = {
        {OperatorType::Add, 1.5, 2.0, 3.5},       {OperatorType::Subtract, 1.5, 2.0, -0.5},
        {OperatorType::Multiply, 1.5, 2.0, 3.0},  {OperatorType::Divide, 1.0, 0.0, kInf},
        {OperatorType::Divide, -1.0, 0.0, -kInf}, {OperatorType::Divide, 0.0, 0.0, kNaN},
        {OperatorType::Power, 2.0, 10.0, 1024.0}, {OperatorType::Power, -8.0, 1.0 / 3.0, kNaN},
        {OperatorType::Modulo, 7.5, 2.0, 1.5},    {OperatorType::Modulo, -7.5, 2.0, -1.5},
        {OperatorType::Modulo, 7.5, -2.0, 1.5},   {OperatorType::Modulo, 1.0, 0.0, kNaN},
    };
    for (const Case& c : cases) {
        // The trace names the operator and the left operand, since a failure inside the loop would
        // otherwise not show which row it came from.
        SCOPED_TRACE(std::string(operator_type_name(c.type)) + " " + std::to_string(c.left));
        const auto value = op(c.type, num(c.left), num(c.right))->evaluate();
        // This has to stop the test on failure, because the lines below dereference the value.
        ASSERT_TRUE(value.has_value());
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(*value));
        } else {
            // Exact comparison works because the finite results in the table, such as 3.5 and
            // 1024, are exactly representable as doubles.
            EXPECT_EQ(*value, c.expected);
        }
    }
}

TEST(ExpressionNodes, OperatorErrorsPassUnchanged) {
    const Model model = test_model();
    // Each side fails once while the other is a plain number, so the message has to come through
    // from either operand. No prefix is added, unlike in comparisons and logic nodes.
    for (bool left_fails : {true, false}) {
        auto tree = left_fails ? plus(failing(), num(1.0)) : plus(num(1.0), failing());
        EXPECT_EQ(tree->evaluate_in(model.components()).error().message, kFailure);
    }
    // Evaluation errors are not written into any node.
    auto tree = times(failing(), num(2.0));
    // evaluate_in() is needed to get an error at all; on the copies the same valueat() call yields
    // NaN. The error travels in the returned value only, which is why the node's own text is still
    // empty afterwards.
    ASSERT_FALSE(tree->evaluate_in(model.components()).has_value());
    EXPECT_EQ(tree->error(), "");
}

// The rows bracket the tolerance: 0.1 + 0.2 misses 0.3 by about 5.6e-17 and counts as equal, a gap
// of 2e-15 does not. At 1e20 the gap of 1e5 is tiny in proportion yet still unequal, which a
// relative tolerance might accept. Infinity is not equal to itself, as the difference of two
// infinities is NaN. NotEqual with NaN is false as well, so it is not simply the negation of
// Equal.
TEST(ExpressionNodes, ComparisonsUseAnAbsoluteTolerance) {
    struct Case {
        RelationalType type;
        double left, right;
        bool expected;
    };
    const Case cases[] = {
        {RelationalType::Equal, 0.1 + 0.2, 0.3, true},
        {RelationalType::Equal, 1e20, 1e20 + 1e5, false},
        {RelationalType::Equal, 1.0, 1.0 + 2e-15, false},
        {RelationalType::NotEqual, 0.1 + 0.2, 0.3, false},
        {RelationalType::NotEqual, 1.0, 2.0, true},
        {RelationalType::LessThan, 1.0, 2.0, true},
        {RelationalType::LessThan, 2.0, 2.0, false},
        {RelationalType::GreaterThan, 3.0, 2.0, true},
        {RelationalType::LessThanOrEqual, 2.0, 2.0, true},
        {RelationalType::GreaterThanOrEqual, 1.0, 2.0, false},
        {RelationalType::Equal, kInf, kInf, false},
        {RelationalType::Equal, kNaN, kNaN, false},
        {RelationalType::NotEqual, kNaN, 1.0, false},
        {RelationalType::LessThan, kNaN, 1.0, false},
        {RelationalType::GreaterThanOrEqual, 1.0, kNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(relational_type_name(c.type)) + " " + std::to_string(c.left));
        auto node = rel(c.type, num(c.left), num(c.right));
        EXPECT_EQ(node->evaluate().value(), c.expected);
        // The operands are literals, so an empty component list must change nothing.
        EXPECT_EQ(node->evaluate_in({}).value(), c.expected);
    }
}

// Each condition level puts its own prefix in front of the operand's message: comparisons say
// "computing", logic nodes say "evaluating". Nested conditions therefore read from the outermost
// node inwards, which locates the failing operand.
TEST(ExpressionNodes, ComparisonAndLogicWrapOperandMessages) {
    const Model model = test_model();
    EXPECT_EQ(rel(RelationalType::LessThan, failing(), num(1.0))->evaluate_in(model.components()).error(),
              std::string("Error computing left operand: ") + kFailure);
    // On copies, valueat() of no component is NaN rather than an error.
    EXPECT_EQ(rel(RelationalType::LessThan, num(1.0), failing())->evaluate().value(), false);
    // The same node as above, now evaluated against a list: the failing valueat() call gives an
    // error here instead of a NaN that makes the comparison false.
    EXPECT_EQ(rel(RelationalType::LessThan, num(1.0), failing())->evaluate_in(model.components()).error(),
              std::string("Error computing right operand: ") + kFailure);

    // No short cut: a failing right side is reported although a false left side
    // decides an And.
    auto false_condition = rel(RelationalType::LessThan, num(2.0), num(1.0));
    // The left side is 2 < 1, hence false, and would settle the And by itself. The expected text
    // has two prefixes, one from the And for its right side and one from the comparison for its
    // left.
    auto and_node = logic(LogicalType::And, std::move(false_condition),
                          rel(RelationalType::LessThan, failing(), num(1.0)));
    EXPECT_EQ(and_node->evaluate_in(model.components()).error(),
              std::string("Error evaluating right operand: Error computing left operand: ") + kFailure);
    // The mirrored case: the right side, 1 < 2, is true and would settle the Or, yet the failure
    // on the left is what gets reported.
    auto or_node = logic(LogicalType::Or, rel(RelationalType::LessThan, failing(), num(1.0)),
                         rel(RelationalType::LessThan, num(1.0), num(2.0)));
    EXPECT_EQ(or_node->evaluate_in(model.components()).error(),
              std::string("Error evaluating left operand: Error computing left operand: ") + kFailure);
}

TEST(ExpressionNodes, LogicTruthTables) {
    for (bool l : {false, true}) {
        for (bool r : {false, true}) {
            // Builds a condition with a known outcome: true gives 0 < 1, false gives 2 < 1. A new
            // one is needed for every use because the logic node takes over its operands.
            const auto condition = [](bool b) {
                return rel(RelationalType::LessThan, num(b ? 0.0 : 2.0), num(1.0));
            };
            EXPECT_EQ(logic(LogicalType::And, condition(l), condition(r))->evaluate().value(), l && r);
            EXPECT_EQ(logic(LogicalType::Or, condition(l), condition(r))->evaluate_in({}).value(), l || r);
        }
    }
}

// x is 3 in both the copies and the model, so x > 0 picks the then branch and x < 0 the else
// branch. The failing node sits in the branch not chosen, so if it were evaluated against the
// list, its error would replace the 1.
TEST(ExpressionNodes, InlineIfEvaluatesTheChosenBranchOnly) {
    const Model model = test_model();
    auto choose_then = iff(rel(RelationalType::GreaterThan, ref(model, "x"), num(0.0)), num(1.0), failing());
    EXPECT_EQ(choose_then->evaluate_in(model.components()).value(), 1.0);
    auto choose_else = iff(rel(RelationalType::LessThan, ref(model, "x"), num(0.0)), failing(), num(2.0));
    EXPECT_EQ(choose_else->evaluate().value(), 2.0);
    // A failing condition's message becomes the error unchanged.
    auto bad_condition = iff(rel(RelationalType::LessThan, failing(), num(0.0)), num(1.0), num(2.0));
    // The prefix comes from the comparison; the inline if adds none of its own.
    EXPECT_EQ(bad_condition->evaluate_in(model.components()).error().message,
              std::string("Error computing left operand: ") + kFailure);
}

// is_zero() looks at the form of the tree as well as the number. A zero with a unit does not
// count, "%" included. Sums and differences count when both operands do, at any depth, but a
// product of two zeros does not.
TEST(ExpressionNodes, ZeroAndLiteralTests) {
    EXPECT_TRUE(num(0.0)->is_zero());
    EXPECT_TRUE(num(-0.0)->is_zero());
    EXPECT_FALSE(num(0.0, "m")->is_zero());
    EXPECT_TRUE(num(0.0, "-")->is_zero());  // "-": no unit components
    EXPECT_FALSE(num(0.0, "%")->is_zero());
    EXPECT_FALSE(num(kNaN)->is_zero());
    EXPECT_FALSE(num(1.0)->is_zero());
    EXPECT_TRUE(plus(num(0.0), minus(num(0.0), num(0.0)))->is_zero());
    EXPECT_FALSE(times(num(0.0), num(0.0))->is_zero());
    EXPECT_FALSE(plus(num(0.0), num(0.0, "m"))->is_zero());

    // neg(0) is a literal but not zero.
    auto negated = fn(FunctionType::Neg, num(0.0));
    // A negated number still counts as a literal, however often it is negated. Other functions,
    // references and operators do not, even when their operands are all literals.
    EXPECT_TRUE(negated->is_number_literal());
    EXPECT_FALSE(negated->is_zero());
    EXPECT_TRUE(fn(FunctionType::Neg, fn(FunctionType::Neg, num(1.0)))->is_number_literal());
    EXPECT_FALSE(fn(FunctionType::Abs, num(1.0))->is_number_literal());
    EXPECT_TRUE(num(2.5, "m")->is_number_literal());
    const Model model = test_model();
    EXPECT_FALSE(ref(model, "k")->is_number_literal());
    EXPECT_FALSE(fn(FunctionType::Neg, ref(model, "k"))->is_number_literal());
    EXPECT_FALSE(plus(num(1.0), num(1.0))->is_number_literal());
}

TEST(ExpressionNodes, KindQueries) {
    const Model model = test_model();
    struct Case {
        NodePtr node;
        NodeType type;
        bool component, function;
    };
    // The array is not const because the loop moves the nodes out of it.
    Case cases[] = {
        {num(1.0), NodeType::Number, false, false},
        {ref(model, "x"), NodeType::Component, true, false},
        {plus(num(1.0), num(2.0)), NodeType::Operator, false, false},
        {fn(FunctionType::Exp, num(1.0)), NodeType::Function, false, true},
        {iff(rel(RelationalType::Equal, num(1.0), num(1.0)), num(1.0), num(2.0)), NodeType::If, false, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(node_type_name(c.type));
        EXPECT_EQ(c.node->node_type(), c.type);
        EXPECT_EQ(c.node->is_component(), c.component);
        EXPECT_EQ(c.node->is_function(), c.function);
        EXPECT_EQ(c.node->component_name().has_value(), c.component);
        EXPECT_EQ(c.node->function_arguments().has_value(), c.function);
        // into_condition() takes the node over, so this check must come last in the loop; the
        // queries above still need c.node. Only an if node yields a condition, the other kinds
        // give null.
        const bool is_if = c.type == NodeType::If;
        EXPECT_EQ(into_condition(std::move(c.node)) != nullptr, is_if);
    }
    EXPECT_EQ(ref(model, "x")->component_name(), "x");
    auto call = fn(FunctionType::ValueAt, ref(model, "x"), num(1.0));
    const auto arguments = call->function_arguments();
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(arguments->function_type, FunctionType::ValueAt);
    EXPECT_TRUE(arguments->first->is_component());
    EXPECT_EQ(arguments->second->node_type(), NodeType::Number);
    // valueat() was built with two arguments, so the third is null rather than a placeholder node.
    EXPECT_EQ(arguments->third, nullptr);

    // The if node gives up its own condition.
    auto if_node = iff(rel(RelationalType::LessThan, num(1.0), num(2.0)), num(1.0), num(2.0));
    const auto condition = into_condition(std::move(if_node));
    // The next line dereferences the condition, so a null must end the test here.
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(condition->to_model_text(), "(1 < 2)");
}

// dependencies(true) lists what must be computed before the expression can be evaluated in
// equation order, dependencies(false) every component it reads.
TEST(ExpressionNodes, DependencyNames) {
    const Model model = test_model();
    // Parameters, the independent variable and state variables are known before
    // the equations run; algebraic values are not.
    EXPECT_EQ(ref(model, "k")->dependencies(true), std::vector<std::string>{});
    EXPECT_EQ(ref(model, "k")->dependencies(false), std::vector<std::string>{"k"});
    EXPECT_EQ(ref(model, "y")->dependencies(true), std::vector<std::string>{});
    EXPECT_EQ(ref(model, "t")->dependencies(true), std::vector<std::string>{});
    EXPECT_EQ(ref(model, "x")->dependencies(true), std::vector<std::string>{"x"});
    EXPECT_EQ(num(1.0)->dependencies(false), std::vector<std::string>{});

    auto sum = plus(times(ref(model, "x"), ref(model, "k")), plus(ref(model, "x"), ref(model, "y")));
    // Names come back sorted and without repeats: the tree reads x, k, x, y and the answer is k,
    // x, y.
    EXPECT_EQ(sum->dependencies(false), (std::vector<std::string>{"k", "x", "y"}));
    EXPECT_EQ(sum->dependencies(true), (std::vector<std::string>{"x"}));

    // The inline if names what its condition reads as well as both branches.
    auto if_node = iff(rel(RelationalType::GreaterThan, ref(model, "y"), ref(model, "x")), ref(model, "k"),
                       fn(FunctionType::Deriv, ref(model, "y")));
    // The derivative goes by two names. For plain reading it counts as y, for ordering as
    // "deriv(y)", because a state variable is known beforehand but its derivative is not. The y
    // read in the condition therefore adds nothing to the ordering list.
    EXPECT_EQ(if_node->dependencies(false), (std::vector<std::string>{"k", "x", "y"}));
    EXPECT_EQ(if_node->dependencies(true), (std::vector<std::string>{"deriv(y)", "x"}));
    // Conditions answer none themselves.
    EXPECT_TRUE(rel(RelationalType::LessThan, ref(model, "x"), num(1.0))->dependencies().empty());
}

// Inline ifs nested 60 deep, each inside a call inside a comparison of the
// next one's condition: every node is asked for its names once (this used to
// take three times as long per level). The condition's value nodes name what
// they read themselves, so previous(a1) names a1 through its argument, and
// deriv(y) in a then branch (inside the next condition) names deriv(y).
TEST(ExpressionNodes, DependencyNamesOfIfsNestedInConditions) {
    // Tripling the work at each level would mean about 3^60, or 4e28, visits, so finishing at all
    // is part of what is tested. Lowering the depth much would let such growth pass unnoticed.
    constexpr int kDepth = 60;
    Model model("nested");
    model.add_component(IndependentVariable::create("t", "s", "time"));
    model.add_component(Parameter::create("k", 2.0, "m", ""));
    model.add_component(DerivedVariable::create("y", 5.0, "kg", ""));
    // The bound is inclusive: a0 is the innermost value and each of the 60 levels reads one more,
    // which makes 61 variables.
    for (int i = 0; i <= kDepth; ++i)
        model.add_component(AlgebraicVariable::create(fmt::format("a{}", i), "m"));

    // Each call builds a new tree. Nodes are owned by their parent, so the tree checked below and
    // the one handed to the block condition cannot share any.
    const auto nested = [&] {
        NodePtr inner = ref(model, "a0");
        for (int i = 1; i <= kDepth; ++i) {
            auto condition = rel(RelationalType::GreaterThan, fn(FunctionType::Abs, std::move(inner)),
                                 fn(FunctionType::Previous, ref(model, fmt::format("a{}", i))));
            // Even levels read deriv(y), odd levels k, so both kinds of name occur at many depths
            // and still have to appear once in the result.
            NodePtr then_branch = i % 2 == 0 ? fn(FunctionType::Deriv, ref(model, "y")) : ref(model, "k");
            // inner was moved into the condition above and is empty until this assignment wraps it
            // in the next level.
            inner = iff(std::move(condition), std::move(then_branch), ref(model, "k"));
        }
        return inner;
    };
    // k and y are absent here because parameters and state variables need no ordering. In the full
    // list below, y stands for deriv(y) and k comes from the branches.
    std::vector<std::string> ordering = {"deriv(y)"};
    std::vector<std::string> all = {"k", "y"};
    for (int i = 0; i <= kDepth; ++i) {
        ordering.push_back(fmt::format("a{}", i));
        all.push_back(fmt::format("a{}", i));
    }
    // The answers are sorted as text, which puts a10 before a2, so the lists built in numeric
    // order must be sorted the same way to compare equal.
    std::ranges::sort(ordering);
    std::ranges::sort(all);

    const NodePtr tree = nested();
    EXPECT_EQ(tree->dependencies(true), ordering);
    EXPECT_EQ(tree->dependencies(false), all);
    // A statement condition names everything it reads.
    BlockCondition condition("nested > 0", rel(RelationalType::GreaterThan, nested(), num(0.0)));
    // A bare comparison answers with an empty list, so this checks that the block condition
    // gathers the names from the nodes inside it, deep ones included.
    EXPECT_EQ(condition.dependencies(), all);
}

// nodes() starts with the node itself and goes down from left to right, so index 0 is always the
// root in these trees. The inline if brings in the nodes of its condition ahead of those of its
// branches.
TEST(ExpressionNodes, NodeListsAndHistoryReferences) {
    const Model model = test_model();
    auto tree = plus(
        fn(FunctionType::Previous, ref(model, "x")),
        iff(rel(RelationalType::LessThan, fn(FunctionType::ValueAt, ref(model, "k"), num(1.0)), num(2.0)),
            ref(model, "y"), num(3.0)));
    std::vector<std::string> texts;
    for (const ExpressionNode* node : tree->nodes()) texts.push_back(node->to_model_text());
    // The comparison lists both operands, then the nodes of each: every operand twice.
    const std::vector<std::string> expected = {
        "(previous(x) + if((valueat(k, 1) < 2);y;3))",
        "previous(x)",
        "x",
        "if((valueat(k, 1) < 2);y;3)",
        "valueat(k, 1)",
        "2",
        "valueat(k, 1)",
        "k",
        "1",
        "2",
        "y",
        "3",
    };
    EXPECT_EQ(texts, expected);
    // The names follow the order of the tree and are not sorted. k appears once although its
    // valueat() node is listed twice, and y is left out because only its current value is read.
    EXPECT_EQ(tree->history_references(), (std::vector<std::string>{"x", "k"}));

    // A function node answers for itself only; callers ask every listed node.
    auto nested = fn(FunctionType::Exp, fn(FunctionType::Previous, ref(model, "x")));
    EXPECT_TRUE(nested->history_references().empty());
    // Index 0 is the exp() node itself, index 1 its argument previous(x).
    EXPECT_EQ(nested->nodes()[1]->history_references(), std::vector<std::string>{"x"});

    auto condition = logic(
        LogicalType::Or, rel(RelationalType::LessThan, num(1.0), ref(model, "x")),
        rel(RelationalType::Equal, fn(FunctionType::Average, ref(model, "y"), num(0.0), num(1.0)), num(0.0)));
    // The comparison 1 < x lists its two operands and then each one's nodes, which makes 4. The
    // other lists 2 operands, the 4 nodes of average(y, 0, 1) and the 0, which makes 7. The Or
    // adds no entry of its own.
    EXPECT_EQ(condition->nodes().size(), 4u + 7u);
    EXPECT_EQ(condition->history_references(), std::vector<std::string>{"y"});
}

// The steps build on each other, as each call changes only the names it is given and leaves the
// other copies as they were.
TEST(ExpressionNodes, SetComponentValuesAndUnitsReachTheCopies) {
    const Model model = test_model();
    auto tree = plus(ref(model, "x"), times(ref(model, "k"), num(2.0)));
    // x keeps its 3 and k becomes 10, so the sum is 3 + 10 * 2 = 23. A name that the tree does not
    // use is ignored.
    tree->set_component_values({{"k", 10.0}, {"unknown", 1.0}});
    EXPECT_EQ(tree->evaluate().value(), 23.0);
    // x is now in s while k * 2 is still in m, so the addition fails its check. Giving k the unit
    // s as well makes both sides agree again.
    tree->set_component_units({{"x", "s"}});
    EXPECT_FALSE(tree->check_units());
    EXPECT_EQ(tree->error(), "Left and right operands should have matching units for addition operator.");
    tree->set_component_units({{"k", "s"}});
    EXPECT_TRUE(tree->check_units());
    tree->set_component_units({{"k", "nonsense"}});
    EXPECT_FALSE(tree->check_units());
    // Only the presence of a message is checked for an unreadable unit, not its wording.
    EXPECT_NE(tree->error(), "");

    // The inline if passes values to its branches but not to its condition.
    auto if_node =
        iff(rel(RelationalType::GreaterThan, ref(model, "k"), num(5.0)), ref(model, "k"), num(0.0));
    // The k in the condition keeps its 2, so 2 > 5 is false and the else value 0 results. Had the
    // new value reached the condition, the answer would be 10.
    if_node->set_component_values({{"k", 10.0}});
    EXPECT_EQ(if_node->evaluate().value(), 0.0);
}

TEST(ExpressionNodes, DiagnosticTexts) {
    const MeasurementUnit metre = MeasurementUnit::from_text("m");
    // The unit's part is taken from its own debug_string(), so this test does not depend on how
    // units are printed.
    EXPECT_EQ(NumberNode(2.5, metre).debug_string(),
              "NumberNode { error: \"\", value: 2.5, measurement_unit: " + metre.debug_string() + " }");

    Model model = test_model();
    ComponentNode reference(*model.get_component("p"));
    // Without this call the node would have no position to print; p was added fifth, hence
    // Some(4).
    reference.resolve_component_indices(model.component_map());
    EXPECT_EQ(reference.debug_string(), "ComponentNode { error: \"\", parent: None, component: " +
                                            model.get_component("p")->debug_string() +
                                            ", component_name: \"p\", component_index: Some(4) }");

    const MeasurementUnit plain;
    // Debug texts write whole numbers with a decimal, 1.0, whereas the model text of the same node
    // is just 1.
    const std::string one =
        "NumberNode { error: \"\", value: 1.0, measurement_unit: " + plain.debug_string() + " }";
    const std::string two =
        "NumberNode { error: \"\", value: 2.0, measurement_unit: " + plain.debug_string() + " }";
    EXPECT_EQ(raised(num(1.0), num(2.0))->debug_string(),
              "OperatorNode { error: \"\", operator_type: Power, left_operand: " + one +
                  ", right_operand: " + two + " }");
    // Arguments print as Some(...) or None because a function may have fewer than three, while
    // operators print their two operands directly.
    EXPECT_EQ(fn(FunctionType::RandomUniform, num(1.0), num(2.0))->debug_string(),
              "FunctionNode { error: \"\", function_type: RandomUniform, first_argument: Some(" + one +
                  "), second_argument: Some(" + two + "), third_argument: None }");
    // This text is used again below as the operand of a logic node and as the condition of an
    // inline if, since each node embeds the full text of its children.
    const std::string relational =
        "RelationalNode { error: \"\", operator_type: GreaterThanOrEqual, left_operand: " + one +
        ", right_operand: " + two + " }";
    EXPECT_EQ(rel(RelationalType::GreaterThanOrEqual, num(1.0), num(2.0))->debug_string(), relational);
    EXPECT_EQ(logic(LogicalType::Or, rel(RelationalType::GreaterThanOrEqual, num(1.0), num(2.0)),
                    rel(RelationalType::GreaterThanOrEqual, num(1.0), num(2.0)))
                  ->debug_string(),
              "LogicalNode { error: \"\", operator_type: Or, left_operand: " + relational +
                  ", right_operand: " + relational + " }");
    auto if_node = iff(rel(RelationalType::GreaterThanOrEqual, num(1.0), num(2.0)), num(1.0), num(2.0));
    // Writes the error text straight into the node to show that quotes inside it are printed with
    // a backslash in front. The children keep their own empty errors.
    if_node->error_mut() = "bad \"unit\"";
    EXPECT_EQ(if_node->debug_string(),
              "IfNode { error: \"bad \\\"unit\\\"\", parent: None, evaluation_argument: " + relational +
                  ", then_argument: " + one + ", else_argument: " + two + " }");
}

}  // namespace
}  // namespace arborix::model
