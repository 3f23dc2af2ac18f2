/*
 * Checks the component registry behind a model: names are unique, positions follow the order of
 * adding, and lookups by name, by position and by kind must agree on the same object. The tests
 * add components, then clear, copy, move or remove them, and look at what else has to follow: the
 * name-to-position map, the counts per kind and the time axis, which components see through the
 * model that holds them. A block that does nothing stands in where only the presence of a block
 * matters.
 */
#include "core/model/model.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace arborix::model {
namespace model_test {

// A block whose operations do nothing and succeed, so a test can fill a model's block lists or
// cast through Block without an equation. Only the block type is state.
class EmptyBlock final : public Block {
  public:
    static constexpr BlockKind static_kind = BlockKind::Equation;
    BlockKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override { return "EmptyBlock"; }
    BlockType block_type() const noexcept override { return type_; }
    void set_block_type(BlockType type) override { type_ = type; }
    bool check_units() override { return true; }
    void resolve_component_indices(const ComponentIndexMap&) override {}
    std::expected<void, std::string> initialize(ComponentList) override { return {}; }
    std::expected<void, std::string> compute(ComponentList) override { return {}; }
    std::vector<std::string> to_model_text() const override { return {}; }
    std::vector<std::string> to_swift_code(const ComponentRegistry&, std::string_view) const override {
        return {};
    }
    std::vector<std::string> to_rust_code(const ComponentRegistry&, std::string_view) const override {
        return {};
    }
    std::vector<std::string> history_references() const override { return {}; }

  private:
    BlockType type_ = BlockType::Compute;
};

SubmodelInstance make_instance(std::string name) {
    SubmodelInstance instance;
    // The path is copied before the next line moves from name; in the other order it would be
    // copied from a moved-from string.
    instance.path = name;
    instance.name = std::move(name);
    return instance;
}

TEST(ModelRegistry, NewModelIsEmpty) {
    const Model model("plant");
    EXPECT_EQ(model.name, "plant");
    EXPECT_EQ(model.component_count(), 0u);
    EXPECT_TRUE(model.components().empty());
    EXPECT_TRUE(model.initial_blocks.empty() && model.compute_blocks.empty());
    EXPECT_FALSE(model.scene || model.hydrated_scene);
    EXPECT_EQ(model.time_axis(), nullptr);
    // Without a time axis the time reads as 0.0 instead of failing.
    EXPECT_EQ(model.time_axis_value(), 0.0);
}

TEST(ModelRegistry, AddsInOrderAndGivesTheModelName) {
    Model model("plant");
    ASSERT_TRUE(model.add_component(IndependentVariable::create("t", "d", "Time")));
    ASSERT_TRUE(model.add_component(Parameter::create("k", 0.5, "d^-1", "")));
    ASSERT_TRUE(model.add_component(DerivedVariable::create("W", 1, "kg", "")));
    // A null component is refused with false; the count of 3 below shows that it takes no
    // position.
    EXPECT_FALSE(model.add_component(nullptr));

    ASSERT_EQ(model.component_count(), 3u);
    const char* names[] = {"t", "k", "W"};
    // Position i must come back from the list, the index lookup and the map, and the name must
    // lead to the same pointer as the position. For k that is position 1 throughout.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(model.component_at(i)->name(), names[i]);
        EXPECT_EQ(model.components()[i]->name(), names[i]);
        EXPECT_EQ(model.component_index(names[i]), std::optional<std::size_t>(i));
        EXPECT_EQ(model.component_map().at(names[i]), i);
        EXPECT_EQ(model.get_component(names[i]), model.component_at(i));
        EXPECT_EQ(model.component_at(i)->model_name(), std::optional<std::string>("plant"));
    }
    // The last valid position is 2, so 3 is one past the end and gives null rather than an
    // out-of-range access.
    EXPECT_EQ(model.component_at(3), nullptr);
    EXPECT_EQ(model.get_component("K"), nullptr);  // case-sensitive
    EXPECT_EQ(model.get_component("missing"), nullptr);
    EXPECT_FALSE(model.component_index("missing").has_value());
}

