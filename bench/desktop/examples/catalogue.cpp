// The delivered catalogue and the Examples page's catalogue on twelve
// generated examples of about 170 KB each (a workspace and seven data files),
// about 2 MB like the delivered folder.
//   BM_LoadDeliveredCatalogue: validated and every file hashed; target under 100 ms.
//   BM_ExamplesCatalogue: one get_examples_catalogue with all twelve installed,
//     every installed file hashed again as the status needs; target under 50 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <optional>

#include "bench/desktop/examples/bench_catalogue.hpp"
#include "desktop/examples/delivered_catalogue.hpp"
#include "desktop/examples/examples_commands.hpp"

namespace {

using arborix::examples::DocumentWindows;
using arborix::examples::ExamplesEnvironment;
using arborix::examples::ExamplesManager;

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
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * kExamples * kFilesPerExample * kBytesPerFile));
}
BENCHMARK(BM_LoadDeliveredCatalogue)->Unit(benchmark::kMillisecond);

class NoWindows final : public DocumentWindows {
  public:
    std::optional<std::string> find_window_showing_file(const std::filesystem::path&) const override {
        return std::nullopt;
    }
};

void BM_ExamplesCatalogue(benchmark::State& state) {
    const arborix::bench::GeneratedCatalogue catalogue(kExamples, kFilesPerExample, kBytesPerFile);
    const std::filesystem::path folder = catalogue.folder() / "Examples";
    ExamplesEnvironment environment;
    environment.delivered_folder = [&] {
        return std::expected<std::filesystem::path, std::string>(catalogue.root());
    };
    environment.config_folder = [&] { return std::optional(catalogue.folder() / "config"); };
    ExamplesManager manager(std::move(environment));
    if (!manager.save_app_settings(folder)) state.SkipWithError("the folder could not be chosen");
    for (std::size_t e = 0; e < kExamples; ++e)
        if (auto installed =
                arborix::examples::install_example(manager, fmt::format("example-{:05}", e), false);
            !installed)
            state.SkipWithError(installed.error().c_str());
    const NoWindows windows;
    for (auto _ : state) {
        auto answer = arborix::examples::examples_catalogue_json(manager, windows);
        if (!answer || answer->find("\"upToDate\"") == std::string::npos) state.SkipWithError("no catalogue");
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * kExamples * kFilesPerExample * kBytesPerFile));
}
BENCHMARK(BM_ExamplesCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace
