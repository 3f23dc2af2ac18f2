// Evaluating the right-hand sides of a generated 200-equation model: the
// model's evaluation program (the equations as one equation block, compiled
// once and run as every model evaluation runs it), the expression trees walked
// node by node (evaluate_in over the model's components, what the program
// replaces), and the same expressions written in C++ over a plain array,
// compiled with the project's flags. The ratio of the interpreted to the
// native time is the interpreter's overhead; the counter `allocations` is the
// number of heap allocations per model evaluation (operator new is replaced in
// this program). All three give the same values (BM_ResultsAgree).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/block/equation_block.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "core/model/expression/component_node.hpp"
#include "core/model/expression/function_node.hpp"
#include "core/model/expression/if_node.hpp"
#include "core/model/expression/logical_node.hpp"
#include "core/model/expression/number_node.hpp"
#include "core/model/expression/operator_node.hpp"
#include "core/model/expression/relational_node.hpp"
#include "core/model/model.hpp"

namespace {
std::atomic<std::size_t> allocation_count{0};
}  // namespace

// None of the replacements is inlined: the compiler would otherwise see malloc()
// and free() meet the other operator and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace arborix::model;
using Node = std::unique_ptr<ExpressionNode>;

constexpr std::size_t kParameters = 50;
constexpr std::size_t kEquations = 200;

// Equation i computes v_i by pattern i % 10 from operands a, b, c (parameters
// or earlier variables) and the constant k.
struct Equation {
    int pattern;
    std::size_t a, b, c;
    double k;
};

std::vector<Equation> generate_equations() {
    std::vector<Equation> equations;
    std::uint64_t state = 12345;
    const auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state >> 33) % n);
    };
    for (std::size_t i = 0; i < kEquations; ++i) {
        // Positions in the component list: parameters 0..49, variables 50..249.
        const auto operand = [&] {
            return next(3) == 0 && i > 0 ? kParameters + next(i) : next(kParameters);
        };
        equations.push_back(
            {static_cast<int>(i % 10), operand(), operand(), operand(), 0.1 + 0.01 * next(50)});
    }
    return equations;
}

// --- the same equations, written in C++ ------------------------------------------

inline double native_equation(const Equation& e, const double* v) {
    const double a = v[e.a], b = v[e.b], c = v[e.c], k = e.k;
    switch (e.pattern) {
        case 0:
            return a * b * 0.5 + c * k;
        case 1:
            return a * std::exp(-k * b);
        case 2:
            return std::log(a + 1.0) * b;
        case 3:
            return std::pow(a, 2.0) * 0.25 + b / (c + 1.0);
        case 4:
            return (a > b ? a - b : b - a) * k + c * 0.5;
        case 5:
            return (a + b + c) / 3.0;
        case 6:
            return std::sqrt(std::fabs(a)) * k + b * 0.5;
        case 7:
            return std::pow(a, 1.5) * 0.5 - b * k + 1.0;
        case 8:
            return ((a > k) && (b < c) ? a : c) + 0.1;
        default:
            return std::log10(std::fabs(a) + 1.0) + std::exp(b * 0.01);
    }
}

// --- and as expression trees -----------------------------------------------------

Node number(double v) { return std::make_unique<NumberNode>(v); }
Node op(OperatorType t, Node l, Node r) {
    return std::make_unique<OperatorNode>(t, std::move(l), std::move(r));
}
Node fn(FunctionType t, Node a) { return std::make_unique<FunctionNode>(t, std::move(a)); }
std::unique_ptr<ConditionNode> rel(RelationalType t, Node l, Node r) {
    return std::make_unique<RelationalNode>(t, std::move(l), std::move(r));
}
using O = OperatorType;
using F = FunctionType;
using R = RelationalType;

Node tree_of(const Equation& e, const Model& model) {
    const auto ref = [&](std::size_t i) { return std::make_unique<ComponentNode>(*model.component_at(i)); };
    const double k = e.k;
    switch (e.pattern) {
        case 0:
            return op(O::Add, op(O::Multiply, op(O::Multiply, ref(e.a), ref(e.b)), number(0.5)),
                      op(O::Multiply, ref(e.c), number(k)));
        case 1:
            return op(O::Multiply, ref(e.a), fn(F::Exp, op(O::Multiply, fn(F::Neg, number(k)), ref(e.b))));
        case 2:
            return op(O::Multiply, fn(F::Ln, op(O::Add, ref(e.a), number(1.0))), ref(e.b));
        case 3:
            return op(O::Add, op(O::Multiply, op(O::Power, ref(e.a), number(2.0)), number(0.25)),
                      op(O::Divide, ref(e.b), op(O::Add, ref(e.c), number(1.0))));
        case 4:
            return op(O::Add,
                      op(O::Multiply,
                         std::make_unique<IfNode>(rel(R::GreaterThan, ref(e.a), ref(e.b)),
                                                  op(O::Subtract, ref(e.a), ref(e.b)),
                                                  op(O::Subtract, ref(e.b), ref(e.a))),
                         number(k)),
                      op(O::Multiply, ref(e.c), number(0.5)));
        case 5:
            return op(O::Divide, op(O::Add, op(O::Add, ref(e.a), ref(e.b)), ref(e.c)), number(3.0));
        case 6:
            return op(O::Add, op(O::Multiply, fn(F::Sqrt, fn(F::Abs, ref(e.a))), number(k)),
                      op(O::Multiply, ref(e.b), number(0.5)));
        case 7:
            return op(O::Add,
                      op(O::Subtract, op(O::Multiply, op(O::Power, ref(e.a), number(1.5)), number(0.5)),
                         op(O::Multiply, ref(e.b), number(k))),
                      number(1.0));
        case 8:
            return op(O::Add,
                      std::make_unique<IfNode>(std::make_unique<LogicalNode>(
                                                   LogicalType::And, rel(R::GreaterThan, ref(e.a), number(k)),
                                                   rel(R::LessThan, ref(e.b), ref(e.c))),
                                               ref(e.a), ref(e.c)),
                      number(0.1));
        default:
            return op(O::Add, fn(F::Log10, op(O::Add, fn(F::Abs, ref(e.a)), number(1.0))),
                      fn(F::Exp, op(O::Multiply, ref(e.b), number(0.01))));
    }
}

