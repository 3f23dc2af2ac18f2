// The submodel structure of a parsed model as a flat list of nodes that link to
// their parents by path: every submodel instance, each followed directly by the
// deferred families (slots declared with "[?]") it holds, in the model's order.
//
// Ownership: the nodes are plain copies. Threads: a pure function of the model;
// the caller keeps the model still (the manager runs it under its `models`
// lock). Cost: one pass over the instances and their families, with the
// family paths in a hash set. Failure: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/model/model.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::modelling {

enum class TopologyNodeType { Instance, DeferredFamily };
// "instance" and "deferredFamily".
const record::Enumeration<TopologyNodeType>& json_format(std::type_identity<TopologyNodeType>);

// An instance node leaves the family fields none; a family node has no index
// and an empty template description.
struct ModelTopologyNode {
    TopologyNodeType node_type = TopologyNodeType::Instance;
    std::string name;
    std::string template_name;
    std::string description;
    std::string template_description;
    std::string path;
    std::optional<std::string> parent_path;
    std::optional<std::uint64_t> index;
    std::optional<std::string> slot_name;
    std::optional<std::string> parent_instance_path;
    std::optional<std::string> child_template_name;
    std::optional<std::vector<std::string>> child_template_arguments;
    // The number of elements the family has now.
    std::optional<std::uint64_t> size;
    std::optional<bool> can_add;

    bool operator==(const ModelTopologyNode&) const = default;
};
// Written with its camelCase keys in declared order, none as null.
const record::Record<ModelTopologyNode>& json_format(std::type_identity<ModelTopologyNode>);

// Each instance followed by its families, in the model's order; nothing sorted.
std::vector<ModelTopologyNode> build_model_topology(const model::Model& model);

}  // namespace arborix::modelling
