// The entry of the sensitivity analyses: validation of the settings and the
// dispatch to the chosen method. Callers (the desktop's and the headless
// sensitivity runs) fill a `SensitivityAnalysis`, prepare a `Simulation` and
// call `run_sensitivity_analysis` on their worker thread, then read the
// method's result fields.
//
// Validation reads the settings only and cannot fail otherwise. A run
// happens entirely on the calling thread (see sensitivity_local.hpp for what
// it changes in the model); its callbacks are owned by the call and released
// when it returns. Failures: `SensitivityResult`.
#pragma once

#include <expected>

#include "core/analysis/design_point_workers.hpp"
#include "core/analysis/sensitivity_errors.hpp"
#include "core/analysis/sensitivity_records.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::sensitivity {

// The first problem of the settings, checked in this order:
//  1. every source, enabled or not: a name blank after trimming Unicode white
//     space (`InvalidSourceComponent`);
//  2. every target, enabled or not, each completely before the next: a blank
//     name (`InvalidTargetComponent`); a fixed-interval target whose interval
//     is at most 0 (`InvalidInterval`; NaN passes); with the local method, a
//     `FixedValue` scaling of exactly 0 (`InvalidLocalScalingValue`);
//  3. Morris screening: every source's distribution (below);
//  4. extended FAST: `validate_extended_fast_settings`.
// The local method does not look at distributions; Morris settings below 2
// are not errors (the method uses 2).
std::expected<void, SensitivityValidationError> validate_sensitivity_settings(
    const SensitivityAnalysis& analysis);

// Repetitions 0, a frequency below 8, an interference factor below 4 (in this
// order, default texts), then every source's distribution: one that
// `DataType::validate` refuses ("Invalid source component '{}' data type: {}")
// or a discrete one ("Source component '{}' only supports Uniform,
// Triangular, or Normal data types."), both `InvalidSourceDataType`.
std::expected<void, SensitivityValidationError> validate_extended_fast_settings(
    const SensitivityAnalysis& analysis);

// Validates, then runs the method of `analysis.method` (local analysis,
// Morris screening or extended FAST) and answers what it answers. A refused
// setting changes neither the record nor the simulation. With an executor of
// several workers the design points run on its workers (design_points.hpp),
// with the same results, samples and progress as one after another.
SensitivityResult run_sensitivity_analysis(SensitivityAnalysis& analysis, engine::Simulation& simulation,
                                           AnalysisStopCheck stop_check = {},
                                           AnalysisProgressHandler progress_handler = {},
                                           DesignPointWorkers workers = {});

}  // namespace arborix::sensitivity
