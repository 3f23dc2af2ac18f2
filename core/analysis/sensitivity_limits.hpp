// Steps, tolerances and size limits of the sensitivity analyses, defined once.
//
// Constants only: no state, free to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace arborix::sensitivity {

// The local perturbation step of a source is this share of its base value,
// with the base value's sign; a base value of 0 (either sign) steps by
// `zero_base_step` and divides its central difference by `zero_base_divisor`.
inline constexpr double local_step_fraction = 0.01;
inline constexpr double zero_base_step = 1e-6;
inline constexpr double zero_base_divisor = 2e-6;

// Two evaluation times are one when |a - b| <= this x max(|a|, |b|, 1).
inline constexpr double duplicate_time_tolerance = 1e-12;

// The most evaluation times a fixed-interval target may ask for. A smaller
// interval is refused before its grid is built: every local result keeps
// several lists of this length per source and target, so a tiny interval
// would otherwise exhaust memory instead of failing.
inline constexpr std::size_t max_target_times = 1'000'000;

// Morris screening: a step whose coordinate difference is at most this in
// magnitude (or not finite) gives no elementary effect or interaction.
inline constexpr double morris_step_tolerance = std::numeric_limits<double>::epsilon();

// The most memory, in bytes, that the design of a Morris or extended FAST run
// may need, estimated before its first model run: every run's design point is
// kept for the samples file (a list of one value per source), and extended
// FAST keeps each curve's target values until the curve is done. A design
// past this (a sample size of 1e15, an interference factor of 2^63) would run
// until memory ran out, or for ever; it is refused instead.
inline constexpr std::uint64_t max_design_bytes = std::uint64_t{2} << 30;
// What one kept design point costs besides its values: the list itself and
// the allocator's header of its values.
inline constexpr std::uint64_t design_point_overhead_bytes = 40;
// Extended FAST: a repetition whose variance is at most this in magnitude (or
// not finite) contributes 0 to both indices.
inline constexpr double fast_variance_floor = 1e-15;

// Identifiability: a subset size is searched only when some subset of the
// size before had a collinearity index of at most this (whether a subset is
// shown as identifiable is the result answers' own, stricter test).
inline constexpr double identifiability_search_limit = 15.0;
// The most subsets one identifiability search examines, over all sizes. The
// first size whose subsets would pass it is not examined and becomes the stop
// size: with n well-separated sources the search would otherwise examine and
// keep all 2^n - 1 subsets. Every source set of up to 15 sources is searched
// whole (2^15 - 1 = 32,767 subsets); 20 sources are searched up to size 5
// (21,699 subsets), 25 up to size 4 (15,275).
inline constexpr std::uint64_t max_identifiability_subsets = 50'000;
// A smallest eigenvalue at or below this makes a subset's collinearity index
// infinite.
inline constexpr double eigenvalue_floor = 1e-12;
// The Jacobi iteration stops when no off-diagonal entry is larger in magnitude
// than this, or after this many rotations per entry of the k x k matrix.
inline constexpr double jacobi_tolerance = 1e-12;
inline constexpr std::size_t jacobi_rotations_per_entry = 64;

}  // namespace arborix::sensitivity
