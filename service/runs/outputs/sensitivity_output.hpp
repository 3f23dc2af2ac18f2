// The output files of a sensitivity analysis: for every enabled "Sensitivity"
// output with a file path, the files of the analysis's method, named from the
// output's path ("{stem}_{part}_{part}.{ext}" in its folder):
// - local analysis: "local_ranking" (ranking flag), "local_identifiability"
//   (identifiability flag) and one "local_{target}" per enabled target with
//   the independent variable and the simulation, absolute and relative
//   column groups its flags ask for;
// - Morris screening: "morris_ranking" (root mean square of the mean and mean*
//   series per source and target), one "morris_effects_{target}" per enabled
//   target (mean, mean*, standard deviation per source, then the interaction
//   of each source pair when interactions were calculated), "morris_samples";
// - extended FAST: one "fast_effects_{target}" per enabled target (first-order
//   and total index per source), "fast_samples".
// Within an output the files follow this order, targets in analysis order.
//
// File format: UTF-8, cells joined by the output's delimiter, every line ended
// by a line feed. Header cells show display names (single-element instance
// arrays without "[0]"); text cells (header cells, the source names of
// ranking rows, the identifiability subset "a, b") go through
// quote_csv_field, so a name holding the delimiter stays one field. Numbers in utils::format_plain (shortest
// round-trip digits, never an exponent, "NaN", "inf", "-inf"); run numbers
// plain integers. A target's display name in a file name has "/" and "\"
// replaced by "_", so a scene object path never leads out of the folder.
//
// Ownership: reads its arguments only; each file is staged whole (header and
// rows in one write) in a set of files that puts them in place together.
// Threads: the caller's (a run thread or the command-line run), no lock.
// Cost: lookups through hash maps built once per output or target; rows built
// in memory. Failure: the first error text ends the call (analysis_output_
// messages.hpp); no file of the call is put in place then, every earlier
// file stays.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/sensitivity_records.hpp"
#include "core/model/model.hpp"
#include "service/files/files.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

// The outputs that get sensitivity files: type exactly "Sensitivity", enabled,
// a non-empty file path; in list order.
std::vector<const workspace::OutputConfig*> select_sensitivity_outputs(
    std::span<const workspace::OutputConfig> outputs);

// The path of one file of an output: the stem of `file_path`, "_", the parts
// joined by "_", and the extension when the path has one, in the path's
// folder (the file name rules of calibration outputs, "output" as the stem of
// a path without a usable file name).
std::string sensitivity_output_file_path(std::string_view file_path, std::span<const std::string> parts);

// "{name} ({unit})", or the name alone for an empty unit text.
std::string header_with_unit(std::string_view name, std::string_view unit);

// A display name as a part of a file name: every "/" and "\" becomes "_".
std::string file_name_part(std::string_view display_name);

// The enabled sources that are model components, once each, in model order.
std::vector<std::string> enabled_sources_in_model_order(const model::Model& model,
                                                        const sensitivity::SensitivityAnalysis& analysis);
// The same sources of kind Parameter, then DerivedVariable, then
// GeometryComponent (model order within each group; other kinds left out).
std::vector<std::string> enabled_sources_by_kind(const model::Model& model,
                                                 const sensitivity::SensitivityAnalysis& analysis);
// The enabled targets that are model components of kind AlgebraicVariable,
// then ImplicitVariable, then DerivedVariable, then the geometry, light and
// scene-light components together; once each, model order within each group.
std::vector<std::string> enabled_targets_by_kind(const model::Model& model,
                                                 const sensitivity::SensitivityAnalysis& analysis);

// The paths of the files write_sensitivity_outputs would write for the
// analysis's settings (its method, flags and enabled targets), in its order;
// known before the analysis runs, so they can be checked first.
std::vector<std::string> sensitivity_output_files(std::span<const workspace::OutputConfig> outputs,
                                                  const model::Model& model,
                                                  const sensitivity::SensitivityAnalysis& analysis);

// The files of a sensitivity output on the disk now, which its analyses own:
// the files of every method named from its path, per target for every
// component of the model (its own file is no sensitivity file). Only regular
// files.
std::vector<std::string> sensitivity_output_files_on_disk(std::string_view file_path,
                                                          const model::Model& model);

// Stages the files of every selected output for the analysis's method (see
// the top of this file) in `file_set`, the run's set of files. Success at
// once without a selected output, and for a local analysis without an
// enabled target.
std::expected<void, std::string> write_sensitivity_outputs(std::span<const workspace::OutputConfig> outputs,
                                                           const model::Model& model,
                                                           const sensitivity::SensitivityAnalysis& analysis,
                                                           files::StagedFileSet& file_set);
// The files of every selected output on the disk that the analysis does not
// write go with the set (remove_unwritten_output_files).
//
// The same in `staged` when given (the set holding what the run staged
// before, such as its light diagnostics), else in a set of its own; the set
// is put in place when every file is written ("Failed to replace output file
// '{}': {}" when that fails). Answers the earlier files it took away.
std::expected<std::vector<std::string>, std::string> write_sensitivity_outputs(
    std::span<const workspace::OutputConfig> outputs, const model::Model& model,
    const sensitivity::SensitivityAnalysis& analysis, files::StagedFileSet* staged = nullptr);

}  // namespace arborix::runs
