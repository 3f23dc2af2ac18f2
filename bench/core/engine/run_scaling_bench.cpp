// How a simulation run scales with the model: a generated model of N states
// (decay chains of ten with quadratic and coupling terms, the model of
// compiled_model_bench at other sizes), from 1,000 to 100,000 states, built
// from text and run interpreted with the fixed-step RK4 solver over 10 steps
// (40 evaluations), every state recorded at every step.
//
// Counters: "ns_per_state_eval", the run's time divided by states and
// evaluations (it should stay flat across the sizes: the run is linear when
// it does); "bytes_per_state", the heap the built model and its run hold,
// divided by the states; "build_s", the build from text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::RK4FixedSolver;
using arborix::engine::Simulation;
using arborix::model::Model;

constexpr std::size_t chain_length = 10;
constexpr double step = 0.01;
constexpr double till = 0.1;  // 10 steps
constexpr double evaluations = 4.0 * 10.0;

std::string model_text(std::size_t n) {
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < n; ++i)
        text += fmt::format("dervar(x{}, {})\n", i, i % chain_length == 0 ? 1.0 : 0.1);
    for (std::size_t i = 0; i < n; ++i) {
        std::string line = fmt::format("deriv(x{0}) = -{1} * x{0}", i, 0.1 + 0.01 * static_cast<double>(i % 100));
        if (i % chain_length != 0) line += fmt::format(" + 0.5 * x{}", i - 1);
        line += fmt::format(" - 0.01 * x{0} * x{0} + 0.001 * x{1} / (1 + x{0} * x{0})\n", i, (i + 37) % n);
        text += line;
    }
    return text;
}

// Bytes the allocator has handed out and not taken back, the large blocks it
// maps on their own (a large model's arrays and program) included.
std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_RunScaling(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string text = model_text(n);
    const std::size_t before = heap_in_use();

    const auto start = std::chrono::steady_clock::now();
    Model model("scaling");
    const auto errors = arborix::model::parse_source(model, text);
    const double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!errors.empty()) return state.SkipWithError(errors.front().message.c_str());
    Simulation simulation(std::move(model));
    for (std::size_t i = 0; i < n; ++i)
        arborix::engine::add_storage_component(simulation.model, simulation.context, fmt::format("x{}", i));
    simulation.solver = std::make_unique<RK4FixedSolver>(step);
    if (!simulation.run(0.0, till)) return state.SkipWithError("run failed");
    const std::size_t held = heap_in_use() - before;

    for (auto _ : state) {
        if (!simulation.run(0.0, till)) return state.SkipWithError("run failed");
    }
    state.counters["ns_per_state_eval"] = benchmark::Counter(
        static_cast<double>(n) * evaluations / 1e9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_state"] = static_cast<double>(held) / static_cast<double>(n);
    state.counters["build_s"] = build;
}
BENCHMARK(BM_RunScaling)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
