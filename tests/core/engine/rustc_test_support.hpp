#pragma once
// Shared by the test programs that build generated Rust: the rustc guard and a
// scoped environment variable. Header only; single-threaded test use.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/compiled_model.hpp"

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

namespace arborix::testing {

// Sets an environment variable (or removes it, for none) until the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace arborix::testing
