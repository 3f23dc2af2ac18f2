// A model of 200 states (linear decay chains with quadratic and coupling
// terms) evaluated four ways in one process: interpreted through its
// evaluation program, interpreted by walking its trees (what the program
// replaced), compiled with rustc as the build does (and at each optimisation
// level), and the same right-hand side as hand-written C++ behind the model's
// compute hook, compiled with the project's release flags like the rest of
// the program.
//
// Two more sides show what the host callback table itself costs: "ABI
// floor" is the same hand-written right-hand side shaped like the generated
// library (an entry point handed the context and the table, every component
// read and write one call through the table, in the generated source's order
// and count), run through the host's own callbacks exactly as a compiled
// model is; "bare callbacks" is that entry over the least a host could answer
// with (a load or store through the bound address, no check at all). The
// compiled side cannot beat the first without cheaper callbacks, and no host
// of this table can beat the second.
//
// BM_Evaluate measures one model evaluation at the same states for every
// side (the counter "seconds_per_eval"); BM_RK4 integrates with the fixed-step
// RK4 solver for 10,000 steps (40,000 evaluations), so the solver's own work
// per evaluation is in every side's figure. BM_SidesAgree checks that every
// side computes the same derivatives, bit for bit, and that the runs end in
// the same states. BM_Compile measures the whole build (source, rustc, load)
// at each optimisation level for the 200-state model and for one of 10,000
// states (about 100,000 terms), then one evaluation of the result.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/compiled_model.hpp"
#include "core/engine/compiled_model_source.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::RK4FixedSolver;
using arborix::engine::RunContext;
using arborix::engine::Simulation;
using arborix::model::DerivedVariable;
using arborix::model::Model;

constexpr std::size_t states = 200;
constexpr std::size_t chain_length = 10;
constexpr double from = 0.0;
constexpr double till = 10.0;
constexpr double step = 0.001;  // 10,000 steps
constexpr double evaluations = 4.0 * 10000.0;

constexpr double decay_rate(std::size_t i) { return 0.1 + 0.01 * static_cast<double>(i % 100); }
constexpr std::size_t partner(std::size_t i, std::size_t n) { return (i + 37) % n; }
constexpr double initial(std::size_t i) { return i % chain_length == 0 ? 1.0 : 0.1; }

// dx_i = -k_i x_i + 0.5 x_{i-1} (inside a chain) - 0.01 x_i^2 + 0.001 x_j / (1 + x_i^2)
std::string model_text(std::size_t n) {
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("dervar(x{}, {})\n", i, initial(i));
    for (std::size_t i = 0; i < n; ++i) {
        std::string line = fmt::format("deriv(x{0}) = -{1} * x{0}", i, decay_rate(i));
        if (i % chain_length != 0) line += fmt::format(" + 0.5 * x{}", i - 1);
        line += fmt::format(" - 0.01 * x{0} * x{0} + 0.001 * x{1} / (1 + x{0} * x{0})\n", i, partner(i, n));
        text += line;
    }
    return text;
}

// The right-hand side as a C++ programmer writes it for these 200 states: the
// rates and partners are constants of the program, the operations those of the
// model text in its order (in the model language "/" binds tighter than "*",
// so 0.001 * x / y is 0.001 * (x / y)).
struct Coefficients {
    std::array<double, states> rate{};
    std::array<std::uint32_t, states> partner{};
    std::array<bool, states> chained{};
};
constexpr Coefficients coefficients = [] {
    Coefficients c;
    for (std::size_t i = 0; i < states; ++i) {
        c.rate[i] = -decay_rate(i);
        c.partner[i] = static_cast<std::uint32_t>(partner(i, states));
        c.chained[i] = i % chain_length != 0;
    }
    return c;
}();

