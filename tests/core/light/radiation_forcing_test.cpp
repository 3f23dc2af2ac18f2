/*
 * Checks the path of a radiation time series from its unit text to a value at a given time. The
 * unit is classed as irradiance or PPFD, the samples are converted to the canonical unit of that
 * class and validated, and the resulting forcing is then evaluated by interpolation. Outside the
 * series the nearest end sample is held, and the first such evaluation returns a report. A flag
 * stored in the forcing remembers that report, so the evaluation tests depend on the order of
 * their calls; replacing the timestamps clears it.
 */
#include "core/light/radiation_forcing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace arborix::light {
namespace radiation_forcing_test {

using utils::InterpolationMethod;

// The name and column 3 come back in the missing-unit message and in the out-of-range report, so
// changing them here means changing those expectations.
model_scene::SerializedBinding binding(InterpolationMethod method = InterpolationMethod::Linear) {
    return {"weather", 3, method, std::nullopt};
}

TEST(ClassifyRadiationUnit, ByBaseComponents) {
    struct Case {
        const char* unit;
        RadiationUnitClass expected;
    };
    // The class follows from the dimensions, not from the scale: J.cm^-2.h^-1 is energy per area
    // and time just as W.m^-2 is. The micro sign and the plain letter u are both accepted.
    for (const auto& c :
         {Case{"W.m^-2", RadiationUnitClass::Irradiance},
          Case{"\u00B5mol.m^-2.s^-1", RadiationUnitClass::Ppfd},
          Case{"umol.m^-2.s^-1", RadiationUnitClass::Ppfd}, Case{"mol.m^-2.s^-1", RadiationUnitClass::Ppfd},
          Case{"mmol.m^-2.s^-1", RadiationUnitClass::Ppfd}, Case{"kW.m^-2", RadiationUnitClass::Irradiance},
          Case{"J.m^-2.s^-1", RadiationUnitClass::Irradiance},
          Case{"J.cm^-2.h^-1", RadiationUnitClass::Irradiance}}) {
        const auto result = classify_radiation_unit(c.unit);
        ASSERT_TRUE(result.has_value()) << c.unit << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.unit;
    }
    EXPECT_EQ(canonical_radiation_unit(RadiationUnitClass::Ppfd), "\u00B5mol.m^-2.s^-1");
    EXPECT_EQ(canonical_radiation_unit(RadiationUnitClass::Irradiance), "W.m^-2");
    EXPECT_EQ(radiation_quantity(RadiationUnitClass::Ppfd), model_scene::RadiationQuantity::GlobalPpfd);
    EXPECT_EQ(radiation_quantity(RadiationUnitClass::Irradiance),
              model_scene::RadiationQuantity::GlobalHorizontalIrradiance);
}

TEST(ClassifyRadiationUnit, Failures) {
    EXPECT_EQ(classify_radiation_unit("").error(), "radiation input requires an explicit unit");
    // Text of only blanks and tabs counts as no unit at all and gets the same message as an empty
    // string.
    EXPECT_EQ(classify_radiation_unit(" \t ").error(), "radiation input requires an explicit unit");
    EXPECT_EQ(classify_radiation_unit("m").error(),
              "radiation input unit 'm' is not compatible with PPFD or irradiance");
    // A substance tag makes the unit a different one: moles of CO2 per area and time are not
    // photons, although the powers of metre and second agree with PPFD.
    EXPECT_EQ(classify_radiation_unit("mol[CO2].m^-2.s^-1").error(),
              "radiation input unit 'mol[CO2].m^-2.s^-1' is not compatible with PPFD or irradiance");
    const auto unknown = classify_radiation_unit("furlong");
    ASSERT_FALSE(unknown.has_value());
    // Only the start of the message is fixed, so the detail after the colon may change without
    // breaking this test.
    EXPECT_TRUE(unknown.error().starts_with("invalid radiation input unit 'furlong': ")) << unknown.error();
}

TEST(BuildRadiationForcing, ConvertsIntoTheCanonicalUnit) {
    const auto same = build_radiation_forcing(binding(), {0, 1}, {100, 200}, "W.m^-2");
    ASSERT_TRUE(same.has_value()) << same.error();
    EXPECT_EQ(same->conversion_factor, 1.0);
    EXPECT_EQ(same->unit_class, RadiationUnitClass::Irradiance);
    EXPECT_EQ(same->canonical_unit, "W.m^-2");
    EXPECT_EQ(same->input_unit, "W.m^-2");
    EXPECT_EQ(same->values, (std::vector<double>{100, 200}));
    EXPECT_FALSE(same->out_of_range_reported);
    EXPECT_EQ(same->binding, binding());

    const auto ppfd = build_radiation_forcing(binding(), {0}, {5}, "\u00B5mol.m^-2.s^-1");
    EXPECT_EQ(ppfd->conversion_factor, 1.0);
    EXPECT_EQ(ppfd->unit_class, RadiationUnitClass::Ppfd);

    // 1.5 mmol becomes 1500 in the canonical micromoles, and negative zero passes validation.
    const auto millimoles = build_radiation_forcing(binding(), {0, 1}, {1.5, -0.0}, "mmol.m^-2.s^-1");
    ASSERT_TRUE(millimoles.has_value());
    EXPECT_DOUBLE_EQ(millimoles->conversion_factor, 1000.0);
    EXPECT_DOUBLE_EQ(millimoles->values[0], 1500.0);
    EXPECT_EQ(millimoles->canonical_unit, "\u00B5mol.m^-2.s^-1");

    // 3600 J spread over an hour of 3600 s is 1 W, so the time part of the unit is converted as
    // well as the amount.
    const auto joules_per_hour = build_radiation_forcing(binding(), {0}, {3600}, "J.m^-2.h^-1");
    EXPECT_DOUBLE_EQ(joules_per_hour->values[0], 1.0);
}

TEST(BuildRadiationForcing, Failures) {
    // Building knows the binding, so its missing-unit message names the input and column, which
    // the plain classifier cannot do. An incompatible unit, below, keeps the classifier's own
    // wording.
    EXPECT_EQ(build_radiation_forcing(binding(), {0}, {1}, "  ").error(),
              "radiation input 'weather' column 3 requires an explicit unit");
    EXPECT_EQ(build_radiation_forcing(binding(), {}, {}, "W.m^-2").error(),
              "radiation forcing series must contain at least one sample");
    EXPECT_EQ(build_radiation_forcing(binding(), {0}, {1}, "m").error(),
              "radiation input unit 'm' is not compatible with PPFD or irradiance");
    // The input is finite, but 1e303 MW is 1e309 W, beyond the range of a double. The values
    // therefore have to be checked again after conversion, with a message that says so.
    EXPECT_EQ(build_radiation_forcing(binding(), {0}, {1e303}, "MW.m^-2").error(),
              "radiation forcing values must remain finite and non-negative after unit conversion, got inf");
}

TEST(ValidateRadiationSeries, FirstFailingTestDecides) {
    struct Case {
        std::vector<double> timestamps;
        std::vector<double> values;
        const char* message;
    };
    // Several cases break two rules at once to fix the order of the checks: emptiness, equal
    // lengths, finite timestamps, increasing timestamps, then values. In the third, the NaN
    // timestamp is named and not the value -1; in the fourth, the step from 2 to 1.5 wins over the
    // -1.
    const std::vector<Case> cases = {
        {{}, {}, "radiation forcing series must contain at least one sample"},
        {{0, 1}, {1}, "radiation forcing has 2 timestamps but 1 values"},
        {{0, NAN}, {1, -1}, "radiation forcing timestamps must be finite, got NaN"},
        {{0, 2, 1.5},
         {1, -1, 1},
         "radiation forcing timestamps must be strictly increasing, got 2 followed by 1.5"},
        {{0, 1}, {1, -1}, "radiation forcing values must be finite and non-negative, got -1"},
        {{0, 1}, {1, INFINITY}, "radiation forcing values must be finite and non-negative, got inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validate_radiation_series(c.timestamps, c.values).error(), c.message);
    EXPECT_TRUE(
        validate_radiation_series(std::vector<double>{0, 1}, std::vector<double>{-0.0, 0}).has_value());
}

TEST(EvaluateRadiationForcing, LinearAndHoldInsideTheSeries) {
    // The forcings are not const because evaluation may set the reported flag in them.
    auto linear = *build_radiation_forcing(binding(InterpolationMethod::Linear), {0, 10}, {0, 100}, "W.m^-2");
    auto hold = *build_radiation_forcing(binding(InterpolationMethod::Hold), {0, 10}, {0, 100}, "W.m^-2");
    // A quarter of the way from 0 to 100 gives 25 by the linear method, while hold keeps the
    // earlier sample, 0, until the next one.
    EXPECT_EQ(evaluate_radiation_forcing(linear, 2.5)->value, 25.0);
    EXPECT_EQ(evaluate_radiation_forcing(hold, 2.5)->value, 0.0);

    const auto at_end = evaluate_radiation_forcing(linear, 10.0);
    EXPECT_EQ(at_end->value, 100.0);
    // The range includes its last timestamp, so a time of exactly 10 counts as inside and causes
    // no report.
    EXPECT_EQ(at_end->position, ForcingPosition::Inside);
    EXPECT_FALSE(at_end->report.has_value());
    EXPECT_EQ(at_end->first_timestamp, 0.0);
    EXPECT_EQ(at_end->last_timestamp, 10.0);
    EXPECT_EQ(at_end->time, 10.0);
}

TEST(EvaluateRadiationForcing, OutOfRangeIsReportedOnce) {
    auto forcing = *build_radiation_forcing(binding(), {0, 10}, {0, 100}, "W.m^-2");
    const auto after = evaluate_radiation_forcing(forcing, 10.5);
    // The last sample is held and the line is not carried on, which would give 105 at 10.5.
    EXPECT_EQ(after->value, 100.0);
    EXPECT_EQ(after->position, ForcingPosition::After);
    ASSERT_TRUE(after->report.has_value());
    EXPECT_EQ(*after->report, (ForcingOutOfRangeReport{"weather", 3}));
    EXPECT_TRUE(forcing.out_of_range_reported);

    const auto later = evaluate_radiation_forcing(forcing, 11);
    EXPECT_EQ(later->value, 100.0);
    EXPECT_FALSE(later->report.has_value());
    const auto before = evaluate_radiation_forcing(forcing, -1);
    EXPECT_EQ(before->value, 0.0);
    EXPECT_EQ(before->position, ForcingPosition::Before);
    // One flag serves both ends: having left the series at the end, a later time before its start
    // is not reported either. Value and position are still filled in each time.
    EXPECT_FALSE(before->report.has_value());

    // New timestamps clear the flag: the next excursion is reported again.
    ASSERT_TRUE(replace_radiation_forcing_timestamps(forcing, {100, 110}).has_value());
    EXPECT_FALSE(forcing.out_of_range_reported);
    EXPECT_TRUE(evaluate_radiation_forcing(forcing, 0)->report.has_value());
}

TEST(EvaluateRadiationForcing, SingleSampleHoldsEverywhere) {
    auto forcing = *build_radiation_forcing(binding(), {5}, {100}, "W.m^-2");
    int reports = 0;
    // The first time, -10, uses up the single report, so 20 and 4 pass silently and the total is
    // 1. With one sample there is no interval to interpolate over, and only t = 5 is inside.
    for (const double t : {-10.0, 5.0, 20.0, 4.0}) {
        const auto e = evaluate_radiation_forcing(forcing, t);
        EXPECT_EQ(e->value, 100.0);
        EXPECT_EQ(e->position, t < 5   ? ForcingPosition::Before
                               : t > 5 ? ForcingPosition::After
                                       : ForcingPosition::Inside);
        reports += e->report.has_value();
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(evaluate_radiation_forcing(forcing, NAN).error(),
              "radiation forcing evaluation time must be finite, got NaN");
}

TEST(ReplaceRadiationForcingTimestamps, FailureKeepsTheOldTimestamps) {
    auto forcing = *build_radiation_forcing(binding(), {0, 10}, {0, 100}, "W.m^-2");
    // The flag is set by hand so that the last check can show that a refused replacement does not
    // clear it. The new timestamps must match the number of stored values and increase strictly,
    // so the equal pair 5, 5 fails.
    forcing.out_of_range_reported = true;
    EXPECT_EQ(replace_radiation_forcing_timestamps(forcing, {1, 2, 3}).error(),
              "radiation forcing has 3 timestamps but 2 values");
    EXPECT_EQ(replace_radiation_forcing_timestamps(forcing, {5, 5}).error(),
              "radiation forcing timestamps must be strictly increasing, got 5 followed by 5");
    EXPECT_EQ(forcing.timestamps, (std::vector<double>{0, 10}));
    EXPECT_TRUE(forcing.out_of_range_reported);
}

}  // namespace
}  // namespace arborix::light
