/*
 * Groundwork for the sensitivity methods: it resolves targets and sources against the model, runs
 * the model at design points and puts the sources back. Targets become names with sorted
 * evaluation times, and sources become names with a kind and the value they had in the model.
 * DesignPointEvaluator takes both, turns a row of probabilities into source values, runs the model
 * through AnalysisRun and interpolates each target at its times. AnalysisRun holds the stop state
 * and progress handler that the runs share. Sources must be resolved before the first write to
 * them, since the base values read then are what finish_with_sources_restored writes back.
 */
#include "core/analysis/sensitivity_common.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "core/analysis/design_points.hpp"
#include "core/analysis/sensitivity_limits.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/engine/output_storage.hpp"
#include "core/utils/interpolation.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::sensitivity {

namespace {

using ExecKind = SensitivityExecutionErrorKind;

SensitivityExecutionError execution_error(ExecKind kind, std::string text) {
    return SensitivityExecutionError(kind, std::move(text));
}

SensitivityExecutionError unknown_target(std::string_view name) {
    return execution_error(ExecKind::UnknownTargetComponent,
                           fmt::format("Target component '{}' does not exist.", name));
}

// The kinds a target may have. Parameters are not among them, though they may be sources.
bool is_target_kind(model::ComponentKind kind) {
    using K = model::ComponentKind;
    return kind == K::AlgebraicVariable || kind == K::ImplicitVariable || kind == K::DerivedVariable ||
           kind == K::GeometryComponent || kind == K::LightComponent || kind == K::SceneLightComponent;
}

}  // namespace

// Raw times of one target, before clamping and removal of duplicates. An empty list is a valid
// answer, and an error means that the interval cannot give a usable grid.
std::expected<std::vector<double>, SensitivityValidationError> target_times(const SensitivityTarget& target,
                                                                            double from, double till) {
    if (target.interval_type == TargetIntervalType::DataColumn) return target.timeline;
    const double interval = target.interval;
    // Validation lets an interval that is not a number through (NaN compares
    // false with 0); such a target has no grid at all, and an analysis
    // without its times would report success over empty results.
    if (std::isnan(interval) || interval == std::numeric_limits<double>::infinity()) {
        return std::unexpected(SensitivityValidationError(
            SensitivityValidationErrorKind::InvalidInterval,
            fmt::format("Target component '{}' interval {} is not a finite number.", target.name,
                        utils::format_debug(interval))));
    }
    // Having no usable period is not an error here: the target gets no times. The negated
    // comparison also covers values that do not compare.
    if (!std::isfinite(from) || !std::isfinite(till) || !(interval > 0.0) || from > till) {
        return std::vector<double>{};
    }
    const auto too_many = [&] {
        return SensitivityValidationError(
            SensitivityValidationErrorKind::InvalidInterval,
            fmt::format(
                "Target component '{}' interval {} gives more than {} evaluation times over the simulation period.",
                target.name, utils::format_debug(interval), max_target_times));
    };
    // The grid holds floor((till - from) / interval) + 1 times, give or take
    // one to rounding; the loop below keeps the exact count within the limit.
    const double steps = (till - from) / interval;
    // A quotient equal to the limit is refused too, as it would mean one time more than the limit.
    // Testing before the cast also keeps an infinite quotient from being converted to an integer.
    if (!(steps < static_cast<double>(max_target_times))) return std::unexpected(too_many());
    std::vector<double> times;
    // From 0 to 10 with interval 2.5, steps is 4 and the grid has 5 times; the second extra place
    // allows for rounding.
    times.reserve(static_cast<std::size_t>(steps) + 2);
    for (std::size_t i = 0;; ++i) {
        // Each time is computed from its index instead of by adding up the interval, so rounding
        // errors do not accumulate along the grid.
        const double t = static_cast<double>(i) * interval + from;
        if (!(t <= till)) break;
        if (times.size() == max_target_times) return std::unexpected(too_many());
        times.push_back(t);
    }
    return times;
}

