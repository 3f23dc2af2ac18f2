// Design points on several workers: every analysis gives, with 1, 2 and 8
// workers and with workers that finish in any order, exactly the record,
// samples and progress reports of the serial run; a model that draws random
// numbers runs serially; a stop hands over a prefix of the serial points.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/analysis/design_points.hpp"
#include "core/analysis/sensitivity_analysis.hpp"
#include "core/analysis/sensitivity_morris.hpp"
#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/rk4_adaptive_solver.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/parallel_executor.hpp"
#include "core/utils/random.hpp"
#include "tests/core/analysis/uncertainty/uncertainty_test_support.hpp"

namespace arborix::sensitivity {
namespace parallel_design_points_test {

using engine::testing::build_model;

// Real threads: `workers` of them take the tasks of a batch in turn.
class ThreadExecutor final : public utils::ParallelExecutor {
  public:
    explicit ThreadExecutor(std::size_t workers) : workers_(workers) {}
    std::size_t worker_count() const noexcept override { return workers_; }
    void run(std::size_t task_count, const TaskBody& body) override {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < workers_; ++w) {
            threads.emplace_back([&, w] {
                for (std::size_t task = next++; task < task_count; task = next++) body(task, w);
            });
        }
        for (auto& thread : threads) thread.join();
    }

  private:
    std::size_t workers_;
};

// One thread that runs a batch's tasks last first, spread over `workers`
// worker slots: an executor that keeps no task order of its own.
class ReverseExecutor final : public utils::ParallelExecutor {
  public:
    explicit ReverseExecutor(std::size_t workers) : workers_(workers) {}
    std::size_t worker_count() const noexcept override { return workers_; }
    void run(std::size_t task_count, const TaskBody& body) override {
        for (std::size_t task = task_count; task-- > 0;) body(task, task % workers_);
    }

