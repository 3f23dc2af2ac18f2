// Constants and message texts of the SUNDIALS-based solvers, defined once.
//
// Constants only: no state, free to read from any thread.
#pragma once

#include <string_view>

namespace arborix::engine::sundials {

// Opens every description of a failure inside the library: "SUNDIALS " + the
// step's fixed text + the library's error text.
inline constexpr std::string_view library_name = "SUNDIALS";

// The fixed step of the DAE solver's forward-difference Jacobian action, one
// unit in the last place above 2^-26, neither scaled by the state nor by the
// direction. (The BDF solver lets its library scale the increments.)
inline constexpr double jacobian_increment = 1.490116119384766e-8;

// A consistent initialisation at t0 looks ahead to the segment's end, which
// the library uses to scale its trial step; when the end lies within
// consistency_min_gap x max(1, |t0|) of t0 (a zero-length segment, a storage
// time just before the end), it looks consistency_horizon x max(1, |t0|) ahead
// instead.
inline constexpr double consistency_min_gap = 1e-6;
inline constexpr double consistency_horizon = 1.0;

// Fixed texts of the library steps, after the library's name.
namespace step_text {
inline constexpr std::string_view bdf_build = "build error: ";
inline constexpr std::string_view bdf_init = "BDF init error: ";
inline constexpr std::string_view bdf_stop_time = "BDF stop-time error: ";
inline constexpr std::string_view bdf_solve = "BDF solve error: ";
inline constexpr std::string_view bdf_interpolation = "BDF interpolation error: ";
inline constexpr std::string_view dae_build = "DAE build error: ";
inline constexpr std::string_view dae_stop_time = "DAE BDF stop-time error: ";
inline constexpr std::string_view dae_solve = "DAE BDF solve error: ";
inline constexpr std::string_view dae_interpolation = "DAE BDF interpolation error: ";
}  // namespace step_text

// The text of a step that did not move the time (the step size fell below
// the resolution of the time axis): the library would go on taking such steps
// for ever, so the integration fails; the time follows.
inline constexpr std::string_view stalled_step_text =
    "the step size fell below the resolution of the time axis at t = ";

// The library text of a call that failed because a callback threw: the
// exception's own text follows.
inline constexpr std::string_view callback_exception_text = "a callback threw an exception: ";

}  // namespace arborix::engine::sundials
