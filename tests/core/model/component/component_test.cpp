/*
 * Pins the observable behaviour of model components: which names and units their factories accept,
 * what state a new component starts in, how values are set, recorded and copied, and the exact
 * debug text. Declared kinds such as constants and variables take a new value at once, while
 * scene-bound geometry and light components keep a committed value that a write through set_value
 * leaves unchanged. Free functions that parse dotted references and derivative symbols are checked
 * from tables of texts. The tests share just the constant table of declared kinds, so they can run
 * in any order.
 */
#include "core/model/component/component.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "core/model/component/geometry_component.hpp"
#include "core/model/component/light_component.hpp"

namespace arborix::model {
namespace component_test {

using Factory = std::function<std::unique_ptr<Component>(std::string name, std::string unit)>;

// Lets one loop drive factories whose real signatures differ: each lambda fills in the value and
// description its kind needs and returns the result as a base pointer. The label must equal what
// component_kind_name gives for the kind, because the constructor test compares the two.
struct NamedFactory {
    const char* kind;
    Factory make;
};

// One constructor per declared kind, all taking a name and a unit text.
const NamedFactory kDeclaredKinds[] = {
    {"Constant", [](std::string n, std::string u) { return Constant::create(std::move(n), 1.0, u, "d"); }},
    {"Parameter", [](std::string n, std::string u) { return Parameter::create(std::move(n), 1.0, u, "d"); }},
    {"IndependentVariable",
     [](std::string n, std::string u) { return IndependentVariable::create(std::move(n), u, "d"); }},
    {"InputVariable", [](std::string n, std::string u) { return InputVariable::create(std::move(n), u); }},
    {"AlgebraicVariable",
     [](std::string n, std::string u) { return AlgebraicVariable::create(std::move(n), u); }},
    {"DerivedVariable",
     [](std::string n, std::string u) { return DerivedVariable::create(std::move(n), 1.0, u, "d"); }},
    {"ImplicitVariable",
     [](std::string n, std::string u) { return ImplicitVariable::create(std::move(n), 1.0, u, "d"); }},
};

// Names are judged as UTF-8 text, not byte by byte: the two bytes C2 A0 form one no-break space
// and make a name invalid, while C3 A9 is a letter and passes. Dots, brackets and signs are
// allowed; an empty name is not.
TEST(ComponentNames, ValidityFollowsUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"x", true},
        {"shoot.leaf[2].mass", true},
        {"a-b_c+d", true},
        {"\xC3\xA9t\xC3\xA9", true},  // été
        {"", false},
        {" x", false},
        {"x y", false},
        {"x\ty", false},
        {"x\ny", false},
        {"x\xC2\xA0y", false},      // U+00A0 no-break space
        {"x\xC2\x85y", false},      // U+0085 next line
        {"x\xE2\x80\x8Ay", false},  // U+200A hair space
        {"x\xE3\x80\x80y", false},  // U+3000 ideographic space
        {"x\xE2\x80\x8By", true},   // U+200B zero width space is not white space
    };
    for (const auto& c : cases) {
        // Puts the row's text in any failure message, since the expectation alone would show just
        // true against false.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_component_name(c.name), c.valid);
    }
}

// A refused name or unit shows up as a null pointer rather than an exception, so callers have to
// test the result before using it. The same inputs go through every row of the table, which keeps
// the kinds consistent with one another.
TEST(DeclaredKinds, ConstructorsRefuseInvalidNamesAndUnits) {
    for (const auto& kind : kDeclaredKinds) {
        SCOPED_TRACE(kind.kind);
        EXPECT_EQ(kind.make("", "m"), nullptr);
        EXPECT_EQ(kind.make("a b", "m"), nullptr);
        EXPECT_EQ(kind.make("a\tb", "m"), nullptr);
        // The literal is split because a hex escape takes as many hex digits as follow it: written
        // in one piece, the b would be read as part of \xA0. The rows of the name test need no
        // split, as y is not a hex digit.
        EXPECT_EQ(kind.make("a\xC2\xA0"
                            "b",
                            "m"),
                  nullptr);
        EXPECT_EQ(kind.make("x", "not a unit"), nullptr);
        EXPECT_EQ(kind.make("x", "m^"), nullptr);

        const auto dotted = kind.make("tree[1].leaf", "kg.m^-2");
        // The fatal form leaves the test here on a null result, before the lines below dereference
        // it.
        ASSERT_NE(dotted, nullptr);
        EXPECT_EQ(component_kind_name(dotted->kind()), kind.kind);
        EXPECT_EQ(dotted->name(), "tree[1].leaf");
        EXPECT_EQ(dotted->unit().to_string(), "kg.m^-2");

        // Empty unit text is accepted and means dimensionless: a valid unit with no base
        // components, distinct from text that fails to parse, such as "m^".
        const auto dimensionless = kind.make("y", "");
        ASSERT_NE(dimensionless, nullptr);
        EXPECT_TRUE(dimensionless->unit().is_valid());
        EXPECT_TRUE(dimensionless->unit().base_components.empty());
    }
}

