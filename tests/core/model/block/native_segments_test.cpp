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
// interpreter as it likes; there both sides must answer a NaN. Inline ifs
// are checked against the tree walk too: a choice (both branches computed,
// no jump) passes on its chosen operand's bits exactly, and an if that can
// fail or draw a random number keeps its jump, in machine code as well.
// Ladders of conditions, whose values cross their jumps in registers, are
// checked against their formulas, and programs written out by hand take the
// ways into a landing that the compiler makes rarely.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#if defined(__x86_64__)
#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>
#endif

#include "core/model/block/evaluation_program.hpp"
#include "core/model/block/if_then_else_block.hpp"
#include "core/model/block/native_segments.hpp"
#include "core/model/expression/relational_node.hpp"
#include "core/model/model.hpp"
#include "core/utils/random.hpp"
#include "tests/core/model/block/block_test_support.hpp"

namespace arborix::model {
namespace native_segments_test {

using testing::blocks;
using testing::condition;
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
    // A second value w_i; with it the equations come state by state (w_i,
    // v_i, then the derivative), as a model's formula of a few equations per
    // state is written, rather than family by family.
    Line second = nullptr;
    // A third value u_i of every state, before all that.
    Line before = nullptr;
};

std::string s(std::size_t i, long offset, std::size_t n) { return at("s", i, offset, n); }
std::string v(std::size_t i, long offset, std::size_t n) { return at("v", i, offset, n); }
std::string w(std::size_t i, long offset, std::size_t n) { return at("w", i, offset, n); }
std::string u(std::size_t i, long offset, std::size_t n) { return at("u", i, offset, n); }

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
    {"bracketed terms through temporaries", 64,
     [](auto i, auto n) {
         return "a * (" + s(i, -1, n) + " - " + s(i, 0, n) + ") / (b + " + s(i, 0, n) + ") - a * (" + s(i, 0, n) +
                " - " + s(i, 1, n) + ") + (b - " + s(i, 0, n) + " / a)";
     },
     nullptr},
    {"sign changes, magnitudes and roots in temporaries", 64,
     [](auto i, auto n) {
         return "-(" + s(i, 0, n) + " - a) * sqrt(abs(" + s(i, 1, n) + ")) + abs(" + s(i, -1, n) + " - b) - neg(" +
                s(i, 2, n) + ")";
     },
     nullptr},
    {"choices, comparisons and logic inside", 64,
     [](auto i, auto n) {
         return "a * if(" + s(i, -1, n) + " < " + s(i, 1, n) + "; " + s(i, -1, n) + "; " + s(i, 1, n) + ") - if(" +
                s(i, 0, n) + " > b && " + s(i, 0, n) + " < a; " + s(i, 0, n) + "; b) + if(" + s(i, 0, n) +
                " == " + s(i, 1, n) + " || " + s(i, 0, n) + " != a; 1; 0) * if(" + s(i, 0, n) + " >= b; -" +
                s(i, 0, n) + "; sqrt(" + s(i, 2, n) + "))";
     },
     nullptr},
    {"calls of built-ins amid arithmetic, two by two", 64,
     [](auto i, auto n) {
         const std::string x = s(i, 0, n), y = s(i, 1, n), z = s(i, -1, n);
         return "a * exp(-b * (" + x + " - " + y + ")) * (" + x + " + b) / (a + " + z + ") - (" + y + " - b) * (" +
                x + " - a) + " + z + " * b - a / (" + x + " + 2) + tanh(" + x + " * a - b) * (" + y + " + " + z +
                " - a) - (" + z + " - " + x + ") * (" + y + " + a) / (b - " + z + ") + " + x + " * " + y +
                " * b - pi() * (" + z + " - " + y + ") / (" + x + " * " + x + " + 1)";
     },
     nullptr},
    {"powers and remainders amid arithmetic, two by two", 64,
     [](auto i, auto n) {
         const std::string x = s(i, 0, n), y = s(i, 1, n), z = s(i, -1, n);
         return "(" + x + " - a) ^ 2 * (" + y + " + b) - (" + z + " - a) * (" + x + " + b) / (a - " + y +
                " * b) + (" + y + " % 3) * (" + x + " - " + z + ") - (" + z + " + a) * (" + y + " - b) + " + x +
                " * a / (" + z + " * " + z + " + 1) - (" + y + " + " + x + ") * (" + z + " - b)";
     },
     nullptr},
    {"an if that calls out keeps its jump between pairs", 64,
     [](auto i, auto n) {
         return "(" + s(i, 1, n) + " - b) * a + if(" + s(i, 0, n) + " > b; exp(" + s(i, 0, n) + "); ln(" + s(i, 0, n) +
                "))";
     },
     nullptr},
    {"three equations a state, made in pairs out of their order", 64,
     [](auto i, auto n) { return v(i, 0, n) + " * " + w(i, 0, n) + " - " + s(i, 0, n); },
     [](auto i, auto n) { return "a * (" + s(i, 0, n) + " / (b + " + s(i, 0, n) + "))"; },
     [](auto i, auto n) { return "b * (" + s(i, -1, n) + " - " + s(i, 0, n) + ")"; }},
    {"values reading what is stored between them and their like: not made early", 64,
     [](auto i, auto n) { return v(i, 0, n) + " - " + w(i, 0, n); },
     [](auto i, auto n) { return s(i, 0, n) + " * a + " + w(i, 1, n); },
     [](auto i, auto n) { return s(i, 0, n) + " - b * " + v(i, -1, n); }},
    // w[i + 1] is made early, next to w[i], and reads the last of u[i + 1]
    // (kept in a register since it was stored), which v[i], made after it,
    // reads too. A ring short enough for u to stay in registers.
    {"values made early reading the last of what the equations they pass read too", 6,
     [](auto i, auto n) { return v(i, 0, n) + " - " + w(i, 0, n) + " + " + s(i, 0, n) + " * a + a * b - b / a"; },
     [](auto i, auto n) { return s(i, 0, n) + " + b * " + u(i, 1, n) + " - a + a * b - b / a + a * a"; },
     [](auto i, auto n) { return u(i, 0, n) + " * a - " + s(i, 0, n) + " + a * b - b / a + a * a"; },
     [](auto i, auto n) {
         return s(i, 0, n) + " * a - b + " + s(i, 0, n) + " / a - " + s(i, 0, n) + " * b + a * b";
     }},
    {"a value reading a derivative stored before it: not made early", 64,
     [](auto i, auto n) { return v(i, 0, n) + " * a - " + s(i, 0, n); },
     [](auto i, auto n) { return s(i, 0, n) + " * b"; },
     [](auto i, auto n) { return "deriv(" + s(i, -1, n) + ") + " + s(i, 0, n); }},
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

// How a test evaluates: by the program (its machine code, or its
// interpreter alone), or by walking the trees.
enum class Evaluation { Native, Interpreted, Walk };

// Every component's value, as bits, after one evaluation of the blocks, each
// way the same random draws (seeded alike).
std::vector<std::uint64_t> evaluate_once(Model& model, const std::vector<std::unique_ptr<Block>>& list,
                                         Evaluation evaluation, std::size_t* native_segments) {
    utils::seed_thread_rng(7);
    if (evaluation != Evaluation::Walk)
        return run_once(model, list,
                        evaluation == Evaluation::Native ? ProgramExecution::Native : ProgramExecution::Interpreted,
                        native_segments);
    *native_segments = 0;
    for (const auto& block : list) {
        const auto ran = block->compute(model.components());
        EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error());
    }
    std::vector<std::uint64_t> bits;
    for (const auto& component : model.components())
        bits.push_back(std::bit_cast<std::uint64_t>(component->value()));
    return bits;
}

