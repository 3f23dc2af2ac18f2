// The results of an uncertainty analysis as plain values: the raw values of
// the progress records merged in arrival order, and the three questions the
// interface asks of them while the analysis runs (a target's distribution
// over time, the convergence of its average variance, a source's sampled and
// evaluated values as histograms). Every query computes its statistics
// afresh from the raw values. A window's run keeps its results in the
// compact store of result_store.hpp instead, which answers the same.
//
// A plain value with no locking of its own.
// `update` only appends and copies (O(record)); a target distribution costs
// one sort per time over the finite values of all evaluations so far; the
// other queries are linear. Nothing fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"

namespace arborix::uncertainty {

struct TargetDistribution {
    // The target's evaluation times, or 0, 1, 2, ... when none were received.
    std::vector<double> x;
    // Per time, over the finite values of the evaluations that reached it (0
    // without any).
    std::vector<double> minimum;
    std::vector<double> percentile_95;
    std::vector<double> median;
    std::vector<double> mean;
    std::vector<double> percentile_5;
    std::vector<double> maximum;

    bool operator==(const TargetDistribution&) const = default;
};

struct AverageVarianceSeries {
    // 1, 2, ... as doubles.
    std::vector<double> evaluation_numbers;
    std::vector<double> average_variance;

    bool operator==(const AverageVarianceSeries&) const = default;
};

// Histograms (bin centres, relative frequencies) of a source's planned
// values ("final") and of those already evaluated ("done"), binned
// independently.
struct SourceDistribution {
    std::vector<double> final_x;
    std::vector<double> final_y;
    std::vector<double> done_x;
    std::vector<double> done_y;

    bool operator==(const SourceDistribution&) const = default;
};

// A default-constructed store is empty, both counters 0.
struct UncertaintyResults {
    // Replaced by every record that carries names.
    std::vector<std::string> source_names;
    // One row per completed evaluation, in arrival order.
    std::vector<std::vector<double>> evaluated_source_values;
    // Per source, all planned values (from the initial record).
    std::map<std::string, std::vector<double>, std::less<>> source_samples;
    // Per target, one value list per completed evaluation, in arrival order.
    std::map<std::string, std::vector<std::vector<double>>, std::less<>> target_runs;
    // Per target, its evaluation times as first received.
    std::map<std::string, std::vector<double>, std::less<>> target_evaluation_times;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;

    // Merges one progress record: names, samples, the evaluated source
    // values, each target's times (the first ones kept) and values (appended,
    // even when empty), then the counters.
    void update(const UncertaintyProgress& record);

    // None for a target without entry.
    std::optional<TargetDistribution> target_distribution(std::string_view target) const;
    // None for a target without entry; two empty lists before any non-empty
    // value list. A value list shorter than the longest counts as 0 where it
    // has no value.
    std::optional<AverageVarianceSeries> target_average_variance(std::string_view target) const;
    // None for a source not among `source_names`. Without planned samples the
    // done values stand for them.
    std::optional<SourceDistribution> source_distribution(std::string_view source) const;

    bool operator==(const UncertaintyResults&) const = default;
};

// A histogram of the finite values: width h = s n^(-1/3) (s the sample
// standard deviation), or (max - min) / 20 when that is not a positive finite
// number and min < max, else 1; ceil((max - min) / h) bins (saturating, at
// least 1); bin k centred at min + (k + 0.5) h; heights are counts divided by
// the number of values given, non-finite ones included. Empty for no finite
// value.
std::pair<std::vector<double>, std::vector<double>> value_histogram(std::span<const double> values);

}  // namespace arborix::uncertainty
