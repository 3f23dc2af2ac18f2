#include "service/workspace/calibration_section.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "service/record/record.hpp"

namespace arborix::workspace {

using record::field;
using record::Record;

const Record<SimplexParams>& json_format(std::type_identity<SimplexParams>) {
    using R = SimplexParams;
    static const Record<R> record = Record<R>{"SimplexParams",
                                  {
                                      field("accuracy", &R::accuracy),
                                      field("maxEvaluations", &R::max_evaluations),
                                  }}.null_as_nan();
    return record;
}

const Record<ShuffledComplexEvolutionParams>& json_format(
    std::type_identity<ShuffledComplexEvolutionParams>) {
    using R = ShuffledComplexEvolutionParams;
    static const Record<R> record = Record<R>{"ShuffledComplexEvolutionParams",
                                  {
                                      field("accuracy", &R::accuracy),
                                      field("maxEvaluations", &R::max_evaluations),
                                      field("complexes", &R::complexes),
                                  }}.null_as_nan();
    return record;
}

const Record<StaticSettings>& json_format(std::type_identity<StaticSettings>) {
    using R = StaticSettings;
    static const Record<R> record{
        "StaticSettings",
        {
            field("calculateConfidenceInformation", &R::calculate_confidence_information).defaulted(),
        }};
    return record;
}

const Record<MovingWindowSettings>& json_format(std::type_identity<MovingWindowSettings>) {
    using R = MovingWindowSettings;
    static const Record<R> record = Record<R>{
        "MovingWindowSettings",
        {
            field("start", &R::start),
            field("period", &R::period),
            field("windowSize", &R::window_size),
            field("calculateConfidenceInformation", &R::calculate_confidence_information).defaulted(),
            field("optimiserVariableInitialisation", &R::optimiser_variable_initialisation),
        }}.null_as_nan();
    return record;
}

const Record<OptimiserParameters>& json_format(std::type_identity<OptimiserParameters>) {
    using R = OptimiserParameters;
    static const Record<R> record{
        "OptimiserParameters",
        {
            field(simplex_optimiser_name, &R::simplex).defaulted(),
            field(shuffled_complex_evolution_optimiser_name, &R::shuffled_complex_evolution).defaulted(),
        }};
    return record;
}

const Record<CalibrationObjectiveVariableAssignment>& json_format(
    std::type_identity<CalibrationObjectiveVariableAssignment>) {
    using R = CalibrationObjectiveVariableAssignment;
    static const Record<R> record = Record<R>{"CalibrationObjectiveVariableAssignment",
                                  {
                                      field("variableName", &R::variable_name),
                                      field("inputId", &R::input_id),
                                      field("columnIndex", &R::column_index),
                                      field("standardDeviation", &R::standard_deviation),
                                      field("enabled", &R::enabled).defaulted(),
                                  }}.null_as_nan();
    return record;
}

const Record<CalibrationOptimiserVariableAssignment>& json_format(
    std::type_identity<CalibrationOptimiserVariableAssignment>) {
    using R = CalibrationOptimiserVariableAssignment;
    static const Record<R> record = Record<R>{"CalibrationOptimiserVariableAssignment",
                                  {
                                      field("variableName", &R::variable_name),
                                      field("initialValue", &R::initial_value),
                                      field("minimumValue", &R::minimum_value),
                                      field("maximumValue", &R::maximum_value),
                                      field("enabled", &R::enabled).defaulted(),
                                  }}.null_as_nan();
    return record;
}

const Record<CalibrationWorkspace>& json_format(std::type_identity<CalibrationWorkspace>) {
    using R = CalibrationWorkspace;
    static const Record<R> record{
        "CalibrationWorkspace",
        {
            field("method", &R::method).defaulted(),
            field("staticSettings", &R::static_settings).defaulted(),
            field("movingWindowSettings", &R::moving_window_settings).defaulted(),
            field("optimiser", &R::optimiser),
            field("optimiserParameters", &R::optimiser_parameters),
            field("objectiveVariables", &R::objective_variables),
            field("optimiserVariables", &R::optimiser_variables),
            field("stateModelComponents", &R::state_model_components).defaulted().omit_when_empty(),
        }};
    return record;
}

std::expected<CalibrationWorkspace, std::string> calibration_workspace_from_json(record::Json value) {
    return record::read_json<CalibrationWorkspace>(std::move(value));
}

std::string serialize_calibration_workspace(const CalibrationWorkspace& workspace) {
    return record::write_json(workspace);
}

}  // namespace arborix::workspace
