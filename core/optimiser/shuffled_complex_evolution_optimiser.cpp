#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/optimiser/coordinate_sums.hpp"
#include "core/utils/random.hpp"

namespace arborix::optimiser {
namespace {

// A point of the population or of a complex: its objective and the row of its
// values in the run's point storage. Sorting moves these small records; the
// values stay where they are.
struct Entry {
    double objective;
    std::size_t row;
};

bool objective_less(const Entry& a, const Entry& b) {
    return a.objective < b.objective;  // false whenever NaN takes part: NaN counts as equal
}

// Stable insertion sort by objective. It stays well defined when NaN makes the
// comparison inconsistent, and costs one pass when only a few points moved,
// which is the case for a complex after one of its points was replaced.
void insertion_sort_by_objective(std::vector<Entry>& entries) {
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!objective_less(entries[i], entries[i - 1])) continue;
        const Entry moving = entries[i];
        std::size_t j = i;
        do {
            entries[j] = entries[j - 1];
            --j;
        } while (j > 0 && objective_less(moving, entries[j - 1]));
        entries[j] = moving;
    }
}

// The step of the insertion sort for the last entry. When the entries before
// it are in the order that sort leaves (no neighbour compares less than the
// one before it; true after any insertion sort and for sorted entries), the
// whole insertion sort comes to just this step.
void insert_last_by_objective(std::vector<Entry>& entries) {
    std::size_t j = entries.size() - 1;
    const Entry moving = entries[j];
    while (j > 0 && objective_less(moving, entries[j - 1])) {
        entries[j] = entries[j - 1];
        --j;
    }
    entries[j] = moving;
}

// Stable sort by objective, ascending. Returns whether the entries are now
// sorted outright (no NaN among them).
bool sort_by_objective(std::vector<Entry>& entries) {
    const bool has_nan =
        std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return std::isnan(e.objective); });
    if (has_nan) {
        insertion_sort_by_objective(entries);  // std::stable_sort needs a strict weak order
    } else {
        std::stable_sort(entries.begin(), entries.end(), objective_less);
    }
    return !has_nan;
}

// Beyond this many points per complex (n above 32767) the position formula is
// used directly.
constexpr std::size_t largest_position_table = std::size_t{1} << 16;
constexpr std::size_t most_position_buckets = std::size_t{1} << 12;

}  // namespace

std::string_view kind_name(ShuffledComplexEvolutionOptimiserErrorKind kind) {
    switch (kind) {
        case ShuffledComplexEvolutionOptimiserErrorKind::InvalidNumberOfComplexes:
            return "InvalidNumberOfComplexes";
    }
    return "Unknown";
}

std::string_view default_description(ShuffledComplexEvolutionOptimiserErrorKind kind) {
    switch (kind) {
        case ShuffledComplexEvolutionOptimiserErrorKind::InvalidNumberOfComplexes:
            return "Invalid number of complexes.";
    }
    return "";
}

ShuffledComplexEvolutionOptimiserError::ShuffledComplexEvolutionOptimiserError(
    ShuffledComplexEvolutionOptimiserErrorKind kind, std::optional<std::string> text)
    : error(kind), description(text ? std::move(*text) : std::string(default_description(kind))) {}

std::string ShuffledComplexEvolutionOptimiserError::debug() const {
    return utils::debug_error_record("ShuffledComplexEvolutionOptimiserError", kind_name(error), description);
}

std::size_t sub_complex_position(std::size_t m, double u) {
    const double a = static_cast<double>(m) + 0.5;
    const double position = std::floor(a - std::sqrt(a * a - static_cast<double>(m * (m + 1)) * u));
    // The formula stays below m for every u < 1; the bound only guards rounding.
    if (!(position > 0.0)) return 0;
    return std::min(static_cast<std::size_t>(position), m - 1);
}

