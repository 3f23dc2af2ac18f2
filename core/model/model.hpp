// The model: one named record that owns the components of a model, the
// statement blocks that compute them, what the model-text parser and submodel
// expansion leave behind and the attached 3D scene. What a run changes is not
// the model's while it runs: the values and the stored series' samples sit in
// the run context's arrays and sample table, hooks, counters and output storage
// live there too (engine/run_contract.hpp); the components hold them between runs.
//
// A model belongs to one thread at a time (the one that builds it, or the run
// thread that evaluates it); a run copy (`run_copy`) only reads the blocks of
// the model it was made from.
//
// The components live in the model's `ComponentRegistry`; the component
// members below pass through to it (positions stay until `clear`: `component_at`
// is constant time and allocation-free, `get_component` one hash lookup). The
// layers below the model take `registry()` instead of the model. Building a
// model from text is the build's `parse_source` (build/model_build.hpp).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/block/block.hpp"
#include "core/model/component/component.hpp"
#include "core/model/component/component_registry.hpp"
#include "core/model/component/geometry_component.hpp"
#include "core/model/component/indexed_family.hpp"
#include "core/model/component/light_component.hpp"
#include "core/model/component/limits.hpp"
#include "core/model/submodel_instance.hpp"
#include "core/model/text/model_text_lines.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::model {

class EvaluationProgram;
class InputVariable;

class Model {
  public:
    // An empty model: no components, blocks or scenes, every list and map
    // empty.
    explicit Model(std::string name);
    ~Model();
    Model(Model&&) noexcept;
    Model& operator=(Model&&) noexcept;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // The copy handed to compiled and headless runs: a new model of the same
    // name with a copy of every component (added in order, so positions and the
    // name map are the same), and copies of `indexed_families`,
    // `expanded_source_lines`, `submodel_instances`, both scenes and
    // `geometry_initialization_blocks`. Everything else starts as in a new model:
    // no blocks, no source lines.
    Model copy() const;

    // A copy that runs the same parsed model on another thread: `copy()`, then
    // independent clones of both scenes, the expansion limit and the compute
    // program (a run's settings are copied with its run context). It owns no blocks: it evaluates this model's blocks
    // (`block_source`), which must outlive it, stay unchanged while it runs and
    // have had their positions settled (`Block::settle_component_positions`)
    // for components of this layout. Runs of the copy change nothing of this
    // model, so any number of copies may run at once, one thread each.
    Model run_copy() const;

    // The blocks an evaluation runs: this model's own, or those of the model a
    // run copy was made from.
    const std::vector<std::unique_ptr<Block>>& evaluated_initial_blocks() const noexcept {
        return block_source != nullptr ? block_source->initial_blocks : initial_blocks;
    }
    const std::vector<std::unique_ptr<Block>>& evaluated_compute_blocks() const noexcept {
        return block_source != nullptr ? block_source->compute_blocks : compute_blocks;
    }

    // --- component registry ------------------------------------------------

    // The registry that holds the components: what expressions, the expression
    // parser and blocks take.
    const ComponentRegistry& registry() const noexcept { return registry_; }
    // For a run binding the values to its arrays (engine/run_binding.hpp):
    // the registry's address revision, see there.
    std::uint64_t new_address_revision() noexcept { return registry_.new_address_revision(); }
    void set_address_revision(std::uint64_t revision) noexcept { registry_.set_address_revision(revision); }

    // Adds the component under its name and gives it this model's name as its
    // model name. False, destroying the component and leaving the model
    // unchanged, when a component of that name is already registered (or the
    // pointer is null).
    bool add_component(std::unique_ptr<Component> component);

    // The component of that name (exact, case-sensitive), or null.
    Component* get_component(std::string_view name) noexcept { return registry_.get_component(name); }
    const Component* get_component(std::string_view name) const noexcept {
        return registry_.get_component(name);
    }
    // The position registered for the name.
    std::optional<std::size_t> component_index(std::string_view name) const noexcept {
        return registry_.component_index(name);
    }

    // The component at a position, or null beyond the last one.
    Component* component_at(std::size_t index) noexcept { return registry_.component_at(index); }
    const Component* component_at(std::size_t index) const noexcept { return registry_.component_at(index); }
    std::size_t component_count() const noexcept { return registry_.component_count(); }
    // Every component in order: what blocks and expressions run over.
    ComponentList components() const noexcept { return registry_.components(); }
    // Name -> position of every component.
    const ComponentIndexMap& component_map() const noexcept { return registry_.component_map(); }

