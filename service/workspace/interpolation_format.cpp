/*
 * Maps the two interpolation methods to document texts taken from core/utils, so the spelling is
 * kept in one place.
 */
#include "service/workspace/interpolation_format.hpp"

#include <string>

#include "service/record/record.hpp"

namespace arborix::record {

const Enumeration<utils::InterpolationMethod>& JsonFormat<utils::InterpolationMethod>::get() {
    using utils::InterpolationMethod;
    // Built on the first call and shared afterwards; a method without an entry here has no
    // document text.
    static const Enumeration<InterpolationMethod> format{
        "InterpolationMethod",
        {
            {std::string(utils::interpolation_method_document_name(InterpolationMethod::Hold)),
             InterpolationMethod::Hold},
            {std::string(utils::interpolation_method_document_name(InterpolationMethod::Linear)),
             InterpolationMethod::Linear},
        }};
    return format;
}

}  // namespace arborix::record
