// Geometry properties: the dimensions and measurements of a scene object that
// model text names as <object path>.geom.<property>.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace arborix::model_scene {

enum class ShapeKind : std::uint8_t;

// The numeric values are the codes used across the system; code 9
// (`kNoGeometryPropertyCode`) stands for no property.
enum class GeometryProperty : std::uint8_t {
    Length = 0,
    Width = 1,
    Height = 2,
    Diameter = 3,
    Diameter1 = 4,
    Diameter2 = 5,
    Thickness = 6,
    Area = 7,    // measured, read-only
    Volume = 8,  // measured, read-only
};

inline constexpr std::uint8_t kNoGeometryPropertyCode = 9;

// The nine properties in code order.
inline constexpr GeometryProperty kGeometryProperties[] = {
    GeometryProperty::Length,    GeometryProperty::Width,     GeometryProperty::Height,
    GeometryProperty::Diameter,  GeometryProperty::Diameter1, GeometryProperty::Diameter2,
    GeometryProperty::Thickness, GeometryProperty::Area,      GeometryProperty::Volume,
};

// "length", "width", "height", "diameter", "diameter1", "diameter2",
// "thickness", "area", "volume": the text of geometry references and messages.
std::string_view geometry_property_text(GeometryProperty property);

// Exact, case-sensitive match of the nine texts; none for any other text.
std::optional<GeometryProperty> parse_geometry_property(std::string_view text);

// The property for a code 0 to 8; none for any other code.
std::optional<GeometryProperty> geometry_property_from_code(std::uint8_t code);

// Area and volume are measured from the triangles and can never be written.
constexpr bool is_read_only(GeometryProperty property) {
    return property == GeometryProperty::Area || property == GeometryProperty::Volume;
}

// Whether an object of this shape has the property: the dimension properties
// of its dimension set, and area and volume for every shape but none.
bool shape_has_geometry_property(ShapeKind shape, GeometryProperty property);

}  // namespace arborix::model_scene
