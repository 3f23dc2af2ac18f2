// What one design point of an analysis costs beyond its model, and what the
// default analysis workers (one per hardware thread) cost and save against
// one worker, through the same code as `arborix run-sensitivity` and
// `arborix run-uncertainty` (run_headless_sensitivity / run_headless_uncertainty
// on a workspace file this program writes), beside a plain C++ loop that
// evaluates the same function at the same points.
//
// The cases, cheap points first:
//   MorrisIshigami   a Morris screening of Ishigami's function
//                    (sin x1 + 7 sin^2 x2 + 0.1 x3^4 sin x1, three uniform
//                    sources on [-pi, pi]), r = 1000: 4,000 points of a few
//                    microseconds;
//   FastIshigami     an extended FAST of the same function (frequency 64,
//                    interference factor 6, 4 repetitions): 9,228 points in
//                    12 curves;
//   UncertaintyOde   a 10,000-point uncertainty analysis of logistic growth
//                    (rate and capacity uncertain) with RK4 steps of 0.5
//                    over 30 days, read every 5 days;
//   MorrisOde        a Morris screening (r = 200, rate and capacity) of the
//                    same growth with RK4 steps of 0.02 over 30 days: 600
//                    points of 1,500 steps.
// The command-line run draws its design from a generator seeded from the
// system, on a thread of its own; so that two builds or worker counts can be
// compared byte for byte, the child then runs the same body
// (run_sensitivity / run_uncertainty, after the same opening) once more on
// its own thread with a fixed seed and leaves those files in `seeded/`. The
// sensitivity cases write their effects and their samples; the C++ loop
// evaluates Ishigami at the points read back from the samples file, and
// integrates the growth with the same steps at as many points.
//
// Each case runs as a child process of this program (a run of the command
// line is a process), once on one analysis worker (ARBORIX_ANALYSIS_WORKERS=1)
// and once on the default workers (the variable unset), one right after the
// other, in alternating order: a pair. The child times its run from the lines
// it prints (normal verbosity): the "Progress: 0%" line comes just before the
// first design point, the line of the last point just after it. Counters
// (medians over the pairs; the ratios are the medians of each pair's ratio):
//   fixed_ms_1, fixed_ms_d      the call's start to the first progress line
//                               plus the last progress line to the call's
//                               end (files written), wall time, on one and on
//                               the default workers;
//   point_us_1, point_us_d      first to last progress line over the points,
//                               wall time per design point;
//   point_cpu_us_1, point_cpu_us_d  the same in the process's processor time
//                               (getrusage: every thread, user and system);
//   wall_ratio                  point_us_d / point_us_1 (target: at most 1);
//   cpu_ratio                   point_cpu_us_d / point_cpu_us_1 (target: at
//                               most 1.3);
//   peer_point_us               the C++ loop's time per point;
//   ratio_1                     point_cpu_us_1 / peer_point_us;
//   workers                     the default worker count (hardware threads);
//   identical                   1 when every pair's seeded files are the same
//                               bytes on one and on the default workers;
//   load                        the machine's one-minute load average.
// Targets for the Ishigami cases: point_cpu_us_1 at most 3, fixed_ms at most
// 30. The machine's load stretches wall times; the processor times hold
// better. To re-run: `build/bench/benchmarks/bench_runs_uncertainty_design_point_cost_bench
// --benchmark_filter='Ishigami|Ode'`.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/service/runs/bench_process.hpp"
#include "core/utils/random.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"
#include "service/tasks/worker_pool.hpp"

namespace {

using namespace arborix;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildReport = "ARBORIX_BENCH_POINTS_REPORT";
// The RK4 step of the Morris screening of the growth model.
constexpr double growth_ode_step = 0.02;
constexpr const char* kChildCase = "ARBORIX_BENCH_POINTS_CASE";

std::string simulation_section(double till, double step) {
    return fmt::format(
        R"({{"solver": "RK4Fixed", "simulationFrom": 0, "simulationTill": {}, "userParameterValues": {{}},
            "userDerivedInitialValues": {{}}, "inputVariableAssignments": {{}},
            "solverSettings": {{"Algebraic": {{"stepSize": {}}}, "Euler": {{"stepSize": {}}},
                                "RK4Fixed": {{"stepSize": {}}}, "RK4Adaptive": {{"accuracy": 1e-9, "maxStepSize": 1}}}}}})",
        till, step, step, step);
}