// Makes times usable for output: finite, within the period, ascending and without near duplicates.
// The result can therefore be shorter than the input, and its positions need not match those of a
// data column.
std::vector<double> sensitivity_output_times(std::span<const double> times, double from, double till) {
    std::vector<double> out;
    if (!std::isfinite(from) || !std::isfinite(till) || from > till) return out;
    out.reserve(times.size());
    for (const double t : times) {
        // Times outside the period move to its ends instead of being dropped. With a period of 0
        // to 10, the times 12, -1 and 5 become 10, 0 and 5, which sort to 0, 5, 10.
        if (std::isfinite(t)) out.push_back(std::clamp(t, from, till));
    }
    std::sort(out.begin(), out.end());
    // Compacts in place: the first `kept` entries are the result so far. Since `kept` does not
    // exceed `i`, no unread entry is overwritten.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double v = out[i];
        if (kept > 0) {
            // The comparison is with the last time kept, not with the direct neighbour, so a long
            // chain of closely spaced times is thinned out rather than reduced to its first entry.
            const double k = out[kept - 1];
            // The tolerance grows with the size of the times, but below a magnitude of 1 it stays
            // absolute, so that times near 0 can still count as equal.
            const double scale = std::max({std::fabs(v), std::fabs(k), 1.0});
            if (!(std::fabs(v - k) > duplicate_time_tolerance * scale)) continue;
        }
        out[kept++] = v;
    }
    out.resize(kept);
    return out;
}

// Makes sure that a target exists and has an allowed kind before registering it for storage. The
// model and the run context are both changed, so this belongs before the runs.
std::expected<void, SensitivityExecutionError> prepare_target_component(model::Model& model,
                                                                        engine::RunContext& run,
                                                                        const std::string& name) {
    // Only geometry references become components; any other name is looked up as it is.
    (void)model.add_geometry_component(name);
    const model::Component* component = model.get_component(name);
    if (component == nullptr) return std::unexpected(unknown_target(name));
    if (!is_target_kind(component->kind())) {
        return std::unexpected(execution_error(
            ExecKind::InvalidTargetComponentType,
            fmt::format(
                "Target component '{}' must be algebraic, implicit, or derived, or a geometry or light property.",
                name)));
    }
    // Registers the component in the run's output storage, from which its values are read after
    // each run.
    engine::add_storage_component(model, run, name);
    return {};
}

