/*
 * Lays out an uncertainty analysis as text files: a summary with one row per evaluation and a
 * distribution file per target. The overload taking a set by reference stages the files of each
 * selected output, then goes over the outputs again to deal with earlier files that were not
 * written this time. The overload taking a pointer wraps it and publishes the set once everything
 * is staged. Predicted, written and looked-up distribution paths are all built from display name,
 * file_name_part and uncertainty_target_output_path, and must stay alike for their names to match.
 */
#include "service/runs/outputs/uncertainty_output.hpp"

#include <array>
#include <cstddef>

#include "core/utils/utf8.hpp"
#include "service/runs/outputs/outputs_messages.hpp"
#include "service/runs/outputs/calibration_output.hpp"
#include "service/runs/outputs/output_columns.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/output_row.hpp"
#include "service/runs/outputs/sensitivity_output.hpp"

namespace arborix::runs {

namespace {

using uncertainty::UncertaintyAnalysis;
using uncertainty::UncertaintyTargetSummary;

// Adds exactly one cell whatever the length of `values`, so the cells after it keep their columns.
// With three values, i = 2 gives the last number and i = 3 an empty cell.
void add_value_or_empty(OutputRow& row, std::span<const double> values, std::size_t i) {
    if (i < values.size())
        row.number(values[i]);
    else
        row.empty();
}

// The number of rows comes from source_value_rows alone: a target with fewer average variances
// gets empty cells at the end, and one with more has the surplus left out.
std::expected<void, std::string> write_summary(files::StagedFileSet& file_set, const workspace::OutputConfig& output,
                                               char delimiter,
                                               const ArrayPrefixes& prefixes,
                                               const UncertaintyAnalysis& analysis) {
    // The order here fixes the cell order of the rows below: evaluation, sources, targets. Two
    // sources and one target give four columns, and header.size() hands that width to each row.
    std::vector<std::string> header{"evaluation"};
    for (const std::string& source : analysis.source_names)
        header.push_back(display_component_name(source, prefixes));
    for (const UncertaintyTargetSummary& target : analysis.target_summaries)
        header.push_back("average variance " + display_component_name(target.name, prefixes));
    auto started = start_whole_output_file(file_set, output.file_path, join_quoted_cells(header, delimiter),
                                                kUncCreateSummaryDirectory, kUncWriteSummaryHeader);
    if (!started) return std::unexpected(std::move(started.error()));

    const auto& rows = analysis.source_value_rows;
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
        OutputRow row(delimiter, header.size());
        // The evaluation number is 1-based while the lists are indexed from 0: the row of j = 0
        // shows 1 and takes average_variance[0].
        row.count(j + 1);
        // One cell per source, so the target columns stay under their header
        // cells: empty where the evaluation's list is short; values beyond
        // the sources have no column.
        for (std::size_t s = 0; s < analysis.source_names.size(); ++s) add_value_or_empty(row, rows[j], s);
        for (const UncertaintyTargetSummary& target : analysis.target_summaries)
            add_value_or_empty(row, target.average_variance, j);
        lines.push_back(row.take());
    }
    return started->write(lines);
}

// The target's times decide the number of rows. A statistic list shorter than the times leaves
// empty cells, and entries beyond the last time are not written.
std::expected<void, std::string> write_distribution(files::StagedFileSet& file_set,
                                                    const workspace::OutputConfig& output, char delimiter,
                                                    const ArrayPrefixes& prefixes,
                                                    const UncertaintyTargetSummary& target) {
    const std::string path = uncertainty_target_output_path(
        output.file_path, file_name_part(display_component_name(target.name, prefixes)));
    // The 95th percentile third and the 5th sixth.
    const std::array<std::string, 7> header{"independent", "minimum", "95th",   "50th",
                                            "mean",        "5th",     "maximum"};
    auto started = start_whole_output_file(file_set, path, join_quoted_cells(header, delimiter),
                                                kUncCreateTargetDirectory, kUncWriteTargetHeader);
    if (!started) return std::unexpected(std::move(started.error()));

    // Must keep the order of the header cells after "independent", since the cells are matched by
    // position only. The pointers refer to the target's own lists, so nothing is copied, and the
    // six columns plus the time make the seven header cells.
    const std::array<const std::vector<double>*, 6> columns{&target.minimum,      &target.percentile_95,
                                                            &target.median,       &target.mean,
                                                            &target.percentile_5, &target.maximum};
    std::vector<std::string> lines;
    lines.reserve(target.times.size());
    for (std::size_t i = 0; i < target.times.size(); ++i) {
        OutputRow row(delimiter, header.size());
        row.number(target.times[i]);
        for (const std::vector<double>* column : columns) add_value_or_empty(row, *column, i);
        lines.push_back(row.take());
    }
    return started->write(lines);
}

}  // namespace

// The answered pointers point into the caller's outputs, so they hold only as long as that storage
// is neither moved nor freed.
std::vector<const workspace::OutputConfig*> select_uncertainty_outputs(
    std::span<const workspace::OutputConfig> outputs) {
    std::vector<const workspace::OutputConfig*> selected;
    for (const workspace::OutputConfig& output : outputs)
        if (output.type == "Uncertainty" && output.enabled && !output.file_path.empty())
            selected.push_back(&output);
    return selected;
}