std::string ishigami_sources() {
    std::string text;
    for (int i = 1; i <= 3; ++i)
        text += fmt::format(
            R"({}{{"variableName": "x{}", "enabled": true, "distributionType": "Uniform",
                "uniformMinimum": -3.141592653589793, "uniformMaximum": 3.141592653589793}})",
            i == 1 ? "" : ",", i);
    return text;
}

// The workspace file of a case, in `folder`.
std::filesystem::path write_workspace(const std::filesystem::path& folder, std::string_view which) {
    std::string code;
    std::string simulation;
    std::string section_name;
    std::string section;
    std::string type;
    std::string output_settings;
    const std::string growth =
        "indepvar(t)\\nparam(r, 0.4)\\nparam(K, 500)\\ndervar(N, 5)\\nderiv(N) = r * N * (1 - N / K)\\n";
    if (which == "morris-ode") {
        code = growth;
        simulation = simulation_section(30, growth_ode_step);
        section_name = "sensitivity";
        section = R"({"method": "Morris screening",
            "morrisScreeningSettings": {"sampleSize": 200, "resolution": 4, "calculateInteractions": false},
            "sourceComponents": [
            {"variableName": "r", "enabled": true, "distributionType": "Uniform", "uniformMinimum": 0.2, "uniformMaximum": 0.6},
            {"variableName": "K", "enabled": true, "distributionType": "Uniform", "uniformMinimum": 400, "uniformMaximum": 600}],
            "targetComponents": [{"variableName": "N", "enabled": true, "intervalType": "Fixed value", "interval": 5}]})";
        type = "Sensitivity";
        output_settings =
            R"(, "morrisScreeningSettings": {"samplesEnabled": true, "rankingEnabled": true, "effectEnabled": true})";
    } else if (which == "uncertainty") {
        code = growth;
        simulation = simulation_section(30, 0.5);
        section_name = "uncertainty";
        section = R"({"simulationNumber": 10000, "sourceComponents": [
            {"variableName": "r", "enabled": true, "distributionType": "Uniform", "uniformMinimum": 0.2, "uniformMaximum": 0.6},
            {"variableName": "K", "enabled": true, "distributionType": "Normal", "normalMean": 500, "normalStdDev": 50}],
            "targetComponents": [{"variableName": "N", "enabled": true, "intervalType": "Fixed value", "interval": 5}]})";
        type = "Uncertainty";
    } else {
        code =
            "indepvar(t)\\nparam(x1, 0_rad)\\nparam(x2, 0_rad)\\nparam(x3, 0)\\nalgvar(y)\\n"
            "y = sin(x1) + 7 * sin(x2)^2 + 0.1 * x3^4 * sin(x1)\\n";
        simulation = simulation_section(1, 1);
        section_name = "sensitivity";
        const std::string method =
            which == "morris"
                ? R"("method": "Morris screening", "morrisScreeningSettings": {"sampleSize": 1000, "resolution": 4, "calculateInteractions": false})"
                : R"("method": "Extended FAST", "extendedFASTSettings": {"repetitionNumber": 4, "frequency": 64, "interferenceFactor": 6})";
        section = fmt::format(
            R"({{{}, "sourceComponents": [{}], "targetComponents": [{{"variableName": "y", "enabled": true,
                "intervalType": "Fixed value", "interval": 1}}]}})",
            method, ishigami_sources());
        type = "Sensitivity";
        output_settings =
            R"(, "morrisScreeningSettings": {"samplesEnabled": true, "rankingEnabled": true, "effectEnabled": true},
               "extendedFASTSettings": {"effectsEnabled": true, "samplesEnabled": true})";
    }
    const std::string text = fmt::format(
        R"json({{"modelling": {{"modelCode": "{}"}}, "simulation": {},
             "datainouts": {{"inputs": [], "outputs": [{{"id": "o", "name": "o", "type": "{}",
                             "filePath": "results/{}.csv", "enabled": true,
                             "formatSettings": {{"delimiter": "Comma (,)"}}{}}}]}},
             "{}": {}}})json",
        code, simulation, type, which, output_settings, section_name, section);
    const auto path = folder / (std::string(which) + ".arbx");
    std::ofstream(path) << text;
    return path;
}

