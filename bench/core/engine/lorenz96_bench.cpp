// The Lorenz-96 system, dx_i/dt = (x_{i+1} - x_{i-2}) x_{i-1} - x_i + F over a
// ring of 200 (and 400) states, integrated with the fixed-step RK4 solver
// through the interpreted model, exactly as a simulation run of the command
// line takes it (model text, `Simulation::run`, `Model::compute`), against a
// hand-written loop of the same arithmetic: the same right-hand side in the
// same operation order and the solver's own stage formulas, compiled with the
// project's flags (no contraction into fused multiply-adds). Both sides end in
// the same states, bit for bit; BM_Lorenz96Paired stops with an error when
// they do not.
//
// BM_Lorenz96Paired runs the two sides one after the other in every
// iteration, so that both see the same load, and reports the median of the
// per-pair ratios (interpreted / hand-written) of wall time as "ratio" and of
// the thread's processor time as "cpu_ratio" (far less disturbed by a loaded
// machine). The single-side
// benchmarks are there to count instructions of one side under callgrind
// (`run_interpreted` and `run_hand_written` are never inlined: inclusive cost
// over calls is one run). BM_Lorenz96ProgramMaking is what a run's start pays
// for the program, with its machine code (0) and for the interpreter alone (1).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/core/engine/paired_runs.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::RK4FixedSolver;
using arborix::engine::Simulation;
using arborix::model::DerivedVariable;
using arborix::model::Model;

constexpr double forcing = 8.0;
constexpr double from = 0.0;
constexpr double till = 20.0;
constexpr double step = 0.01;

double initial(std::size_t i) { return forcing + (i == 0 ? 0.01 : 0.001 * static_cast<double>(i % 7)); }

std::size_t ring(std::size_t i, std::ptrdiff_t offset, std::size_t n) {
    return static_cast<std::size_t>((static_cast<std::ptrdiff_t>(i + n) + offset) %
                                    static_cast<std::ptrdiff_t>(n));
}

std::string model_text(std::size_t n) {
    std::string text = "indepvar(t)\n";
    text += fmt::format("param(F, {})\n", forcing);
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("dervar(x{}, {})\n", i, initial(i));
    for (std::size_t i = 0; i < n; ++i)
        text += fmt::format("deriv(x{0}) = (x{1} - x{2}) * x{3} - x{0} + F\n", i, ring(i, 1, n),
                            ring(i, -2, n), ring(i, -1, n));
    return text;
}

Model built_model(std::size_t n) {
    Model model("lorenz96");
    const auto errors = arborix::model::parse_source(model, model_text(n));
    if (!errors.empty()) {
        std::fprintf(stderr, "model text: line %zu: %s\n", errors.front().line,
                     errors.front().message.c_str());
        std::abort();
    }
    return model;
}

// --- hand-written ------------------------------------------------------------------------

struct HandWritten {
    std::size_t n;
    std::vector<double> x, dx, start, sum;
    std::vector<double> times;

    explicit HandWritten(std::size_t states) : n(states), x(states), dx(states), start(states), sum(states) {}

    // The ring's ends apart, the rest with plain neighbours.
    void rhs() {
        const double* const s = x.data();
        double* const d = dx.data();
        d[0] = (s[1] - s[n - 2]) * s[n - 1] - s[0] + forcing;
        d[1] = (s[2] - s[n - 1]) * s[0] - s[1] + forcing;
        for (std::size_t i = 2; i + 1 < n; ++i) d[i] = (s[i + 1] - s[i - 2]) * s[i - 1] - s[i] + forcing;
        d[n - 1] = (s[0] - s[n - 3]) * s[n - 2] - s[n - 1] + forcing;
    }
};

// The solver's stages: k = rate x dt, the sum takes k/6, k/3, k/3 and k/6.
[[gnu::noinline]] void run_hand_written(HandWritten& side) {
    const std::size_t n = side.n;
    double* const x = side.x.data();
    const double* const dx = side.dx.data();
    double* const start = side.start.data();
    double* const sum = side.sum.data();
    for (std::size_t i = 0; i < n; ++i) x[i] = initial(i);
    side.times.clear();
    double t = from;
    while (t < till) {
        const double end = std::fmin(t + step, till);
        const double dt = end - t;
        side.times.push_back(t);
        side.rhs();
        for (std::size_t i = 0; i < n; ++i) {
            const double state = x[i];
            const double k = dx[i] * dt;
            start[i] = state;
            sum[i] = state + k / 6.0;
            x[i] = state + k * 0.5;
        }
        for (const double weight : {0.5, 1.0}) {
            side.rhs();
            for (std::size_t i = 0; i < n; ++i) {
                const double k = dx[i] * dt;
                sum[i] = sum[i] + k / 3.0;
                x[i] = start[i] + k * weight;
            }
        }
        side.rhs();
        for (std::size_t i = 0; i < n; ++i) x[i] = sum[i] + dx[i] * dt / 6.0;
        t = end;
    }
    side.rhs();
    side.times.push_back(t);
    benchmark::DoNotOptimize(x);
}

// --- interpreted -------------------------------------------------------------------------

struct Interpreted {
    Simulation simulation;
    std::vector<const DerivedVariable*> states;

    explicit Interpreted(std::size_t n) : simulation(built_model(n)) {
        simulation.solver = std::make_unique<RK4FixedSolver>(step);
        for (std::size_t i = 0; i < n; ++i)
            states.push_back(simulation.model.find<DerivedVariable>(fmt::format("x{}", i)));
        // A first run makes the evaluation program, as a simulation does once
        // at its start: the runs measured are the steady ones.
        if (!simulation.run(from, from + step)) std::abort();
    }
};

[[gnu::noinline]] bool run_interpreted(Interpreted& side) {
    const auto ran = side.simulation.run(from, till);
    if (!ran) std::fprintf(stderr, "run failed: %s\n", ran.error().description.c_str());
    return ran.has_value();
}

bool same_states(const Interpreted& interpreted, const HandWritten& hand_written) {
    for (std::size_t i = 0; i < hand_written.n; ++i) {
        const double a = interpreted.states[i]->value();
        if (std::memcmp(&a, &hand_written.x[i], sizeof a) != 0) return false;
    }
    return true;
}

void BM_Lorenz96Paired(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    HandWritten hand_written(n);
    Interpreted interpreted(n);
    arborix::bench::run_pairs(
        state, [&] { run_hand_written(hand_written); }, [&] { return run_interpreted(interpreted); },
        [&] { return same_states(interpreted, hand_written); });
}
BENCHMARK(BM_Lorenz96Paired)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Lorenz96HandWritten(benchmark::State& state) {
    HandWritten side(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) run_hand_written(side);
}
BENCHMARK(BM_Lorenz96HandWritten)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_Lorenz96Interpreted(benchmark::State& state) {
    Interpreted side(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (!run_interpreted(side)) {
            state.SkipWithError("the interpreted run failed");
            return;
        }
    }
}
BENCHMARK(BM_Lorenz96Interpreted)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_Lorenz96ProgramMaking(benchmark::State& state) {
    const Model model = built_model(static_cast<std::size_t>(state.range(0)));
    const auto execution = state.range(1) == 0 ? arborix::model::ProgramExecution::Native
                                               : arborix::model::ProgramExecution::Interpreted;
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto program = arborix::model::EvaluationProgram::compile(model.evaluated_compute_blocks(),
                                                                        model.components(), execution);
        segments = program->native_segment_count();
        benchmark::DoNotOptimize(program.get());
    }
    state.counters["native_segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_Lorenz96ProgramMaking)->ArgsProduct({{5, 200, 400}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
