// Built-in functions: values, history functions, malformed calls, names, and
// the exponential integral against published values and Boost.Math.
#include <gtest/gtest.h>

#include <boost/math/special_functions/expint.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model/expression/builtin_functions.hpp"
#include "tests/core/model/expression/expression_test_support.hpp"

namespace arborix::model {
namespace function_node_test {

using namespace testing;
using F = FunctionType;

// NaN compares unequal to itself, so a case that expects kNaN cannot go through an equality check.
// The loops below test the expected value with isnan first and then ask only that the result is
// NaN too.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

TEST(FunctionNode, TableOfFunctionsIsComplete) {
    ASSERT_EQ(kFunctions.size(), 33u);
    // The row at index i must hold the type whose code is i, so a code can serve as an index into
    // the table. The name must also lead back to the same type. Two rows sharing a name would fail
    // here, since one name can give back only one of their two types.
    for (std::size_t code = 0; code < kFunctions.size(); ++code) {
        EXPECT_EQ(static_cast<std::size_t>(kFunctions[code].type), code);
        EXPECT_EQ(function_type_from_name(kFunctions[code].name), kFunctions[code].type);
    }
    EXPECT_EQ(function_name(F::RandomTriangular), "triangular");
    EXPECT_EQ(function_variant_name(F::DegC2K), "DegC2K");
    EXPECT_EQ(function_argument_count(F::Pi), 0u);
    EXPECT_EQ(function_argument_count(F::Neg), 1u);
    EXPECT_EQ(function_argument_count(F::RandomNormal), 2u);
    EXPECT_EQ(function_argument_count(F::Integral), 3u);
    // Names are matched with their case, so "sin" is a function name and "Sin" is not. The inline
    // if is a node type of its own and has no row in this table.
    EXPECT_FALSE(function_type_from_name("Sin").has_value());
    EXPECT_FALSE(is_function_name("if"));
    // The rows of the expression layer stand at their codes, and exactly the
    // functions without an evaluation of values read a component.
    for (std::size_t code = 0; code < kBuiltinFunctions.size(); ++code) {
        const BuiltinFunction& row = kBuiltinFunctions[code];
        EXPECT_EQ(static_cast<std::size_t>(row.type), code);
        EXPECT_EQ(row.apply == nullptr, is_history_function(row.type)) << function_name(row.type);
        EXPECT_FALSE(row.rust.empty()) << function_name(row.type);
    }
}

// Runs one-argument functions down both evaluation paths. A number as argument needs no component,
// so evaluate() and evaluate_in() with an empty list must give the same answer.
TEST(FunctionNode, ValuesOfTheMathematicalFunctions) {
    struct Case {
        F type;
        double argument;
        double expected;
    };
    // An argument outside a function's domain gives a value, not an error: ln(0) is minus
    // infinity, ln(-1), sqrt(-1) and asin(2) are NaN. The loop therefore asserts has_value() for
    // these rows as well.
    const Case cases[] = {
        {F::Exp, 1.0, std::exp(1.0)},
        {F::Ln, std::exp(2.0), 2.0},
        {F::Ln, 0.0, -kInf},
        {F::Ln, -1.0, kNaN},
        {F::Pow10, 2.0, 100.0},
        {F::Pow10, -1.0, 0.1},
        {F::Log10, 1000.0, 3.0},
        {F::Sqrt, 16.0, 4.0},
        {F::Sqrt, -1.0, kNaN},
        {F::Abs, -2.5, 2.5},
        {F::Neg, 2.5, -2.5},
        {F::Sin, kPi / 2, 1.0},
        {F::Cos, 0.0, 1.0},
        {F::Tan, kPi / 4, std::tan(kPi / 4)},
        {F::Asin, 1.0, kPi / 2},
        {F::Asin, 2.0, kNaN},
        {F::Acos, 1.0, 0.0},
        {F::Atan, 1.0, kPi / 4},
        {F::Sinh, 1.0, std::sinh(1.0)},
        {F::Cosh, 1.0, std::cosh(1.0)},
        {F::Tanh, 1.0, std::tanh(1.0)},
        {F::ExpInt, 1.0, 1.8951178163559368},
        {F::ExpInt, 0.0, -kInf},
        {F::Deg2Rad, 180.0, kPi},
        {F::Deg2Rad, 30.0, (30.0 * kPi) / 180.0},
        {F::Rad2Deg, kPi, 180.0},
        {F::Rad2Deg, 1.0, 180.0 / kPi},
        {F::DegC2K, 0.0, 273.15},
        {F::DegC2K, 20.0, 293.15},
        {F::K2DegC, 273.15, 0.0},
        {F::NoUnit, 4.25, 4.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(function_name(c.type)) + "(" + std::to_string(c.argument) + ")");
        const auto node = fn(c.type, num(c.argument));
        for (const auto& value : {node->evaluate(), node->evaluate_in({})}) {
            ASSERT_TRUE(value.has_value());
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(*value));
            } else {
                // The comparison allows four units in the last place, which covers rounding such
                // as ln(exp(2)) against 2, and it accepts equal infinities. Where 0 is expected,
                // as for acos(1), this slack is worth nothing in practice, because the doubles
                // next to zero are extremely small.
                EXPECT_DOUBLE_EQ(*value, c.expected);
            }
        }
    }
    EXPECT_EQ(fn(F::Pi)->evaluate().value(), 3.141592653589793);
    // Arguments are evaluated in order; the first error ends the call.
    const Model empty("m");
    // Both arguments are malformed: the first has no argument at all, the second has a number
    // where a component belongs. Getting the ValueAt message shows that the first argument was
    // evaluated first and that its error was not replaced by the later one.
    auto failing = fn(F::RandomUniform, fn(F::ValueAt), fn(F::Average, num(1), num(2), num(3)));
    EXPECT_EQ(failing->evaluate_in(empty.components()).error().message,
              "ValueAt function requires first argument");
}