TEST(ModelRegistry, RefusesASecondComponentOfTheSameName) {
    Model model("m");
    ASSERT_TRUE(model.add_component(Constant::create("x", 1.0, "", "first")));
    // The second x is of another kind, which shows that the name alone decides; the constant added
    // first stays in place, with its description.
    EXPECT_FALSE(model.add_component(AlgebraicVariable::create("x", "")));
    EXPECT_EQ(model.component_count(), 1u);
    const Component* x = model.get_component("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->kind(), ComponentKind::Constant);
    EXPECT_EQ(x->description(), "first");
}

TEST(ModelRegistry, TypedLookupsAnswerOnlyTheirKind) {
    Model model("m");
    model.add_component(Constant::create("c", 1, "", ""));
    model.add_component(Parameter::create("p", 1, "", ""));
    model.add_component(InputVariable::create("in", ""));
    model.add_component(DerivedVariable::create("d", 1, "", ""));
    model.add_component(ImplicitVariable::create("i", 1, "", ""));
    // These two are both created for object o, yet do not clash: their names are built from path
    // and property, o.geom.length and o.light.incident_par.
    model.add_component(GeometryComponent::create("o", GeometryProperty::Length, 1));
    model.add_component(LightComponent::create("o", LightProperty::IncidentPar));

    // The name c exists, as the next line shows, but a constant is not a parameter, so null here
    // can mean a wrong kind as well as a missing name.
    EXPECT_EQ(model.get_parameter_mut("c"), nullptr);
    EXPECT_NE(model.get_component("c"), nullptr);
    EXPECT_NE(model.get_parameter_mut("p"), nullptr);
    EXPECT_NE(model.get_input_variable("in"), nullptr);
    EXPECT_NE(model.get_input_variable_mut("in"), nullptr);
    EXPECT_EQ(model.get_input_variable("p"), nullptr);
    EXPECT_NE(model.get_derived_variable_mut("d"), nullptr);
    EXPECT_EQ(model.get_derived_variable_mut("i"), nullptr);
    EXPECT_NE(model.get_implicit_variable_mut("i"), nullptr);
    EXPECT_NE(model.get_geometry_component_mut("o.geom.length"), nullptr);
    EXPECT_EQ(model.get_geometry_component_mut("o.light.incident_par"), nullptr);
    EXPECT_NE(model.get_light_component("o.light.incident_par"), nullptr);
    EXPECT_EQ(model.get_light_component("missing"), nullptr);

    // A typed lookup reaches the live component.
    model.get_derived_variable_mut("d")->derivative = 4.0;
    EXPECT_EQ(model.find<DerivedVariable>("d")->derivative, 4.0);
}

TEST(ModelRegistry, ClearEmptiesTheRegistryAndKeepsTheRest) {
    Model model("m");
    model.add_component(IndependentVariable::create("t", "", ""));
    model.add_component(Parameter::create("a", 1, "", ""));
    model.add_component(Parameter::create("b", 1, "", ""));
    model.indexed_families.emplace("f", IndexedFamily{"f", 2, 1});
    model.expanded_source_lines = {"x"};
    model.submodel_instances.push_back(make_instance("leaf"));
    model.source_lines = {"param(a, 1)"};
    model.compute_blocks.push_back(std::make_unique<EmptyBlock>());

    model.clear();
    EXPECT_EQ(model.component_count(), 0u);
    for (const char* name : {"t", "a", "b"}) EXPECT_EQ(model.get_component(name), nullptr);
    EXPECT_TRUE(model.component_map().empty());
    EXPECT_TRUE(model.indexed_families.empty());
    EXPECT_TRUE(model.expanded_source_lines.empty());
    EXPECT_TRUE(model.submodel_instances.empty());
    EXPECT_EQ(model.time_axis(), nullptr);
    // Kept for the build driver.
    EXPECT_EQ(model.source_lines.size(), 1u);
    EXPECT_EQ(model.compute_blocks.size(), 1u);

    // The names return in another order: a was at 1 and is again, but b goes from 2 to 0 and t
    // from 0 to 2, so a stale map entry would show. t is now a parameter and raises no conflict
    // with its old kind.
    const char* again[] = {"b", "a", "t"};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(model.add_component(Parameter::create(again[i], 1, "", "")));
        EXPECT_EQ(model.component_index(again[i]), std::optional<std::size_t>(i));
    }
}

