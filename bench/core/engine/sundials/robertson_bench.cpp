// Robertson's stiff kinetics (k = 0.04, 3e7, 1e4) with the BDF solver through
// `Simulation::run`, against CVODE called directly on the same equations with
// the same tolerances, the same dense
// linear solver, the same forward-difference Jacobian and the same one-step
// loop up to the stop time. The run gets the same compiled right-hand side
// through the model's compute hook, so the difference is the engine's own
// work (state transfer, the time axis, evaluation bookkeeping, storing every
// step, progress); the interpreted model (the same equations as model text)
// is measured as well. Each benchmark reports the library's internal steps.
// Two horizons: 0..40 at rtol 1e-6, atol 1e-10 (argument 0) and 0..4e10 at
// rtol 1e-8, atol 1e-13 (argument 1), the tolerances at which each matches
// the published reference values.
#include <benchmark/benchmark.h>
#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/engine/simulation.hpp"
#include "core/engine/sundials/bdf_solver.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::Simulation;
using arborix::engine::sundials::BdfSolver;
using arborix::model::DerivedVariable;
using arborix::model::Model;

struct Horizon {
    double till, rtol, atol;
};
constexpr Horizon horizons[2] = {{40.0, 1e-6, 1e-10}, {4e10, 1e-8, 1e-13}};
constexpr double increment = 1.490116119384766e-8;

const char* const robertson_text =
    "indepvar(t)\n"
    "dervar(y1, 1)\n"
    "dervar(y2, 0)\n"
    "dervar(y3, 0)\n"
    "deriv(y1) = -0.04*y1 + 10000*y2*y3\n"
    "deriv(y2) = 0.04*y1 - 10000*y2*y3 - 30000000*y2*y2\n"
    "deriv(y3) = 30000000*y2*y2\n";

// Kept out of line, as a compiled model's function is: both sides call it.
[[gnu::noinline]] void robertson(const double* y, double* dy) {
    dy[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    dy[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1];
    dy[2] = 3e7 * y[1] * y[1];
}

int direct_rhs(double, N_Vector y, N_Vector dy, void*) {
    robertson(N_VGetArrayPointer(y), N_VGetArrayPointer(dy));
    return 0;
}

int direct_jacobian(double, N_Vector y, N_Vector, SUNMatrix jacobian, void*, N_Vector, N_Vector, N_Vector) {
    const double* x = N_VGetArrayPointer(y);
    for (sunindextype j = 0; j < 3; ++j) {
        double f0[3] = {0, 0, 0};
        double shifted[3] = {x[0], x[1], x[2]};
        robertson(x, f0);
        shifted[j] += increment;
        double* column = SUNDenseMatrix_Column(jacobian, j);
        robertson(shifted, column);
        for (int i = 0; i < 3; ++i) column[i] = (column[i] - f0[i]) / increment;
    }
    return 0;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::abort();
    }
}

// Memory made once, re-initialised per run, as the solver does.
void BM_RobertsonCvodeDirect(benchmark::State& state) {
    const auto [till, rtol, atol] = horizons[state.range(0)];
    SUNContext context = nullptr;
    check(SUNContext_Create(nullptr, &context) == 0, "SUNContext_Create");
    N_Vector y = N_VNew_Serial(3, context);
    SUNMatrix matrix = SUNDenseMatrix(3, 3, context);
    SUNLinearSolver solver = SUNLinSol_Dense(y, matrix, context);
    void* cvode = CVodeCreate(CV_BDF, context);
    double* data = N_VGetArrayPointer(y);
    data[0] = 1.0, data[1] = 0.0, data[2] = 0.0;
    check(CVodeInit(cvode, direct_rhs, 0.0, y) == CV_SUCCESS, "CVodeInit");
    check(CVodeSetLinearSolver(cvode, solver, matrix) == CVLS_SUCCESS, "CVodeSetLinearSolver");
    check(CVodeSetJacFn(cvode, direct_jacobian) == CVLS_SUCCESS, "CVodeSetJacFn");
    long steps = 0;
    double final_y3 = 0.0;
    for (auto _ : state) {
        data[0] = 1.0, data[1] = 0.0, data[2] = 0.0;
        check(CVodeReInit(cvode, 0.0, y) == CV_SUCCESS, "CVodeReInit");
        check(CVodeSStolerances(cvode, rtol, atol) == CV_SUCCESS, "CVodeSStolerances");
        check(CVodeSetStopTime(cvode, till) == CV_SUCCESS, "CVodeSetStopTime");
        double t = 0.0;
        int flag = CV_SUCCESS;
        while (flag != CV_TSTOP_RETURN) {
            flag = CVode(cvode, till, y, &t, CV_ONE_STEP);
            check(flag >= 0, "CVode");
            benchmark::DoNotOptimize(data);
        }
        CVodeGetNumSteps(cvode, &steps);
        final_y3 = data[2];
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["y3"] = final_y3;
    CVodeFree(&cvode);
    SUNLinSolFree(solver);
    SUNMatDestroy(matrix);
    N_VDestroy(y);
    SUNContext_Free(&context);
}
BENCHMARK(BM_RobertsonCvodeDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

Simulation robertson_simulation(bool compiled, const Horizon& horizon) {
    Model model("robertson");
    const auto errors = arborix::model::parse_source(model, robertson_text);
    check(errors.empty(), "parse_source");
    if (compiled) {
        std::array<DerivedVariable*, 3> vars{model.find<DerivedVariable>("y1"),
                                             model.find<DerivedVariable>("y2"),
                                             model.find<DerivedVariable>("y3")};
        model.run_state.compute_hook = [vars](Model&) -> std::expected<void, std::string> {
            const double y[3] = {vars[0]->value(), vars[1]->value(), vars[2]->value()};
            double dy[3];
            robertson(y, dy);
            for (int i = 0; i < 3; ++i) vars[i]->derivative = dy[i];
            return {};
        };
    }
    Simulation simulation(std::move(model));
    simulation.solver = std::make_unique<BdfSolver>(horizon.rtol, horizon.atol);
    simulation.till = horizon.till;
    return simulation;
}

void run_simulation(benchmark::State& state, bool compiled) {
    const Horizon& horizon = horizons[state.range(0)];
    Simulation simulation = robertson_simulation(compiled, horizon);
    for (auto _ : state) {
        const auto ran = simulation.run(0.0, horizon.till);
        check(ran.has_value(), "Simulation::run");
    }
    const auto* solver = arborix::engine::solver_cast<BdfSolver>(simulation.solver.get());
    state.counters["steps"] = static_cast<double>(solver->statistics().steps);
    state.counters["y3"] = simulation.model.get_component("y3")->value();
}

void BM_RobertsonSimulationRun(benchmark::State& state) { run_simulation(state, true); }
BENCHMARK(BM_RobertsonSimulationRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RobertsonSimulationRunInterpreted(benchmark::State& state) { run_simulation(state, false); }
BENCHMARK(BM_RobertsonSimulationRunInterpreted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
