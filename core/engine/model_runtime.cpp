#include "core/engine/model_runtime.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/engine/engine_limits.hpp"
#include "core/engine/scene_event_source.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "core/model_scene/geometry.hpp"
#include "core/model_scene/light_topology.hpp"

namespace arborix::engine {

using model::Component;
using model::GeometryComponent;
using model::Model;
using model_scene::GeometryWrite;

namespace {

using TextResult = std::expected<void, std::string>;

TextResult fail(std::string text) { return std::unexpected(std::move(text)); }
TextResult fail_if(std::optional<std::string> message) {
    if (message) return std::unexpected(std::move(*message));
    return {};
}

bool has_geometry_component(const Model& model) {
    return model.registry().kind_count(model::ComponentKind::GeometryComponent) != 0;
}

// Several passes of every run look for geometry components; most models have
// none, and a pass over a large model's components is a cache miss each.
template <class F>
void for_each_geometry(Model& model, F&& f) {
    if (!has_geometry_component(model)) return;
    for (const auto& component : model.components())
        if (auto* geometry = model::component_cast<GeometryComponent>(component.get())) f(*geometry);
}

void clear_pending(GeometryComponent& geometry) {
    geometry.pending_value.reset();
    geometry.external_pending = false;
}

void set_runtime_writes(Model& model, bool on) {
    for_each_geometry(model, [on](GeometryComponent& geometry) { geometry.runtime_writes = on; });
}

std::optional<model_scene::ModelScene> copy_of(const std::optional<model_scene::ModelScene>& scene) {
    if (!scene) return std::nullopt;
    return model_scene::clone_model_scene(*scene);
}

// Brings the positions a model's own blocks cache up to date from the
// model's name -> position map, before the blocks run by walking their
// trees. (A run copy's blocks were settled before it was made, and other
// threads read them.)
TextResult settle_own_blocks(Model& model, const std::vector<std::unique_ptr<model::Block>>& blocks) {
    if (model.block_source != nullptr) return {};
    const model::ComponentList components = model.components();
    for (const auto& block : blocks)
        if (TextResult settled = block->settle_component_positions(components, model.component_map());
            !settled)
            return settled;
    return {};
}

// The compute blocks over the model's components: through the model's
// program, made again when the blocks or the components changed, or by
// walking the trees.
TextResult run_compute_blocks(Model& model, RunContext& run) {
    const model::ComponentList components = model.components();
    const auto& blocks = model.evaluated_compute_blocks();
    const auto walk = [&]() -> TextResult {
        for (const auto& block : blocks) {
            if (TextResult done = block->compute(components); !done) return done;
        }
        return {};
    };
    // Its blocks were settled when the run was initialised.
    if (run.walk_trees) return walk();
    auto& program = model.compute_program;
    model::EvaluationFrame& frame = run.compute_frame;
    // Keyed on where the values are, which a run binding moves.
    const std::uint64_t revision = model.registry().address_revision();
    if (model.block_source != nullptr) {
        // A run copy shares the blocks with other threads: making a program
        // marks them, so a copy whose program does not fit walks the trees,
        // which gives the same numbers.
        if (!program || !program->compiled_from(blocks)) return walk();
        if (!frame.bound_to(*program, components, revision) && !frame.bind(program, components, revision))
            return walk();
        return frame.run(components);
    }
    if (!program || !program->compiled_from(blocks)) {
        // A run known to be this short ends before a program would pay for
        // its making, and walking the trees gives the same numbers; should
        // it go on, the program is made then.
        if (run.expected_evaluations != 0 &&
            std::max(run.expected_evaluations, run.evaluation_count) <= few_evaluations) {
            if (TextResult settled = settle_own_blocks(model, blocks); !settled) return settled;
            return walk();
        }
        program = model::EvaluationProgram::compile(blocks, components, model::ProgramExecution::Native,
                                                    &model.component_map());
    } else if (machine_code_pays(*program, std::max(run.expected_evaluations, run.evaluation_count))) {
        // A small program is interpreted, unless the run is long enough to
        // pay for its machine code: then it is made again, with it.
        program = model::EvaluationProgram::compile(blocks, components, model::ProgramExecution::NativeAlways,
                                                    &model.component_map());
    }
    if (!frame.bound_to(*program, components, revision) && !frame.bind(program, components, revision)) {
        // Components of another layout: a program made for these fits them.
        program = model::EvaluationProgram::compile(blocks, components, model::ProgramExecution::Native,
                                                    &model.component_map());
        frame.bind(program, components, revision);
    }
    return frame.run(components);
}

void count_evaluation(RunContext& run) {
    auto& count = run.evaluation_count;
    if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
}

// The geometry phase, the start event, the second pass and the finalisation:
// a failure from here on restores the working scene.
TextResult initialize_phases(Model& model, RunContext& run, SceneEventSource* source, double start) {
    run.initializing_geometry = true;
    if (!model.geometry_initialization_blocks.empty()) {
        if (auto done = run_initial_blocks(model, run); !done) return done;
    }
    if (auto done = commit_geometry(model); !done) return done;
    if (model.scene) {
        if (auto done = fail_if(model_scene::record_cuboid_topology_baseline(*model.scene)); !done)
            return done;
    }
    if (auto done = refresh_geometry_values(model); !done) return done;

    if (auto applied = apply_initial_light_event(model, run, source, start); !applied)
        return fail(applied.error().debug());

    run.initializing_geometry = false;
    if (auto done = run_initial_blocks(model, run); !done) return done;
    return finalize_initialize(model, run);
}

}  // namespace

bool machine_code_pays(const model::EvaluationProgram& program, std::uint64_t evaluations) noexcept {
    const std::uint64_t left_out = program.machine_code_left_out();
    return left_out != 0 && evaluations >= machine_code_worth / left_out;
}

RunComponents resolve_run_components(Model& model) {
    RunComponents found;
    for (const auto& component : model.components()) {
        Component* c = component.get();
        if (auto* v = model::component_cast<model::IndependentVariable>(c))
            found.independent_variables.push_back(v);
        else if (auto* d = model::component_cast<model::DerivedVariable>(c))
            found.derived_variables.push_back(d);
        else if (auto* i = model::component_cast<model::InputVariable>(c))
            found.input_variables.push_back(i);
        else if (auto* g = model::component_cast<GeometryComponent>(c))
            found.geometry_components.push_back(g);
    }
    return found;
}

std::shared_ptr<const RunComponents> run_components(Model& model, RunContext& run) {
    RunComponentsCache& cache = run.run_components;
    const model::ComponentList components = model.components();
    const std::uint64_t revision = model.registry().revision();
    if (!cache.found || cache.components != components.data() || cache.count != components.size() ||
        cache.revision != revision) {
        cache.found = std::make_shared<const RunComponents>(resolve_run_components(model));
        cache.components = components.data();
        cache.count = components.size();
        cache.revision = revision;
    }
    return cache.found;
}

TextResult initialize(Model& model, RunContext& run, SceneEventSource* source, double start) {
    run.callback_error.reset();

    if (!model.hydrated_scene && has_geometry_component(model))
        return fail("Geometry initialization requires an attached, hydrated 3D model scene");

    // Writes made from outside since the last run go into the hydrated scene.
    std::vector<GeometryWrite> outside;
    for_each_geometry(model, [&](GeometryComponent& geometry) {
        if (geometry.external_pending && geometry.pending_value)
            outside.push_back({geometry.object_path(), geometry.property(), *geometry.pending_value});
        clear_pending(geometry);
    });
    if (model.hydrated_scene) {
        // The scene's caches stay: every entry is checked against the mesh it
        // was made from, so the topology the run's preparation analysed serves
        // the baseline, the first light evaluation and every scene copied from
        // this one instead of being analysed again.
        // Committing nothing would only re-validate the scene as attached.
        if (!outside.empty()) {
            if (auto done = fail_if(model_scene::commit_geometry_writes(*model.hydrated_scene, outside));
                !done)
                return done;
        }
        model.scene = model_scene::clone_model_scene(*model.hydrated_scene);
    }
    if (auto done = refresh_geometry_values(model); !done) return done;
    // A run that walks its trees settles its compute blocks once, here,
    // rather than before every evaluation.
    if (run.walk_trees)
        if (TextResult settled = settle_own_blocks(model, model.evaluated_compute_blocks()); !settled)
            return settled;

    TextResult done = initialize_phases(model, run, source, start);
    run.initializing_geometry = false;
    if (done) return done;

    for_each_geometry(model, clear_pending);
    model.scene = copy_of(model.hydrated_scene);
    (void)refresh_geometry_values(model);
    return done;
}

TextResult compute(Model& model, RunContext& run) {
    count_evaluation(run);
    for_each_geometry(model, [](GeometryComponent& geometry) {
        clear_pending(geometry);
        geometry.runtime_writes = true;
    });
    TextResult done;
    if (run.compute_hook) {
        done = run.compute_hook(model, run);
    } else {
        update_input_variables(model);
        done = run_compute_blocks(model, run);
    }
    set_runtime_writes(model, false);
    return done;
}

TextResult compute(Model& model, RunContext& run, const RunComponents& components) {
    count_evaluation(run);
    if (components.geometry_components.empty() && !run.compute_hook) {
        // Most models: no geometry to mark, the blocks to run.
        if (!components.input_variables.empty()) {
            const double time = model.time_axis_value();
            for (model::InputVariable* input : components.input_variables)
                input->set_value(input->value_at_independent(time));
        }
        return run_compute_blocks(model, run);
    }
    for (GeometryComponent* geometry : components.geometry_components) {
        clear_pending(*geometry);
        geometry->runtime_writes = true;
    }
    TextResult done;
    if (run.compute_hook) {
        done = run.compute_hook(model, run);
    } else {
        if (!components.input_variables.empty()) {
            const double time = model.time_axis_value();
            for (model::InputVariable* input : components.input_variables)
                input->set_value(input->value_at_independent(time));
        }
        done = run_compute_blocks(model, run);
    }
    for (GeometryComponent* geometry : components.geometry_components) geometry->runtime_writes = false;
    return done;
}

TextResult commit_geometry(Model& model) {
    std::vector<GeometryWrite> outside;
    std::vector<GeometryWrite> writes;
    for_each_geometry(model, [&](GeometryComponent& geometry) {
        if (!geometry.pending_value) return;
        GeometryWrite write{geometry.object_path(), geometry.property(), *geometry.pending_value};
        if (geometry.external_pending) outside.push_back(write);
        writes.push_back(std::move(write));
        geometry.pending_value.reset();
    });
    if (writes.empty()) return {};
    if (!model.scene) return fail("Cannot commit geometry writes without a 3D model scene");

    // The scene stores single precision: a write that rounds to the value it
    // already holds changes nothing.
    std::erase_if(writes, [&](const GeometryWrite& write) {
        const auto current =
            model_scene::get_geometry_property(*model.scene, write.object_path, write.property);
        return current && static_cast<double>(static_cast<float>(write.value)) == *current;
    });
    if (!writes.empty()) {
        if (auto done = fail_if(model_scene::commit_geometry_writes(*model.scene, writes)); !done)
            return done;
    }
    if (!outside.empty() && model.hydrated_scene) {
        model.hydrated_scene->clear_geometry_caches();
        if (auto done = fail_if(model_scene::commit_geometry_writes(*model.hydrated_scene, outside)); !done)
            return done;
    }
    if (writes.empty()) return {};
    return refresh_geometry_values(model);
}

TextResult refresh_geometry_values(Model& model) {
    if (!model.scene) return {};
    const model_scene::ModelScene& scene = *model.scene;

    std::vector<GeometryComponent*> geometry;
    bool measures = false;
    for_each_geometry(model, [&](GeometryComponent& component) {
        geometry.push_back(&component);
        measures = measures || component.is_read_only();
    });
    if (geometry.empty()) return {};

    std::vector<model_scene::MeshMeasureReport> metrics;
    if (measures) {
        auto measured = model_scene::compute_scene_geometry_metrics(scene);
        if (!measured) return fail(std::move(measured.error()));
        metrics = std::move(*measured);
    }

    std::vector<double> values;
    values.reserve(geometry.size());
    for (const GeometryComponent* component : geometry) {
        if (!component->is_read_only()) {
            auto value =
                model_scene::get_geometry_property(scene, component->object_path(), component->property());
            if (!value) return fail(std::move(value.error()));
            values.push_back(*value);
            continue;
        }
        // The metrics come sorted by object path.
        const auto found =
            std::lower_bound(metrics.begin(), metrics.end(), component->object_path(),
                             [](const model_scene::MeshMeasureReport& report, const std::string& path) {
                                 return report.object_path < path;
                             });
        if (found == metrics.end() || found->object_path != component->object_path())
            return fail(fmt::format("No active geometry metrics for '{}'", component->object_path()));
        values.push_back(component->property() == model_scene::GeometryProperty::Area ? found->area
                                                                                      : found->volume);
    }
    for (std::size_t i = 0; i < geometry.size(); ++i) geometry[i]->committed_value = values[i];
    return {};
}

TextResult set_geometry_component_value(Model& model, std::string_view name, double value) {
    GeometryComponent* geometry = model.get_geometry_component_mut(name);
    if (geometry == nullptr) return fail(fmt::format("No geometry component '{}' exists.", name));
    if (geometry->is_read_only()) return fail(fmt::format("Geometry property '{}' is read-only.", name));
    clear_pending(*geometry);
    for (auto* scene : {&model.hydrated_scene, &model.scene}) {
        if (!*scene) continue;
        (*scene)->clear_geometry_caches();
        if (auto done = fail_if(model_scene::set_geometry_property(**scene, geometry->object_path(),
                                                                   geometry->property(), value));
            !done)
            return done;
    }
    return refresh_geometry_values(model);
}

TextResult run_initial_blocks(Model& model, RunContext& run) {
    if (run.initialize_hook) {
        TextResult done = run.initialize_hook(model, run);
        if (auto recorded = std::exchange(run.callback_error, std::nullopt))
            return fail(std::move(*recorded));
        return done;
    }
    const auto& blocks = model.evaluated_initial_blocks();
    if (TextResult settled = settle_own_blocks(model, blocks); !settled)
        return fail(fmt::format("Initialize error: {}", settled.error()));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (model.geometry_initialization_blocks.contains(i) != run.initializing_geometry) continue;
        if (auto done = blocks[i]->initialize(model.components()); !done)
            return fail(fmt::format("Initialize error: {}", done.error()));
        if (auto done = commit_geometry(model); !done) return done;
    }
    return {};
}

