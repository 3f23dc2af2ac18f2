// The output files of an uncertainty analysis: for every enabled
// "Uncertainty" output with a file path,
// - the summary file at the output's path (its "summaryOutput" flag): one row
//   per evaluation with its number, the sampled source values and, per
//   target, the target's average variance after that evaluation;
// - per target a distribution file "{stem}_{target}.{ext}" in the path's folder
//   (its "targetComponentUncertaintyOutput" flag): one row per point of the
//   target's timeline with minimum, 95th percentile, median, mean, 5th
//   percentile and maximum, in this order.
// Both flags are true in an output that does not name them.
//
// File format as every analysis output file (sensitivity_output.hpp): header
// cells through quote_csv_field, numbers in utils::format_plain, evaluation
// numbers plain integers, a line feed after every line. A value missing from
// a shorter list is an empty cell, never a made-up number; an evaluation's
// source values fill exactly the source columns. A target's display
// name in a file name has "/" and "\" replaced by "_".
//
// Ownership: reads its arguments only; each file is staged whole in a set of
// files that puts them in place together. Threads: the caller's, no lock.
// Cost: every file's rows built in memory and written in one call. Failure:
// the first error text ends the call (outputs_messages.hpp); no file of the
// call is put in place then, every earlier file stays.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/model/model.hpp"
#include "service/files/files.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

// The outputs that get uncertainty files: type exactly "Uncertainty",
// enabled, a non-empty file path; in list order.
std::vector<const workspace::OutputConfig*> select_uncertainty_outputs(
    std::span<const workspace::OutputConfig> outputs);

// The distribution file of a target: the output path's stem, "_", the name
// part and the path's extension, in its folder (the file name rules of
// calibration outputs); without a usable file name there is no default stem:
// the whole path text, "_" and the name part.
std::string uncertainty_target_output_path(std::string_view file_path, std::string_view name_part);

// The paths of the files write_uncertainty_outputs would write, from the
// analysis's settings (every enabled target), in its order: known before the
// analysis runs, so they can be checked first.
std::vector<std::string> uncertainty_output_files(const model::Model& model,
                                                  std::span<const workspace::OutputConfig> outputs,
                                                  const uncertainty::UncertaintyAnalysis& analysis);

// The files of an uncertainty output on the disk now, which its analyses
// own: its own file (the summary) and a distribution file named from its path
// for every component of the model. Only regular files.
std::vector<std::string> uncertainty_output_files_on_disk(std::string_view file_path,
                                                          const model::Model& model);

// Writes the files of every selected output (see the top of this file); the
// model gives the display names. Success at once without a selected output.
// Staged in `file_set`, the run's set of files:
std::expected<void, std::string> write_uncertainty_outputs(const model::Model& model,
                                                           std::span<const workspace::OutputConfig> outputs,
                                                           const uncertainty::UncertaintyAnalysis& analysis,
                                                           files::StagedFileSet& file_set);
// The files of every selected output on the disk that the analysis does not
// write go with the set (remove_unwritten_output_files).
//
// In `staged` when given (the set holding what the run staged before, such
// as its light diagnostics), else in a set of its own; the set is put in
// place when every file is written ("Failed to replace output file '{}': {}"
// when that fails). Answers the earlier files it took away:
std::expected<std::vector<std::string>, std::string> write_uncertainty_outputs(
    const model::Model& model, std::span<const workspace::OutputConfig> outputs,
    const uncertainty::UncertaintyAnalysis& analysis, files::StagedFileSet* staged = nullptr);

}  // namespace arborix::runs
