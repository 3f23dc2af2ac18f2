// The BDF solver through `Simulation::run` against CVODE called directly, as
// a user's C program calls it: the same equations, the same tolerances, the
// same dense linear solver, the same one-step loop up to the stop time, and
// CVODE's own difference-quotient Jacobian on both sides. Two stiff problems:
//  - Robertson's kinetics (k = 0.04, 3e7, 1e4) over two horizons, 0..40 at
//    rtol 1e-6, atol 1e-10 (argument 0) and 0..4e10 at rtol 1e-8, atol 1e-13
//    (argument 1), the tolerances at which each matches the published values;
//  - a reaction-diffusion line of 500 cells (u' = D (u[i-1] - 2 u[i] + u[i+1])
//    - k u^2, fixed ends), whose diffusion is stiff and whose dense Jacobian
//    of 500 columns makes the evaluations and the factorisations count.
// The run gets the same C++ right-hand side through the model's compute hook,
// so the difference is the engine's own work (state transfer, the time axis,
// evaluation bookkeeping, storing every step, progress); the interpreted model
// (the same equations as model text, run by its evaluation program) is
// measured as well. Each benchmark reports the library's internal steps and
// one value at the end, which every side must agree on closely.
#include <benchmark/benchmark.h>
#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <fmt/format.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/simulation.hpp"
#include "core/engine/sundials/bdf_solver.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::Simulation;
using arborix::engine::sundials::BdfSolver;
using arborix::model::DerivedVariable;
using arborix::model::Model;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::abort();
    }
}

// A stiff problem: its size, model text, right-hand side, start, horizon and
// tolerances, and the state reported at the end.
struct Problem {
    std::size_t size;
    std::string text;
    void (*rhs)(const double* y, double* dy);
    std::vector<double> start;
    double till, rtol, atol;
    std::size_t reported;
};

// --- Robertson ---------------------------------------------------------------------

// Kept out of line, as a compiled model's function is: both sides call it.
[[gnu::noinline]] void robertson(const double* y, double* dy) {
    dy[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    dy[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1];
    dy[2] = 3e7 * y[1] * y[1];
}

Problem robertson_problem(bool long_run) {
    return {3,
            "indepvar(t)\n"
            "dervar(y1, 1)\n"
            "dervar(y2, 0)\n"
            "dervar(y3, 0)\n"
            "deriv(y1) = -0.04*y1 + 10000*y2*y3\n"
            "deriv(y2) = 0.04*y1 - 10000*y2*y3 - 30000000*y2*y2\n"
            "deriv(y3) = 30000000*y2*y2\n",
            robertson,
            {1.0, 0.0, 0.0},
            long_run ? 4e10 : 40.0,
            long_run ? 1e-8 : 1e-6,
            long_run ? 1e-13 : 1e-10,
            2};
}

// --- reaction-diffusion ---------------------------------------------------------------

constexpr std::size_t cells = 500;
constexpr double diffusion = 1000.0;  // D / h^2: eigenvalues down to -4000
constexpr double reaction = 1.0;

[[gnu::noinline]] void diffusion_rhs(const double* u, double* du) {
    for (std::size_t i = 0; i < cells; ++i) {
        const double left = i == 0 ? 1.0 : u[i - 1];
        const double right = i + 1 == cells ? 0.0 : u[i + 1];
        du[i] = diffusion * (left - 2.0 * u[i] + right) - reaction * u[i] * u[i];
    }
}

Problem diffusion_problem() {
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < cells; ++i) text += fmt::format("dervar(u{}, 0)\n", i);
    for (std::size_t i = 0; i < cells; ++i) {
        const std::string left = i == 0 ? "1" : fmt::format("u{}", i - 1);
        const std::string right = i + 1 == cells ? "0" : fmt::format("u{}", i + 1);
        text += fmt::format("deriv(u{0}) = {1} * ({2} - 2 * u{0} + {3}) - {4} * u{0} * u{0}\n", i, diffusion, left,
                            right, reaction);
    }
    return {cells, text, diffusion_rhs, std::vector<double>(cells, 0.0), 5.0, 1e-6, 1e-9, cells / 10};
}

Problem problem_of(const benchmark::State& state) {
    switch (state.range(0)) {
        case 0:
            return robertson_problem(false);
        case 1:
            return robertson_problem(true);
        default:
            return diffusion_problem();
    }
}
constexpr const char* problem_names[] = {"robertson to 40", "robertson to 4e10", "reaction-diffusion, 500 cells"};

// --- CVODE called directly ---------------------------------------------------------------