[[gnu::noinline]] void rhs(const double* x, double* dx) {
    for (std::size_t i = 0; i < states; ++i) {
        const double xi = x[i];
        double d = coefficients.rate[i] * xi;
        if (coefficients.chained[i]) d = d + 0.5 * x[i - 1];
        d = d - 0.01 * xi * xi;
        d = d + 0.001 * (x[coefficients.partner[i]] / (1.0 + xi * xi));
        dx[i] = d;
    }
}

// The generated library's compute entry, written by hand: every read and
// write of a component is one call through the table, in the order and
// number the generated source makes them (per state: its own value five
// times, its chain predecessor's once, its partner's once, then its
// derivative), so the calls per evaluation are the same. Neither inlined nor
// analysed across calls: the table is as opaque here as it is to rustc.
struct FloorIndices {
    std::array<std::size_t, states> self{};
    std::array<std::size_t, states> previous{};
    std::array<std::size_t, states> partner{};
};
FloorIndices floor_indices;

[[gnu::noipa]] std::int32_t floor_compute(void* ctx, const arborix::engine::ModelVTable* table) {
    table->update_input_variables(ctx);
    for (std::size_t i = 0; i < states; ++i) {
        const std::size_t self = floor_indices.self[i];
        double d = coefficients.rate[i] * table->component_value(ctx, self);
        if (coefficients.chained[i]) d = d + 0.5 * table->component_value(ctx, floor_indices.previous[i]);
        const double square = 0.01 * table->component_value(ctx, self);
        d = d - square * table->component_value(ctx, self);
        const double other = table->component_value(ctx, floor_indices.partner[i]);
        const double xi = table->component_value(ctx, self);
        d = d + 0.001 * (other / (1.0 + xi * table->component_value(ctx, self)));
        table->set_derivative(ctx, self, d);
    }
    return 0;
}

// The generated library's initialise entry for this model (it has no initial
// statements): the host's finalisation only.
[[gnu::noipa]] std::int32_t floor_initialize(void* ctx, const arborix::engine::ModelVTable* table) {
    return table->finalize_initialize(ctx);
}

// The least any host of the table can do: the context is the bound address
// tables themselves and each callback one load or store through them.
struct BareContext {
    const double* const* values;
    double* const* derivatives;
};
double bare_value(const void* ctx, std::size_t index) noexcept {
    return *static_cast<const BareContext*>(ctx)->values[index];
}
void bare_set_derivative(void* ctx, std::size_t index, double value) noexcept {
    *static_cast<BareContext*>(ctx)->derivatives[index] = value;
}
void bare_no_inputs(void*) noexcept {}
const arborix::engine::ModelVTable bare_table = [] {
    arborix::engine::ModelVTable table = arborix::engine::host_callback_table();
    table.component_value = bare_value;
    table.set_derivative = bare_set_derivative;
    table.update_input_variables = bare_no_inputs;
    return table;
}();

Model built_model(std::size_t n = states) {
    Model model("bench");
    const auto errors = arborix::model::parse_source(model, model_text(n));
    if (!errors.empty()) {
        std::fprintf(stderr, "model text: line %zu: %s\n", errors.front().line, errors.front().message.c_str());
        std::abort();
    }
    return model;
}

