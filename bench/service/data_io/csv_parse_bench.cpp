// Reading a data logger's export: a date-time column ("2024-03-01 00:00:00")
// and nine measurement columns, about 100 bytes a row; 1e6 rows make the
// 100 MB file of the target. Parsing is measured alone and together with
// writing the JSON answer (streamed from the record, no JSON tree), at
// 1e4, 1e5 and 1e6 rows to show that the cost grows linearly. At 1e6 rows the
// first touch of the ~90 MB of fresh column memory weighs in; run with
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4294967296:glibc.malloc.trim_threshold=4294967296
// to keep freed memory in the process and see the parse alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "bench/service/data_io/logger_file.hpp"
#include "service/data_io/csv_parse.hpp"
#include "service/record/record.hpp"

namespace {

using arborix::bench::logger_format;
using arborix::bench::logger_text;
using arborix::bench::logger_time;
using arborix::data_io::parse_csv_input;

void BM_ParseLogger(benchmark::State& state) {
    const std::string text = logger_text(state.range(0));
    const auto format = logger_format();
    const auto time = logger_time();
    for (auto _ : state) {
        auto result = parse_csv_input(text, format, time);
        if (!result || result->row_count != static_cast<std::uint64_t>(state.range(0)))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseLogger)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ParseLoggerAndWriteJson(benchmark::State& state) {
    const std::string text = logger_text(state.range(0));
    const auto format = logger_format();
    const auto time = logger_time();
    std::size_t json_size = 0;
    for (auto _ : state) {
        auto result = parse_csv_input(text, format, time);
        if (!result) state.SkipWithError("parse failed");
        const std::string json = arborix::record::write_json(*result);
        json_size = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
    state.counters["json_MB"] = static_cast<double>(json_size) / 1e6;
}
BENCHMARK(BM_ParseLoggerAndWriteJson)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
