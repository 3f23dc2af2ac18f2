/*
 * Computes first-order and total sensitivity indices with the extended FAST method. For each
 * repetition and each source it lays a curve of N points through the unit cube, the studied source
 * moving at a high frequency and the others at low ones, and runs the model at every point. The
 * outputs of each target at each time then form one series along the curve, whose Fourier spectrum
 * splits the variance between the studied source and the rest. Index pairs are added up per
 * target, source and time and averaged at the end. Runs overwrite the model's source values, so
 * each exit after the evaluator starts restores them.
 */
#include "core/analysis/sensitivity_fast.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/analysis/sensitivity_common.hpp"
#include "core/analysis/sensitivity_limits.hpp"
#include "core/utils/constants.hpp"
#include "core/utils/random.hpp"

namespace arborix::sensitivity {

namespace {

// What `saturating_product` answers on overflow, so a count equal to it means "too many to count".
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// One NaN or infinite output makes the sums of its curve non-finite; turned into 0 here, it cannot
// spoil the average over the other repetitions.
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

// j mod N for the frequency h F; when h F overflows 64 bits, 2^64 stands in
// for it (2^65 for the doubled frequency of the angle).
std::uint64_t harmonic_residue(std::uint64_t harmonic, std::uint64_t frequency, std::uint64_t points) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(harmonic, frequency, &product)) {
        // 2^64 is one more than 64 bits can hold, hence the 128-bit shift; the remainder is below
        // `points` and fits again.
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(1) << 64) % points);
    }
    return product % points;
}

// A_j^2 + B_j^2 for the frequency whose residue modulo N is `residue`, from
// the symmetric sums and differences of the values about the middle point.
double power_at(std::uint64_t residue, double middle, std::span<const double> sums,
                std::span<const double> differences, const FastTrigTable& table) {
    const std::uint64_t n = table.points();
    const double points = static_cast<double>(n);
    // Cosine is even and sine is odd, so the two points at distance l on either side of the middle
    // share one table entry, the cosine taking their sum and the sine their difference. This
    // halves the work.
    double cosine_sum = 0.0;
    double sine_sum = 0.0;
    std::uint64_t index = 0;  // (l j) mod N
    for (std::size_t l = 1; l < sums.size(); ++l) {
        // Index and residue are both below n, so their sum is below 2n and one subtraction brings
        // it back. With n = 65 and residue 8, l = 8 gives 64 and l = 9 gives 72 - 65 = 7.
        index += residue;
        if (index >= n) index -= n;
        cosine_sum += sums[l] * table.cos(index);
        sine_sum += differences[l] * table.sin(index);
    }
    const double a = (middle + cosine_sum) / points;
    const double b = sine_sum / points;
    return a * a + b * b;
}

}  // namespace

// N = 2 M F + 1 for frequency F and interference factor M, so the highest harmonic used, M F,
// equals (N - 1) / 2 and can still be resolved. F = 8 and M = 4 give 65. N is odd, which gives the
// curve a middle point. A doubled product that did not overflow is even and cannot be mistaken for
// `most`, which is odd.
std::uint64_t fast_curve_points(std::uint64_t frequency, std::uint64_t interference_factor) {
    const std::uint64_t twice = saturating_product(2, saturating_product(interference_factor, frequency));
    return twice == most ? most : twice + 1;
}

std::uint64_t fast_run_count(std::uint64_t points, std::uint64_t sources, std::uint64_t repetitions) {
    return saturating_product(points, saturating_product(sources, repetitions));
}

// Spreads the other sources over 1..m with m = F / (2M), so that their harmonics up to the M-th
// stay at or below F / 2, apart from those of the studied source. F = 64, M = 4 and 4 sources give
// m = 8, c = 3, step 3 and the frequencies 1, 4, 7.
std::vector<std::uint64_t> fast_complementary_frequencies(std::size_t sources, std::uint64_t frequency,
                                                          std::uint64_t interference_factor) {
    if (sources <= 1) return {};
    const std::size_t others = sources - 1;
    // The inner maximum prevents a division by zero for a factor of 0; the outer one keeps a
    // usable frequency of 1 when F is below 2M.
    const std::uint64_t m = std::max<std::uint64_t>(
        frequency / saturating_product(2, std::max<std::uint64_t>(interference_factor, 1)), 1);
    const std::uint64_t c = std::min<std::uint64_t>(others, m);
    std::vector<std::uint64_t> frequencies(others, 1);
    // Also keeps c - 1 below from being zero.
    if (c <= 1) return frequencies;
    const std::uint64_t step = (m - 1) / (c - 1);
    // With more sources than frequencies the list starts over, so some sources share one.
    for (std::size_t e = 0; e < others; ++e) frequencies[e] = 1 + (e % c) * step;
    return frequencies;
}