// The hand-written right-hand side: values in, derivatives out, through the
// model's derived variables, as the compiled model's callbacks do.
void install_hand_written_rhs(Model& model, RunContext& run) {
    struct HandWritten {
        std::vector<DerivedVariable*> variables;
        std::array<double, states> x{};
        std::array<double, states> dx{};

        std::expected<void, std::string> operator()(Model&, RunContext&) {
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
    model.compute_blocks.clear();
    run.compute_hook = std::move(hand_written);
}

// The ABI floor: the hand-written entry installed as a compiled model's
// (no library), so every call goes through the host's own table and hooks.
void install_floor(Model& model, RunContext& run) {
    for (std::size_t i = 0; i < states; ++i) {
        floor_indices.self[i] = *model.component_index(fmt::format("x{}", i));
        floor_indices.previous[i] = i == 0 ? 0 : *model.component_index(fmt::format("x{}", i - 1));
        floor_indices.partner[i] = *model.component_index(fmt::format("x{}", partner(i, states)));
    }
    model.compute_blocks.clear();
    model.initial_blocks.clear();
    arborix::engine::install_compiled_model(
        run, std::make_shared<const arborix::engine::CompiledModel>(std::nullopt, floor_initialize, floor_compute,
                                                                    nullptr));
}

// The bare floor: the same entry over the bare table, its context made from
// the addresses the host binds.
void install_bare_floor(Model& model, RunContext& run) {
    install_floor(model, run);
    run.compute_hook = [](Model& m, RunContext& r) -> std::expected<void, std::string> {
        arborix::engine::bind_host_addresses(m, r);
        BareContext bare{r.host_addresses.values.data(), r.host_addresses.derivatives.data()};
        if (floor_compute(&bare, &bare_table) != 0) return std::unexpected(std::string("bare compute failed"));
        return {};
    };
}

// The build as compile_model does it, at an optimisation level; the compiled
// run's model, or none (no rustc, or it failed).
std::optional<arborix::engine::CompiledRun> compiled(const Model& source, std::optional<int> opt_level) {
    auto lines = arborix::engine::rust_cdylib_code(source, "bench");
    if (!lines) return std::nullopt;
    auto built = opt_level ? arborix::engine::compile_generated_model(*lines, "bench", *opt_level)
                           : arborix::engine::compile_generated_model(*lines, "bench");
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().message().c_str());
        return std::nullopt;
    }
    auto loaded = arborix::engine::load_compiled_model(built->library_path, "bench", built->build_dir);
    if (!loaded) return std::nullopt;
    arborix::engine::CompiledRun run{std::move(*loaded), source.copy(), {}};
    arborix::engine::install_compiled_model(run.context, run.compiled);
    return run;
}

// The sides, by benchmark argument.
enum Side : int { Interpreted, TreeWalk, Compiled, HandWritten, AbiFloor, BareFloor };
constexpr const char* side_names[] = {"interpreted", "tree walk",     "compiled",
                                      "hand-written", "ABI floor", "bare callbacks"};

// A model of the side, ready to run (the compiled one keeps its library).
struct Prepared {
    std::optional<arborix::engine::CompiledRun> run;
    Model model{"none"};
    RunContext own_context;
    Model& get() { return run ? run->model : model; }
    RunContext& context() { return run ? run->context : own_context; }
};

std::optional<Prepared> prepare(Side side) {
    Prepared prepared;
    if (side == Compiled) {
        prepared.run = compiled(built_model(), std::nullopt);
        if (!prepared.run) return std::nullopt;
        return prepared;
    }
    prepared.model = built_model();
    if (side == TreeWalk) prepared.own_context.walk_trees = true;
    if (side == HandWritten) install_hand_written_rhs(prepared.model, prepared.own_context);
    if (side == AbiFloor) install_floor(prepared.model, prepared.own_context);
    if (side == BareFloor) install_bare_floor(prepared.model, prepared.own_context);
    return prepared;
}

// The same states for every side: each state its initial value plus a little.
void set_states(Model& model) {
    model.get_component("t")->set_value(1.0);
    for (std::size_t i = 0; i < states; ++i)
        model.get_component(fmt::format("x{}", i))->set_value(initial(i) + 0.001 * static_cast<double>(i));
}

std::vector<double> derivatives(const Model& model) {
    std::vector<double> out;
    for (std::size_t i = 0; i < states; ++i) out.push_back(model.find<DerivedVariable>(fmt::format("x{}", i))->derivative);
    return out;
}

