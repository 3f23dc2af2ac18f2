/*
 * Turns the results of one sensitivity analysis into delimited text files for the selected output
 * configurations. A call picks the usable outputs, builds one Names object holding the display
 * names and the source and target orders, and passes both to the writer for the analysis's method:
 * local, Morris or extended FAST. The writers look results up by name, stop at the first error,
 * and stage header and rows in a shared StagedFileSet. Leftover files are handled only once
 * staging succeeds, and publishing comes last. Path building is shared by writing, listing and the
 * search on disk, so these must change together.
 */
#include "service/runs/outputs/sensitivity_output.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/measurement_unit/measurement_unit.hpp"
#include "service/runs/outputs/outputs_messages.hpp"
#include "service/runs/outputs/calibration_output.hpp"
#include "service/runs/outputs/output_columns.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/output_row.hpp"

namespace arborix::runs {

namespace {

using model::ComponentKind;
using sensitivity::SensitivityAnalysis;

// Name -> position; a name listed twice keeps its last position.
using Positions = std::unordered_map<std::string_view, std::size_t>;

// The keys are views into the strings of `names`, so the result must not outlive that span's
// strings. For the names a, b, a the map holds a at 2 and b at 1, because insert_or_assign
// overwrites the earlier position.
Positions last_positions(std::span<const std::string> names) {
    Positions positions;
    positions.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) positions.insert_or_assign(names[i], i);
    return positions;
}

template <class... Args>
std::string message(std::string_view text, Args&&... args) {
    // The text is chosen at run time, so fmt cannot check it while compiling. A placeholder
    // without a matching argument makes fmt throw a format_error here, so a message and its call
    // sites must agree on the number and order of arguments.
    return fmt::format(fmt::runtime(text), std::forward<Args>(args)...);
}

// What every file of one selected output shares.
struct OutputFile {
    // A reference to the caller's configuration, not a copy; the configuration has to live as long
    // as this object, which the writers create afresh for each output in their loops.
    const workspace::OutputConfig& output;
    char delimiter;
    // The output's file path as messages show it.
    std::string shown;
};

// The names and lookups of one call, built once from the model and the analysis.
struct Names {
    // Needed to turn component names into display names. Lookups in the model and the results use
    // the raw names, while headers, row labels and file names use the display form.
    ArrayPrefixes prefixes;
    // Sets the column order of the sample files and the per-target files. It holds enabled sources
    // of any kind, so it can be longer than sources_by_kind.
    std::vector<std::string> sources_in_model_order;
    // Sets the row order of the ranking files. Sources whose kind has no rank in source_group are
    // left out.
    std::vector<std::string> sources_by_kind;
    // Sets the target order of the ranking files. Names that are not in the model, or whose kind
    // has no rank in target_group, are left out, which is not so for enabled_targets.
    std::vector<std::string> targets_by_kind;
    // The positions of the enabled targets in the analysis's target list.
    std::vector<std::size_t> enabled_targets;
    // Null when the model has no time axis. The per-target writers dereference it without a check,
    // so their callers test it first.
    const model::IndependentVariable* independent = nullptr;
    // Where the files are staged until the run puts them in place.
    files::StagedFileSet* files = nullptr;

