#include "core/engine/fixed_step_solvers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "engine_test_support.hpp"

namespace arborix::engine {
namespace fixed_step_solvers_test {

using testing::build_model;
using testing::history_of;
using testing::ListEventSource;
using testing::ProgressLog;
using testing::value_of;

std::string decay_text(double lambda) {
    return fmt::format(
        "indepvar(t, d)\n"
        "param(k, {}_d^-1)\n"
        "dervar(y, 1)\n"
        "algvar(rate, d^-1)\n"
        "rate = -k * y\n"
        "deriv(y) = rate\n",
        lambda);
}

// y' = -y with a counter of evaluations: z = t + 1, so the algebraic
// variable shows the time of the last evaluation.
constexpr const char* clock_text =
    "indepvar(t, d)\n"
    "dervar(y, 1)\n"
    "algvar(z, d)\n"
    "z = t + 1_d\n"
    "deriv(y) = -y * 1_d^-1\n";

// One step of the method on y' = -lambda y with step dt, as an amplification
// factor computed in extended precision.
long double euler_factor(long double z) { return 1.0L + z; }
long double rk4_factor(long double z) {
    return 1.0L + z + z * z / 2.0L + z * z * z / 6.0L + z * z * z * z / 24.0L;
}

struct DecayCase {
    double h, lambda, till;
};

TEST(FixedStepSolvers, DecayFollowsTheMethodsAmplificationFactor) {
    // Dyadic steps keep every full step exactly h; till 1.1, 2.3 and 3.3 end
    // with a shortened step of length till - n h.
    const DecayCase cases[] = {{0.5, 1.0, 4.0},  {0.25, 2.0, 3.0}, {0.125, 0.5, 2.0}, {0.0625, 3.0, 1.0},
                               {0.25, 1.0, 1.1}, {0.5, 0.75, 2.3}, {0.125, 2.5, 3.3}, {1.0, 1.5, 5.0}};
    for (const DecayCase& c : cases) {
        for (const bool rk4 : {false, true}) {
            SCOPED_TRACE(
                fmt::format("{} h={} lambda={} till={}", rk4 ? "RK4" : "Euler", c.h, c.lambda, c.till));
            Simulation simulation(build_model(decay_text(c.lambda)));
            if (rk4)
                simulation.solver = std::make_unique<RK4FixedSolver>(c.h);
            else
                simulation.solver = std::make_unique<EulerSolver>(c.h);
            ASSERT_TRUE(simulation.run(0.0, c.till).has_value());

            long double expected = 1.0L;
            double t = 0.0;
            int steps = 0;
            while (t < c.till) {
                const double end = std::fmin(t + c.h, c.till);
                const long double z = -static_cast<long double>(c.lambda) * static_cast<long double>(end - t);
                expected *= rk4 ? rk4_factor(z) : euler_factor(z);
                t = end;
                ++steps;
            }
            const double y = value_of(simulation.model, "y");
            EXPECT_NEAR(y, static_cast<double>(expected), 1e-14 * std::fabs(static_cast<double>(expected)));
            EXPECT_EQ(value_of(simulation.model, "t"), c.till);
            EXPECT_EQ(history_of(simulation.model, "t").size(), static_cast<std::size_t>(steps + 1));
        }
    }
}

// A run long enough for the model's machine code reads the parameters once
// per solve, not at every evaluation: a value set between two runs must reach
// the first evaluation of the second. y' = -k y from y = 1 over 0..4 in steps
// of 2^-15, with k = 1 and then k = 2: each run ends on the method's
// amplification factor raised to its step count, for its own k.
TEST(FixedStepSolvers, ASecondRunReadsAParameterSetAfterTheFirst) {
    constexpr double h = 1.0 / 32768.0, till = 4.0;
    Simulation simulation(build_model(decay_text(1.0)));
    simulation.solver = std::make_unique<RK4FixedSolver>(h);
    for (const double k : {1.0, 2.0}) {
        SCOPED_TRACE(fmt::format("k = {}", k));
        simulation.model.get_component("k")->set_value(k);
        ASSERT_TRUE(simulation.run(0.0, till).has_value());
#if defined(__x86_64__)
        ASSERT_NE(simulation.model.compute_program, nullptr);
        EXPECT_GT(simulation.model.compute_program->native_segment_count(), 0u)
            << "the run did not make machine code";
#endif
        long double expected = 1.0L;
        for (int step = 0; step < 4 * 32768; ++step) expected *= rk4_factor(-static_cast<long double>(k) * h);
        EXPECT_NEAR(value_of(simulation.model, "y"), static_cast<double>(expected),
                    1e-12 * static_cast<double>(expected));
    }
}

// The instances of a template keep their states among their own parameters
// and algebraic variables, while a run keeps the states side by side; an
// input series is read at every evaluation. Through the model's machine code
// (a run long enough to make it): leaf i grows as area' = r_i area with r_i
// set after the build, so it ends on the amplification factor of RK4 raised
// to the step count; y' = u with u = 2 + 3t read from a linear series, which
// RK4 integrates exactly, ends on 2t + 1.5t^2; the total reads every leaf.
TEST(FixedStepSolvers, RK4FollowsTemplateInstancesAndAnInputSeriesThroughMachineCode) {
    constexpr double h = 1.0 / 32768.0, till = 4.0;
    constexpr double rates[] = {0.5, 1.0, 0.25, 0.75};
    model::Model built = build_model(
        "indepvar(t)\n"
        "inputvar(u)\n"
        "dervar(y, 0)\n"
        "deriv(y) = u\n"
        "model(Leaf) {\n"
        "  param(r, 1)\n"
        "  dervar(area, 1)\n"
        "  algvar(growth)\n"
        "  growth = r * area\n"
        "  deriv(area) = growth\n"
        "}\n"
        "model(leaf[4], Leaf)\n"
        "algvar(total)\n"
        "total = sum i in leaf { leaf[i].area }\n");
    auto* input = built.find<model::InputVariable>("u");
    ASSERT_NE(input, nullptr);
    for (int row = 0; row <= 4; ++row) {
        input->independent_values.push_back(row);
        input->dependent_values.push_back(2.0 + 3.0 * row);
    }
    for (int i = 0; i < 4; ++i) built.get_component(fmt::format("leaf[{}].r", i))->set_value(rates[i]);
    Simulation simulation(std::move(built));
    simulation.solver = std::make_unique<RK4FixedSolver>(h);
    ASSERT_TRUE(simulation.run(0.0, till).has_value());
#if defined(__x86_64__)
    ASSERT_NE(simulation.model.compute_program, nullptr);
    EXPECT_GT(simulation.model.compute_program->native_segment_count(), 0u)
        << "the run did not make machine code";
#endif
    double total = 0.0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(fmt::format("leaf {}", i));
        long double expected = 1.0L;
        for (int step = 0; step < 4 * 32768; ++step)
            expected *= rk4_factor(static_cast<long double>(rates[i]) * h);
        const double area = value_of(simulation.model, fmt::format("leaf[{}].area", i));
        EXPECT_NEAR(area, static_cast<double>(expected), 1e-12 * static_cast<double>(expected));
        total += area;
    }
    EXPECT_NEAR(value_of(simulation.model, "y"), 2.0 * till + 1.5 * till * till, 1e-11);
    EXPECT_NEAR(value_of(simulation.model, "total"), total, 1e-12 * total);
}

// An input series read at every evaluation through the model's machine code,
// also beyond its ends, where it holds its first and last values: y' = u
// from y = 0 over 0..4 in steps of 2^-15, with u linear between its rows.
// RK4 integrates a function of time alone as Simpson's rule does, exactly
// for pieces of lines whose kinks lie on the grid, so y at 1, 3 and 4 is the
// area under u up to there. (The derivative is written as (2u - u + u) / 2,
// the same number, so that the program is long enough to be made into
// machine code.)
struct SeriesCase {
    const char* name;
    std::vector<double> days, values;
    double at_1, at_3, at_4;
};

TEST(FixedStepSolvers, MachineCodeReadsAnInputSeriesInsideAndBeyondItsEnds) {
    constexpr double h = 1.0 / 32768.0;
    const SeriesCase cases[] = {
        // u = 2 + 3t over the whole run: y = 2t + 1.5t^2.
        {"covering the run", {-1.0, 5.0}, {-1.0, 17.0}, 3.5, 19.5, 32.0},
        // The same line from 1 to 3 only: 5 before, 11 after.
        {"inside the run", {1.0, 3.0}, {5.0, 11.0}, 5.0, 21.0, 32.0},
        // One row: its value everywhere.
        {"one row", {2.0}, {7.0}, 7.0, 21.0, 28.0},
    };
    for (const SeriesCase& series : cases) {
        SCOPED_TRACE(series.name);
        model::Model built = build_model(
            "indepvar(t)\n"
            "inputvar(u)\n"
            "dervar(y, 0)\n"
            "algvar(w)\n"
            "w = u * 2 - u\n"
            "deriv(y) = (w + u) / 2\n");
        auto* input = built.find<model::InputVariable>("u");
        ASSERT_NE(input, nullptr);
        input->independent_values = series.days;
        input->dependent_values = series.values;
        Simulation simulation(std::move(built));
        simulation.solver = std::make_unique<RK4FixedSolver>(h);
        ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "y"));
        ASSERT_TRUE(simulation.run(0.0, 4.0).has_value());
#if defined(__x86_64__)
        EXPECT_TRUE(simulation.context.compute_frame.runs_machine_code())
            << "the run did not evaluate machine code";
#endif
        const auto& times = history_of(simulation.model, "t");
        const auto& ys = history_of(simulation.model, "y");
        ASSERT_EQ(times.size(), ys.size());
        ASSERT_EQ(times.size(), 4u * 32768u + 1u);
        EXPECT_NEAR(ys[32768], series.at_1, 1e-10);
        EXPECT_NEAR(ys[3 * 32768], series.at_3, 1e-10);
        EXPECT_NEAR(ys.back(), series.at_4, 1e-10);
    }
}

