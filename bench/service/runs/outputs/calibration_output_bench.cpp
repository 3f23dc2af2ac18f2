// Calibration output files.
//
// Evaluation rows: 100,000 rows of 22 cells (evaluation number, objective,
// 10 objective contributions, 10 optimiser values) written through a
// CalibrationOutputWriter (rows kept, appended to the file 512 at a time),
// against formatting the same rows with the same number style into one text
// in memory. The ratio writer / text is the overhead of keeping and writing
// the rows; the target is at most 1.3.
//
// State rewrite: an entire-period state file of 80 windows of 1,000 rows and
// 20 columns. Each window rewrites the file from its first row on; rows kept
// from earlier windows are neither read nor written again, so the rewrite at
// window 80 costs what the rewrite at window 1 does. The target is a ratio of
// at most 1.2.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/number_text.hpp"
#include "service/runs/outputs/calibration_output.hpp"

namespace {

using arborix::analysis::CalibrationEvaluationReport;
using arborix::runs::CalibrationState;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 100'000;
constexpr std::size_t kObjectives = 10;
constexpr std::size_t kOptimisers = 10;

// A private folder, removed at the end.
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

// Values with the digits of real runs: objectives and parameters that rarely
// have short texts.
std::vector<CalibrationEvaluationReport> reports() {
    std::vector<CalibrationEvaluationReport> list(kRows);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < kRows; ++i) {
        auto& report = list[i];
        report.evaluation_number = i + 1;
        report.objective = 100.0 * next();
        for (std::size_t c = 0; c < kObjectives; ++c) report.contributions.push_back(10.0 * next());
        for (std::size_t v = 0; v < kOptimisers; ++v) report.values.push_back(next() * 5.0 - 1.0);
    }
    return list;
}

std::string format_into_one_text(const std::vector<CalibrationEvaluationReport>& list) {
    std::string text;
    text.reserve(list.size() * 22 * 20);
    for (const auto& report : list) {
        text += std::to_string(report.evaluation_number);
        text += ',';
        text += arborix::utils::format_plain_capped(report.objective);
        for (const double value : report.contributions) {
            text += ',';
            text += arborix::utils::format_plain_capped(value);
        }
        for (const double value : report.values) {
            text += ',';
            text += arborix::utils::format_plain_capped(value);
        }
        text += '\n';
    }
    return text;
}

void BM_EvaluationRows(benchmark::State& state) {
    const auto list = reports();
    BenchFolder folder;
    arborix::workspace::OutputConfig output;
    output.file_path = (folder.path / "cal.csv").string();
    std::vector<std::string> header(2 + kObjectives + kOptimisers, "column (unit)");
    double text_seconds = 0;
    double writer_seconds = 0;
    for (auto _ : state) {
        const auto text_start = Clock::now();
        std::string text = format_into_one_text(list);
        benchmark::DoNotOptimize(text.data());
        const auto text_end = Clock::now();

        arborix::files::StagedFileSet files;
        auto writer = arborix::runs::create_calibration_output(files, output, header, kObjectives, kOptimisers);
        if (!writer) {
            state.SkipWithError(writer.error().c_str());
            return;
        }
        for (const auto& report : list)
            if (!arborix::runs::write_evaluation_line(**writer, report)) state.SkipWithError("write failed");
        if (!arborix::runs::flush_calibration_output(**writer)) state.SkipWithError("flush failed");
        writer->reset();
        if (!files.publish()) state.SkipWithError("publish failed");
        const auto writer_end = Clock::now();

        text_seconds += std::chrono::duration<double>(text_end - text_start).count();
        writer_seconds += std::chrono::duration<double>(writer_end - text_end).count();
        state.SetIterationTime(std::chrono::duration<double>(writer_end - text_end).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["text_ms"] = 1e3 * text_seconds / n;
    state.counters["writer_ms"] = 1e3 * writer_seconds / n;
    state.counters["ratio_writer_over_text"] = writer_seconds / text_seconds;
}
BENCHMARK(BM_EvaluationRows)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr std::size_t kWindowRows = 1000;
constexpr std::size_t kWindows = 80;
constexpr std::size_t kColumns = 20;

std::vector<std::string> state_columns() {
    std::vector<std::string> columns = {"t"};
    for (std::size_t c = 1; c < kColumns; ++c) columns.push_back(fmt::format("component{}", c));
    return columns;
}

// The accumulated state after `windows` touching windows.
CalibrationState accumulated_state(std::size_t windows) {
    CalibrationState state;
    const auto columns = state_columns();
    for (std::size_t c = 0; c < kColumns; ++c) {
        auto& series = state[columns[c]];
        series.reserve(windows * kWindowRows);
        for (std::size_t r = 0; r < windows * kWindowRows; ++r)
            series.push_back(c == 0 ? 0.1 * static_cast<double>(r)
                                    : std::sin(0.001 * static_cast<double>(r * (c + 1))) * 12.75);
    }
    return state;
}

void BM_StateRewrite(benchmark::State& state) {
    BenchFolder folder;
    const auto columns = state_columns();
    // Window 1: the first rewrite of a fresh file.
    const CalibrationState first = accumulated_state(1);
    arborix::files::StagedFileSet files;
    auto early = arborix::runs::create_state_output(files, {}, (folder.path / "early.csv").string(), ',', columns);
    // Window 80: 79 windows written before.
    const CalibrationState last = accumulated_state(kWindows);
    auto late = arborix::runs::create_state_output(files, {}, (folder.path / "late.csv").string(), ',', columns);
    if (!early || !late) {
        state.SkipWithError("create failed");
        return;
    }
    for (std::size_t w = 1; w < kWindows; ++w)
        if (!arborix::runs::rewrite_state_output(*late, last, (w - 1) * kWindowRows)) state.SkipWithError("setup");
    double first_seconds = 0;
    double last_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!arborix::runs::rewrite_state_output(*early, first, 0)) state.SkipWithError("rewrite 1 failed");
        const auto middle = Clock::now();
        if (!arborix::runs::rewrite_state_output(*late, last, (kWindows - 1) * kWindowRows))
            state.SkipWithError("rewrite 80 failed");
        const auto end = Clock::now();
        first_seconds += std::chrono::duration<double>(middle - start).count();
        last_seconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["window1_ms"] = 1e3 * first_seconds / n;
    state.counters["window80_ms"] = 1e3 * last_seconds / n;
    state.counters["ratio_80_over_1"] = last_seconds / first_seconds;
}
BENCHMARK(BM_StateRewrite)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
