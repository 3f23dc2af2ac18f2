// Coordinate-wise sums of points, the inner loop of both optimisers (the
// simplex's coordinate sum over all vertices, the centroid of a sub-complex).
//
// Each coordinate starts at 0.0 and adds the points in the order given, exactly
// as a plain loop would; the coordinates are independent, so they are added two
// at a time in SSE registers and kept there over all points. The compiler does
// not vectorise the plain loop for short points (ten coordinates) on its own.
#pragma once

#include <cstddef>
#include <cstring>

namespace arborix::optimiser::detail {

// Two doubles added, multiplied, divided lane by lane with the same IEEE
// operations as scalar code (contraction into FMA is off for the whole build).
using DoublePair = double __attribute__((vector_size(16)));

inline DoublePair load_pair(const double* p) {
    DoublePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double* p, DoublePair v) { std::memcpy(p, &v, sizeof v); }

// out[j] = ((0.0 + row(0)[j]) + row(1)[j]) + ... + row(count - 1)[j] for j < n,
// where row(k) points to the k-th point's n coordinates.
template <typename RowAt>
void sum_points(double* out, std::size_t n, std::size_t count, RowAt row) {
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        DoublePair a{}, b{}, c{}, d{};
        for (std::size_t k = 0; k < count; ++k) {
            const double* r = row(k) + j;
            a += load_pair(r);
            b += load_pair(r + 2);
            c += load_pair(r + 4);
            d += load_pair(r + 6);
        }
        store_pair(out + j, a);
        store_pair(out + j + 2, b);
        store_pair(out + j + 4, c);
        store_pair(out + j + 6, d);
    }
    for (; j + 2 <= n; j += 2) {
        DoublePair a{};
        for (std::size_t k = 0; k < count; ++k) a += load_pair(row(k) + j);
        store_pair(out + j, a);
    }
    if (j < n) {
        double a = 0.0;
        for (std::size_t k = 0; k < count; ++k) a += row(k)[j];
        out[j] = a;
    }
}

}  // namespace arborix::optimiser::detail
