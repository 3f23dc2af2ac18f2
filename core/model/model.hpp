// The model: one named record that owns the components of a model, the
// statement blocks that compute them, what the model-text parser and submodel
// expansion leave behind, the attached 3D scene and the run-time state the
// simulation engine keeps between evaluations.
//
// A model belongs to one thread at a time (the one that builds it, or the run
// thread that evaluates it); only `inspector_requests` is shared, behind its
// own lock.
//
// Components are registered once and keep their position until `clear`:
// `component_at` is constant time and allocation-free, `get_component` one
// hash lookup (string views are hashed directly, nothing is allocated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/block.hpp"
#include "core/model/component.hpp"
#include "core/model/geometry_component.hpp"
#include "core/model/indexed_families.hpp"
#include "core/model/indexed_family.hpp"
#include "core/model/light_component.hpp"
#include "core/model/submodel_instance.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::model {

class ExpressionNode;

// Source line number (counted from 1) -> message. A line holds one message;
// iteration is in line order.
using LineErrors = std::map<std::size_t, std::string>;

// One message of a model build at its source line (counted from 1).
struct LineError {
    std::size_t line = 0;
    std::string message;

    bool operator==(const LineError&) const = default;
};

// A hook of a loaded compiled model that replaces the interpreted blocks;
// answers success or an error text. Empty when none is installed.
using ModelHook = std::function<std::expected<void, std::string>(class Model&)>;

// The worst light convergence of a run, copied into every progress report.
// Serialised as "sceneAbsorbedRelativeError", "effectivePrimarySamples",
// "objectsAboveThreshold".
struct LightConvergenceSummary {
    double scene_absorbed_relative_error = 0.0;
    std::uint64_t effective_primary_samples = 0;
    std::uint32_t objects_above_threshold = 0;

    bool operator==(const LightConvergenceSummary&) const = default;
};

// Names the user asks to inspect while a run goes on. The modelling service
// appends under the lock; recording takes them out under the lock. A task that
// fails while holding the lock marks it poisoned, and the queue is then skipped.
struct InspectorRequests {
    std::mutex mutex;
    std::vector<std::string> names;
    bool poisoned = false;
};

class Model {
  public:
    // An empty model: no components, blocks, scenes, hooks or storage interval,
    // counters 0, every list and map empty.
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
    // no blocks, no source lines, no storage registrations or histories of
    // derivatives, no hooks, counters 0.
    Model copy() const;

    // --- model build --------------------------------------------------------------

    // Rebuilds the model from a model text: the text is split at every line
    // feed (a carriage return stays with its line) and built with
    // `build_from_lines`. Answers the messages sorted by line; empty when the
    // text is a valid model.
    std::vector<LineError> parse_source(std::string_view text);

    // Rebuilds the model in place from the lines of a model text (see
    // model_build.cpp for the stages): the compiled-model hooks are dropped,
    // the components are replaced when the text declares any, and the blocks
    // are parsed again. Answers (and keeps in `line_errors`) the messages by
    // source line. A build that stops early (submodel expansion or scene
    // references failing) leaves the previous blocks in place.
    LineErrors build_from_lines(std::span<const std::string> lines);

    // --- component registry ------------------------------------------------

    // Adds the component under its name and gives it this model's name as its
    // model name. False, destroying the component and leaving the model
    // unchanged, when a component of that name is already registered (or the
    // pointer is null).
    bool add_component(std::unique_ptr<Component> component);

    // The component of that name (exact, case-sensitive), or null.
    Component* get_component(std::string_view name) noexcept;
    const Component* get_component(std::string_view name) const noexcept;
    // The position registered for the name.
    std::optional<std::size_t> component_index(std::string_view name) const noexcept;

    // The component at a position, or null beyond the last one.
    Component* component_at(std::size_t index) noexcept {
        return index < components_.size() ? components_[index].get() : nullptr;
    }
    const Component* component_at(std::size_t index) const noexcept {
        return index < components_.size() ? components_[index].get() : nullptr;
    }
    std::size_t component_count() const noexcept { return components_.size(); }
    // Every component in order: what blocks and expressions run over.
    ComponentList components() const noexcept { return components_; }
    // Name -> position of every component.
    const ComponentIndexMap& component_map() const noexcept { return component_map_; }

