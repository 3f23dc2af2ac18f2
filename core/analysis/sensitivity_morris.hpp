// Morris screening: elementary effects of the sources on every target along
// randomised one-at-a-time trajectories on a grid of p levels in the unit
// hypercube, and optionally the second-order interaction of every pair of
// sources. Per target, source and time it reports the mean effect (mu), the
// mean absolute effect (mu_star) and their standard deviation (sigma), with
// effects measured per unit of the normalised coordinate.
//
// The sources are never permuted: the classic trajectories move them in
// source order, and the design with interactions uses a fixed family of
// orderings in which every pair of sources is adjacent exactly once.
//
// Runs on the caller's thread and changes the simulation's model as the other
// methods do (sensitivity_common.hpp): every source is back at its base value
// at every exit. Random draws come from the calling thread's generator. Cost:
// the model runs, r (n + 1) for the classic design and r n^2 (even n) or
// r (n^2 + 1) (odd n) with interactions; besides the runs' own outputs, memory
// holds the elementary effects and one running interaction sum per pair and
// time of each target, whatever r. Failures are `SensitivityResult`s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/design_point_workers.hpp"
#include "core/analysis/sensitivity_common.hpp"
#include "core/analysis/sensitivity_errors.hpp"
#include "core/analysis/sensitivity_records.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::sensitivity {

// Rows of coordinates in [0, 1], one column per resolved source.
using MorrisDesign = std::vector<std::vector<double>>;

// r = max(sample size, 2), p = max(resolution, 2), and the step of a move
// p / (2 (p - 1)) in coordinates.
std::uint64_t morris_sample_count(std::uint64_t sample_size);
std::uint64_t morris_grid_levels(std::uint64_t resolution);
double morris_step(std::uint64_t levels);

// The model runs of a screening of n sources: r (n + 1) without interactions,
// with them r n^2 for an even n and r (n^2 + 1) for an odd one; the largest
// 64-bit value when the product overflows.
std::uint64_t morris_run_count(std::uint64_t samples, std::uint64_t sources, bool interactions);

// Turns a design of 0/1 entries into coordinates, in place: per column (in
// order) a direction +1 or -1 (the sign of a random 32-bit draw, +1 for 0 and
// above), then per column a base level h uniform on [0, floor(p/2)) with the
// base coordinate h / (p - 1); every entry b becomes
// x + (step/2) ((2b - 1) d + 1), clamped into [0, 1]. An empty design, or one
// without columns, draws nothing.
void randomise_morris_trajectory(MorrisDesign& design, std::uint64_t levels);

// The orderings of the design with interactions, source positions in each:
// every pair of the n sources is adjacent in exactly one of them. n even:
// n/2 orderings of length n; n odd (at least 3): (n - 1)/2 of length n and
// then 0, 1, .., (n - 1)/2. None for n = 0 or n = 1.
std::vector<std::vector<std::size_t>> morris_interaction_orderings(std::size_t n);

// The 0/1 design of one classic trajectory: n + 1 rows, row k with the first
// k sources moved.
MorrisDesign morris_classic_design(std::size_t n);
// The 0/1 design of one ordering o of length L over n sources: rows 0 .. L
// with the first i sources of o moved, then rows L + i (i = 1 .. L - 1): row
// i - 1 with source o[i] flipped.
MorrisDesign morris_ordering_design(std::span<const std::size_t> ordering, std::size_t n);

// What evaluating the rows of a design answered: the values of every target
// at its times for every row ([target][row][time]), and whether a stop was
// requested during the last row evaluated (the outputs then end there).
struct DesignPointsOutcome {
    std::vector<std::vector<std::vector<double>>> outputs;
    bool stopped = false;
};

// Evaluates the rows of a design in order, one design point each; ends after
// the row during whose run a stop was requested, or at the first failure.
std::expected<DesignPointsOutcome, utils::AnyError> run_design_points(DesignPointEvaluator& evaluator,
                                                                      const AnalysisRun& run,
                                                                      const MorrisDesign& design);

// The running data of one target: its elementary effects per source, kept as
// blocks of one value per time in the order they were found, and per pair of
// sources (i < j) the sum over samples of its interaction estimates per time.
class MorrisTargetEffects {
  public:
    MorrisTargetEffects(std::size_t sources, std::size_t times, bool interactions);

