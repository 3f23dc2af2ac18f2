/*
 * Maps command names to handlers that answer with JSON or an error text. Most rows go through
 * with_manager, which decodes the arguments and finds the CalibrationManager; the objective series
 * and the run start need further managers and look up each one themselves. Every step that can
 * fail hands its text straight back, so later steps work only on values that were obtained.
 * Starting a run only launches it, and its results are fetched afterwards through the reading
 * commands.
 */
#include "service/runs/calibration/calibration_commands.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "service/data_io/data_io_commands.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/preparation/analysis_series.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/calibration/calibration_launch.hpp"
#include "service/runs/calibration/calibration_messages.hpp"
#include "service/runs/simulation/run_commands.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/workspace/analysis_payloads.hpp"

namespace arborix::runs::calibration {

std::expected<void, std::string> request_calibration_stop(CalibrationManager& calibrations,
                                                          std::string_view window) {
    // Printed before the flag is touched, so the line appears even when request_stop then answers
    // an error.
    print_stdout_line(fmt::format(fmt::runtime(kCalibrationStopRequested), window));
    return calibrations.request_stop(window, true);
}

namespace {

using command::answer_json;
using command::answer_null;
using command::CommandContext;
using command::CommandResult;
using command::Json;
using workspace::ComponentSeriesData;
using Text = std::string;

// The types in T and the entries in keys belong together by position, and run receives the manager
// followed by the decoded values in that same order. with_manager<Text> with the key
// "componentName" therefore calls run(manager, name).
template <class... T, class F>
CommandResult with_manager(CommandContext& context, Json& arguments,
                           const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    return command::with_state<CalibrationManager, T...>(context, arguments, calibration_manager_key, keys,
                                                         std::forward<F>(run));
}

// The first n of each list, n the length both share.
ComponentSeriesData shared_length(const std::vector<double>& independent, const std::vector<double>& dependent) {
    // Guards the iterator arithmetic below: with 5 independent and 3 dependent values n is 3, and
    // both answers hold their first 3 entries. If either list is empty, both answers are empty.
    const std::size_t n = std::min(independent.size(), dependent.size());
    return {.independent_values = {independent.begin(), independent.begin() + static_cast<std::ptrdiff_t>(n)},
            .dependent_values = {dependent.begin(), dependent.begin() + static_cast<std::ptrdiff_t>(n)}};
}

// Having no model state yet, or no component of that name, is not an error: the answer is then a
// pair of empty series. Only a failure to read the state from the manager comes back as an error
// text.
CommandResult model_component_data(CalibrationManager& manager, const std::string& window, const Text& name) {
    auto state = manager.get_model_state(window);
    if (!state) return std::unexpected(std::move(state.error()));
    ComponentSeriesData answer;
    if (*state) {
        auto found = (*state)->component_values.find(name);
        if (found != (*state)->component_values.end())
            answer = shared_length((*state)->independent_values, found->second);
    }
    return record::write_json(answer);
}

// Builds a temporary assignment from the three arguments and runs it through
// load_objective_series, so the window's stored calibration settings are neither read nor changed.
CommandResult objective_variable_data(CommandContext& c, Json& a) {
    auto values = command::take_arguments<Text, Text, std::uint64_t>(c, a, {"variableName", "inputId", "columnIndex"});
    if (!values) return std::unexpected(std::move(values.error()));
    auto data_io = c.state<data_io::DataIOManager>(data_io::data_io_manager_key);
    if (!data_io) return std::unexpected(std::move(data_io.error()));
    auto models = c.state<modelling::ModelManager>(modelling::model_manager_key);
    if (!models) return std::unexpected(std::move(models.error()));
    // The names refer into values, so the moves below empty the decoded arguments, which are not
    // used again.
    auto& [name, input_id, column] = *values;
    // The command carries no standard deviation and no enabled flag, so the assignment gets the
    // fixed values 1.0 and true.
    const workspace::CalibrationObjectiveVariableAssignment assignment{
        .variable_name = std::move(name),
        .input_id = std::move(input_id),
        .column_index = column,
        .standard_deviation = 1.0,
        .enabled = true};
    auto inputs = (*data_io)->get_inputs(c.window_label);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    // The series is built inside the callback because the model is only handed out there. The
    // inputs are fetched beforehand, so a failure to get them ends the command before the model is
    // read.
    auto series = (*models)->read_model(
        c.window_label, [&](const model::Model& model) { return load_objective_series(assignment, *inputs, model); });
    if (!series) return std::unexpected(std::move(series.error()));
    return record::write_json(ComponentSeriesData{.independent_values = std::move(series->independent_values),
                                                  .dependent_values = std::move(series->dependent_values)});
}

// Looks up every state before launching, so a missing one is reported without a run having been
// started.
CommandResult run_calibration(CommandContext& c, Json& a) {
    auto values = command::take_arguments<bool>(c, a, {"compileModel"});
    if (!values) return std::unexpected(std::move(values.error()));
    auto states = window_run_states(c);
    if (!states) return std::unexpected(std::move(states.error()));
    auto calibrations = c.state<CalibrationManager>(calibration_manager_key);
    if (!calibrations) return std::unexpected(std::move(calibrations.error()));
    // The output is bound to the calling window's event port and label, which is where the run
    // reports once this command has answered.
    auto started = start_calibration_run(RunOutput::window(c.platform.window_event_port(c.window_label), c.window_label),
                                         states->models, states->simulations, states->data_io, **calibrations,
                                         std::get<0>(*values), steady_stream_clock(),
                                         std::move(states->workspace_file));
    if (!started) return std::unexpected(std::move(started.error()));
    // Lets go of the handle so that the command can answer while the run continues. The success
    // below therefore means that the run was started; how it ends is not part of this answer.
    started->detach();
    return serialize_run_start_response({.success = true, .message = std::string(kCalibrationStartedInBackground)});
}

// The commands, one row each. constexpr: the compiler lays the rows out; no
// code builds them before main at every start.
constexpr command::Command calibration_commands[] = {
    {"cal_get_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](CalibrationManager& m) -> CommandResult {
             auto settings = m.get_workspace(c.window_label);
             if (!settings) return std::unexpected(std::move(settings.error()));
             return workspace::serialize_calibration_workspace(*settings);
         });
     }},
    {"cal_load_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<workspace::CalibrationWorkspace>(
             c, a, {"workspace"}, [&](CalibrationManager& m, workspace::CalibrationWorkspace settings) {
                 // Replaces the whole window state: the evaluations are set to empty along with
                 // the new settings, so results of an earlier run do not stand beside settings
                 // that did not produce them.
                 return answer_null(m.set_window_state(
                     c.window_label, CalibrationWindowState{.workspace = std::move(settings), .evaluations = {}}));
             });
     }},
    {"cal_reset",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](CalibrationManager& m) { return answer_null(m.reset(c.window_label)); });
     }},
    {"cal_get_evaluations",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](CalibrationManager& m) -> CommandResult {
             // Fetches the full window state but answers only the evaluations; the settings have
             // their own command.
             auto state = m.get_window_state(c.window_label);
             if (!state) return std::unexpected(std::move(state.error()));
             return record::write_json(state->evaluations);
         });
     }},
    {"cal_get_model_component_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"componentName"}, [&](CalibrationManager& m, Text name) {
             return model_component_data(m, c.window_label, name);
         });
     }},
    {"cal_get_objective_variable_data", [](CommandContext& c, Json a) { return objective_variable_data(c, a); }},
    {"run_calibration", [](CommandContext& c, Json a) { return run_calibration(c, a); }},
    {"stop_calibration",
     [](CommandContext& c, Json a) -> CommandResult {
         // The window comes from the argument, not from the caller's context as in the other rows,
         // so one window can stop the calibration of another.
         return with_manager<Text>(c, a, {"windowLabel"}, [&](CalibrationManager& m, Text window) {
             return answer_null(request_calibration_stop(m, window));
         });
     }},
};

}  // namespace

// Adds the rows in the order of the array, so a new command needs only a new row there.
void register_commands(command::CommandTable& table) {
    for (const auto& row : calibration_commands) (void)table.add(row);
}

}  // namespace arborix::runs::calibration
