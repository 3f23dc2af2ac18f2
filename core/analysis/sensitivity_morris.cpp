/*
 * Screens the sources by moving them one at a time along randomised trajectories and averaging the
 * change in each target per unit step. A 0/1 design is built, randomised onto the unit grid and
 * evaluated; its row differences go into one `MorrisTargetEffects` per target, which
 * `morris_statistics` reduces once the last row is in. With interactions, orderings that put each
 * pair of sources side by side once replace the plain staircase. These steps share source, row and
 * pair order by index alone, so a change to one has to be matched in the others.
 */
#include "core/analysis/sensitivity_morris.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "core/analysis/sensitivity_limits.hpp"
#include "core/utils/constants.hpp"
#include "core/utils/random.hpp"

namespace arborix::sensitivity {

namespace {

// Whether a coordinate difference measures a step.
bool is_step(double delta) { return std::isfinite(delta) && std::fabs(delta) > morris_step_tolerance; }

// Keeps NaN and infinity out of the reported series: a missing value shows as 0 at its own time
// and leaves the other times alone.
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

// At least two samples, because `morris_statistics` divides the squares by the number of effects
// less one and leaves sigma at 0 for a single effect.
std::uint64_t morris_sample_count(std::uint64_t sample_size) {
    return std::max<std::uint64_t>(sample_size, 2);
}

// With one level both `morris_step` and the base levels would divide by p - 1 = 0.
std::uint64_t morris_grid_levels(std::uint64_t resolution) { return std::max<std::uint64_t>(resolution, 2); }

// With p = 4 the step is 4 / 6 = 2/3, with p = 2 it is 1, the whole range. It is more than half
// the range, so the bases have to come from the lower half of the grid. The caller passes at least
// 2 levels.
double morris_step(std::uint64_t levels) {
    const double p = static_cast<double>(levels);
    return p / (2.0 * (p - 1.0));
}

std::uint64_t morris_run_count(std::uint64_t samples, std::uint64_t sources, bool interactions) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    if (!interactions) return saturating_product(samples, sources == most ? most : sources + 1);
    // Counts the rows that the orderings lead to. For 4 sources, 2 orderings take 8 rows each: 16.
    // For 5, 2 orderings take 10 each and a short one of 3 sources takes 6: 26 = 5 x 5 + 1. One
    // source gives 2, the same as the classic design it runs instead.
    std::uint64_t rows = saturating_product(sources, sources);
    if (sources % 2 == 1 && rows != most) rows += 1;
    return saturating_product(samples, rows);
}

// Turns a 0/1 design into points of the unit cube. A column gets one base and one direction for
// the whole design, so rows that differed in a single column still do, which the effect code
// relies on to tell the source that moved.
void randomise_morris_trajectory(MorrisDesign& design, std::uint64_t levels) {
    if (design.empty() || design.front().empty()) return;
    const std::size_t columns = design.front().size();
    const std::uint64_t p = morris_grid_levels(levels);
    const double delta = morris_step(p);

    std::vector<double> direction(columns);
    for (std::size_t j = 0; j < columns; ++j) {
        // The cast to a signed type makes bit 63 of the draw the sign. The directions are drawn
        // before the bases; swapping the two loops would change the points that a given generator
        // state leads to.
        const auto draw = static_cast<std::int32_t>(static_cast<std::uint32_t>(utils::thread_rng()() >> 32));
        direction[j] = draw >= 0 ? 1.0 : -1.0;
    }
    std::vector<double> base(columns);
    for (std::size_t j = 0; j < columns; ++j) {
        // With p = 4 a level of 1 gives a base of 1/3, which the step of 2/3 takes to exactly the
        // upper end; a base from the upper half would go past it.
        const std::uint64_t level = utils::uniform_index(p / 2);
        base[j] = static_cast<double>(level) / static_cast<double>(p - 1);
    }
    for (auto& row : design) {
        for (std::size_t j = 0; j < row.size() && j < columns; ++j) {
            // With direction 1 an entry of 0 lands on the base and an entry of 1 on base + delta;
            // with direction -1 it is the other way round. The clamp takes off what rounding may
            // add past the ends.
            const double moved = base[j] + (delta / 2.0) * ((2.0 * row[j] - 1.0) * direction[j] + 1.0);
            row[j] = std::clamp(moved, 0.0, 1.0);
        }
    }
}

// Gives orderings in which each unordered pair of sources stands side by side once, as
// `add_ordering_effects` forms interactions from neighbours. For 4 sources they are (3, 0, 2, 1)
// and (0, 1, 3, 2), whose 6 neighbouring pairs are the 6 pairs there are. Fewer than 2 sources
// have no pair and give no ordering.
std::vector<std::vector<std::size_t>> morris_interaction_orderings(std::size_t n) {
    std::vector<std::vector<std::size_t>> orderings;
    if (n < 2) return orderings;
    if (n % 2 == 0) {
        // A zigzag walk over the positions: up by 2 from n/2 - 1, turning at
        // the top to come down the other parity, turning again at the bottom.
        std::vector<std::size_t> start(n);
        // For n = 4 the walk visits positions 1, 3, 2, 0 and leaves the values 0, 1, 2, 3 there:
        // from 3 the step would reach 5, so it turns to 2 x 4 - 3 - 3 = 2 and goes down. Positions
        // are signed because a step can lead below 0.
        auto position = static_cast<std::int64_t>(n / 2) - 1;
        std::int64_t step = 2;
        const auto size = static_cast<std::int64_t>(n);
        for (std::size_t value = 0; value < n; ++value) {
            start[static_cast<std::size_t>(position)] = value;
            if (value + 1 == n) break;
            std::int64_t next = position + step;
            if (step > 0 && next >= size) {
                next = 2 * size - 3 - position;
                step = -2;
            } else if (step < 0 && next < 0) {
                next = 1 - position;
                step = 2;
            }
            position = next;
        }
        orderings.push_back(std::move(start));
        for (std::size_t k = 1; k < n / 2; ++k) {
            std::vector<std::size_t> next = orderings.back();
            // Adding 1 modulo n keeps the differences between neighbours and so moves on to new
            // pairs. The n / 2 orderings with n - 1 neighbouring pairs each make up the n (n - 1)
            // / 2 pairs.
            for (auto& value : next) value = (value + 1) % n;
            orderings.push_back(std::move(next));
        }
        return orderings;
    }
    // For an odd count, source n - 1 is held at position 1 while the others turn modulo n - 1
    // around it. With n = 5 this gives (0, 4, 2, 3, 1) and then (1, 4, 3, 0, 2).
    std::vector<std::size_t> start(n);
    start[0] = 0;
    start[1] = n - 1;
    for (std::size_t j = 2; j < n; ++j) {
        start[n + 1 - j] = j % 2 == 1 ? (n - 1) - (j - 1) / 2 : j / 2;
    }
    orderings.push_back(std::move(start));
    for (std::size_t k = 1; k < (n - 1) / 2; ++k) {
        std::vector<std::size_t> next = orderings.back();
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 1) next[i] = (next[i] + 1) % (n - 1);
        }
        orderings.push_back(std::move(next));
    }
    // A short ordering adds the pairs still open: for n = 5 these are (0, 1) and (1, 2), covered
    // by (0, 1, 2). Code that takes an ordering therefore cannot count on it holding n sources.
    std::vector<std::size_t> last((n - 1) / 2 + 1);
    for (std::size_t i = 0; i < last.size(); ++i) last[i] = i;
    orderings.push_back(std::move(last));
    return orderings;
}

