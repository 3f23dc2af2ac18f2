#include "core/model/expression/expression_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/model/expression/component_node.hpp"
#include "core/model/expression/number_node.hpp"
#include "core/model/model.hpp"

namespace arborix::model {
namespace expression_parser_test {

using E = ExpressionParseError;

// t (the independent variable), x in m and a, b, c (algebraic, values 3, 5, 2, 7),
// names with dots, brackets and an underscore, and a component named INF.
class ExpressionParserTest : public ::testing::Test {
  protected:
    ExpressionParserTest() : model("plant") {
        model.add_component(IndependentVariable::create("t", "d", "Time"));
        add_algebraic("x", 3.0, "m");
        add_algebraic("a", 5.0, "");
        add_algebraic("b", 2.0, "");
        add_algebraic("c", 7.0, "");
        add_algebraic("crop.leaf[2]", 11.0, "");
        add_algebraic("leaf_area", 13.0, "");
        add_algebraic("INF", 17.0, "");
    }

    void add_algebraic(const char* name, double value, const char* unit) {
        auto component = AlgebraicVariable::create(name, unit);
        component->set_value(value);
        model.add_component(std::move(component));
    }

    // The value of the parsed text (every reference reads its copy).
    double value_of(const char* text) {
        ExpressionParser parser(&model.registry());
        const auto tree = parser.parse_expression(text);
        EXPECT_NE(tree, nullptr) << text << ": " << parser.error_message();
        if (!tree) return NAN;
        EXPECT_EQ(parser.error(), E::NoError);
        const auto value = tree->evaluate();
        EXPECT_TRUE(value.has_value()) << text;
        return value.value_or(NAN);
    }

    std::string model_text_of(const char* text) {
        ExpressionParser parser(&model.registry());
        const auto tree = parser.parse_expression(text);
        EXPECT_NE(tree, nullptr) << text << ": " << parser.error_message();
        return tree ? tree->to_model_text() : std::string();
    }