    // The component of that name as the kind T, or null when the name is unknown
    // or belongs to another kind.
    template <class T>
    T* find(std::string_view name) noexcept {
        return component_cast<T>(get_component(name));
    }
    template <class T>
    const T* find(std::string_view name) const noexcept {
        return component_cast<T>(get_component(name));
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
    const IndependentVariable* time_axis() const noexcept;
    // Its value (the current time), 0.0 when the model has none.
    double time_axis_value() const noexcept;

    // --- scene-bound components -----------------------------------------------

    // Creates the geometry component for a reference "<object path>.geom.
    // <property>" from the attached scene's current value. True when added,
    // false when a component of that name already exists; an error text (the
    // model unchanged) when the name is no usable reference or the scene cannot
    // give the value.
    std::expected<bool, std::string> add_geometry_component(std::string_view name);

    // Adds the missing light components of the attached scene: for each active
    // object in byte order of paths the four "<path>.light.<property>"
    // components, then the three "light.<property>" components. Existing
    // components of those names are left as they are, whatever their kind;
    // nothing is ever removed. Without a scene nothing happens.
    void sync_light_components();

    // --- statement checks ----------------------------------------------------------

    // Whether the right-hand side of an initial() equation reads only what
    // exists before a run: parameters, constants, geometry, and a derived
    // variable only through initial(). The first refusal's message, or none.
    // Defined with the statement parser.
    std::optional<std::string> validate_initial_rhs(const ExpressionNode& tree) const;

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

    // Hooks of a loaded compiled model; empty when the blocks are interpreted.
    ModelHook initialize_hook;
    ModelHook compute_hook;
    // An error recorded by a compiled model's host callback.
    std::optional<std::string> callback_error;
    // True only during the geometry phase of initialisation.
    bool initializing_geometry = false;

    // Number of evaluations; saturates.
    std::uint64_t evaluation_count = 0;
    // Rays traced by the light evaluations of the run; saturates.
    std::uint64_t light_rays_traced = 0;
    // The worst light convergence seen so far.
    std::optional<LightConvergenceSummary> light_convergence;

    // Output storage: when present, samples are recorded only at output times
    // this far apart; `next_storage_time` is the next one.
    std::optional<double> storage_interval;
    double next_storage_time = 0.0;
    // Components whose history is recorded, without duplicates.
    std::vector<std::string> storage_components;
    // Derived variables whose derivative is recorded, without duplicates.
    std::vector<std::string> derivative_storage;
    // The recorded derivatives by derived-variable name.
    std::map<std::string, std::vector<double>, std::less<>> derivative_histories;
    // Names asked for inspection during a run; absent outside runs.
    std::shared_ptr<InspectorRequests> inspector_requests;

  private:
    // Owns the time-axis link shared with the components; clears it when the
    // model lets go of its components, so no component can read a dead axis.
    class TimeAxisOwner {
      public:
        TimeAxisOwner() : link_(std::make_shared<detail::TimeAxisLink>()) {}
        ~TimeAxisOwner() { release(); }
        TimeAxisOwner(TimeAxisOwner&& other) noexcept : link_(std::move(other.link_)) {}
        TimeAxisOwner& operator=(TimeAxisOwner&& other) noexcept;
        TimeAxisOwner(const TimeAxisOwner&) = delete;
        TimeAxisOwner& operator=(const TimeAxisOwner&) = delete;

        const std::shared_ptr<detail::TimeAxisLink>& link() const noexcept { return link_; }
        // Detaches every component of the current link and starts a new one.
        void reset();

      private:
        void release() noexcept {
            if (link_) link_->source = nullptr;
        }
        std::shared_ptr<detail::TimeAxisLink> link_;
    };

    std::vector<std::unique_ptr<Component>> components_;
    ComponentIndexMap component_map_;
    TimeAxisOwner time_axis_;
};

}  // namespace arborix::model
