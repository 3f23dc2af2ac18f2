// A model of 200 states (linear decay chains with quadratic and coupling
// terms) integrated with the fixed-step RK4 solver for 10,000 steps (40,000
// evaluations): interpreted, compiled with rustc as the build does, compiled
// with "-C opt-level=3" added, and the same equations as hand-written C++
// behind the model's compute hook. All four run through the same solver, so
// the differences are the evaluations; the counter "seconds_per_eval" divides the
// run by the evaluations. The compile benchmarks measure the whole build
// (source, rustc, load) once each.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/compiled_model.hpp"
#include "core/engine/compiled_model_source.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::RK4FixedSolver;
using arborix::engine::Simulation;
using arborix::model::DerivedVariable;
using arborix::model::Model;

constexpr std::size_t states = 200;
constexpr std::size_t chain_length = 10;
constexpr double from = 0.0;
constexpr double till = 10.0;
constexpr double step = 0.001;  // 10,000 steps
constexpr double evaluations = 4.0 * 10000.0;

double decay_rate(std::size_t i) { return 0.1 + 0.01 * static_cast<double>(i % 100); }
std::size_t partner(std::size_t i) { return (i + 37) % states; }
double initial(std::size_t i) { return i % chain_length == 0 ? 1.0 : 0.1; }

// dx_i = -k_i x_i + 0.5 x_{i-1} (inside a chain) - 0.01 x_i^2 + 0.001 x_j / (1 + x_i^2)
[[gnu::noinline]] void rhs(const double* x, double* dx) {
    for (std::size_t i = 0; i < states; ++i) {
        double d = -decay_rate(i) * x[i];
        if (i % chain_length != 0) d = d + 0.5 * x[i - 1];
        d = d - 0.01 * x[i] * x[i];
        d = d + 0.001 * x[partner(i)] / (1.0 + x[i] * x[i]);
        dx[i] = d;
    }
}

std::string model_text() {
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < states; ++i) text += fmt::format("dervar(x{}, {})\n", i, initial(i));
    for (std::size_t i = 0; i < states; ++i) {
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
    if (!errors.empty()) {
        std::fprintf(stderr, "model text: line %zu: %s\n", errors.front().line,
                     errors.front().message.c_str());
        std::abort();
    }
    return model;
}

// The hand-written right-hand side: values in, derivatives out, through the
// model's derived variables, as the compiled model's callbacks do.
void install_hand_written_rhs(Model& model) {
    struct HandWritten {
        std::vector<DerivedVariable*> variables;
        std::array<double, states> x{};
        std::array<double, states> dx{};

        std::expected<void, std::string> operator()(Model&) {
            DerivedVariable* const* v = variables.data();
            for (std::size_t i = 0; i < states; ++i) x[i] = v[i]->value();
            rhs(x.data(), dx.data());
            for (std::size_t i = 0; i < states; ++i) v[i]->derivative = dx[i];
            return {};
        }
    };
    HandWritten hand_written;
    for (std::size_t i = 0; i < states; ++i)
        hand_written.variables.push_back(model.find<DerivedVariable>(fmt::format("x{}", i)));
    model.run_state.compute_hook = std::move(hand_written);
}

void run_rk4(benchmark::State& state, Model model) {
    Simulation simulation(std::move(model));
    simulation.solver = std::make_unique<RK4FixedSolver>(step);
    for (auto _ : state) {
        if (!simulation.run(from, till)) {
            state.SkipWithError("run failed");
            return;
        }
        benchmark::DoNotOptimize(simulation.model.components().data());
    }
    state.counters["seconds_per_eval"] = benchmark::Counter(
        evaluations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The build as compile_model does it, or with extra rustc arguments (the
// benchmark runs rustc itself then); the compiled run's model, or none.
std::optional<arborix::engine::CompiledRun> compiled(const std::string& extra_arguments) {
    const Model source = built_model();
    if (extra_arguments.empty()) {
        auto run = arborix::engine::compile_model(source, "bench");
        if (!run) {
            std::fprintf(stderr, "%s\n", run.error().message().c_str());
            return std::nullopt;
        }
        return std::move(*run);
    }
    auto lines = arborix::engine::rust_cdylib_code(source, "bench");
    const auto rustc = arborix::engine::find_rustc();
    if (!lines || !rustc) return std::nullopt;
    std::string dir_pattern = (std::filesystem::temp_directory_path() / "arborix_bench_XXXXXX").string();
    if (::mkdtemp(dir_pattern.data()) == nullptr) return std::nullopt;
    const std::filesystem::path dir = dir_pattern;
    {
        std::FILE* file = std::fopen((dir / "generated.rs").c_str(), "w");
        if (file == nullptr) return std::nullopt;
        for (const std::string& line : *lines) std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
    const std::string command =
        fmt::format("'{}' --edition=2021 --crate-type=cdylib {} '{}' -o '{}' 2>/dev/null", rustc->string(),
                    extra_arguments, (dir / "generated.rs").string(), (dir / "bench.so").string());
    if (std::system(command.c_str()) != 0) return std::nullopt;
    auto loaded = arborix::engine::load_compiled_model(dir / "bench.so", "bench", dir);
    if (!loaded) return std::nullopt;
    arborix::engine::CompiledRun run{std::move(*loaded), source.copy()};
    arborix::engine::install_compiled_model(run.model, run.compiled);
    return run;
}

void BM_InterpretedRK4(benchmark::State& state) { run_rk4(state, built_model()); }
BENCHMARK(BM_InterpretedRK4)->Unit(benchmark::kMillisecond);

void BM_CompiledRK4(benchmark::State& state) {
    auto run = compiled("");
    if (!run) return state.SkipWithError("compiled model not available (rustc missing or failed)");
    run_rk4(state, std::move(run->model));
}
BENCHMARK(BM_CompiledRK4)->Unit(benchmark::kMillisecond);

void BM_CompiledOptLevel3RK4(benchmark::State& state) {
    auto run = compiled("-C opt-level=3");
    if (!run) return state.SkipWithError("compiled model not available (rustc missing or failed)");
    run_rk4(state, std::move(run->model));
}
BENCHMARK(BM_CompiledOptLevel3RK4)->Unit(benchmark::kMillisecond);

void BM_HandWrittenRK4(benchmark::State& state) {
    Model model = built_model();
    model.compute_blocks.clear();
    install_hand_written_rhs(model);
    run_rk4(state, std::move(model));
}
BENCHMARK(BM_HandWrittenRK4)->Unit(benchmark::kMillisecond);

void compile_time(benchmark::State& state, const std::string& extra_arguments) {
    for (auto _ : state) {
        if (!compiled(extra_arguments)) return state.SkipWithError("compilation failed");
    }
}
void BM_CompileTime(benchmark::State& state) { compile_time(state, ""); }
BENCHMARK(BM_CompileTime)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_CompileTimeOptLevel3(benchmark::State& state) { compile_time(state, "-C opt-level=3"); }
BENCHMARK(BM_CompileTimeOptLevel3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