    Model model;
};

TEST_F(ExpressionParserTest, ErrorCodes) {
    const std::vector<std::pair<const char*, E>> cases = {
        {"", E::EmptyEquation},
        {"  \t ", E::EmptyEquation},
        {"a>b", E::EmptyEquation},  // a bare comparison is no value
        {"1;2", E::OperatorMissing},
        {"2(x)", E::OperatorMissing},
        {"x a", E::OperatorMissing},
        {"x a>b", E::OperatorMissing},  // a comparison left over is not dropped
        {"if(a>b;1;2) a<b", E::OperatorMissing},
        {"if(a>b c<x;1;2)", E::OperatorMissing},
        {"if(a>b;1;2;3)", E::OperatorMissing},
        {"a,b", E::ParenthesisMismatch},
        {"(x", E::ParenthesisMismatch},
        {"x)", E::ParenthesisMismatch},
        {"x+", E::NotEnoughOperatorOperands},
        {"*x", E::NotEnoughOperatorOperands},
        {"x-", E::NotEnoughOperatorOperands},
        {"if(a>;1;2)", E::NotEnoughRelationalOperands},
        {"if(a>b&&;1;2)", E::NotEnoughLogicalOperands},
        {"if(x&&a>b;1;2)", E::NotEnoughLogicalOperands},
        {"pi", E::MissingFunctionOpeningParenthesis},
        {"sin(x", E::MissingFunctionClosingParenthesis},
        {"sin((x)", E::MissingFunctionClosingParenthesis},
        {"valueat(+,1)", E::NotEnoughOperatorOperands},
        {"pi(1)", E::TooManyArgumentsNoArgumentFunction},
        {"valueat(x)", E::NotEnoughArgumentsTwoArgumentFunction},
        {"valueat(x,)", E::NotEnoughArgumentsTwoArgumentFunction},
        {"valueat(x,1,2)", E::TooManyArgumentsTwoArgumentFunction},
        {"average(x,1)", E::NotEnoughArgumentsThreeArgumentFunction},
        {"integral(x,1,2,3)", E::TooManyArgumentsThreeArgumentFunction},
        {"exp()", E::NotEnoughArgumentsOneArgumentFunction},
        {"--x", E::NotEnoughArgumentsOneArgumentFunction},
        {"exp(1,2)", E::TooManyArgumentsOneArgumentFunction},
        {"if(a>b;1)", E::NotEnoughIfArguments},
        {"if(x;1;2)", E::NotEnoughIfArguments},
        {"if(a>b;1;2)+if(;;)", E::NotEnoughIfArguments},
        {"xyz", E::UnknownItem},
        {"5_m_x", E::InvalidNumber},
        {"2_m_s", E::InvalidNumber},
        {"1e400e", E::UnknownItem},
        {"2_m^(", E::ParenthesisMismatch},
        {"2_m.q", E::UnknownItem},  // the unit does not read: 2 and the name m.q
    };
    for (const auto& [text, error] : cases) {
        ExpressionParser parser(&model.registry());
        EXPECT_EQ(parser.parse_expression(text), nullptr) << text;
        EXPECT_EQ(parser.error(), error) << text << ": " << parser.error_message();
    }
}

TEST_F(ExpressionParserTest, MessagesOfEveryCode) {
    EXPECT_EQ(expression_parse_error_message(E::NoError), "No error.");
    EXPECT_EQ(expression_parse_error_message(E::ParenthesisMismatch), "Parenthesis mismatch.");
    EXPECT_EQ(expression_parse_error_message(E::TooManyArgumentsNoArgumentFunction),
              "Too many arguments for a function without arguments.");
    EXPECT_EQ(expression_parse_error_message(E::NotEnoughArgumentsOneArgumentFunction),
              "Not enough arguments for a single argument function.");
    EXPECT_EQ(expression_parse_error_message(E::NotEnoughIfArguments), "Not enough 'if' arguments.");
    EXPECT_EQ(expression_parse_error_message(E::InvalidPreviousUsage), "Invalid previous usage.");
    EXPECT_EQ(expression_parse_error_message(E::OperatorMissing), "An operator is missing.");
    EXPECT_EQ(expression_parse_error_message(E::InvalidNumberUnits), "Invalid number units.");
    EXPECT_EQ(expression_parse_error_message(E::EmptyEquation), "Empty equations are not allowed.");
    EXPECT_EQ(expression_parse_error_message(E::NestedTooDeeply), "The expression is nested too deeply.");

    ExpressionParser parser(&model.registry());
    EXPECT_EQ(parser.error_message(), "No error.");
    EXPECT_EQ(parser.parse_expression("Sin(x)"), nullptr);  // names are case-sensitive
    EXPECT_EQ(parser.error(), E::UnknownItem);
    EXPECT_EQ(parser.unknown_item(), "Sin");
    EXPECT_EQ(parser.error_message(), "Unknown item (Sin).");

    EXPECT_EQ(parser.parse_expression("2_m-3"), nullptr);
    EXPECT_EQ(parser.error_message(), "Unknown item (m-3).");
    EXPECT_EQ(parser.parse_expression("2_xyz"), nullptr);
    EXPECT_EQ(parser.error_message(), "Unknown item (xyz).");

    // The next parse starts afresh.
    EXPECT_NE(parser.parse_expression("x"), nullptr);
    EXPECT_EQ(parser.error(), E::NoError);
    EXPECT_FALSE(parser.unknown_item().has_value());

    ExpressionParser without_model;
    EXPECT_EQ(without_model.parse_expression("x"), nullptr);
    EXPECT_EQ(without_model.error_message(), "Unknown item (x).");
    EXPECT_NE(without_model.parse_expression("2*pi()"), nullptr);
}

TEST_F(ExpressionParserTest, PrecedenceAndAssociativityOfTheLanguage) {
    const std::vector<std::pair<const char*, double>> cases = {
        {"2^3^2", 64.0},      // left-associative power
        {"-2^2", 4.0},        // the minus binds the 2 only
        {"2*-3", -6.0},       //
        {"a--b", 7.0},        // a minus the negation of b
        {"-(a+b)", -7.0},     //
        {"-(a+b)*2", -14.0},  //
        {"12/2*3", 18.0},     // (12/2)*3
        {"12*2/3", 8.0},      // 12*(2/3)
        {"a*b%c", 10.0},      // a*(b%c) = 5*2
        {"c%a*b", 4.0},       // (c%a)*b
        {"a-b+c", 10.0},      //
        {"a-b-c", -4.0},      //
        {"2+3*4^2", 50.0},    //
        {"-x^2", 9.0},        // neg(x)^2
        {"-sin(0)+1", 1.0},   //
        {"pi()", std::numbers::pi},
        {"exp(valueat(x,1))", std::exp(3.0)},  // a call counts only its own commas
        {"if(a>b;1;2)", 1.0},
        {"if(a<b||c==7;10;20)", 10.0},
        {"if(a>b&&b>c;10;20)", 20.0},
        {"if(a>b;if(b>c;1;2);3)", 2.0},
        {"if(a>b;(-1);1)", -1.0},
        {"if(a>b;-1;1)", -1.0},  // a separator begins an operand
        {"if(a<b;1;-a)", -5.0},
        {"valueat(x,(-1))", 3.0},
        {"valueat(x,-1)", 3.0},
        {"2_m - 3", -1.0},
        {"1e-5+a", 5.00001},
        {"crop.leaf[2]*leaf_area", 143.0},
        {"INF", INFINITY},  // a number, never the component named INF
        {"1.5e3", 1500.0},
        {"((((a))))", 5.0},
    };
    for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(value_of(text), expected) << text;
    // "*", "/" and "%" are three levels, tightest last.
    EXPECT_EQ(model_text_of("a/b*c"), "((a / b) * c)");
    EXPECT_EQ(model_text_of("a*b/c"), "(a * (b / c))");
    EXPECT_EQ(model_text_of("a*b%c"), "(a * (b % c))");
    EXPECT_EQ(model_text_of("a--b"), "(a - neg(b))");
    EXPECT_EQ(model_text_of("-x^2"), "(neg(x) ^ 2)");
    EXPECT_EQ(model_text_of("if(a>b;1;2)"), "if((a > b);1;2)");
}

TEST_F(ExpressionParserTest, NumbersWithUnits) {
    ExpressionParser parser(&model.registry());
    const auto gravity = parser.parse_expression("9.81_m.s^-2");
    ASSERT_NE(gravity, nullptr);
    const auto* number = dynamic_cast<const NumberNode*>(gravity.get());
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->value(), 9.81);
    EXPECT_EQ(number->measurement_unit().to_string(), "m.s^-2");

