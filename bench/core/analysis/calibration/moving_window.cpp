// The moving-window calibration's own cost: a 20-state chain model with 5
// optimiser variables (the chain's rates), recalibrated every 5 time units
// over windows of 10, with the simplex held to a fixed number of evaluations
// per window so that every window does the same work.
//
// `BM_MovingWindow/40` and `/80` run 40 and 80 windows. The solver is wrapped
// in a timer, so the counter `bookkeeping_share` is the time spent outside
// the model runs' solves (preparation, state histories, window records,
// start states; the runs' own set-up counts here too, so it overstates) over
// the time spent in them: at most 0.05 is the target. `BM_Scaling` runs both
// sizes on every iteration and reports `ratio_80_to_40`, the time of 80
// windows over the time of 40: at most 2.1 is the target (twice the windows,
// and histories twice as long that must not be copied per window).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis/moving_window_calibration.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/model/build/model_build.hpp"
#include "core/optimiser/simplex_optimiser.hpp"

namespace {

using namespace arborix;
using Clock = std::chrono::steady_clock;

constexpr int kStates = 20;
constexpr int kRates = 5;
constexpr double kPeriod = 5.0;
constexpr double kWindow = 10.0;
constexpr double kStep = 0.1;
constexpr std::uint64_t kEvaluationsPerWindow = 40;

// Times every solve of the solver it wraps.
class TimedSolver final : public engine::Solver {
  public:
    explicit TimedSolver(std::shared_ptr<double> seconds) : seconds_(std::move(seconds)), inner_(kStep) {}

    engine::SolverKind kind() const noexcept override { return inner_.kind(); }
    std::expected<void, engine::SimulationError> solve(model::Model& model, double from, double till,
                                                       engine::SolverProgressCallback progress,
                                                       engine::SceneEventSource* source) override {
        const auto begin = Clock::now();
        auto result = inner_.solve(model, from, till, std::move(progress), source);
        *seconds_ += std::chrono::duration<double>(Clock::now() - begin).count();
        return result;
    }

  private:
    std::shared_ptr<double> seconds_;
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

analysis::MovingWindowCalibration chain_calibration(int windows, std::shared_ptr<double> solve_seconds) {
    const double till = kPeriod * windows;
    model::Model model("chain");
    if (!model::parse_source(model, chain_text()).empty()) std::abort();
    engine::Simulation simulation(std::move(model));
    simulation.solver = std::make_unique<TimedSolver>(std::move(solve_seconds));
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

// One whole run; answers its wall time and the solves' share of it.
std::pair<double, double> timed_run(int windows) {
    auto solve_seconds = std::make_shared<double>(0.0);
    auto moving = chain_calibration(windows, solve_seconds);
    const auto begin = Clock::now();
    if (!moving.run()) std::abort();
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();
    if (moving.windows.size() != static_cast<std::size_t>(windows)) std::abort();
    return {total, *solve_seconds};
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
