// Conversion of a Botaniq workspace's calibration, sensitivity and
// uncertainty settings into the "calibration", "sensitivity" and
// "uncertainty" sections of a workspace document, each with one warning per
// setting that falls back to a default or is left out. Column references
// ("title@input") are found among the converted inputs through the index.
//
// Ownership: plain values. Threads: any. Cost: linear in the records.
// Failure: none (the result types admit a failure text for the workspace
// conversion).
#pragma once

#include "desktop/botaniq/botaniq_records.hpp"
#include "desktop/botaniq/import_common.hpp"

namespace arborix::botaniq {

// Warnings: initialisation, optimiser, objectives, optimiser variables.
SectionResult convert_botaniq_calibration(const BotaniqCalibrationSettings& calibration,
                                          const InputColumnIndex& inputs);

// Warnings: method, perturbation factor, error checking, sources, then per
// target its interval and its normalisation.
SectionResult convert_botaniq_sensitivity(const BotaniqSensitivitySettings& sensitivity,
                                          const InputColumnIndex& inputs);

// Warnings: evaluations, sources, targets.
SectionResult convert_botaniq_uncertainty(const BotaniqUncertaintySettings& uncertainty,
                                          const InputColumnIndex& inputs);

}  // namespace arborix::botaniq
