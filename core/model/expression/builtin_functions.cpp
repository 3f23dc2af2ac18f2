#include "core/model/expression/builtin_functions.hpp"

#include <cmath>

#include "core/model/expression/function_node.hpp"
#include "core/model/expression/node_support.hpp"
#include "core/model/expression/random_draws.hpp"
#include "core/utils/constants.hpp"

namespace arborix::model {

namespace {

using utils::kPi;
using E = BuiltinEvaluation;
using C = UnitCheck;
using R = UnitResult;
using O = OrderingNames;
using F = FunctionType;

using detail::celsius_unit;
using detail::degree_unit;
using detail::kelvin_unit;
using detail::radian_unit;

// The evaluations, each the expression the function stands for, so that the
// interpreter, the flat program and the generated Rust compute the same bits.
double pi_value(double, double, double) { return kPi; }
double exp_value(double a, double, double) { return std::exp(a); }
double ln_value(double a, double, double) { return std::log(a); }
double pow10_value(double a, double, double) { return std::pow(10.0, a); }
double log10_value(double a, double, double) { return std::log10(a); }
double sqrt_value(double a, double, double) { return std::sqrt(a); }
double abs_value(double a, double, double) { return std::fabs(a); }
double neg_value(double a, double, double) { return -a; }
double sin_value(double a, double, double) { return std::sin(a); }
double cos_value(double a, double, double) { return std::cos(a); }
double tan_value(double a, double, double) { return std::tan(a); }
double asin_value(double a, double, double) { return std::asin(a); }
double acos_value(double a, double, double) { return std::acos(a); }
double atan_value(double a, double, double) { return std::atan(a); }
double sinh_value(double a, double, double) { return std::sinh(a); }
double cosh_value(double a, double, double) { return std::cosh(a); }
double tanh_value(double a, double, double) { return std::tanh(a); }
double expint_value(double a, double, double) { return exponential_integral(a); }
double deg2rad_value(double a, double, double) { return (a * kPi) / 180.0; }
double rad2deg_value(double a, double, double) { return (a * 180.0) / kPi; }
double degc2k_value(double a, double, double) { return a + 273.15; }
double k2degc_value(double a, double, double) { return a + (-273.15); }
double nounit_value(double a, double, double) { return a; }
double poisson_value(double a, double, double) { return sample_poisson(a); }
double uniform_value(double a, double b, double) { return sample_uniform(a, b); }
double normal_value(double a, double b, double) { return sample_normal(a, b); }
double triangular_value(double a, double b, double c) { return sample_triangular(a, b, c); }

// A row of a function of values.
constexpr BuiltinFunction value_row(F type, E evaluation, double (*apply)(double, double, double), C check,
                                    const MeasurementUnit& (*argument_unit)(), R result,
                                    const MeasurementUnit& (*result_unit)(), std::string_view message,
                                    std::string_view swift, std::string_view rust) {
    return {type,     evaluation, apply, check, argument_unit, result, result_unit, message, {}, {}, {}, {}, {},
            O::Arguments, false,  swift, rust};
}

// A row of a history function.
constexpr BuiltinFunction history_row(F type, E evaluation, C check, R result, std::string_view message,
                                      std::string_view second_time, std::string_view third_time,
                                      std::string_view missing_first, std::string_view not_component,
                                      std::string_view missing_further, O ordering, bool records,
                                      std::string_view rust) {
    return {type,          evaluation,  nullptr,    check,           nullptr,
            result,        nullptr,     message,    second_time,     third_time,
            missing_first, not_component, missing_further, ordering, records,
            {},            rust};
}

}  // namespace

// clang-format off
const std::array<BuiltinFunction, 33> kBuiltinFunctions{{
    value_row(F::Pi, E::Value, pi_value, C::None, nullptr, R::Plain, nullptr, {},
              "Double.pi", "std::f64::consts::PI"),
    history_row(F::Deriv, E::Derivative, C::None, R::PerTime, {}, {}, {}, {}, {}, {},
                O::DerivativeSymbols, false, "component_derivative(model, $P)"),
    history_row(F::Initial, E::Initial, C::None, R::First, {}, {}, {}, {}, {}, {},
                O::Arguments, false, "component_initial(model, $P)"),
    history_row(F::Previous, E::Previous, C::Reference, R::First,
                "previous() argument should be a valid component.", {}, {}, {}, {}, {},
                O::None, true, "component_previous(model, $P)"),
    value_row(F::Exp, E::Value, exp_value, C::Plain, nullptr, R::Plain, nullptr,
              "Not an empty unit for function exp().", "exp($1)", "($1).exp()"),
    value_row(F::Ln, E::Value, ln_value, C::Plain, nullptr, R::Plain, nullptr,
              "Not an empty unit for function ln().", "log($1)", "($1).ln()"),
    value_row(F::Pow10, E::Value, pow10_value, C::Plain, nullptr, R::Plain, nullptr,
              "Not an empty unit for function pow10().", "pow(10.0, $1)", "10.0_f64.powf($1)"),
    value_row(F::Log10, E::Value, log10_value, C::Plain, nullptr, R::Plain, nullptr,
              "Not an empty unit for function log10().", "log10($1)", "($1).log10()"),
    value_row(F::Sqrt, E::Value, sqrt_value, C::None, nullptr, R::SquareRoot, nullptr, {},
              "sqrt($1)", "($1).sqrt()"),
    value_row(F::Abs, E::Value, abs_value, C::None, nullptr, R::First, nullptr, {},
              "fabs($1)", "($1).abs()"),
    value_row(F::Neg, E::Value, neg_value, C::None, nullptr, R::First, nullptr, {},
              "-($1)", "-($1)"),
    value_row(F::Sin, E::Value, sin_value, C::Matches, radian_unit, R::Plain, nullptr,
              "Not a radian unit for function sin().", "sin($1)", "($1).sin()"),
    value_row(F::Cos, E::Value, cos_value, C::Matches, radian_unit, R::Plain, nullptr,
              "Not a radian unit for function cos().", "cos($1)", "($1).cos()"),
    value_row(F::Tan, E::Value, tan_value, C::Matches, radian_unit, R::Plain, nullptr,
              "Not a radian unit for function tan().", "tan($1)", "($1).tan()"),
    value_row(F::Asin, E::Value, asin_value, C::Plain, nullptr, R::Fixed, radian_unit,
              "Not an empty unit for function asin().", "asin($1)", "($1).asin()"),
    value_row(F::Acos, E::Value, acos_value, C::Plain, nullptr, R::Fixed, radian_unit,
              "Not an empty unit for function acos().", "acos($1)", "($1).acos()"),
    value_row(F::Atan, E::Value, atan_value, C::Plain, nullptr, R::Fixed, radian_unit,
              "Not an empty unit for function atan().", "atan($1)", "($1).atan()"),
    value_row(F::Sinh, E::Value, sinh_value, C::Plain, nullptr, R::Plain, nullptr,
              "Not an empty unit for function sinh().", "sinh($1)", "($1).sinh()"),
    value_row(F::Cosh, E::Value, cosh_value, C::Plain, nullptr, R::Plain, nullptr,
              "Not an empty unit for function cosh().", "cosh($1)", "($1).cosh()"),
    value_row(F::Tanh, E::Value, tanh_value, C::Plain, nullptr, R::Plain, nullptr,
              "Not an empty unit for function tanh().", "tanh($1)", "($1).tanh()"),
    value_row(F::ExpInt, E::Value, expint_value, C::Plain, nullptr, R::Plain, nullptr,
              "Not an empty unit for function expint().", "Math.Functions.expInt($1)",
              "exponential_integral($1)"),
    value_row(F::Deg2Rad, E::Value, deg2rad_value, C::Matches, degree_unit, R::Fixed, radian_unit,
              "Not a degree unit for function deg2rad().", "(($1) * Double.pi / 180.0)",
              "(($1) * std::f64::consts::PI / 180.0)"),
    value_row(F::Rad2Deg, E::Value, rad2deg_value, C::Matches, radian_unit, R::Fixed, degree_unit,
              "Not a radian unit for function rad2deg().", "(($1) * 180.0 / Double.pi)",
              "(($1) * 180.0 / std::f64::consts::PI)"),
    value_row(F::DegC2K, E::Value, degc2k_value, C::Matches, celsius_unit, R::Fixed, kelvin_unit,
              "Not a degree Celsius unit for function degc2k().", "(($1) + 273.15)", "(($1) + 273.15)"),
    value_row(F::K2DegC, E::Value, k2degc_value, C::Matches, kelvin_unit, R::Fixed, celsius_unit,
              "Not a Kelvin unit for function k2degc().", "(($1) - 273.15)", "(($1) - 273.15)"),
    value_row(F::NoUnit, E::Value, nounit_value, C::None, nullptr, R::Plain, nullptr, {}, "$1", "$1"),
    value_row(F::RandomPoisson, E::Random, poisson_value, C::None, nullptr, R::First, nullptr, {},
              "Math.Distributions.samplePoisson(mean: $1)", "Distributions::sample_poisson($1)"),
    history_row(F::ValueAt, E::ValueAt, C::HistoryTimes, R::First,
                "First valueat() argument should be a valid component.",
                "Second valueat() argument unit does not match the independent variable unit.", {},
                "ValueAt function requires first argument",
                "ValueAt function requires ComponentNode as first argument",
                "ValueAt function requires two arguments",
                O::None, true, "component_value_at(model, $P, $2)"),
    value_row(F::RandomUniform, E::Random, uniform_value, C::SameUnits, nullptr, R::First, nullptr,
              "Minimum and maximum arguments of the uniform() function should have the same units.",
              "Math.Distributions.sampleUniform(min: $1, max: $2)", "Distributions::sample_uniform($1, $2)"),
    value_row(F::RandomNormal, E::Random, normal_value, C::SameUnits, nullptr, R::First, nullptr,
              "Mean and stddev arguments of the normal() function should have the same units.",
              "Math.Distributions.sampleNormal(mean: $1, stddev: $2)", "Distributions::sample_normal($1, $2)"),
    history_row(F::Average, E::Average, C::HistoryTimes, R::First,
                "First average() argument should be a valid component.",
                "Second average() argument unit does not match the independent variable unit.",
                "Third average() argument unit does not match the independent variable unit.",
                "Average function requires first argument",
                "Average function requires ComponentNode as first argument",
                "Average function requires three arguments",
                O::Arguments, true, "component_average(model, $P, $2, $3)"),
    history_row(F::Integral, E::Integral, C::HistoryTimes, R::TimesTime,
                "First integral() argument should be a valid component.",
                "Second integral() argument unit does not match the independent variable unit.",
                "Third integral() argument unit does not match the independent variable unit.",
                "Integral function requires first argument",
                "Integral function requires ComponentNode as first argument",
                "Integral function requires three arguments",
                O::Arguments, true, "component_integral(model, $P, $2, $3)"),
    value_row(F::RandomTriangular, E::Random, triangular_value, C::SameUnits, nullptr, R::First, nullptr,
              "Minimum, mode and maximum arguments of the triangular() function should have the same units.",
              "Math.Distributions.sampleTriangular(min: $1, mode: $2, max: $3)",
              "Distributions::sample_triangular($1, $2, $3)"),
}};
// clang-format on

double component_state(BuiltinEvaluation evaluation, const Component& component) noexcept {
    switch (evaluation) {
        case E::Derivative:
            if (const auto* derived = component_cast<DerivedVariable>(&component)) return derived->derivative;
            return utils::kNaN;
        case E::Initial:
            if (const auto* parameter = component_cast<Parameter>(&component)) return parameter->value();
            if (const auto* derived = component_cast<DerivedVariable>(&component)) return derived->initial_value;
            if (const auto* implicit = component_cast<ImplicitVariable>(&component)) return implicit->initial_value;
            return utils::kNaN;
        default:
            return component.previous_value();
    }
}

double component_history(BuiltinEvaluation evaluation, const Component& component, double from, double till) {
    switch (evaluation) {
        case E::ValueAt:
            return component.value_at(from);
        case E::Average:
            return component.average(from, till);
        default:
            return component.integral(from, till);
    }
}

// Kept out of the recursive text operations of the nodes: a formatting buffer
// in every frame of the recursion would run the deepest nesting the parser
// allows out of stack.
[[gnu::noinline]] std::optional<std::string> builtin_call_text(std::string_view form, std::size_t position,
                                                               const std::optional<std::string> (&texts)[3]) {
    if (form.empty()) return std::nullopt;
    std::string out;
    out.reserve(form.size() + 16);
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = form[i];
        if (c != '$' || i + 1 == form.size()) {
            out += c;
            continue;
        }
        const char slot = form[++i];
        if (slot == 'P') {
            out += std::to_string(position);
        } else {
            const auto& text = texts[slot - '1'];
            if (!text) return std::nullopt;
            out += *text;
        }
    }
    return out;
}

}  // namespace arborix::model
