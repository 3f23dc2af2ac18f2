// Coordinate arithmetic on points, the inner loops of both optimisers (the
// simplex's coordinate sum over all vertices, the centroid of a sub-complex and
// the trial points built from it).
//
// Every coordinate gets exactly the operations, in exactly the order, of a
// plain loop over the coordinates: 0.0 plus the points in the order given for
// a sum. The coordinates are independent, so they go two at a time through SSE
// registers; a sum keeps its accumulators in registers over all points, with a
// kernel for each point size up to 16 coordinates (the compiler vectorises the
// plain loops neither for short points nor across the points).
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

namespace arborix::optimiser::detail {

// Two doubles added, subtracted, multiplied, divided lane by lane with the same
// IEEE operations as scalar code (contraction into FMA is off for the whole
// build).
using DoublePair = double __attribute__((vector_size(16)));

inline DoublePair load_pair(const double* p) {
    DoublePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double* p, DoublePair v) { std::memcpy(p, &v, sizeof v); }

// The sum kernel for points of 2 * Pairs (+ 1 when Odd) coordinates.
template <std::size_t Pairs, bool Odd, typename RowAt>
void sum_points_fixed(double* out, std::size_t count, RowAt row) {
    DoublePair acc[Pairs > 0 ? Pairs : 1] = {};
    double last = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double* r = row(k);
        [&]<std::size_t... I>(std::index_sequence<I...>) { ((acc[I] += load_pair(r + 2 * I)), ...); }
        (std::make_index_sequence<Pairs>{});
        if constexpr (Odd) last += r[2 * Pairs];
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) { (store_pair(out + 2 * I, acc[I]), ...); }
    (std::make_index_sequence<Pairs>{});
    if constexpr (Odd) out[2 * Pairs] = last;
}

inline constexpr std::size_t largest_sum_kernel = 16;

template <std::size_t N = 1, typename RowAt>
void sum_points_small(double* out, std::size_t n, std::size_t count, RowAt row) {
    if (n == N) {
        sum_points_fixed<N / 2, N % 2 == 1>(out, count, row);
    } else if constexpr (N < largest_sum_kernel) {
        sum_points_small<N + 1>(out, n, count, row);
    }
}

// out[j] = ((0.0 + row(0)[j]) + row(1)[j]) + ... + row(count - 1)[j] for j < n,
// where row(k) points to the k-th point's n coordinates.
template <typename RowAt>
void sum_points(double* out, std::size_t n, std::size_t count, RowAt row) {
    std::size_t j = 0;
    for (; n - j > largest_sum_kernel; j += largest_sum_kernel) {
        sum_points_fixed<largest_sum_kernel / 2, false>(out + j, count,
                                                        [&](std::size_t k) { return row(k) + j; });
    }
    if (j < n) sum_points_small(out + j, n - j, count, [&](std::size_t k) { return row(k) + j; });
}

// out[j] = (c[j] - w[j]) + c[j]: the reflection of w through c.
inline void reflect(double* out, const double* c, const double* w, std::size_t n) {
    std::size_t j = 0;
    for (; j + 2 <= n; j += 2) {
        const DoublePair cj = load_pair(c + j);
        store_pair(out + j, (cj - load_pair(w + j)) + cj);
    }
    if (j < n) out[j] = (c[j] - w[j]) + c[j];
}

// out[j] = (c[j] - w[j]) * 0.5 + w[j]: the midpoint of w and c.
inline void contract(double* out, const double* c, const double* w, std::size_t n) {
    std::size_t j = 0;
    const DoublePair half = {0.5, 0.5};
    for (; j + 2 <= n; j += 2) {
        const DoublePair wj = load_pair(w + j);
        store_pair(out + j, (load_pair(c + j) - wj) * half + wj);
    }
    if (j < n) out[j] = (c[j] - w[j]) * 0.5 + w[j];
}

// out[j] = sum[j] * f1 - x[j] * f2: the simplex's trial point.
inline void combine(double* out, const double* sum, double f1, const double* x, double f2, std::size_t n) {
    std::size_t j = 0;
    const DoublePair g1 = {f1, f1};
    const DoublePair g2 = {f2, f2};
    for (; j + 2 <= n; j += 2) store_pair(out + j, load_pair(sum + j) * g1 - load_pair(x + j) * g2);
    if (j < n) out[j] = sum[j] * f1 - x[j] * f2;
}

// sum[j] += to[j] - from[j], then from[j] = to[j]: a vertex moved, with the
// running coordinate sum following it.
inline void move_vertex(double* sum, double* from, const double* to, std::size_t n) {
    std::size_t j = 0;
    for (; j + 2 <= n; j += 2) {
        const DoublePair t = load_pair(to + j);
        store_pair(sum + j, load_pair(sum + j) + (t - load_pair(from + j)));
        store_pair(from + j, t);
    }
    if (j < n) {
        sum[j] += to[j] - from[j];
        from[j] = to[j];
    }
}

// out[j] = x[j], inline (a library call costs more than copying a short point).
inline void copy_coordinates(double* out, const double* x, std::size_t n) {
    std::size_t j = 0;
    for (; j + 2 <= n; j += 2) store_pair(out + j, load_pair(x + j));
    if (j < n) out[j] = x[j];
}

// x[j] /= d.
inline void divide(double* x, double d, std::size_t n) {
    std::size_t j = 0;
    const DoublePair divisor = {d, d};
    for (; j + 2 <= n; j += 2) store_pair(x + j, load_pair(x + j) / divisor);
    if (j < n) x[j] /= d;
}

}  // namespace arborix::optimiser::detail
