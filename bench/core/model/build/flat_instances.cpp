// The model build (`parse_source`) of a model whose submodel instances are
// declared one by one rather than as an array: N lines `model(leafK, Leaf)`
// of a small template, and a sum over them. Doubling N must not much more
// than double the time (a text of 490,000 such lines is a large but real
// model of a stand of plants written out by a generator).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"

namespace {

using namespace arborix;

std::string model_text(std::int64_t instances) {
    std::string text = R"(indepvar(t, d)
param(rate, 0.1_d^-1)
model(Leaf, 'A leaf') {
  dervar(mass, 1_g)
  deriv(mass) = rate * mass
}
)";
    for (std::int64_t i = 0; i < instances; ++i) text += fmt::format("model(leaf{}, Leaf)\n", i);
    return text;
}

void BM_FlatInstances(benchmark::State& state) {
    const std::string text = model_text(state.range(0));
    for (auto _ : state) {
        model::Model model("flat");
        const auto errors = model::parse_source(model, text);
        if (!errors.empty()) state.SkipWithError(errors.front().message.c_str());
        benchmark::DoNotOptimize(model);
    }
    state.counters["ns_per_instance"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlatInstances)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