MorrisDesign morris_classic_design(std::size_t n) {
    // Row k has its first k columns at 1, so rows k - 1 and k differ in column k - 1 alone; 2
    // sources give (0, 0), (1, 0), (1, 1).
    MorrisDesign design(n + 1, std::vector<double>(n, 0.0));
    for (std::size_t k = 0; k <= n; ++k) {
        for (std::size_t l = 0; l < k; ++l) design[k][l] = 1.0;
    }
    return design;
}

// With L sources in the ordering, rows 0 to L walk along it, setting one more source per row; row
// L + i goes back to row i - 1 and moves the source at position i alone. The ordering (0, 1) gives
// (0, 0), (1, 0), (1, 1), (0, 1), the four corners its interaction needs. Sources outside a short
// ordering stay at 0.
MorrisDesign morris_ordering_design(std::span<const std::size_t> ordering, std::size_t n) {
    const std::size_t length = ordering.size();
    MorrisDesign design(2 * length, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i <= length && i < design.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) design[i][ordering[k]] = 1.0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        design[length + i] = design[i - 1];
        double& entry = design[length + i][ordering[i]];
        entry = entry == 0.0 ? 1.0 : 0.0;
    }
    return design;
}

std::expected<DesignPointsOutcome, utils::AnyError> run_design_points(DesignPointEvaluator& evaluator,
                                                                      const AnalysisRun& run,
                                                                      const MorrisDesign& design) {
    (void)run;
    auto rows = evaluator.evaluate_rows(design);
    if (!rows) return std::unexpected(std::move(rows.error()));
    DesignPointsOutcome outcome;
    outcome.stopped = rows->stopped;
    // Turns [row][target][time] into [target][row][time], the form in which effects are added; the
    // first row sets the number of targets.
    for (auto& values : rows->outputs) {
        if (outcome.outputs.empty()) outcome.outputs.resize(values.size());
        for (std::size_t t = 0; t < values.size() && t < outcome.outputs.size(); ++t) {
            outcome.outputs[t].push_back(std::move(values[t]));
        }
    }
    return outcome;
}