// Runs skip their geometry passes on the count of geometry components, so a
// count that drifts from the components would skip live geometry.
TEST(ModelRegistry, KindCountsFollowAddsRemovalsClearsAndMoves) {
    using enum ComponentKind;
    ComponentRegistry registry;
    const auto counts = [&](std::initializer_list<std::pair<ComponentKind, std::size_t>> expected) {
        for (const auto& [kind, count] : expected)
            EXPECT_EQ(registry.kind_count(kind), count) << component_kind_name(kind);
    };
    registry.add_component(IndependentVariable::create("t", "", ""));
    registry.add_component(DerivedVariable::create("d", 1, "", ""));
    registry.add_component(GeometryComponent::create("o", GeometryProperty::Length, 1));
    registry.add_component(GeometryComponent::create("p", GeometryProperty::Width, 1));
    // A refused duplicate counts nothing.
    EXPECT_FALSE(registry.add_component(GeometryComponent::create("o", GeometryProperty::Length, 1)));
    counts({{IndependentVariable, 1}, {DerivedVariable, 1}, {GeometryComponent, 2}, {Parameter, 0}});

    // Of the two geometry components only o.geom.length matches, so the call returns 1 and the
    // count drops from 2 to 1.
    EXPECT_EQ(registry.remove_components_if(
                  [](const Component& component) { return component.name() == "o.geom.length"; }),
              1u);
    counts({{GeometryComponent, 1}, {DerivedVariable, 1}});

    ComponentRegistry moved = std::move(registry);
    // The swap is itself made of one move construction and two move assignments, so the counts
    // must travel with both kinds of move.
    std::swap(moved, registry);  // the components come back; `moved` holds none
    counts({{GeometryComponent, 1}, {DerivedVariable, 1}});
    // The moved-from registry is used again on the next line: its counts must restart from 0, or
    // the parameter would be counted beside components that are now held elsewhere.
    ComponentRegistry emptied = std::move(registry);
    ASSERT_TRUE(registry.add_component(Parameter::create("k", 1, "", "")));
    counts({{GeometryComponent, 0}, {DerivedVariable, 0}, {Parameter, 1}});

    emptied.clear();
    for (std::size_t kind = 0; kind < kComponentKindCount; ++kind)
        EXPECT_EQ(emptied.kind_count(static_cast<ComponentKind>(kind)), 0u);
}

TEST(ModelRegistry, TheFirstIndependentVariableIsTheTimeAxis) {
    Model model("m");
    model.add_component(Parameter::create("p", 1, "", ""));
    EXPECT_EQ(model.time_axis(), nullptr);
    EXPECT_EQ(model.get_component("p")->time_axis(), nullptr);

    model.add_component(IndependentVariable::create("t", "d", ""));
    // u is a second independent variable; it does not displace t, and its own time axis is t as
    // well.
    model.add_component(IndependentVariable::create("u", "d", ""));
    const Component* t = model.get_component("t");
    EXPECT_EQ(model.time_axis(), t);
    // Components added before the axis see it as well.
    for (const char* name : {"p", "t", "u"}) EXPECT_EQ(model.get_component(name)->time_axis(), t);
    model.get_component("t")->set_value(3.5);
    EXPECT_EQ(model.time_axis_value(), 3.5);
}

