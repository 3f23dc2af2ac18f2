// The fixed-step and adaptive Runge-Kutta solvers on a generated model of 100
// states (ten linear decay chains with quadratic and coupling terms), against
// hand-written loops of the same methods over plain arrays. The solvers get
// the same compiled right-hand side through the model's compute hook, so both
// sides evaluate the same function and the difference is the solvers' own
// work (time axis, evaluation bookkeeping, recording, progress). The adaptive
// solver evaluates seven times per accepted step (once more at the accepted
// state for its outputs); the hand-written Cash-Karp loop is measured with six
// and, as `WithOutputs`, with the same seven. The interpreted model (the same
// equations as model text) is measured as well.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/rk4_adaptive_solver.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::RK4AdaptiveSolver;
using arborix::engine::RK4FixedSolver;
using arborix::engine::Simulation;
using arborix::model::DerivedVariable;
using arborix::model::Model;

constexpr std::size_t states = 100;
constexpr std::size_t chain_length = 10;
// Both sides integrate from 0 to 10, so a fixed step of 0.01 gives about 1,000 steps and 4,000
// evaluations a run.
constexpr double from = 0.0;
constexpr double till = 10.0;
constexpr double fixed_step = 0.01;
// The hand-written adaptive loop uses this both as the bound on the relative error and as the
// length of its first step.
constexpr double accuracy = 1e-6;
constexpr double max_step = 1.0;

// Runs from 0.1 for state 0 to 1.09 for state 99. The model text and `rhs` both take the rate from
// here, so a change reaches both sides.
double decay_rate(std::size_t i) { return 0.1 + 0.01 * static_cast<double>(i); }
// Wraps round the end of the states: 0 is coupled to 37, 62 to 99 and 63 to 0.
std::size_t partner(std::size_t i) { return (i + 37) % states; }

// dx_i = -k_i x_i + 0.5 x_{i-1} (inside a chain) - 0.01 x_i^2 + 0.001 x_j / (1 + x_i^2)
// Kept out of line, as a compiled model's function is: both sides call it.
[[gnu::noinline]] void rhs(const double* x, double* dx) {
    // `dx` must not overlap `x`: later passes still read `x[i - 1]` and the partner's value, which
    // may lie at a lower index.
    for (std::size_t i = 0; i < states; ++i) {
        double d = -decay_rate(i) * x[i];
        // The first state of a chain has no predecessor. Without the test, state 0 would read
        // before the array and state 10 would be fed by state 9 of the chain before.
        if (i % chain_length != 0) d = d + 0.5 * x[i - 1];
        d = d - 0.01 * x[i] * x[i];
        d = d + 0.001 * x[partner(i)] / (1.0 + x[i] * x[i]);
        dx[i] = d;
    }
}

double initial(std::size_t i) { return i % chain_length == 0 ? 1.0 : 0.1; }

std::string model_text() {
    std::string text = "indepvar(t)\n";
    // Every state is declared before the first equation, since equations refer forward as well:
    // that of x0 names x37.
    for (std::size_t i = 0; i < states; ++i) text += fmt::format("dervar(x{}, {})\n", i, initial(i));
    for (std::size_t i = 0; i < states; ++i) {
        // `{}` writes the shortest decimal that reads back as the same double, so the text loses
        // nothing of the rate that `rhs` computes with.
        std::string line = fmt::format("deriv(x{0}) = -{1} * x{0}", i, decay_rate(i));
        if (i % chain_length != 0) line += fmt::format(" + 0.5 * x{}", i - 1);
        line += fmt::format(" - 0.01 * x{0} * x{0} + 0.001 * x{1} / (1 + x{0} * x{0})\n", i, partner(i));
        text += line;
    }
    return text;
}

Model built_model() {
    Model model("bench");
    const auto errors = arborix::model::parse_source(model, model_text());
    // There is no benchmark state here to report an error to, so a model that does not parse ends
    // the whole program.
    if (!errors.empty()) {
        std::fprintf(stderr, "model text: line %zu: %s\n", errors.front().line,
                     errors.front().message.c_str());
        std::abort();
    }
    return model;
}

// The compiled right-hand side as a compiled model would run it: values in,
// derivatives out, through the model's derived variables.
void install_compiled_rhs(Model& model, arborix::engine::RunContext& run) {
    // The hook keeps plain pointers to the model's variables, looked up once by name, so that an
    // evaluation does no lookups. It may be called only while those variables exist and stay where
    // they are, and the model must define x0 to x99. The arrays are members, so a call allocates
    // nothing for them.
    struct CompiledRhs {
        std::vector<DerivedVariable*> variables;
        std::array<double, states> x{};
        std::array<double, states> dx{};

        std::expected<void, std::string> operator()(Model&, arborix::engine::RunContext&) {
            DerivedVariable* const* v = variables.data();
            // All values are copied in before `rhs` runs and the derivatives are copied out after
            // it. This gathering and scattering is part of the compiled runs' time; the
            // hand-written loops work on their arrays directly.
            for (std::size_t i = 0; i < states; ++i) x[i] = v[i]->value();
            rhs(x.data(), dx.data());
            for (std::size_t i = 0; i < states; ++i) v[i]->derivative = dx[i];
            return {};
        }
    };
    CompiledRhs compiled;
    for (std::size_t i = 0; i < states; ++i)
        compiled.variables.push_back(model.find<DerivedVariable>(fmt::format("x{}", i)));
    run.compute_hook = std::move(compiled);
}

// --- hand-written loops ------------------------------------------------------------------

void BM_HandWrittenRK4Fixed(benchmark::State& state) {
    // Within a step, `start` keeps the state at its beginning while `y` is overwritten with each
    // stage's trial state. The k vectors hold increments, already multiplied by `dt`, not slopes.
    std::vector<double> y(states), start(states), k1(states), k2(states), k3(states), k4(states), dy(states);
    std::vector<double> times;
    for (auto _ : state) {
        for (std::size_t i = 0; i < states; ++i) y[i] = initial(i);
        // Clearing keeps the capacity, so iterations after the first record their times without
        // growing the vector again.
        times.clear();
        double t = from;
        times.push_back(t);
        while (t < till) {
            // The last step is cut to end exactly on `till`. `dt` is taken from the two ends, so
            // if rounding leaves `t` just short of `till`, one more very short step closes the
            // gap.
            const double end = std::min(t + fixed_step, till);
            const double dt = end - t;
            start = y;
            rhs(y.data(), dy.data());
            for (std::size_t i = 0; i < states; ++i) {
                k1[i] = dy[i] * dt;
                y[i] = start[i] + k1[i] * 0.5;
            }
            rhs(y.data(), dy.data());
            for (std::size_t i = 0; i < states; ++i) {
                k2[i] = dy[i] * dt;
                y[i] = start[i] + k2[i] * 0.5;
            }
            rhs(y.data(), dy.data());
            for (std::size_t i = 0; i < states; ++i) {
                k3[i] = dy[i] * dt;
                y[i] = start[i] + k3[i];
            }
            rhs(y.data(), dy.data());
            for (std::size_t i = 0; i < states; ++i) {
                k4[i] = dy[i] * dt;
                // The weights 1/6, 1/3, 1/3 and 1/6 add up to one. The sum starts from `start`,
                // because `y` still holds the fourth stage's trial state.
                y[i] = start[i] + k1[i] / 6.0 + k2[i] / 3.0 + k3[i] / 3.0 + k4[i] / 6.0;
            }
            t = end;
            times.push_back(t);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(times.data());
    }
}
BENCHMARK(BM_HandWrittenRK4Fixed)->Unit(benchmark::kMillisecond);

// `with_output_evaluation`: also evaluate at every accepted state, as a
// simulation does to record its outputs there, and again at the next step's
// start (the seven evaluations per step of the solver).
void hand_written_rk4_adaptive(benchmark::State& state, bool with_output_evaluation) {
    constexpr double a21 = 0.2, a31 = 3.0 / 40.0, a32 = 9.0 / 40.0, a41 = 0.3, a42 = -0.9, a43 = 1.2,
                     a51 = -11.0 / 54.0, a52 = 2.5, a53 = -70.0 / 27.0, a54 = 35.0 / 27.0,
                     a61 = 1631.0 / 55296.0, a62 = 175.0 / 512.0, a63 = 575.0 / 13824.0,
                     a64 = 44275.0 / 110592.0, a65 = 253.0 / 4096.0;
    // The b weights give the accepted state, and the e weights are their differences from a
    // second, embedded solution, so the same six slopes also yield an error estimate. The second
    // slope has weight zero in both, and the fifth counts in the error only, which is why b2, b5
    // and e2 do not appear.
    constexpr double b1 = 37.0 / 378.0, b3 = 250.0 / 621.0, b4 = 125.0 / 594.0, b6 = 512.0 / 1771.0;
    constexpr double e1 = 37.0 / 378.0 - 2825.0 / 27648.0, e3 = 250.0 / 621.0 - 18575.0 / 48384.0,
                     e4 = 125.0 / 594.0 - 13525.0 / 55296.0, e5 = -277.0 / 14336.0,
                     e6 = 512.0 / 1771.0 - 0.25;
    std::vector<double> y(states), k1(states), k2(states), k3(states), k4(states), k5(states), k6(states),
        trial(states), next(states), scale(states);
    std::vector<double> times;
    std::size_t steps = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < states; ++i) y[i] = initial(i);
        times.clear();
        double t = from;
        times.push_back(t);
        double proposal = accuracy;
        while (t < till) {
            // The slope at the step's start depends on `y` alone, so it is computed once and kept
            // when the step is retried. A step accepted at once costs six evaluations, and each
            // rejection adds five.
            rhs(y.data(), k1.data());
            double h = std::min(till - t, proposal);
            // The error is measured relative to the state's size plus its expected change. The
            // 0.001 keeps the divisor above zero for a state that is zero and at rest. For state 0
            // on the first step the scale is about 1.001, which allows an error of about 1e-6. A
            // retry keeps this scale although `h` has shrunk.
            for (std::size_t i = 0; i < states; ++i)
                scale[i] = std::fabs(y[i]) + std::fabs(h * k1[i]) + 0.001;
            double ratio = 0.0;
            while (true) {
                for (std::size_t i = 0; i < states; ++i) trial[i] = y[i] + h * (a21 * k1[i]);
                rhs(trial.data(), k2.data());
                for (std::size_t i = 0; i < states; ++i) trial[i] = y[i] + h * (a31 * k1[i] + a32 * k2[i]);
                rhs(trial.data(), k3.data());
                for (std::size_t i = 0; i < states; ++i)
                    trial[i] = y[i] + h * (a41 * k1[i] + a42 * k2[i] + a43 * k3[i]);
                rhs(trial.data(), k4.data());
                for (std::size_t i = 0; i < states; ++i)
                    trial[i] = y[i] + h * (a51 * k1[i] + a52 * k2[i] + a53 * k3[i] + a54 * k4[i]);
                rhs(trial.data(), k5.data());
                for (std::size_t i = 0; i < states; ++i)
                    trial[i] =
                        y[i] + h * (a61 * k1[i] + a62 * k2[i] + a63 * k3[i] + a64 * k4[i] + a65 * k5[i]);
                rhs(trial.data(), k6.data());
                double largest = 0.0;
                for (std::size_t i = 0; i < states; ++i) {
                    next[i] = y[i] + h * (b1 * k1[i] + b3 * k3[i] + b4 * k4[i] + b6 * k6[i]);
                    const double error = h * (e1 * k1[i] + e3 * k3[i] + e4 * k4[i] + e5 * k5[i] + e6 * k6[i]);
                    // The worst state decides: one state over its bound rejects the step for all
                    // of them.
                    largest = std::max(largest, std::fabs(error / scale[i]));
                }
                ratio = largest / accuracy;
                if (ratio < 1.0) break;
                // A rejected step is always shortened, by at least a tenth and at most tenfold.
                // With a ratio of 16 the power is 0.5 and the next attempt uses 0.45 h; from a
                // ratio of 6,561 upwards the floor of 0.1 h holds.
                h = std::max(0.9 * h * std::pow(ratio, -0.25), 0.1 * h);
            }
            // The next step grows at most fivefold, and the fixed factor also covers a ratio of
            // zero, where the power would be infinite. At a ratio of 0.5 the proposal is about
            // 1.03 h; above about 0.59 it is shorter than the step just accepted.
            proposal = ratio > 0.0006 ? 0.9 * h * std::pow(ratio, -0.2) : 5.0 * h;
            proposal = std::min(proposal, max_step);
            // Exchanges the buffers instead of copying. What `next` now holds is the old state,
            // which the next attempt overwrites before reading.
            y.swap(next);
            t = t + h;
            // `trial` serves as scratch space here: the derivatives are not used, only the cost of
            // the call matters, and the next step refills `trial` before reading it.
            if (with_output_evaluation) rhs(y.data(), trial.data());
            times.push_back(t);
            ++steps;
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(times.data());
    }
    // `steps` adds up over all iterations, so the quotient is the accepted steps of one run;
    // rejected attempts are not counted.
    state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}

void BM_HandWrittenRK4Adaptive(benchmark::State& state) { hand_written_rk4_adaptive(state, false); }
BENCHMARK(BM_HandWrittenRK4Adaptive)->Unit(benchmark::kMillisecond);

void BM_HandWrittenRK4AdaptiveWithOutputs(benchmark::State& state) { hand_written_rk4_adaptive(state, true); }
BENCHMARK(BM_HandWrittenRK4AdaptiveWithOutputs)->Unit(benchmark::kMillisecond);

// --- the solvers ------------------------------------------------------------------------

template <class MakeSolver>
void run_solver(benchmark::State& state, bool compiled, MakeSolver make) {
    Simulation simulation(built_model());
    // The hook is installed after the model has moved into the simulation, so its pointers are
    // looked up in the model that will run. Without it the run evaluates the equations of the
    // model text.
    if (compiled) install_compiled_rhs(simulation.model, simulation.context);
    simulation.solver = make();
    std::size_t recorded = 0;
    for (auto _ : state) {
        const auto ran = simulation.run(from, till);
        if (!ran) {
            state.SkipWithError(ran.error().description.c_str());
            return;
        }
        // Adds the length of the time axis after each run, so "stored" is the mean number of
        // recorded times per run. It can be set beside the hand-written adaptive loop's "steps",
        // whose own `times` holds one entry more for the start.
        recorded += simulation.model.time_axis()->values().size();
    }
    state.counters["stored"] = static_cast<double>(recorded) / static_cast<double>(state.iterations());
}

void BM_RK4FixedCompiled(benchmark::State& state) {
    run_solver(state, true, [] { return std::make_unique<RK4FixedSolver>(fixed_step); });
}
BENCHMARK(BM_RK4FixedCompiled)->Unit(benchmark::kMillisecond);

// Takes the same accuracy and step limit as the hand-written loop; the variant with outputs is the
// one that matches its evaluations per step.
void BM_RK4AdaptiveCompiled(benchmark::State& state) {
    run_solver(state, true, [] { return std::make_unique<RK4AdaptiveSolver>(accuracy, max_step); });
}
BENCHMARK(BM_RK4AdaptiveCompiled)->Unit(benchmark::kMillisecond);

// Differs from the compiled run in the evaluation of the right-hand side alone, so the gap between
// the two is the cost of interpreting the equations.
void BM_RK4FixedInterpreted(benchmark::State& state) {
    run_solver(state, false, [] { return std::make_unique<RK4FixedSolver>(fixed_step); });
}
BENCHMARK(BM_RK4FixedInterpreted)->Unit(benchmark::kMillisecond);

void BM_RK4AdaptiveInterpreted(benchmark::State& state) {
    run_solver(state, false, [] { return std::make_unique<RK4AdaptiveSolver>(accuracy, max_step); });
}
BENCHMARK(BM_RK4AdaptiveInterpreted)->Unit(benchmark::kMillisecond);

}  // namespace
