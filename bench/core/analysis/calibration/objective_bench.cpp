// The calibration objective's own cost: a 50-state decay chain run over 2,000
// Euler steps, scored against 10 objective variables of 1,000 observations
// each. `BM_Run` is the model run alone (with the storage the objective sets
// up), `BM_Evaluate` a whole evaluation; the objective's share is their
// difference, which should stay within 5 % of the run. The counter
// `allocations` is the number of heap allocations per iteration (operator new
// is replaced in this program): the evaluation should add none to the run's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/analysis/calibration_objective.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/model/build/model_build.hpp"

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

using namespace arborix;

constexpr int kStates = 50;
constexpr int kVariables = 10;
constexpr int kObservations = 1000;
constexpr double kTill = 20.0;
constexpr double kStep = 0.01;  // 2,000 steps
constexpr std::uint64_t kIterations = 300;

std::string chain_text() {
    std::string text = "indepvar(t)\nparam(k, 0.5)\n";
    for (int i = 1; i <= kStates; ++i) text += fmt::format("dervar(x{}, {})\n", i, i == 1 ? 100 : 0);
    text += "deriv(x1) = -k * x1\n";
    for (int i = 2; i <= kStates; ++i) text += fmt::format("deriv(x{}) = k * (x{} - x{})\n", i, i - 1, i);
    return text;
}

std::shared_ptr<analysis::CalibrationObjective> chain_objective() {
    model::Model model("chain");
    if (!model::parse_source(model, chain_text()).empty()) std::abort();
    engine::Simulation simulation(std::move(model));
    simulation.solver = std::make_unique<engine::EulerSolver>(kStep);
    simulation.from = 0.0;
    simulation.till = kTill;
    auto objective = std::make_shared<analysis::CalibrationObjective>();
    objective->simulation.emplace(std::move(simulation));
    objective->print_evaluations = false;
    for (int v = 1; v <= kVariables; ++v) {
        std::vector<double> times, values;
        for (int i = 1; i <= kObservations; ++i) {
            times.push_back(kTill * i / kObservations);
            values.push_back(10.0 / v);
        }
        objective->objective_variables.emplace_back(fmt::format("x{}", v), times, values, 1.0);
    }
    objective->prepare({optimiser::CalibrationOptimiserVariable("k", 0.5, 0.0, 2.0)}, kIterations + 10);
    return objective;
}

void BM_Run(benchmark::State& state) {
    auto objective = chain_objective();
    optimiser::OptimiserEvaluation evaluation{{0.5}, 1};
    if (!objective->evaluate(evaluation)) std::abort();  // registers storage, sets the interval
    auto& simulation = *objective->simulation;
    const std::size_t before = allocation_count.load();
    for (auto _ : state) {
        if (!simulation.run(0.0, kTill, true)) std::abort();
    }
    state.counters["allocations"] =
        static_cast<double>(allocation_count.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Run)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void BM_Evaluate(benchmark::State& state) {
    auto objective = chain_objective();
    optimiser::OptimiserEvaluation evaluation{{0.5}, 1};
    // Warm: buffers grow to the run's length, the best series are filled.
    for (int i = 0; i < 3; ++i)
        if (!objective->evaluate(evaluation)) std::abort();
    // Later evaluations are worse than the best, as most are in a calibration.
    evaluation.values[0] = 0.6;
    const std::size_t before = allocation_count.load();
    for (auto _ : state) {
        if (!objective->evaluate(evaluation)) std::abort();
    }
    state.counters["allocations"] =
        static_cast<double>(allocation_count.load() - before) / static_cast<double>(state.iterations());
    state.counters["objective"] = evaluation.objective;
}
BENCHMARK(BM_Evaluate)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
