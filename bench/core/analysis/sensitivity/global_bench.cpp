// Morris screening (r = 10, 8 sources, interactions on: 640 runs) and
// extended FAST (F = 64, M = 4, 5 sources: 2,565 runs) on the 100-state
// decay-chain model, with 5 targets of 365 evaluation times each. Target: the
// analysis's time beyond its model runs at most 5 % of the runs' time.
//
// Each iteration times the same number of bare model runs (with the targets
// stored as the analysis stores them) and then the whole analysis, in one
// program on the same input, and reports both and their ratio:
//  - `overhead_pct`: (analysis - bare runs) / bare runs, in percent;
//  - `outside_solver_pct`: the analysis's time outside the solver's `solve`
//    (measured by a timing solver around the same RK4 solver) over the time
//    inside it. This counts the runs' own set-up and initialisation as the
//    analysis's, so it is the stricter of the two and steadier on a loaded
//    machine.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "core/analysis/sensitivity_analysis.hpp"
#include "core/analysis/sensitivity_fast.hpp"
#include "core/analysis/sensitivity_morris.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "decay_chain_model.hpp"

namespace {

using namespace arborix;
using Clock = std::chrono::steady_clock;

constexpr double from = 0.0;
constexpr double till = 364.0;  // 365 times at interval 1
constexpr double step = 0.5;
constexpr std::size_t targets = 5;

// The RK4 solver, timing its own calls.
class TimedSolver final : public engine::Solver {
  public:
    engine::SolverKind kind() const noexcept override { return engine::SolverKind::RK4Fixed; }
    std::expected<void, engine::SimulationError> solve(model::Model& model, engine::RunContext& run, double a,
                                                       double b,
                                                       engine::SolverProgressCallback progress,
                                                       engine::SceneEventSource* source) override {
        const auto start = Clock::now();
        auto result = inner_.solve(model, run, a, b, std::move(progress), source);
        inside += Clock::now() - start;
        return result;
    }

    Clock::duration inside{};

  private:
    engine::RK4FixedSolver inner_{step};
};

sensitivity::SensitivityAnalysis settings(sensitivity::SensitivityMethod method, std::size_t sources) {
    sensitivity::SensitivityAnalysis analysis;
    analysis.method = method;
    for (std::size_t i = 0; i < sources; ++i) {
        const double rate = bench::decay_rate(i);
        analysis.sources.push_back(
            {types::DataType(types::DataType::Uniform{0.5 * rate, 1.5 * rate}), fmt::format("k{}", i), true});
    }
    for (std::size_t t = 0; t < targets; ++t) {
        sensitivity::SensitivityTarget target;
        target.name = fmt::format("x{}", t * 20 + 5);
        target.interval = 1.0;
        analysis.targets.push_back(target);
    }
    analysis.morris_sample_size = 10;
    analysis.morris_interactions = true;
    analysis.fast_frequency = 64;
    analysis.fast_interference_factor = 4;
    analysis.fast_repetitions = 1;
    return analysis;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void run_and_compare(benchmark::State& state, sensitivity::SensitivityMethod method, std::size_t sources,
                     std::uint64_t runs) {
    auto solver = std::make_unique<TimedSolver>();
    TimedSolver* timed = solver.get();
    engine::Simulation sim = bench::decay_chain_simulation(sources, from, till, step, std::move(solver));
    sensitivity::SensitivityAnalysis analysis = settings(method, sources);
    // A first analysis registers the targets for storage and unsets the storage interval.
    if (!sensitivity::run_sensitivity_analysis(analysis, sim)) std::abort();
    double bare = 0.0;
    double whole = 0.0;
    double inside = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::uint64_t run = 0; run < runs; ++run) {
            if (!sim.run(sim.from, sim.till, true)) std::abort();
        }
        const auto middle = Clock::now();
        timed->inside = {};
        if (!sensitivity::run_sensitivity_analysis(analysis, sim)) std::abort();
        const auto end = Clock::now();
        bare += seconds(middle - start);
        whole += seconds(end - middle);
        inside += seconds(timed->inside);
        benchmark::ClobberMemory();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["bare_runs_s"] = bare / n;
    state.counters["analysis_s"] = whole / n;
    state.counters["overhead_pct"] = 100.0 * (whole - bare) / bare;
    state.counters["outside_solver_pct"] = 100.0 * (whole - inside) / inside;
}

void BM_MorrisScreening(benchmark::State& state) {
    // r n^2 with n = 8 even.
    run_and_compare(state, sensitivity::SensitivityMethod::MorrisScreening, 8,
                    sensitivity::morris_run_count(10, 8, true));
}
BENCHMARK(BM_MorrisScreening)->Unit(benchmark::kSecond)->Iterations(2);

void BM_ExtendedFast(benchmark::State& state) {
    run_and_compare(state, sensitivity::SensitivityMethod::ExtendedFast, 5,
                    sensitivity::fast_run_count(sensitivity::fast_curve_points(64, 4), 5, 1));
}
BENCHMARK(BM_ExtendedFast)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
