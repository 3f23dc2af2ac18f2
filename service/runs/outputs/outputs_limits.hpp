// Limits, tolerances and fixed sizes of the output files of runs, in one
// place.
//
// Constants only: no state, free to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine/engine_limits.hpp"

namespace arborix::runs {

// A storage interval is this share of the smallest output or chart interval,
// so that rows between stored points are interpolated from close neighbours.
inline constexpr double storage_interval_divisor = 10.0;

// One call of write_simulation_output_rows writes at most this many rows per
// file plus one; the rest follow at the next call (or at the end of the run).
inline constexpr std::size_t max_rows_per_append = 5000;
// Rows are due up to the latest stored time (at most till) plus this slack.
inline constexpr double row_time_slack = 1e-9;
// A row time this little past the last stored time takes the last stored value.
inline constexpr double last_value_reach = 1e-6;
// The most rows an output interval (or points a chart plot interval) may give
// over a run: the run stores ten times as many values (the storage interval
// is a tenth of the interval), which is the most a run may store.
inline constexpr double max_output_rows = engine::max_storage_times / storage_interval_divisor;

// A calibration output writer appends its rows to the file in blocks of this
// many (and at every flush).
inline constexpr std::size_t calibration_output_block_rows = 512;

// The version written in every light diagnostics line.
inline constexpr std::uint64_t light_diagnostics_schema_version = 1;

}  // namespace arborix::runs
