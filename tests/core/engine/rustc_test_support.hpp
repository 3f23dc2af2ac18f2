#pragma once
// Shared by the test programs that build generated Rust: the rustc guard and a
// scoped environment variable (tests/support). Header only; single-threaded test use.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/compiled_model.hpp"
#include "tests/support/scoped_env.hpp"

// Skips the test when no rustc is found, except under CI=true, where CI
// machines have one and its absence is a failure.
#define REQUIRE_RUSTC()                                                                                   \
    do {                                                                                                  \
        if (!::arborix::engine::find_rustc()) {                                                           \
            const char* ci = std::getenv("CI");                                                           \
            if (ci != nullptr && std::string_view(ci) == "true")                                          \
                FAIL() << "rustc not found on PATH or in $HOME/.cargo/bin (required when CI=true)";       \
            GTEST_SKIP() << "rustc not found on PATH or in $HOME/.cargo/bin: compiled models not tested"; \
        }                                                                                                 \
    } while (false)
