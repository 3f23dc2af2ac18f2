// Reading a sampled series (xs, ys) at an arbitrary x.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace arborix::utils {

// How a series is read between its samples. Stored as an unsigned 8-bit value;
// the same setting serves model components and data-input bindings.
enum class InterpolationMethod : std::uint8_t {
    Hold = 0,    // the value of the sample at the start of the interval
    Linear = 1,  // linear interpolation between the two samples
};

// Diagnostic text: "Hold" or "Linear".
std::string_view interpolation_method_name(InterpolationMethod method);
// The name written to documents: "holdLast" or "linear".
std::string_view interpolation_method_document_name(InterpolationMethod method);
// Reads a document name ("holdLast" or "linear", exactly); nothing for any other text.
std::optional<InterpolationMethod> interpolation_method_from_document_name(std::string_view name);

// The series' value at x; xs is expected ascending (not checked). NaN when the
// lists differ in length or are empty; the ends are clamped (x <= xs[0] gives
// ys[0], x >= xs[last] gives ys[last]); at a sample point both methods give its
// value. Intervals narrower than 2.220446049250313e-16 (absolute) hold their
// start value. A NaN x, or an x that no ascending interval encloses, gives ys[last].
double interpolate(std::span<const double> xs, std::span<const double> ys, double x,
                   InterpolationMethod method);

// `interpolate` at every entry of `at`, written to `out` (which must be as long
// as `at`): the same values, bit for bit. For ascending `at` the interval is
// found by one walk over xs that moves on from the last interval found, so a
// series of n samples read at m times costs O(n + m) instead of O(n x m); a time
// below the one before restarts the walk (correct for any order, quick only for
// ascending times).
void interpolate_ascending(std::span<const double> xs, std::span<const double> ys, std::span<const double> at,
                           InterpolationMethod method, std::span<double> out);

}  // namespace arborix::utils
