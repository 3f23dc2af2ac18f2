/*
 * Turns a workspace's calibration section and output configurations into the names, labels,
 * headers and output lists that a calibration run works from. prepare_calibration_setup drives
 * most of it: it filters the optimiser variables, sorts the kept ones by kind, and only then
 * derives names, units, labels and headers, so that one position means the same variable in each
 * of them. It then sorts the enabled calibration outputs into lists by what they ask for and works
 * out the columns of the state files. enable_calibration_geometry_components stands apart: it adds
 * components to the model and to the run's storage, while the other functions only read the model.
 */
#include "service/runs/calibration/calibration_setup.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/engine/output_storage.hpp"
#include "service/runs/calibration/calibration_messages.hpp"
#include "service/runs/preparation/workspace_loading.hpp"

namespace arborix::runs {

namespace {

using model::ComponentKind;
using workspace::OutputConfig;

// The unit text of a component, "-" when it is missing or has none.
std::string unit_text_or_dash(const model::Model& model, std::string_view name) {
    // The lookup can return null, for instance for a geometry component that has not been added to
    // the model, so it is tested before the unit is read.
    const model::Component* component = model.get_component(name);
    if (component == nullptr) return "-";
    std::string unit = component->unit().to_string();
    return unit.empty() ? std::string("-") : unit;
}

// Looks only at the flags of the method in use: a static run ignores moving window flags left on
// in the same output, and the reverse. A true result also guarantees that calibration_config is
// set, which calibration_state_columns relies on when it dereferences it.
bool asks_for_state(const OutputConfig& output, bool moving_window) {
    if (!output.calibration_config) return false;
    const auto& config = *output.calibration_config;
    if (moving_window)
        return config.moving_window_calibration_settings.entire_period_state_enabled ||
               config.moving_window_calibration_settings.per_window_state_enabled;
    return config.static_calibration_settings.best_fit_state_enabled;
}

// Matched anywhere in a name, with both dots, so a name that merely contains "geom" does not count
// as a geometry component.
constexpr std::string_view kGeometryMarker = ".geom.";

}  // namespace

// Splits the enabled assignments into those the optimiser may vary and those the model calculates
// itself. Disabled assignments land in neither list and are not reported. Both lists keep the
// order of the section.
OptimiserVariableAvailability check_optimiser_variable_availability(
    const model::Model& model, std::span<const CalibrationOptimiserVariableAssignment> assignments,
    const ConsoleSink& console) {
    OptimiserVariableAvailability availability;
    for (const auto& assignment : assignments) {
        if (!assignment.enabled) continue;
        if (is_model_calculated_component(model, assignment.variable_name))
            availability.calculated.push_back(assignment.variable_name);
        else
            availability.kept.push_back(assignment);
    }
    // The heading is printed once and only when there is at least one name to list under it.
    if (!availability.calculated.empty()) {
        console(kCalculatedOptimiserVariablesDisabled);
        for (const std::string& name : availability.calculated)
            console(fmt::format(fmt::runtime(kCalculatedOptimiserVariableLine), name));
    }
    return availability;
}

// Sorts by a rank counted through the model once per kind: parameters first, then derived
// variables, then geometry components, each in model order. With a model holding d (derived), k1
// and k2 (parameters) in that order, the ranks are k1 0, k2 1 and d 2, so an assignment list d,
// k2, k1 becomes k1, k2, d.
void order_optimiser_variables_by_kind(const model::Model& model,
                                       std::vector<CalibrationOptimiserVariableAssignment>& kept) {
    // The keys are views of names, not copies, so the model must not change while this map is in
    // use.
    std::unordered_map<std::string_view, std::size_t> rank;
    for (const ComponentKind kind :
         {ComponentKind::Parameter, ComponentKind::DerivedVariable, ComponentKind::GeometryComponent})
        for (std::size_t i = 0; i < model.component_count(); ++i) {
            const model::Component* component = model.component_at(i);
            // The map's size before the insertion is the next free rank, so ranks run from 0
            // without gaps; a name already present keeps its first rank.
            if (component->kind() == kind) rank.try_emplace(component->name(), rank.size());
        }
    const auto rank_of = [&](const std::string& name) {
        // A name that is missing from the model, or is of another kind, gets the largest rank and
        // goes to the end.
        const auto found = rank.find(name);
        return found == rank.end() ? std::numeric_limits<std::size_t>::max() : found->second;
    };
    // The sort must be stable: names without a rank compare equal, and so keep their order from
    // the section.
    std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
        return rank_of(a.variable_name) < rank_of(b.variable_name);
    });
}