    // For text that people read and for file names only; a display name must not be used as a key
    // into the results.
    std::string shown(std::string_view name) const { return display_component_name(name, prefixes); }
};

// Creates the file's folders and takes its header line; the file is staged
// whole with its rows (WholeOutputFile::write) in the call's set of files, so
// an earlier file stays until every file of the run is complete.
std::expected<WholeOutputFile, std::string> start_file(const Names& names, const std::string& path,
                                                       std::span<const std::string> header, char delimiter,
                                                       std::string_view directory_message,
                                                       std::string_view header_message) {
    // Dereferences the staged file set, so names.files must be set before any writer runs.
    // build_names leaves it null, and write_sensitivity_outputs fills it in.
    return start_whole_output_file(*names.files, path, join_quoted_cells(header, delimiter), directory_message,
                                   header_message);
}

std::string unit_text(const model::Component& component) { return component.unit().to_string(); }

// The positions of the enabled names of `entries` that are model components,
// each once, ascending (model order).
template <class Entry>
std::vector<std::size_t> enabled_component_positions(const model::Model& model,
                                                     std::span<const Entry> entries) {
    // Collects positions first and sorts them afterwards, because the entries come in the
    // analysis's own order. Entries at model positions 5, 2 and 5 again give 2, 5.
    std::vector<std::size_t> positions;
    std::unordered_set<std::size_t> seen;
    for (const Entry& entry : entries) {
        if (!entry.enabled) continue;
        // A name the model does not know is skipped here without an error. Writers that work from
        // the analysis's own target list report such a name themselves.
        const auto index = model.component_index(entry.name);
        // The second member of the insert result is true only for a position not seen before,
        // which is what keeps a component listed twice from getting two columns or rows.
        if (index && seen.insert(*index).second) positions.push_back(*index);
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

// The names at the positions, grouped by the rank `group` gives each kind
// (none: left out), model order within each group.
template <std::size_t Groups, class Group>
std::vector<std::string> grouped_names(const model::Model& model, std::span<const std::size_t> positions,
                                       Group group) {
    // The rank indexes this array unchecked, so Groups must be greater than the largest rank the
    // callback returns: 3 for source_group with ranks 0 to 2, and 4 for target_group with ranks 0
    // to 3.
    std::array<std::vector<std::string>, Groups> groups;
    for (const std::size_t position : positions) {
        const model::Component* component = model.component_at(position);
        if (const std::optional<std::size_t> rank = group(component->kind()))
            groups[*rank].push_back(component->name());
    }
    // Joining the groups in rank order keeps the model order inside each one. With a derived
    // variable at position 1 and parameters at 4 and 6, source_group gives the order 4, 6, 1.
    std::vector<std::string> names;
    for (auto& members : groups)
        for (auto& name : members) names.push_back(std::move(name));
    return names;
}

// Ranks decide the row blocks of the ranking files: parameters, then derived variables, then
// geometry components. A kind without a rank gets no ranking row, though an enabled source of that
// kind still has its columns in the other files. A new rank needs a larger group count in
// enabled_sources_by_kind.
std::optional<std::size_t> source_group(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::Parameter:
            return 0;
        case ComponentKind::DerivedVariable:
            return 1;
        case ComponentKind::GeometryComponent:
            return 2;
        default:
            return std::nullopt;
    }
}

// Ranks decide the column blocks of the ranking files. Geometry, light and scene light components
// share rank 3, so they stay mixed in model order instead of forming blocks of their own. A new
// rank needs a larger group count in enabled_targets_by_kind.
std::optional<std::size_t> target_group(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::AlgebraicVariable:
            return 0;
        case ComponentKind::ImplicitVariable:
            return 1;
        case ComponentKind::DerivedVariable:
            return 2;
        case ComponentKind::GeometryComponent:
        case ComponentKind::LightComponent:
        case ComponentKind::SceneLightComponent:
            return 3;
        default:
            return std::nullopt;
    }
}

// Leaves `files` null, which is enough for listing paths. Code that goes on to write has to set it
// before the first start_file call.
Names build_names(const model::Model& model, const SensitivityAnalysis& analysis) {
    Names names;
    names.prefixes = collect_array_component_prefixes(model);
    names.sources_in_model_order = enabled_sources_in_model_order(model, analysis);
    names.sources_by_kind = enabled_sources_by_kind(model, analysis);
    names.targets_by_kind = enabled_targets_by_kind(model, analysis);
    // Keeps positions in the analysis's list instead of names, since local_target_results is
    // indexed by the same position. Closing the gaps left by disabled targets would pair targets
    // with the wrong results: with only targets 0 and 2 enabled, this holds 0 and 2.
    for (std::size_t i = 0; i < analysis.targets.size(); ++i)
        if (analysis.targets[i].enabled) names.enabled_targets.push_back(i);
    names.independent = model.time_axis();
    return names;
}

// Builds the path from method, optional kind and target. The target goes through its display name
// and then file_name_part, so separators in a name cannot turn into folders. Local analysis passes
// an empty kind, so its suffix has two parts, as in _local_T, while Morris effects give
// _morris_effects_T.
std::string target_file_path(const OutputFile& file, const Names& names, std::string_view method,
                             std::string_view kind, std::string_view target) {
    std::vector<std::string> parts{std::string(method)};
    if (!kind.empty()) parts.emplace_back(kind);
    parts.push_back(file_name_part(names.shown(target)));
    return sensitivity_output_file_path(file.output.file_path, parts);
}

// Path of a file that exists once per output and method, whatever the targets; "local" and
// "ranking" give the suffix _local_ranking.
std::string fixed_file_path(const OutputFile& file, std::string_view method, std::string_view kind) {
    const std::array<std::string, 2> parts{std::string(method), std::string(kind)};
    return sensitivity_output_file_path(file.output.file_path, parts);
}

// --- local analysis ---------------------------------------------------------------

std::expected<void, std::string> write_local_ranking(const OutputFile& file, const Names& names,
                                                     const SensitivityAnalysis& analysis) {
    // Rows of the matrix stand for "All" and the targets, columns for the sources. The file is the
    // transpose: one line per source, with the overall value first and then one cell per target.
    const auto& matrix = analysis.local_ranking;
    if (matrix.size() != analysis.local_row_names.size())
        return std::unexpected(std::string(kSensRankingRowCountMismatch));
    // Checks each row by itself, since the matrix is a vector of vectors and its rows could differ
    // in length. After this, a position found among the row or source names is also valid in the
    // matrix.
    for (const auto& row : matrix)
        if (row.size() != analysis.local_source_names.size())
            return std::unexpected(std::string(kSensRankingColumnMismatch));

    const std::string path = fixed_file_path(file, "local", "ranking");
    // The first header cell stays empty because the column below it holds the source names.
    std::vector<std::string> header{std::string(), "All"};
    for (const std::string& target : names.targets_by_kind) header.push_back(names.shown(target));
    auto started = start_file(names, path, header, file.delimiter, kSensCreateRankingDirectory, kSensWriteRankingHeader);
    if (!started) return std::unexpected(std::move(started.error()));

    // The positions come from the analysis's own name lists, whose order need not match the
    // display order used for the rows and columns of the file. A source at column 2 and a target
    // at row 3 are read from matrix[3][2].
    const Positions columns = last_positions(analysis.local_source_names);
    const Positions rows = last_positions(analysis.local_row_names);
    // A value of the checked matrix; none out of range.
    const auto value = [&](std::size_t row, std::size_t column) -> std::optional<double> {
        if (row >= matrix.size() || column >= matrix[row].size()) return std::nullopt;
        return matrix[row][column];
    };
    std::vector<std::string> lines;
    lines.reserve(names.sources_by_kind.size());
    for (const std::string& source : names.sources_by_kind) {
        const auto column = columns.find(source);
        if (column == columns.end())
            return std::unexpected(message(kSensRankingMissingSource, source, file.shown));
        // The overall value comes from the row named "All". It is looked up inside the loop, so
        // its absence is an error only when there is a source to write.
        const auto all = rows.find("All");
        if (all == rows.end()) return std::unexpected(message(kSensRankingMissingAll, file.shown));
        const auto overall = value(all->second, column->second);
        if (!overall) return std::unexpected(message(kSensRankingMissingAllValue, source, file.shown));
        OutputRow line(file.delimiter, header.size());
        line.text(quote_csv_field(names.shown(source), file.delimiter));
        line.number(*overall);
        // Uses the same list in the same order as the header loop, which is what puts each number
        // under its target's name.
        for (const std::string& target : names.targets_by_kind) {
            const auto row = rows.find(target);
            if (row == rows.end())
                return std::unexpected(message(kSensRankingMissingTarget, target, file.shown));
            const auto cell = value(row->second, column->second);
            if (!cell) return std::unexpected(message(kSensRankingMissingValue, source, target, file.shown));
            line.number(*cell);
        }
        lines.push_back(line.take());
    }
    return started->write(lines);
}

std::expected<void, std::string> write_local_identifiability(const OutputFile& file, const Names& names,
                                                             const SensitivityAnalysis& analysis) {
    // Subsets, collinearity indices and sensitivity indices are parallel lists. Their sizes are
    // compared first because the row loop reads all three with one index.
    const std::size_t count = analysis.identifiability_subsets.size();
    if (analysis.collinearity_indices.size() != count || analysis.subset_sensitivity_indices.size() != count)
        return std::unexpected(std::string(kSensIdentifiabilityMismatch));

    const std::string path = fixed_file_path(file, "local", "identifiability");
    const std::array<std::string, 3> header{"Collinearity Index", "Sensitivity Index", "Subset"};
    auto started = start_file(names, path, header, file.delimiter, kSensCreateIdentifiabilityDirectory,
                                  kSensWriteIdentifiabilityHeader);
    if (!started) return std::unexpected(std::move(started.error()));

    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<std::string> shown =
            strip_array_index_zero(sensitivity::subset_source_names(analysis, i), names.prefixes);
        // The subset's names are joined into a single cell, so the subset {a, b, c} becomes "a, b,
        // c". The text brings commas of its own, hence the quoting for the file's delimiter when
        // it is added to the line.
        std::string subset;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            if (k > 0) subset += ", ";
            subset += shown[k];
        }
        OutputRow line(file.delimiter, header.size());
        line.number(analysis.collinearity_indices[i]);
        line.number(analysis.subset_sensitivity_indices[i]);
        line.text(quote_csv_field(subset, file.delimiter));
        lines.push_back(line.take());
    }
    return started->write(lines);
}

