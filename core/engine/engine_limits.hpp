// Tolerances and limits of the simulation engine, defined once (the light
// convergence threshold is with the light result, light_result.hpp).
//
// Constants only: no state, free to read from any thread.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace arborix::engine {

// Two event times (or an event time and a step end) are the same moment when
// they lie within this fraction of the larger magnitude (at least 1) of each
// other.
inline constexpr double event_time_tolerance = 1e-10;

// |a - b| <= 1e-10 x max(1, |a|, |b|): NaN on either side is never the same moment.
inline bool same_event_time(double a, double b) noexcept {
    return std::fabs(a - b) <= event_time_tolerance * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// A recording call at most this far (absolute) before an output time counts as
// at it.
inline constexpr double output_time_tolerance = 1e-8;
// A recording call this close (absolute) to the last recorded time records nothing.
inline constexpr double repeated_time_tolerance = 2.220446049250313e-16;

// Solvers that choose their own output times compare them with step and
// segment ends this closely (absolute).
inline constexpr double storage_time_slack = 1e-12;

// The most output times a storage interval may give over a run: (till - from +
// output_time_tolerance) / interval above this is refused before the run. The
// recording advances its output time by repeated addition, so this bounds that
// loop, and a run of this many samples already holds 80 MB per stored series.
inline constexpr double max_storage_times = 1e7;

// Fixed-step progress grid: a time within this fraction of a step past a grid
// point belongs to that grid point.
inline constexpr double grid_floor_slack = 1e-10;

// A run that has reported nothing this long after its first step reports
// 0 % (RunContext::progress_clock).
inline constexpr std::chrono::seconds first_report_after{1};
// The clock of that report is read at steps ever further apart while two
// readings come less than this apart, so that reading it costs nothing next
// to the steps, however short they are.
inline constexpr std::chrono::milliseconds progress_clock_spacing{1};

// A small model's program is made into machine code once the evaluations
// of a run (expected, or made so far) times its instructions that would run
// as machine code reach this: interpreting that many costs several times
// the tenths of a millisecond that making the code costs.
inline constexpr std::uint64_t machine_code_worth = std::uint64_t{1} << 20;

// A run that expects at most this many evaluations (a step or two of a
// fixed-step solver) walks its model's trees instead of making a program:
// making one costs about as much as a few dozen walks, so such a run starts
// sooner without.
inline constexpr std::uint64_t few_evaluations = 8;

// The adaptive Runge-Kutta step control.
inline constexpr double adaptive_safety = 0.9;
inline constexpr double adaptive_shrink_exponent = -0.25;
inline constexpr double adaptive_grow_exponent = -0.2;
inline constexpr double adaptive_max_shrink = 0.1;  // a rejected step shrinks to no less than this share
inline constexpr double adaptive_max_growth = 5.0;  // an accepted step grows at most this much
inline constexpr double adaptive_growth_threshold =
    0.0006;                                            // error ratio at or below which growth is the maximum
inline constexpr double adaptive_scale_floor = 0.001;  // added to every error scale

}  // namespace arborix::engine
