// Analyses on the analysis workers: a 1,000-evaluation uncertainty analysis
// and a 20-trajectory Morris screening (10 sources, 220 runs) of a 50-state
// model (five linear decay chains with quadratic and coupling terms), on a
// worker pool of 1, 2, 4 and 8 workers. One worker runs the design points one
// after another on the caller's thread, as before they were spread; the
// results are the same with any count (the tests check that).
// Target: 8 workers at least 6 times as fast as 1 (goal 7.5), wall time, on a
// quiet machine. Each measurement is one whole analysis (median of the
// repetitions); the counter `cpu_s` is the processor time of the whole process
// during it, so a loaded machine shows as wall time above cpu_s / workers.
//
// The ceiling: `...EightAtOnce` runs eight whole serial analyses at the same
// time, each on a thread of its own with its own model, and reports one over
// the sum of their speeds (analyses per second), each timed on its own thread:
// the time one analysis would take if its points were shared out perfectly
// among eight threads, each as fast as this machine runs eight independent
// threads at once. Nothing is shared between those threads, so 8 workers can
// at best match it; the speed-up the machine allows is the one-worker time
// over it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/core/analysis/sensitivity/decay_chain_model.hpp"
#include "core/analysis/sensitivity_analysis.hpp"
#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"
#include "core/utils/random.hpp"
#include "service/tasks/worker_pool.hpp"

namespace {

using namespace arborix;

double process_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

constexpr std::size_t sources = 10;
constexpr double from = 0.0;
constexpr double till = 100.0;
constexpr double step = 0.25;

engine::Simulation simulation() {
    return bench::decay_chain_simulation(sources, from, till, step, nullptr, bench::fifty_states);
}

std::vector<sensitivity::AnalysisSource> analysis_sources() {
    std::vector<sensitivity::AnalysisSource> list;
    for (std::size_t i = 0; i < sources; ++i) {
        const double rate = bench::decay_rate(i);
        list.push_back(
            {types::DataType(types::DataType::Uniform{0.5 * rate, 1.5 * rate}), fmt::format("k{}", i), true});
    }
    return list;
}

uncertainty::UncertaintyAnalysis uncertainty_settings() {
    uncertainty::UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 1000;
    analysis.sources = analysis_sources();
    for (const std::size_t i : {0u, 9u, 25u, 49u}) {
        uncertainty::UncertaintyTarget target;
        target.name = fmt::format("x{}", i);
        target.interval = 1.0;
        analysis.targets.push_back(target);
    }
    return analysis;
}

sensitivity::SensitivityAnalysis morris_settings() {
    sensitivity::SensitivityAnalysis analysis;
    analysis.method = sensitivity::SensitivityMethod::MorrisScreening;
    analysis.sources = analysis_sources();
    for (const std::size_t i : {0u, 9u, 25u, 49u}) {
        sensitivity::SensitivityTarget target;
        target.name = fmt::format("x{}", i);
        target.interval = 1.0;
        analysis.targets.push_back(target);
    }
    analysis.morris_sample_size = 20;
    analysis.morris_resolution = 4;
    analysis.morris_interactions = false;
    return analysis;
}

// One whole analysis of `sim`, its sampling seeded as every case seeds it;
// false (with the message on standard error) on failure.
bool uncertainty_analysis(engine::Simulation& sim, utils::ParallelExecutor* executor) {
    utils::seed_thread_rng(11);
    uncertainty::UncertaintyAnalysis analysis = uncertainty_settings();
    const auto ran = uncertainty::run_uncertainty_analysis(analysis, sim, {}, {}, executor);
    if (!ran) std::fprintf(stderr, "%s\n", ran.error().message().c_str());
    benchmark::DoNotOptimize(analysis.target_summaries.data());
    return ran.has_value();
}

bool morris_analysis(engine::Simulation& sim, utils::ParallelExecutor* executor) {
    utils::seed_thread_rng(11);
    sensitivity::SensitivityAnalysis analysis = morris_settings();
    const auto ran = sensitivity::run_sensitivity_analysis(analysis, sim, {}, {}, executor);
    if (!ran) std::fprintf(stderr, "%s\n", ran.error().message().c_str());
    benchmark::DoNotOptimize(analysis.morris_results.data());
    return ran.has_value();
}

using Analysis = bool (*)(engine::Simulation&, utils::ParallelExecutor*);

// The analysis on a pool of state.range(0) workers (one: serially, on the
// caller's thread), its model made outside the timing.
void on_workers(benchmark::State& state, Analysis analysis) {
    tasks::WorkerPool pool(static_cast<std::size_t>(state.range(0)));
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        engine::Simulation sim = simulation();
        state.ResumeTiming();
        const double started = process_seconds();
        const bool ran = analysis(sim, &pool);
        cpu += process_seconds() - started;
        if (!ran) state.SkipWithError("the analysis failed");
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

// Eight serial analyses at once (their models made first); the iteration's
// time is one over the sum of the threads' speeds.
void eight_at_once(benchmark::State& state, Analysis analysis) {
    constexpr int copies = 8;
    for (auto _ : state) {
        std::vector<engine::Simulation> sims;
        for (int i = 0; i < copies; ++i) sims.push_back(simulation());
        std::vector<std::thread> threads;
        std::vector<double> seconds(copies, 0.0);
        std::vector<char> ok(copies, 0);
        for (int i = 0; i < copies; ++i) {
            threads.emplace_back([&, i] {
                const auto started = std::chrono::steady_clock::now();
                ok[i] = analysis(sims[i], nullptr) ? 1 : 0;
                seconds[i] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            });
        }
        for (auto& thread : threads) thread.join();
        double speed = 0.0;
        for (const double each : seconds) speed += 1.0 / each;
        state.SetIterationTime(1.0 / speed);
        for (const char each : ok)
            if (each == 0) state.SkipWithError("an analysis failed");
    }
}

void worker_counts(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void once_each(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

void BM_Uncertainty1000(benchmark::State& state) { on_workers(state, uncertainty_analysis); }
void BM_Uncertainty1000EightAtOnce(benchmark::State& state) { eight_at_once(state, uncertainty_analysis); }
void BM_Morris20Trajectories(benchmark::State& state) { on_workers(state, morris_analysis); }
void BM_Morris20TrajectoriesEightAtOnce(benchmark::State& state) { eight_at_once(state, morris_analysis); }
BENCHMARK(BM_Uncertainty1000)->Apply(worker_counts);
BENCHMARK(BM_Uncertainty1000EightAtOnce)->Apply(once_each);
BENCHMARK(BM_Morris20Trajectories)->Apply(worker_counts);
BENCHMARK(BM_Morris20TrajectoriesEightAtOnce)->Apply(once_each);

}  // namespace