// Phases of development as a ladder of conditions on the stage D, which the
// machine code takes as jumps: rate 1 below 1, 0.5 below 2, 0.25 below 3,
// then none. Each threshold lies on the grid, so RK4 follows the piecewise
// linear stage but for rounding (the sums of k/6 and k/3) and at most one
// step of mixed phases at each threshold: from D0 over 0..4, within 1e-4
// (a wrong rung is off by a tenth or more).
TEST(FixedStepSolvers, RK4FollowsALadderOfPhasesThroughMachineCode) {
    constexpr double h = 1.0 / 32768.0, till = 4.0;
    struct Plant {
        double start, end;
    };
    const Plant plants[] = {{0.0, 2.25}, {0.5, 2.375}, {1.5, 2.75}, {2.5, 3.0}};
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < std::size(plants); ++i)
        text += fmt::format(
            "dervar(D{0}, {1})\nderiv(D{0}) = if(D{0} < 1; 1; if(D{0} < 2; 0.5; "
            "if(D{0} < 3; 0.25; 0)))\n",
            i, plants[i].start);
    Simulation simulation(build_model(text));
    simulation.solver = std::make_unique<RK4FixedSolver>(h);
    ASSERT_TRUE(simulation.run(0.0, till).has_value());
#if defined(__x86_64__)
    ASSERT_NE(simulation.model.compute_program, nullptr);
    EXPECT_GT(simulation.model.compute_program->native_segment_count(), 0u)
        << "the run did not make machine code";
