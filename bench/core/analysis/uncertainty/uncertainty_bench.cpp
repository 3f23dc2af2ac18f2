// The uncertainty analysis of a generated model of 100 states (ten linear
// decay chains with quadratic and coupling terms, the first 20 decay rates as
// sources) with 10 targets of 365 evaluation times, 1,000 evaluations,
// against the 1,000 bare model runs it makes (the same stored components and
// storage interval): the difference is the analysis's own work (sampling,
// reading the targets at their times, the running statistics, the progress
// records, the summaries). Target: at most 5 % of the runs' time. Both are
// measured in one benchmark, alternately, and the ratio is printed as the
// counter `own_work_pct` (processor time of the thread); `BM_UncertaintyOwnWork` measures the own work alone
// on a finished run, which is steadier on a loaded machine.
//
// The results store's target distribution (365 times) after 2,000
// evaluations against after 1,000: one sort per time, so about
// 2 x log(2000) / log(1000) = 2.2 times. Target: at most 2.3 times
// (counter `ratio`).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis/sensitivity_common.hpp"
#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/analysis/uncertainty/uncertainty_results.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"
#include "core/utils/random.hpp"

namespace {

using namespace arborix;

// The calling thread's processor time: the machine may be shared, and the
// analysis and its runs are single-threaded, so this compares their work
// rather than their share of the processors.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

constexpr std::size_t states = 100;
constexpr std::size_t chain_length = 10;
constexpr std::size_t sources = 20;
constexpr std::size_t targets = 10;
constexpr std::uint64_t evaluations = 1000;
constexpr double from = 0.0;
constexpr double till = 364.0;  // 365 times at interval 1
constexpr double step = 0.5;

double decay_rate(std::size_t i) { return 0.1 + 0.01 * static_cast<double>(i); }
std::size_t partner(std::size_t i) { return (i + 37) % states; }
double initial(std::size_t i) { return i % chain_length == 0 ? 1.0 : 0.1; }

std::string model_text() {
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < sources; ++i) text += fmt::format("param(k{}, {})\n", i, decay_rate(i));
    for (std::size_t i = 0; i < states; ++i) text += fmt::format("dervar(x{}, {})\n", i, initial(i));
    for (std::size_t i = 0; i < states; ++i) {
        const std::string rate = i < sources ? fmt::format("k{}", i) : fmt::format("{}", decay_rate(i));
        std::string line = fmt::format("deriv(x{0}) = -{1} * x{0}", i, rate);
        if (i % chain_length != 0) line += fmt::format(" + 0.5 * x{}", i - 1);
        line += fmt::format(" - 0.01 * x{0} * x{0} + 0.001 * x{1} / (1 + x{0} * x{0})\n", i, partner(i));
        text += line;
    }
    return text;
}

engine::Simulation simulation() {
    model::Model model("bench");
    const auto errors = model::parse_source(model, model_text());
    if (!errors.empty()) {
        std::fprintf(stderr, "model text: line %zu: %s\n", errors.front().line,
                     errors.front().message.c_str());
        std::abort();
    }
    engine::Simulation simulation(std::move(model));
    simulation.solver = std::make_unique<engine::RK4FixedSolver>(step);
    simulation.from = from;
    simulation.till = till;
    return simulation;
}

uncertainty::UncertaintyAnalysis settings() {
    uncertainty::UncertaintyAnalysis analysis;
    analysis.number_of_simulations = evaluations;
    for (std::size_t i = 0; i < sources; ++i) {
        const double rate = decay_rate(i);
        analysis.sources.push_back(
            {types::DataType(types::DataType::Uniform{0.9 * rate, 1.1 * rate}), fmt::format("k{}", i), true});
    }
    for (std::size_t t = 0; t < targets; ++t) {
        uncertainty::UncertaintyTarget target;
        target.name = fmt::format("x{}", t * chain_length + 5);  // one state of each chain
        target.interval = 1.0;
        analysis.targets.push_back(target);
    }
    return analysis;
}

// The analysis, with its records merged into a store as the desktop does.
double analysis_seconds(engine::Simulation& sim, uncertainty::UncertaintyAnalysis& analysis) {
    uncertainty::UncertaintyResults store;
    const double start = thread_seconds();
    const auto answer = uncertainty::run_uncertainty_analysis(
        analysis, sim, {}, [&store](uncertainty::UncertaintyProgress record) { store.update(record); });
    const double elapsed = thread_seconds() - start;
    if (!answer || analysis.target_summaries[0].times.size() != 365 || store.completed != evaluations)
        std::abort();
    return elapsed;
}

