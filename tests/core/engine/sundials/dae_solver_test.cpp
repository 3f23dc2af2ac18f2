#include "core/engine/sundials/dae_solver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "core/engine/sundials/bdf_solver.hpp"
#include "core/engine/sundials/consistency_check.hpp"
#include "engine_test_support.hpp"
#include "sundials_test_support.hpp"

namespace arborix::engine::sundials {
namespace dae_solver_test {

using engine::testing::build_model;
using engine::testing::history_of;
using engine::testing::ListEventSource;
using engine::testing::ProgressLog;
using engine::testing::value_of;
using testing::near_reference;

// y' = -y, 0 = z - 2y from an inconsistent z0 = 5: z = 2 e^-t.
const std::string coupled_text =
    "indepvar(t)\n"
    "dervar(y, 1)\n"
    "implvar(z, 5)\n"
    "deriv(y) = -y\n"
    "residual(z) = z - 2*y\n";

Simulation dae(const std::string& text, double rtol = 1e-6, double atol = 1e-10) {
    Simulation simulation(build_model(text));
    testing::store_state(simulation.model, simulation.context);
    simulation.solver = std::make_unique<DaeSolver>(rtol, atol);
    return simulation;
}

TEST(DaeSolver, StoresEveryRowEvaluatedAtItsOwnState) {
    // The global error of a local tolerance of 1e-6.
    engine::testing::expect_decay_rows_under_storage_cases([](const std::string& text) { return dae(text); }, 5e-5);
}

TEST(DaeSolver, TheAlgebraicPartFollowsTheStateFromACorrectedStart) {
    for (const std::optional<double> interval : {std::optional<double>(), std::optional<double>(0.75)}) {
        Simulation simulation = dae(coupled_text);
        simulation.context.storage_interval = interval;
        ProgressLog log;
        const auto ran = simulation.run(0.0, 5.0, std::nullopt, log.callback());
        ASSERT_TRUE(ran.has_value()) << ran.error().description;
        const auto& times = history_of(simulation.model, "t");
        const auto& ys = history_of(simulation.model, "y");
        const auto& zs = history_of(simulation.model, "z");
        ASSERT_EQ(times.size(), zs.size());
        ASSERT_GT(times.size(), 5u);
        // The start is recorded with the corrected z.
        EXPECT_EQ(times.front(), 0.0);
        EXPECT_NEAR(zs.front(), 2.0, 1e-9);
        EXPECT_EQ(times.back(), 5.0);
        for (std::size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(ys[i], std::exp(-times[i]), 1e-5 * std::exp(-times[i]) + 1e-9) << times[i];
            EXPECT_NEAR(zs[i], 2 * std::exp(-times[i]), 2e-5 * std::exp(-times[i]) + 1e-9) << times[i];
            // Step ends satisfy the residual to the library's tolerance;
            // interpolated storage times are made consistent again.
            EXPECT_NEAR(zs[i], 2 * ys[i], 1e-6 * zs[i] + 1e-12) << times[i];
        }
        if (interval) {
            for (std::size_t i = 0; i + 1 < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i], 0.75 * i);
        }
        EXPECT_EQ(log.percents().back(), 100);
    }
}

TEST(DaeSolver, RobertsonWithConservationMatchesTheReferenceAndTheOdeForm) {
    for (const auto& reference : {testing::robertson_at_40, testing::robertson_at_4e10}) {
        Simulation simulation = dae(testing::robertson_dae_text, reference.rtol, reference.atol);
        const auto ran = simulation.run(0.0, reference.t);
        ASSERT_TRUE(ran.has_value()) << ran.error().description;
        const double y1 = value_of(simulation.model, "y1");
        const double y2 = value_of(simulation.model, "y2");
        const double y3 = value_of(simulation.model, "y3");
        EXPECT_TRUE(near_reference(y1, reference.y1)) << reference.t << ": " << y1;
        EXPECT_TRUE(near_reference(y2, reference.y2)) << reference.t << ": " << y2;
        EXPECT_TRUE(near_reference(y3, reference.y3)) << reference.t << ": " << y3;

        Simulation ode(build_model(testing::robertson_text));
        ode.solver = std::make_unique<BdfSolver>(reference.rtol, reference.atol);
        ASSERT_TRUE(ode.run(0.0, reference.t).has_value());
        for (const char* name : {"y1", "y2", "y3"})
            EXPECT_TRUE(near_reference(value_of(simulation.model, name), value_of(ode.model, name))) << name;
    }
}

TEST(DaeSolver, AfterAnEventTheAlgebraicPartIsSolvedAgainAtTheEventTime) {
    Simulation simulation = dae(coupled_text);
    simulation.context.storage_interval = 0.5;
    auto* source = new ListEventSource({0.0, 1.0});
    source->on_apply = [](model::Model& model, engine::RunContext&) -> std::expected<void, std::string> {
        model.get_component("y")->set_value(3.0);
        return {};
    };
    simulation.scene_event_source.reset(source);
    ProgressLog log;
    const auto ran = simulation.run(0.0, 2.0, std::nullopt, log.callback());
    ASSERT_TRUE(ran.has_value()) << ran.error().description;
    EXPECT_EQ(history_of(simulation.model, "t"), (std::vector<double>{0, 0.5, 1, 1.5, 2}));
    const auto& ys = history_of(simulation.model, "y");
    const auto& zs = history_of(simulation.model, "z");
    // At 1 the state after the event is recorded; from there y = 3 e^-(t-1).
    EXPECT_NEAR(ys[2], 3.0, 1e-12);
    EXPECT_NEAR(zs[2], 6.0, 1e-8);
    EXPECT_NEAR(ys[4], 3.0 * std::exp(-1.0), 1e-5);
    for (std::size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(zs[i], 2 * ys[i], 1e-8) << i;
    EXPECT_EQ(log.percents(), (std::vector<int>{50, 100}));
}

TEST(DaeSolver, AModelOfImplicitVariablesOnly) {
    Simulation simulation =
        dae("indepvar(t)\n"
            "implvar(z, 7)\n"
            "residual(z) = z - t*t\n");
    simulation.context.storage_interval = 1.0;
    const auto ran = simulation.run(0.0, 3.0);
    ASSERT_TRUE(ran.has_value()) << ran.error().description;
    EXPECT_EQ(history_of(simulation.model, "t"), (std::vector<double>{0, 1, 2, 3}));
    const auto& zs = history_of(simulation.model, "z");
    for (std::size_t i = 0; i < zs.size(); ++i) EXPECT_NEAR(zs[i], double(i * i), 1e-6) << i;
}

// A model of algebraic variables alone, C = 500 e^(-0.002 t): both library
// solvers have nothing to integrate, and still give every storage time its
// value, also across scene events, as every other solver does.
TEST(DaeSolver, AModelWithoutStatesHasAValueAtEveryStorageTime) {
    const std::string text =
        "indepvar(t)\n"
        "param(C0, 500)\n"
        "param(k, 0.002)\n"
        "algvar(C)\n"
        "C = C0 * exp(-k * t)\n";
    const auto make = [&](bool bdf_solver) {
        Simulation simulation(build_model(text));
        if (bdf_solver)
            simulation.solver = std::make_unique<BdfSolver>(1e-6, 1e-10);
        else
            simulation.solver = std::make_unique<DaeSolver>(1e-6, 1e-10);
        EXPECT_TRUE(add_storage_component(simulation.model, simulation.context, "C"));
        simulation.context.storage_interval = 10.0;
        return simulation;
    };
    for (const bool bdf_solver : {true, false}) {
        for (const bool with_events : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (bdf_solver ? "Bdf" : "Dae") << (with_events ? " with events" : ""));
            Simulation simulation = make(bdf_solver);
            if (with_events)
                simulation.scene_event_source =
                    std::make_unique<ListEventSource>(std::vector<double>{0.0, 125.0, 400.0});
            ProgressLog log;
            const auto ran = simulation.run(0.0, 730.0, std::nullopt, log.callback());
            ASSERT_TRUE(ran.has_value()) << ran.error().description;
            const auto& times = history_of(simulation.model, "t");
            const auto& carbon = history_of(simulation.model, "C");
            ASSERT_EQ(times.size(), 74u);
            ASSERT_EQ(carbon.size(), 74u);
            for (std::size_t i = 0; i < times.size(); ++i) {
                EXPECT_NEAR(times[i], 10.0 * static_cast<double>(i), 1e-9);
                const double exact = 500.0 * std::exp(-0.002 * times[i]);
                EXPECT_NEAR(carbon[i], exact, 1e-12 * exact) << times[i];
            }
            ASSERT_FALSE(log.percents().empty());
            EXPECT_EQ(log.percents().back(), 100);
        }
    }
}

// y' = -y, 0 = z - 2y by hand; evaluations at the time 0.75 fail, the first
// `failing` of them (all when negative).
engine::ModelHook coupled_failing_at_075(std::shared_ptr<int> failures, int failing) {
    return [failures, failing](model::Model& model, engine::RunContext&) -> std::expected<void, std::string> {
        if (model.time_axis_value() == 0.75 && (failing < 0 || *failures < failing))
            return std::unexpected("failure " + std::to_string(++*failures));
        auto* y = model.find<model::DerivedVariable>("y");
        auto* z = model.find<model::ImplicitVariable>("z");
        y->derivative = -y->value();
        z->residual = z->value() - 2 * y->value();
        return {};
    };
}

TEST(DaeSolver, EvaluationsFailingInTheConsistencyStepAtAStorageTime) {
    // The first evaluation of the consistency step at 0.75 fails: deferred,
    // and examined before the state at 0.75 is applied.
    Simulation simulation = dae(coupled_text);
    simulation.context.storage_interval = 0.75;
    auto failures = std::make_shared<int>(0);
    simulation.context.compute_hook = coupled_failing_at_075(failures, 1);
    const auto ran = simulation.run(0.0, 1.0);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), (SimulationError{SimulationErrorKind::LSODAError, "failure 1"}))
        << ran.error().description;

    // All of them fail: the library gives up; its text follows the solver's own words.
    *failures = 0;
    simulation.context.compute_hook = coupled_failing_at_075(failures, -1);
    const auto gave_up = simulation.run(0.0, 1.0);
    ASSERT_FALSE(gave_up.has_value());
    EXPECT_TRUE(gave_up.error().description.starts_with("DAE output consistency at 0.75: IDA_"))
        << gave_up.error().description;

    // A BDF integration on the same thread sees none of it, nor does the next DAE run.
    Simulation ode(build_model("indepvar(t)\ndervar(y, 1)\nderiv(y) = -y\n"));
    ode.solver = std::make_unique<BdfSolver>(1e-6, 1e-10);
    EXPECT_TRUE(ode.run(0.0, 1.0).has_value());
    simulation.context.compute_hook = nullptr;
    EXPECT_TRUE(simulation.run(0.0, 1.0).has_value());
}