void BM_Evaluate(benchmark::State& state) {
    const auto side = static_cast<Side>(state.range(0));
    state.SetLabel(side_names[side]);
    auto prepared = prepare(side);
    if (!prepared) return state.SkipWithError("compiled model not available (rustc missing or failed)");
    Model& model = prepared->get();
    RunContext& run = prepared->context();
    set_states(model);
    const auto components = arborix::engine::resolve_run_components(model);
    for (auto _ : state) {
        if (!arborix::engine::compute(model, run, components)) return state.SkipWithError("evaluation failed");
        benchmark::ClobberMemory();
    }
    state.counters["seconds_per_eval"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Evaluate)->DenseRange(Interpreted, BareFloor);

void run_rk4(benchmark::State& state, Model model, RunContext context) {
    Simulation simulation(std::move(model));
    simulation.context = std::move(context);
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

void BM_RK4(benchmark::State& state) {
    const auto side = static_cast<Side>(state.range(0));
    state.SetLabel(side_names[side]);
    auto prepared = prepare(side);
    if (!prepared) return state.SkipWithError("compiled model not available (rustc missing or failed)");
    run_rk4(state, std::move(prepared->get()), std::move(prepared->context()));
}
BENCHMARK(BM_RK4)->DenseRange(Interpreted, BareFloor)->Unit(benchmark::kMillisecond);

// Every side computes the same derivatives at the same states, and the same
// run ends in the same states (a wrong benchmark is worse than none).
void BM_SidesAgree(benchmark::State& state) {
    std::vector<std::vector<double>> evaluated;
    std::vector<std::vector<double>> after_run;
    for (const Side side : {Interpreted, TreeWalk, Compiled, HandWritten, AbiFloor, BareFloor}) {
        auto prepared = prepare(side);
        if (!prepared) {
            if (side == Compiled) continue;  // without rustc the others still agree
            return state.SkipWithError("preparation failed");
        }
        Model& model = prepared->get();
        set_states(model);
        if (!arborix::engine::compute(model, prepared->context())) return state.SkipWithError("evaluation failed");
        evaluated.push_back(derivatives(model));
        Simulation simulation(std::move(model));
        simulation.context = std::move(prepared->context());
        simulation.solver = std::make_unique<RK4FixedSolver>(0.01);
        if (!simulation.run(from, 1.0)) return state.SkipWithError("run failed");
        std::vector<double> values;
        for (std::size_t i = 0; i < states; ++i)
            values.push_back(simulation.model.get_component(fmt::format("x{}", i))->value());
        after_run.push_back(std::move(values));
    }
    for (std::size_t k = 1; k < evaluated.size(); ++k) {
        for (std::size_t i = 0; i < states; ++i) {
            if (std::bit_cast<std::uint64_t>(evaluated[k][i]) != std::bit_cast<std::uint64_t>(evaluated[0][i]) ||
                std::bit_cast<std::uint64_t>(after_run[k][i]) != std::bit_cast<std::uint64_t>(after_run[0][i]))
                return state.SkipWithError(fmt::format("side {} differs at state {}: {} / {} against {} / {}", k, i,
                                                       evaluated[k][i], after_run[k][i], evaluated[0][i],
                                                       after_run[0][i])
                                               .c_str());
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(evaluated.data());
}
BENCHMARK(BM_SidesAgree)->Iterations(1);

// The whole build at an optimisation level (argument 0), for a model of that
// many states (argument 1), then evaluations of the result at its states.
void BM_Compile(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const auto n = static_cast<std::size_t>(state.range(1));
    const Model source = built_model(n);
    std::optional<arborix::engine::CompiledRun> run;
    for (auto _ : state) {
        run = compiled(source, level);
        if (!run) return state.SkipWithError("compilation failed");
    }
    state.SetLabel(fmt::format("opt-level={}, {} states", level, n));
    // The evaluation, timed apart: the median of 20.
    const auto components = arborix::engine::resolve_run_components(run->model);
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!arborix::engine::compute(run->model, run->context, components)) return state.SkipWithError("evaluation failed");
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["seconds_per_eval"] = times[times.size() / 2];
}
BENCHMARK(BM_Compile)
    ->ArgsProduct({{0, 1, 2, 3}, {static_cast<long>(states), 1000, 2000, 4000, 10000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
