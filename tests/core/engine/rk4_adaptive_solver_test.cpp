#include "core/engine/rk4_adaptive_solver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "engine_test_support.hpp"

namespace arborix::engine {
namespace rk4_adaptive_solver_test {

using testing::build_model;
using testing::history_of;
using testing::ListEventSource;
using testing::ProgressLog;
using testing::value_of;

std::string decay_from(double y0) {
    return fmt::format(
        "indepvar(t)\n"
        "dervar(y, {})\n"
        "deriv(y) = -y\n",
        y0);
}

Simulation adaptive(std::string_view text, double accuracy, double max_step) {
    Simulation simulation(build_model(text));
    simulation.solver = std::make_unique<RK4AdaptiveSolver>(accuracy, max_step);
    return simulation;
}

std::vector<double> steps_of(const std::vector<double>& times) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
    return steps;
}

TEST(RK4AdaptiveSolver, DecayReachesTheAnalyticValueWithBoundedSteps) {
    Simulation simulation = adaptive(decay_from(1.0), 1e-6, 1.0);
    ASSERT_TRUE(simulation.run(0.0, 10.0).has_value());
    EXPECT_EQ(value_of(simulation.model, "t"), 10.0);
    EXPECT_NEAR(value_of(simulation.model, "y"), std::exp(-10.0), 1e-5 * std::exp(-10.0));

    const auto& times = history_of(simulation.model, "t");
    EXPECT_EQ(times.back(), 10.0);
    const std::vector<double> steps = steps_of(times);
    ASSERT_GT(steps.size(), 10u);
    // The first step is the accuracy; tiny early steps grow fivefold.
    EXPECT_DOUBLE_EQ(steps[0], 1e-6);
    EXPECT_DOUBLE_EQ(steps[1], 5e-6);
    EXPECT_DOUBLE_EQ(steps[2], 2.5e-5);
    for (const double step : steps) EXPECT_LE(step, 1.0);
}

TEST(RK4AdaptiveSolver, ANegativeStateIsControlledLikeItsMirrorImage) {
    // The error of each variable is measured against its magnitude, so y' = -y
    // from -1 takes exactly the steps of the same problem from 1.
    Simulation positive = adaptive(decay_from(1.0), 1e-6, 1.0);
    Simulation negative = adaptive(decay_from(-1.0), 1e-6, 1.0);
    ASSERT_TRUE(positive.run(0.0, 10.0).has_value());
    ASSERT_TRUE(negative.run(0.0, 10.0).has_value());
    EXPECT_EQ(history_of(negative.model, "t"), history_of(positive.model, "t"));
    EXPECT_EQ(value_of(negative.model, "y"), -value_of(positive.model, "y"));
    EXPECT_EQ(negative.context.evaluation_count, positive.context.evaluation_count);
}

TEST(RK4AdaptiveSolver, AHarmonicOscillatorStaysOnItsCircle) {
    Simulation simulation = adaptive(
        "indepvar(t)\n"
        "dervar(x, 1)\n"
        "dervar(v, 0)\n"
        "deriv(x) = v\n"
        "deriv(v) = -x\n",
        1e-8, 0.5);
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "x"));
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "v"));
    ASSERT_TRUE(simulation.run(0.0, 4.0 * M_PI).has_value());
    const auto& times = history_of(simulation.model, "t");
    const auto& x = history_of(simulation.model, "x");
    const auto& v = history_of(simulation.model, "v");
    ASSERT_GT(times.size(), 20u);
    EXPECT_EQ(times.back(), 4.0 * M_PI);
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(x[i], std::cos(times[i]), 1e-6) << times[i];
        EXPECT_NEAR(v[i], -std::sin(times[i]), 1e-6) << times[i];
    }
}

TEST(RK4AdaptiveSolver, WithoutDerivedVariablesStepsGrowFivefoldToTheirLimit) {
    const char* text = "indepvar(t)\nalgvar(z)\nz = t\n";
    struct Case {
        double max_step;
        std::vector<double> steps;
    };
    const Case cases[] = {
        // Unlimited: 0.001, 0.005, 0.025, 0.125, 0.625, 3.125, then the rest to 10.
        {0.0, {0.001, 0.005, 0.025, 0.125, 0.625, 3.125, 10.0 - 3.906}},
        {-1.0, {0.001, 0.005, 0.025, 0.125, 0.625, 3.125, 10.0 - 3.906}},
        {2.0, {0.001, 0.005, 0.025, 0.125, 0.625, 2.0, 2.0, 2.0, 2.0, 10.0 - 8.781}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_step);
        Simulation simulation = adaptive(text, 0.001, c.max_step);
        ASSERT_TRUE(simulation.run(0.0, 10.0).has_value());
        const std::vector<double> steps = steps_of(history_of(simulation.model, "t"));
        ASSERT_EQ(steps.size(), c.steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], c.steps[i], 1e-12) << i;
    }
}