std::vector<std::uint64_t> ring_evaluated(const RingCase& ring, const RingInputs& inputs, Evaluation evaluation,
                                          std::size_t* native_segments) {
    const std::size_t n = ring.states;
    Model model("ring");
    model.add_component(IndependentVariable::create("t", "", "Time"));
    model.add_component(Parameter::create("a", inputs.a, "", ""));
    model.add_component(Parameter::create("b", inputs.b, "", ""));
    for (std::size_t i = 0; i < n; ++i) model.add_component(DerivedVariable::create(s(i, 0, n), 0.0, "", ""));
    if (ring.value)
        for (std::size_t i = 0; i < n; ++i) model.add_component(AlgebraicVariable::create(v(i, 0, n), ""));
    if (ring.second)
        for (std::size_t i = 0; i < n; ++i) model.add_component(AlgebraicVariable::create(w(i, 0, n), ""));
    if (ring.before)
        for (std::size_t i = 0; i < n; ++i) model.add_component(AlgebraicVariable::create(u(i, 0, n), ""));
    for (std::size_t i = 0; i < n; ++i) {
        model.get_component(s(i, 0, n))->set_value(inputs.states[i % inputs.states.size()]);
        model.find<DerivedVariable>(s(i, 0, n))->derivative = inputs.states[(i + 3) % inputs.states.size()];
    }
    std::vector<std::pair<std::string, std::string>> lines;
    if (ring.before)
        for (std::size_t i = 0; i < n; ++i) lines.push_back({u(i, 0, n), ring.before(i, n)});
    if (ring.second) {
        for (std::size_t i = 0; i < n; ++i) {
            lines.push_back({w(i, 0, n), ring.second(i, n)});
            lines.push_back({v(i, 0, n), ring.value(i, n)});
            lines.push_back({s(i, 0, n), ring.derivative(i, n)});
        }
    } else {
        if (ring.value)
            for (std::size_t i = 0; i < n; ++i) lines.push_back({v(i, 0, n), ring.value(i, n)});
        for (std::size_t i = 0; i < n; ++i) lines.push_back({s(i, 0, n), ring.derivative(i, n)});
    }
    auto bits =
        evaluate_once(model, blocks(equations(model, BlockType::Compute, lines)), evaluation, native_segments);
    for (std::size_t i = 0; i < n; ++i)
        bits.push_back(
            std::bit_cast<std::uint64_t>(model.find<DerivedVariable>(s(i, 0, n))->derivative.get()));
    return bits;
}

// Code made of the baseline instructions while it lives, whatever the
// processor offers.
struct BaselineInstructions {
    BaselineInstructions() { NativeCode::use_instructions(NativeCode::Instructions::Baseline); }
    ~BaselineInstructions() { NativeCode::use_instructions(NativeCode::Instructions::Best); }
};

