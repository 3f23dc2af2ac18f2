// The command-line analysis runs beyond their analysis.
//
// One model of 10 states (eight decay rates as sources, five states as
// targets read at 365 times each) runs as an uncertainty analysis of 1,000
// evaluations and as a Morris screening of 8 sources with r = 10. Each
// iteration times, on the same workspace file, the parts of a run one after
// the other: the opening (workspace, inputs, model build and simulation),
// the section's conversion with the target timelines, the analysis, and the
// output files. The counter ratio_beyond_over_analysis is (opening +
// conversion + writers) / analysis in wall time, and cpu_ratio_beyond_over_
// analysis the same in the thread's processor time (the writers' wall time is
// mostly waiting for fsync of each file, which a loaded disk stretches); the
// target is at most 0.05. The whole run_headless_* call is timed as well
// (whole_ms) for comparison.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/service/runs/bench_process.hpp"
#include "core/analysis/sensitivity_analysis.hpp"
#include "service/runs/preparation/analysis_series.hpp"
#include "service/runs/sensitivity/analysis_settings.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"
#include "service/runs/outputs/sensitivity_output.hpp"
#include "service/runs/outputs/uncertainty_output.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace runs = arborix::runs;

// Builds the model text as it must stand inside a JSON string. The doubled backslash leaves the
// two characters \n in the text, which the JSON parser turns into a line break. A real newline
// here would make the workspace file invalid, because write_workspace inserts this text without
// escaping it.
std::string model_code() {
    std::string code = "indepvar(t)\\n";
    for (int i = 1; i <= 8; ++i) code += fmt::format("param(k{}, {})\\n", i, 0.001 * i);
    for (int i = 1; i <= 10; ++i) code += fmt::format("dervar(y{}, {})\\n", i, 10 * i);
    // Ten states share eight rates, so the index wraps: i = 8 gives (8 - 1) % 8 + 1 = 8, i = 9
    // gives 1 and i = 10 gives 2. Without the wrap, y9 and y10 would refer to k9 and k10, which
    // are not declared.
    for (int i = 1; i <= 10; ++i) {
        const int rate = (i - 1) % 8 + 1;
        // The states form a ring in which each is fed by the one before it. y1 needs its own
        // branch, since i - 1 would name y0; it takes y10 instead.
        code += i == 1 ? fmt::format("deriv(y1) = -k1 * y1 + 0.01 * y10\\n")
                       : fmt::format("deriv(y{0}) = -k{1} * y{0} + 0.01 * y{2}\\n", i, rate, i - 1);
    }
    return code;
}

// The names must match the parameters k1 to k8 of model_code. The ranges run from half to one and
// a half times the default there: k4 has the default 0.004 and is drawn between 0.002 and 0.006.
// The comma goes before an entry and is left out for the first, as JSON allows no trailing comma.
std::string sources() {
    std::string text;
    for (int i = 1; i <= 8; ++i)
        text += fmt::format(R"({}{{"variableName": "k{}", "distributionType": "Uniform", "uniformMinimum": {},
                               "uniformMaximum": {}}})",
                            i == 1 ? "" : ",", i, 0.0005 * i, 0.0015 * i);
    return text;
}

// With the simulation running from 0 to 364, an interval of 1 gives the reading times 0, 1, ...,
// 364, which are the 365 per target. The names must be states of model_code.
std::string targets() {
    std::string text;
    for (int i = 1; i <= 5; ++i)
        text += fmt::format(R"({}{{"variableName": "y{}", "interval": 1}})", i == 1 ? "" : ",", i);
    return text;
}