TEST(RK4AdaptiveSolver, AStepEndsAtThePendingEvent) {
    for (const std::optional<double> interval : {std::optional<double>{}, std::optional<double>{0.5}}) {
        Simulation simulation = adaptive(decay_from(1.0), 1e-6, 1.0);
        simulation.context.storage_interval = interval;
        auto source = std::make_unique<ListEventSource>(std::vector<double>{0.0, 2.5});
        ListEventSource* events = source.get();
        simulation.scene_event_source = std::move(source);
        ASSERT_TRUE(simulation.run(0.0, 10.0).has_value());
        ASSERT_EQ(events->applied_at.size(), 2u);
        EXPECT_NEAR(events->applied_at[1], 2.5, 2.5e-10);
        const auto& times = history_of(simulation.model, "t");
        const bool stored =
            std::any_of(times.begin(), times.end(), [](double t) { return std::fabs(t - 2.5) < 1e-9; });
        // Without a storage interval the state after the event is not stored.
        EXPECT_EQ(stored, interval.has_value());
        EXPECT_NEAR(value_of(simulation.model, "y"), std::exp(-10.0), 1e-5 * std::exp(-10.0));
    }
}

TEST(RK4AdaptiveSolver, StoresEveryRowEvaluatedAtItsOwnState) {
    // With a storage interval the steps that pass an output time are stored.
    testing::expect_decay_rows_under_storage_cases(
        [](const std::string& text) { return adaptive(text, 1e-8, 0.5); }, 1e-6, false);
}

TEST(RK4AdaptiveSolver, AStateThatTurnsNaNFailsTheRun) {
    Simulation simulation = adaptive(decay_from(1.0), 1e-6, 1.0);
    auto* y = simulation.model.find<model::DerivedVariable>("y");
    // From t = 2 on the derivative is not a number.
    simulation.context.compute_hook = [y](model::Model& model, engine::RunContext&) -> std::expected<void, std::string> {
        y->derivative = model.time_axis_value() > 2.0 ? std::nan("") : -y->value();
        return {};
    };
    ProgressLog log;
    const auto ran = simulation.run(0.0, 10.0, true, log.callback());
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().error, SimulationErrorKind::LSODAError);
    // The text names where the run stopped and the accuracy it could not meet.
    const std::string& text = ran.error().description;
    ASSERT_TRUE(text.starts_with("Step size underflow at ")) << text;
    EXPECT_TRUE(text.ends_with(": no step that advances the time axis meets the accuracy 0.000001.")) << text;
    const double stopped_at = std::stod(text.substr(std::string("Step size underflow at ").size()));
    EXPECT_NEAR(stopped_at, 2.0, 1e-6);
    // Stopped near the point where the derivative broke, with nothing NaN stored.
    EXPECT_NEAR(value_of(simulation.model, "t"), 2.0, 1e-6);
    for (const double t : history_of(simulation.model, "t")) EXPECT_LE(t, 2.0 + 1e-6);
    EXPECT_TRUE(log.reports.empty() || log.reports.back().progress_percent < 100);
}

TEST(RK4AdaptiveSolver, AnAccuracyThatNoStepCanMeetEndsTheRun) {
    // Below the resolution of doubles the error estimate is all rounding:
    // only steps of some 1e-14 meet 1e-30, so 730 days would take 7e16 steps.
    const std::pair<double, const char*> cases[] = {
        {0.0, "Accuracy must be a positive finite number, got 0."},
        {-1e-6, "Accuracy must be a positive finite number, got -0.000001."},
        {std::nan(""), "Accuracy must be a positive finite number, got NaN."},
        {1e-30,
         "Accuracy 0.000000000000000000000000000001 is below the resolution of the run's numbers: no step that "
         "advances the time axis at 0 can meet it."},
        {1e-17,
         "Accuracy 0.00000000000000001 is below the resolution of the run's numbers: no step that advances the "
         "time axis at 0 can meet it."},
    };
    for (const auto& [accuracy, message] : cases) {
        SCOPED_TRACE(accuracy);
        Simulation simulation = adaptive(decay_from(1.0), accuracy, 1.0);
        const auto ran = simulation.run(0.0, 730.0);
        ASSERT_FALSE(ran.has_value());
        EXPECT_EQ(ran.error(), (SimulationError{SimulationErrorKind::LSODAError, message}));
        // Refused before the first step: only the start is stored.
        EXPECT_LE(history_of(simulation.model, "t").size(), 1u);
    }
}

TEST(RK4AdaptiveSolver, TheFinestAccuracyAboveTheResolutionStillEndsOnTheAnalyticValue) {
    // 1 + 2.3e-16 differs from 1: the run ends, close to e^(-t) at every step.
    Simulation simulation = adaptive(decay_from(1.0), 2.3e-16, 0.0);
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "y"));
    ASSERT_TRUE(simulation.run(0.0, 10.0).has_value());
    EXPECT_EQ(value_of(simulation.model, "t"), 10.0);
    const auto& times = history_of(simulation.model, "t");
    const auto& values = history_of(simulation.model, "y");
    ASSERT_EQ(times.size(), values.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(values[i], std::exp(-times[i]), 1e-13 * std::exp(-times[i])) << times[i];
}

