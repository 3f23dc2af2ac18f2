/*
 * Builds models from short texts, sets run-time fields by hand and checks the snapshot taken of
 * them, both as a struct and as JSON. A snapshot gathers time, component values, derivatives and
 * residuals, and adds geometry read from the model's working scene at that moment, which wins over
 * a component of the same name. A second writer, snapshot_json, produces the same text directly
 * from the model and carries a SnapshotOrder from call to call, so it is compared with the
 * record's text over a sequence of models. The last tests cover the per-component debug record,
 * where an absent field is written as null.
 */
#include "service/modelling/model_snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/build/model_build.hpp"
#include "core/model/component/light_component.hpp"
#include "core/model/model.hpp"
#include "core/model_scene/scene.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::modelling {
namespace model_snapshot_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every kind with a run-time field of its own.
constexpr std::string_view kKindsText =
    "indepvar(t, d)\n"
    "param(k, 0.5_d^-1)\n"
    "dervar(W, 2_g)\n"
    "implvar(z, 1_mol)\n"
    "algvar(rate, g.d^-1)\n"
    "inputvar(temp, K)\n"
    "rate = k * W\n"
    "deriv(W) = rate\n"
    "residual(z) = z - 1_mol\n";

// A parse error does not stop the test: gtest's ASSERT macros need a function returning void, so a
// bad text is recorded as a failure here and the caller goes on with the model as it is.
model::Model parsed(std::string_view text, std::optional<model_scene::ModelScene> scene = std::nullopt) {
    model::Model model("Model_w");
    if (scene) {
        // As the modelling service attaches a window's scene before parsing.
        model.hydrated_scene = *scene;
        // The copy into hydrated_scene has to come first, since this move leaves the optional's
        // scene in a moved-from state.
        model.scene = std::move(*scene);
        model.sync_light_components();
    }
    const auto errors = model::parse_source(model, text);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().message);
    return model;
}

model_scene::SceneObject cuboid(float length, float width, float height, bool active = true) {
    model_scene::SceneObject object;
    object.active = active;
    object.shape = model_scene::ModelShape::cuboid();
    object.dimensions.cuboid = model_scene::CuboidDimensions{length, width, height};
    return object;
}

// W comes first because keys are ordered by byte and capitals precede small letters; t precedes
// temp as its prefix. The values are compared as written text, since a NaN never equals itself and
// would fail a comparison of maps.
TEST(ModelSnapshot, HoldsTimeValuesDerivativesAndResidualsInByteOrderWithNonFiniteAsNull) {
    model::Model model = parsed(kKindsText);
    model.get_component("t")->set_value(3.5);
    model.get_derived_variable_mut("W")->derivative = 1.25;
    model.get_implicit_variable_mut("z")->residual = -0.5;
    model.get_component("rate")->set_value(kNaN);
    model.get_component("temp")->set_value(-std::numeric_limits<double>::infinity());

    const ModelSnapshot snapshot = build_model_snapshot(model);
    EXPECT_EQ(snapshot.time, 3.5);
    EXPECT_EQ(snapshot.derivatives, (std::map<std::string, double>{{"W", 1.25}}));
    EXPECT_EQ(snapshot.residuals, (std::map<std::string, double>{{"z", -0.5}}));
    EXPECT_EQ(record::write_json(snapshot),
              R"({"time":3.5,"values":{"W":0.0,"k":0.5,"rate":null,"t":3.5,"temp":null,"z":0.0},)"
              R"("derivatives":{"W":1.25},"residuals":{"z":-0.5}})");
    // The value form of event payloads has the same content.
    EXPECT_EQ(record::to_json_value(snapshot), record::parse_json(record::write_json(snapshot)).value());
}

TEST(ModelSnapshot, TimeIsNullWithoutIndependentVariable) {
    // The value of a stays 0.0 although k * 3 would be 6: neither parsing nor building a snapshot
    // evaluates the equation.
    const model::Model model = parsed("param(k, 2)\nalgvar(a)\na = k * 3\n");
    const ModelSnapshot snapshot = build_model_snapshot(model);
    EXPECT_EQ(snapshot.time, std::nullopt);
    EXPECT_EQ(record::write_json(snapshot),
              R"({"time":null,"values":{"a":0.0,"k":2.0},"derivatives":{},"residuals":{}})");
}

