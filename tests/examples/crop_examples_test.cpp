// The RCGro crop: its daily run against a step-by-step re-computation from
// the weather file, the order of its uncertainty statistics, and the three
// identical plants of the submodel version against the single crop.

#include <algorithm>
#include <cmath>

#include "example_runs.hpp"

namespace arborix::examples_test {
namespace crop_examples_test {

using CropExamples = ExampleRun;

// The crop's states day by day: explicit Euler steps of one day, the rates
// taken from the state and the weather of the day.
struct CropDay {
    double tt, lai, w;
};

std::vector<CropDay> recompute_crop(const fs::path& weather) {
    constexpr double Tbase = 8, TTflower = 600, TTmature = 1100, RUE = 3, k = 0.65, fpar = 0.5, SLA = 0.02,
                     pleaf0 = 0.6, rsen = 0.03;
    const auto cells = read_cells(weather);
    std::vector<CropDay> days{{0, 0.02, 2}};
    for (std::size_t r = 2; r + 1 < cells.size(); ++r) {  // two header rows; the last day has no step
        const double T = std::stod(cells[r][1]);
        const double Rs = std::stod(cells[r][2]);
        const CropDay& now = days.back();
        const double fint = 1 - std::exp(-k * now.lai);
        const double growth = now.tt < TTmature ? RUE * fpar * Rs * fint : 0;
        const double pleaf = now.tt < TTflower ? pleaf0 * (1 - now.tt / TTflower) : 0;
        const double dtt = T > Tbase ? T - Tbase : 0;
        const double dlai = SLA * pleaf * growth - (now.tt > TTflower ? rsen * now.lai : 0);
        days.push_back({now.tt + dtt, now.lai + dlai, now.w + growth});
    }
    return days;
}

void expect_near_relative(double actual, double expected, double tolerance, const char* what, double t) {
    EXPECT_NEAR(actual, expected, tolerance * std::max(std::abs(expected), 1e-300)) << what << " at t = " << t;
}

TEST_P(CropExamples, RcgroFollowsItsDailyRecurrence) {
    const fs::path folder = place("rcgro");
    validate("rcgro");
    run_command("run-simulation", "rcgro");
    const auto expected = recompute_crop(folder / "data/weather.csv");
    ASSERT_EQ(expected.size(), 151u);
    const Table table = read_table(results("rcgro") / "rcgro.csv");
    const auto t = table.values("t");
    const auto tt = table.values("TT");
    const auto lai = table.values("LAI");
    const auto w = table.values("W");
    ASSERT_EQ(t.size(), expected.size());
    for (std::size_t day = 0; day < expected.size(); ++day) {
        EXPECT_NEAR(t[day], static_cast<double>(day), 1e-9);
        expect_near_relative(tt[day], expected[day].tt, 1e-9, "TT", t[day]);
        expect_near_relative(lai[day], expected[day].lai, 1e-9, "LAI", t[day]);
        expect_near_relative(w[day], expected[day].w, 1e-9, "W", t[day]);
    }
    // The season reaches maturity: growth has stopped before the end.
    EXPECT_GE(expected.back().tt, 1100.0);
}

// Per target time: minimum <= 5th <= 50th <= 95th <= maximum, and the mean
// between the extremes; the spread opens once RUE and k matter.
TEST_P(CropExamples, RcgroUncertaintyStatisticsAreOrdered) {
    place("rcgro");
    run_command("run-uncertainty", "rcgro");
    for (const char* target : {"W", "LAI"}) {
        SCOPED_TRACE(target);
        const Table table = read_table(results("rcgro") / (std::string("rcgro_uncertainty_") + target + ".csv"));
        const auto minimum = table.values("minimum");
        const auto p5 = table.values("5th");
        const auto p50 = table.values("50th");
        const auto p95 = table.values("95th");
        const auto maximum = table.values("maximum");
        const auto mean = table.values("mean");
        ASSERT_EQ(minimum.size(), 16u);  // every 10 days from 0 to 150
        for (std::size_t i = 0; i < minimum.size(); ++i) {
            EXPECT_LE(minimum[i], p5[i]) << i;
            EXPECT_LE(p5[i], p50[i]) << i;
            EXPECT_LE(p50[i], p95[i]) << i;
            EXPECT_LE(p95[i], maximum[i]) << i;
            EXPECT_LE(minimum[i], mean[i]) << i;
            EXPECT_LE(mean[i], maximum[i]) << i;
        }
        EXPECT_GT(maximum.back(), 1.1 * minimum.back());
    }
}

// Three plants of one square metre each, with the crop's parameters: each
// plant's states are the crop's, and the total mass three times its weight.
TEST_P(CropExamples, RcgroSubmodelsAreThreeTimesTheCrop) {
    place("rcgro");
    place("rcgro_submodels");
    validate("rcgro_submodels");
    run_command("run-simulation", "rcgro");
    run_command("run-simulation", "rcgro_submodels");
    const Table crop = read_table(results("rcgro") / "rcgro.csv");
    const Table plants = read_table(results("rcgro_submodels") / "rcgro_submodels.csv");
    const auto t = crop.values("t");
    const auto w = crop.values("W");
    const auto lai = crop.values("LAI");
    ASSERT_EQ(plants.rows.size(), t.size());
    const auto total = plants.values("total_mass");
    for (int plant = 0; plant < 3; ++plant) {
        const std::string prefix = "plant[" + std::to_string(plant) + "].";
        const auto plant_w = plants.values(prefix + "W");
        const auto plant_lai = plants.values(prefix + "LAI");
        for (std::size_t i = 0; i < t.size(); ++i) {
            expect_near_relative(plant_w[i], w[i], 1e-9, "W", t[i]);
            expect_near_relative(plant_lai[i], lai[i], 1e-9, "LAI", t[i]);
        }
    }
    for (std::size_t i = 0; i < t.size(); ++i) expect_near_relative(total[i], 3 * w[i], 1e-9, "total_mass", t[i]);
}

INSTANTIATE_TEST_SUITE_P(Examples, CropExamples, ::testing::Values(Origin::Installed),
                         [](const auto& info) { return origin_name(info.param); });

}  // namespace
}  // namespace arborix::examples_test