std::vector<OptimiserVariableRow> optimiser_variable_rows(
    std::span<const CalibrationOptimiserVariableAssignment> kept, const model::Model& model) {
    std::vector<OptimiserVariableRow> rows;
    rows.reserve(kept.size());
    for (const auto& variable : kept)
        rows.push_back({variable.variable_name, unit_text_or_dash(model, variable.variable_name)});
    return rows;
}

std::vector<std::string> optimiser_variable_column_labels(std::span<const std::string> names,
                                                          const model::Model& model,
                                                          const ArrayPrefixes& prefixes) {
    std::vector<std::string> labels;
    labels.reserve(names.size());
    // The unit is looked up by the component's own name, since the display name is only for the
    // label and need not exist in the model. A variable k without a unit is labelled "k (-)" if
    // its display name is also k.
    for (const std::string& name : names)
        labels.push_back(
            fmt::format("{} ({})", display_component_name(name, prefixes), unit_text_or_dash(model, name)));
    return labels;
}

std::vector<std::string> objective_column_labels(std::span<const std::string> names,
                                                 const ArrayPrefixes& prefixes) {
    std::vector<std::string> labels;
    labels.reserve(names.size());
    for (const std::string& name : names)
        labels.push_back(fmt::format("Objective ({})", display_component_name(name, prefixes)));
    return labels;
}

std::vector<std::string> calibration_evaluation_header(std::span<const std::string> objective_labels,
                                                       std::span<const std::string> optimiser_labels) {
    // Evaluation rows have to follow this order: number, total, objectives, variables. Two
    // objectives and three variables give 2 + 2 + 3 = 7 columns.
    std::vector<std::string> header = {"Evaluation", "Objective"};
    header.insert(header.end(), objective_labels.begin(), objective_labels.end());
    header.insert(header.end(), optimiser_labels.begin(), optimiser_labels.end());
    return header;
}

std::vector<std::string> calibration_window_header(std::span<const std::string> objective_labels,
                                                   std::span<const std::string> optimiser_labels) {
    // Here four fixed columns come before the labels, so two objectives and three variables give 4
    // + 2 + 3 = 9 columns.
    std::vector<std::string> header = {"Window", "From", "Till", "Objective"};
    header.insert(header.end(), objective_labels.begin(), objective_labels.end());
    header.insert(header.end(), optimiser_labels.begin(), optimiser_labels.end());
    return header;
}

// Appends to the given list without clearing it, in the order of the kept assignments. The values
// found by the optimiser can be matched to names by position only if the list was empty at the
// start.
void build_calibration_optimiser_variables(std::span<const CalibrationOptimiserVariableAssignment> kept,
                                           std::vector<std::unique_ptr<optimiser::OptimiserVariable>>& variables) {
    for (const auto& variable : kept)
        variables.push_back(std::make_unique<optimiser::CalibrationOptimiserVariable>(
            variable.variable_name, variable.initial_value, variable.minimum_value, variable.maximum_value, true));
}

// An exact comparison: any other method text, an empty one included, is treated as a static
// calibration.
bool is_moving_window_calibration(const workspace::CalibrationWorkspace& settings) {
    return settings.method == workspace::moving_window_calibration_method;
}

