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

}  // namespace arborix::analysis
