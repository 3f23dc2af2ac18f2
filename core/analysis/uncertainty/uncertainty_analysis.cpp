/*
 * Carries an uncertainty analysis from its settings to per-target summaries. Settings are checked
 * first, then sources and targets are resolved against the model, each target gets its evaluation
 * times, and all source samples are drawn before the first model run. For each evaluation one step
 * writes the sampled values, runs the model and reads the targets at their times, and a second
 * step hands the result over to the running statistics and the progress handler. When the runs are
 * done, the kept values are sorted time by time to give the order statistics, on several threads
 * if an executor offers them.
 */
#include "core/analysis/uncertainty/uncertainty_analysis.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/analysis/design_points.hpp"
#include "core/analysis/sensitivity_common.hpp"
#include "core/analysis/uncertainty/order_statistics.hpp"
#include "core/analysis/uncertainty/uncertainty_limits.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/stored_series.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::uncertainty {

namespace {

using ValidationKind = UncertaintyValidationErrorKind;
using ExecKind = UncertaintyExecutionErrorKind;

UncertaintyExecutionError execution_error(ExecKind kind, std::string text) {
    return UncertaintyExecutionError(kind, std::move(text));
}

// A name of nothing but white space counts as missing.
bool is_blank(std::string_view name) { return utils::trim(name).empty(); }

// The shared source and target checks answer the sensitivity records; their
// texts stay, their kinds become this analysis's kinds of the same name.
UncertaintyExecutionError from_shared(const sensitivity::SensitivityExecutionError& error) {
    using S = sensitivity::SensitivityExecutionErrorKind;
    // The starting value is the answer for any kind the switch does not name.
    ExecKind kind = ExecKind::UnknownSourceComponent;
    switch (error.error) {
        case S::NoEnabledTargets:
            kind = ExecKind::NoEnabledTargets;
            break;
        case S::UnknownTargetComponent:
            kind = ExecKind::UnknownTargetComponent;
            break;
        case S::InvalidTargetComponentType:
            kind = ExecKind::InvalidTargetComponentType;
            break;
        case S::NoIndependentVariable:
            kind = ExecKind::NoIndependentVariable;
            break;
        // This analysis has no kind of its own for an unsupported method, so it shares the one for
        // unknown sources; the description still tells them apart.
        case S::UnknownSourceComponent:
        case S::UnsupportedMethod:
            kind = ExecKind::UnknownSourceComponent;
            break;
        case S::InvalidSourceComponentType:
            kind = ExecKind::InvalidSourceComponentType;
            break;
    }
    return execution_error(kind, error.description);
}

UncertaintyExecutionError invalid_timeline(std::string text) {
    return execution_error(ExecKind::InvalidTargetTimeline, std::move(text));
}

// The finite values inside [from, till], ascending.
std::vector<double> timeline_inside(std::span<const double> timeline, double from, double till) {
    // Sorting matters to both callers, which compare each value with the one kept before it. The
    // result may be empty.
    std::vector<double> values;
    values.reserve(timeline.size());
    for (const double v : timeline) {
        if (std::isfinite(v) && v >= from && v <= till) values.push_back(v);
    }
    std::sort(values.begin(), values.end());
    return values;
}

// Steps from `from` by the interval and always closes with the end of the period: 0 to 10 by 3
// gives 0, 3, 6, 9, 10, while 0 to 9 by 3 gives 0, 3, 6, 9, where the last entry is `till` itself
// and not the sum.
std::expected<std::vector<double>, UncertaintyExecutionError> fixed_grid(const UncertaintyTarget& target,
                                                                         double from, double till) {
    const double interval = target.interval;
    if (!std::isfinite(interval) || !(interval > 0.0)) {
        return std::unexpected(invalid_timeline(fmt::format("Target '{}' has invalid fixed interval {}.",
                                                            target.name, utils::format_plain(interval))));
    }
    if (from > till)
        return std::unexpected(invalid_timeline("Simulation till is smaller than simulation from."));
    // A period of no length has one time; the closing step below would add nothing to it either.
    if (from == till) return std::vector<double>{from};
    const auto too_many = [&] {
        return invalid_timeline(fmt::format(
            "Target '{}' interval {} gives more than {} evaluation times over the simulation period.",
            target.name, utils::format_plain(interval), max_target_times));
    };
    // The grid holds about (till - from) / interval times; refusing a larger
    // one here keeps the loop below (which counts exactly) from allocating it.
    const double steps = (till - from) / interval;
    if (steps > static_cast<double>(max_target_times)) return std::unexpected(too_many());
    std::vector<double> times;
    // The two extra places are for the start and the end: 0 to 10 by 3 has steps of 3.33, and 3 +
    // 2 is just the five times it yields. The test also keeps a NaN away from the integer cast.
    if (steps >= 0.0) times.reserve(static_cast<std::size_t>(steps) + 2);
    times.push_back(from);
    // Stopping short of `till` by the tolerance avoids a pair of nearly equal times at the end
    // when rounding puts a grid time just below `till`.
    const double limit = till - time_tolerance;
    for (double t = from;;) {
        const double next = t + interval;
        if (!(next < limit)) break;
        // Far from zero an addition can round back to where it began: 1e17 + 1 is 1e17 in a
        // double. Without this test the loop would add the same time again and again up to the
        // limit.
        if (!(next > t)) {
            return std::unexpected(invalid_timeline(
                fmt::format("Target '{}' interval {} is too small to advance the evaluation time at {}.",
                            target.name, utils::format_plain(interval), utils::format_plain(t))));
        }
        // `steps` is a rounded quotient and leaves out the two ends, so a grid can pass the first
        // check and still be one or two times too long.
        if (times.size() == max_target_times) return std::unexpected(too_many());
        times.push_back(next);
        t = next;
    }
    // If the whole period is no longer than the tolerance, `from` alone stands for both ends.
    if (std::fabs(till - times.back()) > time_tolerance) {
        if (times.size() == max_target_times) return std::unexpected(too_many());
        times.push_back(till);
    }
    return times;
}

// The storage interval of the runs: half the smallest positive finite
// spacing of the enabled targets, none (every step stored) without one. An
// interval finer than a run can store would fail every run; storing every
// step keeps at least as many samples.
std::optional<double> storage_interval(std::span<const UncertaintyTarget> targets, double from, double till) {
    std::optional<double> smallest;
    for (const auto& target : targets) {
        if (!target.enabled) continue;
        const auto spacing = target_spacing(target, from, till);
        // target_spacing hands back a fixed interval unchecked, so zero, negative, NaN and
        // infinite values are filtered here.
        if (!spacing || !std::isfinite(*spacing) || !(*spacing > 0.0)) continue;
        if (!smallest || *spacing < *smallest) smallest = *spacing;
    }
    if (!smallest) return std::nullopt;
    const double interval = *smallest / storage_interval_divisor;
    // Checked against the period of this run, because whether an interval can be stored depends on
    // `from` and `till` too.
    if (!engine::check_storage_interval(interval, from, till)) return std::nullopt;
    return interval;
}

}  // namespace

