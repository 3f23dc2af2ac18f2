// Messages, console lines and names of the modelling service, in one place.
// The texts are the system's own and reach the user unchanged.
#pragma once

#include <string_view>

namespace arborix::modelling {

// The name of a model the service creates for a window (the window label).
inline constexpr std::string_view kModelName = "Model_{}";

// Failures (the window label; the exception's text).
inline constexpr std::string_view kModelNotFound = "Model not found for window '{}'";
inline constexpr std::string_view kServiceFailure = "Model service operation failed: {}";

// One parse error as a line of text (line number, message).
inline constexpr std::string_view kParseErrorLine = "Line {}: {}";
// What a window's text is called in the refusal of one over the size limit
// ("the model code is larger than 16 MiB, the limit for model code").
inline constexpr std::string_view kModelCodeWhat = "model code";

// Console lines (the window label; the parse errors in debug notation).
inline constexpr std::string_view kStopFlagSet = "Stop flag set for simulation in window '{}'";
inline constexpr std::string_view kWindowRemoved = "Removed model and simulation state for window '{}'";
inline constexpr std::string_view kParseErrorsLine = "Model parse errors for window '{}': {}";
inline constexpr std::string_view kParseErrorsAfterResetLine =
    "Model parse errors after reset for window '{}': {}";
// The folder as displayed text, then the operating system's error text.
inline constexpr std::string_view kRemoveDirWarning =
    "Warning: failed to remove compiled model cache directory '{}': {}";

// Compiled models (the window label, then the load error's text; the compile
// error's text; the load error's text).
inline constexpr std::string_view kCachedLoadFailed =
    "Cached compiled model for window '{}' could not be loaded and will be recompiled: {}";
inline constexpr std::string_view kCompileFailed = "Model compilation failed: {}";
inline constexpr std::string_view kLoadFailed = "Failed to load compiled model library: {}";

}  // namespace arborix::modelling

namespace arborix::modelling {

// Compiled-model support probe reasons (paths as displayed text, the
// operating system's error texts, exit status texts, error output summaries).
inline constexpr std::string_view kRustInstallHint =
    "Install Rust with your distribution's rustc package (for example 'sudo apt install rustc') or with rustup.";
inline constexpr std::string_view kReasonNotFound =
    "Rust compiler (rustc) not found in PATH or standard install locations (for example '~/.cargo/bin'). {}";
inline constexpr std::string_view kReasonNotExecutable =
    "Rust compiler (rustc) is not executable at '{}': {}. {}";
inline constexpr std::string_view kReasonVersionFailed = "Failed to run rustc --version ({}): {}. {}";
inline constexpr std::string_view kReasonVersionFailedShort = "Failed to run rustc --version ({}). {}";
inline constexpr std::string_view kReasonTempdir =
    "Unable to create temporary directory '{}' for compiled model probe: {}";
inline constexpr std::string_view kReasonWriteFailed =
    "Unable to write temporary compile probe file '{}': {}";
inline constexpr std::string_view kReasonInvocationFailed =
    "Failed to invoke rustc for probe compilation: {}";
inline constexpr std::string_view kReasonProbeFailed = "Compiled model probe failed ({}): {}. {}";
inline constexpr std::string_view kReasonProbeFailedShort = "Compiled model probe failed ({}). {}";
inline constexpr std::string_view kReasonOutputMissing =
    "Compiled model probe succeeded but output library was not found at '{}'";
inline constexpr std::string_view kReasonOk = "Compiled model prerequisites are available.";

}  // namespace arborix::modelling
