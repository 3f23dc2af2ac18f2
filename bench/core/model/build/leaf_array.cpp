// The model build (`parse_source`) of a plant whose leaves are one array of
// a small template, sized by a last line (`model(plant.leaf[N])`), at 10,000
// and 100,000 leaves (each leaf three components): the model the modelling
// commands' listings are measured on. Ten times the leaves must cost about
// ten times the time ("ns_per_leaf" flat).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/core/model/build/plant_text.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"

namespace {

using namespace arborix;

using bench::plant_text;

void BM_LeafArray(benchmark::State& state) {
    const std::string text = plant_text(state.range(0));
    for (auto _ : state) {
        model::Model model("plant");
        const auto errors = model::parse_source(model, text);
        if (!errors.empty()) state.SkipWithError(errors.front().message.c_str());
        benchmark::DoNotOptimize(model);
    }
    state.counters["ns_per_leaf"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LeafArray)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
