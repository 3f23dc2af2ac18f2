// The scene examples: the tree with two PAR sensors under a clear sky, and
// the Corvane emblem whose carbon and water balances must close.

#include <algorithm>
#include <cmath>

#include "example_runs.hpp"

namespace arborix::examples_test {
namespace light_examples_test {

using LightExamples = ExampleRun;

// With the fixed seed of the workspace: the open sensor measures the PAR
// entering the scene within 2 % (hour by hour in daylight, and over the
// day), the shaded one less, and no object absorbs more than reaches it.
TEST_P(LightExamples, LightCalculationsOpenSensorSeesTheSky) {
    place("light_calculations");
    validate("light_calculations");
    run_command("run-simulation", "light_calculations");
    const Table table = read_table(results("light_calculations") / "light_calculations.csv");
    const auto sky = table.values("I_sky");
    const auto open = table.values("open_sensor.ppfd");
    const auto shaded = table.values("shaded_sensor.ppfd");
    const auto incident = table.values("tree.crown.incident");
    const auto absorbed = table.values("tree.crown.absorbed");
    ASSERT_EQ(sky.size(), 25u);  // every hour of the day
    std::size_t lit = 0;
    for (std::size_t hour = 0; hour < sky.size(); ++hour) {
        SCOPED_TRACE(hour);
        EXPECT_GE(sky[hour], 0.0);
        EXPECT_LE(absorbed[hour], incident[hour]);
        if (sky[hour] > 50) {
            ++lit;
            EXPECT_NEAR(open[hour] / sky[hour], 1.0, 0.02);
            EXPECT_LE(shaded[hour], open[hour]);
        }
    }
    EXPECT_GE(lit, 12u) << "a midsummer day at 52 degrees north";
    const double q_sky = table.values("Q_sky").back();
    const double q_open = table.values("open_sensor.Q").back();
    const double q_shaded = table.values("shaded_sensor.Q").back();
    EXPECT_GT(q_sky, 40.0) << "mol m-2 of PAR in a clear midsummer day";
    EXPECT_NEAR(q_open / q_sky, 1.0, 0.02);
    EXPECT_LT(q_shaded, 0.9 * q_open);
}

// Store change minus inputs plus outputs, from the written columns, for
// carbon (C; fixed, respired) and water (S; rained, transpired, drained).
TEST_P(LightExamples, CorvaneLogoBalancesClose) {
    place("corvane_logo");
    validate("corvane_logo");
    run_command("run-simulation", "corvane_logo");
    const Table table = read_table(results("corvane_logo") / "corvane_logo.csv");
    const auto t = table.values("t");
    const auto C = table.values("C");
    const auto fixed = table.values("fixed");
    const auto respired = table.values("respired");
    const auto S = table.values("S");
    const auto rained = table.values("rained");
    const auto transpired = table.values("transpired");
    const auto drained = table.values("drained");
    ASSERT_EQ(t.size(), 49u);  // every hour of two days
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(t[i]);
        const double carbon_scale = std::max({std::abs(C[i]), C.front(), fixed[i], respired[i]});
        EXPECT_NEAR(C[i] - C.front() - (fixed[i] - respired[i]), 0.0, 1e-9 * carbon_scale);
        const double water_scale = std::max({std::abs(S[i]), S.front(), rained[i], transpired[i], drained[i]});
        EXPECT_NEAR(S[i] - S.front() - (rained[i] - transpired[i] - drained[i]), 0.0, 1e-9 * water_scale);
    }
    // Every flux took part: light was absorbed, rain fell, water drained.
    EXPECT_GT(fixed.back(), 0.0);
    EXPECT_GT(transpired.back(), 0.0);
    EXPECT_GT(rained.back(), 0.0);
    EXPECT_GT(drained.back(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Examples, LightExamples, ::testing::Values(Origin::Installed),
                         [](const auto& info) { return origin_name(info.param); });

}  // namespace
}  // namespace arborix::examples_test
