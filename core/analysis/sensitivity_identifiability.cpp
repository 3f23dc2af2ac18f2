/*
 * Turns local sensitivities into a collinearity index for one subset of sources after another,
 * smaller subsets first. Each source becomes a scaled column, and products of columns fill a
 * diagonal and, from pairs on, a Gram matrix. For each subset the matching entries are gathered
 * into a small matrix, whose smallest eigenvalue is converted to the index. Subsets are stepped in
 * place by the same helper that serves the standalone subset listing, and its report of the first
 * changed position lets the search refresh only part of the small matrix. The result lists grow in
 * step, so one position describes one subset in all of them.
 */
#include "core/analysis/sensitivity_identifiability.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/analysis/sensitivity_limits.hpp"
#include "core/utils/constants.hpp"

namespace arborix::sensitivity {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Moves `indices` (ascending, below `end`) to the next subset of the same size
// in lexicographic order and answers the first position that changed; after
// the last subset answers the size (nothing changed).
std::size_t advance_combination(std::span<std::size_t> indices, std::size_t end) {
    const std::size_t k = indices.size();
    for (std::size_t i = k; i-- > 0;) {
        // Position i can rise no further than end - (k - i), which leaves room for larger values
        // after it. With end = 4, {0, 3} has its last member at the maximum 3, so position 0 rises
        // to 1, the tail restarts at 2, giving {1, 2}, and 0 is returned.
        if (indices[i] < end - (k - i)) {
            ++indices[i];
            for (std::size_t j = i + 1; j < k; ++j) indices[j] = indices[j - 1] + 1;
            return i;
        }
    }
    return k;
}

// An empty subset has size 0 and gets 0 back, so it counts as the last one; that is how size 0
// yields exactly one subset.
bool next_combination(std::span<std::size_t> indices, std::size_t end) {
    return advance_combination(indices, end) < indices.size();
}

// C(n, k), or `limit` when it is larger.
std::uint64_t binomial_up_to(std::uint64_t n, std::uint64_t k, std::uint64_t limit) {
    if (k > n) return 0;
    k = std::min(k, n - k);
    // C(n - k + i, i) grows with i, so once past the limit it stays past it.
    unsigned __int128 c = 1;
    for (std::uint64_t i = 1; i <= k; ++i) {
        // The division is exact because c is a whole binomial coefficient after every step: C(5,
        // 2) goes 1, 4, then 4 * 5 / 2 = 10. Before each product c is at most the 64-bit limit, so
        // 128 bits hold it.
        c = c * (n - k + i) / i;
        if (c > limit) return limit;
    }
    return static_cast<std::uint64_t>(c);
}

}  // namespace

std::vector<std::vector<std::size_t>> subset_combinations(std::size_t first, std::size_t end,
                                                          std::size_t size) {
    std::vector<std::vector<std::size_t>> subsets;
    // The order of the tests matters: end - first is unsigned and would wrap if end were below
    // first.
    if (end < first || size > end - first) return subsets;
    std::vector<std::size_t> indices(size);
    for (std::size_t i = 0; i < size; ++i) indices[i] = first + i;
    do {
        subsets.push_back(indices);
    } while (next_combination(indices, end));
    return subsets;
}