std::vector<double> read_target_at_times(std::span<const double> xs, const model::Component& component,
                                         std::span<const double> times, double till) {
    std::vector<double> values(times.size());
    read_target_at_times(xs, component, times, till, values);
    return values;
}

// Reads by linear interpolation, with one reader and one end point for the whole list of times.
// The caller provides the storage, which lets evaluations fill lists that were allocated
// beforehand.
void read_target_at_times(std::span<const double> xs, const model::Component& component,
                          std::span<const double> times, double till, std::span<double> values) {
    const auto end = engine::run_end_point(xs, component, till);
    engine::StoredSeriesReader reader(xs, component.values(), utils::InterpolationMethod::Linear, end);
    for (std::size_t j = 0; j < times.size() && j < values.size(); ++j) values[j] = reader.at(times[j]);
}

// Updates the mean and the sum of squared deviations per time without going back over earlier
// runs, then appends the variance averaged over the times. For one time with values 2, 4 and 6 the
// mean goes 2, 3, 4 and m2 goes 0, 2, 8, so the averages noted are 0, 2 / 1 = 2 and 8 / 2 = 4.
void UncertaintyTargetState::add_evaluation(std::vector<double> values) {
    ++count;
    const double n = static_cast<double>(count);
    const std::size_t t_count = std::min(values.size(), mean.size());
    for (std::size_t j = 0; j < t_count; ++j) {
        const double x = values[j];
        // The old mean has to be kept, as the m2 update multiplies the distance to the mean before
        // this value by the distance to the mean after it.
        const double old = mean[j];
        mean[j] = old + (x - old) / n;
        m2[j] += (x - old) * (x - mean[j]);
    }
    double average = 0.0;
    // One evaluation has no sample variance and a target without times has nothing to average;
    // both note 0, so the series keeps one entry per evaluation.
    if (count > 1 && !m2.empty()) {
        const double divisor = n - 1.0;
        double sum = 0.0;
        for (const double m : m2) sum += m / divisor;
        average = (1.0 / static_cast<double>(m2.size())) * sum;
    }
    average_variance.push_back(average);
    // Moved last, since the loop above still reads the values.
    runs.push_back(std::move(values));
}