// Pairs are written in three-operand forms where the processor has them and
// in two-operand forms otherwise: both are checked.
TEST(NativeSegments, LikeEquationsTwoAtATimeAgreeWithTheInterpreterToTheBit) {
    for (const bool baseline : {false, true}) {
        std::optional<BaselineInstructions> instructions;
        if (baseline) instructions.emplace();
        for (const RingCase& ring : kRings) {
            for (const RingInputs& inputs : kRingInputs) {
                SCOPED_TRACE(::testing::Message() << ring.what << ", " << inputs.what
                                                  << (baseline ? ", baseline instructions" : ""));
                std::size_t native_segments = 0, interpreted_segments = 0, walked_segments = 0;
                const auto native = ring_evaluated(ring, inputs, Evaluation::Native, &native_segments);
                const auto interpreted =
                    ring_evaluated(ring, inputs, Evaluation::Interpreted, &interpreted_segments);
                const auto walked = ring_evaluated(ring, inputs, Evaluation::Walk, &walked_segments);
                EXPECT_EQ(interpreted_segments, 0u);
#if defined(__x86_64__)
            EXPECT_GT(native_segments, 0u) << "the ring was not made into machine code";
#endif
            ASSERT_EQ(native.size(), interpreted.size());
            ASSERT_EQ(walked.size(), interpreted.size());
            // Components: t, a, b, the states, the values; then the derivatives.
            const std::size_t components = native.size() - ring.states;
            for (std::size_t i = 0; i < native.size(); ++i) {
                const double value = std::bit_cast<double>(native[i]);
                const double expected = std::bit_cast<double>(interpreted[i]);
                const double reference = std::bit_cast<double>(walked[i]);
                const std::string what = i < components ? "component " + std::to_string(i)
                                                        : "deriv(" + s(i - components, 0, ring.states) + ")";
                EXPECT_TRUE(native[i] == interpreted[i] || (value != value && expected != expected))
                    << what << ": " << value << " against " << expected;
                EXPECT_TRUE(walked[i] == interpreted[i] || (reference != reference && expected != expected))
                    << what << " (the walk): " << reference << " against " << expected;
            }
        }
    }
    }
}

// An equation made early, paired with one before it, reads a value for the
// last time in program order; an equation it passed (made after the pair)
// reads that value too. Here the value is one of a pair of stored values the
// registers still hold unwritten (ya and yb, stored by the first pair and
// read again): the pair (z1, z3) must not drop them without writing them,
// or z2, made after it, reads its slot before the value ever reached it.
TEST(NativeSegments, AnEquationMadeEarlyKeepsWhatThoseItPassedStillRead) {
    const auto evaluated = [](Evaluation evaluation, std::size_t* native_segments) {
        Model model("passed");
        model.add_component(IndependentVariable::create("t", "", "Time"));
        const std::vector<std::pair<const char*, double>> parameters = {{"p", 1.5}, {"q", -2.0}, {"r", 3.0}};
        for (const auto& [name, value] : parameters)
            model.add_component(Parameter::create(name, value, "", ""));
        for (const char* name : {"ya", "yb", "z1", "z2", "z3", "z4"})
            model.add_component(AlgebraicVariable::create(name, ""));
        const std::vector<std::pair<std::string, std::string>> lines = {
            {"ya", "p * q"},       // paired with yb: both kept in one register, unwritten
            {"yb", "q * r"},       // (pairs of neighbouring operands)
            {"z1", "ya + p"},      // paired with z3, made early: the last read of ya
            {"z2", "yb * p - q"},  // passed by z3, made after the pair: reads yb
            {"z3", "yb + q"},      // the last read of yb in program order
            {"z4", "p - r"},       // so that z3 is not the last equation
        };
        const auto list = blocks(equations(model, BlockType::Compute, lines));
        // Machine code however short the program.
        if (evaluation == Evaluation::Native)
            return run_once(model, list, ProgramExecution::NativeAlways, native_segments);
        return evaluate_once(model, list, evaluation, native_segments);
    };
    std::size_t native_segments = 0, walked_segments = 0, interpreted_segments = 0;
    const auto native = evaluated(Evaluation::Native, &native_segments);
    const auto walked = evaluated(Evaluation::Walk, &walked_segments);
    const auto interpreted = evaluated(Evaluation::Interpreted, &interpreted_segments);
#if defined(__x86_64__)
    EXPECT_GT(native_segments, 0u) << "the equations were not made into machine code";
#endif
    // t, p, q, r, ya, yb, z1, z2 (= -6 * 1.5 + 2), z3, z4.
    EXPECT_EQ(std::bit_cast<double>(walked[7]), -7.0);
    EXPECT_EQ(native, walked);
    EXPECT_EQ(interpreted, walked);
}

// --- Inline ifs: choices and jumps ------------------------------------------------------
//
// Each case is a family of 65 values, v_i = <shape> over operands p_i, q_i,
// c_i and d_i cycled from a table (so neighbouring values, which machine
// code computes two at a time, have other operands; the odd last one is
// computed alone), evaluated by walking the trees, by the program's machine
// code and by its interpreter, each after the same seed. An if whose
// condition and branches are cheap is a choice: both branches are computed
// and the chosen value passed on, so a branch not taken may divide by zero
// or take the root of a negative number, and its value must not show. A
// choice of plain operands does no arithmetic: its value is the chosen
// operand's bits, NaN payloads and the sign of zero included. An if whose
// branch can fail, calls out or draws a random number keeps its jump: a
// logarithm of a negative number or a draw made for the branch not taken
// would show.

const double kPayload = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0123});
const double kNegativePayload = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0456});
const double kOtherPayload = std::bit_cast<double>(std::uint64_t{0x7FFC'0000'0000'0789});

struct ChoiceOperands {
    double p, q, c, d;
};
const std::vector<ChoiceOperands> kChoiceOperands = {
    {1.5, -2.0, 0.25, 8.0},
    {-0.0, 0.0, -0.0, 0.0},
    {0.0, -0.0, 3.0, -3.0},
    {kPayload, 2.0, kOtherPayload, kNegativePayload},
    {2.0, kNegativePayload, -kInf, kInf},
    {kInf, -kInf, 1e-310, -1e-310},
    // Equal within the language's tolerance of 1e-15, and just not.
    {1e-16, 0.0, 5.0, 6.0},
    {3e-15, 0.0, 5.0, 6.0},
    {-7.5, -7.5, kPayload, 0.5},
    {1e308, -1e308, 2.0, 0.0},
    {-3.0, 4.0, 0.0, -0.0},
    {kPayload, kOtherPayload, -1.0, 1.0},
    {-4.0, 0.0, -0.0, kNegativePayload},
};

struct IfShape {
    const char* shape;
    // The value is one operand's bits: no freedom even for NaN.
    bool exact;
};
const std::vector<IfShape> kIfShapes = {
    // min and max, each way round, and with the comparisons that include equality
    {"if(p < q; p; q)", true},
    {"if(p > q; p; q)", true},
    {"if(p < q; q; p)", true},
    {"if(p > q; q; p)", true},
    {"if(p <= q; p; q)", true},
    {"if(p >= q; p; q)", true},
    {"if(p <= q; q; p)", true},
    // equality within the tolerance, logic, nesting
    {"if(p == q; c; d)", true},
    {"if(p != q; c; d)", true},
    {"if(p > q && c < d; c; d)", true},
    {"if(p < q || c >= d; p; d)", true},
    {"if(p < q; if(c < d; c; d); if(p > c; p; c))", true},
    // arithmetic around and inside; branches not taken that divide by zero
    // or take a root of a negative number
    {"c + if(p < q; p; q) * d", false},
    {"if(q != 0; p / q; 0)", false},
    {"if(p >= 0; sqrt(p); -1)", false},
    {"if(p > q; (p - q) * c; -(q - p) * d)", false},
    {"abs(if(p > 0; p; -p) - q)", false},
    {"if(q == 0; 1; c / q) + if(d < 0; -d; d)", false},
    // jumps: a call, a logarithm of a negative number, powers, random draws
    {"if(p > 0; ln(p); -1)", false},
    {"if(p > q; exp(p); q - c)", false},
    {"if(p >= q; exp(c); d)", false},
    {"if(p <= q; exp(c); d)", false},
    {"if(p == q; exp(c); d)", false},
    {"if(p != q; exp(c); d)", false},
    {"if(p < q && c >= d; exp(p); q) - if(p > q || c == d; exp(q); p)", false},
    {"if(p < q; p ^ 2; q % 3)", false},
    {"if(p > q; uniform(0, 1); normal(0, 1))", false},
    {"if(p > q; uniform(0, 1); 0) + if(c > d; 0; uniform(2, 3))", false},
    {"if(p > q; poisson(3); p)", false},
};

// The shape with p, q, c and d (letters standing alone) numbered i.
std::string with_operands(const std::string& shape, std::size_t i) {
    const auto letter = [&](std::size_t at) {
        return at < shape.size() && std::isalpha(static_cast<unsigned char>(shape[at]));
    };
    std::string out;
    for (std::size_t at = 0; at < shape.size(); ++at) {
        out += shape[at];
        const bool operand = std::string_view("pqcd").find(shape[at]) != std::string_view::npos;
        if (operand && (at == 0 || !letter(at - 1)) && !letter(at + 1)) out += std::to_string(i);
    }
    return out;
}

std::vector<std::uint64_t> family_evaluated(const IfShape& shape, Evaluation evaluation,
                                            std::size_t* native_segments) {
    constexpr std::size_t n = 65;
    Model model("choices");
    model.add_component(IndependentVariable::create("t", "", "Time"));
    for (const char* name : {"p", "q", "c", "d"})
        for (std::size_t i = 0; i < n; ++i)
            model.add_component(Parameter::create(name + std::to_string(i), 0.0, "", ""));
    for (std::size_t i = 0; i < n; ++i) model.add_component(AlgebraicVariable::create(v(i, 0, n), ""));
    for (std::size_t i = 0; i < n; ++i) {
        const ChoiceOperands& operands = kChoiceOperands[i % kChoiceOperands.size()];
        model.get_component("p" + std::to_string(i))->set_value(operands.p);
        model.get_component("q" + std::to_string(i))->set_value(operands.q);
        model.get_component("c" + std::to_string(i))->set_value(operands.c);
        model.get_component("d" + std::to_string(i))->set_value(operands.d);
    }
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t i = 0; i < n; ++i) lines.push_back({v(i, 0, n), with_operands(shape.shape, i)});
    return evaluate_once(model, blocks(equations(model, BlockType::Compute, lines)), evaluation, native_segments);
}

TEST(NativeSegments, InlineIfsAgreeWithTheTreeWalkToTheBit) {
    for (const IfShape& shape : kIfShapes) {
        SCOPED_TRACE(shape.shape);
        std::size_t native_segments = 0, interpreted_segments = 0, walked_segments = 0;
        const auto native = family_evaluated(shape, Evaluation::Native, &native_segments);
        const auto interpreted = family_evaluated(shape, Evaluation::Interpreted, &interpreted_segments);
        const auto walked = family_evaluated(shape, Evaluation::Walk, &walked_segments);
#if defined(__x86_64__)
        EXPECT_GT(native_segments, 0u) << "the family was not made into machine code";
#endif
        ASSERT_EQ(native.size(), walked.size());
        ASSERT_EQ(interpreted.size(), walked.size());
        for (std::size_t i = 0; i < walked.size(); ++i) {
            const double reference = std::bit_cast<double>(walked[i]);
            for (const auto& [way, bits] : {std::pair{"machine code", &native}, std::pair{"interpreter", &interpreted}}) {
                const double value = std::bit_cast<double>((*bits)[i]);
                const bool both_nan = !shape.exact && value != value && reference != reference;
                EXPECT_TRUE((*bits)[i] == walked[i] || both_nan)
                    << way << ", component " << i << ": " << value << " (0x" << std::hex << (*bits)[i]
                    << ") against " << reference << " (0x" << walked[i] << std::dec << ")";
            }
        }
    }
}

// --- Ladders of conditions: values across jumps -----------------------------------------
//
// A ladder of conditions on one value jumps on every rung; the machine code
// carries a branch's value, and values computed before the jumps, to the
// join in registers. Each case is a family of 65 values over a stage d_i
// and operands p_i, q_i, c_i cycled from tables (small integers, so every
// answer is exact), checked against the formula computed here, to the bit,
// by the program's machine code, by its interpreter and by the tree walk.
// The stage runs over each rung, the thresholds themselves, the signed zeros, the
// infinities and NaN, for which no comparison holds (the last else, or the
// else of each rung).

const std::vector<double> kStages = {
    0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, -0.0, kNaN, -kInf, kInf, std::nextafter(1.0, 0.0), 0.0};
const std::vector<double> kSmall = {3.0, -2.0, 5.0, 0.5, -7.0};

struct LadderCase {
    const char* what;
    const char* shape;
    std::function<double(double D, double p, double q, double c)> expected;
};
const std::vector<LadderCase> kLadders = {
    {"three rungs and a last else", "if(d < 1; 2 * d + 1; if(d < 2; 5 - d; if(d < 3; d * d; 7)))",
     [](double D, double, double, double) {
         return D < 1 ? 2 * D + 1 : D < 2 ? 5 - D : D < 3 ? D * D : 7;
     }},
    // Inside an argument, the sum's first term is in a temporary (not the
    // accumulator) across the jumps.
    {"a value computed before the jumps, read after the join",
     "abs(abs(d - 10) + if(d < 1; p; if(d < 2; q * d; c)))",
     [](double D, double p, double q, double c) {
         return std::fabs(std::fabs(D - 10) + (D < 1 ? p : D < 2 ? q * D : c));
     }},
    // More values alive at once than registers: the one from before the
    // jumps leaves its register in the long branch and not in the others,
    // which either comes first.
    {"a long first branch",
     "abs(abs(d - 10) + if(d < 1; p * q - (q * c - (p * c - (q * q - (c * c - (p * p - (p * q - (q * c - "
     "c))))))); if(d < 2; d * 3; 0.5)))",
     [](double D, double p, double q, double c) {
         const double rung =
             D < 1   ? p * q - (q * c - (p * c - (q * q - (c * c - (p * p - (p * q - (q * c - c)))))))
             : D < 2 ? D * 3
                     : 0.5;
         return std::fabs(std::fabs(D - 10) + rung);
     }},
    {"a long second branch",
     "abs(abs(d - 10) + if(d < 1; d * 3; if(d < 2; p * q - (q * c - (p * c - (q * q - (c * c - (p * p - "
     "(p * q - (q * c - c))))))); 0.5)))",
     [](double D, double p, double q, double c) {
         const double rung =
             D < 1   ? D * 3
             : D < 2 ? p * q - (q * c - (p * c - (q * q - (c * c - (p * p - (p * q - (q * c - c)))))))
                     : 0.5;
         return std::fabs(std::fabs(D - 10) + rung);
     }},
    {"the other comparisons, NaN taking every else", "if(d <= 1; p; if(d >= 3; q; if(d > 2; c; d)))",
     [](double D, double p, double q, double c) {
         return D <= 1 ? p : D >= 3 ? q : D > 2 ? c : D;
     }},
    {"equality within the tolerance", "if(d == 1; p; if(d != 2; q * d; c))",
     [](double D, double p, double q, double c) {
         return std::fabs(D - 1) < 1e-15 ? p : std::fabs(D - 2) > 1e-15 ? q * D : c;
     }},
    // A condition of logic jumps on its truth (1 or 0): not a ladder, and
    // its branch calls out.
    {"a condition of logic around a call",
     "abs(abs(d - 10) + if(d > 0.5 && d < 2.5; ln(d); if(d >= 3; d; 4)))",
     [](double D, double, double, double) {
         return std::fabs(std::fabs(D - 10) + (D > 0.5 && D < 2.5 ? std::log(D) : D >= 3 ? D : 4));
     }},
};

std::vector<std::uint64_t> ladder_evaluated(const LadderCase& ladder, Evaluation evaluation,
                                            std::size_t* native_segments) {
    constexpr std::size_t n = 65;
    Model model("ladders");
    model.add_component(IndependentVariable::create("t", "", "Time"));
    for (const char* name : {"d", "p", "q", "c"})
        for (std::size_t i = 0; i < n; ++i)
            model.add_component(Parameter::create(name + std::to_string(i), 0.0, "", ""));
    for (std::size_t i = 0; i < n; ++i) model.add_component(AlgebraicVariable::create(v(i, 0, n), ""));
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string number = std::to_string(i);
        model.get_component("d" + number)->set_value(kStages[i % kStages.size()]);
        model.get_component("p" + number)->set_value(kSmall[i % kSmall.size()]);
        model.get_component("q" + number)->set_value(kSmall[(i + 1) % kSmall.size()]);
        model.get_component("c" + number)->set_value(kSmall[(i + 3) % kSmall.size()]);
        lines.push_back({v(i, 0, n), with_operands(ladder.shape, i)});
    }
    auto bits = evaluate_once(model, blocks(equations(model, BlockType::Compute, lines)), evaluation,
                              native_segments);
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < n; ++i) values.push_back(bits[1 + 4 * n + i]);
    return values;
}

TEST(NativeSegments, LaddersOfConditionsGiveEachRungsValueToTheBit) {
    for (const LadderCase& ladder : kLadders) {
        SCOPED_TRACE(ladder.what);
        for (const Evaluation evaluation : {Evaluation::Native, Evaluation::Interpreted, Evaluation::Walk}) {
            std::size_t native_segments = 0;
            const auto values = ladder_evaluated(ladder, evaluation, &native_segments);
#if defined(__x86_64__)
            if (evaluation == Evaluation::Native) EXPECT_GT(native_segments, 0u) << "no machine code";
#endif
            for (std::size_t i = 0; i < values.size(); ++i) {
                const double D = kStages[i % kStages.size()];
                const double expected =
                    ladder.expected(D, kSmall[i % kSmall.size()], kSmall[(i + 1) % kSmall.size()],
                                    kSmall[(i + 3) % kSmall.size()]);
                EXPECT_EQ(values[i], std::bit_cast<std::uint64_t>(expected))
                    << "evaluation " << static_cast<int>(evaluation) << ", D = " << D << ": "
                    << std::bit_cast<double>(values[i]) << " against " << expected;
            }
        }
    }
}

// If statements nested as a ladder, whose branches store values that an
// equation after the join reads: for each i, a_i and b_i by the phase of
// D_i, then y_i = a_i * 10 + b_i.
TEST(NativeSegments, IfStatementsStoreWhatEquationsAfterTheJoinRead) {
    constexpr std::size_t n = 40;
    for (const Evaluation evaluation : {Evaluation::Native, Evaluation::Interpreted, Evaluation::Walk}) {
        Model model("statements");
        model.add_component(IndependentVariable::create("t", "", "Time"));
        for (std::size_t i = 0; i < n; ++i) {
            const std::string number = std::to_string(i);
            model.add_component(Parameter::create("D" + number, kStages[i % kStages.size()], "", ""));
            for (const char* name : {"a", "b", "y"})
                model.add_component(AlgebraicVariable::create(name + number, ""));
        }
        const auto compute = [&](std::vector<std::pair<std::string, std::string>> lines) {
            return equations(model, BlockType::Compute, lines);
        };
        std::vector<std::unique_ptr<Block>> list;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string D = "D" + std::to_string(i), a = "a" + std::to_string(i),
                              b = "b" + std::to_string(i);
            auto inner = std::make_unique<IfThenElseBlock>(
                BlockType::Compute, condition(model, D + " < 2"),
                blocks(compute({{a, D + " - 1"}, {b, a + " * " + a}})), blocks(compute({{a, "3"}, {b, D}})));
            list.push_back(std::make_unique<IfThenElseBlock>(
                BlockType::Compute, condition(model, D + " < 1"),
                blocks(compute({{a, "2 * " + D}, {b, a + " + 1"}})), blocks(std::move(inner))));
            list.push_back(compute({{"y" + std::to_string(i), a + " * 10 + " + b}}));
        }
        std::size_t native_segments = 0;
        evaluate_once(model, list, evaluation, &native_segments);
#if defined(__x86_64__)
        if (evaluation == Evaluation::Native) EXPECT_GT(native_segments, 0u) << "no machine code";
#endif
        for (std::size_t i = 0; i < n; ++i) {
            const double D = kStages[i % kStages.size()];
            const double a = D < 1 ? 2 * D : D < 2 ? D - 1 : 3;
            const double b = D < 1 ? a + 1 : D < 2 ? a * a : D;
            const std::string number = std::to_string(i);
            for (const auto& [name, expected] :
                 {std::pair{"a", a}, std::pair{"b", b}, std::pair{"y", a * 10 + b}}) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(model.get_component(name + number)->value()),
                          std::bit_cast<std::uint64_t>(expected))
                    << "evaluation " << static_cast<int>(evaluation) << ", " << name << number
                    << ", D = " << D;
            }
        }
    }
}