// Keeps the enabled targets in their given order. A target listed twice is resolved twice, so the
// results match the enabled targets by position.
std::expected<std::vector<ResolvedTarget>, utils::AnyError> resolve_sensitivity_targets(
    std::span<const SensitivityTarget> targets, engine::Simulation& simulation) {
    std::vector<const SensitivityTarget*> enabled;
    for (const auto& target : targets) {
        if (target.enabled) enabled.push_back(&target);
    }
    if (enabled.empty()) return std::unexpected(SensitivityExecutionError(ExecKind::NoEnabledTargets));
    // All targets are prepared before the first times are computed, so an unknown or unsuitable
    // component of a later target is reported ahead of a bad interval of an earlier one.
    for (const SensitivityTarget* target : enabled) {
        if (auto prepared = prepare_target_component(simulation.model, simulation.context, target->name);
            !prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
    }
    std::vector<ResolvedTarget> resolved;
    resolved.reserve(enabled.size());
    for (const SensitivityTarget* target : enabled) {
        auto raw = target_times(*target, simulation.from, simulation.till);
        if (!raw) return std::unexpected(std::move(raw.error()));
        resolved.push_back({target->name, sensitivity_output_times(*raw, simulation.from, simulation.till)});
    }
    return resolved;
}

// Reads the current value as the base value, so it must run while the model still holds the user's
// values. After a sampled write it would take the sample for the base.
std::expected<LocalSource, SensitivityExecutionError> resolve_source_component(model::Model& model,
                                                                               const std::string& name) {
    (void)model.add_geometry_component(name);
    model::Component* component = model.get_component(name);
    if (component == nullptr) {
        return std::unexpected(execution_error(ExecKind::UnknownSourceComponent,
                                               fmt::format("Source component '{}' does not exist.", name)));
    }
    if (const auto* parameter = model::component_cast<model::Parameter>(component)) {
        return LocalSource{name, parameter->value(), SourceKind::Parameter};
    }
    // For a derived variable the source is its initial value, the same field that
    // write_source_value sets.
    if (const auto* derived = model::component_cast<model::DerivedVariable>(component)) {
        return LocalSource{name, derived->initial_value, SourceKind::DerivedVariable};
    }
    if (const auto* geometry = model::component_cast<model::GeometryComponent>(component)) {
        // A property that the model calculates itself would not keep a written value as its own
        // input, so it falls through to the error below, just as a read-only one does.
        if (!geometry->is_read_only() && !geometry->has_initial_equation && !geometry->has_compute_equation) {
            return LocalSource{name, geometry->committed_value, SourceKind::GeometryProperty};
        }
    }
    return std::unexpected(execution_error(
        ExecKind::InvalidSourceComponentType,
        fmt::format(
            "Source component '{}' must be a parameter, a derived variable, or a writable geometry property that is not calculated by the model.",
            name)));
}

// Skips disabled sources, so positions in the result count enabled sources only. The probabilities
// of a design row follow this order. No enabled source gives an empty list, not an error.
std::expected<std::vector<ResolvedSource>, SensitivityExecutionError> resolve_sensitivity_sources(
    model::Model& model, std::span<const AnalysisSource> sources) {
    std::vector<ResolvedSource> resolved;
    for (const auto& source : sources) {
        if (!source.enabled) continue;
        auto local = resolve_source_component(model, source.name);
        if (!local) return std::unexpected(std::move(local.error()));
        resolved.push_back({source.distribution, std::move(local->name), local->base_value, local->kind});
    }
    return resolved;
}

// Writes to the field that the kind stands for, the counterpart of the reads in
// resolve_source_component. The component is looked up by name on each call, so the same source
// can be written to the model of another simulation.
std::expected<void, std::string> write_source_value(model::Model& model, std::string_view name,
                                                    SourceKind kind, double value) {
    switch (kind) {
        case SourceKind::Parameter:
            if (model::Parameter* parameter = model.get_parameter_mut(name)) {
                parameter->set_value(value);
                return {};
            }
            return std::unexpected(fmt::format("Source parameter '{}' does not exist.", name));
        case SourceKind::DerivedVariable:
            if (model::DerivedVariable* derived = model.get_derived_variable_mut(name)) {
                derived->initial_value = value;
                return {};
            }
            return std::unexpected(fmt::format("Source derived variable '{}' does not exist.", name));
        case SourceKind::GeometryProperty:
            if (auto written = engine::set_geometry_component_value(model, name, value); !written) {
                return std::unexpected(
                    fmt::format("Could not set source geometry property '{}': {}", name, written.error()));
            }
            return {};
    }
    return {};
}

std::expected<void, SensitivityExecutionError> set_source_value(model::Model& model, std::string_view name,
                                                                SourceKind kind, double value) {
    if (auto written = write_source_value(model, name, kind, value); !written) {
        // A refused geometry write gets this kind as well as a missing component; only the text
        // tells them apart.
        return std::unexpected(execution_error(ExecKind::UnknownSourceComponent, std::move(written.error())));
    }
    return {};
}

std::expected<void, SensitivityExecutionError> set_source_value(model::Model& model,
                                                                const LocalSource& source, double value) {
    return set_source_value(model, source.name, source.kind, value);
}

std::expected<void, SensitivityExecutionError> set_source_value(model::Model& model,
                                                                const ResolvedSource& source, double value) {
    return set_source_value(model, source.name, source.kind, value);
}

// Multiplies without wrapping around. For example, 2^40 times 2^30 does not fit in 64 bits and
// gives the largest value, which check_design_size reads as "too many to count".
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
    return product;
}

// Refuses a design before memory is reserved for it. `extra_bytes` is what the method needs
// besides its rows and is taken from the budget first.
std::expected<void, SensitivityValidationError> check_design_size(std::string_view what, std::uint64_t runs,
                                                                  std::size_t sources,
                                                                  std::uint64_t extra_bytes) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // One row costs 8 bytes per source with the usual double, plus the fixed overhead: 3 sources
    // make 24 bytes plus overhead. No sources count as one.
    const std::uint64_t per_run =
        saturating_product(std::max<std::uint64_t>(sources, 1), sizeof(double)) + design_point_overhead_bytes;
    // The comparison comes before the subtraction because an unsigned difference below 0 would
    // wrap around to a huge room.
    const std::uint64_t room = extra_bytes >= max_design_bytes ? 0 : max_design_bytes - extra_bytes;
    const std::uint64_t fit = room / per_run;
    // The largest value marks a saturated product, so it is refused whatever the room is, and the
    // text then says "more than" instead of giving a false exact count.
    if (runs != most && runs <= fit) return {};
    const std::string count = runs == most ? fmt::format("more than {}", most - 1) : fmt::format("{}", runs);
    return std::unexpected(SensitivityValidationError(
        SensitivityValidationErrorKind::InvalidDesignSize,
        fmt::format("{} needs {} model runs; at most {} fit in memory.", what, count, fit)));
}