TEST(ModelSnapshot, ActiveSceneObjectsAddTheirDimensionsAreaAndVolume) {
    model_scene::ModelScene scene;
    scene.nodes.emplace("box", cuboid(2.0f, 3.0f, 4.0f));
    scene.nodes.emplace("hidden", cuboid(1.0f, 1.0f, 1.0f, /*active=*/false));
    model_scene::SceneObject stem;
    // The active flag is left at its default, and the stem's keys below show that the default
    // counts as active.
    stem.shape = model_scene::ModelShape::cylinder();
    stem.dimensions.cylinder = model_scene::CylinderDimensions{2.0f, 1.0f};
    scene.nodes.emplace("stem", stem);
    // The model text refers to none of them.
    const model::Model model = parsed("indepvar(t, d)\nparam(k, 1)\n", scene);

    const ModelSnapshot snapshot = build_model_snapshot(model);
    std::map<std::string, double> geometry;
    // Keeps the geometry keys alone, leaving out t, k and whatever light components come with the
    // scene.
    for (const auto& [name, value] : snapshot.values)
        if (name.find(".geom.") != std::string::npos) geometry.emplace(name, value);
    // A 2 x 3 x 4 box: area 2(6 + 8 + 12) = 52, volume 24. A cylinder of
    // length 2 and diameter 1 is measured from its tessellation, so only its
    // keys are checked here.
    EXPECT_EQ(geometry.at("box.geom.length"), 2.0);
    EXPECT_EQ(geometry.at("box.geom.width"), 3.0);
    EXPECT_EQ(geometry.at("box.geom.height"), 4.0);
    // Area and volume are computed, so they get a tolerance; the dimensions above are small whole
    // numbers, exact as float, and can be compared for equality.
    EXPECT_NEAR(geometry.at("box.geom.area"), 52.0, 1e-9);
    EXPECT_NEAR(geometry.at("box.geom.volume"), 24.0, 1e-9);
    // The map iterates in key order, so this list needs no sort, and comparing it whole also
    // catches a key too many.
    std::vector<std::string> names;
    for (const auto& entry : geometry) names.push_back(entry.first);
    EXPECT_EQ(names,
              (std::vector<std::string>{"box.geom.area", "box.geom.height", "box.geom.length",
                                        "box.geom.volume", "box.geom.width", "stem.geom.area",
                                        "stem.geom.diameter", "stem.geom.length", "stem.geom.volume"}));
    // The inactive object adds nothing.
    for (const auto& name : names) EXPECT_NE(name.rfind("hidden.", 0), 0u) << name;
    EXPECT_EQ(geometry.at("stem.geom.length"), 2.0);
    EXPECT_EQ(geometry.at("stem.geom.diameter"), 1.0);
}

TEST(ModelSnapshot, SceneGeometryReplacesTheComponentOfTheSameName) {
    model_scene::ModelScene scene;
    scene.nodes.emplace("box", cuboid(2.0f, 3.0f, 4.0f));
    model::Model model = parsed("indepvar(t, d)\nalgvar(a, m)\na = box.geom.length\n", scene);
    // The text's reference to box.geom.length makes it a component. Without one, the snapshot
    // would merely add the key and the test would not show a replacement.
    ASSERT_NE(model.get_component("box.geom.length"), nullptr);
    // The run changed the working scene after the component was last committed.
    model.scene->nodes.at("box").dimensions.cuboid->length = 5.0f;
    // The component was given the length 2.0 at parsing, so 5.0 shows that the scene is read when
    // the snapshot is taken.
    EXPECT_EQ(build_model_snapshot(model).values.at("box.geom.length"), 5.0);
}

TEST(ModelSnapshot, UnmeasurableSceneAddsDimensionsButNoMeasurements) {
    model_scene::ModelScene scene;
    scene.nodes.emplace("box", cuboid(2.0f, 3.0f, 4.0f));
    // A custom object without its input mesh cannot be measured.
    model_scene::SceneObject custom;
    custom.shape = model_scene::ModelShape::custom("missing-input");
    custom.dimensions.custom = model_scene::CustomDimensions{1.0f, 1.0f, 1.0f};
    model::Model model = parsed("indepvar(t, d)\n", scene);
    // Added once parsing is over, and to the working scene alone, so attaching and parsing see
    // just the box and the snapshot is the first to meet the object that cannot be measured.
    model.scene->nodes.emplace("leaf", custom);

    const ModelSnapshot snapshot = build_model_snapshot(model);
    EXPECT_EQ(snapshot.values.at("box.geom.length"), 2.0);
    // One unmeasurable object costs the whole scene its measurements: the box on its own would
    // give an area of 52, yet it loses that key too and keeps its dimensions.
    EXPECT_FALSE(snapshot.values.contains("box.geom.area"));
    EXPECT_FALSE(snapshot.values.contains("leaf.geom.area"));
}