  private:
    std::size_t workers_;
};

// Two state variables, an if and a while in the compute blocks, initial
// equations, history functions (so histories are stored every step).
constexpr std::string_view plant_model =
    "indepvar(t)\n"
    "param(k, 0.5)\n"
    "param(c, 3)\n"
    "param(g, 0.2)\n"
    "dervar(y, 1)\n"
    "dervar(z, 0)\n"
    "algvar(rate)\n"
    "algvar(n)\n"
    "algvar(h)\n"
    "initial(y) = 1 + g\n"
    "rate = -k * y + sin(t * 1_rad) * g\n"
    "if (y > 1) {\n"
    "  n = 1\n"
    "} else {\n"
    "  n = 0\n"
    "  while (n < 3) {\n"
    "    n = n + 1\n"
    "  }\n"
    "}\n"
    "h = previous(y) + average(y, 0, t)\n"
    "deriv(y) = rate\n"
    "deriv(z) = c * y - g * z + n + h\n";

enum class SolverChoice { Euler, RK4Fixed, RK4Adaptive };

engine::Simulation plant_simulation(SolverChoice choice, std::string_view text = plant_model) {
    engine::Simulation simulation(build_model(text));
    switch (choice) {
        case SolverChoice::Euler:
            simulation.solver = std::make_unique<engine::EulerSolver>(0.05);
            break;
        case SolverChoice::RK4Fixed:
            simulation.solver = std::make_unique<engine::RK4FixedSolver>(0.1);
            break;
        case SolverChoice::RK4Adaptive:
            simulation.solver = std::make_unique<engine::RK4AdaptiveSolver>(1e-6, 0.5);
            break;
    }
    simulation.from = 0.0;
    simulation.till = 4.0;
    return simulation;
}

std::vector<AnalysisSource> plant_sources() {
    return {AnalysisSource{types::DataType(types::DataType::Uniform{0.1, 0.9}), "k", true},
            AnalysisSource{types::DataType(types::DataType::Triangular{1.0, 3.0, 4.0}), "c", true},
            AnalysisSource{types::DataType(types::DataType::Normal{0.2, 0.05}), "g", true}};
}

SensitivityTarget target(std::string name, double interval) {
    SensitivityTarget made;
    made.name = std::move(name);
    made.interval = interval;
    return made;
}

SensitivityAnalysis sensitivity_settings(SensitivityMethod method) {
    SensitivityAnalysis analysis;
    analysis.method = method;
    analysis.sources = plant_sources();
    analysis.targets = {target("z", 0.5), target("rate", 1.0)};
    analysis.morris_sample_size = 5;
    analysis.morris_resolution = 4;
    analysis.morris_interactions = method == SensitivityMethod::MorrisScreening;
    analysis.fast_frequency = 8;
    analysis.fast_interference_factor = 4;
    analysis.fast_repetitions = 2;
    return analysis;
}

struct SensitivityOutcome {
    SensitivityAnalysis analysis;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<double> parameters_after;  // k, c, g
};

// A point's cost as the runner would have timed it: 50 ms of model run, so
// that every worker pays for itself and the points are spread.
constexpr PointCost costly_point{std::chrono::milliseconds(50), std::chrono::nanoseconds(0), 0.0};

// The workers of a design: the executor's, each point taken to cost
// `costly_point` (none: the first points timed by the steady clock).
DesignPointWorkers spread_over(utils::ParallelExecutor* executor,
                               std::optional<PointCost> cost = costly_point) {
    return DesignPointWorkers(executor, {}, cost);
}

SensitivityOutcome run_sensitivity(SensitivityMethod method, SolverChoice solver, DesignPointWorkers workers,
                                   std::string_view text = plant_model) {
    utils::seed_thread_rng(20261215);
    engine::Simulation simulation = plant_simulation(solver, text);
    SensitivityOutcome outcome{sensitivity_settings(method), {}, {}};
    const auto ran = run_sensitivity_analysis(
        outcome.analysis, simulation, {},
        [&](std::uint64_t done, std::uint64_t total) { outcome.progress.emplace_back(done, total); },
        std::move(workers));
    EXPECT_TRUE(ran.has_value()) << ran.error().message();
    for (const char* name : {"k", "c", "g"})
        outcome.parameters_after.push_back(simulation.model.get_component(name)->value());
    return outcome;
}

struct Workers {
    const char* name;
    std::unique_ptr<utils::ParallelExecutor> executor;
    std::optional<PointCost> cost = costly_point;  // none: the first points are timed
    DesignPointWorkers workers() const { return spread_over(executor.get(), cost); }
};

std::vector<Workers> worker_sets() {
    std::vector<Workers> sets;
    sets.push_back({"one worker", std::make_unique<ThreadExecutor>(1)});
    sets.push_back({"two workers", std::make_unique<ThreadExecutor>(2)});
    sets.push_back({"eight workers", std::make_unique<ThreadExecutor>(8)});
    sets.push_back({"three workers, last point first", std::make_unique<ReverseExecutor>(3)});
    // The first points timed on the caller's thread, the rest as their time
    // says: some on the caller, maybe some on the workers.
    sets.push_back(
        {"eight workers, the first points timed", std::make_unique<ThreadExecutor>(8), std::nullopt});
    return sets;
}

TEST(ParallelDesignPoints, SensitivityMethodsGiveTheSerialRecordWithAnyWorkers) {
    const struct {
        SensitivityMethod method;
        SolverChoice solver;
    } cases[] = {
        {SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed},
        {SensitivityMethod::MorrisScreening, SolverChoice::RK4Adaptive},
        {SensitivityMethod::ExtendedFast, SolverChoice::Euler},
        {SensitivityMethod::LocalAnalysis, SolverChoice::RK4Adaptive},
    };
    for (const auto& c : cases) {
        const SensitivityOutcome serial = run_sensitivity(c.method, c.solver, nullptr);
        ASSERT_FALSE(serial.progress.empty());
        for (const auto& workers : worker_sets()) {
            SCOPED_TRACE(std::string(workers.name) + ", method " +
                         std::to_string(static_cast<int>(c.method)));
            const SensitivityOutcome parallel = run_sensitivity(c.method, c.solver, workers.workers());
            EXPECT_TRUE(parallel.analysis == serial.analysis);
            EXPECT_EQ(parallel.progress, serial.progress);
            EXPECT_EQ(parallel.parameters_after, serial.parameters_after);
        }
    }
}

// The Morris record is worth comparing only if it holds effects: the screening
// of y' = -k y has a non-zero mean effect of k on y, whichever the workers.
TEST(ParallelDesignPoints, TheComparedMorrisRecordHoldsEffects) {
    ThreadExecutor eight(8);
    const SensitivityOutcome parallel =
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, spread_over(&eight));
    ASSERT_EQ(parallel.analysis.morris_results.size(), 2u);
    const auto& effects = parallel.analysis.morris_results[0].effects;
    ASSERT_TRUE(effects.contains("k"));
    EXPECT_NE(effects.at("k").mu_star.back(), 0.0);
    EXPECT_EQ(parallel.analysis.morris_samples.size(), morris_run_count(5, 3, true));
}

struct UncertaintyOutcome {
    uncertainty::UncertaintyAnalysis analysis;
    std::vector<uncertainty::UncertaintyProgress> progress;
};

UncertaintyOutcome run_uncertainty(DesignPointWorkers workers, std::uint64_t simulations = 40,
                                   std::string_view text = plant_model) {
    utils::seed_thread_rng(7);
    engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed, text);
    UncertaintyOutcome outcome;
    outcome.analysis.number_of_simulations = simulations;
    outcome.analysis.sources = plant_sources();
    outcome.analysis.targets = {uncertainty::testing::fixed_target("z", 0.5),
                                uncertainty::testing::column_target("y", {0.0, 0.7, 2.5, 4.0})};
    const auto ran = uncertainty::run_uncertainty_analysis(
        outcome.analysis, simulation, {},
        [&](uncertainty::UncertaintyProgress record) { outcome.progress.push_back(std::move(record)); },
        std::move(workers));
    EXPECT_TRUE(ran.has_value()) << ran.error().message();
    return outcome;
}

