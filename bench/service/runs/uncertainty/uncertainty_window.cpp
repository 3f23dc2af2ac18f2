// An uncertainty run of a window, 1,000 evaluations of a model with 10 targets
// at 1,000 times each, once alone and once with a target distribution query
// every 100 ms, as the charts of a window ask while the run goes on; prints
// the ratio of the two run times. A second measure: while queries of a full
// store (1,000 x 10 x 1,000 values) run back to back, the longest wait of a
// results merge, which is at least as long as a query holds the lock.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"

namespace {

using namespace arborix;
using Clock = std::chrono::steady_clock;

constexpr int kTargets = 10;
constexpr double kTill = 999.0;  // 1,000 times at interval 1
constexpr std::uint64_t kEvaluations = 1000;

std::string model_text() {
    std::string text = "indepvar(t)\nparam(p, 1)\n";
    for (int i = 1; i <= kTargets; ++i) text += fmt::format("algvar(y{0})\ny{0} = {0} * p + t\n", i);
    return text;
}

struct Window {
    modelling::ModelManager models;
    runs::SimulationManager simulations;
    data_io::DataIOManager data_io;
    runs::UncertaintyManager uncertainties;

    Window() {
        (void)models.set_model_code("w", model_text());
        (void)data_io.load_workspace("w", workspace::DataIOWorkspace{});
        workspace::SimulationWorkspace settings;
        settings.solver = "Euler";
        settings.solver_settings.euler.step_size = 1.0;
        settings.simulation_from = 0.0;
        settings.simulation_till = kTill;
        (void)simulations.load_workspace("w", settings);
        workspace::UncertaintyWorkspace section;
        section.simulation_number = kEvaluations;
        workspace::UncertaintySourceComponent source;
        source.variable_name = "p";
        source.uniform_minimum = 0.0;
        source.uniform_maximum = 2.0;
        section.source_components.push_back(source);
        for (int i = 1; i <= kTargets; ++i) section.target_components.push_back({.variable_name = fmt::format("y{}", i)});
        (void)uncertainties.load_workspace("w", section);
    }

    // Seconds of one run; with queries, a distribution query every 100 ms.
    double run(bool queries) {
        std::atomic<bool> done{false};
        std::thread reader;
        if (queries) {
            reader = std::thread([&] {
                while (!done.load()) {
                    benchmark::DoNotOptimize(uncertainties.get_target_distribution_data("w", "y5"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        }
        const auto start = Clock::now();
        auto run = runs::start_uncertainty_run(runs::RunOutput::window(nullptr, "w", [](std::string_view) {}), models,
                                               simulations, data_io, uncertainties, false);
        if (run) (void)run->wait();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done.store(true);
        if (reader.joinable()) reader.join();
        return seconds;
    }
};

void BM_UncertaintyWindowRun(benchmark::State& state) {
    Window window;
    const bool queries = state.range(0) != 0;
    for (auto _ : state) state.SetIterationTime(window.run(queries));
    state.SetLabel(queries ? "with a query every 100 ms" : "alone");
}
BENCHMARK(BM_UncertaintyWindowRun)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Both runs in one program on the same input: the ratio of the best of three.
void BM_UncertaintyWindowRatio(benchmark::State& state) {
    Window window;
    double alone = 1e300;
    double with_queries = 1e300;
    for (auto _ : state) {
        alone = std::min(alone, window.run(false));
        with_queries = std::min(with_queries, window.run(true));
    }
    state.counters["alone_s"] = alone;
    state.counters["with_queries_s"] = with_queries;
    state.counters["ratio"] = with_queries / alone;
    fmt::print("uncertainty window run: alone {:.3f}s, with queries {:.3f}s, ratio {:.4f}\n", alone, with_queries,
               with_queries / alone);
}
BENCHMARK(BM_UncertaintyWindowRatio)->Iterations(3)->Unit(benchmark::kMillisecond);

// The longest wait of a merge while full-store queries run back to back.
void BM_UncertaintyQueryLockHold(benchmark::State& state) {
    runs::UncertaintyManager manager;
    std::vector<double> times(1000);
    for (std::size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i);
    for (std::uint64_t e = 0; e < kEvaluations; ++e) {
        uncertainty::UncertaintyProgress record;
        record.source_values = {static_cast<double>(e)};
        for (int t = 1; t <= kTargets; ++t)
            record.target_updates.push_back({fmt::format("y{}", t), e == 0 ? times : std::vector<double>{},
                                             std::vector<double>(1000, static_cast<double>(e + t))});
        record.completed = e + 1;
        record.total = kEvaluations;
        (void)manager.update_results("w", std::move(record));
    }
    std::vector<double> waits_us;
    std::atomic<std::uint64_t> queries{0};
    double query_seconds = 0.0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            const auto start = Clock::now();
            while (!done.load()) {
                benchmark::DoNotOptimize(manager.get_target_distribution_data("w", "y5"));
                ++queries;
            }
            query_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        });
        for (int i = 0; i < 2000; ++i) {
            const auto start = Clock::now();
            (void)manager.update_results("v", uncertainty::UncertaintyProgress{});
            waits_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done.store(true);
        reader.join();
    }
    std::sort(waits_us.begin(), waits_us.end());
    const double longest_us = waits_us.back();
    const double p99_us = waits_us[waits_us.size() * 99 / 100];
    const double query_ms = 1e3 * query_seconds / static_cast<double>(std::max<std::uint64_t>(queries.load(), 1));
    state.counters["longest_merge_wait_us"] = longest_us;
    state.counters["p99_merge_wait_us"] = p99_us;
    state.counters["query_ms"] = query_ms;
    fmt::print("merge wait beside full-store queries: longest {:.1f} us, 99th percentile {:.1f} us; one query {:.1f} ms\n",
               longest_us, p99_us, query_ms);
}
BENCHMARK(BM_UncertaintyQueryLockHold)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