    const auto percent = parser.parse_expression("50_%");
    ASSERT_NE(percent, nullptr);
    EXPECT_EQ(dynamic_cast<const NumberNode&>(*percent).measurement_unit().to_string(), "%");

    const auto plain = parser.parse_expression("4");
    ASSERT_NE(plain, nullptr);
    const auto& plain_number = dynamic_cast<const NumberNode&>(*plain);
    EXPECT_TRUE(plain_number.measurement_unit().is_valid());
    EXPECT_TRUE(plain_number.measurement_unit().components.empty());
    EXPECT_EQ(plain_number.measurement_unit().multiplier, 1.0);
}

TEST_F(ExpressionParserTest, ComponentReferencesCopyTheComponent) {
    ExpressionParser parser(&model.registry());
    const auto tree = parser.parse_expression("x");
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->is_component());
    EXPECT_EQ(tree->component_name(), "x");
    model.get_component("x")->set_value(100.0);  // the copy does not follow
    EXPECT_EQ(tree->evaluate().value(), 3.0);
    EXPECT_EQ(tree->evaluate_in(model.components()).value(), 100.0);
}

// The expressions of a model share their copies of a component; each tree
// still behaves as if it had copies of its own.
TEST_F(ExpressionParserTest, ExpressionsSharingACopyStayApart) {
    ExpressionParser parser(&model.registry());
    const auto sum = parser.parse_expression("x + a");
    const auto other = parser.parse_expression("x + a");
    const auto chosen = parser.parse_expression("if(a > 6; a; 0)");
    ASSERT_TRUE(sum && other && chosen);

    // A value reaches every reference of its tree, the condition's too, and no other tree.
    chosen->set_component_values({{"a", 10.0}});
    EXPECT_EQ(chosen->evaluate().value(), 10.0);
    EXPECT_EQ(sum->evaluate().value(), 8.0);
    sum->set_component_values({{"a", 1.0}});
    EXPECT_EQ(sum->evaluate().value(), 4.0);
    EXPECT_EQ(other->evaluate().value(), 8.0);
    EXPECT_EQ(chosen->evaluate().value(), 10.0);

    // So does a unit: x in m plus a dimensionless a fails until the tree's x loses its unit.
    EXPECT_FALSE(sum->check_units());
    sum->set_component_units({{"x", ""}});
    EXPECT_TRUE(sum->check_units());
    EXPECT_FALSE(other->check_units());
    EXPECT_EQ(other->error(), "Left and right operands should have matching units for addition operator.");
    EXPECT_EQ(model.get_component("x")->unit().to_string(), "m");
}