// Points count from 1 and lie symmetrically about 0, spaced 2 pi / N. For N = 65, point 1 gives
// -64 pi / 65, point 33 gives 0 and point 65 gives 64 pi / 65.
double fast_curve_parameter(std::uint64_t point, std::uint64_t points) {
    const double n = static_cast<double>(points);
    return utils::kPi * (2.0 * static_cast<double>(point) - n - 1.0) / n;
}

// The arcsine of a sine is a triangle wave between -pi/2 and pi/2, so the coordinate sweeps [0, 1]
// evenly: an angle of 0 gives 0.5, pi/2 gives 1. The clamp catches rounding, as the result is used
// as a probability.
double fast_curve_coordinate(double omega, double parameter, double phase) {
    const double x = 0.5 + std::asin(std::sin(omega * parameter + phase)) / utils::kPi;
    return std::clamp(x, 0.0, 1.0);
}

// Holds the N angles 2 pi m / N. Since both functions repeat after a full turn, any product l j
// can be looked up by its residue modulo N.
FastTrigTable::FastTrigTable(std::uint64_t points) : points_(points), cos_(points), sin_(points) {
    const double n = static_cast<double>(points);
    for (std::uint64_t m = 0; m < points; ++m) {
        const double angle = static_cast<double>(2 * m) * utils::kPi / n;
        cos_[m] = std::cos(angle);
        sin_[m] = std::sin(angle);
    }
}

// The values must be in curve order, as many as the table has points, and odd in number, so that
// the middle one and q pairs cover them all: for 65 values q is 32 and the last pair is values 64
// and 0. Another length than the table's leaves the variances at their defaults.
FastCurveVariances fast_curve_variances(std::span<const double> values, std::uint64_t frequency,
                                        std::uint64_t interference_factor, const FastTrigTable& table) {
    FastCurveVariances variances;
    const std::size_t n = values.size();
    if (n == 0 || n != table.points()) return variances;
    const std::size_t q = (n - 1) / 2;
    std::vector<double> sums(q + 1, 0.0);
    std::vector<double> differences(q + 1, 0.0);
    for (std::size_t l = 1; l <= q; ++l) {
        sums[l] = values[q + l] + values[q - l];
        differences[l] = values[q + l] - values[q - l];
    }
    const double middle = values[q];

    double complementary = 0.0;
    // The band up to F / 2 holds what the other sources cause, the multiples of F below what the
    // studied source causes alone.
    for (std::uint64_t j = 1; j <= frequency / 2; ++j) {
        complementary += power_at(j % n, middle, sums, differences, table);
    }
    double first_order = 0.0;
    for (std::uint64_t h = 1; h <= interference_factor; ++h) {
        first_order += power_at(harmonic_residue(h, frequency, n), middle, sums, differences, table);
    }

    const double points = static_cast<double>(n);
    double sum = 0.0;
    for (const double y : values) sum += y;
    const double mean = sum / points;
    double squares = 0.0;
    for (const double y : values) squares += (y - mean) * (y - mean);

    // Only positive frequencies were summed; the spectrum of real values is symmetric, so doubling
    // adds the negative ones.
    variances.first_order = finite_or_zero(2.0 * first_order);
    variances.complementary = finite_or_zero(2.0 * complementary);
    variances.total = finite_or_zero(squares / (points - 1.0));
    return variances;
}

// A total of 4 with parts 1 (first order) and 1 (complementary) gives 1/4 and 1 - 1/4 = 0.75. An
// output that hardly varies would be divided by almost nothing, so at or below the floor both
// indices are 0.
std::pair<double, double> fast_index_pair(const FastCurveVariances& variances) {
    const double v = variances.total;
    if (!std::isfinite(v) || !(std::fabs(v) > fast_variance_floor)) return {0.0, 0.0};
    return {finite_or_zero(variances.first_order / v), finite_or_zero(1.0 - variances.complementary / v)};
}

