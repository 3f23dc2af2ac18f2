// Sensitivity output files.
//
// Samples: the extended FAST samples file of 10 sources x 100,000 runs written
// by write_sensitivity_outputs, against formatting the same numbers (run
// number and source values, same number style) into one text in memory. The
// ratio file / text is the cost of the lookups, the row strings and the file;
// the target is at most 1.3.
//
// Effects: the extended FAST effects files of 20 targets x 365 times with 10
// sources against the same numbers formatted into one text, both kinds of
// files of one output together (target at most 1.3), and the effects files
// with 200 sources against 100 (lookups through hash maps built once per
// target keep the cost linear: target at most 2.2).
//
// Times are the thread's processor time (the machine may be shared); the
// wall-clock ratios are printed beside them. Each file's header is written
// through a temporary file flushed to disk and renamed over the target, a
// fixed cost per file that formatting in memory does not have: it weighs on
// the 20 small effects files, hardly on the large samples file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis/sensitivity_records.hpp"
#include "core/model/build/model_build.hpp"
#include "core/utils/number_text.hpp"
#include "service/runs/outputs/sensitivity_output.hpp"

namespace {

using arborix::sensitivity::SensitivityAnalysis;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRuns = 100'000;
constexpr std::size_t kSampleSources = 10;
constexpr std::size_t kTargets = 20;
constexpr std::size_t kTimes = 365;

struct BenchFolder {
    std::filesystem::path path;
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "arborix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Values with the digits of real results (rarely short texts).
struct Values {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// t, parameters p0 .. p{sources-1}, algebraic targets y0 .. y19.
arborix::model::Model bench_model(std::size_t sources) {
    std::string text = "indepvar(t, d)\n";
    for (std::size_t s = 0; s < sources; ++s) text += fmt::format("param(p{}, 1)\n", s);
    for (std::size_t t = 0; t < kTargets; ++t) text += fmt::format("algvar(y{})\ny{} = 1\n", t, t);
    arborix::model::Model model("bench");
    arborix::model::parse_source(model, text);
    return model;
}

SensitivityAnalysis fast_analysis(std::size_t sources, std::size_t runs, bool effects) {
    SensitivityAnalysis analysis;
    analysis.method = arborix::sensitivity::SensitivityMethod::ExtendedFast;
    Values values;
    for (std::size_t s = 0; s < sources; ++s) {
        analysis.sources.push_back({arborix::types::DataType(arborix::types::DataType::Uniform{0.0, 1.0}),
                                    fmt::format("p{}", s), true});
        analysis.fast_source_names.push_back(fmt::format("p{}", s));
    }
    analysis.fast_samples.resize(runs);
    for (auto& row : analysis.fast_samples)
        for (std::size_t s = 0; s < sources; ++s) row.push_back(values.next() * 3.0 - 1.0);
    for (std::size_t t = 0; t < kTargets && effects; ++t) {
        analysis.targets.push_back({});
        analysis.targets.back().name = fmt::format("y{}", t);
        arborix::sensitivity::FastTargetResult result;
        result.target = fmt::format("y{}", t);
        for (std::size_t i = 0; i < kTimes; ++i) result.times.push_back(static_cast<double>(i) + 0.5);
        for (std::size_t s = 0; s < sources; ++s) {
            auto& series = result.indices[fmt::format("p{}", s)];
            for (std::size_t i = 0; i < kTimes; ++i) {
                series.first_order.push_back(values.next() * 0.5);
                series.total.push_back(values.next());
            }
        }
        analysis.fast_results.push_back(std::move(result));
    }
    return analysis;
}

// The same numbers in the same style, rows ended by line feeds, in memory.
std::string samples_text(const SensitivityAnalysis& analysis) {
    std::string text;
    for (std::size_t k = 0; k < analysis.fast_samples.size(); ++k) {
        text += std::to_string(k + 1);
        for (const double value : analysis.fast_samples[k]) {
            text += ',';
            text += arborix::utils::format_plain(value);
        }
        text += '\n';
    }
    return text;
}

std::string effects_text(const SensitivityAnalysis& analysis) {
    std::string text;
    for (const auto& result : analysis.fast_results)
        for (std::size_t i = 0; i < result.times.size(); ++i) {
            text += arborix::utils::format_plain(result.times[i]);
            for (const auto& [name, series] : result.indices) {
                text += ',';
                text += arborix::utils::format_plain(series.first_order[i]);
                text += ',';
                text += arborix::utils::format_plain(series.total[i]);
            }
            text += '\n';
        }
    return text;
}

arborix::workspace::OutputConfig output_at(const std::filesystem::path& folder, bool effects, bool samples) {
    arborix::workspace::OutputConfig output;
    output.type = "Sensitivity";
    output.enabled = true;
    output.file_path = (folder / "sens.csv").string();
    output.extended_fast_settings = {effects, samples};
    return output;
}

// Processor time of this thread: the machine may be shared, and waiting for
// the disk (the header's flush to disk before its rename) is not work done here.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Processor and wall-clock seconds of one step.
struct Seconds {
    double cpu = 0;
    double wall = 0;
    Seconds& operator+=(const Seconds& other) {
        cpu += other.cpu;
        wall += other.wall;
        return *this;
    }
};

template <class Step>
Seconds measure(Step step) {
    const double cpu = thread_seconds();
    const auto wall = Clock::now();
    step();
    return {thread_seconds() - cpu, std::chrono::duration<double>(Clock::now() - wall).count()};
}

// One call writing the files.
Seconds write_seconds(benchmark::State& state, const arborix::workspace::OutputConfig& output,
                      const arborix::model::Model& model, const SensitivityAnalysis& analysis) {
    return measure([&] {
        if (auto written = arborix::runs::write_sensitivity_outputs(std::vector{output}, model, analysis);
            !written)
            state.SkipWithError(written.error().c_str());
    });
}

template <class Format>
Seconds text_seconds(const SensitivityAnalysis& analysis, Format format) {
    return measure([&] {
        std::string text = format(analysis);
        benchmark::DoNotOptimize(text.data());
    });
}

void report(benchmark::State& state, const Seconds& text, const Seconds& file) {
    const double n = static_cast<double>(state.iterations());
    state.counters["text_cpu_ms"] = 1e3 * text.cpu / n;
    state.counters["file_cpu_ms"] = 1e3 * file.cpu / n;
    state.counters["file_wall_ms"] = 1e3 * file.wall / n;
    state.counters["ratio_cpu_file_over_text"] = file.cpu / text.cpu;
    state.counters["ratio_wall_file_over_text"] = file.wall / text.wall;
}

void BM_FastSamplesFile(benchmark::State& state) {
    BenchFolder folder;
    const auto model = bench_model(kSampleSources);
    const auto analysis = fast_analysis(kSampleSources, kRuns, false);
    const auto output = output_at(folder.path, false, true);
    Seconds text, file;
    for (auto _ : state) {
        text += text_seconds(analysis, samples_text);
        const Seconds seconds = write_seconds(state, output, model, analysis);
        file += seconds;
        state.SetIterationTime(seconds.cpu);
    }
    report(state, text, file);
}
BENCHMARK(BM_FastSamplesFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FastEffectsFiles(benchmark::State& state) {
    BenchFolder folder;
    const auto model = bench_model(kSampleSources);
    const auto analysis = fast_analysis(kSampleSources, 0, true);
    const auto output = output_at(folder.path, true, false);
    Seconds text, file;
    for (auto _ : state) {
        text += text_seconds(analysis, effects_text);
        const Seconds seconds = write_seconds(state, output, model, analysis);
        file += seconds;
        state.SetIterationTime(seconds.cpu);
    }
    report(state, text, file);
}
BENCHMARK(BM_FastEffectsFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both kinds of one output in one call: the samples file and the 20 effects
// files against all their numbers formatted into one text.
void BM_FastSamplesAndEffects(benchmark::State& state) {
    BenchFolder folder;
    const auto model = bench_model(kSampleSources);
    const auto analysis = fast_analysis(kSampleSources, kRuns, true);
    const auto output = output_at(folder.path, true, true);
    Seconds text, file;
    for (auto _ : state) {
        text += text_seconds(analysis,
                             [](const SensitivityAnalysis& a) { return samples_text(a) + effects_text(a); });
        const Seconds seconds = write_seconds(state, output, model, analysis);
        file += seconds;
        state.SetIterationTime(seconds.cpu);
    }
    report(state, text, file);
}
BENCHMARK(BM_FastSamplesAndEffects)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FastEffectsSourceScaling(benchmark::State& state) {
    BenchFolder folder;
    const auto small_model = bench_model(100);
    const auto large_model = bench_model(200);
    const auto small = fast_analysis(100, 0, true);
    const auto large = fast_analysis(200, 0, true);
    const auto output = output_at(folder.path, true, false);
    Seconds small_seconds, large_seconds;
    for (auto _ : state) {
        small_seconds += write_seconds(state, output, small_model, small);
        const Seconds seconds = write_seconds(state, output, large_model, large);
        large_seconds += seconds;
        state.SetIterationTime(seconds.cpu);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["sources100_cpu_ms"] = 1e3 * small_seconds.cpu / n;
    state.counters["sources200_cpu_ms"] = 1e3 * large_seconds.cpu / n;
    state.counters["ratio_cpu_200_over_100"] = large_seconds.cpu / small_seconds.cpu;
    state.counters["ratio_wall_200_over_100"] = large_seconds.wall / small_seconds.wall;
}
BENCHMARK(BM_FastEffectsSourceScaling)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