// The series of each source in model order from one map of a target's local
// results, checked to hold n values; the error names the series kind.
struct SeriesTexts {
    // Message for a source that has no entry in the map; it is formatted with source, target and
    // file.
    std::string_view missing;
    // Message for a series of the wrong length; it is formatted with source, target, file,
    // expected length and actual length, in that order.
    std::string_view length;
};

// Returns pointers into `map`, in the order of sources_in_model_order, so entry s of two results
// belongs to the same source. The pointers hold only while the analysis stays unchanged. The first
// missing or wrongly sized series ends the check with an error.
std::expected<std::vector<const std::vector<double>*>, std::string> checked_series(
    const sensitivity::SeriesBySource& map, const Names& names, std::string_view target, std::size_t n,
    const OutputFile& file, SeriesTexts texts) {
    std::vector<const std::vector<double>*> series;
    series.reserve(names.sources_in_model_order.size());
    for (const std::string& source : names.sources_in_model_order) {
        const auto found = map.find(source);
        if (found == map.end()) return std::unexpected(message(texts.missing, source, target, file.shown));
        if (found->second.size() != n)
            return std::unexpected(
                message(texts.length, source, target, file.shown, n, found->second.size()));
        series.push_back(&found->second);
    }
    return series;
}

// The source units of a local analysis, by source name.
using SourceUnits = std::unordered_map<std::string_view, const measurement_unit::MeasurementUnit*>;

// Writes one target's time series, a line per time point. It checks and collects the series before
// the header is started, then builds header and rows under the same flags. The caller must have
// made sure that names.independent is not null and that source_units covers the sources.
std::expected<void, std::string> write_local_target(const OutputFile& file, const Names& names,
                                                    const model::Model& model,
                                                    const SensitivityAnalysis& analysis,
                                                    const SourceUnits& source_units, std::size_t position) {
    const workspace::OutputLocalAnalysisSettings& flags = file.output.local_analysis_settings;
    const std::string& target = analysis.targets[position].name;
    // enabled_targets is not filtered by the model, so a target that the model lacks is found
    // here.
    const model::Component* component = model.get_component(target);
    if (component == nullptr) return std::unexpected(message(kSensTargetNotInModel, target, file.shown));
    // Stands in for a target whose position lies past the stored results. Being a named object, it
    // lets the conditional below bind a reference to either side; a temporary on one side would
    // force a copy of the whole stored result.
    static const sensitivity::LocalTargetResult no_results;
    const sensitivity::LocalTargetResult& results = position < analysis.local_target_results.size()
                                                        ? analysis.local_target_results[position]
                                                        : no_results;
    // The number of time points sets the length that the other series have to match.
    const std::size_t n = results.times.size();

    // A vector stays empty when its flag is off, and the row loop relies on this to add no cells
    // for it.
    std::vector<const std::vector<double>*> forward, backward, absolute, relative;
    if (flags.simulations_enabled) {
        if (results.reference_values.size() != n)
            return std::unexpected(message(kSensReferenceLengthMismatch, target, file.shown, n,
                                           results.reference_values.size()));
        auto checked = checked_series(results.forward_values, names, target, n, file,
                                      {kSensMissingForward, kSensForwardLength});
        if (!checked) return std::unexpected(std::move(checked.error()));
        forward = std::move(*checked);
        // The same variable is reused after its list was moved out; the assignment replaces the
        // whole expected value, so nothing of the forward list remains in it.
        checked = checked_series(results.backward_values, names, target, n, file,
                                 {kSensMissingBackward, kSensBackwardLength});
        if (!checked) return std::unexpected(std::move(checked.error()));
        backward = std::move(*checked);
    }
    if (flags.absolute_enabled) {
        auto checked = checked_series(results.absolute_sensitivities, names, target, n, file,
                                      {kSensMissingAbsolute, kSensAbsoluteLength});
        if (!checked) return std::unexpected(std::move(checked.error()));
        absolute = std::move(*checked);
    }
    if (flags.relative_enabled) {
        auto checked = checked_series(results.relative_sensitivities, names, target, n, file,
                                      {kSensMissingRelative, kSensRelativeLength});
        if (!checked) return std::unexpected(std::move(checked.error()));
        relative = std::move(*checked);
    }

    const std::string shown_target = names.shown(target);
    const std::string path = target_file_path(file, names, "local", "", target);
    const std::string target_unit = unit_text(*component);
    // With 2 sources and all three flags on, the header has 10 cells: the independent variable,
    // the reference, 4 for forward and backward, 2 absolute and 2 relative. The row loop below
    // must add its cells in exactly this order.
    std::vector<std::string> header{
        header_with_unit(names.independent->name(), unit_text(*names.independent))};
    if (flags.simulations_enabled) {
        header.push_back(header_with_unit("reference", target_unit));
        for (const std::string& source : names.sources_in_model_order) {
            const std::string shown = names.shown(source);
            header.push_back(header_with_unit("forward " + shown, target_unit));
            header.push_back(header_with_unit("backward " + shown, target_unit));
        }
    }
    if (flags.absolute_enabled) {
        for (const std::string& source : names.sources_in_model_order) {
            const auto unit = source_units.find(source);
            if (unit == source_units.end())
                return std::unexpected(message(kSensMissingSourceUnit, source, file.shown));
            // The derivative of target by source carries the target's unit divided by the
            // source's. It is normalized before it becomes text, and if that text is empty,
            // header_with_unit leaves out the parentheses.
            measurement_unit::MeasurementUnit divided =
                measurement_unit::MeasurementUnit::divide(component->unit(), *unit->second);
            divided.normalize();
            header.push_back(header_with_unit(fmt::format("d({})/d({})", shown_target, names.shown(source)),
                                              divided.to_string()));
        }
    }
    if (flags.relative_enabled) {
        for (const std::string& source : names.sources_in_model_order) {
            const std::string shown = names.shown(source);
            // The numbered placeholders reuse both names: target T and source S give
            // d(T)/d(S)*(S/T). No unit is added, because the factor S/T cancels that of the
            // derivative.
            header.push_back(fmt::format("d({0})/d({1})*({1}/{0})", shown_target, shown));
        }
    }
    auto started = start_file(names, path, header, file.delimiter, kSensCreateTargetDirectory, kSensWriteTargetHeader);
    if (!started) return std::unexpected(std::move(started.error()));

    // Every series was checked to hold n values, so no cell is missing below.
    std::vector<std::string> lines;
    lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        OutputRow line(file.delimiter, header.size());
        line.number(results.times[i]);
        if (flags.simulations_enabled) {
            line.number(results.reference_values[i]);
            // Forward and backward alternate for each source, as in the header. Indexing both
            // lists with s works because checked_series fills them in the same source order.
            for (std::size_t s = 0; s < forward.size(); ++s) {
                line.number((*forward[s])[i]);
                line.number((*backward[s])[i]);
            }
        }
        // These loops need no flag test, since a disabled kind left its list empty.
        for (const auto* series : absolute) line.number((*series)[i]);
        for (const auto* series : relative) line.number((*series)[i]);
        lines.push_back(line.take());
    }
    return started->write(lines);
}