TEST(DeclaredKinds, NewComponentsStartAsDeclared) {
    const auto constant = Constant::create("g", 9.81, "m.s^-2", "Gravity");
    EXPECT_EQ(constant->value(), 9.81);
    EXPECT_EQ(constant->description(), "Gravity");

    const auto parameter = Parameter::create("k", 0.5, "d^-1", "Rate");
    EXPECT_EQ(parameter->value(), 0.5);
    EXPECT_FALSE(parameter->has_initial_equation);

    const auto time = IndependentVariable::create("t", "d", "Time");
    EXPECT_EQ(time->value(), 0.0);

    const auto input = InputVariable::create("T", "K");
    // NaN marks an input that has not been given a value yet. It needs isnan because NaN compares
    // unequal to itself, so an equality check would fail.
    EXPECT_TRUE(std::isnan(input->value()));
    EXPECT_EQ(input->description(), "");
    EXPECT_TRUE(input->independent_values.empty());
    EXPECT_TRUE(input->dependent_values.empty());
    EXPECT_EQ(input->value_at_index, 0u);

    const auto algebraic = AlgebraicVariable::create("x", "");
    EXPECT_EQ(algebraic->value(), 0.0);
    EXPECT_EQ(algebraic->description(), "");

    // The number passed to the factory goes to initial_value and not to the current value: with
    // 0.5 given, value() is still 0.0. Implicit variables follow the same rule below, whereas a
    // constant or parameter takes its number as the value directly.
    const auto derived = DerivedVariable::create("W", 0.5, "kg", "Dry weight");
    EXPECT_EQ(derived->value(), 0.0);
    EXPECT_EQ(derived->initial_value, 0.5);
    EXPECT_EQ(derived->derivative, 0.0);
    EXPECT_FALSE(derived->has_initial_equation);

    const auto implicit = ImplicitVariable::create("z", 2.0, "", "");
    EXPECT_EQ(implicit->value(), 0.0);
    EXPECT_EQ(implicit->initial_value, 2.0);
    EXPECT_EQ(implicit->residual, 0.0);

    // The state common to these kinds is read through base pointers. The unique_ptrs above keep
    // ownership, so the list must not outlive them.
    for (const Component* c :
         std::initializer_list<const Component*>{constant.get(), parameter.get(), time.get(), input.get(),
                                                 algebraic.get(), derived.get(), implicit.get()}) {
        SCOPED_TRACE(c->name());
        EXPECT_TRUE(c->values().empty());
        EXPECT_EQ(c->interpolation_method(), InterpolationMethod::Linear);
        EXPECT_FALSE(c->model_name().has_value());
        EXPECT_EQ(c->time_axis(), nullptr);
    }
}

// A refused rename returns false and leaves the old name in place, so a caller can carry on with
// the component unchanged.
TEST(DeclaredKinds, SetNameAcceptsOnlyValidNames) {
    const auto parameter = Parameter::create("k", 1.0, "", "");
    EXPECT_FALSE(parameter->set_name("k 2"));
    EXPECT_EQ(parameter->name(), "k");
    EXPECT_FALSE(parameter->set_name(""));
    EXPECT_EQ(parameter->name(), "k");
    EXPECT_TRUE(parameter->set_name("x2"));
    EXPECT_EQ(parameter->name(), "x2");
}

