// The machine code of a program's straight runs against the interpreter: one
// block holding an equation of every shape the code is written for (each
// operator in each of its forms, the combinations with the accumulator, sign
// changes, square roots, built-ins, comparisons, reads of deriv() and
// initial(), stores of values and derivatives) is made twice, into machine
// code and for the interpreter alone, and run over operands that include
// zeros of both signs, infinities and NaNs. Every value and the derivative
// must agree to the bit: a wrong operand order, a wrong operation or a lost
// accumulator shows as another result. The one freedom is the sign and payload
// of a NaN made from two NaNs: IEEE 754 leaves open which one an operation
// passes on, and the compiler swaps the operands of + and * in the
// interpreter as it likes; there both sides must answer a NaN.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/model/block/evaluation_program.hpp"
#include "core/model/model.hpp"
#include "tests/core/model/block/block_test_support.hpp"

namespace arborix::model {
namespace {

using testing::blocks;
using testing::equations;

// The shapes, one algebraic variable each.
const std::vector<std::string> kShapes = {
    // each operator on two values, into the accumulator
    "a + b",
    "a - b",
    "a * b",
    "a / b",
    "a ^ b",
    "a % b",
    // with the accumulator on the left, on the right, and combined with a product or a sum
    "a - b * c",
    "a * b - c",
    "(a - b) * c",
    "a / (b - c)",
    "a - b / c + a * c",
    "c - (a + b)",
    "c / (a * b)",
    "c ^ (a - b)",
    "c % (a - b)",
    "(a + b) - (b * c)",
    "a * b + b / c - c * a",
    "a / b / c - (a - c) / (b + a)",
    "(a - b) * (b - c) * (c - a)",
    "a ^ b ^ c",
    "(a % b) % c",
    "(a ^ c) * b",
    "(a % c) + b",
    // results kept in slots: operators inside calls and under a sign
    "-a",
    "-(a - b)",
    "abs(a - b)",
    "sqrt(a)",
    "sqrt(a * b) + sqrt(c - a)",
    "-(a ^ b) + -(c % a)",
    // built-ins
    "exp(a) + ln(b)",
    "sinh(a) * cosh(b) - log10(c)",
    "neg(c) * abs(a)",
    "pi() * a",
    "tanh(a / b)",
    // comparisons and logic
    "if(a > b; a - b; b - a)",
    "if(a == b; 1; 2) * c",
    "if(a >= b && b < c; a; c)",
    "if(a != b || c <= a; a * b; c)",
    // what deriv() and initial() read
    "deriv(x) * 2 - a",
    "initial(x) + a * b",
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Operands {
    double a, b, c;
};
const std::vector<Operands> kOperands = {
    {1.5, -2.0, 0.1},   {0.0, -0.0, 3.0},       {-0.0, 0.0, -0.0}, {kInf, -kInf, 0.0},  {kNaN, 2.0, -0.0},
    {-0.0, kNaN, kInf}, {1e308, 1e-308, -7.25}, {2.0, 2.0, 2.0},   {-3.5, 0.5, 1e-320}, {-kNaN, kNaN, 1.0},
};

Model plant(const Operands& operands) {
    Model model("plant");
    model.add_component(IndependentVariable::create("t", "", "Time"));
    model.add_component(Parameter::create("a", operands.a, "", ""));
    model.add_component(Parameter::create("b", operands.b, "", ""));
    model.add_component(Parameter::create("c", operands.c, "", ""));
    model.add_component(DerivedVariable::create("x", 0.25, "", ""));
    for (std::size_t i = 0; i < kShapes.size(); ++i)
        model.add_component(AlgebraicVariable::create("v" + std::to_string(i), ""));
    model.get_component("x")->set_value(0.75);
    return model;
}

std::vector<std::unique_ptr<Block>> shape_blocks(const Model& model) {
    std::vector<std::pair<std::string, std::string>> lines = {{"x", "a * x - b / c"}};
    for (std::size_t i = 0; i < kShapes.size(); ++i) lines.push_back({"v" + std::to_string(i), kShapes[i]});
    return blocks(equations(model, BlockType::Compute, lines));
}

// Every component's value and the derivative, as bits, after one evaluation.
std::vector<std::uint64_t> evaluated(const Operands& operands, ProgramExecution execution,
                                     std::size_t* native_segments) {
    Model model = plant(operands);
    const auto list = shape_blocks(model);
    const auto program = EvaluationProgram::compile(list, model.components(), execution);
    *native_segments = program->native_segment_count();
    EvaluationFrame frame;
    EXPECT_TRUE(frame.bind(program, model.components(), model.registry().revision()));
    const auto ran = frame.run(model.components());
    EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error());
    std::vector<std::uint64_t> bits;
    for (const auto& component : model.components())
        bits.push_back(std::bit_cast<std::uint64_t>(component->value()));
    bits.push_back(std::bit_cast<std::uint64_t>(model.find<DerivedVariable>("x")->derivative.get()));
    return bits;
}

TEST(NativeSegments, AgreeWithTheInterpreterToTheBitOnEveryShape) {
    for (const Operands& operands : kOperands) {
        SCOPED_TRACE(::testing::Message()
                     << "a=" << operands.a << " b=" << operands.b << " c=" << operands.c);
        std::size_t native_segments = 0, interpreted_segments = 0;
        const auto native = evaluated(operands, ProgramExecution::Native, &native_segments);
        const auto interpreted = evaluated(operands, ProgramExecution::Interpreted, &interpreted_segments);
        EXPECT_EQ(interpreted_segments, 0u);
#if defined(__x86_64__)
        EXPECT_GT(native_segments, 0u) << "the shapes were not made into machine code";
#endif
        ASSERT_EQ(native.size(), interpreted.size());
        // Components: t, a, b, c, x, then v0, v1, ...; the derivative last.
        for (std::size_t i = 0; i < native.size(); ++i) {
            const std::string what = i + 1 == native.size() ? "deriv(x)"
                                     : i >= 5               ? kShapes[i - 5]
                                                            : "component " + std::to_string(i);
            const double value = std::bit_cast<double>(native[i]);
            const bool both_nan = value != value && std::bit_cast<double>(interpreted[i]) !=
                                                        std::bit_cast<double>(interpreted[i]);
            EXPECT_TRUE(native[i] == interpreted[i] || both_nan)
                << what << ": " << std::bit_cast<double>(native[i]) << " against "
                << std::bit_cast<double>(interpreted[i]);
        }
    }
}

}  // namespace
}  // namespace arborix::model
