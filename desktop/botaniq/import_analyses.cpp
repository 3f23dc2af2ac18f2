/*
 * Builds three sections of a workspace document as JSON from settings records and gathers the
 * warnings beside them. The three converters neither call each other nor share state, so they can
 * run in any order. Sensitivity and uncertainty share the helpers that write a source component
 * and a target's interval, while calibration resolves its objectives itself. Column references are
 * split at "@" and looked up in the InputColumnIndex, which therefore has to be built from the
 * inputs in their final order beforehand. An unsupported setting does not end a conversion: a
 * default takes its place or the record is skipped, and the value side of SectionResult is
 * returned.
 */
#include "desktop/botaniq/import_analyses.hpp"

#include <cmath>
#include <utility>

#include <fmt/core.h>

#include "core/utils/number_text.hpp"

namespace arborix::botaniq {

// Works through the settings in the order in which the warnings are to appear, filling local JSON
// values that are moved into the section at the end. Objectives that cannot be resolved are
// dropped, while optimiser variables are kept with repaired bounds.
SectionResult convert_botaniq_calibration(const BotaniqCalibrationSettings& calibration,
                                          const InputColumnIndex& inputs) {
    Warnings warnings;
    const char* initialisation = "bestValues";
    // 0 selects "bestValues" silently and 1 selects "fixedValues"; any other number keeps
    // "bestValues" and is reported.
    if (calibration.moving_window_initialization == 1) {
        initialisation = "fixedValues";
    } else if (calibration.moving_window_initialization != 0) {
        warnings.push_back(fmt::format("Moving window initialization '{}' is not supported, defaulting to 'bestValues'",
                                       calibration.moving_window_initialization));
    }
    std::string optimiser = "Simplex";
    // The names are compared exactly, including case. An empty name counts as not set and gives
    // Simplex without a warning, whereas any other unknown name gives Simplex with one.
    if (calibration.optimizer == "ShuffledComplexEvolution") {
        optimiser = calibration.optimizer;
    } else if (calibration.optimizer != "Simplex" && !calibration.optimizer.empty()) {
        warnings.push_back(
            fmt::format("Optimizer '{}' is not supported in Arborix, defaulting to Simplex", calibration.optimizer));
    }
    // Both parameter blocks are written whichever optimiser was chosen. These defaults stand when
    // the record holds no block; a block that is present replaces the whole object, so its fields
    // are not merged with the defaults.
    Json simplex = {{"accuracy", 1e-5}, {"maxEvaluations", 1000u}};
    if (calibration.simplex)
        simplex = {{"accuracy", json_number(calibration.simplex->accuracy)},
                   {"maxEvaluations", calibration.simplex->max_evaluations}};
    Json evolution = {{"accuracy", 1e-5}, {"maxEvaluations", 1000u}, {"complexes", 2u}};
    if (calibration.shuffled_complex_evolution)
        evolution = {{"accuracy", json_number(calibration.shuffled_complex_evolution->accuracy)},
                     {"maxEvaluations", calibration.shuffled_complex_evolution->max_evaluations},
                     {"complexes", calibration.shuffled_complex_evolution->num_complexes}};

    Json objectives = Json::array();
    for (const BotaniqObjectiveVariable& objective : calibration.objective_variables) {
        // The dependent source wins when both names are set; the independent one is read when the
        // dependent one is empty. If both are empty, the split below finds no "@" and the
        // objective is skipped with a warning.
        const std::string& source =
            objective.dependent_source_name.empty() ? objective.independent_source_name : objective.dependent_source_name;
        const auto reference = split_botaniq_source_name(source);
        if (!reference) {
            warnings.push_back(fmt::format("Calibration objective '{}': Invalid source format '{}'", objective.name, source));
            // Skipping leaves no placeholder, so positions in the objectives array can differ from
            // positions in the settings records.
            continue;
        }
        const auto& [title, input_name] = *reference;
        const auto column = inputs.find_input_column(input_name, title);
        if (!column) {
            warnings.push_back(fmt::format("Calibration objective '{}': Could not find input source '{}' with column '{}'",
                                           objective.name, input_name, title));
            continue;
        }
        objectives.push_back({{"variableName", objective.name},
                              {"inputId", column->input_id},
                              {"columnIndex", column->column_index},
                              {"standardDeviation", json_number(objective.measurement_error_std_dev)},
                              {"enabled", objective.enabled}});
    }

    Json variables = Json::array();
    for (const BotaniqOptimizerVariable& variable : calibration.optimizer_variables) {
        // Another type is reported but the variable is still imported, with whatever minimum and
        // maximum it carries.
        if (variable.type != "Uniform")
            warnings.push_back(fmt::format(
                "Optimizer variable '{}': Type '{}' is not supported, only Uniform bounds are imported", variable.name,
                variable.type));
        // Each bound falls back on its own. With an initial value of 5, a minimum of 2 and no
        // maximum, the range becomes 2 to 5; with neither bound it shrinks to 5 to 5. One warning
        // covers either case.
        double minimum = variable.minimum.value_or(variable.initial_value);
        double maximum = variable.maximum.value_or(variable.initial_value);
        if (!variable.minimum || !variable.maximum)
            warnings.push_back(
                fmt::format("Optimizer variable '{}': Missing bounds, defaulting min/max to initial value", variable.name));
        // This has to follow the fallback, which can itself turn the range round: an initial value
        // of 5, a minimum of 8 and no maximum gives 8 to 5, swapped here to 5 to 8 with a second
        // warning. A NaN bound compares false, is not swapped and is written as null.
        if (minimum > maximum) {
            warnings.push_back(
                fmt::format("Optimizer variable '{}': Minimum bound is larger than maximum, swapping values", variable.name));
            std::swap(minimum, maximum);
        }
        variables.push_back({{"variableName", variable.name},
                             {"initialValue", json_number(variable.initial_value)},
                             {"minimumValue", json_number(minimum)},
                             {"maximumValue", json_number(maximum)},
                             {"enabled", variable.enabled}});
    }

    // The local JSON values are moved in, so they must not be read after this statement. The
    // moving window settings are written for a static calibration too.
    Json section = {
        {"method", calibration.moving_window_calibration ? "Moving window calibration" : "Static calibration"},
        {"movingWindowSettings",
         {{"start", json_number(calibration.moving_window_start_time)},
          {"period", json_number(calibration.moving_window_period)},
          {"windowSize", json_number(calibration.moving_window_window_size)},
          {"optimiserVariableInitialisation", initialisation}}},
        {"optimiser", optimiser},
        {"optimiserParameters", {{"Simplex", std::move(simplex)}, {"ShuffledComplexEvolution", std::move(evolution)}}},
        {"objectiveVariables", std::move(objectives)},
        {"optimiserVariables", std::move(variables)},
    };
    return std::pair{std::move(section), std::move(warnings)};
}

namespace {

// Writes the parameters of all three distributions, not just those of the chosen one. The
// distribution is a separate argument because the caller may have replaced an unsupported
// source.type, and reading the type from the source here would bring the unsupported text back.
Json source_object(const BotaniqSourceComponent& source, const std::string& distribution) {
    return {{"variableName", source.name},
            {"enabled", source.enabled},
            {"distributionType", distribution},
            {"uniformMinimum", json_number(source.uniform_minimum)},
            {"uniformMaximum", json_number(source.uniform_maximum)},
            {"triangularMinimum", json_number(source.triangular_minimum)},
            {"triangularMode", json_number(source.triangular_mode)},
            {"triangularMaximum", json_number(source.triangular_maximum)},
            {"normalMean", json_number(source.normal_mean)},
            {"normalStdDev", json_number(source.normal_std_dev)}};
}

// An exact, case-sensitive match: "uniform" and an empty type are both unknown and make the
// callers fall back to "Uniform".
bool is_known_distribution(const std::string& type) {
    return type == "Uniform" || type == "Triangular" || type == "Normal";
}

// The interval part of a target: {"intervalType", "interval"} or
// {"intervalType", "inputId", "columnIndex"}, and its warning, if any.
// `what` is "Sensitivity" or "Uncertainty".
void add_interval(Json& target, std::string_view what, const std::string& name, std::int32_t interval_type,
                  double fixed_interval, const std::string& column_name, const InputColumnIndex& inputs,
                  Warnings& warnings) {
    // fixed_interval is used for type 0 alone. A column reference that cannot be split or found,
    // and an unknown type, reach the end with this 1.0.
    double interval = 1.0;
    if (interval_type == 0) {
        interval = fixed_interval;
    } else if (interval_type == 1) {
        const auto reference = split_botaniq_source_name(column_name);
        if (!reference) {
            warnings.push_back(fmt::format("{} target '{}': Invalid IntervalColumnName format '{}', falling back to fixed interval",
                                           what, name, column_name));
        } else if (const auto column = inputs.find_input_column(reference->second, reference->first)) {
            // Returning here keeps the two shapes apart: a target bound to a column gets no
            // "interval" key, and the lines at the end do not overwrite its "intervalType".
            target["intervalType"] = "Data I/O column";
            target["inputId"] = column->input_id;
            target["columnIndex"] = column->column_index;
            return;
        } else {
            warnings.push_back(fmt::format("{} target '{}': Could not resolve column '{}' in input '{}', falling back to fixed interval",
                                           what, name, reference->first, reference->second));
        }
    } else {
        warnings.push_back(fmt::format("{} target '{}': IntervalType {} is not supported, defaulting to Fixed value", what,
                                       name, interval_type));
    }
    target["intervalType"] = "Fixed value";
    target["interval"] = json_number(interval);
}

}  // namespace

// Method and general settings come first, then sources, then targets, which fixes the order of the
// warnings. Sources and targets are each kept even when part of their settings had to be replaced.
SectionResult convert_botaniq_sensitivity(const BotaniqSensitivitySettings& sensitivity,
                                          const InputColumnIndex& inputs) {
    Warnings warnings;
    static const char* const kMethods[] = {"Local analysis", "Morris screening", "Extended FAST"};
    const char* method = kMethods[0];
    // The range test guards the array access: method is an index into kMethods, and a negative
    // number or one above 2 would read outside it. Such values keep the first entry.
    if (sensitivity.method >= 0 && sensitivity.method <= 2)
        method = kMethods[sensitivity.method];
    else
        warnings.push_back(
            fmt::format("Sensitivity method {} is not supported, defaulting to Local analysis", sensitivity.method));
    // The factor is never written to the section, so the warning tells the user it is lost. NaN, 0
    // and values within 1e-10 of 0.01 pass silently; 0.05 is reported. The tolerance absorbs
    // rounding in a parsed 0.01.
    const double factor = sensitivity.perturbation_factor;
    if (!std::isnan(factor) && factor != 0.0 && std::fabs(factor - 0.01) > 1e-10)
        warnings.push_back(fmt::format(
            "Sensitivity PerturbationFactor ({}) is not configurable in Arborix and will not be imported",
            utils::format_plain(factor)));
    if (sensitivity.numerical_error_checking)
        warnings.push_back("Sensitivity NumericalErrorChecking is not supported in Arborix");

    Json sources = Json::array();
    for (const BotaniqSourceComponent& source : sensitivity.sources) {
        // A copy is changed rather than the record, so the warning can still quote the original
        // type.
        std::string distribution = source.type;
        if (!is_known_distribution(distribution)) {
            warnings.push_back(fmt::format(
                "Sensitivity source '{}': Distribution type '{}' is not supported, defaulting to Uniform", source.name,
                source.type));
            distribution = "Uniform";
        }
        sources.push_back(source_object(source, distribution));
    }

    Json targets = Json::array();
    for (const BotaniqSensitivityTarget& target : sensitivity.targets) {
        Json object = {{"variableName", target.name}, {"enabled", target.enabled}};
        // Adds the interval keys to the object in place. It runs before the normalisation is
        // examined, so a target's interval warning precedes its normalisation warning.
        add_interval(object, "Sensitivity", target.name, target.interval_type, target.interval_fixed_value,
                     target.interval_column_name, inputs, warnings);
        // The outer braces matter: a list of two-element lists that start with a string becomes a
        // JSON object, while a single pair of braces would give an array of two strings.
        Json scaling = {{"scalingType", "Component value"}};
        if (target.normalization_type == 1) {
            scaling["scalingType"] = "Component average value";
        } else if (target.normalization_type == 2) {
            // Replaces the whole object, since this is the one scaling type that carries a value
            // beside its name.
            scaling = {{"scalingType", "Fixed value"}, {"fixedValue", json_number(target.normalization_fixed_value)}};
        } else if (target.normalization_type != 0) {
            warnings.push_back(fmt::format(
                "Sensitivity target '{}': NormalizationType {} is not supported, defaulting to Component value",
                target.name, target.normalization_type));
        }
        object["localAnalysisSettings"] = std::move(scaling);
        targets.push_back(std::move(object));
    }

    // The Morris and FAST settings are both stored whichever method is selected.
    Json section = {
        {"method", method},
        {"morrisScreeningSettings",
         {{"sampleSize", sensitivity.morris_sample_size},
          {"resolution", sensitivity.morris_resolution},
          {"calculateInteractions", sensitivity.morris_calculate_interactions}}},
        {"extendedFASTSettings",
         {{"repetitionNumber", sensitivity.fast_repetition_number},
          {"frequency", sensitivity.fast_frequency},
          {"interferenceFactor", sensitivity.fast_interference_factor}}},
        {"sourceComponents", std::move(sources)},
        {"targetComponents", std::move(targets)},
    };
    return std::pair{std::move(section), std::move(warnings)};
}

// Follows the same path as the sensitivity conversion, with an evaluation count in place of a
// method and no normalisation for the targets.
SectionResult convert_botaniq_uncertainty(const BotaniqUncertaintySettings& uncertainty,
                                          const InputColumnIndex& inputs) {
    Warnings warnings;
    std::uint64_t evaluations = uncertainty.num_evaluations;
    // 0 stands for a missing count as well as an invalid one; both become 1000 with a warning.
    if (evaluations == 0) {
        warnings.push_back("Uncertainty NumEvaluations is missing or invalid, defaulting to 1000");
        evaluations = 1000;
    }
    Json sources = Json::array();
    for (const BotaniqSourceComponent& source : uncertainty.sources) {
        std::string distribution = source.type;
        if (!is_known_distribution(distribution)) {
            warnings.push_back(fmt::format(
                "Uncertainty source '{}': Distribution type '{}' is not supported, defaulting to Uniform", source.name,
                source.type));
            distribution = "Uniform";
        }
        sources.push_back(source_object(source, distribution));
    }
    Json targets = Json::array();
    for (const BotaniqUncertaintyTarget& target : uncertainty.targets) {
        Json object = {{"variableName", target.name}, {"enabled", target.enabled}};
        // A fixed interval of zero, below zero or NaN silently becomes 1.0, so -2 gives 1.0 and
        // 0.5 stays 0.5. The sensitivity conversion passes its value on unchanged.
        const double fixed = target.interval_fixed_value > 0.0 ? target.interval_fixed_value : 1.0;
        add_interval(object, "Uncertainty", target.name, target.interval_type, fixed, target.interval_column_name,
                     inputs, warnings);
        targets.push_back(std::move(object));
    }
    Json section = {
        {"simulationNumber", evaluations},
        {"sourceComponents", std::move(sources)},
        {"targetComponents", std::move(targets)},
    };
    return std::pair{std::move(section), std::move(warnings)};
}

}  // namespace arborix::botaniq
