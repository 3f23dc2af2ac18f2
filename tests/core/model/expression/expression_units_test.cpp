// Unit rules of every node kind: the unit of a tree, unit checks and their messages.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/model/expression/expression_test_support.hpp"

namespace arborix::model {
namespace expression_units_test {

using namespace testing;

// t (s), k = 2 m, x algebraic in m, y derived in kg, p plain, n = 3 plain,
// deg in °, ang in rad, tc in °C, tk in K, h in hours.
Model unit_model() {
    // The units are picked to pair up: x and k share m so that sums and comparisons of them match,
    // while t in s clashes with both. Changing a unit or a value here can alter expected texts in
    // the table.
    Model model("plant");
    // t stays in s for the whole table. Rows that pass "d" as the independent unit still expect
    // days, so valueat(x, 1_s) is refused there although t itself is in seconds.
    model.add_component(IndependentVariable::create("t", "s", ""));
    model.add_component(Parameter::create("k", 2.0, "m", ""));
    model.add_component(AlgebraicVariable::create("x", "m"));
    // y feeds initial() and deriv(). Its kg shows up next to the time unit in the expected
    // results, as in kg.s^-1, so neither part can hide the other.
    model.add_component(DerivedVariable::create("y", 5.0, "kg", ""));
    // p has no unit, which asin() and tanh() accept but cos() refuses: a plain value does not
    // count as radians.
    model.add_component(Parameter::create("p", 0.5, "", ""));
    // The value matters as well as the empty unit: x ^ n takes its exponent from here, so 3.0
    // turns m into the expected m^3. A fractional value would be refused for a base with a unit.
    model.add_component(Parameter::create("n", 3.0, "", ""));
    // The two angle units are not interchangeable: deg2rad() takes deg and refuses ang, while
    // sin() and rad2deg() do the reverse.
    model.add_component(Parameter::create("deg", 30.0, "°", ""));
    model.add_component(Parameter::create("ang", 1.0, "rad", ""));
    // tc and tk serve the two temperature conversions crosswise. Each conversion accepts one of
    // them and must refuse the other, although both are temperatures.
    model.add_component(Parameter::create("tc", 20.0, "°C", ""));
    model.add_component(Parameter::create("tk", 293.15, "K", ""));
    // Used as the last bound of average(x, t, hours): t passes as the second argument, so the
    // message must name the third. Hours measure time too, which shows that the same dimension is
    // not enough and the scale has to match.
    model.add_component(Parameter::create("hours", 2.0, "h", ""));
    return model;
}

using Builder = std::function<NodePtr(const Model&)>;

// One row of the table, filled by position. The independent unit comes last and has a default, so
// most rows can leave it out. A row with a unit keeps an empty message, which the nested test
// relies on when it expects no error in the wrappers.
struct UnitCase {
    // Shown in failure traces and not parsed; the builder makes the tree by hand. A suffix such as
    // [d] tells the reader which independent unit the row passes.
    const char* text;  // the expression in model text, for the trace
    // Called anew whenever a test needs a tree without earlier messages, because unit() and
    // check_units() leave their error in the nodes. The nested test also calls it for each copy of
    // the case.
    Builder build;
    // The unit's text, or none when the unit cannot be determined.
    std::optional<std::string> unit;
    // The message left at the root (when the unit is none).
    std::string message;
    // The independent-variable unit passed down, "" for none.
    const char* independent = "";
};

// The message texts are compared in full with what the nodes report, so rewording one in the
// expression code means changing it here too.
constexpr const char* kAdd = "Left and right operands should have matching units for addition operator.";
constexpr const char* kSubtract =
    "Left and right operands should have matching units for subtraction operator.";
// Expected when the exponent carries a unit. This includes 1_%, which has no dimension but is not
// plain either.
constexpr const char* kPowerUnit = "Right operand of power operator should not have a unit.";
// Expected when the base has a unit and the exponent's value is no integer: 2.5, or 0 / 0, which
// is NaN. A base without a unit is exempt, so 2 ^ 0.5 passes.
constexpr const char* kIntegerPower = "Only integer powers are allowed for equation components with units.";
// A bare number adapts to the left operand here, as it does for addition: x % 2 gives m, while x %
// t fails.
constexpr const char* kModulo = "Right and left operand unit mismatch for the modulo operator.";
// Comparisons are stricter than addition: a bare number does not adapt, so x < 1 fails where x + 1
// gives m.
constexpr const char* kRelational =
    "Left and right operands should have matching units for relational evaluation nodes.";
// Comes from checking an inline if, not from asking for its unit, which is the then branch's
// alone. In the table it therefore appears under abs(), which checks its argument first.
constexpr const char* kIf =
    "Then and else arguments should have matching units for if-then-else equation node.";

// Short name that keeps the table rows readable; the component is looked up by name in the model
// given to the builder.
NodePtr r(const Model& m, const char* name) { return ref(m, name); }
// Arguments left out stay null, which lets the table build calls with a wrong number of arguments,
// such as exp() or integral(x, t), and reach the nodes' own argument checks. The token pass would
// refuse such texts before a tree exists. The nodes given are moved into the call, so each can be
// used once.
NodePtr f(FunctionType type, NodePtr a = nullptr, NodePtr b = nullptr, NodePtr c = nullptr) {
    return fn(type, std::move(a), std::move(b), std::move(c));
}
using F = FunctionType;

// The table serves both the direct and the nested test, so the result of a new row must also
// survive being wrapped in abs, neg, uniform, a product with 1 and an inline if. The builders
// receive the model when they run, so nothing here depends on it during static initialisation.
// Where both operands of a sum are numbers, the left one decides: 1_m + 2 gives m, but 2 + 1_m
// gives an empty unit.
const UnitCase kCases[] = {
    // numbers and references
    {"2.5_m", [](const Model&) { return num(2.5, "m"); }, "m", ""},
    {"2.5", [](const Model&) { return num(2.5); }, "", ""},
    {"x", [](const Model& m) { return r(m, "x"); }, "m", ""},
    // + and -: a number without unit adapts; the result takes the unit of the non-number
    {"x + 1", [](const Model& m) { return plus(r(m, "x"), num(1)); }, "m", ""},
    {"2 + x", [](const Model& m) { return plus(num(2), r(m, "x")); }, "m", ""},
    {"x + 1_s", [](const Model& m) { return plus(r(m, "x"), num(1, "s")); }, std::nullopt, kAdd},
    {"1_m + 2_s", [](const Model&) { return plus(num(1, "m"), num(2, "s")); }, std::nullopt, kAdd},
    {"1_m + 2", [](const Model&) { return plus(num(1, "m"), num(2)); }, "m", ""},
    {"2 + 1_m", [](const Model&) { return plus(num(2), num(1, "m")); }, "", ""},
    {"x + k", [](const Model& m) { return plus(r(m, "x"), r(m, "k")); }, "m", ""},
    {"x + 1_km", [](const Model& m) { return plus(r(m, "x"), num(1, "km")); }, std::nullopt, kAdd},
    {"x - t", [](const Model& m) { return minus(r(m, "x"), r(m, "t")); }, std::nullopt, kSubtract},
    {"x - p", [](const Model& m) { return minus(r(m, "x"), r(m, "p")); }, std::nullopt, kSubtract},
    // * and /
    {"x * k", [](const Model& m) { return times(r(m, "x"), r(m, "k")); }, "m^2", ""},
    {"x / t", [](const Model& m) { return over(r(m, "x"), r(m, "t")); }, "m.s^-1", ""},
    // ^
    {"x ^ 2", [](const Model& m) { return raised(r(m, "x"), num(2)); }, "m^2", ""},
    {"x ^ 2.5", [](const Model& m) { return raised(r(m, "x"), num(2.5)); }, std::nullopt, kIntegerPower},
    {"x ^ n", [](const Model& m) { return raised(r(m, "x"), r(m, "n")); }, "m^3", ""},
    {"x ^ t", [](const Model& m) { return raised(r(m, "x"), r(m, "t")); }, std::nullopt, kPowerUnit},
    {"x ^ 1_%", [](const Model& m) { return raised(r(m, "x"), num(1, "%")); }, std::nullopt, kPowerUnit},
    {"2 ^ 0.5", [](const Model&) { return raised(num(2), num(0.5)); }, "", ""},
    {"x ^ (0 / 0)", [](const Model& m) { return raised(r(m, "x"), over(num(0), num(0))); }, std::nullopt, kIntegerPower},
    {"x ^ valueat(2, 3)", [](const Model& m) { return raised(r(m, "x"), f(F::ValueAt, num(2), num(3))); },
     std::nullopt, "First valueat() argument should be a valid component."},
    // %
    {"x % 2", [](const Model& m) { return modulo(r(m, "x"), num(2)); }, "m", ""},
    {"x % k", [](const Model& m) { return modulo(r(m, "x"), r(m, "k")); }, "m", ""},
    {"x % t", [](const Model& m) { return modulo(r(m, "x"), r(m, "t")); }, std::nullopt, kModulo},
    // a failing operand's message climbs to the root
    {"(x + 1_s) * 2", [](const Model& m) { return times(plus(r(m, "x"), num(1, "s")), num(2)); }, std::nullopt, kAdd},
    {"2_xyz", [](const Model&) { return num(2, "xyz"); }, std::nullopt, "Unknown unit symbol: 'xyz'"},
    // inline if: the then branch's unit
    {"if(x > k; x; 2_m)",
     [](const Model& m) { return iff(rel(RelationalType::GreaterThan, r(m, "x"), r(m, "k")), r(m, "x"), num(2, "m")); },
     "m", ""},

    // functions without unit rules
    {"pi()", [](const Model&) { return f(F::Pi); }, "", ""},
    {"sqrt(x * x)", [](const Model& m) { return f(F::Sqrt, times(r(m, "x"), r(m, "x"))); }, "m", ""},
    {"sqrt(x)", [](const Model& m) { return f(F::Sqrt, r(m, "x")); }, "m^1/2", ""},
    {"abs(x)", [](const Model& m) { return f(F::Abs, r(m, "x")); }, "m", ""},
    {"neg(x)", [](const Model& m) { return f(F::Neg, r(m, "x")); }, "m", ""},
    {"nounit(x)", [](const Model& m) { return f(F::NoUnit, r(m, "x")); }, "", ""},
    {"poisson(x)", [](const Model& m) { return f(F::RandomPoisson, r(m, "x")); }, "m", ""},
    {"initial(y)", [](const Model& m) { return f(F::Initial, r(m, "y")); }, "kg", ""},
    // deriv divides by the independent unit; without one, by hours for a model's component
    {"deriv(y) [s]", [](const Model& m) { return f(F::Deriv, r(m, "y")); }, "kg.s^-1", "", "s"},
    {"deriv(y) [d]", [](const Model& m) { return f(F::Deriv, r(m, "y")); }, "kg.d^-1", "", "d"},
    {"deriv(y)", [](const Model& m) { return f(F::Deriv, r(m, "y")); }, "kg.h^-1", ""},
    {"deriv(2_kg)", [](const Model&) { return f(F::Deriv, num(2, "kg")); }, "kg", ""},
    // functions of plain values
    {"exp(2)", [](const Model&) { return f(F::Exp, num(2)); }, "", ""},
    {"exp(t)", [](const Model& m) { return f(F::Exp, r(m, "t")); }, std::nullopt, "Not an empty unit for function exp()."},
    {"exp(1_%)", [](const Model&) { return f(F::Exp, num(1, "%")); }, std::nullopt,
     "Not an empty unit for function exp()."},
    {"ln(x)", [](const Model& m) { return f(F::Ln, r(m, "x")); }, std::nullopt, "Not an empty unit for function ln()."},
    {"pow10(x)", [](const Model& m) { return f(F::Pow10, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function pow10()."},
    {"log10(x)", [](const Model& m) { return f(F::Log10, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function log10()."},
    {"asin(x)", [](const Model& m) { return f(F::Asin, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function asin()."},
    {"acos(x)", [](const Model& m) { return f(F::Acos, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function acos()."},
    {"atan(x)", [](const Model& m) { return f(F::Atan, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function atan()."},
    {"sinh(x)", [](const Model& m) { return f(F::Sinh, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function sinh()."},
    {"cosh(x)", [](const Model& m) { return f(F::Cosh, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function cosh()."},
    {"tanh(x)", [](const Model& m) { return f(F::Tanh, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function tanh()."},
    {"expint(x)", [](const Model& m) { return f(F::ExpInt, r(m, "x")); }, std::nullopt,
     "Not an empty unit for function expint()."},
    {"asin(p)", [](const Model& m) { return f(F::Asin, r(m, "p")); }, "rad", ""},
    {"tanh(p)", [](const Model& m) { return f(F::Tanh, r(m, "p")); }, "", ""},
    // angles and temperatures
    {"sin(ang)", [](const Model& m) { return f(F::Sin, r(m, "ang")); }, "", ""},
    {"sin(deg)", [](const Model& m) { return f(F::Sin, r(m, "deg")); }, std::nullopt,
     "Not a radian unit for function sin()."},
    {"cos(p)", [](const Model& m) { return f(F::Cos, r(m, "p")); }, std::nullopt, "Not a radian unit for function cos()."},
    {"tan(x)", [](const Model& m) { return f(F::Tan, r(m, "x")); }, std::nullopt, "Not a radian unit for function tan()."},
    {"sin(deg2rad(deg))", [](const Model& m) { return f(F::Sin, f(F::Deg2Rad, r(m, "deg"))); }, "", ""},
    {"deg2rad(ang)", [](const Model& m) { return f(F::Deg2Rad, r(m, "ang")); }, std::nullopt,
     "Not a degree unit for function deg2rad()."},
    {"rad2deg(ang)", [](const Model& m) { return f(F::Rad2Deg, r(m, "ang")); }, "°", ""},
    {"rad2deg(deg)", [](const Model& m) { return f(F::Rad2Deg, r(m, "deg")); }, std::nullopt,
     "Not a radian unit for function rad2deg()."},
    {"degc2k(tc)", [](const Model& m) { return f(F::DegC2K, r(m, "tc")); }, "K", ""},
    {"degc2k(tk)", [](const Model& m) { return f(F::DegC2K, r(m, "tk")); }, std::nullopt,
     "Not a degree Celsius unit for function degc2k()."},
    {"k2degc(tk)", [](const Model& m) { return f(F::K2DegC, r(m, "tk")); }, "°C", ""},
    {"k2degc(tc)", [](const Model& m) { return f(F::K2DegC, r(m, "tc")); }, std::nullopt,
     "Not a Kelvin unit for function k2degc()."},
    // history functions
    {"previous(x)", [](const Model& m) { return f(F::Previous, r(m, "x")); }, "m", ""},
    {"previous(2)", [](const Model&) { return f(F::Previous, num(2)); }, std::nullopt,
     "previous() argument should be a valid component."},
    {"valueat(x, 3_s)", [](const Model& m) { return f(F::ValueAt, r(m, "x"), num(3, "s")); }, "m", ""},
    {"valueat(x, 3_h)", [](const Model& m) { return f(F::ValueAt, r(m, "x"), num(3, "h")); }, std::nullopt,
     "Second valueat() argument unit does not match the independent variable unit."},
    {"valueat(2, 3_s)", [](const Model&) { return f(F::ValueAt, num(2), num(3, "s")); }, std::nullopt,
     "First valueat() argument should be a valid component."},
    {"average(x, 0_s, t)", [](const Model& m) { return f(F::Average, r(m, "x"), num(0, "s"), r(m, "t")); }, "m", ""},
    {"average(x, 0, t)", [](const Model& m) { return f(F::Average, r(m, "x"), num(0), r(m, "t")); }, std::nullopt,
     "Second average() argument unit does not match the independent variable unit."},
    {"average(x, t, hours)", [](const Model& m) { return f(F::Average, r(m, "x"), r(m, "t"), r(m, "hours")); },
     std::nullopt, "Third average() argument unit does not match the independent variable unit."},
    {"average(k * 2, t, t)", [](const Model& m) { return f(F::Average, times(r(m, "k"), num(2)), r(m, "t"), r(m, "t")); },
     std::nullopt, "First average() argument should be a valid component."},
    {"integral(x, 0_s, t)", [](const Model& m) { return f(F::Integral, r(m, "x"), num(0, "s"), r(m, "t")); }, "m.s", ""},
    {"integral(x, 0, 10)", [](const Model& m) { return f(F::Integral, r(m, "x"), num(0), num(10)); }, std::nullopt,
     "Second integral() argument unit does not match the independent variable unit."},
    {"integral(x, 0_s, 10)", [](const Model& m) { return f(F::Integral, r(m, "x"), num(0, "s"), num(10)); },
     std::nullopt, "Third integral() argument unit does not match the independent variable unit."},
    {"integral(x, 0_s, 1_xyz)", [](const Model& m) { return f(F::Integral, r(m, "x"), num(0, "s"), num(1, "xyz")); },
     std::nullopt, "Third integral() argument unit could not be determined."},
    {"integral(2, t, t)", [](const Model& m) { return f(F::Integral, num(2), r(m, "t"), r(m, "t")); }, std::nullopt,
     "First integral() argument should be a valid component."},
    {"integral(x, t)", [](const Model& m) { return f(F::Integral, r(m, "x"), r(m, "t")); }, std::nullopt,
     "Third integral() argument should be specified."},
    {"integral(x)", [](const Model& m) { return f(F::Integral, r(m, "x")); }, std::nullopt,
     "Second integral() argument should be specified."},
    // time arguments follow the model's independent variable
    {"valueat(x, 1_d) [d]", [](const Model& m) { return f(F::ValueAt, r(m, "x"), num(1, "d")); }, "m", "", "d"},
    {"valueat(x, 1_s) [d]", [](const Model& m) { return f(F::ValueAt, r(m, "x"), num(1, "s")); }, std::nullopt,
     "Second valueat() argument unit does not match the independent variable unit.", "d"},
    {"average(x, 0_d, 2_d) [d]", [](const Model& m) { return f(F::Average, r(m, "x"), num(0, "d"), num(2, "d")); },
     "m", "", "d"},
    {"integral(x, 0_d, 2_d) [d]", [](const Model& m) { return f(F::Integral, r(m, "x"), num(0, "d"), num(2, "d")); },
     "m.d", "", "d"},
    {"exp(valueat(p, 1_d)) [d]", [](const Model& m) { return f(F::Exp, f(F::ValueAt, r(m, "p"), num(1, "d"))); }, "",
     "", "d"},
    // random draws
    {"uniform(1_m, x)", [](const Model& m) { return f(F::RandomUniform, num(1, "m"), r(m, "x")); }, "m", ""},
    {"uniform(1_m, 2_s)", [](const Model&) { return f(F::RandomUniform, num(1, "m"), num(2, "s")); }, std::nullopt,
     "Minimum and maximum arguments of the uniform() function should have the same units."},
    {"normal(x, k)", [](const Model& m) { return f(F::RandomNormal, r(m, "x"), r(m, "k")); }, "m", ""},
    {"normal(x, 1)", [](const Model& m) { return f(F::RandomNormal, r(m, "x"), num(1)); }, std::nullopt,
     "Mean and stddev arguments of the normal() function should have the same units."},
    {"triangular(1_m, 2_m, x)", [](const Model& m) { return f(F::RandomTriangular, num(1, "m"), num(2, "m"), r(m, "x")); },
     "m", ""},
    {"triangular(1_m, 2_m, 3_s)", [](const Model&) { return f(F::RandomTriangular, num(1, "m"), num(2, "m"), num(3, "s")); },
     std::nullopt, "Minimum, mode and maximum arguments of the triangular() function should have the same units."},
    // argument counts
    {"pi(1)", [](const Model&) { return f(F::Pi, num(1)); }, std::nullopt, "This function does not take arguments."},
    {"exp()", [](const Model&) { return f(F::Exp); }, std::nullopt, "This function takes one argument."},
    {"exp(1, 2)", [](const Model&) { return f(F::Exp, num(1), num(2)); }, std::nullopt,
     "This function takes one argument."},
    {"valueat(x)", [](const Model& m) { return f(F::ValueAt, r(m, "x")); }, std::nullopt,
     "This function takes two arguments."},
    {"average(x, t)", [](const Model& m) { return f(F::Average, r(m, "x"), r(m, "t")); }, std::nullopt,
     "This function takes three arguments."},
    // an argument's failure climbs unchanged
    {"abs(x + 1_s)", [](const Model& m) { return f(F::Abs, plus(r(m, "x"), num(1, "s"))); }, std::nullopt, kAdd},
    {"abs(if(x > 1_s; 1; 2))",
     [](const Model& m) { return f(F::Abs, iff(rel(RelationalType::GreaterThan, r(m, "x"), num(1, "s")), num(1), num(2))); },
     std::nullopt, kRelational},
    {"abs(if(x > k; 1_m; 2_s))",
     [](const Model& m) { return f(F::Abs, iff(rel(RelationalType::GreaterThan, r(m, "x"), r(m, "k")), num(1, "m"), num(2, "s"))); },
     std::nullopt, kIf},
};

// Asks each row's tree for its unit and compares the text or the message, then runs check_units()
// as a second route to the same rules. Rows that have a unit must pass the check as well, so an
// inline if with mismatched branches does not belong here as a row with a unit, even though unit()
// would answer it.
TEST(ExpressionUnits, UnitOfEveryKindAndFunction) {
    const Model model = unit_model();
    for (const UnitCase& c : kCases) {
        SCOPED_TRACE(c.text);
        NodePtr tree = c.build(model);
        // Kept in a named variable because only its address is handed on; it has to outlive the
        // calls below.
        const MeasurementUnit independent = MeasurementUnit::from_text(c.independent);
        // An empty text becomes a null pointer, not a pointer to an empty unit. The difference
        // shows in deriv(y): null gives kg.h^-1, while "s" gives kg.s^-1.
        const MeasurementUnit* independent_unit = *c.independent ? &independent : nullptr;
        const auto unit = tree->unit(independent_unit);
        if (c.unit) {
            // A hard assertion, since the next statements dereference the result. Its failure ends
            // the test, so later rows are then not run.
            ASSERT_TRUE(unit.has_value()) << tree->error();
            EXPECT_EQ(unit->to_string(), *c.unit);
            // The unit carries an error text of its own, separate from the one in the node, and it
            // has to be empty for a resolved unit.
            EXPECT_TRUE(unit->error.empty());
            // Runs on the tree that has already answered unit(), so the earlier call must not
            // disturb a later check.
            EXPECT_TRUE(tree->check_units(independent_unit)) << tree->error();
        } else {
            EXPECT_FALSE(unit.has_value());
            // Read at the root even when the failure lies deeper: for (x + 1_s) * 2 the addition
            // fails, and the product above it must hold the same message.
            EXPECT_EQ(tree->error(), c.message);
            // The check gives the same verdict, except for integral's own unit steps.
            NodePtr fresh = c.build(model);
            // Needs a tree of its own: the failed unit() call left a message in the other one, so
            // a non-empty error there would say nothing about the check.
            const bool checked = fresh->check_units(independent_unit);
            if (!checked) {
                EXPECT_NE(fresh->error(), "");
            }
        }
    }
}

// Every case of the table inside `depth` levels of calls, inline ifs and
// arithmetic, each of which keeps the unit of what it wraps, with one more
// call on top. Returns the tree and the nodes on the way from the case up to
// the root (the spine), and the copies of the case that sit beside the spine.
struct Nested {
    // Owns all the nodes. The pointers in the two lists are borrowed from it and stay valid only
    // while it lives.
    NodePtr tree;
    // Ordered from the innermost wrapper to the root; the wrapped case itself is not in it. Five
    // levels add six nodes, because the fifth adds a call and an inline if. With the call on top,
    // depth 30 gives 6 * 6 + 1 = 37 nodes and depth 60 gives 73.
    std::vector<const ExpressionNode*> spine;
    // Five levels add five copies: one in the first inline if, one in uniform() and three in the
    // last kind. That makes 30 copies at depth 30 and 60 at depth 60.
    std::vector<const ExpressionNode*> beside;
};

// Builds from the inside out: inner holds the tree so far and is moved into the next wrapper at
// each level. A wrapper added here must keep the unit of what it wraps and reach the case before
// any copy, or the expectations on the two lists no longer hold.
Nested nest(const UnitCase& c, const Model& model, int depth) {
    Nested nested;
    NodePtr inner = c.build(model);
    // Notes the raw address before handing the node back. Moving the pointer into a parent does
    // not move the node, so the address stays good.
    const auto keep = [&](NodePtr node) {
        nested.spine.push_back(node.get());
        return node;
    };
    // Two copies in one argument list may be built in either order. That is harmless, because the
    // list is only walked as a whole and its order carries no meaning.
    const auto copy = [&] {
        NodePtr node = c.build(model);
        nested.beside.push_back(node.get());
        return node;
    };
    // One level of each kind in turn, starting with a call, so that the case
    // is always checked before its unit is asked (integral() has unit steps
    // of its own, which a check does not take).
    for (int level = 0; level < depth; ++level) {
        // Both depths in use are multiples of five, so each kind appears equally often: 6 times at
        // depth 30 and 12 times at depth 60.
        switch (level % 5) {
            case 0:
                inner = keep(f(F::Abs, std::move(inner)));
                break;
            case 1:  // the then branch; the else branch has the case's unit
                // The condition compares two plain values and so passes for any case. Only the
                // branches can fail, and the then branch with the case comes before its copy.
                inner = keep(
                    iff(rel(RelationalType::GreaterThan, r(model, "p"), num(0)), std::move(inner), copy()));
                break;
            case 2:
                // uniform() wants equal units for both arguments, so the second has to be a copy;
                // a bare number would make the rows in m fail.
                inner = keep(f(F::RandomUniform, std::move(inner), copy()));
                break;
            case 3:
                // The bare 1 has an empty unit, so the product keeps the unit unchanged: m times
                // nothing is still m.
                inner = keep(times(std::move(inner), num(1)));
                break;
            default: {  // inside a comparison of the condition, through a call
                // Recorded before the inline if that will contain it, which keeps the spine in
                // order from the inside out.
                NodePtr call = keep(f(F::Neg, std::move(inner)));
                // The case is on the left so that its failure is found before the copy on the
                // right is looked at.
                auto condition = rel(RelationalType::GreaterThanOrEqual, std::move(call), copy());
                // From this level on the unit comes from the copy in the then branch, as the case
                // itself is now inside the condition. A failing case can therefore reach the root
                // only through a check of the condition, and that has to happen before the
                // branches.
                inner = keep(iff(std::move(condition), copy(), copy()));
                break;
            }
        }
    }
    // At depths 30 and 60 the last level is an inline if with the case in its condition. Asking
    // that node for its unit would give the then branch's; the call around it checks its argument
    // first and so finds the failure.
    nested.tree = keep(f(F::Abs, std::move(inner)));
    return nested;
}

// What was exponential in the depth: each level asked the level inside it for
// its check and then for its unit. Thirty and sixty levels give the table's
// answers, with the message in every node between the case and the root and
// none in the copies of the case beside them (the case fails first).
TEST(ExpressionUnits, NestedThirtyAndSixtyDeepAnswerAsTheTable) {
    const Model model = unit_model();
    // Two questions per level would double the work each time: 2^30 is about a billion visits to
    // the case, and 2^60 would not finish in practice. A return to that behaviour shows as a test
    // that hangs, not as a failed comparison.
    for (const int depth : {30, 60}) {
        for (const UnitCase& c : kCases) {
            SCOPED_TRACE(std::string(c.text) + " at depth " + std::to_string(depth));
            const MeasurementUnit independent = MeasurementUnit::from_text(c.independent);
            const MeasurementUnit* independent_unit = *c.independent ? &independent : nullptr;
            // The message of the case's own check where that fails (integral()'s
            // unit steps report some failures otherwise), else the table's.
            NodePtr alone = c.build(model);
            // For a row with a unit the check passes and the table's message is empty, so the same
            // comparison below also proves that successful trees carry no error.
            const std::string message = alone->check_units(independent_unit) ? c.message : alone->error();

            // Built separately from the tree used for the check further down, so that the messages
            // seen here come from unit() alone.
            Nested nested = nest(c, model, depth);
            const auto unit = nested.tree->unit(independent_unit);
            if (c.unit) {
                ASSERT_TRUE(unit.has_value()) << nested.tree->error();
                EXPECT_EQ(unit->to_string(), *c.unit);
            } else {
                EXPECT_FALSE(unit.has_value());
            }
            // Stops at the first node that differs, which is the innermost one and so the place
            // where the message got lost on its way up.
            for (const ExpressionNode* node : nested.spine) ASSERT_EQ(node->error(), message);
            // The copies would fail just like the case if they were visited. An empty error shows
            // that the walk stopped at the first failure instead of going on to the siblings.
            for (const ExpressionNode* node : nested.beside) ASSERT_EQ(node->error(), "");

            Nested checked = nest(c, model, depth);
            // The verdict must equal the table's here even for integral(): with calls wrapped
            // around it, its unit is needed during the check, so a failure in its own unit steps
            // has to count too.
            EXPECT_EQ(checked.tree->check_units(independent_unit), c.unit.has_value());
            for (const ExpressionNode* node : checked.spine) ASSERT_EQ(node->error(), message);
        }
    }
}

// Covers the default argument of check_units(), which the table leaves aside by always passing a
// pointer, null or not.
TEST(ExpressionUnits, ChecksWithoutAnIndependentUnitUseSeconds) {
    const Model model = unit_model();
    auto in_days = fn(F::ValueAt, ref(model, "x"), num(1, "d"));
    EXPECT_FALSE(in_days->check_units());
    EXPECT_EQ(in_days->error(),
              "Second valueat() argument unit does not match the independent variable unit.");
    const MeasurementUnit days = MeasurementUnit::from_text("d");
    // The same tree that was just refused must now pass, so a verdict reached for one independent
    // unit may not be reused for another.
    EXPECT_TRUE(in_days->check_units(&days));
    // Both bounds of average() are compared with the independent unit, so both are given in
    // seconds.
    auto in_seconds = fn(F::Average, ref(model, "x"), num(1, "s"), num(2, "s"));
    EXPECT_TRUE(in_seconds->check_units());
}

// Tests check_units() directly on comparisons, logic nodes and inline ifs, where the table mostly
// sees them through a surrounding call. Failing trees are built to break one rule at a time, so
// the message tells which rule was applied.
TEST(ExpressionUnits, ComparisonLogicAndIfChecks) {
    const Model model = unit_model();
    auto matching = rel(RelationalType::LessThan, ref(model, "x"), ref(model, "k"));
    EXPECT_TRUE(matching->check_units());
    // A bare number has the empty unit, which is not equivalent to m.
    auto bare = rel(RelationalType::LessThan, ref(model, "x"), num(1));
    EXPECT_FALSE(bare->check_units());
    EXPECT_EQ(bare->error(), kRelational);
    // An operand whose unit fails copies its message.
    auto failing_operand = rel(RelationalType::Equal, plus(ref(model, "x"), num(1, "s")), ref(model, "k"));
    EXPECT_FALSE(failing_operand->check_units());
    // The message is the addition's, not the comparison's: an operand without a unit is reported
    // before the two sides are compared.
    EXPECT_EQ(failing_operand->error(), kAdd);

    // The left comparison is sound and only the right one mixes m with s, so the check has to go
    // on past a passing operand and copy the message up from the second.
    auto both = logic(LogicalType::And, rel(RelationalType::LessThan, ref(model, "p"), num(1)),
                      rel(RelationalType::LessThan, ref(model, "x"), num(1, "s")));
    EXPECT_FALSE(both->check_units());
    EXPECT_EQ(both->error(), kRelational);
    // Units have to match within each comparison, not across them: one side compares plain values
    // and the other compares metres.
    auto fine = logic(LogicalType::Or, rel(RelationalType::LessThan, ref(model, "p"), num(1)),
                      rel(RelationalType::LessThan, ref(model, "x"), num(1, "m")));
    EXPECT_TRUE(fine->check_units());

    // The bare 2 does not take on the unit of x in a branch, so m against an empty unit is a
    // mismatch.
    auto branches = iff(rel(RelationalType::GreaterThan, ref(model, "p"), num(0)), ref(model, "x"), num(2));
    EXPECT_FALSE(branches->check_units());
    EXPECT_EQ(branches->error(), kIf);
    // The else branch has no unit at all. Its own message must come up, in place of the one about
    // mismatched branches.
    auto bad_branch = iff(rel(RelationalType::GreaterThan, ref(model, "p"), num(0)), ref(model, "x"),
                          plus(ref(model, "k"), num(1, "s")));
    EXPECT_FALSE(bad_branch->check_units());
    EXPECT_EQ(bad_branch->error(), kAdd);
    auto good = iff(rel(RelationalType::GreaterThan, ref(model, "p"), num(0)), ref(model, "x"), num(2, "m"));
    EXPECT_TRUE(good->check_units());
    // The unit itself is the then branch's, without looking at the else branch.
    auto unchecked =
        iff(rel(RelationalType::GreaterThan, ref(model, "p"), num(0)), ref(model, "x"), num(2, "s"));
    // Shows why callers need the check as well: m against s in the branches would fail
    // check_units(), yet the unit alone is still answered.
    const auto unit = unchecked->unit(nullptr);
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(unit->to_string(), "m");
}

// Separates two ideas that are easily confused: a dimensionless unit has no dimension left but may
// carry a multiplier, while a plain one also has a multiplier of 1.
TEST(ExpressionUnits, PlainAndDimensionlessUnits) {
    EXPECT_TRUE(is_plain(MeasurementUnit::from_text("")));
    // A dash is another way to write an empty unit, so both texts must be read alike.
    EXPECT_TRUE(is_plain(MeasurementUnit::from_text("-")));
    // The exponents cancel, 1 - 1 = 0, and the multiplier stays 1, so a unit need not be written
    // empty to be plain.
    EXPECT_TRUE(is_plain(MeasurementUnit::from_text("m.m^-1")));
    EXPECT_FALSE(is_plain(MeasurementUnit::from_text("km.m^-1")));  // multiplier 1000
    // The same text that was just refused as plain: km over m leaves no dimension, and the factor
    // of 1000 is ignored here.
    EXPECT_TRUE(is_dimensionless(MeasurementUnit::from_text("km.m^-1")));
    // Agrees with the table rows that refuse exp(1_%) and x ^ 1_%, where a percentage counts as
    // having a unit.
    EXPECT_FALSE(is_plain(MeasurementUnit::from_text("%")));
    EXPECT_FALSE(is_dimensionless(MeasurementUnit::from_text("m")));
}

}  // namespace
}  // namespace arborix::model
