// The output files of a simulation run: one delimited text file per enabled
// "Simulation" output definition with a file path and a column selection.
// This module decides the storage interval of a run, the columns of each file
// and the components the run must store, writes each file's header when the
// run starts and appends rows as the run reports its stored values.
//
// File format: UTF-8, one line per record ended by a line feed, cells joined
// by the definition's delimiter. Line 1 holds one header cell per column: the
// display name, then " ({unit})" when the column has a unit, quoted with
// quote_csv_field when it holds the delimiter (a "Space" file with the cell
// "leaf.k (1/d)"). The first column is the model's first independent
// variable. Each further line is one row: numbers in utils::format_plain,
// an empty cell where a value is missing.
//
// Rows: with an output interval above 0 a file gets one row per output time
// from + k x interval (reached by repeated addition), its cells interpolated
// linearly between the stored points; with the interval 0 (or one that is
// negative or not a number) one row per stored point. A call writes at most
// 5001 rows per file; `finish_simulation_output_rows` writes the rest at the
// end of a run. A failed append is answered and nothing is counted as
// written, so the same rows are tried again by the next call.
//
// Ownership: the writer is a value owned by its run; its files' new contents
// are shared by copies and dropped (the targets untouched) when the last copy
// goes without a commit. Threads: one thread at a time (the run keeps it behind its own
// lock). Cost: rows are built only for new output times or stored points,
// each cell a bisection over the stored times; value buffers grow with the
// run. Failure: error texts (runs_messages.hpp).
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/solver.hpp"
#include "core/model/model.hpp"
#include "core/model_scene/geometry_property.hpp"
#include "service/files/files.hpp"
#include "service/runs/outputs/output_columns.hpp"
#include "service/workspace/chart_config.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

struct SimulationOutputFile {
    std::string path;
    char delimiter = ',';
    std::vector<std::string> columns;
    // Above 0: one row per output time; 0: one row per stored point.
    double output_interval = 0.0;
    // Stored points already written (interval 0).
    std::size_t rows_written = 0;
    // The next row's time (interval above 0).
    double next_output_time = 0.0;
    // The file's new content until the run ends (staged in the writer's set
    // of files); none once committed or discarded.
    std::shared_ptr<files::StagedFile> staged;

    bool operator==(const SimulationOutputFile&) const = default;
};

struct SimulationOutputWriter {
    // The model's first independent variable.
    std::string independent_variable;
    std::vector<SimulationOutputFile> files;
    // Every value reported since the run began, by stored series name.
    std::map<std::string, std::vector<double>, std::less<>> value_buffers;
    double till = 0.0;
    // The run's set of files, which puts the files in place together.
    std::shared_ptr<files::StagedFileSet> files_set;

    bool operator==(const SimulationOutputWriter&) const = default;
};

// Whether the definition gets a simulation output file: type "Simulation",
// a file path, enabled, and a column selection (an empty one counts).
bool is_simulation_output(const workspace::OutputConfig& output);

// The storage interval of a run: a tenth of the smallest positive candidate
// among the chart's plot interval (when the chart streams anything) and the
// output interval of every enabled output with a column selection; none when
// a candidate is exactly 0 or none is positive (then every value is stored).
std::optional<double> simulation_storage_interval(const workspace::ChartConfig& chart,
                                                  std::span<const workspace::OutputConfig> outputs);

// The intervals the user set that the storage interval comes from (the
// chart's plot interval when the chart streams anything, the output interval
// of every enabled output with a column selection), each checked as set: at
// most max_output_rows times from `from` to `till`, and times a tenth of the
// interval apart still advance at both ends. Failures: "Chart plot interval
// {} gives more than {} points from {} to {}", "Chart plot interval {} is
// too small to advance the chart time at {}", "Output interval {} of '{}'
// gives more than {} rows from {} to {}", "Output interval {} of '{}' is too
// small to advance the output time at {}".
std::expected<void, std::string> check_simulation_intervals(const workspace::ChartConfig& chart,
                                                            std::span<const workspace::OutputConfig> outputs,
                                                            double from, double till);

// The geometry property a column "{object}.geom.{property}" names, when the
// model's scene holds that active object and its shape has the property.
std::optional<model_scene::GeometryProperty> output_column_geometry_kind(const model::Model& model,
                                                                         std::string_view column);

// The columns of one file: the first independent variable and the selected
// components in kind order, with the selected geometry-property columns that
// are no component (byte order) just before the first light component.
std::vector<std::string> simulation_output_columns(const model::Model& model,
                                                   const ColumnSelection& selection);

// Every column of every simulation output file once, in first-seen order:
// the series the run must store.
std::vector<std::string> simulation_output_storage_components(
    const model::Model& model, std::span<const workspace::OutputConfig> outputs);

// Starts the new content of every simulation output file with its header
// line in `files` (a set of its own when none is given; the targets
// themselves are not touched yet) and answers the writer that adds their
// rows; none when no definition gets a file. Every
// definition is checked before the first file is started. Failures: "No
// independent variable found for outputs", an output interval whose row
// times cannot advance or would give more than max_output_rows (10^6) rows, "Failed to create
// output directory '{}': {}", "Failed to write output header '{}': {}" (the
// contents started for earlier definitions are dropped).
std::expected<std::optional<SimulationOutputWriter>, std::string> create_simulation_output_writer(
    const model::Model& model, std::span<const workspace::OutputConfig> outputs, double from, double till,
    std::shared_ptr<files::StagedFileSet> file_set = nullptr);

// Buffers the values of one progress report and writes the rows now due to
// each file (at most 5001 per file). Stops at the first failing file and
// answers its error; that file's rows are not counted as written.
std::expected<void, std::string> write_simulation_output_rows(
    SimulationOutputWriter& writer, std::span<const engine::OutputSeriesUpdate> updates);

// At the end of a run: appends every row still due, up to the last output
// time at or before both the latest stored time and till.
std::expected<void, std::string> finish_simulation_output_rows(SimulationOutputWriter& writer);

// At the end of a run that wrote its rows: the set's new contents replace
// their targets together, or none does ("Failed to replace output file '{}':
// {}", every target keeping its earlier content). False: the run's stop
// ended the wait for another run's publication in a folder of the set, and
// nothing was put in place.
std::expected<bool, std::string> commit_simulation_output_files(SimulationOutputWriter& writer);

// At the end of a run that failed: the new contents are dropped and every
// target keeps its earlier content.
void discard_simulation_output_files(SimulationOutputWriter& writer);

}  // namespace arborix::runs