// t (independent, s), x (algebraic, m), y (derived, kg), k (parameter), z
// (implicit); x and t have a recorded history: t 0, 1 and now 2; x 1, 3 and now 5.
Model history_model() {
    Model model("plant");
    model.add_component(IndependentVariable::create("t", "s", ""));
    model.add_component(AlgebraicVariable::create("x", "m"));
    auto y = DerivedVariable::create("y", 5.0, "kg", "");
    // The derivative is set apart from the value, so deriv(y) = 1.5 and initial(y) = 5 cannot be
    // mistaken for each other.
    y->derivative = 1.5;
    model.add_component(std::move(y));
    model.add_component(Parameter::create("k", 2.0, "m", ""));
    model.add_component(ImplicitVariable::create("z", 7.0, "", ""));
    Component& t = *model.get_component("t");
    Component& x = *model.get_component("x");
    // Time and x are set and recorded together in each step, so entry n of one history belongs to
    // entry n of the other: (0, 1) and (1, 3).
    for (double time : {0.0, 1.0}) {
        t.set_value(time);
        x.set_value(1.0 + 2.0 * time);
        t.record_value();
        x.record_value();
    }
    // The present point (2, 5) is set but not recorded. previous(x) is therefore 3, while averages
    // and integrals up to t = 2 need the present value as their last point.
    t.set_value(2.0);
    x.set_value(5.0);
    return model;
}

