// A simulation run as a window starts it: a one-year crop model with daily
// steps, light computed every hour under a clear sky on a 5,000-triangle
// canopy (125 plants of 10 closed leaves, 4 triangles a leaf, 5,000 light
// samples) on the processor, and a daily output file of five columns.
//
// CropDailyStepsHourlyLight/<days> runs the model three times per iteration
// (CropDailyStepsHourlyLight/365 is the year):
//   A  light + output file + light diagnostics: the diagnostics' per
//      evaluation "timingsSeconds" (light sources and transport) summed,
//      over the run's solver time (the end event's durationSeconds), give
//      the light fraction f; both are wall times of the same run, so f holds
//      on a loaded machine too;
//   B  light, no output file;
//   C  light + output file.
// B and C are measured in processor time of the process (the run thread does
// all the work while the caller waits), which a loaded machine disturbs far
// less than wall time. Reported: light_s = f x B; model_s = B - light_s
// (model evaluations, the solver, light scheduling and the light bookkeeping
// outside the transport); output_s = C - B (output rows and the streamed
// data events); each share of C (light_share, model_share, output_share);
// run_cpu_s = C; prepare_s = wall time of C's start and preparation.
// Light is traced on the light worker pool (as many workers as the machine
// has threads, or ARBORIX_LIGHT_WORKERS): processor time then sums every
// worker's, so the shares above are shares of work, and the time a modeller
// waits is run_wall_s (C's wall time, start to end) with light_wall_s (A's
// light evaluations, wall time) and workers (the pool's size).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/core/model_scene/leaf_canopy.hpp"
#include "bench/service/runs/bench_process.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/record/json_parse.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/simulation/simulation_run.hpp"
#include "service/tasks/worker_pool.hpp"

