// Answering a page's request for a 600 KB script module from the asset store:
// the perfect-hash lookup plus the brotli decompression of the value, done on
// every request (the store keeps no cache). Beside it, for scale, the lookup
// alone and reading the same 600 KB from a file in the page cache (what
// serving the front end from disk would cost at best). Report the medians.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/desktop/context/module_text.hpp"
#include "desktop/context/asset_store.hpp"
#include "tools/asset_pack/pack.hpp"

namespace {

using arborix::context::AssetStore;

constexpr std::size_t kModuleSize = 600 * 1024;

// A store like the front end's: the large module among a few hundred small
// files (pages, modules, icons).
struct Fixture {
    std::string module = arborix::bench::module_text(kModuleSize, 1);
    std::string pack;
    std::filesystem::path file;

    Fixture() {
        std::vector<arborix::asset_pack::AssetFile> files = {{"/vendor/three/three.module.js", module}};
        for (int i = 0; i < 250; ++i)
            files.push_back({"/documentation/page_" + std::to_string(i) + ".html",
                             arborix::bench::module_text(2000 + 37 * i, 100 + i)});
        auto packed = arborix::asset_pack::build_pack(std::move(files), std::nullopt, 4);
        if (!packed) throw std::runtime_error(packed.error());
        pack = std::move(*packed);
        file = std::filesystem::temp_directory_path() / ("arborix-bench-module-" + std::to_string(::getpid()) + ".js");
        std::ofstream(file, std::ios::binary) << module;
    }
    ~Fixture() { std::filesystem::remove(file); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const AssetStore& store() {
    static const AssetStore s = *AssetStore::from_pack(std::as_bytes(std::span(fixture().pack)));
    return s;
}

void BM_ResolveModule(benchmark::State& state) {
    for (auto _ : state) {
        auto response = store().resolve_request("/vendor/three/three.module.js");
        if (!response || response->body.size() != kModuleSize) state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModuleSize));
}
BENCHMARK(BM_ResolveModule)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_LookupOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(store().contains("/vendor/three/three.module.js"));
}
BENCHMARK(BM_LookupOnly)->Unit(benchmark::kNanosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ReadModuleFromFile(benchmark::State& state) {
    const auto path = fixture().file;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(kModuleSize, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (in.gcount() != static_cast<std::streamsize>(kModuleSize)) state.SkipWithError("short read");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModuleSize));
}
BENCHMARK(BM_ReadModuleFromFile)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