// The command's answer is written straight from the model with the names'
// order kept between calls: each text must be the record's to the byte, also
// when the order held was made for other names.
TEST(ModelSnapshot, TheAnswerTextIsTheRecordsTextAndFollowsChangedNames) {
    model_scene::ModelScene scene;
    scene.nodes.emplace("box", cuboid(2.0f, 3.0f, 4.0f));
    model::Model kinds = parsed(kKindsText, scene);
    kinds.get_component("t")->set_value(3.5);
    kinds.get_derived_variable_mut("W")->derivative = 1.25;
    kinds.get_implicit_variable_mut("z")->residual = kNaN;
    // Geometry replaces a component and sorts before, between and after the names.
    model::Model geometry = parsed("indepvar(t, d)\nalgvar(a, m)\nalgvar(zz, m)\na = box.geom.length\n", scene);
    geometry.scene->nodes.at("box").dimensions.cuboid->length = 5.0f;
    model::Model another = parsed("param(k, 1)\n");
    ASSERT_TRUE(another.add_component(model::Parameter::create("x", 2, "", "")));

    // One call in the sequence. The change runs just before the comparison, or is empty when the
    // model is taken as it stands; the pointer refers to a local that has to outlive the loop.
    struct Step {
        std::string_view what;
        std::function<void()> change;
        const model::Model* model;
    };
    // The models first and renamed both have four names and differ in a against d, so a check of
    // the number of names would miss the change. The model grown then adds e as a fifth.
    model::Model first = parsed("indepvar(t, d)\nparam(b, 1)\nparam(a, 2_d^-1)\ndervar(c, 3)\nderiv(c) = a\n");
    model::Model renamed = parsed("indepvar(t, d)\nparam(b, 1)\nparam(d, 2_d^-1)\ndervar(c, 3)\nderiv(c) = d\n");
    model::Model grown = parsed("indepvar(t, d)\nparam(b, 1)\nparam(d, 2_d^-1)\ndervar(c, 3)\nderiv(c) = d\nimplvar(e, 1)\n");
    model::Model empty = parsed("");
    const Step steps[] = {
        {"kinds", {}, &kinds},
        {"kinds again", [&] { kinds.get_component("k")->set_value(-0.0); }, &kinds},
        {"geometry", {}, &geometry},
        {"another model", {}, &another},
        {"first", {}, &first},
        {"first, new values",
         [&] {
             // These values last to the end of the test: the step "first again" and the literal
             // after the loop see them too.
             first.get_component("c")->set_value(3.0);
             first.get_derived_variable_mut("c")->derivative = 1e300;
         },
         &first},
        {"one name changed", {}, &renamed},
        {"one name more", {}, &grown},
        {"no names", {}, &empty},
        {"first again", {}, &first},
    };
    // One object for the whole loop: with a new order for each call, the held names would never be
    // out of date and the sequence would prove nothing about reuse.
    SnapshotOrder order;
    for (const Step& step : steps) {
        if (step.change) step.change();
        EXPECT_EQ(snapshot_json(*step.model, order), record::write_json(build_model_snapshot(*step.model)))
            << step.what;
        // The value the run's end event carries is that same snapshot.
        EXPECT_EQ(snapshot_json_value(*step.model),
                  record::json_value_of_text(record::write_json(build_model_snapshot(*step.model))))
            << step.what;
    }
    // The loop shows that the two writers agree; this fixed text also pins down what they write,
    // such as 2.0 for a whole number and 1e300 for a large one.
    EXPECT_EQ(snapshot_json(first, order),
              R"({"time":0.0,"values":{"a":2.0,"b":1.0,"c":3.0,"t":0.0},"derivatives":{"c":1e300},"residuals":{}})");
}

