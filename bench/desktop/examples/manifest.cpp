// Validating a generated manifest of 1,000 and 10,000 examples (one file each,
// every example in a category and a subcategory, each source folder listed):
// the duplicate and reference checks use hash sets, so the time per example
// stays the same as the catalogue grows (Complexity reports the fit).
#include "desktop/examples/manifest.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/desktop/examples/bench_catalogue.hpp"

namespace {

void BM_ValidateManifest(benchmark::State& state) {
    const arborix::bench::GeneratedCatalogue catalogue(static_cast<std::size_t>(state.range(0)), 1, 64);
    for (auto _ : state) {
        auto load = arborix::examples::load_examples_manifest(catalogue.root());
        if (!load || load->manifest.examples.size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("the generated manifest did not load");
        benchmark::DoNotOptimize(load);
    }
    state.SetComplexityN(state.range(0));
    state.counters["examples_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                          benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ValidateManifest)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
