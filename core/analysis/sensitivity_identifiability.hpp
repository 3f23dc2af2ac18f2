// Which subsets of sources a local analysis can identify together: every
// source's relative sensitivities over all enabled targets become a unit
// column, and a subset's collinearity index is 1 / sqrt of the smallest
// eigenvalue of its columns' Gram matrix (classical Jacobi iteration). The
// search goes through subset sizes 1, 2, ... and stops after a size in which
// no subset has a collinearity index of at most 15, or before a size whose
// subsets would take the examined count past `max_identifiability_subsets`.
//
// Pure functions on the caller's thread. Cost: the columns and the Gram
// matrix are linear in sources^2 x evaluation times (the Gram matrix is only
// built when pairs are examined); each examined subset of size k costs one
// Jacobi iteration of at most 64 k^2 rotations in scratch space allocated once
// per search. Nothing fails: degenerate subsets get an infinite index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/sensitivity_records.hpp"

namespace arborix::sensitivity {

struct IdentifiabilityResult {
    // Examined subsets as source positions, in examination order (sizes
    // ascending, each size lexicographic), with each one's indices.
    SourceSubsets subsets;
    std::vector<double> collinearity_indices;
    std::vector<double> subset_sensitivity_indices;
    // The first size not examined; none when every size was.
    std::optional<std::uint64_t> stop_size;
};

// The subsets of size `size` of the indices first .. end - 1, in lexicographic
// order (one empty subset for size 0, none when size exceeds the range).
std::vector<std::vector<std::size_t>> subset_combinations(std::size_t first, std::size_t end,
                                                          std::size_t size);

// The smallest eigenvalue of the symmetric k x k matrix `a` (row-major,
// overwritten) by the classical Jacobi method: rotate away the largest
// off-diagonal entry (first in row order among equals) until none exceeds
// 1e-12 in magnitude or 64 k^2 rotations were made, then take the smallest
// diagonal entry (NaN when any diagonal entry is NaN). k = 1 gives the entry.
double jacobi_smallest_eigenvalue(std::span<double> a, std::size_t k);

// Infinite when the eigenvalue is not finite or at most 1e-12, else 1 / sqrt.
double collinearity_index(double smallest_eigenvalue);

// The search over the local results: `enabled_targets` are positions into
// `target_results`, `ranking` row 0 gives each source's sensitivity index (a
// subset's index is the sum over its members). Column j holds, per enabled
// target, the first L_t relative sensitivities of source j (L_t the target's
// number of times; missing or non-finite values are 0), scaled to unit length
// when its length is positive and finite. Nothing at all without sources.
IdentifiabilityResult analyse_identifiability(std::span<const LocalTargetResult> target_results,
                                              std::span<const std::size_t> enabled_targets,
                                              std::span<const std::string> source_names,
                                              const std::vector<std::vector<double>>& ranking);

}  // namespace arborix::sensitivity
