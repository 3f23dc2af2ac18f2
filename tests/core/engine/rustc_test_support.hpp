#pragma once
// Shared by the test programs that build generated Rust: the rustc guard and a
// scoped environment variable (tests/support). Header only; single-threaded test use.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/compiled_model.hpp"
#include "tests/support/required_tool.hpp"
#include "tests/support/scoped_env.hpp"

// Skips the test when no rustc is found; under CI=true a failure.
#define REQUIRE_RUSTC()                                       \
    REQUIRE_TOOL(::arborix::engine::find_rustc().has_value(), \
                 "rustc not found on PATH or in $HOME/.cargo/bin: compiled models not tested")
