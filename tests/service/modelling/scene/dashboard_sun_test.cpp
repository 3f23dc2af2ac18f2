// The dashboard sun: its checks, the driver modes, and the sun's position at
// the instant and place of the NREL solar position algorithm's report.
#include "service/modelling/scene/dashboard_sun.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/model/build/model_build.hpp"
#include "scene_test_support.hpp"

namespace arborix::modelling::scene::testing {
namespace dashboard_sun_test {

using model_scene::EnvironmentalLightDriver;
using model_scene::ModelScene;

// 2003-10-17 12:30:30 local time (UTC-7), Golden, Colorado: the example of
// Reda and Andreas, "Solar position algorithm for solar radiation
// applications" (NREL/TP-560-34302), whose report gives the topocentric
// azimuth 194.340241 degrees and zenith 50.111622 degrees.
constexpr std::int64_t kReportInstant = 1066419030;  // 2003-10-17T19:30:30Z
constexpr double kLatitude = 39.742476;
constexpr double kLongitude = -105.1786;
constexpr double kAltitude = 1830.14;
constexpr double kReportAzimuth = 194.340241;
constexpr double kReportZenith = 50.111622;

workspace::SimulationWorkspace report_settings() {
    workspace::SimulationWorkspace settings;
    settings.time_settings.zero_timestamp = kReportInstant;
    settings.location_settings.latitude = kLatitude;
    settings.location_settings.longitude = kLongitude;
    settings.location_settings.altitude = kAltitude;
    return settings;
}

ModelScene scene_with(EnvironmentalLightDriver driver) {
    ModelScene scene;
    scene.environmental_driver = std::move(driver);
    return scene;
}

// A window whose model counts time in seconds from the report's instant.
struct SunWindow : Window {
    explicit SunWindow(std::optional<ModelScene> scene) {
        if (scene) EXPECT_EQ(invoke("set_model_scene", scene_arguments(*scene)), "null");
        EXPECT_TRUE(invoke("set_model_code", R"({"code":"indepvar(t, s)\nparam(k, 1)\n"})"));
        EXPECT_TRUE(simulations->set_workspace(kWindow, report_settings()));
    }
    command::CommandResult sun_at(double time) {
        return invoke("calculate_dashboard_sun", "{\"modelTime\":" + record::write_json(time) + "}");
    }
};

TEST(DashboardSun, ChecksTimeThenScene) {
    model::Model model("m");
    ASSERT_TRUE(model::parse_source(model, "indepvar(t, s)\n").empty());
    const auto settings = report_settings();
    EXPECT_EQ(compute_dashboard_sun(model, settings, {}, std::numeric_limits<double>::quiet_NaN()).error(),
              "dashboard sun model time must be finite, got NaN");
    EXPECT_EQ(compute_dashboard_sun(model, settings, {}, -std::numeric_limits<double>::infinity()).error(),
              "dashboard sun model time must be finite, got -inf");
    EXPECT_EQ(compute_dashboard_sun(model, settings, {}, 0.0).error(), "No 3D model scene is loaded");

    SunWindow without_scene(std::nullopt);
    EXPECT_EQ(without_scene.sun_at(0.0).error(), "No 3D model scene is loaded");
    EXPECT_EQ(without_scene.invoke("calculate_dashboard_sun", R"({"modelTime":0})", "nobody").error(),
              "Model not found for window 'nobody'");
    // A time that is no number is the router's refusal.
    const auto refused = without_scene.invoke("calculate_dashboard_sun", R"({"modelTime":null})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid args `modelTime` for command `calculate_dashboard_sun`"))
        << refused.error();
}

TEST(DashboardSun, DisabledDriverHasNoSun) {
    SunWindow window(scene_with(EnvironmentalLightDriver{}));
    EXPECT_EQ(
        window.sun_at(12.5),
        R"({"modelTime":12.5,"timestampUtc":null,"driverMode":"disabled","directNormalPar":0.0,"sun":null})");
}

TEST(DashboardSun, ClearSkyAtTheReportsInstantAndPlace) {
    SunWindow window(scene_with(EnvironmentalLightDriver{EnvironmentalLightDriver::ClearSky{}}));
    const auto answer = window.sun_at(0.0);
    ASSERT_TRUE(answer) << answer.error();
    const record::Json sun = record::parse_json(*answer).value();
    EXPECT_EQ(sun["modelTime"], 0.0);
    EXPECT_EQ(sun["timestampUtc"], "2003-10-17T19:30:30+00:00");
    EXPECT_EQ(sun["driverMode"], "clearSky");
    EXPECT_GT(sun["directNormalPar"].get<double>(), 0.0);

    const record::Json& position = sun["sun"];
    // ΔT comes from the polynomial here, not the report's 67 s, and pressure
    // and temperature from the altitude: a few thousandths of a degree apart.
    const double azimuth = position["azimuthDegrees"].get<double>();
    const double apparent = position["apparentElevationDegrees"].get<double>();
    EXPECT_NEAR(azimuth, kReportAzimuth, 0.05);
    EXPECT_NEAR(apparent, 90.0 - kReportZenith, 0.05);
    // Refraction lifts the sun: the true elevation lies a little lower.
    const double true_elevation = position["trueElevationDegrees"].get<double>();
    EXPECT_LT(true_elevation, apparent);
    EXPECT_GT(true_elevation, apparent - 0.1);
    EXPECT_EQ(position["aboveApparentHorizon"], true);

    // (sin A cos e, cos A cos e, sin e), A the azimuth and e the apparent elevation.
    const double a = azimuth * std::numbers::pi / 180.0;
    const double e = apparent * std::numbers::pi / 180.0;
    const record::Json& to_sun = position["sceneToSun"];
    ASSERT_EQ(to_sun.size(), 3u);
    EXPECT_NEAR(to_sun[0].get<double>(), std::sin(a) * std::cos(e), 1e-12);
    EXPECT_NEAR(to_sun[1].get<double>(), std::cos(a) * std::cos(e), 1e-12);
    EXPECT_NEAR(to_sun[2].get<double>(), std::sin(e), 1e-12);

    // The keys in the record's order.
    std::size_t position_in_text = 0;
    for (const char* key : {"\"modelTime\"", "\"timestampUtc\"", "\"driverMode\"", "\"directNormalPar\"",
                            "\"sun\"", "\"trueElevationDegrees\"", "\"apparentElevationDegrees\"",
                            "\"azimuthDegrees\"", "\"sceneToSun\"", "\"aboveApparentHorizon\""}) {
        const std::size_t at = answer->find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, position_in_text) << key;
        position_in_text = at;
    }
}

TEST(DashboardSun, AtLocalMidnightTheSunIsBelowTheHorizon) {
    SunWindow window(scene_with(EnvironmentalLightDriver{EnvironmentalLightDriver::ClearSky{}}));
    // 2003-10-18 00:00 local time (06:00 UTC), 37770 s after the report's instant.
    const record::Json sun = record::parse_json(window.sun_at(37770.0).value()).value();
    EXPECT_EQ(sun["timestampUtc"], "2003-10-18T06:00:00+00:00");
    ASSERT_TRUE(sun["sun"].is_object());
    EXPECT_LT(sun["sun"]["apparentElevationDegrees"].get<double>(), -30.0);
    EXPECT_EQ(sun["sun"]["aboveApparentHorizon"], false);
    EXPECT_EQ(sun["directNormalPar"], 0.0);
}

TEST(DashboardSun, LightEvaluationErrorsAreAnswered) {
    SunWindow window(scene_with(EnvironmentalLightDriver{EnvironmentalLightDriver::ClearSky{}}));
    // Without zero timestamp the clock cannot be set.
    auto settings = report_settings();
    settings.time_settings.zero_timestamp.reset();
    ASSERT_TRUE(window.simulations->set_workspace(kWindow, settings));
    const auto failed = window.sun_at(0.0);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace arborix::modelling::scene::testing