    // The component of that name as the kind T, or null when the name is unknown
    // or belongs to another kind.
    template <class T>
    T* find(std::string_view name) noexcept {
        return registry_.find<T>(name);
    }
    template <class T>
    const T* find(std::string_view name) const noexcept {
        return registry_.find<T>(name);
    }
    Parameter* get_parameter_mut(std::string_view name) noexcept { return find<Parameter>(name); }
    const InputVariable* get_input_variable(std::string_view name) const noexcept {
        return find<InputVariable>(name);
    }
    InputVariable* get_input_variable_mut(std::string_view name) noexcept {
        return find<InputVariable>(name);
    }
    DerivedVariable* get_derived_variable_mut(std::string_view name) noexcept {
        return find<DerivedVariable>(name);
    }
    ImplicitVariable* get_implicit_variable_mut(std::string_view name) noexcept {
        return find<ImplicitVariable>(name);
    }
    GeometryComponent* get_geometry_component_mut(std::string_view name) noexcept {
        return find<GeometryComponent>(name);
    }
    const LightComponent* get_light_component(std::string_view name) const noexcept {
        return find<LightComponent>(name);
    }

    // Empties the model for a new build: destroys every component and empties the
    // name map, `indexed_families`, `expanded_source_lines` and
    // `submodel_instances`. Everything else stays.
    void clear();

    // The first independent variable in component order: the model's time axis.
    // Its history holds the recording times of every history of the model.
    const IndependentVariable* time_axis() const noexcept { return registry_.time_axis(); }
    // Its value (the current time), 0.0 when the model has none.
    double time_axis_value() const noexcept { return registry_.time_axis_value(); }

    // --- scene-bound components -----------------------------------------------

    // Creates the geometry component for a reference "<object path>.geom.
    // <property>" from the attached scene's current value. True when added,
    // false when a component of that name already exists; an error text (the
    // model unchanged) when the name is no usable reference or the scene cannot
    // give the value.
    std::expected<bool, std::string> add_geometry_component(std::string_view name);

    // Brings the light components in line with the attached scene: removes
    // those whose object is gone or inactive, then adds the missing ones: for
    // each active object in byte order of paths the four
    // "<path>.light.<property>" components, then the three "light.<property>"
    // components. The light components that stay keep their values; components
    // of other kinds under those names are left as they are. Removing moves
    // later components up: blocks resolved before must be resolved again (the
    // model build does). Without a scene nothing happens.
    void sync_light_components();

    // --- fields ------------------------------------------------------------------

    // Given to every added component as its model name.
    std::string name;

    // The model text, one entry per line, as last given to the build.
    std::vector<std::string> source_lines;
    // The lines after submodel expansion (a copy of `source_lines` when the text
    // declares no submodel): what the statement parser reads.
    std::vector<std::string> expanded_source_lines;
    // Expanded line position (from 0) -> source line number, from the last
    // expansion.
    std::unordered_map<std::size_t, std::size_t> expansion_map;
    // The instance records of the last submodel expansion.
    std::vector<SubmodelInstance> submodel_instances;
    // Family name -> family of every indexed declaration.
    IndexedFamilies indexed_families;
    // The most lines the for statements over families may expand to in one
    // build: together in the statement parse (nested loops counted in every
    // copy of their enclosing body), and again in dependency ordering.
    std::size_t for_expansion_limit = max_expanded_for_lines;

    // Run once at initialisation / at every evaluation, in list order.
    std::vector<std::unique_ptr<Block>> initial_blocks;
    std::vector<std::unique_ptr<Block>> compute_blocks;
    // The compute blocks as one flat program (block/evaluation_program.hpp):
    // made by the engine at the first evaluation after the blocks changed and
    // run in their place. Immutable, so every model with the same components
    // may share it.
    std::shared_ptr<const EvaluationProgram> compute_program;
    // Set on a run copy (`run_copy`): the model whose blocks it evaluates,
    // read only. Null for a model that evaluates its own blocks.
    const Model* block_source = nullptr;
    // Indices into `initial_blocks` of the blocks that initialise geometry (run
    // before the geometry commit).
    std::set<std::size_t> geometry_initialization_blocks;
    // The messages of the last build, by source line.
    LineErrors line_errors;

    // The model's scene: the build resolves geometry and light references
    // against it, and during a run it is the working copy (initialisation copies
    // `hydrated_scene` into it, equation writes are committed into it, light
    // evaluations read it).
    std::optional<model_scene::ModelScene> scene;
    // The scene as attached and hydrated for a run; receives only writes from
    // outside the model's equations.
    std::optional<model_scene::ModelScene> hydrated_scene;

  private:
    ComponentRegistry registry_;
    // `name` as the text the added components share; made again when `name`
    // changed since.
    std::shared_ptr<const std::string> shared_name_;
};

}  // namespace arborix::model
