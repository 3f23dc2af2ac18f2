/*
 * Copies a model, registers its components and empties it for a new build. A plain copy duplicates
 * the data but no blocks; a run copy starts from that and adds cloned scenes, the shared compute
 * program and a pointer to the model that owns the blocks.
 */
#include "core/model/model.hpp"

namespace arborix::model {

Model::Model(std::string name) : name(std::move(name)) {}

Model::~Model() = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

Model Model::copy() const {
    Model copy(name);
    copy.registry_.reserve(registry_.component_count());
    for (const auto& component : registry_.components()) copy.add_component(component->clone_component());
    copy.indexed_families = indexed_families;
    copy.expanded_source_lines = expanded_source_lines;
    copy.submodel_instances = submodel_instances;
    copy.scene = scene;
    copy.hydrated_scene = hydrated_scene;
    copy.geometry_initialization_blocks = geometry_initialization_blocks;
    return copy;
}

Model Model::run_copy() const {
    Model copy = this->copy();
    if (scene) copy.scene = model_scene::clone_model_scene(*scene);
    if (hydrated_scene) copy.hydrated_scene = model_scene::clone_model_scene(*hydrated_scene);
    // A copy of a run copy points straight at the owner of the blocks. The evaluated_* accessors
    // follow one pointer only, so pointing at the intermediate copy would give them its empty
    // block lists.
    copy.block_source = block_source != nullptr ? block_source : this;
    copy.compute_program = compute_program;
    copy.for_expansion_limit = for_expansion_limit;
    return copy;
}

bool Model::add_component(std::unique_ptr<Component> component) {
    if (!component) return false;
    // A refused component is destroyed, so naming it first changes nothing else.
    if (!shared_name_ || *shared_name_ != name) shared_name_ = std::make_shared<const std::string>(name);
    component->set_model_name(shared_name_);
    return registry_.add_component(std::move(component));
}

void Model::clear() {
    registry_.clear();
    indexed_families.clear();
    expanded_source_lines.clear();
    submodel_instances.clear();
}

}  // namespace arborix::model