// Sums are stored source by source: with 3 times, source 2 at time 1 is entry 2 x 3 + 1 = 7.
// Entries without a sum stay 0, and zero repetitions give 0 through `finite_or_zero`.
std::vector<FastTargetResult> extended_fast_indices(std::span<const ResolvedTarget> targets,
                                                    std::span<const std::string> source_names,
                                                    std::span<const FastTargetSums> sums,
                                                    std::uint64_t repetitions) {
    std::vector<FastTargetResult> results;
    results.reserve(targets.size());
    const double count = static_cast<double>(repetitions);
    for (std::size_t t = 0; t < targets.size(); ++t) {
        FastTargetResult result;
        result.target = targets[t].name;
        result.times = targets[t].times;
        const std::size_t times = result.times.size();
        for (std::size_t s = 0; s < source_names.size(); ++s) {
            FastIndexSeries series{std::vector<double>(times, 0.0), std::vector<double>(times, 0.0)};
            if (t < sums.size()) {
                const FastTargetSums& target_sums = sums[t];
                for (std::size_t m = 0; m < times && m < target_sums.times; ++m) {
                    const std::size_t at = s * target_sums.times + m;
                    // Only the first-order list is checked, so the total list must be at least as
                    // long.
                    if (at >= target_sums.first_order.size()) break;
                    series.first_order[m] = finite_or_zero(target_sums.first_order[at] / count);
                    series.total[m] = finite_or_zero(target_sums.total[at] / count);
                }
            }
            result.indices.insert_or_assign(source_names[s], std::move(series));
        }
        results.push_back(std::move(result));
    }
    return results;
}

void clear_fast_results(SensitivityAnalysis& analysis) {
    analysis.fast_source_names.clear();
    analysis.fast_samples.clear();
    analysis.fast_results.clear();
}

namespace {

// The values of one target along one curve: point p's values at p x times.
struct CurveValues {
    // Slots per point in `values`; set once per run and kept by `start`.
    std::size_t times = 0;
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    std::size_t points = 0;
    std::vector<double> values;

    void start() {
        fewest = std::numeric_limits<std::size_t>::max();
        points = 0;
        values.clear();
    }
    void add(std::span<const double> point) {
        fewest = std::min(fewest, point.size());
        // Short points are padded with NaN so that every point takes exactly `times` slots;
        // `fewest` later keeps the padded times from being read.
        for (std::size_t m = 0; m < times; ++m) values.push_back(m < point.size() ? point[m] : utils::kNaN);
        ++points;
    }
};

}  // namespace