#endif
    for (std::size_t i = 0; i < std::size(plants); ++i)
        EXPECT_NEAR(value_of(simulation.model, fmt::format("D{}", i)), plants[i].end, 1e-4) << "D" << i;
}

// A run of a step or two walks a large model's trees instead of making its
// program (it would not pay for its making), and a longer run of the same
// model makes it then, as machine code; each run follows the method.
// 64 states y_i' = -k_i y_i from 1, with k_i = (i + 1) / 4096 and steps of
// 2^-6, so that one Euler step lands exactly on 1 - k_i h; each run starts
// again from 1.
TEST(FixedStepSolvers, AShortRunLeavesTheProgramToALongerRunOfTheSameModel) {
    constexpr int states = 64;
    constexpr double h = 1.0 / 64.0;
    std::string text = "indepvar(t)\n";
    for (int i = 0; i < states; ++i)
        text += fmt::format("param(k{0}, {1})\ndervar(y{0}, 1)\nderiv(y{0}) = -k{0} * y{0}\n", i,
                            (i + 1) / 4096.0);
    Simulation simulation(build_model(text));
    simulation.solver = std::make_unique<EulerSolver>(h);
    struct Run {
        double till;
        int steps;
        bool program;
    };
    for (const Run run : {Run{h, 1, false}, Run{2 * h, 2, false}, Run{256.0, 16384, true}}) {
        SCOPED_TRACE(fmt::format("{} step(s)", run.steps));
        ASSERT_TRUE(simulation.run(0.0, run.till).has_value());
        const model::EvaluationProgram* program = simulation.model.compute_program.get();
        EXPECT_EQ(program != nullptr, run.program);
        if (!run.program)
            for (const auto& block : simulation.model.compute_blocks)
                EXPECT_NE(block->debug_string().find("component_index_map: {}"), std::string::npos)
                    << "the trees are walked with the model's own map";
#if defined(__x86_64__)
        if (program != nullptr) EXPECT_GT(program->native_segment_count(), 0u);
#endif
        for (int i = 0; i < states; ++i) {
            const double factor = 1.0 - (i + 1) / 4096.0 * h;
            double expected = 1.0;
            for (int step = 0; step < run.steps; ++step) expected *= factor;
            const std::string name = fmt::format("y{}", i);
            if (run.steps == 1)
                EXPECT_EQ(value_of(simulation.model, name), expected) << name;
            else
                EXPECT_NEAR(value_of(simulation.model, name), expected, 1e-10 * expected) << name;
        }
    }
}