MorrisTargetEffects::MorrisTargetEffects(std::size_t sources, std::size_t times, bool interactions)
    : times_(times), interactions_(interactions), effects_(sources) {
    if (interactions && sources >= 2) interaction_sums_.assign(sources * (sources - 1) / 2 * times, 0.0);
}

std::size_t MorrisTargetEffects::pair_offset(std::size_t i, std::size_t j) const {
    assert(i < j && j < effects_.size());
    const std::size_t n = effects_.size();
    // Pairs (0, 1), (0, 2), .., (0, n - 1), (1, 2), ...: row i starts after
    // i (n - 1) - i (i - 1) / 2 pairs.
    const std::size_t pair = i * (n - 1) - i * (i - 1) / 2 + (j - i - 1);
    // With 4 sources the pair (1, 3) is number 1 x 3 - 0 + 1 = 4, so with 3 times its block of
    // sums starts at 12.
    return pair * times_;
}

std::span<const double> MorrisTargetEffects::interaction_sums(std::size_t i, std::size_t j) const {
    if (!interactions_ || i >= j || j >= effects_.size()) return {};
    return std::span<const double>(interaction_sums_).subspan(pair_offset(i, j), times_);
}

void MorrisTargetEffects::reserve(std::size_t source, std::uint64_t count) {
    if (source >= effects_.size()) return;
    std::vector<double>& list = effects_[source];
    const std::uint64_t values = saturating_product(count, times_);
    // Reserving spares the list from growing in steps and changes no result, so a count too large
    // to reserve is passed over instead of throwing.
    if (values > list.max_size() / 2) return;
    list.reserve(static_cast<std::size_t>(values));
}

void MorrisTargetEffects::add_effect(std::size_t source, std::span<const double> after,
                                     std::span<const double> before, double delta) {
    if (!is_step(delta) || source >= effects_.size()) return;
    std::vector<double>& list = effects_[source];
    // A missing value becomes NaN and is still pushed, so an accepted step adds exactly `times_`
    // values. `morris_statistics` reads effect e at time m as entry e x times + m, and a shorter
    // block would shift the later effects.
    for (std::size_t m = 0; m < times_; ++m) {
        const double y1 = m < after.size() ? after[m] : utils::kNaN;
        const double y0 = m < before.size() ? before[m] : utils::kNaN;
        list.push_back((y1 - y0) / delta);
    }
}

