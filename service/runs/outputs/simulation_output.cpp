/*
 * Turns the series a run stores into delimited text files, and works out beforehand which columns
 * to store and how finely. Creating the writer plans columns and checks intervals first, then
 * stages each file with its header. Updates then go into value_buffers, shared by all the writer's
 * files, and rows that have come due are built from them, either interpolated at an output
 * interval or one per stored point. The finishing call writes what is left and must precede
 * commit, which drops the staged handles and publishes the set; discard drops both instead.
 */
#include "service/runs/outputs/simulation_output.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/model_scene/scene.hpp"
#include "core/utils/number_text.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/outputs_limits.hpp"
#include "service/runs/outputs/outputs_messages.hpp"

namespace arborix::runs {

namespace {

using model_scene::GeometryProperty;
using utils::format_plain;

constexpr std::string_view kSimulationType = "Simulation";
// Separates the object path from the property in a geometry column name. Both dots belong to it,
// so an object path that merely contains "geom" does not match.
constexpr std::string_view kGeometryInfix = ".geom.";

// The unit of a geometry-property column.
std::string_view geometry_unit(GeometryProperty property) {
    // Properties without a case of their own fall to "m", so a new property measured in anything
    // but a length needs its own case here.
    switch (property) {
        case GeometryProperty::Area:
            return "m^2";
        case GeometryProperty::Volume:
            return "m^3";
        default:
            return "m";
    }
}

// The null check lets this be asked of a name that is no component, such as a geometry column,
// which then counts as not light.
bool is_light_component(const model::Model& model, const std::string& name) {
    const model::Component* component = model.get_component(name);
    return component != nullptr && (component->kind() == model::ComponentKind::LightComponent ||
                                    component->kind() == model::ComponentKind::SceneLightComponent);
}

// The value of a column at row time t from the stored times and values; none
// for an empty cell.
std::optional<double> value_at_row_time(const std::vector<double>& times, const std::vector<double>& values,
                                        double t) {
    // Needs `times` in ascending order. `values` may be shorter than `times`, since a series can
    // lag behind, so the index is checked before each read that could run past its end.
    if (times.empty() || values.empty() || t < times.front()) return std::nullopt;
    const std::size_t last = times.size() - 1;
    if (t > times[last]) {
        // Summing intervals can put a row time slightly past the last stored point. Within
        // last_value_reach the last value stands in for it; farther out the cell stays empty
        // rather than being extrapolated.
        if (t - times[last] < last_value_reach && last < values.size()) return values[last];
        return std::nullopt;
    }
    // The checks above leave t between the first and last time, so the search cannot return end(),
    // and when it finds no exact match i is at least 1, which makes times[i - 1] valid.
    const auto found = std::lower_bound(times.begin(), times.end(), t);
    const auto i = static_cast<std::size_t>(found - times.begin());
    if (*found == t) return i < values.size() ? std::optional(values[i]) : std::nullopt;
    // times[i - 1] < t < times[i]; both points must have a value.
    if (i >= values.size()) return std::nullopt;
    const double t0 = times[i - 1];
    const double v0 = values[i - 1];
    // Linear interpolation: with times 0 and 1, values 0 and 10 and t = 0.25 this gives 0 + 10 *
    // 0.25 / 1 = 2.5. The divisor cannot be 0, because t lies strictly between the two times.
    return v0 + (values[i] - v0) * (t - t0) / (times[i] - t0);
}

// Cells are joined as they stand, so text that may hold the delimiter must be quoted by the
// caller, as the header cells are. An empty string still takes its place between two delimiters,
// which keeps later columns aligned.
std::string join_cells(const std::vector<std::string>& cells, char delimiter) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) line += delimiter;
        line += cells[i];
    }
    return line;
}

// A definition's interval as the writer uses it: 0 (every stored point) for
// anything that is not a positive number.
double effective_interval(double interval) { return interval > 0.0 ? interval : 0.0; }