// The workspace file of one analysis kind ("sensitivity" or "uncertainty").
std::filesystem::path write_workspace(const std::filesystem::path& folder, const std::string& kind) {
    // Any kind other than "uncertainty" gets the Morris section. With 10 trajectories over 8
    // sources that design has 10 * (8 + 1) = 90 evaluations, against 1,000 for the uncertainty
    // analysis.
    const std::string section =
        kind == "uncertainty"
            ? fmt::format(
                  R"({{"simulationNumber": 1000, "sourceComponents": [{}], "targetComponents": [{}]}})",
                  sources(), targets())
            : fmt::format(R"({{"method": "Morris screening", "morrisScreeningSettings": {{"sampleSize": 10,
                              "resolution": 4, "calculateInteractions": false}}, "sourceComponents": [{}],
                              "targetComponents": [{}]}})",
                          sources(), targets());
    const std::string type = kind == "uncertainty" ? "Uncertainty" : "Sensitivity";
    // The raw string needs its json delimiter because the text contains a parenthesis followed by
    // a quote, in "Comma (,)", which would end a plain R"( literal. Doubled braces come out as
    // single ones; the braces inside the inserted section are left alone, since arguments are not
    // parsed as format text. The kind is also the name of the section's member, so it has to equal
    // the member the benchmark's reader asks for.
    const std::string text = fmt::format(
        R"json({{"modelling": {{"modelCode": "{}"}},
             "simulation": {{"solver": "RK4Fixed", "simulationFrom": 0, "simulationTill": 364,
                             "userParameterValues": {{}}, "userDerivedInitialValues": {{}}, "inputVariableAssignments": {{}},
                             "solverSettings": {{"Algebraic": {{"stepSize": 0.25}}, "Euler": {{"stepSize": 0.25}},
                                                 "RK4Fixed": {{"stepSize": 0.25}},
                                                 "RK4Adaptive": {{"accuracy": 1e-6, "maxStepSize": 1}}}}}},
             "datainouts": {{"inputs": [], "outputs": [{{"id": "o", "name": "o", "type": "{}",
                             "filePath": "out/{}.csv", "enabled": true,
                             "formatSettings": {{"delimiter": "Comma (,)"}}}}]}},
             "{}": {}}})json",
        model_code(), type, kind, kind, section);
    // The stream that writes the file is a temporary, closed at the end of its own statement, so
    // its buffer is flushed before the caller gets the path and opens the file.
    const auto path = folder / (kind + ".arbx");
    std::ofstream(path) << text;
    return path;
}

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The calling thread's processor time in seconds.
double thread_cpu() {
    // This clock advances only while the calling thread runs. Waiting for the disk does not count,
    // nor does work done on other threads, so only the difference of two readings on one thread
    // means anything.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Processor seconds of the parts: opening, conversion, analysis, writers.
struct CpuParts {
    // Sums over the iterations, not means; report divides them.
    double opening = 0, conversion = 0, analysis = 0, writers = 0;
};

// Takes sums in seconds over the iterations and must be called after the loop, when
// state.iterations() is the number run. The whole-run time gets its own counter but stays out of
// both ratios.
void report(benchmark::State& state, double opening, double conversion, double analysis, double writers,
            double whole, const CpuParts& cpu) {
    // Counters without flags are printed as they are set, so the means are formed here: 3 s of
    // analysis over 3 iterations gives analysis_ms = 1000.
    const double n = static_cast<double>(state.iterations());
    state.counters["opening_ms"] = 1e3 * opening / n;
    state.counters["conversion_ms"] = 1e3 * conversion / n;
    state.counters["analysis_ms"] = 1e3 * analysis / n;
    state.counters["writers_ms"] = 1e3 * writers / n;
    state.counters["whole_ms"] = 1e3 * whole / n;
    // The sums can be divided directly because n cancels. Opening 0.03 s, conversion 0.006 s and
    // writers 0.024 s beside 3 s of analysis give 0.06 / 3 = 0.02.
    state.counters["ratio_beyond_over_analysis"] = (opening + conversion + writers) / analysis;
    state.counters["cpu_writers_ms"] = 1e3 * cpu.writers / n;
    state.counters["cpu_analysis_ms"] = 1e3 * cpu.analysis / n;
    state.counters["cpu_ratio_beyond_over_analysis"] =
        (cpu.opening + cpu.conversion + cpu.writers) / cpu.analysis;
}

// Discards the console lines, so printing them adds nothing to the measured times.
const runs::ConsoleSink kSilent = [](std::string_view) {};

// Runs the stages of a command-line run by hand, with a clock reading between them. The order is
// fixed by the data: opening fills the section through the reader, the section becomes the
// analysis settings, and the same settings object then passes through the timelines, the analysis
// and the writers.
void BM_HeadlessUncertainty(benchmark::State& state) {
    arborix::bench::TemporaryFolder folder;
    const auto path = write_workspace(folder.path(), "uncertainty");
    runs::HeadlessRunOptions options;
    options.verbosity = runs::RunVerbosity::quiet;
    double opening = 0, conversion = 0, analysis_time = 0, writers = 0, whole = 0;
    CpuParts cpu;
    for (auto _ : state) {
        // Declared before the reader, whose callback captures it by reference, and new in each
        // iteration so that nothing carries over from the one before.
        arborix::workspace::UncertaintyWorkspace section;
        const runs::AnalysisSectionReader reader{
            .member = "uncertainty",
            .missing_text = "missing",
            .unreadable_text = "{}",
            .read = [&](arborix::record::Json value) -> std::expected<void, std::string> {
                // Called back from within the opening, so parsing and validating the section count
                // as opening time, not as conversion.
                auto read = arborix::workspace::uncertainty_workspace_from_json(std::move(value));
                if (!read) return std::unexpected(read.error());
                section = std::move(*read);
                return runs::validate_uncertainty_workspace(section);
            }};
        // The processor clock is read before the wall clock here and after it at the later marks.
        // Neighbouring parts share a mark, so the end of one is the start of the next and no time
        // falls between them.
        const double c0 = thread_cpu();
        const auto t0 = Clock::now();
        auto opened = runs::open_headless_analysis(
            path, options,
            {.run_kind = "uncertainty", .compile_prefix = "cli_unc", .outputs_with_inputs = true}, reader,
            kSilent);
        // Returning at once is required: opened holds no value to go on with, and a skipped
        // benchmark must leave its loop. No counters are set then.
        if (!opened) return state.SkipWithError(opened.error().c_str());
        const auto t1 = Clock::now();
        const double c1 = thread_cpu();
        auto analysis = runs::uncertainty_workspace_settings(section);
        if (!runs::resolve_uncertainty_target_timelines(analysis, opened->inputs, opened->simulation.model))
            return state.SkipWithError("timelines");
        const auto t2 = Clock::now();
        const double c2 = thread_cpu();
        if (!arborix::uncertainty::run_uncertainty_analysis(analysis, opened->simulation))
            return state.SkipWithError("analysis");
        const auto t3 = Clock::now();
        const double c3 = thread_cpu();
        if (!runs::write_uncertainty_outputs(opened->simulation.model, opened->outputs, analysis))
            return state.SkipWithError("writers");
        const auto t4 = Clock::now();
        const double c4 = thread_cpu();
        // Repeats the run from the start through the public entry point, on the same file and
        // options. It comes after the last processor reading, so only its wall time is kept.
        if (!runs::run_headless_uncertainty(path, options, kSilent)) return state.SkipWithError("whole run");
        const auto t5 = Clock::now();
        cpu.opening += c1 - c0;
        cpu.conversion += c2 - c1;
        cpu.analysis += c3 - c2;
        cpu.writers += c4 - c3;
        opening += seconds(t0, t1);
        conversion += seconds(t1, t2);
        analysis_time += seconds(t2, t3);
        writers += seconds(t3, t4);
        whole += seconds(t4, t5);
        // Reports the four parts only; the whole run between t4 and t5 is left out. Parts of 10,
        // 2, 1000 and 8 ms give an iteration time of 1020 ms.
        state.SetIterationTime(seconds(t0, t4));
    }
    report(state, opening, conversion, analysis_time, writers, whole, cpu);
}
// UseManualTime makes the library use the value from SetIterationTime instead of its own clock,
// which would include the whole run and the setup of the reader.
BENCHMARK(BM_HeadlessUncertainty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Follows the same stages and marks as BM_HeadlessUncertainty, so a change to what one of them
// times belongs in both if their ratios are to stay comparable. With 90 evaluations instead of
// 1,000, the same time spent outside the analysis weighs more in the ratio.
void BM_HeadlessMorris(benchmark::State& state) {
    arborix::bench::TemporaryFolder folder;
    const auto path = write_workspace(folder.path(), "sensitivity");
    runs::HeadlessRunOptions options;
    options.verbosity = runs::RunVerbosity::quiet;
    double opening = 0, conversion = 0, analysis_time = 0, writers = 0, whole = 0;
    CpuParts cpu;
    for (auto _ : state) {
        arborix::workspace::SensitivityWorkspace section;
        const runs::AnalysisSectionReader reader{
            .member = "sensitivity",
            .missing_text = "missing",
            .unreadable_text = "{}",
            .read = [&](arborix::record::Json value) -> std::expected<void, std::string> {
                auto read = arborix::workspace::sensitivity_workspace_from_json(std::move(value));
                if (!read) return std::unexpected(read.error());
                section = std::move(*read);
                // A validation error is returned through the same path as a parse error and ends
                // the opening.
                return runs::validate_sensitivity_workspace(section);
            }};
        const double c0 = thread_cpu();
        const auto t0 = Clock::now();
        auto opened = runs::open_headless_analysis(
            path, options,
            {.run_kind = "sensitivity", .compile_prefix = "cli_sens", .outputs_with_inputs = true}, reader,
            kSilent);
        if (!opened) return state.SkipWithError(opened.error().c_str());
        const auto t1 = Clock::now();
        const double c1 = thread_cpu();
        auto analysis = runs::sensitivity_workspace_settings(section);
        if (!runs::resolve_sensitivity_target_timelines(analysis, opened->inputs, opened->simulation.model))
            return state.SkipWithError("timelines");
        const auto t2 = Clock::now();
        const double c2 = thread_cpu();
        if (!arborix::sensitivity::run_sensitivity_analysis(analysis, opened->simulation))
            return state.SkipWithError("analysis");
        const auto t3 = Clock::now();
        const double c3 = thread_cpu();
        // The outputs come before the model here, the reverse of write_uncertainty_outputs.
        if (!runs::write_sensitivity_outputs(opened->outputs, opened->simulation.model, analysis))
            return state.SkipWithError("writers");
        const auto t4 = Clock::now();
        const double c4 = thread_cpu();
        if (!runs::run_headless_sensitivity(path, options, kSilent)) return state.SkipWithError("whole run");
        const auto t5 = Clock::now();
        cpu.opening += c1 - c0;
        cpu.conversion += c2 - c1;
        cpu.analysis += c3 - c2;
        cpu.writers += c4 - c3;
        opening += seconds(t0, t1);
        conversion += seconds(t1, t2);
        analysis_time += seconds(t2, t3);
        writers += seconds(t3, t4);
        whole += seconds(t4, t5);
        // As in the uncertainty benchmark, the time stops at t4, before the whole run.
        state.SetIterationTime(seconds(t0, t4));
    }
    // The sums cover five iterations here, and report takes that count from the state.
    report(state, opening, conversion, analysis_time, writers, whole, cpu);
}
BENCHMARK(BM_HeadlessMorris)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