TEST(FixedStepSolvers, RK4FollowsAHarmonicOscillator) {
    // x'' = -x from x = 1, v = 0: x = cos t, v = -sin t. The global error of
    // RK4 with h = 0.01 over 2 pi is about h^4 t / 120, well below 1e-9.
    Simulation simulation(
        build_model("indepvar(t)\n"
                    "dervar(x, 1)\n"
                    "dervar(v, 0)\n"
                    "deriv(x) = v\n"
                    "deriv(v) = -x\n"));
    simulation.solver = std::make_unique<RK4FixedSolver>(0.01);
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "x"));
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "v"));
    ASSERT_TRUE(simulation.run(0.0, 2.0 * M_PI).has_value());
    const auto& times = history_of(simulation.model, "t");
    const auto& x = history_of(simulation.model, "x");
    const auto& v = history_of(simulation.model, "v");
    ASSERT_EQ(times.size(), 630u);
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(x[i], std::cos(times[i]), 1e-9) << times[i];
        EXPECT_NEAR(v[i], -std::sin(times[i]), 1e-9) << times[i];
    }
}

// --- what is stored -------------------------------------------------------------------

TEST(FixedStepSolvers, RK4StoresEveryRowEvaluatedAtItsOwnState) {
    // h = 0.25 on y' = -0.5 y: each step of RK4 is off by (h k)^5 / 120 of y
    // at most, 2.6e-7, so nine steps stay below 3e-6 of y.
    struct Case {
        const char* name;
        std::optional<std::vector<double>> events;
        std::optional<double> interval;
        double till;
        std::vector<double> times;  // empty: left to the storage interval
    };
    const std::vector<double> quarters = {0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2};
    std::vector<double> cut = quarters;
    cut.push_back(2.1);
    const Case cases[] = {
        {"no source", std::nullopt, std::nullopt, 2.0, quarters},
        {"no source, shortened last step", std::nullopt, std::nullopt, 2.1, cut},
        {"no source, storage interval", std::nullopt, 0.5, 2.0, {0, 0.5, 1, 1.5, 2}},
        {"source with the start event only", std::vector<double>{0.0}, std::nullopt, 2.0, quarters},
        {"source, event on the grid", std::vector<double>{0.0, 1.0}, std::nullopt, 2.0, quarters},
        {"source, event between grid points", std::vector<double>{0.0, 0.6}, std::nullopt, 2.1, cut},
        {"source, event at the last time", std::vector<double>{0.0, 2.1}, std::nullopt, 2.1, cut},
        {"source, event between grid points, storage interval", std::vector<double>{0.0, 0.6}, 0.3, 2.1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation simulation(build_model(testing::decay_with_algebraics_text));
        simulation.solver = std::make_unique<RK4FixedSolver>(0.25);
        testing::store_decay_rows(simulation.model, simulation.context);
        simulation.context.storage_interval = c.interval;
        if (c.events) simulation.scene_event_source = std::make_unique<ListEventSource>(*c.events);
        const auto ran = simulation.run(0.0, c.till);
        ASSERT_TRUE(ran.has_value()) << ran.error().description;
        const auto& times = history_of(simulation.model, "t");
        if (!c.times.empty()) {
            EXPECT_EQ(times, c.times);
        }
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.back(), c.till);
        testing::expect_consistent_decay_rows(simulation.model, simulation.context, 3e-6);
        // The model is left as stored last.
        EXPECT_EQ(value_of(simulation.model, "y2"), value_of(simulation.model, "y"));
    }
}

