// get_model_scene_module_sources with six texts of the size of the front
// end's 3D viewer modules (2,358,000 bytes in all, with quotes, backslashes and
// line ends to escape). The answer is escaped once per process; a later call
// should cost at most twice a plain copy of the answer. "ratio" is a later
// call's time divided by the time of copying the answer's text once (each
// measured in the same round); the
// first call (escaping included) is reported as "first_call_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "service/command/fake_platform.hpp"
#include "service/modelling/scene/scene_commands.hpp"
#include "service/record/json_parse.hpp"

namespace {

using namespace arborix;

// A module-like text of about `bytes` bytes.
std::string module_text(std::size_t bytes) {
    const std::string line = "  const path = \"a\\\\b\"; // x < y && y > z\r\n";
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) text += line;
    text.resize(bytes);
    return text;
}

void BM_ModuleSources(benchmark::State& state) {
    command::FakePlatform platform;
    const std::size_t sizes[] = {164'674, 17'630, 1'462'228, 621'364, 40'676, 51'428};
    std::size_t i = 0;
    for (const auto& source : modelling::scene::kModuleSources)
        platform.assets[std::string(source.asset_path)] = module_text(sizes[i++]);

    command::CommandTable table;
    modelling::scene::register_commands(table);
    command::StateRegistry states;
    command::CommandContext context{"w", states, platform};

    // The library runs this function more than once; only the process's
    // first call escapes the texts.
    static double first_ms = 0.0;
    const auto start = std::chrono::steady_clock::now();
    const auto first = table.invoke("get_model_scene_module_sources", context, record::Json::object());
    if (first_ms == 0.0)
        first_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!first) {
        state.SkipWithError(first.error().c_str());
        return;
    }

    // Each round: one call, then a plain copy of the answer's text, so both
    // meet the same allocator and cache state.
    double call_seconds = 0.0;
    double copy_seconds = 0.0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto answer = table.invoke("get_model_scene_module_sources", context, record::Json::object());
        benchmark::DoNotOptimize(answer->data());
        const auto t1 = std::chrono::steady_clock::now();
        std::string copy = *answer;
        benchmark::DoNotOptimize(copy.data());
        const auto t2 = std::chrono::steady_clock::now();
        call_seconds += std::chrono::duration<double>(t1 - t0).count();
        copy_seconds += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    state.counters["answer_bytes"] = static_cast<double>(first->size());
    state.counters["first_call_ms"] = first_ms;
    state.counters["call_ms"] = call_seconds * 1e3 / static_cast<double>(calls);
    state.counters["copy_ms"] = copy_seconds * 1e3 / static_cast<double>(calls);
    state.counters["ratio"] = call_seconds / copy_seconds;
}
BENCHMARK(BM_ModuleSources)->Unit(benchmark::kMillisecond);

}  // namespace