struct Fixture {
    std::vector<Equation> equations = generate_equations();
    Model model{"bench"};
    std::vector<Node> trees;
    std::vector<std::size_t> targets;
    std::vector<double> values;
    // The same equations as one block, and its program bound to the model.
    std::vector<std::unique_ptr<Block>> blocks;
    EvaluationFrame frame;

    Fixture() {
        for (std::size_t i = 0; i < kParameters; ++i) {
            const double value = 0.5 + static_cast<double>(i) / kParameters;
            model.add_component(Parameter::create(fmt::format("p{}", i), value, "", ""));
            values.push_back(value);
        }
        for (std::size_t i = 0; i < kEquations; ++i) {
            model.add_component(AlgebraicVariable::create(fmt::format("v{}", i), ""));
            values.push_back(0.0);
        }
        auto block = std::make_unique<EquationBlock>(BlockType::Compute);
        for (std::size_t i = 0; i < kEquations; ++i) {
            trees.push_back(tree_of(equations[i], model));
            trees.back()->resolve_component_indices(model.component_map());
            targets.push_back(kParameters + i);
            auto copy = tree_of(equations[i], model);
            copy->resolve_component_indices(model.component_map());
            const auto added = block->add_equation(
                *model.component_at(kParameters + i), fmt::format("v{}", i), std::move(copy),
                [](std::string_view) { return true; }, model.registry());
            if (!added) throw std::runtime_error(added.error());
        }
        blocks.push_back(std::move(block));
        const auto program = EvaluationProgram::compile(blocks, model.components());
        if (!frame.bind(program, model.components(), model.registry().revision()))
            throw std::runtime_error("the program does not fit the model");
    }
};

// One model evaluation: every equation in order, each result written before
// the next equation reads it (as an equation block computes).
void walk(const Fixture& f) {
    const ComponentList components = f.model.components();
    for (std::size_t i = 0; i < f.trees.size(); ++i) {
        const Evaluation value = f.trees[i]->evaluate_in(components);
        if (!value) throw std::runtime_error(value.error().message);
        components[f.targets[i]]->set_value(*value);
    }
}

// The same through the program.
void interpret(Fixture& f) {
    const auto done = f.frame.run(f.model.components());
    if (!done) throw std::runtime_error(done.error());
}

void native(const std::vector<Equation>& equations, std::vector<double>& values) {
    double* v = values.data();
    for (std::size_t i = 0; i < equations.size(); ++i) v[kParameters + i] = native_equation(equations[i], v);
}

template <class Evaluate>
void measure(benchmark::State& state, Evaluate evaluate) {
    Fixture f;
    evaluate(f);
    const std::size_t before = allocation_count.load();
    for (auto _ : state) {
        evaluate(f);
        benchmark::ClobberMemory();
    }
    const std::size_t allocations = allocation_count.load() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["equations"] = static_cast<double>(kEquations);
}

void BM_InterpretedModel(benchmark::State& state) { measure(state, interpret); }
BENCHMARK(BM_InterpretedModel);

void BM_TreeWalkModel(benchmark::State& state) { measure(state, walk); }
BENCHMARK(BM_TreeWalkModel);

void BM_NativeModel(benchmark::State& state) {
    Fixture f;
    native(f.equations, f.values);
    for (auto _ : state) {
        native(f.equations, f.values);
        benchmark::ClobberMemory();
    }
    state.counters["equations"] = static_cast<double>(kEquations);
}
BENCHMARK(BM_NativeModel);

// The three forms give the same values (a wrong benchmark is worse than none).
void BM_ResultsAgree(benchmark::State& state) {
    Fixture walked;
    Fixture run;
    walk(walked);
    interpret(run);
    native(run.equations, run.values);
    double largest = 0.0;
    for (std::size_t i = 0; i < kEquations; ++i) {
        const double a = walked.model.component_at(kParameters + i)->value();
        const double b = run.model.component_at(kParameters + i)->value();
        const double c = run.values[kParameters + i];
        if (!std::isfinite(a)) state.SkipWithError("non-finite value in the generated model");
        if (a != b || a != c) largest = std::max({largest, std::fabs(a - b), std::fabs(a - c)});
    }
    if (largest > 0.0)
        state.SkipWithError(fmt::format("the three forms differ by {}", largest).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(largest);
}
BENCHMARK(BM_ResultsAgree)->Iterations(1);

}  // namespace