TEST(RK4AdaptiveSolver, AMaximumStepThatCannotReachTillEndsTheRun) {
    // Each would otherwise take some 1e18 accepted steps (or stall for ever
    // once the time stops moving); refused before the first step.
    struct Case {
        double max_step;
        double from;
        double till;
        const char* message;
    };
    const Case cases[] = {
        {1e-20, 0.0, 100.0,
         "Maximum step size 0.00000000000000000001 is too small to advance the time axis at 100."},
        {1.0, 0.0, 1e17, "Maximum step size 1 is too small to advance the time axis at 100000000000000000."},
        {1e-3, -1e14, 0.0,
         "Maximum step size 0.001 is too small to advance the time axis at -100000000000000."},
    };
    for (const Case& c : cases) {
        Simulation simulation =
            adaptive("indepvar(t)\nparam(k, 1)\nalgvar(a)\na = k * 2\n", 1e-6, c.max_step);
        const auto ran = simulation.run(c.from, c.till);
        ASSERT_FALSE(ran.has_value()) << c.message;
        EXPECT_EQ(ran.error(), (SimulationError{SimulationErrorKind::LSODAError, c.message}));
    }
    // A step that moves the time everywhere on the way still runs.
    Simulation fine = adaptive(decay_from(1.0), 1e-6, 1e-3);
    EXPECT_TRUE(fine.run(0.0, 1.0).has_value());
}

TEST(RK4AdaptiveSolver, ProgressAndStopFollowTheContract) {
    Simulation simulation = adaptive(decay_from(1.0), 1e-6, 0.05);
    ProgressLog log;
    ASSERT_TRUE(simulation.run(0.0, 10.0, true, log.callback()).has_value());
    const std::vector<int> percents = log.percents();
    EXPECT_EQ(percents.back(), 100);
    for (std::size_t i = 1; i + 1 < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);

    Simulation stopped = adaptive(decay_from(1.0), 1e-6, 0.05);
    ProgressLog stop;
    stop.stop_at = percents[percents.size() / 2];
    ASSERT_TRUE(stopped.run(0.0, 10.0, true, stop.callback()).has_value());
    EXPECT_EQ(stop.percents().back(), *stop.stop_at);
    EXPECT_LT(value_of(stopped.model, "t"), 10.0);
}

// A model large enough for machine code at once, which reads the states
// where the solver keeps them: a rejected step puts the step's start back
// there, and the retried stages must read that start, not the trial states of
// the rejected attempt. 64 cells decay as y_i' = -k_i y_i with k_i from 0.25
// to 4 until t = 5 and stay from then on; the steps across the stop are
// rejected until they are short enough, and each cell ends on e^(-5 k_i)
// within the accuracy (each attempt costs five evaluations, each accepted
// step two more).
TEST(RK4AdaptiveSolver, MachineCodeReadsTheStartAgainAfterARejectedStep) {
    constexpr int cells = 64;
    const auto rate = [](int i) { return 0.25 + 3.75 * static_cast<double>(i) / (cells - 1); };
    model::Model built =
        build_model(fmt::format("indepvar(t)\n"
                                "model(Cell) {{\n"
                                "  param(k, 1)\n"
                                "  dervar(y, 1)\n"
                                "  deriv(y) = if(t < 5; -k * y; 0)\n"
                                "}}\n"
                                "model(cell[{}], Cell)\n",
                                cells));
    for (int i = 0; i < cells; ++i) built.get_component(fmt::format("cell[{}].k", i))->set_value(rate(i));
    Simulation simulation(std::move(built));
    simulation.solver = std::make_unique<RK4AdaptiveSolver>(1e-6, 1.0);
    ASSERT_TRUE(simulation.run(0.0, 10.0).has_value());
#if defined(__x86_64__)
    ASSERT_NE(simulation.model.compute_program, nullptr);
    EXPECT_TRUE(simulation.context.compute_frame.runs_machine_code())
        << "the run did not evaluate machine code";
#endif
    const std::size_t accepted = history_of(simulation.model, "t").size() - 1;
    const std::uint64_t attempts = (simulation.context.evaluation_count - 1 - 2 * accepted) / 5;
    EXPECT_GT(attempts, accepted) << "no step was rejected";
    for (int i = 0; i < cells; ++i) {
        const double expected = std::exp(-5.0 * rate(i));
        // The error of a step is measured against |y| + 0.001: below that
        // the accuracy is absolute.
        EXPECT_NEAR(value_of(simulation.model, fmt::format("cell[{}].y", i)), expected,
                    1e-5 * (expected + 1e-3))
            << "cell " << i;
    }
}

TEST(RK4AdaptiveSolver, EqualBoundsStoreTheStartAndReportOnce) {
    Simulation simulation = adaptive(decay_from(2.0), 1e-6, 1.0);
    ProgressLog log;
    ASSERT_TRUE(simulation.run(3.0, 3.0, true, log.callback()).has_value());
    EXPECT_EQ(log.percents(), (std::vector<int>{100}));
    EXPECT_EQ(history_of(simulation.model, "t"), (std::vector<double>{3.0}));
    EXPECT_EQ(value_of(simulation.model, "y"), 2.0);
}

}  // namespace
}  // namespace arborix::engine