double ishigami(double x1, double x2, double x3) {
    const double s2 = std::sin(x2);
    return std::sin(x1) + 7.0 * s2 * s2 + 0.1 * (x3 * x3 * x3 * x3) * std::sin(x1);
}

// The rows of the samples file the run wrote ("Run,x1,x2,x3").
std::vector<std::array<double, 3>> read_samples(const std::filesystem::path& results) {
    for (const auto& entry : std::filesystem::directory_iterator(results)) {
        if (entry.path().filename().string().find("samples") == std::string::npos) continue;
        std::ifstream in(entry.path());
        std::string line;
        std::getline(in, line);
        std::vector<std::array<double, 3>> points;
        while (std::getline(in, line)) {
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream fields(line);
            double run = 0;
            std::array<double, 3> x{};
            if (fields >> run >> x[0] >> x[1] >> x[2]) points.push_back(x);
        }
        return points;
    }
    throw std::runtime_error("the run wrote no samples file");
}

// Seconds per point of the plain loop, the best of a few passes.
template <class Pass>
double peer_seconds_per_point(std::size_t points, Pass pass) {
    double best = 1e300;
    for (int k = 0; k < 5; ++k) {
        const auto t0 = Clock::now();
        pass();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best / static_cast<double>(points);
}

volatile double sink = 0.0;

double ishigami_peer(const std::vector<std::array<double, 3>>& points) {
    return peer_seconds_per_point(points.size(), [&] {
        double sum = 0.0;
        for (const auto& x : points) sum += ishigami(x[0], x[1], x[2]);
        sink = sum;
    });
}

// RK4 on dN/dt = r N (1 - N / K) over 30 days in steps of `h`, N read every
// 5 days.
double logistic_peer(std::size_t points, double h) {
    const int steps = static_cast<int>(std::lround(30.0 / h));
    const int read_every = static_cast<int>(std::lround(5.0 / h));
    return peer_seconds_per_point(points, [&] {
        double sum = 0.0;
        for (std::size_t p = 0; p < points; ++p) {
            const double r = 0.2 + 0.4 * (static_cast<double>(p) + 0.5) / static_cast<double>(points);
            const double k = 450.0 + 100.0 * (static_cast<double>(p) + 0.5) / static_cast<double>(points);
            const auto f = [&](double n) { return r * n * (1.0 - n / k); };
            double n = 5.0;
            for (int step = 1; step <= steps; ++step) {
                const double k1 = f(n), k2 = f(n + 0.5 * h * k1), k3 = f(n + 0.5 * h * k2),
                             k4 = f(n + h * k3);
                n += h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
                if (step % read_every == 0) sum += n;
            }
        }
        sink = sum;
    });
}

// The body of the command-line run on this thread, its draws seeded: files
// that two builds or worker counts write alike, in `folder`/seeded.
void seeded_run(const std::filesystem::path& folder, std::string_view which) {
    const auto seeded = folder / "seeded";
    std::filesystem::create_directories(seeded);
    const auto path = write_workspace(seeded, which);
    const runs::ConsoleSink silent = [](std::string_view) {};
    runs::HeadlessRunOptions options;
    options.verbosity = runs::RunVerbosity::quiet;
    const bool uncertain = which == "uncertainty";
    workspace::SensitivityWorkspace sensitivity_section;
    workspace::UncertaintyWorkspace uncertainty_section;
    const runs::AnalysisSectionReader reader{
        .member = uncertain ? "uncertainty" : "sensitivity",
        .missing_text = "missing",
        .unreadable_text = "{}",
        .read = [&](record::Json value) -> std::expected<void, std::string> {
            if (uncertain) {
                auto read = workspace::uncertainty_workspace_from_json(std::move(value));
                if (!read) return std::unexpected(read.error());
                uncertainty_section = std::move(*read);
                return {};
            }
            auto read = workspace::sensitivity_workspace_from_json(std::move(value));
            if (!read) return std::unexpected(read.error());
            sensitivity_section = std::move(*read);
            return {};
        }};
    auto opened = runs::open_headless_analysis(
        path, options,
        {.run_kind = reader.member, .compile_prefix = "cli_bench", .outputs_with_inputs = true}, reader,
        silent);
    if (!opened) throw std::runtime_error(opened.error());
    const runs::RunOutput output = runs::RunOutput::command_line("seeded", options.verbosity, silent);
    utils::seed_thread_rng(11);
    const runs::RunEnd end =
        uncertain ? runs::run_uncertainty(runs::UncertaintyInputs{.simulation = std::move(opened->simulation),
                                                                  .section = std::move(uncertainty_section),
                                                                  .inputs = std::move(opened->inputs),
                                                                  .outputs = std::move(opened->outputs),
                                                                  .workspace_file = opened->workspace_file,
                                                                  .files = opened->files},
                                          output, std::nullopt)
                  : runs::run_sensitivity(runs::SensitivityInputs{.simulation = std::move(opened->simulation),
                                                                  .section = std::move(sensitivity_section),
                                                                  .inputs = std::move(opened->inputs),
                                                                  .outputs = std::move(opened->outputs),
                                                                  .workspace_file = opened->workspace_file,
                                                                  .files = opened->files},
                                          output, std::nullopt);
    if (end.ending != runs::RunEnding::completed) throw std::runtime_error(end.error);
}

struct ChildFigures {
    double fixed = 0;      // seconds
    double point = 0;      // wall seconds per point
    double point_cpu = 0;  // processor seconds per point
    double peer = 0;       // seconds per point
};

// The child's run of one case in `folder`.
ChildFigures run_case(const std::filesystem::path& folder, std::string_view which) {
    const auto path = write_workspace(folder, which);
    struct Mark {
        Clock::time_point wall;
        double cpu = 0;
    };
    std::vector<Mark> progress;
    const runs::ConsoleSink console = [&](std::string_view line) {
        if (line.starts_with("Progress: ")) progress.push_back({Clock::now(), bench::process_cpu_seconds()});
    };
    runs::HeadlessRunOptions options;
    const auto started = Clock::now();
    const auto ran = which == "uncertainty" ? runs::run_headless_uncertainty(path, options, console)
                                            : runs::run_headless_sensitivity(path, options, console);
    const auto ended = Clock::now();
    if (!ran) throw std::runtime_error(ran.error());
    if (progress.size() < 2) throw std::runtime_error("the run printed no progress");
    const std::size_t points = which == "uncertainty"  ? 10000
                               : which == "morris"     ? 4000
                               : which == "morris-ode" ? 600
                                                       : 9228;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    ChildFigures figures;
    figures.fixed = seconds(started, progress.front().wall) + seconds(progress.back().wall, ended);
    figures.point = seconds(progress.front().wall, progress.back().wall) / static_cast<double>(points);
    figures.point_cpu = (progress.back().cpu - progress.front().cpu) / static_cast<double>(points);
    if (which == "uncertainty" || which == "morris-ode") {
        figures.peer = logistic_peer(points, which == "uncertainty" ? 0.5 : growth_ode_step);
    } else {
        const auto samples = read_samples(folder / "results");
        if (samples.size() != points) throw std::runtime_error("the samples file has another count");
        figures.peer = ishigami_peer(samples);
    }
    seeded_run(folder, which);
    return figures;
}

void DesignPointChild(benchmark::State& state) {
    const char* report = std::getenv(kChildReport);
    const char* which = std::getenv(kChildCase);
    if (report == nullptr || which == nullptr) return state.SkipWithError("started by the cases only");
    for (auto _ : state) {
        try {
            const std::filesystem::path path(report);
            const ChildFigures f = run_case(path.parent_path(), which);
            std::ofstream(path) << fmt::format("{} {} {} {}\n", f.fixed, f.point, f.point_cpu, f.peer);
        } catch (const std::exception& error) {
            return state.SkipWithError(error.what());
        }
    }
}
BENCHMARK(DesignPointChild)->Iterations(1);

// The child's run of a case on `workers` analysis workers (none: the
// default, the variable unset).
ChildFigures run_child(const std::filesystem::path& folder, std::string_view which,
                       std::optional<int> workers) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto report = folder / "figures.txt";
    const std::string count = workers ? fmt::format("={}", *workers) : std::string();
    bench::wait_for_child(bench::start_child(
        "DesignPointChild",
        {fmt::format("{}{}", tasks::kAnalysisWorkersVariable, count),
         fmt::format("{}={}", kChildReport, report.string()), fmt::format("{}={}", kChildCase, which)}));
    ChildFigures f;
    std::ifstream in(report);
    if (!(in >> f.fixed >> f.point >> f.point_cpu >> f.peer))
        throw std::runtime_error("the child wrote no figures");
    return f;
}

