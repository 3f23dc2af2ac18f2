/*
 * Turns one identifiability subset's stored positions back into names from `local_source_names`,
 * in stored order.
 */
#include "core/analysis/sensitivity_records.hpp"

namespace arborix::sensitivity {

std::vector<std::string> subset_source_names(const SensitivityAnalysis& analysis, std::size_t i) {
    std::vector<std::string> names;
    // `SourceSubsets::operator[]` checks no bounds, so an index past the last subset must return
    // here, with no names.
    if (i >= analysis.identifiability_subsets.size()) return names;
    for (const std::uint32_t position : analysis.identifiability_subsets[i]) {
        if (position < analysis.local_source_names.size())
            names.push_back(analysis.local_source_names[position]);
    }
    return names;
}

}  // namespace arborix::sensitivity
