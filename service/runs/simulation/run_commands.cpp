/*
 * Starts, stops and inspects a window's simulation, and lists the usable graphics adapters. A
 * start decodes its arguments, gathers the window's managers and document, wraps the window's
 * event port in an emitter and hands all of this to the launch, then lets the thread go on alone.
 * Stop and inspector requests take another path: they name a window by label and go through the
 * model manager. Failures travel back as error values, and the adapter listing turns exceptions
 * into such values as well.
 */
#include "service/runs/simulation/run_commands.hpp"

#include <fmt/core.h>

#include <array>
#include <exception>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/light/vulkan/gpu_adapters.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/simulation/simulation_run.hpp"
#include "service/runs/simulation/simulation_messages.hpp"
#include "service/workspace/chart_config.hpp"

namespace arborix::runs {
namespace {

using command::answer_json;
using command::answer_null;
using command::CommandContext;
using command::CommandResult;
using command::Json;
using modelling::ModelManager;

}  // namespace

// The result refers to managers that the command's states hold, so it must not outlive them; only
// the workspace path is a string of its own. Each lookup returns at its first failure, before
// anything has been changed.
std::expected<WindowRunStates, std::string> window_run_states(const command::CommandContext& c) {
    auto models = c.state<ModelManager>(modelling::model_manager_key);
    if (!models) return std::unexpected(std::move(models.error()));
    auto simulations = c.state<SimulationManager>(simulation_manager_key);
    if (!simulations) return std::unexpected(std::move(simulations.error()));
    auto data_io = c.state<data_io::DataIOManager>(data_io::data_io_manager_key);
    if (!data_io) return std::unexpected(std::move(data_io.error()));
    auto document = c.platform.window_document(c.window_label);
    if (!document) return std::unexpected(std::move(document.error()));
    std::optional<std::string> workspace_file;
    // A window without a document leaves the path empty, and the launch then receives no workspace
    // file.
    if (*document) workspace_file = std::move((*document)->file_path);
    // The first star opens the expected, the second the handle inside it, so the struct refers to
    // the managers themselves.
    return WindowRunStates{.models = **models,
                           .simulations = **simulations,
                           .data_io = **data_io,
                           .workspace_file = std::move(workspace_file)};
}

std::expected<void, std::string> request_simulation_stop(modelling::ModelManager& models,
                                                         std::string_view window) {
    // Printed before the outcome is known, so the line appears even when the request below answers
    // an error.
    print_stdout_line(fmt::format(fmt::runtime(kStopRequestedForWindow), window));
    return models.request_stop(window, true);
}

namespace {

CommandResult run_simulation(CommandContext& c, Json a) {
    // Decoding comes first, so malformed arguments are refused before any state is looked up.
    auto values =
        command::take_arguments<workspace::ChartConfig, bool>(c, a, {"chartConfig", "compileModel"});
    if (!values) return std::unexpected(std::move(values.error()));
    auto& [chart, compile_model] = *values;
    auto states = window_run_states(c);
    if (!states) return std::unexpected(std::move(states.error()));

    auto emitter =
        SimulationEventEmitter::new_window(c.platform.window_event_port(c.window_label), c.window_label);
    // The launch gets its own clone of the model manager. The chart and the workspace path are
    // moved in and must not be read afterwards.
    auto started = start_simulation_run(std::move(emitter), states->models.clone(), states->simulations,
                                        states->data_io, std::move(chart), compile_model, std::nullopt,
                                        std::move(states->workspace_file));
    // A failed launch leaves no thread to release. After a good one the thread must be detached
    // before `started` goes out of scope, because destroying a joinable std::thread terminates the
    // program.
    if (!started) return std::unexpected(std::move(started.error()));
    // The run goes on alone; its end reaches the window as an event.
    started->detach();
    return serialize_run_start_response(RunStartResponse{true, std::string(kSimulationStartedMessage)});
}

CommandResult stop_simulation(CommandContext& c, Json a) {
    // The window comes from the windowLabel argument, not from the calling window as in
    // run_simulation, so one window can ask for the stop of another's run.
    return command::with_state<ModelManager, std::string>(
        c, a, modelling::model_manager_key, {"windowLabel"}, [](ModelManager& models, std::string label) {
            return answer_null(request_simulation_stop(models, label));
        });
}

CommandResult request_inspector_components(CommandContext& c, Json a) {
    return command::with_state<ModelManager, std::string, std::vector<std::string>>(
        c, a, modelling::model_manager_key, {"windowLabel", "components"},
        [](ModelManager& models, std::string label, std::vector<std::string> components) {
            // Here too the argument names the window. The list is moved into the request, and
            // whatever the manager answers goes back as JSON.
            return answer_json(models.request_inspector_components(label, std::move(components)));
        });
}

CommandResult light_gpu_adapters(CommandContext& c, Json a) {
    auto none = command::take_arguments<>(c, a, {});
    if (!none) return std::unexpected(std::move(none.error()));
    std::vector<std::string> names;
    // Both handlers are needed so that no exception leaves the command: the first keeps the
    // exception's own text, the second covers thrown objects that are not a std::exception and so
    // have no text to quote.
    try {
        names = light::vulkan::list_compatible_light_adapters();
    } catch (const std::exception& failure) {
        return std::unexpected(fmt::format(fmt::runtime(kAdapterListingFailed), failure.what()));
    } catch (...) {
        return std::unexpected(fmt::format(fmt::runtime(kAdapterListingFailed), "unknown exception"));
    }
    // An empty list is written like any other, so finding no usable adapter is an answer and not
    // an error.
    return record::write_json(names);
}

// The commands, one row each. constexpr: the compiler lays the rows out; no
// code builds them before main at every start.
constexpr command::Command run_commands[] = {
    {"run_simulation", run_simulation},
    {"stop_simulation", stop_simulation},
    {"request_simulation_inspector_components", request_inspector_components},
    // Creates a Vulkan instance and a device per adapter: kept off the
    // command workers.
    {"sim_get_light_gpu_adapters", light_gpu_adapters, command::Runs::Blocking},
};

}  // namespace

void register_run_commands(command::CommandTable& table) {
    for (const command::Command& row : run_commands) (void)table.add(row);
}

}  // namespace arborix::runs
