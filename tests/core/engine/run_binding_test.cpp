#include "core/engine/run_binding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/rk4_adaptive_solver.hpp"
#include "core/engine/simulation.hpp"
#include "engine_test_support.hpp"

namespace arborix::engine {
namespace run_binding_test {

using model::Model;
using testing::build_model;
using testing::history_of;

constexpr const char* decay =
    "indepvar(t, d)\n"
    "param(k, 0.5_d^-1)\n"
    "dervar(y, 1)\n"
    "algvar(a)\n"
    "dervar(z, 2)\n"
    "a = 2 * y\n"
    "deriv(y) = -k * y\n"
    "deriv(z) = -k * z\n";

bool inside(const std::vector<double>& array, const double* address) {
    return !array.empty() && address >= array.data() && address < array.data() + array.size();
}

double* derivative_address(Model& model, std::string_view name) {
    return model.find<model::DerivedVariable>(name)->derivative.address();
}

// While bound, the states are the first entries of the run's values, their
// derivatives those of its derivatives, and every read and write of a
// component reaches its slot; releasing moves every value back.
TEST(RunBinding, StatesComeFirstAndEveryValueGoesBackOnRelease) {
    Model model = build_model(decay);
    RunContext run;
    model.get_component("y")->set_value(3.0);
    model.get_component("z")->set_value(2.0);
    model.find<model::DerivedVariable>("z")->derivative = -4.0;
    const std::uint64_t unbound = model.registry().address_revision();
    {
        const RunBinding binding(model, run);
        EXPECT_EQ(run.arrays.model, &model);
        ASSERT_EQ(run.arrays.derived.size(), 2u);
        EXPECT_EQ(run.arrays.values[0], 3.0);
        EXPECT_EQ(run.arrays.values[1], 2.0);  // z, the second state
        EXPECT_EQ(run.arrays.derivatives[1], -4.0);
        EXPECT_EQ(model.get_component("y")->value_address(), &run.arrays.values[0]);
        EXPECT_EQ(derivative_address(model, "z"), &run.arrays.derivatives[1]);
        for (const char* name : {"t", "k", "a"})
            EXPECT_TRUE(inside(run.arrays.values, model.get_component(name)->value_address())) << name;
        EXPECT_NE(model.registry().address_revision(), unbound);

        run.arrays.values[0] = 7.0;
        EXPECT_EQ(model.get_component("y")->value(), 7.0);
        model.get_component("k")->set_value(0.25);
        model.find<model::DerivedVariable>("y")->derivative = -1.5;
        EXPECT_EQ(run.arrays.derivatives[0], -1.5);
        {
            // A binding of the same run and model inside it changes nothing.
            const RunBinding inner(model, run);
            EXPECT_EQ(model.get_component("y")->value_address(), &run.arrays.values[0]);
        }
        EXPECT_EQ(model.get_component("y")->value_address(), &run.arrays.values[0]);

        // A copy made meanwhile owns its values.
        const std::unique_ptr<model::Component> copy = model.get_component("y")->clone_component();
        EXPECT_EQ(copy->value(), 7.0);
        EXPECT_FALSE(inside(run.arrays.values, copy->value_address()));
    }
    EXPECT_EQ(run.arrays.model, nullptr);
    EXPECT_EQ(model.registry().address_revision(), unbound);
    EXPECT_EQ(model.get_component("y")->value(), 7.0);
    EXPECT_EQ(model.get_component("k")->value(), 0.25);
    EXPECT_EQ(model.find<model::DerivedVariable>("y")->derivative, -1.5);
    for (const char* name : {"t", "k", "a", "y", "z"})
        EXPECT_FALSE(inside(run.arrays.values, model.get_component(name)->value_address())) << name;
    EXPECT_FALSE(inside(run.arrays.derivatives, derivative_address(model, "y")));
}

// Binding the same components again gives them the same slots and the same
// address revision, so what cached their addresses in the first run holds;
// another run's binding, or other components, get a new one.
TEST(RunBinding, TheSameLayoutBindsToTheSameSlotsAndRevision) {
    Model model = build_model(decay);
    RunContext run;
    RunContext other;
    std::uint64_t first = 0;
    const double* slot = nullptr;
    {
        const RunBinding binding(model, run);
        first = model.registry().address_revision();
        slot = model.get_component("a")->value_address();
    }
    {
        const RunBinding binding(model, other);
        EXPECT_NE(model.registry().address_revision(), first);
    }
    {
        const RunBinding binding(model, run);
        EXPECT_EQ(model.registry().address_revision(), first);
        EXPECT_EQ(model.get_component("a")->value_address(), slot);
    }
    ASSERT_TRUE(model.add_component(model::AlgebraicVariable::create("b", "")));
    {
        const RunBinding binding(model, run);
        EXPECT_NE(model.registry().address_revision(), first);
        EXPECT_TRUE(inside(run.arrays.values, model.get_component("b")->value_address()));
    }
    EXPECT_FALSE(inside(run.arrays.values, model.get_component("b")->value_address()));
}

// Components added while a run is bound stay in their own storage; the
// release then finds every bound component through the model and moves its
// value back.
TEST(RunBinding, ComponentsAddedDuringABindingAreReleasedSafely) {
    Model model = build_model(decay);
    RunContext run;
    {
        const RunBinding binding(model, run);
        model.get_component("a")->set_value(5.0);
        ASSERT_TRUE(model.add_component(model::AlgebraicVariable::create("b", "")));
        model.get_component("b")->set_value(6.0);
        EXPECT_FALSE(inside(run.arrays.values, model.get_component("b")->value_address()));
    }
    EXPECT_EQ(model.get_component("a")->value(), 5.0);
    EXPECT_EQ(model.get_component("b")->value(), 6.0);
    for (const char* name : {"t", "k", "a", "b", "y", "z"})
        EXPECT_FALSE(inside(run.arrays.values, model.get_component(name)->value_address())) << name;
}

// Runs step the arrays and hand the model back holding the final state:
// y' = -k y with k = 0.5 from y = 1 and z = 2, against e^{-kt} (RK4 with
// h = 0.1 is within 1e-7 over two days; Euler and the adaptive solver within
// their tolerances), whether the solver is called through a simulation, whose
// binding covers the initialisation too, or on its own, run after run.
TEST(RunBinding, RunsOnTheArraysEndWithTheModelHoldingTheFinalState) {
    struct Case {
        const char* name;
        std::unique_ptr<Solver> (*make)();
        double tolerance;
    };
    const Case cases[] = {
        {"RK4Fixed", []() -> std::unique_ptr<Solver> { return std::make_unique<RK4FixedSolver>(0.1); }, 1e-7},
        {"Euler", []() -> std::unique_ptr<Solver> { return std::make_unique<EulerSolver>(0.001); }, 1e-3},
        {"RK4Adaptive",
         []() -> std::unique_ptr<Solver> { return std::make_unique<RK4AdaptiveSolver>(1e-8, 0.0); }, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation simulation(build_model(decay));
        simulation.solver = c.make();
        ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "y"));
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE(simulation.run(0.0, 2.0).has_value());
            EXPECT_EQ(simulation.context.arrays.model, nullptr);
            const Model& model = simulation.model;
            EXPECT_NEAR(model.get_component("y")->value(), std::exp(-1.0), c.tolerance);
            EXPECT_NEAR(model.get_component("z")->value(), 2.0 * std::exp(-1.0), 2.0 * c.tolerance);
            EXPECT_NEAR(model.find<model::DerivedVariable>("y")->derivative, -0.5 * std::exp(-1.0),
                        c.tolerance);
            EXPECT_NEAR(history_of(model, "y").back(), std::exp(-1.0), c.tolerance);
            EXPECT_FALSE(inside(simulation.context.arrays.values, model.get_component("y")->value_address()));
        }
    }
}