// Writes, for each selected output, the ranking and identifiability files if enabled and then a
// file for each enabled target. The three settings inside write_local_target choose columns only;
// with all of them off, the target's file still gets its time column.
std::expected<void, std::string> write_local_outputs(std::span<const workspace::OutputConfig* const> selected,
                                                     const Names& names, const model::Model& model,
                                                     const SensitivityAnalysis& analysis) {
    // Without enabled targets nothing is written, not even ranking or identifiability.
    // sensitivity_output_files makes the same choice and must keep doing so.
    if (names.enabled_targets.empty()) return {};
    // Tested once up front, because each output writes target files whose first column is the
    // independent variable.
    if (names.independent == nullptr) return std::unexpected(std::string(kSensNoIndependentVariable));
    // Built once for all outputs and targets. Its keys view the strings in `names` and its values
    // point into the model's components, so both must stay unchanged while the map is in use.
    SourceUnits source_units;
    for (const std::string& source : names.sources_in_model_order) {
        const model::Component* component = model.get_component(source);
        if (component == nullptr) return std::unexpected(message(kSensSourceNotInModel, source));
        source_units.emplace(source, &component->unit());
    }
    for (const workspace::OutputConfig* output : selected) {
        const OutputFile file{*output, delimiter_from_name(output->format_settings.delimiter),
                              display_path(output->file_path)};
        if (output->local_analysis_settings.ranking_enabled)
            if (auto written = write_local_ranking(file, names, analysis); !written) return written;
        if (output->local_analysis_settings.identifiability_enabled)
            if (auto written = write_local_identifiability(file, names, analysis); !written) return written;
        for (const std::size_t position : names.enabled_targets)
            if (auto written = write_local_target(file, names, model, analysis, source_units, position);
                !written)
                return written;
    }
    return {};
}

// --- samples of Morris screening and extended FAST ---------------------------------

struct SamplesTexts {
    // The three texts that differ between Morris and FAST samples: the folder error, the header
    // error, and the error for a sample of the wrong size.
    std::string_view directory;
    std::string_view header;
    std::string_view mismatch;
};