// Whether an interval the user set gives at most max_output_rows times from
// `from` to `till`, and whether the stored times a tenth of it apart still
// advance at both ends of the run: the run stores its values at that tenth,
// so these are the limits of what it may store, counted and named as the
// user set them. The end at which the times stand still, or none.
enum class IntervalCheck { fits, too_many, too_small };
IntervalCheck check_user_interval(double interval, double from, double till, double& at) {
    // Needs a positive interval, which both callers check first. An infinite run length ends here
    // too, because its quotient is infinite and exceeds the limit.
    if ((till - from + row_time_slack) / interval > max_output_rows) return IntervalCheck::too_many;
    const double stored = interval / storage_interval_divisor;
    // A double cannot advance by less than its spacing: at 1e16, adding 1 gives 1e16 again.
    // Spacing grows with magnitude, so testing the two ends covers the times between them.
    // Infinite ends are left out because adding to them changes nothing whatever the interval is.
    // `at` is set for too_small alone.
    for (const double end : {from, till})
        if (std::isfinite(end) && (end + interval == end || end + stored == end)) {
            at = end;
            return IntervalCheck::too_small;
        }
    return IntervalCheck::fits;
}

// Answers the refusal text, or none when the interval is acceptable. Zero, negative and NaN
// intervals mean one row per stored point, so no row limit applies to them.
std::optional<std::string> check_output_interval(double interval, const std::string& path, double from,
                                                 double till) {
    if (!(interval > 0.0)) return std::nullopt;
    double at = 0.0;
    switch (check_user_interval(interval, from, till, at)) {
        case IntervalCheck::too_many:
            return fmt::format(fmt::runtime(kOutputIntervalTooManyRows), format_plain(interval),
                               display_path(path), format_plain(max_output_rows), format_plain(from),
                               format_plain(till));
        case IntervalCheck::too_small:
            return fmt::format(fmt::runtime(kOutputIntervalTooSmall), format_plain(interval), display_path(path),
                               format_plain(at));
        case IntervalCheck::fits:
            break;
    }
    return std::nullopt;
}

// Whether the chart side needs stored values during the run. Its plot interval counts for storage
// and is checked for limits only when this holds.
bool chart_streams(const workspace::ChartConfig& chart) {
    return chart.charts_enabled || !chart.color_map_components.empty() || !chart.inspector_components.empty() ||
           chart.geometry_scene_updates;
}

// The rows due for a file with an output interval, at most `max_rows`;
// `next` moves past the last row built.
std::vector<std::string> interval_rows(const SimulationOutputWriter& writer, const SimulationOutputFile& file,
                                       double limit, std::size_t max_rows, double& next) {
    // An empty vector with static lifetime, so that `times` can be a reference on both branches
    // below without copying the stored series.
    static const std::vector<double> kNone;
    const auto times_found = writer.value_buffers.find(writer.independent_variable);
    const std::vector<double>& times =
        times_found == writer.value_buffers.end() ? kNone : times_found->second;
    // Looks each column up once per batch instead of once per row. A null entry marks a column
    // without a series, whose cells stay empty. The pointers hold because the buffers do not
    // change while rows are built.
    std::vector<const std::vector<double>*> column_values;
    for (const std::string& column : file.columns) {
        const auto found = writer.value_buffers.find(column);
        column_values.push_back(found == writer.value_buffers.end() ? nullptr : &found->second);
    }
    std::vector<std::string> rows;
    std::vector<std::string> cells(file.columns.size());
    while (next <= limit && rows.size() < max_rows) {
        const double t = next;
        for (std::size_t c = 0; c < file.columns.size(); ++c) {
            if (file.columns[c] == writer.independent_variable) {
                cells[c] = format_plain(t);
            } else if (column_values[c] == nullptr) {
                cells[c].clear();
            } else {
                const auto value = value_at_row_time(times, *column_values[c], t);
                cells[c] = value ? format_plain(*value) : std::string();
            }
        }
        rows.push_back(join_cells(cells, file.delimiter));
        // The next time is a running sum, so rounding adds up: from 0 with interval 0.1 the fourth
        // row falls at 0.30000000000000004, just past 0.3. The slack in `limit` and the reach in
        // value_at_row_time exist for such a last row.
        next = t + file.output_interval;
        // An interval too small to move the time (refused when the writer is
        // created) ends the rows instead of repeating one.
        if (!(next > t)) next = std::numeric_limits<double>::infinity();
    }
    return rows;
}

