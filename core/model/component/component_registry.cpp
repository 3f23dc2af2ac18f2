#include "core/model/component/component_registry.hpp"

namespace arborix::model {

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

void ComponentRegistry::clear() {
    // Detach first: nothing may read the time axis of components about to go.
    time_axis_.reset();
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