// The samples a run records sit in its sample table until the run ends: the
// progress reports stream them (each once, in order), the model's history
// functions read them, and afterwards they are the components' histories.
// y' = -k y, k = 0.5, RK4 with h = 0.1 recorded every step: each step
// multiplies y by R = 1 - z + z^2/2 - z^3/6 + z^4/24 with z = k h, so the
// samples are R^i; a = 2 y; p = previous(y) is read when the model is
// evaluated at a state, before that state is recorded: the sample before
// (at t = 0, with nothing recorded yet, the current value 1).
TEST(RunBinding, RecordedSamplesStreamDuringTheRunAndEndInTheHistories) {
    Simulation simulation(build_model(std::string(decay) + "algvar(p)\np = previous(y)\n"));
    simulation.solver = std::make_unique<RK4FixedSolver>(0.1);
    for (const char* name : {"y", "a", "p"})
        ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, name));
    std::map<std::string, std::vector<double>> streamed;
    int reports_while_bound = 0;
    const auto progress = [&](SolverProgress report) {
        if (simulation.context.histories.bound()) ++reports_while_bound;
        if (report.output_updates)
            for (const OutputSeriesUpdate& update : *report.output_updates)
                streamed[update.name].insert(streamed[update.name].end(), update.values.begin(),
                                             update.values.end());
        return false;
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        streamed.clear();
        ASSERT_TRUE(simulation.run(0.0, 1.0, std::nullopt, progress).has_value());
        EXPECT_FALSE(simulation.context.histories.bound());
        const double z = 0.05;
        const double factor = 1 - z + z * z / 2 - z * z * z / 6 + z * z * z * z / 24;
        const std::vector<double>& y = history_of(simulation.model, "y");
        const std::vector<double>& a = history_of(simulation.model, "a");
        ASSERT_EQ(y.size(), 11u);
        ASSERT_EQ(a.size(), 11u);
        EXPECT_EQ(history_of(simulation.model, "t").size(), 11u);
        for (std::size_t i = 0; i < y.size(); ++i) {
            EXPECT_NEAR(y[i], std::pow(factor, static_cast<double>(i)), 1e-15) << i;
            EXPECT_EQ(a[i], 2.0 * y[i]) << i;
        }
        EXPECT_EQ(streamed["y"], y);
        EXPECT_EQ(streamed["a"], a);
        const std::vector<double>& p = history_of(simulation.model, "p");
        ASSERT_EQ(p.size(), 11u);
        EXPECT_EQ(p[0], 1.0);
        for (std::size_t i = 1; i < p.size(); ++i) EXPECT_EQ(p[i], y[i - 1]) << i;
        EXPECT_EQ(streamed["p"], p);
    }
    EXPECT_GT(reports_while_bound, 0);
}

}  // namespace
}  // namespace arborix::engine
