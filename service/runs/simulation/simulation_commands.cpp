/*
 * Gives a window's interface its commands for reading and editing the settings of its simulation.
 * Each command is a table row with a capture-free handler, which passes its argument keys and a
 * small inner function to one shared helper; the helper decodes the arguments, finds the
 * simulation manager and calls the inner function. That function makes a single manager call for
 * the calling window and turns the result into JSON, into null for a change, or into the manager's
 * error. The handlers keep no state of their own, so what one command sets reaches another only
 * through the manager. Nothing here starts a run.
 */
#include "service/runs/simulation/simulation_commands.hpp"

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "service/command/command.hpp"
#include "service/command/number_argument.hpp"
#include "service/runs/simulation/simulation_manager.hpp"

namespace arborix::runs {
namespace {

using command::answer_json;
using command::answer_null;
using command::CommandContext;
using command::CommandResult;
using command::Json;
using workspace::InputAssignment;
using workspace::SimulationLocationSettings;
using workspace::SimulationTimeSettings;
using workspace::SimulationWorkspace;
using Number = command::NumberArgument;
using Text = std::string;

// Decodes the arguments under `keys` in that order, then finds the manager,
// then answers run(manager, arguments...).
template <class... T, class F>
CommandResult with_manager(CommandContext& context, Json& arguments,
                           const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    // The key array has one slot per type in T, so a surplus key does not compile. A missing one
    // does: two types with one key leave the second key an empty text. Keys and types pair up by
    // position, so both lists must be changed together.
    return command::with_state<SimulationManager, T...>(context, arguments, simulation_manager_key, keys,
                                                        std::forward<F>(run));
}

// [from, till].
CommandResult time_range_answer(const SimulationManager::Answer<SimulationTimeRange>& range) {
    // The range is a const reference, so the error text is copied here and not moved as elsewhere.
    // Callers may pass a temporary, since it lives until this call has returned.
    if (!range) return std::unexpected(range.error());
    // Position alone tells the two numbers apart: a period from 10 till 25 is written as an array
    // with 10 first and 25 second. Swapping them would still compile.
    return record::write_json(std::array<double, 2>{range->from, range->till});
}

// The commands, one row each; arguments are read in the order listed.
// constexpr: the compiler lays the rows out; no code builds them before main.
constexpr command::Command simulation_commands[] = {
    // --- Parameter values.
    {"sim_set_parameter_value",
     [](CommandContext& c, Json a) -> CommandResult {
         // Text pairs with parameterName and Number with value. The inner function captures by
         // reference, which holds because it is used within this call, while the context is still
         // alive.
         return with_manager<Text, Number>(
             c, a, {"parameterName", "value"}, [&](SimulationManager& m, Text name, Number value) {
                 // The window is taken from the context and not from an argument, so a caller
                 // reaches only the settings of its own window; the other rows do the same. Number
                 // is a decoding wrapper, and its inner value is what the manager receives.
                 return answer_null(m.set_parameter_value(c.window_label, std::move(name), value.value));
             });
     }},
    {"sim_get_parameter_value",
     [](CommandContext& c, Json a) -> CommandResult {
         // The manager's answer, value or error, is passed on whole, so what a name without a
         // stored value yields is decided there and not here.
         return with_manager<Text>(c, a, {"parameterName"}, [&](SimulationManager& m, Text name) {
             return answer_json(m.get_parameter_value(c.window_label, name));
         });
     }},
    {"sim_get_all_parameter_values",
     [](CommandContext& c, Json a) -> CommandResult {
         // A row without arguments still goes through the helper with an empty key list, so it
         // gets the same manager lookup and the same error texts as the others.
         return with_manager<>(c, a, {}, [&](SimulationManager& m) {
             return answer_json(m.get_all_parameter_values(c.window_label));
         });
     }},
    {"sim_clear_parameter_value",
     [](CommandContext& c, Json a) -> CommandResult {
         // Clearing is a command of its own, because the set command has to decode a number and
         // offers no way to say "no value".
         return with_manager<Text>(c, a, {"parameterName"}, [&](SimulationManager& m, Text name) {
             return answer_null(m.clear_parameter_value(c.window_label, name));
         });
     }},

    // --- Initial values of derived variables.
    {"sim_set_derived_initial_value",
     [](CommandContext& c, Json a) -> CommandResult {
         // Same shape as the parameter rows, but the key is variableName and the value goes to a
         // separate set in the manager. Sending parameterName here would leave the expected key
         // unfilled.
         return with_manager<Text, Number>(
             c, a, {"variableName", "value"}, [&](SimulationManager& m, Text name, Number value) {
                 return answer_null(
                     m.set_derived_initial_value(c.window_label, std::move(name), value.value));
             });
     }},
    {"sim_get_derived_initial_value",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"variableName"}, [&](SimulationManager& m, Text name) {
             return answer_json(m.get_derived_initial_value(c.window_label, name));
         });
     }},
    {"sim_get_all_derived_initial_values",
     [](CommandContext& c, Json a) -> CommandResult {
         // Answers the derived values alone; the implicit guesses have their own command below, so
         // an interface that shows both needs two calls.
         return with_manager<>(c, a, {}, [&](SimulationManager& m) {
             return answer_json(m.get_all_derived_initial_values(c.window_label));
         });
     }},
    {"sim_clear_derived_initial_value",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"variableName"}, [&](SimulationManager& m, Text name) {
             return answer_null(m.clear_derived_initial_value(c.window_label, name));
         });
     }},

    // --- Initial guesses of implicit variables.
    {"sim_set_implicit_initial_value",
     [](CommandContext& c, Json a) -> CommandResult {
         // Takes the same arguments as the derived setter and differs only in the manager method
         // called. The compiler cannot notice a mix-up between the two, so check the method name
         // when copying a row.
         return with_manager<Text, Number>(
             c, a, {"variableName", "value"}, [&](SimulationManager& m, Text name, Number value) {
                 return answer_null(
                     m.set_implicit_initial_value(c.window_label, std::move(name), value.value));
             });
     }},
    {"sim_get_implicit_initial_value",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"variableName"}, [&](SimulationManager& m, Text name) {
             return answer_json(m.get_implicit_initial_value(c.window_label, name));
         });
     }},
    {"sim_get_all_implicit_initial_values",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](SimulationManager& m) {
             return answer_json(m.get_all_implicit_initial_values(c.window_label));
         });
     }},
    {"sim_clear_implicit_initial_value",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"variableName"}, [&](SimulationManager& m, Text name) {
             return answer_null(m.clear_implicit_initial_value(c.window_label, name));
         });
     }},

    // --- Initial dimensions of scene objects.
    {"sim_set_geometry_initial_value",
     [](CommandContext& c, Json a) -> CommandResult {
         // A dimension is addressed by two texts, the object's path and the field's name. Both
         // have the same type, so exchanged keys would compile and store the value under the wrong
         // address.
         return with_manager<Text, Text, Number>(
             c, a, {"objectPath", "fieldName", "value"},
             [&](SimulationManager& m, Text path, Text field, Number value) {
                 return answer_null(m.set_geometry_initial_value(c.window_label, std::move(path),
                                                                 std::move(field), value.value));
             });
     }},
    {"sim_get_all_geometry_initial_values",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](SimulationManager& m) {
             return answer_json(m.get_all_geometry_initial_values(c.window_label));
         });
     }},
    {"sim_clear_geometry_initial_value",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text, Text>(
             c, a, {"objectPath", "fieldName"}, [&](SimulationManager& m, Text path, Text field) {
                 // Both parts of the address are needed, so this clears one field of one object;
                 // clearing several fields takes one call for each.
                 return answer_null(m.clear_geometry_initial_value(c.window_label, path, field));
             });
     }},

    // --- Bindings of input variables to data columns.
    {"sim_set_input_assignment",
     [](CommandContext& c, Json a) -> CommandResult {
         // The assignment arrives as a whole record and is decoded before the manager is looked
         // up, so a malformed one leaves the stored binding as it was.
         return with_manager<Text, InputAssignment>(
             c, a, {"variableName", "assignment"},
             [&](SimulationManager& m, Text name, InputAssignment assignment) {
                 return answer_null(
                     m.set_input_assignment(c.window_label, std::move(name), std::move(assignment)));
             });
     }},
    {"sim_get_input_assignment",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"variableName"}, [&](SimulationManager& m, Text name) {
             return answer_json(m.get_input_assignment(c.window_label, name));
         });
     }},
    {"sim_get_all_input_assignments",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](SimulationManager& m) {
             return answer_json(m.get_all_input_assignments(c.window_label));
         });
     }},
    {"sim_clear_input_assignment",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"variableName"}, [&](SimulationManager& m, Text name) {
             return answer_null(m.clear_input_assignment(c.window_label, name));
         });
     }},

    // --- Solver and its parameter blocks.
    {"sim_set_solver",
     [](CommandContext& c, Json a) -> CommandResult {
         // The solver is passed on as plain text. This row does not compare it with a list of
         // known names, so any refusal has to come from the manager.
         return with_manager<Text>(c, a, {"solver"}, [&](SimulationManager& m, Text solver) {
             return answer_null(m.set_solver(c.window_label, std::move(solver)));
         });
     }},
    {"sim_get_solver",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(
             c, a, {}, [&](SimulationManager& m) { return answer_json(m.get_solver(c.window_label)); });
     }},
    {"sim_get_solver_parameters",
     [](CommandContext& c, Json a) -> CommandResult {
         // Takes no solver name: the manager alone decides which parameters belong in the answer.
         return with_manager<>(c, a, {}, [&](SimulationManager& m) {
             return answer_json(m.get_solver_parameters(c.window_label));
         });
     }},
    {"sim_update_algebraic_params",
     [](CommandContext& c, Json a) -> CommandResult {
         // The rows from here to the dae one each update the parameters of one method. None of
         // them calls set_solver, so choosing a solver and tuning it are separate commands.
         return with_manager<Number>(c, a, {"stepSize"}, [&](SimulationManager& m, Number step) {
             return answer_null(m.update_algebraic_params(c.window_label, step.value));
         });
     }},
    {"sim_update_euler_params",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Number>(c, a, {"stepSize"}, [&](SimulationManager& m, Number step) {
             return answer_null(m.update_euler_params(c.window_label, step.value));
         });
     }},
    {"sim_update_rk4_fixed_params",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Number>(c, a, {"stepSize"}, [&](SimulationManager& m, Number step) {
             return answer_null(m.update_rk4_fixed_params(c.window_label, step.value));
         });
     }},
    {"sim_update_rk4_adaptive_params",
     [](CommandContext& c, Json a) -> CommandResult {
         // Two Numbers in a row: the order of the keys, of the inner function's parameters and of
         // the manager's arguments must agree, as the compiler would accept an accuracy passed as
         // the largest step.
         return with_manager<Number, Number>(
             c, a, {"maxStepSize", "accuracy"}, [&](SimulationManager& m, Number max_step, Number accuracy) {
                 return answer_null(
                     m.update_rk4_adaptive_params(c.window_label, max_step.value, accuracy.value));
             });
     }},
    {"sim_update_bdf_params",
     [](CommandContext& c, Json a) -> CommandResult {
         // Here rtol comes before atol in the keys, in the parameters and in the call. Both
         // tolerances are sent together, so changing one means sending the other again.
         return with_manager<Number, Number>(
             c, a, {"rtol", "atol"}, [&](SimulationManager& m, Number rtol, Number atol) {
                 return answer_null(m.update_bdf_params(c.window_label, rtol.value, atol.value));
             });
     }},
    {"sim_update_dae_params",
     [](CommandContext& c, Json a) -> CommandResult {
         // Repeats the bdf row for a different manager method; the two pairs of tolerances are
         // sent separately, so setting one here makes no call for the other.
         return with_manager<Number, Number>(
             c, a, {"rtol", "atol"}, [&](SimulationManager& m, Number rtol, Number atol) {
                 return answer_null(m.update_dae_params(c.window_label, rtol.value, atol.value));
             });
     }},

    // --- Period, clock and site.
    {"sim_set_simulation_from",
     [](CommandContext& c, Json a) -> CommandResult {
         // The two ends of the period are set by separate commands. Moving 0 to 10 on to 20 to 30
         // by sending the start first asks for 20 to 10 in between, and nothing in this row
         // compares the two.
         return with_manager<Number>(c, a, {"from"}, [&](SimulationManager& m, Number from) {
             return answer_null(m.set_simulation_from(c.window_label, from.value));
         });
     }},
    {"sim_set_simulation_till",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Number>(c, a, {"till"}, [&](SimulationManager& m, Number till) {
             return answer_null(m.set_simulation_till(c.window_label, till.value));
         });
     }},
    {"sim_get_simulation_time_range",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](SimulationManager& m) {
             return time_range_answer(m.get_simulation_time_range(c.window_label));
         });
     }},
    {"sim_set_simulation_time_settings",
     [](CommandContext& c, Json a) -> CommandResult {
         // The settings are replaced as one record and not field by field, so the caller sends the
         // complete record even to change a single entry.
         return with_manager<SimulationTimeSettings>(
             c, a, {"timeSettings"}, [&](SimulationManager& m, SimulationTimeSettings settings) {
                 return answer_null(m.set_simulation_time_settings(c.window_label, std::move(settings)));
             });
     }},
    {"sim_set_simulation_location_settings",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<SimulationLocationSettings>(
             c, a, {"locationSettings"}, [&](SimulationManager& m, SimulationLocationSettings settings) {
                 return answer_null(m.set_simulation_location_settings(c.window_label, std::move(settings)));
             });
     }},

    // --- The whole workspace.
    {"sim_get_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(
             c, a, {}, [&](SimulationManager& m) { return answer_json(m.get_workspace(c.window_label)); });
     }},
    {"sim_load_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<SimulationWorkspace>(
             c, a, {"workspace"}, [&](SimulationManager& m, SimulationWorkspace settings) {
                 // Goes through set_workspace, while the command-line run fills its manager with
                 // load_workspace. A change to how a workspace is taken in has to consider both
                 // entries.
                 return answer_null(m.set_workspace(c.window_label, std::move(settings)));
             });
     }},
    {"sim_reset",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](SimulationManager& m) {
             // A reset is the load above with the default workspace in place of the caller's, so
             // it covers whatever set_workspace covers, and later defaults reach it without a
             // change here.
             return answer_null(m.set_workspace(c.window_label, default_simulation_workspace()));
         });
     }},
};

}  // namespace

// A new command needs only a row in the table above, since the loop takes them all in the order
// listed.
void register_commands(command::CommandTable& table) {
    for (const command::Command& row : simulation_commands) {
        // The rows above have distinct names; the application table's test
        // finds each of them as this module's own row.
        (void)table.add(row);
    }
}

}  // namespace arborix::runs
