// Window calibration runs: 20,000 evaluations of an algebraic model
// (y = b1 (1 - exp(-b2 t)), 1,000 steps, 20 observations) through the
// calibration objective, once bare (no evaluation callback, no emit check)
// and once as a window run drives it: the evaluation callback writing one
// evaluation row per evaluation, tracking the best and pushing into the
// evaluation stream, the stream's emit check deciding when the series are
// gathered, and the events going to a recording port. Both runs evaluate the
// same values in the same order on the same input, in one program.
//
// Three alternating rounds of each; the fastest of each side counts, in
// processor time of the run's thread (the machine may be shared); the event
// allowances use the wall time of that round, as the stream's clock does.
// Printed: the two times and the ratio window / bare (target at most 1.05),
// the number of events and of series sent against their allowances (one
// event per 50 ms and one series per 100 ms of run time, besides the forced
// ones: the final flush, and a series for every new best evaluation).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis/calibration_objective.hpp"
#include "service/runs/calibration/calibration_run.hpp"
#include "service/runs/preparation/run_preparation.hpp"
#include "service/runs/simulation/simulation_events.hpp"

namespace {

using namespace arborix;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kEvaluations = 20'000;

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

std::shared_ptr<analysis::CalibrationObjective> objective() {
    runs::RunPreparationRequest request;
    request.model_name = "bench";
    request.model_code = "indepvar(t)\nparam(b1, 500)\nparam(b2, 0.0001)\nalgvar(y)\ny = b1 * (1 - exp(-b2 * t))\n";
    request.workspace.solver = "Algebraic";
    request.workspace.solver_settings.algebraic.step_size = 0.1;
    request.workspace.simulation_from = 0;
    request.workspace.simulation_till = 100;
    auto simulation = runs::prepare_workspace_for_run(std::move(request), [](std::string_view) {});
    if (!simulation) throw std::runtime_error(simulation.error());
    auto out = std::make_shared<analysis::CalibrationObjective>();
    out->simulation.emplace(std::move(*simulation));
    std::vector<double> times;
    std::vector<double> values;
    for (int i = 1; i <= 20; ++i) {
        times.push_back(5.0 * i);
        values.push_back(240.0 * (1 - std::exp(-0.00055 * 5.0 * i)));
    }
    out->objective_variables.emplace_back("y", times, values, 1.0);
    out->print_evaluations = false;
    std::vector<optimiser::CalibrationOptimiserVariable> variables;
    variables.emplace_back("b1", 500.0, 0.0, 1000.0);
    variables.emplace_back("b2", 0.0001, 0.0, 0.01);
    out->prepare(std::move(variables), kEvaluations);
    return out;
}

// Processor time of this thread: the machine may be shared, and the run's
// evaluations, callbacks and events all happen on the calling thread.
double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The same pseudo-random points for both runs.
struct Times {
    double processor = 0.0;
    double wall = 0.0;
};

Times evaluate_all(analysis::CalibrationObjective& target) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const double started = thread_seconds();
    const auto wall_started = Clock::now();
    for (std::uint64_t i = 1; i <= kEvaluations; ++i) {
        optimiser::OptimiserEvaluation evaluation;
        evaluation.number = i;
        evaluation.values = {100.0 + 300.0 * next(), 0.0001 + 0.001 * next()};
        if (!target.evaluate(evaluation)) throw std::runtime_error("evaluation failed");
    }
    return {.processor = thread_seconds() - started,
            .wall = std::chrono::duration<double>(Clock::now() - wall_started).count()};
}

struct WindowRound {
    double seconds = 0.0;
    double wall = 0.0;
    std::uint64_t events = 0;
    std::uint64_t full_batches = 0;
    std::uint64_t series = 0;
    std::uint64_t new_bests = 0;
};

WindowRound window_round() {
    BenchFolder folder;
    auto port = std::make_shared<runs::RecordingEventPort>();
    auto run = std::make_shared<runs::CalibrationRunShared>();
    run->output = runs::RunOutput::window(port, "document-bench", [](std::string_view) {});
    run->calibrations = runs::CalibrationManager{};
    workspace::OutputConfig output;
    output.id = "calibration-1";
    output.type = "Calibration";
    output.file_path = (folder.path / "evaluations.csv").string();
    const std::vector<std::string> header = {"Evaluation", "Objective", "Objective (y)", "b1", "b2"};
    auto writer = runs::create_calibration_output(*run->files, output, header, 1, 2);
    if (!writer) throw std::runtime_error(writer.error());
    run->main_writers.push_back(std::move(*writer));
    auto window = objective();
    // Created right before the evaluations, as the run thread does.
    run->stream.emplace(port, run->output.window_label(), *run->calibrations);
    window->evaluation_callback = runs::calibration_evaluation_callback(run);
    window->series_predicate = runs::stream_emit_check(*run->stream);
    WindowRound round;
    const Times times = evaluate_all(*window);
    round.seconds = times.processor;
    round.wall = times.wall;
    run->stream->finish();
    (void)runs::flush_calibration_output(*run->main_writers.front());
    for (const auto& event : port->events()) {
        ++round.events;
        if (event.payload["evaluations"].size() == 500) ++round.full_batches;
        if (!event.payload["series"].is_null()) ++round.series;
        for (const auto& entry : event.payload["evaluations"])
            if (entry["bestEvaluationNumber"] == entry["evaluationNumber"]) ++round.new_bests;
    }
    return round;
}

void BM_WindowCalibrationEvaluations(benchmark::State& state) {
    for (auto _ : state) {
        // Alternating rounds; the fastest of each side is compared.
        double bare_seconds = 1e300;
        WindowRound best;
        best.seconds = 1e300;
        for (int round = 0; round < 3; ++round) {
            auto bare = objective();
            bare_seconds = std::min(bare_seconds, evaluate_all(*bare).processor);
            WindowRound window = window_round();
            if (window.seconds < best.seconds) best = window;
        }
        // Time-driven events: at most one per 50 ms; besides them the events
        // of 500 entries and the final flush.
        const double event_allowance = std::floor(best.wall / 0.05) + static_cast<double>(best.full_batches) + 1;
        // Series: at most one per 100 ms (the first at once) besides the
        // forced ones of new best evaluations.
        const double series_allowance = std::floor(best.wall / 0.1) + 1 + static_cast<double>(best.new_bests);
        state.SetIterationTime(best.seconds);
        state.counters["bare_s"] = bare_seconds;
        state.counters["window_s"] = best.seconds;
        state.counters["ratio_window_bare"] = best.seconds / bare_seconds;
        state.counters["events"] = static_cast<double>(best.events);
        state.counters["event_allowance"] = event_allowance;
        state.counters["series"] = static_cast<double>(best.series);
        state.counters["series_allowance"] = series_allowance;
        fmt::print(
            "bare {:.3f}s, window {:.3f}s, ratio window/bare {:.4f}; events {} (allowed {}, {} of 500 entries), "
            "series {} (allowed {}, {} new bests)\n",
            bare_seconds, best.seconds, best.seconds / bare_seconds, best.events, event_allowance, best.full_batches,
            best.series, series_allowance, best.new_bests);
    }
}
BENCHMARK(BM_WindowCalibrationEvaluations)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
