// The calibration section of a workspace ("calibration"): the method, the
// settings of static and moving-window calibration, the optimiser with the
// parameters of both optimisers, the objective and optimiser variables and the
// model components shown beside them.
//
// Every float of the section's records reads null as NaN: the pages compose the
// section from their own state, where a number may be NaN (saved as null), and
// a saved section must reopen as it was.
//
// Plain value records, declared on the record engine (service/record): read in
// the object or positional form on the document path (read_json<T>(Json&&),
// calibration_workspace_from_json) and the argument path (read_json<T>(const
// Json&), read_argument<T>), written compactly in declared key order. Texts
// that select a behaviour (method, optimiser, variable initialisation) are kept
// as read; whoever acts on them compares them exactly. No shared state; reading
// and writing are linear in the size of the section and run on the caller's
// thread. Failures are the record engine's message texts; writing cannot fail.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "service/record/record_fwd.hpp"

namespace arborix::workspace {

// The texts of the calibration section that the calibration runs recognise.
inline constexpr const char* static_calibration_method = "Static calibration";
inline constexpr const char* moving_window_calibration_method = "Moving window calibration";
inline constexpr const char* simplex_optimiser_name = "Simplex";
inline constexpr const char* shuffled_complex_evolution_optimiser_name = "ShuffledComplexEvolution";
inline constexpr const char* best_values_initialisation = "bestValues";
inline constexpr const char* fixed_values_initialisation = "fixedValues";

// The block "Simplex" of the optimiser parameters. Both keys are required when
// the block is given; the member values are the block's defaults.
struct SimplexParams {
    double accuracy = 1e-6;
    std::uint64_t max_evaluations = 1000;
    friend bool operator==(const SimplexParams&, const SimplexParams&) = default;
};

// The block "ShuffledComplexEvolution" of the optimiser parameters; all three
// keys are required when the block is given.
struct ShuffledComplexEvolutionParams {
    double accuracy = 1e-5;
    std::uint64_t max_evaluations = 1000;
    std::uint64_t complexes = 2;
    friend bool operator==(const ShuffledComplexEvolutionParams&,
                           const ShuffledComplexEvolutionParams&) = default;
};

struct StaticSettings {
    bool calculate_confidence_information = false;
    friend bool operator==(const StaticSettings&, const StaticSettings&) = default;
};

// "start", "period", "windowSize" and "optimiserVariableInitialisation" are
// required when the block is given; the member values are the block that a
// section without "movingWindowSettings" takes.
struct MovingWindowSettings {
    double start = 0.0;
    double period = 0.0;
    double window_size = 0.0;
    bool calculate_confidence_information = false;
    std::string optimiser_variable_initialisation = best_values_initialisation;
    friend bool operator==(const MovingWindowSettings&, const MovingWindowSettings&) = default;
};

// The parameters of both optimisers, kept side by side whichever is chosen;
// written under the optimiser names "Simplex" and "ShuffledComplexEvolution".
struct OptimiserParameters {
    SimplexParams simplex;
    ShuffledComplexEvolutionParams shuffled_complex_evolution;
    friend bool operator==(const OptimiserParameters&, const OptimiserParameters&) = default;
};

// A model component compared with a measured series (column of a data input).
struct CalibrationObjectiveVariableAssignment {
    std::string variable_name;
    std::string input_id;
    std::uint64_t column_index = 0;
    double standard_deviation = 0.0;
    bool enabled = true;
    friend bool operator==(const CalibrationObjectiveVariableAssignment&,
                           const CalibrationObjectiveVariableAssignment&) = default;
};

// A model component whose value the optimiser varies between its bounds.
struct CalibrationOptimiserVariableAssignment {
    std::string variable_name;
    double initial_value = 0.0;
    double minimum_value = 0.0;
    double maximum_value = 0.0;
    bool enabled = true;
    friend bool operator==(const CalibrationOptimiserVariableAssignment&,
                           const CalibrationOptimiserVariableAssignment&) = default;
};

// The section. A default-constructed value is the default section (optimiser
// "Simplex"), although a section that is read must name its optimiser, its
// parameters and both variable lists. "stateModelComponents" is written only
// when it holds an entry.
struct CalibrationWorkspace {
    std::string method = static_calibration_method;
    StaticSettings static_settings;
    MovingWindowSettings moving_window_settings;
    std::string optimiser = simplex_optimiser_name;
    OptimiserParameters optimiser_parameters;
    std::vector<CalibrationObjectiveVariableAssignment> objective_variables;
    std::vector<CalibrationOptimiserVariableAssignment> optimiser_variables;
    std::map<std::string, bool> state_model_components;  // component name -> selected
    friend bool operator==(const CalibrationWorkspace&, const CalibrationWorkspace&) = default;
};

const record::Record<SimplexParams>& json_format(std::type_identity<SimplexParams>);
const record::Record<ShuffledComplexEvolutionParams>& json_format(
    std::type_identity<ShuffledComplexEvolutionParams>);
const record::Record<StaticSettings>& json_format(std::type_identity<StaticSettings>);
const record::Record<MovingWindowSettings>& json_format(std::type_identity<MovingWindowSettings>);
const record::Record<OptimiserParameters>& json_format(std::type_identity<OptimiserParameters>);
const record::Record<CalibrationObjectiveVariableAssignment>& json_format(
    std::type_identity<CalibrationObjectiveVariableAssignment>);
const record::Record<CalibrationOptimiserVariableAssignment>& json_format(
    std::type_identity<CalibrationOptimiserVariableAssignment>);
const record::Record<CalibrationWorkspace>& json_format(std::type_identity<CalibrationWorkspace>);

// The section read on the document path: the value is taken over.
std::expected<CalibrationWorkspace, std::string> calibration_workspace_from_json(record::Json value);
// The section as compact JSON text (the answer of the section's get command).
std::string serialize_calibration_workspace(const CalibrationWorkspace& workspace);

}  // namespace arborix::workspace
