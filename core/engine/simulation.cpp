#include "core/engine/simulation.hpp"

#include <utility>

#include "core/engine/model_runtime.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/run_binding.hpp"
#include "core/model/block/evaluation_program.hpp"

namespace arborix::engine {

using model::Model;

namespace {

using Result = std::expected<void, SimulationError>;

Result lsoda(std::string text) { return std::unexpected(simulation_error_from_message(std::move(text))); }

bool computes_geometry(const Model& model) {
    if (model.registry().kind_count(model::ComponentKind::GeometryComponent) == 0) return false;
    for (const auto& component : model.components())
        if (const auto* geometry = model::component_cast<model::GeometryComponent>(component.get()))
            if (geometry->has_compute_equation) return true;
    return false;
}

}  // namespace

Result Simulation::run(double from, double till, std::optional<bool> initialize,
                       SolverProgressCallback progress) {
    if (!solver) return std::unexpected(SimulationError::make(SimulationErrorKind::NoSolver));
    const RunComponents components = resolve_run_components(model);
    if (components.time_axis() == nullptr)
        return std::unexpected(SimulationError::make(SimulationErrorKind::NoIndependentVariable));
    if (from > till) return std::unexpected(SimulationError::make(SimulationErrorKind::FromTillIssue));
    if (const auto interval = context.storage_interval) {
        if (auto checked = check_storage_interval(*interval, from, till); !checked)
            return lsoda(std::move(checked.error()));
    }

    for (const model::IndependentVariable* variable : components.independent_variables)
        (void)add_storage_component(model, context, variable->name());

    // The run's values live in the context's arrays until the run returns.
    const RunBinding binding(model, context);

    const bool restart = initialize.value_or(true);
    if (auto scheduled = schedule_scene_events(*this, from, till, restart); !scheduled) return scheduled;
    if (restart) {
        if (auto done = reinitialize_model_at(*this, from); !done) return done;
    } else {
        components.time_axis()->set_value(from);
        if (const auto interval = context.storage_interval) context.next_storage_time = from + *interval;
    }
    return solver->solve(model, context, from, till, std::move(progress), scene_event_source.get());
}

std::optional<Simulation> Simulation::run_copy() const {
    if (!solver) return std::nullopt;
    if (scene_event_source && !scene_event_source->replace_on_restart()) return std::nullopt;
    std::unique_ptr<Solver> copied_solver = solver->fresh_copy();
    if (!copied_solver) return std::nullopt;
    Simulation copy(model.run_copy());
    copy.context = context.settings_copy();
    copy.solver = std::move(copied_solver);
    copy.from = from;
    copy.till = till;
    copy.geometry_schedule_builder = geometry_schedule_builder;
    return copy;
}

bool Simulation::share_blocks() {
    const model::ComponentList components = model.components();
    for (const auto* blocks : {&model.evaluated_initial_blocks(), &model.evaluated_compute_blocks()})
        for (const auto& block : *blocks)
            if (!block->settle_component_positions(components)) return false;
    if (model.block_source != nullptr || context.walk_trees) return true;
    auto& program = model.compute_program;
    if (!program || !program->compiled_from(model.compute_blocks))
        program = model::EvaluationProgram::compile(model.compute_blocks, components);
    return true;
}

Result schedule_scene_events(Simulation& simulation, double from, double till, bool restart) {
    auto& source = simulation.scene_event_source;
    if (source && restart && source->replace_on_restart()) source.reset();
    if (!source) {
        const Model& model = simulation.model;
        if (!computes_geometry(model)) return {};
        if (!model.scene) return lsoda("Geometry schedule requires a scene");
        if (!simulation.geometry_schedule_builder) return lsoda("No geometry schedule builder is installed");
        auto built =
            simulation.geometry_schedule_builder(from, till, model.scene->light_settings.update_interval);
        if (!built) return lsoda(std::move(built.error()));
        if (!*built) return lsoda("No geometry schedule builder is installed");
        source = std::move(*built);
    }
    if (auto scheduled = source->schedule_window(from, till, restart); !scheduled)
        return lsoda(std::move(scheduled.error()));
    return {};
}

Result reinitialize_model_at(Simulation& simulation, double time) {
    Model& model = simulation.model;
    clear_histories(model, simulation.context);
    for (const auto& component : model.components()) {
        if (auto* axis = model::component_cast<model::IndependentVariable>(component.get())) {
            axis->set_value(time);
            break;
        }
    }
    if (auto done = initialize(model, simulation.context, simulation.scene_event_source.get(), time); !done)
        return lsoda(std::move(done.error()));
    return {};
}

}  // namespace arborix::engine
