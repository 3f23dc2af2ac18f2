// Runs of the uncertainty analysis on small models with known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/analysis/uncertainty/uncertainty_results.hpp"
#include "core/engine/simulation_error.hpp"
#include "core/utils/random.hpp"
#include "uncertainty_test_support.hpp"

namespace arborix::uncertainty {
namespace uncertainty_run_test {

using testing::column_target;
using testing::fixed_target;
using testing::make_simulation;
using testing::uniform_source;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The target is taken by value, so the caller's own object keeps its enabled flag.
UncertaintyTarget disabled(UncertaintyTarget target) {
    target.enabled = false;
    return target;
}

// Every ⌊N v⌋ of N values drawn from Uniform(0, 1) strata, 0 ... N - 1 once each.
bool one_per_stratum(const std::vector<double>& values) {
    // With n values and n strata, no repeat means that each stratum is hit exactly once, so the
    // loop need not look for gaps. For n = 4, the values 0.6, 0.1, 0.9, 0.3 give 2, 0, 3, 1 and
    // pass; 0.1 and 0.2 both give 0 and fail. An empty list passes.
    const std::size_t n = values.size();
    std::vector<bool> seen(n, false);
    for (const double v : values) {
        const double stratum = std::floor(static_cast<double>(n) * v);
        // The negated comparison also rejects NaN, which v < 0 would let through. It has to come
        // before the cast, which is undefined for NaN or negative values, and before seen is
        // indexed; v = 1.0 gives stratum n and is refused here.
        if (!(stratum >= 0.0) || stratum >= static_cast<double>(n)) return false;
        const auto k = static_cast<std::size_t>(stratum);
        if (seen[k]) return false;
        seen[k] = true;
    }
    return true;
}

TEST(RunUncertaintyAnalysis, SourcesFormALatinHypercube) {
    constexpr std::uint64_t n = 200;
    auto test = make_simulation(testing::sum_model, 0.0, 1.0, 0.5);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = n;
    // The disabled source stands between enabled ones on purpose: "c" must move up to column 2 in
    // the names, the rows and the samples, without leaving a gap.
    analysis.sources = {uniform_source("a"), uniform_source("b"), uniform_source("unused", 0, 1, false),
                        uniform_source("c")};
    analysis.targets = {fixed_target("s")};
    std::vector<UncertaintyProgress> records;
    const auto answer = run_uncertainty_analysis(
        analysis, test.simulation, {}, [&](UncertaintyProgress record) { records.push_back(record); });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(analysis.source_names, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(analysis.source_value_rows.size(), n);
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(records.front().samples.has_value());
    // The reference points into records, which must not grow from here on.
    const auto& samples = *records.front().samples;
    ASSERT_EQ(samples.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
        std::vector<double> column;
        // The rows are stored per evaluation, so a source's values are gathered down one column;
        // at() throws if a row is too short.
        for (const auto& row : analysis.source_value_rows) column.push_back(row.at(s));
        EXPECT_TRUE(one_per_stratum(column)) << analysis.source_names[s];
        EXPECT_TRUE(one_per_stratum(samples[s])) << analysis.source_names[s];
        // The rows are the samples in evaluation order.
        EXPECT_EQ(column, samples[s]);
    }
    // The sources are shuffled independently: the columns are not in the same order.
    EXPECT_NE(samples[0], samples[1]);
    // The target is the sum of the sources of each evaluation.
    for (std::size_t e = 0; e < n; ++e) {
        const auto& row = analysis.source_value_rows[e];
        // records[0] is the initial record, so evaluation e, counted from 0, is found at e + 1.
        EXPECT_DOUBLE_EQ(records[e + 1].target_updates.at(0).values.at(0), row[0] + row[1] + row[2]);
    }
}

// One Normal(mu, sigma) source through y = a x + c with a > 0: the sorted
// values lie one in each stratum, so percentile p lies between the quantiles
// of stratum k = floor(N p), whatever the seed.
TEST(RunUncertaintyAnalysis, NormalSourcePercentilesLieInTheirStrata) {
    constexpr std::uint64_t n = 1000;
    constexpr double mu = 3.0;
    constexpr double sigma = 0.5;
    const types::DataType normal(types::DataType::Normal{mu, sigma});
    // An EXPECT in the lambda records the failure and goes on. The NaN returned then makes the
    // bound comparisons below fail too, instead of letting them pass on a made-up number.
    const auto q = [&](double p) {
        const auto value = normal.sample_at(p);
        EXPECT_TRUE(value.has_value());
        return value.value_or(nan);
    };
    // The published 5 % point of the standard normal, and that of 5.1 %.
    EXPECT_NEAR(q(0.05), mu - 1.6448536 * sigma, 1e-6);
    // The constant has only four decimals, so the tolerance is wider than in the check above.
    EXPECT_NEAR(q(0.051), mu - 1.6352 * sigma, 1e-4 * sigma);
    // The slope must be positive: only then does y keep the order of x, so that the bounds on a
    // quantile of x carry over to the same percentile of y.
    const auto y = [&](double x) { return testing::slope * x + testing::offset; };
    // Seeding before each run makes a failure repeatable. The stratum bounds hold for every seed,
    // while the checks of mean and variance rest on tolerances.
    for (const std::uint64_t seed : {1u, 7u, 42u, 2024u, 99991u}) {
        utils::seed_thread_rng(seed);
        auto test = make_simulation(testing::linear_model, 0.0, 1.0, 0.5);
        UncertaintyAnalysis analysis;
        analysis.number_of_simulations = n;
        analysis.sources = {AnalysisSource{normal, "x", true}};
        analysis.targets = {fixed_target("y")};
        const auto answer = run_uncertainty_analysis(analysis, test.simulation);
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        ASSERT_EQ(analysis.target_summaries.size(), 1u);
        const auto& summary = analysis.target_summaries[0];
        ASSERT_EQ(summary.times, (std::vector<double>{0.0, 1.0}));
        // The target does not change with time, so both times are held to the same bounds.
        for (std::size_t j = 0; j < 2; ++j) {
            struct Check {
                const char* name;
                double value, p;
            };
            // The maximum is given p = 0.999 and not 1: with n = 1000 the last stratum is k = 999,
            // and p = 1 would name one beyond it.
            const Check checks[] = {
                {"minimum", summary.minimum[j], 0.0},   {"percentile_5", summary.percentile_5[j], 0.05},
                {"median", summary.median[j], 0.5},     {"percentile_95", summary.percentile_95[j], 0.95},
                {"maximum", summary.maximum[j], 0.999},
            };
            for (const auto& c : checks) {
                // For the 5th percentile k = floor(1000 * 0.05) = 50, so the value must lie
                // between the quantiles at 0.050 and 0.051. For the minimum k = 0, and the lower
                // bound is the quantile at 0.
                const double k = std::floor(static_cast<double>(n) * c.p);
                const double low = y(q(k / static_cast<double>(n)));
                const double high = y(q((k + 1.0) / static_cast<double>(n)));
                EXPECT_GE(c.value, low) << c.name << " seed " << seed;
                EXPECT_LE(c.value, high) << c.name << " seed " << seed;
            }
            // The tolerance is three standard errors of plain random sampling, 3 * 0.5 /
            // sqrt(1000) = 0.047 times the slope. Stratified samples normally stay well inside it.
            EXPECT_NEAR(summary.mean[j], y(mu),
                        3.0 * testing::slope * sigma / std::sqrt(static_cast<double>(n)))
                << seed;
        }
        // The 5th percentile's x lies between mu - 1.6449 sigma and mu - 1.6352 sigma.
        const double x5 = (summary.percentile_5[0] - testing::offset) / testing::slope;
        // With mu = 3 and sigma = 0.5 the two bounds are 2.17755 and 2.1824. They come from
        // constants and not from sample_at, so a fault shared by the sampler and q would still
        // show.
        EXPECT_GE(x5, mu - 1.6449 * sigma);
        EXPECT_LE(x5, mu - 1.6352 * sigma);
        ASSERT_EQ(summary.average_variance.size(), n);
        // The offset drops out of the variance, which leaves slope squared times 0.25. The last
        // entry of the series is the one that covers all n evaluations.
        const double variance = testing::slope * testing::slope * sigma * sigma;
        EXPECT_NEAR(summary.average_variance.back(), variance, 0.03 * variance) << seed;
    }
}

TEST(RunUncertaintyAnalysis, ProgressRecordsInitialThenOnePerEvaluation) {
    constexpr std::uint64_t n = 4;
    // Steps of 1/8 and evaluation times on the storage grid (every 1/4):
    // the values read are the stored ones.
    auto test = make_simulation(testing::decay_model, 0.0, 2.0, 0.125);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = n;
    analysis.sources = {uniform_source("k", 0.1, 1.0), uniform_source("y", 1.0, 3.0)};
    analysis.targets = {fixed_target("y", 0.5), fixed_target("y2", 1.0)};
    std::vector<UncertaintyProgress> records;
    // The solver's run count is noted inside the callback, because only there does it show whether
    // a record was sent before or after its run.
    std::vector<std::size_t> runs_at_record;
    const auto answer =
        run_uncertainty_analysis(analysis, test.simulation, {}, [&](UncertaintyProgress record) {
            records.push_back(std::move(record));
            runs_at_record.push_back(test.solver->runs);
        });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    ASSERT_EQ(records.size(), n + 1);
    // The samples are all drawn and sent before the first run, so a receiver can show the planned
    // distribution at once.
    EXPECT_EQ(runs_at_record.front(), 0u);  // before any model run
    const auto& initial = records.front();
    EXPECT_EQ(initial.source_names, (std::vector<std::string>{"k", "y"}));
    EXPECT_TRUE(initial.source_values.empty());
    EXPECT_TRUE(initial.target_updates.empty());
    ASSERT_TRUE(initial.samples.has_value());
    EXPECT_EQ(initial.samples->size(), 2u);
    EXPECT_EQ(initial.samples->at(0).size(), n);
    EXPECT_EQ(initial.completed, 0u);
    EXPECT_EQ(initial.total, n);
    for (std::uint64_t e = 1; e <= n; ++e) {
        const auto& record = records[e];
        EXPECT_EQ(runs_at_record[e], e);
        EXPECT_EQ(record.completed, e);
        EXPECT_EQ(record.total, n);
        EXPECT_FALSE(record.samples.has_value());
        // Names travel with the initial record and the first evaluation only; a receiver has to
        // remember them for the rest.
        EXPECT_EQ(record.source_names.empty(), e != 1);
        // The samples are stored per source and the values per evaluation: evaluation e takes
        // entry e - 1 of every sample list.
        EXPECT_EQ(record.source_values,
                  (std::vector<double>{initial.samples->at(0)[e - 1], initial.samples->at(1)[e - 1]}));
        ASSERT_EQ(record.target_updates.size(), 2u);
        EXPECT_EQ(record.target_updates[0].name, "y");
        EXPECT_EQ(record.target_updates[1].name, "y2");
        // Times are sent once per target, with its first values. Over [0, 2] the interval 0.5
        // gives five times and the interval 1 gives three.
        if (e == 1) {
            EXPECT_EQ(record.target_updates[0].times, (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0}));
            EXPECT_EQ(record.target_updates[1].times, (std::vector<double>{0.0, 1.0, 2.0}));
        } else {
            EXPECT_TRUE(record.target_updates[0].times.empty());
        }
        // y(t) = y0 exp(-k t) with this evaluation's k and y0.
        const double k = record.source_values[0];
        const double y0 = record.source_values[1];
        const auto& values = record.target_updates[0].values;
        ASSERT_EQ(values.size(), 5u);
        // The value at time 0 is the sampled initial value before any integration, so the
        // comparison is exact.
        EXPECT_EQ(values[0], y0);
        for (std::size_t j = 0; j < 5; ++j)
            EXPECT_NEAR(values[j], y0 * std::exp(-k * 0.5 * static_cast<double>(j)), 1e-5) << e << " " << j;
        // The target "y2" follows "y" on a grid twice as coarse, so its entry j belongs to entry
        // 2j of "y": copy[1] and values[2] are both at time 1.
        const auto& copy = record.target_updates[1].values;
        ASSERT_EQ(copy.size(), 3u);
        EXPECT_EQ(copy[0], values[0]);
        EXPECT_EQ(copy[1], values[2]);
        EXPECT_NEAR(copy[2], values[4], 1e-4);
    }
    // The storage interval is half the finest spacing (0.5 / 2), left set.
    EXPECT_EQ(test.simulation.context.storage_interval, 0.25);
    // The sources keep the values of the last evaluation.
    const auto& last = records.back().source_values;
    // "k" is a parameter and holds the sampled value directly. For the derived "y" the sampled
    // quantity is its initial value, since its current value has moved on with the run.
    EXPECT_EQ(test.simulation.model.get_component("k")->value(), last[0]);
    EXPECT_EQ(test.simulation.model.get_derived_variable_mut("y")->initial_value, last[1]);
    EXPECT_EQ(analysis.source_value_rows.back(), last);
}

// Merged into a results store, the records answer the same distribution
// as the analysis's own summary (a second computation of the statistics).
TEST(RunUncertaintyAnalysis, StoreOfTheRecordsAgreesWithTheSummaries) {
    auto test = make_simulation(testing::decay_model, 0.0, 3.0, 0.1);
    UncertaintyAnalysis analysis;
    // With 37 runs the percentile positions are not whole numbers: 37 * 0.05 = 1.85, 37 * 0.5 =
    // 18.5 and 37 * 0.95 = 35.15. Both computations must therefore round to the same rank.
    analysis.number_of_simulations = 37;
    analysis.sources = {uniform_source("k", 0.1, 1.0)};
    analysis.targets = {fixed_target("y", 0.5)};
    UncertaintyResults store;
    // The store is filled while the analysis runs, one record at a time, as a live receiver would
    // do it.
    const auto answer = run_uncertainty_analysis(analysis, test.simulation, {},
                                                 [&](UncertaintyProgress record) { store.update(record); });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    const auto& summary = analysis.target_summaries.at(0);
    const auto distribution = store.target_distribution("y");
    ASSERT_TRUE(distribution.has_value());
    EXPECT_EQ(distribution->x, summary.times);
    // Minimum, maximum and percentiles are values picked from the sample, so they must be equal
    // exactly. Mean and variance are sums whose rounding may depend on the way they are computed,
    // hence the tolerance further down.
    EXPECT_EQ(distribution->minimum, summary.minimum);
    EXPECT_EQ(distribution->percentile_5, summary.percentile_5);
    EXPECT_EQ(distribution->median, summary.median);
    EXPECT_EQ(distribution->percentile_95, summary.percentile_95);
    EXPECT_EQ(distribution->maximum, summary.maximum);
    for (std::size_t j = 0; j < summary.times.size(); ++j)
        EXPECT_NEAR(distribution->mean[j], summary.mean[j], 1e-12) << j;
    const auto variance = store.target_average_variance("y");
    ASSERT_TRUE(variance.has_value());
    ASSERT_EQ(variance->average_variance.size(), summary.average_variance.size());
    for (std::size_t e = 0; e < summary.average_variance.size(); ++e)
        EXPECT_NEAR(variance->average_variance[e], summary.average_variance[e], 1e-12) << e;
    EXPECT_EQ(store.completed, 37u);
    EXPECT_EQ(store.total, 37u);
    EXPECT_EQ(store.evaluated_source_values, analysis.source_value_rows);
}

TEST(RunUncertaintyAnalysis, OneSimulationHasZeroVarianceAndPercentilesOfItsValue) {
    auto test = make_simulation(testing::linear_model, 0.0, 1.0, 0.5);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 1;
    analysis.sources = {uniform_source("x", 2.0, 4.0)};
    analysis.targets = {fixed_target("y")};
    ASSERT_TRUE(run_uncertainty_analysis(analysis, test.simulation).has_value());
    const auto& summary = analysis.target_summaries.at(0);
    // A sample variance divides by n - 1, which is 0 here; the series must hold 0 and not NaN.
    EXPECT_EQ(summary.average_variance, std::vector<double>{0.0});
    const double value = testing::slope * analysis.source_value_rows.at(0).at(0) + testing::offset;
    // With a single value every rank is 0, so all six statistics are that value, at both times.
    for (const auto* list : {&summary.minimum, &summary.percentile_5, &summary.median, &summary.mean,
                             &summary.percentile_95, &summary.maximum}) {
        EXPECT_EQ(*list, (std::vector<double>{value, value}));
    }
}

TEST(RunUncertaintyAnalysis, NoEnabledSourcesRepeatTheSameRun) {
    auto test = make_simulation(testing::decay_model, 0.0, 2.0, 0.1);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 5;
    // The only source is disabled, so "k" keeps the model's own value of 0.5 in each run.
    analysis.sources = {uniform_source("k", 0.1, 1.0, false)};
    analysis.targets = {fixed_target("y")};
    std::size_t records = 0;
    ASSERT_TRUE(run_uncertainty_analysis(analysis, test.simulation, {}, [&](UncertaintyProgress) {
                    ++records;
                }).has_value());
    // One initial record and five evaluations: the initial one is sent even though there is
    // nothing to sample.
    EXPECT_EQ(records, 6u);
    EXPECT_EQ(test.solver->runs, 5u);
    EXPECT_TRUE(analysis.source_names.empty());
    // Without enabled sources no rows are kept at all, not five empty ones.
    EXPECT_TRUE(analysis.source_value_rows.empty());
    const auto& summary = analysis.target_summaries.at(0);
    // The parentheses make five zeros; braces would make the two values 5 and 0. Exact zeros
    // require the five runs to agree bit for bit, so nothing may carry over from one run to the
    // next.
    EXPECT_EQ(summary.average_variance, std::vector<double>(5, 0.0));
    EXPECT_EQ(summary.minimum, summary.maximum);
    // At time 2, y = 2 exp(-0.5 * 2) = 2 exp(-1).
    EXPECT_NEAR(summary.mean.back(), 2.0 * std::exp(-1.0), 1e-6);
}

// The stop check answers true during evaluation 4 of 10: the run ends with
// success and the results of the three evaluations before it.
TEST(RunUncertaintyAnalysis, AStopKeepsTheCompletedEvaluations) {
    auto test = make_simulation(testing::decay_model, 0.0, 2.0, 0.1);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 10;
    analysis.sources = {uniform_source("k", 0.1, 1.0)};
    analysis.targets = {fixed_target("y")};
    // The two callbacks share this count: the progress callback sets it and the stop check reads
    // it. It becomes 3 with the third evaluation's record, so the first check to answer true falls
    // in the fourth run.
    std::uint64_t completed = 0;
    std::size_t records = 0;
    const auto answer = run_uncertainty_analysis(
        analysis, test.simulation, [&](engine::SolverProgress) { return completed == 3; },
        [&](UncertaintyProgress record) {
            completed = record.completed;
            ++records;
        });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    // The solver counts the run that was stopped, although it yields no record and no row.
    EXPECT_EQ(test.solver->runs, 4u);
    EXPECT_EQ(records, 4u);  // the initial record and three evaluations
    EXPECT_EQ(analysis.source_value_rows.size(), 3u);
    // The summaries are computed over the three completed evaluations, not over the ten that were
    // asked for.
    EXPECT_EQ(analysis.target_summaries.at(0).average_variance.size(), 3u);
    // The stopped evaluation's source value stays in the model.
    EXPECT_NE(test.simulation.model.get_component("k")->value(), analysis.source_value_rows.back()[0]);
}

TEST(RunUncertaintyAnalysis, AFailedRunIsPassedOnAndLeavesNoResults) {
    // The last argument makes the solver fail in its third run.
    auto test = make_simulation(testing::decay_model, 0.0, 2.0, 0.1, 3);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 5;
    analysis.sources = {uniform_source("k", 0.1, 1.0)};
    analysis.targets = {fixed_target("y")};
    // Results of an earlier analysis are emptied at the start.
    analysis.source_names = {"old"};
    analysis.source_value_rows = {{1.0}};
    analysis.target_summaries.resize(1);
    std::size_t records = 0;
    const auto answer =
        run_uncertainty_analysis(analysis, test.simulation, {}, [&](UncertaintyProgress) { ++records; });
    ASSERT_FALSE(answer.has_value());
    // The solver's error must arrive with its own type, kind and text, not wrapped in an error of
    // the analysis.
    const auto* error = answer.error().get_if<engine::SimulationError>();
    ASSERT_NE(error, nullptr) << answer.error().debug();
    EXPECT_EQ(*error, engine::SimulationError::make(engine::SimulationErrorKind::LSODAError, "solver broke"));
    EXPECT_EQ(answer.error().message(), "solver broke");
    EXPECT_EQ(records, 3u);  // initial, evaluations 1 and 2
    // Unlike a stop, a failure drops the two evaluations that had completed; only the receiver of
    // the progress records has seen them.
    EXPECT_TRUE(analysis.source_names.empty());
    EXPECT_TRUE(analysis.source_value_rows.empty());
    EXPECT_TRUE(analysis.target_summaries.empty());
}

TEST(RunUncertaintyAnalysis, SetUpFailuresBeforeAnyModelRun) {
    using K = UncertaintyExecutionErrorKind;
    // One row is one faulty set-up with the error kind and the exact text expected; what only
    // labels the failure messages.
    struct Case {
        const char* what;
        std::vector<AnalysisSource> sources;
        std::vector<UncertaintyTarget> targets;
        K kind;
        std::string text;
    };
    // The first row has no targets either, yet the unknown source is reported, so sources are
    // checked before targets. In the last row both times, -3 and 5, lie outside [0, 2], which
    // leaves the timeline without a usable value.
    const Case cases[] = {
        {"unknown source",
         {uniform_source("missing")},
         {},
         K::UnknownSourceComponent,
         "Source component 'missing' does not exist."},
        {"algebraic source",
         {uniform_source("y2")},
         {fixed_target("y")},
         K::InvalidSourceComponentType,
         "Source component 'y2' must be a parameter, a derived variable, or a writable geometry property that is not calculated by the model."},
        {"unknown target",
         {uniform_source("k")},
         {fixed_target("nothing")},
         K::UnknownTargetComponent,
         "Target component 'nothing' does not exist."},
        {"parameter target",
         {uniform_source("k")},
         {fixed_target("k")},
         K::InvalidTargetComponentType,
         "Target component 'k' must be algebraic, implicit, or derived, or a geometry or light property."},
        {"no enabled target",
         {uniform_source("k")},
         {disabled(fixed_target("y"))},
         K::NoEnabledTargets,
         "No enabled target components specified."},
        {"NaN interval",
         {uniform_source("k")},
         {fixed_target("y", nan)},
         K::InvalidTargetTimeline,
         "Target 'y' has invalid fixed interval NaN."},
        {"timeline outside the period",
         {uniform_source("k")},
         {column_target("y", {-3.0, 5.0})},
         K::InvalidTargetTimeline,
         "Target 'y' has no usable Data I/O timeline values."},
    };
    for (const auto& c : cases) {
        // Each row gets a new simulation, so its run count starts at 0 and no earlier row can
        // affect it.
        auto test = make_simulation(testing::decay_model, 0.0, 2.0, 0.1);
        UncertaintyAnalysis analysis;
        analysis.number_of_simulations = 3;
        analysis.sources = c.sources;
        analysis.targets = c.targets;
        std::size_t records = 0;
        const auto answer =
            run_uncertainty_analysis(analysis, test.simulation, {}, [&](UncertaintyProgress) { ++records; });
        ASSERT_FALSE(answer.has_value()) << c.what;
        // These are execution errors, found by looking at the model. The faults in the numbers
        // alone, tested below, come back as UncertaintyValidationError.
        const auto* error = answer.error().get_if<UncertaintyExecutionError>();
        ASSERT_NE(error, nullptr) << c.what << ": " << answer.error().debug();
        EXPECT_EQ(error->error, c.kind) << c.what << ": " << error->description;
        EXPECT_EQ(error->description, c.text) << c.what;
        EXPECT_EQ(test.solver->runs, 0u) << c.what;
        // Not even the initial record may be sent: a receiver hears nothing of an analysis that
        // cannot start.
        EXPECT_EQ(records, 0u) << c.what;
    }
}

TEST(RunUncertaintyAnalysis, ValidationFailsBeforeAnythingChanges) {
    auto test = make_simulation(testing::decay_model, 0.0, 2.0, 0.1);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 0;
    analysis.sources = {uniform_source("k")};
    analysis.targets = {fixed_target("y")};
    // An old result is planted here because validation must come before the emptying of earlier
    // results; a run that fails later does empty them.
    analysis.source_names = {"kept"};
    const auto answer = run_uncertainty_analysis(analysis, test.simulation);
    ASSERT_FALSE(answer.has_value());
    ASSERT_NE(answer.error().get_if<UncertaintyValidationError>(), nullptr);
    EXPECT_EQ(answer.error().message(), "Number of simulations must be at least 1.");
    EXPECT_EQ(analysis.source_names, std::vector<std::string>{"kept"});
    // The storage interval is still unset, so the refused analysis has not touched the
    // simulation's settings either.
    EXPECT_FALSE(test.simulation.context.storage_interval.has_value());
}

TEST(RunUncertaintyAnalysis, AnAnalysisWhoseValuesCannotBeKeptIsRefusedBeforeItsFirstRun) {
    // Over [0, 2] with the interval 0.001 a target has 2,001 times; with no
    // source (so few samples are drawn) 50,000,000 / 2,001 = 24,987 runs fit.
    struct Case {
        std::uint64_t simulations;
        std::string refusal;  // empty: accepted
    };
    // 24,987 * 2,001 = 49,998,987 fits under 50,000,000, and one run more makes 50,000,988. The
    // last count breaks both limits but is answered with the one on samples, which is therefore
    // checked first, and which holds even with no source enabled.
    const Case cases[] = {
        {24'987, ""},
        {24'988,
         "Number of simulations must be at most 24987 with 2001 target evaluation times (at most 50000000 "
         "target values)."},
        {1'000'000'000'000'000,
         "Number of simulations must be at most 10000000 with 0 enabled source components (at most 10000000 "
         "source samples)."},
    };
    for (const Case& c : cases) {
        auto test = make_simulation(testing::decay_model, 0.0, 2.0, 0.1);
        UncertaintyAnalysis analysis;
        analysis.number_of_simulations = c.simulations;
        analysis.targets = {fixed_target("y", 0.001)};
        // A stop counts as success, so the accepted count can be tested without carrying out its
        // 24,987 runs.
        if (c.refusal.empty()) {
            // Stopped at the first run: only the refusal is of interest here.
            const auto answer =
                run_uncertainty_analysis(analysis, test.simulation, [](const auto&) { return true; });
            EXPECT_TRUE(answer.has_value()) << answer.error().debug();
            continue;
        }
        const auto answer = run_uncertainty_analysis(analysis, test.simulation);
        ASSERT_FALSE(answer.has_value());
        ASSERT_NE(answer.error().get_if<UncertaintyValidationError>(), nullptr) << answer.error().debug();
        EXPECT_EQ(answer.error().message(), c.refusal);
        // The refusal comes before the solver is started, so an oversized request costs no model
        // run.
        EXPECT_EQ(test.solver->runs, 0u);
    }
}

// With the interval 3 over [0, 10] the histories are stored every 1.5, so
// the last stored time is 9; the value at 10 is the state the run ended in.
TEST(RunUncertaintyAnalysis, TheValueAtTillIsTheEndStateOffTheStorageGrid) {
    auto test = make_simulation(testing::decay_model, 0.0, 10.0, 0.01);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 1;
    // The interval 3 does not divide the period 10, so the end must be added to the grid as a time
    // of its own.
    analysis.targets = {fixed_target("y", 3.0)};
    std::vector<UncertaintyProgress> records;
    ASSERT_TRUE(run_uncertainty_analysis(analysis, test.simulation, {}, [&](UncertaintyProgress record) {
                    records.push_back(record);
                }).has_value());
    // Half the spacing of 3. The stored times are then 0, 1.5 and so on up to 9, and the next one,
    // 10.5, lies past the end.
    EXPECT_EQ(test.simulation.context.storage_interval, 1.5);
    const auto& axis = test.simulation.model.time_axis()->values();
    ASSERT_FALSE(axis.empty());
    // The margin of 0.5 shows that the end is really missing from the axis, and not just a
    // rounding error away.
    EXPECT_LT(axis.back(), 10.0 - 0.5);  // the run did not store its end
    const auto& summary = analysis.target_summaries.at(0);
    ASSERT_EQ(summary.times, (std::vector<double>{0.0, 3.0, 6.0, 9.0, 10.0}));
    // After the run the component still holds its final state, which is the only place where the
    // value at 10 can be found.
    const double end_state = test.simulation.model.get_component("y")->value();
    // With one simulation the mean is the value itself, so it must equal the end state exactly; a
    // value carried over from the stored time 9 would fail.
    EXPECT_EQ(summary.mean.back(), end_state);
    EXPECT_EQ(records.back().target_updates.at(0).values.back(), end_state);
    for (std::size_t j = 0; j < summary.times.size(); ++j)
        EXPECT_NEAR(summary.mean[j], 2.0 * std::exp(-0.5 * summary.times[j]), 1e-8) << summary.times[j];
}

TEST(RunUncertaintyAnalysis, ColumnTimelinesAndFixedGridsSetTheTimes) {
    auto test = make_simulation(testing::decay_model, 0.0, 4.0, 0.05);
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 2;
    analysis.sources = {uniform_source("y", 1.0, 2.0)};
    // Of the column's values -1 and 9 lie outside [0, 4] and NaN is no time; the repeated 0.5
    // counts once and the rest is sorted, which leaves 0.5 and 3.
    analysis.targets = {column_target("y", {3.0, -1.0, 0.5, 0.5, nan, 9.0}), fixed_target("y2", 2.0)};
    ASSERT_TRUE(run_uncertainty_analysis(analysis, test.simulation).has_value());
    ASSERT_EQ(analysis.target_summaries.size(), 2u);
    EXPECT_EQ(analysis.target_summaries[0].times, (std::vector<double>{0.5, 3.0}));
    EXPECT_EQ(analysis.target_summaries[1].times, (std::vector<double>{0.0, 2.0, 4.0}));
    // The finest spacing is the column's 2.5 against the grid's 2.
    EXPECT_EQ(test.simulation.context.storage_interval, 1.0);
    // At time 0 the target is the sampled initial value itself.
    std::vector<double> initial;
    for (const auto& row : analysis.source_value_rows) initial.push_back(row[0]);
    // Sorting two sampled values puts the smaller first and the larger last, ready to be compared
    // with the minimum and maximum.
    std::sort(initial.begin(), initial.end());
    // The target "y2" takes the value of "y", so at time 0 its extremes are the extremes of the
    // sampled initial values, without any integration error.
    EXPECT_EQ(analysis.target_summaries[1].minimum[0], initial.front());
    EXPECT_EQ(analysis.target_summaries[1].maximum[0], initial.back());
}

}  // namespace
}  // namespace arborix::uncertainty

namespace arborix::uncertainty {
namespace uncertainty_run_test {

// Two timeline values 1e-9 apart would ask for a storage interval of 5e-10,
// 2e10 output times over the period, which a run refuses: every step is
// stored instead, and the run succeeds.
TEST(RunUncertaintyAnalysis, AStorageIntervalTooFineToStoreStoresEveryStep) {
    // The period of 10 with steps of 0.5 keeps the number of stored steps small enough to be
    // checked exactly.
    auto test = testing::make_simulation(testing::decay_model, 0.0, 10.0, 0.5);
    test.simulation.context.storage_interval = 4.0;  // replaced by the analysis
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = 2;
    analysis.targets = {testing::column_target("y", {1.0, 1.0 + 1e-9})};
    const auto answer = run_uncertainty_analysis(analysis, test.simulation);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    // The setting is cleared and not left at 4.0: an old interval would store too few points
    // around time 1.
    EXPECT_FALSE(test.simulation.context.storage_interval.has_value());
    // Twenty steps of 0.5 and the start make 21 stored times.
    EXPECT_EQ(test.simulation.model.time_axis()->values().size(), 21u);
    // The two times stay apart although they differ by only 1e-9; near values are not merged as
    // equal ones are.
    EXPECT_EQ(analysis.target_summaries.at(0).times, (std::vector<double>{1.0, 1.0 + 1e-9}));
}

}  // namespace
}  // namespace arborix::uncertainty