int direct_rhs(double, N_Vector y, N_Vector dy, void* data) {
    static_cast<const Problem*>(data)->rhs(N_VGetArrayPointer(y), N_VGetArrayPointer(dy));
    return 0;
}

// Memory made once, re-initialised per run, as the solver does.
void BM_CvodeDirect(benchmark::State& state) {
    Problem problem = problem_of(state);
    state.SetLabel(problem_names[state.range(0)]);
    const auto n = static_cast<sunindextype>(problem.size);
    SUNContext context = nullptr;
    check(SUNContext_Create(nullptr, &context) == 0, "SUNContext_Create");
    N_Vector y = N_VNew_Serial(n, context);
    SUNMatrix matrix = SUNDenseMatrix(n, n, context);
    SUNLinearSolver solver = SUNLinSol_Dense(y, matrix, context);
    void* cvode = CVodeCreate(CV_BDF, context);
    double* data = N_VGetArrayPointer(y);
    std::copy(problem.start.begin(), problem.start.end(), data);
    check(CVodeInit(cvode, direct_rhs, 0.0, y) == CV_SUCCESS, "CVodeInit");
    check(CVodeSetUserData(cvode, &problem) == CV_SUCCESS, "CVodeSetUserData");
    check(CVodeSetLinearSolver(cvode, solver, matrix) == CVLS_SUCCESS, "CVodeSetLinearSolver");
    long steps = 0;
    double reported = 0.0;
    for (auto _ : state) {
        std::copy(problem.start.begin(), problem.start.end(), data);
        check(CVodeReInit(cvode, 0.0, y) == CV_SUCCESS, "CVodeReInit");
        check(CVodeSStolerances(cvode, problem.rtol, problem.atol) == CV_SUCCESS, "CVodeSStolerances");
        check(CVodeSetStopTime(cvode, problem.till) == CV_SUCCESS, "CVodeSetStopTime");
        double t = 0.0;
        int flag = CV_SUCCESS;
        while (flag != CV_TSTOP_RETURN) {
            flag = CVode(cvode, problem.till, y, &t, CV_ONE_STEP);
            check(flag >= 0, "CVode");
            benchmark::DoNotOptimize(data);
        }
        CVodeGetNumSteps(cvode, &steps);
        reported = data[problem.reported];
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["value"] = reported;
    CVodeFree(&cvode);
    SUNLinSolFree(solver);
    SUNMatDestroy(matrix);
    N_VDestroy(y);
    SUNContext_Free(&context);
}
BENCHMARK(BM_CvodeDirect)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// --- the solver through Simulation::run -----------------------------------------------------

Simulation simulation_of(const Problem& problem, bool hooked) {
    Model model("stiff");
    const auto errors = arborix::model::parse_source(model, problem.text);
    check(errors.empty(), "parse_source");
    Simulation simulation(std::move(model));
    if (hooked) {
        std::vector<DerivedVariable*> variables;
        for (const auto& component : simulation.model.components())
            if (auto* variable = arborix::model::component_cast<DerivedVariable>(component.get()))
                variables.push_back(variable);
        simulation.context.compute_hook = [variables, rhs = problem.rhs, y = std::vector<double>(problem.size),
                                           dy = std::vector<double>(problem.size)](
                                              Model&, arborix::engine::RunContext&) mutable
            -> std::expected<void, std::string> {
            for (std::size_t i = 0; i < variables.size(); ++i) y[i] = variables[i]->value();
            rhs(y.data(), dy.data());
            for (std::size_t i = 0; i < variables.size(); ++i) variables[i]->derivative = dy[i];
            return {};
        };
    }
    simulation.solver = std::make_unique<BdfSolver>(problem.rtol, problem.atol);
    simulation.till = problem.till;
    return simulation;
}

void run_simulation(benchmark::State& state, bool hooked) {
    const Problem problem = problem_of(state);
    state.SetLabel(problem_names[state.range(0)]);
    Simulation simulation = simulation_of(problem, hooked);
    for (auto _ : state) {
        const auto ran = simulation.run(0.0, problem.till);
        check(ran.has_value(), "Simulation::run");
    }
    const auto* solver = arborix::engine::solver_cast<BdfSolver>(simulation.solver.get());
    state.counters["steps"] = static_cast<double>(solver->statistics().steps);
    state.counters["value"] = simulation.model.component_at(1 + problem.reported)->value();
}

void BM_SimulationRun(benchmark::State& state) { run_simulation(state, true); }
BENCHMARK(BM_SimulationRun)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_SimulationRunInterpreted(benchmark::State& state) { run_simulation(state, false); }
BENCHMARK(BM_SimulationRunInterpreted)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