// Shared by Morris and FAST. It writes one line per run with the run's number and the sampled
// value of each enabled source, rearranged from the order of `sampled_names` into model order.
std::expected<void, std::string> write_samples(const OutputFile& file, const Names& names,
                                               const model::Model& model, std::string_view method,
                                               std::span<const std::string> sampled_names,
                                               std::span<const std::vector<double>> samples,
                                               SamplesTexts texts) {
    const std::string path = fixed_file_path(file, method, "samples");
    std::vector<std::string> header{"Run"};
    header.reserve(names.sources_in_model_order.size() + 1);
    for (const std::string& source : names.sources_in_model_order) {
        const model::Component* component = model.get_component(source);
        if (component == nullptr)
            return std::unexpected(message(kSamplesSourceNotInModel, source, file.shown));
        header.push_back(header_with_unit(names.shown(source), unit_text(*component)));
    }
    auto started = start_file(names, path, header, file.delimiter, texts.directory, texts.header);
    if (!started) return std::unexpected(std::move(started.error()));

    // Samples list their values in the order of `sampled_names`. With sampled names b, a and model
    // order a, b, the columns become 1, 0, so each line reads sample[1] and then sample[0].
    const Positions positions = last_positions(sampled_names);
    // Each source's column among the sampled names; none when it was not sampled.
    std::vector<std::optional<std::size_t>> columns;
    columns.reserve(names.sources_in_model_order.size());
    for (const std::string& source : names.sources_in_model_order) {
        const auto found = positions.find(source);
        columns.push_back(found == positions.end() ? std::nullopt : std::optional(found->second));
    }
    std::vector<std::string> lines;
    lines.reserve(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const std::vector<double>& sample = samples[k];
        // Makes the reads below valid: the column positions are all less than
        // sampled_names.size(), so a sample of that size contains them. The message counts runs
        // from 1, like the file's "Run" column.
        if (sample.size() != sampled_names.size())
            return std::unexpected(
                message(texts.mismatch, sampled_names.size(), sample.size(), k + 1, file.shown));
        OutputRow line(file.delimiter, header.size());
        line.count(k + 1);
        for (std::size_t s = 0; s < columns.size(); ++s) {
            // A source that was not sampled is reported while the first line is being built, after
            // that sample's size has been checked.
            if (!columns[s])
                return std::unexpected(
                    message(kSamplesMissingSource, names.sources_in_model_order[s], file.shown));
            line.number(sample[*columns[s]]);
        }
        lines.push_back(line.take());
    }
    return started->write(lines);
}

// --- Morris screening ---------------------------------------------------------------

using MorrisResults = std::unordered_map<std::string_view, const sensitivity::MorrisTargetResult*>;

// Root mean square of a series: the root of the sum of squares (in series
// order) over the root of n; 0 for an empty series and a sum that is not finite.
double root_mean_square(std::span<const double> values) {
    if (values.empty()) return 0.0;
    // For the values 3 and 4 the sum is 25 and the result 5 / sqrt(2), about 3.54. One NaN or
    // infinite value, or squares that overflow, makes the sum not finite and the whole result 0.
    double sum = 0.0;
    for (const double v : values) sum += v * v;
    if (!std::isfinite(sum)) return 0.0;
    return std::sqrt(sum) / std::sqrt(static_cast<double>(values.size()));
}

// Puts two tables side by side, one from mu and one from mu_star, with a row per source and a
// column per target. Each cell condenses a whole series into its root mean square, so the series
// lengths are not compared here, unlike in write_morris_effects.
std::expected<void, std::string> write_morris_ranking(const OutputFile& file, const Names& names,
                                                      const MorrisResults& results) {
    const std::string path = fixed_file_path(file, "morris", "ranking");
    std::vector<std::string> header{"mean"};
    for (const std::string& target : names.targets_by_kind) header.push_back(names.shown(target));
    // The empty cell separates the two tables, and "mean*" heads the second one's source names.
    // For 2 targets the header has 7 cells: 1 + 2, the gap, then 1 + 2 again.
    header.emplace_back();
    header.emplace_back("mean*");
    for (const std::string& target : names.targets_by_kind) header.push_back(names.shown(target));
    auto started = start_file(names, path, header, file.delimiter, kMorrisCreateRankingDirectory,
                                  kMorrisWriteRankingHeader);
    if (!started) return std::unexpected(std::move(started.error()));

    std::vector<std::string> lines;
    lines.reserve(names.sources_by_kind.size());
    // Reused for each source. The inner loop either fills all of its entries or returns with an
    // error, so no pointer of the previous source is left when the line is built.
    std::vector<const sensitivity::MorrisEffectSeries*> effects(names.targets_by_kind.size());
    for (const std::string& source : names.sources_by_kind) {
        for (std::size_t t = 0; t < names.targets_by_kind.size(); ++t) {
            const std::string& target = names.targets_by_kind[t];
            const auto result = results.find(target);
            if (result == results.end())
                return std::unexpected(message(kMorrisRankingMissingTarget, target, file.shown));
            const auto found = result->second->effects.find(source);
            if (found == result->second->effects.end())
                return std::unexpected(message(kMorrisRankingMissingSource, source, target, file.shown));
            effects[t] = &found->second;
        }
        const std::string shown = quote_csv_field(names.shown(source), file.delimiter);
        OutputRow line(file.delimiter, header.size());
        // The source name appears twice on the line, once at the start of each table, so that both
        // can be read on their own. Quoting is done once for both.
        line.text(shown);
        for (const auto* series : effects) line.number(root_mean_square(series->mu));
        line.empty();
        line.text(shown);
        for (const auto* series : effects) line.number(root_mean_square(series->mu_star));
        lines.push_back(line.take());
    }
    return started->write(lines);
}

// The interaction series of one target by its two source names, stored under
// both orders (the first record of a pair wins).
using Interactions = std::unordered_map<std::string, const sensitivity::MorrisInteractionSeries*>;

// Joins two names into one map key. The zero character between them keeps pairs apart that would
// otherwise run together: "ab" with "c" and "a" with "bc" would both give "abc". The order of the
// names matters, which is why callers store both orders.
std::string pair_key(std::string_view a, std::string_view b) {
    std::string key;
    key.reserve(a.size() + b.size() + 1);
    key += a;
    key += '\0';
    key += b;
    return key;
}

