// The three questions of the results stores (uncertainty_results.hpp,
// result_store.hpp) over any sized range of value lists (each with size()
// and []): both stores give the same numbers because they run this same
// code. Internal to the two stores.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <tuple>
#include <vector>

#include "core/analysis/uncertainty/order_statistics.hpp"
#include "core/analysis/uncertainty/uncertainty_limits.hpp"
#include "core/analysis/uncertainty/uncertainty_results.hpp"

namespace arborix::uncertainty::detail {

// Gives per index the spread over the runs, with lists as long as the longest run. A shorter run
// simply drops out of the indices it does not reach: runs of 3 and 5 values give five entries, the
// last two drawn from the second run alone.
template <typename Lists>
TargetDistribution distribution_of(const Lists& runs, const std::vector<double>* times) {
    std::size_t n = 0;
    for (const auto& run : runs) n = std::max(n, static_cast<std::size_t>(run.size()));

    TargetDistribution distribution;
    // The zeros stay wherever a column has no finite value, since the visitor returns early there.
    for (auto* list : {&distribution.minimum, &distribution.percentile_95, &distribution.median,
                       &distribution.mean, &distribution.percentile_5, &distribution.maximum}) {
        list->assign(n, 0.0);
    }
    for_each_sorted_column(runs, n, [&distribution](std::size_t i, std::span<const double> column) {
        if (column.empty()) return;
        const std::size_t count = column.size();
        double sum = 0.0;
        for (const double v : column) sum += v;  // from the smallest up
        distribution.minimum[i] = column.front();
        distribution.maximum[i] = column.back();
        // Picks an element that is present, never a blend of two: with 10 values a p of 0.5 gives
        // floor(5.0) = 5, the sixth smallest. The clamp inside percentile_index keeps a p of 1 on
        // the last element.
        distribution.percentile_5[i] = column[percentile_index(count, percentile_low)];
        distribution.median[i] = column[percentile_index(count, percentile_median)];
        distribution.percentile_95[i] = column[percentile_index(count, percentile_high)];
        distribution.mean[i] = sum / static_cast<double>(count);
    });

    // Null and empty times mean the same thing, and x then counts the indices 0, 1, 2 and so on.
    if (times != nullptr && !times->empty()) {
        distribution.x = *times;
    } else {
        distribution.x.resize(n);
        for (std::size_t i = 0; i < n; ++i) distribution.x[i] = static_cast<double>(i);
    }
    return distribution;
}

// Adds the runs one at a time to a running mean and sum of squared deviations per index, and notes
// after each run the sample variance averaged over the indices. The order of the runs therefore
// shapes the series, though not the exact value of its last entry beyond rounding.
template <typename Lists>
AverageVarianceSeries average_variance_of(const Lists& runs) {
    std::size_t s = 0;
    for (const auto& run : runs) s = std::max(s, static_cast<std::size_t>(run.size()));
    AverageVarianceSeries series;
    if (s == 0) return series;
    std::vector<double> mean(s, 0.0);
    std::vector<double> m2(s, 0.0);
    series.evaluation_numbers.reserve(runs.size());
    series.average_variance.reserve(runs.size());
    double k = 0.0;
    for (const auto& run : runs) {
        k += 1.0;
        for (std::size_t j = 0; j < s; ++j) {
            // A run too short for index j counts as 0.0 here, whereas distribution_of leaves it
            // out; k has to be the same for every index.
            const double x = j < run.size() ? run[j] : 0.0;
            const double old = mean[j];
            mean[j] = old + (x - old) / k;
            m2[j] += (x - mean[j]) * (x - old);
        }
        double average = 0.0;
        // The divisor k - 1 is zero for the first run, so its average is reported as 0.
        if (k > 1.0) {
            double sum = 0.0;
            for (const double m : m2) sum += m / (k - 1.0);
            average = (1.0 / static_cast<double>(s)) * sum;
        }
        series.evaluation_numbers.push_back(k);
        series.average_variance.push_back(average);
    }
    return series;
}

// Source i's histograms from the evaluated rows and, when given, its planned values.
template <typename Rows>
SourceDistribution source_distribution_of(const Rows& rows, std::size_t i,
                                          const std::vector<double>* planned) {
    std::vector<double> done;
    done.reserve(rows.size());
    for (const auto& row : rows) {
        if (i < row.size()) done.push_back(row[i]);
    }
    // Without planned values both spans read `done`, so the final and the done histograms come out
    // alike. The span owns nothing, which is why `done` must live to the end of the function.
    const std::span<const double> final_values =
        planned != nullptr ? std::span<const double>(*planned) : std::span<const double>(done);
    SourceDistribution distribution;
    std::tie(distribution.final_x, distribution.final_y) = value_histogram(final_values);
    std::tie(distribution.done_x, distribution.done_y) = value_histogram(done);
    return distribution;
}

}  // namespace arborix::uncertainty::detail