TEST(FixedStepSolvers, RK4EvaluatesFourTimesPerStepAndOnceMoreForTheEnd) {
    // Storing a step's end with an event source reuses that evaluation as the
    // next step's first stage, so a source adds no evaluations.
    for (const bool with_source : {false, true}) {
        SCOPED_TRACE(with_source ? "with a source" : "without a source");
        const auto evaluations = [&](double till) {
            Simulation simulation(build_model(testing::decay_with_algebraics_text));
            simulation.solver = std::make_unique<RK4FixedSolver>(0.25);
            if (with_source)
                simulation.scene_event_source = std::make_unique<ListEventSource>(std::vector<double>{0.0});
            EXPECT_TRUE(simulation.run(0.0, till).has_value());
            return simulation.context.evaluation_count;
        };
        // Equal bounds evaluate nothing beyond the initialisation.
        EXPECT_EQ(evaluations(2.0) - evaluations(0.0), 4u * 8u + 1u);
    }
}

// --- the step grid and scene events ------------------------------------------------

struct GridRun {
    std::vector<double> times;
    std::vector<double> applied;
    double y = 0.0;
};

GridRun run_grid(std::unique_ptr<Solver> solver, std::optional<std::vector<double>> events,
                 std::optional<double> interval = std::nullopt) {
    Simulation simulation(build_model(clock_text));
    simulation.solver = std::move(solver);
    simulation.context.storage_interval = interval;
    ListEventSource* source = nullptr;
    if (events) {
        auto owned = std::make_unique<ListEventSource>(*events);
        source = owned.get();
        simulation.scene_event_source = std::move(owned);
    }
    const auto ran = simulation.run(0.0, 10.0);
    EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error().description);
    return {history_of(simulation.model, "t"), source ? source->applied_at : std::vector<double>{},
            value_of(simulation.model, "y")};
}

TEST(FixedStepSolvers, StepsEndOnTheGridFromTheStartAndTheLastIsCut) {
    const std::vector<double> grid = {0, 3, 6, 9, 10};
    for (const bool with_source : {false, true}) {
        SCOPED_TRACE(with_source ? "with an event source that has only the start event" : "without a source");
        const auto events = with_source ? std::optional(std::vector<double>{0.0}) : std::nullopt;
        const GridRun euler = run_grid(std::make_unique<EulerSolver>(3.0), events);
        EXPECT_EQ(euler.times, grid);
        // Three full steps of y' = -y, then one of length 1.
        EXPECT_DOUBLE_EQ(euler.y, (1 - 3.0) * (1 - 3.0) * (1 - 3.0) * (1 - 1.0));
        EXPECT_EQ(run_grid(std::make_unique<RK4FixedSolver>(3.0), events).times, grid);
        EXPECT_EQ(run_grid(std::make_unique<AlgebraicSolver>(3.0), events).times, grid);
    }
}

TEST(FixedStepSolvers, AnEventBetweenGridPointsEndsAStepWithoutBeingStored) {
    for (const auto& make : std::vector<std::function<std::unique_ptr<Solver>()>>{
             [] { return std::make_unique<EulerSolver>(3.0); },
             [] { return std::make_unique<AlgebraicSolver>(3.0); },
             [] { return std::make_unique<RK4FixedSolver>(3.0); }}) {
        const GridRun run = run_grid(make(), std::vector<double>{0.0, 4.5});
        SCOPED_TRACE(solver_kind_name(make()->kind()));
        EXPECT_EQ(run.applied, (std::vector<double>{0.0, 4.5}));
        EXPECT_EQ(run.times, (std::vector<double>{0, 3, 6, 9, 10}));
        // With a storage interval the recording decides, and 4.5 is an output time.
        const GridRun stored = run_grid(make(), std::vector<double>{0.0, 4.5}, 0.5);
        EXPECT_EQ(stored.times, (std::vector<double>{0, 3, 4.5, 6, 9, 10}));
    }
}

