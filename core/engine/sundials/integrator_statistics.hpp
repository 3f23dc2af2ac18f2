// What the library did during one `solve` of a BDF or DAE solver, summed over
// the run's segments: a summary of how the run went, for diagnostics,
// benchmarks and tests.
//
// Plain value; no threads, nothing fails.
#pragma once

#include <cstdint>

namespace arborix::engine::sundials {

struct IntegratorStatistics {
    // Internal steps the library took.
    std::uint64_t steps = 0;
    // Evaluations of the right-hand side (DAE: the residual) the library asked
    // for, not counting those of the Jacobians.
    std::uint64_t rhs_evaluations = 0;
    // Jacobians formed; each evaluates the model once per state entry (BDF,
    // the library's difference quotients) or twice (DAE, a forward difference
    // from the unperturbed state).
    std::uint64_t jacobian_evaluations = 0;

    bool operator==(const IntegratorStatistics&) const = default;
};

}  // namespace arborix::engine::sundials
