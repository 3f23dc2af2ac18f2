/*
 * Checks the local sensitivity analysis, from its step, scaling and ranking helpers to whole runs
 * on small models. A whole run solves the model once for reference, then once forward and once
 * backward for each enabled source, so n sources take 2n + 1 runs. The tests fill a
 * SensitivityAnalysis with sources and targets, run it against a simulation and read the results
 * from the same object. Later tests break that sequence with bad names, a refused grid, a failing
 * solver or a stop, and check which results remain and that perturbed sources get their base
 * values back.
 */
#include "core/analysis/sensitivity_local.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/sensitivity_analysis.hpp"
#include "core/analysis/sensitivity_common.hpp"
#include "core/engine/simulation_error.hpp"
#include "sensitivity_test_support.hpp"

namespace arborix::sensitivity {
namespace sensitivity_local_test {

using testing::fixed_target;
using testing::source;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(LocalStep, RelativeStepKeepsTheSignAndZeroStepsByOneMillionth) {
    struct Case {
        // forward and backward are the perturbed values, and divisor is the forward value minus
        // the backward one.
        double theta, step, forward, backward, divisor;
    };
    // The step is 1% of the value with its sign, so for -5 the forward value -5.05 is the lower
    // one and the divisor is negative. Zero has no 1%, so it takes a fixed step, and -0.0 must
    // take the same one.
    const Case cases[] = {
        {0.0, 1e-6, 1e-6, -1e-6, 2e-6},
        {-0.0, 1e-6, 1e-6, -1e-6, 2e-6},
        {-5.0, -0.05, -5.05, -4.95, -0.1},
        {2.0, 0.02, 2.02, 1.98, 0.04},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(perturbation_step(c.theta), c.step) << c.theta;
        EXPECT_DOUBLE_EQ(c.theta + perturbation_step(c.theta), c.forward) << c.theta;
        EXPECT_DOUBLE_EQ(c.theta - perturbation_step(c.theta), c.backward) << c.theta;
        EXPECT_DOUBLE_EQ(difference_divisor(c.theta), c.divisor) << c.theta;
    }
    // The divisor is the sum of the two steps, not 0.02 x theta.
    const double theta = 0.1;
    EXPECT_EQ(difference_divisor(theta), (0.01 * theta) + (0.01 * theta));
}

TEST(LocalSensitivities, CentralDifferenceAndTheThreeScalings) {
    const std::vector<double> forward = {10.2, 5.0, 1.0};
    const std::vector<double> backward = {9.8, 5.0};
    // The third argument is the source's base value, not the step: 2.0 gives the divisor 0.04, and
    // (10.2 - 9.8) / 0.04 = 10.
    const auto absolute = absolute_sensitivities(forward, backward, 2.0);
    ASSERT_EQ(absolute.size(), 2u);  // the shorter list
    EXPECT_NEAR(absolute[0], 10.0, 1e-12);
    EXPECT_EQ(absolute[1], 0.0);
    // A negative base value: forward is the lower value, the divisor negative.
    const auto negative = absolute_sensitivities(std::vector{-5.05 * 3}, std::vector{-4.95 * 3}, -5.0);
    EXPECT_NEAR(negative[0], 3.0, 1e-12);
    // A base value that is not finite gives no usable divisor, and the answer is 0 instead of a
    // NaN that would spread into the ranking.
    EXPECT_EQ(absolute_sensitivities(std::vector{1.0}, std::vector{0.0}, inf), std::vector<double>{0.0});
    EXPECT_EQ(absolute_sensitivities(std::vector{1.0}, std::vector{0.0}, nan), std::vector<double>{0.0});

    SensitivityTarget target = fixed_target("y");
    const std::vector<double> reference = {10.0, 0.0};
    // Per time: 10 x 2 / 10 = 2; a zero reference gives 0.
    EXPECT_EQ(relative_sensitivities(std::vector{10.0, 10.0, 10.0}, 2.0, target, reference),
              (std::vector<double>{2.0, 0.0, 0.0}));
    // One scale for all times: 10 x 2 / 5 = 4 and 5 x 2 / 5 = 2. A zero at a single time therefore
    // no longer forces a 0 there.
    target.scaling_type = LocalScalingType::ComponentAverageValue;  // mean 5
    EXPECT_EQ(relative_sensitivities(std::vector{10.0, 5.0}, 2.0, target, reference),
              (std::vector<double>{4.0, 2.0}));
    // An empty reference has no mean to scale by, so the result is 0.
    EXPECT_EQ(relative_sensitivities(std::vector{10.0}, 2.0, target, std::vector<double>{}),
              std::vector<double>{0.0});
    target.scaling_type = LocalScalingType::FixedValue;
    target.scaling_value = 4.0;
    // 10 x 2 / 4 = 5, while an infinite sensitivity is replaced by 0. The reference values play no
    // part in this scaling.
    EXPECT_EQ(relative_sensitivities(std::vector{10.0, inf}, 2.0, target, reference),
              (std::vector<double>{5.0, 0.0}));
    for (const double scale : {nan, inf, 0.0}) {
        target.scaling_value = scale;
        EXPECT_EQ(relative_sensitivities(std::vector{10.0}, 2.0, target, reference), std::vector<double>{0.0})
            << scale;
    }
}

TEST(RankLocalSources, RootMeanSquarePerTargetSummedInRowZero) {
    std::vector<LocalTargetResult> results(3);
    // "b" has an entry with no values. Its mean would be 0 / 0, and the expected rank is 0.
    results[0].relative_sensitivities = {{"a", {3.0, 4.0}}, {"b", {}}};
    results[1].relative_sensitivities = {{"a", {9.0, 9.0, 9.0}}};  // disabled: not read
    // 1e200 squared overflows a double, so the sum of squares for "b" becomes infinite.
    results[2].relative_sensitivities = {{"a", {2.0}}, {"b", {1e200, 1e200}}};
    const std::vector<std::size_t> enabled = {0, 2};
    // The names fix the columns and their order. "c" has no entry in the results and still gets a
    // column, of zeros.
    const std::vector<std::string> names = {"a", "b", "c"};
    const auto ranking = rank_local_sources(results, enabled, names);
    // sqrt((9 + 16) / 2), about 3.536, written as a quotient of two roots because the checks below
    // compare exactly and another form could round differently.
    const double rms = std::sqrt(25.0) / std::sqrt(2.0);
    // Row 0 and one row per enabled target. Rows follow positions in the enabled list, so row 1 is
    // results[0] and row 2 is results[2].
    ASSERT_EQ(ranking.size(), 3u);
    EXPECT_EQ(ranking[1], (std::vector<double>{rms, 0.0, 0.0}));
    EXPECT_EQ(ranking[2], (std::vector<double>{2.0, 0.0, 0.0}));  // an overflowing sum gives 0
    EXPECT_EQ(ranking[0], (std::vector<double>{rms + 2.0, 0.0, 0.0}));
}

// y' = -k y, y(0) = y0: the sensitivities of the local analysis are the
// central differences of the exact solution.
TEST(RunLocalSensitivityAnalysis, DecayMatchesTheExactCentralDifferences) {
    engine::Simulation simulation = testing::decay_simulation();
    SensitivityAnalysis analysis;
    // "y" is a source through its initial value and also the target. The disabled source must cost
    // no run and get no column.
    analysis.sources = {source("k"), source("unused", false), source("y")};
    analysis.targets = {fixed_target("y")};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const auto answer = run_sensitivity_analysis(
        analysis, simulation, {},
        [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    // One reference run and two runs for each of the two enabled sources. The total is 5 from the
    // first call on, and each call follows a finished run.
    EXPECT_EQ(progress,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));

    const double k = 0.5;
    const double y0 = 2.0;
    // The step the analysis takes for k, 1% of 0.5 = 0.005. The expected values are exact for this
    // step, not the limit for a vanishing one.
    const double h = 0.01 * k;
    const LocalTargetResult& y = analysis.local_target_results.at(0);
    ASSERT_EQ(y.times.size(), 11u);
    ASSERT_EQ(y.absolute_sensitivities.size(), 2u);
    const auto& dk = y.absolute_sensitivities.at("k");
    const auto& dy0 = y.absolute_sensitivities.at("y");
    const auto& rk = y.relative_sensitivities.at("k");
    const auto& ry0 = y.relative_sensitivities.at("y");
    ASSERT_EQ(dk.size(), 11u);
    ASSERT_EQ(ry0.size(), 11u);
    double sum_rk = 0.0;
    for (std::size_t i = 0; i <= 10; ++i) {
        const double t = static_cast<double>(i);
        EXPECT_EQ(y.times[i], t);
        EXPECT_NEAR(y.reference_values[i], y0 * std::exp(-k * t), 1e-9 * y0);
        // (e^(-(k+h)t) - e^(-(k-h)t)) / 2h equals -e^(-kt) sinh(ht) / h, here times y0.
        const double exact_k = -y0 * std::exp(-k * t) * std::sinh(h * t) / h;
        // At t = 0 the exact value is 0, so a relative tolerance alone would allow no error at
        // all.
        EXPECT_NEAR(dk[i], exact_k, 1e-6 * std::fabs(exact_k) + 1e-12) << t;
        // The solution is linear in y0, so its central difference is the exact derivative whatever
        // the step.
        EXPECT_NEAR(dy0[i], std::exp(-k * t), 1e-6 * std::exp(-k * t)) << t;
        // The absolute value times k / y. The exponentials cancel, and k / h = 100 leaves -100
        // sinh(ht), about -5.0 at t = 10.
        const double relative_k = -100.0 * std::sinh(h * t);
        EXPECT_NEAR(rk[i], relative_k, 1e-6 * std::fabs(relative_k) + 1e-12) << t;
        // Absolute e^(-kt) times y0, divided by y0 e^(-kt), is 1 at each time.
        EXPECT_NEAR(ry0[i], 1.0, 1e-9) << t;
        // The sum of squares serves twice: for the root mean square in the ranking and for the
        // length of the k column in the cosine.
        sum_rk += relative_k * relative_k;
        EXPECT_NEAR(y.forward_values.at("k")[i], y0 * std::exp(-(k + h) * t), 1e-9);
        EXPECT_NEAR(y.backward_values.at("y")[i], (y0 - 0.01 * y0) * std::exp(-k * t), 1e-9);
    }

    EXPECT_EQ(analysis.local_row_names, (std::vector<std::string>{"All", "y"}));
    EXPECT_EQ(analysis.local_source_names, (std::vector<std::string>{"k", "y"}));
    ASSERT_EQ(analysis.local_ranking.size(), 2u);
    EXPECT_NEAR(analysis.local_ranking[0][0], std::sqrt(sum_rk / 11.0), 1e-6 * std::sqrt(sum_rk / 11.0));
    EXPECT_NEAR(analysis.local_ranking[0][1], 1.0, 1e-9);
    // With a single target, the "All" row is that target's row.
    EXPECT_EQ(analysis.local_ranking[1], analysis.local_ranking[0]);

    // Unit columns of the exact relative sensitivities: the pair's Gram
    // matrix is [[1, c], [c, 1]], whose smallest eigenvalue is 1 - |c|.
    double dot = 0.0;
    // The y column is 1 at each of the 11 times, so the dot product is the plain sum of the k
    // column, and the length of the y column is sqrt(11).
    for (std::size_t i = 0; i <= 10; ++i) dot += -100.0 * std::sinh(h * static_cast<double>(i));
    const double cosine = dot / (std::sqrt(sum_rk) * std::sqrt(11.0));
    const double pair_index = 1.0 / std::sqrt(1.0 - std::fabs(cosine));
    // Checks the test's own reference value before use: the cosine is about -0.845, and 1 /
    // sqrt(0.155) is about 2.54.
    EXPECT_NEAR(pair_index, 2.541, 5e-4);
    ASSERT_EQ(analysis.identifiability_subsets.size(), 3u);
    EXPECT_EQ(subset_source_names(analysis, 0), std::vector<std::string>{"k"});
    EXPECT_EQ(subset_source_names(analysis, 1), std::vector<std::string>{"y"});
    EXPECT_EQ(subset_source_names(analysis, 2), (std::vector<std::string>{"k", "y"}));
    EXPECT_NEAR(analysis.collinearity_indices[0], 1.0, 1e-12);
    EXPECT_NEAR(analysis.collinearity_indices[1], 1.0, 1e-12);
    EXPECT_NEAR(analysis.collinearity_indices[2], pair_index, 1e-6);
    // Compared exactly: the subset's sum must come from the same row 0 values, added in the same
    // order.
    EXPECT_EQ(analysis.subset_sensitivity_indices[2],
              analysis.local_ranking[0][0] + analysis.local_ranking[0][1]);
    // The pair passed and there is no larger size, so nothing ended the search early.
    EXPECT_FALSE(analysis.identifiability_stop_size.has_value());

    // Every source has its base value again.
    EXPECT_EQ(testing::parameter_value(simulation.model, "k"), 0.5);
    EXPECT_EQ(testing::initial_value(simulation.model, "y"), 2.0);
}

TEST(RunLocalSensitivityAnalysis, DisabledTargetKeepsAnEmptyRecordAtItsPosition) {
    engine::Simulation simulation = testing::decay_simulation();
    SensitivityAnalysis analysis;
    analysis.sources = {source("k")};
    // The second argument is the spacing of the target's output times. "nope" does not exist in
    // the model, which does no harm because the target is disabled below and so is not looked up.
    analysis.targets = {fixed_target("y", 5.0), fixed_target("nope"), fixed_target("y2", 2.5)};
    analysis.targets[1].enabled = false;
    analysis.targets[2].scaling_type = LocalScalingType::FixedValue;
    analysis.targets[2].scaling_value = nan;
    ASSERT_TRUE(run_local_sensitivity_analysis(analysis, simulation).has_value());
    ASSERT_EQ(analysis.local_target_results.size(), 3u);
    // The default record stays in place so that local_target_results keeps the same indices as
    // targets.
    EXPECT_EQ(analysis.local_target_results[1], LocalTargetResult{});
    EXPECT_EQ(analysis.local_target_results[0].times, (std::vector<double>{0.0, 5.0, 10.0}));
    // 0, 2.5, 5, 7.5 and 10: each target has its own time grid within one analysis.
    EXPECT_EQ(analysis.local_target_results[2].times.size(), 5u);
    // A NaN fixed scale gives relative sensitivities of 0, the absolute ones stay.
    EXPECT_EQ(analysis.local_target_results[2].relative_sensitivities.at("k"), std::vector<double>(5, 0.0));
    // Index 4 is t = 10. At t = 0 a change of k has no effect yet, so that value would prove
    // nothing.
    EXPECT_NE(analysis.local_target_results[2].absolute_sensitivities.at("k")[4], 0.0);
    // Unlike the records, the rows skip disabled targets: "All", "y" and "y2" are rows 0 to 2,
    // whatever the gaps in targets.
    EXPECT_EQ(analysis.local_row_names, (std::vector<std::string>{"All", "y", "y2"}));
    EXPECT_EQ(analysis.local_ranking.size(), 3u);
    EXPECT_EQ(analysis.local_ranking[2], std::vector<double>{0.0});
}

TEST(RunLocalSensitivityAnalysis, WithoutSourcesOnlyTheReferenceRun) {
    engine::Simulation simulation = testing::decay_simulation();
    SensitivityAnalysis analysis;
    analysis.sources = {source("k", false)};
    analysis.targets = {fixed_target("y")};
    std::vector<std::uint64_t> totals;
    ASSERT_TRUE(
        run_local_sensitivity_analysis(analysis, simulation, {}, [&](std::uint64_t, std::uint64_t total) {
            totals.push_back(total);
        }).has_value());
    // One call with a total of 1: the reference run alone.
    EXPECT_EQ(totals, std::vector<std::uint64_t>{1});
    // The rows for "All" and "y" exist but have no columns. This differs from the wholly empty
    // ranking left by a failure or a stop.
    EXPECT_EQ(analysis.local_ranking, (std::vector<std::vector<double>>{{}, {}}));
    EXPECT_EQ(analysis.local_target_results[0].reference_values.size(), 11u);
    EXPECT_TRUE(analysis.identifiability_subsets.empty());
}

TEST(RunLocalSensitivityAnalysis, SetUpFailuresComeBeforeAnyRun) {
    // One faulty set-up with the error expected from it. The runs field is the number of solver
    // runs made before the error is found.
    struct Case {
        std::vector<SensitivityTarget> targets;
        std::vector<AnalysisSource> sources;
        SensitivityExecutionErrorKind kind;
        const char* text;
        std::size_t runs;
    };
    std::vector<Case> cases;
    {
        auto off = fixed_target("y");
        off.enabled = false;
        cases.push_back({{off},
                         {source("k")},
                         SensitivityExecutionErrorKind::NoEnabledTargets,
                         "No enabled target components specified.",
                         0});
    }
    // The valid first target must not hide the unknown second one: both are looked up before any
    // run.
    cases.push_back({{fixed_target("y"), fixed_target("nope")},
                     {source("k")},
                     SensitivityExecutionErrorKind::UnknownTargetComponent,
                     "Target component 'nope' does not exist.",
                     0});
    // "k" is a parameter. It may be a source but not a target.
    cases.push_back(
        {{fixed_target("k")},
         {source("k")},
         SensitivityExecutionErrorKind::InvalidTargetComponentType,
         "Target component 'k' must be algebraic, implicit, or derived, or a geometry or light property.",
         0});
    // Sources are resolved after the reference run.
    cases.push_back({{fixed_target("y")},
                     {source("k"), source("gone")},
                     SensitivityExecutionErrorKind::UnknownSourceComponent,
                     "Source component 'gone' does not exist.",
                     1});
    // "y2" exists and works as a target elsewhere in these tests, but it cannot be set as a
    // source. The one run is again the reference run.
    cases.push_back(
        {{fixed_target("y")},
         {source("y2")},
         SensitivityExecutionErrorKind::InvalidSourceComponentType,
         "Source component 'y2' must be a parameter, a derived variable, or a writable geometry property that is not calculated by the model.",
         1});
    for (const auto& c : cases) {
        // A new simulation for each case, so the solver's run count starts from zero.
        engine::Simulation simulation = testing::decay_simulation();
        SensitivityAnalysis analysis;
        analysis.targets = c.targets;
        analysis.sources = c.sources;
        const auto answer = run_local_sensitivity_analysis(analysis, simulation);
        ASSERT_FALSE(answer.has_value()) << c.text;
        // The answer's error can hold several kinds. get_if gives null for another kind, so the
        // pointer is checked before it is used.
        const auto* error = answer.error().get_if<SensitivityExecutionError>();
        ASSERT_NE(error, nullptr) << answer.error().debug();
        EXPECT_EQ(*error, SensitivityExecutionError(c.kind, c.text));
        // The static_cast does no check. It relies on decay_simulation installing a FailingSolver,
        // so a simulation with another solver must not be used here.
        EXPECT_EQ(static_cast<testing::FailingSolver*>(simulation.solver.get())->runs, c.runs) << c.text;
        EXPECT_EQ(testing::parameter_value(simulation.model, "k"), 0.5);
    }
}

TEST(RunLocalSensitivityAnalysis, ARefusedGridFailsBeforeTheFirstRun) {
    engine::Simulation simulation = testing::decay_simulation();
    SensitivityAnalysis analysis;
    analysis.sources = {source("k")};
    // A spacing of 1e-9 over times 0 to 10 would need about 1e10 output points.
    analysis.targets = {fixed_target("y", 1e-9)};
    const auto answer = run_sensitivity_analysis(analysis, simulation);
    ASSERT_FALSE(answer.has_value());
    // Refused as a validation error, a different type from the execution errors for unknown or
    // unsuitable names.
    ASSERT_NE(answer.error().get_if<SensitivityValidationError>(), nullptr);
    EXPECT_EQ(answer.error().get_if<SensitivityValidationError>()->error,
              SensitivityValidationErrorKind::InvalidInterval);
    EXPECT_EQ(static_cast<testing::FailingSolver*>(simulation.solver.get())->runs, 0u);
}

// Run n of the analysis fails: the failure arrives unchanged and every source
// is back at its base value.
TEST(RunLocalSensitivityAnalysis, AFailedRunIsAnsweredUnchangedWithSourcesRestored) {
    // Run 1 is the reference, 2 and 3 are forward and backward for k, 4 and 5 the same for y. The
    // loop thus fails once in each state the sources can be in.
    for (std::size_t fail_at = 1; fail_at <= 5; ++fail_at) {
        engine::Simulation simulation = testing::decay_simulation(fail_at);
        SensitivityAnalysis analysis;
        analysis.sources = {source("k"), source("y")};
        analysis.targets = {fixed_target("y")};
        std::uint64_t last = 0;
        const auto answer = run_local_sensitivity_analysis(
            analysis, simulation, {}, [&](std::uint64_t done, std::uint64_t) { last = done; });
        ASSERT_FALSE(answer.has_value()) << fail_at;
        const auto* error = answer.error().get_if<engine::SimulationError>();
        ASSERT_NE(error, nullptr) << answer.error().debug();
        // The solver's own error must arrive with its kind and text, not wrapped in a sensitivity
        // error.
        EXPECT_EQ(*error,
                  engine::SimulationError::make(engine::SimulationErrorKind::LSODAError, "solver broke"));
        EXPECT_EQ(answer.error().message(), "solver broke");
        // The failing run is not reported as done, so the last progress call belongs to the run
        // before it. For fail_at = 1 there is no call and the initial 0 stands.
        EXPECT_EQ(last, fail_at - 1);
        // Runs 2 and 3 fail while k is displaced, runs 4 and 5 while y is. Each value must be put
        // back on the error path too.
        EXPECT_EQ(testing::parameter_value(simulation.model, "k"), 0.5) << fail_at;
        EXPECT_EQ(testing::initial_value(simulation.model, "y"), 2.0) << fail_at;
        EXPECT_TRUE(analysis.local_ranking.empty());
    }
}

// The stop check answers true during run n: the analysis ends with success
// after that run, with the results so far and every source restored.
TEST(RunLocalSensitivityAnalysis, AStopEndsWithSuccessAndSourcesRestored) {
    for (std::uint64_t stop_in = 1; stop_in <= 5; ++stop_in) {
        engine::Simulation simulation = testing::decay_simulation();
        SensitivityAnalysis analysis;
        analysis.sources = {source("k"), source("y")};
        analysis.targets = {fixed_target("y")};
        // Shared by the two callbacks: the progress callback writes the number of finished runs
        // and the stop check reads it.
        auto completed = std::make_shared<std::uint64_t>(0);
        std::size_t checks = 0;
        const auto answer = run_sensitivity_analysis(
            analysis, simulation,
            [completed, stop_in, &checks](engine::SolverProgress) {
                ++checks;
                // The run under way is one past the finished ones, so this turns true only during
                // run stop_in.
                return *completed + 1 == stop_in;
            },
            [completed](std::uint64_t done, std::uint64_t) { *completed = done; });
        ASSERT_TRUE(answer.has_value()) << stop_in << ": " << answer.error().message();
        // Shows that the solver did consult the stop check; otherwise the stop would never have
        // been put to the test.
        EXPECT_GT(checks, 0u);
        // The stopped run still completes its bookkeeping; then the analysis ends
        // (a stop in a forward run ends after that run, before the backward one).
        EXPECT_EQ(*completed, stop_in) << stop_in;
        EXPECT_EQ(testing::parameter_value(simulation.model, "k"), 0.5) << stop_in;
        EXPECT_EQ(testing::initial_value(simulation.model, "y"), 2.0) << stop_in;
        // The row names are present even when the stop falls in the reference run.
        EXPECT_EQ(analysis.local_row_names, (std::vector<std::string>{"All", "y"}));
        // Even after the last run a stop leaves the ranking and the search out.
        EXPECT_TRUE(analysis.local_ranking.empty()) << stop_in;
        EXPECT_TRUE(analysis.identifiability_subsets.empty()) << stop_in;
        // A sensitivity needs both runs of its source, and integer division counts the finished
        // pairs: stops in runs 1 to 5 leave 0, 0, 1, 1 and 2 entries.
        EXPECT_EQ(analysis.local_target_results[0].absolute_sensitivities.size(), (stop_in - 1) / 2)
            << stop_in;
        // Sources are resolved only after the reference run, so a stop in run 1 leaves no source
        // names, and that run's times are not stored either.
        if (stop_in == 1) {
            EXPECT_TRUE(analysis.local_source_names.empty());
            EXPECT_TRUE(analysis.local_target_results[0].times.empty());
        } else {
            EXPECT_EQ(analysis.local_source_names, (std::vector<std::string>{"k", "y"}));
            // Present even for stop_in = 2: the forward values of k are kept although its backward
            // run never takes place.
            EXPECT_EQ(analysis.local_target_results[0].forward_values.count("k"), 1u);
        }
    }
}

TEST(RunLocalSensitivityAnalysis, WritableGeometryPropertiesAreSourcesComputedOnesAreNot) {
    constexpr std::string_view text =
        "indepvar(t, d)\n"
        "algvar(h, m)\n"
        "h = 2 * stem.geom.length\n";
    // h is twice the stem's length at each time, so the expected slope is known exactly and does
    // not depend on the solver.
    engine::Simulation simulation(testing::build_model(text, testing::plant_scene()));
    simulation.solver = std::make_unique<engine::RK4FixedSolver>(0.5);
    simulation.till = 2.0;
    const double stored_length = static_cast<double>(0.75f);
    SensitivityAnalysis analysis;
    analysis.sources = {source("stem.geom.length")};
    analysis.targets = {fixed_target("h")};
    const auto answer = run_sensitivity_analysis(analysis, simulation);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    // dh/dlength = 2; the scene keeps 32-bit values, so the steps are rounded.
    for (const double d : analysis.local_target_results[0].absolute_sensitivities.at("stem.geom.length"))
        EXPECT_NEAR(d, 2.0, 1e-4);
    // 2 x length / (2 x length) = 1.
    for (const double r : analysis.local_target_results[0].relative_sensitivities.at("stem.geom.length"))
        EXPECT_NEAR(r, 1.0, 1e-4);
    // The length read back after the run must equal the stored 32-bit value exactly, so geometry
    // is restored like any parameter.
    EXPECT_EQ(testing::parameter_value(simulation.model, "stem.geom.length"), stored_length);

    // An existing property that may not be written and one on an object the scene lacks give
    // different errors.
    const std::pair<const char*, SensitivityExecutionErrorKind> refused[] = {
        {"box.geom.area", SensitivityExecutionErrorKind::InvalidSourceComponentType},
        {"nothing.geom.length", SensitivityExecutionErrorKind::UnknownSourceComponent},
    };
    // The same analysis and simulation are used again with only the sources changed, so the target
    // stays valid and the error must come from the source.
    for (const auto& [name, kind] : refused) {
        analysis.sources = {source(name)};
        const auto failed = run_sensitivity_analysis(analysis, simulation);
        ASSERT_FALSE(failed.has_value()) << name;
        ASSERT_NE(failed.error().get_if<SensitivityExecutionError>(), nullptr) << name;
        EXPECT_EQ(failed.error().get_if<SensitivityExecutionError>()->error, kind) << name;
    }
    // A property that an equation of the model computes.
    model::Model computing =
        testing::build_model("indepvar(t, d)\nbox.geom.height = 4_m\n", testing::plant_scene());
    // Calls the resolver directly, as no run is needed. Its error is the execution error itself,
    // so no get_if is used.
    const auto computed = resolve_sensitivity_sources(computing, std::vector{source("box.geom.height")});
    ASSERT_FALSE(computed.has_value());
    EXPECT_EQ(computed.error().error, SensitivityExecutionErrorKind::InvalidSourceComponentType);
}

TEST(RunLocalSensitivityAnalysis, ARunAgainStartsFromEmptyResults) {
    engine::Simulation simulation = testing::decay_simulation();
    SensitivityAnalysis analysis;
    analysis.sources = {source("k"), source("y")};
    analysis.targets = {fixed_target("y")};
    ASSERT_TRUE(run_local_sensitivity_analysis(analysis, simulation).has_value());
    // A copy, because the second run replaces the results in place.
    const SensitivityAnalysis first = analysis;
    analysis.sources[1].enabled = false;
    ASSERT_TRUE(run_local_sensitivity_analysis(analysis, simulation).has_value());
    // The first run left two source names, three subsets and forward values for "y". Any of these
    // surviving would mix two runs in one result.
    EXPECT_EQ(analysis.local_source_names, std::vector<std::string>{"k"});
    EXPECT_EQ(analysis.identifiability_subsets.size(), 1u);
    EXPECT_EQ(analysis.local_target_results[0].forward_values.count("y"), 0u);
    // Exact equality holds only if the first run left the model at its base values and the same
    // steps are taken again.
    EXPECT_EQ(analysis.local_target_results[0].absolute_sensitivities.at("k"),
              first.local_target_results[0].absolute_sensitivities.at("k"));
}

}  // namespace
}  // namespace arborix::sensitivity