// One row per stored point from the file's rows written on.
std::vector<std::string> stored_point_rows(const SimulationOutputWriter& writer,
                                           const SimulationOutputFile& file,
                                           const std::vector<double>& times) {
    std::vector<const std::vector<double>*> column_values;
    for (const std::string& column : file.columns) {
        const auto found = writer.value_buffers.find(column);
        column_values.push_back(found == writer.value_buffers.end() ? nullptr : &found->second);
    }
    std::vector<std::string> rows;
    std::vector<std::string> cells(file.columns.size());
    // Point i of every series is taken to belong to times[i]; there is no interpolation here.
    // rows_written is therefore an index into the whole stored history, not into the latest
    // update.
    for (std::size_t i = file.rows_written; i < times.size(); ++i) {
        for (std::size_t c = 0; c < file.columns.size(); ++c) {
            if (file.columns[c] == writer.independent_variable) {
                cells[c] = format_plain(times[i]);
            } else if (column_values[c] != nullptr && i < column_values[c]->size()) {
                cells[c] = format_plain((*column_values[c])[i]);
            } else {
                // A series that has no value at this point is missing, not 0.
                cells[c].clear();
            }
        }
        rows.push_back(join_cells(cells, file.delimiter));
    }
    return rows;
}

// Writes rows at the end of the file's new content (or, for a file without
// one, appends them to the file itself).
std::expected<void, std::string> write_rows(SimulationOutputFile& file, const std::vector<std::string>& rows) {
    // No rows is a success even without a staged file, so this test must stay ahead of the next
    // one.
    if (rows.empty()) return {};
    // Commit and discard reset `staged`, so rows that come afterwards are refused with the
    // system's text for a bad file descriptor.
    if (!file.staged)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteOutputFileFailed), display_path(file.path), system_error_text(EBADF)));
    // The batch goes out in one write call instead of one per row.
    std::string text;
    for (const std::string& row : rows) {
        text += row;
        text += '\n';
    }
    if (auto written = file.staged->write(text); !written)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteOutputFileFailed), display_path(file.path), written.error()));
    return {};
}

// Appends the rows due to every file; `unbounded` keeps appending batches
// until no row is due.
std::expected<void, std::string> write_due_rows(SimulationOutputWriter& writer, bool unbounded) {
    // Without any stored time there is nothing to place a row at, so series that arrive before the
    // independent variable simply wait in the buffers.
    if (writer.value_buffers.empty() || writer.files.empty()) return {};
    const auto times_found = writer.value_buffers.find(writer.independent_variable);
    if (times_found == writer.value_buffers.end() || times_found->second.empty()) return {};
    const std::vector<double>& times = times_found->second;
    // Rows are due up to the newest stored time, so a later row waits until there are points on
    // both sides to interpolate between. Capping at `till` keeps interval rows from running past
    // the end of the run when a stored time lies beyond it.
    const double limit = std::min(times.back(), writer.till) + row_time_slack;

    for (SimulationOutputFile& file : writer.files) {
        if (file.output_interval > 0.0) {
            // During the run each file gets one batch per call, which bounds the work of an
            // update; a backlog is picked up by later calls. At the finish the loop repeats until
            // interval_rows returns nothing, which must happen because every row moves `next`
            // forward.
            do {
                // A copy is advanced and stored back only after the write succeeds, so a failed
                // batch does not count as written.
                double next = file.next_output_time;
                const std::vector<std::string> rows =
                    interval_rows(writer, file, limit, max_rows_per_append + 1, next);
                if (rows.empty()) break;
                if (auto appended = write_rows(file, rows); !appended) return appended;
                file.next_output_time = next;
            } while (unbounded);
        } else {
            // Stored points are not split into batches: all points since rows_written go out at
            // once, in both modes. A cell left empty here is not filled in later, so a point's
            // values must be in the buffers before its row is due.
            const std::vector<std::string> rows = stored_point_rows(writer, file, times);
            if (auto appended = write_rows(file, rows); !appended) return appended;
            file.rows_written = times.size();
        }
    }
    return {};
}

}  // namespace

// Callers read simulation_config without a further check once this holds, so the has_value test
// must stay part of it.
bool is_simulation_output(const workspace::OutputConfig& output) {
    return output.type == kSimulationType && !output.file_path.empty() && output.enabled &&
           output.simulation_config.has_value();
}

// Takes the finest interval anyone asks for and divides it, so interpolated rows have stored
// points close by. With a chart at 1 and an output at 0.5 the result is 0.5 /
// storage_interval_divisor. None means no interval to store at, either because nothing asks for
// one or because someone asks for every point.
std::optional<double> simulation_storage_interval(const workspace::ChartConfig& chart,
                                                  std::span<const workspace::OutputConfig> outputs) {
    std::vector<double> candidates;
    if (chart_streams(chart)) candidates.push_back(chart.chart_plot_interval);
    for (const workspace::OutputConfig& output : outputs)
        if (output.enabled && output.simulation_config)
            candidates.push_back(output.simulation_config->output_interval);

    std::optional<double> smallest;
    for (const double candidate : candidates) {
        // A single 0 outweighs all other candidates wherever it stands in the list: 0.5 and 0
        // together give none. Negative and NaN candidates pass both tests unused.
        if (candidate == 0.0) return std::nullopt;
        if (candidate > 0.0 && (!smallest || candidate < *smallest)) smallest = candidate;
    }
    if (!smallest) return std::nullopt;
    return *smallest / storage_interval_divisor;
}

// Uses the intervals as the user set them, not the divided storage interval, so the messages name
// numbers the user knows. The chart comes first, then the outputs in list order; the first refusal
// is the one reported.
std::expected<void, std::string> check_simulation_intervals(const workspace::ChartConfig& chart,
                                                            std::span<const workspace::OutputConfig> outputs,
                                                            double from, double till) {
    if (chart_streams(chart) && chart.chart_plot_interval > 0.0) {
        double at = 0.0;
        switch (check_user_interval(chart.chart_plot_interval, from, till, at)) {
            case IntervalCheck::too_many:
                return std::unexpected(fmt::format(fmt::runtime(kChartIntervalTooManyPoints),
                                                   format_plain(chart.chart_plot_interval),
                                                   format_plain(max_output_rows), format_plain(from),
                                                   format_plain(till)));
            case IntervalCheck::too_small:
                return std::unexpected(fmt::format(fmt::runtime(kChartIntervalTooSmall),
                                                   format_plain(chart.chart_plot_interval), format_plain(at)));
            case IntervalCheck::fits:
                break;
        }
    }
    for (const workspace::OutputConfig& output : outputs)
        if (output.enabled && output.simulation_config)
            if (auto refused =
                    check_output_interval(output.simulation_config->output_interval, output.file_path, from, till))
                return std::unexpected(std::move(*refused));
    return {};
}

std::optional<GeometryProperty> output_column_geometry_kind(const model::Model& model,
                                                            std::string_view column) {
    // Splits at the first infix. "a.geom.b.geom.c" gives the path "a" and the property text
    // "b.geom.c", which is refused below because it holds a dot.
    const std::size_t infix = column.find(kGeometryInfix);
    if (infix == std::string_view::npos) return std::nullopt;
    const std::string_view object_path = column.substr(0, infix);
    const std::string_view property_text = column.substr(infix + kGeometryInfix.size());
    if (object_path.empty() || property_text.empty() || property_text.find('.') != std::string_view::npos)
        return std::nullopt;
    const auto property = model_scene::parse_geometry_property(property_text);
    if (!property || !model.scene) return std::nullopt;
    // The column exists only while the object does, is active and has a shape that offers the
    // property. Otherwise the name is no geometry column and simulation_output_columns leaves it
    // out.
    const model_scene::SceneObject* object = model.scene->find(object_path);
    if (object == nullptr || !object->active) return std::nullopt;
    if (!model_scene::shape_has_geometry_property(object->shape.kind, *property)) return std::nullopt;
    return property;
}

std::vector<std::string> simulation_output_columns(const model::Model& model,
                                                   const ColumnSelection& selection) {
    ColumnSelection selected = selection;
    // The independent variable is switched on even when the selection turns it off, since rows are
    // placed by its stored times. The change is made in a copy, so the caller's selection stays as
    // it was.
    if (const model::IndependentVariable* axis = model.time_axis())
        selected.insert_or_assign(axis->name(), true);
    std::vector<std::string> columns = order_components_by_kind(model, selected);

    // The map is in byte order already.
    std::vector<std::string> geometry_columns;
    // A name that belongs to a component is treated as that component even if it looks like a
    // geometry column, so it cannot appear twice.
    for (const auto& [name, flag] : selected)
        if (flag && model.get_component(name) == nullptr && output_column_geometry_kind(model, name))
            geometry_columns.push_back(name);

    // Geometry columns go in front of the first light column, or at the end when there is none: t,
    // x, light with one geometry column g becomes t, x, g, light.
    const auto first_light = std::find_if(columns.begin(), columns.end(), [&](const std::string& name) {
        return is_light_component(model, name);
    });
    columns.insert(first_light, geometry_columns.begin(), geometry_columns.end());
    return columns;
}

std::vector<std::string> simulation_output_storage_components(
    const model::Model& model, std::span<const workspace::OutputConfig> outputs) {
    // The union of all outputs' columns in the order first met: t, x and t, y give t, x, y. `seen`
    // takes its own copy of the name before the column is moved into the result.
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    for (const workspace::OutputConfig& output : outputs) {
        if (!is_simulation_output(output)) continue;
        for (std::string& column :
             simulation_output_columns(model, output.simulation_config->selected_columns))
            if (seen.insert(column).second) names.push_back(std::move(column));
    }
    return names;
}

std::expected<std::optional<SimulationOutputWriter>, std::string> create_simulation_output_writer(
    const model::Model& model, std::span<const workspace::OutputConfig> outputs, double from, double till,
    std::shared_ptr<files::StagedFileSet> file_set) {
    // An empty list succeeds without a writer before the axis is looked for, so a model without an
    // independent variable fails only when outputs are given.
    if (outputs.empty()) return std::nullopt;
    const model::IndependentVariable* axis = model.time_axis();
    if (axis == nullptr) return std::unexpected(std::string(kNoIndependentVariableForOutputs));

    ColumnUnits units;
    for (std::size_t i = 0; i < model.component_count(); ++i) {
        const model::Component* component = model.component_at(i);
        units.insert_or_assign(component->name(), component->unit().to_string());
    }
    const ArrayPrefixes prefixes = collect_array_component_prefixes(model);

    // Everything that can be decided without the file system comes first.
    struct PlannedFile {
        // Points into the caller's `outputs`, which is enough because the plan does not outlive
        // this call.
        const workspace::OutputConfig* output;
        std::vector<std::string> columns;
    };
    std::vector<PlannedFile> planned;
    for (const workspace::OutputConfig& output : outputs) {
        if (!is_simulation_output(output)) continue;
        std::vector<std::string> columns =
            simulation_output_columns(model, output.simulation_config->selected_columns);
        if (columns.empty()) continue;
        // try_emplace keeps a unit that is already there, so a component's own unit wins over the
        // geometry unit, and a column shared by several outputs is entered once.
        for (const std::string& column : columns)
            if (const auto property = output_column_geometry_kind(model, column))
                units.try_emplace(column, geometry_unit(*property));
        const double interval = effective_interval(output.simulation_config->output_interval);
        if (auto refused = check_output_interval(interval, output.file_path, from, till))
            return std::unexpected(std::move(*refused));
        planned.push_back({&output, std::move(columns)});
    }

    SimulationOutputWriter writer;
    writer.independent_variable = axis->name();
    writer.till = till;
    // A set passed in is shared with its other users: committing or discarding this writer
    // publishes or discards everything staged in it, not just these files.
    writer.files_set = file_set ? std::move(file_set) : std::make_shared<files::StagedFileSet>();
    for (PlannedFile& plan : planned) {
        const workspace::OutputConfig& output = *plan.output;
        if (auto folders = create_parent_folders(output.file_path); !folders)
            return std::unexpected(fmt::format(fmt::runtime(kCreateOutputDirectoryFailed),
                                               folders.error().folder, folders.error().error));
        const char delimiter = delimiter_from_name(output.format_settings.delimiter);
        std::vector<std::string> cells = format_output_column_headers(plan.columns, units, prefixes);
        // Quoting comes after the header text is put together, so a delimiter inside it cannot
        // split the cell. Data rows skip this step because their cells are numbers or empty.
        for (std::string& cell : cells) cell = quote_csv_field(cell, delimiter);
        // The earlier file stays until the run ends: the new content is staged beside it.
        auto staged = writer.files_set->stage(output.file_path);
        // Failing to stage and failing to write the header end in the same message. Past the check
        // below `staged` is known to hold a file, which the later dereference relies on.
        std::expected<void, std::string> written =
            staged ? (*staged)->write(join_cells(cells, delimiter) + '\n')
                   : std::expected<void, std::string>(std::unexpected(std::move(staged.error().error)));
        if (!written)
            return std::unexpected(fmt::format(fmt::runtime(kWriteOutputHeaderFailed),
                                               display_path(output.file_path), written.error()));
        SimulationOutputFile file;
        file.path = output.file_path;
        file.staged = std::move(*staged);
        file.delimiter = delimiter;
        file.columns = std::move(plan.columns);
        file.output_interval = effective_interval(output.simulation_config->output_interval);
        // The first interval row falls at `from` itself. If the stored times begin later, that row
        // still appears, with empty cells beside its time.
        file.next_output_time = from;
        writer.files.push_back(std::move(file));
    }
    if (writer.files.empty()) return std::nullopt;
    return writer;
}

std::expected<void, std::string> write_simulation_output_rows(
    SimulationOutputWriter& writer, std::span<const engine::OutputSeriesUpdate> updates) {
    // All updates are added before any row is built, so series that arrive together are complete
    // for their new points. Building rows inside this loop would leave cells empty for the series
    // still to come.
    for (const engine::OutputSeriesUpdate& update : updates) {
        auto found = writer.value_buffers.find(update.name);
        if (found == writer.value_buffers.end())
            found = writer.value_buffers.emplace(update.name, std::vector<double>{}).first;
        // Values are appended and earlier ones kept. Trimming the front would break rows_written,
        // which counts from the first stored point.
        found->second.insert(found->second.end(), update.values.begin(), update.values.end());
    }
    return write_due_rows(writer, false);
}

// Call this after the last update and before commit, since a file with rows still due needs its
// staged handle.
std::expected<void, std::string> finish_simulation_output_rows(SimulationOutputWriter& writer) {
    return write_due_rows(writer, true);
}

// True when the files are in place or there is no set to publish, false when publishing was
// stopped, and an error text for other failures. A stop is thus kept apart from an error, and
// callers must test both.
std::expected<bool, std::string> commit_simulation_output_files(SimulationOutputWriter& writer) {
    // The writer's handles are dropped before publishing, whatever the outcome, so the writer can
    // take no more rows even when publishing fails.
    for (SimulationOutputFile& file : writer.files) file.staged.reset();
    if (!writer.files_set) return true;
    if (auto published = writer.files_set->publish(); !published) {
        if (published.error().stopped) return false;
        return std::unexpected(publish_failure_message(published.error()));
    }
    return true;
}

// Gives up the staged content without publishing it. It reports nothing and accepts a writer
// without a set.
void discard_simulation_output_files(SimulationOutputWriter& writer) {
    for (SimulationOutputFile& file : writer.files) file.staged.reset();
    if (writer.files_set) writer.files_set->discard();
}

}  // namespace arborix::runs