void MorrisTargetEffects::add_interaction(std::size_t a, std::size_t b, std::span<const double> both,
                                          std::span<const double> a_moved, std::span<const double> b_moved,
                                          std::span<const double> base, double delta_a, double delta_b) {
    if (!interactions_ || a == b || !is_step(delta_a) || !is_step(delta_b)) return;
    if (a >= effects_.size() || b >= effects_.size()) return;
    // The smaller index goes first because pairs are stored that way round; the estimate is
    // symmetric, so the caller may give the two sources in either order.
    double* sums = interaction_sums_.data() + pair_offset(std::min(a, b), std::max(a, b));
    const auto at = [](std::span<const double> values, std::size_t m) {
        return m < values.size() ? values[m] : utils::kNaN;
    };
    for (std::size_t m = 0; m < times_; ++m) {
        const double y0 = at(base, m);
        // This is (both - a_moved - b_moved + base) / (delta_a x delta_b). With base 1, a_moved 3,
        // b_moved 4, both 8 and steps of 0.5 it is 28 - 8 - 12 = 8. Had the two changes merely
        // added up, both would be 6 and the estimate 0.
        const double estimate = ((at(both, m) - y0) / (delta_a * delta_b)) -
                                ((at(a_moved, m) - y0) / delta_a / delta_b) -
                                ((at(b_moved, m) - y0) / delta_b / delta_a);
        sums[m] += estimate;
    }
}

void add_classic_effects(MorrisTargetEffects& effects, const MorrisDesign& design,
                         const std::vector<std::vector<double>>& values) {
    for (std::size_t k = 1; k < design.size() && k < values.size(); ++k) {
        const auto& before = design[k - 1];
        const auto& after = design[k];
        const std::size_t columns = std::min(before.size(), after.size());
        for (std::size_t l = 0; l < columns; ++l) {
            // The column that changed tells the source. Consecutive rows of the classic design
            // differ in one column, so the search ends at the first, and the signed difference
            // lets a downward step give a slope just as an upward one does.
            if (after[l] == before[l]) continue;
            effects.add_effect(l, values[k], values[k - 1], after[l] - before[l]);
            break;
        }
    }
}

void add_ordering_effects(MorrisTargetEffects& effects, const MorrisDesign& design,
                          std::span<const std::size_t> ordering,
                          const std::vector<std::vector<double>>& values) {
    const std::size_t length = ordering.size();
    if (design.size() < 2 * length || values.size() < 2 * length) return;
    for (std::size_t k = 0; k < length; ++k) {
        const std::size_t a = ordering[k];
        effects.add_effect(a, values[k + 1], values[k], design[k + 1][a] - design[k][a]);
    }
    // In a side step the source at position i moves from row i - 1 straight to row L + i, before
    // the source ahead of it has moved. That gives it a second effect, which the first source of
    // the ordering does not get.
    for (std::size_t i = 1; i < length; ++i) {
        const std::size_t b = ordering[i];
        effects.add_effect(b, values[length + i], values[i - 1], design[length + i][b] - design[i - 1][b]);
    }
    // Rows i - 1, i, L + i and i + 1 are the corners of a rectangle: neither source moved, the
    // first, the second, both. An ordering of L sources yields L - 1 interactions.
    for (std::size_t i = 1; i < length; ++i) {
        const std::size_t a = ordering[i - 1];
        const std::size_t b = ordering[i];
        const double delta_a = design[i][a] - design[i - 1][a];
        const double delta_b = design[length + i][b] - design[i - 1][b];
        effects.add_interaction(a, b, values[i + 1], values[i], values[length + i], values[i - 1], delta_a,
                                delta_b);
    }
}