TEST(ModelRegistry, CopyClonesComponentsAndTheBuildStateOnly) {
    Model model("plant");
    model.add_component(IndependentVariable::create("t", "d", ""));
    model.add_component(Parameter::create("k", 0.5, "", ""));
    // Recorded values are separate from the current value, which the copy still reports as 0.5 at
    // the end of the test.
    model.get_component("k")->values_mut() = {1, 2};
    model.indexed_families.emplace("f", IndexedFamily{"f", 3, 0});
    model.expanded_source_lines = {"param(k, 0.5)"};
    model.submodel_instances.push_back(make_instance("leaf"));
    model.scene = model_scene::ModelScene{};
    model.scene->nodes.emplace("stem", model_scene::SceneObject{});
    model.hydrated_scene = model.scene;
    model.geometry_initialization_blocks = {0, 2};
    model.source_lines = {"param(k, 0.5)"};
    model.initial_blocks.push_back(std::make_unique<EmptyBlock>());
    model.line_errors = {{1, "x"}};

    const Model copy = model.copy();
    EXPECT_EQ(copy.name, "plant");
    ASSERT_EQ(copy.component_count(), 2u);
    EXPECT_EQ(copy.component_index("k"), std::optional<std::size_t>(1));
    const Component* k = copy.get_component("k");
    EXPECT_NE(k, model.get_component("k"));
    EXPECT_EQ(k->debug_string(), model.get_component("k")->debug_string());
    // The copy must point at its own t. A pointer to the original's axis would follow the wrong
    // model and dangle once that one is destroyed.
    EXPECT_EQ(copy.time_axis(), copy.get_component("t"));
    EXPECT_EQ(k->time_axis(), copy.get_component("t"));

    EXPECT_EQ(copy.indexed_families.at("f").size, 3u);
    EXPECT_EQ(copy.expanded_source_lines, model.expanded_source_lines);
    EXPECT_EQ(copy.submodel_instances, model.submodel_instances);
    ASSERT_TRUE(copy.scene && copy.hydrated_scene);
    EXPECT_TRUE(copy.scene->nodes.contains("stem"));
    EXPECT_EQ(copy.geometry_initialization_blocks, (std::set<std::size_t>{0, 2}));

    // Source lines, blocks and line errors were set on the original and are not carried over, so a
    // copy has no initial blocks to run.
    EXPECT_TRUE(copy.source_lines.empty());
    EXPECT_TRUE(copy.initial_blocks.empty());
    EXPECT_TRUE(copy.line_errors.empty());

    // The copy is independent of the original.
    model.get_component("k")->set_value(9);
    EXPECT_EQ(copy.get_component("k")->value(), 0.5);
}

TEST(ModelRegistry, MovedModelKeepsItsComponentsAndTimeAxis) {
    Model model("m");
    model.add_component(IndependentVariable::create("t", "", ""));
    model.add_component(AlgebraicVariable::create("x", ""));
    const Component* t = model.get_component("t");

    Model moved = std::move(model);
    // Pointers taken before the move stay valid, as the components themselves are not recreated; x
    // must still find t from its new owner.
    EXPECT_EQ(moved.get_component("t"), t);
    EXPECT_EQ(moved.get_component("x")->time_axis(), t);

    Model other("other");
    other.add_component(IndependentVariable::create("s", "", ""));
    // Move assignment replaces what the target held: s is gone and x now answers with the axis
    // that came along.
    other = std::move(moved);
    EXPECT_EQ(other.get_component("x")->time_axis(), t);
    EXPECT_EQ(other.get_component("s"), nullptr);
}

TEST(ModelRegistry, ComponentsCopiedOutOfAModelHaveNoTimeAxis) {
    std::unique_ptr<Component> copy;
    {
        // The inner scope destroys the model while the clone lives on. The clone keeps the model
        // name, but no link to the axis: after the scope such a link would point at freed memory.
        Model model("m");
        model.add_component(IndependentVariable::create("t", "", ""));
        model.add_component(AlgebraicVariable::create("x", ""));
        copy = model.get_component("x")->clone_component();
        EXPECT_EQ(copy->time_axis(), nullptr);
        EXPECT_EQ(copy->model_name(), std::optional<std::string>("m"));
    }
    EXPECT_EQ(copy->time_axis(), nullptr);
}

TEST(Blocks, KindCastAndTypeNames) {
    std::unique_ptr<Block> block = std::make_unique<EmptyBlock>();
    EXPECT_NE(block_cast<EmptyBlock>(block.get()), nullptr);
    block->set_block_type(BlockType::Initial);
    EXPECT_EQ(block_type_name(block->block_type()), "Initial");
    EXPECT_EQ(block_type_name(BlockType::Compute), "Compute");
    // Pins the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(BlockType::Initial), 0);
    EXPECT_EQ(static_cast<int>(BlockType::Compute), 1);
}

}  // namespace
}  // namespace arborix::model