// An empty name stands for a model without a time axis; calibration_state_columns then adds no
// column for it.
std::string calibration_independent_variable_name(const model::Model& model) {
    const model::IndependentVariable* axis = model.time_axis();
    return axis == nullptr ? std::string() : std::string(axis->name());
}

std::vector<OutputConfig> select_calibration_outputs(std::span<const OutputConfig> outputs) {
    std::vector<OutputConfig> selected;
    // An output without a calibration_config can still pass this filter, which is why the later
    // steps test for it again.
    for (const OutputConfig& output : outputs)
        if (output.type == "Calibration" && output.enabled && !output.file_path.empty())
            selected.push_back(output);
    return selected;
}

// Copies each output into the list of every product it asks for, so one output can be in several
// lists or in none. Only the flags of the method in use are read, and the lists of the other
// method stay empty.
CalibrationOutputLists calibration_output_lists(std::span<const OutputConfig> calibration_outputs,
                                                bool moving_window) {
    CalibrationOutputLists lists;
    for (const OutputConfig& output : calibration_outputs) {
        if (!output.calibration_config) continue;
        const auto& config = *output.calibration_config;
        if (moving_window) {
            const auto& flags = config.moving_window_calibration_settings;
            if (flags.entire_period_state_enabled) lists.entire_period_state.push_back(output);
            if (flags.per_window_state_enabled) lists.per_window_state.push_back(output);
            if (flags.per_window_evaluations_enabled) lists.per_window_evaluations.push_back(output);
            if (flags.confidence_information_enabled) {
                lists.moving_window_confidence.push_back(output);
                // Confidence per window needs another per-window product beside it. With
                // confidence and per-window evaluations on, the output joins both confidence
                // lists; with confidence and only the entire-period state on, it joins just
                // moving_window_confidence.
                if (flags.per_window_state_enabled || flags.per_window_evaluations_enabled)
                    lists.per_window_confidence.push_back(output);
            }
        } else {
            const auto& flags = config.static_calibration_settings;
            if (flags.best_fit_state_enabled) lists.best_fit_state.push_back(output);
            if (flags.confidence_information_enabled) lists.static_confidence.push_back(output);
        }
    }
    return lists;
}

std::map<std::string, std::vector<std::string>> calibration_state_columns(
    const model::Model& model, std::span<const OutputConfig> calibration_outputs, bool moving_window,
    std::span<const std::string> objective_names, std::span<const std::string> optimiser_names,
    std::string_view independent_name) {
    std::map<std::string, std::vector<std::string>> columns;
    for (const OutputConfig& output : calibration_outputs) {
        if (!asks_for_state(output, moving_window)) continue;
        // The objectives and optimiser variables are added to the output's own selection, so they
        // are handed on even when the user did not select them.
        const ColumnSelection selection = extend_column_selection(
            output.calibration_config->state_model_components.components, objective_names, optimiser_names);
        // Both run kinds use the one kind order of every output file.
        std::vector<std::string> names = order_components_by_kind(model, selection);
        // The independent variable goes to the front only when the selection lacks it; if it was
        // selected, it stays where the kind order put it, and no column appears twice.
        if (!independent_name.empty() && std::find(names.begin(), names.end(), independent_name) == names.end())
            names.insert(names.begin(), std::string(independent_name));
        // The map is keyed by output id, so for two outputs with the same id the columns of the
        // later one remain.
        columns.insert_or_assign(output.id, std::move(names));
    }
    return columns;
}

