/*
 * Checks how direct and diffuse light become a list of directional sources, from the 46-sector sky
 * table to the set of enabled lights. Radiation values and a scene-to-sun vector go into
 * distribute_sky_radiation; light_sources_from_sky narrows its result to float and names the
 * sources, and collect_enabled_sources picks those that carry light. Directions flip on the way:
 * the sector table and the sun position point up from the scene, while the sources point along the
 * travelling light. The helpers environment and sun build inputs without validating them, so tests
 * can pass faulty ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/light/light_sources.hpp"
#include "core/light/sky_distribution.hpp"

namespace arborix::light {
namespace sky_sources_test {

// Azimuth 0 lies along +y and 90 along +x, so x takes the sine of the azimuth and y the cosine.
// Swapping the two would still give unit vectors, so the length check alone could not catch it.
TEST(Turtle46, StoredDirectionsAreTheRoundedUnitVectorsOfTheSectors) {
    const auto sectors = turtle46_sectors();
    ASSERT_EQ(sectors.size(), 46u);
    double weights = 0.0;
    for (const auto& s : sectors) {
        const double e = s.elevation * M_PI / 180.0;
        const double a = s.azimuth * M_PI / 180.0;
        EXPECT_NEAR(s.direction[0], std::cos(e) * std::sin(a), 1e-15) << s.elevation << "/" << s.azimuth;
        EXPECT_NEAR(s.direction[1], std::cos(e) * std::cos(a), 1e-15) << s.elevation << "/" << s.azimuth;
        EXPECT_NEAR(s.direction[2], std::sin(e), 1e-15) << s.elevation << "/" << s.azimuth;
        EXPECT_NEAR(std::hypot(s.direction[0], s.direction[1], s.direction[2]), 1.0, 2e-15);
        weights += s.weight;
    }
    // The weights add up to 1.0007 rather than 1, so sharing out light by weight needs a division
    // by this sum to keep the total.
    EXPECT_NEAR(weights, 1.0007, 1e-15);
    EXPECT_EQ(sectors[0].direction[2], 0.160398029091792);
    EXPECT_EQ(sectors[45].direction, (std::array<double, 3>{0.0, 0.0, 1.0}));
    // Rings of rising elevation; ring sizes 10, 5, 5, 10, 5, 5, 5, 1.
    const std::vector<std::size_t> ring_starts = {0, 10, 15, 20, 30, 35, 40, 45};
    for (std::size_t r = 1; r < ring_starts.size(); ++r)
        EXPECT_LT(sectors[ring_starts[r - 1]].elevation, sectors[ring_starts[r]].elevation);
}

TEST(IsotropicSky, SectorsDeliverTheDiffuseLightToAHorizontalSurface) {
    for (const double d : {100.0, 1.0, 1234.5}) {
        const auto sources = isotropic_sky_sectors(std::vector<double>{d});
        ASSERT_TRUE(sources.has_value());
        ASSERT_EQ(sources->size(), 46u);
        double horizontal = 0.0;
        for (std::size_t i = 0; i < sources->size(); ++i) {
            const auto& s = (*sources)[i];
            EXPECT_TRUE(s.diffuse);
            EXPECT_EQ(s.sector, std::optional<std::uint8_t>(static_cast<std::uint8_t>(i)));
            ASSERT_EQ(s.band_values.size(), 1u);
            EXPECT_NEAR(std::hypot(s.direction[0], s.direction[1], s.direction[2]), 1.0, 2e-15);
            EXPECT_LT(s.direction[2], 0.0);  // travelling down into the scene
            // A band value is measured across the beam. Its share on a horizontal surface is the
            // value times the cosine from the vertical, which is the negated z, and these shares
            // must add back up to d.
            horizontal += s.band_values[0] * -s.direction[2];
        }
        EXPECT_NEAR(horizontal, d, 1e-12 * d);
    }
    const auto zenith = (*isotropic_sky_sectors(std::vector<double>{100.0}))[45];
    // The zenith weight 0.0377 is divided by the sector's vertical component, here 1.0, and by the
    // weight sum, so 100 gives about 3.767.
    EXPECT_DOUBLE_EQ(zenith.band_values[0], 100.0 * (0.0377 / 1.0) / 1.0007);
    // -0.0 and 0.0 compare equal, so the signs of the zeros are not tested.
    EXPECT_EQ(zenith.direction, (std::array<double, 3>{-0.0, -0.0, -1.0}));
}

// Each vector holds one value per band. Valid input has exactly one band; the error tests pass
// none or two. The 600 and the warning are markers that later tests look for unchanged in the
// results.
RadiationEnvironment environment(std::vector<double> direct, std::vector<double> diffuse) {
    RadiationEnvironment e;
    e.provenance = GlobalForcingProvenance{model_scene::RadiationQuantity::GlobalPpfd, 600.0, {}, {}};
    e.direct_normal_par = std::move(direct);
    e.diffuse_horizontal_par = std::move(diffuse);
    e.warnings = {{1.3, 1.0}};
    return e;
}

SolarPosition sun(std::array<double, 3> direction) {
    SolarPosition p;
    p.sun_direction = direction;
    return p;
}

// 0.36 + 0.64 = 1, so this vector passes the normalization check.
const SolarPosition morning_sun = sun({0.6, 0.0, 0.8});

TEST(DistributeSkyRadiation, SunFirstThenTheSectors) {
    // No light at all is a success with an empty list, not an error.
    const auto night = distribute_sky_radiation(environment({0.0}, {0.0}), morning_sun);
    ASSERT_TRUE(night.has_value());
    EXPECT_TRUE(night->sources.empty());

    const auto overcast = distribute_sky_radiation(environment({0.0}, {100.0}), morning_sun);
    ASSERT_EQ(overcast->sources.size(), 46u);
    EXPECT_TRUE(overcast->sources[0].diffuse);

    const auto sunny = distribute_sky_radiation(environment({500.0}, {100.0}), morning_sun);
    ASSERT_TRUE(sunny.has_value());
    ASSERT_EQ(sunny->sources.size(), 47u);
    const auto& sun_source = sunny->sources[0];
    EXPECT_FALSE(sun_source.diffuse);
    EXPECT_FALSE(sun_source.sector.has_value());
    EXPECT_EQ(sun_source.band_values, std::vector<double>{500.0});
    EXPECT_EQ(sun_source.direction, (std::array<double, 3>{-0.6, -0.0, -0.8}));
    // The sector number stays 0 although the sun has pushed this source to position 1.
    EXPECT_EQ(sunny->sources[1].sector, std::optional<std::uint8_t>(0));
    EXPECT_EQ(sunny->warnings, (std::vector<RadiationWarning>{{1.3, 1.0}}));
    EXPECT_EQ(provenance_kind_name(sunny->provenance), "globalForcing");

    // -0.0 is a valid value and adds no sun.
    EXPECT_EQ(distribute_sky_radiation(environment({-0.0}, {100.0}), morning_sun)->sources.size(), 46u);
}

TEST(DistributeSkyRadiation, ChecksInOrder) {
    // Reads the error unconditionally, so it may only be given input that is refused.
    const auto message = [](RadiationEnvironment e, SolarPosition s) {
        return distribute_sky_radiation(e, s).error();
    };
    EXPECT_EQ(message(environment({1.0}, {1.0}), sun({NAN, 0.0, 1.0})),
              "scene-to-sun direction must contain only finite values");
    // The length tolerance lies between the next two cases: an excess of 2e-9 is refused, one of
    // 5e-10 accepted.
    EXPECT_EQ(message(environment({1.0}, {1.0}), sun({0.0, 0.0, 1.0 + 2e-9})),
              "scene-to-sun direction must be normalized, got length 1.000000002");
    EXPECT_TRUE(
        distribute_sky_radiation(environment({1.0}, {1.0}), sun({0.0, 0.0, 1.0 + 5e-10})).has_value());
    // Both vectors have two bands here, and the direct one is reported, which fixes the order of
    // the two checks.
    EXPECT_EQ(message(environment({1.0, 2.0}, {1.0, 2.0}), morning_sun),
              "direct-normal radiation has 2 bands but schema Par400700PhotonV1 requires 1");
    EXPECT_EQ(message(environment({1.0}, {1.0, 2.0}), morning_sun),
              "diffuse-horizontal radiation has 2 bands but schema Par400700PhotonV1 requires 1");
    EXPECT_EQ(message(environment({}, {1.0}), morning_sun),
              "direct-normal radiation has 0 bands but schema Par400700PhotonV1 requires 1");
    EXPECT_EQ(message(environment({-1.0}, {1.0}), morning_sun),
              "direct-normal radiation values must be finite and non-negative, got -1");
    EXPECT_EQ(message(environment({1.0}, {NAN}), morning_sun),
              "diffuse-horizontal radiation values must be finite and non-negative, got NaN");
    // Called directly, the sector function makes the same band check with the same text.
    EXPECT_EQ(isotropic_sky_sectors(std::vector<double>{1.0, 2.0}).error(),
              "diffuse-horizontal radiation has 2 bands but schema Par400700PhotonV1 requires 1");
}

// Names count list positions, not sectors: the zenith is "sector 45" under an overcast sky but
// "sector 46" once the sun takes position 0.
TEST(LightSourcesFromSky, NamesFollowThePositionInTheList) {
    const auto overcast =
        light_sources_from_sky(*distribute_sky_radiation(environment({0.0}, {100.0}), morning_sun));
    ASSERT_TRUE(overcast.has_value());
    ASSERT_EQ(overcast->sources.size(), 46u);
    EXPECT_EQ(overcast->sources.front().name, "Diffuse sky sector 0");
    EXPECT_EQ(overcast->sources.back().name, "Diffuse sky sector 45");

    const auto sunny =
        light_sources_from_sky(*distribute_sky_radiation(environment({500.0}, {100.0}), morning_sun));
    ASSERT_TRUE(sunny.has_value());
    ASSERT_EQ(sunny->sources.size(), 47u);
    const auto& sun_light = sunny->sources[0];
    EXPECT_EQ(sun_light.name, "Direct sun");
    EXPECT_EQ(sun_light.component, 0);
    EXPECT_EQ(sun_light.intensity, 500.0f);
    EXPECT_EQ(sun_light.direction, (std::array<float, 3>{-0.6f, -0.0f, -0.8f}));
    EXPECT_EQ(sunny->sources[1].name, "Diffuse sky sector 1");
    EXPECT_EQ(sunny->sources[46].name, "Diffuse sky sector 46");
    for (const auto& s : sunny->sources) {
        EXPECT_TRUE(s.enabled);
        EXPECT_FALSE(s.point);
        EXPECT_EQ(s.position, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
        if (s.name != "Direct sun") {
            EXPECT_EQ(s.component, 1);
        }
    }
    // The zenith again, now last of 47. The division is done in double and narrowed once at the
    // end.
    EXPECT_EQ(sunny->sources[46].intensity, static_cast<float>(100.0 * 0.0377 / 1.0007));
    EXPECT_TRUE(sunny->event_kinds.empty());
    EXPECT_EQ(sunny->warnings, (std::vector<RadiationWarning>{{1.3, 1.0}}));
    ASSERT_TRUE(sunny->provenance.has_value());
    // std::get throws if the variant holds another kind, so this also checks that the global
    // forcing survived the conversion.
    EXPECT_EQ(std::get<GlobalForcingProvenance>(*sunny->provenance).input_value, 600.0);
}

TEST(LightSourcesFromSky, IntensityAndDirectionMustFitSinglePrecision) {
    SkyRadiation sky;
    sky.provenance = ClearSkyProvenance{};
    // 1e39 is finite as a double but exceeds the largest float, about 3.4e38. The fields are band
    // values, sector, direction and the diffuse flag.
    sky.sources = {{{1e39}, std::nullopt, {0.0, 0.0, -1.0}, false}};
    EXPECT_TRUE(light_sources_from_sky(sky).error().starts_with(
        "directional PAR source intensity must fit a finite non-negative f32, got "));
    sky.sources = {{{-1.0}, std::nullopt, {0.0, 0.0, -1.0}, false}};
    EXPECT_EQ(light_sources_from_sky(sky).error(),
              "directional PAR source intensity must fit a finite non-negative f32, got -1");
    // The intensity fits this time, so the y component is what fails.
    sky.sources = {{{5.0}, std::nullopt, {0.0, 1e39, -1.0}, false}};
    EXPECT_EQ(light_sources_from_sky(sky).error(), "directional source contains an invalid direction");
    // A source of intensity -0.0 is converted and kept; leaving out lights without intensity is
    // the work of collect_enabled_sources.
    sky.sources = {{{5.0}, std::nullopt, {0.0, 0.0, -1.0}, false}, {{-0.0}, 0, {0.0, 0.0, -1.0}, true}};
    const auto set = light_sources_from_sky(sky);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->sources.size(), 2u);
}

TEST(CollectEnabledSources, KeepsEnabledSourcesWithLight) {
    LightSourceSet set;
    const auto source = [](std::string name, float intensity, bool enabled) {
        LightSource s;
        s.name = std::move(name);
        s.intensity = intensity;
        s.enabled = enabled;
        return s;
    };
    // b and f carry zero, c is switched off and d is NaN, which leaves a and e in their original
    // order.
    set.sources = {source("a", 1.0f, true), source("b", 0.0f, true), source("c", 2.0f, false),
                   source("d", NAN, true),  source("e", 3.0f, true), source("f", -0.0f, true)};
    std::vector<std::string> names;
    for (const auto& s : collect_enabled_sources(set)) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "e"}));
}

}  // namespace
}  // namespace arborix::light
