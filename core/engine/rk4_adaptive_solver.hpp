// `RK4AdaptiveSolver`: the embedded Runge-Kutta 4(5) pair of Cash and Karp
// with step-size control from the embedded error estimate (safety 0.9, shrink
// exponent -0.25 down to a tenth of the step, growth exponent -0.2 up to five
// times the step, limited to `max_step_size` when that is positive). A step
// never passes the pending scene event: a step aimed at an event ends at its
// time.
//
// The error of each derived variable is measured against |y| + |h k1| + 0.001
// (state and first stage at the step's start, first trial step). A step whose
// error estimate is not finite is rejected like one whose error is too large,
// so a state that turns NaN or infinite shrinks the step until it underflows
// and the run fails ("Step size underflow at {t}: ...", naming the accuracy)
// instead of carrying NaN to the end.
//
// A solver belongs to one simulation and keeps its work lists between runs
// (rebuilt at each run). An accuracy that is not a positive finite number, or
// one below the resolution of doubles (1 + accuracy == 1), ends the run with
// an `LSODAError` before the first step: the steps that meet it would not
// move the time in any number of steps a run can take. Cost: seven evaluations per accepted step,
// five per rejected attempt; no allocation per step.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include <memory>

#include "core/engine/solver.hpp"

namespace arborix::engine {

class RK4AdaptiveSolver final : public Solver {
  public:
    static constexpr SolverKind static_kind = SolverKind::RK4Adaptive;
    RK4AdaptiveSolver(double accuracy, double max_step_size)
        : accuracy(accuracy), max_step_size(max_step_size) {}

    SolverKind kind() const noexcept override { return static_kind; }
    std::expected<void, SimulationError> solve(model::Model& model, RunContext& run, double from, double till,
                                               SolverProgressCallback progress,
                                               SceneEventSource* source) override;
    std::unique_ptr<Solver> fresh_copy() const override {
        return std::make_unique<RK4AdaptiveSolver>(accuracy, max_step_size);
    }

    // Work lists, entry i for the i-th derived variable in component order.
    std::vector<double> state, k1, trial_state, proposed_state, error_estimate, error_scale, k2, k3, k4, k5,
        k6;
    // The error tolerance, and the first trial step of every run.
    double accuracy;
    // Upper bound of proposed steps when positive.
    double max_step_size;
    std::size_t derived_count = 0;
};

}  // namespace arborix::engine
