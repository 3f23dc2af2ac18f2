/*
 * Checks the step from one global radiation value and a sun position to the PAR that an
 * environment holds as a direct-normal and a diffuse-horizontal part. A measured value is
 * converted between irradiance and PPFD, split by a clearness index and a diffuse fraction, and
 * returned with a provenance record of the intermediate numbers, which the tests read back. The
 * clear-sky tests start one step earlier: they model the irradiance from the apparent zenith, then
 * expect the same split with the true zenith. Expected values are either hand-worked numbers or
 * the balance that beam times cosine plus diffuse gives back the global value. The tests share
 * constants and small helpers but no changing state, so their order does not matter.
 */
#include "core/light/radiation_environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/utils/civil_date.hpp"

namespace arborix::light {
namespace radiation_environment_test {

using model_scene::RadiationQuantity;
constexpr auto irradiance = RadiationQuantity::GlobalHorizontalIrradiance;
constexpr auto ppfd = RadiationQuantity::GlobalPpfd;

double cosd(double degrees) { return std::cos(degrees * M_PI / 180.0); }

// The result refers into the environment passed in, so that environment must outlive it; the tests
// therefore keep it in a named variable. std::get throws if the provenance holds the clear-sky
// alternative instead.
const GlobalForcingProvenance& forcing_provenance(const RadiationEnvironment& e) {
    return std::get<GlobalForcingProvenance>(e.provenance);
}

TEST(RadiationEnvironment, IrradianceAtThirtyDegreesOnMidsummerDay) {
    const auto env = radiation_environment_from_forcing(500.0, irradiance, {30.0, 172, true});
    ASSERT_TRUE(env.has_value()) << env.error();
    const auto& p = forcing_provenance(*env);
    const auto& d = p.decomposition;
    // The index is 500 / (1321.62 * cos 30°) = 0.43685, which lies in the polynomial range and
    // gives a diffuse fraction of 0.78062. No limit applies here, so the clamped index and the
    // effective fraction must equal their raw counterparts exactly.
    EXPECT_NEAR(d.extraterrestrial_normal_irradiance, 1321.62, 0.005);
    EXPECT_NEAR(d.raw_clearness_index, 0.43685, 5e-6);
    EXPECT_EQ(d.clamped_clearness_index, d.raw_clearness_index);
    EXPECT_NEAR(d.polynomial_diffuse_fraction, 0.78062, 5e-6);
    EXPECT_EQ(d.effective_diffuse_fraction, d.polynomial_diffuse_fraction);
    EXPECT_EQ(d.min_cos_zenith, 0.065);
    EXPECT_EQ(d.max_zenith_degrees, 87.0);
    EXPECT_EQ(d.day_of_year, 172);
    EXPECT_TRUE(d.sun_above_horizon);
    ASSERT_EQ(env->diffuse_horizontal_par.size(), 1u);
    ASSERT_EQ(env->direct_normal_par.size(), 1u);
    // Diffuse is 500 * 0.78062 * 2.04 = 796.24. The beam is the remaining 109.69 divided by cos
    // 30° and then multiplied by 2.04, or 258.38, because it is measured normal to the rays and
    // not on the horizontal.
    EXPECT_NEAR(env->diffuse_horizontal_par[0], 796.24, 0.005);
    EXPECT_NEAR(env->direct_normal_par[0], 258.38, 0.005);
    EXPECT_TRUE(env->warnings.empty());
    EXPECT_EQ(p.input_quantity, irradiance);
    EXPECT_EQ(p.input_value, 500.0);
    EXPECT_EQ(p.conversion.role, ConversionRole::EstimatedPpfd);
    EXPECT_EQ(p.conversion.coefficient_umol_per_joule, 2.04);
    // An irradiance input is itself what the decomposition needs, so no inferred value is
    // recorded; only a PPFD input fills this field.
    EXPECT_FALSE(p.conversion.inferred_ghi.has_value());
    EXPECT_EQ(provenance_kind_name(env->provenance), "globalForcing");

    // The bare decomposition stays in the unit of its input: 390.31 and 126.66 are the two values
    // above before the factor 2.04.
    const auto split = decompose_global_horizontal(500.0, {30.0, 172, true});
    EXPECT_NEAR(split->diffuse_horizontal, 390.31, 0.005);
    EXPECT_NEAR(split->direct_normal, 126.66, 0.005);
}

// The diffuse fraction of Erbs, Klein and Duffie (1982): 1 - 0.09 kt up to
// 0.22; 0.9511 - 0.1604 kt + 4.388 kt² - 16.638 kt³ + 12.336 kt⁴ up to 0.8;
// 0.165 above. With the sun in the zenith on 1 January, kt = ghi / E.
TEST(RadiationEnvironment, ErbsDiffuseFraction) {
    const double e = *spencer_extraterrestrial_irradiance(1);
    struct Case {
        double kt;
        double fraction;
    };
    // The cases cover all three pieces of the curve. At 0.1 the linear piece gives 1 - 0.009 =
    // 0.991; at 0.5 the polynomial gives 0.9511 - 0.0802 + 1.097 - 2.07975 + 0.771 = 0.65915. The
    // values 0.79 and 0.9 lie on either side of the switch to the constant.
    for (const auto& c :
         {Case{0.0, 1.0}, Case{0.1, 0.991}, Case{0.2, 0.982}, Case{0.3, 0.9485956}, Case{0.5, 0.65915},
          Case{0.7, 0.2439796}, Case{0.79, 0.16463391}, Case{0.9, 0.165}, Case{1.0, 0.165}}) {
        const auto split = decompose_global_horizontal(c.kt * e, {0.0, 1, true});
        ASSERT_TRUE(split.has_value());
        EXPECT_NEAR(split->decomposition.raw_clearness_index, c.kt, 1e-15);
        EXPECT_NEAR(split->decomposition.polynomial_diffuse_fraction, c.fraction, 1e-6) << c.kt;
    }
}

// What reaches a horizontal surface, beam times cos z plus diffuse, is all of
// the global value, whatever the fraction, as long as the beam is kept (z <= 87).
TEST(RadiationEnvironment, BeamAndDiffuseAddUpToTheGlobalValue) {
    for (const double zenith : {0.0, 20.0, 45.0, 70.0, 85.0, 86.5, 87.0}) {
        // With the sun at 85 degrees or lower in the sky, 1600 gives a raw index far above 1, so
        // the sum is also checked where the index is clamped. Clamping may change the shares but
        // must not lose radiation.
        for (const double value : {0.0, 50.0, 400.0, 1000.0, 1600.0}) {
            for (const auto quantity : {irradiance, ppfd}) {
                const auto env = radiation_environment_from_forcing(value, quantity, {zenith, 200, true});
                ASSERT_TRUE(env.has_value());
                const double horizontal =
                    env->direct_normal_par[0] * cosd(zenith) + env->diffuse_horizontal_par[0];
                // Output is always photon flux: irradiance is multiplied by 2.04, while a PPFD
                // value must come through with its total unchanged.
                const double expected = quantity == irradiance ? value * 2.04 : value;
                // The tolerance grows with the expected value, since rounding error does too; the
                // floor of 1 keeps it usable when the expected value is 0.
                EXPECT_NEAR(horizontal, expected, 1e-12 * std::max(1.0, expected)) << zenith << " " << value;
            }
        }
    }
}

TEST(RadiationEnvironment, NightGivesNothingAndNoWarning) {
    // The value 300 shows that radiation reported while the sun is down is dropped, not turned
    // into diffuse light. This is a normal result and not an error, so the caller gets zeros and
    // no warning.
    for (const double value : {0.0, 300.0}) {
        const auto env = radiation_environment_from_forcing(value, irradiance, {120.0, 10, false});
        ASSERT_TRUE(env.has_value());
        const auto& d = forcing_provenance(*env).decomposition;
        EXPECT_EQ(env->direct_normal_par, std::vector<double>{0.0});
        EXPECT_EQ(env->diffuse_horizontal_par, std::vector<double>{0.0});
        EXPECT_TRUE(env->warnings.empty());
        EXPECT_EQ(d.raw_clearness_index, 0.0);
        EXPECT_EQ(d.clamped_clearness_index, 0.0);
        EXPECT_EQ(d.effective_diffuse_fraction, 0.0);
        EXPECT_FALSE(d.sun_above_horizon);
    }
}

TEST(RadiationEnvironment, LowSunIsAllDiffuse) {
    const auto env = radiation_environment_from_forcing(40.0, irradiance, {88.0, 80, true});
    ASSERT_TRUE(env.has_value());
    const auto& d = forcing_provenance(*env).decomposition;
    // Above 87 degrees the beam is left out and the whole value becomes diffuse, 40 * 2.04.
    // Dividing by the small cosine of such a low sun would otherwise make a very large beam out of
    // a small input.
    EXPECT_EQ(env->diffuse_horizontal_par[0], 40.0 * 2.04);
    EXPECT_EQ(env->direct_normal_par[0], 0.0);
    EXPECT_EQ(d.effective_diffuse_fraction, 1.0);
    // The index uses the cosine floor 0.065 (the sun is below 86.3 degrees of zenith).
    EXPECT_NEAR(d.raw_clearness_index, 40.0 / (0.065 * d.extraterrestrial_normal_irradiance), 1e-15);
    // The index is about 0.45 here, so the polynomial piece applies. Its fraction is still
    // recorded although the effective fraction of 1 replaces it, which lets a reader of the
    // provenance see that the cutoff acted.
    EXPECT_NEAR(d.polynomial_diffuse_fraction,
                0.9511 - 0.1604 * d.raw_clearness_index + 4.388 * std::pow(d.raw_clearness_index, 2) -
                    16.638 * std::pow(d.raw_clearness_index, 3) + 12.336 * std::pow(d.raw_clearness_index, 4),
                1e-12);

    const auto ppfd_env = radiation_environment_from_forcing(80.0, ppfd, {88.0, 80, true});
    EXPECT_EQ(ppfd_env->diffuse_horizontal_par[0], 80.0);
    EXPECT_EQ(ppfd_env->direct_normal_par[0], 0.0);
}

// The cutoff is inclusive: 87 still has a beam, 88 has none. Two different cosines are at work
// here. The index divides by the floor 0.065, but the beam divides by the true cos 87°, about
// 0.052; using the floor for the beam as well would break the horizontal balance.
TEST(RadiationEnvironment, ZenithOfExactlyEightySevenKeepsTheBeam) {
    const auto split = decompose_global_horizontal(60.0, {87.0, 80, true});
    ASSERT_TRUE(split.has_value());
    const auto& d = split->decomposition;
    EXPECT_NEAR(d.raw_clearness_index, 60.0 / (0.065 * d.extraterrestrial_normal_irradiance), 1e-15);
    EXPECT_EQ(d.effective_diffuse_fraction, d.polynomial_diffuse_fraction);
    EXPECT_NEAR(split->direct_normal, (60.0 - 60.0 * d.polynomial_diffuse_fraction) / cosd(87.0), 1e-12);
}

TEST(RadiationEnvironment, BrightCloudEdgeIsClampedWithAWarning) {
    const double e = *spencer_extraterrestrial_irradiance(150);
    // The input is built backwards from the wanted index: 1.3 * cos 20° * E divided by cos 20° * E
    // gives 1.3. That is limited to 1, where the fraction is the constant 0.165, and the warning
    // carries the index before and after.
    const auto env = radiation_environment_from_forcing(1.3 * cosd(20.0) * e, irradiance, {20.0, 150, true});
    ASSERT_TRUE(env.has_value());
    ASSERT_EQ(env->warnings.size(), 1u);
    EXPECT_NEAR(env->warnings[0].raw, 1.3, 1e-14);
    EXPECT_EQ(env->warnings[0].clamped, 1.0);
    EXPECT_EQ(forcing_provenance(*env).decomposition.polynomial_diffuse_fraction, 0.165);
    EXPECT_EQ(radiation_warning_kind, "clearnessIndexClamped");
}

TEST(RadiationEnvironment, PpfdInputInfersTheIrradiance) {
    const auto env = radiation_environment_from_forcing(1000.0, ppfd, {40.0, 100, true});
    ASSERT_TRUE(env.has_value());
    const auto& p = forcing_provenance(*env);
    EXPECT_EQ(p.conversion.role, ConversionRole::InferredGhiForDecomposition);
    ASSERT_TRUE(p.conversion.inferred_ghi.has_value());
    // 1000 / 2.04 = 490.196. This irradiance serves only to find the clearness index and thus the
    // diffuse fraction.
    EXPECT_NEAR(*p.conversion.inferred_ghi, 490.196078, 1e-6);
    EXPECT_EQ(p.input_quantity, ppfd);
    EXPECT_EQ(p.input_value, 1000.0);
    const double fraction = p.decomposition.polynomial_diffuse_fraction;
    // The fraction is applied to the PPFD that was given, not to the inferred irradiance converted
    // back, so the comparison can be exact.
    EXPECT_EQ(env->diffuse_horizontal_par[0], 1000.0 * fraction);
    EXPECT_EQ(conversion_role_name(p.conversion.role), "inferredGhiForDecomposition");
    EXPECT_EQ(conversion_role_name(ConversionRole::EstimatedPpfd), "estimatedPpfd");
}

TEST(RadiationEnvironment, InputChecks) {
    // Negative zero compares equal to zero and is accepted, while even the smallest step below
    // zero used here, -1e-300, is refused without a tolerance.
    EXPECT_TRUE(radiation_environment_from_forcing(-0.0, irradiance, {30.0, 1, true}).has_value());
    EXPECT_FALSE(radiation_environment_from_forcing(-1e-300, irradiance, {30.0, 1, true}).has_value());
    EXPECT_EQ(radiation_environment_from_forcing(-1.0, ppfd, {30.0, 1, true}).error(),
              "global radiation forcing must be finite and non-negative, got -1");
    EXPECT_EQ(radiation_environment_from_forcing(INFINITY, ppfd, {30.0, 1, true}).error(),
              "global radiation forcing must be finite and non-negative, got inf");
    // The decomposition has its own check with its own wording, so an error shows which of the two
    // entry points refused the value. Both print the offending number, with NaN written in that
    // form.
    EXPECT_EQ(decompose_global_horizontal(NAN, {30.0, 1, true}).error(),
              "global horizontal irradiance must be finite and non-negative, got NaN");
    EXPECT_EQ(decompose_global_horizontal(10.0, {30.0, 0, true}).error(),
              "radiation day of year must be in 1..=366, got 0");
    EXPECT_EQ(decompose_global_horizontal(10.0, {30.0, 367, true}).error(),
              "radiation day of year must be in 1..=366, got 367");
    EXPECT_EQ(decompose_global_horizontal(10.0, {180.5, 1, true}).error(),
              "radiation true solar zenith must be finite and in 0..=180 degrees, got 180.5");
    EXPECT_EQ(decompose_global_horizontal(10.0, {-0.5, 1, true}).error(),
              "radiation true solar zenith must be finite and in 0..=180 degrees, got -0.5");
    EXPECT_EQ(spencer_extraterrestrial_irradiance(0).error(),
              "Spencer day of year must be in 1..=366, got 0");
    // Day 366 is valid for leap years, and the tests above show that 0 and 367 are the first days
    // refused on either side.
    EXPECT_TRUE(spencer_extraterrestrial_irradiance(366).has_value());
}

// Spencer's series is the squared ratio of the mean to the actual Earth-Sun
// distance times the solar constant; the distance of the solar position
// algorithm gives the same ratio within Spencer's fitting error.
TEST(RadiationEnvironment, SpencerFollowsTheEarthSunDistance) {
    // Steps of 7 from day 1 end exactly on day 365, so both ends of the year are covered. 2021 is
    // not a leap year, which keeps the day number and the calendar date in step.
    for (unsigned day = 1; day <= 365; day += 7) {
        const auto date = utils::civil_from_days(utils::days_from_civil(2021, 1, 1) + day - 1);
        const auto spa = solar_position_spa_with({date, 43200, 0}, {0.0, 0.0, 0.0}, {69.0, 1013.25, 15.0});
        ASSERT_TRUE(spa.has_value());
        // Only the distance is read from the solar position. Radiation falls with its square, so a
        // distance of 0.983 gives a ratio of about 1.035.
        const double ratio = 1.0 / (spa->earth_radius * spa->earth_radius);
        EXPECT_NEAR(*spencer_extraterrestrial_irradiance(static_cast<int>(day)) / 1366.1, ratio, 1.5e-3)
            << day;
    }
}

// Builds a position without running the solar algorithm, so that the apparent and true zenith can
// be set apart and a test can tell which one is used. Each elevation is kept as 90 minus its
// zenith; fields not set here keep their defaults.
SolarPosition sun_at(double apparent_zenith, double true_zenith, std::uint16_t day_of_year) {
    SolarPosition p;
    p.apparent_zenith = apparent_zenith;
    p.apparent_elevation = 90.0 - apparent_zenith;
    p.true_zenith = true_zenith;
    p.true_elevation = 90.0 - true_zenith;
    p.day_of_year = day_of_year;
    return p;
}

const UtcDateTime june_first{{2021, 6, 1}, 43200, 0};  // day 152

TEST(ClearSky, HaurwitzIrradianceAtThirtyDegrees) {
    const auto env = haurwitz_clear_sky_environment(june_first, sun_at(30.0, 30.01, 152));
    ASSERT_TRUE(env.has_value()) << env.error();
    const auto& p = std::get<ClearSkyProvenance>(env->provenance);
    // The model gives 1098 * cos z * exp(-0.059 / cos z): with z = 30 degrees that is 950.9 *
    // 0.9341 = 888.27. It takes the apparent zenith, not the true one.
    EXPECT_NEAR(p.modelled_ghi, 888.27, 0.005);
    EXPECT_EQ(p.apparent_zenith_degrees, 30.0);
    EXPECT_NEAR(p.apparent_zenith_cosine, std::sqrt(3.0) / 2.0, 1e-15);
    EXPECT_EQ(p.ghi_coefficient, 1098.0);
    EXPECT_EQ(p.attenuation_coefficient, 0.059);
    EXPECT_EQ(p.conversion_coefficient_umol_per_joule, 2.04);
    EXPECT_EQ(p.decomposition.true_zenith_degrees, 30.01);
    EXPECT_EQ(provenance_kind_name(env->provenance), "clearSky");
    // The balance has to use the true zenith, 30.01, because that is the angle the decomposition
    // divides the beam by.
    const double horizontal = env->direct_normal_par[0] * cosd(30.01) + env->diffuse_horizontal_par[0];
    EXPECT_NEAR(horizontal, 2.04 * p.modelled_ghi, 1e-9);
}

TEST(ClearSky, SunBelowTheHorizonAndMismatchedDays) {
    const auto env = haurwitz_clear_sky_environment(june_first, sun_at(95.0, 95.0, 152));
    ASSERT_TRUE(env.has_value());
    const auto& p = std::get<ClearSkyProvenance>(env->provenance);
    EXPECT_EQ(p.modelled_ghi, 0.0);
    // The recorded cosine is the real one, about -0.087, and is not raised to zero even though the
    // modelled irradiance is.
    EXPECT_NEAR(p.apparent_zenith_cosine, cosd(95.0), 1e-15);
    EXPECT_EQ(env->direct_normal_par[0], 0.0);
    EXPECT_EQ(env->diffuse_horizontal_par[0], 0.0);
    // Exactly 90 degrees is worth its own check: in double arithmetic its cosine is a tiny
    // positive number, not zero.
    EXPECT_EQ(haurwitz_clear_sky_environment(june_first, sun_at(90.0, 90.0, 152))->direct_normal_par[0], 0.0);

    // The position carries only a day number, which must be that of the timestamp. Day 153 against
    // 1 June, day 152, is refused, so a sun computed for another day cannot be paired with this
    // time.
    EXPECT_EQ(haurwitz_clear_sky_environment(june_first, sun_at(30.0, 30.0, 153)).error(),
              "clear-sky timestamp and solar-position day of year do not match");
    EXPECT_EQ(haurwitz_clear_sky_environment(june_first, sun_at(NAN, 30.0, 152)).error(),
              "Haurwitz apparent zenith must be finite and in 0..=180 degrees, got NaN");
}

// With a real sun: every clear-sky environment of a day closes its balance.
TEST(ClearSky, ThroughADayAtGolden) {
    const SolarSite golden{39.742476, -105.1786, 1830.14};
    // Half-hour steps give 48 instants of one UTC day, with the sun both up and down at this site.
    for (std::uint32_t second = 0; second < 86400; second += 1800) {
        const UtcDateTime when{{2003, 10, 17}, second, 0};
        const auto sun = solar_position_spa(when, golden);
        ASSERT_TRUE(sun.has_value());
        const auto env = haurwitz_clear_sky_environment(when, *sun);
        ASSERT_TRUE(env.has_value()) << env.error();
        const auto& p = std::get<ClearSkyProvenance>(env->provenance);
        // Night is decided by the apparent elevation, in line with the model's use of the apparent
        // zenith. Instants with the sun up but a true zenith above 87 degrees get only the success
        // check.
        if (sun->apparent_elevation <= 0.0) {
            EXPECT_EQ(env->direct_normal_par[0] + env->diffuse_horizontal_par[0], 0.0) << second;
        } else if (sun->true_zenith <= 87.0) {
            EXPECT_NEAR(env->direct_normal_par[0] * cosd(sun->true_zenith) + env->diffuse_horizontal_par[0],
                        2.04 * p.modelled_ghi, 1e-9)
                << second;
        }
    }
}

}  // namespace
}  // namespace arborix::light