// The same 1,000 runs alone: sources written, model run; the model keeps the
// stored components and storage interval an analysis set.
double runs_seconds(engine::Simulation& sim, const uncertainty::UncertaintyAnalysis& analysis) {
    const double start = thread_seconds();
    for (std::uint64_t e = 0; e < evaluations; ++e) {
        for (std::size_t s = 0; s < sources; ++s) {
            const double value = analysis.source_value_rows[e][s];
            if (!sensitivity::write_source_value(sim.model, analysis.source_names[s],
                                                 sensitivity::SourceKind::Parameter, value))
                std::abort();
        }
        if (!sim.run(sim.from, sim.till, true)) std::abort();
    }
    return thread_seconds() - start;
}

void BM_UncertaintyAnalysisAgainstRuns(benchmark::State& state) {
    engine::Simulation sim = simulation();
    uncertainty::UncertaintyAnalysis analysis = settings();
    (void)analysis_seconds(sim, analysis);  // registers the targets, sets the storage interval
    double analysis_total = 0.0;
    double runs_total = 0.0;
    for (auto _ : state) {
        analysis_total += analysis_seconds(sim, analysis);
        runs_total += runs_seconds(sim, analysis);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["analysis_s"] = analysis_total / n;
    state.counters["runs_s"] = runs_total / n;
    state.counters["own_work_pct"] = 100.0 * (analysis_total - runs_total) / runs_total;
}
BENCHMARK(BM_UncertaintyAnalysisAgainstRuns)->Unit(benchmark::kSecond)->Iterations(2);

// The analysis's own work per evaluation on the histories of one finished
// run, 1,000 times: the targets read at their times, the statistics, the
// progress record merged into a store; then the summaries.
void BM_UncertaintyOwnWork(benchmark::State& state) {
    engine::Simulation sim = simulation();
    uncertainty::UncertaintyAnalysis analysis = settings();
    analysis.number_of_simulations = 1;
    if (!uncertainty::run_uncertainty_analysis(analysis, sim)) std::abort();
    const auto xs = sim.model.time_axis()->values();
    for (auto _ : state) {
        std::vector<uncertainty::UncertaintyTargetState> states(targets);
        for (std::size_t t = 0; t < targets; ++t) {
            states[t].name = analysis.targets[t].name;
            states[t].times = analysis.target_summaries[t].times;
            states[t].mean.assign(states[t].times.size(), 0.0);
            states[t].m2.assign(states[t].times.size(), 0.0);
        }
        uncertainty::UncertaintyResults store;
        for (std::uint64_t e = 1; e <= evaluations; ++e) {
            uncertainty::UncertaintyProgress record;
            record.source_values.assign(sources, 0.1);
            for (auto& target : states) {
                const model::Component* component = sim.model.get_component(target.name);
                auto values = uncertainty::read_target_at_times(xs, *component, target.times, till);
                record.target_updates.push_back({target.name, {}, values});
                target.add_evaluation(std::move(values));
            }
            record.completed = e;
            record.total = evaluations;
            store.update(record);
        }
        for (const auto& target : states) {
            auto summary = uncertainty::summarize_uncertainty_target(target);
            benchmark::DoNotOptimize(summary.median.data());
        }
    }
}
BENCHMARK(BM_UncertaintyOwnWork)->Unit(benchmark::kMillisecond);

// --- the store's target distribution ---------------------------------------------------------

uncertainty::UncertaintyResults store_of(std::uint64_t runs) {
    utils::seed_thread_rng(17);
    uncertainty::UncertaintyResults store;
    for (std::uint64_t e = 1; e <= runs; ++e) {
        std::vector<double> values(365);
        for (std::size_t j = 0; j < values.size(); ++j)
            values[j] = std::exp(-0.01 * static_cast<double>(j)) * (1.0 + utils::uniform01());
        uncertainty::UncertaintyProgress record;
        record.target_updates.push_back({"y", {}, std::move(values)});
        record.completed = e;
        record.total = runs;
        store.update(record);
    }
    return store;
}

double distribution_seconds(const uncertainty::UncertaintyResults& store, int repeats) {
    const double start = thread_seconds();
    for (int r = 0; r < repeats; ++r) {
        auto distribution = store.target_distribution("y");
        benchmark::DoNotOptimize(distribution->median.data());
    }
    return (thread_seconds() - start) / repeats;
}

void BM_TargetDistribution2000Against1000(benchmark::State& state) {
    const auto thousand = store_of(1000);
    const auto two_thousand = store_of(2000);
    double t1000 = 0.0;
    double t2000 = 0.0;
    for (auto _ : state) {
        t1000 += distribution_seconds(thousand, 5);
        t2000 += distribution_seconds(two_thousand, 5);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms_1000"] = 1e3 * t1000 / n;
    state.counters["ms_2000"] = 1e3 * t2000 / n;
    state.counters["ratio"] = t2000 / t1000;
}
BENCHMARK(BM_TargetDistribution2000Against1000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
