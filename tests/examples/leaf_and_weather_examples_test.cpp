// Farquhar's C3 leaf against its closed-form rates, with the extended FAST
// indices it yields, and the FAO-56 Penman-Monteith reference
// evapotranspiration against the worked daily example of FAO-56 chapter 4.

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "example_runs.hpp"

namespace arborix::examples_test {
namespace leaf_and_weather_examples_test {

using LeafAndWeatherExamples = ExampleRun;

// The leaf's rates by Farquhar, von Caemmerer and Berry (1980) with the
// values of the workspace.
struct LeafRates {
    double I, J, Wc, Wj, A;
};

LeafRates leaf_rates(double t) {
    constexpr double Vcmax = 60, Jmax = 120, Rd = 1, Kc = 404.9, Ko = 278.4, Gstar = 42.75, O = 210, Ci = 280,
                     phi = 0.36, theta = 0.7, Imax = 2000;
    LeafRates r{};
    r.I = t > 6 && t < 18 ? Imax * std::sin(std::numbers::pi * (t - 6) / 12) : 0;
    const double light = phi * r.I + Jmax;
    r.J = (light - std::sqrt(light * light - 4 * theta * phi * r.I * Jmax)) / (2 * theta);
    r.Wc = Vcmax * (Ci - Gstar) / (Ci + Kc * (1 + O / Ko));
    r.Wj = r.J * (Ci - Gstar) / (4 * Ci + 8 * Gstar);
    r.A = std::min(r.Wc, r.Wj) - Rd;
    return r;
}

TEST_P(LeafAndWeatherExamples, FarquharRatesAreTheClosedForm) {
    place("farquhar");
    validate("farquhar");
    run_command("run-simulation", "farquhar");
    const Table table = read_table(results("farquhar") / "farquhar_rates.csv");
    const auto t = table.values("t");
    const auto I = table.values("I");
    const auto J = table.values("J");
    const auto Wc = table.values("Wc");
    const auto Wj = table.values("Wj");
    const auto A = table.values("A");
    ASSERT_EQ(t.size(), 49u);  // every half hour of the day
    bool rubisco_limited = false, light_limited = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(t[i]);
        const LeafRates exact = leaf_rates(t[i]);
        for (const auto& [value, expected] :
             {std::pair{I[i], exact.I}, {J[i], exact.J}, {Wc[i], exact.Wc}, {Wj[i], exact.Wj}, {A[i], exact.A}})
            EXPECT_NEAR(value, expected, 1e-9 * std::max(std::abs(expected), 1.0));
        if (exact.I == 0) EXPECT_EQ(A[i], -1.0) << "darkness: A = -Rd";
        (exact.Wc < exact.Wj ? rubisco_limited : light_limited) = true;
    }
    // The day shows both limitations.
    EXPECT_TRUE(rubisco_limited);
    EXPECT_TRUE(light_limited);
}

// Every index lies in [0, 1] and no first-order index exceeds its total;
// in darkness only Rd matters.
TEST_P(LeafAndWeatherExamples, FarquharFastIndicesAreProperFractions) {
    place("farquhar");
    run_command("run-sensitivity", "farquhar");
    const Table table = read_table(results("farquhar") / "farquhar_fast_effects_A.csv");
    const auto t = table.values("t");
    ASSERT_EQ(t.size(), 25u);  // every hour
    for (const char* source : {"Vcmax", "Jmax", "Rd"}) {
        const auto first = table.values(std::string(source) + " first-order");
        const auto total = table.values(std::string(source) + " total");
        for (std::size_t i = 0; i < t.size(); ++i) {
            SCOPED_TRACE(std::string(source) + " at " + std::to_string(t[i]));
            EXPECT_GE(first[i], 0.0);
            EXPECT_LE(first[i], total[i]);
            EXPECT_LE(total[i], 1.0);
        }
    }
    const auto rd_first = table.values("Rd first-order");
    const auto vcmax_first = table.values("Vcmax first-order");
    EXPECT_GT(rd_first.front(), 0.95);     // midnight
    EXPECT_GT(vcmax_first.at(12), 0.5);    // noon: Rubisco limits
}

TEST_P(LeafAndWeatherExamples, PenmanMonteithRunsOverTheGeneratedYear) {
    place("penman_monteith");
    validate("penman_monteith");
    run_command("run-simulation", "penman_monteith");
    const Table table = read_table(results("penman_monteith") / "penman_monteith.csv");
    const auto et0 = table.values("ET0");
    ASSERT_EQ(et0.size(), 365u);
    double summer = 0, winter = 0;
    for (std::size_t day = 0; day < et0.size(); ++day) {
        EXPECT_TRUE(std::isfinite(et0[day])) << day + 1;
        if (day >= 151 && day < 243) summer += et0[day] / 92;
        if (day < 59) winter += et0[day] / 59;
    }
    EXPECT_GT(summer, 4 * winter);
}

// FAO-56, chapter 4, the example "Determination of ETo with daily data":
// Brussels (50°48' N, 100 m) on 6 July, Tmax 21.5 °C, Tmin 12.3 °C, RHmax 84 %,
// RHmin 63 %, wind 10 km/h at 10 m, 9.25 hours of sunshine. The example prints
// u2 = 2.078 m/s, es = 1.997 kPa, ea = 1.409 kPa, Delta = 0.122 kPa/°C,
// gamma = 0.0666 kPa/°C, Ra = 41.09, Rs = 22.07, Rso = 30.90, Rnl = 3.71,
// Rn = 13.28 MJ m-2 d-1, N = 16.1 h and ETo = 3.9 mm/day.
TEST_P(LeafAndWeatherExamples, PenmanMonteithGivesTheWorkedExampleOfFao56) {
    const fs::path folder = place("penman_monteith");
    std::string rows = "day,Tmax,Tmin,RHmax,RHmin,wind,n\nd,°C,°C,%,%,m.s^-1,h\n";
    for (int day = 186; day <= 188; ++day) rows += std::to_string(day) + ",21.5,12.3,84,63,2.7777777777777777,9.25\n";
    write_text(folder / "data/weather.csv", rows);
    auto workspace = nlohmann::json::parse(slurp(folder / "penman_monteith.arbx"));
    workspace["simulation"]["simulationFrom"] = 186;
    workspace["simulation"]["simulationTill"] = 188;
    workspace["simulation"]["userParameterValues"] = {{"lat", 50.8}, {"z", 100}, {"zw", 10}};
    write_text(folder / "penman_monteith.arbx", workspace.dump(2));
    run_command("run-simulation", "penman_monteith");

    const Table table = read_table(results("penman_monteith") / "penman_monteith.csv");
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.values("t")[1], 187.0);
    const struct {
        const char* name;
        double printed;
        double half_unit;  // half a unit of the last printed digit
    } printed[] = {{"u2", 2.078, 0.0005}, {"es", 1.997, 0.0005}, {"ea", 1.409, 0.0005}, {"Delta", 0.122, 0.0005},
                   {"gamma", 0.0666, 0.00005}, {"Ra", 41.09, 0.005}, {"Rs", 22.07, 0.005}, {"Rso", 30.90, 0.005},
                   {"Rnl", 3.71, 0.005}, {"Rn", 13.28, 0.005}, {"N", 16.1, 0.05}, {"ET0", 3.9, 0.05}};
    for (const auto& value : printed)
        EXPECT_NEAR(table.values(value.name)[1], value.printed, value.half_unit) << value.name;
}

INSTANTIATE_TEST_SUITE_P(Examples, LeafAndWeatherExamples, ::testing::Values(Origin::Installed),
                         [](const auto& info) { return origin_name(info.param); });

}  // namespace
}  // namespace arborix::examples_test
