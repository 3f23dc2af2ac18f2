// The local sensitivity analysis of a generated model of 100 states (ten
// linear decay chains with quadratic and coupling terms, the first 20 decay
// rates as parameters) with 20 sources and 10 targets of 1,000 evaluation
// times each, against the 41 bare model runs it makes: the difference is the
// analysis's own work (reading the targets at their times, the differences,
// the scaling, the ranking and the identifiability search). Target: at most
// 5 % of the runs' time.
//
// The identifiability search over all 4,095 subsets of 12 orthogonal sources
// against the Jacobi solves of those subsets alone (each subset's Gram
// submatrix copied into scratch and solved). Target: at most twice their time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis/sensitivity_common.hpp"
#include "core/analysis/sensitivity_identifiability.hpp"
#include "core/analysis/sensitivity_local.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"
#include "decay_chain_model.hpp"

namespace {

using namespace arborix;

constexpr std::size_t sources = 20;
constexpr std::size_t targets = 10;
constexpr double from = 0.0;
constexpr double till = 9.99;  // 1,000 times at interval 0.01
constexpr double step = 0.01;
using bench::chain_length;

engine::Simulation simulation() { return bench::decay_chain_simulation(sources, from, till, step); }

sensitivity::SensitivityAnalysis settings() {
    sensitivity::SensitivityAnalysis analysis;
    for (std::size_t i = 0; i < sources; ++i) analysis.sources.push_back({{}, fmt::format("k{}", i), true});
    for (std::size_t t = 0; t < targets; ++t) {
        sensitivity::SensitivityTarget target;
        // One state of each chain, near its end.
        target.name = fmt::format("x{}", t * chain_length + 5);
        target.interval = 0.01;
        analysis.targets.push_back(target);
    }
    return analysis;
}

// The 41 runs alone, with the targets stored as the analysis stores them.
void BM_LocalAnalysisRunsAlone(benchmark::State& state) {
    engine::Simulation sim = simulation();
    sensitivity::SensitivityAnalysis analysis = settings();
    if (!sensitivity::run_local_sensitivity_analysis(analysis, sim)) std::abort();  // registers the targets
    for (auto _ : state) {
        for (std::size_t run = 0; run < 2 * sources + 1; ++run) {
            if (!sim.run(sim.from, sim.till, true)) std::abort();
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LocalAnalysisRunsAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LocalAnalysis(benchmark::State& state) {
    engine::Simulation sim = simulation();
    sensitivity::SensitivityAnalysis analysis = settings();
    for (auto _ : state) {
        if (!sensitivity::run_local_sensitivity_analysis(analysis, sim)) std::abort();
        benchmark::DoNotOptimize(analysis.local_ranking.data());
    }
    if (analysis.local_target_results[0].times.size() != 1000) std::abort();
    state.counters["subsets"] = static_cast<double>(analysis.collinearity_indices.size());
}
BENCHMARK(BM_LocalAnalysis)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The analysis's own work alone, on the results of a finished analysis: the
// 41 readings of the ten targets at their times from the stored histories,
// the differences and scalings of every source and target, the ranking and
// the identifiability search. On a loaded machine this is steadier than the
// difference of the two measurements above.
void BM_LocalAnalysisOwnWork(benchmark::State& state) {
    engine::Simulation sim = simulation();
    sensitivity::SensitivityAnalysis analysis = settings();
    if (!sensitivity::run_local_sensitivity_analysis(analysis, sim)) std::abort();
    std::vector<std::size_t> enabled;
    for (std::size_t t = 0; t < targets; ++t) enabled.push_back(t);
    const auto axis = std::string(sim.model.time_axis()->name());
    std::vector<sensitivity::LocalTargetResult> results = analysis.local_target_results;
    for (auto _ : state) {
        for (std::size_t run = 0; run < 2 * sources + 1; ++run) {
            auto values =
                sensitivity::collect_target_values(sim.model, axis, analysis.targets, enabled, results);
            if (!values) std::abort();
            benchmark::DoNotOptimize(values->data());
        }
        for (std::size_t s = 0; s < sources; ++s) {
            const std::string& name = analysis.local_source_names[s];
            for (std::size_t t = 0; t < targets; ++t) {
                auto& result = results[t];
                auto absolute = sensitivity::absolute_sensitivities(result.forward_values.at(name),
                                                                    result.backward_values.at(name), 0.1);
                result.relative_sensitivities[name] = sensitivity::relative_sensitivities(
                    absolute, 0.1, analysis.targets[t], result.reference_values);
                result.absolute_sensitivities[name] = std::move(absolute);
            }
        }
        const auto ranking = sensitivity::rank_local_sources(results, enabled, analysis.local_source_names);
        const auto identifiability =
            sensitivity::analyse_identifiability(results, enabled, analysis.local_source_names, ranking);
        benchmark::DoNotOptimize(identifiability.collinearity_indices.data());
    }
}
BENCHMARK(BM_LocalAnalysisOwnWork)->Unit(benchmark::kMillisecond);

// --- identifiability over 12 orthogonal sources --------------------------------------------

constexpr std::size_t orthogonal_sources = 12;
constexpr std::size_t times_per_source = 50;

struct OrthogonalResults {
    std::vector<sensitivity::LocalTargetResult> results{1};
    std::vector<std::size_t> enabled{0};
    std::vector<std::string> names;
    std::vector<std::vector<double>> ranking{2};

    OrthogonalResults() {
        const std::size_t length = orthogonal_sources * times_per_source;
        results[0].times.assign(length, 0.0);
        for (std::size_t j = 0; j < orthogonal_sources; ++j) {
            names.push_back(fmt::format("s{}", j));
            std::vector<double> column(length, 0.0);
            for (std::size_t i = 0; i < times_per_source; ++i)
                column[j * times_per_source + i] = 1.0 + static_cast<double>(i % 7);
            results[0].relative_sensitivities[names.back()] = std::move(column);
            ranking[0].push_back(static_cast<double>(j + 1));
        }
    }
};

void BM_IdentifiabilitySearch(benchmark::State& state) {
    const OrthogonalResults input;
    std::size_t examined = 0;
    for (auto _ : state) {
        const auto result =
            sensitivity::analyse_identifiability(input.results, input.enabled, input.names, input.ranking);
        examined = result.collinearity_indices.size();
        benchmark::DoNotOptimize(result.collinearity_indices.data());
    }
    if (examined != 4095) std::abort();
}
BENCHMARK(BM_IdentifiabilitySearch)->Unit(benchmark::kMicrosecond);

// The Gram matrix of 12 orthogonal unit columns is the identity.
void BM_IdentifiabilityJacobiSolvesAlone(benchmark::State& state) {
    constexpr std::size_t n = orthogonal_sources;
    std::vector<double> gram(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) gram[i * n + i] = 1.0;
    std::vector<std::vector<std::size_t>> subsets;
    for (std::size_t k = 1; k <= n; ++k) {
        auto of_size = sensitivity::subset_combinations(0, n, k);
        subsets.insert(subsets.end(), of_size.begin(), of_size.end());
    }
    // Each subset's submatrix, extracted beforehand.
    std::vector<std::vector<double>> matrices;
    for (const auto& subset : subsets) {
        std::vector<double> m;
        for (const std::size_t r : subset)
            for (const std::size_t c : subset) m.push_back(gram[r * n + c]);
        matrices.push_back(std::move(m));
    }
    std::vector<double> scratch(n * n);
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t s = 0; s < subsets.size(); ++s) {
            const std::size_t k = subsets[s].size();
            std::copy(matrices[s].begin(), matrices[s].end(), scratch.begin());
            sum += sensitivity::jacobi_smallest_eigenvalue(std::span<double>(scratch.data(), k * k), k);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_IdentifiabilityJacobiSolvesAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
