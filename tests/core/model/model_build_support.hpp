// Scenes and small evaluation steps for tests of built models.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "core/model/model.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::model {

// Readable failure output.
inline void PrintTo(const LineError& error, std::ostream* out) {
    *out << "{" << error.line << ", \"" << error.message << "\"}";
}

}  // namespace arborix::model

namespace arborix::model::testing {

inline model_scene::SceneObject cuboid_object(float length, float width, float height) {
    model_scene::SceneObject object;
    object.shape = model_scene::ModelShape::cuboid();
    object.dimensions.cuboid = model_scene::CuboidDimensions{length, width, height};
    return object;
}

inline model_scene::SceneObject cylinder_object(float length, float diameter) {
    model_scene::SceneObject object;
    object.shape = model_scene::ModelShape::cylinder();
    object.dimensions.cylinder = model_scene::CylinderDimensions{length, diameter};
    return object;
}

inline model_scene::SceneObject oval_disk_object(float length, float width, float thickness) {
    model_scene::SceneObject object;
    object.shape = model_scene::ModelShape::oval_disk();
    object.dimensions.oval_disk = model_scene::OvalDiskDimensions{length, width, thickness};
    return object;
}

// stem: cylinder 0.75 long, 0.5 across; box: cuboid 1 x 2 x 3; old: inactive
// cuboid; empty: no shape; tetra: the mesh tetrahedron (0,0,0), (1,0,0),
// (0,1,0), (0,0,1), volume 1/6.
inline model_scene::ModelScene plant_scene() {
    model_scene::ModelScene scene;
    scene.nodes.emplace("stem", cylinder_object(0.75f, 0.5f));
    scene.nodes.emplace("box", cuboid_object(1, 2, 3));
    model_scene::SceneObject old = cuboid_object(1, 1, 1);
    old.active = false;
    scene.nodes.emplace("old", old);
    scene.nodes.emplace("empty", model_scene::SceneObject{});
    model_scene::SceneObject tetra;
    tetra.shape = model_scene::ModelShape::mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                                {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    scene.nodes.emplace("tetra", tetra);
    return scene;
}

// Runs every initial block once, then sets every derived variable to its
// initial value (what initialisation does, without the geometry phase).
inline void run_initial(Model& model) {
    for (auto& block : model.initial_blocks) {
        const auto done = block->initialize(model.components());
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    for (const auto& component : model.components())
        if (auto* stock = component_cast<DerivedVariable>(component.get())) stock->set_value(stock->initial_value);
}

// One evaluation: every compute block in order.
inline void run_compute(Model& model) {
    for (auto& block : model.compute_blocks) {
        const auto done = block->compute(model.components());
        ASSERT_TRUE(done.has_value()) << done.error();
    }
}

inline double value_of(const Model& model, const std::string& name) {
    const Component* component = model.get_component(name);
    EXPECT_NE(component, nullptr) << name;
    return component == nullptr ? std::nan("") : component->value();
}

}  // namespace arborix::model::testing