// Recording appends the current value to the history, and setting a value does not. Here 3 and 4
// are recorded and 5 is only set, so the history is {3, 4} and the previous value is 4, the last
// one recorded.
TEST(DeclaredKinds, ValueDescriptionAndHistory) {
    const auto x = AlgebraicVariable::create("x", "m");
    EXPECT_EQ(x->previous_value(), 0.0);  // nothing recorded: the current value
    x->set_value(3.0);
    x->set_description("Height");
    EXPECT_EQ(x->description(), "Height");
    x->record_value();
    x->set_value(4.0);
    x->record_value();
    x->set_value(5.0);
    EXPECT_EQ(x->values(), (std::vector<double>{3.0, 4.0}));
    EXPECT_EQ(x->previous_value(), 4.0);
    // With the history emptied, previous_value falls back to the current value, here 5, and not to
    // the last recorded 4.
    x->clear_values();
    EXPECT_EQ(x->previous_value(), 5.0);

    // An input variable records its value field.
    const auto input = InputVariable::create("T", "");
    input->set_value(7.0);
    input->record_value();
    EXPECT_EQ(input->values(), std::vector<double>{7.0});
}

// Fields are set away from their defaults first, so that one the clone failed to carry over would
// show. Changes are then made on either side to prove that nothing is shared.
TEST(DeclaredKinds, CloneIsADeepIndependentCopy) {
    const auto original = InputVariable::create("T", "K");
    original->set_description("Temperature");
    original->set_model_name("m");
    original->set_interpolation_method(InterpolationMethod::Hold);
    original->independent_values = {0, 1, 2};
    original->dependent_values = {5, 6, 7};
    original->value_at_index = 2;
    original->values_mut() = {1, 2};
    original->set_value(3);

    const auto copy_base = original->clone_component();
    auto* copy = component_cast<InputVariable>(copy_base.get());
    ASSERT_NE(copy, nullptr);
    // Compared before either side changes: the debug text prints the kind's fields, so one
    // comparison covers them together.
    EXPECT_EQ(copy->debug_string(), original->debug_string());

    // From here the original changes and the copy must keep its earlier state, for instance two
    // recorded values after a third is appended to the original.
    original->values_mut().push_back(9);
    original->independent_values.push_back(3);
    // Parsing through unit_mut edits the unit in place, which would reach the copy if the two
    // components shared one unit object.
    original->unit_mut().parse("m");
    original->set_description("changed");
    EXPECT_EQ(copy->values(), (std::vector<double>{1, 2}));
    EXPECT_EQ(copy->independent_values.size(), 3u);
    EXPECT_EQ(copy->unit().to_string(), "K");
    EXPECT_EQ(copy->description(), "Temperature");
    EXPECT_EQ(copy->value_at_index, 2u);
    EXPECT_EQ(copy->model_name(), std::optional<std::string>("m"));
    // A unit changed on the copy stays the copy's, dimensionless ones included.
    copy->unit_mut().parse("s");
    EXPECT_EQ(original->unit().to_string(), "m");
    // Both components start with the same dimensionless unit, and each is edited in turn: the copy
    // becomes g while the original stays dimensionless, then the original becomes m while the copy
    // stays g.
    const auto plain = Parameter::create("p", 1, "", "");
    const auto plain_copy = plain->clone_component();
    plain_copy->unit_mut().parse("g");
    EXPECT_EQ(plain->unit(), MeasurementUnit::from_text(""));
    EXPECT_EQ(plain_copy->unit().to_string(), "g");
    plain->unit_mut().parse("m");
    EXPECT_EQ(plain->unit().to_string(), "m");
    EXPECT_EQ(plain_copy->unit().to_string(), "g");

    // Fields that belong to the derived kind alone must survive a clone made through the base
    // interface too.
    const auto derived = DerivedVariable::create("W", 1.5, "kg", "");
    derived->derivative = 0.25;
    derived->has_initial_equation = true;
    const auto derived_copy = derived->clone_component();
    const auto* d = component_cast<DerivedVariable>(derived_copy.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->initial_value, 1.5);
    EXPECT_EQ(d->derivative, 0.25);
    EXPECT_TRUE(d->has_initial_equation);
}