// Writes one target's Morris series over time: three columns per source and, if calculated, one
// per pair of sources. The caller must have checked that names.independent is not null. A missing
// series or one of another length than the times is an error.
std::expected<void, std::string> write_morris_effects(const OutputFile& file, const Names& names,
                                                      const SensitivityAnalysis& analysis,
                                                      const MorrisResults& results, std::size_t position) {
    const std::string& target = analysis.targets[position].name;
    const auto result = results.find(target);
    if (result == results.end()) return std::unexpected(message(kMorrisMissingTarget, target, file.shown));
    const sensitivity::MorrisTargetResult& data = *result->second;
    const std::vector<std::string>& sources = names.sources_in_model_order;

    const std::string path = target_file_path(file, names, "morris", "effects", target);
    std::vector<std::string> header{
        header_with_unit(names.independent->name(), unit_text(*names.independent))};
    for (const std::string& source : sources) {
        const std::string shown = names.shown(source);
        header.push_back(shown + " mean");
        header.push_back(shown + " mean*");
        header.push_back(shown + " std. dev.");
    }
    // Every pair (A, B) of sources in model order, A before B, when the
    // analysis calculated interactions.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    if (analysis.morris_interactions)
        for (std::size_t a = 0; a < sources.size(); ++a)
            for (std::size_t b = a + 1; b < sources.size(); ++b) {
                pairs.emplace_back(a, b);
                header.push_back(names.shown(sources[a]) + " - " + names.shown(sources[b]) + " interaction");
            }
    auto started = start_file(names, path, header, file.delimiter, kMorrisCreateEffectsDirectory,
                                  kMorrisWriteEffectsHeader);
    if (!started) return std::unexpected(std::move(started.error()));

    const std::size_t n = data.times.size();
    std::vector<const sensitivity::MorrisEffectSeries*> effects;
    effects.reserve(sources.size());
    for (const std::string& source : sources) {
        const auto found = data.effects.find(source);
        if (found == data.effects.end())
            return std::unexpected(message(kMorrisMissingSource, source, target, file.shown));
        const sensitivity::MorrisEffectSeries& series = found->second;
        // The row loop indexes the three series with the time index and does no checks of its own,
        // so each must hold exactly n values.
        if (series.mu.size() != n || series.mu_star.size() != n || series.sigma.size() != n)
            return std::unexpected(message(kMorrisEffectsLength, source, target, file.shown));
        effects.push_back(&series);
    }
    std::vector<const std::vector<double>*> interactions;
    // `pairs` is empty when interactions were not calculated or there are fewer than two sources;
    // the lookup is then skipped and the rows get no interaction cells.
    if (!pairs.empty()) {
        Interactions by_pair;
        // Each record can add two keys, one for each order of its names.
        by_pair.reserve(2 * data.interactions.size());
        for (const sensitivity::MorrisInteractionSeries& record : data.interactions) {
            // A record may name its sources in either order, while the pairs follow model order.
            // Storing both keys lets one lookup find it. try_emplace leaves an existing key alone,
            // so a later record of the same pair is ignored.
            by_pair.try_emplace(pair_key(record.source_a, record.source_b), &record);
            by_pair.try_emplace(pair_key(record.source_b, record.source_a), &record);
        }
        interactions.reserve(pairs.size());
        for (const auto& [a, b] : pairs) {
            const auto found = by_pair.find(pair_key(sources[a], sources[b]));
            if (found == by_pair.end())
                return std::unexpected(
                    message(kMorrisMissingInteraction, sources[a], sources[b], target, file.shown));
            if (found->second->values.size() != n)
                return std::unexpected(
                    message(kMorrisInteractionLength, sources[a], sources[b], target, file.shown));
            interactions.push_back(&found->second->values);
        }
    }

    std::vector<std::string> lines;
    lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        OutputRow line(file.delimiter, header.size());
        line.number(data.times[i]);
        // The order mu, mu_star, sigma has to match the header's mean, mean* and std. dev. for
        // each source.
        for (const auto* series : effects) {
            line.number(series->mu[i]);
            line.number(series->mu_star[i]);
            line.number(series->sigma[i]);
        }
        for (const auto* series : interactions) line.number((*series)[i]);
        lines.push_back(line.take());
    }
    return started->write(lines);
}

// Indexes the results by target once, then writes the ranking, effects and samples of each
// selected output as its settings ask. The first error ends the call, so later files and outputs
// are not staged.
std::expected<void, std::string> write_morris_outputs(
    std::span<const workspace::OutputConfig* const> selected, const Names& names, const model::Model& model,
    const SensitivityAnalysis& analysis) {
    // Holds pointers into analysis.morris_results, which must not change while the map is used. If
    // a target has two results, the later one is kept.
    MorrisResults results;
    results.reserve(analysis.morris_results.size());
    for (const sensitivity::MorrisTargetResult& result : analysis.morris_results)
        results.insert_or_assign(result.target, &result);
    for (const workspace::OutputConfig* output : selected) {
        const OutputFile file{*output, delimiter_from_name(output->format_settings.delimiter),
                              display_path(output->file_path)};
        const workspace::OutputMorrisScreeningSettings& flags = output->morris_screening_settings;
        if (flags.ranking_enabled)
            if (auto written = write_morris_ranking(file, names, results); !written) return written;
        if (flags.effect_enabled) {
            // Only the effects files have a column for the independent variable, so ranking and
            // samples can be written for a model without one.
            if (names.independent == nullptr)
                return std::unexpected(std::string(kMorrisNoIndependentVariable));
            for (const std::size_t position : names.enabled_targets)
                if (auto written = write_morris_effects(file, names, analysis, results, position); !written)
                    return written;
        }
        if (flags.samples_enabled)
            if (auto written = write_samples(
                    file, names, model, "morris", analysis.morris_source_names, analysis.morris_samples,
                    {kMorrisCreateSamplesDirectory, kMorrisWriteSamplesHeader, kMorrisSamplesMismatch});
                !written)
                return written;
    }
    return {};
}

// --- extended FAST ------------------------------------------------------------------

using FastResults = std::unordered_map<std::string_view, const sensitivity::FastTargetResult*>;

