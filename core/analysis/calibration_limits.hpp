// The numbers of a calibration, defined once: what a failed comparison
// contributes, the bounds penalty, how densely a calibration run stores its
// outputs, and the limits that keep a calibration's set-up from asking for
// unbounded work.
//
// Constants only: no state, free to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/optimiser/optimiser.hpp"

namespace arborix::analysis {

// The contribution of an objective variable that cannot be compared: a zero
// measurement-error standard deviation, a missing or non-finite observed
// value, a simulated value that is not finite or not available. Large, but
// finite, so the objective stays a number the optimisers can rank.
inline constexpr double failed_contribution = 1e300;

// A value outside a variable's two-sided bounds, d beyond the nearer bound,
// scores 10^(penalty_base_exponent + penalty_exponent_range (1 - e^-d)):
// 1e300 at the bound, rising towards 1e307 far from it, so the optimisers
// are led back inside.
inline constexpr double penalty_base_exponent = 300.0;
inline constexpr double penalty_exponent_range = 7.0;

// The last and best objective before the first evaluation: the largest
// finite double, so that the first evaluation is always a new best.
inline constexpr double no_objective_yet = optimiser::unevaluated_objective;

// A calibration run stores its outputs at the smallest spacing between
// observation times (and input series times) divided by this.
inline constexpr double storage_interval_divisor = 10.0;

// The most points the shuffled complex evolution population may hold
// (complexes x (2n + 1) for n enabled variables). The optimiser allocates and
// evaluates the whole population before anything else, one model run per
// point, so a larger one is refused when the calibration is validated.
inline constexpr std::uint64_t max_population_points = 100'000;

// Contribution histories are reserved up front for the evaluations an
// optimiser is expected to record, up to this many entries per variable;
// beyond it they grow as they go.
inline constexpr std::size_t max_reserved_evaluations = 1u << 16;

// --- Confidence information ---------------------------------------------------

// The finite-difference step of a variable is this fraction of its best value
// (of 1 when the value is smaller in magnitude), shrunk near a bound to this
// fraction of the distance to it, unless that would be no more than the
// smallest step.
inline constexpr double confidence_relative_step = 1e-4;
inline constexpr double confidence_bound_step_fraction = 0.45;
inline constexpr double confidence_smallest_bound_step = 1e-8;

// A residual evaluation whose objective reaches this is a penalty (a value
// outside the bounds, or a variable that could not be compared).
inline constexpr double confidence_penalized_objective = 1e299;

// Gauss-Jordan pivots no larger than this (or not finite) count as zero.
inline constexpr double confidence_singular_pivot = 1e-14;

// The diagonal regularisations tried in turn, as fractions of the largest
// diagonal entry of J^T J (at least 1); the first is the plain inversion.
inline constexpr double confidence_regularisation_factors[] = {0.0, 1e-12, 1e-10, 1e-8, 1e-6, 1e-4};

// A condition estimate at or above this flags the matrix as rank deficient.
inline constexpr double confidence_ill_conditioned = 1e12;

// Best values no larger in magnitude than this get an infinite relative
// standard error.
inline constexpr double confidence_relative_error_floor = 1e-8;

// The 97.5% Student-t factor by its expansion in powers of 1/nu around the
// normal quantile z: t = z + c1/(4 nu) + c2/(96 nu^2) + c3/(384 nu^3), with
// c1 = z^3 + z, c2 = 5z^5 + 16z^3 + 3z and c3 = 3z^7 + 19z^5 + 17z^3 - 15z.
// Three terms only, not the exact quantile: 9.710583510085948 at nu = 1
// where the exact value is 12.706.
inline constexpr double student_t_normal_quantile = 1.959963984540054;
inline constexpr double student_t_c1 = 9.489084921194248;
inline constexpr double student_t_c2 = 270.95986711100267;
inline constexpr double student_t_c3 = 981.4462769309653;

// --- Moving-window calibration -------------------------------------------------

// The most window ends a moving-window calibration may step through between
// its start and the simulation's till. A recalibration period too small to
// advance the end at all (below half the spacing of doubles there) would step
// forever; one that gives more ends than this is refused as well.
inline constexpr std::uint64_t max_moving_window_ends = 100'000;

}  // namespace arborix::analysis
