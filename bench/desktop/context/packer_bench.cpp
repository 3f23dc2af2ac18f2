// The packer's time when the front end changed little: a warm cache means
// every value is read back and checked (decompressed and compared) instead of
// compressed at quality 11. Measured on a synthetic front end of 3 MB (one
// 600 KB module, 300 small files), warm and cold (a fresh cache each time:
// everything compressed), and on the real ui/ with a warm cache when it has
// files. Report the medians and the warm/cold ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/desktop/context/module_text.hpp"
#include "tools/asset_pack/pack.hpp"

namespace {

namespace fs = std::filesystem;
using arborix::asset_pack::pack_folder;
using arborix::asset_pack::PackOptions;

struct Tree {
    fs::path root = fs::temp_directory_path() / ("arborix-bench-pack-" + std::to_string(::getpid()));

    Tree() {
        write("ui/vendor/three/three.module.js", arborix::bench::module_text(600 * 1024, 1));
        for (int i = 0; i < 300; ++i)
            write("ui/documentation/page_" + std::to_string(i) + ".html",
                  arborix::bench::module_text(2000 + 1500 * (i % 13), 100 + i));
    }
    ~Tree() { fs::remove_all(root); }
    void write(const std::string& relative, const std::string& bytes) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

void pack_or_fail(benchmark::State& state, const PackOptions& options) {
    const auto summary = pack_folder(options);
    if (!summary) state.SkipWithError(summary.error().c_str());
}

void BM_PackWarmCache(benchmark::State& state) {
    const PackOptions options{tree().root / "ui", tree().root / "ui.pack", tree().root / "warm-cache", 4};
    pack_or_fail(state, options);  // warms the cache
    for (auto _ : state) pack_or_fail(state, options);
}
BENCHMARK(BM_PackWarmCache)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PackColdCache(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tree().root / "cold-cache");
        state.ResumeTiming();
        pack_or_fail(state, {tree().root / "ui", tree().root / "ui.pack", tree().root / "cold-cache", 4});
    }
}
BENCHMARK(BM_PackColdCache)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_PackRealFrontEndWarmCache(benchmark::State& state) {
    const fs::path ui = fs::path(ARBORIX_SOURCE_DIR) / "ui";
    if (!fs::exists(ui) || fs::is_empty(ui)) {
        state.SkipWithError("ui/ has no files yet");
        return;
    }
    const PackOptions options{ui, tree().root / "real.pack", tree().root / "real-cache", 4};
    pack_or_fail(state, options);
    for (auto _ : state) pack_or_fail(state, options);
}
BENCHMARK(BM_PackRealFrontEndWarmCache)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