// Effects of 2 and -2 give mu 0, mu_star 2 and sigma sqrt(8 / 1), about 2.83: the mean alone would
// hide a source whose effect changes sign. A source without effects keeps its zeros.
MorrisTargetStatistics morris_statistics(const MorrisTargetEffects& effects, std::uint64_t samples) {
    MorrisTargetStatistics statistics;
    const std::size_t times = effects.time_count();
    const std::size_t n = effects.source_count();
    statistics.effects.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
        MorrisEffectSeries& series = statistics.effects[s];
        series.mu.assign(times, 0.0);
        series.mu_star.assign(times, 0.0);
        series.sigma.assign(times, 0.0);
        if (times == 0) continue;
        const std::span<const double> list = effects.effects(s);
        const std::size_t count = list.size() / times;
        if (count == 0) continue;
        const double c = static_cast<double>(count);
        for (std::size_t m = 0; m < times; ++m) {
            double sum = 0.0;
            double absolute_sum = 0.0;
            for (std::size_t e = 0; e < count; ++e) {
                const double effect = list[e * times + m];
                sum += effect;
                absolute_sum += std::fabs(effect);
            }
            const double mu = sum / c;
            double sigma = 0.0;
            if (count > 1) {
                double squares = 0.0;
                for (std::size_t e = 0; e < count; ++e) {
                    const double d = list[e * times + m] - mu;
                    squares += d * d;
                }
                sigma = std::sqrt(squares / (c - 1.0));
            }
            series.mu[m] = finite_or_zero(mu);
            series.mu_star[m] = finite_or_zero(absolute_sum / c);
            series.sigma[m] = finite_or_zero(sigma);
        }
    }
    if (effects.has_interactions()) {
        // A pair is side by side in one ordering per sample, so the sum is divided by the samples.
        // The means are pushed as (0, 1), (0, 2), .., (1, 2), the order in which
        // `build_morris_target_results` counts them.
        const double r = static_cast<double>(samples);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                const std::span<const double> sums = effects.interaction_sums(i, j);
                std::vector<double> means(times, 0.0);
                for (std::size_t m = 0; m < times && m < sums.size(); ++m)
                    means[m] = finite_or_zero(sums[m] / r);
                statistics.interactions.push_back(std::move(means));
            }
        }
    }
    return statistics;
}

std::vector<MorrisTargetResult> build_morris_target_results(
    std::span<const ResolvedTarget> targets, std::span<const std::string> source_names,
    std::span<const MorrisTargetStatistics> statistics, bool interactions) {
    std::vector<MorrisTargetResult> results;
    results.reserve(targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        MorrisTargetResult result;
        result.target = targets[t].name;
        result.times = targets[t].times;
        if (t < statistics.size()) {
            const MorrisTargetStatistics& stats = statistics[t];
            for (std::size_t s = 0; s < source_names.size() && s < stats.effects.size(); ++s) {
                result.effects.insert_or_assign(source_names[s], stats.effects[s]);
            }
            if (interactions) {
                // `pair` advances with the inner loop and has to pass the pairs in the order
                // `morris_statistics` pushed them; a pair without means gets zeros, one per time.
                std::size_t pair = 0;
                for (std::size_t i = 0; i < source_names.size(); ++i) {
                    for (std::size_t j = i + 1; j < source_names.size(); ++j, ++pair) {
                        std::vector<double> values = pair < stats.interactions.size()
                                                         ? stats.interactions[pair]
                                                         : std::vector<double>(result.times.size(), 0.0);
                        result.interactions.push_back({source_names[i], source_names[j], std::move(values)});
                    }
                }
            }
        }
        results.push_back(std::move(result));
    }
    return results;
}

void clear_morris_results(SensitivityAnalysis& analysis) {
    analysis.morris_source_names.clear();
    analysis.morris_samples.clear();
    analysis.morris_results.clear();
}

namespace {

// Trajectories are evaluated in groups of about this many rows when the
// points run on several workers, so that the workers share out a group's rows
// instead of waiting at the end of every trajectory. Each group starts the
// workers and waits for its last point. Rows that a group of this many would
// not spread (points of microseconds, a few thousand of them) are evaluated
// a trajectory at a time, as serially: a group's rows are held together until
// its effects are added, thousands of lists at once where a trajectory's few
// are made and freed again and again in the same memory: a group of cheap
// rows took about 1.3 us a row more so, so a group is gathered only when
// spreading saves more than `morris_group_row_cost` a row. The first group,
// whose rows are timed to tell which, is smaller.
constexpr std::size_t morris_group_rows = 4096;
constexpr std::size_t morris_first_group_rows = 256;
constexpr std::chrono::microseconds morris_group_row_cost{2};

// The design loop of a screening; a stop ends it with `stopped` set.
struct MorrisDesignRun {
    DesignPointEvaluator& evaluator;
    std::vector<MorrisTargetEffects>& effects;
    std::uint64_t samples;
    std::uint64_t levels;
    std::uint64_t rows_to_come;    // the rows of the screening not yet evaluated
    std::size_t pending_rows = 0;  // the rows of the pending designs
    bool one_at_a_time = false;    // the rest evaluated a trajectory at a time

    // One design (with its ordering, empty for the classic design) waiting
    // for its rows' values.
    struct Pending {
        MorrisDesign design;
        std::vector<std::size_t> ordering;
    };