// Writes one target's first-order and total indices over time. The caller must have checked that
// names.independent is not null. Rows are built only after every enabled source was found with
// both series as long as the times.
std::expected<void, std::string> write_fast_effects(const OutputFile& file, const Names& names,
                                                    const SensitivityAnalysis& analysis,
                                                    const FastResults& results, std::size_t position) {
    const std::string& target = analysis.targets[position].name;
    const auto result = results.find(target);
    if (result == results.end()) return std::unexpected(message(kFastMissingTarget, target, file.shown));
    const sensitivity::FastTargetResult& data = *result->second;
    const std::vector<std::string>& sources = names.sources_in_model_order;

    const std::string path = target_file_path(file, names, "fast", "effects", target);
    std::vector<std::string> header{
        header_with_unit(names.independent->name(), unit_text(*names.independent))};
    // One cell for the independent variable and two per source, so 3 sources give 7 cells. The row
    // loop adds first order before total to match.
    header.reserve(2 * sources.size() + 1);
    for (const std::string& source : sources) {
        const std::string shown = names.shown(source);
        header.push_back(shown + " first-order");
        header.push_back(shown + " total");
    }
    auto started = start_file(names, path, header, file.delimiter, kFastCreateEffectsDirectory, kFastWriteEffectsHeader);
    if (!started) return std::unexpected(std::move(started.error()));

    const std::size_t n = data.times.size();
    std::vector<const sensitivity::FastIndexSeries*> indices;
    indices.reserve(sources.size());
    for (const std::string& source : sources) {
        const auto found = data.indices.find(source);
        if (found == data.indices.end())
            return std::unexpected(message(kFastMissingSource, source, target, file.shown));
        if (found->second.first_order.size() != n || found->second.total.size() != n)
            return std::unexpected(message(kFastEffectsLength, source, target, file.shown));
        indices.push_back(&found->second);
    }
    std::vector<std::string> lines;
    lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        OutputRow line(file.delimiter, header.size());
        line.number(data.times[i]);
        for (const auto* series : indices) {
            line.number(series->first_order[i]);
            line.number(series->total[i]);
        }
        lines.push_back(line.take());
    }
    return started->write(lines);
}

// The FAST counterpart of write_morris_outputs, with no ranking file. The independent variable is
// required only for effects, so samples alone can be written without it.
std::expected<void, std::string> write_fast_outputs(std::span<const workspace::OutputConfig* const> selected,
                                                    const Names& names, const model::Model& model,
                                                    const SensitivityAnalysis& analysis) {
    // Points into analysis.fast_results, which must stay unchanged during the call; the later of
    // two results for one target is kept.
    FastResults results;
    results.reserve(analysis.fast_results.size());
    for (const sensitivity::FastTargetResult& result : analysis.fast_results)
        results.insert_or_assign(result.target, &result);
    for (const workspace::OutputConfig* output : selected) {
        const OutputFile file{*output, delimiter_from_name(output->format_settings.delimiter),
                              display_path(output->file_path)};
        const workspace::OutputExtendedFastSettings& flags = output->extended_fast_settings;
        if (flags.effects_enabled) {
            if (names.independent == nullptr) return std::unexpected(std::string(kFastNoIndependentVariable));
            for (const std::size_t position : names.enabled_targets)
                if (auto written = write_fast_effects(file, names, analysis, results, position); !written)
                    return written;
        }
        if (flags.samples_enabled)
            if (auto written = write_samples(
                    file, names, model, "fast", analysis.fast_source_names, analysis.fast_samples,
                    {kFastCreateSamplesDirectory, kFastWriteSamplesHeader, kFastSamplesMismatch});
                !written)
                return written;
    }
    return {};
}

}  // namespace

// An output counts only if its type is exactly "Sensitivity", it is enabled and it has a file
// path. The returned pointers refer to elements of `outputs`, which must outlive them.
std::vector<const workspace::OutputConfig*> select_sensitivity_outputs(
    std::span<const workspace::OutputConfig> outputs) {
    std::vector<const workspace::OutputConfig*> selected;
    for (const workspace::OutputConfig& output : outputs)
        if (output.type == "Sensitivity" && output.enabled && !output.file_path.empty())
            selected.push_back(&output);
    return selected;
}

// Puts an underscore before each part and joins them, so "morris", "effects" and "T" give
// _morris_effects_T. The parts are used as they are, so a part taken from a component name has to
// go through file_name_part first.
std::string sensitivity_output_file_path(std::string_view file_path, std::span<const std::string> parts) {
    std::string suffix;
    for (const std::string& part : parts) {
        suffix += '_';
        suffix += part;
    }
    return output_path_with_suffix(file_path, suffix);
}

// "x" with unit "m" gives "x (m)"; with an empty unit the name is returned alone, without empty
// parentheses.
std::string header_with_unit(std::string_view name, std::string_view unit) {
    if (unit.empty()) return std::string(name);
    return fmt::format("{} ({})", name, unit);
}

// Replaces both kinds of slash on every platform, so "a/b" becomes "a_b" and the name cannot add a
// folder level. Other characters are kept.
std::string file_name_part(std::string_view display_name) {
    std::string part(display_name);
    for (char& c : part)
        if (c == '/' || c == '\\') c = '_';
    return part;
}

std::vector<std::string> enabled_sources_in_model_order(const model::Model& model,
                                                        const SensitivityAnalysis& analysis) {
    const std::vector<std::size_t> positions =
        enabled_component_positions(model, std::span<const sensitivity::AnalysisSource>(analysis.sources));
    std::vector<std::string> names;
    names.reserve(positions.size());
    // The positions come from component_index on this same model, so component_at is used without
    // a null check.
    for (const std::size_t position : positions) names.push_back(model.component_at(position)->name());
    return names;
}

std::vector<std::string> enabled_sources_by_kind(const model::Model& model,
                                                 const SensitivityAnalysis& analysis) {
    const std::vector<std::size_t> positions =
        enabled_component_positions(model, std::span<const sensitivity::AnalysisSource>(analysis.sources));
    return grouped_names<3>(model, positions, source_group);
}

std::vector<std::string> enabled_targets_by_kind(const model::Model& model,
                                                 const SensitivityAnalysis& analysis) {
    const std::vector<std::size_t> positions =
        enabled_component_positions(model, std::span<const sensitivity::SensitivityTarget>(analysis.targets));
    return grouped_names<4>(model, positions, target_group);
}

