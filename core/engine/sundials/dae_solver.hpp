// `DaeSolver`: models with implicit variables (values fixed by residual
// equations) integrated as differential-algebraic equations in mass-matrix
// form, M y' = f(t, y), with the BDF method of SUNDIALS IDA (dense matrix and
// linear solver, the Jacobian formed column by column from a forward-difference
// action with a fixed increment).
//
// The state is one entry per derived variable, then one per implicit variable,
// each group in component order; f is their derivatives, then their residuals;
// M is 1 on the differential rows and 0 on the algebraic ones. The algebraic
// part is kept consistent: the library solves it at the start of every segment,
// after every scene event (a zero-length segment at the event time) and at
// every interpolated storage time, and a run fails when that step moved a
// differential value at all ("DAE consistency changed differential state at
// {t}", "DAE output consistency changed differential state at {t}"). The run
// structure, storage times, progress and state application are those of
// `BdfSolver`; in addition the model follows the integrator after every step.
//
// Failures are `SimulationError`s of kind `LSODAError` (or
// `NoIndependentVariable`): "SUNDIALS " + "DAE build error: ", "DAE BDF
// consistency at {t}: ", "DAE BDF stop-time error: ", "DAE BDF solve error: "
// or "DAE BDF interpolation error: " + the library's text; "DAE output
// consistency at {t}: " + the library's text; a model evaluation that fails
// inside a callback is deferred (model_borrow.hpp, the DAE set) and reported
// after the initial consistency, at every storage time and at the end.
//
// A solver belongs to one simulation and runs on one thread at a time; it keeps
// the library's memory between segments and runs and restores its per-run
// fields at the end of every run.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "core/engine/solver.hpp"
#include "core/engine/sundials/integrator_statistics.hpp"

namespace arborix::engine::sundials {

class IdaIntegrator;

class DaeSolver final : public Solver {
  public:
    static constexpr SolverKind static_kind = SolverKind::Dae;
    // The tolerances handed to the library: relative, and absolute for every state entry.
    DaeSolver(double rtol, double atol);
    ~DaeSolver() override;
    DaeSolver(const DaeSolver&) = delete;
    DaeSolver& operator=(const DaeSolver&) = delete;

    SolverKind kind() const noexcept override { return static_kind; }
    std::expected<void, SimulationError> solve(model::Model& model, RunContext& run, double from, double till,
                                               SolverProgressCallback progress,
                                               SceneEventSource* source) override;
    // The tolerances and the per-run fields below.
    std::unique_ptr<Solver> fresh_copy() const override;

    // What the library did during the last `solve` (the integrating memory only).
    const IntegratorStatistics& statistics() const noexcept { return statistics_; }

    // The same per-run fields as `BdfSolver`.
    std::optional<double> output_anchor;
    double rtol;
    double atol;
    bool skip_start_record = false;
    bool ends_at_event = false;

  private:
    std::expected<void, SimulationError> integrate_segment(model::Model& model, RunContext& run, double from, double till,
                                                           SolverProgressCallback* progress);

    std::unique_ptr<IdaIntegrator> integrator_;
    IntegratorStatistics statistics_;
};

}  // namespace arborix::engine::sundials