TextResult finalize_initialize(Model& model, RunContext& run) {
    if (run.initializing_geometry) return {};

    for (const auto& component : model.components()) {
        if (auto* derived = model::component_cast<model::DerivedVariable>(component.get()))
            derived->set_value(derived->initial_value);
        else if (auto* implicit = model::component_cast<model::ImplicitVariable>(component.get()))
            implicit->set_value(implicit->initial_value);
    }
    if (auto done = commit_geometry(model); !done) return done;
    if (auto done = refresh_geometry_values(model); !done) return done;

    // History functions read every recorded step of what they name. Blocks
    // only change with a build, so their names are collected once.
    if (!run.history_references) run.history_references = block_history_references(model);
    const bool referenced = !run.history_references->empty();
    run.storage_components.merge_sorted_unique(*run.history_references);
    if (referenced) run.storage_interval.reset();

    if (model.time_axis() != nullptr) run.next_storage_time = model.time_axis_value();
    return {};
}

std::vector<std::string> block_history_references(const Model& model) {
    std::vector<std::string> names;
    for (const auto* blocks : {&model.evaluated_initial_blocks(), &model.evaluated_compute_blocks()}) {
        for (const auto& block : *blocks) {
            std::vector<std::string> read = block->history_references();
            names.insert(names.end(), std::make_move_iterator(read.begin()),
                         std::make_move_iterator(read.end()));
        }
    }
    return names;
}

void update_input_variables(Model& model) {
    const double time = model.time_axis_value();
    for (const auto& component : model.components())
        if (auto* input = model::component_cast<model::InputVariable>(component.get()))
            input->set_value(input->value_at_independent(time));
}

void discard_pending_geometry(Model& model) { for_each_geometry(model, clear_pending); }

void discard_pending_geometry(const RunComponents& components) {
    for (GeometryComponent* geometry : components.geometry_components) clear_pending(*geometry);
}

}  // namespace arborix::engine
