/*
 * Accumulates the progress records of an uncertainty analysis and answers questions about them on
 * request. Data comes in through update(), which keeps the raw rows; the three queries look a name
 * up, answer none when it is unknown, and hand the raw rows to functions in the detail namespace.
 * value_histogram() stands apart from that state: it works on one list of numbers and passes its
 * bin arithmetic through a saturating conversion, so that extreme ratios stay defined.
 */
#include "core/analysis/uncertainty/uncertainty_results.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <tuple>

#include "core/analysis/uncertainty/order_statistics.hpp"
#include "core/analysis/uncertainty/result_questions.hpp"
#include "core/analysis/uncertainty/uncertainty_limits.hpp"

namespace arborix::uncertainty {

namespace {

// A non-negative count from a double, saturating: negative and NaN give 0.
std::uint64_t saturating_count(double value) {
    // Written as a negation so that NaN, for which any greater-than test is false, also ends here.
    // The literal below rounds to 2^64 as a double, the first value that no longer fits, and
    // converting it would be undefined.
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

void UncertaintyResults::update(const UncertaintyProgress& record) {
    if (!record.source_names.empty()) source_names = record.source_names;
    if (record.samples) {
        const auto& samples = *record.samples;
        for (std::size_t i = 0; i < source_names.size() && i < samples.size(); ++i) {
            source_samples.insert_or_assign(source_names[i], samples[i]);
        }
    }
    if (!record.source_values.empty()) evaluated_source_values.push_back(record.source_values);
    for (const auto& update : record.target_updates) {
        // A record without times leaves the entry open, so a later one can still supply them.
        if (!update.times.empty() && !target_evaluation_times.contains(update.name)) {
            target_evaluation_times.emplace(update.name, update.times);
        }
        auto runs = target_runs.find(update.name);
        if (runs == target_runs.end())
            runs = target_runs.emplace(update.name, std::vector<std::vector<double>>{}).first;
        runs->second.push_back(update.values);
    }
    completed = record.completed;
    total = record.total;
}

std::optional<TargetDistribution> UncertaintyResults::target_distribution(std::string_view target) const {
    const auto found = target_runs.find(target);
    if (found == target_runs.end()) return std::nullopt;
    const auto times = target_evaluation_times.find(target);
    return detail::distribution_of(found->second,
                                   times != target_evaluation_times.end() ? &times->second : nullptr);
}

std::optional<AverageVarianceSeries> UncertaintyResults::target_average_variance(
    std::string_view target) const {
    const auto found = target_runs.find(target);
    if (found == target_runs.end()) return std::nullopt;
    return detail::average_variance_of(found->second);
}

std::optional<SourceDistribution> UncertaintyResults::source_distribution(std::string_view source) const {
    const auto position = std::find(source_names.begin(), source_names.end(), source);
    if (position == source_names.end()) return std::nullopt;
    // The position in the names doubles as the column in the evaluated rows.
    const auto i = static_cast<std::size_t>(position - source_names.begin());
    const auto planned = source_samples.find(source);
    return detail::source_distribution_of(evaluated_source_values, i,
                                          planned != source_samples.end() ? &planned->second : nullptr);
}

std::pair<std::vector<double>, std::vector<double>> value_histogram(std::span<const double> values) {
    std::size_t n = 0;
    double sum = 0.0;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const double v : values) {
        if (!std::isfinite(v)) continue;
        ++n;
        sum += v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (n == 0) return {};
    const double count = static_cast<double>(n);
    const double mean = sum / count;
    double variance = 0.0;
    if (n > 1) {
        for (const double v : values) {
            if (std::isfinite(v)) variance += (v - mean) * (v - mean);
        }
        variance /= count - 1.0;
    }
    // For the values 1 to 8 the variance is 42 / 7 = 6, so the width is 2.449 x 8^(-1/3) = 1.225
    // and the range of 7 takes ceil(5.72) = 6 bins.
    double width = std::sqrt(variance) * std::pow(count, -1.0 / 3.0);
    if (!(width > 0.0) || !std::isfinite(width)) width = low < high ? (high - low) / 20.0 : 1.0;
    // The sample standard deviation is at least (max - min) / sqrt(2 (n - 1)),
    // so a finite width gives at most about 1.5 n^(5/6) bins.
    const std::uint64_t bins = std::max<std::uint64_t>(1, saturating_count(std::ceil((high - low) / width)));
    std::vector<double> heights(bins, 0.0);
    for (const double v : values) {
        if (!std::isfinite(v)) continue;
        // The largest value can land one past the end: with the fallback width of a twentieth of
        // the range it can give bin 20 of 20, which the clamp puts in bin 19.
        const std::uint64_t bin = std::min(saturating_count(std::floor((v - low) / width)), bins - 1);
        heights[bin] += 1.0;
    }
    // With one NaN among four values the heights add up to 0.75, not 1.
    const double given = static_cast<double>(values.size());
    std::vector<double> centres(bins);
    for (std::uint64_t k = 0; k < bins; ++k) {
        centres[k] = low + (static_cast<double>(k) + 0.5) * width;
        heights[k] /= given;
    }
    return {std::move(centres), std::move(heights)};
}

}  // namespace arborix::uncertainty