TEST(ParallelDesignPoints, UncertaintyGivesTheSerialRecordAndProgressWithAnyWorkers) {
    const UncertaintyOutcome serial = run_uncertainty(nullptr);
    ASSERT_EQ(serial.analysis.target_summaries.size(), 2u);
    for (const auto& workers : worker_sets()) {
        SCOPED_TRACE(workers.name);
        const UncertaintyOutcome parallel = run_uncertainty(workers.workers());
        EXPECT_TRUE(parallel.analysis == serial.analysis);
        EXPECT_TRUE(parallel.progress == serial.progress);
    }
}

// Points of 20 us, as cheap as a small growth model's: 400 of them take 8 ms,
// worth two workers, each taking two points at a time.
TEST(ParallelDesignPoints, UncertaintyInChunksOfPointsGivesTheSerialRecord) {
    const PointCost cheap{std::chrono::microseconds(20), std::chrono::nanoseconds(0), 0.0};
    const DesignPointPlan plan = plan_design_points(cheap, 400, 4);
    ASSERT_GT(plan.workers, 1u);
    ASSERT_GT(plan.chunk, 1u);
    const UncertaintyOutcome serial = run_uncertainty(nullptr, 400);
    ThreadExecutor four(4);
    const UncertaintyOutcome parallel = run_uncertainty(spread_over(&four, cheap), 400);
    EXPECT_TRUE(parallel.analysis == serial.analysis);
    EXPECT_TRUE(parallel.progress == serial.progress);
}

// A model that draws random numbers keeps the draws of a serial run: the
// runner leaves it on the caller's thread, so the record is the serial one.
TEST(ParallelDesignPoints, ModelsThatDrawRandomNumbersRunSerially) {
    std::string noisy(plant_model);
    noisy += "algvar(noise)\nnoise = normal(0, 1) * g\n";
    const SensitivityOutcome serial =
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, nullptr, noisy);
    ThreadExecutor eight(8);
    const SensitivityOutcome parallel = run_sensitivity(SensitivityMethod::MorrisScreening,
                                                        SolverChoice::RK4Fixed, spread_over(&eight), noisy);
    EXPECT_TRUE(parallel.analysis == serial.analysis);
    const UncertaintyOutcome serial_uncertainty = run_uncertainty(nullptr, 20, noisy);
    const UncertaintyOutcome parallel_uncertainty = run_uncertainty(spread_over(&eight), 20, noisy);
    EXPECT_TRUE(parallel_uncertainty.analysis == serial_uncertainty.analysis);
}

TEST(ParallelDesignPoints, TheRunnerChoosesWorkersOnlyWhereResultsStayTheSame) {
    const struct {
        const char* name;
        std::string text;
        bool copyable_solver;
        bool parallel;
    } cases[] = {
        {"plain model", std::string(plant_model), true, true},
        {"uniform draw", std::string(plant_model) + "algvar(u)\nu = uniform(0, 1)\n", true, false},
        {"poisson draw, a space before the bracket",
         std::string(plant_model) + "algvar(u)\nu = poisson (2)\n", true, false},
        {"triangular draw in an initial equation",
         std::string(plant_model) + "param(p, 0)\ninitial(p) = triangular(0, 1, 2)\n", true, false},
        {"a name that only contains a random function's",
         std::string(plant_model) + "param(uniformity, 1)\nalgvar(q)\nq = uniformity * 2\n", true, true},
        {"solver without copies", std::string(plant_model), false, false},
    };
    ThreadExecutor four(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed, c.text);
        if (!c.copyable_solver)
            simulation.solver = std::make_unique<uncertainty::testing::FailingSolver>(0.1, std::nullopt);
        DesignPointRunner runner(simulation, &four);
        EXPECT_EQ(runner.parallel(), c.parallel);
    }
    engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed);
    DesignPointRunner without_executor(simulation, nullptr);
    EXPECT_FALSE(without_executor.parallel());
    ThreadExecutor one(1);
    DesignPointRunner one_worker(simulation, &one);
    EXPECT_FALSE(one_worker.parallel());
}

