// Model, Swift and Rust texts of every node kind and every built-in function.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "core/model/expression/rust_text.hpp"
#include "tests/core/model/expression/expression_test_support.hpp"

namespace arborix::model {
namespace expression_text_test {

using namespace testing;
using F = FunctionType;
using R = RelationalType;

// Positions: t 0, k 1, x 2, y 3, p 4. "ghost" is a component of another model.
struct TextModels {
    Model model{"plant"};
    Model other{"other"};
    TextModels() {
        model.add_component(IndependentVariable::create("t", "s", ""));
        model.add_component(Parameter::create("k", 2.0, "m", ""));
        model.add_component(AlgebraicVariable::create("x", "m"));
        model.add_component(DerivedVariable::create("y", 5.0, "kg", ""));
        model.add_component(Parameter::create("p", 0.5, "", ""));
        other.add_component(Parameter::create("ghost", 1.0, "", ""));
    }
};

using Builder = std::function<NodePtr(const TextModels&)>;

struct TextCase {
    Builder build;
    std::string model_text;
    std::optional<std::string> swift;
    std::optional<std::string> rust;
};

NodePtr x(const TextModels& m) { return ref(m.model, "x"); }
NodePtr k(const TextModels& m) { return ref(m.model, "k"); }
NodePtr y(const TextModels& m) { return ref(m.model, "y"); }
NodePtr ghost(const TextModels& m) { return ref(m.other, "ghost"); }
NodePtr f(F type, NodePtr a = nullptr, NodePtr b = nullptr, NodePtr c = nullptr) {
    return fn(type, std::move(a), std::move(b), std::move(c));
}
constexpr auto none = std::nullopt;

// One-argument functions of x: model, Swift and Rust forms.
NodePtr of_x(F type, const TextModels& m) { return f(type, x(m)); }

const TextCase kCases[] = {
    // numbers and references
    {[](const TextModels&) { return num(2.5, "m"); }, "2.5", "2.5", "2.5_f64"},
    {[](const TextModels&) { return num(1.0); }, "1", "1", "1.0_f64"},
    {[](const TextModels&) { return num(2.5e-7); }, "0.00000025", "0.00000025", "2.5e-7_f64"},
    {[](const TextModels&) { return num(1e20); }, "100000000000000000000", "100000000000000000000",
     "1e20_f64"},
    {[](const TextModels&) { return num(-0.0); }, "-0", "-0", "-0.0_f64"},
    {[](const TextModels&) { return num(std::nan("")); }, "NaN", "NaN", "f64::NAN"},
    {[](const TextModels&) { return num(-std::numeric_limits<double>::infinity()); }, "-inf", "-inf",
     "f64::NEG_INFINITY"},
    {[](const TextModels& m) { return x(m); }, "x", "x.value", "component_value(model, 2)"},
    {[](const TextModels& m) { return ghost(m); }, "ghost", "ghost.value", none},
    // operators
    {[](const TextModels& m) { return plus(x(m), num(1)); }, "(x + 1)", "(x.value + 1)",
     "(component_value(model, 2) + 1.0_f64)"},
    {[](const TextModels& m) { return minus(x(m), k(m)); }, "(x - k)", "(x.value - k.value)",
     "(component_value(model, 2) - component_value(model, 1))"},
    {[](const TextModels& m) { return times(x(m), num(2)); }, "(x * 2)", "(x.value * 2)",
     "(component_value(model, 2) * 2.0_f64)"},
    {[](const TextModels& m) { return over(x(m), num(2)); }, "(x / 2)", "(x.value / 2)",
     "(component_value(model, 2) / 2.0_f64)"},
    {[](const TextModels& m) { return raised(x(m), num(2)); }, "(x ^ 2)", "pow(x.value, 2)",
     "(component_value(model, 2)).powf(2.0_f64)"},
    {[](const TextModels& m) { return modulo(x(m), num(2)); }, "(x % 2)", "fmod(x.value, 2)",
     "(component_value(model, 2) % 2.0_f64)"},
    {[](const TextModels& m) { return plus(x(m), ghost(m)); }, "(x + ghost)", "(x.value + ghost.value)",
     none},
    {[](const TextModels& m) { return plus(x(m), f(F::Deriv, x(m))); }, "(x + deriv(x))", none,
     "(component_value(model, 2) + component_derivative(model, 2))"},
    // inline if and conditions
    {[](const TextModels& m) { return iff(rel(R::GreaterThan, k(m), x(m)), num(1), num(2)); },
     "if((k > x);1;2)", "if (k > x) { 1 } else { 2 }",
     "if (component_value(model, 1) > component_value(model, 2)) { 1.0_f64 } else { 2.0_f64 }"},
    {[](const TextModels& m) { return iff(rel(R::GreaterThan, k(m), ghost(m)), num(1), num(2)); },
     "if((k > ghost);1;2)", "if (k > ghost) { 1 } else { 2 }", none},
    {[](const TextModels& m) { return iff(rel(R::Equal, k(m), x(m)), f(F::Deriv, x(m)), ghost(m)); },
     "if((k == x);deriv(x);ghost)", "if (k == x) {  } else { ghost.value }", none},
    {[](const TextModels& m) {
         return iff(
             logic(LogicalType::And, rel(R::LessThanOrEqual, x(m), num(1)), rel(R::NotEqual, k(m), num(0))),
             x(m), k(m));
     },
     "if(((x <= 1) && (k != 0));x;k)", "if ((x <= 1) && (k != 0)) { x.value } else { k.value }",
     "if ((component_value(model, 2) <= 1.0_f64) && ((component_value(model, 1) - 0.0_f64).abs() > 1e-15)) { component_value(model, 2) } else { component_value(model, 1) }"},
    {[](const TextModels& m) {
         return iff(
             logic(LogicalType::Or, rel(R::GreaterThanOrEqual, x(m), num(1)), rel(R::Equal, k(m), num(2))),
             x(m), k(m));
     },
     "if(((x >= 1) || (k == 2));x;k)", "if ((x >= 1) || (k == 2)) { x.value } else { k.value }",
     "if ((component_value(model, 2) >= 1.0_f64) || ((component_value(model, 1) - 2.0_f64).abs() < 1e-15)) { component_value(model, 2) } else { component_value(model, 1) }"},
    {[](const TextModels& m) { return iff(rel(R::LessThan, x(m), num(1)), x(m), num(2)); }, "if((x < 1);x;2)",
     "if (x < 1) { x.value } else { 2 }",
     "if (component_value(model, 2) < 1.0_f64) { component_value(model, 2) } else { 2.0_f64 }"},

    // functions, in code order
    {[](const TextModels&) { return f(F::Pi); }, "pi()", "Double.pi", "std::f64::consts::PI"},
    {[](const TextModels& m) { return f(F::Deriv, y(m)); }, "deriv(y)", none,
     "component_derivative(model, 3)"},
    {[](const TextModels& m) { return f(F::Initial, y(m)); }, "initial(y)", none,
     "component_initial(model, 3)"},
    {[](const TextModels& m) { return f(F::Previous, x(m)); }, "previous(x)", none,
     "component_previous(model, 2)"},
    {[](const TextModels& m) { return of_x(F::Exp, m); }, "exp(x)", "exp(x.value)",
     "(component_value(model, 2)).exp()"},
    {[](const TextModels& m) { return of_x(F::Ln, m); }, "ln(x)", "log(x.value)",
     "(component_value(model, 2)).ln()"},
    {[](const TextModels& m) { return of_x(F::Pow10, m); }, "pow10(x)", "pow(10.0, x.value)",
     "10.0_f64.powf(component_value(model, 2))"},
    {[](const TextModels& m) { return of_x(F::Log10, m); }, "log10(x)", "log10(x.value)",
     "(component_value(model, 2)).log10()"},
    {[](const TextModels& m) { return of_x(F::Sqrt, m); }, "sqrt(x)", "sqrt(x.value)",
     "(component_value(model, 2)).sqrt()"},
    {[](const TextModels& m) { return of_x(F::Abs, m); }, "abs(x)", "fabs(x.value)",
     "(component_value(model, 2)).abs()"},
    {[](const TextModels& m) { return of_x(F::Neg, m); }, "neg(x)", "-(x.value)",
     "-(component_value(model, 2))"},
    {[](const TextModels& m) { return of_x(F::Sin, m); }, "sin(x)", "sin(x.value)",
     "(component_value(model, 2)).sin()"},
    {[](const TextModels& m) { return of_x(F::Cos, m); }, "cos(x)", "cos(x.value)",
     "(component_value(model, 2)).cos()"},
    {[](const TextModels& m) { return of_x(F::Tan, m); }, "tan(x)", "tan(x.value)",
     "(component_value(model, 2)).tan()"},
    {[](const TextModels& m) { return of_x(F::Asin, m); }, "asin(x)", "asin(x.value)",
     "(component_value(model, 2)).asin()"},
    {[](const TextModels& m) { return of_x(F::Acos, m); }, "acos(x)", "acos(x.value)",
     "(component_value(model, 2)).acos()"},
    {[](const TextModels& m) { return of_x(F::Atan, m); }, "atan(x)", "atan(x.value)",
     "(component_value(model, 2)).atan()"},
    {[](const TextModels& m) { return of_x(F::Sinh, m); }, "sinh(x)", "sinh(x.value)",
     "(component_value(model, 2)).sinh()"},
    {[](const TextModels& m) { return of_x(F::Cosh, m); }, "cosh(x)", "cosh(x.value)",
     "(component_value(model, 2)).cosh()"},
    {[](const TextModels& m) { return of_x(F::Tanh, m); }, "tanh(x)", "tanh(x.value)",
     "(component_value(model, 2)).tanh()"},
    {[](const TextModels& m) { return of_x(F::ExpInt, m); }, "expint(x)", "Math.Functions.expInt(x.value)",
     "exponential_integral(component_value(model, 2))"},
    {[](const TextModels& m) { return of_x(F::Deg2Rad, m); }, "deg2rad(x)", "((x.value) * Double.pi / 180.0)",
     "((component_value(model, 2)) * std::f64::consts::PI / 180.0)"},
    {[](const TextModels& m) { return of_x(F::Rad2Deg, m); }, "rad2deg(x)", "((x.value) * 180.0 / Double.pi)",
     "((component_value(model, 2)) * 180.0 / std::f64::consts::PI)"},
    {[](const TextModels& m) { return of_x(F::DegC2K, m); }, "degc2k(x)", "((x.value) + 273.15)",
     "((component_value(model, 2)) + 273.15)"},
    {[](const TextModels& m) { return of_x(F::K2DegC, m); }, "k2degc(x)", "((x.value) - 273.15)",
     "((component_value(model, 2)) - 273.15)"},
    {[](const TextModels& m) { return of_x(F::NoUnit, m); }, "nounit(x)", "x.value",
     "component_value(model, 2)"},
    {[](const TextModels& m) { return of_x(F::RandomPoisson, m); }, "poisson(x)",
     "Math.Distributions.samplePoisson(mean: x.value)",
     "Distributions::sample_poisson(component_value(model, 2))"},
    {[](const TextModels& m) { return f(F::ValueAt, x(m), num(1)); }, "valueat(x, 1)", none,
     "component_value_at(model, 2, 1.0_f64)"},
    {[](const TextModels& m) { return f(F::RandomUniform, num(1), x(m)); }, "uniform(1, x)",
     "Math.Distributions.sampleUniform(min: 1, max: x.value)",
     "Distributions::sample_uniform(1.0_f64, component_value(model, 2))"},
    {[](const TextModels& m) { return f(F::RandomNormal, x(m), num(0.5)); }, "normal(x, 0.5)",
     "Math.Distributions.sampleNormal(mean: x.value, stddev: 0.5)",
     "Distributions::sample_normal(component_value(model, 2), 0.5_f64)"},
    {[](const TextModels& m) { return f(F::Average, x(m), num(0), ref(m.model, "t")); }, "average(x, 0, t)",
     none, "component_average(model, 2, 0.0_f64, component_value(model, 0))"},
    {[](const TextModels& m) { return f(F::Integral, x(m), num(0), ref(m.model, "t")); }, "integral(x, 0, t)",
     none, "component_integral(model, 2, 0.0_f64, component_value(model, 0))"},
    {[](const TextModels& m) { return f(F::RandomTriangular, num(0), x(m), num(3)); }, "triangular(0, x, 3)",
     "Math.Distributions.sampleTriangular(min: 0, mode: x.value, max: 3)",
     "Distributions::sample_triangular(0.0_f64, component_value(model, 2), 3.0_f64)"},

    // parts without a text make the whole none
    {[](const TextModels& m) { return f(F::Exp, ghost(m)); }, "exp(ghost)", "exp(ghost.value)", none},
    {[](const TextModels& m) { return f(F::NoUnit, ghost(m)); }, "nounit(ghost)", "ghost.value", none},
    {[](const TextModels& m) { return f(F::RandomUniform, x(m), ghost(m)); }, "uniform(x, ghost)",
     "Math.Distributions.sampleUniform(min: x.value, max: ghost.value)", none},
    {[](const TextModels& m) { return f(F::RandomUniform, x(m), f(F::Deriv, x(m))); }, "uniform(x, deriv(x))",
     none, "Distributions::sample_uniform(component_value(model, 2), component_derivative(model, 2))"},
    {[](const TextModels& m) { return f(F::Exp, f(F::Previous, x(m))); }, "exp(previous(x))", none,
     "(component_previous(model, 2)).exp()"},
    {[](const TextModels& m) { return f(F::Deriv, ghost(m)); }, "deriv(ghost)", none, none},
    {[](const TextModels& m) { return f(F::ValueAt, ghost(m), num(1)); }, "valueat(ghost, 1)", none, none},
    {[](const TextModels& m) { return f(F::ValueAt, x(m), ghost(m)); }, "valueat(x, ghost)", none, none},
    {[](const TextModels&) { return f(F::Deriv, num(1)); }, "deriv(1)", none, none},
    {[](const TextModels&) { return f(F::Exp); }, "exp()", none, none},
    {[](const TextModels& m) { return f(F::Neg, f(F::Neg, x(m))); }, "neg(neg(x))", "-(-(x.value))",
     "-(-(component_value(model, 2)))"},
};

TEST(ExpressionText, ModelSwiftAndRustTexts) {
    const TextModels models;
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.model_text);
        const NodePtr tree = c.build(models);
        EXPECT_EQ(tree->to_model_text(), c.model_text);
        EXPECT_EQ(tree->to_swift_code(models.model.registry()), c.swift);
        EXPECT_EQ(tree->to_rust_code(models.model.registry()), c.rust);
    }
}

