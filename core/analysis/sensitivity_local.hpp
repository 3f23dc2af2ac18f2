// Local sensitivity analysis: at the model's current values, one reference
// run and, per enabled source, one run with the source raised and one with it
// lowered by 1 % of its value (2n + 1 runs). Gives per target and source the
// central differences (absolute sensitivities) and the same scaled to
// dimensionless relative sensitivities, ranks the sources by the root mean
// square of their relative sensitivities, and searches which subsets of
// sources are identifiable together (sensitivity_identifiability.hpp).
//
// Runs on the caller's thread and changes the simulation's model: every
// source is back at its base value at every exit (unless restoring it fails,
// which is then answered), while the targets' storage registrations, the
// geometry components made for references and the unset storage interval
// stay. Cost: the model runs, plus one walk per target over the stored history
// per run, plus the identifiability search. Failures are `SensitivityResult`s.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/design_point_workers.hpp"
#include "core/analysis/sensitivity_errors.hpp"
#include "core/analysis/sensitivity_records.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::sensitivity {

// The step of a source of base value theta: 0.01 x theta (so it has the sign
// of theta), 1e-6 when theta is 0 of either sign.
double perturbation_step(double base_value);
// The divisor of its central difference: (0.01 x theta) + (0.01 x theta),
// 2e-6 when theta is 0.
double difference_divisor(double base_value);

// (forward_i - backward_i) / divisor over the shorter of the two lists; all 0
// when the divisor is 0 or not finite.
std::vector<double> absolute_sensitivities(std::span<const double> forward, std::span<const double> backward,
                                           double base_value);

// absolute_i x theta / scale_i, the scale being the target's reference value
// at i (0 past the end of the list), the mean of its reference values, or its
// fixed scaling value; 0 where absolute_i x theta is not finite or the scale
// is 0 or not finite.
std::vector<double> relative_sensitivities(std::span<const double> absolute, double base_value,
                                           const SensitivityTarget& target,
                                           std::span<const double> reference_values);

// The enabled sources in settings order, checked as `resolve_source_component` does.
std::expected<std::vector<LocalSource>, SensitivityExecutionError> resolve_local_sources(
    model::Model& model, std::span<const AnalysisSource> sources);

// (target position, its values at its times) for every enabled target, read
// from the last run's stored histories; a target without times gets an empty
// list without a look-up. `NoIndependentVariable` or `UnknownTargetComponent`
// when a name no longer names a component.
using TargetValues = std::vector<std::pair<std::size_t, std::vector<double>>>;
std::expected<TargetValues, SensitivityExecutionError> collect_target_values(
    const model::Model& model, std::string_view independent_variable,
    std::span<const SensitivityTarget> targets, std::span<const std::size_t> enabled_targets,
    std::span<const LocalTargetResult> target_results);

// The ranking matrix: one row per enabled target after row 0, one column per
// source; entry (t + 1, j) is the root mean square of source j's relative
// sensitivities for target t (0 when they are missing, empty or their sum of
// squares is not finite), row 0 the sum over the targets.
std::vector<std::vector<double>> rank_local_sources(std::span<const LocalTargetResult> target_results,
                                                    std::span<const std::size_t> enabled_targets,
                                                    std::span<const std::string> source_names);

// The whole local analysis (the settings were validated by the caller). The
// progress handler hears (1, 2n + 1) after the reference run and
// (2s + 2, ...), (2s + 3, ...) after source s's runs. A stop noticed after a
// successful run ends the analysis with success and the results so far; a
// failed run ends it with that run's `SimulationError`.
SensitivityResult run_local_sensitivity_analysis(SensitivityAnalysis& analysis,
                                                 engine::Simulation& simulation,
                                                 AnalysisStopCheck stop_check = {},
                                                 AnalysisProgressHandler progress_handler = {},
                                                 DesignPointWorkers workers = {});

}  // namespace arborix::sensitivity