SensitivityResult run_extended_fast(SensitivityAnalysis& analysis, engine::Simulation& simulation,
                                    AnalysisStopCheck stop_check, AnalysisProgressHandler progress_handler,
                                    DesignPointWorkers workers) {
    // Done before anything can fail, so a refused run does not leave the results of an earlier one
    // behind.
    clear_fast_results(analysis);
    AnalysisRun run(std::move(stop_check), std::move(progress_handler));
    model::Model& model = simulation.model;

    auto targets = resolve_sensitivity_targets(analysis.targets, simulation);
    if (!targets) return std::unexpected(std::move(targets.error()));
    auto resolved = resolve_sensitivity_sources(model, analysis.sources);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const std::vector<ResolvedSource>& sources = *resolved;
    for (const auto& source : sources) analysis.fast_source_names.push_back(source.name);

    const std::size_t n = sources.size();
    const std::uint64_t frequency = analysis.fast_frequency;
    const std::uint64_t harmonics = analysis.fast_interference_factor;
    const std::uint64_t repetitions = analysis.fast_repetitions;
    const std::uint64_t points = fast_curve_points(frequency, harmonics);
    const std::uint64_t total = fast_run_count(points, n, repetitions);

    // Without sources there is nothing to run: every target is answered with its times and no
    // indices.
    if (n == 0) {
        analysis.fast_results = extended_fast_indices(*targets, {}, {}, repetitions);
        return {};
    }
    // Besides the design points, a curve's target values at every time and
    // the table of its sines and cosines.
    std::uint64_t target_times = 0;
    for (const auto& target : *targets) target_times += target.times.size();
    // The 2 stands for the cosine and the sine of each point: 65 points and 100 target times give
    // 65 x 102 x 8 = 53040 bytes.
    const std::uint64_t curve_bytes =
        saturating_product(points, saturating_product(target_times + 2, sizeof(double)));
    if (auto fits =
            check_design_size(fmt::format("Extended FAST with frequency {}, interference factor {} and {} "
                                          "repetitions over {} source components",
                                          frequency, harmonics, repetitions, n),
                              total, n, curve_bytes);
        !fits)
        return std::unexpected(std::move(fits.error()));

    simulation.context.storage_interval.reset();
    auto axis = independent_variable_name(model);
    if (!axis) return std::unexpected(std::move(axis.error()));

    std::vector<FastTargetSums> sums(targets->size());
    std::vector<CurveValues> curves(targets->size());
    for (std::size_t t = 0; t < targets->size(); ++t) {
        const std::size_t times = (*targets)[t].times.size();
        sums[t] = {times, std::vector<double>(n * times, 0.0), std::vector<double>(n * times, 0.0)};
        curves[t].times = times;
    }
    const std::vector<std::uint64_t> complementary = fast_complementary_frequencies(n, frequency, harmonics);

    // The evaluator refers to the sources, targets, run and sample list, so these are declared
    // before it and outlive it.
    DesignPointEvaluator evaluator(simulation, sources, *targets, std::move(*axis), run,
                                   analysis.fast_samples, total, std::move(workers));
    // Built when the first curve is done, so that its size is reached through runs.
    std::optional<FastTrigTable> table;
    std::vector<double> omega(n);
    std::vector<double> phase(n);
    std::vector<std::vector<double>> rows;
    std::vector<double> column;
    constexpr double two_pi = 2.0 * utils::kPi;

    for (std::uint64_t r = 0; r < repetitions; ++r) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0, c = 0; k < n; ++k) {
                // `c` advances only for the sources not studied, so the n - 1 complementary
                // frequencies are used up exactly: for n = 3 and i = 1 the row is
                // complementary[0], F, complementary[1].
                omega[k] = static_cast<double>(k == i ? frequency : complementary[c++]);
            }
            for (std::size_t k = 0; k < n; ++k) {
                // Fresh phases make each repetition follow another curve. They are drawn here,
                // before the rows are handed over, so the order of the draws does not depend on
                // the workers.
                const double drawn = two_pi * utils::uniform01();
                phase[k] = drawn < two_pi ? drawn : 0.0;  // the same angle, kept inside [0, 2 pi)
            }
            for (auto& curve : curves) curve.start();
            rows.resize(points);
            for (std::uint64_t p = 1; p <= points; ++p) {
                const double s = fast_curve_parameter(p, points);
                // Row order is curve order; the variances rely on it to find the middle point and
                // its pairs.
                std::vector<double>& row = rows[p - 1];
                row.resize(n);
                for (std::size_t k = 0; k < n; ++k) row[k] = fast_curve_coordinate(omega[k], s, phase[k]);
            }
            auto evaluated = evaluator.evaluate_rows(rows);
            if (!evaluated) {
                return finish_with_sources_restored(model, sources, std::unexpected(std::move(evaluated.error())));
            }
            for (const auto& values : evaluated->outputs)
                for (std::size_t t = 0; t < curves.size() && t < values.size(); ++t) curves[t].add(values[t]);
            // A stop counts as success, but a partly run curve has no usable spectrum, so names,
            // samples and results are all dropped. A failure to restore the sources is still
            // answered.
            if (evaluated->stopped) {
                SensitivityResult outcome = finish_with_sources_restored(model, sources, {});
                clear_fast_results(analysis);
                return outcome;
            }
            if (!table) table.emplace(points);
            for (std::size_t t = 0; t < curves.size(); ++t) {
                const CurveValues& curve = curves[t];
                // Only times that every point of the curve delivered are analysed; the rest add
                // nothing to the sums.
                const std::size_t times = curve.points == 0 ? 0 : std::min(curve.fewest, curve.times);
                column.resize(curve.points);
                for (std::size_t m = 0; m < times; ++m) {
                    for (std::size_t p = 0; p < curve.points; ++p)
                        column[p] = curve.values[p * curve.times + m];
                    const auto [first, total_part] =
                        fast_index_pair(fast_curve_variances(column, frequency, harmonics, *table));
                    // A curve tells only about source i, the one at the high frequency, which is
                    // why each repetition needs n curves.
                    sums[t].first_order[i * sums[t].times + m] += first;
                    sums[t].total[i * sums[t].times + m] += total_part;
                }
            }
        }
    }
    // Stored before the sources are restored, so the indices remain even when restoring fails and
    // that failure is answered.
    analysis.fast_results = extended_fast_indices(*targets, analysis.fast_source_names, sums, repetitions);
    return finish_with_sources_restored(model, sources, {});
}

}  // namespace arborix::sensitivity
