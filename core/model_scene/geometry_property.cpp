#include "core/model_scene/geometry_property.hpp"

#include "core/model_scene/scene.hpp"

namespace arborix::model_scene {

std::string_view geometry_property_text(GeometryProperty property) {
    switch (property) {
        case GeometryProperty::Length:
            return "length";
        case GeometryProperty::Width:
            return "width";
        case GeometryProperty::Height:
            return "height";
        case GeometryProperty::Diameter:
            return "diameter";
        case GeometryProperty::Diameter1:
            return "diameter1";
        case GeometryProperty::Diameter2:
            return "diameter2";
        case GeometryProperty::Thickness:
            return "thickness";
        case GeometryProperty::Area:
            return "area";
        case GeometryProperty::Volume:
            return "volume";
    }
    return "length";
}

std::optional<GeometryProperty> parse_geometry_property(std::string_view text) {
    for (GeometryProperty property : kGeometryProperties) {
        if (geometry_property_text(property) == text) return property;
    }
    return std::nullopt;
}

std::optional<GeometryProperty> geometry_property_from_code(std::uint8_t code) {
    if (code >= std::size(kGeometryProperties)) return std::nullopt;
    return kGeometryProperties[code];
}

bool shape_has_geometry_property(ShapeKind shape, GeometryProperty property) {
    using P = GeometryProperty;
    if (shape == ShapeKind::None) return false;
    if (is_read_only(property)) return true;
    switch (shape) {
        case ShapeKind::Cuboid:
        case ShapeKind::Custom:
            return property == P::Length || property == P::Width || property == P::Height;
        case ShapeKind::Cylinder:
            return property == P::Length || property == P::Diameter;
        case ShapeKind::OvalDisk:
            return property == P::Length || property == P::Width || property == P::Thickness;
        case ShapeKind::Ellipsoid:
            return property == P::Length || property == P::Diameter1 || property == P::Diameter2;
        case ShapeKind::None:
        case ShapeKind::Mesh:
            return false;
    }
    return false;
}

}  // namespace arborix::model_scene