// The workers' copies share the model's compute program and cannot remake
// it: a small model's program, interpreted until its runs pay for machine
// code, is made into machine code before the workers take their points when
// the points pay for it (those of the runner's calls so far, as an analysis
// calls once per design or curve), and the values stay the serial ones. A
// handful of points keeps the interpreted program.
TEST(ParallelDesignPoints, CopiesRunMachineCodeWhenTheirPointsPayForIt) {
    const struct {
        const char* name;
        std::size_t points;
        std::size_t calls;  // the points split evenly over this many calls
        bool machine_code;  // at the last point
    } cases[] = {{"three points", 3, 1, false},
                 {"two thousand points", 2000, 1, true},
                 {"two thousand points in calls of forty", 2000, 50, true}};
    ThreadExecutor four(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisRun analysis_run({}, {});
        // Each point runs the model with its own rate; its answer is the
        // state at the end and whether its simulation ran machine code.
        struct Answer {
            double z = 0.0;
            bool machine_code = false;
        };
        const auto points = [&](DesignPointWorkers workers, engine::Simulation& simulation) {
            std::vector<Answer> answers(c.points);
            DesignPointRunner runner(simulation, std::move(workers));
            const std::size_t per_call = c.points / c.calls;
            for (std::size_t first = 0; first < c.points; first += per_call) {
                const auto ran = runner.run<Answer>(
                    per_call, analysis_run,
                    [&](engine::Simulation& on, std::size_t index,
                        PointRun& point) -> std::expected<Answer, utils::AnyError> {
                        const double rate = 0.1 + 0.0004 * static_cast<double>(first + index);
                        if (auto written = set_source_value(on.model, "k", SourceKind::Parameter, rate);
                            !written)
                            return std::unexpected(utils::AnyError(written.error()));
                        if (auto done = analysis_run.run_model(on, point); !done)
                            return std::unexpected(utils::AnyError(done.error()));
                        return Answer{on.model.get_component("z")->value(),
                                      on.model.compute_program->machine_code_left_out() == 0};
                    },
                    [&](std::size_t index, Answer&& answer, bool) -> std::expected<bool, utils::AnyError> {
                        answers[first + index] = answer;
                        return true;
                    });
                EXPECT_TRUE(ran.has_value());
            }
            return answers;
        };
        engine::Simulation alone = plant_simulation(SolverChoice::RK4Fixed);
        const std::vector<Answer> serial = points(nullptr, alone);
        engine::Simulation shared = plant_simulation(SolverChoice::RK4Fixed);
        ASSERT_TRUE(shared.share_blocks());
        ASSERT_GT(shared.model.compute_program->machine_code_left_out(), 0u);
        const std::vector<Answer> spread = points(DesignPointWorkers(&four), shared);
        ASSERT_EQ(spread.size(), serial.size());
        // The first point, run before the choice, is interpreted.
        EXPECT_FALSE(spread[0].machine_code);
        for (std::size_t i = 0; i < spread.size(); ++i) ASSERT_EQ(spread[i].z, serial[i].z) << "point " << i;
        EXPECT_EQ(spread.back().machine_code, c.machine_code);
        // Once made, the machine code stays for every point after.
        const auto first_machine_code =
            std::find_if(spread.begin(), spread.end(), [](const Answer& a) { return a.machine_code; });
        EXPECT_TRUE(
            std::all_of(first_machine_code, spread.end(), [](const Answer& a) { return a.machine_code; }));
        if (c.calls == 1 && c.machine_code) EXPECT_EQ(first_machine_code - spread.begin(), 1);
    }
}

// A stop asked for during the runs hands over a prefix of the serial points:
// the samples are the serial ones up to the stop, progress counts exactly the
// handed-over points, and a stopped screening writes no results.
TEST(ParallelDesignPoints, AStopHandsOverAPrefixOfTheSerialPoints) {
    const SensitivityOutcome serial =
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, nullptr);
    ThreadExecutor four(4);
    utils::seed_thread_rng(20261215);
    engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed);
    SensitivityAnalysis analysis = sensitivity_settings(SensitivityMethod::MorrisScreening);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    // Asked for at the hundredth ask, some two or three runs in: early, as a
    // worker that loses its processor while asking leaves the others' reports
    // unasked meanwhile, and on a loaded machine they could all end first.
    std::size_t checks = 0;
    const auto ran = run_sensitivity_analysis(
        analysis, simulation, [&](engine::SolverProgress) { return ++checks > 100; },
        [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); },
        spread_over(&four));
    ASSERT_TRUE(ran.has_value()) << ran.error().message();
    const std::size_t handed = analysis.morris_samples.size();
    ASSERT_GT(handed, 0u);
    ASSERT_LT(handed, serial.analysis.morris_samples.size());
    EXPECT_TRUE(std::equal(analysis.morris_samples.begin(), analysis.morris_samples.end(),
                           serial.analysis.morris_samples.begin()));
    ASSERT_EQ(progress.size(), handed);
    for (std::size_t i = 0; i < handed; ++i) EXPECT_EQ(progress[i].first, i + 1);
    EXPECT_TRUE(analysis.morris_results.empty());
}

// A failing design point ends the analysis with its failure, after the points
// before it were handed over: a target that only some runs can read.
TEST(ParallelDesignPoints, AFailedPointEndsTheAnalysisWithItsFailureAsSerially) {
    const std::string failing = std::string(plant_model) + "algvar(bad)\nbad = 1 / (c - c)\n";
    ThreadExecutor four(4);
    for (utils::ParallelExecutor* executor :
         {static_cast<utils::ParallelExecutor*>(nullptr), static_cast<utils::ParallelExecutor*>(&four)}) {
        SCOPED_TRACE(executor == nullptr ? "serial" : "four workers");
        utils::seed_thread_rng(3);
        engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed, failing);
        simulation.solver = std::make_unique<engine::RK4FixedSolver>(0.1);
        uncertainty::UncertaintyAnalysis analysis;
        analysis.number_of_simulations = 12;
        analysis.sources = plant_sources();
        analysis.targets = {uncertainty::testing::fixed_target("missing", 1.0)};
        const auto ran =
            uncertainty::run_uncertainty_analysis(analysis, simulation, {}, {}, spread_over(executor));
        ASSERT_FALSE(ran.has_value());
        EXPECT_NE(ran.error().message().find("missing"), std::string::npos) << ran.error().message();
    }
}

