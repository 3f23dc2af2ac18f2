// Tolerances and size limits of the uncertainty analysis, defined once.
//
// Constants only: no state, free to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arborix::uncertainty {

// A fixed grid stops this far (absolute) before till, and till is added when
// it lies farther than this from the last grid time. Two timeline values this
// close (absolute) are one evaluation time.
inline constexpr double time_tolerance = 1e-12;

// Two timeline values are one spacing step apart for the storage interval
// only when they differ by more than this x max(1, |a|, |b|).
inline constexpr double spacing_tolerance = 1e-12;

// Stored histories are kept this many times denser than the finest spacing of
// the targets' evaluation times.
inline constexpr double storage_interval_divisor = 2.0;

// The most evaluation times a fixed-interval target may ask for. Each
// evaluation keeps one value per time and target, so a tiny interval would
// otherwise exhaust memory (or, below the spacing of doubles near the period,
// never advance) instead of failing.
inline constexpr std::size_t max_target_times = 1'000'000;

// The most source samples an analysis draws up front (number of simulations
// x enabled sources, at least one source counted): the samples are held as
// lists, once more in the first progress record and in the result rows, so
// this bounds about a quarter of a gigabyte of samples.
inline constexpr std::uint64_t max_sample_values = 10'000'000;

// The most target values an analysis keeps (number of simulations x the
// evaluation times of every enabled target): each evaluation's values are
// kept for the summaries and once more in the results store, so this bounds
// about 800 MB; checked once the times are known, before the first run.
inline constexpr std::uint64_t max_target_values = 50'000'000;

// Percentiles of the summaries and the results store.
inline constexpr double percentile_low = 0.05;
inline constexpr double percentile_median = 0.5;
inline constexpr double percentile_high = 0.95;

}  // namespace arborix::uncertainty
