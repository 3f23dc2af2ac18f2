#include "core/engine/sundials/bdf_solver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/model_runtime.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "engine_test_support.hpp"
#include "sundials_test_support.hpp"

namespace arborix::engine::sundials {
namespace bdf_solver_test {

using engine::testing::build_model;
using engine::testing::history_of;
using engine::testing::ListEventSource;
using engine::testing::ProgressLog;
using engine::testing::value_of;
using testing::near_reference;
using testing::robertson_text;

const std::string decay_text =
    "indepvar(t)\n"
    "dervar(y, 1)\n"
    "deriv(y) = -y\n";

Simulation bdf(const std::string& text, double rtol = 1e-6, double atol = 1e-10) {
    Simulation simulation(build_model(text));
    testing::store_state(simulation.model, simulation.context);
    simulation.solver = std::make_unique<BdfSolver>(rtol, atol);
    return simulation;
}

BdfSolver& solver_of(Simulation& simulation) { return *solver_cast<BdfSolver>(simulation.solver.get()); }

TEST(BdfSolver, StoresEveryRowEvaluatedAtItsOwnState) {
    // The global error of a local tolerance of 1e-6.
    engine::testing::expect_decay_rows_under_storage_cases([](const std::string& text) { return bdf(text); }, 5e-5);
}

TEST(BdfSolver, DecayFollowsTheExponentialAtEveryLibraryStep) {
    Simulation simulation = bdf(decay_text);
    ASSERT_TRUE(simulation.run(0.0, 10.0).has_value());
    const auto& times = history_of(simulation.model, "t");
    const auto& values = history_of(simulation.model, "y");
    ASSERT_EQ(times.size(), values.size());
    // Without a storage interval every library step is stored, the start included.
    EXPECT_EQ(times.size(), solver_of(simulation).statistics().steps + 1);
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_EQ(times.back(), 10.0);
    for (std::size_t i = 0; i < times.size(); ++i)
        // The global error of a local tolerance of 1e-6 over ten time constants.
        EXPECT_NEAR(values[i], std::exp(-times[i]), 5e-5 * std::exp(-times[i])) << times[i];
}

TEST(BdfSolver, RobertsonMatchesTheReferenceValues) {
    for (const auto& reference : {testing::robertson_at_40, testing::robertson_at_4e10}) {
        Simulation simulation = bdf(robertson_text, reference.rtol, reference.atol);
        const auto ran = simulation.run(0.0, reference.t);
        ASSERT_TRUE(ran.has_value()) << ran.error().description;
        EXPECT_EQ(value_of(simulation.model, "t"), reference.t);
        const double y1 = value_of(simulation.model, "y1");
        const double y2 = value_of(simulation.model, "y2");
        const double y3 = value_of(simulation.model, "y3");
        EXPECT_TRUE(near_reference(y1, reference.y1)) << reference.t << ": " << y1;
        EXPECT_TRUE(near_reference(y2, reference.y2)) << reference.t << ": " << y2;
        EXPECT_TRUE(near_reference(y3, reference.y3)) << reference.t << ": " << y3;
    }
}

TEST(BdfSolver, RobertsonOverElevenDecadesIsAccurateInFewSteps) {
    // The library scales each Jacobian increment by its state, so the tiny y2
    // gets a tiny one: the long run ends within 1e-5 of the reference in about
    // 2,000 steps. (A fixed increment of 1.5e-8, far above y2 ~ 1e-13, takes
    // nine times the steps and ends 16 % off.)
    Simulation simulation = bdf(robertson_text, 1e-8, 1e-13);
    const auto ran = simulation.run(0.0, testing::robertson_at_1e11.t);
    ASSERT_TRUE(ran.has_value()) << ran.error().description;
    const auto& reference = testing::robertson_at_1e11;
    const double relative[] = {
        std::fabs(value_of(simulation.model, "y1") / reference.y1 - 1.0),
        std::fabs(value_of(simulation.model, "y2") / reference.y2 - 1.0),
        std::fabs(value_of(simulation.model, "y3") / reference.y3 - 1.0),
    };
    for (const double error : relative) EXPECT_LT(error, 2e-5);
    EXPECT_LT(solver_of(simulation).statistics().steps, 4000u);
}

TEST(BdfSolver, StiffVanDerPolKeepsItsRelaxationPeriod) {
    // mu = 1000 from x = 2: x creeps down to 1, then jumps to about -2. The
    // first crossing of 0 lies at mu (3/2 - ln 2) plus a correction of order
    // mu^(-1/3), the next half a period (3 - 2 ln 2) mu later.
    Simulation simulation =
        bdf("indepvar(t)\n"
            "dervar(x, 2)\n"
            "dervar(v, 0)\n"
            "deriv(x) = v\n"
            "deriv(v) = 1000*(1 - x*x)*v - x\n");
    const auto ran = simulation.run(0.0, 3000.0);
    ASSERT_TRUE(ran.has_value()) << ran.error().description;
    const auto& times = history_of(simulation.model, "t");
    const auto& xs = history_of(simulation.model, "x");
    std::vector<double> crossings;
    for (std::size_t i = 1; i < xs.size(); ++i) {
        EXPECT_LE(std::fabs(xs[i]), 2.05);
        if ((xs[i - 1] > 0) != (xs[i] > 0)) crossings.push_back(times[i]);
    }
    ASSERT_GE(crossings.size(), 2u);
    const double half = 1000 * (1.5 - std::log(2.0));
    const double period = 1000 * (3 - 2 * std::log(2.0));
    EXPECT_NEAR(crossings[0], half, 0.01 * half);
    EXPECT_NEAR(crossings[1] - crossings[0], period / 2, 0.01 * period / 2);
}

TEST(BdfSolver, EventsCutTheRunButStorageStaysOnTheGridOfItsStart) {
    Simulation simulation = bdf(decay_text);
    simulation.context.storage_interval = 2.0;
    auto* source = new ListEventSource({0.0, 2.5, 7.5});
    simulation.scene_event_source.reset(source);
    ProgressLog log;
    const auto ran = simulation.run(0.0, 10.0, std::nullopt, log.callback());
    ASSERT_TRUE(ran.has_value()) << ran.error().description;
    EXPECT_EQ(history_of(simulation.model, "t"), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    const auto& values = history_of(simulation.model, "y");
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], std::exp(-2.0 * i), 5e-5 * std::exp(-2.0 * i)) << i;
    EXPECT_EQ(log.percents(), (std::vector<int>{25, 75, 100}));
    EXPECT_EQ(source->applied_at, (std::vector<double>{0.0, 2.5, 7.5}));
    // The per-run fields are back as constructed.
    EXPECT_FALSE(solver_of(simulation).output_anchor.has_value());
    EXPECT_FALSE(solver_of(simulation).skip_start_record);
    EXPECT_FALSE(solver_of(simulation).ends_at_event);
}

TEST(BdfSolver, AnEventChangesTheStateTheNextSegmentStartsFrom) {
    Simulation simulation = bdf(decay_text);
    auto* source = new ListEventSource({0.0, 1.0});
    source->on_apply = [](model::Model& model, engine::RunContext&) -> std::expected<void, std::string> {
        model.get_component("y")->set_value(3.0);
        return {};
    };
    simulation.scene_event_source.reset(source);
    ASSERT_TRUE(simulation.run(0.0, 2.0).has_value());
    EXPECT_NEAR(value_of(simulation.model, "y"), 3.0 * std::exp(-1.0), 1e-5);
    // Without a storage interval the steps that end at the event and the state
    // after it are not stored; every other step is.
    const auto& times = history_of(simulation.model, "t");
    for (const double t : times) EXPECT_NE(t, 1.0);
    EXPECT_EQ(times.back(), 2.0);
}

TEST(BdfSolver, TheModelIsEvaluatedOncePerStateEntryForEachJacobian) {
    model::Model model = build_model(robertson_text);
    engine::RunContext run;
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    BdfSolver solver(1e-6, 1e-10);
    const std::uint64_t before = run.evaluation_count;
    ASSERT_TRUE(solver.solve(model, run, 0.0, 40.0, {}, nullptr).has_value());
    const IntegratorStatistics statistics = solver.statistics();
    EXPECT_GT(statistics.jacobian_evaluations, 0u);
    // The segment start, the library's right-hand sides, n per Jacobian (its
    // difference quotients), one per stored step.
    EXPECT_EQ(run.evaluation_count - before,
              1 + statistics.rhs_evaluations + 3 * statistics.jacobian_evaluations + statistics.steps);
}

TEST(BdfSolver, RunsAgainWithTheSameResultAndAfterTheStateChangesSize) {
    Simulation first = bdf(robertson_text);
    ASSERT_TRUE(first.run(0.0, 40.0).has_value());
    const std::vector<double> y1 = history_of(first.model, "y1");
    const IntegratorStatistics statistics = solver_of(first).statistics();
    ASSERT_TRUE(first.run(0.0, 40.0).has_value());
    EXPECT_EQ(history_of(first.model, "y1"), y1);
    EXPECT_EQ(solver_of(first).statistics(), statistics);

    // The same solver on a model of another size.
    Simulation second = bdf(decay_text);
    second.solver = std::move(first.solver);
    ASSERT_TRUE(second.run(0.0, 1.0).has_value());
    EXPECT_NEAR(value_of(second.model, "y"), std::exp(-1.0), 1e-6);
}

TEST(BdfSolver, ModelsWithoutStateOrInterval) {
    // No derived variable and no storage interval: nothing to integrate, the
    // start and till are recorded, with the final report.
    Simulation clock = bdf("indepvar(t)\nalgvar(c)\nc = 2*t\n");
    ASSERT_TRUE(add_storage_component(clock.model, clock.context, "c"));
    ProgressLog log;
    ASSERT_TRUE(clock.run(0.0, 5.0, std::nullopt, log.callback()).has_value());
    EXPECT_EQ(value_of(clock.model, "c"), 10.0);
    EXPECT_EQ(history_of(clock.model, "t"), (std::vector<double>{0.0, 5.0}));
    EXPECT_EQ(history_of(clock.model, "c"), (std::vector<double>{0.0, 10.0}));
    EXPECT_EQ(log.percents(), (std::vector<int>{100}));

    // from = till with a storage interval: the start is recorded, nothing integrated.
    Simulation still = bdf(decay_text);
    still.context.storage_interval = 1.0;
    ProgressLog still_log;
    ASSERT_TRUE(still.run(3.0, 3.0, std::nullopt, still_log.callback()).has_value());
    EXPECT_EQ(history_of(still.model, "t"), (std::vector<double>{3.0}));
    EXPECT_EQ(still_log.percents(), (std::vector<int>{100}));
}

TEST(BdfSolver, AStopAnswerEndsTheRunWithoutAFinalReport) {
    Simulation simulation = bdf(decay_text);
    simulation.context.storage_interval = 1.0;
    std::vector<int> percents;
    const auto ran = simulation.run(0.0, 10.0, std::nullopt, [&](SolverProgress progress) {
        percents.push_back(progress.progress_percent);
        return progress.progress_percent >= 30;
    });
    ASSERT_TRUE(ran.has_value());
    ASSERT_FALSE(percents.empty());
    EXPECT_GE(percents.back(), 30);
    EXPECT_LT(percents.back(), 100);
    // The model stays at the last storage time reached; nothing after the stop is recorded.
    const auto& times = history_of(simulation.model, "t");
    ASSERT_FALSE(times.empty());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], double(i));
    EXPECT_LT(times.back(), 10.0);
    EXPECT_EQ(value_of(simulation.model, "t"), times.back());
    EXPECT_LT(times.back(), 0.1 * (percents.back() + 1));
}

