// The moving-window calibration's own cost: a 20-state chain model with 5
// optimiser variables (the chain's rates), recalibrated every 5 time units
// over windows of 10, with the simplex held to a fixed number of evaluations
// per window so that every window does the same work.
//
// `BM_MovingWindow/40` and `/80` run 40 and 80 windows. The solver records
// every run the calibration makes (its interval and how many series it
// stores); the same runs are then made again on their own, through
// `Simulation::run`. The counter `bookkeeping_share` is the calibration's
// time beyond those runs (objective, optimiser, start states, histories,
// window records) over the runs' time: at most 0.05 is the target;
// `runs_ms_per_window` is the runs' own time per window. `BM_Scaling` runs both
// sizes on every iteration and reports `ratio_80_to_40`, the time of 80
// windows over the time of 40: at most 2.1 is the target (twice the windows,
// and histories twice as long that must not be copied per window).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis/moving_window_calibration.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/output_storage.hpp"
#include "core/model/build/model_build.hpp"
#include "core/optimiser/simplex_optimiser.hpp"

namespace {

using namespace arborix;

// The calling thread's processor time: the machine may be shared, and wall
// time would count the waits for a processor into whichever part they fall.
struct ThreadClock {
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    }
};

constexpr int kStates = 20;
constexpr int kRates = 5;
constexpr double kPeriod = 5.0;
constexpr double kWindow = 10.0;
constexpr double kStep = 0.1;
constexpr std::uint64_t kEvaluationsPerWindow = 40;

// One run as the calibration made it.
struct RecordedRun {
    double from = 0.0;
    double till = 0.0;
    std::size_t stored_series = 0;
};

// Records every solve of the solver it wraps.
class RecordingSolver final : public engine::Solver {
  public:
    explicit RecordingSolver(std::shared_ptr<std::vector<RecordedRun>> runs)
        : runs_(std::move(runs)), inner_(kStep) {}

    engine::SolverKind kind() const noexcept override { return inner_.kind(); }
    std::expected<void, engine::SimulationError> solve(model::Model& model, engine::RunContext& run, double from,
                                                       double till, engine::SolverProgressCallback progress,
                                                       engine::SceneEventSource* source) override {
        runs_->push_back({from, till, run.storage_components.size()});
        return inner_.solve(model, run, from, till, std::move(progress), source);
    }

  private:
    std::shared_ptr<std::vector<RecordedRun>> runs_;
    engine::RK4FixedSolver inner_;
};

std::string chain_text() {
    std::string text = "indepvar(t)\n";
    for (int r = 1; r <= kRates; ++r) text += fmt::format("param(k{}, {})\n", r, 0.1 * r);
    for (int i = 1; i <= kStates; ++i) text += fmt::format("dervar(x{}, {})\n", i, i == 1 ? 100 : 0);
    text += "deriv(x1) = 1 - k1 * x1\n";
    for (int i = 2; i <= kStates; ++i)
        text += fmt::format("deriv(x{}) = k{} * (x{} - x{})\n", i, (i - 1) % kRates + 1, i - 1, i);
    return text;
}

analysis::MovingWindowCalibration chain_calibration(int windows, std::shared_ptr<std::vector<RecordedRun>> runs) {
    const double till = kPeriod * windows;
    model::Model model("chain");
    if (!model::parse_source(model, chain_text()).empty()) std::abort();
    engine::Simulation simulation(std::move(model));
    simulation.solver = std::make_unique<RecordingSolver>(std::move(runs));
    simulation.from = 0.0;
    simulation.till = till;

    analysis::MovingWindowCalibration moving;
    moving.calibration.emplace();
    analysis::Calibration& calibration = *moving.calibration;
    calibration.objective->simulation.emplace(std::move(simulation));
    calibration.objective->print_evaluations = false;
    for (const char* name : {"x5", "x20"}) {
        std::vector<double> times, values;
        for (double t = 0.0; t <= till; t += 1.0) {
            times.push_back(t);
            values.push_back(50.0 * std::exp(-0.01 * t));
        }
        calibration.objective->objective_variables.emplace_back(name, times, values, 1.0);
    }
    // An accuracy no run reaches: every window uses its evaluations.
    calibration.optimiser = std::make_unique<optimiser::SimplexOptimiser>(1e-300, kEvaluationsPerWindow);
    for (int r = 1; r <= kRates; ++r)
        calibration.optimiser->variables_mut().push_back(std::make_unique<optimiser::CalibrationOptimiserVariable>(
            fmt::format("k{}", r), 0.1 * r, 0.001, 10.0));
    moving.start = kPeriod;
    moving.period = kPeriod;
    moving.window_size = kWindow;
    moving.print_progress = false;
    return moving;
}

// The recorded runs again, on their own: each with as many stored series as
// the calibration's (the objective's three, or every component) at the
// calibration's interval, from the initial state. Answers their time.
double replay(int windows, const std::vector<RecordedRun>& runs) {
    auto unused = std::make_shared<std::vector<RecordedRun>>();
    auto moving = chain_calibration(windows, unused);
    engine::Simulation& simulation = *moving.calibration->objective->simulation;
    model::Model& model = simulation.model;
    engine::RunContext& context = simulation.context;
    context.storage_interval = 0.1;
    double seconds = 0.0;
    for (const RecordedRun& run : runs) {
        engine::clear_storage_components(context);
        engine::add_storage_component(model, context, "t");
        for (std::size_t i = 0; i < model.component_count() && context.storage_components.size() < run.stored_series; ++i)
            engine::add_storage_component(model, context, model.component_at(i)->name());
        const double begin = ThreadClock::now();
        if (!simulation.run(run.from, run.till, true)) std::abort();
        seconds += ThreadClock::now() - begin;
    }
    return seconds;
}

// One whole run; answers its processor time and that of its model runs alone.
std::pair<double, double> timed_run(int windows) {
    auto runs = std::make_shared<std::vector<RecordedRun>>();
    auto moving = chain_calibration(windows, runs);
    const double begin = ThreadClock::now();
    if (!moving.run()) std::abort();
    const double total = ThreadClock::now() - begin;
    if (moving.windows.size() != static_cast<std::size_t>(windows)) std::abort();
    return {total, replay(windows, *runs)};
}

void BM_MovingWindow(benchmark::State& state) {
    const int windows = static_cast<int>(state.range(0));
    double total = 0.0, solving = 0.0;
    for (auto _ : state) {
        const auto [run, solve] = timed_run(windows);
        total += run;
        solving += solve;
    }
    state.counters["bookkeeping_share"] = (total - solving) / solving;
    state.counters["ms_per_window"] = 1e3 * total / static_cast<double>(state.iterations()) / windows;
    state.counters["runs_ms_per_window"] = 1e3 * solving / static_cast<double>(state.iterations()) / windows;
}
BENCHMARK(BM_MovingWindow)->Arg(40)->Arg(80)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Scaling(benchmark::State& state) {
    double forty = 0.0, eighty = 0.0;
    for (auto _ : state) {
        forty += timed_run(40).first;
        eighty += timed_run(80).first;
    }
    state.counters["ratio_80_to_40"] = eighty / forty;
}
BENCHMARK(BM_Scaling)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