SubComplexPositions::SubComplexPositions(std::size_t m) : m_(m) {
    if (m < 2 || m > largest_position_table) return;
    constexpr std::uint64_t draws = std::uint64_t{1} << 53;  // k = 0 .. 2^53 - 1
    auto position = [m](std::uint64_t k) {
        return sub_complex_position(m, static_cast<double>(k) * 0x1p-53);
    };
    // Monotonic only while the square root's argument stays a number; it
    // decreases with u, so it does for every draw when it does for the last.
    const double a = static_cast<double>(m) + 0.5;
    const double last = static_cast<double>(draws - 1) * 0x1p-53;
    if (!(a * a - static_cast<double>(m * (m + 1)) * last >= 0.0)) return;

    thresholds_.assign(m + 1, draws);
    thresholds_[0] = 0;
    const std::size_t last_position = position(draws - 1);
    for (std::size_t i = 1; i <= last_position; ++i) {
        // Bisection for the smallest k with position(k) >= i, between lo (below
        // i) and hi (at least i), first narrowed around the threshold of exact
        // arithmetic, u = i (2m + 1 - i) / (m (m + 1)), where that brackets it.
        std::uint64_t lo = thresholds_[i - 1];
        if (position(lo) >= i) {
            thresholds_[i] = lo;
            continue;
        }
        std::uint64_t hi = draws - 1;
        const double exact = static_cast<double>(i) * static_cast<double>(2 * m + 1 - i) /
                             static_cast<double>(m) / static_cast<double>(m + 1) * static_cast<double>(draws);
        const double margin = 1e-9 * exact + 2.0;
        if (exact - margin > static_cast<double>(lo) && exact + margin < static_cast<double>(hi)) {
            const auto narrow_lo = static_cast<std::uint64_t>(exact - margin);
            const auto narrow_hi = static_cast<std::uint64_t>(exact + margin);
            if (position(narrow_lo) < i) lo = narrow_lo;
            if (position(narrow_hi) >= i) hi = narrow_hi;
        }
        while (hi - lo > 1) {
            const std::uint64_t middle = lo + (hi - lo) / 2;
            if (position(middle) >= i) {
                hi = middle;
            } else {
                lo = middle;
            }
        }
        thresholds_[i] = hi;
    }

    // Enough buckets that few hold a threshold, so the comparison after the
    // lookup rarely moves on (and its branch is predicted).
    const std::size_t buckets = std::min(std::bit_ceil(8 * m * (m + 1)), most_position_buckets);
    const int bucket_bits = std::countr_zero(buckets);
    bucket_shift_ = static_cast<unsigned>(64 - bucket_bits);
    bucket_start_.resize(buckets);
    std::size_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint64_t first = static_cast<std::uint64_t>(b) << (53 - bucket_bits);
        while (thresholds_[at + 1] <= first) ++at;
        bucket_start_[b] = static_cast<std::uint16_t>(at);
    }
}

std::size_t SubComplexPositions::direct(std::uint64_t bits) const {
    return sub_complex_position(m_, utils::uniform01_from_bits(bits));
}

