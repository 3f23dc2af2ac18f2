// The check after each consistency step of the DAE solver: the library is
// asked to solve the algebraic rows and leave the differential values as they
// are, and a step that moved any of them at all (one unit in the last place,
// or a NaN on either side, which compares unequal to itself) is refused with
// the time and the place of the step. The library's step never does so when
// it succeeds; the check keeps a run from going on with a state it did not
// integrate should that ever change.
//
// Plain values; any thread; a pass over the differential entries. Failure:
// the refusal text, which the solver reports as an `LSODAError`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace arborix::engine::sundials {

enum class ConsistencyPoint {
    SegmentStart,  // the start of a segment (and the state after a scene event)
    StorageTime,   // an interpolated storage time
};

// None when the first `differential` entries of `after` equal those of
// `before` exactly; otherwise "DAE consistency changed differential state at
// {t}" (segment start) or "DAE output consistency changed differential state
// at {t}" (storage time), t in plain decimals.
std::optional<std::string> differential_change(const double* before, const double* after,
                                               std::size_t differential, double t, ConsistencyPoint point);

}  // namespace arborix::engine::sundials