// A hook that computes y' = -y and fails, numbering its failures, between
// the times 0.5 and 0.9.
engine::ModelHook failing_decay(std::shared_ptr<int> failures) {
    return [failures](model::Model& model, engine::RunContext&) -> std::expected<void, std::string> {
        const double t = model.time_axis_value();
        if (t > 0.5 && t < 0.9) return std::unexpected("failure " + std::to_string(++*failures));
        auto* y = model.find<model::DerivedVariable>("y");
        y->derivative = -y->value();
        return {};
    };
}

TEST(BdfSolver, AFailureInsideTheLibraryIsReportedOnceItsIntegrationEnds) {
    Simulation simulation = bdf(decay_text);
    // Only the end is a storage time, so every failure happens inside the
    // library; the evaluations at the end succeed.
    simulation.context.storage_interval = 10.0;
    auto failures = std::make_shared<int>(0);
    simulation.context.compute_hook = failing_decay(failures);
    ProgressLog log;
    const auto ran = simulation.run(0.0, 1.0, std::nullopt, log.callback());
    ASSERT_FALSE(ran.has_value());
    // The first failure is the one reported, although more followed.
    EXPECT_EQ(ran.error(), (SimulationError{SimulationErrorKind::LSODAError, "failure 1"}));
    EXPECT_GT(*failures, 1);
    for (const auto& report : log.reports) EXPECT_NE(report.progress_percent, 100);

    // The next run on this thread starts clean.
    simulation.context.compute_hook = nullptr;
    EXPECT_TRUE(simulation.run(0.0, 1.0).has_value());
}