// Like equations stored two at a time keep their values in the registers of
// the pair, unwritten while only the next equations read them; a ladder
// right after jumps with them still there. w_i = p_i * 2 + q_i in pairs,
// then v_i = if(D_i < 1; w_i; if(D_i < 2; w_i * 3; w_j - c_i)) for the
// two of the pair, j the other one.
TEST(NativeSegments, ALadderJumpsRightAfterAPairWhoseValuesAreStillInRegisters) {
    constexpr std::size_t n = 64;
    for (const Evaluation evaluation : {Evaluation::Native, Evaluation::Interpreted, Evaluation::Walk}) {
        Model model("pairs");
        model.add_component(IndependentVariable::create("t", "", "Time"));
        // Neighbours' operands side by side, as a pair reads them.
        for (std::size_t i = 0; i < n; ++i)
            model.add_component(
                Parameter::create("D" + std::to_string(i), kStages[i % kStages.size()], "", ""));
        for (std::size_t i = 0; i < n; ++i)
            model.add_component(
                Parameter::create("p" + std::to_string(i), kSmall[i % kSmall.size()], "", ""));
        for (std::size_t i = 0; i < n; ++i)
            model.add_component(
                Parameter::create("q" + std::to_string(i), kSmall[(i + 1) % kSmall.size()], "", ""));
        for (std::size_t i = 0; i < n; ++i)
            model.add_component(
                Parameter::create("c" + std::to_string(i), kSmall[(i + 2) % kSmall.size()], "", ""));
        for (std::size_t i = 0; i < n; ++i) model.add_component(AlgebraicVariable::create(w(i, 0, n), ""));
        for (std::size_t i = 0; i < n; ++i) model.add_component(AlgebraicVariable::create(v(i, 0, n), ""));
        std::vector<std::pair<std::string, std::string>> lines;
        for (std::size_t i = 0; i < n; i += 2) {
            for (std::size_t k = i; k < i + 2; ++k) {
                const std::string number = std::to_string(k);
                lines.push_back({w(k, 0, n), "p" + number + " * 2 + q" + number});
            }
            for (std::size_t k = i; k < i + 2; ++k) {
                const std::string number = std::to_string(k);
                lines.push_back({v(k, 0, n), "if(D" + number + " < 1; " + w(k, 0, n) + "; if(D" + number +
                                                 " < 2; " + w(k, 0, n) + " * 3; " +
                                                 w(k, k % 2 == 0 ? 1 : -1, n) + " - c" + number + "))"});
            }
        }
        std::size_t native_segments = 0;
        evaluate_once(model, blocks(equations(model, BlockType::Compute, lines)), evaluation,
                      &native_segments);
#if defined(__x86_64__)
        if (evaluation == Evaluation::Native) EXPECT_GT(native_segments, 0u) << "no machine code";
#endif
        const auto w_of = [&](std::size_t k) {
            return kSmall[k % kSmall.size()] * 2 + kSmall[(k + 1) % kSmall.size()];
        };
        for (std::size_t i = 0; i < n; ++i) {
            const double D = kStages[i % kStages.size()];
            const double expected = D < 1   ? w_of(i)
                                    : D < 2 ? w_of(i) * 3
                                            : w_of(i ^ 1) - kSmall[(i + 2) % kSmall.size()];
            EXPECT_EQ(std::bit_cast<std::uint64_t>(model.get_component(v(i, 0, n))->value()),
                      std::bit_cast<std::uint64_t>(expected))
                << "evaluation " << static_cast<int>(evaluation) << ", v" << i << ", D = " << D;
        }
    }
}