TEST(FixedStepSolvers, AnEventWithinTheToleranceOfAGridPointIsAppliedThere) {
    for (const auto& make : std::vector<std::function<std::unique_ptr<Solver>()>>{
             [] { return std::make_unique<EulerSolver>(3.0); },
             [] { return std::make_unique<RK4FixedSolver>(3.0); }}) {
        const GridRun run = run_grid(make(), std::vector<double>{0.0, 6.0 + 5e-11});
        EXPECT_EQ(run.applied, (std::vector<double>{0.0, 6.0}));
        EXPECT_EQ(run.times, (std::vector<double>{0, 3, 6, 9, 10}));
    }
}

TEST(FixedStepSolvers, AnEulerStepToAnEventUsesTheShortenedLength) {
    // Steps 3 and 1.5 to the event, 1.5 to the grid, then 3 and 1.
    const GridRun run = run_grid(std::make_unique<EulerSolver>(3.0), std::vector<double>{0.0, 4.5});
    EXPECT_DOUBLE_EQ(run.y, (1 - 3.0) * (1 - 1.5) * (1 - 1.5) * (1 - 3.0) * (1 - 1.0));
}

TEST(FixedStepSolvers, TheAlgebraicSolverLeavesDerivedVariablesAtTheirInitialValues) {
    Simulation simulation(build_model(clock_text));
    simulation.solver = std::make_unique<AlgebraicSolver>(0.5);
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "z"));
    ASSERT_TRUE(simulation.run(0.0, 2.0).has_value());
    EXPECT_EQ(value_of(simulation.model, "y"), 1.0);
    // Evaluated at every grid time.
    EXPECT_EQ(history_of(simulation.model, "z"), (std::vector<double>{1, 1.5, 2, 2.5, 3}));
}

TEST(FixedStepSolvers, EqualBoundsStoreTheStartAndReportOnce) {
    for (const bool rk4 : {false, true}) {
        Simulation simulation(build_model(clock_text));
        if (rk4)
            simulation.solver = std::make_unique<RK4FixedSolver>(1.0);
        else
            simulation.solver = std::make_unique<EulerSolver>(1.0);
        ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "z"));
        ProgressLog log;
        ASSERT_TRUE(simulation.run(2.0, 2.0, true, log.callback()).has_value());
        EXPECT_EQ(log.percents(), (std::vector<int>{100}));
        EXPECT_EQ(history_of(simulation.model, "t"), (std::vector<double>{2.0}));
        // Euler evaluates at from; RK4 stores the state as initialisation left it.
        EXPECT_EQ(history_of(simulation.model, "z"), (std::vector<double>{rk4 ? 0.0 : 3.0}));
    }
}

// --- progress -------------------------------------------------------------------------

TEST(FixedStepSolvers, ProgressReportsEachPercentAtMostOnceThenOneHundred) {
    for (const auto& make : std::vector<std::function<std::unique_ptr<Solver>()>>{
             [] { return std::make_unique<EulerSolver>(0.01); },
             [] { return std::make_unique<AlgebraicSolver>(0.0037); },
             [] { return std::make_unique<RK4FixedSolver>(0.01); }}) {
        Simulation simulation(build_model(clock_text));
        simulation.solver = make();
        ProgressLog log;
        ASSERT_TRUE(simulation.run(0.0, 1.0, true, log.callback()).has_value());
        const std::vector<int> percents = log.percents();
        ASSERT_GE(percents.size(), 90u);
        EXPECT_EQ(percents.back(), 100);
        EXPECT_GE(percents.front(), 1);
        for (std::size_t i = 1; i + 1 < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
        EXPECT_LE(percents[percents.size() - 2], 99);
    }
}

TEST(FixedStepSolvers, ReportsCarryEveryNewSampleOnce) {
    Simulation simulation(build_model(clock_text));
    simulation.solver = std::make_unique<RK4FixedSolver>(0.5);
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "z"));
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "deriv(y)"));
    ProgressLog log;
    ASSERT_TRUE(simulation.run(0.0, 10.0, true, log.callback()).has_value());

    std::map<std::string, std::vector<double>> joined;
    for (const auto& report : log.reports) {
        ASSERT_TRUE(report.output_updates.has_value()) << report.progress_percent;
        for (const auto& update : *report.output_updates) {
            EXPECT_FALSE(update.values.empty());
            joined[update.name].insert(joined[update.name].end(), update.values.begin(), update.values.end());
        }
    }
    EXPECT_EQ(log.reports.back().model_evaluations, simulation.context.evaluation_count);
    EXPECT_EQ(joined["t"], history_of(simulation.model, "t"));
    EXPECT_EQ(joined["z"], history_of(simulation.model, "z"));
    EXPECT_EQ(joined["deriv(y)"], simulation.context.derivative_histories.at("y"));
    EXPECT_EQ(joined.size(), 3u);
}

