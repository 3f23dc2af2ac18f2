#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/utils/random.hpp"

namespace arborix::optimiser {
namespace {

bool objective_less(const OptimiserEvaluation& a, const OptimiserEvaluation& b) {
    return a.objective < b.objective;  // false whenever NaN takes part: NaN counts as equal
}

// Stable insertion sort by objective. It stays well defined when NaN makes the
// comparison inconsistent, and costs one pass when only a few points moved,
// which is the case for a complex after one of its points was replaced.
void insertion_sort_by_objective(std::vector<OptimiserEvaluation>& points) {
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (!objective_less(points[i], points[i - 1])) continue;
        OptimiserEvaluation moving = std::move(points[i]);
        std::size_t j = i;
        do {
            points[j] = std::move(points[j - 1]);
            --j;
        } while (j > 0 && objective_less(moving, points[j - 1]));
        points[j] = std::move(moving);
    }
}

// Stable sort by objective, ascending.
void sort_by_objective(std::vector<OptimiserEvaluation>& points) {
    const bool has_nan =
        std::any_of(points.begin(), points.end(), [](const auto& p) { return std::isnan(p.objective); });
    if (has_nan) {
        insertion_sort_by_objective(points);  // std::stable_sort needs a strict weak order
    } else {
        std::stable_sort(points.begin(), points.end(), objective_less);
    }
}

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
    if (complexes_ == 0 || complexes_ > std::numeric_limits<std::size_t>::max() / m) {
        return std::unexpected(ShuffledComplexEvolutionOptimiserError());
    }
    const std::size_t p = static_cast<std::size_t>(complexes_);
    const std::size_t s = p * m;  // population size
    reset();
    reserve_evaluations(std::max<std::uint64_t>(max_evaluations_, s) + 3 * s);

    auto draw_random_point = [&](std::vector<double>& point) {
        point.resize(n);
        for (std::size_t j = 0; j < n; ++j) point[j] = utils::uniform_closed(lower[j], upper[j]);
    };

    // All initial points are drawn before the first is evaluated.
    std::vector<OptimiserEvaluation> population(s);
    for (auto& point : population) draw_random_point(point.values);
    for (auto& point : population) {
        if (auto recorded = record_evaluation(point); !recorded) return recorded;
    }

    std::vector<OptimiserEvaluation> complex(m);
    std::vector<std::size_t> selected;
    selected.reserve(q);
    std::vector<std::uint8_t> is_selected(m, 0);
    std::vector<double> centroid(n);
    OptimiserEvaluation trial;
    trial.values.resize(n);
    const double nd = static_cast<double>(n);

    // Records the trial point as a fresh evaluation.
    auto evaluate_trial = [&]() -> OptimiserResult {
        trial.number = 0;
        trial.objective = unevaluated_objective;
        return record_evaluation(trial);
    };

    // One competitive step on the sorted complex: the worst point and n others,
    // better ones more likely, form a sub-complex; the worst is replaced by its
    // reflection through the others' centroid, by the midpoint towards it, or
    // by a random point, whichever comes first to improve on it.
    auto evolve = [&]() -> OptimiserResult {
        // Draws until q distinct positions are marked (a repeated position counts
        // nothing), then lists the marked positions in ascending order.
        std::fill(is_selected.begin(), is_selected.end(), 0);
        is_selected[m - 1] = 1;
        for (std::size_t count = 1; count < q;) {
            const std::size_t position = sub_complex_position(m, utils::uniform01());
            count += is_selected[position] ^ 1;
            is_selected[position] = 1;
        }
        selected.clear();
        for (std::size_t i = 0; i < m; ++i) {
            if (is_selected[i]) selected.push_back(i);
        }

        std::fill(centroid.begin(), centroid.end(), 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const std::vector<double>& values = complex[selected[k]].values;
            for (std::size_t j = 0; j < n; ++j) centroid[j] += values[j];
        }
        for (double& c : centroid) c /= nd;

        const OptimiserEvaluation& worst = complex[m - 1];
        const double worst_objective = worst.objective;
        trial.values.resize(n);
        for (std::size_t j = 0; j < n; ++j) trial.values[j] = (centroid[j] - worst.values[j]) + centroid[j];
        if (auto recorded = evaluate_trial(); !recorded) return recorded;
        if (!(trial.objective < worst_objective)) {
            trial.values.resize(n);
            for (std::size_t j = 0; j < n; ++j) {
                trial.values[j] = (centroid[j] - worst.values[j]) * 0.5 + worst.values[j];
            }
            if (auto recorded = evaluate_trial(); !recorded) return recorded;
            if (!(trial.objective < worst_objective)) {
                draw_random_point(trial.values);
                if (auto recorded = evaluate_trial(); !recorded) return recorded;
            }
        }
        std::swap(complex[m - 1], trial);  // the old worst's buffer serves the next trial
        insertion_sort_by_objective(complex);
        return {};
    };

    while (evaluation_count_ <= max_evaluations_) {
        sort_by_objective(population);
        const double best = population.front().objective;
        const double worst = population.back().objective;
        const double spread =
            2.0 * std::abs(worst - best) / (std::abs(best) + std::abs(worst) + convergence_guard);
        if (accuracy_ > spread) break;  // a NaN spread never stops the search

        for (std::size_t k = 0; k < p; ++k) {
            for (std::size_t i = 0; i < m; ++i) complex[i] = population[k + i * p];
            for (std::size_t step = 0; step < m; ++step) {
                if (auto evolved = evolve(); !evolved) return evolved;
            }
            for (std::size_t i = 0; i < m; ++i) std::swap(population[k + i * p], complex[i]);
        }
    }
    return {};
}

}  // namespace arborix::optimiser