// A component changed between two parses is copied again: each tree keeps the
// component as it was at its own parse, whichever field changed.
TEST_F(ExpressionParserTest, ExpressionsParsedAfterAChangeCopyTheChangedComponent) {
    model.add_component(Parameter::create("k", 2.0, "m", "rate"));
    model.add_component(DerivedVariable::create("w", 1.5, "kg", ""));
    model.add_component(InputVariable::create("T", "K"));
    const std::vector<std::pair<const char*, std::function<void(Component&)>>> changes{
        {"k", [](Component& c) { c.set_value(0.0); }},
        {"k", [](Component& c) { c.set_value(-0.0); }},
        {"k", [](Component& c) { c.unit_mut().parse("s"); }},
        {"k", [](Component& c) { c.set_description("other"); }},
        {"k", [](Component& c) { c.set_model_name("garden"); }},
        {"k", [](Component& c) { c.set_interpolation_method(InterpolationMethod::Hold); }},
        {"k", [](Component& c) { static_cast<Parameter&>(c).has_initial_equation = true; }},
        {"w", [](Component& c) { static_cast<DerivedVariable&>(c).initial_value = 2.0; }},
        {"w", [](Component& c) { static_cast<DerivedVariable&>(c).derivative = 0.5; }},
        {"w", [](Component& c) { static_cast<DerivedVariable&>(c).has_initial_equation = true; }},
        {"w", [](Component& c) { c.values_mut().push_back(1.0); }},
        {"T", [](Component& c) { static_cast<InputVariable&>(c).independent_values = {0.0}; }},
        {"T", [](Component& c) { static_cast<InputVariable&>(c).value_at_index = 1; }},
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& [name, change] = changes[i];
        ExpressionParser parser(&model.registry());
        const auto before = parser.parse_expression(name);
        ASSERT_NE(before, nullptr);
        const std::string text_before = static_cast<const ComponentNode&>(*before).component().debug_string();
        change(*model.get_component(name));
        const auto after = parser.parse_expression(name);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(static_cast<const ComponentNode&>(*before).component().debug_string(), text_before) << i;
        EXPECT_EQ(static_cast<const ComponentNode&>(*after).component().debug_string(),
                  model.get_component(name)->debug_string())
            << i;
    }
}

TEST_F(ExpressionParserTest, Conditions) {
    ExpressionParser parser(&model.registry());
    const auto condition = parser.parse_condition("t>=10");
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(condition->source(), "t>=10");
    EXPECT_EQ(condition->to_model_text(), "t>=10");
    EXPECT_EQ(condition->tree().to_model_text(), "(t >= 10)");
    EXPECT_EQ(condition->evaluate().value(), false);

    const auto logic = parser.parse_condition("a > b && x <= 3");
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->evaluate().value(), true);
    EXPECT_EQ(logic->dependencies(), (std::vector<std::string>{"a", "b", "x"}));

    EXPECT_EQ(parser.parse_condition("x"), nullptr);
    EXPECT_EQ(parser.error(), E::NotEnoughIfArguments);
    EXPECT_EQ(parser.parse_condition("a >"), nullptr);
    EXPECT_EQ(parser.error(), E::NotEnoughRelationalOperands);
    EXPECT_EQ(parser.parse_condition("a > q"), nullptr);
    EXPECT_EQ(parser.error_message(), "Unknown item (q).");
}

// The deep texts below are long to parse and walk under the sanitizers: each
// group is a test of its own, so that they run side by side.
TEST_F(ExpressionParserTest, DeepTextsAnswerAnErrorInsteadOfExhaustingTheStack) {
    ExpressionParser parser(&model.registry());
    const std::string parentheses = std::string(10000, '(') + "x" + std::string(10000, ')');
    EXPECT_EQ(parser.parse_expression(parentheses), nullptr);
    EXPECT_EQ(parser.error(), E::NestedTooDeeply);

    std::string negations;
    for (int i = 0; i < 10000; ++i) negations += "-(";
    negations += "x" + std::string(10000, ')');
    EXPECT_EQ(parser.parse_expression(negations), nullptr);
    EXPECT_EQ(parser.error(), E::NestedTooDeeply);

    std::string calls;
    for (int i = 0; i < 10000; ++i) calls += "abs(";
    calls += "x" + std::string(10000, ')');
    EXPECT_EQ(parser.parse_expression(calls), nullptr);
    EXPECT_EQ(parser.error(), E::NestedTooDeeply);
}

// Nesting counts every level the node operations recurse through: here two
// per pair of parentheses, b*(b+b*(b+...)), within the parenthesis limit.
std::string products(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "b*(b+";
    return text + "b" + std::string(levels, ')');
}

