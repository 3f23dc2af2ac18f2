// Geometry components: one geometry property of one scene object, named
// "<object path>.geom.<property>", readable by equations and, except area and
// volume, writable.
//
// A write does not reach the scene at once: it becomes the pending value, and
// the model's run time commits pending values into the scene and refreshes
// `committed_value` from it, so every evaluation between two geometry events
// reads the same geometry. `value()` answers `committed_value` until then.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/component/component.hpp"
#include "core/model_scene/geometry_property.hpp"

namespace arborix::model {

using model_scene::GeometryProperty;

// The variant name of a geometry property ("Length", ..., "Volume").
std::string_view geometry_property_name(GeometryProperty property);
// The unit text of a property's values: "m" for the dimensions, "m^2" for the
// area, "m^3" for the volume.
std::string_view geometry_property_unit_text(GeometryProperty property);

// A geometry reference split into its object path and property text. A text
// that starts with "geom." has an empty object path (an unqualified reference
// inside a submodel template) and the rest as property text; otherwise the text
// is split at its first ".geom." when the part before is not empty and the part
// after is not empty and holds no ".". None for any other text.
struct GeometryReference {
    std::string_view object_path;
    std::string_view property_text;
};
std::optional<GeometryReference> parse_geometry_reference(std::string_view text);

// "<object path>.geom.<property text>"
std::string geometry_component_name(std::string_view object_path, GeometryProperty property);

class GeometryComponent final : public Component {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::GeometryComponent;

    // The component of `property` of the object at `object_path`, holding
    // `value` as committed value: no pending value, every flag false, unit of
    // the property, interpolation `Hold`.
    static std::unique_ptr<GeometryComponent> create(std::string object_path, GeometryProperty property,
                                                     double value);
    // A copy is never in the middle of an evaluation: its `runtime_writes` is false.
    GeometryComponent(const GeometryComponent& other);

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;

    bool set_name(std::string) override { return false; }
    double value() const noexcept override { return committed_value; }
    const double* value_address() const noexcept override { return &committed_value; }
    // A pending write, except for area and volume (ignored): the value becomes
    // `pending_value`, and `external_pending` records whether it was written from
    // outside a model evaluation.
    void set_value(double value) noexcept override;
    std::string_view description() const noexcept override { return "Geometry property"; }
    void set_description(std::string) override {}

    const std::string& object_path() const noexcept { return object_path_; }
    GeometryProperty property() const noexcept { return property_; }
    bool is_read_only() const noexcept { return model_scene::is_read_only(property_); }

    // The value the scene holds, as last read back from it.
    double committed_value = 0.0;
    // The last value written and not yet committed.
    std::optional<double> pending_value;
    // The pending value was written from outside a model evaluation (it must
    // also reach the attached scene).
    bool external_pending = false;
    // True only while the model is being evaluated.
    bool runtime_writes = false;
    // An initial() or a compute equation of the model targets the property.
    bool has_initial_equation = false;
    bool has_compute_equation = false;

  private:
    GeometryComponent(std::string object_path, GeometryProperty property, double value, MeasurementUnit unit);

    std::string object_path_;
    GeometryProperty property_;
};

}  // namespace arborix::model