    // Appends one effect per time: (after - before) / delta, when delta is
    // finite and larger in magnitude than the step tolerance; else nothing.
    void add_effect(std::size_t source, std::span<const double> after, std::span<const double> before,
                    double delta);
    // Adds one interaction estimate per time of the pair (a, b), in either
    // order: f(a+, b+) - f(a+) - f(b+) + f(base) over delta_a delta_b, when
    // both deltas pass the test of `add_effect`; else nothing (the sample
    // counts as 0).
    void add_interaction(std::size_t a, std::size_t b, std::span<const double> both,
                         std::span<const double> a_moved, std::span<const double> b_moved,
                         std::span<const double> base, double delta_a, double delta_b);

    // Room for `count` effects of a source, made at once: a list grown effect
    // by effect is made again and again while the runs go on, and the runs
    // taking up its old memory scatters their own. Nothing when the room
    // would not fit in memory (the list then grows as it goes).
    void reserve(std::size_t source, std::uint64_t count);

    std::size_t source_count() const noexcept { return effects_.size(); }
    std::size_t time_count() const noexcept { return times_; }
    bool has_interactions() const noexcept { return interactions_; }
    // The effects of a source: count x times values, effect e at time m at e x times + m.
    std::span<const double> effects(std::size_t source) const { return effects_[source]; }
    // The running sums of the pair (i, j), i < j: one per time.
    std::span<const double> interaction_sums(std::size_t i, std::size_t j) const;

  private:
    std::size_t pair_offset(std::size_t i, std::size_t j) const;

    std::size_t times_;
    bool interactions_;
    std::vector<std::vector<double>> effects_;
    std::vector<double> interaction_sums_;
};

// Adds the elementary effects of one evaluated classic trajectory: for step k
// the first source whose coordinate differs between rows k - 1 and k (NaN
// counts as different), divided by that coordinate difference.
void add_classic_effects(MorrisTargetEffects& effects, const MorrisDesign& design,
                         const std::vector<std::vector<double>>& values);
// Adds the main and side steps and the interactions of one evaluated ordering design.
void add_ordering_effects(MorrisTargetEffects& effects, const MorrisDesign& design,
                          std::span<const std::size_t> ordering,
                          const std::vector<std::vector<double>>& values);

// The statistics of one target: per source and time the mean, mean absolute
// value and sample standard deviation (0 for one effect) of its effects, all
// 0 without effects; per pair (i < j, in pair order) and time the interaction
// sums divided by the sample count r. A value that is not finite becomes 0.
struct MorrisTargetStatistics {
    std::vector<MorrisEffectSeries> effects;
    std::vector<std::vector<double>> interactions;
};
MorrisTargetStatistics morris_statistics(const MorrisTargetEffects& effects, std::uint64_t samples);

// The result records, one per resolved target in order; interactions only
// when `interactions` is set, one per pair of sources i < j in source order.
std::vector<MorrisTargetResult> build_morris_target_results(
    std::span<const ResolvedTarget> targets, std::span<const std::string> source_names,
    std::span<const MorrisTargetStatistics> statistics, bool interactions);

// Empties morris_source_names, morris_samples and morris_results.
void clear_morris_results(SensitivityAnalysis& analysis);

// The whole screening (the settings were validated by the caller). Answers
// `NoEnabledTargets`, a resolution failure or `NoIndependentVariable` before
// any run; a sampling, writing or run failure ends the design at once. The
// names and the samples of the finished runs stay after a stop or a failure;
// the results are written only when every design point ran. With
// interactions on and a single source the classic design runs (2r runs, as
// the run count announces) and there is no pair.
// With an executor of several workers the design points run on its workers
// (design_points.hpp), with the same samples, results and progress.
SensitivityResult run_morris_screening(SensitivityAnalysis& analysis, engine::Simulation& simulation,
                                       AnalysisStopCheck stop_check = {},
                                       AnalysisProgressHandler progress_handler = {},
                                       DesignPointWorkers workers = {});

}  // namespace arborix::sensitivity