std::string uncertainty_target_output_path(std::string_view file_path, std::string_view name_part) {
    const std::string_view file_name = output_path_file_name(file_path);
    std::string suffix;
    suffix.reserve(name_part.size() + 1);
    suffix += '_';
    suffix += name_part;
    // Text that is not valid UTF-8 is not taken apart into stem and extension; the suffix goes
    // behind the whole path as it is. When no file name is found in "out/", the name part "leaf.k"
    // gives "out/_leaf.k".
    if (file_name.empty() || !utils::is_valid_utf8(file_name)) return std::string(file_path) + suffix;
    return output_path_with_suffix(file_path, suffix);
}

// Goes by the enabled entries of `targets`, while the writer goes by `target_summaries`. The two
// lists of files agree as long as the summaries hold exactly the enabled targets in the same
// order. A path that two outputs share is listed twice.
std::vector<std::string> uncertainty_output_files(const model::Model& model,
                                                  std::span<const workspace::OutputConfig> outputs,
                                                  const UncertaintyAnalysis& analysis) {
    std::vector<std::string> paths;
    const std::vector<const workspace::OutputConfig*> selected = select_uncertainty_outputs(outputs);
    // Without a selected output the model's components need not be searched for array prefixes.
    if (selected.empty()) return paths;
    const ArrayPrefixes prefixes = collect_array_component_prefixes(model);
    for (const workspace::OutputConfig* output : selected) {
        if (output->uncertainty_settings.summary_output) paths.push_back(output->file_path);
        if (output->uncertainty_settings.target_component_uncertainty_output)
            for (const uncertainty::UncertaintyTarget& target : analysis.targets)
                if (target.enabled)
                    paths.push_back(uncertainty_target_output_path(
                        output->file_path, file_name_part(display_component_name(target.name, prefixes))));
    }
    return paths;
}

// Returns at the first failure with the files staged so far still in `file_set`, so after an error
// the caller must not publish that set.
std::expected<void, std::string> write_uncertainty_outputs(const model::Model& model,
                                                           std::span<const workspace::OutputConfig> outputs,
                                                           const UncertaintyAnalysis& analysis,
                                                           files::StagedFileSet& file_set) {
    const ArrayPrefixes prefixes = collect_array_component_prefixes(model);
    for (const workspace::OutputConfig* output : select_uncertainty_outputs(outputs)) {
        const char delimiter = delimiter_from_name(output->format_settings.delimiter);
        if (output->uncertainty_settings.summary_output)
            if (auto written = write_summary(file_set, *output, delimiter, prefixes, analysis); !written)
                return written;
        if (output->uncertainty_settings.target_component_uncertainty_output)
            for (const UncertaintyTargetSummary& target : analysis.target_summaries)
                if (auto written = write_distribution(file_set, *output, delimiter, prefixes, target); !written)
                    return written;
    }
    // A pass of its own, after every output has staged its files: done inside the loop above, it
    // would compare the files on disk with a set that still lacks those of later outputs.
    for (const workspace::OutputConfig* output : select_uncertainty_outputs(outputs))
        remove_unwritten_output_files(file_set, *output,
                                      uncertainty_output_files_on_disk(output->file_path, model), outputs);
    return {};
}

// Candidates come from all the model's components and not from the analysis's targets, so the file
// of a target that was since disabled or taken out of the analysis is still found.
// existing_output_files then cuts the candidates down to what is on disk.
std::vector<std::string> uncertainty_output_files_on_disk(std::string_view file_path,
                                                          const model::Model& model) {
    std::vector<std::string> paths{std::string(file_path)};
    const ArrayPrefixes prefixes = collect_array_component_prefixes(model);
    for (const auto& component : model.components())
        paths.push_back(uncertainty_target_output_path(
            file_path, file_name_part(display_component_name(component->name(), prefixes))));
    return existing_output_files(std::move(paths));
}

std::expected<std::vector<std::string>, std::string> write_uncertainty_outputs(
    const model::Model& model, std::span<const workspace::OutputConfig> outputs,
    const UncertaintyAnalysis& analysis, files::StagedFileSet* staged) {
    // Declared even when the caller passes a set, because the reference below needs an object that
    // lives until the end of the call.
    files::StagedFileSet own;
    files::StagedFileSet& file_set = staged != nullptr ? *staged : own;
    // `file_set` is an object and not a pointer, so this picks the overload taking a reference and
    // does not call itself. An error leaves before publish, so none of the targets is replaced.
    if (auto written = write_uncertainty_outputs(model, outputs, analysis, file_set); !written)
        return std::unexpected(std::move(written.error()));
    // Publishes the whole set, including whatever the caller had staged in it before this call.
    auto published = file_set.publish();
    if (!published) return std::unexpected(publish_failure_message(published.error()));
    return std::move(*published);
}

}  // namespace arborix::runs
