/*
 * Evaluates a sampled series between its points, for one x or for a whole list, and maps the two
 * reading modes to and from their names. Both evaluators settle the ends first, then look for the
 * first interval whose end lies strictly above x and apply the same arithmetic there. The list
 * version keeps its position between entries instead of starting over. Their end checks and
 * formulas must change together, or the two stop giving identical bits.
 */
#include "core/utils/interpolation.hpp"

#include <cmath>
#include <limits>

#include "core/utils/constants.hpp"

namespace arborix::utils {

std::string_view interpolation_method_name(InterpolationMethod method) {
    return method == InterpolationMethod::Hold ? "Hold" : "Linear";
}

std::string_view interpolation_method_document_name(InterpolationMethod method) {
    return method == InterpolationMethod::Hold ? "holdLast" : "linear";
}

std::optional<InterpolationMethod> interpolation_method_from_document_name(std::string_view name) {
    if (name == "holdLast") return InterpolationMethod::Hold;
    if (name == "linear") return InterpolationMethod::Linear;
    return std::nullopt;
}

double interpolate(std::span<const double> xs, std::span<const double> ys, double x,
                   InterpolationMethod method) {
    if (xs.size() != ys.size() || ys.empty()) return kNaN;
    if (ys.size() == 1) return ys[0];
    const std::size_t last = ys.size() - 1;
    if (x <= xs[0]) return ys[0];
    if (x >= xs[last]) return ys[last];
    for (std::size_t i = 0; i < last; ++i) {
        // An interval whose end is NaN is skipped as well. An x equal to a sample belongs to the
        // interval starting there: with xs 0, 1, 2 and x = 1 this picks i = 1.
        if (!(xs[i + 1] > x)) continue;
        if (method == InterpolationMethod::Hold) return ys[i];
        const double width = xs[i + 1] - xs[i];
        if (std::fabs(width) <= 2.220446049250313e-16) return ys[i];
        return ys[i] + (x - xs[i]) * ((ys[i + 1] - ys[i]) / width);
    }
    return ys[last];
}

void interpolate_ascending(std::span<const double> xs, std::span<const double> ys, std::span<const double> at,
                           InterpolationMethod method, std::span<double> out) {
    if (xs.size() != ys.size() || ys.empty()) {
        for (double& value : out) value = kNaN;
        return;
    }
    const std::size_t last = ys.size() - 1;
    // `j` is the first index whose interval end lies above the last walked
    // time: every earlier end lies at or below it (or is NaN), so it lies at
    // or below any later, larger time too, and the walk never has to look back.
    std::size_t j = 0;
    double walked = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double x = at[k];
        if (last == 0 || x <= xs[0]) {
            out[k] = ys[0];
            continue;
        }
        // NaN has to stop here: in the walk it would push `j` to the end, and as `walked` it would
        // keep a smaller next time from restarting.
        if (x >= xs[last] || std::isnan(x)) {
            out[k] = ys[last];
            continue;
        }
        if (x < walked) j = 0;
        walked = x;
        while (j < last && !(xs[j + 1] > x)) ++j;
        if (j == last) {
            out[k] = ys[last];
        } else if (method == InterpolationMethod::Hold) {
            out[k] = ys[j];
        } else {
            const double width = xs[j + 1] - xs[j];
            out[k] = std::fabs(width) <= 2.220446049250313e-16
                         ? ys[j]
                         : ys[j] + (x - xs[j]) * ((ys[j + 1] - ys[j]) / width);
        }
    }
}

}  // namespace arborix::utils
