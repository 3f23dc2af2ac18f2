/*
 * Checks how scale factors stored on old scene nodes are folded into shape dimensions, and how
 * geometry property names, codes and shapes relate. The scale tests build nodes with node(), pass
 * a path-keyed collection to bake_legacy_scales, and read back either the converted objects or the
 * error text. A unit scale leaves a node's dimensions alone, another scale is multiplied into the
 * active shape's dimensions, and a scale that cannot be expressed that way fails the whole bake
 * with a message naming one object. The last test needs no scene and exercises the property
 * functions alone.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/model_scene/geometry_property.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::model_scene {
namespace legacy_scale_test {

// Sets just the shape and the scale. The dimension sets stay empty until a test fills them, and
// the "dimensions are missing" cases below depend on that.
LegacySceneObject node(ModelShape shape, Point3 scale) {
    LegacySceneObject n;
    n.shape = std::move(shape);
    n.transform.scale = scale;
    return n;
}

// Folds the result into one string so that success and failure can share a single comparison. The
// nodes are taken by value and moved on, so a caller passing a named collection keeps its own copy
// intact.
std::string bake_message(LegacySceneNodes nodes) {
    auto result = bake_legacy_scales(std::move(nodes));
    return result ? "ok" : result.error();
}

TEST(LegacyScale, UnitScalesAreDroppedUntouched) {
    // The unit test has a tolerance: a factor about 5e-7 away from 1 still counts as 1, while one
    // 1e-5 away does not.
    EXPECT_TRUE(is_unit_scale({1.0000005f, 1, 1}));
    EXPECT_FALSE(is_unit_scale({1.00001f, 1, 1}));

    LegacySceneNodes nodes;
    // A mesh has no dimensions to scale, so this node would fail the bake if its slightly-off
    // factor were not accepted as a unit scale.
    nodes["mesh"] = node(ModelShape::mesh({}, {}), {1.0000005f, 1, 1});
    nodes["group"] = node(ModelShape::none(), {1, 1, 1});
    auto invalid = node(ModelShape::cuboid(), {1, 1, 1});
    invalid.dimensions.cuboid = CuboidDimensions{-1, 0, 2};  // left for validation to report
    invalid.transform.position = {1, 2, 3};
    invalid.transform.rotation = {0, 0, 1, 0};
    // Having a child is acceptable here because the group's own scale is unit; a parent with a
    // scale to bake is rejected in the Messages test.
    invalid.parent_path = "group";
    invalid.intercept_light = true;
    nodes["box"] = invalid;
    auto baked = bake_legacy_scales(nodes);
    ASSERT_TRUE(baked.has_value()) << baked.error();
    ASSERT_EQ(baked->size(), 3u);
    const SceneObject& box = baked->at("box");
    EXPECT_EQ(box.dimensions.cuboid, (CuboidDimensions{-1, 0, 2}));
    EXPECT_EQ(box.position, (Point3{1, 2, 3}));
    EXPECT_EQ(box.rotation, (Quaternion{0, 0, 1, 0}));
    EXPECT_EQ(box.parent_path, "group");
    EXPECT_TRUE(box.intercept_light);
    // The legacy node was given no optical properties, so the converted object is expected to
    // carry the defaults.
    EXPECT_EQ(box.optical_properties, default_optical_properties());
}

TEST(LegacyScale, ScalesAreMultipliedIntoTheShapesDimensions) {
    // X scales the length, and the equal Y and Z factors scale the diameter: 1.5 * 2 = 3 and 0.5 *
    // 3 = 1.5.
    auto cylinder = node(ModelShape::cylinder(), {2, 3, 3});
    cylinder.dimensions.cylinder = CylinderDimensions{1.5f, 0.5f};
    cylinder.dimensions.cuboid = CuboidDimensions{1, 1, 1};  // carried, not scaled
    // A cuboid of zero height is a flat sheet and must survive the bake: 0 * 2 stays 0 and is not
    // reported as an invalid dimension.
    auto flat = node(ModelShape::cuboid(), {2, 2, 2});
    flat.dimensions.cuboid = CuboidDimensions{1, 2, 0};
    auto disk = node(ModelShape::oval_disk(), {2, 3, 4});
    disk.dimensions.oval_disk = OvalDiskDimensions{1, 1, 1};
    // Each axis has its own factor: 1 * 0.5 = 0.5, 2 * 0.25 = 0.5 and 3 * 4 = 12.
    auto ellipsoid = node(ModelShape::ellipsoid(), {0.5f, 0.25f, 4});
    ellipsoid.dimensions.ellipsoid = EllipsoidDimensions{1, 2, 3};
    auto custom = node(ModelShape::custom("input-1"), {2, 1, 0.5f});
    custom.dimensions.custom = CustomDimensions{1, 1, 1};

    auto baked =
        bake_legacy_scales({{"c", cylinder}, {"f", flat}, {"d", disk}, {"e", ellipsoid}, {"x", custom}});
    ASSERT_TRUE(baked.has_value()) << baked.error();
    // Exact comparison works because these sizes, factors and products are all representable as
    // floats without rounding.
    EXPECT_EQ(baked->at("c").dimensions.cylinder, (CylinderDimensions{3, 1.5f}));
    EXPECT_EQ(baked->at("c").dimensions.cuboid, (CuboidDimensions{1, 1, 1}));
    EXPECT_EQ(baked->at("f").dimensions.cuboid, (CuboidDimensions{2, 4, 0}));
    EXPECT_EQ(baked->at("d").dimensions.oval_disk, (OvalDiskDimensions{2, 3, 4}));
    EXPECT_EQ(baked->at("e").dimensions.ellipsoid, (EllipsoidDimensions{0.5f, 0.5f, 12}));
    EXPECT_EQ(baked->at("x").dimensions.custom, (CustomDimensions{2, 1, 0.5f}));
}

TEST(LegacyScale, Messages) {
    const float inf = std::numeric_limits<float>::infinity();
    auto cylinder_yz = node(ModelShape::cylinder(), {1, 2, 3});  // no cylinder set: the Y/Z test comes first
    // The length becomes 1e38 * 10 = 1e39, beyond the float maximum of about 3.4e38, so the stored
    // value would be infinite although both inputs are finite.
    auto huge = node(ModelShape::cuboid(), {10, 1, 1.5f});
    huge.dimensions.cuboid = CuboidDimensions{1e38f, 1, 1};
    // The width becomes 1e-30 * 1e-30 = 1e-60, which underflows to zero in a float. Unlike the
    // height of a flat cuboid, a zero width is rejected.
    auto narrow = node(ModelShape::cuboid(), {1, 1e-30f, 1.5f});
    narrow.dimensions.cuboid = CuboidDimensions{1, 1e-30f, 1};
    // The dimensions are filled in so that the child object is the one remaining reason for this
    // parent to fail.
    auto parent = node(ModelShape::cuboid(), {2, 1, 1});
    parent.dimensions.cuboid = CuboidDimensions{1, 1, 1};
    // An inactive child still blocks its parent's bake, even though its own scale is unit.
    LegacySceneObject child = node(ModelShape::none(), {1, 1, 1});
    child.active = false;
    child.parent_path = "p";
    // Being inactive does not excuse an object from the check on its scale values.
    LegacySceneObject inactive_zero = node(ModelShape::none(), {0, 1, 1});
    inactive_zero.active = false;

    struct Case {
        LegacySceneNodes nodes;
        const char* message;
    };
    // Each row expects one exact message. The 'z' rows use a shape without editable dimensions,
    // yet report the scale values, which shows that the value check runs ahead of the shape check.
    const Case cases[] = {
        {{{"m", node(ModelShape::mesh({}, {}), {2, 2, 2})}},
         "Legacy scale for 3D object 'm' cannot be baked because its shape has no editable dimensions"},
        {{{"n", node(ModelShape::none(), {1, 1, 2})}},
         "Legacy scale for 3D object 'n' cannot be baked because its shape has no editable dimensions"},
        {{{"c", cylinder_yz}},
         "Legacy scale for 3D object 'c' cannot be baked because cylinder Y and Z scale factors differ"},
        {{{"c", node(ModelShape::cylinder(), {1, 2, 2})}},
         "Legacy scale for 3D object 'c' cannot be baked because its cylinder dimensions are missing"},
        {{{"b", node(ModelShape::cuboid(), {2, 1, 1})}},
         "Legacy scale for 3D object 'b' cannot be baked because its cuboid dimensions are missing"},
        {{{"d", node(ModelShape::oval_disk(), {2, 1, 1})}},
         "Legacy scale for 3D object 'd' cannot be baked because its oval-disk dimensions are missing"},
        {{{"e", node(ModelShape::ellipsoid(), {2, 1, 1})}},
         "Legacy scale for 3D object 'e' cannot be baked because its ellipsoid dimensions are missing"},
        {{{"x", node(ModelShape::custom("i"), {2, 1, 1})}},
         "Legacy scale for 3D object 'x' cannot be baked because its custom dimensions are missing"},
        {{{"h", huge}}, "Legacy scale for 3D object 'h' produces an invalid 'length' dimension"},
        {{{"w", narrow}}, "Legacy scale for 3D object 'w' produces an invalid 'width' dimension"},
        {{{"z", inactive_zero}}, "Legacy scale for 3D object 'z' must contain three positive finite values"},
        {{{"z", node(ModelShape::none(), {-1, 1, 1})}},
         "Legacy scale for 3D object 'z' must contain three positive finite values"},
        {{{"z", node(ModelShape::none(), {1, inf, 1})}},
         "Legacy scale for 3D object 'z' must contain three positive finite values"},
        {{{"p", parent}, {"q", child}},
         "Legacy scale for 3D object 'p' cannot be baked because it has child objects"},
        // Every check of the first pass runs before any conversion: 'b' sorts
        // before 'z' but only fails in the conversion pass.
        {{{"b", node(ModelShape::cuboid(), {2, 1, 1})}, {"z", inactive_zero}},
         "Legacy scale for 3D object 'z' must contain three positive finite values"},
        // Nodes are visited in byte order of their paths.
        {{{"b2", node(ModelShape::none(), {2, 2, 2})}, {"B1", node(ModelShape::mesh({}, {}), {2, 2, 2})}},
         "Legacy scale for 3D object 'B1' cannot be baked because its shape has no editable dimensions"},
    };
    for (const auto& c : cases) {
        // The expected message labels a failing row, and EXPECT rather than ASSERT lets the
        // remaining rows run.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(bake_message(c.nodes), c.message);
    }
    // With the parent's scale back to unit the same pair bakes, so it was the combination of scale
    // and child that failed above. The table holds its own copies and is not affected.
    parent.transform.scale = {1, 1, 1};
    EXPECT_EQ(bake_message({{"p", parent}, {"q", child}}), "ok");
}

// The position of each text in the array is its numeric code, so reordering the enumeration breaks
// this test.
TEST(GeometryPropertyNames, TextsCodesAndShapes) {
    const char* texts[] = {"length",    "width",     "height", "diameter", "diameter1",
                           "diameter2", "thickness", "area",   "volume"};
    // Goes round the full circle for each code: code to property, property back to code, property
    // to text, and text back to property.
    for (std::uint8_t code = 0; code < 9; ++code) {
        const auto property = geometry_property_from_code(code);
        ASSERT_TRUE(property.has_value());
        EXPECT_EQ(static_cast<std::uint8_t>(*property), code);
        EXPECT_EQ(geometry_property_text(*property), texts[code]);
        EXPECT_EQ(parse_geometry_property(texts[code]), property);
        // Codes 7 and 8, area and volume, are the read-only ones; the seven before them can be
        // edited.
        EXPECT_EQ(is_read_only(*property), code >= 7);
    }
    EXPECT_EQ(geometry_property_from_code(kNoGeometryPropertyCode), std::nullopt);
    // Parsing needs an exact match: other letter case, shortened names, surrounding spaces and the
    // empty text all give no property.
    for (const char* text : {"Diameter1", "diam", "radius", "", " length", "length ", "LENGTH"}) {
        EXPECT_EQ(parse_geometry_property(text), std::nullopt) << text;
    }

    using P = GeometryProperty;
    // A property belongs to a shape only under the name that shape uses: a cylinder has a diameter
    // but no height, and an oval disk has a thickness instead. A mesh has no editable length but
    // does offer its area, while an object without a shape has not even a volume.
    EXPECT_TRUE(shape_has_geometry_property(ShapeKind::Cuboid, P::Height));
    EXPECT_FALSE(shape_has_geometry_property(ShapeKind::Cylinder, P::Height));
    EXPECT_TRUE(shape_has_geometry_property(ShapeKind::Cylinder, P::Diameter));
    EXPECT_TRUE(shape_has_geometry_property(ShapeKind::OvalDisk, P::Thickness));
    EXPECT_FALSE(shape_has_geometry_property(ShapeKind::OvalDisk, P::Height));
    EXPECT_TRUE(shape_has_geometry_property(ShapeKind::Ellipsoid, P::Diameter2));
    EXPECT_FALSE(shape_has_geometry_property(ShapeKind::Ellipsoid, P::Width));
    EXPECT_TRUE(shape_has_geometry_property(ShapeKind::Custom, P::Height));
    EXPECT_FALSE(shape_has_geometry_property(ShapeKind::Mesh, P::Length));
    EXPECT_TRUE(shape_has_geometry_property(ShapeKind::Mesh, P::Area));
    EXPECT_FALSE(shape_has_geometry_property(ShapeKind::None, P::Volume));
}

}  // namespace
}  // namespace arborix::model_scene