std::expected<std::string, SensitivityExecutionError> independent_variable_name(const model::Model& model) {
    const model::IndependentVariable* axis = model.time_axis();
    if (axis == nullptr) return std::unexpected(SensitivityExecutionError(ExecKind::NoIndependentVariable));
    return axis->name();
}

AnalysisRun::AnalysisRun(AnalysisStopCheck stop_check, AnalysisProgressHandler progress_handler)
    : stop_(std::make_shared<StopState>()), progress_handler_(std::move(progress_handler)) {
    // Must be read before the next line moves the check away, after which the parameter can no
    // longer tell whether a check was given.
    stop_->has_check = static_cast<bool>(stop_check);
    stop_->check = std::move(stop_check);
}

// Runs the simulation over its own period and forwards solver reports to the stop check. Both
// pointers may be null: `stopped` learns whether this very run was stopped, and `asking` thins out
// the reports and says whether the check is shared between workers.
std::expected<void, engine::SimulationError> AnalysisRun::run_model(engine::Simulation& simulation,
                                                                    bool* stopped, StopAsking* asking) const {
    engine::SolverProgressCallback forwarder;
    // Without a check the forwarder stays empty, and nothing is asked during the run.
    if (stop_->has_check) {
        // The state by address: the run ends before this call returns, and a
        // shared handle's count, raised and dropped by every run of every
        // worker, would be one more cache line the workers pass around.
        // The report by reference: it is handed on to the stop check as it came,
        // without a copy of its own at every percent of every run.
        forwarder = [state = stop_.get(), stopped, asking](engine::SolverProgress&& progress) {
            if (asking != nullptr) {
                ++asking->reports;
                // Counts down between questions. With `every` at 5, an asked report sets the
                // counter to 4, the next four reports return here, and the one after them asks
                // again.
                if (asking->until_ask > 0) {
                    --asking->until_ask;
                    return false;
                }
                asking->until_ask = asking->every - 1;
            }
            bool stop = false;
            // A run that does not share the check calls it without the lock. Shared runs take the
            // mutex, so the check is not entered by two of them at once.
            if (asking == nullptr || !asking->shared) {
                stop = state->check(std::move(progress));
            } else {
                // A report that comes while another worker's run is asking
                // goes on unasked; its run asks at its next report. Waiting
                // for the lock instead made every worker sleep on it and wake
                // the others, a model run reporting up to a hundred times.
                const std::unique_lock lock(state->mutex, std::try_to_lock);
                if (!lock.owns_lock()) return false;
                stop = state->check(std::move(progress));
            }
            if (!stop) return false;
            // The flag belongs to the whole analysis and is seen through stop_requested, while
            // `*stopped` marks this run alone. The release order makes what was written before it
            // visible to a thread that reads the flag with acquire.
            state->flag.store(true, std::memory_order_release);
            if (stopped != nullptr) *stopped = true;
            return true;
        };
    }
    // The simulation's settings are restored after the run: it may be one
    // the caller runs again outside the analysis. The forwarder only asks the
    // stop check, which sees the report and nothing of the model.
    bool& samples = simulation.context.report_output_samples;
    bool& keeps = simulation.context.progress_keeps_model;
    // The old values are kept so that they can be put back, instead of assuming what they were.
    // `samples` and `keeps` are references, so the assignments after the run change the context
    // itself.
    const bool reported = std::exchange(samples, false);
    const bool kept = std::exchange(keeps, true);
    auto ran = simulation.run(simulation.from, simulation.till, true, std::move(forwarder));
    samples = reported;
    keeps = kept;
    return ran;
}

void AnalysisRun::report_progress(std::uint64_t completed, std::uint64_t total) {
    if (progress_handler_) progress_handler_(completed, total);
}

// Linear interpolation of a stored series at the given times. `xs` must be ascending and belong to
// the same run as the component's values; the result has one value per time.
std::vector<double> values_at_times(std::span<const double> xs, const model::Component& component,
                                    std::span<const double> times) {
    std::vector<double> values(times.size());
    utils::interpolate_ascending(xs, component.values(), times, utils::InterpolationMethod::Linear, values);
    return values;
}

