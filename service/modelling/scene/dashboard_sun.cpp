/*
 * Works out the sun answer of a model time and describes the JSON form of its two records. Data
 * runs one way: calculate_dashboard_sun finds the window's model and hands it to
 * compute_dashboard_sun, which checks its inputs, asks the runs service for the radiation
 * environment and copies the solar figures into plain records. The workspace and the input
 * configurations come from the caller, so the code reads no other state.
 */
#include "service/modelling/scene/dashboard_sun.hpp"

#include <fmt/core.h>

#include <cmath>
#include <variant>

#include "core/utils/number_text.hpp"
#include "service/record/record.hpp"
#include "service/runs/preparation/light_environment.hpp"

namespace arborix::modelling::scene {

const record::Record<SunPosition>& json_format(std::type_identity<SunPosition>) {
    using record::field;
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid; initialisation of a local static is thread-safe.
    static const record::Record<SunPosition> record{
        "SunPosition",
        {
            field("trueElevationDegrees", &SunPosition::true_elevation_degrees),
            field("apparentElevationDegrees", &SunPosition::apparent_elevation_degrees),
            field("azimuthDegrees", &SunPosition::azimuth_degrees),
            field("sceneToSun", &SunPosition::scene_to_sun),
            field("aboveApparentHorizon", &SunPosition::above_apparent_horizon),
        }};
    return record;
}

const record::Record<DashboardSun>& json_format(std::type_identity<DashboardSun>) {
    using record::field;
    static const record::Record<DashboardSun> record{
        "DashboardSun",
        {
            field("modelTime", &DashboardSun::model_time),
            field("timestampUtc", &DashboardSun::timestamp_utc),
            field("driverMode", &DashboardSun::driver_mode),
            field("directNormalPar", &DashboardSun::direct_normal_par),
            field("sun", &DashboardSun::sun),
        }};
    return record;
}

std::string_view driver_mode_name(const model_scene::EnvironmentalLightDriver& driver) {
    using Driver = model_scene::EnvironmentalLightDriver;
    // A mode that is neither of the two tested alternatives is named "disabled".
    if (std::holds_alternative<Driver::DataIo>(driver.mode)) return "dataIo";
    if (std::holds_alternative<Driver::ClearSky>(driver.mode)) return "clearSky";
    return "disabled";
}

std::expected<DashboardSun, std::string> compute_dashboard_sun(
    const model::Model& model, const workspace::SimulationWorkspace& workspace,
    std::span<const workspace::InputConfig> inputs, double model_time) {
    // Refuses NaN and both infinities before the light evaluation sees the time.
    if (!std::isfinite(model_time))
        return std::unexpected(
            fmt::format(fmt::runtime(kDashboardSunTimeNotFinite), utils::format_plain(model_time)));
    if (!model.scene) return std::unexpected(std::string(kNoSceneLoaded));

    DashboardSun answer;
    answer.model_time = model_time;
    // Set before the light evaluation, so an answer without a sun still names its driver.
    answer.driver_mode = driver_mode_name(model.scene->environmental_driver);

    auto conditions = runs::radiation_environment_at_time(model, workspace, inputs, model_time);
    if (!conditions) return std::unexpected(std::move(conditions.error()));
    // The outer layer carries a failure, the inner one says whether there is any light. Without
    // light the answer keeps its defaults: no timestamp, no sun and a PAR of 0.
    if (!*conditions) return answer;

    const runs::LightConditions& light = **conditions;
    answer.timestamp_utc = light.utc_text;
    answer.direct_normal_par = light.direct_normal;
    // The horizon test uses the apparent elevation and is strict: a true elevation of -0.3 with an
    // apparent one of 0.2 gives true, while an apparent elevation of exactly 0 gives false.
    answer.sun = SunPosition{
        .true_elevation_degrees = light.solar.true_elevation,
        .apparent_elevation_degrees = light.solar.apparent_elevation,
        .azimuth_degrees = light.solar.azimuth,
        .scene_to_sun = light.solar.sun_direction,
        .above_apparent_horizon = light.solar.apparent_elevation > 0.0,
    };
    return answer;
}

std::expected<DashboardSun, std::string> calculate_dashboard_sun(
    const ModelManager& models, std::string_view window, const workspace::SimulationWorkspace& workspace,
    std::span<const workspace::InputConfig> inputs, double model_time) {
    return models.read_model(window, [&](const model::Model& model) {
        return compute_dashboard_sun(model, workspace, inputs, model_time);
    });
}

}  // namespace arborix::modelling::scene