namespace arborix::runs {
namespace {

constexpr int plant_count = 125;
constexpr int leaves_per_plant = 10;
constexpr const char* kWindow = "bench";

std::string crop_model_text() {
    std::string apar = "apar = ";
    for (int p = 0; p < plant_count; ++p)
        apar += fmt::format("{}plant{}.light.absorbed_par", p == 0 ? "" : " + ", 1000 + p);
    return "indepvar(t, d)\n"
           "param(rue, 0.0000015_g.µmol^-1)\n"
           "param(seconds_per_day, 86400_s.d^-1)\n"
           "param(tbase, 278_K)\n"
           "param(tt_maturity, 2000_K.d)\n"
           "algvar(temp, K)\n"
           "algvar(apar, µmol.s^-1)\n"
           "algvar(dvs)\n"
           "dervar(TT, 0_K.d)\n"
           "dervar(W, 10_g)\n"
           "temp = 283_K + 10_K * sin(6.283185307179586_rad * (t - 110_d) / 365_d)\n" +
           apar +
           "\n"
           "dvs = (TT / tt_maturity + 1 - abs(TT / tt_maturity - 1)) / 2\n"
           "deriv(TT) = (temp - tbase + abs(temp - tbase)) / 2\n"
           "deriv(W) = rue * apar * seconds_per_day * (1 - dvs)\n";
}

model_scene::ModelScene canopy_scene() {
    model_scene::ModelScene scene;
    bench::add_leaf_canopy(scene, plant_count, leaves_per_plant, 3.0);
    scene.environmental_driver.mode = model_scene::EnvironmentalLightDriver::ClearSky{};
    scene.light_settings.solver = model_scene::LightSolverPreference::Cpu;
    scene.light_settings.global_ray_count = 5000;
    scene.light_settings.random_seed = 1;
    scene.light_settings.update_interval = 1.0 / 24.0;
    return scene;
}

using bench::process_cpu_seconds;
using Folder = bench::TemporaryFolder;

struct RunFigures {
    double solver_seconds = 0.0;  // the end event's durationSeconds
    double cpu_seconds = 0.0;     // processor time of the process over the run
    double wall_seconds = 0.0;    // start_simulation_run to the thread's end
    std::uint64_t model_evaluations = 0;
};

// The crop model over the first `days` days of the year, in a fresh window.
RunFigures run_days(const Folder& folder, double days, bool with_output,
                    std::optional<std::string> diagnostics) {
    modelling::ModelManager models([](std::string_view) {});
    data_io::DataIOManager data_io;
    SimulationManager simulations;
    if (!models.set_model_scene(kWindow, canopy_scene())) throw std::runtime_error("scene refused");
    auto errors = models.set_model_code(kWindow, crop_model_text());
    if (!errors || !errors->empty())
        throw std::runtime_error(errors ? errors->front().message : errors.error());

    workspace::DataIOWorkspace section;
    if (with_output) {
        workspace::OutputConfig output;
        output.id = "output-1";
        output.name = "Crop";
        output.type = "Simulation";
        output.file_path = (folder.path() / "crop.csv").string();
        output.simulation_config = workspace::OutputSimulationConfig{
            {{"W", true}, {"TT", true}, {"dvs", true}, {"apar", true}, {"temp", true}}, 1.0};
        output.enabled = true;
        section.outputs.push_back(output);
    }
    if (!data_io.load_workspace(kWindow, section)) throw std::runtime_error("data section refused");

    workspace::SimulationWorkspace settings;
    settings.solver = "Euler";
    settings.solver_settings.euler.step_size = 1.0;
    settings.simulation_from = 0.0;
    settings.simulation_till = days;
    settings.time_settings.zero_timestamp = 1704067200;  // 2024-01-01T00:00:00Z
    settings.time_settings.timezone = "UTC";
    settings.location_settings = {52.0, 5.0, 10.0};
    if (!simulations.load_workspace(kWindow, settings)) throw std::runtime_error("settings refused");

    auto port = std::make_shared<RecordingEventPort>();
    std::optional<LightDiagnosticsTarget> target;
    if (diagnostics) target = LightDiagnosticsTarget{*diagnostics, std::string("simulation:") + kWindow};
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = process_cpu_seconds();
    auto run = start_simulation_run(
        SimulationEventEmitter::new_window(port, kWindow, [](std::string_view) {}), models, simulations,
        data_io, workspace::ChartConfig{}, false, std::move(target));
    if (!run) throw std::runtime_error(run.error());
    if (auto done = run->wait(); !done) throw std::runtime_error(done.error());
    RunFigures figures;
    figures.cpu_seconds = process_cpu_seconds() - cpu_started;
    figures.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto events = port->events();
    const auto& end = events.back().payload;
    if (events.back().name != "simulation-completed") throw std::runtime_error(events.back().name);
    figures.solver_seconds = end["durationSeconds"].get<double>();
    figures.model_evaluations = end["modelEvaluations"].get<std::uint64_t>();
    return figures;
}

// Seconds spent building light sources and in the transport, over the run.
std::pair<double, std::uint64_t> light_seconds(const std::string& diagnostics) {
    std::ifstream in(diagnostics);
    std::string line;
    double seconds = 0.0;
    std::uint64_t evaluations = 0;
    while (std::getline(in, line)) {
        auto record = record::parse_json(line);
        if (!record) throw std::runtime_error(record.error());
        for (const char* key : {"sourceSetup", "transport"}) {
            const auto& value = (*record)["timingsSeconds"][key];
            if (value.is_number()) seconds += value.get<double>();
        }
        ++evaluations;
    }
    return {seconds, evaluations};
}

void measure(benchmark::State& state, const Folder& folder, const std::string& diagnostics) {
    const double days = static_cast<double>(state.range(0));
    const RunFigures a = run_days(folder, days, true, diagnostics);
    const auto [light, evaluations] = light_seconds(diagnostics);
    const RunFigures b = run_days(folder, days, false, std::nullopt);
    const RunFigures c = run_days(folder, days, true, std::nullopt);
    const double fraction = light / a.solver_seconds;
    const double light_cpu = fraction * b.cpu_seconds;
    const double model = b.cpu_seconds - light_cpu;
    const double output = c.cpu_seconds - b.cpu_seconds;
    state.counters["run_cpu_s"] = c.cpu_seconds;
    state.counters["light_s"] = light_cpu;
    state.counters["model_s"] = model;
    state.counters["output_s"] = output;
    state.counters["light_share"] = light_cpu / c.cpu_seconds;
    state.counters["model_share"] = model / c.cpu_seconds;
    state.counters["output_share"] = output / c.cpu_seconds;
    state.counters["prepare_s"] = c.wall_seconds - c.solver_seconds;
    state.counters["run_wall_s"] = c.wall_seconds;
    state.counters["light_wall_s"] = light;
    state.counters["workers"] = static_cast<double>(tasks::light_worker_count());
    state.counters["light_evals"] = static_cast<double>(evaluations);
    state.counters["model_evals"] = static_cast<double>(c.model_evaluations);
}

void CropDailyStepsHourlyLight(benchmark::State& state) {
    Folder folder;
    const std::string diagnostics = (folder.path() / "light.jsonl").string();
    for (auto _ : state) {
        try {
            measure(state, folder, diagnostics);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}
// The argument is the number of simulated days: the year, and a fortnight
// for a quick look (the same split, 1/26 of the work).
BENCHMARK(CropDailyStepsHourlyLight)->Arg(365)->Arg(14)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace arborix::runs