TEST(BdfSolver, LibraryFailuresCarryTheirStepAndTheLibrarysText) {
    Simulation simulation = bdf(decay_text, -1.0, 1e-10);
    const auto ran = simulation.run(0.0, 1.0);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().error, SimulationErrorKind::LSODAError);
    EXPECT_TRUE(ran.error().description.starts_with("SUNDIALS BDF init error: CV_ILL_INPUT"))
        << ran.error().description;

    // A blow-up at t = 1, which the library follows until its steps no
    // longer move the time: a failure, not a run that never ends. A later
    // run succeeds.
    Simulation blowup = bdf("indepvar(t)\ndervar(y, 1)\nderiv(y) = y*y\n");
    blowup.context.storage_interval = 10.0;
    const auto failed = blowup.run(0.0, 2.0);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().description.starts_with(
        "SUNDIALS BDF solve error: the step size fell below the resolution of the time axis at t = 0.99"))
        << failed.error().description;
    Simulation fine = bdf(decay_text);
    EXPECT_TRUE(fine.run(0.0, 1.0).has_value());
}

TEST(BdfSolver, AnExceptionInACallbackFailsTheRunAndLeavesTheThreadUsable) {
    Simulation simulation = bdf(decay_text);
    ASSERT_TRUE(simulation.run(0.0, 1.0).has_value());
    const std::uint64_t start = simulation.context.evaluation_count;
    simulation.context.compute_hook =
        [start](model::Model& model, engine::RunContext& hook_run) -> std::expected<void, std::string> {
        if (hook_run.evaluation_count >= start + 4) throw std::runtime_error("boom");
        auto* y = model.find<model::DerivedVariable>("y");
        y->derivative = -y->value();
        return {};
    };
    const auto ran = simulation.run(0.0, 10.0);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().description, "SUNDIALS BDF solve error: a callback threw an exception: boom");

    // No scope was left open: the next runs of both kinds work.
    simulation.context.compute_hook = nullptr;
    ASSERT_TRUE(simulation.run(0.0, 1.0).has_value());
    EXPECT_NEAR(value_of(simulation.model, "y"), std::exp(-1.0), 1e-6);
}

}  // namespace
}  // namespace arborix::engine::sundials
