#include "core/model/expression/function_node.hpp"

#include <fmt/core.h>

#include <cmath>
#include <limits>

#include "core/model/component/component_registry.hpp"
#include "core/model/component/debug_text.hpp"
#include "core/model/expression/component_node.hpp"
#include "core/model/expression/node_support.hpp"
#include "core/model/expression/builtin_functions.hpp"
#include "core/utils/constants.hpp"

namespace arborix::model {

namespace {

using utils::kNaN;
constexpr double kEulerGamma = 0.5772156649015329;

// Ei(x) = gamma + ln|x| + sum x^k / (k k!), at most 100 terms, stopping when a
// term falls below 1e-15 of the sum.
double ei_series(double x) {
    double term = 1.0;
    double sum = 0.0;
    for (int k = 1; k <= 100; ++k) {
        term *= x / k;
        sum += term / k;
        if (std::fabs(sum) * 1e-15 > std::fabs(term / k)) break;
    }
    return (std::log(std::fabs(x)) + kEulerGamma) + sum;
}

// -E1(-x) for x < 0 by the modified Lentz method on the continued fraction.
double ei_continued_fraction(double x) {
    double b = 1.0 - x;
    double c = 1e30;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= 100; ++i) {
        const double a = -static_cast<double>(i) * i;
        b += 2.0;
        double next_c = b + a / c;
        if (std::fabs(next_c) < 1e-30) next_c = 1e-30;
        const double next_d = b + a * d;
        d = std::fabs(next_d) < 1e-30 ? 9.999999999999999e29 : 1.0 / next_d;
        c = next_c;
        const double delta = c * d;
        h *= delta;
        if (std::fabs(delta - 1.0) < 1e-15) break;
    }
    return -h * std::exp(x);
}

// Ei(x) ~ e^x / x * sum k! / x^k, summed while the terms still fall.
double ei_asymptotic(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 100; ++k) {
        const double previous = term;
        term *= k / x;
        if (term < 1e-17 * sum || term > previous) break;
        sum += term;
    }
    // e^x / x as two halves, so that neither overflows before the quotient does.
    const double half = std::exp(x / 2.0);
    return (half / x) * half * sum;
}

// A failed evaluation with a fixed message (built only on failure).
Evaluation fail(std::string_view message) { return std::unexpected(EvaluationError{std::string(message)}); }

// The unit the time arguments of valueat, average and integral must have: the
// independent variable's, or seconds for a model without one.
const MeasurementUnit& time_unit(const MeasurementUnit* independent_unit) {
    return independent_unit != nullptr ? *independent_unit : detail::seconds_unit();
}

}  // namespace

double exponential_integral(double x) {
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return x > 0.0 ? x : -0.0;
    // The continued fraction converges slowly near 0 and the series loses
    // precision to cancellation for large negative x; the series needs more
    // than 100 terms beyond 40, where the asymptotic series is exact.
    if (x > 40.0) return ei_asymptotic(x);
    if (x > -2.0) return ei_series(x);
    return ei_continued_fraction(x);
}

FunctionNode::FunctionNode(FunctionType type, std::unique_ptr<ExpressionNode> first,
                           std::unique_ptr<ExpressionNode> second, std::unique_ptr<ExpressionNode> third)
    : function_type_(type), arguments_{std::move(first), std::move(second), std::move(third)} {}

std::string FunctionNode::debug_string() const {
    std::string out = "FunctionNode { error: ";
    detail::append_debug_quoted(out, error());
    detail::append_debug_field(out, "function_type");
    out += function_variant_name(function_type_);
    detail::append_debug_field(out, "first_argument");
    detail::append_debug_optional_node(out, arguments_[0].get());
    detail::append_debug_field(out, "second_argument");
    detail::append_debug_optional_node(out, arguments_[1].get());
    detail::append_debug_field(out, "third_argument");
    detail::append_debug_optional_node(out, arguments_[2].get());
    out += " }";
    return out;
}

std::optional<FunctionArguments> FunctionNode::function_arguments() const {
    return FunctionArguments{function_type_, arguments_[0].get(), arguments_[1].get(), arguments_[2].get()};
}

const ComponentNode* FunctionNode::component_argument() const noexcept {
    const ExpressionNode* first = arguments_[0].get();
    if (first == nullptr || !first->is_component()) return nullptr;
    return static_cast<const ComponentNode*>(first);
}

