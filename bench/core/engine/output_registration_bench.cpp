// How registering a run's output series scales with their number: a model of
// N derived variables (built once per size, outside the timing), every one of
// them registered for storage, and again every derivative "deriv(x)", from
// 1,000 to 100,000 series. Each iteration forgets the registrations first.
//
// Counter: "ns_per_series", the time of one iteration divided by the series
// it registers; it stays flat across the sizes when registration is linear
// (a registration that compared each new name with the registered ones would
// grow it a hundredfold from the first size to the last). The library's own
// complexity fit ("BigO") is printed below the table.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::Simulation;
using arborix::model::Model;

std::string model_text(std::size_t n) {
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("dervar(x{}, 1)\n", i);
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("deriv(x{0}) = -x{0}\n", i);
    return text;
}

void BM_RegisterSeries(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Model model("registration");
    const auto errors = arborix::model::parse_source(model, model_text(n));
    if (!errors.empty()) return state.SkipWithError(errors.front().message.c_str());
    Simulation simulation(std::move(model));
    std::vector<std::string> names;
    names.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) names.push_back(fmt::format("x{}", i));
    for (std::size_t i = 0; i < n; ++i) names.push_back(fmt::format("deriv(x{})", i));

    for (auto _ : state) {
        arborix::engine::clear_storage_components(simulation.context);
        std::size_t registered = 0;
        for (const std::string& name : names)
            registered += arborix::engine::add_storage_component(simulation.model, simulation.context, name) ? 1 : 0;
        if (registered != names.size()) return state.SkipWithError("a series was not registered");
        benchmark::DoNotOptimize(registered);
    }
    state.counters["ns_per_series"] =
        benchmark::Counter(static_cast<double>(names.size()) / 1e9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(static_cast<benchmark::IterationCount>(names.size()));
}
BENCHMARK(BM_RegisterSeries)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