    // Evaluates the rows of the pending designs together and adds their
    // effects in design order; false after a stop.
    std::expected<bool, utils::AnyError> flush(std::vector<Pending>& pending) {
        std::vector<std::vector<double>> rows;
        // The rows are copied because the designs are read again below to tell which source moved
        // and by how much.
        for (const auto& item : pending) rows.insert(rows.end(), item.design.begin(), item.design.end());
        auto outcome = evaluator.evaluate_rows(rows);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (outcome->stopped) return false;
        // The row of the group at which the current design starts: with two designs of 8 rows the
        // second reads rows 8 to 15.
        std::size_t first = 0;
        for (const auto& item : pending) {
            // [target][row][time] of this design's rows.
            std::vector<std::vector<std::vector<double>>> outputs;
            for (std::size_t r = 0; r < item.design.size() && first + r < outcome->outputs.size(); ++r) {
                auto& values = outcome->outputs[first + r];
                if (outputs.empty()) outputs.resize(values.size());
                for (std::size_t t = 0; t < values.size() && t < outputs.size(); ++t)
                    outputs[t].push_back(std::move(values[t]));
            }
            first += item.design.size();
            for (std::size_t t = 0; t < effects.size() && t < outputs.size(); ++t) {
                if (item.ordering.empty())
                    add_classic_effects(effects[t], item.design, outputs[t]);
                else
                    add_ordering_effects(effects[t], item.design, item.ordering, outputs[t]);
            }
        }
        pending.clear();
        rows_to_come -= std::min<std::uint64_t>(rows_to_come, pending_rows);
        pending_rows = 0;
        return true;
    }

    // The rows to gather before they are evaluated: a trajectory's (each at
    // once, as serially) unless the next group, as many rows as are still to
    // come up to a full one, would spread over several workers and save more
    // a row than holding the group costs.
    std::size_t group_rows() {
        // The first pending design already reaches a limit of 0, so `add` evaluates it at once.
        if (one_at_a_time || !evaluator.parallel()) return 0;
        if (!evaluator.cost_known()) return morris_first_group_rows;
        // The waiting rows still count in `rows_to_come`, which `flush` lowers afterwards. With
        // 1,000 rows left the saving is asked for 1,000; a full group is then out of reach, and
        // the last design triggers the evaluation.
        const auto next_group =
            static_cast<std::size_t>(std::min<std::uint64_t>(morris_group_rows, rows_to_come));
        // Fewer rows to come save no more: once not, never.
        if (evaluator.spread_saving(next_group) > morris_group_row_cost) return morris_group_rows;
        one_at_a_time = true;
        return 0;
    }

    // Adds a randomised design; evaluates the waiting ones when the group is
    // full (a serial run evaluates every design before randomising the next,
    // keeping the order of the random draws).
    std::expected<bool, utils::AnyError> add(std::vector<Pending>& pending, Pending item, bool last) {
        pending_rows += item.design.size();
        pending.push_back(std::move(item));
        // Without the test for the last design, a final group that does not fill up would stay in
        // `pending` and its effects would be lost.
        if (last || pending_rows >= group_rows()) return flush(pending);
        return true;
    }

    // Answers whether the design ran to its end.
    std::expected<bool, utils::AnyError> classic(std::size_t n) {
        std::vector<Pending> pending;
        for (std::uint64_t s = 0; s < samples; ++s) {
            MorrisDesign design = morris_classic_design(n);
            randomise_morris_trajectory(design, levels);
            auto added = add(pending, Pending{std::move(design), {}}, s + 1 == samples);
            // An error and a stop both end the loop and are passed on as they are; true means go
            // on, even if the design is still waiting.
            if (!added || !*added) return added;
        }
        return true;
    }

    std::expected<bool, utils::AnyError> with_interactions(std::size_t n) {
        const auto orderings = morris_interaction_orderings(n);
        std::vector<Pending> pending;
        for (std::uint64_t s = 0; s < samples; ++s) {
            for (std::size_t o = 0; o < orderings.size(); ++o) {
                MorrisDesign design = morris_ordering_design(orderings[o], n);
                // An ordering gets its own base and directions in each sample, so the orderings of
                // one sample start from different points.
                randomise_morris_trajectory(design, levels);
                const bool last = s + 1 == samples && o + 1 == orderings.size();
                auto added = add(pending, Pending{std::move(design), orderings[o]}, last);
                if (!added || !*added) return added;
            }
        }
        return true;
    }
};

}  // namespace

