#pragma once
// For the tests that need a tool of the machine (rustc, a Vulkan device): on a
// developer's machine without the tool they are skipped, with the reason; under
// CI=true they fail instead, because the project's set-up installs every such
// tool on CI machines, and a missing one would otherwise let the tests it
// guards pass without having run. Header only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace arborix::testing {

// CI=true, as CI services set it; any other value (or none) is a developer's machine.
inline bool on_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace arborix::testing

// Ends the current test (or fixture set-up) unless `available`: skipped with
// `reason`, or failed with it under CI=true. `reason` names the tool and what
// goes untested without it; it may be a chain of `<<` parts.
#define REQUIRE_TOOL(available, reason)                                                      \
    do {                                                                                     \
        if (!(available)) {                                                                  \
            if (::arborix::testing::on_ci()) FAIL() << reason << " (required when CI=true)"; \
            GTEST_SKIP() << reason;                                                          \
        }                                                                                    \
    } while (false)