// The runner itself, over points that finish out of order: the first point
// is slowest and every third one slow, so later points are ready before them.
// The answers are handed over in point order, one hand-over at a time, also
// across the executor's rounds, and never more than the window's points are
// evaluated ahead of the hand-over.
TEST(ParallelDesignPointsConcurrency, TheRunnerHandsOverInPointOrderOneAtATime) {
    ThreadExecutor four(4);
    engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed);
    DesignPointRunner runner(simulation, spread_over(&four));
    ASSERT_TRUE(runner.parallel());
    const std::size_t window = 4 * window_points_per_worker;
    const struct {
        const char* name;
        std::size_t count;
        std::size_t stop_after;  // commit answers false at this point
    } cases[] = {{"every point", 60, 60},
                 {"the analysis ends at point 9", 60, 9},
                 {"fewer points than workers", 3, 3},
                 {"several rounds of the executor", 4 * round_points_per_worker * 2 + 5, 10000},
                 {"the analysis ends in the second round", 4 * round_points_per_worker * 2 + 5,
                  4 * round_points_per_worker + 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisRun analysis_run({}, {});
        std::atomic<std::size_t> handed{0};
        std::atomic<std::size_t> started_max{0};
        std::atomic<int> committing{0};
        std::vector<std::size_t> order;
        bool overlapped = false;
        const auto ran = runner.run<std::size_t>(
            c.count, analysis_run,
            [&](engine::Simulation&, std::size_t index,
                PointRun&) -> std::expected<std::size_t, utils::AnyError> {
                std::size_t seen = started_max.load();
                while (seen < index && !started_max.compare_exchange_weak(seen, index)) {
                }
                // The window: a point starts only while the hand-over is
                // less than a window behind it.
                EXPECT_LT(index, handed.load() + window);
                if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (index % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return index * index;
            },
            [&](std::size_t index, std::size_t&& value, bool) -> std::expected<bool, utils::AnyError> {
                if (committing.fetch_add(1) != 0) overlapped = true;
                EXPECT_EQ(value, index * index);
                order.push_back(index);
                handed.store(index + 1);
                committing.fetch_sub(1);
                return index + 1 < c.stop_after;
            });
        ASSERT_TRUE(ran.has_value());
        EXPECT_FALSE(overlapped);
        const std::size_t expected_count = std::min(c.count, c.stop_after);
        ASSERT_EQ(order.size(), expected_count);
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
        EXPECT_LT(started_max.load(), expected_count + window);
    }
}

// A point whose evaluation throws ends the run without a deadlock: the
// workers waiting for room in the window are released, and the exception
// reaches the caller after every worker has left.
TEST(ParallelDesignPointsConcurrency, AnEvaluationThatThrowsEndsTheRunWithItsException) {
    ThreadExecutor four(4);
    engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed);
    DesignPointRunner runner(simulation, spread_over(&four));
    AnalysisRun analysis_run({}, {});
    std::atomic<std::size_t> commits{0};
    EXPECT_THROW(
        (void)runner.run<int>(
            200, analysis_run,
            [&](engine::Simulation&, std::size_t index, PointRun&) -> std::expected<int, utils::AnyError> {
                if (index == 5) {
                    // Once the points before it are handed over (however
                    // slowly a loaded machine runs them), so the count is fixed.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (commits.load() < 5 && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    throw std::runtime_error("evaluation failed");
                }
                return 1;
            },
            [&](std::size_t index, int&&, bool) -> std::expected<bool, utils::AnyError> {
                EXPECT_LT(index, 5u);
                ++commits;
                return true;
            }),
        std::runtime_error);
    EXPECT_EQ(commits.load(), 5u);
}

// The summaries spread over workers in blocks of times are those of one pass,
// for targets with no time, fewer times than a block, and several blocks
// whose later times have fewer values.
TEST(ParallelDesignPointsConcurrency, TargetSummariesOnWorkersMatchTheSerialOnes) {
    std::vector<uncertainty::UncertaintyTargetState> targets;
    for (const std::size_t times : {0u, 1u, 31u, 33u, 100u}) {
        uncertainty::UncertaintyTargetState state;
        state.name = "t" + std::to_string(times);
        for (std::size_t j = 0; j < times; ++j) state.times.push_back(static_cast<double>(j));
        state.mean.assign(times, 0.0);
        state.m2.assign(times, 0.0);
        for (std::size_t run = 0; run < 57; ++run) {
            std::vector<double> values(times);
            for (std::size_t j = 0; j < times; ++j)
                values[j] = static_cast<double>((run * 37 + j * 11) % 23) - 0.5 * static_cast<double>(j % 5);
            // Some runs are shorter, so the later times have fewer values.
            if (times > 3 && run % 4 == 0) values.resize(times - 1 - run % 3);
            state.add_evaluation(std::move(values));
        }
        targets.push_back(std::move(state));
    }
    ThreadExecutor eight(8);
    const auto spread = uncertainty::summarize_uncertainty_targets(targets, &eight);
    ASSERT_EQ(spread.size(), targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        SCOPED_TRACE(targets[t].name);
        EXPECT_TRUE(spread[t] == uncertainty::summarize_uncertainty_target(targets[t]));
    }
    EXPECT_EQ(spread[4].median.size(), 100u);
    EXPECT_EQ(spread[4].maximum[0], 22.0);
}

