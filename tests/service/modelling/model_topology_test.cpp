/*
 * Checks how a model's submodel instances and their deferred families become one flat list of
 * topology nodes. Text goes through the parser in topology_of, and nodes are then looked up with
 * node_at by path and node type; two tests fill submodel_instances by hand instead, to set paths
 * and slots directly. Parents, indices, list order and the exact JSON text are compared.
 */
#include "service/modelling/model_topology.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "service/record/record.hpp"

namespace arborix::modelling {
namespace model_topology_test {

using S = std::optional<std::string>;

// A shoot with a deferred family of side shoots, three of them given to the
// tree; a plant with an array of leaves.
constexpr std::string_view kShootText =
    "model(Shoot, 'A shoot') {\n"
    "  algvar(x)\n"
    "  x = 1\n"
    "  model(s[?], Shoot, 'Side shoots')\n"
    "}\n"
    "model(Leaf) {\n"
    "  algvar(m)\n"
    "  m = 1\n"
    "}\n"
    "model(Plant) {\n"
    "  model(leaf[2], Leaf)\n"
    "}\n"
    "model(tree, Shoot, 'The tree')\n"
    "model(tree.s[3])\n"
    "model(plant, Plant)\n"
    "model(top[2], Leaf)\n";

// A parse error is reported with EXPECT, because ASSERT returns without a value and does not
// compile in a function that returns a vector. The topology is then still built from whatever was
// parsed.
std::vector<ModelTopologyNode> topology_of(std::string_view text) {
    model::Model model("topology");
    EXPECT_EQ(model::parse_source(model, text), std::vector<model::LineError>{});
    return build_model_topology(model);
}

// The result points into the given vector, which must outlive it unchanged. It is null when no
// node has both this path and this type.
const ModelTopologyNode* node_at(const std::vector<ModelTopologyNode>& nodes, std::string_view path,
                                 TopologyNodeType type) {
    for (const ModelTopologyNode& node : nodes)
        if (node.path == path && node.node_type == type) return &node;
    return nullptr;
}

TEST(ModelTopology, ParentsOfInstances) {
    const auto nodes = topology_of(kShootText);
    struct Case {
        std::string path;
        S parent;
        std::optional<std::uint64_t> index;
    };
    const std::vector<Case> cases{
        {"tree", std::nullopt, std::nullopt},
        // An element of a family hangs under the family, not under tree.
        {"tree.s[2]", "tree.s", 2},
        {"tree.s[0]", "tree.s", 0},
        // An array element is no family element: the part before the last dot.
        {"plant.leaf[1]", "plant", 1},
        {"plant", std::nullopt, std::nullopt},
        // A top-level array element: no dot, no parent.
        {"top[1]", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ModelTopologyNode* node = node_at(nodes, c.path, TopologyNodeType::Instance);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->parent_path, c.parent);
        EXPECT_EQ(node->index, c.index);
        // These three fields describe a family, so on an instance they must be unset rather than
        // empty or zero.
        EXPECT_EQ(node->slot_name, std::nullopt);
        EXPECT_EQ(node->size, std::nullopt);
        EXPECT_EQ(node->can_add, std::nullopt);
    }
}

TEST(ModelTopology, FamiliesFollowTheirInstance) {
    const auto nodes = topology_of(kShootText);
    // Each instance is followed directly by its families, in the model's order.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].node_type != TopologyNodeType::DeferredFamily) continue;
        // With i at 0 the unsigned i - 1 would wrap. Stopping here also bounds the walk below:
        // once node 0 is known to be no family, stepping back ends there at the latest.
        ASSERT_GT(i, 0u);
        std::size_t owner = i - 1;
        while (nodes[owner].node_type == TopologyNodeType::DeferredFamily) --owner;
        EXPECT_EQ(nodes[i].parent_instance_path, nodes[owner].path) << nodes[i].path;
    }
    const ModelTopologyNode* family = node_at(nodes, "tree.s", TopologyNodeType::DeferredFamily);
    ASSERT_NE(family, nullptr);
    // The whole record is compared, so fields left untouched here, such as index, must hold their
    // defaults too. The size 3 comes from model(tree.s[3]).
    ModelTopologyNode expected;
    expected.node_type = TopologyNodeType::DeferredFamily;
    expected.name = "s";
    expected.template_name = "Shoot";
    expected.description = "Side shoots";
    expected.path = "tree.s";
    expected.parent_path = "tree";
    expected.slot_name = "s";
    expected.parent_instance_path = "tree";
    expected.child_template_name = "Shoot";
    expected.child_template_arguments = std::vector<std::string>{};
    expected.size = 3;
    expected.can_add = true;
    EXPECT_EQ(*family, expected);
    // A family nothing was given to yet: size 0, and elements can be added.
    const ModelTopologyNode* empty = node_at(nodes, "tree.s[1].s", TopologyNodeType::DeferredFamily);
    // tree.s[1] is itself a Shoot and so has its own family s, which no declaration in the text
    // fills.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(empty->can_add, true);
}

TEST(ModelTopology, OnlyDigitsInTheLastBracketsMakeAnElement) {
    model::Model model("paths");
    auto instance = [](std::string path) {
        model::SubmodelInstance record;
        record.path = std::move(path);
        return record;
    };
    // Only a.f will be a family. So a.f[12] hangs under a.f, while a.g[2] falls back to the part
    // before its last dot, a, as do a.f[] and a.f[x], whose brackets hold no digits.
    model.submodel_instances = {instance("a.f[]"), instance("a.f[x]"), instance("a.f[12]"), instance("a.g[2]"),
                                instance("g[2]"), instance("a")};
    // The slot belongs to the last record, a. Its elements come earlier in the list, so families
    // must be known before parents are worked out.
    model.submodel_instances.back().slots.push_back({"f", "T", {"1"}, "", "a.f", 1});
    const auto nodes = build_model_topology(model);
    std::vector<S> parents;
    for (const auto& node : nodes) parents.push_back(node.parent_path);
    // Six instances give the first six parents; the seventh is the family a.f, listed right after
    // its instance a.
    EXPECT_EQ(parents, (std::vector<S>{"a", "a", "a.f", "a", std::nullopt, std::nullopt, "a"}));
    EXPECT_EQ(nodes.back().child_template_arguments, std::vector<std::string>{"1"});
}

TEST(ModelTopology, NoSubmodelsGiveAnEmptyList) {
    const auto nodes = topology_of("param(k, 1)\n");
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(record::write_json(nodes), "[]");
}

TEST(ModelTopology, WrittenWithCamelCaseKeysAndNulls) {
    model::Model model("json");
    model::SubmodelInstance tree;
    tree.name = "tree";
    tree.template_name = "Shoot";
    tree.template_description = "A shoot";
    tree.path = "tree";
    tree.slots.push_back({"s", "Shoot", {"2"}, "Side", "tree.s", 0});
    model.submodel_instances = {tree};
    // The text is compared as it stands, so key order counts. Unset optional fields appear as null
    // and are not left out, while an empty description stays "".
    EXPECT_EQ(record::write_json(build_model_topology(model)),
              R"([{"nodeType":"instance","name":"tree","templateName":"Shoot","description":"",)"
              R"("templateDescription":"A shoot","path":"tree","parentPath":null,"index":null,"slotName":null,)"
              R"("parentInstancePath":null,"childTemplateName":null,"childTemplateArguments":null,"size":null,)"
              R"("canAdd":null},)"
              R"({"nodeType":"deferredFamily","name":"s","templateName":"Shoot","description":"Side",)"
              R"("templateDescription":"","path":"tree.s","parentPath":"tree","index":null,"slotName":"s",)"
              R"("parentInstancePath":"tree","childTemplateName":"Shoot","childTemplateArguments":["2"],)"
              R"("size":0,"canAdd":true}])");
}

}  // namespace
}  // namespace arborix::modelling
