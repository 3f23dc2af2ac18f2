#include "service/runs/preparation/start_state_preview.hpp"

#include <utility>

#include "core/engine/model_runtime.hpp"
#include "core/engine/simulation.hpp"
#include "core/engine/simulation_error.hpp"
#include "service/runs/preparation/run_preparation.hpp"

namespace arborix::runs {

std::expected<modelling::ModelSnapshot, std::string> inspector_preview_task(
    workspace::SimulationWorkspace workspace, std::string model_code,
    std::optional<model_scene::ModelScene> scene, std::vector<workspace::InputConfig> inputs,
    const ConsoleSink& console) {
    RunPreparationRequest request;
    request.model_name = std::string(kInspectorPreviewModelName);
    request.model_scene = std::move(scene);
    request.model_code = std::move(model_code);
    request.workspace = std::move(workspace);
    request.inputs = std::move(inputs);
    auto prepared = prepare_workspace_for_run(std::move(request), console);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    engine::Simulation& simulation = *prepared;

    if (auto scheduled = engine::schedule_scene_events(simulation, simulation.from, simulation.till, true);
        !scheduled)
        return std::unexpected(scheduled.error().debug());
    if (auto initialised = engine::reinitialize_model_at(simulation, simulation.from); !initialised)
        return std::unexpected(initialised.error().debug());
    // Initialisation sets the states; the algebraic values and derivatives
    // only exist once the equations have run. Every solver's first act is one
    // evaluation at the start time, so the preview makes the same one and the
    // inspector shows the numbers the run starts from.
    auto evaluated = engine::compute(simulation.model, simulation.context);
    engine::discard_pending_geometry(simulation.model);
    if (!evaluated)
        return std::unexpected(engine::simulation_error_from_message(std::move(evaluated.error())).debug());
    return modelling::build_model_snapshot(simulation.model);
}

}  // namespace arborix::runs
