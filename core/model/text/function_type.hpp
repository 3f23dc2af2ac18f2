// The 33 built-in functions of the model language.
//
// The code order is part of the model language: the parser, the scanners of
// model text and the function node all index this one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace arborix::model {

enum class FunctionType : std::uint8_t {
    Pi = 0,
    Deriv = 1,
    Initial = 2,
    Previous = 3,
    Exp = 4,
    Ln = 5,
    Pow10 = 6,
    Log10 = 7,
    Sqrt = 8,
    Abs = 9,
    Neg = 10,
    Sin = 11,
    Cos = 12,
    Tan = 13,
    Asin = 14,
    Acos = 15,
    Atan = 16,
    Sinh = 17,
    Cosh = 18,
    Tanh = 19,
    ExpInt = 20,
    Deg2Rad = 21,
    Rad2Deg = 22,
    DegC2K = 23,
    K2DegC = 24,
    NoUnit = 25,
    RandomPoisson = 26,
    ValueAt = 27,
    RandomUniform = 28,
    RandomNormal = 29,
    Average = 30,
    Integral = 31,
    RandomTriangular = 32,
};

struct FunctionInfo {
    FunctionType type;
    // The model-language name ("exp", "valueat").
    std::string_view name;
    // The type's own name in diagnostic texts ("Exp", "ValueAt").
    std::string_view variant;
    // How many arguments a call takes: 0, 1, 2 or 3.
    std::size_t argument_count;
    // deriv, initial, previous, valueat, average and integral: they read a
    // component's declared state or recorded history rather than a value.
    bool history = false;
};

// Every built-in function, indexed by its code.
inline constexpr std::array<FunctionInfo, 33> kFunctions{{
    {FunctionType::Pi, "pi", "Pi", 0},
    {FunctionType::Deriv, "deriv", "Deriv", 1, true},
    {FunctionType::Initial, "initial", "Initial", 1, true},
    {FunctionType::Previous, "previous", "Previous", 1, true},
    {FunctionType::Exp, "exp", "Exp", 1},
    {FunctionType::Ln, "ln", "Ln", 1},
    {FunctionType::Pow10, "pow10", "Pow10", 1},
    {FunctionType::Log10, "log10", "Log10", 1},
    {FunctionType::Sqrt, "sqrt", "Sqrt", 1},
    {FunctionType::Abs, "abs", "Abs", 1},
    {FunctionType::Neg, "neg", "Neg", 1},
    {FunctionType::Sin, "sin", "Sin", 1},
    {FunctionType::Cos, "cos", "Cos", 1},
    {FunctionType::Tan, "tan", "Tan", 1},
    {FunctionType::Asin, "asin", "Asin", 1},
    {FunctionType::Acos, "acos", "Acos", 1},
    {FunctionType::Atan, "atan", "Atan", 1},
    {FunctionType::Sinh, "sinh", "Sinh", 1},
    {FunctionType::Cosh, "cosh", "Cosh", 1},
    {FunctionType::Tanh, "tanh", "Tanh", 1},
    {FunctionType::ExpInt, "expint", "ExpInt", 1},
    {FunctionType::Deg2Rad, "deg2rad", "Deg2Rad", 1},
    {FunctionType::Rad2Deg, "rad2deg", "Rad2Deg", 1},
    {FunctionType::DegC2K, "degc2k", "DegC2K", 1},
    {FunctionType::K2DegC, "k2degc", "K2DegC", 1},
    {FunctionType::NoUnit, "nounit", "NoUnit", 1},
    {FunctionType::RandomPoisson, "poisson", "RandomPoisson", 1},
    {FunctionType::ValueAt, "valueat", "ValueAt", 2, true},
    {FunctionType::RandomUniform, "uniform", "RandomUniform", 2},
    {FunctionType::RandomNormal, "normal", "RandomNormal", 2},
    {FunctionType::Average, "average", "Average", 3, true},
    {FunctionType::Integral, "integral", "Integral", 3, true},
    {FunctionType::RandomTriangular, "triangular", "RandomTriangular", 3},
}};

constexpr const FunctionInfo& function_info(FunctionType type) {
    return kFunctions[static_cast<std::size_t>(type)];
}
constexpr std::string_view function_name(FunctionType type) { return function_info(type).name; }
constexpr std::string_view function_variant_name(FunctionType type) { return function_info(type).variant; }
constexpr std::size_t function_argument_count(FunctionType type) {
    return function_info(type).argument_count;
}

// The function of that model-language name (exact, case-sensitive), or none.
constexpr std::optional<FunctionType> function_type_from_name(std::string_view name) {
    for (const FunctionInfo& info : kFunctions) {
        if (info.name == name) return info.type;
    }
    return std::nullopt;
}
constexpr bool is_function_name(std::string_view name) { return function_type_from_name(name).has_value(); }

// The functions that read a component rather than a value (`history`).
constexpr bool is_history_function(FunctionType type) { return function_info(type).history; }

}  // namespace arborix::model
