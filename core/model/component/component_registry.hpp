// The component registry: the components of one model in order, found by
// position or by name, and the link through which they read the model's time
// axis. A `Model` owns one; the layers below the model (expressions, the
// expression parser, statement blocks) take a registry instead of the whole
// model.
//
// Owns its components (std::unique_ptr). Belongs to one thread at a time, like
// the model that owns it. Components keep their position until `clear` or
// `remove_components_if`:
// `component_at` is constant time and allocation-free, `get_component` one
// hash lookup (string views are hashed directly, nothing is allocated). Nothing
// throws but allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/component/component.hpp"

namespace arborix::model {

class ComponentRegistry {
  public:
    ComponentRegistry();
    // Detaches the components from the time axis before they go.
    ~ComponentRegistry();
    ComponentRegistry(ComponentRegistry&&) noexcept;
    ComponentRegistry& operator=(ComponentRegistry&&) noexcept;
    ComponentRegistry(const ComponentRegistry&) = delete;
    ComponentRegistry& operator=(const ComponentRegistry&) = delete;

    // Adds the component under its name and links it to this registry's time
    // axis; the first independent variable added becomes the axis. False,
    // destroying the component and leaving the registry unchanged, when a
    // component of that name is already registered (or the pointer is null).
    bool add_component(std::unique_ptr<Component> component);

    // Room for this many components in all.
    void reserve(std::size_t count) { components_.reserve(count); }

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
    // How many components of the kind it holds: a pass looking for one kind
    // (geometry, say) over a large model need not visit every component when
    // there is none.
    std::size_t kind_count(ComponentKind kind) const noexcept {
        return kind_counts_[static_cast<std::size_t>(kind)];
    }
    // Every component in order: what blocks and expressions run over.
    ComponentList components() const noexcept { return components_; }
    // Name -> position of every component.
    const ComponentIndexMap& component_map() const noexcept { return component_map_; }
    // Changes whenever a component is added or the registry is cleared: what
    // was bound to the components (their addresses) holds while it is the same.
    std::uint64_t revision() const noexcept { return revision_; }
    // Changes whenever the address of a component's value, derivative or
    // residual may have changed: with the revision, and when a run binds the
    // values to its arrays or releases them (engine/run_binding.hpp). What
    // caches those addresses holds while this is the same.
    std::uint64_t address_revision() const noexcept { return address_revision_; }
    // A value this registry never gave before.
    std::uint64_t new_address_revision() noexcept { return ++address_counter_; }
    // For a binding that moves the values: a revision it took from
    // `new_address_revision`, or the one the addresses had before, when they
    // are back where they were then.
    void set_address_revision(std::uint64_t revision) noexcept { address_revision_ = revision; }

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

    // A detached copy of `component`, one of this registry's, for the
    // expressions that name it (clone_component). The copy made for an
    // earlier expression is answered again while it is alive and the
    // component is still in the state it was copied in (every field alike,
    // no history); otherwise a new copy. Sharing is what keeps a model of many
    // equations from holding a copy per reference. A holder of the copy never
    // changes it: it makes a copy of its own first. Declared kinds only; the
    // scene-bound kinds get a new copy each time. One probe of a hash map and
    // a comparison of the fields.
    std::shared_ptr<Component> expression_copy(const Component& component) const;

    // Destroys every component and empties the name map; the components are
    // detached from the time axis first.
    void clear();

    // Destroys the components for which `remove` answers true. The others keep
    // their order and move up to close the gaps, so the revision changes when
    // anything goes: positions bound before are stale. The time axis stays the
    // first independent variable left. Answers how many went.
    std::size_t remove_components_if(const std::function<bool(const Component&)>& remove);

    // The first independent variable in component order: the time axis. Its
    // history holds the recording times of every history of the registry.
    // Inline: every evaluation and every recording of a run asks.
    const IndependentVariable* time_axis() const noexcept {
        const auto& link = time_axis_.link();
        return link ? static_cast<const IndependentVariable*>(link->source) : nullptr;
    }
    // Its value (the current time), 0.0 when there is none.
    double time_axis_value() const noexcept {
        const IndependentVariable* axis = time_axis();
        return axis != nullptr ? axis->value() : 0.0;
    }

  private:
    // Owns the time-axis link shared with the components; clears it when the
    // registry lets go of its components, so no component can read a dead axis.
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
    std::array<std::size_t, kComponentKindCount> kind_counts_{};
    std::uint64_t revision_ = 0;
    std::uint64_t address_revision_ = 0;
    std::uint64_t address_counter_ = 0;

    // Whether `copy` is what clone_component would make of `live` now.
    static bool same_declared_state(const Component& copy, const Component& live);

    // The copies `expression_copy` made, by the component they were made of.
    mutable std::unordered_map<const Component*, std::weak_ptr<Component>> expression_copies_;
};

}  // namespace arborix::model
