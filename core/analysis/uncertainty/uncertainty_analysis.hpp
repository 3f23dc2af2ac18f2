// The uncertainty analysis: the sources' distributions sampled as a Latin
// hypercube of `number_of_simulations` evaluations, one model run per
// evaluation, every enabled target read at its evaluation times, running
// mean and variance per time, and per-target summaries (minimum, 5th
// percentile, median, mean, 95th percentile, maximum, average variance).
//
// Runs synchronously on the caller's thread and starts no threads; the stop
// check and the progress handler are called on that thread. The run changes
// the simulation's model in place and leaves it so: source values of the last
// evaluation started, targets registered for storage, the storage interval
// set to half the finest spacing of the targets' times. Costs: one model run
// per evaluation plus, per target, one merge walk over the stored times and
// O(times) statistics; one sort per evaluation time at the end. Memory: the
// samples (number of simulations x sources, capped by `max_sample_values`) and
// one value per evaluation, target and time. Failures are the records of
// uncertainty_errors.hpp or a run's `SimulationError`, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/design_point_workers.hpp"
#include "core/analysis/sensitivity_records.hpp"
#include "core/analysis/uncertainty/uncertainty_errors.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::uncertainty {

using sensitivity::AnalysisSource;
using sensitivity::AnalysisStopCheck;
using sensitivity::TargetIntervalType;

// One output of the analysis.
struct UncertaintyTarget {
    std::string name;
    bool enabled = true;
    TargetIntervalType interval_type = TargetIntervalType::FixedInterval;
    // The spacing of a fixed-interval target's times.
    double interval = 1.0;
    // The data column of a data-column target; read only by the caller.
    std::string input_id;
    std::optional<std::uint64_t> column_index;
    // The column's values in model time units, filled by the caller for a
    // data-column target.
    std::vector<double> timeline;

    bool operator==(const UncertaintyTarget&) const = default;
};

// The distribution of one target over the completed evaluations, per time.
struct UncertaintyTargetSummary {
    std::string name;
    std::vector<double> times;
    // Order statistics over the finite values at each time (0 without any).
    std::vector<double> minimum;
    std::vector<double> percentile_95;
    std::vector<double> median;
    // The running mean over all values, non-finite ones included.
    std::vector<double> mean;
    std::vector<double> percentile_5;
    std::vector<double> maximum;
    // One value per completed evaluation: the mean over the times of the
    // sample variance so far (0 after the first evaluation).
    std::vector<double> average_variance;

    bool operator==(const UncertaintyTargetSummary&) const = default;
};

// A target's part of a progress record.
struct UncertaintyTargetUpdate {
    std::string name;
    // The evaluation times in the record of evaluation 1, empty afterwards.
    std::vector<double> times;
    // The target at its times in this evaluation.
    std::vector<double> values;

    bool operator==(const UncertaintyTargetUpdate&) const = default;
};

// What the progress handler receives: once before any model run (the
// initial record: all source names and samples, completed 0) and once after
// every completed evaluation.
struct UncertaintyProgress {
    // All resolved source names in the initial record and in the record of
    // evaluation 1; empty in later records.
    std::vector<std::string> source_names;
    // The values given to the sources in this evaluation; empty in the
    // initial record.
    std::vector<double> source_values;
    // One per enabled target in settings order; empty in the initial record.
    std::vector<UncertaintyTargetUpdate> target_updates;
    // Only in the initial record: per source all planned values in
    // evaluation order.
    std::optional<std::vector<std::vector<double>>> samples;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;

    bool operator==(const UncertaintyProgress&) const = default;
};

using UncertaintyProgressHandler = std::move_only_function<void(UncertaintyProgress)>;

// The settings of an analysis and, after a successful run, its results.
struct UncertaintyAnalysis {
    // In the order the user gave them; disabled entries take no part.
    std::vector<AnalysisSource> sources;
    std::vector<UncertaintyTarget> targets;
    std::uint64_t number_of_simulations = 1;

    // --- results, written only when a run succeeds --------------------------

    // The enabled sources' names, in settings order.
    std::vector<std::string> source_names;
    // One row per completed evaluation: the value of each source.
    std::vector<std::vector<double>> source_value_rows;
    // One per enabled target, in settings order.
    std::vector<UncertaintyTargetSummary> target_summaries;