// The cast answers a mismatched kind or a null input with null, so one check on the result covers
// both cases.
TEST(DeclaredKinds, ComponentCastChecksTheKind) {
    std::unique_ptr<Component> c = Constant::create("c", 1, "", "");
    EXPECT_NE(component_cast<Constant>(c.get()), nullptr);
    EXPECT_EQ(component_cast<Parameter>(c.get()), nullptr);
    // The static_cast gives the null a pointer type; a bare nullptr has its own type and does not
    // name Component.
    EXPECT_EQ(component_cast<Parameter>(static_cast<Component*>(nullptr)), nullptr);
    const Component* view = c.get();
    EXPECT_NE(component_cast<Constant>(view), nullptr);
}

// The text is matched exactly, so adding, renaming or reordering a printed field means updating
// these strings. The unit part is taken from the unit itself, which keeps its format out of this
// test.
TEST(DeclaredKinds, DebugTextNamesEveryFieldInOrder) {
    const auto parameter = Parameter::create("k", 0.5, "", "Rate \"per\" day");
    parameter->set_model_name("m");
    // Two number forms are pinned here: a whole number keeps its decimal part, as 1.0, and a very
    // small one uses an exponent, as 2.5e-7.
    parameter->values_mut() = {1.0, 2.5e-7};
    EXPECT_EQ(
        parameter->debug_string(),
        "Parameter { name: \"k\", value: 0.5, unit: " + parameter->unit().debug_string() +
            ", description: \"Rate \\\"per\\\" day\", values: [1.0, 2.5e-7], interpolation_method: Linear, model_name: Some(\"m\"), has_initial_equation: false }");

    const auto input = InputVariable::create("T", "");
    input->independent_values = {0};
    input->dependent_values = {1};
    EXPECT_EQ(
        input->debug_string(),
        "InputVariable { name: \"T\", value: NaN, unit: " + input->unit().debug_string() +
            ", description: \"\", values: [], interpolation_method: Linear, model_name: None, independent_values: [0.0], dependent_values: [1.0], value_at_index: 0 }");
}

TEST(DerivativeSymbols, ReadAndWrite) {
    struct Case {
        const char* text;
        // The optional separates two outcomes: "deriv()" is a derivative symbol with an empty
        // target, while "deriv(x" is not one at all and gives nullopt. The prefix is
        // case-sensitive.
        std::optional<std::string_view> target;
    };
    const Case cases[] = {
        {"deriv(x)", "x"},           {"deriv()", ""},
        {"deriv(a.b[2])", "a.b[2]"}, {"deriv(x", std::nullopt},
        {"deriv", std::nullopt},     {"deriv)", std::nullopt},
        {"x", std::nullopt},         {"Deriv(x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(derivative_symbol_target(c.text), c.target);
    }
    EXPECT_EQ(derivative_symbol_text("W"), "deriv(W)");
}

// --- scene-bound kinds -------------------------------------------------------

TEST(GeometryComponents, NameUnitAndStartingState) {
    // The name is assembled from the object path, ".geom." and the property text, and the unit
    // follows from the property, so a caller supplies neither.
    const auto length = GeometryComponent::create("stem", GeometryProperty::Length, 0.3);
    EXPECT_EQ(length->name(), "stem.geom.length");
    EXPECT_EQ(length->object_path(), "stem");
    EXPECT_EQ(length->property(), GeometryProperty::Length);
    EXPECT_EQ(length->unit().to_string(), "m");
    EXPECT_EQ(length->value(), 0.3);
    EXPECT_EQ(length->description(), "Geometry property");
    EXPECT_EQ(length->interpolation_method(), InterpolationMethod::Hold);
    EXPECT_FALSE(length->pending_value.has_value());
    EXPECT_FALSE(length->external_pending || length->runtime_writes || length->has_initial_equation ||
                 length->has_compute_equation);
    EXPECT_EQ(GeometryComponent::create("a", GeometryProperty::Area, 1)->unit().to_string(), "m^2");
    EXPECT_EQ(GeometryComponent::create("a", GeometryProperty::Volume, 1)->unit().to_string(), "m^3");
}

// A write to a length is held in pending_value while value() goes on returning the committed
// number. The external_pending flag tells a write from outside apart from one made by an
// evaluation.
TEST(GeometryComponents, WritesArePendingAndMarkedByOrigin) {
    const auto length = GeometryComponent::create("stem", GeometryProperty::Length, 0.3);
    length->set_value(0.5);  // from outside an evaluation
    EXPECT_EQ(length->pending_value, std::optional<double>(0.5));
    EXPECT_TRUE(length->external_pending);
    EXPECT_EQ(length->value(), 0.3);  // still the committed value

    // With runtime_writes on, the next write replaces the pending 0.5 with 0.6 and also clears the
    // external mark left by the earlier one.
    length->runtime_writes = true;  // during an evaluation
    length->set_value(0.6);
    EXPECT_EQ(length->pending_value, std::optional<double>(0.6));
    EXPECT_FALSE(length->external_pending);

    // Area and volume ignore writes altogether: nothing becomes pending and the value stays 2.0.
    for (const auto property : {GeometryProperty::Area, GeometryProperty::Volume}) {
        const auto measured = GeometryComponent::create("stem", property, 2.0);
        measured->set_value(5.0);
        EXPECT_FALSE(measured->pending_value.has_value());
        EXPECT_FALSE(measured->external_pending);
        EXPECT_EQ(measured->value(), 2.0);
    }
}

// The name encodes the object path and property, so it stays fixed. A rename reports its refusal
// by returning false, but set_description has no result and the text is simply dropped.
TEST(GeometryComponents, RefuseRenamesAndDescriptions) {
    const auto length = GeometryComponent::create("stem", GeometryProperty::Length, 0.3);
    EXPECT_FALSE(length->set_name("other"));
    EXPECT_EQ(length->name(), "stem.geom.length");
    length->set_description("mine");
    EXPECT_EQ(length->description(), "Geometry property");
}

// A clone keeps the pending value, equation flag and history, yet starts with runtime_writes off,
// so a later write to it counts as coming from outside an evaluation.
TEST(GeometryComponents, CopyIsNeverMidEvaluation) {
    const auto length = GeometryComponent::create("stem", GeometryProperty::Width, 0.3);
    length->runtime_writes = true;
    length->set_value(0.4);
    length->has_compute_equation = true;
    length->values_mut() = {0.3};
    const auto copy = length->clone_component();
    const auto* g = component_cast<GeometryComponent>(copy.get());
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->runtime_writes);
    EXPECT_EQ(g->pending_value, std::optional<double>(0.4));
    EXPECT_TRUE(g->has_compute_equation);
    EXPECT_EQ(g->values(), std::vector<double>{0.3});
    EXPECT_EQ(g->name(), "stem.geom.width");
}

