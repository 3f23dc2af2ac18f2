// The calibration examples: a straight line against its closed-form least
// squares, the STACI canopy light response against the values its data were
// made from, and the moving window that follows the change of Pmax.

#include <cmath>
#include <map>

#include "example_runs.hpp"

namespace arborix::examples_test {
namespace calibration_examples_test {

using CalibrationExamples = ExampleRun;

// The row of each optimiser variable in a confidence file, by the variable's
// name (the first column may add the unit in parentheses).
std::map<std::string, std::vector<std::string>> confidence_rows(const fs::path& path) {
    const auto cells = read_cells(path);
    std::map<std::string, std::vector<std::string>> rows;
    for (std::size_t r = 1; r < cells.size(); ++r) {
        const std::string& first = cells[r].front();
        rows[first.substr(0, first.find(" ("))] = cells[r];
    }
    return rows;
}

std::size_t header_index(const fs::path& path, std::string_view name) {
    const auto header = read_cells(path).front();
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name << " in " << path;
    return 0;
}

// a and b by the normal equations; their standard errors from
// s^2 = SSE / (n - 2): se(b)^2 = s^2 / Sxx, se(a)^2 = s^2 (1/n + mean(x)^2 / Sxx).
TEST_P(CalibrationExamples, LinearMatchesTheClosedFormLeastSquares) {
    const fs::path folder = place("linear");
    validate("linear");
    run_command("run-calibration", "linear");

    const auto data = read_cells(folder / "data/linear.csv");
    ASSERT_EQ(data.size(), 11u);
    std::vector<double> x, y;
    for (std::size_t r = 1; r < data.size(); ++r) {
        x.push_back(std::stod(data[r][0]));
        y.push_back(std::stod(data[r][1]));
    }
    const double n = static_cast<double>(x.size());
    double mean_x = 0, mean_y = 0;
    for (std::size_t i = 0; i < x.size(); ++i) mean_x += x[i] / n, mean_y += y[i] / n;
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) sxx += (x[i] - mean_x) * (x[i] - mean_x), sxy += (x[i] - mean_x) * (y[i] - mean_y);
    const double b = sxy / sxx;
    const double a = mean_y - b * mean_x;
    double sse = 0;
    for (std::size_t i = 0; i < x.size(); ++i) sse += (y[i] - a - b * x[i]) * (y[i] - a - b * x[i]);
    const double s2 = sse / (n - 2);
    const double se_a = std::sqrt(s2 * (1 / n + mean_x * mean_x / sxx));
    const double se_b = std::sqrt(s2 / sxx);

    const fs::path file = results("linear") / "linear_confidence.csv";
    const auto rows = confidence_rows(file);
    ASSERT_EQ(rows.size(), 2u);
    const std::size_t best = header_index(file, "Best value");
    const std::size_t covariance = header_index(file, "covariance");
    const struct {
        const char* name;
        double value;
        double se;
        std::size_t diagonal;
    } expected[] = {{"a", a, se_a, covariance + 1}, {"b", b, se_b, covariance + 2}};
    for (const auto& variable : expected) {
        SCOPED_TRACE(variable.name);
        const auto& row = rows.at(variable.name);
        EXPECT_NEAR(std::stod(row[best]), variable.value, 1e-6);
        EXPECT_NEAR(std::sqrt(std::stod(row[variable.diagonal])) / variable.se, 1.0, 0.01);
    }
}

// The data were made from alpha = 0.045, Pmax = 28 and Rd = 2.2 with noise:
// each lies inside its fitted 95 % limits.
TEST_P(CalibrationExamples, StaciRecoversTheValuesItsDataWereMadeFrom) {
    place("staci");
    validate("staci");
    run_command("run-calibration", "staci");
    const fs::path file = results("staci") / "staci_confidence.csv";
    const auto rows = confidence_rows(file);
    ASSERT_EQ(rows.size(), 3u);
    const std::size_t lower = header_index(file, "95% CI lower limit");
    const std::size_t upper = header_index(file, "95% CI upper limit");
    const std::map<std::string, double> truth{{"alpha", 0.045}, {"Pmax", 28.0}, {"Rd", 2.2}};
    for (const auto& [name, value] : truth) {
        const auto& row = rows.at(name);
        EXPECT_LT(std::stod(row[lower]), value) << name;
        EXPECT_GT(std::stod(row[upper]), value) << name;
        // Limits that are wide enough to hold anything would prove nothing.
        EXPECT_LT(std::stod(row[upper]) - std::stod(row[lower]), 0.1 * value) << name;
    }
}

// Pmax is 28 until hour 120 and 19 from then on; the windows of one day end
// at 24, 48, ..., 240, so none of them straddles the change.
TEST_P(CalibrationExamples, StaciMovingWindowFollowsTheChangeOfPmax) {
    place("staci_movingwindow");
    validate("staci_movingwindow");
    run_command("run-calibration", "staci_movingwindow");
    const Table windows = read_table(results("staci_movingwindow") / "staci_windows.csv");
    const auto from = windows.values("From");
    const auto till = windows.values("Till");
    const auto pmax = windows.values("Pmax");
    ASSERT_EQ(pmax.size(), 10u);
    for (std::size_t i = 0; i < pmax.size(); ++i) {
        EXPECT_DOUBLE_EQ(from[i], 24.0 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(till[i], 24.0 * static_cast<double>(i + 1));
        const double in_force = till[i] <= 120 ? 28.0 : 19.0;
        EXPECT_NEAR(pmax[i], in_force, 0.05 * in_force) << "window " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, CalibrationExamples, ::testing::Values(Origin::Installed),
                         [](const auto& info) { return origin_name(info.param); });

}  // namespace
}  // namespace arborix::examples_test
