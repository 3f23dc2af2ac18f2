// Loading the delivered catalogue: twelve generated examples of about 170 KB
// each (a workspace and seven data files), about 2 MB like the delivered
// folder, validated and every file hashed. Target: under 100 ms.
#include <benchmark/benchmark.h>

#include "bench/desktop/examples/bench_catalogue.hpp"
#include "desktop/examples/delivered_catalogue.hpp"

namespace {

constexpr std::size_t kExamples = 12;
constexpr std::size_t kFilesPerExample = 8;
constexpr std::size_t kBytesPerFile = 21'000;

void BM_LoadDeliveredCatalogue(benchmark::State& state) {
    const arborix::bench::GeneratedCatalogue catalogue(kExamples, kFilesPerExample, kBytesPerFile);
    for (auto _ : state) {
        auto loaded = arborix::examples::build_delivered_catalogue(catalogue.root());
        if (!loaded) state.SkipWithError("the generated catalogue did not load");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kExamples * kFilesPerExample * kBytesPerFile));
}
BENCHMARK(BM_LoadDeliveredCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace
