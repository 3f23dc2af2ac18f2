#include "core/engine/output_storage.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/engine/engine_limits.hpp"
#include "core/utils/constants.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/short_copy.hpp"

namespace arborix::engine {

using model::Component;
using model::ComponentKind;
using model::Model;

namespace {

// Steps common to both recorders, up to the samples themselves: the current
// time when this call records, none when it does not. Moves the next output
// time along.
std::optional<double> recording_time(Model& model, RunContext& run) {
    const model::IndependentVariable* axis = model.time_axis();
    if (axis == nullptr) return std::nullopt;
    const double t = axis->value();

    if (run.storage_interval) {
        const double interval = *run.storage_interval;
        double next = run.next_storage_time;
        if (!(t >= next || std::fabs(t - next) < output_time_tolerance)) return std::nullopt;
        while (t > next || std::fabs(t - next) < output_time_tolerance) {
            const double after = next + interval;
            // An interval that cannot move the output time would never end the
            // loop; NaN stops it at once.
            if (!(after > next)) {
                if (std::isnan(after)) next = after;
                break;
            }
            next = after;
        }
        run.next_storage_time = next;
    }

    const auto& times = axis->values();
    if (!times.empty() && std::fabs(times.back() - t) < repeated_time_tolerance) return std::nullopt;
    return t;
}

// Registers the names queued for inspection, each new series padded in front
// with NaN to the time axis's length. True when anything was registered.
bool take_inspector_requests(Model& model, RunContext& run) {
    if (!run.inspector_requests) return false;
    std::vector<std::string> names = run.inspector_requests->take_names();
    if (names.empty()) return false;

    const std::size_t recorded = model.time_axis()->values().size();
    bool added = false;
    for (auto& name : names) {
        const std::string copy = name;
        if (!add_storage_component(model, run, std::move(name))) continue;
        added = true;
        std::vector<double>* series = nullptr;
        if (auto target = model::derivative_symbol_target(copy)) {
            series = &run.derivative_histories[std::string(*target)];
        } else {
            series = &model.get_component(copy)->values_mut();
        }
        if (series->size() < recorded)
            series->insert(series->begin(), recorded - series->size(), utils::kNaN);
    }
    return added;
}

}  // namespace

bool add_storage_component(Model& model, RunContext& run, std::string name) {
    if (auto target = model::derivative_symbol_target(name)) {
        const std::string variable(*target);
        if (model.find<model::DerivedVariable>(variable) == nullptr) return false;
        if (run.derivative_storage.contains(variable)) return false;
        run.derivative_histories[variable].clear();
        run.derivative_storage.add(variable);
        return true;
    }
    // A geometry reference gets its component now; anything else stays unknown.
    if (model.get_component(name) == nullptr) (void)model.add_geometry_component(name);
    if (model.get_component(name) == nullptr) return false;
    return run.storage_components.add(std::move(name));
}

void clear_storage_components(RunContext& run) {
    run.storage_components.clear();
    run.derivative_storage.clear();
    run.derivative_histories.clear();
}

void clear_histories(Model& model, RunContext& run) {
    if (run.histories.bound()) run.histories.table().clear_rows();
    for (const auto& component : model.components()) component->clear_values();
    for (auto& [name, history] : run.derivative_histories) history.clear();
}

void record_outputs(Model& model, RunContext& run) { context_recorder(run).record(model, run); }

OutputRecorder& context_recorder(RunContext& run) {
    std::shared_ptr<OutputRecorder>& recorder = run.recorder.recorder;
    if (!recorder) recorder = std::make_shared<OutputRecorder>();
    return *recorder;
}

const ResolvedStorage& resolve_storage(const Model& model, RunContext& run) {
    ResolvedStorage& resolved = run.resolved_storage;
    const model::ComponentList components = model.components();
    const std::uint64_t revision = model.registry().revision();
    if (resolved.valid && resolved.components == components.data() && resolved.count == components.size() &&
        resolved.revision == revision && resolved.names_version == run.storage_components.version())
        return resolved;

    using Series = ResolvedStorage::Series;
    resolved.time_axes.clear();
    for (std::size_t i = 0; i < components.size(); ++i)
        if (components[i]->kind() == ComponentKind::IndependentVariable) resolved.time_axes.push_back(i);
    resolved.entries.clear();
    resolved.entries.reserve(run.storage_components.size());
    for (const std::string& name : run.storage_components) {
        const auto position = model.component_index(name);
        if (!position) {
            resolved.entries.push_back({0, Series::Unknown});
            continue;
        }
        const ComponentKind kind = components[*position]->kind();
        const Series series = kind == ComponentKind::IndependentVariable ? Series::TimeAxis
                              : kind == ComponentKind::InputVariable     ? Series::Input
                                                                         : Series::Plain;
        resolved.entries.push_back({*position, series});
    }
    resolved.by_position.resize(resolved.entries.size());
    for (std::size_t i = 0; i < resolved.entries.size(); ++i) resolved.by_position[i] = i;
    std::stable_sort(resolved.by_position.begin(), resolved.by_position.end(),
                     [&](std::size_t a, std::size_t b) {
                         return resolved.entries[a].position < resolved.entries[b].position;
                     });
    resolved.components = components.data();
    resolved.count = components.size();
    resolved.revision = revision;
    resolved.names_version = run.storage_components.version();
    resolved.valid = true;
    return resolved;
}

void OutputRecorder::resolve(Model& model, RunContext& run) {
    const ResolvedStorage& resolved = resolve_storage(model, run);
    const model::ComponentList components = model.components();
    time_axes_.clear();
    for (const std::size_t position : resolved.time_axes)
        time_axes_.push_back(static_cast<model::IndependentVariable*>(components[position].get()));

    using Series = ResolvedStorage::Series;
    stored_.clear();
    stored_.reserve(resolved.entries.size());
    for (const std::size_t index : resolved.by_position) {
        const ResolvedStorage::Entry& entry = resolved.entries[index];
        if (entry.series == Series::Unknown || entry.series == Series::TimeAxis) continue;
        Component* component = components[entry.position].get();
        auto* input = entry.series == Series::Input ? static_cast<model::InputVariable*>(component) : nullptr;
        stored_.push_back({component, input, component->value_address()});
    }
    bind_table(model, run);
    derivatives_.clear();
    for (const std::string& name : run.derivative_storage) {
        const model::DerivedVariable* variable = model.find<model::DerivedVariable>(name);
        derivatives_.push_back({variable != nullptr ? variable->derivative.address() : nullptr,
                                &run.derivative_histories[name]});
    }

    model_ = &model;
    components_ = components.data();
    component_count_ = components.size();
    registry_revision_ = model.registry().revision();
    address_revision_ = model.registry().address_revision();
    stored_version_ = run.storage_components.version();
    derivative_version_ = run.derivative_storage.version();
}

bool OutputRecorder::current(const Model& model, const RunContext& run) const {
    return model_ == &model && component_count_ == model.component_count() &&
           components_ == model.components().data() && registry_revision_ == model.registry().revision() &&
           address_revision_ == model.registry().address_revision() &&
           stored_version_ == run.storage_components.version() &&
           derivative_version_ == run.derivative_storage.version();
}

void OutputRecorder::bind_table(Model& model, RunContext& run) {
    table_ = nullptr;
    table_generation_ = 0;
    // Only while the run binds the model: the table's rows then go back into
    // the components when the run's arrays are released.
    if (run.arrays.model != &model) {
        run.histories.release();
        return;
    }
    model::SampleTable& table = run.histories.table();
    const std::vector<Component*>& columns = table.components();
    const auto same_columns = [&] {
        if (!table.bound() || columns.size() != stored_.size()) return false;
        for (std::size_t i = 0; i < stored_.size(); ++i)
            if (columns[i] != stored_[i].component) return false;
        return true;
    };
    if (!same_columns()) {
        std::vector<Component*>& wanted = columns_;
        wanted.clear();
        for (const StoredSeries& series : stored_) wanted.push_back(series.component);
        table.bind(wanted);
        // A component stored twice (a list assigned with repeats) would get
        // one column read and one lost: such a list records as it always did.
        if (!same_columns()) {
            table.release();
            return;
        }
    }
    table_ = &table;
    table_generation_ = table.generation();
    row_runs_.clear();
    input_columns_.clear();
    for (std::size_t column = 0; column < stored_.size(); ++column) {
        const StoredSeries& series = stored_[column];
        if (series.input != nullptr) {
            input_columns_.push_back(column);
            continue;
        }
        if (!row_runs_.empty()) {
            RowRun& last = row_runs_.back();
            if (last.column + last.count == column && last.from + last.count == series.value) {
                ++last.count;
                continue;
            }
        }
        row_runs_.push_back({series.value, column, 1});
    }
}

void OutputRecorder::record(Model& model, RunContext& run) {
    const auto t = recording_time(model, run);
    if (!t) return;
    take_inspector_requests(model, run);
    if (!current(model, run))
        resolve(model, run);
    else if (table_ != nullptr && table_generation_ != table_->generation())
        // Only the table moved on: the run that filled it released it, and
        // this one binds the same components to the same slots again. The
        // stored series hold; their columns are laid out anew.
        bind_table(model, run);

    for (model::IndependentVariable* axis : time_axes_) axis->record_value();
    if (table_ != nullptr) {
        // One row, written front to back: the columns follow the values' slots,
        // so a run of stored values is one block copy.
        double* const row = table_->append_row();
        for (const RowRun& run_of_values : row_runs_)
            utils::copy_doubles(row + run_of_values.column, run_of_values.from, run_of_values.count);
        for (const std::size_t column : input_columns_)
            row[column] = stored_[column].input->value_at_independent(*t);
    } else {
        // Each history lives in its own component, scattered over the heap: the
        // loop asks for the history's bookkeeping a few series ahead and for the
        // end of its samples a few series nearer, so that the appends do not wait
        // on memory one after another. Prefetches change no result.
        constexpr std::size_t header_ahead = 16;
        constexpr std::size_t end_ahead = 8;
        const std::size_t count = stored_.size();
        const StoredSeries* const stored = stored_.data();
        for (std::size_t i = 0; i < count; ++i) {
            if (i + header_ahead < count)
                __builtin_prefetch(&stored[i + header_ahead].component->values(), 1);
            if (i + end_ahead < count) {
                const std::vector<double>& ahead = stored[i + end_ahead].component->values();
                __builtin_prefetch(ahead.data() + ahead.size(), 1);
            }
            const StoredSeries& series = stored[i];
            const double sample =
                series.input != nullptr ? series.input->value_at_independent(*t) : *series.value;
            series.component->values_mut().push_back(sample);
        }
    }
    for (const StoredDerivative& derivative : derivatives_)
        derivative.history->push_back(derivative.derivative != nullptr ? *derivative.derivative
                                                                       : utils::kNaN);
}

std::expected<void, std::string> check_storage_interval(double interval, double from, double till) {
    using utils::format_plain;
    if (!(interval > 0.0))
        return std::unexpected(
            fmt::format("Storage interval must be greater than 0, got {}.", format_plain(interval)));
    // The output time moves by repeated additions up to just past till.
    if ((till - from + output_time_tolerance) / interval > max_storage_times)
        return std::unexpected(fmt::format(
            "Storage interval {} gives more than {} output times from {} to {}.", format_plain(interval),
            format_plain(max_storage_times), format_plain(from), format_plain(till)));
    for (const double end : {from, till}) {
        if (end + interval == end)
            return std::unexpected(
                fmt::format("Storage interval {} is too small to advance the output time at {}.",
                            format_plain(interval), format_plain(end)));
    }
    return {};
}

std::expected<std::vector<double>, std::string> storage_times(std::optional<double> anchor, double interval,
                                                              double from, double till) {
    std::vector<double> times;
    if (!(interval > 0.0) || from >= till) return times;
    if (auto checked = check_storage_interval(interval, from, till); !checked)
        return std::unexpected(std::move(checked.error()));

    const double limit = till - storage_time_slack;
    if (anchor) {
        const double a = *anchor;
        // The first grid point after from; NaN and anything below 1 give 1.
        double k = std::floor((from - a) / interval + storage_time_slack) + 1.0;
        if (!(k >= 1.0)) k = 1.0;
        // The anchor is the run's start, at or before the segment: the grid
        // points visited are the segment's output times and at most one more.
        // The cap only guards an anchor far enough away for its grid to stall.
        for (std::size_t visited = 0; visited <= static_cast<std::size_t>(max_storage_times) + 1; ++visited) {
            const double t = a + k * interval;
            if (!(t < limit)) break;
            if (t > from + storage_time_slack) times.push_back(t);
            k += 1.0;
        }
    } else {
        for (double t = from + interval; t < limit; t += interval) times.push_back(t);
    }
    times.push_back(till);
    return times;
}

}  // namespace arborix::engine
