// Models and simulations for the sensitivity tests: exponential decay
// y' = -k y with a known solution, and a solver that fails on a chosen run.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/analysis/sensitivity_records.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "core/model_scene/scene.hpp"
#include "tests/core/engine/engine_test_support.hpp"

namespace arborix::sensitivity::testing {

using engine::testing::build_model;
using engine::testing::plant_scene;

// y(t) = y0 exp(-k t), k = 0.5, y0 = 2; y2 an algebraic copy of y.
inline constexpr std::string_view decay_model =
    "indepvar(t, d)\n"
    "param(k, 0.5)\n"
    "param(unused, 3)\n"
    "dervar(y, 2)\n"
    "deriv(y) = -k * y * 1_d^-1\n"
    "algvar(y2)\n"
    "y2 = y * 1\n";

// Runs the wrapped fixed-step solver, except that run number `fail_at`
// (counted from 1) fails with "solver broke".
class FailingSolver final : public engine::Solver {
  public:
    FailingSolver(double step, std::optional<std::size_t> fail_at) : inner_(step), fail_at_(fail_at) {}

    engine::SolverKind kind() const noexcept override { return engine::SolverKind::RK4Fixed; }
    std::expected<void, engine::SimulationError> solve(model::Model& model, engine::RunContext& run, double from, double till,
                                                       engine::SolverProgressCallback progress,
                                                       engine::SceneEventSource* source) override {
        ++runs;
        if (fail_at_ && runs == *fail_at_) {
            return std::unexpected(
                engine::SimulationError::make(engine::SimulationErrorKind::LSODAError, "solver broke"));
        }
        return inner_.solve(model, run, from, till, std::move(progress), source);
    }

    std::size_t runs = 0;

  private:
    engine::RK4FixedSolver inner_;
    std::optional<std::size_t> fail_at_;
};

// The decay model over [0, 10] with RK4 steps of 0.01 (every step stored).
inline engine::Simulation decay_simulation(std::optional<std::size_t> fail_at = std::nullopt) {
    engine::Simulation simulation(build_model(decay_model));
    simulation.solver = std::make_unique<FailingSolver>(0.01, fail_at);
    simulation.from = 0.0;
    simulation.till = 10.0;
    return simulation;
}

// A model whose target y is a function of parameters only, with
// `extra_lines` after it; run over [0, 1] with one algebraic step, so the
// target has the times 0 and 1.
inline engine::Simulation algebraic_simulation(const std::string& parameters, const std::string& equation,
                                               const std::string& extra_lines = "") {
    engine::Simulation simulation(
        build_model("indepvar(t)\n" + parameters + "algvar(y)\ny = " + equation + "\n" + extra_lines));
    simulation.solver = std::make_unique<engine::AlgebraicSolver>(1.0);
    simulation.from = 0.0;
    simulation.till = 1.0;
    return simulation;
}

inline SensitivityTarget fixed_target(std::string name, double interval = 1.0) {
    SensitivityTarget target;
    target.name = std::move(name);
    target.interval = interval;
    return target;
}

inline AnalysisSource source(std::string name, bool enabled = true) {
    return AnalysisSource{types::DataType(types::DataType::Uniform{0.0, 1.0}), std::move(name), enabled};
}

inline AnalysisSource uniform(std::string name, double minimum, double maximum) {
    return AnalysisSource{types::DataType(types::DataType::Uniform{minimum, maximum}), std::move(name), true};
}

inline double parameter_value(const model::Model& model, std::string_view name) {
    const model::Component* component = model.get_component(name);
    EXPECT_NE(component, nullptr) << name;
    return component == nullptr ? 0.0 : component->value();
}

inline double initial_value(model::Model& model, std::string_view name) {
    const model::DerivedVariable* derived = model.get_derived_variable_mut(name);
    EXPECT_NE(derived, nullptr) << name;
    return derived == nullptr ? 0.0 : derived->initial_value;
}

}  // namespace arborix::sensitivity::testing