DesignPointEvaluator::DesignPointEvaluator(engine::Simulation& simulation,
                                           std::span<const ResolvedSource> sources,
                                           std::span<const ResolvedTarget> targets,
                                           std::string independent_variable, AnalysisRun& run,
                                           std::vector<std::vector<double>>& samples, std::uint64_t total,
                                           DesignPointWorkers workers)
    : simulation_(simulation),
      sources_(sources),
      targets_(targets),
      independent_variable_(std::move(independent_variable)),
      run_(run),
      samples_(samples),
      total_(total),
      runner_(std::make_unique<DesignPointRunner>(simulation, std::move(workers))) {
    // `total` was checked to fit in memory with a row per run.
    rows_ahead_.reserve(static_cast<std::size_t>(total_));
    // One row of source values per expected run is made in advance; fresh_answer hands them out.
    // The reserve above keeps the outer list from moving while it fills.
    for (std::uint64_t row = 0; row < total_; ++row) rows_ahead_.emplace_back(sources_.size());
}

// Defined here, where DesignPointRunner is a complete type, as the unique_ptr needs to delete it.
DesignPointEvaluator::~DesignPointEvaluator() = default;

// Gives an answer with its lists already at full size, so run_point only fills them in. Rows made
// in advance are used up first; beyond `total` runs, new ones are made.
DesignPointEvaluator::PointAnswer DesignPointEvaluator::fresh_answer() {
    PointAnswer answer;
    if (next_row_ < rows_ahead_.size())
        answer.values = std::move(rows_ahead_[next_row_++]);
    else
        answer.values.resize(sources_.size());
    std::vector<std::vector<double>> outputs(targets_.size());
    // One list per target, as long as its times, because the interpolation writes into existing
    // elements.
    for (std::size_t t = 0; t < targets_.size(); ++t) outputs[t].resize(targets_[t].times.size());
    answer.outputs = std::move(outputs);
    return answer;
}

