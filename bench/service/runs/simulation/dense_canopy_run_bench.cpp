// A whole light-driven run on every core against the same run on one light
// worker: a dense canopy of 400 closed leaves (40 plants of 10 leaves, 1,600
// triangles, 20,000 light samples) on a 1 m x 1 m plot under the modelled
// clear sky (the sun and the 46 sky sectors), a model that sums the plants'
// absorbed light, Euler with hourly steps and light every step, 8 simulated
// days, an output file of every step. Started and timed as a window starts
// it: the model text built, the run prepared, run and its file written.
//
// DenseCanopyRun runs the same run in two child processes of this program,
// one with ARBORIX_LIGHT_WORKERS=1 and one with 8 (the light pool's size is
// fixed when a process first uses it), one after the other, and reports:
//   wall_1_s, wall_8_s   the run's wall time, start to end, on 1 and 8 workers;
//   speedup             wall_1_s / wall_8_s (the target is at least 6);
//   cpu_1_s, cpu_8_s     processor time of the child over the run;
//   busy_8              the share of the 8 workers' wall time they spent
//                       working: cpu_8_s over 8 x wall_8_s (the pool's 7
//                       threads and the run's own thread, which is the last
//                       worker of its batches and does the serial part; the
//                       window's thread sleeps until the run ends); sleeping
//                       on the pool takes none;
//   serial_ms_per_eval  the part of a light evaluation that does not shrink
//                       with more workers, S / evaluations from
//                       wall_1 = S + P and wall_8 = S + P / 8;
//   evaluations         light evaluations of the run;
//   load                the machine's one-minute load average at the start.
// Both children write the same output file, byte for byte (checked here:
// `identical` is 1).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/core/model_scene/leaf_canopy.hpp"
#include "bench/service/runs/bench_process.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/simulation/simulation_run.hpp"
#include "service/tasks/worker_pool.hpp"

