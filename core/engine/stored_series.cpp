/*
 * Turns a run's stored samples into a curve that can be read at any time, with one extra point
 * when the run went on past its last stored time. The result of run_end_point goes into the
 * reader's constructor, and each read in the walk starts from the interval the previous one left
 * in the cursor.
 */
#include "core/engine/stored_series.hpp"

#include <cmath>

#include "core/utils/constants.hpp"

namespace arborix::engine {

std::optional<SeriesPoint> run_end_point(std::span<const double> times, const model::Component& component,
                                         double end_time) noexcept {
    if (times.empty() || component.values().size() != times.size()) return std::nullopt;
    // Negated so that a NaN end time, for which the comparison is false, also gives no point.
    if (!(times.back() < end_time)) return std::nullopt;
    return SeriesPoint{end_time, component.value()};
}

StoredSeriesReader::StoredSeriesReader(std::span<const double> times, std::span<const double> values,
                                       utils::InterpolationMethod method,
                                       std::optional<SeriesPoint> end) noexcept
    : times_(times), values_(values), end_(end.value_or(SeriesPoint{})), method_(method) {
    if (times.size() == values.size()) count_ = times.size() + (end ? 1 : 0);
}

double StoredSeriesReader::at(double t) noexcept {
    if (count_ == 0) return utils::kNaN;
    const std::size_t last = count_ - 1;
    if (last == 0 || t <= time(0)) return value(0);
    if (t >= time(last) || std::isnan(t)) return value(last);
    // Every interval before the cursor ended at or before the time it was
    // read at, so it also ends at or before any later time.
    std::size_t j = walked_ && !(t < cursor_time_) ? cursor_ : 0;
    while (j < last && !(time(j + 1) > t)) ++j;
    cursor_ = j;
    cursor_time_ = t;
    walked_ = true;
    if (j == last) return value(last);
    if (method_ == utils::InterpolationMethod::Hold) return value(j);
    const double width = time(j + 1) - time(j);
    // Stored times can coincide, and the division below would then give infinity or NaN.
    // Otherwise, between (0, 1) and (2, 5) a read at 0.5 gives 1 + 0.5 * (4 / 2) = 2.
    if (std::fabs(width) <= 2.220446049250313e-16) return value(j);
    return value(j) + (t - time(j)) * ((value(j + 1) - value(j)) / width);
}

}  // namespace arborix::engine