bool FunctionNode::is_number_literal() const noexcept {
    return function_type_ == FunctionType::Neg && arguments_[0] && arguments_[0]->is_number_literal();
}

// --- evaluation ---------------------------------------------------------------

Evaluation FunctionNode::evaluate_history(const ComponentList* components) const {
    const BuiltinFunction& row = builtin_function(function_type_);
    const ComponentNode* reference = component_argument();
    switch (row.evaluation) {
        case BuiltinEvaluation::Derivative:
        case BuiltinEvaluation::Initial:
        case BuiltinEvaluation::Previous: {
            if (reference == nullptr) return kNaN;
            // The live component of that name; NaN when the list has none.
            const Component* component =
                components != nullptr ? reference->find_in(*components) : &reference->component();
            if (component == nullptr) return kNaN;
            return component_state(row.evaluation, *component);
        }
        default:
            break;
    }

    // valueat, average, integral
    const bool two_times = row.evaluation != BuiltinEvaluation::ValueAt;
    if (components == nullptr) {
        if (reference == nullptr || !arguments_[1] || (two_times && !arguments_[2])) return kNaN;
    } else {
        if (!arguments_[0]) return fail(row.missing_first_message);
        if (reference == nullptr) return fail(row.not_component_message);
        if (!arguments_[1] || (two_times && !arguments_[2])) return fail(row.missing_further_message);
    }
    const Evaluation from =
        components != nullptr ? arguments_[1]->evaluate_in(*components) : arguments_[1]->evaluate();
    if (!from) return from;
    double till = 0.0;
    if (two_times) {
        const Evaluation value =
            components != nullptr ? arguments_[2]->evaluate_in(*components) : arguments_[2]->evaluate();
        if (!value) return value;
        till = *value;
    }
    const Component& component =
        components != nullptr ? reference->component_in(*components) : reference->component();
    return component_history(row.evaluation, component, *from, till);
}

Evaluation FunctionNode::evaluate() const {
    const BuiltinFunction& row = builtin_function(function_type_);
    if (row.apply == nullptr) return evaluate_history(nullptr);
    double values[3] = {kNaN, kNaN, kNaN};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!arguments_[i]) continue;
        const Evaluation value = arguments_[i]->evaluate();
        if (!value) return value;
        values[i] = *value;
    }
    return row.apply(values[0], values[1], values[2]);
}

Evaluation FunctionNode::evaluate_in(ComponentList components) const {
    const BuiltinFunction& row = builtin_function(function_type_);
    if (row.apply == nullptr) return evaluate_history(&components);
    double values[3] = {kNaN, kNaN, kNaN};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!arguments_[i]) continue;
        const Evaluation value = arguments_[i]->evaluate_in(components);
        if (!value) return value;
        values[i] = *value;
    }
    return row.apply(values[0], values[1], values[2]);
}

// --- units ----------------------------------------------------------------------

bool FunctionNode::checked_argument_units(const MeasurementUnit* independent_unit, ArgumentUnits& units) {
    const std::size_t count = function_argument_count(function_type_);
    bool well_formed = true;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((arguments_[i] != nullptr) != (i < count)) well_formed = false;
    }
    if (!well_formed) {
        static constexpr const char* kMessages[] = {
            "This function does not take arguments.", "This function takes one argument.",
            "This function takes two arguments.", "This function takes three arguments."};
        error_mut() = kMessages[count];
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        ExpressionNode& argument = *arguments_[i];
        auto unit = argument.checked_unit(independent_unit);
        if (!unit) {
            error_mut() = argument.error();
            return false;
        }
        units[i] = std::move(*unit);
    }
    return true;
}

