/*
 * Compares the differential entries before and after a consistency step and words the refusal for
 * the first one that differs.
 */
#include "core/engine/sundials/consistency_check.hpp"

#include <fmt/core.h>

#include "core/utils/number_text.hpp"

namespace arborix::engine::sundials {

std::optional<std::string> differential_change(const double* before, const double* after,
                                               std::size_t differential, double t, ConsistencyPoint point) {
    for (std::size_t i = 0; i < differential; ++i) {
        // Numeric comparison, so 0.0 and -0.0 count as equal. Entries from index differential
        // onwards are algebraic and may change freely.
        if (before[i] == after[i]) continue;
        return point == ConsistencyPoint::SegmentStart
                   ? fmt::format("DAE consistency changed differential state at {}", utils::format_plain(t))
                   : fmt::format("DAE output consistency changed differential state at {}",
                                 utils::format_plain(t));
    }
    return std::nullopt;
}

}  // namespace arborix::engine::sundials