namespace arborix::runs {
namespace {

constexpr int plant_count = 40;
constexpr int leaves_per_plant = 10;
constexpr double run_days = 8.0;
// A shorter run for a profiler: ARBORIX_BENCH_DENSE_RUN_DAYS=1 with
// ARBORIX_LIGHT_WORKERS and ARBORIX_BENCH_DENSE_RUN_REPORT (the figures' file)
// set and --benchmark_filter=^DenseCanopyRunChild/ runs one child by hand.
double days() {
    const char* text = std::getenv("ARBORIX_BENCH_DENSE_RUN_DAYS");
    return text != nullptr ? std::max(0.25, std::atof(text)) : run_days;
}
constexpr const char* kWindow = "bench";
constexpr const char* kChildReport = "ARBORIX_BENCH_DENSE_RUN_REPORT";

std::string model_text() {
    std::string apar = "apar = ";
    for (int p = 0; p < plant_count; ++p)
        apar += fmt::format("{}plant{}.light.absorbed_par", p == 0 ? "" : " + ", 1000 + p);
    return "indepvar(t, d)\n"
           "param(rue, 0.0000015_g.µmol^-1)\n"
           "param(seconds_per_day, 86400_s.d^-1)\n"
           "algvar(apar, µmol.s^-1)\n"
           "dervar(W, 10_g)\n" +
           apar +
           "\n"
           "deriv(W) = rue * apar * seconds_per_day\n";
}

model_scene::ModelScene dense_scene() {
    model_scene::ModelScene scene;
    bench::add_leaf_canopy(scene, plant_count, leaves_per_plant, 1.0);
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};
    scene.light_settings.solver = model_scene::LightSolverPreference::Cpu;
    scene.light_settings.global_ray_count = 20000;
    scene.light_settings.random_seed = 1;
    scene.light_settings.update_interval = 1.0 / 24.0;
    return scene;
}

using bench::load_average;
using bench::process_cpu_seconds;

struct ChildFigures {
    double wall = 0, cpu = 0;
    double evaluations = 0;
};

// One whole run in this process, its output file written to `output`.
ChildFigures run_once(const std::filesystem::path& output) {
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = process_cpu_seconds();

    modelling::ModelManager models([](std::string_view) {});
    data_io::DataIOManager data_io;
    SimulationManager simulations;
    if (!models.set_model_scene(kWindow, dense_scene())) throw std::runtime_error("scene refused");
    auto errors = models.set_model_code(kWindow, model_text());
    if (!errors || !errors->empty())
        throw std::runtime_error(errors ? errors->front().message : errors.error());
    workspace::DataIOWorkspace section;
    workspace::OutputConfig file;
    file.id = "output-1";
    file.name = "Canopy";
    file.type = "Simulation";
    file.file_path = output.string();
    file.simulation_config = workspace::OutputSimulationConfig{{{"W", true}, {"apar", true}}, 1.0 / 24.0};
    file.enabled = true;
    section.outputs.push_back(file);
    if (!data_io.load_workspace(kWindow, section)) throw std::runtime_error("data section refused");
    workspace::SimulationWorkspace settings;
    settings.solver = "Euler";
    settings.solver_settings.euler.step_size = 1.0 / 24.0;
    settings.simulation_from = 150.0;
    settings.simulation_till = 150.0 + days();
    settings.time_settings.zero_timestamp = 1704067200;  // 2024-01-01T00:00:00Z
    settings.time_settings.timezone = "UTC";
    settings.location_settings = {52.0, 5.0, 10.0};
    if (!simulations.load_workspace(kWindow, settings)) throw std::runtime_error("settings refused");

    auto port = std::make_shared<RecordingEventPort>();
    auto run =
        start_simulation_run(SimulationEventEmitter::new_window(port, kWindow, [](std::string_view) {}),
                             models, simulations, data_io, workspace::ChartConfig{}, false, std::nullopt);
    if (!run) throw std::runtime_error(run.error());
    if (auto done = run->wait(); !done) throw std::runtime_error(done.error());
    ChildFigures figures;
    figures.cpu = process_cpu_seconds() - cpu_started;
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto events = port->events();
    if (events.back().name != "simulation-completed") throw std::runtime_error(events.back().name);
    figures.evaluations = days() * 24.0 + 1.0;
    return figures;
}

// The child's side: one run, its figures written to the report file.
void DenseCanopyRunChild(benchmark::State& state) {
    const char* report = std::getenv(kChildReport);
    if (report == nullptr) {
        state.SkipWithError("started by DenseCanopyRun only");
        return;
    }
    for (auto _ : state) {
        try {
            const std::filesystem::path path(report);
            const ChildFigures f = run_once(path.parent_path() / "run.csv");
            std::ofstream(path) << fmt::format("{} {} {}\n", f.wall, f.cpu, f.evaluations);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}
BENCHMARK(DenseCanopyRunChild)->Iterations(1)->Unit(benchmark::kSecond);

// This program again, running DenseCanopyRunChild on `workers` light workers in `folder`.
ChildFigures run_child(const std::filesystem::path& folder, int workers) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path report = folder / "figures.txt";
    bench::wait_for_child(bench::start_child(
        "DenseCanopyRunChild", {fmt::format("{}={}", tasks::kLightWorkersVariable, workers),
                                fmt::format("{}={}", kChildReport, report.string())}));
    ChildFigures figures;
    std::ifstream in(report);
    if (!(in >> figures.wall >> figures.cpu >> figures.evaluations))
        throw std::runtime_error("the child run wrote no figures");
    return figures;
}

void DenseCanopyRun(benchmark::State& state) {
    if (std::getenv(kChildReport) != nullptr) {
        state.SkipWithError("not in a child run");
        return;
    }
    bench::TemporaryFolder folder;
    for (auto _ : state) {
        try {
            state.counters["load"] = load_average();
            const ChildFigures one = run_child(folder.path() / "one", 1);
            const ChildFigures eight = run_child(folder.path() / "eight", 8);
            state.counters["wall_1_s"] = one.wall;
            state.counters["wall_8_s"] = eight.wall;
            state.counters["cpu_1_s"] = one.cpu;
            state.counters["cpu_8_s"] = eight.cpu;
            state.counters["speedup"] = one.wall / eight.wall;
            state.counters["busy_8"] = eight.cpu / (8.0 * eight.wall);
            const double parallel = (one.wall - eight.wall) * 8.0 / 7.0;
            state.counters["serial_ms_per_eval"] = 1000.0 * (one.wall - parallel) / one.evaluations;
            state.counters["evaluations"] = one.evaluations;
            state.counters["identical"] =
                bench::file_text(folder.path() / "one" / "run.csv") == bench::file_text(folder.path() / "eight" / "run.csv")
                    ? 1
                    : 0;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}
BENCHMARK(DenseCanopyRun)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond)
    ->ReportAggregatesOnly(false);

}  // namespace
}  // namespace arborix::runs