// Lists the paths a write would produce, without writing anything. Its conditions repeat those of
// the three method writers, so a change to when a file is written must be made in both places. An
// analysis without a matching output gives an empty list.
std::vector<std::string> sensitivity_output_files(std::span<const workspace::OutputConfig> outputs,
                                                  const model::Model& model, const SensitivityAnalysis& analysis) {
    std::vector<std::string> paths;
    const std::vector<const workspace::OutputConfig*> selected = select_sensitivity_outputs(outputs);
    if (selected.empty()) return paths;
    const Names names = build_names(model, analysis);
    for (const workspace::OutputConfig* output : selected) {
        const OutputFile file{*output, delimiter_from_name(output->format_settings.delimiter),
                              display_path(output->file_path)};
        // Uses the positions in enabled_targets, like the writers, so the names of the listed
        // files come from the same targets in the same order.
        const auto per_target = [&](std::string_view method, std::string_view kind) {
            for (const std::size_t position : names.enabled_targets)
                paths.push_back(target_file_path(file, names, method, kind, analysis.targets[position].name));
        };
        switch (analysis.method) {
            case sensitivity::SensitivityMethod::LocalAnalysis:
                // Mirrors the early return in write_local_outputs: without an enabled target there
                // are no local files at all.
                if (names.enabled_targets.empty()) break;
                if (output->local_analysis_settings.ranking_enabled)
                    paths.push_back(fixed_file_path(file, "local", "ranking"));
                if (output->local_analysis_settings.identifiability_enabled)
                    paths.push_back(fixed_file_path(file, "local", "identifiability"));
                // Has no setting of its own, because write_local_outputs writes a target file
                // whatever the column settings are.
                per_target("local", "");
                break;
            case sensitivity::SensitivityMethod::MorrisScreening:
                if (output->morris_screening_settings.ranking_enabled)
                    paths.push_back(fixed_file_path(file, "morris", "ranking"));
                if (output->morris_screening_settings.effect_enabled) per_target("morris", "effects");
                if (output->morris_screening_settings.samples_enabled)
                    paths.push_back(fixed_file_path(file, "morris", "samples"));
                break;
            case sensitivity::SensitivityMethod::ExtendedFast:
                if (output->extended_fast_settings.effects_enabled) per_target("fast", "effects");
                if (output->extended_fast_settings.samples_enabled)
                    paths.push_back(fixed_file_path(file, "fast", "samples"));
                break;
        }
    }
    return paths;
}

// Stages the files in `file_set` but does not publish them; that is left to the caller. With no
// selected output it succeeds at once and leaves the set untouched.
std::expected<void, std::string> write_sensitivity_outputs(std::span<const workspace::OutputConfig> outputs,
                                                           const model::Model& model,
                                                           const SensitivityAnalysis& analysis,
                                                           files::StagedFileSet& file_set) {
    const std::vector<const workspace::OutputConfig*> selected = select_sensitivity_outputs(outputs);
    if (selected.empty()) return {};
    Names names = build_names(model, analysis);
    // Must come before the writers run, since start_file dereferences this pointer.
    names.files = &file_set;
    // Starts out as success, so it is the switch that can turn it into an error.
    std::expected<void, std::string> written;
    switch (analysis.method) {
        case sensitivity::SensitivityMethod::LocalAnalysis:
            written = write_local_outputs(selected, names, model, analysis);
            break;
        case sensitivity::SensitivityMethod::MorrisScreening:
            written = write_morris_outputs(selected, names, model, analysis);
            break;
        case sensitivity::SensitivityMethod::ExtendedFast:
            written = write_fast_outputs(selected, names, model, analysis);
            break;
    }
    // Returning here keeps a failed write away from the step for leftover files below.
    if (!written) return written;
    // Runs after staging, when the set knows which files this call wrote. The candidates cover all
    // three methods, so files from an earlier run with another method are considered too.
    for (const workspace::OutputConfig* output : selected)
        remove_unwritten_output_files(file_set, *output,
                                      sensitivity_output_files_on_disk(output->file_path, model), outputs);
    return {};
}

// Finds files that some sensitivity run of this model could have left for the path. It builds the
// names for all methods and for every component, not just the enabled targets, because the
// settings may have changed since, and keeps those that exist. A model with 10 components gives 5
// + 3 * 10 = 35 candidates.
std::vector<std::string> sensitivity_output_files_on_disk(std::string_view file_path,
                                                          const model::Model& model) {
    std::vector<std::string> paths;
    // The views are copied into strings before the path is built, so a caller may pass literals
    // and a local string together.
    const auto add = [&](std::initializer_list<std::string_view> parts) {
        const std::vector<std::string> texts(parts.begin(), parts.end());
        paths.push_back(sensitivity_output_file_path(file_path, texts));
    };
    add({"local", "ranking"});
    add({"local", "identifiability"});
    add({"morris", "ranking"});
    add({"morris", "samples"});
    add({"fast", "samples"});
    const ArrayPrefixes prefixes = collect_array_component_prefixes(model);
    for (const auto& component : model.components()) {
        // Must form the name in the same way as target_file_path, or existing target files would
        // not be found.
        const std::string part = file_name_part(display_component_name(component->name(), prefixes));
        add({"local", part});
        add({"morris", "effects", part});
        add({"fast", "effects", part});
    }
    return existing_output_files(std::move(paths));
}

// Stages and publishes in one call, and returns what publish yields. It differs from the other
// overload only in taking a pointer, which may be null, instead of a reference.
std::expected<std::vector<std::string>, std::string> write_sensitivity_outputs(
    std::span<const workspace::OutputConfig> outputs, const model::Model& model,
    const SensitivityAnalysis& analysis, files::StagedFileSet* staged) {
    // Used when the caller passes no set. It lives only for this call, so its files have to be
    // published before the return.
    files::StagedFileSet own;
    files::StagedFileSet& file_set = staged != nullptr ? *staged : own;
    // Passing a reference picks the staging overload, so this is not a recursive call. On an error
    // the function returns before publish.
    if (auto written = write_sensitivity_outputs(outputs, model, analysis, file_set); !written)
        return std::unexpected(std::move(written.error()));
    // Also publishes a set given by the caller, including whatever was staged in it before this
    // call.
    auto published = file_set.publish();
    if (!published) return std::unexpected(publish_failure_message(published.error()));
    return std::move(*published);
}

}  // namespace arborix::runs
