/*
 * Moves one source at a time a little up and down around its base value and turns the differences
 * in the target values into sensitivities. The targets and their times are settled first, then
 * comes the reference run, then a forward and a backward run per source. The commit step joins a
 * backward run with its forward partner, so the forward values have to be stored first. Results
 * gather in the `SensitivityAnalysis` record by target position and source name, and the ranking
 * and the identifiability search read them once the runs are over.
 */
#include "core/analysis/sensitivity_local.hpp"

#include <fmt/core.h>

#include <cmath>
#include <optional>
#include <utility>

#include "core/analysis/design_points.hpp"
#include "core/analysis/sensitivity_common.hpp"
#include "core/analysis/sensitivity_identifiability.hpp"
#include "core/analysis/sensitivity_limits.hpp"

namespace arborix::sensitivity {

// A base value of 200 steps by 2 and one of -50 by -0.5, so the forward run of a negative source
// lowers it. Without the fixed step a source at 0 would not move at all.
double perturbation_step(double base_value) {
    return base_value == 0.0 ? zero_base_step : local_step_fraction * base_value;
}

// Adds the step to itself, which is the distance between the two runs: 198 to 202 for a base value
// of 200 gives 4. The divisor is negative for a negative base value, which makes up for the
// forward run having gone down.
double difference_divisor(double base_value) {
    if (base_value == 0.0) return zero_base_divisor;
    return (local_step_fraction * base_value) + (local_step_fraction * base_value);
}

std::vector<double> absolute_sensitivities(std::span<const double> forward, std::span<const double> backward,
                                           double base_value) {
    const std::size_t m = std::min(forward.size(), backward.size());
    std::vector<double> absolute(m, 0.0);
    const double divisor = difference_divisor(base_value);
    // A base value close to the smallest double has a step that rounds to 0, and a NaN or infinite
    // one gives no finite divisor. The zeros already in the list then stand.
    if (divisor == 0.0 || !std::isfinite(divisor)) return absolute;
    for (std::size_t i = 0; i < m; ++i) absolute[i] = (forward[i] - backward[i]) / divisor;
    return absolute;
}

std::vector<double> relative_sensitivities(std::span<const double> absolute, double base_value,
                                           const SensitivityTarget& target,
                                           std::span<const double> reference_values) {
    // The mean and the fixed value are worked out once; with `ComponentValue` this stays 0 and the
    // loop picks a scale per time instead. A NaN or infinity among the reference values carries
    // into the mean, and the check on the scale then leaves the whole list at 0.
    double common_scale = 0.0;
    if (target.scaling_type == LocalScalingType::ComponentAverageValue) {
        double sum = 0.0;
        for (const double v : reference_values) sum += v;
        common_scale = reference_values.empty() ? 0.0 : sum / static_cast<double>(reference_values.size());
    } else if (target.scaling_type == LocalScalingType::FixedValue) {
        common_scale = target.scaling_value;
    }
    std::vector<double> relative(absolute.size(), 0.0);
    for (std::size_t i = 0; i < absolute.size(); ++i) {
        double scale = common_scale;
        if (target.scaling_type == LocalScalingType::ComponentValue) {
            scale = i < reference_values.size() ? reference_values[i] : 0.0;
        }
        // An absolute sensitivity of 0.5 at a base value of 200 with a scale of 50 gives 0.5 x 200
        // / 50 = 2: raising the source by 1 % moves the target by about 2 % of the scale. Entries
        // that cannot be scaled keep their 0, so the list stays as long as `absolute`.
        const double scaled = absolute[i] * base_value;
        if (!std::isfinite(scaled) || scale == 0.0 || !std::isfinite(scale)) continue;
        relative[i] = scaled / scale;
    }
    return relative;
}

std::expected<std::vector<LocalSource>, SensitivityExecutionError> resolve_local_sources(
    model::Model& model, std::span<const AnalysisSource> sources) {
    std::vector<LocalSource> resolved;
    for (const auto& source : sources) {
        if (!source.enabled) continue;
        auto local = resolve_source_component(model, source.name);
        if (!local) return std::unexpected(std::move(local.error()));
        resolved.push_back(std::move(*local));
    }
    return resolved;
}

std::expected<TargetValues, SensitivityExecutionError> collect_target_values(
    const model::Model& model, std::string_view independent_variable,
    std::span<const SensitivityTarget> targets, std::span<const std::size_t> enabled_targets,
    std::span<const LocalTargetResult> target_results) {
    const model::Component* axis = model.get_component(independent_variable);
    if (axis == nullptr) {
        return std::unexpected(
            SensitivityExecutionError(SensitivityExecutionErrorKind::NoIndependentVariable));
    }
    TargetValues collected;
    collected.reserve(enabled_targets.size());
    // `position` indexes `targets` and `target_results` alike, and it travels with the values so
    // that the commit step finds the target's result again.
    for (const std::size_t position : enabled_targets) {
        const std::vector<double>& times = target_results[position].times;
        if (times.empty()) {
            collected.emplace_back(position, std::vector<double>{});
            continue;
        }
        const std::string& name = targets[position].name;
        const model::Component* component = model.get_component(name);
        if (component == nullptr) {
            return std::unexpected(
                SensitivityExecutionError(SensitivityExecutionErrorKind::UnknownTargetComponent,
                                          fmt::format("Target component '{}' does not exist.", name)));
        }
        collected.emplace_back(position, values_at_times(axis->values(), *component, times));
    }
    return collected;
}

std::vector<std::vector<double>> rank_local_sources(std::span<const LocalTargetResult> target_results,
                                                    std::span<const std::size_t> enabled_targets,
                                                    std::span<const std::string> source_names) {
    std::vector<std::vector<double>> ranking(1 + enabled_targets.size(),
                                             std::vector<double>(source_names.size(), 0.0));
    for (std::size_t j = 0; j < source_names.size(); ++j) {
        for (std::size_t t = 0; t < enabled_targets.size(); ++t) {
            const SeriesBySource& relative = target_results[enabled_targets[t]].relative_sensitivities;
            const auto found = relative.find(source_names[j]);
            if (found == relative.end() || found->second.empty()) continue;
            double sum_of_squares = 0.0;
            for (const double s : found->second) sum_of_squares += s * s;
            const double count = static_cast<double>(found->second.size());
            // Relative sensitivities 3 and 4 have a sum of squares of 25, so the value is 5 /
            // sqrt(2), about 3.54. A NaN or an overflow becomes 0 here, before it could spoil the
            // total in row 0.
            const double value =
                std::isfinite(sum_of_squares) ? std::sqrt(sum_of_squares) / std::sqrt(count) : 0.0;
            ranking[t + 1][j] = value;
            ranking[0][j] += value;
        }
    }
    return ranking;
}

namespace {

// One empty result is made per target, disabled ones included, so a position in `analysis.targets`
// is also an index here. The caller runs this ahead of its checks, so an early failure leaves no
// results of a former analysis behind.
void clear_local_results(SensitivityAnalysis& analysis) {
    analysis.local_target_results.assign(analysis.targets.size(), LocalTargetResult{});
    analysis.local_row_names.clear();
    analysis.local_source_names.clear();
    analysis.local_ranking.clear();
    analysis.identifiability_subsets.clear();
    analysis.collinearity_indices.clear();
    analysis.subset_sensitivity_indices.clear();
    analysis.identifiability_stop_size.reset();
}

}  // namespace

SensitivityResult run_local_sensitivity_analysis(SensitivityAnalysis& analysis,
                                                 engine::Simulation& simulation, AnalysisStopCheck stop_check,
                                                 AnalysisProgressHandler progress_handler,
                                                 DesignPointWorkers workers) {
    clear_local_results(analysis);
    AnalysisRun run(std::move(stop_check), std::move(progress_handler));
    std::uint64_t enabled_sources = 0;
    for (const auto& source : analysis.sources) enabled_sources += source.enabled ? 1 : 0;
    // Two runs per enabled source plus the reference run: 3 sources give 7. The commit step
    // reports index + 2, so the last index, 5, reports 7 of 7.
    const std::uint64_t total = 2 * enabled_sources + 1;

    std::vector<std::size_t> enabled;
    for (std::size_t t = 0; t < analysis.targets.size(); ++t) {
        if (analysis.targets[t].enabled) enabled.push_back(t);
    }
    if (enabled.empty()) {
        return std::unexpected(SensitivityExecutionError(SensitivityExecutionErrorKind::NoEnabledTargets));
    }
    analysis.local_row_names.push_back("All");
    for (const std::size_t t : enabled) analysis.local_row_names.push_back(analysis.targets[t].name);

    model::Model& model = simulation.model;
    for (const std::size_t t : enabled) {
        if (auto prepared = prepare_target_component(model, simulation.context, analysis.targets[t].name); !prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
    }
    // The times do not depend on the runs: a refused grid fails before the first one.
    std::vector<std::vector<double>> times(enabled.size());
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        auto raw = target_times(analysis.targets[enabled[i]], simulation.from, simulation.till);
        if (!raw) return std::unexpected(std::move(raw.error()));
        times[i] = sensitivity_output_times(*raw, simulation.from, simulation.till);
    }
    simulation.context.storage_interval.reset();

    // The reference run is timed: a long one tells what each perturbed run
    // will take, so those go to the workers from the first (design_points.hpp).
    DesignPointRunner runner(simulation, std::move(workers));
    if (auto ran =
            runner.timed([&](StopAsking& asking) { return run.run_model(simulation, nullptr, &asking); });
        !ran)
        return std::unexpected(std::move(ran.error()));
    run.report_progress(1, total);
    // A stop here counts as success and leaves the row names and empty target results, as the
    // reference values have not been read yet.
    if (run.stop_requested()) return {};

    auto axis_name = independent_variable_name(model);
    if (!axis_name) return std::unexpected(std::move(axis_name.error()));
    static const std::vector<double> no_times;
    const model::Component* axis = model.get_component(*axis_name);
    const std::vector<double>& xs = axis != nullptr ? axis->values() : no_times;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        const SensitivityTarget& target = analysis.targets[enabled[i]];
        const model::Component* component = model.get_component(target.name);
        if (component == nullptr) {
            return std::unexpected(
                SensitivityExecutionError(SensitivityExecutionErrorKind::UnknownTargetComponent,
                                          fmt::format("Target component '{}' does not exist.", target.name)));
        }
        LocalTargetResult& result = analysis.local_target_results[enabled[i]];
        result.reference_values = values_at_times(xs, *component, times[i]);
        // The times are moved away only after the reference values have been read at them.
        // `collect_target_values` reads the stored times for the perturbed runs, so forward,
        // backward and reference values line up index by index.
        result.times = std::move(times[i]);
    }

