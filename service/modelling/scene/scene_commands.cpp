/*
 * Handles the commands around a window's 3D scene: storing it, measuring it, reporting on its
 * meshes, placing the sun, previewing the initialised model and handing out the module source
 * texts. A handler decodes its arguments first, then looks up its managers, then calls them one
 * after another, and the first failure ends the command with its text. Scenes that arrive as
 * arguments carry no usable object meshes until equip has filled them in from the window's data
 * inputs, so equip comes before storing or measuring. The only state kept here is the module
 * source answer, which is written once and shared by later calls.
 */
#include "service/modelling/scene/scene_commands.hpp"

#include <fmt/core.h>

#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model_scene/geometry.hpp"
#include "core/model_scene/light_topology.hpp"
#include "core/model_scene/scene.hpp"
#include "service/command/number_argument.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/model_snapshot.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/modelling/scene/dashboard_sun.hpp"
#include "service/record/json_writer.hpp"
#include "service/runs/preparation/start_state_preview.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/workspace/report_payloads.hpp"
#include "service/workspace/scene_document.hpp"

namespace arborix::modelling::scene {
namespace {

using command::answer_json;
using command::answer_null;
using command::CommandContext;
using command::CommandResult;
using command::Json;
using data_io::DataIOManager;
using model_scene::ModelScene;
using runs::SimulationManager;
using Status = std::expected<void, std::string>;

// The keys under which these commands name their managed states.
constexpr std::string_view kDataIoKey = data_io::data_io_manager_key;
// This key and the next are both used to look up a SimulationManager: the sun command uses this
// one, the snapshot command the other. Both have to be registered for both commands to work.
constexpr std::string_view kSimManagerKey = "simManager";
constexpr std::string_view kSimulationManagerKey = "simulationManager";

// The managed states of types States..., found under `keys` in that order;
// the first that is not registered is answered.
template <class... States>
std::expected<std::tuple<States*...>, std::string> find_states(
    const CommandContext& context, const std::array<std::string_view, sizeof...(States)>& keys) {
    // The pointers start out null and are handed out only when every lookup succeeded, so callers
    // need no null checks.
    std::tuple<States*...> found;
    std::optional<std::string> failure;
    // The fold over the comma operator runs the lookups from left to right. Once one has failed,
    // the test at the top of find_one turns the remaining ones into no-ops, so the first failure
    // is the one kept. With three keys of which the second and third are unregistered, the second
    // is reported.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto find_one = [&]<std::size_t J>() {
            if (failure) return;
            using State = std::tuple_element_t<J, std::tuple<States...>>;
            auto state = context.state<State>(keys[J]);
            if (state)
                std::get<J>(found) = *state;
            else
                failure = std::move(state.error());
        };
        (find_one.template operator()<I>(), ...);
    }
    (std::index_sequence_for<States...>{});
    if (failure) return std::unexpected(std::move(*failure));
    return found;
}

// Puts the meshes of the window's loaded 3D object inputs into the scene,
// replacing its whole map and its derived geometry.
Status equip(const DataIOManager& data_io, std::string_view window, ModelScene& scene) {
    // A failure here leaves the scene untouched, since the map is replaced only after the meshes
    // have been obtained.
    auto geometries = data_io.object_geometries(window);
    if (!geometries) return std::unexpected(std::move(geometries.error()));
    model_scene::set_object_input_geometries(scene, std::move(*geometries));
    return {};
}

// Stores a scene for the window. It is equipped before it is handed over because
// calculate_geometry_metrics later measures the stored scene without equipping it again.
CommandResult set_model_scene(CommandContext& c, Json a) {
    auto scene = command::take_arguments<ModelScene>(c, a, {"scene"});
    if (!scene) return std::unexpected(std::move(scene.error()));
    auto states = find_states<ModelManager, DataIOManager>(c, {model_manager_key, kDataIoKey});
    if (!states) return std::unexpected(std::move(states.error()));
    auto [models, data_io] = *states;
    ModelScene& value = std::get<0>(*scene);
    if (auto equipped = equip(*data_io, c.window_label, value); !equipped)
        return std::unexpected(std::move(equipped.error()));
    return answer_null(models->set_model_scene(c.window_label, std::move(value)));
}

