// parse_csv_input_rust on the 100 MB logger file against parse_csv_input alone
// on the same text, in one benchmark so that both run on the same input under
// the same conditions. The command's cost is decoding its arguments (the text
// is moved out of them, not copied), the parse, and writing the answer, which
// is streamed from the parse result without a JSON tree. Building the argument
// object (a copy of the text) is not counted. Counters: the mean thread CPU
// time of each in milliseconds and "ratio" = command / parse; "write_ms" is
// writing the parse result as JSON alone, the part of the command beyond the
// parse.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/service/data_io/logger_file.hpp"
#include "service/command/fake_platform.hpp"
#include "service/data_io/csv_parse.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/record/record.hpp"

namespace {

using namespace arborix;
// The CPU time of this thread: on a shared machine, wall time also counts the
// time other programs hold the processor.
struct Clock {
    static double now() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    }
};
double milliseconds(double d) { return d; }

void BM_ParseCommandAgainstParse(benchmark::State& state) {
    const std::string text = bench::logger_text(state.range(0));
    const auto format = bench::logger_format();
    const auto time = bench::logger_time();
    record::Json settings = record::Json::object();
    settings["formatSettings"] = record::Json::parse(record::write_json(format));
    settings["timeSettings"] = record::Json::parse(record::write_json(time));

    command::CommandTable table;
    data_io::register_commands(table);
    command::StateRegistry states;
    command::FakePlatform platform;
    command::CommandContext context{"main", states, platform};

    double parse_total = 0;
    double command_total = 0;
    double write_total = 0;
    std::size_t answer_bytes = 0;
    for (auto _ : state) {
        const auto parse_start = Clock::now();
        auto result = data_io::parse_csv_input(text, format, time);
        const auto parse_end = Clock::now();
        if (!result) state.SkipWithError("parse failed");
        const auto write_start = Clock::now();
        std::string written = record::write_json(*result);
        const auto write_end = Clock::now();
        benchmark::DoNotOptimize(written);
        written = {};
        result = {};
        write_total += milliseconds(write_end - write_start);

        state.PauseTiming();
        record::Json arguments = settings;
        arguments["content"] = text;
        state.ResumeTiming();
        const auto command_start = Clock::now();
        auto answer = table.invoke("parse_csv_input_rust", context, std::move(arguments));
        const auto command_end = Clock::now();
        if (!answer) state.SkipWithError("command failed");
        answer_bytes = answer ? answer->size() : 0;
        benchmark::DoNotOptimize(answer);

        parse_total += milliseconds(parse_end - parse_start);
        command_total += milliseconds(command_end - command_start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parse_ms"] = parse_total / n;
    state.counters["command_ms"] = command_total / n;
    state.counters["write_ms"] = write_total / n;
    state.counters["ratio"] = command_total / parse_total;
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["answer_MB"] = static_cast<double>(answer_bytes) / 1e6;
}
BENCHMARK(BM_ParseCommandAgainstParse)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
