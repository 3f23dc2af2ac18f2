#include "service/runs/preparation/run_preparation.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/light/light_schedule.hpp"
#include "core/light/runtime/light_runtime.hpp"
#include "core/light/scene_events.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model_scene/geometry.hpp"
#include "core/model_scene/geometry_property.hpp"
#include "core/model_scene/light_topology.hpp"
#include "service/runs/preparation/light_environment.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/workspace_values.hpp"
#include "service/tasks/worker_pool.hpp"

namespace arborix::runs {

namespace {

// The light of a prepared run before its event source is made.
struct PreparedLight {
    light::LightSchedule schedule;
    light::LightRuntime runtime;
    LightEnvironment environment;
    LightRunShared shared;
};

// The user's geometry initial values written into the scene.
std::expected<void, std::string> apply_geometry_initial_values(
    model_scene::ModelScene& scene, const std::map<std::string, std::map<std::string, double>>& values) {
    for (const auto& [object_path, properties] : values) {
        for (const auto& [property_name, value] : properties) {
            const auto property = model_scene::parse_geometry_property(property_name);
            if (!property)
                return std::unexpected(
                    fmt::format(fmt::runtime(kUnknownGeometryProperty), property_name, object_path));
            if (auto refused = model_scene::set_geometry_property(scene, object_path, *property, value))
                return std::unexpected(std::move(*refused));
        }
    }
    return {};
}

std::expected<PreparedLight, std::string> prepare_light(LightEnvironment environment,
                                                        const model::Model& model,
                                                        const workspace::SimulationWorkspace& workspace) {
    std::vector<double> forcing_times;
    if (environment.forcing) forcing_times = environment.forcing->timestamps;
    // A cache for the schedule alone; the evaluation keeps one of its own.
    light::SolarPositionCache schedule_cache;
    light::LightScheduleRequest request;
    request.forcing_timestamps = forcing_times;
    request.start = workspace.simulation_from;
    request.end = workspace.simulation_till;
    request.update_interval = model.scene->light_settings.update_interval;
    request.clock = environment.clock;
    // A day's sun crossings cost a few hundred solar positions: the light
    // workers search the days of a long run at once.
    const std::shared_ptr<tasks::WorkerPool> workers = tasks::light_worker_pool();
    request.executor = workers.get();
    auto schedule = light::build_light_schedule(schedule_cache, request);
    if (!schedule) return std::unexpected(std::move(schedule.error()));

    PreparedLight prepared{std::move(*schedule), light::create_light_runtime(model.scene->light_settings),
                           std::move(environment), LightRunShared{}};
    // Light on the processor uses every core: the process's light workers.
    prepared.runtime.cpu.set_executor(workers);
    (void)prepared.shared.forcing->with([&](std::optional<light::RadiationForcing>& forcing) {
        forcing = std::move(prepared.environment.forcing);
    });
    prepared.environment.forcing.reset();
    return prepared;
}

// The run's scene event source from its schedule and its two callbacks.
std::unique_ptr<engine::SceneEventSource> light_event_source(light::LightSchedule schedule,
                                                             LightEvaluation evaluate, LightReset reset) {
    return std::make_unique<light::LightEventSource>(
        std::move(schedule),
        [evaluate = std::move(evaluate)](model::Model& model,
                                         const light::ScheduledLightEvent& event) mutable {
            return evaluate(model, event);
        },
        [reset = std::move(reset)]() { reset(); });
}

// The memory the system can give a run now: MemAvailable of /proc/meminfo,
// else the free pages; none when neither can be read.
std::optional<std::uint64_t> available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    constexpr std::string_view key = "MemAvailable:";
    while (std::getline(meminfo, line)) {
        if (!line.starts_with(key)) continue;
        unsigned long long kilobytes = 0;
        if (std::sscanf(line.c_str() + key.size(), "%llu", &kilobytes) == 1) return kilobytes * 1024;
        break;
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    return std::nullopt;
}

// Steps 2 and 3 on the run's own copy of the scene: the user's geometry
// initial values written, the scene and its light topology checked.
std::expected<void, std::string> prepare_run_scene(
    model_scene::ModelScene& scene,
    const std::map<std::string, std::map<std::string, double>>& user_geometry_initial_values) {
    if (auto written = apply_geometry_initial_values(scene, user_geometry_initial_values); !written)
        return std::unexpected(std::move(written.error()));
    if (auto problem = model_scene::validate_model_scene(scene)) return std::unexpected(std::move(*problem));
    if (auto topology = model_scene::classify_light_topology(scene); !topology)
        return std::unexpected(std::move(topology.error()));
    return {};
}

// A new model with the prepared scene attached (a copy as the hydrated scene)
// and built from the text: read in place, or, handed over as a string, freed
// once it is split.
template <class Text>
model::Model build_over_scene(std::string model_name, std::optional<model_scene::ModelScene> scene,
                              Text&& model_code) {
    model::Model model(std::move(model_name));
    if (scene) {
        model.hydrated_scene = model_scene::clone_model_scene(*scene);
        model.scene = std::move(*scene);
        model.sync_light_components();
    }
    (void)model::parse_source(model, std::forward<Text>(model_code));
    return model;
}

}  // namespace

std::expected<model::Model, std::string> build_run_model(
    std::string model_name, std::optional<model_scene::ModelScene> scene,
    const std::map<std::string, std::map<std::string, double>>& user_geometry_initial_values,
    std::string_view model_code) {
    if (scene) {
        if (auto prepared = prepare_run_scene(*scene, user_geometry_initial_values); !prepared)
            return std::unexpected(std::move(prepared.error()));
    }
    return build_over_scene(std::move(model_name), std::move(scene), model_code);
}

std::expected<engine::Simulation, std::string> prepare_workspace_for_run(RunPreparationRequest request,
                                                                         const ConsoleSink& console) {
    const workspace::SimulationWorkspace& workspace = request.workspace;
    if (request.model_scene) {
        if (auto prepared = prepare_run_scene(*request.model_scene, workspace.user_geometry_initial_values);
            !prepared)
            return std::unexpected(std::move(prepared.error()));
    }
    // The built model is this request's when it was made under the same name
    // over an equal scene: the build reads nothing else but the text.
    std::optional<model::Model>& built = request.built_model;
    const bool built_here = built && built->name == request.model_name &&
                            built->scene.has_value() == request.model_scene.has_value() &&
                            (!request.model_scene || *built->scene == *request.model_scene);
    model::Model model = built_here ? std::move(*built)
                                    : build_over_scene(request.model_name, std::move(request.model_scene),
                                                       std::move(request.model_code));
    built.reset();

    if (!model.line_errors.empty()) {
        std::string text;
        for (const auto& [line, message] : model.line_errors) {
            if (!text.empty()) text += '\n';
            text += fmt::format(fmt::runtime(kParseErrorLine), line, message);
        }
        return std::unexpected(std::move(text));
    }

    if (auto applied =
            apply_input_assignments(model, workspace.input_variable_assignments, request.inputs, console);
        !applied)
        return std::unexpected(std::move(applied.error()));
    apply_parameter_values(model, workspace.user_parameter_values, console);
    apply_derived_initial_values(model, workspace.user_derived_initial_values, console);
    apply_implicit_initial_values(model, workspace.user_implicit_initial_values, console);

    auto environment = resolve_light_environment(model, workspace, request.inputs);
    if (!environment) return std::unexpected(std::move(environment.error()));
    std::optional<PreparedLight> light;
    if (*environment) {
        auto prepared = prepare_light(std::move(**environment), model, workspace);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        light = std::move(*prepared);
    }

    auto solver = solver_from_workspace(workspace);
    if (!solver) return std::unexpected(std::move(solver.error()));

    engine::Simulation simulation(std::move(model));
    simulation.solver = std::move(*solver);
    simulation.from = workspace.simulation_from;
    simulation.till = workspace.simulation_till;
    // Stored samples that cannot fit are refused before the run takes them.
    simulation.memory_available = available_memory();
    if (!light) return simulation;

    // Files last: a preparation that fails above never touches one.
    std::shared_ptr<LightDiagnosticsWriter> writer;
    if (request.light_diagnostics) {
        const LightDiagnosticsTarget& target = *request.light_diagnostics;
        if (auto folders = create_parent_folders(target.path); !folders)
            return std::unexpected(fmt::format(fmt::runtime(kCreateDiagnosticsDirectoryFailed),
                                               folders.error().folder, folders.error().error));
        auto created = LightDiagnosticsWriter::create(*request.files, target.path, target.run_id);
        if (!created)
            return std::unexpected(fmt::format(fmt::runtime(kOpenDiagnosticsFailed),
                                               display_path(target.path), created.error()));
        writer = std::move(*created);
    }
    LightReset reset(light->shared);
    LightEvaluation evaluate(std::move(light->runtime), std::move(light->environment), light->shared,
                             std::move(writer));
    simulation.scene_event_source =
        light_event_source(std::move(light->schedule), std::move(evaluate), std::move(reset));
    return simulation;
}

}  // namespace arborix::runs