// The pending 0.9 does not enter the history. After clearing, previous_value falls back to the
// committed 0.3, again not to the pending number.
TEST(GeometryComponents, RecordsTheCommittedValue) {
    const auto length = GeometryComponent::create("stem", GeometryProperty::Length, 0.3);
    length->set_value(0.9);
    length->record_value();
    EXPECT_EQ(length->values(), std::vector<double>{0.3});
    EXPECT_EQ(length->previous_value(), 0.3);
    length->clear_values();
    EXPECT_EQ(length->previous_value(), 0.3);
}

TEST(GeometryComponents, DebugText) {
    const auto width = GeometryComponent::create("leaf", GeometryProperty::Width, 0.25);
    width->set_value(0.5);
    EXPECT_EQ(
        width->debug_string(),
        "GeometryComponent { name: \"leaf.geom.width\", object_path: \"leaf\", property: Width, committed_value: 0.25, pending_value: Some(0.5), external_pending: true, runtime_writes: false, unit: " +
            width->unit().debug_string() +
            ", values: [], interpolation_method: Hold, model_name: None, has_initial_equation: false, has_compute_equation: false }");
}

// A property part may not contain a further dot, so "a.geom.b.geom.c" is refused. Text starting
// with "geom." has an empty object path and may even have an empty property, whereas after an
// object path the property must not be empty.
TEST(GeometryReferences, SplitAtTheFirstGeomSeparator) {
    struct Case {
        const char* text;
        bool reference;
        const char* object_path;
        const char* property;
    };
    const Case cases[] = {
        {"tree.trunk.geom.height", true, "tree.trunk", "height"},
        {"geom.height", true, "", "height"},
        {"geom.", true, "", ""},
        {"leaf[2].geom.length", true, "leaf[2]", "length"},
        {"a.geom.b.geom.c", false, "", ""},
        {"tree.geom.a.b", false, "", ""},
        {".geom.height", false, "", ""},
        {"tree.geom.", false, "", ""},
        {"tree.length", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto reference = parse_geometry_reference(c.text);
        ASSERT_EQ(reference.has_value(), c.reference);
        // Refused rows have nothing to dereference; their empty strings only fill the table and
        // are not compared.
        if (!reference) continue;
        EXPECT_EQ(reference->object_path, c.object_path);
        EXPECT_EQ(reference->property_text, c.property);
    }
}

TEST(LightComponents, NamesUnitsAndFixedDescriptions) {
    const auto absorbed = LightComponent::create("leaf1", LightProperty::AbsorbedPar);
    EXPECT_EQ(absorbed->name(), "leaf1.light.absorbed_par");
    EXPECT_EQ(absorbed->object_path(), "leaf1");
    EXPECT_EQ(absorbed->unit().to_string(), "µmol.s^-1");
    EXPECT_EQ(absorbed->description(), "Total absorbed PAR photon flux");
    EXPECT_EQ(absorbed->value(), 0.0);
    EXPECT_EQ(absorbed->interpolation_method(), InterpolationMethod::Hold);

    const auto incoming = SceneLightComponent::create(SceneLightProperty::IncomingParDiffuse);
    EXPECT_EQ(incoming->name(), "light.incoming_par_diffuse");
    EXPECT_EQ(incoming->unit().to_string(), "µmol.m^-2.s^-1");
    EXPECT_EQ(incoming->description(), "Diffuse-sky component of incoming PAR on a horizontal plane");

    // These texts must stay in the order of kLightProperties, with one for each entry, because the
    // loop pairs them by index. The scene texts below follow kSceneLightProperties in the same
    // way.
    const char* object_texts[] = {"incident_par", "absorbed_par", "transmitted_par", "reflected_par"};
    for (std::size_t i = 0; i < kLightProperties.size(); ++i) {
        EXPECT_EQ(light_property_text(kLightProperties[i]), object_texts[i]);
        EXPECT_EQ(parse_light_property(object_texts[i]), kLightProperties[i]);
    }
    const char* scene_texts[] = {"incoming_par", "incoming_par_direct", "incoming_par_diffuse"};
    for (std::size_t i = 0; i < kSceneLightProperties.size(); ++i) {
        EXPECT_EQ(scene_light_property_text(kSceneLightProperties[i]), scene_texts[i]);
        EXPECT_EQ(parse_scene_light_property(scene_texts[i]), kSceneLightProperties[i]);
    }
    // Object and scene properties have separate vocabularies, so each parser rejects a text that
    // belongs to the other.
    EXPECT_FALSE(parse_light_property("incoming_par").has_value());
    EXPECT_FALSE(parse_scene_light_property("absorbed_par").has_value());
    EXPECT_FALSE(parse_light_property("").has_value());
}

TEST(LightComponents, ReadOnlyForEquations) {
    const auto incident = LightComponent::create("a", LightProperty::IncidentPar);
    // Written directly to the field because set_value has no effect on this kind; the 99 below is
    // dropped without becoming pending.
    incident->committed_value = 12.5;
    incident->set_value(99.0);
    EXPECT_EQ(incident->value(), 12.5);
    incident->set_description("mine");
    EXPECT_EQ(incident->description(), "Total incident PAR photon flux");
    EXPECT_FALSE(incident->set_name("b"));
    EXPECT_EQ(incident->name(), "a.light.incident_par");
    incident->record_value();
    EXPECT_EQ(incident->values(), std::vector<double>{12.5});

    const auto scene_light = SceneLightComponent::create(SceneLightProperty::IncomingPar);
    scene_light->set_value(3.0);
    EXPECT_EQ(scene_light->value(), 0.0);
    EXPECT_FALSE(scene_light->set_name("light.x"));
    const auto copy = scene_light->clone_component();
    EXPECT_EQ(copy->kind(), ComponentKind::SceneLightComponent);
    EXPECT_EQ(copy->debug_string(), scene_light->debug_string());
    EXPECT_EQ(
        scene_light->debug_string(),
        "SceneLightComponent { name: \"light.incoming_par\", property: IncomingPar, committed_value: 0.0, unit: " +
            scene_light->unit().debug_string() +
            ", values: [], interpolation_method: Hold, model_name: None }");
}

}  // namespace
}  // namespace arborix::model