// Machine code stores values, derivatives and residuals where one base puts
// them (a run's arrays, laid out as the program's slots) when every one of
// them lies there, and through their own addresses otherwise. Here the
// values read, the derivatives and the stored values lie in arrays by slot,
// but for the last stored value or the last derivative, which lives apart. The
// frame must notice and write each through, or the component apart keeps
// its old value.
TEST(NativeSegments, StoresLyingApartFromTheRestAreWrittenThrough) {
    enum class Apart { Nothing, AValue, TheDerivative };
    for (const Apart apart : {Apart::Nothing, Apart::AValue, Apart::TheDerivative}) {
        SCOPED_TRACE(static_cast<int>(apart));
        Model model("apart");
        // Slots in the order of a run's array: the states, then the others.
        model.add_component(DerivedVariable::create("x", 0.0, "", ""));
        model.add_component(DerivedVariable::create("z", 0.0, "", ""));
        model.add_component(IndependentVariable::create("t", "", "Time"));
        model.add_component(Parameter::create("a", 1.5, "", ""));
        model.add_component(Parameter::create("b", -0.25, "", ""));
        for (const char* name : {"u", "v", "w", "y"})
            model.add_component(AlgebraicVariable::create(name, ""));
        const auto list = blocks(equations(model, BlockType::Compute,
                                           {{"u", "a * b + a"},
                                            {"v", "u - b * a"},
                                            {"w", "v * u + b"},
                                            {"y", "w - a / b"},
                                            {"x", "y * a - u"},
                                            {"z", "b - v"}}));
        const auto program =
            EvaluationProgram::compile(list, model.components(), ProgramExecution::NativeAlways);
#if defined(__x86_64__)
        ASSERT_GT(program->native_segment_count(), 0u);
#endif
        std::vector<double> values(9, -7.0), derivatives(2, -7.0);
        double value_apart = -7.0, derivative_apart = -7.0;
        auto* x = model.find<DerivedVariable>("x");
        auto* z = model.find<DerivedVariable>("z");
        x->value_storage().bind(values.data());
        z->value_storage().bind(values.data() + 1);
        x->derivative.bind(derivatives.data());
        z->derivative.bind(apart == Apart::TheDerivative ? &derivative_apart : derivatives.data() + 1);
        const char* others[] = {"t", "a", "b", "u", "v", "w", "y"};
        for (std::size_t i = 0; i < 7; ++i) {
            auto* component = static_cast<DeclaredComponent*>(model.get_component(others[i]));
            const bool away = apart == Apart::AValue && std::string(others[i]) == "y";
            component->value_storage().bind(away ? &value_apart : values.data() + 2 + i);
        }
        model.find<Parameter>("a")->set_value(1.5);
        model.find<Parameter>("b")->set_value(-0.25);
        EvaluationFrame frame;
        ASSERT_TRUE(frame.bind(program, model.components(), model.registry().revision()));
        const auto ran = frame.run(model.components());
        ASSERT_TRUE(ran.has_value()) << (ran ? "" : ran.error());
        const double a = 1.5, b = -0.25;
        const double u = a * b + a, v = u - b * a, w = v * u + b, y = w - a / b;
        EXPECT_EQ(model.get_component("u")->value(), u);
        EXPECT_EQ(model.get_component("v")->value(), v);
        EXPECT_EQ(model.get_component("w")->value(), w);
        EXPECT_EQ(model.get_component("y")->value(), y);
        EXPECT_EQ(x->derivative.get(), y * a - u);
        EXPECT_EQ(z->derivative.get(), b - v);
        for (const char* name : {"x", "z", "t", "a", "b", "u", "v", "w", "y"}) {
            auto* component = static_cast<DeclaredComponent*>(model.get_component(name));
            component->value_storage().release();
        }
        x->derivative.release();
        z->derivative.release();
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
    const auto native = NativeCode::make(code, operations, runs, 5, 5, 4);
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

// Programs written out by hand, for the ways into a landing that the
// compiler's ifs make rarely: a jump that may fall through finds the
// landing's registers fixed by an earlier jump, with its own values in other
// registers. Slots: 0 the selector s, 1 .. 4 the operands, then the
// temporaries, which start as NaN (a value read from a slot it never reached
// shows). Each case runs for s on each side of the two thresholds (1 and 2)
// and NaN, for which no comparison holds and every jump is taken.
struct HandProgram {
    std::vector<ProgramInstruction> code;
    std::vector<ProgramOp> operations;
    void add(ProgramOp op, ProgramInstruction instruction) {
        code.push_back(instruction);
        operations.push_back(op);
    }
};
constexpr auto kLess = static_cast<std::int32_t>(RelationalType::LessThan);

// The two derivatives the program stores (starting at -1), for s.
std::pair<double, double> run_by_hand(const HandProgram& program, double s) {
    constexpr std::size_t kSlots = 8, kFirstTemporary = 5;
    const std::vector<NativeCode::Run> runs = {{0, program.code.size() - 1}};
    const auto native = NativeCode::make(program.code, program.operations, runs, kSlots, kFirstTemporary, 2);
    EXPECT_NE(native, nullptr);
    if (native == nullptr) return {};
    std::vector<double> values = {s, 3.0, 5.0, 1.0, 2.0, kNaN, kNaN, kNaN};
    std::vector<double> derivatives(2, -1.0);
    std::vector<void*> bound = {&derivatives[0], &derivatives[1]};
    native->segments()[0](values.data(), bound.data(), 0.0);
    return {derivatives[0], derivatives[1]};
}

// t0 = s1 * s2 and t1 = s1 + s2; unless s < s4 (2) go to L; t0 and t1
// computed anew in each other's registers; unless s < s3 (1) go to L (the
// registers swapped on the way: a cycle of moves); else t0 = s1, t1 = s2.
// L: the derivatives are t0 and t1.
TEST(NativeSegments, AJumpThatMayFallThroughSwapsRegistersForItsLanding) {
    using enum ProgramOp;
    HandProgram program;
    program.add(Multiply, {.dst = 5, .a = 1, .b = 2});
    program.add(Add, {.dst = 6, .a = 1, .b = 2});
    program.add(JumpUnless, {.head = kLess, .dst = 9, .a = 0, .b = 4});
    program.add(Multiply, {.dst = 7, .a = 5, .b = 3});  // t2 = t0 * s3, in t0's register
    program.add(Add, {.dst = 5, .a = 6, .b = 3});       // t0 = t1 + s3, in t1's
    program.add(Subtract, {.dst = 6, .a = 7, .b = 4});  // t1 = t2 - s4, in t2's
    program.add(JumpUnless, {.head = kLess, .dst = 9, .a = 0, .b = 3});
    program.add(Copy, {.dst = 5, .a = 1});
    program.add(Copy, {.dst = 6, .a = 2});
    program.add(Load, {.a = 5});
    program.add(StoreField, {.b = 0});
    program.add(Load, {.a = 6});
    program.add(StoreField, {.b = 1});
    program.add(End, {});
    const std::pair<double, double> first = {15.0, 8.0}, second = {9.0, 13.0}, last = {3.0, 5.0};
    EXPECT_EQ(run_by_hand(program, 0.5), last);
    EXPECT_EQ(run_by_hand(program, 1.5), second);
    EXPECT_EQ(run_by_hand(program, 2.5), first);
    EXPECT_EQ(run_by_hand(program, kNaN), first);
}

// t0 = s1 * s2; unless s < s4 (2) go to L; t0 = s2 * t0 (in another
// register), t1 = s1 + s3 in the register L expects t0 in; unless s < s3 (1)
// go to L (t0 moved there: t1, read after the jump, reaches its slot first);
// else the second derivative is t1 and t0 = s1. L: the first derivative is
// t0.
TEST(NativeSegments, AJumpThatMayFallThroughKeepsWhatItsMovesOverwrite) {
    using enum ProgramOp;
    HandProgram program;
    program.add(Multiply, {.dst = 5, .a = 1, .b = 2});
    program.add(JumpUnless, {.head = kLess, .dst = 8, .a = 0, .b = 4});
    program.add(Multiply, {.dst = 5, .a = 2, .b = 5});
    program.add(Add, {.dst = 6, .a = 1, .b = 3});
    program.add(JumpUnless, {.head = kLess, .dst = 8, .a = 0, .b = 3});
    program.add(Load, {.a = 6});
    program.add(StoreField, {.b = 1});
    program.add(Copy, {.dst = 5, .a = 1});
    program.add(Load, {.a = 5});
    program.add(StoreField, {.b = 0});
    program.add(End, {});
    EXPECT_EQ(run_by_hand(program, 0.5), std::pair(3.0, 4.0));
    EXPECT_EQ(run_by_hand(program, 1.5), std::pair(75.0, -1.0));
    EXPECT_EQ(run_by_hand(program, 2.5), std::pair(15.0, -1.0));
    EXPECT_EQ(run_by_hand(program, kNaN), std::pair(15.0, -1.0));
}
#endif

}  // namespace
}  // namespace arborix::model