    auto resolved = resolve_local_sources(model, analysis.sources);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const std::vector<LocalSource>& sources = *resolved;
    for (const auto& source : sources) analysis.local_source_names.push_back(source.name);
    // Without an enabled source the ranking still gets one empty row per row name: 2 enabled
    // targets give 3. The identifiability results stay cleared.
    if (sources.empty()) {
        analysis.local_ranking.assign(analysis.local_row_names.size(), {});
        return {};
    }

    // Run 2s moves source s forward by its step, run 2s + 1 backward; each
    // puts the source back afterwards, on the simulation it ran on.
    struct PerturbedRun {
        std::expected<TargetValues, SensitivityExecutionError> values;
        std::optional<SensitivityExecutionError> restore_failure;
    };
    const std::string& independent = *axis_name;
    // `on` may be another simulation than the caller's, so the run has to write and read through
    // `on.model`. Of the shared results it reads the targets' times, which the commit step leaves
    // unchanged.
    const auto perturbed_run = [&](engine::Simulation& on, std::size_t index,
                                   PointRun& point) -> std::expected<PerturbedRun, utils::AnyError> {
        const LocalSource& source = sources[index / 2];
        const double theta = source.base_value;
        const double step = perturbation_step(theta);
        const bool forward = index % 2 == 0;
        model::Model& target_model = on.model;
        const auto restore = [&] { return set_source_value(target_model, source, theta); };
        if (auto written = set_source_value(target_model, source, forward ? theta + step : theta - step);
            !written) {
            return std::unexpected(std::move(written.error()));
        }
        // After a failed run the source is put back too, but the outcome of that is dropped so
        // that the caller hears the run's own error.
        if (auto ran = run.run_model(on, point); !ran) {
            (void)restore();
            return std::unexpected(std::move(ran.error()));
        }
        PerturbedRun answer{collect_target_values(target_model, independent, analysis.targets, enabled,
                                                  analysis.local_target_results),
                            std::nullopt};
        // A failed restore does not discard the values just read: it travels with the answer, and
        // the commit step stores the values before it returns that failure.
        if (auto restored = restore(); !restored) answer.restore_failure = std::move(restored.error());
        return answer;
    };
    const auto commit = [&](std::size_t index, PerturbedRun&& answer,
                            bool stopped) -> std::expected<bool, utils::AnyError> {
        const LocalSource& source = sources[index / 2];
        const double theta = source.base_value;
        run.report_progress(index + 2, total);
        if (!answer.values) return std::unexpected(std::move(answer.values.error()));
        if (index % 2 == 0) {
            for (auto& [position, values] : *answer.values) {
                analysis.local_target_results[position].forward_values[source.name] = std::move(values);
            }
        } else {
            for (auto& [position, values] : *answer.values) {
                LocalTargetResult& result = analysis.local_target_results[position];
                // The forward run of this source has index - 1. If its values were not committed
                // yet, the backward values would be stored but no sensitivities formed, so the
                // runs have to be committed in index order.
                const auto forward_values = result.forward_values.find(source.name);
                if (forward_values != result.forward_values.end()) {
                    std::vector<double> absolute = absolute_sensitivities(forward_values->second, values, theta);
                    result.relative_sensitivities[source.name] = relative_sensitivities(
                        absolute, theta, analysis.targets[position], result.reference_values);
                    result.absolute_sensitivities[source.name] = std::move(absolute);
                }
                result.backward_values[source.name] = std::move(values);
            }
        }
        if (answer.restore_failure) return std::unexpected(std::move(*answer.restore_failure));
        return !(stopped || run.stop_requested());
    };
    if (auto ran = runner.run<PerturbedRun>(2 * sources.size(), run, perturbed_run, commit); !ran)
        return std::unexpected(std::move(ran.error()));
    // A stopped analysis keeps the series committed so far but gets no ranking and no subsets, in
    // which sources not yet run would count as 0.
    if (run.stop_requested()) return {};

    analysis.local_ranking =
        rank_local_sources(analysis.local_target_results, enabled, analysis.local_source_names);
    // The search takes the ranking just built as an input, so these two steps cannot change
    // places.
    IdentifiabilityResult identifiability = analyse_identifiability(
        analysis.local_target_results, enabled, analysis.local_source_names, analysis.local_ranking);
    analysis.identifiability_subsets = std::move(identifiability.subsets);
    analysis.collinearity_indices = std::move(identifiability.collinearity_indices);
    analysis.subset_sensitivity_indices = std::move(identifiability.subset_sensitivity_indices);
    analysis.identifiability_stop_size = identifiability.stop_size;
    return {};
}

}  // namespace arborix::sensitivity