// Whether two folders hold the same files, byte for byte.
bool same_files(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(a))
        if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), a));
    std::size_t in_b = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(b))
        in_b += entry.is_regular_file() ? 1 : 0;
    if (names.empty() || names.size() != in_b) return false;
    for (const auto& name : names)
        if (!std::filesystem::exists(b / name) || bench::file_text(a / name) != bench::file_text(b / name))
            return false;
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void design_point_cost(benchmark::State& state, std::string_view which) {
    if (std::getenv(kChildReport) != nullptr) return state.SkipWithError("not in a child run");
    std::vector<double> fixed1, fixed_d, point1, point_d, cpu1, cpu_d, wall_ratio, cpu_ratio, peer, load;
    bool identical = true;
    try {
        bench::TemporaryFolder folder;
        std::size_t pair = 0;
        for (auto _ : state) {
            load.push_back(bench::load_average());
            // Alternating which goes first, so that neither always meets the
            // machine as the other left it.
            ChildFigures one, other;
            if (pair++ % 2 == 0) {
                one = run_child(folder.path() / "one", which, 1);
                other = run_child(folder.path() / "default", which, std::nullopt);
            } else {
                other = run_child(folder.path() / "default", which, std::nullopt);
                one = run_child(folder.path() / "one", which, 1);
            }
            identical = identical && same_files(folder.path() / "one" / "seeded" / "results",
                                                folder.path() / "default" / "seeded" / "results");
            fixed1.push_back(one.fixed);
            fixed_d.push_back(other.fixed);
            point1.push_back(one.point);
            point_d.push_back(other.point);
            cpu1.push_back(one.point_cpu);
            cpu_d.push_back(other.point_cpu);
            wall_ratio.push_back(other.point / one.point);
            cpu_ratio.push_back(other.point_cpu / one.point_cpu);
            peer.push_back(one.peer);
        }
    } catch (const std::exception& error) {
        return state.SkipWithError(error.what());
    }
    state.counters["fixed_ms_1"] = 1e3 * median(fixed1);
    state.counters["fixed_ms_d"] = 1e3 * median(fixed_d);
    state.counters["point_us_1"] = 1e6 * median(point1);
    state.counters["point_us_d"] = 1e6 * median(point_d);
    state.counters["point_cpu_us_1"] = 1e6 * median(cpu1);
    state.counters["point_cpu_us_d"] = 1e6 * median(cpu_d);
    state.counters["wall_ratio"] = median(wall_ratio);
    state.counters["cpu_ratio"] = median(cpu_ratio);
    state.counters["peer_point_us"] = 1e6 * median(peer);
    state.counters["ratio_1"] = median(cpu1) / median(peer);
    state.counters["workers"] = static_cast<double>(tasks::analysis_worker_count());
    state.counters["identical"] = identical ? 1.0 : 0.0;
    state.counters["load"] = median(load);
}

void MorrisIshigami(benchmark::State& state) { design_point_cost(state, "morris"); }
void FastIshigami(benchmark::State& state) { design_point_cost(state, "efast"); }
void UncertaintyOde(benchmark::State& state) { design_point_cost(state, "uncertainty"); }
void MorrisOde(benchmark::State& state) { design_point_cost(state, "morris-ode"); }
BENCHMARK(MorrisIshigami)->Iterations(9)->Unit(benchmark::kSecond);
BENCHMARK(FastIshigami)->Iterations(9)->Unit(benchmark::kSecond);
BENCHMARK(UncertaintyOde)->Iterations(9)->Unit(benchmark::kSecond);
BENCHMARK(MorrisOde)->Iterations(9)->Unit(benchmark::kSecond);

}  // namespace
