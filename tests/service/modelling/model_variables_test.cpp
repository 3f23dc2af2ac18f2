/*
 * Checks how the components of a model are sorted into lists by kind, each with unit, default
 * value, flags and the submodel instance it belongs to. Most tests start from listed_model, which
 * builds components and instance records by hand, collect the lists with collect_model_variables
 * and look entries up by name with find. A further test holds model_variables_json, which writes
 * the answer straight from the model, against the JSON of the collected record. The two must agree
 * byte for byte, so a change to one has to be made in the other.
 */
#include "service/modelling/model_variables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "service/record/record.hpp"

namespace arborix::modelling {
namespace model_variables_test {

using model::Model;

// The name is copied from the path before the path is moved into the record; the other way round
// the name would be taken from a moved-from string.
model::SubmodelInstance instance_at(std::string path) {
    model::SubmodelInstance instance;
    instance.name = path;
    instance.template_name = "T";
    instance.path = std::move(path);
    return instance;
}

// A model of hand-made components and instance records, so that each rule of
// the listing is met exactly once.
Model listed_model() {
    // The order of the add calls below matters: KindNames expects the kinds in this order, and the
    // parameter list is compared in it as well.
    Model model("listing");
    model.submodel_instances = {instance_at("tree"), instance_at("tree.branch"), instance_at("leaf")};
    // ASSERT_TRUE leaves only this lambda when a component is refused. The failure is recorded,
    // but listed_model goes on and returns a model without that component.
    auto add = [&](std::unique_ptr<model::Component> component) { ASSERT_TRUE(model.add_component(std::move(component))); };

    add(model::IndependentVariable::create("t", "d", "time"));
    // Has an instance path in its name and a unit, yet must turn up in no list, because constants
    // are left out.
    add(model::Constant::create("tree.c", 7, "m", ""));
    auto two = model::Parameter::create("tree.k", 2, "d^-1", "rate");
    two->has_initial_equation = true;
    add(std::move(two));
    // Large enough that common number formatting would switch to an exponent; the listing must
    // write out the digits instead.
    add(model::Parameter::create("big", 1e21, "", ""));
    add(model::Parameter::create("nan", std::numeric_limits<double>::quiet_NaN(), "", ""));
    add(model::Parameter::create("inf", -std::numeric_limits<double>::infinity(), "", ""));
    add(model::InputVariable::create("rain", "mm"));
    auto area = model::AlgebraicVariable::create("tree.branch.area", "m^2");
    area->set_value(1.5);
    add(std::move(area));
    // Begins with the letters of the instance tree but not with "tree.", so it must be given no
    // submodel.
    add(model::AlgebraicVariable::create("treex.a", ""));
    add(model::DerivedVariable::create("W", 0.25, "g", "mass"));
    add(model::ImplicitVariable::create("z", 3, "mol", ""));
    auto length = model::GeometryComponent::create("leaf", model::GeometryProperty::Length, 0.5);
    // Length gets the compute flag and width the initial flag, so that swapping the two flags in
    // the listing would fail one of the rows.
    length->has_compute_equation = true;
    add(std::move(length));
    auto width = model::GeometryComponent::create("leaf", model::GeometryProperty::Width, 0.125);
    width->has_initial_equation = true;
    add(std::move(width));
    auto absorbed = model::LightComponent::create("leaf", model::LightProperty::AbsorbedPar);
    // The expected default of this light component is "12", so the listing has to read the
    // committed value.
    absorbed->committed_value = 12;
    add(std::move(absorbed));
    // No instance has the path stem, so this light component is listed without a submodel, unlike
    // the one on leaf.
    add(model::LightComponent::create("stem", model::LightProperty::IncidentPar));
    add(model::SceneLightComponent::create(model::SceneLightProperty::IncomingPar));
    return model;
}

// Returns a pointer into the list, which must outlive it, or null when the name is not there. With
// a repeated name the first entry is taken.
const ModelVariableInfo* find(const std::vector<ModelVariableInfo>& list, std::string_view name) {
    for (const ModelVariableInfo& info : list)
        if (info.name == name) return &info;
    return nullptr;
}

TEST(ModelVariables, EachKindIsListedByTheRules) {
    const Model model = listed_model();
    const ModelVariables variables = collect_model_variables(model);
    using V = ModelVariables;
    using S = std::optional<std::string>;
    struct Case {
        std::string name;
        // A pointer to member names the list in which the variable must be found, so a row fails
        // when the component lands in the list of another kind.
        std::vector<ModelVariableInfo> V::*list;
        std::string var_type, category, color;
        S unit, default_value;
        bool has_initial_equation, has_compute_equation;
        S submodel_path, local_name;
        std::string description;
    };
    const S none;
    // An example of the split: tree.branch.area begins with both "tree." and "tree.branch.". The
    // longer path wins, so submodel_path is tree.branch and local_name is area, not branch.area.
    const std::vector<Case> cases{
        {"t", &V::independent, "indepvar", "independent", "#FF69B4", "d", none, false, false, none, none, "time"},
        // Whole numbers without ".0"; the initial-equation flag of a parameter.
        {"tree.k", &V::parameters, "param", "parameters", "#FFA500", "d^-1", "2", true, false, "tree", "k", "rate"},
        {"big", &V::parameters, "param", "parameters", "#FFA500", none, "1000000000000000000000", false, false, none, none, ""},
        {"nan", &V::parameters, "param", "parameters", "#FFA500", none, "NaN", false, false, none, none, ""},
        {"inf", &V::parameters, "param", "parameters", "#FFA500", none, "-inf", false, false, none, none, ""},
        // An input variable has a unit but no default.
        {"rain", &V::input, "inputvar", "input", "#9370DB", "mm", none, false, false, none, none, ""},
        // The longest instance path followed by a dot.
        {"tree.branch.area", &V::algebraic, "algvar", "algebraic", "#6495ED", "m^2", "1.5", false, false, "tree.branch", "area", ""},
        // The path must be followed by a dot: treex is not tree; no unit is null, not "".
        {"treex.a", &V::algebraic, "algvar", "algebraic", "#6495ED", none, "0", false, false, none, none, ""},
        {"W", &V::derived, "dervar", "derived", "#6CCC15", "g", "0.25", false, false, none, none, "mass"},
        {"z", &V::implicit, "implvar", "implicit", "#00CED1", "mol", "3", false, false, none, none, ""},
        {"leaf.geom.length", &V::geometry, "geomvar", "geometry", "#6CCC15", "m", "0.5", false, true, "leaf", "geom.length", "Geometry property"},
        {"leaf.geom.width", &V::geometry, "geomvar", "geometry", "#6CCC15", "m", "0.125", true, false, "leaf", "geom.width", "Geometry property"},
        // A light component belongs to the instance at its object path; its
        // local name keeps "light." and the property.
        {"leaf.light.absorbed_par", &V::light, "lightvar", "light", "#FFD166", "µmol.s^-1", "12", false, false, "leaf", "light.absorbed_par", "Total absorbed PAR photon flux"},
        {"stem.light.incident_par", &V::light, "lightvar", "light", "#FFD166", "µmol.s^-1", "0", false, false, none, none, "Total incident PAR photon flux"},
        {"light.incoming_par", &V::light, "lightvar", "light", "#FFD166", "µmol.m^-2.s^-1", "0", false, false, none, none, std::string(model::scene_light_property_description(model::SceneLightProperty::IncomingPar))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelVariableInfo* info = find(variables.*c.list, c.name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->var_type, c.var_type);
        EXPECT_EQ(info->category, c.category);
        EXPECT_EQ(info->color, c.color);
        // These components were made by hand and not parsed from a text, and their line is 0.
        EXPECT_EQ(info->line, 0u);
        EXPECT_EQ(info->unit, c.unit);
        EXPECT_EQ(info->default_value, c.default_value);
        EXPECT_EQ(info->has_initial_equation, c.has_initial_equation);
        EXPECT_EQ(info->has_compute_equation, c.has_compute_equation);
        EXPECT_EQ(info->submodel_path, c.submodel_path);
        EXPECT_EQ(info->local_name, c.local_name);
        EXPECT_EQ(info->description, c.description);
    }
    // Constants are not listed; each list keeps the model's order.
    std::vector<std::string> parameters;
    for (const auto& info : variables.parameters) parameters.push_back(info.name);
    EXPECT_EQ(parameters, (std::vector<std::string>{"tree.k", "big", "nan", "inf"}));
    // The rows above find what should be there; the counts also catch surplus entries. Three light
    // components were added, two on objects and one for the scene, and there are three instance
    // records.
    EXPECT_EQ(variables.light.size(), 3u);
    EXPECT_EQ(variables.submodels.size(), 3u);
}

TEST(ModelVariables, KindNames) {
    const Model model = listed_model();
    std::vector<std::string> kinds;
    // Walks the components themselves rather than the collected lists, so the constant is named
    // here too. Object light and scene light share the name lightvar.
    for (const auto& component : model.components()) kinds.emplace_back(variable_kind_name(*component));
    EXPECT_EQ(kinds, (std::vector<std::string>{"indepvar", "const", "param", "param", "param", "param", "inputvar",
                                               "algvar", "algvar", "dervar", "implvar", "geomvar", "geomvar",
                                               "lightvar", "lightvar", "lightvar"}));
}

TEST(ModelVariables, ConstantsOnlyListNoVariablesButTheInstances) {
    Model model("constants");
    ASSERT_TRUE(model::parse_source(model, "model(Leaf, 'A leaf') {\n  const(c, 1)\n}\nmodel(leaf[2], Leaf)\nconst(d, 2_m)\n").empty());
    const ModelVariables variables = collect_model_variables(model);
    // The lists not filled in here stay empty and are compared as such, so a constant that slipped
    // into one of them would fail the test.
    ModelVariables expected;
    // The array leaf[2] gives two records that share the name leaf and differ in path and index.
    // The constant c is named among the components of each, while the top-level d appears nowhere.
    expected.submodels = {
        {"leaf", "Leaf", "", "A leaf", "leaf[0]", 0, {{"c", "leaf[0].c", "const"}}},
        {"leaf", "Leaf", "", "A leaf", "leaf[1]", 1, {{"c", "leaf[1].c", "const"}}},
    };
    EXPECT_EQ(variables, expected);
}

// The command's answer is written straight from the model: whatever the
// model holds, it must be the record's JSON text to the byte.
TEST(ModelVariables, TheAnswerTextIsTheRecordsText) {
    // Texts that need escapes, and bytes that are no UTF-8.
    Model escaped = listed_model();
    ASSERT_TRUE(escaped.add_component(model::Parameter::create("tree.q", 1, "", "say \"hi\"\n\tback\\slash \x01")));
    ASSERT_TRUE(escaped.add_component(model::Parameter::create("tree.r", 1, "", "broken \xff\xfe bytes")));
    escaped.submodel_instances[0].description = "the \"tree\"";
    // The byte \xc3 opens a two-byte UTF-8 sequence that never continues, so the text ends in the
    // middle of a character.
    escaped.submodel_instances[1].template_description = "line\nbreak \xc3";
    // The hand-made records have no index set, so this one makes the writer put out a number as
    // well.
    escaped.submodel_instances[1].index = 7;
    escaped.submodel_instances[1].components = {{"area", "tree.branch.area", "algvar"}, {"q\"", "x", ""}};

    // The instances in the opposite order of their components, and a name
    // whose longest instance prefix is not the instance met last.
    Model reversed = listed_model();
    // The instances now stand as leaf, tree.branch, tree, so a walk that expects them in the order
    // of the components would miss some.
    std::reverse(reversed.submodel_instances.begin(), reversed.submodel_instances.end());
    // Both tree and tree.branch are prefixes of this name, and tree.branch must win. The next
    // name, tree.y, then has to go back to the shorter one.
    ASSERT_TRUE(reversed.add_component(model::Parameter::create("tree.branch.deep.x", 1, "", "")));
    ASSERT_TRUE(reversed.add_component(model::Parameter::create("tree.y", 1, "", "")));
    // The same path twice: the first instance of it is the one named.
    reversed.submodel_instances.push_back(instance_at("tree"));

    Model parsed("parsed");
    ASSERT_TRUE(model::parse_source(parsed,
                                    "indepvar(t, d, 'Time')\n"
                                    "inputvar(rain, mm)\n"
                                    "model(Leaf, 'A leaf') {\n"
                                    "  param(rate, 0.25_d^-1, 'Growth rate')\n"
                                    "  dervar(area, 2_cm^2, 'Leaf area')\n"
                                    "  algvar(growth, cm^2.d^-1)\n"
                                    "  growth = rate * area\n"
                                    "  deriv(area) = growth\n"
                                    "}\n"
                                    "model(Plant, 'A plant') {\n"
                                    "  param(k, 1)\n"
                                    "  model(leaf[?], Leaf)\n"
                                    "}\n"
                                    "model(leaf[2], Leaf)\n"
                                    "model(plant, Plant, 'The plant')\n"
                                    "model(plant.leaf[3])\n")
                    .empty());

    Model empty("empty");
    struct Case {
        std::string_view what;
        const Model* model;
    };
    // Null stands for the model named listed, which is declared after this table and put in by the
    // loop.
    const Case cases[] = {
        {"every kind", nullptr}, {"escapes", &escaped}, {"reversed instances", &reversed},
        {"parsed submodels", &parsed}, {"empty", &empty},
    };
    const Model listed = listed_model();
    for (const Case& c : cases) {
        const Model& model = c.model != nullptr ? *c.model : listed;
        // One side writes JSON directly from the model, the other collects the record first and
        // then writes it. Comparing text rather than parsed JSON also catches differences in key
        // order, escapes and number format.
        EXPECT_EQ(model_variables_json(model), record::write_json(collect_model_variables(model))) << c.what;
    }
    // The placements the reversed walk must still find.
    const ModelVariables variables = collect_model_variables(reversed);
    const ModelVariableInfo* deep = find(variables.parameters, "tree.branch.deep.x");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->submodel_path, "tree.branch");
    EXPECT_EQ(deep->local_name, "deep.x");
    // For tree.y the path tree.branch does not fit, as the name does not begin with
    // "tree.branch.", so tree is the longest match left.
    const ModelVariableInfo* y = find(variables.parameters, "tree.y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->submodel_path, "tree");
}

}  // namespace
}  // namespace arborix::modelling
