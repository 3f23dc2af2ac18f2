// `BdfSolver`: the derived variables of the model integrated as ordinary
// differential equations with the variable-step, variable-order BDF method of
// SUNDIALS CVODE (dense matrix and linear solver, the Jacobian formed by the
// library's own difference quotients; other options keep the library's
// defaults). The library scales each column's increment by its state and the
// state's error weight (sqrt(unit roundoff) x |y_j|, at least a floor from
// the step, the norm of f and the weight): a fixed increment far above a small
// state (Robertson's y2 ~ 1e-13 against 1.5e-8) gives a Jacobian so wrong that
// the integration takes ten times the steps and ends less accurate.
//
// The state is one entry per derived variable in component order; time is the
// first independent variable. Without a storage interval every library step is
// a stored point; with one, outputs are taken at the storage times of each
// segment (`storage_times`), interpolated inside the library's steps. Scene
// events cut a run into segments (segmented_run.hpp): a segment ends exactly at
// its stop time and the caller hears progress at segment ends only.
//
// Failures are `SimulationError`s of kind `LSODAError` (or
// `NoIndependentVariable`): a failing library step is "SUNDIALS " + "build
// error: ", "BDF init error: ", "BDF stop-time error: ", "BDF solve error: "
// or "BDF interpolation error: " + the library's text; a model evaluation that
// fails inside a library callback is deferred (model_borrow.hpp) and, when the
// integration completes, fails it with exactly the evaluation's text.
//
// A solver belongs to one simulation and runs on one thread at a time. It keeps
// the library's memory between segments and runs (re-initialised, rebuilt only
// when the number of states changes) and restores its per-run fields at the end
// of every run. Cost per step: what the library asks (about 1-2 evaluations, a
// Jacobian of n evaluations now and then) plus one evaluation per stored point.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "core/engine/solver.hpp"
#include "core/engine/sundials/integrator_statistics.hpp"

namespace arborix::engine::sundials {

class CvodeIntegrator;

class BdfSolver final : public Solver {
  public:
    static constexpr SolverKind static_kind = SolverKind::Bdf;
    // The tolerances handed to the library: relative, and absolute for every state entry.
    BdfSolver(double rtol, double atol);
    ~BdfSolver() override;
    BdfSolver(const BdfSolver&) = delete;
    BdfSolver& operator=(const BdfSolver&) = delete;

    SolverKind kind() const noexcept override { return static_kind; }
    std::expected<void, SimulationError> solve(model::Model& model, RunContext& run, double from, double till,
                                               SolverProgressCallback progress,
                                               SceneEventSource* source) override;
    // The tolerances and the per-run fields below.
    std::unique_ptr<Solver> fresh_copy() const override;

    // What the library did during the last `solve`.
    const IntegratorStatistics& statistics() const noexcept { return statistics_; }

    // When present, storage times lie on the grid anchor + k x interval (a
    // segmented run sets it to the run's start).
    std::optional<double> output_anchor;
    double rtol;
    double atol;
    // The segment being integrated starts after the run's start: its start is not recorded again.
    bool skip_start_record = false;
    // The segment ends at a scene event: its end is recorded after the event is applied.
    bool ends_at_event = false;

  private:
    std::expected<void, SimulationError> integrate_segment(model::Model& model, RunContext& run, double from, double till,
                                                           SolverProgressCallback* progress);

    std::unique_ptr<CvodeIntegrator> integrator_;
    IntegratorStatistics statistics_;
};

}  // namespace arborix::engine::sundials