double jacobi_smallest_eigenvalue(std::span<double> a, std::size_t k) {
    if (k == 0) return utils::kNaN;
    for (std::size_t i = 0; i < k * k; ++i) {
        if (!std::isfinite(a[i])) return utils::kNaN;
    }
    if (k == 1) return a[0];
    const std::size_t max_rotations = jacobi_rotations_per_entry * k * k;
    for (std::size_t rotations = 0; rotations < max_rotations; ++rotations) {
        std::size_t p = 0;
        std::size_t q = 1;
        double largest = std::fabs(a[1]);
        for (std::size_t r = 0; r + 1 < k; ++r) {
            for (std::size_t c = r + 1; c < k; ++c) {
                const double magnitude = std::fabs(a[r * k + c]);
                if (magnitude > largest) {
                    largest = magnitude;
                    p = r;
                    q = c;
                }
            }
        }
        // Past this point the chosen entry is larger than the tolerance, so the division by apq
        // below cannot be by zero.
        if (largest <= jacobi_tolerance) break;
        const double app = a[p * k + p];
        const double aqq = a[q * k + q];
        const double apq = a[p * k + q];
        const double phi = (aqq - app) / (2.0 * apq);
        const double root = std::sqrt(phi * phi + 1.0);
        // This is the root of t^2 + 2 phi t - 1 = 0 with magnitude at most 1, written without
        // subtracting nearly equal numbers. For rows (1, 0.6) and (0.6, 1), phi is 0 and t is 1,
        // and the diagonal becomes 0.4 and 1.6.
        const double t = phi >= 0.0 ? 1.0 / (phi + root) : -1.0 / (root - phi);
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (std::size_t r = 0; r < k; ++r) {
            if (r == p || r == q) continue;
            const double arp = a[r * k + p];
            const double arq = a[r * k + q];
            // Both triangles are written because the search reads only the upper one while these
            // updates read entries from either.
            a[r * k + p] = a[p * k + r] = c * arp - s * arq;
            a[r * k + q] = a[q * k + r] = c * arq + s * arp;
        }
        a[p * k + p] = c * c * app - 2.0 * s * c * apq + s * s * aqq;
        a[q * k + q] = s * s * app + 2.0 * s * c * apq + c * c * aqq;
        // Set to exactly zero, since a rounding remainder could be picked as the largest entry
        // again.
        a[p * k + q] = a[q * k + p] = 0.0;
    }
    double smallest = a[0];
    for (std::size_t i = 1; i < k; ++i) {
        const double d = a[i * k + i];
        // std::min would drop a NaN in its second argument and return a plausible number, hence
        // the explicit test.
        if (std::isnan(d)) return utils::kNaN;
        smallest = std::min(smallest, d);
    }
    return smallest;
}

double collinearity_index(double smallest_eigenvalue) {
    // A slightly negative eigenvalue is rounding of 0, and 0 is below the floor.
    if (!std::isfinite(smallest_eigenvalue) || smallest_eigenvalue <= eigenvalue_floor) return infinity;
    // Two unit columns with product 0.75 have smallest eigenvalue 0.25 and so index 2; a single
    // unit column gives 1.
    return 1.0 / std::sqrt(smallest_eigenvalue);
}