OptimiserResult ShuffledComplexEvolutionOptimiser::optimise() {
    if (auto valid = validate(); !valid) return std::unexpected(std::move(valid.error()));
    std::vector<double> lower;  // bounds of the enabled variables, in variable order
    std::vector<double> upper;
    for (const auto& variable : variables_) {
        if (!variable->enabled()) continue;
        const auto minimum = variable->minimum();
        const auto maximum = variable->maximum();
        if (!minimum || !maximum) {
            return std::unexpected(OptimiserError(OptimiserErrorKind::MissingMinimumOrMaximum));
        }
        if (!(*minimum < *maximum)) {
            return std::unexpected(OptimiserError(OptimiserErrorKind::InvalidMinimumMaximum));
        }
        lower.push_back(*minimum);
        upper.push_back(*maximum);
    }
    const std::size_t n = lower.size();
    const std::size_t m = 2 * n + 1;  // points per complex
    const std::size_t q = n + 1;      // points per sub-complex
    // A number of complexes whose population cannot even be counted is as
    // unusable as none.
    if (complexes_ == 0 || complexes_ > std::numeric_limits<std::size_t>::max() / m / n) {
        return std::unexpected(ShuffledComplexEvolutionOptimiserError());
    }
    const std::size_t p = static_cast<std::size_t>(complexes_);
    const std::size_t s = p * m;  // population size
    reset();
    reserve_evaluations(std::max<std::uint64_t>(max_evaluations_, s) + 3 * s);
    if (!positions_ || positions_->m() != m) positions_.emplace(m);
    const SubComplexPositions& position_of = *positions_;
    utils::RandomEngine& rng = utils::thread_rng();

    // The values of the s points of the population, one row each. A replaced
    // point's row takes the values of its replacement.
    std::vector<double> points(s * n);
    auto row = [&](std::size_t r) { return points.data() + r * n; };

    // Every point is evaluated through this one record: its values are set,
    // then it is numbered, evaluated and copied into the evaluation list.
    OptimiserEvaluation evaluation;
    std::vector<double>& values = evaluation.values;
    values.resize(n);
    auto evaluate = [&]() -> OptimiserResult {
        evaluation.number = 0;
        evaluation.objective = unevaluated_objective;
        return record_evaluation(evaluation);
    };
    auto draw_random_point = [&](double* point) {
        for (std::size_t j = 0; j < n; ++j) point[j] = utils::uniform_closed(lower[j], upper[j]);
    };

    // All initial points are drawn before the first is evaluated.
    for (std::size_t r = 0; r < s; ++r) draw_random_point(row(r));
    std::vector<Entry> population(s);
    for (std::size_t r = 0; r < s; ++r) {
        values.assign(row(r), row(r) + n);
        if (auto recorded = evaluate(); !recorded) return recorded;
        population[r] = {evaluation.objective, r};
    }

    std::vector<Entry> complex(m);
    bool complex_in_order = false;
    std::vector<std::uint64_t> selected((m + 63) / 64);  // one bit per position of the complex
    std::vector<const double*> sub_complex(q);           // rows of the selected points
    std::vector<double> centroid(n);
    const double nd = static_cast<double>(n);

    // One competitive step on the sorted complex: the worst point and n others,
    // better ones more likely, form a sub-complex; the worst is replaced by its
    // reflection through the others' centroid, by the midpoint towards it, or
    // by a random point, whichever comes first to improve on it.
    auto evolve = [&]() -> OptimiserResult {
        // Draws until q distinct positions are marked (a repeated position counts
        // nothing), then takes the marked positions in ascending order. Up to 64
        // positions (n up to 31) the marks are the bits of one register.
        std::size_t k = 0;
        if (m <= 64) {
            std::uint64_t marked = std::uint64_t{1} << (m - 1);
            for (std::size_t count = 1; count < q;) {
                const std::uint64_t bit = std::uint64_t{1} << position_of(rng());
                count += (marked & bit) == 0 ? 1 : 0;
                marked |= bit;
            }
            for (; marked != 0; marked &= marked - 1) {
                sub_complex[k++] = row(complex[static_cast<std::size_t>(std::countr_zero(marked))].row);
            }
        } else {
            std::fill(selected.begin(), selected.end(), 0);
            selected[(m - 1) / 64] = std::uint64_t{1} << ((m - 1) % 64);
            for (std::size_t count = 1; count < q;) {
                const std::size_t position = position_of(rng());
                std::uint64_t& word = selected[position / 64];
                const std::uint64_t bit = std::uint64_t{1} << (position % 64);
                count += (word & bit) == 0 ? 1 : 0;
                word |= bit;
            }
            for (std::size_t w = 0; w < selected.size(); ++w) {
                for (std::uint64_t marked = selected[w]; marked != 0; marked &= marked - 1) {
                    sub_complex[k++] =
                        row(complex[w * 64 + static_cast<std::size_t>(std::countr_zero(marked))].row);
                }
            }
        }

        // The mean of the first n (all but the worst, the last in position order).
        detail::sum_points(centroid.data(), n, n, [&](std::size_t i) { return sub_complex[i]; });
        detail::divide(centroid.data(), nd, n);

        const Entry worst = complex[m - 1];
        double* const w = row(worst.row);
        const double* const c = centroid.data();
        values.resize(n);
        detail::reflect(values.data(), c, w, n);
        if (auto recorded = evaluate(); !recorded) return recorded;
        if (!(evaluation.objective < worst.objective)) {
            values.resize(n);
            detail::contract(values.data(), c, w, n);
            if (auto recorded = evaluate(); !recorded) return recorded;
            if (!(evaluation.objective < worst.objective)) {
                values.resize(n);
                draw_random_point(values.data());
                if (auto recorded = evaluate(); !recorded) return recorded;
            }
        }
        std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), w);
        complex[m - 1].objective = evaluation.objective;
        if (complex_in_order) {
            insert_last_by_objective(complex);
        } else {
            insertion_sort_by_objective(complex);
            complex_in_order = true;
        }
        return {};
    };

    while (evaluation_count_ <= max_evaluations_) {
        const bool population_sorted = sort_by_objective(population);
        const double best = population.front().objective;
        const double worst = population.back().objective;
        const double spread =
            2.0 * std::abs(worst - best) / (std::abs(best) + std::abs(worst) + convergence_guard);
        if (accuracy_ > spread) break;  // a NaN spread never stops the search

        for (std::size_t k = 0; k < p; ++k) {
            for (std::size_t i = 0; i < m; ++i) complex[i] = population[k + i * p];
            // Every p-th entry of a sorted population is sorted; with NaN among
            // them the dealt complex may need more than its last entry moved.
            complex_in_order = population_sorted;
            for (std::size_t step = 0; step < m; ++step) {
                if (auto evolved = evolve(); !evolved) return evolved;
            }
            for (std::size_t i = 0; i < m; ++i) population[k + i * p] = complex[i];
        }
    }
    return {};
}

}  // namespace arborix::optimiser
