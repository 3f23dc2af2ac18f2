#include "core/engine/simulation.hpp"

#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <optional>
#include <utility>

#include "core/engine/engine_limits.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/run_binding.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "core/utils/number_text.hpp"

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

// Bytes for people: "512 kB", "80 MB", "160 GB" (decimal units, one decimal
// below 10).
std::string memory_text(double bytes) {
    constexpr std::pair<double, const char*> units[] = {{1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}};
    for (const auto& [size, unit] : units) {
        if (bytes < size) continue;
        const double amount = bytes / size;
        return amount < 10.0 ? fmt::format("{:.1f} {}", amount, unit) : fmt::format("{:.0f} {}", amount, unit);
    }
    return fmt::format("{:.0f} bytes", bytes);
}

// A run that stores `series` series at `times` output times keeps 8 bytes
// per sample: refused, with what it would need and what is available, when
// that is more than `available` bytes.
std::expected<void, std::string> check_stored_size(double times, std::size_t series, std::uint64_t available) {
    const double needed = times * static_cast<double>(series) * static_cast<double>(sizeof(double));
    if (!(needed > static_cast<double>(available))) return {};
    return std::unexpected(fmt::format(
        "The stored outputs would need {} of memory ({} output times of {} series), more than the {} available.",
        memory_text(needed), utils::format_plain(times), series, memory_text(static_cast<double>(available))));
}

// The number of output times a run from `from` to `till` stores, when it is
// known before the run: with a storage interval, one per interval and the
// start and till; without one, one per step of a fixed-step solver. Adaptive
// solvers choose their steps as they go: none.
std::optional<double> known_output_times(const Simulation& simulation, double from, double till) {
    const double span = till - from + output_time_tolerance;
    if (const auto interval = simulation.context.storage_interval) return std::floor(span / *interval) + 2.0;
    double step = 0.0;
    const Solver* solver = simulation.solver.get();
    if (const auto* euler = solver_cast<EulerSolver>(solver))
        step = euler->step_size;
    else if (const auto* rk4 = solver_cast<RK4FixedSolver>(solver))
        step = rk4->step_size;
    else if (const auto* algebraic = solver_cast<AlgebraicSolver>(solver))
        step = algebraic->step_size;
    // A step that cannot move the time is the solver's own refusal to make.
    if (!(step > 0.0) || stall_time(from, till, step)) return std::nullopt;
    const double steps = std::floor(span / step) + 2.0;
    return std::isfinite(steps) ? std::optional<double>(steps) : std::nullopt;
}

}  // namespace

Result Simulation::run(double from, double till, std::optional<bool> initialize,
                       SolverProgressCallback progress) {
    if (!solver) return std::unexpected(SimulationError::make(SimulationErrorKind::NoSolver));
    // Kept by the context for as long as the components stay as they are.
    const std::shared_ptr<const RunComponents> found = run_components(model, context);
    const RunComponents& components = *found;
    if (components.time_axis() == nullptr)
        return std::unexpected(SimulationError::make(SimulationErrorKind::NoIndependentVariable));
    if (from > till) return std::unexpected(SimulationError::make(SimulationErrorKind::FromTillIssue));
    if (const auto interval = context.storage_interval) {
        if (auto checked = check_storage_interval(*interval, from, till); !checked)
            return lsoda(std::move(checked.error()));
    }

    if (memory_available) {
        if (const auto times = known_output_times(*this, from, till)) {
            // The stored series and the time axes, which are always stored.
            std::size_t series = context.storage_components.size() + context.derivative_storage.size();
            for (const model::IndependentVariable* variable : components.independent_variables)
                if (!context.storage_components.contains(variable->name())) ++series;
            if (auto fits = check_stored_size(*times, series, *memory_available); !fits)
                return lsoda(std::move(fits.error()));
        }
    }

    // Registered by the first run already, as a rule: one look-up each then.
    for (const model::IndependentVariable* variable : components.independent_variables)
        if (!context.storage_components.contains(variable->name()))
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
    copy.memory_available = memory_available;
    copy.geometry_schedule_builder = geometry_schedule_builder;
    return copy;
}

bool Simulation::share_blocks() {
    const model::ComponentList components = model.components();
    for (const auto* blocks : {&model.evaluated_initial_blocks(), &model.evaluated_compute_blocks()})
        for (const auto& block : *blocks)
            if (!block->settle_component_positions(components, model.component_map())) return false;
    if (model.block_source != nullptr || context.walk_trees) return true;
    auto& program = model.compute_program;
    if (!program || !program->compiled_from(model.compute_blocks))
        program = model::EvaluationProgram::compile(model.compute_blocks, components,
                                                    model::ProgramExecution::Native, &model.component_map());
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