TEST(ExpressionText, ConditionTexts) {
    const TextModels models;
    auto condition =
        logic(LogicalType::And, rel(R::LessThan, x(models), num(1)), rel(R::GreaterThan, k(models), num(2)));
    EXPECT_EQ(condition->to_model_text(), "((x < 1) && (k > 2))");
    EXPECT_EQ(condition->to_rust_code(models.model.registry()),
              "((component_value(model, 2) < 1.0_f64) && (component_value(model, 1) > 2.0_f64))");
    auto missing =
        logic(LogicalType::Or, rel(R::LessThan, x(models), num(1)), rel(R::Equal, ghost(models), num(2)));
    EXPECT_EQ(missing->to_rust_code(models.model.registry()), std::nullopt);
    EXPECT_EQ(missing->to_model_text(), "((x < 1) || (ghost == 2))");
}

TEST(RustText, UserTextsStayInsideTheirLiteralsAndComments) {
    EXPECT_EQ(rust_string_literal("plain"), "\"plain\"");
    EXPECT_EQ(rust_string_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(rust_string_literal("line\nfeed\r\t\x01\x7f"), "\"line\\nfeed\\r\\t\\u{1}\\u{7f}\"");
    EXPECT_EQ(rust_string_literal(std::string_view("nul\0", 4)), "\"nul\\0\"");
    EXPECT_EQ(rust_string_literal("µmol[CO2]"), "\"µmol[CO2]\"");
    EXPECT_EQ(rust_string_literal("bad\xff"), "\"bad\xEF\xBF\xBD\"");

    EXPECT_EQ(rust_block_comment_text("a*/b/*c"), "a* /b/ *c");
    EXPECT_EQ(rust_block_comment_text("x*/*y"), "x* / *y");
    EXPECT_EQ(rust_line_comment_text("a\nb\rc"), "a b c");
}

}  // namespace
}  // namespace arborix::model