CalibrationSetup prepare_calibration_setup(const model::Model& model,
                                           const workspace::CalibrationWorkspace& settings,
                                           std::span<const OutputConfig> outputs, const ConsoleSink& console) {
    CalibrationSetup setup;
    auto availability = check_optimiser_variable_availability(model, settings.optimiser_variables, console);
    setup.calculated_optimiser_variables = std::move(availability.calculated);
    setup.kept_optimiser_variables = std::move(availability.kept);
    // Must come before the names, rows and labels below are built: sorting afterwards would leave
    // them in a different order from the variables given to the optimiser.
    order_optimiser_variables_by_kind(model, setup.kept_optimiser_variables);

    // Objectives keep the order of the section; unlike the optimiser variables, they are not
    // sorted by kind.
    for (const auto& objective : settings.objective_variables)
        if (objective.enabled) setup.objective_variable_names.push_back(objective.variable_name);
    for (const auto& variable : setup.kept_optimiser_variables)
        setup.optimiser_variable_names.push_back(variable.variable_name);
    setup.summary_rows = optimiser_variable_rows(setup.kept_optimiser_variables, model);
    setup.array_prefixes = collect_array_component_prefixes(model);
    setup.objective_labels = objective_column_labels(setup.objective_variable_names, setup.array_prefixes);
    setup.optimiser_labels =
        optimiser_variable_column_labels(setup.optimiser_variable_names, model, setup.array_prefixes);
    setup.evaluation_header = calibration_evaluation_header(setup.objective_labels, setup.optimiser_labels);
    setup.window_header = calibration_window_header(setup.objective_labels, setup.optimiser_labels);
    setup.independent_name = calibration_independent_variable_name(model);

    setup.moving_window = is_moving_window_calibration(settings);
    setup.calibration_outputs = select_calibration_outputs(outputs);
    setup.output_lists = calibration_output_lists(setup.calibration_outputs, setup.moving_window);
    const auto& lists = setup.output_lists;
    // Without a state output for the method in use, state_columns stays empty and the column
    // selection is not worked out at all.
    const bool has_state_output = setup.moving_window
                                      ? !lists.entire_period_state.empty() || !lists.per_window_state.empty()
                                      : !lists.best_fit_state.empty();
    if (has_state_output)
        setup.state_columns =
            calibration_state_columns(model, setup.calibration_outputs, setup.moving_window,
                                      setup.objective_variable_names, setup.optimiser_variable_names,
                                      setup.independent_name);
    return setup;
}

// Collects the geometry names from the section's state components, optimiser variables and
// objectives and from the calibration outputs, then adds them to the model. A geometry component
// still absent when prepare_calibration_setup runs would get the unit "-" and be sorted last.
void enable_calibration_geometry_components(model::Model& model, engine::RunContext& run,
                                            const workspace::CalibrationWorkspace& settings,
                                            std::span<const OutputConfig> outputs, const ConsoleSink& warnings) {
    // A set, because one name may come from several of the sources below and is to be added, or
    // warned about, only once.
    std::set<std::string> names;  // byte order
    const auto geometry = [](std::string_view name) { return name.find(kGeometryMarker) != std::string_view::npos; };
    for (const auto& [name, selected] : settings.state_model_components)
        if (selected && geometry(name)) names.insert(name);
    for (const auto& variable : settings.optimiser_variables)
        if (variable.enabled && geometry(variable.variable_name)) names.insert(variable.variable_name);
    for (const auto& objective : settings.objective_variables)
        if (objective.enabled && geometry(objective.variable_name)) names.insert(objective.variable_name);
    for (const OutputConfig& output : outputs) {
        // Neither the enabled flag nor the file path is tested here, so the selection of a
        // disabled calibration output counts too.
        if (output.type != "Calibration" || !output.calibration_config) continue;
        for (const auto& [name, selected] : output.calibration_config->state_model_components.components)
            if (selected && geometry(name)) names.insert(name);
    }
    for (const std::string& name : names) {
        // A refused component is reported and skipped without ending the run. Storage is requested
        // only after the model has accepted the component.
        if (auto added = model.add_geometry_component(name); !added) {
            warnings(fmt::format(fmt::runtime(kSkippedCalibrationGeometryComponent), name, added.error()));
            continue;
        }
        (void)engine::add_storage_component(model, run, name);
    }
}

}  // namespace arborix::runs