// The consistency step may move no differential value at all. The library's
// step leaves them as given whenever it succeeds (a NaN state makes it fail
// first), so the refusals are triggered on the check the solver runs after it.
TEST(DaeSolver, AConsistencyStepThatMovedADifferentialValueIsRefusedWithItsTimeAndPlace) {
    const double nan = std::nan("");
    const double one_ulp_above_2 = std::nextafter(2.0, 3.0);
    struct Case {
        std::vector<double> before, after;
        std::size_t differential;
        double t;
        ConsistencyPoint point;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases{
        // the algebraic entry (after the two differential ones) may move
        {{1, 2, 5}, {1, 2, 7}, 2, 0.0, ConsistencyPoint::SegmentStart, std::nullopt},
        // -0 and 0 are the same value
        {{-0.0, 2}, {0.0, 2}, 2, 0.0, ConsistencyPoint::SegmentStart, std::nullopt},
        {{1, 2, 5}, {1, one_ulp_above_2, 5}, 2, 0.0, ConsistencyPoint::SegmentStart,
         "DAE consistency changed differential state at 0"},
        {{nan, 2}, {nan, 2}, 2, 2.5, ConsistencyPoint::SegmentStart,
         "DAE consistency changed differential state at 2.5"},
        {{1, 2}, {1, one_ulp_above_2}, 2, 0.75, ConsistencyPoint::StorageTime,
         "DAE output consistency changed differential state at 0.75"},
        {{1}, {nan}, 1, 1e-7, ConsistencyPoint::StorageTime,
         "DAE output consistency changed differential state at 0.0000001"},
        // no differential entries: nothing to compare
        {{nan}, {1}, 0, 3.0, ConsistencyPoint::StorageTime, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(differential_change(c.before.data(), c.after.data(), c.differential, c.t, c.point), c.refusal)
            << c.t << " " << c.differential;
}

TEST(DaeSolver, LibraryFailuresCarryTheirStep) {
    Simulation simulation = dae(coupled_text, -1.0, 1e-10);
    const auto ran = simulation.run(2.5, 3.0);
    ASSERT_FALSE(ran.has_value());
    EXPECT_TRUE(ran.error().description.starts_with("SUNDIALS DAE BDF consistency at 2.5: IDA_ILL_INPUT"))
        << ran.error().description;
}

}  // namespace
}  // namespace arborix::engine::sundials
