// The delivered catalogue and the Examples page's catalogue on twelve
// generated examples of about 170 KB each (a workspace and seven data files),
// about 2 MB like the delivered folder.
//   BM_LoadDeliveredCatalogue: validated and every file hashed; target under 100 ms.
//   BM_ExamplesCatalogue: one get_examples_catalogue with all twelve installed,
//     every installed file hashed again as the status needs; target under 50 ms.
//   BM_DeliveredExamplesCatalogue: the same on the twelve examples that ship,
//     installed in a user's Documents; target under 100 ms on a quiet machine.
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

// Installs every example of `delivered` into `folder` and times one
// catalogue answer a round.
void time_catalogue_answers(benchmark::State& state, const std::filesystem::path& delivered,
                            const std::filesystem::path& config, const std::filesystem::path& folder,
                            std::size_t examples) {
    ExamplesEnvironment environment;
    environment.delivered_folder = [&] {
        return std::expected<std::filesystem::path, std::string>(delivered);
    };
    environment.config_folder = [&] { return std::optional(config); };
    ExamplesManager manager(std::move(environment));
    if (!manager.save_app_settings(folder)) state.SkipWithError("the folder could not be chosen");
    auto catalogue = manager.load_delivered_catalogue();
    if (!catalogue || (*catalogue)->examples.size() != examples)
        state.SkipWithError("the catalogue did not load");
    for (const auto& example : (*catalogue)->examples)
        if (auto installed = arborix::examples::install_example(manager, example.entry.id, false); !installed)
            state.SkipWithError(installed.error().c_str());
    const NoWindows windows;
    for (auto _ : state) {
        auto answer = arborix::examples::examples_catalogue_json(manager, windows);
        if (!answer || answer->find("\"upToDate\"") == std::string::npos) state.SkipWithError("no catalogue");
        benchmark::DoNotOptimize(answer);
    }
}

void BM_ExamplesCatalogue(benchmark::State& state) {
    const arborix::bench::GeneratedCatalogue catalogue(kExamples, kFilesPerExample, kBytesPerFile);
    time_catalogue_answers(state, catalogue.root(), catalogue.folder() / "config",
                           catalogue.folder() / "Examples", kExamples);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * kExamples * kFilesPerExample * kBytesPerFile));
}
BENCHMARK(BM_ExamplesCatalogue)->Unit(benchmark::kMillisecond);

// The examples that ship, installed where a user's are by default (a folder
// six levels down, as Documents/Arborix/Examples in a home folder is).
void BM_DeliveredExamplesCatalogue(benchmark::State& state) {
    const arborix::bench::GeneratedCatalogue scratch(0, 0, 0);  // only its temporary folder
    const std::filesystem::path home = scratch.folder() / "home" / "user";
    time_catalogue_answers(state, std::filesystem::path(ARBORIX_SOURCE_DIR) / "examples" / "arborix-examples",
                           home / ".config" / "arborix", home / "Documents" / "Arborix" / "Examples",
                           kExamples);
}
BENCHMARK(BM_DeliveredExamplesCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace
