// Models, objective set-ups and a stopping solver for the calibration tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/calibration.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "tests/core/engine/engine_test_support.hpp"

namespace arborix::analysis::testing {

using engine::testing::build_model;
using engine::testing::plant_scene;

// y = a * t + b, stored at every step of one time unit over [from, till].
inline constexpr const char* linear_model =
    "indepvar(t)\n"
    "param(a, 1)\n"
    "param(b, 0)\n"
    "algvar(y)\n"
    "y = a * t + b\n";

// The simulation gets an algebraic solver. Tests that run a model with deriv() equations build
// their own simulation with an RK4 solver instead. Without a scene the model is built from the
// text alone.
inline engine::Simulation simulation_of(std::string_view text, double from, double till, double step = 1.0,
                                        std::optional<model_scene::ModelScene> scene = std::nullopt) {
    engine::Simulation simulation(build_model(text, std::move(scene)));
    simulation.solver = std::make_unique<engine::AlgebraicSolver>(step);
    simulation.from = from;
    simulation.till = till;
    return simulation;
}

// Returns the base type, which is what variables_mut() holds, so other kinds of variable can stand
// in the same list. Leaving out a bound means that there is none, not that it is zero.
inline std::unique_ptr<optimiser::OptimiserVariable> variable(std::string name, std::optional<double> initial,
                                                              std::optional<double> minimum = std::nullopt,
                                                              std::optional<double> maximum = std::nullopt,
                                                              bool enabled = true) {
    return std::make_unique<optimiser::CalibrationOptimiserVariable>(std::move(name), initial, minimum,
                                                                     maximum, enabled);
}

// Sets only the values and the number; the other fields keep their defaults, so a test that needs
// an objective value must assign it.
inline optimiser::OptimiserEvaluation evaluation_of(std::vector<double> values, std::uint64_t number = 1) {
    optimiser::OptimiserEvaluation evaluation;
    evaluation.values = std::move(values);
    evaluation.number = number;
    return evaluation;
}

// An objective with one simulation, prepared for the given variables, printing off.
inline std::shared_ptr<CalibrationObjective> prepared_objective(
    engine::Simulation simulation, std::vector<CalibrationObjectiveVariable> objective_variables,
    std::vector<optimiser::CalibrationOptimiserVariable> optimiser_variables) {
    // Shared ownership matches the way a calibration and its optimiser's handle hold one
    // objective.
    auto objective = std::make_shared<CalibrationObjective>();
    objective->simulation.emplace(std::move(simulation));
    objective->objective_variables = std::move(objective_variables);
    objective->print_evaluations = false;
    // Called last, once the simulation and the objective variables are in place. It goes straight
    // to the objective, so the checks of Calibration::validate() are not run.
    objective->prepare(std::move(optimiser_variables));
    return objective;
}

// A solver that integrates with Euler steps and sets a stop flag once the
// time axis passes `stop_at`, recording how far the run got.
class StoppingSolver final : public engine::Solver {
  public:
    StoppingSolver(double step, std::shared_ptr<std::atomic<bool>> flag, double stop_at)
        : inner_(step), flag_(std::move(flag)), stop_at_(stop_at) {}

    engine::SolverKind kind() const noexcept override { return engine::SolverKind::Euler; }
    std::expected<void, engine::SimulationError> solve(model::Model& model, engine::RunContext& run, double from, double till,
                                                       engine::SolverProgressCallback progress,
                                                       engine::SceneEventSource* source) override {
        // Counted before the run starts, so failed and stopped runs are included.
        ++runs;
        // Holds the model by reference, which is valid because the callback is used only while
        // solve() runs. It needs to be mutable to call the progress callback that it owns.
        auto wrapped = [this, &model, progress = std::move(progress)](engine::SolverProgress report) mutable {
            // Only sets the flag. The return value stays that of the caller's callback, or false
            // without one, so ending the run is left to whoever watches the flag.
            if (model.time_axis_value() >= stop_at_) flag_->store(true);
            return progress ? progress(std::move(report)) : false;
        };
        auto result = inner_.solve(model, run, from, till, std::move(wrapped), source);
        // Read before the result is returned, so it is known for a run that ended in an error as
        // well.
        reached = model.time_axis_value();
        return result;
    }

    int runs = 0;
    double reached = 0.0;

  private:
    engine::EulerSolver inner_;
    // Shared with the test, so the flag stays alive for as long as either side needs it.
    std::shared_ptr<std::atomic<bool>> flag_;
    double stop_at_;
};

}  // namespace arborix::analysis::testing