// Checks what can be judged without a model and returns the first problem found. Limits that
// depend on the evaluation times are checked in run_uncertainty_analysis once those are known.
std::expected<void, UncertaintyValidationError> validate_uncertainty_settings(
    const UncertaintyAnalysis& analysis) {
    const std::uint64_t n = analysis.number_of_simulations;
    if (n == 0) return std::unexpected(UncertaintyValidationError(ValidationKind::InvalidSimulationNumber));
    const auto enabled = static_cast<std::uint64_t>(std::count_if(
        analysis.sources.begin(), analysis.sources.end(), [](const auto& s) { return s.enabled; }));
    // Dividing the limit avoids the product n * enabled, which could overflow. With a limit of
    // 1000 and 3 enabled sources `most` would be 333, as 334 * 3 = 1002 is too many. No enabled
    // source counts as one, which still bounds the number of simulations.
    const std::uint64_t most = max_sample_values / std::max<std::uint64_t>(enabled, 1);
    if (n > most) {
        return std::unexpected(UncertaintyValidationError(
            ValidationKind::InvalidSimulationNumber,
            fmt::format(
                "Number of simulations must be at most {} with {} enabled source components (at most {} source samples).",
                most, enabled, max_sample_values)));
    }
    // Disabled sources are checked as well, although the run skips them; the same holds for the
    // targets below.
    for (const auto& source : analysis.sources) {
        if (is_blank(source.name)) {
            return std::unexpected(UncertaintyValidationError(ValidationKind::InvalidSourceComponent));
        }
        if (auto message = source.distribution.validate()) {
            return std::unexpected(UncertaintyValidationError(
                ValidationKind::InvalidSourceDataType,
                fmt::format("Invalid data type for source component '{}': {}", source.name, *message)));
        }
    }
    for (const auto& target : analysis.targets) {
        if (is_blank(target.name)) {
            return std::unexpected(UncertaintyValidationError(ValidationKind::InvalidTargetComponent));
        }
        // A NaN interval passes here; the run refuses it when it builds the times.
        if (target.interval_type == TargetIntervalType::FixedInterval && target.interval <= 0.0) {
            return std::unexpected(UncertaintyValidationError(ValidationKind::InvalidInterval));
        }
    }
    return {};
}

// The times come back ascending and, on success, with at least one entry. A fixed interval builds
// a grid; otherwise the target's own timeline is cut to the period and thinned.
std::expected<std::vector<double>, UncertaintyExecutionError> uncertainty_target_times(
    const UncertaintyTarget& target, double from, double till) {
    if (target.interval_type == TargetIntervalType::FixedInterval) return fixed_grid(target, from, till);
    const std::vector<double> inside = timeline_inside(target.timeline, from, till);
    std::vector<double> times;
    times.reserve(inside.size());
    for (const double v : inside) {
        // Compares with the last time kept, not the last one seen. With a tolerance of d, the
        // values 0, 0.6 d and 1.2 d leave 0 and 1.2 d, so a long chain of close values is thinned
        // rather than collapsed into one.
        if (!times.empty() && v - times.back() <= time_tolerance) continue;
        times.push_back(v);
    }
    if (times.empty()) {
        return std::unexpected(invalid_timeline(
            fmt::format("Target '{}' has no usable Data I/O timeline values.", target.name)));
    }
    return times;
}