// ThreadSanitizer runs this one: analyses on real threads, with the model's
// blocks shared by the workers' copies.
TEST(ParallelDesignPointsConcurrency, AnalysesOnEightThreadsMatchTheSerialRun) {
    ThreadExecutor eight(8);
    const SensitivityOutcome serial =
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, nullptr);
    const SensitivityOutcome parallel =
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, spread_over(&eight));
    EXPECT_TRUE(parallel.analysis == serial.analysis);
    const SensitivityOutcome fast =
        run_sensitivity(SensitivityMethod::ExtendedFast, SolverChoice::Euler, spread_over(&eight));
    EXPECT_FALSE(fast.analysis.fast_results.empty());
    const UncertaintyOutcome serial_uncertainty = run_uncertainty(nullptr, 24);
    const UncertaintyOutcome parallel_uncertainty = run_uncertainty(spread_over(&eight), 24);
    EXPECT_TRUE(parallel_uncertainty.analysis == serial_uncertainty.analysis);
}

// The plan from a point's cost: workers only as many as pay for themselves
// (a worker per 5 ms of points, at 500 us a worker and 10 % of the points'
// time) and as the hand-over keeps up with (kept at most 75 % busy), chunks
// of about 25 us, asks of the stop check about every 100 us of a worker's runs.
TEST(DesignPointPlan, WorkersChunksAndAsksFollowFromTheCost) {
    using std::chrono::nanoseconds;
    const struct {
        const char* name;
        PointCost cost;
        std::size_t points;
        std::size_t workers;
        DesignPointPlan expected;  // workers, chunk, ask_every, window, round
    } cases[] = {
        // 500 x 1.05 us: half a millisecond pays for no second worker.
        {"cheap points, few", {nanoseconds(1000), nanoseconds(50), 0.0}, 500, 8, {1, 1, 1, 16, 64}},
        // 20,000 x 1.05 us = 21 ms: 5 workers paid for, 15 kept up with, 8 there.
        {"cheap points, many", {nanoseconds(1000), nanoseconds(50), 0.0}, 20000, 8, {5, 25, 1, 4096, 9523}},
        // A commit half as long as the evaluation: the hand-over keeps up with two.
        {"a slow hand-over", {nanoseconds(1000), nanoseconds(500), 0.0}, 100000, 8, {2, 25, 1, 3333, 6666}},
        // A commit longer than the evaluation: one thread is all it keeps up with.
        {"a hand-over slower than the points",
         {nanoseconds(1000), nanoseconds(2000), 0.0},
         100000,
         8,
         {1, 1, 1, 16, 64}},
        // Six runs of 50 ms: a worker each, a point at a time.
        {"a few long points", {nanoseconds(50'000'000), nanoseconds(0), 0.0}, 6, 8, {6, 1, 1, 16, 64}},
        // 10 us runs of 60 reports: an ask every 600 reports is one per 100 us.
        {"model runs with reports",
         {nanoseconds(10'000), nanoseconds(0), 60.0},
         10000,
         8,
         {8, 3, 600, 500, 1000}},
        {"one worker there", {nanoseconds(50'000'000), nanoseconds(0), 0.0}, 100, 1, {1, 1, 1, 16, 64}},
        {"nothing timed", {nanoseconds(0), nanoseconds(0), 0.0}, 100000, 8, {1, 1, 1, 16, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DesignPointPlan plan = plan_design_points(c.cost, c.points, c.workers);
        EXPECT_EQ(plan.workers, c.expected.workers);
        EXPECT_EQ(plan.chunk, c.expected.chunk);
        EXPECT_EQ(plan.ask_every, c.expected.ask_every);
        if (plan.workers > 1) {
            EXPECT_EQ(plan.window, c.expected.window);
            EXPECT_EQ(plan.round, c.expected.round);
        }
    }
}

// The estimate leaves out a point whose thread lost its processor meanwhile
// (a thousand times the others), and counts the reports per point.
TEST(DesignPointPlan, TheEstimateLeavesOutPointsThatLostTheirProcessor) {
    using std::chrono::nanoseconds;
    const std::vector<nanoseconds> evaluations = {nanoseconds(900), nanoseconds(1000), nanoseconds(4'000'000),
                                                  nanoseconds(1100)};
    const std::vector<nanoseconds> commits = {nanoseconds(40), nanoseconds(60), nanoseconds(50),
                                              nanoseconds(3'000'000)};
    const PointCost cost = estimate_point_cost(evaluations, commits, 8);
    EXPECT_EQ(cost.evaluation, nanoseconds(1000));
    EXPECT_EQ(cost.commit, nanoseconds(50));
    EXPECT_EQ(cost.reports, 2.0);
}

// A clock that the test's points move forward, from any thread.
class FakeClock {
  public:
    void advance(std::chrono::nanoseconds by) { now_.fetch_add(by.count()); }
    CostClock clock() {
        return [this] { return std::chrono::nanoseconds(now_.load()); };
    }

  private:
    std::atomic<std::int64_t> now_{0};
};

// The first points run on the caller's thread, timed by the clock the runner
// is given, the very first apart; the rest as their time says. Each case's
// points take `first` (the very first), then `each` to evaluate and `commit`
// to hand over, by the fake clock.
TEST(ParallelDesignPointsConcurrency, TheFirstPointsAreTimedAndPlanTheRest) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    const struct {
        const char* name;
        nanoseconds first, each, commit;
        std::size_t count;
        std::size_t timed;       // points run on the caller before the plan
        nanoseconds evaluation;  // the cost found
        std::size_t workers;     // of the plan
    } cases[] = {
        // 400 points of 1 us: all timed, all on the caller.
        {"cheap points", microseconds(5), microseconds(1), nanoseconds(0), 400, 400, microseconds(1), 1},
        // A slow start is left out: 1 ms first, then points of 10 us until
        // a millisecond of them; 2,000 more points (20 ms) are worth 5 workers, 4 there.
        {"a slow first point", milliseconds(1), microseconds(10), nanoseconds(0), 2101, 101, microseconds(10),
         4},
        // A point of 30 ms is long enough alone; the rest go to the workers.
        {"long points", milliseconds(30), milliseconds(30), nanoseconds(0), 9, 1, milliseconds(30), 4},
        // The hand-over costs twice the evaluation: one thread after the timing.
        {"a slow hand-over", microseconds(10), microseconds(10), microseconds(20), 3000, 35, microseconds(10),
         1},
    };
    ThreadExecutor four(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fake;
        engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed);
        DesignPointRunner runner(simulation, DesignPointWorkers(&four, fake.clock()));
        AnalysisRun analysis_run({}, {});
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::thread::id> ran_on(c.count);
        std::vector<std::size_t> order;
        const auto ran = runner.run<std::size_t>(
            c.count, analysis_run,
            [&](engine::Simulation&, std::size_t index,
                PointRun&) -> std::expected<std::size_t, utils::AnyError> {
                ran_on[index] = std::this_thread::get_id();
                fake.advance(index == 0 ? c.first : c.each);
                return index;
            },
            [&](std::size_t index, std::size_t&& value, bool) -> std::expected<bool, utils::AnyError> {
                fake.advance(c.commit);
                order.push_back(value);
                EXPECT_EQ(value, index);
                return true;
            });
        ASSERT_TRUE(ran.has_value());
        ASSERT_EQ(order.size(), c.count);
        for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
        for (std::size_t i = 0; i < c.timed; ++i) EXPECT_EQ(ran_on[i], caller) << "point " << i;
        ASSERT_TRUE(runner.cost().has_value());
        EXPECT_EQ(runner.cost()->evaluation, c.evaluation);
        EXPECT_EQ(runner.plan().workers, c.workers);
        if (c.workers == 1)
            for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(ran_on[i], caller) << "point " << i;
    }
}

// Each round is timed as well: a round whose workers did less than 80 % of
// what they would have done alone, at the points' cost, leaves fewer workers
// for the next call (in proportion); one that did as well on every worker
// allowed, one more. Points of 1 ms, four workers, one round of 200 points a
// call; the fake clock moves `each` per point evaluated, on whichever worker.
TEST(ParallelDesignPointsConcurrency, RoundsThatSpendTheirWorkersPoorlyLeaveFewer) {
    using std::chrono::microseconds;
    const struct {
        const char* name;
        microseconds each;
        std::vector<std::size_t> workers;  // of each call
    } cases[] = {
        {"the points shared perfectly", microseconds(250), {4, 4, 4}},  // 200 x 1 ms in 50 ms on 4
        // 50 % on 4 keeps 2.5 at 80 %; 100 % on 2 allows 3; 67 % on 3 keeps 2.
        {"at half a worker's speed alone", microseconds(500), {4, 2, 3, 2}},
        {"at an eighth", microseconds(2000), {4, 1, 1}},  // on one thread from then on
    };
    ThreadExecutor four(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fake;
        engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed);
        DesignPointRunner runner(simulation, DesignPointWorkers(&four, fake.clock(),
                                                                PointCost{std::chrono::milliseconds(1),
                                                                          std::chrono::nanoseconds(0), 0.0}));
        AnalysisRun analysis_run({}, {});
        for (const std::size_t expected_workers : c.workers) {
            std::size_t handed = 0;
            const auto ran = runner.run<std::size_t>(
                200, analysis_run,
                [&](engine::Simulation&, std::size_t index,
                    PointRun&) -> std::expected<std::size_t, utils::AnyError> {
                    fake.advance(c.each);
                    return index;
                },
                [&](std::size_t index, std::size_t&&, bool) -> std::expected<bool, utils::AnyError> {
                    EXPECT_EQ(index, handed++);
                    return true;
                });
            ASSERT_TRUE(ran.has_value());
            EXPECT_EQ(handed, 200u);
            EXPECT_EQ(runner.plan().workers, expected_workers);
        }
    }
}

// Points taken in chunks: the answers come in point order whatever the
// chunks, a stop or a failure in the middle of a chunk ends the hand-over at
// its point (the first failure in point order, not the first to happen),
// and the rest of that chunk is never evaluated.
TEST(ParallelDesignPointsConcurrency, ChunksEndAtAStopOrTheFirstFailureInPointOrder) {
    using std::chrono::nanoseconds;
    // Points of 2 us: 10 ms in all, 3 workers, chunks of 13 points, one round.
    const PointCost cheap{nanoseconds(2000), nanoseconds(0), 0.0};
    const struct {
        const char* name;
        std::size_t count;
        PointCost cost;
        std::size_t stop_at;               // its run sees the stop (count: none)
        std::vector<std::size_t> failing;  // evaluations that fail
        bool later_fails_first;            // the first failing point waits for the last
        std::size_t handed;                // points handed over
        std::string failure;               // the failure answered ("": none)
    } cases[] = {
        {"every point", 5000, cheap, 5000, {}, false, 5000, ""},
        {"fewer points than workers", 3, costly_point, 3, {}, false, 3, ""},
        {"a stop in the middle of a chunk", 5000, cheap, 1037, {}, false, 1038, ""},
        {"two failures, the later one first",
         5000,
         cheap,
         5000,
         {1030, 2040},
         true,
         1030,
         "point 1030 failed"},
        {"two failures in one chunk", 5000, cheap, 5000, {1030, 1031}, false, 1030, "point 1030 failed"},
    };
    ThreadExecutor four(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed);
        DesignPointRunner runner(simulation, spread_over(&four, c.cost));
        AnalysisRun analysis_run({}, {});
        std::vector<std::atomic<int>> evaluated(c.count);
        std::vector<std::size_t> order;
        const auto ran = runner.run<std::size_t>(
            c.count, analysis_run,
            [&](engine::Simulation&, std::size_t index,
                PointRun& point) -> std::expected<std::size_t, utils::AnyError> {
                ++evaluated[index];
                if (index == c.stop_at) point.stopped = true;
                if (std::find(c.failing.begin(), c.failing.end(), index) == c.failing.end()) return index;
                if (c.later_fails_first && index == c.failing.front()) {
                    // However slowly a loaded machine runs the others.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (evaluated[c.failing.back()].load() == 0 &&
                           std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return std::unexpected(utils::AnyError(fmt::format("point {} failed", index)));
            },
            [&](std::size_t index, std::size_t&& value,
                bool stopped) -> std::expected<bool, utils::AnyError> {
                EXPECT_EQ(value, index);
                order.push_back(index);
                return !stopped;
            });
        if (c.failure.empty()) {
            ASSERT_TRUE(ran.has_value()) << ran.error().message();
        } else {
            ASSERT_FALSE(ran.has_value());
            EXPECT_EQ(ran.error().message(), c.failure);
        }
        ASSERT_EQ(order.size(), c.handed);
        for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_LE(evaluated[i].load(), 1) << "point " << i;
        if (c.later_fails_first) EXPECT_EQ(evaluated[c.failing.back()].load(), 1);
        // Nothing after the point that ended the hand-over in its chunk ran.
        const std::size_t chunk = runner.plan().chunk;
        EXPECT_EQ(chunk, c.count > 100 ? 13u : 1u);
        if (c.handed < c.count) {
            const std::size_t last = c.failure.empty() ? c.handed - 1 : c.handed;
            for (std::size_t i = last + 1; i < (last / chunk + 1) * chunk; ++i)
                EXPECT_EQ(evaluated[i].load(), 0) << "point " << i;
        }
    }
}

// A worker's runs ask the stop check at every `every`-th report, counted
// across its runs; a run without the record asks at every report.
TEST(ParallelDesignPoints, AWorkersRunsAskTheStopCheckAtEveryNthReport) {
    engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed);
    std::uint64_t asks = 0;
    AnalysisRun analysis_run(
        [&](engine::SolverProgress) {
            ++asks;
            return false;
        },
        {});
    StopAsking every_report;
    ASSERT_TRUE(analysis_run.run_model(simulation, nullptr, &every_report).has_value());
    const std::uint64_t reports = every_report.reports;
    ASSERT_GT(reports, 5u);
    EXPECT_EQ(asks, reports);
    for (const std::uint64_t every : {2u, 3u, 7u}) {
        SCOPED_TRACE(every);
        asks = 0;
        StopAsking spaced;
        spaced.every = every;
        for (int run = 0; run < 2; ++run)
            ASSERT_TRUE(analysis_run.run_model(simulation, nullptr, &spaced).has_value());
        EXPECT_EQ(spaced.reports, 2 * reports);
        // The first report asks, then every `every`-th after it.
        EXPECT_EQ(asks, (2 * reports + every - 1) / every);
    }
}

}  // namespace
}  // namespace arborix::sensitivity
