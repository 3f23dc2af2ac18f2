#include "core/optimiser/simplex_optimiser.hpp"

#include <cmath>
#include <span>

#include "core/optimiser/coordinate_sums.hpp"

namespace arborix::optimiser {
namespace {

// The simplex of one optimise call: n + 1 vertices of n coordinates, stored
// row after row, their objective values and the running coordinate sum.
struct Simplex {
    std::size_t n;
    std::vector<double> vertices;
    std::vector<double> y;
    std::vector<double> sum;

    explicit Simplex(std::size_t n) : n(n), vertices((n + 1) * n), y(n + 1), sum(n) {}

    std::span<double> vertex(std::size_t i) { return {vertices.data() + i * n, n}; }

    // Each coordinate adds the vertices in index order.
    void recompute_sum() {
        const double* first = vertices.data();
        const std::size_t stride = n;
        detail::sum_points(sum.data(), n, n + 1, [=](std::size_t i) { return first + i * stride; });
    }
};

}  // namespace

OptimiserResult SimplexOptimiser::optimise() {
    if (auto valid = validate(); !valid) return std::unexpected(std::move(valid.error()));
    for (const auto& variable : variables_) {
        if (variable->enabled() && !variable->initial_value()) {
            return std::unexpected(OptimiserError(OptimiserErrorKind::MissingInitialValue));
        }
    }
    reset();

    const std::size_t n = enabled_variable_count();
    reserve_evaluations(max_evaluations_ + n + 1);
    Simplex simplex(n);
    {
        std::span<double> first = simplex.vertex(0);
        std::size_t j = 0;
        for (const auto& variable : variables_) {
            if (variable->enabled()) first[j++] = *variable->initial_value();
        }
        for (std::size_t i = 1; i <= n; ++i) {
            std::span<double> v = simplex.vertex(i);
            std::copy(first.begin(), first.end(), v.begin());
            const double x = v[i - 1];
            v[i - 1] = x != 0.0 ? x * 1.5 : 0.5;  // NaN stays NaN
        }
    }

    // One evaluation object is reused for every point: the objective sees a
    // fresh copy of the point with the unevaluated objective each time.
    OptimiserEvaluation evaluation;
    evaluation.values.reserve(n);
    auto evaluate = [&](std::span<const double> point) -> std::expected<double, utils::AnyError> {
        evaluation.values.resize(point.size());
        detail::copy_coordinates(evaluation.values.data(), point.data(), point.size());
        evaluation.number = 0;
        evaluation.objective = unevaluated_objective;
        if (auto recorded = record_evaluation(evaluation); !recorded)
            return std::unexpected(recorded.error());
        return evaluation.objective;
    };

    for (std::size_t i = 0; i <= n; ++i) {
        auto value = evaluate(simplex.vertex(i));
        if (!value) return std::unexpected(std::move(value.error()));
        simplex.y[i] = *value;
    }
    simplex.recompute_sum();

    // Moves the worst vertex ihi along the line through the centroid c of the
    // others: factor -1 reflects it (2c - worst), 2 gives 2 worst - c, 0.5 the
    // midpoint of worst and c. The trial point replaces the worst vertex when it
    // is better.
    std::vector<double> trial_point(n);
    const double nd = static_cast<double>(n);
    auto trial = [&](double factor, std::size_t ihi) -> std::expected<double, utils::AnyError> {
        const double f1 = (1.0 - factor) / nd;
        const double f2 = f1 - factor;
        double* const worst = simplex.vertex(ihi).data();
        double* const sum = simplex.sum.data();
        double* const point = trial_point.data();
        detail::combine(point, sum, f1, worst, f2, n);
        auto value = evaluate(trial_point);
        if (!value) return value;
        const double t = *value;
        if (t < simplex.y[ihi]) {
            simplex.y[ihi] = t;
            detail::move_vertex(sum, worst, point, n);
        }
        return t;
    };

    const std::vector<double>& y = simplex.y;
    while (true) {
        // Ranking with strict comparisons: among equal values the earlier index
        // stays the lowest, and NaN never wins a comparison.
        // The values of the three vertices are kept beside their indices and the
        // updates are written as selections, which the compiler turns into
        // conditional moves: the outcome of these comparisons is unpredictable.
        std::size_t ilo = 0;
        std::size_t ihi = y[0] > y[1] ? 0 : 1;
        std::size_t inhi = y[0] > y[1] ? 1 : 0;
        double ylo = y[ilo], yhi = y[ihi], ynhi = y[inhi];
        for (std::size_t i = 0; i <= n; ++i) {
            const double yi = y[i];
            const bool lower = yi < ylo;
            ilo = lower ? i : ilo;
            ylo = lower ? yi : ylo;
            const bool highest = yi > yhi;
            const bool second = !highest && yi > ynhi && i != ihi;
            inhi = highest ? ihi : (second ? i : inhi);
            ynhi = highest ? yhi : (second ? yi : ynhi);
            ihi = highest ? i : ihi;
            yhi = highest ? yi : yhi;
        }

        const double rtol =
            2.0 * std::abs(y[ihi] - y[ilo]) / (std::abs(y[ilo]) + std::abs(y[ihi]) + convergence_guard);
        if (accuracy_ > rtol) break;  // a NaN spread never stops the search
        if (evaluation_count_ > max_evaluations_) break;

        auto reflected = trial(-1.0, ihi);
        if (!reflected) return std::unexpected(std::move(reflected.error()));
        const double t = *reflected;
        if (t <= y[ilo]) {
            if (auto expanded = trial(2.0, ihi); !expanded)
                return std::unexpected(std::move(expanded.error()));
        } else if (t >= y[inhi]) {
            const double saved = y[ihi];
            auto contracted = trial(0.5, ihi);
            if (!contracted) return std::unexpected(std::move(contracted.error()));
            if (*contracted >= saved) {
                const std::span<const double> best = simplex.vertex(ilo);
                for (std::size_t i = 0; i <= n; ++i) {
                    if (i == ilo) continue;
                    std::span<double> v = simplex.vertex(i);
                    for (std::size_t j = 0; j < n; ++j) v[j] = (v[j] + best[j]) * 0.5;
                    auto value = evaluate(v);
                    if (!value) return std::unexpected(std::move(value.error()));
                    simplex.y[i] = *value;
                }
            }
        }
        simplex.recompute_sum();
    }
    return {};
}

}  // namespace arborix::optimiser