TEST(FixedStepSolvers, ACallbackThatAnswersTrueStopsBeforeTheNextStep) {
    for (const bool rk4 : {false, true}) {
        Simulation simulation(build_model(clock_text));
        if (rk4)
            simulation.solver = std::make_unique<RK4FixedSolver>(1.0);
        else
            simulation.solver = std::make_unique<EulerSolver>(1.0);
        ProgressLog log;
        log.stop_at = 30;
        ASSERT_TRUE(simulation.run(0.0, 10.0, true, log.callback()).has_value());
        EXPECT_EQ(log.percents(), (std::vector<int>{10, 20, 30}));
        EXPECT_EQ(value_of(simulation.model, "t"), 3.0);
        EXPECT_DOUBLE_EQ(value_of(simulation.model, "y"), rk4 ? std::pow(rk4_factor(-1.0L), 3) : 0.0);
        // Without an event source RK4 stores a state when the next step starts,
        // and no step starts after the stop.
        EXPECT_EQ(history_of(simulation.model, "t").back(), rk4 ? 2.0 : 3.0);
    }
}

// A run of 10^5 steps reports its first percent after 1000 of them; with a
// clock it reports 0 % at the step where the clock first shows one second
// since the first step. The clock here moves 10 ms per reading, so readings
// come at every step (they are never less than a millisecond apart) and the
// first report is due at the 101st reading, after 100 steps.
TEST(FixedStepSolvers, WithAClockTheFirstReportComesOneSecondAfterTheFirstStep) {
    for (const bool with_clock : {false, true}) {
        Simulation simulation(build_model(clock_text));
        simulation.solver = std::make_unique<EulerSolver>(1e-5);
        std::int64_t readings = 0;
        if (with_clock)
            simulation.context.progress_clock = [&] { return std::chrono::milliseconds(10 * ++readings); };
        ProgressLog log;
        log.stop_at = with_clock ? 0 : 1;
        ASSERT_TRUE(simulation.run(0.0, 1.0, true, log.callback()).has_value());
        ASSERT_EQ(log.reports.size(), 1u);
        EXPECT_EQ(log.reports[0].progress_percent, with_clock ? 0 : 1);
        // The start's evaluation and one per step.
        if (with_clock)
            EXPECT_EQ(log.reports[0].model_evaluations, 101u);
        else
            EXPECT_GE(log.reports[0].model_evaluations, 1001u);
        EXPECT_EQ(readings, with_clock ? 101 : 0);
    }
}