    bool operator==(const UncertaintyAnalysis&) const = default;
};

// One enabled target during a run: its times, every completed evaluation's
// values, and the running statistics per time.
struct UncertaintyTargetState {
    std::string name;
    std::vector<double> times;
    // One value list per completed evaluation, in evaluation order.
    std::vector<std::vector<double>> runs;
    std::vector<double> mean;
    std::vector<double> m2;
    std::vector<double> average_variance;
    std::uint64_t count = 0;

    // Adds one evaluation's values (one per time): the running mean and sum
    // of squared deviations (Welford), then the average variance
    // (1 / T) x sum_j M2_j / (count - 1), or 0 for the first evaluation.
    void add_evaluation(std::vector<double> values);
};

// Checks the settings without a model; the first failure in this order: the
// number of simulations (at least 1, and its samples within
// `max_sample_values`), every source (a name, a usable distribution), every
// target (a name, a positive interval for a fixed-interval target; NaN passes
// here and fails the run).
std::expected<void, UncertaintyValidationError> validate_uncertainty_settings(
    const UncertaintyAnalysis& analysis);

// The evaluation times of a target over [from, till]. Fixed interval: from,
// then from + interval, + interval, ... (added up) while below
// till - 1e-12, then till when it lies more than 1e-12 from the last time;
// only from when from equals till. A grid of more than `max_target_times`
// times, or one whose time stops growing under the addition, is refused
// before it is built. Data column: the finite timeline values inside
// [from, till], sorted, values within 1e-12 of the last kept one dropped.
// Failures are `InvalidTargetTimeline`.
std::expected<std::vector<double>, UncertaintyExecutionError> uncertainty_target_times(
    const UncertaintyTarget& target, double from, double till);

// The spacing a target asks its stored histories to resolve: a fixed
// target's interval; for a data-column target the smallest gap between its
// distinct timeline values inside [from, till] (values within 1e-12 x
// max(1, |a|, |b|) are one), none with fewer than two.
std::optional<double> target_spacing(const UncertaintyTarget& target, double from, double till);

// A target's values at its ascending evaluation times after a run that
// ended at till, in one merge walk over the stored times `xs`: the stored
// history read linearly, followed by the run's end point (till, the value
// after the run) when the last stored time lies before till. A run with a
// storage interval stores its final state only when till lies on the output
// grid, so without that point a time at till would read an earlier state.
std::vector<double> read_target_at_times(std::span<const double> xs, const model::Component& component,
                                         std::span<const double> times, double till);
// The same into `values`, one per time (as many as `times`).
void read_target_at_times(std::span<const double> xs, const model::Component& component,
                          std::span<const double> times, double till, std::span<double> values);

// Runs the analysis (see the top of this file). Validation failures come
// before anything changes; the results are emptied next and written only on
// success, also after a stop (the evaluations completed before it). Both
// callbacks are released before the call returns. With an executor of
// several workers the evaluations run on its workers (design_points.hpp):
// the results and the progress records are those of a run one after another.
UncertaintyResult run_uncertainty_analysis(UncertaintyAnalysis& analysis, engine::Simulation& simulation,
                                           AnalysisStopCheck stop_check = {},
                                           UncertaintyProgressHandler progress_handler = {},
                                           sensitivity::DesignPointWorkers workers = {});

// The summary of a target: per time the order statistics of the finite
// values of all evaluations (index min(floor(n p), n - 1) of the sorted
// values for p = 0.05, 0.5, 0.95; all 0 when there is none), the running
// mean and the average-variance series.
UncertaintyTargetSummary summarize_uncertainty_target(const UncertaintyTargetState& target);

// The summaries of every target, in order; with an executor of several
// workers their times are summarised in blocks on its workers, with the same
// numbers (each time's statistics depend on that time's values alone).
std::vector<UncertaintyTargetSummary> summarize_uncertainty_targets(
    std::span<const UncertaintyTargetState> targets, utils::ParallelExecutor* executor);

// A rows x sources matrix: entry [r][s] is sample r of source s, 0 where a
// source has fewer samples.
std::vector<std::vector<double>> transpose_samples(std::span<const std::vector<double>> samples,
                                                   std::size_t sources, std::size_t rows);

}  // namespace arborix::uncertainty
