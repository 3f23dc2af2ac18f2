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
#include <functional>
#include <limits>
#include <string>
#include <vector>

#if defined(__x86_64__)
#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>
#endif

#include "core/model/block/evaluation_program.hpp"
#include "core/model/block/native_segments.hpp"
#include "core/model/model.hpp"
#include "tests/core/model/block/block_test_support.hpp"

namespace arborix::model {
namespace native_segments_test {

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

// Every component's value, as bits, after one evaluation of the blocks.
std::vector<std::uint64_t> run_once(Model& model, const std::vector<std::unique_ptr<Block>>& list,
                                    ProgramExecution execution, std::size_t* native_segments) {
    const auto program = EvaluationProgram::compile(list, model.components(), execution);
    *native_segments = program->native_segment_count();
    EvaluationFrame frame;
    EXPECT_TRUE(frame.bind(program, model.components(), model.registry().revision()));
    const auto ran = frame.run(model.components());
    EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error());
    std::vector<std::uint64_t> bits;
    for (const auto& component : model.components())
        bits.push_back(std::bit_cast<std::uint64_t>(component->value()));
    return bits;
}

// Every component's value and the derivative, as bits, after one evaluation.
std::vector<std::uint64_t> evaluated(const Operands& operands, ProgramExecution execution,
                                     std::size_t* native_segments) {
    Model model = plant(operands);
    auto bits = run_once(model, shape_blocks(model), execution, native_segments);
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

// --- Like equations two at a time --------------------------------------------------------
//
// Equations of one formula over neighbouring states run two at once in the
// lanes of a vector register. Each case is a ring of states s0 .. s(n-1) with
// an equation per state (its derivative) and, where given, one per value
// v0 .. v(n-1) before them; the rings are long enough to be made into machine
// code. A pair packed that should not be (the second reads what the first
// stores, other operations, operands that are not neighbours) or packed
// wrongly (lanes swapped, an operand of the wrong equation, operands of a
// division turned round) shows as another value or derivative somewhere on
// the ring.

// `name` and the ring position i + offset.
std::string at(const char* name, std::size_t i, long offset, std::size_t n) {
    const long ring = static_cast<long>(n);
    return name + std::to_string(((static_cast<long>(i) + offset) % ring + ring) % ring);
}

using Line = std::function<std::string(std::size_t i, std::size_t n)>;
struct RingCase {
    const char* what;
    std::size_t states;
    Line derivative;
    Line value;  // none: no values
};

std::string s(std::size_t i, long offset, std::size_t n) { return at("s", i, offset, n); }
std::string v(std::size_t i, long offset, std::size_t n) { return at("v", i, offset, n); }

const std::vector<RingCase> kRings = {
    {"Lorenz-96: neighbours, the ring's ends, a parameter in both lanes", 64,
     [](auto i, auto n) {
         return "(" + s(i, 1, n) + " - " + s(i, -2, n) + ") * " + s(i, -1, n) + " - " + s(i, 0, n) + " + a";
     },
     nullptr},
    {"an odd count: the last equation alone", 65,
     [](auto i, auto n) {
         return "(" + s(i, 1, n) + " - " + s(i, -2, n) + ") * " + s(i, -1, n) + " - " + s(i, 0, n) + " + a";
     },
     nullptr},
    {"operands on the accumulator's right, divisions, sums of products", 64,
     [](auto i, auto n) {
         return "a / (" + s(i, 1, n) + " - b) - " + s(i, 0, n) + " * " + s(i, 2, n) + " + " + s(i, 3, n) +
                " / a";
     },
     nullptr},
    {"each equation its own constants, and one all share", 64,
     [](auto i, auto n) { return s(i, 0, n) + " * " + std::to_string(i) + ".5 - 0.25 / " + s(i, 5, n); },
     nullptr},
    {"operands of one pair far apart", 64,
     [](auto i, auto n) { return s(3 * i, 0, n) + " - " + s(i, 1, n) + " * b"; }, nullptr},
    {"values each read the one before", 64, [](auto i, auto n) { return v(i, 0, n) + " - " + s(i, 0, n); },
     [](auto i, auto n) { return i == 0 ? s(0, 0, n) + " * b" : v(i, -1, n) + " * a + " + s(i, 0, n); }},
    {"values of neighbours, then derivatives from them", 64,
     [](auto i, auto n) { return v(i, 1, n) + " / " + v(i, 0, n) + " - " + s(i, 0, n); },
     [](auto i, auto n) { return s(i, 0, n) + " * a - " + s(i, 1, n); }},
    {"values copied", 64, [](auto i, auto n) { return v(i, 0, n) + " * b"; },
     [](auto i, auto n) { return s(i, -1, n); }},
    {"other operations by turns", 64,
     [](auto i, auto n) {
         return s(i, 0, n) + (i % 2 == 0 ? " - " : " / ") + s(i, 1, n) + (i % 3 == 0 ? " * " : " + ") + "a";
     },
     nullptr},
    {"equations of other lengths by turns", 64,
     [](auto i, auto n) {
         return i % 2 == 0 ? s(i, 0, n) + " - " + s(i, 1, n) + " * a" : s(i, 0, n) + " - " + s(i, 1, n);
     },
     nullptr},
    {"runs of machine code with the interpreter between, a parameter in both lanes of each", 64,
     [](auto i, auto n) {
         const std::string lorenz =
             "(" + s(i, 1, n) + " - " + s(i, -2, n) + ") * " + s(i, -1, n) + " - " + s(i, 0, n) + " + a";
         return i % 8 == 7 ? "if(" + s(i, 0, n) + " > b; exp(" + s(i, 0, n) + "); b)" : lorenz;
     },
     nullptr},
    {"square roots and powers inside", 64,
     [](auto i, auto n) { return s(i, 0, n) + " * a - sqrt(" + s(i, 1, n) + ") + " + s(i, 2, n) + " ^ b"; },
     nullptr},
};

struct RingInputs {
    const char* what;
    double a, b;
    std::vector<double> states;  // cycled over the ring
};
const std::vector<RingInputs> kRingInputs = {
    {"finite", 0.75, -2.5, {1.5, -0.3, 2.25, 0.1, 7.0, -4.125, 3.0, 0.6, -1.0, 5.5, 0.45}},
    {"zeros of both signs, infinities, NaN",
     8.0,
     -0.0,
     {0.0, -0.0, 1.5, kInf, 2.0, -kInf, 3.5, kNaN, -2.0, 1e308, 1e-310, 0.5, -0.75}},
};

std::vector<std::uint64_t> ring_evaluated(const RingCase& ring, const RingInputs& inputs,
                                          ProgramExecution execution, std::size_t* native_segments) {
    const std::size_t n = ring.states;
    Model model("ring");
    model.add_component(IndependentVariable::create("t", "", "Time"));
    model.add_component(Parameter::create("a", inputs.a, "", ""));
    model.add_component(Parameter::create("b", inputs.b, "", ""));
    for (std::size_t i = 0; i < n; ++i) model.add_component(DerivedVariable::create(s(i, 0, n), 0.0, "", ""));
    if (ring.value)
        for (std::size_t i = 0; i < n; ++i) model.add_component(AlgebraicVariable::create(v(i, 0, n), ""));
    for (std::size_t i = 0; i < n; ++i)
        model.get_component(s(i, 0, n))->set_value(inputs.states[i % inputs.states.size()]);
    std::vector<std::pair<std::string, std::string>> lines;
    if (ring.value)
        for (std::size_t i = 0; i < n; ++i) lines.push_back({v(i, 0, n), ring.value(i, n)});
    for (std::size_t i = 0; i < n; ++i) lines.push_back({s(i, 0, n), ring.derivative(i, n)});
    auto bits =
        run_once(model, blocks(equations(model, BlockType::Compute, lines)), execution, native_segments);
    for (std::size_t i = 0; i < n; ++i)
        bits.push_back(
            std::bit_cast<std::uint64_t>(model.find<DerivedVariable>(s(i, 0, n))->derivative.get()));
    return bits;
}

TEST(NativeSegments, LikeEquationsTwoAtATimeAgreeWithTheInterpreterToTheBit) {
    for (const RingCase& ring : kRings) {
        for (const RingInputs& inputs : kRingInputs) {
            SCOPED_TRACE(::testing::Message() << ring.what << ", " << inputs.what);
            std::size_t native_segments = 0, interpreted_segments = 0;
            const auto native = ring_evaluated(ring, inputs, ProgramExecution::Native, &native_segments);
            const auto interpreted =
                ring_evaluated(ring, inputs, ProgramExecution::Interpreted, &interpreted_segments);
            EXPECT_EQ(interpreted_segments, 0u);
#if defined(__x86_64__)
            EXPECT_GT(native_segments, 0u) << "the ring was not made into machine code";
#endif
            ASSERT_EQ(native.size(), interpreted.size());
            // Components: t, a, b, the states, the values; then the derivatives.
            const std::size_t components = native.size() - ring.states;
            for (std::size_t i = 0; i < native.size(); ++i) {
                const double value = std::bit_cast<double>(native[i]);
                const double expected = std::bit_cast<double>(interpreted[i]);
                const bool both_nan = value != value && expected != expected;
                EXPECT_TRUE(native[i] == interpreted[i] || both_nan)
                    << (i < components ? "component " + std::to_string(i)
                                       : "deriv(" + s(i - components, 0, ring.states) + ")")
                    << ": " << value << " against " << expected;
            }
        }
    }
}

#if defined(__x86_64__)
// Each run is a function of its own, entered with whatever the interpreter
// left in the vector registers: a value one run kept in a register is not
// there for the next. Two runs of the same pair (both reading slot 0 in both
// lanes) are made together; the second is entered through a stub that fills
// the registers with NaNs first.
TEST(NativeSegments, EachRunLoadsWhatItKeepsInRegisters) {
    using enum ProgramOp;
    // Run r: deriv 2r = slot 2r + 1 + slot 0, deriv 2r + 1 = slot 2r + 2 + slot 0.
    std::vector<ProgramInstruction> code;
    std::vector<ProgramOp> operations;
    for (std::uint32_t equation = 0; equation < 4; ++equation) {
        code.push_back({.a = equation + 1, .b = 0});
        operations.push_back(AccumulateAdd);
        code.push_back({.b = equation});
        operations.push_back(StoreField);
    }
    const std::vector<NativeCode::Run> runs = {{0, 4}, {4, 8}};
    const auto native = NativeCode::make(code, operations, runs, 5, 4);
    ASSERT_NE(native, nullptr);

    struct Stub : Xbyak::CodeGenerator {
        explicit Stub(NativeSegment target) {
            for (int reg = 1; reg < 16; ++reg) pcmpeqd(Xbyak::Xmm(reg), Xbyak::Xmm(reg));
            mov(rax, reinterpret_cast<std::uintptr_t>(target));
            jmp(rax);
        }
    } stub(native->segments()[1]);
    const auto second_run = stub.getCode<NativeSegment>();

    std::vector<double> values = {0.5, 1.0, 2.0, 3.0, 4.0};
    std::vector<double> derivatives(4, 0.0);
    std::vector<void*> bound;
    for (double& derivative : derivatives) bound.push_back(&derivative);
    second_run(values.data(), bound.data(), 0.0);
    EXPECT_EQ(derivatives, (std::vector<double>{0.0, 0.0, 3.5, 4.5}));
}
#endif

}  // namespace
}  // namespace arborix::model