// Finds the smallest gap between neighbouring timeline values that differ by more than rounding:
// 0, 1, 1.5 and 4 give 0.5. Fewer than two such values give no spacing.
std::optional<double> target_spacing(const UncertaintyTarget& target, double from, double till) {
    if (target.interval_type == TargetIntervalType::FixedInterval) return target.interval;
    const std::vector<double> inside = timeline_inside(target.timeline, from, till);
    std::optional<double> smallest;
    std::optional<double> last;
    for (const double v : inside) {
        if (last) {
            // The tolerance grows with the size of the values, since rounding does too, but the
            // floor of 1 keeps it from vanishing near zero. At values around 1000 two times must
            // lie 1000 times further apart than near 0 to count as different.
            const double scale = std::max({1.0, std::fabs(v), std::fabs(*last)});
            // Skipping leaves `last` on the earlier value, so the next gap is measured from there.
            if (!(std::fabs(v - *last) > spacing_tolerance * scale)) continue;
            const double gap = v - *last;
            if (!smallest || gap < *smallest) smallest = gap;
        }
        last = v;
    }
    return smallest;
}

// Fills `analysis` in place and returns an error at the first step that fails. The order matters:
// samples are drawn only after sources, targets and sizes are accepted, and the result lists are
// set only after the runner has succeeded.
UncertaintyResult run_uncertainty_analysis(UncertaintyAnalysis& analysis, engine::Simulation& simulation,
                                           AnalysisStopCheck stop_check,
                                           UncertaintyProgressHandler progress_handler,
                                           sensitivity::DesignPointWorkers workers) {
    // Comes before the clearing, so refused settings leave the results of an earlier run in place,
    // while any later failure leaves them empty.
    if (auto valid = validate_uncertainty_settings(analysis); !valid) return std::unexpected(valid.error());
    analysis.source_names.clear();
    analysis.source_value_rows.clear();
    analysis.target_summaries.clear();

    // The run holds the stop check and the stop flag its runs' forwarders share.
    sensitivity::AnalysisRun run(std::move(stop_check), {});
    const auto report = [&progress_handler](UncertaintyProgress record) {
        if (progress_handler) progress_handler(std::move(record));
    };
    model::Model& model = simulation.model;
    const double from = simulation.from;
    const double till = simulation.till;
    const std::uint64_t total = analysis.number_of_simulations;

    std::vector<sensitivity::ResolvedSource> sources;
    std::vector<std::string> names;
    for (const auto& source : analysis.sources) {
        if (!source.enabled) continue;
        auto resolved = sensitivity::resolve_source_component(model, source.name);
        if (!resolved) return std::unexpected(from_shared(resolved.error()));
        // Values are written under the resolved name, but `names` keeps the name from the
        // settings, which is the one shown in progress records and results. Both lists grow
        // together, so index i means the same source in each.
        sources.push_back({source.distribution, resolved->name, resolved->base_value, resolved->kind});
        names.push_back(source.name);
    }

    std::vector<UncertaintyTargetState> targets;
    for (const auto& target : analysis.targets) {
        if (!target.enabled) continue;
        if (auto prepared = sensitivity::prepare_target_component(model, simulation.context, target.name);
            !prepared) {
            return std::unexpected(from_shared(prepared.error()));
        }
        auto times = uncertainty_target_times(target, from, till);
        if (!times) return std::unexpected(std::move(times.error()));
        UncertaintyTargetState state;
        state.name = target.name;
        // The statistics are sized from the times before the times are moved away. All three must
        // have the same length, because they are indexed by the same j.
        state.mean.assign(times->size(), 0.0);
        state.m2.assign(times->size(), 0.0);
        state.times = std::move(*times);
        targets.push_back(std::move(state));
    }
    if (targets.empty()) return std::unexpected(UncertaintyExecutionError(ExecKind::NoEnabledTargets));
    std::uint64_t target_times = 0;
    for (const auto& target : targets) target_times += target.times.size();
    // Every simulation keeps one value per evaluation time, so the limit is shared among them:
    // with a limit of 1,000,000 and targets of 500 and 1500 times, `most` would be 500. Dividing
    // again avoids an overflowing product.
    if (const std::uint64_t most = max_target_values / std::max<std::uint64_t>(target_times, 1);
        total > most) {
        return std::unexpected(UncertaintyValidationError(
            ValidationKind::InvalidSimulationNumber,
            fmt::format(
                "Number of simulations must be at most {} with {} target evaluation times (at most {} "
                "target values).",
                most, target_times, max_target_values)));
    }

    // Set before the runner is built from `simulation` below. Nothing stored here means that every
    // step is stored.
    simulation.context.storage_interval = storage_interval(analysis.targets, from, till);

    // One value in each of N equal-probability strata per source, shuffled
    // independently per source: together a Latin hypercube.
    std::vector<std::vector<double>> samples;
    // Drawing everything up front leaves the samples read-only during the runs. An evaluation
    // looks up its values by its number, so they do not depend on which worker takes it or when.
    samples.reserve(sources.size());
    for (const auto& source : sources) {
        auto drawn = source.distribution.stratified_samples(static_cast<std::size_t>(total));
        if (!drawn) {
            return std::unexpected(execution_error(
                ExecKind::FailedToGenerateSamples,
                fmt::format("Failed to generate source samples for '{}': {}", source.name, drawn.error())));
        }
        samples.push_back(std::move(*drawn));
    }

    // The first record announces the plan with zero completed evaluations. Names and samples are
    // copied into it, as both are still needed below.
    report(UncertaintyProgress{names, {}, {}, samples, 0, total});

    // Evaluation e (from 1) runs the e-th sample of every source; a stopped
    // run ended early: its values are not read and not counted.
    struct Evaluation {
        std::vector<double> values;
    };
    // Every evaluation's value list of every target ([target][evaluation]),
    // made here, together, before the points run; an evaluation fills its
    // own and the hand-over moves them into the targets. Kept lists made one
    // evaluation at a time, between the allocations of the model runs,
    // scattered the runs' own memory: a small model's point cost a fifth
    // more once thousands of them were kept.
    std::vector<std::vector<std::vector<double>>> lists(targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        lists[t].reserve(static_cast<std::size_t>(total));
        for (std::uint64_t e = 0; e < total; ++e) lists[t].emplace_back(targets[t].times.size());
    }
    // Sets up and runs one evaluation on the simulation it is given. Of the shared state it writes
    // only the entry lists[t][index] of each target, so evaluations with different indices do not
    // touch the same list; running statistics and progress are left to `commit`.
    const auto evaluate = [&](engine::Simulation& on, std::size_t index,
                              sensitivity::PointRun& point) -> std::expected<Evaluation, utils::AnyError> {
        // The samples are numbered from 0 and the evaluations from 1, hence e - 1 at the lookup
        // and `e` in the message.
        const std::uint64_t e = index + 1;
        model::Model& run_model = on.model;
        Evaluation evaluation;
        evaluation.values.resize(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const auto& source = sources[i];
            if (samples[i].size() < e) {
                return std::unexpected(
                    execution_error(ExecKind::FailedToGenerateSamples,
                                    fmt::format("Missing generated sample for source '{}' at evaluation {}",
                                                source.name, e)));
            }
            evaluation.values[i] = samples[i][e - 1];
            // The values must be in the model before it runs. All enabled sources are written
            // again each time, so nothing sampled for an earlier evaluation is left in the model.
            if (auto written = sensitivity::write_source_value(run_model, source.name, source.kind,
                                                               evaluation.values[i]);
                !written) {
                return std::unexpected(
                    execution_error(ExecKind::UnknownSourceComponent, std::move(written.error())));
            }
        }
        if (auto ran = run.run_model(on, point); !ran) return std::unexpected(std::move(ran.error()));
        // A stop is not an error: the evaluation goes back as it is, its target lists still zeros,
        // and `commit` turns it away by the `stopped` flag.
        if (point.stopped) return evaluation;

        const model::IndependentVariable* axis = run_model.time_axis();
        if (axis == nullptr)
            return std::unexpected(UncertaintyExecutionError(ExecKind::NoIndependentVariable));
        // The axis and the components are looked up after the run, in the model that ran, so the
        // values read belong to this evaluation.
        const std::span<const double> xs = axis->values();
        for (std::size_t t = 0; t < targets.size(); ++t) {
            const auto& target = targets[t];
            const model::Component* component = run_model.get_component(target.name);
            if (component == nullptr) {
                return std::unexpected(
                    execution_error(ExecKind::UnknownTargetComponent,
                                    fmt::format("Target component '{}' does not exist.", target.name)));
            }
            read_target_at_times(xs, *component, target.times, till, lists[t][index]);
        }
        return evaluation;
    };
    // Takes over one finished evaluation; false means that it was not taken. Evaluations have to
    // arrive here in index order: add_evaluation appends its list as the next run, and the source
    // rows are later cut from the front of the samples to match.
    const auto commit = [&](std::size_t index, Evaluation&& evaluation,
                            bool stopped) -> std::expected<bool, utils::AnyError> {
        // Tested before anything is recorded, so an evaluation is counted for all targets or for
        // none.
        if (stopped || run.stop_requested()) return false;
        const std::uint64_t e = index + 1;
        UncertaintyProgress record;
        record.target_updates.reserve(targets.size());
        for (std::size_t t = 0; t < targets.size(); ++t) {
            auto& target = targets[t];
            std::vector<double>& at_times = lists[t][index];
            // The update gets a copy because the list itself is moved into the target a few lines
            // down; building the update after that move would report an emptied list.
            UncertaintyTargetUpdate update{target.name, {}, at_times};
            // Times and source names go out with the first evaluation only, as they stay the same
            // for the whole run. Later records leave them empty, which the results store reads as
            // unchanged.
            if (e == 1) update.times = target.times;
            record.target_updates.push_back(std::move(update));
            target.add_evaluation(std::move(at_times));
        }
        if (e == 1) record.source_names = names;
        record.source_values = std::move(evaluation.values);
        record.completed = e;
        record.total = total;
        report(std::move(record));
        return true;
    };
    // The per-evaluation lists get their room before the points run, not
    // while they are handed over: on several workers a grown list's old
    // memory goes back to the system while the others run, which stops them
    // all. `total` is bounded above by the target values' limit.
    for (auto& target : targets) {
        target.runs.reserve(static_cast<std::size_t>(total));
        target.average_variance.reserve(static_cast<std::size_t>(total));
    }
    // Read before `workers` is moved into the runner, because the summaries at the end use the
    // same executor.
    utils::ParallelExecutor* const executor = workers.executor;
    sensitivity::DesignPointRunner runner(simulation, std::move(workers));
    if (auto ran = runner.run<Evaluation>(static_cast<std::size_t>(total), run, evaluate, commit); !ran)
        return std::unexpected(std::move(ran.error()));

    analysis.source_names = std::move(names);
    // Without enabled sources the rows stay empty instead of becoming a list of empty rows.
    if (!sources.empty()) {
        // Only evaluations that were taken over get a row: with a total of 100 and 40 committed,
        // the first 40 samples of each source are used. Each target has the same number of runs,
        // so the first one can speak for all.
        const std::size_t rows =
            std::min<std::size_t>(static_cast<std::size_t>(total), targets.front().runs.size());
        analysis.source_value_rows = transpose_samples(samples, sources.size(), rows);
    }
    analysis.target_summaries = summarize_uncertainty_targets(targets, executor);
    return {};
}

