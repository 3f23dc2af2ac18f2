// Confidence information of a calibration in three forms: the confidence file
// of a calibration output (summary, covariance and correlation side by side),
// the JSON object of the event that reports it, and the console report (best
// values with their 95% intervals, notes, both matrices).
//
// Numbers: file cells in utils::format_plain_capped; console values in
// utils::format_plain, relative errors with three decimals, matrix cells in
// utils::format_fixed_or_exponent with six; JSON numbers that are not finite
// as null. Text cells of the file go through quote_csv_field.
//
// Ownership: pure functions over the caller's values. Threads: the caller's;
// each console line is one call of the sink. Cost: linear in the size of the
// information. Failure: only the file writer fails (folder, write); missing
// or short parts of the information give empty cells, "row" labels, null or
// the "unavailable" texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/calibration_confidence.hpp"
#include "service/files/files.hpp"
#include "service/record/json_writer.hpp"
#include "service/runs/outputs/output_columns.hpp"
#include "service/runs/driver/run_console.hpp"

namespace arborix::runs {

// Writes the whole confidence file (replacing one that exists): a header of
// 2L + 9 cells ("Optimiser variable", "Best value", "95% CI lower limit",
// "95% CI upper limit", "Relative standard error (%)", "", "covariance", the
// L display names, "", "correlation", the display names), then per summary
// its label ("{name} ({unit})", the plain display name when the unit is
// empty, blank or "-"), its four numbers, and its covariance and correlation
// rows (by position), padded with empty cells. The file is staged in
// `files`, the run's set, and put in place with the run's other files.
// Failures: "Failed to create confidence output directory '{}': {}",
// "Failed to write confidence output '{}': {}".
std::expected<void, std::string> write_confidence_output(files::StagedFileSet& files, const ArrayPrefixes& prefixes,
                                                         std::string_view path,
                                                         char delimiter,
                                                         std::span<const OptimiserVariableRow> summary_rows,
                                                         const analysis::ConfidenceInformation& information);

// "variableNames", "summaries", "correlationMatrix", "covarianceMatrix",
// "warningMessage" (null when none) and "diagnostics" ("methodName",
// "rankDeficient", "notes", "parameterCount", "residualCount" or null).
record::Json confidence_to_json(const analysis::ConfidenceInformation& information);
// One object per summary: "variableName", "bestValue", "ci95Lower",
// "ci95Upper", "relativeStandardErrorPercent" (null when not finite).
record::Json confidence_summaries_to_json(std::span<const analysis::ConfidenceVariableSummary> summaries);

// "  - {name} ({unit}): {value}" followed by the half width of the interval
// and the relative error when the summary gives them, or the "unavailable"
// texts.
void print_confidence_lines(std::string_view name, std::string_view unit, double value,
                            const analysis::ConfidenceVariableSummary* summary,
                            const ConsoleSink& console = print_stdout_line);
// "Confidence notes: {notes joined by " | "}" when the information has a
// method name and at least one note.
void print_confidence_notes(const analysis::ConfidenceInformation& information,
                            const ConsoleSink& console = print_stdout_line);
// Both matrices under the labels of confidence_matrix_labels; nothing when
// both are empty.
void print_confidence_matrices(std::span<const OptimiserVariableRow> summary_rows,
                               const analysis::ConfidenceInformation& information,
                               const ConsoleSink& console = print_stdout_line);
// Per name: "{row name} ({row unit})" of the summary row at its position, or
// the name itself beyond the rows.
std::vector<std::string> confidence_matrix_labels(std::span<const std::string> names,
                                                  std::span<const OptimiserVariableRow> summary_rows);
// "{title}:", a header of the labels right-aligned in c = max(longest label,
// 14) characters, and one line per row (its label left-aligned in the
// longest label's width, "row{i + 1}" beyond the labels, the cells
// right-aligned in c). Nothing without rows.
void print_matrix(std::string_view title, std::span<const std::string> labels,
                  std::span<const std::vector<double>> rows, const ConsoleSink& console = print_stdout_line);

}  // namespace arborix::runs
