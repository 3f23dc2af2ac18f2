/*
 * The include supplies a compile-time constant's initialiser, so calls just return a static view.
 */
#include "desktop/context/content_security_policy.hpp"

namespace arborix::context {

std::string_view content_security_policy() {
    static constexpr std::string_view policy =
#include "content_security_policy.inc"
        ;
    return policy;
}

}  // namespace arborix::context
