// Where the sun stands at a model time, for the dashboard's scene views: the
// light driver of the model's working scene, the UTC instant, the first band's
// direct-normal PAR and the sun's position seen from the simulation's site.
//
// Ownership: the records are plain values. Threads: compute_dashboard_sun
// reads the model only (the caller keeps it from changing);
// calculate_dashboard_sun runs it under the window's model lock. Cost: one
// light environment resolution and one solar position; nothing is cached.
// Failure: error texts: the model-time text, "No 3D model scene is loaded",
// the texts of the light evaluation (a missing zero timestamp or location in
// the simulation settings, a forcing that cannot be bound), "Model not found
// for window '{}'" and the lock text of the model manager.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/model/model.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/record/record_fwd.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::modelling::scene {

// The model time given to the dashboard sun (the time as plain text).
inline constexpr std::string_view kDashboardSunTimeNotFinite =
    "dashboard sun model time must be finite, got {}";
// A model, or a window, without a 3D scene.
inline constexpr std::string_view kNoSceneLoaded = "No 3D model scene is loaded";

struct SunPosition {
    double true_elevation_degrees = 0.0;
    double apparent_elevation_degrees = 0.0;
    // Degrees eastward from north, 0 <= azimuth < 360.
    double azimuth_degrees = 0.0;
    // Unit vector from the scene towards the sun (east, north, up).
    std::array<double, 3> scene_to_sun{};
    // The apparent elevation is greater than 0.
    bool above_apparent_horizon = false;

    bool operator==(const SunPosition&) const = default;
};
// Keys "trueElevationDegrees", "apparentElevationDegrees", "azimuthDegrees",
// "sceneToSun", "aboveApparentHorizon".
const record::Record<SunPosition>& json_format(std::type_identity<SunPosition>);

struct DashboardSun {
    double model_time = 0.0;
    // The instant as RFC 3339 text; none when no light driver is active.
    std::optional<std::string> timestamp_utc;
    // "disabled", "dataIo" or "clearSky".
    std::string driver_mode;
    // The first band's direct-normal PAR; 0 when no light driver is active.
    double direct_normal_par = 0.0;
    // None when no light driver is active.
    std::optional<SunPosition> sun;

    bool operator==(const DashboardSun&) const = default;
};
// Keys "modelTime", "timestampUtc", "driverMode", "directNormalPar", "sun";
// none and non-finite numbers as null.
const record::Record<DashboardSun>& json_format(std::type_identity<DashboardSun>);

// The name of the scene's light driver mode.
std::string_view driver_mode_name(const model_scene::EnvironmentalLightDriver& driver);

// The sun of the model's working scene at `model_time`, checked in this
// order: a finite time, a working scene, then the light conditions of
// the light environment (their error text unchanged).
std::expected<DashboardSun, std::string> compute_dashboard_sun(
    const model::Model& model, const workspace::SimulationWorkspace& workspace,
    std::span<const workspace::InputConfig> inputs, double model_time);

// compute_dashboard_sun on the window's model, under the manager's model lock.
std::expected<DashboardSun, std::string> calculate_dashboard_sun(
    const ModelManager& models, std::string_view window, const workspace::SimulationWorkspace& workspace,
    std::span<const workspace::InputConfig> inputs, double model_time);

}  // namespace arborix::modelling::scene