CommandResult calculate_geometry_metrics(CommandContext& c, Json a) {
    return command::with_state<ModelManager>(
        c, a, model_manager_key, {}, [&](ModelManager& models) -> CommandResult {
            // Two different misses: an error from the manager is passed on as it is, while a
            // successful answer that holds no scene becomes kNoSceneLoaded.
            auto scene = models.get_model_scene(c.window_label);
            if (!scene) return std::unexpected(std::move(scene.error()));
            if (!*scene) return std::unexpected(std::string(kNoSceneLoaded));
            // Measured with the meshes it was equipped with when it was stored.
            return answer_json(model_scene::compute_scene_geometry_metrics(**scene));
        });
}

// Measures a scene given by the caller instead of the stored one, so no ModelManager is needed.
// The handler owns its copy of the scene; equipping it changes nothing that the window holds.
CommandResult calculate_geometry_metrics_for_scene(CommandContext& c, Json a) {
    return command::with_state<DataIOManager, ModelScene>(
        c, a, kDataIoKey, {"scene"}, [&](DataIOManager& data_io, ModelScene scene) -> CommandResult {
            if (auto equipped = equip(data_io, c.window_label, scene); !equipped)
                return std::unexpected(std::move(equipped.error()));
            return answer_json(model_scene::compute_scene_geometry_metrics(scene));
        });
}

// Follows the same path as calculate_geometry_metrics_for_scene, but answers with the topology
// reports of the equipped scene.
CommandResult mesh_topology_reports_for_scene(CommandContext& c, Json a) {
    return command::with_state<DataIOManager, ModelScene>(
        c, a, kDataIoKey, {"scene"}, [&](DataIOManager& data_io, ModelScene scene) -> CommandResult {
            if (auto equipped = equip(data_io, c.window_label, scene); !equipped)
                return std::unexpected(std::move(equipped.error()));
            return answer_json(model_scene::mesh_topology_reports(scene));
        });
}

CommandResult dashboard_sun(CommandContext& c, Json a) {
    // Decoding comes before the state lookup, so a bad argument is reported even when a manager is
    // missing. Whether the number is finite is checked later, in compute_dashboard_sun; a
    // workspace or input failure is therefore reported ahead of a non-finite time.
    auto time = command::take_arguments<command::NumberArgument>(c, a, {"modelTime"});
    if (!time) return std::unexpected(std::move(time.error()));
    auto states = find_states<ModelManager, SimulationManager, DataIOManager>(
        c, {model_manager_key, kSimManagerKey, kDataIoKey});
    if (!states) return std::unexpected(std::move(states.error()));
    auto [models, simulations, data_io] = *states;
    // Workspace and inputs are fetched before calculate_dashboard_sun takes the model lock, so
    // these manager calls are not made while it is held.
    auto workspace = simulations->get_workspace(c.window_label);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    auto inputs = data_io->get_inputs(c.window_label);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    return answer_json(
        calculate_dashboard_sun(*models, c.window_label, *workspace, *inputs, std::get<0>(*time).value));
}

// Runs on the pool for blocking work (its row says so): the preview's model
// build and initialisation never occupy a command worker.
CommandResult initialized_model_snapshot(CommandContext& c, Json a) {
    // Called with no keys and no types; only its failure matters here.
    auto none = command::take_arguments<>(c, a, {});
    if (!none) return std::unexpected(std::move(none.error()));
    auto states = find_states<ModelManager, SimulationManager, DataIOManager>(
        c, {model_manager_key, kSimulationManagerKey, kDataIoKey});
    if (!states) return std::unexpected(std::move(states.error()));
    auto [models, simulations, data_io] = *states;
    const std::string& window = c.window_label;

    // The text, workspace, inputs and scene are gathered by separate calls, so a change made by
    // another command in between can show up in the later ones only.
    auto code = models->get_model_code(window);
    if (!code) return std::unexpected(std::move(code.error()));
    auto workspace = simulations->get_workspace(window);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    auto inputs = data_io->get_inputs(window);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    // The failures of single inputs stay recorded with those inputs; the
    // preview goes on without their meshes.
    if (auto reloaded = data_io->load_object_inputs(window); !reloaded)
        return std::unexpected(std::move(reloaded.error()));
    // Read after the object inputs were loaded, so that equip below finds the meshes of that load
    // rather than those present when the scene was stored.
    auto scene = models->get_model_scene(window);
    if (!scene) return std::unexpected(std::move(scene.error()));
    // A window without a scene is no failure here: the empty optional goes on to the preview,
    // unlike in calculate_geometry_metrics.
    if (*scene) {
        if (auto equipped = equip(*data_io, window, **scene); !equipped)
            return std::unexpected(std::move(equipped.error()));
    }

    // Declared outside the try block so that the answer can be written after it. An error the
    // preview returns as a value passes through answer_json with its own text; only a thrown
    // exception is wrapped in kPreviewTaskFailed.
    std::expected<ModelSnapshot, std::string> snapshot;
    try {
        snapshot = runs::inspector_preview_task(std::move(*workspace), std::move(*code), std::move(*scene),
                                                std::move(*inputs));
    } catch (const std::exception& failure) {
        return std::unexpected(fmt::format(fmt::runtime(kPreviewTaskFailed), failure.what()));
    } catch (...) {
        return std::unexpected(fmt::format(fmt::runtime(kPreviewTaskFailed), "unknown exception"));
    }
    return answer_json(snapshot);
}

