// Light components: the light results of a scene object ("<object path>.light.
// <property>") and the light entering the scene ("light.<property>"). Both are
// read-only for equations; the model's run time stores each light result into
// `committed_value`, which stays 0 until the first result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/component/component.hpp"

namespace arborix::model {

// Light intercepted by one object, in µmol.s^-1.
enum class LightProperty : std::uint8_t { IncidentPar, AbsorbedPar, TransmittedPar, ReflectedPar };
inline constexpr std::array<LightProperty, 4> kLightProperties = {
    LightProperty::IncidentPar, LightProperty::AbsorbedPar, LightProperty::TransmittedPar,
    LightProperty::ReflectedPar};

// "incident_par", "absorbed_par", "transmitted_par", "reflected_par"
std::string_view light_property_text(LightProperty property);
// "Total incident PAR photon flux", ...
std::string_view light_property_description(LightProperty property);
// "IncidentPar", ...
std::string_view light_property_name(LightProperty property);
// Exact match of the four texts.
std::optional<LightProperty> parse_light_property(std::string_view text);
inline constexpr std::string_view kLightPropertyUnitText = "µmol.s^-1";

// Light entering the scene on a horizontal plane, in µmol.m^-2.s^-1.
enum class SceneLightProperty : std::uint8_t { IncomingPar, IncomingParDirect, IncomingParDiffuse };
inline constexpr std::array<SceneLightProperty, 3> kSceneLightProperties = {
    SceneLightProperty::IncomingPar, SceneLightProperty::IncomingParDirect,
    SceneLightProperty::IncomingParDiffuse};

// "incoming_par", "incoming_par_direct", "incoming_par_diffuse"
std::string_view scene_light_property_text(SceneLightProperty property);
std::string_view scene_light_property_description(SceneLightProperty property);
// "IncomingPar", ...
std::string_view scene_light_property_name(SceneLightProperty property);
std::optional<SceneLightProperty> parse_scene_light_property(std::string_view text);
inline constexpr std::string_view kSceneLightPropertyUnitText = "µmol.m^-2.s^-1";

// "<object path>.light.<property text>" and "light.<property text>"
std::string light_component_name(std::string_view object_path, LightProperty property);
std::string scene_light_component_name(SceneLightProperty property);

// What the two light kinds share: a committed value that equations cannot
// write, a fixed description and a fixed name.
class LightComponentBase : public Component {
  public:
    bool set_name(std::string) override { return false; }
    double value() const noexcept override { return committed_value; }
    const double* value_address() const noexcept override { return &committed_value; }
    void set_value(double) noexcept override {}
    void set_description(std::string) override {}

    // The last stored light result.
    double committed_value = 0.0;

  protected:
    LightComponentBase(std::string name, MeasurementUnit unit);
    LightComponentBase(const LightComponentBase&) = default;
    // ", committed_value: ..., unit: ..., values: ..., interpolation_method: ...,
    // model_name: ... }"
    std::string committed_and_shared_debug_text() const;
};

class LightComponent final : public LightComponentBase {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::LightComponent;
    // Named "<object path>.light.<property>", committed value 0, interpolation `Hold`.
    static std::unique_ptr<LightComponent> create(std::string object_path, LightProperty property);
    LightComponent(const LightComponent&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;
    std::string_view description() const noexcept override { return light_property_description(property_); }

    const std::string& object_path() const noexcept { return object_path_; }
    LightProperty property() const noexcept { return property_; }

  private:
    LightComponent(std::string object_path, LightProperty property, MeasurementUnit unit);

    std::string object_path_;
    LightProperty property_;
};

class SceneLightComponent final : public LightComponentBase {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::SceneLightComponent;
    // Named "light.<property>", committed value 0, interpolation `Hold`.
    static std::unique_ptr<SceneLightComponent> create(SceneLightProperty property);
    SceneLightComponent(const SceneLightComponent&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;
    std::string_view description() const noexcept override {
        return scene_light_property_description(property_);
    }

    SceneLightProperty property() const noexcept { return property_; }

  private:
    SceneLightComponent(SceneLightProperty property, MeasurementUnit unit);

    SceneLightProperty property_;
};

}  // namespace arborix::model
