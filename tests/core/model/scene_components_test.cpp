/*
 * Checks how components that mirror a 3D scene get into a model. add_geometry_component takes a
 * dotted name, adds one component with its value read or measured from model.scene, and answers
 * with an error, true for added or false for already there. sync_light_components brings the light
 * components in line with the objects now in the scene: it adds those absent, removes those of
 * objects gone or inactive, and leaves the rest with their values. The tests therefore attach or
 * change the scene first and call the model method afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "core/model_scene/geometry.hpp"

namespace arborix::model {
namespace scene_components_test {

using model_scene::ModelScene;
using model_scene::ModelShape;
using model_scene::SceneObject;

// Shape and dimension set are separate fields and both are needed: a cuboid shape without its
// dimensions cannot be read, which a later test relies on.
SceneObject cuboid(float length, float width, float height) {
    SceneObject object;
    object.shape = ModelShape::cuboid();
    object.dimensions.cuboid = model_scene::CuboidDimensions{length, width, height};
    return object;
}

SceneObject cylinder(float length, float diameter) {
    SceneObject object;
    object.shape = ModelShape::cylinder();
    object.dimensions.cylinder = model_scene::CylinderDimensions{length, diameter};
    return object;
}

SceneObject inactive(SceneObject object) {
    object.active = false;
    return object;
}

// stem: cylinder 0.75 x 0.5; box: cuboid 1 x 2 x 3; empty: no shape; old: inactive cuboid.
Model model_with_scene() {
    Model model("plant");
    ModelScene scene;
    scene.nodes.emplace("stem", cylinder(0.75f, 0.5f));
    scene.nodes.emplace("box", cuboid(1, 2, 3));
    scene.nodes.emplace("empty", SceneObject{});
    scene.nodes.emplace("old", inactive(cuboid(1, 1, 1)));
    model.scene = std::move(scene);
    return model;
}

TEST(AddGeometryComponent, CreatesTheComponentFromTheScene) {
    Model model = model_with_scene();
    const auto added = model.add_geometry_component("stem.geom.length");
    ASSERT_TRUE(added.has_value()) << added.error();
    // Two results are nested: has_value() tells whether the name could be resolved, the bool
    // inside whether a component was added. False with a value means it was there already.
    EXPECT_TRUE(*added);
    const GeometryComponent* length = model.get_geometry_component_mut("stem.geom.length");
    ASSERT_NE(length, nullptr);
    // 0.75 has an exact binary form, so the float dimension compares equal to the double without
    // tolerance.
    EXPECT_EQ(length->value(), 0.75);
    EXPECT_EQ(length->object_path(), "stem");
    EXPECT_EQ(length->property(), GeometryProperty::Length);
    EXPECT_EQ(length->unit().to_string(), "m");
    EXPECT_EQ(length->model_name(), std::optional<std::string>("plant"));

    // The same reference again: present, nothing changes.
    const auto again = model.add_geometry_component("stem.geom.length");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
    EXPECT_EQ(model.component_count(), 1u);

    ASSERT_TRUE(model.add_geometry_component("box.geom.height").value());
    EXPECT_EQ(model.get_component("box.geom.height")->value(), 3.0);
}

TEST(AddGeometryComponent, MeasuredPropertiesComeFromTheSceneMetrics) {
    Model model = model_with_scene();
    // The area is 2 * (1*2 + 1*3 + 2*3) = 2 * 11 = 22 and the volume 1*2*3 = 6. The same scene has
    // an object without shape and an inactive one, and neither stops the measurement.
    ASSERT_TRUE(model.add_geometry_component("box.geom.area").value());
    ASSERT_TRUE(model.add_geometry_component("box.geom.volume").value());
    GeometryComponent* area = model.get_geometry_component_mut("box.geom.area");
    const GeometryComponent* volume = model.get_geometry_component_mut("box.geom.volume");
    ASSERT_NE(area, nullptr);
    ASSERT_NE(volume, nullptr);
    // A 1 x 2 x 3 cuboid.
    EXPECT_DOUBLE_EQ(area->value(), 22.0);
    EXPECT_DOUBLE_EQ(volume->value(), 6.0);
    EXPECT_EQ(area->unit().to_string(), "m^2");
    EXPECT_EQ(volume->unit().to_string(), "m^3");
    // Measured properties are never written.
    area->set_value(1.0);
    // set_value() leaves neither a pending value nor a changed one, so the measured 22 stands.
    EXPECT_FALSE(area->pending_value.has_value());
    EXPECT_DOUBLE_EQ(area->value(), 22.0);
}

TEST(AddGeometryComponent, MeasurementFailuresPassThrough) {
    // The whole scene is measured: an object that cannot be measured fails the
    // area of any other object, with the scene's own message.
    Model model = model_with_scene();
    // A single triangle encloses no volume; the metrics call for the scene fails on it.
    SceneObject open_mesh;
    open_mesh.shape = ModelShape::mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    model.scene->nodes.emplace("sheet", open_mesh);
    const auto metrics = model_scene::compute_scene_geometry_metrics(*model.scene);
    ASSERT_FALSE(metrics.has_value());
    const auto added = model.add_geometry_component("box.geom.area");
    ASSERT_FALSE(added.has_value());
    // Compared with the message of the direct call instead of a fixed text, so the test holds
    // however the scene code words it.
    EXPECT_EQ(added.error(), metrics.error());
    EXPECT_EQ(model.component_count(), 0u);
}

TEST(AddGeometryComponent, AnyExistingComponentOfTheNameCounts) {
    Model model("m");  // no scene: the existing name is found first
    // An algebraic variable takes the geometry name. The call then answers false without an error,
    // though no scene could supply a length and the kind is different.
    model.add_component(AlgebraicVariable::create("stem.geom.length", ""));
    const auto added = model.add_geometry_component("stem.geom.length");
    ASSERT_TRUE(added.has_value());
    EXPECT_FALSE(*added);
}

TEST(AddGeometryComponent, ChecksInOrderWithExactMessages) {
    struct Case {
        const char* name;
        bool with_scene;
        const char* message;
    };
    // The rows fix the order of the checks: form of the name, object path, property, scene,
    // object, active state, support by the shape. Rows with two faults show it: stem.geom.radius
    // without a scene reports the property, and geom.length without a scene the missing path.
    // stem.geom.Length shows that property names are case-sensitive.
    const Case cases[] = {
        {"stem.length", true, "'stem.length' is not a geometry component name."},
        {"stem.geom.a.b", true, "'stem.geom.a.b' is not a geometry component name."},
        {"geom.length", true, "A stored geometry component requires an object path."},
        {"geom.length", false, "A stored geometry component requires an object path."},
        {"stem.geom.radius", false, "Unknown geometry property 'radius'."},
        {"stem.geom.Length", true, "Unknown geometry property 'Length'."},
        {"stem.geom.length", false, "Geometry properties require an attached 3D model scene."},
        {"leaf.geom.length", true, "No 3D scene object exists for geometry reference 'leaf'."},
        {"old.geom.length", true, "3D scene object 'old' is inactive."},
        {"box.geom.diameter", true,
         "Geometry property 'diameter' is not supported by object 'box' with shape Cuboid."},
        {"stem.geom.width", true,
         "Geometry property 'width' is not supported by object 'stem' with shape Cylinder."},
        {"empty.geom.area", true,
         "Geometry property 'area' is not supported by object 'empty' with shape None."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model model = c.with_scene ? model_with_scene() : Model("m");
        const auto added = model.add_geometry_component(c.name);
        ASSERT_FALSE(added.has_value());
        EXPECT_EQ(added.error(), c.message);
        EXPECT_EQ(model.component_count(), 0u);
    }
}

TEST(AddGeometryComponent, ShapeOfMeshAndCustomObjectsPrintsItsFields) {
    Model model("m");
    ModelScene scene;
    SceneObject custom;
    // This shape carries an input id, so its printed form is the type name with the field in
    // braces, not the bare word seen for Cuboid or Cylinder.
    custom.shape = ModelShape::custom("input-1");
    custom.dimensions.custom = model_scene::CustomDimensions{1, 1, 1};
    scene.nodes.emplace("c", custom);
    model.scene = std::move(scene);
    const auto added = model.add_geometry_component("c.geom.diameter");
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(
        added.error(),
        "Geometry property 'diameter' is not supported by object 'c' with shape Custom { input_id: \"input-1\" }.");
}

TEST(AddGeometryComponent, PassesOnTheSceneReadMessage) {
    // A cuboid without its dimension set cannot be read.
    Model model("m");
    ModelScene scene;
    SceneObject broken;
    broken.shape = ModelShape::cuboid();
    scene.nodes.emplace("b", broken);
    model.scene = std::move(scene);
    const auto added = model.add_geometry_component("b.geom.length");
    ASSERT_FALSE(added.has_value());
    // The same read made directly on the scene gives the expected text, which the model must hand
    // on unchanged.
    const auto direct = model_scene::get_geometry_property(*model.scene, "b", GeometryProperty::Length);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(added.error(), direct.error());
    EXPECT_EQ(model.component_count(), 0u);
}

std::vector<std::string> component_names(const Model& model) {
    std::vector<std::string> names;
    for (const auto& component : model.components()) names.push_back(component->name());
    return names;
}

TEST(SyncLightComponents, AddsObjectLightsInPathOrderThenSceneLights) {
    Model model("m");
    ModelScene scene;
    // b is put in before a, yet the names come out by path. The inactive a0 would sort between
    // them and must give no names: two active objects with 4 lights each and 3 scene lights make
    // 11.
    scene.nodes.emplace("b", cuboid(1, 1, 1));
    scene.nodes.emplace("a", cuboid(1, 1, 1));
    scene.nodes.emplace("a0", inactive(cuboid(1, 1, 1)));
    model.scene = std::move(scene);

    model.sync_light_components();
    const std::vector<std::string> expected = {
        "a.light.incident_par",      "a.light.absorbed_par",       "a.light.transmitted_par",
        "a.light.reflected_par",     "b.light.incident_par",       "b.light.absorbed_par",
        "b.light.transmitted_par",   "b.light.reflected_par",      "light.incoming_par",
        "light.incoming_par_direct", "light.incoming_par_diffuse",
    };
    EXPECT_EQ(component_names(model), expected);

    const LightComponent* light = model.get_light_component("b.light.transmitted_par");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->object_path(), "b");
    EXPECT_EQ(light->property(), LightProperty::TransmittedPar);
    EXPECT_EQ(light->value(), 0.0);
    EXPECT_EQ(light->unit().to_string(), "µmol.s^-1");
    EXPECT_EQ(light->interpolation_method(), InterpolationMethod::Hold);
    EXPECT_EQ(light->model_name(), std::optional<std::string>("m"));
    const auto* incoming = model.find<SceneLightComponent>("light.incoming_par_direct");
    ASSERT_NE(incoming, nullptr);
    EXPECT_EQ(incoming->property(), SceneLightProperty::IncomingParDirect);

    // A second call adds nothing.
    model.sync_light_components();
    EXPECT_EQ(component_names(model), expected);
}

TEST(SyncLightComponents, KeepsComponentsOfOtherKindsUnderLightNames) {
    Model model("m");
    model.add_component(AlgebraicVariable::create("a.light.absorbed_par", ""));
    model.sync_light_components();  // no scene: nothing
    EXPECT_EQ(model.component_count(), 1u);

    ModelScene scene;
    scene.nodes.emplace("a", cuboid(1, 1, 1));
    model.scene = scene;
    model.sync_light_components();
    // One variable of the model's own, 3 lights of a, since the name of the fourth is taken, and 3
    // scene lights: 7 in total.
    EXPECT_EQ(model.component_count(), 1u + 3 + 3);
    EXPECT_EQ(model.get_component("a.light.absorbed_par")->kind(), ComponentKind::AlgebraicVariable);

    // The object goes: its light components go, the model's own variable stays.
    model.scene->nodes.erase("a");
    model.sync_light_components();
    // Removal goes by kind and not by name alone: 7 less the 3 lights of a leaves 4, and the scene
    // lights stay though the scene has no object.
    EXPECT_EQ(component_names(model),
              (std::vector<std::string>{"a.light.absorbed_par", "light.incoming_par",
                                        "light.incoming_par_direct", "light.incoming_par_diffuse"}));
}

// Objects leave the scene or are made inactive between two builds: their
// light components go, those of the objects still lit keep their values, and
// the components after them are found at their new positions.
TEST(SyncLightComponents, RemovesTheComponentsOfObjectsGoneOrInactive) {
    Model model("m");
    // t stands before the light components and x after them, so removals in the middle must leave
    // t in place and move x forward.
    model.add_component(IndependentVariable::create("t", "s", ""));
    ModelScene scene;
    for (const char* path : {"a", "b", "c", "d"}) scene.nodes.emplace(path, cuboid(1, 1, 1));
    model.scene = std::move(scene);
    model.sync_light_components();
    model.add_component(AlgebraicVariable::create("x", ""));
    // A light result and its history, as a run leaves them.
    for (const char* path : {"a", "b", "c", "d"}) {
        auto* light = model.find<LightComponent>(std::string(path) + ".light.absorbed_par");
        // The character code serves as a distinct value per object, 97.0 for a and 100.0 for d, so
        // a value that ended up on the wrong object would show.
        light->committed_value = path[0];
        light->values_mut() = {1.0, static_cast<double>(path[0])};
    }
    model.find<SceneLightComponent>("light.incoming_par")->committed_value = 500.0;
    model.get_component("x")->values_mut() = {7.0};

    // One object is erased and one only switched off; both must lose their 4 lights, which takes
    // the registry from 21 components to 13.
    model.scene->nodes.erase("b");
    model.scene->find("c")->active = false;
    model.sync_light_components();

    const std::vector<std::string> expected = {
        "t",
        "a.light.incident_par",
        "a.light.absorbed_par",
        "a.light.transmitted_par",
        "a.light.reflected_par",
        "d.light.incident_par",
        "d.light.absorbed_par",
        "d.light.transmitted_par",
        "d.light.reflected_par",
        "light.incoming_par",
        "light.incoming_par_direct",
        "light.incoming_par_diffuse",
        "x",
    };
    EXPECT_EQ(component_names(model), expected);
    // The name lookup has to follow the removal: x was at 20 and is now at 12,
    // d.light.incident_par moved from 13 to 5. An old index would lead to the wrong component or
    // past the end.
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index]);
        EXPECT_EQ(model.registry().component_index(expected[index]), std::optional<std::size_t>(index));
        EXPECT_EQ(model.get_component(expected[index]), model.component_at(index));
    }
    for (const char* gone : {"b.light.incident_par", "b.light.reflected_par", "c.light.absorbed_par"})
        EXPECT_EQ(model.get_component(gone), nullptr) << gone;
    EXPECT_EQ(model.get_component("a.light.absorbed_par")->value(), 'a');
    EXPECT_EQ(model.get_component("a.light.absorbed_par")->values(), (std::vector<double>{1.0, 'a'}));
    EXPECT_EQ(model.get_component("d.light.absorbed_par")->value(), 'd');
    EXPECT_EQ(model.get_component("light.incoming_par")->value(), 500.0);
    EXPECT_EQ(model.get_component("x")->values(), std::vector<double>{7.0});
    EXPECT_EQ(model.time_axis(), model.get_component("t"));

    // Back in the scene, an object starts again from no light result.
    model.scene->find("c")->active = true;
    model.sync_light_components();
    const LightComponent* back = model.get_light_component("c.light.absorbed_par");
    ASSERT_NE(back, nullptr);
    // The 99.0 set on c earlier went with the removed component; switching the object on creates a
    // new one instead of reviving the old.
    EXPECT_EQ(back->value(), 0.0);
    // 13 components and the 4 lights of c make 17; b stays away.
    EXPECT_EQ(model.component_count(), expected.size() + 4);
}

}  // namespace
}  // namespace arborix::model