// The answer of get_model_scene_module_sources, written once: the texts are
// constants of the executable, so escaping them again on every call would
// only repeat the same work. A failure is not kept; the next call tries again.
class ModuleSourcesAnswer {
  public:
    // The lock covers the first writing only; the answer is copied with no
    // lock held, so calls on several threads copy side by side.
    CommandResult get(const command::CommandPlatform& platform) {
        // A second owner of the text, taken under the lock, which makes it possible to copy the
        // string after the lock is released.
        std::shared_ptr<const std::string> text;
        {
            std::lock_guard lock(mutex_);
            // Null means that no call has succeeded yet. A failed write returns before the
            // assignment, so the pointer stays null. Threads arriving during the first write wait
            // for it and then find the text ready.
            if (!text_) {
                auto written = write(platform);
                if (!written) return std::unexpected(std::move(written.error()));
                text_ = std::make_shared<const std::string>(std::move(*written));
            }
            text = text_;
        }
        return *text;
    }

  private:
    // Builds one JSON object with a member for each entry of kModuleSources. All texts are fetched
    // before any JSON is written, so a missing asset ends the call early.
    static CommandResult write(const command::CommandPlatform& platform) {
        std::vector<std::string> texts;
        // Adds up the size to reserve. The 2 stands for the braces; the 4 per entry covers the
        // key's quotes, the colon and a comma. A key of 5 characters whose text takes 10 as a JSON
        // string adds 19, so two such entries give 40.
        std::size_t length = 2;
        for (const ModuleSource& source : kModuleSources) {
            auto text = platform.asset(source.asset_path);
            if (!text) return std::unexpected(std::move(text.error()));
            length += source.key.size() + 4 + record::json_string_length(*text);
            texts.push_back(std::move(*text));
        }
        record::JsonWriter writer;
        writer.reserve(length);
        writer.begin_object();
        // texts[i] belongs to kModuleSources[i]: the loop above appends in table order and returns
        // at the first failure, so no entry is skipped.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            writer.key(kModuleSources[i].key);
            writer.write_string(texts[i]);
        }
        writer.end_object();
        return writer.take();
    }

    // Guards text_. Once set, the pointer is not replaced, and the string behind it is const.
    std::mutex mutex_;
    std::shared_ptr<const std::string> text_;
};

CommandResult module_sources(CommandContext& c, Json a) {
    auto none = command::take_arguments<>(c, a, {});
    if (!none) return std::unexpected(std::move(none.error()));
    // One instance for the whole process, shared by all windows. The platform of the first
    // successful call supplies the texts; later calls pass theirs without it being read.
    static ModuleSourcesAnswer answer;
    return answer.get(c.platform);
}

// The commands, one row each. constexpr: the compiler lays the rows out; no
// code builds them before main at every start.
constexpr command::Command scene_commands[] = {
    {"set_model_scene", set_model_scene},
    {"calculate_geometry_metrics", calculate_geometry_metrics},
    {"calculate_geometry_metrics_for_scene", calculate_geometry_metrics_for_scene},
    {"get_mesh_topology_reports_for_scene", mesh_topology_reports_for_scene},
    {"calculate_dashboard_sun", dashboard_sun},
    {"get_initialized_model_snapshot", initialized_model_snapshot, command::Runs::Blocking},
    {"get_model_scene_module_sources", module_sources},
};

}  // namespace

// Passes the rows on in array order. The array has static storage, so a row stays valid for the
// whole run.
void register_commands(command::CommandTable& table) {
    for (const command::Command& row : scene_commands) (void)table.add(row);
}

}  // namespace arborix::modelling::scene