TEST_F(ExpressionParserTest, DeepTextsNestedAsDeepAsAllowedAreWalkedByEveryOperation) {
    ExpressionParser parser(&model.registry());
    // 2 x 999 + 1 levels, and one call around them: the deepest nesting allowed.
    static_assert(kMaxNestingDepth == 2000 && kMaxParenthesisNesting == 1000);
    const auto deepest = parser.parse_expression("abs(" + products(999) + ")");
    ASSERT_NE(deepest, nullptr) << parser.error_message();
    double value = 2.0;
    std::string printed;
    for (int i = 0; i < 999; ++i) {
        value = 2.0 * (2.0 + value);
        printed += "(b * (b + ";
    }
    printed += 'b';
    printed.append(2 * 999, ')');
    EXPECT_EQ(deepest->evaluate_in(model.components()).value_or(0.0), value);
    EXPECT_TRUE(deepest->check_units());
    EXPECT_TRUE(deepest->unit(nullptr).has_value());
    EXPECT_EQ(deepest->dependencies(true), std::vector<std::string>{"b"});
    EXPECT_EQ(deepest->to_model_text(), "abs(" + printed + ")");
    EXPECT_TRUE(deepest->to_swift_code(model.registry()).has_value());
    EXPECT_TRUE(deepest->to_rust_code(model.registry()).has_value());
    EXPECT_FALSE(deepest->debug_string().empty());
    // One level more: a negation around it.
    EXPECT_EQ(parser.parse_expression("-abs(" + products(999) + ")"), nullptr);
    EXPECT_EQ(parser.error(), E::NestedTooDeeply);
    // A minus at the start negates only the first b: no level more.
    EXPECT_NE(parser.parse_expression("-" + products(999)), nullptr);
}

// A chain of operators is walked in a loop and nests one level however long it is.
TEST_F(ExpressionParserTest, DeepTextsCountAnOperatorChainAsOneLevel) {
    ExpressionParser parser(&model.registry());
    std::string long_sum = "b";
    for (std::size_t i = 1; i < 10 * kMaxNestingDepth; ++i) long_sum += i % 2 == 0 ? "+b" : "*b";
    ASSERT_NE(parser.parse_expression("abs(" + products(998) + "+" + long_sum + ")"), nullptr)
        << parser.error_message();
    std::string nested;
    for (std::size_t i = 0; i < kMaxParenthesisNesting / 2; ++i) nested += "abs(-(";
    nested += "b" + std::string(kMaxParenthesisNesting, ')');
    EXPECT_DOUBLE_EQ(value_of(nested.c_str()), 2.0);
}

// Calls nested as deep as parentheses may nest, valueat(t, abs(valueat(t,
// ...abs(t)))): every operation walks them, the Swift and Rust texts too.
TEST_F(ExpressionParserTest, DeepTextsOfCallsAreWalkedByEveryOperation) {
    ExpressionParser parser(&model.registry());
    std::string calls_text;
    std::string model_text = "t";
    std::string rust_text = "component_value(model, 0)";
    const std::size_t call_levels = kMaxParenthesisNesting - 1;
    for (std::size_t level = 0; level < call_levels; ++level) {
        const bool is_valueat = level % 2 == 0;
        calls_text += is_valueat ? "valueat(t, " : "abs(";
        const std::size_t inner = call_levels - 1 - level;  // built from the inside out
        if (inner % 2 == 0) {
            model_text = "valueat(t, " + model_text + ")";
            rust_text = "component_value_at(model, 0, " + rust_text + ")";
        } else {
            model_text = "abs(" + model_text + ")";
            rust_text = "(" + rust_text + ").abs()";
        }
    }
    calls_text += "t" + std::string(call_levels, ')');
    const auto calls_tree = parser.parse_expression(calls_text);
    ASSERT_NE(calls_tree, nullptr) << parser.error_message();
    const MeasurementUnit& days = model.time_axis()->unit();
    EXPECT_EQ(calls_tree->evaluate_in(model.components()).value_or(-1.0), 0.0);
    EXPECT_TRUE(calls_tree->check_units(&days)) << calls_tree->error();
    EXPECT_EQ(calls_tree->unit(&days).value_or(MeasurementUnit{}).to_string(), "d");
    EXPECT_EQ(calls_tree->dependencies(false), std::vector<std::string>{"t"});
    EXPECT_EQ(calls_tree->to_model_text(), model_text);
    EXPECT_EQ(calls_tree->to_rust_code(model.registry()), rust_text);
    EXPECT_EQ(calls_tree->to_swift_code(model.registry()), std::nullopt);  // valueat has no Swift form
    EXPECT_FALSE(calls_tree->debug_string().empty());
}

}  // namespace
}  // namespace arborix::model
