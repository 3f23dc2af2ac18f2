/*
 * Translates the saved sensitivity and uncertainty sections into the settings the core analyses
 * take. Each validator builds the same settings through the same mapping and hands them to the
 * core's own check, so no rule is written twice and a changed mapping is checked as changed.
 * Choices saved as text are matched exactly, and a text that matches none falls back to a default
 * without an error here. Both analyses share the interval mapping and the conversion of source
 * entries.
 */
#include "service/runs/sensitivity/analysis_settings.hpp"

#include <fmt/core.h>

#include "core/analysis/sensitivity_analysis.hpp"
#include "service/runs/sensitivity/sensitivity_messages.hpp"

namespace arborix::runs {

namespace {

// Only the exact data column text selects the column; any other text, an empty one included, means
// a fixed interval.
sensitivity::TargetIntervalType interval_type(const std::string& text) {
    return text == workspace::data_column_interval ? sensitivity::TargetIntervalType::DataColumn
                                                   : sensitivity::TargetIntervalType::FixedInterval;
}

}  // namespace

// The interval as well as the input and column are copied whichever interval type is chosen, and
// the fixed scaling value whichever scaling is chosen; the type fields say which of them count.
// The timeline starts empty, since the section holds none.
sensitivity::SensitivityTarget sensitivity_target_settings(
    const workspace::SensitivityTargetComponent& component) {
    const std::string& scaling = component.local_analysis_settings.scaling_type;
    // Stands for every text that the two comparisons below do not match.
    sensitivity::LocalScalingType scaling_type = sensitivity::LocalScalingType::ComponentValue;
    if (scaling == workspace::fixed_value_scaling)
        scaling_type = sensitivity::LocalScalingType::FixedValue;
    else if (scaling == workspace::component_average_value_scaling)
        scaling_type = sensitivity::LocalScalingType::ComponentAverageValue;
    return sensitivity::SensitivityTarget{.name = component.variable_name,
                                          .enabled = component.enabled,
                                          .interval_type = interval_type(component.interval_type),
                                          .interval = component.interval,
                                          .input_id = component.input_id,
                                          .column_index = component.column_index,
                                          .timeline = {},
                                          .scaling_type = scaling_type,
                                          .scaling_value = component.local_analysis_settings.fixed_value};
}

sensitivity::SensitivityAnalysis sensitivity_workspace_settings(
    const workspace::SensitivityWorkspace& section) {
    sensitivity::SensitivityAnalysis analysis;
    // Local analysis is the fallback for a text that names neither global method, so a new method
    // needs its own branch here and in total_sensitivity_simulations.
    if (section.method == workspace::extended_fast_method)
        analysis.method = sensitivity::SensitivityMethod::ExtendedFast;
    else if (section.method == workspace::morris_screening_method)
        analysis.method = sensitivity::SensitivityMethod::MorrisScreening;
    else
        analysis.method = sensitivity::SensitivityMethod::LocalAnalysis;
    // Disabled entries are carried over with their flag instead of being dropped, so position i
    // here is still position i in the section.
    analysis.sources.reserve(section.source_components.size());
    for (const auto& source : section.source_components)
        analysis.sources.push_back(source_component_settings(source));
    analysis.targets.reserve(section.target_components.size());
    for (const auto& target : section.target_components)
        analysis.targets.push_back(sensitivity_target_settings(target));
    // The numbers of both global methods are copied whatever the method is, and exactly as saved:
    // the minimums that total_sensitivity_simulations applies, such as 2 for the sample size, are
    // not applied here.
    analysis.morris_sample_size = section.morris_screening_settings.sample_size;
    analysis.morris_resolution = section.morris_screening_settings.resolution;
    analysis.morris_interactions = section.morris_screening_settings.calculate_interactions;
    analysis.fast_repetitions = section.extended_fast_settings.repetition_number;
    analysis.fast_frequency = section.extended_fast_settings.frequency;
    analysis.fast_interference_factor = section.extended_fast_settings.interference_factor;
    return analysis;
}

std::expected<void, std::string> validate_sensitivity_workspace(
    const workspace::SensitivityWorkspace& section) {
    // The settings are built for the check alone and dropped afterwards; the section is not
    // changed, and a run has to map it again.
    auto checked = sensitivity::validate_sensitivity_settings(sensitivity_workspace_settings(section));
    // The core's description is put into the message text. That text is a run-time format string,
    // so a placeholder that does not fit its argument shows up as a thrown fmt error, not at
    // compile time.
    if (!checked)
        return std::unexpected(
            fmt::format(fmt::runtime(kSensitivityValidationFailed), checked.error().description));
    return {};
}

// Differs from the sensitivity target in having no scaling; the interval fields follow the same
// rule, all copied and told apart by the type.
uncertainty::UncertaintyTarget uncertainty_target_settings(
    const workspace::UncertaintyTargetComponent& component) {
    return uncertainty::UncertaintyTarget{.name = component.variable_name,
                                          .enabled = component.enabled,
                                          .interval_type = interval_type(component.interval_type),
                                          .interval = component.interval,
                                          .input_id = component.input_id,
                                          .column_index = component.column_index,
                                          .timeline = {}};
}

// There is no method to choose, so the number of simulations is the only setting besides the two
// lists. It is passed on as saved, and a bad value is left to the validation.
uncertainty::UncertaintyAnalysis uncertainty_workspace_settings(
    const workspace::UncertaintyWorkspace& section) {
    uncertainty::UncertaintyAnalysis analysis;
    analysis.number_of_simulations = section.simulation_number;
    // Order and disabled entries are kept, as in the sensitivity mapping.
    analysis.sources.reserve(section.source_components.size());
    for (const auto& source : section.source_components)
        analysis.sources.push_back(source_component_settings(source));
    analysis.targets.reserve(section.target_components.size());
    for (const auto& target : section.target_components)
        analysis.targets.push_back(uncertainty_target_settings(target));
    return analysis;
}

std::expected<void, std::string> validate_uncertainty_workspace(
    const workspace::UncertaintyWorkspace& section) {
    // Goes through the full mapping, so sources and targets are checked in the form the analysis
    // takes them, with text choices already replaced by their defaults.
    auto checked = uncertainty::validate_uncertainty_settings(uncertainty_workspace_settings(section));
    if (!checked)
        return std::unexpected(
            fmt::format(fmt::runtime(kUncertaintyValidationFailed), checked.error().description));
    return {};
}

}  // namespace arborix::runs
