/*
 * Turns a model's submodel instances and their slots into one flat list of nodes, and supplies the
 * record formats that write those nodes as JSON. The build goes over the instances twice: the
 * first pass gathers the slot paths and counts the nodes, the second makes the nodes. An
 * instance's parent is worked out from path text alone, with the gathered slot paths telling an
 * element of a family from a plain dotted child. Links between nodes are path strings, so a reader
 * joins them by comparing text.
 */
#include "service/modelling/model_topology.hpp"

#include <string_view>
#include <unordered_set>

#include "service/record/record.hpp"

namespace arborix::modelling {

namespace {

using FamilySet = std::unordered_set<std::string_view>;

// The family an element path belongs to: the path ends in "[digits]" and the
// part before the "[" is a family path.
std::optional<std::string_view> family_of(std::string_view path, const FamilySet& families) {
    if (!path.ends_with(']')) return std::nullopt;
    const std::size_t open = path.rfind('[');
    if (open == std::string_view::npos) return std::nullopt;
    // For "a.tank[3]" the size is 9 and open is 6, so the length is 9 - 6 - 2 = 1 and digits is
    // "3". A path ending in "[]" gives length 0 and counts as no element.
    const std::string_view digits = path.substr(open + 1, path.size() - open - 2);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    const std::string_view front = path.substr(0, open);
    // A number in brackets is not enough: without a known slot path in front, parent_path falls
    // back to its dot rule. The result is a view into path, not into the set.
    if (!families.contains(front)) return std::nullopt;
    return front;
}

// The family test has to come before the cut at the last dot, or "a.tank[3]" would hang under "a"
// instead of under the family "a.tank". A path with neither a family nor a dot is a root and gets
// none.
std::optional<std::string> parent_path(std::string_view path, const FamilySet& families) {
    if (const auto family = family_of(path, families)) return std::string(*family);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return std::string(path.substr(0, dot));
}

}  // namespace

const record::Enumeration<TopologyNodeType>& json_format(std::type_identity<TopologyNodeType>) {
    static const record::Enumeration<TopologyNodeType> format{
        "TopologyNodeType",
        {{"instance", TopologyNodeType::Instance}, {"deferredFamily", TopologyNodeType::DeferredFamily}}};
    return format;
}

const record::Record<ModelTopologyNode>& json_format(std::type_identity<ModelTopologyNode>) {
    using record::field;
    using N = ModelTopologyNode;
    // Built on the first call and shared by later ones, which is why a reference can be returned.
    static const record::Record<N> record{"ModelTopologyNode",
                                          {
                                              field("nodeType", &N::node_type),
                                              field("name", &N::name),
                                              field("templateName", &N::template_name),
                                              field("description", &N::description),
                                              field("templateDescription", &N::template_description),
                                              field("path", &N::path),
                                              field("parentPath", &N::parent_path),
                                              field("index", &N::index).u64(),
                                              field("slotName", &N::slot_name),
                                              field("parentInstancePath", &N::parent_instance_path),
                                              field("childTemplateName", &N::child_template_name),
                                              field("childTemplateArguments", &N::child_template_arguments),
                                              field("size", &N::size).u64(),
                                              field("canAdd", &N::can_add),
                                          }};
    return record;
}

std::vector<ModelTopologyNode> build_model_topology(const model::Model& model) {
    // Holds views of the model's slot paths, so the model must not change until the list is built.
    FamilySet families;
    // Ends as the exact length of the list: three instances with 2, 1 and 0 slots give 3 + 3 = 6
    // nodes.
    std::size_t nodes = model.submodel_instances.size();
    for (const model::SubmodelInstance& instance : model.submodel_instances) {
        nodes += instance.slots.size();
        // The set must be complete before the first parent is worked out. An element listed ahead
        // of the instance that holds its family would otherwise get its dotted prefix as parent.
        for (const model::DeferredSlot& slot : instance.slots) families.insert(slot.slot_path);
    }

    std::vector<ModelTopologyNode> topology;
    topology.reserve(nodes);
    for (const model::SubmodelInstance& instance : model.submodel_instances) {
        ModelTopologyNode node;
        node.node_type = TopologyNodeType::Instance;
        node.name = instance.name;
        node.template_name = instance.template_name;
        node.description = instance.description;
        node.template_description = instance.template_description;
        node.path = instance.path;
        node.parent_path = parent_path(instance.path, families);
        node.index = instance.index;
        topology.push_back(std::move(node));

        for (const model::DeferredSlot& slot : instance.slots) {
            ModelTopologyNode family;
            family.node_type = TopologyNodeType::DeferredFamily;
            family.name = slot.slot_name;
            family.template_name = slot.template_name;
            family.description = slot.description;
            family.path = slot.slot_path;
            // Comes from the holding instance without any parsing, so a family node's parent_path
            // and parent_instance_path are equal.
            family.parent_path = instance.path;
            family.slot_name = slot.slot_name;
            family.parent_instance_path = instance.path;
            family.child_template_name = slot.template_name;
            family.child_template_arguments = slot.template_arguments;
            family.size = slot.assigned_count;
            family.can_add = true;
            topology.push_back(std::move(family));
        }
    }
    return topology;
}

}  // namespace arborix::modelling
