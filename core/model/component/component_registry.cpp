#include "core/model/component/component_registry.hpp"

#include <bit>
#include <cstdint>

namespace arborix::model {

namespace {

bool same_bits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

// Whether `copy` is what clone_component would make of `live` now: every field
// a declared kind has, compared exactly (numbers bit for bit), with no history
// on either side. A field added to a declared kind must be compared here too.
bool ComponentRegistry::same_declared_state(const Component& copy, const Component& live) {
    if (copy.kind() != live.kind() || copy.name() != live.name() ||
        copy.interpolation_method() != live.interpolation_method())
        return false;
    if (copy.model_name_ != live.model_name_ &&
        (!copy.model_name_ || !live.model_name_ || *copy.model_name_ != *live.model_name_))
        return false;
    if (&copy.unit() != &live.unit() &&
        (copy.unit() != live.unit() || !same_bits(copy.unit().multiplier, live.unit().multiplier)))
        return false;
    if (copy.recorded_count() != 0 || live.recorded_count() != 0) return false;
    if (!same_bits(copy.value(), live.value()) || copy.description() != live.description()) return false;
    switch (live.kind()) {
        case ComponentKind::Constant:
        case ComponentKind::IndependentVariable:
        case ComponentKind::AlgebraicVariable:
            return true;
        case ComponentKind::Parameter:
            return static_cast<const Parameter&>(copy).has_initial_equation ==
                   static_cast<const Parameter&>(live).has_initial_equation;
        case ComponentKind::InputVariable: {
            const auto& a = static_cast<const InputVariable&>(copy);
            const auto& b = static_cast<const InputVariable&>(live);
            return a.independent_values.empty() && b.independent_values.empty() &&
                   a.dependent_values.empty() && b.dependent_values.empty() &&
                   a.value_at_index == b.value_at_index;
        }
        case ComponentKind::DerivedVariable: {
            const auto& a = static_cast<const DerivedVariable&>(copy);
            const auto& b = static_cast<const DerivedVariable&>(live);
            return same_bits(a.initial_value, b.initial_value) && same_bits(a.derivative, b.derivative) &&
                   a.has_initial_equation == b.has_initial_equation;
        }
        case ComponentKind::ImplicitVariable: {
            const auto& a = static_cast<const ImplicitVariable&>(copy);
            const auto& b = static_cast<const ImplicitVariable&>(live);
            return same_bits(a.initial_value, b.initial_value) && same_bits(a.residual, b.residual) &&
                   a.has_initial_equation == b.has_initial_equation;
        }
        case ComponentKind::GeometryComponent:
        case ComponentKind::LightComponent:
        case ComponentKind::SceneLightComponent:
            return false;
    }
    return false;
}

ComponentRegistry::TimeAxisOwner& ComponentRegistry::TimeAxisOwner::operator=(
    TimeAxisOwner&& other) noexcept {
    if (this != &other) {
        release();
        link_ = std::move(other.link_);
    }
    return *this;
}

void ComponentRegistry::TimeAxisOwner::reset() {
    release();
    link_ = std::make_shared<detail::TimeAxisLink>();
}

ComponentRegistry::ComponentRegistry() = default;
ComponentRegistry::~ComponentRegistry() = default;
ComponentRegistry::ComponentRegistry(ComponentRegistry&&) noexcept = default;
ComponentRegistry& ComponentRegistry::operator=(ComponentRegistry&&) noexcept = default;

bool ComponentRegistry::add_component(std::unique_ptr<Component> component) {
    if (!component) return false;
    const auto found = component_map_.find(std::string_view(component->name()));
    if (found != component_map_.end() && found->second < components_.size()) return false;
    if (!time_axis_.link()) time_axis_.reset();  // a moved-from registry being reused

    const std::size_t index = components_.size();
    if (found != component_map_.end())
        found->second = index;
    else
        component_map_.emplace(component->name(), index);

    const auto& link = time_axis_.link();
    component->time_axis_ = link;
    if (link->source == nullptr && component->kind() == ComponentKind::IndependentVariable)
        link->source = component.get();
    if (components_.empty()) kind_counts_ = {};  // also after a move took the components
    ++kind_counts_[static_cast<std::size_t>(component->kind())];
    components_.push_back(std::move(component));
    ++revision_;
    address_revision_ = ++address_counter_;
    return true;
}

Component* ComponentRegistry::get_component(std::string_view name) noexcept {
    const auto found = component_map_.find(name);
    if (found == component_map_.end() || found->second >= components_.size()) return nullptr;
    return components_[found->second].get();
}

const Component* ComponentRegistry::get_component(std::string_view name) const noexcept {
    const auto found = component_map_.find(name);
    if (found == component_map_.end() || found->second >= components_.size()) return nullptr;
    return components_[found->second].get();
}

std::optional<std::size_t> ComponentRegistry::component_index(std::string_view name) const noexcept {
    const auto found = component_map_.find(name);
    if (found == component_map_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<Component> ComponentRegistry::expression_copy(const Component& component) const {
    std::weak_ptr<Component>& kept = expression_copies_[&component];
    if (std::shared_ptr<Component> copy = kept.lock(); copy && same_declared_state(*copy, component))
        return copy;
    std::shared_ptr<Component> copy = component.clone_component();
    kept = copy;
    return copy;
}

void ComponentRegistry::clear() {
    // Detach first: nothing may read the time axis of components about to go.
    time_axis_.reset();
    expression_copies_.clear();
    components_.clear();
    component_map_.clear();
    kind_counts_ = {};
    ++revision_;
    address_revision_ = ++address_counter_;
}

std::size_t ComponentRegistry::remove_components_if(const std::function<bool(const Component&)>& remove) {
    const std::size_t before = components_.size();
    const auto& link = time_axis_.link();
    for (auto& component : components_) {
        if (!remove(*component)) continue;
        // Nothing may read an axis that is about to go.
        if (link && link->source == component.get()) link->source = nullptr;
        --kind_counts_[static_cast<std::size_t>(component->kind())];
        component.reset();
    }
    std::erase(components_, nullptr);
    const std::size_t removed = before - components_.size();
    if (removed == 0) return 0;
    expression_copies_.clear();

    component_map_.clear();
    for (std::size_t index = 0; index < components_.size(); ++index) {
        Component& component = *components_[index];
        component_map_.emplace(component.name(), index);
        if (link && link->source == nullptr && component.kind() == ComponentKind::IndependentVariable)
            link->source = &component;
    }
    ++revision_;
    address_revision_ = ++address_counter_;
    return removed;
}

}  // namespace arborix::model
