// Extended FAST (Fourier amplitude sensitivity test): for every target and
// time, the first-order index of each source (its share of the variance
// alone) and its total index (the share that involves it in any way).
//
// For each repetition and each source in turn, all sources follow a periodic
// search curve of N = 2 M F + 1 points: the analysed source oscillates at the
// frequency F, the others at low complementary frequencies, each with a random
// phase. The model runs at every point; the spectrum of each target's values
// at the analysed frequency and its first M harmonics gives the first-order
// part, the spectrum up to F/2 the complementary part. Repetitions redraw the
// phases; their indices are averaged.
//
// Runs on the caller's thread and changes the simulation's model as the other
// methods do (sensitivity_common.hpp): every source is back at its base value
// at every exit. Random draws come from the calling thread's generator. Cost:
// N n Nr model runs; the spectra take (F/2 + M) (N - 1)/2 multiply-adds per
// target time and curve, with no trigonometric call after the first curve.
// Memory holds the values of one curve per target and two running sums per
// source and time of each target, whatever the repetition count. Failures are
// `SensitivityResult`s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/design_point_workers.hpp"
#include "core/analysis/sensitivity_errors.hpp"
#include "core/analysis/sensitivity_records.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::sensitivity {

// N = 2 M F + 1, the points of one search curve; the largest 64-bit value
// when it overflows.
std::uint64_t fast_curve_points(std::uint64_t frequency, std::uint64_t interference_factor);

// The model runs of an analysis: N (n Nr), saturating.
std::uint64_t fast_run_count(std::uint64_t points, std::uint64_t sources, std::uint64_t repetitions);

// The frequencies of the n - 1 sources that are not analysed, in source
// order: with m = max(floor(F / 2M), 1) and c = min(n - 1, m), all 1 when
// c <= 1, else the c values 1, 1 + step, .., 1 + (c - 1) step with
// step = floor((m - 1) / (c - 1)), repeated cyclically. Empty for n <= 1.
std::vector<std::uint64_t> fast_complementary_frequencies(std::size_t sources, std::uint64_t frequency,
                                                          std::uint64_t interference_factor);

// The curve parameter of point p (1 .. N): pi (2p - N - 1) / N, 0 at the
// middle point.
double fast_curve_parameter(std::uint64_t point, std::uint64_t points);
// A source's coordinate on the curve: 1/2 + asin(sin(omega s + phase)) / pi,
// clamped into [0, 1].
double fast_curve_coordinate(double omega, double parameter, double phase);

// cos and sin of 2 pi m / N for m = 0 .. N - 1: the angles l (2j) pi / N of
// the spectra, looked up at (l j) mod N.
class FastTrigTable {
  public:
    explicit FastTrigTable(std::uint64_t points);
    std::uint64_t points() const noexcept { return points_; }
    double cos(std::uint64_t index) const { return cos_[index]; }
    double sin(std::uint64_t index) const { return sin_[index]; }

  private:
    std::uint64_t points_;
    std::vector<double> cos_;
    std::vector<double> sin_;
};

// The variances of one target at one time along one curve: the partial
// variance of the analysed frequency and its harmonics (Di), that of the
// frequencies 1 .. floor(F/2) (Dc) and the total variance with N - 1 (V);
// each 0 when not finite.
struct FastCurveVariances {
    double first_order = 0.0;
    double complementary = 0.0;
    double total = 0.0;
};

// The variances of values y_0 .. y_{N-1} (N odd, the middle point at
// (N - 1)/2) from the Fourier coefficients
// A_j = (y_q + sum_l (y_{q+l} + y_{q-l}) cos(l 2j pi / N)) / N and
// B_j = (sum_l (y_{q+l} - y_{q-l}) sin(l 2j pi / N)) / N over l = 1 .. q:
// Dc = 2 sum_{j <= F/2} (A_j^2 + B_j^2), Di = 2 sum_{h <= M} (A_{hF}^2 + B_{hF}^2).
// The table's point count must be the number of values.
FastCurveVariances fast_curve_variances(std::span<const double> values, std::uint64_t frequency,
                                        std::uint64_t interference_factor, const FastTrigTable& table);

// The pair (first order, total) = (Di / V, 1 - Dc / V) of one repetition,
// each 0 when not finite; (0, 0) when V is not finite or at most
// `fast_variance_floor` in magnitude.
std::pair<double, double> fast_index_pair(const FastCurveVariances& variances);

// The running data of one target: per source and time the sums over
// repetitions, in repetition order, of the first-order and total parts.
struct FastTargetSums {
    std::size_t times = 0;
    std::vector<double> first_order;  // source s, time t at s x times + t
    std::vector<double> total;
};

// The result records, one per resolved target in order: per source and time
// the sums divided by the repetition count, 0 where not finite.
std::vector<FastTargetResult> extended_fast_indices(std::span<const ResolvedTarget> targets,
                                                    std::span<const std::string> source_names,
                                                    std::span<const FastTargetSums> sums,
                                                    std::uint64_t repetitions);

// Empties fast_source_names, fast_samples and fast_results.
void clear_fast_results(SensitivityAnalysis& analysis);

// The whole analysis (the settings were validated by the caller). Answers
// `NoEnabledTargets` or a resolution failure before any run; without an
// enabled source, success with each target's times and an empty index map and
// no run; then `NoIndependentVariable` before any run. A stop empties all
// three result fields and answers success; a sampling, writing or run failure
// ends the loops at once and leaves the names and the samples of the finished
// runs. With an executor of several workers the points of each curve run on
// its workers (design_points.hpp), with the same samples, results and progress.
SensitivityResult run_extended_fast(SensitivityAnalysis& analysis, engine::Simulation& simulation,
                                    AnalysisStopCheck stop_check = {},
                                    AnalysisProgressHandler progress_handler = {},
                                    DesignPointWorkers workers = {});

}  // namespace arborix::sensitivity