bool FunctionNode::checked_units(const MeasurementUnit* independent_unit, ArgumentUnits& units) {
    if (!checked_argument_units(independent_unit, units)) return false;
    // Each rule reads only the slots its type takes (present, checked above).
    const BuiltinFunction& row = builtin_function(function_type_);
    const MeasurementUnit& time = time_unit(independent_unit);
    const bool three = function_argument_count(function_type_) == 3;
    const auto same = [](const MeasurementUnit& a, const MeasurementUnit& b) {
        return MeasurementUnit::is_equivalent(a, b);
    };

    std::string_view message;
    switch (row.check) {
        case UnitCheck::None:
            break;
        case UnitCheck::Reference:
            if (component_argument() == nullptr) message = row.unit_message;
            break;
        case UnitCheck::Plain:
            if (!is_plain(units[0])) message = row.unit_message;
            break;
        case UnitCheck::Matches:
            if (!same(units[0], row.argument_unit())) message = row.unit_message;
            break;
        case UnitCheck::SameUnits:
            if (!same(units[0], units[1]) || (three && (!same(units[1], units[2]) || !same(units[0], units[2]))))
                message = row.unit_message;
            break;
        case UnitCheck::HistoryTimes:
            if (component_argument() == nullptr) {
                message = row.unit_message;
            } else if (!same(units[1], time)) {
                message = row.second_time_message;
            } else if (three && !same(units[2], time)) {
                message = row.third_time_message;
            }
            break;
    }
    if (!message.empty()) {
        error_mut() = message;
        return false;
    }
    return true;
}

bool FunctionNode::check_units_with(const MeasurementUnit* independent_unit) {
    ArgumentUnits units;
    return checked_units(independent_unit, units);
}

std::optional<MeasurementUnit> FunctionNode::integral_unit(const MeasurementUnit* independent_unit) {
    const MeasurementUnit& time = time_unit(independent_unit);
    ComponentNode* reference = arguments_[0] && arguments_[0]->is_component()
                                   ? static_cast<ComponentNode*>(arguments_[0].get())
                                   : nullptr;
    if (reference == nullptr || !reference->check_units(independent_unit)) {
        error_mut() = "First integral() argument should be a valid component.";
        return std::nullopt;
    }
    static constexpr const char* kSpecified[] = {"Second integral() argument should be specified.",
                                                 "Third integral() argument should be specified."};
    static constexpr const char* kUndetermined[] = {
        "Second integral() argument unit could not be determined.",
        "Third integral() argument unit could not be determined."};
    static constexpr const char* kMismatch[] = {
        "Second integral() argument unit does not match the independent variable unit.",
        "Third integral() argument unit does not match the independent variable unit."};
    for (std::size_t i = 0; i < 2; ++i) {
        ExpressionNode* argument = arguments_[i + 1].get();
        if (argument == nullptr) {
            error_mut() = kSpecified[i];
            return std::nullopt;
        }
        const auto unit = argument->unit(independent_unit);
        if (!unit) {
            error_mut() = kUndetermined[i];
            return std::nullopt;
        }
        if (!MeasurementUnit::is_equivalent(*unit, time)) {
            error_mut() = kMismatch[i];
            return std::nullopt;
        }
    }
    const auto component_unit = reference->unit(independent_unit);
    if (!component_unit) return std::nullopt;
    return MeasurementUnit::multiply(*component_unit, time);
}

// The unit of every type but integral() is that of a successful check: the
// argument units the check found give it, and no argument is asked twice.
std::optional<MeasurementUnit> FunctionNode::unit(const MeasurementUnit* independent_unit) {
    if (function_type_ == FunctionType::Integral) return integral_unit(independent_unit);
    ArgumentUnits units;
    if (!checked_units(independent_unit, units)) return std::nullopt;
    return unit_from(units, independent_unit);
}

// integral()'s unit steps after a successful check ask again for what the check
// has just found (the reference passes its check, the times have units
// equivalent to the time unit), so they cannot fail: its unit is the product.
std::optional<MeasurementUnit> FunctionNode::checked_unit_with(const MeasurementUnit* independent_unit) {
    ArgumentUnits units;
    if (!checked_units(independent_unit, units)) return std::nullopt;
    return unit_from(units, independent_unit);
}