TEST(FunctionNode, DeclaredStateFunctions) {
    Model model = history_model();
    struct Case {
        F type;
        const char* name;
        double expected;
    };
    // Asking for a state that a component does not have gives NaN: the parameter k has no
    // derivative, the algebraic x no initial value. previous(k) is 2, k's own value, although
    // nothing was ever recorded for k.
    const Case cases[] = {
        {F::Deriv, "y", 1.5},   {F::Deriv, "k", kNaN},   {F::Initial, "k", 2.0},  {F::Initial, "y", 5.0},
        {F::Initial, "z", 7.0}, {F::Initial, "x", kNaN}, {F::Previous, "x", 3.0}, {F::Previous, "k", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(function_name(c.type)) + "(" + c.name + ")");
        // The reference takes its copy of the component here, while the model still has its first
        // values. That is why the two ways of evaluation agree in this loop.
        auto node = fn(c.type, ref(model, c.name));
        for (const auto& value : {node->evaluate(), node->evaluate_in(model.components())}) {
            ASSERT_TRUE(value.has_value());
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(*value));
            } else {
                EXPECT_EQ(*value, c.expected);
            }
        }
    }

    // Live values after parse time.
    auto deriv = fn(F::Deriv, ref(model, "y"));
    auto initial = fn(F::Initial, ref(model, "k"));
    model.find<DerivedVariable>("y")->derivative = -4.0;
    model.get_component("k")->set_value(9.0);
    // evaluate() still answers from the copy made when the node was built, and evaluate_in() reads
    // the changed model. The same node thus gives 1.5 and -4.
    EXPECT_EQ(deriv->evaluate().value(), 1.5);
    EXPECT_EQ(deriv->evaluate_in(model.components()).value(), -4.0);
    // For a parameter the initial value follows set_value, so the new 9 is read and not the 2
    // given at creation.
    EXPECT_EQ(initial->evaluate_in(model.components()).value(), 9.0);
    // A list without the component gives NaN (no fallback to the copy), and so
    // does an argument that is no component reference.
    EXPECT_TRUE(std::isnan(deriv->evaluate_in({}).value()));
    EXPECT_TRUE(std::isnan(fn(F::Previous, num(1))->evaluate_in(model.components()).value()));
    // A call with no argument at all is NaN on the copies as well, like one whose argument is not
    // a component.
    EXPECT_TRUE(std::isnan(fn(F::Initial)->evaluate().value()));
    // With a cached position the live component is reached without a search.
    initial->resolve_component_indices(model.component_map());
    EXPECT_EQ(initial->evaluate_in(model.components()).value(), 9.0);
}

TEST(FunctionNode, RecordedHistoryFunctions) {
    const Model model = history_model();
    auto value_at = fn(F::ValueAt, ref(model, "x"), num(0.5));
    auto average = fn(F::Average, ref(model, "x"), num(0.0), num(2.0));
    // The upper bound is written as 1 + 1 to show that a time argument may be an expression, which
    // is evaluated before the history is read.
    auto integral = fn(F::Integral, ref(model, "x"), num(0.0), plus(num(1.0), num(1.0)));
    // t = 0.5 lies halfway between the recorded points (0, 1) and (1, 3), and linear interpolation
    // gives 2.
    EXPECT_DOUBLE_EQ(value_at->evaluate_in(model.components()).value(), 2.0);
    // The integral over 0 to 2 divided by the length of the interval: 6 / 2 = 3.
    EXPECT_DOUBLE_EQ(average->evaluate_in(model.components()).value(), 3.0);
    // Two trapezoids, the second ending at the unrecorded present point: (1 + 3) / 2 + (3 + 5) / 2
    // = 6.
    EXPECT_DOUBLE_EQ(integral->evaluate_in(model.components()).value(), 6.0);

    // The cached position is what is read (here deliberately pointing at t).
    value_at->resolve_component_indices(ComponentIndexMap{{"x", 0}});
    // Component 0 is t, whose value at time 0.5 is 0.5. Reading x by its name would have given 2.
    EXPECT_DOUBLE_EQ(value_at->evaluate_in(model.components()).value(), 0.5);
    // A list without the component falls back to the reference's own copy,
    // which lies on no time axis: its history has no times.
    value_at->resolve_component_indices({});
    EXPECT_TRUE(std::isnan(value_at->evaluate_in({}).value()));
    EXPECT_TRUE(std::isnan(value_at->evaluate().value()));
    // A copy without history answers its value.
    const Model fresh = [] {
        Model m("m");
        auto c = AlgebraicVariable::create("c", "");
        c->set_value(4.0);
        m.add_component(std::move(c));
        return m;
    }();
    EXPECT_EQ(fn(F::Average, ref(fresh, "c"), num(0), num(1))->evaluate().value(), 4.0);
    // With no history the value counts as constant over the interval, so the integral is 4 * (3 -
    // 1) = 8, and the average above is plainly 4.
    EXPECT_EQ(fn(F::Integral, ref(fresh, "c"), num(1), num(3))->evaluate().value(), 8.0);

    EXPECT_EQ(fn(F::Previous, ref(model, "x"))->history_references(), std::vector<std::string>{"x"});
    EXPECT_EQ(integral->history_references(), std::vector<std::string>{"x"});
    // deriv() reads the present state and needs no record, so it names nothing here. A history
    // function whose first argument is a number has no component to name either.
    EXPECT_TRUE(fn(F::Deriv, ref(model, "y"))->history_references().empty());
    EXPECT_TRUE(fn(F::ValueAt, num(1), num(2))->history_references().empty());
}

