// Expanded model texts parsed by the statement parser into blocks that compute.
#include <gtest/gtest.h>

#include <cmath>

#include "core/model/model.hpp"
#include "core/model/statements/statement_parser.hpp"
#include "core/model/submodels/submodel_expansion.hpp"
#include "tests/core/model/statements/statement_test_support.hpp"
#include "tests/core/model/submodels/submodel_test_support.hpp"

namespace arborix::model {
namespace submodel_model_test {

// A model built from a text with submodels: expanded (with dependency
// ordering), then parsed; messages of the parse come back at source lines.
struct BuiltModel {
    Model model{"submodels"};
    ExpansionResult expansion;
    LineErrors errors;
};

BuiltModel build(std::string_view text) {
    BuiltModel built;
    const auto lines = testing_support::split_text(text);
    built.expansion = expand_submodels(lines, {});
    if (built.expansion.has_errors) {
        built.errors = built.expansion.errors;
        return built;
    }
    std::vector<std::string> texts;
    for (const auto& line : built.expansion.lines) texts.push_back(line.text);
    const std::vector<std::string> known = testing::known_names(built.model);
    auto parsed = parse_statements(built.model, texts, 0, known, known);
    for (const auto& [position, message] : parsed.errors)
        built.errors[built.expansion.line_numbers.at(position - 1)] = message;
    built.model.initial_blocks = std::move(parsed.initial_blocks);
    built.model.compute_blocks = std::move(parsed.compute_blocks);
    return built;
}

void initialise(Model& model) {
    for (auto& block : model.initial_blocks) ASSERT_TRUE(block->initialize(model.components()));
    for (const auto& component : model.components())
        if (auto* stock = component_cast<DerivedVariable>(component.get()))
            stock->set_value(stock->initial_value);
}

// One explicit Euler step of length h.
void euler_step(Model& model, double h) {
    for (auto& block : model.compute_blocks) ASSERT_TRUE(block->compute(model.components()));
    for (const auto& component : model.components())
        if (auto* stock = component_cast<DerivedVariable>(component.get()))
            stock->set_value(stock->value() + h * stock->derivative);
}

double value(const Model& model, const std::string& name) {
    const Component* component = model.get_component(name);
    EXPECT_NE(component, nullptr) << name;
    return component == nullptr ? std::nan("") : component->value();
}

TEST(SubmodelModel, ParameterisedFamiliesLoopsAndArraysCompute) {
    auto built = build(R"(indepvar(t, 'd')
model(Shoot(n), 'A shoot') {
  param(k[n], 0.1_d^-1)
  dervar(mass, 1)
  algvar(growth[n], d^-1)
  for j in k
  {
    growth[j] = k[j] * mass
  }
  deriv(mass) = sum j in k { growth[j] }
}
model(Leaf) {
  param(r, 0.5_d^-1)
  dervar(area, 2)
  deriv(area) = r * area
}
model(shoot, Shoot(2))
model(leaf[3], Leaf)
algvar(total)
total = shoot.mass + sum i in leaf { leaf[i].area })");
    ASSERT_EQ(built.errors, LineErrors{}) << testing_support::listing(built.expansion);
    Model& model = built.model;
    initialise(model);
    // Explicit Euler: mass_n = (1 + 2 * 0.1 h)^n, area_n = 2 (1 + 0.5 h)^n.
    const double h = 0.25;
    for (int n = 1; n <= 4; ++n) {
        euler_step(model, h);
        const double mass_before = std::pow(1.0 + 0.2 * h, n - 1);
        const double area_before = 2.0 * std::pow(1.0 + 0.5 * h, n - 1);
        EXPECT_NEAR(value(model, "shoot.growth[1]"), 0.1 * mass_before, 1e-12);
        EXPECT_NEAR(value(model, "total"), mass_before + 3.0 * area_before, 1e-12);
        EXPECT_NEAR(value(model, "shoot.mass"), std::pow(1.0 + 0.2 * h, n), 1e-12);
        EXPECT_NEAR(value(model, "leaf[2].area"), 2.0 * std::pow(1.0 + 0.5 * h, n), 1e-12);
    }
}

// An indexed family declared in the template of an array: the expansion
// writes param(leaf[0].k[2], 0.1), which declares the family leaf[0].k.
TEST(SubmodelModel, FamiliesInArrayElementsCompute) {
    auto built = build(R"(indepvar(t, 'd')
model(Leaf) {
  param(k[2], 0.1)
  algvar(s)
  s = k[0] + k[1]
}
model(leaf[2], Leaf))");
    ASSERT_EQ(built.errors, LineErrors{}) << testing_support::listing(built.expansion);
    for (auto& block : built.model.compute_blocks) ASSERT_TRUE(block->compute(built.model.components()));
    EXPECT_NEAR(value(built.model, "leaf[1].s"), 0.2, 1e-15);
}

TEST(SubmodelModel, DeferredSlotsAndOrderedInitialisation) {
    // The tips are initialised from lengths the text gives later: the ordering
    // puts the producers first.
    auto built = build(R"(indepvar(t, 'd')
model(Branch(n), 'A branch') {
  param(len, 2)
  param(rate, 1_d^-1)
  dervar(tip, 0)
  initial(tip) = len * n
  deriv(tip) = -tip * rate
  model(side[?], Branch(n))
}
model(tree, Branch(3))
model(tree.side[2])
algvar(total)
total = tree.tip + sum i in tree.side { tree.side[i].tip })");
    ASSERT_EQ(built.errors, LineErrors{}) << testing_support::listing(built.expansion);
    Model& model = built.model;
    initialise(model);
    EXPECT_EQ(model.find<DerivedVariable>("tree.side[1].tip")->initial_value, 6.0);
    euler_step(model, 0.5);
    EXPECT_DOUBLE_EQ(value(model, "total"), 18.0);
    EXPECT_DOUBLE_EQ(value(model, "tree.side[0].tip"), 3.0);
}

TEST(SubmodelModel, ParserMessagesPointAtTemplateLines) {
    auto built = build(R"(model(Leaf) {
  algvar(x)
  x = y_unknown + 1
}
model(leaf[2], Leaf))");
    ASSERT_EQ(built.errors.size(), 1U) << testing_support::listing(built.expansion);
    EXPECT_EQ(built.errors.begin()->first, 3U);
    EXPECT_EQ(built.errors.begin()->second,
              "Problem parsing equation right hand side: Unknown item (y_unknown).");
}

}  // namespace
}  // namespace arborix::model
