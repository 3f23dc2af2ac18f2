// Models and simulations for the uncertainty tests: a linear map of a
// parameter, a sum of three parameters, and exponential decay y' = -k y with
// its known solution; a solver that counts its runs and can fail on one.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"

namespace arborix::uncertainty::testing {

// y = 2 x + 1 for the parameter x.
inline constexpr double slope = 2.0;
inline constexpr double offset = 1.0;
inline constexpr std::string_view linear_model =
    "indepvar(t)\n"
    "param(x, 0)\n"
    "algvar(y)\n"
    "y = 2 * x + 1\n";

// s = a + b + c.
inline constexpr std::string_view sum_model =
    "indepvar(t)\n"
    "param(a, 0)\n"
    "param(b, 0)\n"
    "param(c, 0)\n"
    "algvar(s)\n"
    "s = a + b + c\n";

// y(t) = y0 exp(-k t), k = 0.5, y0 = 2; y2 an algebraic copy of y.
inline constexpr std::string_view decay_model =
    "indepvar(t)\n"
    "param(k, 0.5)\n"
    "dervar(y, 2)\n"
    "deriv(y) = -k * y\n"
    "algvar(y2)\n"
    "y2 = y * 1\n";

inline model::Model build_model(std::string_view text) {
    model::Model model("test");
    const auto errors = model::parse_source(model, text);
    std::string report;
    for (const auto& error : errors) report += std::to_string(error.line) + ": " + error.message + "\n";
    EXPECT_TRUE(errors.empty()) << report;
    return model;
}

// The wrapped fixed-step solver, counting its runs; run number `fail_at`
// (from 1) fails with "solver broke".
class CountingSolver final : public engine::Solver {
  public:
    CountingSolver(double step, std::optional<std::size_t> fail_at) : inner_(step), fail_at_(fail_at) {}

    engine::SolverKind kind() const noexcept override { return engine::SolverKind::RK4Fixed; }
    std::expected<void, engine::SimulationError> solve(model::Model& model, double from, double till,
                                                       engine::SolverProgressCallback progress,
                                                       engine::SceneEventSource* source) override {
        ++runs;
        if (fail_at_ && runs == *fail_at_) {
            return std::unexpected(
                engine::SimulationError::make(engine::SimulationErrorKind::LSODAError, "solver broke"));
        }
        return inner_.solve(model, from, till, std::move(progress), source);
    }

    std::size_t runs = 0;

  private:
    engine::RK4FixedSolver inner_;
    std::optional<std::size_t> fail_at_;
};

struct TestSimulation {
    engine::Simulation simulation;
    CountingSolver* solver = nullptr;  // owned by the simulation
};

inline TestSimulation make_simulation(std::string_view text, double from, double till, double step,
                                      std::optional<std::size_t> fail_at = std::nullopt) {
    TestSimulation test{engine::Simulation(build_model(text))};
    auto solver = std::make_unique<CountingSolver>(step, fail_at);
    test.solver = solver.get();
    test.simulation.solver = std::move(solver);
    test.simulation.from = from;
    test.simulation.till = till;
    return test;
}

inline UncertaintyTarget fixed_target(std::string name, double interval = 1.0) {
    UncertaintyTarget target;
    target.name = std::move(name);
    target.interval = interval;
    return target;
}

inline UncertaintyTarget column_target(std::string name, std::vector<double> timeline) {
    UncertaintyTarget target;
    target.name = std::move(name);
    target.interval_type = TargetIntervalType::DataColumn;
    target.interval = 0.0;
    target.timeline = std::move(timeline);
    return target;
}

inline AnalysisSource uniform_source(std::string name, double minimum = 0.0, double maximum = 1.0,
                                     bool enabled = true) {
    return AnalysisSource{types::DataType(types::DataType::Uniform{minimum, maximum}), std::move(name),
                          enabled};
}

}  // namespace arborix::uncertainty::testing
