// The 33 built-in functions as rows of one table: everything the expression
// layer knows about a function (how it evaluates, its unit rule with its
// messages, how it reads history, its Swift and Rust texts) is written once,
// in its row. The function node, the flat evaluation program and the Rust
// generator read the rows; a new function is one new row (and its code in
// core/model/text/function_type.hpp), not a case in every operation.
//
// The rows are constant data built at compile time; reading them is free and
// safe from any thread. Nothing fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/measurement_unit/measurement_unit.hpp"
#include "core/model/component/component.hpp"
#include "core/model/text/function_type.hpp"

namespace arborix::model {

using measurement_unit::MeasurementUnit;

// How a call produces its value.
enum class BuiltinEvaluation : std::uint8_t {
    Value,       // `apply` of the argument values: a pure function
    Random,      // `apply` of the argument values: a draw on the thread's generator
    Derivative,  // deriv(): a derived variable's derivative, else NaN
    Initial,     // initial(): a parameter's value, a state variable's initial value, else NaN
    Previous,    // previous(): the last recorded value
    ValueAt,     // valueat(c, t): the history at t
    Average,     // average(c, from, till)
    Integral,    // integral(c, from, till)
};

// The unit check of a call, made once every argument has passed its own.
enum class UnitCheck : std::uint8_t {
    None,          // every argument unit is accepted
    Reference,     // the first argument must be a component reference
    Plain,         // the argument must be plain (dimensionless, multiplier 1)
    Matches,       // the argument must be equivalent to `argument_unit`
    SameUnits,     // the arguments must be pairwise equivalent
    HistoryTimes,  // a component reference, then times in the time unit
};

// The unit of a call whose check passed.
enum class UnitResult : std::uint8_t {
    Plain,       // the empty unit
    First,       // the first argument's unit
    SquareRoot,  // the first argument's unit, square-rooted
    Fixed,       // `result_unit`
    PerTime,     // deriv(): per unit of the independent variable (per hour without one)
    TimesTime,   // integral(): times the time unit
};

// What a call names when dependency ordering asks (`dependencies(true)`).
enum class OrderingNames : std::uint8_t {
    Arguments,          // the arguments' names
    DerivativeSymbols,  // "deriv(x)" for each name of the argument
    None,               // nothing: the value read was recorded earlier
};

struct BuiltinFunction {
    FunctionType type;
    BuiltinEvaluation evaluation;
    // The value from the argument values (absent arguments are NaN); null for
    // the history functions, which read a component instead.
    double (*apply)(double first, double second, double third);

    UnitCheck check;
    // The unit a `Matches` argument must have; null otherwise.
    const MeasurementUnit& (*argument_unit)();
    UnitResult result;
    // The unit of a `Fixed` result; null otherwise.
    const MeasurementUnit& (*result_unit)();
    // The message of a failed check: of the argument unit (`Plain`, `Matches`,
    // `SameUnits`), or of a first argument that is no component reference
    // (`Reference`, `HistoryTimes`).
    std::string_view unit_message;
    // `HistoryTimes`: a second / third argument whose unit is not the time unit.
    std::string_view second_time_message;
    std::string_view third_time_message;

    // Evaluation failures of valueat(), average() and integral() against a
    // model's components: no first argument, a first argument that is no
    // component reference, a missing time argument.
    std::string_view missing_first_message;
    std::string_view not_component_message;
    std::string_view missing_further_message;

    OrderingNames ordering;
    // The history function reads the component's recorded history, so that
    // the run must record it (previous, valueat, average, integral).
    bool records_history;

    // The call as Swift and as Rust text: "$1", "$2", "$3" stand for the
    // arguments' texts, "$P" for the first argument's component position (the
    // history functions, whose first argument's own text is not used). Empty:
    // the function has no text of that kind.
    std::string_view swift;
    std::string_view rust;
};

// Every built-in function, indexed by its code.
extern const std::array<BuiltinFunction, 33> kBuiltinFunctions;

inline const BuiltinFunction& builtin_function(FunctionType type) noexcept {
    return kBuiltinFunctions[static_cast<std::size_t>(type)];
}

// What deriv(), initial() and previous() read of a component: a derived
// variable's derivative (NaN for other kinds); a parameter's value, a derived or
// implicit variable's initial value (NaN for other kinds); the last recorded
// value.
double component_state(BuiltinEvaluation evaluation, const Component& component) noexcept;
// What valueat(), average() and integral() read of a component's history
// (`till` unused by valueat).
double component_history(BuiltinEvaluation evaluation, const Component& component, double from, double till);

// The text of a call from a row's Swift or Rust form: every "$k" replaced by
// the k-th argument text and "$P" by `position`; none when the form is empty
// or names an argument whose text is none.
std::optional<std::string> builtin_call_text(std::string_view form, std::size_t position,
                                             const std::optional<std::string> (&texts)[3]);

}  // namespace arborix::model
