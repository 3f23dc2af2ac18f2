// A whole uncertainty run of a window on every core against the same run on
// one analysis worker: 1,000 evaluations of a 50-state model (five decay
// chains with quadratic and coupling terms, ten decay rates as sources), 400
// simulated days with RK4 steps of 0.01, four targets read daily (401 times
// each), the results merged into the window's store as the run goes, and the
// uncertainty output files written. Timed as a window runs it: the model
// prepared from its text, the analysis, the files.
//
// UncertaintyOnEveryCore runs the same run in two child processes of this
// program, one with ARBORIX_ANALYSIS_WORKERS=1 and one with 8, one after the
// other, and reports:
//   wall_1_s, wall_8_s   the run's wall time on 1 and 8 workers (one worker
//                       runs the design points on the run's own thread);
//   speedup             wall_1_s / wall_8_s (the target is at least 6.5);
//   cpu_1_s, cpu_8_s     processor time of the child over the run;
//   cores_busy_8        cpu_8_s / wall_8_s: how many cores the run kept busy;
//   workers_busy_8      the share of the 8 analysis workers' wall time (the
//                       pool's 7 threads and the run's own thread, which is the
//                       last worker of its batches) they ran,
//   workers_ready_8     ... they were ready to run but waited for a processor
//                       (what the machine's other work takes),
//   workers_blocked_8   ... and the rest: blocked, waiting for work or a lock
//                       (the preparation and the files, which run on the
//                       run's own thread, are in it too);
//   load                the machine's one-minute load average at the start.
// Both children write the same files, byte for byte (`identical` is 1).
//
// MorrisOnEveryCore and FastOnEveryCore do the same with whole sensitivity
// runs of the same window and model over 40 simulated days (some ten seconds
// on one worker): a Morris screening of 10 samples with interactions (1,000
// evaluations; its samples, effects and ranking written) and an extended FAST
// of the ten sources (frequency 16, interference factor 4, one repetition:
// 1,290 evaluations; its effects and samples written).
//
// UncertaintyCeiling is the check of what the machine gives: the one-worker
// run alone, then eight one-worker runs side by side (eight processes that
// share nothing), and `ceiling_speedup` = wall_1_s x the sum of the eight
// runs' speeds (runs per second): what 8 workers would reach if they slowed
// each other no more than independent processes do.
//
// For a profiler: ARBORIX_BENCH_UNCERTAINTY_DAYS shortens the run (e.g. 40),
// and ARBORIX_ANALYSIS_WORKERS with ARBORIX_BENCH_UNCERTAINTY_REPORT (the
// figures' file) set and --benchmark_filter=^UncertaintyRunChild/ runs one
// child by hand (ARBORIX_BENCH_ANALYSIS=morris or efast: a sensitivity run).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/core/analysis/sensitivity/decay_chain_model.hpp"
#include "bench/service/runs/bench_process.hpp"
#include "core/utils/random.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"
#include "service/tasks/worker_pool.hpp"