IdentifiabilityResult analyse_identifiability(std::span<const LocalTargetResult> target_results,
                                              std::span<const std::size_t> enabled_targets,
                                              std::span<const std::string> source_names,
                                              const std::vector<std::vector<double>>& ranking) {
    IdentifiabilityResult result;
    const std::size_t n = source_names.size();
    if (n == 0) return result;

    // Unit columns, one per source, over the enabled targets' times.
    std::size_t length = 0;
    for (const std::size_t t : enabled_targets) length += target_results[t].times.size();
    std::vector<double> columns(n * length, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        double* column = columns.data() + j * length;
        std::size_t offset = 0;
        for (const std::size_t t : enabled_targets) {
            const LocalTargetResult& target = target_results[t];
            const std::size_t times = target.times.size();
            const auto found = target.relative_sensitivities.find(source_names[j]);
            if (found != target.relative_sensitivities.end()) {
                const std::size_t m = std::min(times, found->second.size());
                for (std::size_t i = 0; i < m; ++i) {
                    const double v = found->second[i];
                    // A single NaN left here would spread through the norm to the whole column.
                    column[offset + i] = std::isfinite(v) ? v : 0.0;
                }
            }
            // The offset advances even when the source has no entry, so a given row means the same
            // target and time in every column. With targets of 3 and 2 times, the second always
            // fills rows 3 and 4.
            offset += times;
        }
        double q = 0.0;
        for (std::size_t i = 0; i < length; ++i) q += column[i] * column[i];
        const double norm = std::sqrt(q);
        // An all-zero column stays zero, which makes the index of every subset containing it
        // infinite.
        if (q > 0.0 && std::isfinite(norm)) {
            for (std::size_t i = 0; i < length; ++i) column[i] /= norm;
        }
    }
    const auto dot = [&](std::size_t i, std::size_t j) {
        const double* a = columns.data() + i * length;
        const double* b = columns.data() + j * length;
        // Four running sums: one chain of additions would wait on each add.
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t r = 0;
        for (; r + 4 <= length; r += 4) {
            sums[0] += a[r] * b[r];
            sums[1] += a[r + 1] * b[r + 1];
            sums[2] += a[r + 2] * b[r + 2];
            sums[3] += a[r + 3] * b[r + 3];
        }
        for (; r < length; ++r) sums[0] += a[r] * b[r];
        return (sums[0] + sums[1]) + (sums[2] + sums[3]);
    };
    // The diagonal now; the whole matrix only once pairs are examined (the
    // subset limit then bounds n, so the n x n matrix stays small).
    std::vector<double> diagonal(n);
    for (std::size_t j = 0; j < n; ++j) diagonal[j] = dot(j, j);
    std::vector<double> gram;

    std::vector<double> row_zero(n, 0.0);
    if (!ranking.empty()) {
        for (std::size_t j = 0; j < n && j < ranking[0].size(); ++j) row_zero[j] = ranking[0][j];
    }

    // Room for every subset the cap lets the search reach, reserved once (at
    // most the cap's worth): growing the lists size by size would copy them.
    {
        std::uint64_t subsets = 0;
        std::uint64_t positions = 0;
        // A dry run of the search's cap rule. For 4 sources, if the cap admits all sizes, it
        // counts 4 + 6 + 4 + 1 = 15 subsets and 4 + 12 + 12 + 4 = 32 member positions.
        for (std::size_t k = 1; k <= n; ++k) {
            const std::uint64_t count = binomial_up_to(n, k, max_identifiability_subsets + 1);
            if (count > max_identifiability_subsets - subsets) break;
            subsets += count;
            positions += count * k;
        }
        result.subsets.reserve(static_cast<std::size_t>(subsets), static_cast<std::size_t>(positions));
        result.collinearity_indices.reserve(static_cast<std::size_t>(subsets));
        result.subset_sensitivity_indices.reserve(static_cast<std::size_t>(subsets));
    }
    std::uint64_t examined = 0;
    std::vector<std::size_t> indices;
    std::vector<std::uint32_t> members;
    std::vector<double> submatrix;
    std::vector<double> scratch;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::uint64_t count = binomial_up_to(n, k, max_identifiability_subsets + 1);
        // The examined count never exceeds the cap, so the subtraction cannot wrap. A capped count
        // is the cap plus one and therefore always ends the search here, before any subset of this
        // size is recorded.
        if (count > max_identifiability_subsets - examined) {
            result.stop_size = k;
            return result;
        }
        examined += count;
        if (k == 2) {
            gram.assign(n * n, 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                gram[i * n + i] = diagonal[i];
                for (std::size_t j = i + 1; j < n; ++j) gram[i * n + j] = gram[j * n + i] = dot(i, j);
            }
        }
        indices.resize(k);
        members.resize(k);
        submatrix.resize(k * k);
        scratch.resize(k * k);
        for (std::size_t i = 0; i < k; ++i) indices[i] = i;
        bool searchable = false;
        // Consecutive subsets mostly differ in their last members: only the
        // rows and columns of the members that changed are taken from the
        // Gram matrix again, and the solve works on a copy.
        std::size_t changed = 0;
        do {
            for (std::size_t r = changed; r < k; ++r) members[r] = static_cast<std::uint32_t>(indices[r]);
            if (k == 1) {
                submatrix[0] = diagonal[indices[0]];
            } else {
                for (std::size_t r = 0; r < k; ++r) {
                    const double* from = gram.data() + indices[r] * n;
                    // Rows of unchanged members need only the columns from the first change on;
                    // changed rows are refilled whole. Going from {0, 1, 2} to {0, 1, 3} changes
                    // position 2 and rewrites 5 of 9 entries.
                    for (std::size_t c = r < changed ? changed : 0; c < k; ++c)
                        submatrix[r * k + c] = from[indices[c]];
                }
            }
            double sensitivity = 0.0;
            for (std::size_t r = 0; r < k; ++r) sensitivity += row_zero[indices[r]];
            // The eigenvalue routine overwrites its input, while the next subset reuses the
            // unchanged entries of submatrix.
            std::copy(submatrix.begin(), submatrix.end(), scratch.begin());
            const double gamma = collinearity_index(jacobi_smallest_eigenvalue(scratch, k));
            if (gamma <= identifiability_search_limit) searchable = true;
            result.subsets.push_back(members);
            result.collinearity_indices.push_back(gamma);
            result.subset_sensitivity_indices.push_back(sensitivity);
            changed = advance_combination(indices, n);
        } while (changed < k);
        // Adding a column can never raise the smallest eigenvalue of a Gram matrix, so apart from
        // rounding no larger subset could come back within the limit once a whole size has missed
        // it.
        if (!searchable) {
            result.stop_size = k + 1;
            return result;
        }
    }
    return result;
}

}  // namespace arborix::sensitivity