TEST(FunctionNode, MalformedHistoryCalls) {
    const Model model = history_model();
    struct Case {
        NodePtr node;
        const char* message;
    };
    // The cases cover a missing first argument, a first argument that is not a component
    // reference, and missing times. A product that contains x is still no reference, and a null
    // argument in the middle counts as missing.
    Case cases[] = {
        {fn(F::ValueAt), "ValueAt function requires first argument"},
        {fn(F::ValueAt, num(1), num(2)), "ValueAt function requires ComponentNode as first argument"},
        {fn(F::ValueAt, ref(model, "x")), "ValueAt function requires two arguments"},
        {fn(F::Average), "Average function requires first argument"},
        {fn(F::Average, times(num(1), ref(model, "x")), num(1), num(2)),
         "Average function requires ComponentNode as first argument"},
        {fn(F::Average, ref(model, "x"), num(1)), "Average function requires three arguments"},
        {fn(F::Integral), "Integral function requires first argument"},
        {fn(F::Integral, num(1), num(1), num(2)),
         "Integral function requires ComponentNode as first argument"},
        {fn(F::Integral, ref(model, "x"), nullptr, num(2)), "Integral function requires three arguments"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.node->evaluate_in(model.components()).error().message, c.message);
        // On the copies a malformed call is NaN, not an error.
        EXPECT_TRUE(std::isnan(c.node->evaluate().value()));
        // An evaluation error travels in the result only. The node's own error text stays empty,
        // because it belongs to the unit check.
        EXPECT_EQ(c.node->error(), "");
    }
    // The time arguments' errors pass unchanged.
    auto nested = fn(F::ValueAt, ref(model, "x"), fn(F::Integral));
    EXPECT_EQ(nested->evaluate_in(model.components()).error().message,
              "Integral function requires first argument");
}

TEST(FunctionNode, DependencyNames) {
    const Model model = history_model();
    auto deriv = fn(F::Deriv, ref(model, "y"));
    // With true the names are those that matter for the order of calculation, with false every
    // name that is read. For the order, deriv(y) is an item of its own, distinct from y.
    EXPECT_EQ(deriv->dependencies(true), std::vector<std::string>{"deriv(y)"});
    EXPECT_EQ(deriv->dependencies(false), std::vector<std::string>{"y"});
    auto previous = fn(F::Previous, ref(model, "x"));
    // A previous value is already known when the step begins, so it puts no demand on the order.
    EXPECT_TRUE(previous->dependencies(true).empty());
    EXPECT_EQ(previous->dependencies(false), std::vector<std::string>{"x"});
    auto value_at = fn(F::ValueAt, ref(model, "x"), ref(model, "x"));
    // The time argument reads x too, yet it adds nothing to the order.
    EXPECT_TRUE(value_at->dependencies(true).empty());
    auto average = fn(F::Average, ref(model, "x"), ref(model, "t"), ref(model, "k"));
    // For the order an average counts its component but not the names in its bounds, so t and k
    // appear only in the full list below, which is sorted and not in argument order.
    EXPECT_EQ(average->dependencies(true), std::vector<std::string>{"x"});
    EXPECT_EQ(average->dependencies(false), (std::vector<std::string>{"k", "t", "x"}));
    auto uniform = fn(F::RandomUniform, ref(model, "x"), plus(ref(model, "x"), ref(model, "k")));
    EXPECT_EQ(uniform->dependencies(false), (std::vector<std::string>{"k", "x"}));
    EXPECT_TRUE(fn(F::Pi)->dependencies(true).empty());
}