namespace {

// A target's summary with its lists sized and the running statistics copied;
// the order statistics are filled column by column afterwards.
UncertaintyTargetSummary unfilled_summary(const UncertaintyTargetState& target) {
    // The lists get their full length here so that the blocks can later be filled in any order, by
    // index and without a list growing under another thread.
    UncertaintyTargetSummary summary;
    summary.name = target.name;
    summary.times = target.times;
    const std::size_t t_count = target.times.size();
    for (auto* list : {&summary.minimum, &summary.percentile_95, &summary.median, &summary.percentile_5,
                       &summary.maximum}) {
        // Zero remains the answer for a time at which no run has a finite value.
        list->assign(t_count, 0.0);
    }
    // This mean comes from the running statistics, not from the sorted columns, so unlike the
    // order statistics it does not leave out values that are not finite.
    summary.mean = target.mean;
    summary.mean.resize(t_count, 0.0);
    summary.average_variance = target.average_variance;
    return summary;
}

// The order statistics of the times [first, last); each writes only its own
// entries of the lists.
void fill_summary_columns(const UncertaintyTargetState& target, UncertaintyTargetSummary& summary,
                          std::size_t first, std::size_t last) {
    // The visitor's j counts from the target's first time, not from `first`, so it indexes the
    // summary directly.
    for_each_sorted_column(target.runs, first, last,
                           [&summary](std::size_t j, std::span<const double> column) {
                               if (column.empty()) return;
                               const std::size_t n = column.size();
                               summary.minimum[j] = column.front();
                               summary.maximum[j] = column.back();
                               // For 40 sorted values a p of 0.25 would pick floor(10.0) = 10, the
                               // eleventh smallest. n is the number of finite values at this time
                               // and may be smaller than the number of runs.
                               summary.percentile_5[j] = column[percentile_index(n, percentile_low)];
                               summary.median[j] = column[percentile_index(n, percentile_median)];
                               summary.percentile_95[j] = column[percentile_index(n, percentile_high)];
                           });
}

}  // namespace

