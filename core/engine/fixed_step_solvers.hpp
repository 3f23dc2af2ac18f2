// The fixed-step solvers: `AlgebraicSolver` steps the time axis and evaluates
// the model at every step without integrating anything, `EulerSolver`
// integrates the derived variables with the explicit Euler method,
// `RK4FixedSolver` with the classical fourth-order Runge-Kutta method.
//
// Steps of size h run from `from`; the last one is cut back to `till`. With a
// scene event source the steps lie on the grid from + k h, and a step that
// would pass the pending event ends at it instead, so the event is applied at
// its own time. Progress follows the contract of solver.hpp.
//
// A solver belongs to one simulation; only `RK4FixedSolver` keeps data between
// runs, as work space. A step size that is not a positive finite number, or
// one too small to move the time axis, ends the run with an `LSODAError`.
// A state a step reaches is stored only after the model was evaluated at it,
// so stored algebraic values agree with the derived values beside them.
// Cost per step: one evaluation (Euler, Algebraic) or four (RK4, plus at
// most one per run for the state at till), and no allocation.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "core/engine/output_storage.hpp"
#include "core/engine/solver.hpp"

namespace arborix::engine {

// One step of a fixed-step solver from time t.
struct FixedStep {
    double end = 0.0;       // o: where the step ends
    double length = 0.0;    // dt = o - t
    bool at_event = false;  // the pending scene event lies at o (within the event tolerance)
    bool on_grid = true;    // o is the grid time (always without a source)
};

// The next step from t with step size h over [from, till]. Without a source:
// min(t + h, till). With one: the next grid time from + k h after t (k counted
// with a slack of 1e-10 steps, at most till), or the pending event when it
// lies after t and before that grid time.
FixedStep next_fixed_step_with_events(double from, double till, double h, double t,
                                      const SceneEventSource& source);
inline FixedStep next_fixed_step(double from, double till, double h, double t,
                                 const SceneEventSource* source) {
    if (source != nullptr) return next_fixed_step_with_events(from, till, h, t, *source);
    // Inline: the step of a run without events, taken at every step.
    FixedStep step;
    const double end = t + h;
    // fmin written out (a call of the library's otherwise): end is a number,
    // and a NaN till leaves end, as fmin does.
    step.end = std::isnan(end) ? till : (end < till || std::isnan(till) ? end : till);
    step.length = step.end - t;
    return step;
}

// ceil((till - from) / h) as a count: 0 for negative or NaN, the largest count
// beyond the 64-bit range.
std::uint64_t fixed_step_limit(double from, double till, double h);

class EulerSolver final : public Solver {
  public:
    static constexpr SolverKind static_kind = SolverKind::Euler;
    explicit EulerSolver(double step_size) : step_size(step_size) {}

    SolverKind kind() const noexcept override { return static_kind; }
    std::expected<void, SimulationError> solve(model::Model& model, RunContext& run, double from, double till,
                                               SolverProgressCallback progress,
                                               SceneEventSource* source) override;
    std::unique_ptr<Solver> fresh_copy() const override { return std::make_unique<EulerSolver>(step_size); }

    double step_size;
};

class AlgebraicSolver final : public Solver {
  public:
    static constexpr SolverKind static_kind = SolverKind::Algebraic;
    explicit AlgebraicSolver(double step_size) : step_size(step_size) {}

    SolverKind kind() const noexcept override { return static_kind; }
    std::expected<void, SimulationError> solve(model::Model& model, RunContext& run, double from, double till,
                                               SolverProgressCallback progress,
                                               SceneEventSource* source) override;
    std::unique_ptr<Solver> fresh_copy() const override { return std::make_unique<AlgebraicSolver>(step_size); }

    double step_size;
};

class RK4FixedSolver final : public Solver {
  public:
    static constexpr SolverKind static_kind = SolverKind::RK4Fixed;
    explicit RK4FixedSolver(double step_size) : step_size(step_size) {}

    SolverKind kind() const noexcept override { return static_kind; }
    std::expected<void, SimulationError> solve(model::Model& model, RunContext& run, double from, double till,
                                               SolverProgressCallback progress,
                                               SceneEventSource* source) override;
    std::unique_ptr<Solver> fresh_copy() const override { return std::make_unique<RK4FixedSolver>(step_size); }

    // Work space, entry i for the i-th derived variable in component order;
    // resized at the start of every run. `partial_sum` holds the final sum
    // start + k1/6 + k2/3 + k3/3 (k: a stage's derivative x dt) as far as the
    // stages have gone, added left to right, so the last stage adds k4/6 to
    // it: the same additions in the same order as the whole sum, with two
    // arrays to stream instead of five.
    std::vector<double> start_values, partial_sum;
    double step_size;
};

}  // namespace arborix::engine