// --- exponential integral -------------------------------------------------------

TEST(ExponentialIntegral, PublishedValues) {
    // Abramowitz and Stegun 5.1; Ei(-x) = -E1(x).
    EXPECT_NEAR(exponential_integral(1.0), 1.8951178163559368, 1.8951178163559368 * 1e-12);
    // The tolerance is relative, written out as the expected value times 1e-12, because
    // EXPECT_NEAR takes an absolute one.
    EXPECT_NEAR(exponential_integral(-1.0), -0.21938393439552027, 0.21938393439552027 * 1e-12);
    EXPECT_NEAR(exponential_integral(2.0), 4.954234356001890, 1e-14);
    EXPECT_NEAR(exponential_integral(-2.0), -0.04890051070806112, 1e-17 * 50);
    // Near the root the expected value is 0, so a relative tolerance would be 0 as well and only
    // an absolute one makes sense.
    EXPECT_NEAR(exponential_integral(0.372507410781366634), 0.0, 1e-15);  // the positive root
    EXPECT_EQ(exponential_integral(0.0), -kInf);
    EXPECT_EQ(exponential_integral(-0.0), -kInf);
    EXPECT_TRUE(std::isnan(exponential_integral(kNaN)));
    EXPECT_EQ(exponential_integral(kInf), kInf);
    EXPECT_EQ(exponential_integral(-kInf), 0.0);
    // e^800 is beyond the largest double, so the result overflows to infinity. On the negative
    // side, e^-800 is below the smallest one and the result underflows to 0.
    EXPECT_EQ(exponential_integral(800.0), kInf);
    EXPECT_EQ(exponential_integral(-800.0), 0.0);
}

// Every region of the method (series near zero on both sides, continued
// fraction below -2, asymptotic series above 40) against Boost.Math.
TEST(ExponentialIntegral, AgreesWithBoostOverMinus50To50) {
    double worst = 0.0;
    double worst_x = 0.0;
    // The points run from -49.997 to 50.003. The shift of 0.003 keeps x = 0 out, where the
    // function is minus infinity and a relative error has no meaning. The grid also misses the
    // root near 0.3725: its closest point is 0.373.
    for (int i = -5000; i <= 5000; ++i) {
        const double x = i * 0.01 + 0.003;
        const double expected = boost::math::expint(x);
        const double relative = std::fabs(exponential_integral(x) - expected) / std::fabs(expected);
        // Only the largest error and its place are kept, so a failure reports one line instead of
        // thousands.
        if (relative > worst) {
            worst = relative;
            worst_x = x;
        }
    }
    EXPECT_LT(worst, 1e-13) << "at x = " << worst_x;
    // Points the grid does not reach: very close to zero on both sides, and far out, where the
    // result is huge but still finite at 700. The ratio is compared because the values differ by
    // hundreds of orders of magnitude.
    for (double x : {-1e-10, 1e-10, -1e-3, 1e-3, 100.0, 500.0, 700.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(exponential_integral(x) / boost::math::expint(x), 1.0, 1e-13);
    }
}

}  // namespace
}  // namespace arborix::model