// Steps far shorter than the clock's spacing: the clock is read at steps
// ever further apart, and the report still comes within a few spacings of
// the second. Here a step takes 20 us on a clock driven by the run's own
// evaluation count, so one second is 50 000 steps of a run of 10^7.
TEST(FixedStepSolvers, TheFirstReportsClockIsReadAtStepsFurtherApartWhenStepsAreShort) {
    Simulation simulation(build_model(clock_text));
    simulation.solver = std::make_unique<EulerSolver>(1e-7);
    std::int64_t readings = 0;
    const RunContext& run = simulation.context;
    simulation.context.progress_clock = [&] {
        ++readings;
        return std::chrono::microseconds(20 * static_cast<std::int64_t>(run.evaluation_count));
    };
    ProgressLog log;
    log.stop_at = 0;
    ASSERT_TRUE(simulation.run(0.0, 1.0, true, log.callback()).has_value());
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].progress_percent, 0);
    EXPECT_GE(log.reports[0].model_evaluations, 50'000u);
    EXPECT_LE(log.reports[0].model_evaluations, 50'200u);
    EXPECT_LT(readings, 1'000);
}

// A report request set between two whole percents (here by the callback of
// the 25 % report) is answered at the next step with the percent last
// reported, and the callback decides: here it stops the run, one step after
// the request rather than at 26 %.
TEST(FixedStepSolvers, AReportRequestIsAnsweredAtTheNextStep) {
    for (const bool rk4 : {false, true}) {
        Simulation simulation(build_model(clock_text));
        if (rk4)
            simulation.solver = std::make_unique<RK4FixedSolver>(1e-4);
        else
            simulation.solver = std::make_unique<EulerSolver>(1e-4);
        auto request = std::make_shared<std::atomic<bool>>(false);
        simulation.context.report_request = request;
        std::vector<int> percents;
        std::uint64_t evaluations_at_request = 0;
        const auto callback = [&](SolverProgress progress) {
            percents.push_back(progress.progress_percent);
            if (progress.progress_percent == 25 && !request->load()) {
                request->store(true);
                evaluations_at_request = progress.model_evaluations;
                return false;
            }
            return request->load();
        };
        ASSERT_TRUE(simulation.run(0.0, 1.0, true, callback).has_value());
        std::vector<int> expected;
        for (int percent = 1; percent <= 25; ++percent) expected.push_back(percent);
        expected.push_back(25);
        EXPECT_EQ(percents, expected);
        // One step more: one evaluation for Euler, a few for RK4.
        const std::uint64_t step = simulation.context.evaluation_count - evaluations_at_request;
        if (rk4)
            EXPECT_LE(step, 5u);
        else
            EXPECT_EQ(step, 1u);
    }
}

// --- refused settings -------------------------------------------------------------------

TEST(FixedStepSolvers, AStepSizeThatCannotReachTillEndsTheRun) {
    struct Case {
        double h;
        double from;
        std::string message;
        double till = NAN;  // from + 100 unless given
    };
    const Case cases[] = {
        {0.0, 0.0, "Step size must be a positive finite number, got 0."},
        {-1.0, 0.0, "Step size must be a positive finite number, got -1."},
        {std::nan(""), 0.0, "Step size must be a positive finite number, got NaN."},
        {INFINITY, 0.0, "Step size must be a positive finite number, got inf."},
        // Below the spacing of doubles at 1e16.
        {1.0, 1e16, "Step size 1 is too small to advance the time axis at 10000000000000000."},
        // Moves the time at first but not near till: refused before the first
        // step instead of some 1e18 steps later.
        {1e-20, 0.0, "Step size 0.00000000000000000001 is too small to advance the time axis at 100.", 100.0},
        {1.0, 0.0, "Step size 1 is too small to advance the time axis at 100000000000000000.", 1e17},
        // The widest spacing is at a negative start.
        {1e-3, -1e14, "Step size 0.001 is too small to advance the time axis at -100000000000000.", 0.0},
    };
    for (const Case& c : cases) {
        for (const bool with_source : {false, true}) {
            for (const auto& make : std::vector<std::function<std::unique_ptr<Solver>()>>{
                     [&] { return std::make_unique<EulerSolver>(c.h); },
                     [&] { return std::make_unique<AlgebraicSolver>(c.h); },
                     [&] { return std::make_unique<RK4FixedSolver>(c.h); }}) {
                Simulation simulation(build_model(clock_text));
                simulation.solver = make();
                if (with_source)
                    simulation.scene_event_source = std::make_unique<ListEventSource>(std::vector{c.from});
                const auto ran = simulation.run(c.from, std::isnan(c.till) ? c.from + 100.0 : c.till);
                ASSERT_FALSE(ran.has_value());
                EXPECT_EQ(ran.error(), (SimulationError{SimulationErrorKind::LSODAError, c.message}));
            }
        }
    }
}

TEST(FixedStepSolvers, AnEvaluationErrorEndsTheRunWithItsMessage) {
    for (const auto& make : std::vector<std::function<std::unique_ptr<Solver>()>>{
             [] { return std::make_unique<EulerSolver>(1.0); },
             [] { return std::make_unique<RK4FixedSolver>(1.0); }}) {
        Simulation simulation(build_model(clock_text));
        simulation.solver = make();
        // Fails from the third evaluation on.
        simulation.context.compute_hook =
            [](model::Model&, engine::RunContext& hook_run) -> std::expected<void, std::string> {
            if (hook_run.evaluation_count >= 3) return std::unexpected(std::string("broken at 3"));
            return {};
        };
        const auto ran = simulation.run(0.0, 10.0);
        ASSERT_FALSE(ran.has_value());
        EXPECT_EQ(ran.error(), (SimulationError{SimulationErrorKind::LSODAError, "broken at 3"}));
    }
}

}  // namespace
}  // namespace arborix::engine