// Does the whole target in one call on the calling thread. It shares both helpers with the version
// for several targets, so the two give the same numbers.
UncertaintyTargetSummary summarize_uncertainty_target(const UncertaintyTargetState& target) {
    UncertaintyTargetSummary summary = unfilled_summary(target);
    fill_summary_columns(target, summary, 0, target.times.size());
    return summary;
}

// Cuts every target's times into blocks and fills them as separate tasks, so one long target is
// spread over the workers too. Summaries come back in the order of the targets.
std::vector<UncertaintyTargetSummary> summarize_uncertainty_targets(
    std::span<const UncertaintyTargetState> targets, utils::ParallelExecutor* executor) {
    std::vector<UncertaintyTargetSummary> summaries;
    summaries.reserve(targets.size());
    // One task per block of a target's times: (target, first time).
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        summaries.push_back(unfilled_summary(targets[t]));
        // Steps by the block size of for_each_sorted_column, so each task is one pass over the
        // runs. A target with 70 times gives tasks starting at 0, 32 and 64, the last of them
        // covering 64 to 69.
        for (std::size_t first = 0; first < targets[t].times.size(); first += sorted_column_block)
            blocks.emplace_back(t, first);
    }
    // Tasks of the same target share a summary but write separate index ranges, and all summaries
    // are complete and in place before the first task starts. The second argument is not needed.
    const auto fill = [&](std::size_t task, std::size_t) {
        const auto [t, first] = blocks[task];
        const std::size_t last = std::min(targets[t].times.size(), first + sorted_column_block);
        fill_summary_columns(targets[t], summaries[t], first, last);
    };
    utils::InlineExecutor on_this_thread;
    // With no executor, or one with a single worker, the tasks run inline. The stand-by executor
    // is a local of the function and not of this branch, since the pointer is used after it.
    if (executor == nullptr || executor->worker_count() < 2) executor = &on_this_thread;
    executor->run(blocks.size(), fill);
    return summaries;
}

// Turns one list per source into one row per evaluation: the samples {1, 2, 3} and {4, 5, 6} with
// 2 sources and 3 rows give {1, 4}, {2, 5}, {3, 6}. Fewer rows than samples cuts the tail off, and
// an entry without a sample stays 0.
std::vector<std::vector<double>> transpose_samples(std::span<const std::vector<double>> samples,
                                                   std::size_t sources, std::size_t rows) {
    std::vector<std::vector<double>> matrix(rows, std::vector<double>(sources, 0.0));
    for (std::size_t s = 0; s < sources && s < samples.size(); ++s) {
        const auto& list = samples[s];
        for (std::size_t r = 0; r < rows && r < list.size(); ++r) matrix[r][s] = list[r];
    }
    return matrix;
}

}  // namespace arborix::uncertainty
