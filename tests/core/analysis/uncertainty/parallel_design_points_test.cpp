// Design points on several workers: every analysis gives, with 1, 2 and 8
// workers and with workers that finish in any order, exactly the record,
// samples and progress reports of the serial run; a model that draws random
// numbers runs serially; a stop hands over a prefix of the serial points.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

SensitivityOutcome run_sensitivity(SensitivityMethod method, SolverChoice solver,
                                   utils::ParallelExecutor* executor, std::string_view text = plant_model) {
    utils::seed_thread_rng(20261215);
    engine::Simulation simulation = plant_simulation(solver, text);
    SensitivityOutcome outcome{sensitivity_settings(method), {}, {}};
    const auto ran = run_sensitivity_analysis(
        outcome.analysis, simulation, {},
        [&](std::uint64_t done, std::uint64_t total) { outcome.progress.emplace_back(done, total); },
        executor);
    EXPECT_TRUE(ran.has_value()) << ran.error().message();
    for (const char* name : {"k", "c", "g"})
        outcome.parameters_after.push_back(simulation.model.get_component(name)->value());
    return outcome;
}

struct Workers {
    const char* name;
    std::unique_ptr<utils::ParallelExecutor> executor;
};

std::vector<Workers> worker_sets() {
    std::vector<Workers> sets;
    sets.push_back({"one worker", std::make_unique<ThreadExecutor>(1)});
    sets.push_back({"two workers", std::make_unique<ThreadExecutor>(2)});
    sets.push_back({"eight workers", std::make_unique<ThreadExecutor>(8)});
    sets.push_back({"three workers, last point first", std::make_unique<ReverseExecutor>(3)});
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
            const SensitivityOutcome parallel = run_sensitivity(c.method, c.solver, workers.executor.get());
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
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, &eight);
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

UncertaintyOutcome run_uncertainty(utils::ParallelExecutor* executor, std::uint64_t simulations = 40,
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
        executor);
    EXPECT_TRUE(ran.has_value()) << ran.error().message();
    return outcome;
}

TEST(ParallelDesignPoints, UncertaintyGivesTheSerialRecordAndProgressWithAnyWorkers) {
    const UncertaintyOutcome serial = run_uncertainty(nullptr);
    ASSERT_EQ(serial.analysis.target_summaries.size(), 2u);
    for (const auto& workers : worker_sets()) {
        SCOPED_TRACE(workers.name);
        const UncertaintyOutcome parallel = run_uncertainty(workers.executor.get());
        EXPECT_TRUE(parallel.analysis == serial.analysis);
        EXPECT_TRUE(parallel.progress == serial.progress);
    }
}

// A model that draws random numbers keeps the draws of a serial run: the
// runner leaves it on the caller's thread, so the record is the serial one.
TEST(ParallelDesignPoints, ModelsThatDrawRandomNumbersRunSerially) {
    std::string noisy(plant_model);
    noisy += "algvar(noise)\nnoise = normal(0, 1) * g\n";
    const SensitivityOutcome serial =
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, nullptr, noisy);
    ThreadExecutor eight(8);
    const SensitivityOutcome parallel =
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, &eight, noisy);
    EXPECT_TRUE(parallel.analysis == serial.analysis);
    const UncertaintyOutcome serial_uncertainty = run_uncertainty(nullptr, 20, noisy);
    const UncertaintyOutcome parallel_uncertainty = run_uncertainty(&eight, 20, noisy);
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
    std::size_t checks = 0;
    const auto ran = run_sensitivity_analysis(
        analysis, simulation, [&](engine::SolverProgress) { return ++checks > 300; },
        [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }, &four);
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
        utils::seed_thread_rng(3);
        engine::Simulation simulation = plant_simulation(SolverChoice::RK4Fixed, failing);
        simulation.solver = std::make_unique<engine::RK4FixedSolver>(0.1);
        uncertainty::UncertaintyAnalysis analysis;
        analysis.number_of_simulations = 12;
        analysis.sources = plant_sources();
        analysis.targets = {uncertainty::testing::fixed_target("missing", 1.0)};
        const auto ran = uncertainty::run_uncertainty_analysis(analysis, simulation, {}, {}, executor);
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
    DesignPointRunner runner(simulation, &four);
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
                bool&) -> std::expected<std::size_t, utils::AnyError> {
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
    DesignPointRunner runner(simulation, &four);
    AnalysisRun analysis_run({}, {});
    std::atomic<std::size_t> commits{0};
    EXPECT_THROW(
        (void)runner.run<int>(
            200, analysis_run,
            [&](engine::Simulation&, std::size_t index, bool&) -> std::expected<int, utils::AnyError> {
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
        run_sensitivity(SensitivityMethod::MorrisScreening, SolverChoice::RK4Fixed, &eight);
    EXPECT_TRUE(parallel.analysis == serial.analysis);
    const SensitivityOutcome fast =
        run_sensitivity(SensitivityMethod::ExtendedFast, SolverChoice::Euler, &eight);
    EXPECT_FALSE(fast.analysis.fast_results.empty());
    const UncertaintyOutcome serial_uncertainty = run_uncertainty(nullptr, 24);
    const UncertaintyOutcome parallel_uncertainty = run_uncertainty(&eight, 24);
    EXPECT_TRUE(parallel_uncertainty.analysis == serial_uncertainty.analysis);
}

}  // namespace
}  // namespace arborix::sensitivity
