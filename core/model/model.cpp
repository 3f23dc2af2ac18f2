#include "core/model/model.hpp"

namespace arborix::model {

std::string_view block_type_name(BlockType type) {
    switch (type) {
        case BlockType::Initial:
            return "Initial";
        case BlockType::Compute:
            return "Compute";
    }
    return "Unknown";
}

Model::TimeAxisOwner& Model::TimeAxisOwner::operator=(TimeAxisOwner&& other) noexcept {
    if (this != &other) {
        release();
        link_ = std::move(other.link_);
    }
    return *this;
}

void Model::TimeAxisOwner::reset() {
    release();
    link_ = std::make_shared<detail::TimeAxisLink>();
}

Model::Model(std::string name) : name(std::move(name)) {}

Model::~Model() = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

Model Model::copy() const {
    Model copy(name);
    copy.components_.reserve(components_.size());
    for (const auto& component : components_) copy.add_component(component->clone_component());
    copy.indexed_families = indexed_families;
    copy.expanded_source_lines = expanded_source_lines;
    copy.submodel_instances = submodel_instances;
    copy.scene = scene;
    copy.hydrated_scene = hydrated_scene;
    copy.geometry_initialization_blocks = geometry_initialization_blocks;
    return copy;
}

bool Model::add_component(std::unique_ptr<Component> component) {
    if (!component) return false;
    const auto found = component_map_.find(std::string_view(component->name()));
    if (found != component_map_.end() && found->second < components_.size()) return false;
    if (!time_axis_.link()) time_axis_.reset();  // a moved-from model being reused

    const std::size_t index = components_.size();
    if (found != component_map_.end())
        found->second = index;
    else
        component_map_.emplace(component->name(), index);

    component->set_model_name(name);
    const auto& link = time_axis_.link();
    component->time_axis_ = link;
    if (link->source == nullptr && component->kind() == ComponentKind::IndependentVariable)
        link->source = component.get();
    components_.push_back(std::move(component));
    return true;
}

Component* Model::get_component(std::string_view name) noexcept {
    const auto found = component_map_.find(name);
    if (found == component_map_.end() || found->second >= components_.size()) return nullptr;
    return components_[found->second].get();
}

const Component* Model::get_component(std::string_view name) const noexcept {
    const auto found = component_map_.find(name);
    if (found == component_map_.end() || found->second >= components_.size()) return nullptr;
    return components_[found->second].get();
}

std::optional<std::size_t> Model::component_index(std::string_view name) const noexcept {
    const auto found = component_map_.find(name);
    if (found == component_map_.end()) return std::nullopt;
    return found->second;
}

void Model::clear() {
    // Detach first: nothing may read the time axis of components about to go.
    time_axis_.reset();
    components_.clear();
    component_map_.clear();
    indexed_families.clear();
    expanded_source_lines.clear();
    submodel_instances.clear();
}

const IndependentVariable* Model::time_axis() const noexcept {
    const auto& link = time_axis_.link();
    return link ? static_cast<const IndependentVariable*>(link->source) : nullptr;
}

double Model::time_axis_value() const noexcept {
    const IndependentVariable* axis = time_axis();
    return axis != nullptr ? axis->value() : 0.0;
}

}  // namespace arborix::model