SensitivityResult run_morris_screening(SensitivityAnalysis& analysis, engine::Simulation& simulation,
                                       AnalysisStopCheck stop_check, AnalysisProgressHandler progress_handler,
                                       DesignPointWorkers workers) {
    clear_morris_results(analysis);
    AnalysisRun run(std::move(stop_check), std::move(progress_handler));
    model::Model& model = simulation.model;

    auto targets = resolve_sensitivity_targets(analysis.targets, simulation);
    if (!targets) return std::unexpected(std::move(targets.error()));
    auto resolved = resolve_sensitivity_sources(model, analysis.sources);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const std::vector<ResolvedSource>& sources = *resolved;
    for (const auto& source : sources) analysis.morris_source_names.push_back(source.name);

    const std::size_t n = sources.size();
    const std::uint64_t samples = morris_sample_count(analysis.morris_sample_size);
    const std::uint64_t levels = morris_grid_levels(analysis.morris_resolution);
    const bool interactions = analysis.morris_interactions;
    const std::uint64_t total = morris_run_count(samples, n, interactions);
    // The check comes before the effect lists are made and the first run starts. The total was
    // worked out with saturation, so a huge sample size cannot wrap round to a small one and pass.
    if (auto fits = check_design_size(
            fmt::format("Morris screening with sample size {} and {} source components", samples, n), total,
            n);
        !fits)
        return std::unexpected(std::move(fits.error()));

    simulation.context.storage_interval.reset();
    auto axis = independent_variable_name(model);
    if (!axis) return std::unexpected(std::move(axis.error()));

    std::vector<MorrisTargetEffects> effects;
    effects.reserve(targets->size());
    for (const auto& target : *targets) effects.emplace_back(n, target.times.size(), interactions);
    // The effects each source collects: one per sample in the classic design;
    // with interactions, per sample one for each ordering that holds it and
    // one more for each where it is not the first (a side step).
    std::vector<std::uint64_t> effect_counts(n, samples);
    if (interactions && n != 1) {
        // With 4 sources the orderings (3, 0, 2, 1) and (0, 1, 3, 2) give sources 0 and 3 three
        // effects per sample and sources 1 and 2 four, 14 together.
        std::vector<std::uint64_t> per_sample(n, 0);
        for (const auto& ordering : morris_interaction_orderings(n))
            for (std::size_t k = 0; k < ordering.size(); ++k)
                if (ordering[k] < n) per_sample[ordering[k]] += k == 0 ? 1 : 2;
        for (std::size_t s = 0; s < n; ++s) effect_counts[s] = saturating_product(per_sample[s], samples);
    }
    for (auto& target_effects : effects)
        for (std::size_t s = 0; s < n; ++s) target_effects.reserve(s, effect_counts[s]);

    DesignPointEvaluator evaluator(simulation, sources, *targets, std::move(*axis), run,
                                   analysis.morris_samples, total, std::move(workers));
    MorrisDesignRun design{evaluator, effects, samples, levels, total};
    // A single source has no pair and no ordering: it runs the classic design.
    auto finished = interactions && n != 1 ? design.with_interactions(n) : design.classic(n);
    if (!finished)
        return finish_with_sources_restored(model, sources, std::unexpected(std::move(finished.error())));
    // After a stop `morris_results` stays empty, as part of the samples is not reduced to
    // statistics.
    if (*finished) {
        std::vector<MorrisTargetStatistics> statistics;
        statistics.reserve(effects.size());
        for (const auto& target_effects : effects)
            statistics.push_back(morris_statistics(target_effects, samples));
        analysis.morris_results =
            build_morris_target_results(*targets, analysis.morris_source_names, statistics, interactions);
    }
    // A stopped and a finished design leave here and a failed one through the same call above, so
    // the sources are handed over for restoring in all three cases.
    return finish_with_sources_restored(model, sources, {});
}

}  // namespace arborix::sensitivity