MeasurementUnit FunctionNode::unit_from(ArgumentUnits& units, const MeasurementUnit* independent_unit) const {
    const BuiltinFunction& row = builtin_function(function_type_);
    switch (row.result) {
        case UnitResult::Plain:
            return MeasurementUnit{};
        case UnitResult::First:
            return std::move(units[0]);
        case UnitResult::SquareRoot: {
            MeasurementUnit unit = std::move(units[0]);
            unit.sqrt();
            return unit;
        }
        case UnitResult::Fixed:
            return row.result_unit();
        case UnitResult::PerTime: {
            const MeasurementUnit& unit = units[0];
            if (independent_unit != nullptr) return MeasurementUnit::divide(unit, *independent_unit);
            // Without the model's time unit, a component of a model is taken to
            // change per hour.
            const ComponentNode* reference = component_argument();
            if (reference != nullptr && reference->component().has_model_name()) {
                return MeasurementUnit::divide(unit, detail::hours_unit());
            }
            return std::move(units[0]);
        }
        case UnitResult::TimesTime:
            return MeasurementUnit::multiply(units[0], time_unit(independent_unit));
    }
    return MeasurementUnit{};
}

// --- forwarding, names and nodes -------------------------------------------------

void FunctionNode::set_component_units(const ComponentUnitTexts& units) {
    for (auto& argument : arguments_) {
        if (argument) argument->set_component_units(units);
    }
}

void FunctionNode::set_component_values(const ComponentValues& values) {
    for (auto& argument : arguments_) {
        if (argument) argument->set_component_values(values);
    }
}

void FunctionNode::resolve_component_indices(const ComponentIndexMap& indices) {
    for (auto& argument : arguments_) {
        if (argument) argument->resolve_component_indices(indices);
    }
}

std::vector<std::string> FunctionNode::dependencies(bool ordering) const {
    if (ordering) {
        switch (builtin_function(function_type_).ordering) {
            case OrderingNames::DerivativeSymbols: {
                std::vector<std::string> names;
                if (arguments_[0]) {
                    for (const std::string& name : arguments_[0]->dependencies(false)) {
                        names.push_back(derivative_symbol_text(name));
                    }
                }
                return names;
            }
            case OrderingNames::None:
                return {};
            case OrderingNames::Arguments:
                break;
        }
    }
    std::vector<std::string> names;
    for (const auto& argument : arguments_) {
        if (argument) detail::append_names(names, argument->dependencies(ordering));
    }
    sort_unique(names);
    return names;
}

std::vector<std::string> FunctionNode::history_references() const {
    if (!builtin_function(function_type_).records_history) return {};
    if (const ComponentNode* reference = component_argument()) return {reference->component().name()};
    return {};
}

void FunctionNode::append_nodes(std::vector<const ExpressionNode*>& out) const {
    out.push_back(this);
    for (const auto& argument : arguments_) {
        if (argument) argument->append_nodes(out);
    }
}

// --- texts -------------------------------------------------------------------------

std::string FunctionNode::to_model_text() const {
    std::string out(function_name(function_type_));
    out += '(';
    bool first = true;
    for (const auto& argument : arguments_) {
        if (!argument) continue;
        if (!first) out += ", ";
        out += argument->to_model_text();
        first = false;
    }
    out += ')';
    return out;
}

// The texts of a call come from its row's forms (builtin_call_text, kept out of
// these recursive operations so that their frames stay small).
using ArgumentTexts = std::optional<std::string>[3];

std::optional<std::string> FunctionNode::to_swift_code(const ComponentRegistry& registry) const {
    // pi() takes no argument; every other call without its first has no text.
    if (function_type_ == FunctionType::Pi) return std::string(builtin_function(function_type_).swift);
    if (!arguments_[0]) return std::nullopt;
    ArgumentTexts texts;
    for (std::size_t i = 0; i < 3; ++i) {
        if (arguments_[i]) texts[i] = arguments_[i]->to_swift_code(registry);
    }
    return builtin_call_text(builtin_function(function_type_).swift, 0, texts);
}

std::optional<std::string> FunctionNode::to_rust_code(const ComponentRegistry& registry) const {
    ArgumentTexts texts;
    std::size_t position = 0;
    std::size_t first = 0;
    if (is_history_function(function_type_)) {
        // The component's position in the model; the reference's own Rust text
        // is not used.
        const ComponentNode* reference = component_argument();
        if (reference == nullptr) return std::nullopt;
        const auto index = registry.component_index(reference->referenced_name());
        if (!index) return std::nullopt;
        position = *index;
        first = 1;
    }
    for (std::size_t i = first; i < 3; ++i) {
        if (arguments_[i]) texts[i] = arguments_[i]->to_rust_code(registry);
    }
    return builtin_call_text(builtin_function(function_type_).rust, position, texts);
}

}  // namespace arborix::model
