// Reading what a run stored: a component's stored values as a curve over the
// stored times of the time axis, for the analyses that compare or collect a
// run's outputs at chosen times (calibration, sensitivity, uncertainty).
//
// With a storage interval a run stores its final state only when its end lies
// on the output grid, so the stored series can stop short of the end of the
// run (a run to 760 with an interval of 2.62 stores its last values at
// 759.8). Read at the end, such a series would answer the stored value at
// 759.8 instead of the value the run reached. `run_end_point` gives the point
// that closes the gap, (the run's end, the value after the run), and a
// `StoredSeriesReader` reads the stored series followed by that point. The
// stored series themselves stay as they are.
//
// Views only: a reader holds spans of the model's histories and must not
// outlive them or see them change. One thread. Nothing fails or allocates.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/model/component/component.hpp"
#include "core/utils/interpolation.hpp"

namespace arborix::engine {

// One (time, value) sample.
struct SeriesPoint {
    double time = 0.0;
    double value = 0.0;

    bool operator==(const SeriesPoint&) const = default;
};

// The point the end of a run adds to the stored series of `component`:
// (end_time, the component's value) when the component was stored at every
// recording (as many stored values as `times`, the time axis's stored values),
// something was stored and the last stored time lies before `end_time`. None
// otherwise, also for a NaN end_time. Callers pass the till of the run that
// has just ended.
std::optional<SeriesPoint> run_end_point(std::span<const double> times, const model::Component& component,
                                         double end_time) noexcept;

// A stored series (times, values), optionally followed by an end point, read
// at any time by the rule of `utils::interpolate` over the whole sequence:
// the first value at or before the first time, the last at or after the last
// time (and for a NaN time), and inside the interval found, the start value
// (`Hold`) or the linear interpolation (`Linear`; intervals no wider than
// 2.220446049250313e-16 hold their start value). NaN when there is no point
// at all or when `times` and `values` differ in length.
//
// Reading at non-decreasing times walks the series once (a merge walk:
// O(points + reads) in all); a time smaller than the one before restarts the
// walk from the front, so any order of times gives the same answers, only
// more slowly. The answers are exactly those of `utils::interpolate` on the
// concatenated lists, whatever the order of the stored times.
class StoredSeriesReader {
  public:
    StoredSeriesReader(std::span<const double> times, std::span<const double> values,
                       utils::InterpolationMethod method,
                       std::optional<SeriesPoint> end = std::nullopt) noexcept;

    double at(double t) noexcept;

    // The number of points read: the stored ones plus the end point.
    std::size_t size() const noexcept { return count_; }

  private:
    double time(std::size_t i) const noexcept { return i < times_.size() ? times_[i] : end_.time; }
    double value(std::size_t i) const noexcept { return i < values_.size() ? values_[i] : end_.value; }

    std::span<const double> times_;
    std::span<const double> values_;
    SeriesPoint end_;
    std::size_t count_ = 0;  // 0 also when the lists differ in length
    utils::InterpolationMethod method_;
    // The interval of the last read and the time it was read at.
    std::size_t cursor_ = 0;
    double cursor_time_ = 0.0;
    bool walked_ = false;
};

}  // namespace arborix::engine