// Evaluates one design point on the given simulation. It writes to that simulation, `point` and
// `answer`, and only reads the sources and targets, so workers can call it at once with separate
// simulations and answers. A returned error means that the point does not count; a problem found
// after the run goes into `answer.outputs` instead, so that the finished run is still counted.
std::expected<void, utils::AnyError> DesignPointEvaluator::run_point(engine::Simulation& simulation,
                                                                     std::span<const double> probabilities,
                                                                     PointRun& point,
                                                                     PointAnswer& answer) const {
    model::Model& model = simulation.model;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const ResolvedSource& source = sources_[i];
        // A row shorter than the source list is filled up with probability 0.
        const double p = i < probabilities.size() ? probabilities[i] : 0.0;
        auto value = source.distribution.sample_at(p);
        if (!value) {
            return std::unexpected(
                execution_error(ExecKind::InvalidSourceComponentType,
                                fmt::format("Cannot sample source component '{}' distribution: {}",
                                            source.name, value.error())));
        }
        // Stored before the write and the run, so the sample row holds the values that the model
        // was given.
        answer.values[i] = *value;
        if (auto written = set_source_value(model, source, *value); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    if (auto ran = run_.run_model(simulation, point); !ran) return std::unexpected(std::move(ran.error()));

    const model::Component* axis = model.get_component(independent_variable_);
    if (axis == nullptr) {
        answer.outputs = std::unexpected(SensitivityExecutionError(ExecKind::NoIndependentVariable));
        return {};
    }
    for (std::size_t t = 0; t < targets_.size(); ++t) {
        const ResolvedTarget& target = targets_[t];
        // A target without times keeps its empty list, and its component is not looked up.
        if (target.times.empty()) continue;
        const model::Component* component = model.get_component(target.name);
        if (component == nullptr) {
            answer.outputs = std::unexpected(unknown_target(target.name));
            return {};
        }
        // The outputs still hold lists here, since both places that replace them with an error
        // return at once.
        utils::interpolate_ascending(axis->values(), component->values(), target.times,
                                     utils::InterpolationMethod::Linear, (*answer.outputs)[t]);
    }
    return {};
}

bool DesignPointEvaluator::parallel() { return runner_->parallel(); }

bool DesignPointEvaluator::cost_known() const { return runner_->cost().has_value(); }

bool DesignPointEvaluator::would_spread(std::size_t rows) { return runner_->would_spread(rows); }

std::chrono::nanoseconds DesignPointEvaluator::spread_saving(std::size_t rows) {
    return runner_->spread_saving(rows);
}

// Books a finished run: its source values join the caller's samples, and progress goes up by one.
// Both happen together, so the number of samples added matches the completed count.
void DesignPointEvaluator::count_point(std::vector<double> values) {
    samples_.push_back(std::move(values));
    ++completed_;
    run_.report_progress(completed_, total_);
}

// Runs a single point on the evaluator's own simulation, without the runner.
std::expected<std::vector<std::vector<double>>, utils::AnyError> DesignPointEvaluator::evaluate(
    std::span<const double> probabilities) {
    PointRun point;
    PointAnswer answer = fresh_answer();
    if (auto ran = run_point(simulation_, probabilities, point, answer); !ran)
        return std::unexpected(std::move(ran.error()));
    // Counted before the outputs are returned, even if they hold an error such as a missing
    // target. A failed run has already returned above, without a sample.
    count_point(std::move(answer.values));
    return std::move(answer.outputs);
}

// Evaluates many rows through the runner, in two steps: the first callback runs a point, the
// second collects its answer. A stop is not an error: the outcome keeps the rows collected so far
// and sets `stopped`.
std::expected<DesignPointEvaluator::RowsOutcome, utils::AnyError> DesignPointEvaluator::evaluate_rows(
    std::span<const std::vector<double>> rows) {
    RowsOutcome outcome;
    outcome.outputs.reserve(rows.size());
    // Grown here, not while the points are handed over: on several workers
    // a grown list's old memory goes back to the system while the others run,
    // which stops them all. Doubled at least, as an analysis calls once per
    // design or curve.
    if (const std::size_t needed = samples_.size() + rows.size(); samples_.capacity() < needed)
        samples_.reserve(std::max(needed, 2 * samples_.capacity()));
    // Every row's lists are made here, on the thread that frees them: a list
    // made on a worker and freed on this thread goes back to the worker's
    // memory arena, where the worker's next lists then cost it several times
    // as much to make.
    std::vector<PointAnswer> answers;
    answers.reserve(rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) answers.push_back(fresh_answer());
    auto ran = runner_->run<std::monostate>(
        rows.size(), run_,
        [&](engine::Simulation& simulation, std::size_t index,
            PointRun& point) -> std::expected<std::monostate, utils::AnyError> {
            // Each point writes only to the answer of its own index, and the list no longer grows,
            // so points on different workers need no lock here.
            if (auto done = run_point(simulation, rows[index], point, answers[index]); !done)
                return std::unexpected(std::move(done.error()));
            return std::monostate{};
        },
        [&](std::size_t index, std::monostate&&, bool stopped) -> std::expected<bool, utils::AnyError> {
            PointAnswer& answer = answers[index];
            // As in `evaluate`, the run is counted before an error in its outputs ends the
            // analysis.
            count_point(std::move(answer.values));
            if (!answer.outputs) return std::unexpected(std::move(answer.outputs.error()));
            // The stopping row is kept as well, because the stop is tested after its outputs have
            // been added.
            outcome.outputs.push_back(std::move(*answer.outputs));
            // A stop seen by an earlier point of a serial run ends the rows
            // after that point, as the caller's check after each point did.
            if (stopped || run_.stop_requested()) {
                outcome.stopped = true;
                return false;
            }
            return true;
        });
    if (!ran) return std::unexpected(std::move(ran.error()));
    // Covers a stop flagged after the last row was collected, or one already set when there are no
    // rows to collect.
    if (run_.stop_requested()) outcome.stopped = true;
    return outcome;
}

// Last step of an analysis: puts the base values back whether it succeeded or not, then decides
// which result to report.
SensitivityResult finish_with_sources_restored(model::Model& model, std::span<const ResolvedSource> sources,
                                               SensitivityResult outcome) {
    std::optional<SensitivityExecutionError> restore_failure;
    for (const ResolvedSource& source : sources) {
        if (auto restored = set_source_value(model, source, source.base_value); !restored) {
            restore_failure = std::move(restored.error());
            // The first failed write ends the restoring, so the sources after it keep their last
            // sampled values.
            break;
        }
    }
    // An error of the analysis itself takes precedence over a failed restore; the restore error is
    // reported only when the analysis succeeded.
    if (!outcome) return outcome;
    if (restore_failure) return std::unexpected(std::move(*restore_failure));
    return {};
}

}  // namespace arborix::sensitivity