namespace arborix::runs {
namespace {

constexpr std::size_t source_count = 10;
constexpr std::uint64_t evaluations = 1000;
constexpr double run_days = 400.0;
constexpr double sensitivity_run_days = 40.0;
constexpr double step = 0.01;
constexpr const char* kWindow = "bench";
constexpr const char* kChildReport = "ARBORIX_BENCH_UNCERTAINTY_REPORT";
// Which analysis a child runs: "uncertainty" (also when unset), "morris" or "efast".
constexpr const char* kChildAnalysis = "ARBORIX_BENCH_ANALYSIS";
constexpr std::uint64_t morris_samples = 10;

workspace::UncertaintyWorkspace section() {
    workspace::UncertaintyWorkspace section;
    section.simulation_number = evaluations;
    for (std::size_t i = 0; i < source_count; ++i) {
        workspace::UncertaintySourceComponent source;
        source.variable_name = fmt::format("k{}", i);
        source.uniform_minimum = 0.5 * bench::decay_rate(i);
        source.uniform_maximum = 1.5 * bench::decay_rate(i);
        section.source_components.push_back(source);
    }
    for (const int i : {0, 9, 25, 49})
        section.target_components.push_back({.variable_name = fmt::format("x{}", i), .interval = 1.0});
    return section;
}

workspace::SensitivityWorkspace sensitivity_section(std::string_view analysis) {
    workspace::SensitivityWorkspace section;
    section.method =
        analysis == "morris" ? workspace::morris_screening_method : workspace::extended_fast_method;
    section.morris_screening_settings = {
        .sample_size = morris_samples, .resolution = 4, .calculate_interactions = true};
    section.extended_fast_settings = {.repetition_number = 1, .frequency = 16, .interference_factor = 4};
    for (std::size_t i = 0; i < source_count; ++i) {
        workspace::SensitivitySourceComponent source;
        source.variable_name = fmt::format("k{}", i);
        source.uniform_minimum = 0.5 * bench::decay_rate(i);
        source.uniform_maximum = 1.5 * bench::decay_rate(i);
        section.source_components.push_back(source);
    }
    for (const int i : {0, 9, 25, 49}) {
        workspace::SensitivityTargetComponent target;
        target.variable_name = fmt::format("x{}", i);
        target.interval = 1.0;
        section.target_components.push_back(target);
    }
    return section;
}

std::string child_analysis() {
    const char* text = std::getenv(kChildAnalysis);
    return text != nullptr ? text : "uncertainty";
}

double days() {
    const char* text = std::getenv("ARBORIX_BENCH_UNCERTAINTY_DAYS");
    if (text != nullptr) return std::max(1.0, std::atof(text));
    return child_analysis() == "uncertainty" ? run_days : sensitivity_run_days;
}

struct ChildFigures {
    double wall = 0, cpu = 0;
    bench::ThreadTimes workers;
};

// One window run on this thread (its sampling seeded, so every child draws
// the same samples), its files written into `folder`.
// The analysis pool's threads and this thread, the run's own.
bench::ThreadTimes workers_times() {
    const bench::ThreadTimes pool = bench::threads_times(tasks::kAnalysisWorkerThreadName);
    const bench::ThreadTimes caller = bench::this_thread_times();
    return {pool.running + caller.running, pool.waiting_for_processor + caller.waiting_for_processor};
}

ChildFigures run_once(const std::filesystem::path& folder) {
    const bench::ThreadTimes workers_before = workers_times();
    const double cpu_started = bench::process_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();

    modelling::ModelManager models([](std::string_view) {});
    SimulationManager simulations;
    data_io::DataIOManager data_io;
    UncertaintyManager uncertainties;
    auto errors = models.set_model_code(kWindow, bench::decay_chain_text(source_count, bench::fifty_states));
    if (!errors || !errors->empty())
        throw std::runtime_error(errors ? errors->front().message : errors.error());
    workspace::SimulationWorkspace settings;
    settings.solver = "RK4Fixed";
    settings.solver_settings.rk4_fixed.step_size = step;
    settings.simulation_from = 0.0;
    settings.simulation_till = days();
    if (!simulations.load_workspace(kWindow, settings)) throw std::runtime_error("settings refused");
    const std::string analysis = child_analysis();
    const bool sensitivity = analysis != "uncertainty";
    workspace::DataIOWorkspace files;
    workspace::OutputConfig file;
    file.id = "output-1";
    file.name = sensitivity ? "Sensitivity" : "Uncertainty";
    file.type = file.name;
    file.file_path = (folder / (sensitivity ? "sensitivity.csv" : "uncertainty.csv")).string();
    file.morris_screening_settings.samples_enabled = true;
    file.extended_fast_settings.samples_enabled = true;
    file.enabled = true;
    files.outputs.push_back(file);
    if (!data_io.load_workspace(kWindow, files)) throw std::runtime_error("data section refused");

    RunEnd end;
    if (sensitivity) {
        SensitivityManager sensitivities;
        if (!sensitivities.load_workspace(kWindow, sensitivity_section(analysis)))
            throw std::runtime_error("section refused");
        SensitivityRunJob job{.model_scene = std::nullopt,
                              .output = RunOutput::window(nullptr, kWindow, [](std::string_view) {}),
                              .inputs = *data_io.get_inputs(kWindow),
                              .workspace = *sensitivities.get_workspace(kWindow),
                              .outputs = *data_io.get_outputs(kWindow),
                              .simulation_workspace = *simulations.get_workspace(kWindow),
                              .models = models,
                              .stop_flag = *sensitivities.stop_flag(kWindow),
                              .sensitivities = sensitivities,
                              .workspace_file = std::nullopt};
        utils::seed_thread_rng(11);
        end = sensitivity_thread(std::move(job));
    } else {
        if (!uncertainties.load_workspace(kWindow, section())) throw std::runtime_error("section refused");
        UncertaintyRunJob job{.model_scene = std::nullopt,
                              .output = RunOutput::window(nullptr, kWindow, [](std::string_view) {}),
                              .inputs = *data_io.get_inputs(kWindow),
                              .workspace = *uncertainties.get_workspace(kWindow),
                              .outputs = *data_io.get_outputs(kWindow),
                              .simulation_workspace = *simulations.get_workspace(kWindow),
                              .models = models,
                              .stop_flag = *uncertainties.stop_flag(kWindow),
                              .uncertainties = uncertainties};
        utils::seed_thread_rng(11);
        end = uncertainty_thread(std::move(job));
    }
    if (end.ending != RunEnding::completed) throw std::runtime_error("the run did not complete: " + end.error);

    ChildFigures figures;
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    figures.cpu = bench::process_cpu_seconds() - cpu_started;
    const bench::ThreadTimes workers_after = workers_times();
    figures.workers.running = workers_after.running - workers_before.running;
    figures.workers.waiting_for_processor =
        workers_after.waiting_for_processor - workers_before.waiting_for_processor;
    return figures;
}

// The child's side: one run, its figures written to the report file, its
// output files beside it.
void UncertaintyRunChild(benchmark::State& state) {
    const char* report = std::getenv(kChildReport);
    if (report == nullptr) {
        state.SkipWithError("started by UncertaintyOnEveryCore and UncertaintyCeiling only");
        return;
    }
    for (auto _ : state) {
        try {
            const std::filesystem::path path(report);
            const ChildFigures f = run_once(path.parent_path());
            std::ofstream(path) << fmt::format("{} {} {} {}\n", f.wall, f.cpu, f.workers.running,
                                               f.workers.waiting_for_processor);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}
BENCHMARK(UncertaintyRunChild)->Iterations(1)->Unit(benchmark::kSecond);

// Starts one child on `workers` analysis workers in `folder` (made here).
pid_t start_run(const std::filesystem::path& folder, int workers, std::string_view analysis = "uncertainty") {
    std::filesystem::create_directories(folder);
    return bench::start_child("UncertaintyRunChild",
                              {fmt::format("{}={}", tasks::kAnalysisWorkersVariable, workers),
                               fmt::format("{}={}", kChildReport, (folder / "figures.txt").string()),
                               fmt::format("{}={}", kChildAnalysis, analysis)});
}

ChildFigures figures_of(const std::filesystem::path& folder) {
    ChildFigures figures;
    std::ifstream in(folder / "figures.txt");
    if (!(in >> figures.wall >> figures.cpu >> figures.workers.running >> figures.workers.waiting_for_processor))
        throw std::runtime_error("the child run wrote no figures");
    return figures;
}

ChildFigures run_child(const std::filesystem::path& folder, int workers,
                       std::string_view analysis = "uncertainty") {
    bench::wait_for_child(start_run(folder, workers, analysis));
    return figures_of(folder);
}

// The output files of a child's folder by name (its figures left out).
std::map<std::string, std::string> output_files(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "figures.txt")
            files[entry.path().filename().string()] = bench::file_text(entry.path());
    return files;
}

bool in_child() {
    return std::getenv(kChildReport) != nullptr;
}

// One run of `analysis` on 1 and on 8 workers, compared.
void on_every_core(benchmark::State& state, std::string_view analysis) {
    if (in_child()) return state.SkipWithError("not in a child run");
    try {
        bench::TemporaryFolder folder;
        for (auto _ : state) {
            state.counters["load"] = bench::load_average();
            const ChildFigures one = run_child(folder.path() / "one", 1, analysis);
            const ChildFigures eight = run_child(folder.path() / "eight", 8, analysis);
            state.counters["wall_1_s"] = one.wall;
            state.counters["wall_8_s"] = eight.wall;
            state.counters["cpu_1_s"] = one.cpu;
            state.counters["cpu_8_s"] = eight.cpu;
            state.counters["speedup"] = one.wall / eight.wall;
            state.counters["cores_busy_8"] = eight.cpu / eight.wall;
            const double workers_wall = 8.0 * eight.wall;
            state.counters["workers_busy_8"] = eight.workers.running / workers_wall;
            state.counters["workers_ready_8"] = eight.workers.waiting_for_processor / workers_wall;
            state.counters["workers_blocked_8"] =
                1.0 - (eight.workers.running + eight.workers.waiting_for_processor) / workers_wall;
            const auto files = output_files(folder.path() / "one");
            state.counters["files"] = static_cast<double>(files.size());
            state.counters["identical"] = !files.empty() && files == output_files(folder.path() / "eight") ? 1 : 0;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
void UncertaintyOnEveryCore(benchmark::State& state) { on_every_core(state, "uncertainty"); }
void MorrisOnEveryCore(benchmark::State& state) { on_every_core(state, "morris"); }
void FastOnEveryCore(benchmark::State& state) { on_every_core(state, "efast"); }
// One repetition takes minutes; --benchmark_repetitions=3 gives medians.
BENCHMARK(UncertaintyOnEveryCore)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(MorrisOnEveryCore)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(FastOnEveryCore)->Iterations(1)->Unit(benchmark::kSecond);

void UncertaintyCeiling(benchmark::State& state) {
    if (in_child()) return state.SkipWithError("not in a child run");
    constexpr int copies = 8;
    try {
        bench::TemporaryFolder folder;
        for (auto _ : state) {
            state.counters["load"] = bench::load_average();
            const ChildFigures one = run_child(folder.path() / "alone", 1);
            std::vector<pid_t> children;
            for (int i = 0; i < copies; ++i) children.push_back(start_run(folder.path() / fmt::format("copy{}", i), 1));
            for (const pid_t child : children) bench::wait_for_child(child);
            double speed = 0.0;
            double slowest = 0.0;
            for (int i = 0; i < copies; ++i) {
                const ChildFigures copy = figures_of(folder.path() / fmt::format("copy{}", i));
                speed += 1.0 / copy.wall;
                slowest = std::max(slowest, copy.wall);
            }
            state.counters["wall_1_s"] = one.wall;
            state.counters["copies_slowest_s"] = slowest;
            state.counters["ceiling_wall_s"] = 1.0 / speed;
            state.counters["ceiling_speedup"] = one.wall * speed;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(UncertaintyCeiling)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace arborix::runs