TEST(ComponentDebugInfo, FillsTheFieldsOfEachKind) {
    model_scene::ModelScene scene;
    scene.nodes.emplace("box", cuboid(2.0f, 3.0f, 4.0f));
    model::Model model = parsed(kKindsText, scene);
    auto* input = model::component_cast<model::InputVariable>(model.get_component("temp"));
    ASSERT_NE(input, nullptr);
    // Three entries against two, so that swapped counts would show.
    input->independent_values = {0.0, 1.0, 2.0};
    input->dependent_values = {10.0, 11.0};
    model.get_derived_variable_mut("W")->derivative = 1.25;

    // Searches the list by name and passes on the position found as the index. An unknown name
    // records a failure and returns a default record, so the checks that follow still have
    // something to read.
    const auto info_of = [&](std::string_view name) {
        const model::ComponentList components = model.components();
        for (std::size_t index = 0; index < components.size(); ++index)
            if (components[index]->name() == name)
                return build_component_debug_info(index, *components[index]);
        ADD_FAILURE() << "no component " << name;
        return ComponentDebugInfo{};
    };

    const ComponentDebugInfo parameter = info_of("k");
    EXPECT_EQ(parameter.component_type, "param");
    // An answer of false differs from an absent one: k and W give false, while temp and the light
    // component give nullopt.
    EXPECT_EQ(parameter.has_initial_equation, false);
    EXPECT_EQ(parameter.initial_value, std::nullopt);
    EXPECT_EQ(parameter.derivative, std::nullopt);
    EXPECT_EQ(parameter.independent_values_count, std::nullopt);
    EXPECT_EQ(parameter.value, 0.5);
    EXPECT_EQ(parameter.unit, "d^-1");
    EXPECT_EQ(parameter.model_name, "Model_w");

    const ComponentDebugInfo derived = info_of("W");
    EXPECT_EQ(derived.component_type, "dervar");
    EXPECT_EQ(derived.initial_value, 2.0);
    EXPECT_EQ(derived.derivative, 1.25);
    EXPECT_EQ(derived.has_initial_equation, false);

    const ComponentDebugInfo series = info_of("temp");
    EXPECT_EQ(series.component_type, "inputvar");
    EXPECT_EQ(series.independent_values_count, 3u);
    EXPECT_EQ(series.dependent_values_count, 2u);
    EXPECT_EQ(series.has_initial_equation, std::nullopt);

    // The text does not declare this component; it comes with the scene that parsed() attaches.
    const ComponentDebugInfo light = info_of("light.incoming_par");
    EXPECT_EQ(light.component_type, "lightvar");
    EXPECT_EQ(light.has_initial_equation, std::nullopt);
    EXPECT_EQ(light.initial_value, std::nullopt);
    EXPECT_EQ(light.interpolation_method, "Hold");

    struct KindCase {
        std::string name;
        std::string kind;
    };
    for (const KindCase& c : std::vector<KindCase>{{"t", "indepvar"},
                                                   {"z", "implvar"},
                                                   {"rate", "algvar"},
                                                   {"box.light.absorbed_par", "lightvar"}}) {
        EXPECT_EQ(info_of(c.name).component_type, c.kind) << c.name;
    }
}

TEST(ComponentDebugInfo, WritesItsKeysInDeclaredOrderWithNullForAbsentFields) {
    model::Model model = parsed("param(k, 0.5)\nconst(c, 3_m)\n");
    model.get_component("c")->set_value(kNaN);
    const model::ComponentList components = model.components();
    // Guards the two index accesses below. Components keep their declared order, k before c,
    // unlike a snapshot's sorted values.
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(record::write_json(build_component_debug_info(0, *components[0])),
              R"({"index":0,"name":"k","componentType":"param","unit":"","description":"","value":0.5,)"
              R"("valuesCount":0,"modelName":"Model_w","interpolationMethod":"Linear","initialValue":null,)"
              R"("derivative":null,"hasInitialEquation":false,"independentValuesCount":null,)"
              R"("dependentValuesCount":null})");
    // A constant has null for hasInitialEquation where the parameter has false, and its NaN value
    // is written as null.
    EXPECT_EQ(record::write_json(build_component_debug_info(1, *components[1])),
              R"({"index":1,"name":"c","componentType":"const","unit":"m","description":"","value":null,)"
              R"("valuesCount":0,"modelName":"Model_w","interpolationMethod":"Linear","initialValue":null,)"
              R"("derivative":null,"hasInitialEquation":null,"independentValuesCount":null,)"
              R"("dependentValuesCount":null})");
}

}  // namespace
}  // namespace arborix::modelling
