// The command line's calibration run in-process: the analysis opening's
// section errors, the run's console lines by verbosity, the choice of the
// method, optimiser variables the model calculates, and the window helpers
// (state rows of a window, number width).
#include "service/runs/calibration/calibration_launch.hpp"
#include "service/runs/calibration/calibration_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace headless_calibration_test {

using Lines = std::vector<std::string>;

// A row range is half open, so `{1, 5}` means rows 1 to 4 and equal bounds such as `{0, 0}` mean
// no rows. The window bounds are times, and `h` is the slack allowed when they are matched to
// stored times. With `h` 0.05, a window from 1.04 to 3.96 still takes in the rows at 1 and 4, each
// only 0.04 outside it.
TEST(WindowStateRows, FirstAndEndRowsOfAWindow) {
    const std::vector<double> times{0, 1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        std::vector<double> times;
        double from, till, h;
        StateRowRange rows;
    };
    // With the times 0, 1, 2, 2, 3 a window from 2 starts at row 3, the second of the two rows at
    // 2, and ends before 5, which gives `{3, 5}`. A bound beyond the stored times is cut to the
    // rows there are.
    const Case cases[] = {
        {"on stored times", times, 1, 4, 0.05, {1, 5}},
        {"within half an interval", times, 1.04, 3.96, 0.05, {1, 5}},
        {"from before every row: row 0", times, -3, 2, 0.05, {0, 3}},
        // A till between stored times keeps the rows up to it, not just row 0.
        {"till between stored times", times, 2, 3.5, 0.05, {2, 4}},
        {"till past the last row", times, 2, 9, 0.05, {2, 6}},
        {"till before every row", times, -3, -1, 0.05, {0, 0}},
        // Repeated times (a window's end state added after its last sample):
        // the last of them counts.
        {"repeated times", {0, 1, 2, 2, 3}, 2, 3, 0.05, {3, 5}},
        {"no rows", {}, 0, 1, 0.05, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(window_state_rows(c.times, c.from, c.till, c.h), c.rows) << c.name;
}

TEST(WindowNumberWidth, DigitsOfTheWindowCount) {
    // The counts sit on both sides of each change of width: 9 takes one digit and 10 two, 99 two
    // and 100 three. Zero still takes one digit.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1},  {1, 1},  {9, 1},  {10, 2},
                                                         {12, 2}, {99, 2}, {100, 3}};
    for (const auto& [count, width] : cases) EXPECT_EQ(window_number_width(count), width) << count;
}

TEST(HeadlessCalibrationSummary, HeadingsOnlyWhenAsked) {
    const std::vector<OptimiserVariableRow> rows{{"k", "1/d"}, {"leaf.area", "-"}};
    const std::vector<double> values{0.5, 2};
    // The variable lines must be the same in both passes; only the two heading lines before them
    // may come or go.
    for (const bool headings : {true, false}) {
        Lines lines;
        // Values belong to rows by position, so 0.5 goes with `k` and 2 with `leaf.area`. The
        // callback receives a view, so each line is copied into a string that outlives the call.
        print_headless_calibration_summary(headings, rows, 0.25, values, nullptr,
                                           [&](std::string_view line) { lines.emplace_back(line); });
        Lines expected{"  - k (1/d): 0.5", "  - leaf.area (-): 2"};
        if (headings)
            expected.insert(expected.begin(),
                            {"Best objective value: 0.25", "Best optimiser variable values:"});
        EXPECT_EQ(lines, expected);
    }
}

// y = 100 e^{-0.1 t}, every 1 from 0 to 10; k is fitted from 0.05.
class HeadlessCalibrationRun : public testing::Test {
  protected:
    // googletest builds a new fixture for every test, so a test may change `workspace_` freely
    // without affecting the next one.
    void SetUp() override {
        std::string data = "t,y\n";
        // `std::to_string` keeps six decimals, so the row for t = 1 reads `1,90.483742`. The data
        // are therefore very slightly rounded, and tests compare the start of the fitted value
        // rather than every digit.
        for (int i = 0; i <= 10; ++i)
            data += std::to_string(i) + "," + std::to_string(100 * std::exp(-0.1 * i)) + "\n";
        dir_.write("decay.csv", data);
        // Several tests lean on details here. The model gives `c` an `initial` equation, which
        // makes it calculated. The second objective variable names an input that is not in the
        // list, but it is disabled, so ordinary runs succeed. The fit starts at 0.05, away from
        // the 0.1 that the data were made with.
        workspace_ = nlohmann::json::parse(R"json({
          "modelling": {"modelCode": "indepvar(t, d)\nparam(k, 0.1_d^-1)\nparam(c, 1)\ninitial(c) = 2\ndervar(y, 100)\nderiv(y) = -k * y\n"},
          "simulation": {"solver": "RK4Fixed", "simulationFrom": 0, "simulationTill": 10,
                         "userParameterValues": {}, "userDerivedInitialValues": {}, "inputVariableAssignments": {},
                         "solverSettings": {"Algebraic": {"stepSize": 0.1}, "Euler": {"stepSize": 0.1},
                                            "RK4Fixed": {"stepSize": 0.1},
                                            "RK4Adaptive": {"accuracy": 1e-6, "maxStepSize": 1}}},
          "calibration": {
            "optimiser": "Simplex",
            "optimiserParameters": {"Simplex": {"accuracy": 1e-10, "maxEvaluations": 200}},
            "objectiveVariables": [
              {"variableName": "y", "inputId": "decay", "columnIndex": 1, "standardDeviation": 1},
              {"variableName": "y", "inputId": "gone", "columnIndex": 1, "standardDeviation": 1, "enabled": false}
            ],
            "optimiserVariables": [
              {"variableName": "k", "initialValue": 0.05, "minimumValue": 0.001, "maximumValue": 1}
            ]
          },
          "datainouts": {
            "inputs": [{"id": "decay", "name": "Decay", "filePath": "decay.csv",
                        "formatSettings": {"headerRows": 1, "delimiter": "Comma (,)", "decimalSeparator": "Point (.)",
                                           "extractTitles": true, "extractTitlesRow": 1, "extractUnits": false,
                                           "extractUnitsRow": 2},
                        "timeSettings": {"independentVariableColumnIndex": 0, "dateColumnEnabled": false,
                                         "dateColumnIndex": 1, "dateFormat": "dd/MM/yyyy", "timeColumnEnabled": false,
                                         "timeColumnIndex": 1, "timeFormat": "HH:mm:ss", "decimalTime": 0,
                                         "decimalTimeUnit": "d"},
                        "columnUnits": [], "columnTitles": []}],
            "outputs": [{"id": "c1", "name": "Calibration", "type": "Calibration", "filePath": "out/fit.csv",
                         "formatSettings": {"delimiter": "Comma (,)"}, "enabled": true}]
          }
        })json");
    }

    // Writes the current `workspace_` out again on each call, so a test can edit it between runs.
    // The directory stays the same, so an output file from an earlier run is still there when the
    // next one starts.
    std::expected<void, std::string> run(RunVerbosity verbosity = RunVerbosity::normal) {
        // Without this, checks on the first line, the last line or the number of lines would also
        // see those of the previous run.
        lines_.clear();
        const std::string path = dir_.write("fit.arbx", workspace_.dump());
        HeadlessRunOptions options;
        options.verbosity = verbosity;
        return run_calibration_command(path, options,
                                       [&](std::string_view line) { lines_.emplace_back(line); });
    }

    // Matches only the start of a line, which lets tests ignore trailing digits of a fitted value.
    bool printed(std::string_view prefix) const {
        for (const auto& line : lines_)
            if (line.starts_with(prefix)) return true;
        return false;
    }

    TempDir dir_;
    nlohmann::json workspace_;
    Lines lines_;
};

TEST_F(HeadlessCalibrationRun, SectionErrorsOfTheOpening) {
    // Each case edits `workspace_` in place, so the full copy is put back before the next change;
    // otherwise the removals would add up.
    const nlohmann::json full = workspace_;
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        std::string error;
    };
    // With both sections gone only the `datainouts` message is expected, which fixes the order of
    // the checks.
    const Case cases[] = {
        {"no calibration", [](nlohmann::json& w) { w.erase("calibration"); },
         "Workspace is missing 'calibration' section"},
        {"datainouts reported before calibration",
         [](nlohmann::json& w) {
             w.erase("calibration");
             w.erase("datainouts");
         },
         "Workspace is missing 'datainouts' section"},
    };
    for (const auto& c : cases) {
        workspace_ = full;
        c.change(workspace_);
        const auto result = run();
        // Must stop the test here, because reading `error()` of a result that holds a value is
        // undefined.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    workspace_ = full;
    // The key is present but null, so this is a parse error and not the missing section message.
    workspace_["calibration"] = nullptr;
    const auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Failed to parse calibration workspace: ")) << result.error();
    // None of the failed runs above may have left an output file.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out/fit.csv")));

    // Calls the command directly because `run()` would first create the workspace file, and this
    // case needs a path where none exists.
    EXPECT_EQ(run_calibration_command(dir_.file("none.arbx"), {}, [](std::string_view) {}).error(),
              "Workspace file '" + dir_.file("none.arbx") + "' does not exist");
}

TEST_F(HeadlessCalibrationRun, LinesByVerbosity) {
    ASSERT_TRUE(run(RunVerbosity::detailed).has_value());
    // Only the enabled objective variable is listed, and its relative file path appears resolved
    // against the workspace's directory. The accuracy 1e-10 is written out in plain decimals, and
    // the unit of `k` comes from the model code.
    const Lines overview{
        "Calibration overview: optimiser 'Simplex' (accuracy 0.0000000001, max evaluations 200)",
        "Objective variables:",
        "  - y (file " + dir_.file("decay.csv") + ", indep col 0, data col 1, stddev 1)",
        "Optimiser variables:",
        "  - k (unit d^-1, initial 0.05, min 0.001, max 1)",
        "Calibration started"};
    // Guards the iterator arithmetic below, which would run past the end if fewer lines were
    // printed.
    ASSERT_GE(lines_.size(), overview.size());
    EXPECT_EQ(Lines(lines_.begin(), lines_.begin() + overview.size()), overview);
    EXPECT_TRUE(printed("Best objective value: "));
    EXPECT_TRUE(printed("  - k (d^-1): 0.1"));
    EXPECT_TRUE(lines_.back().starts_with("Calibration completed successfully in ")) << lines_.back();

    ASSERT_TRUE(run(RunVerbosity::normal).has_value());
    EXPECT_EQ(lines_.front(), "Calibration started");
    EXPECT_FALSE(printed("Calibration overview"));

    // Quiet leaves just the result: one line per optimiser variable, without start, headings or
    // closing line.
    ASSERT_TRUE(run(RunVerbosity::quiet).has_value());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].starts_with("  - k (d^-1): 0.1")) << lines_[0];
    // The evaluation file: the disabled objective variable has no column.
    EXPECT_TRUE(
        read_file(dir_.file("out/fit.csv")).starts_with("Evaluation,Objective,Objective (y),k (d^-1)\n"));
}

// Only "Moving window calibration" exactly selects windows.
TEST_F(HeadlessCalibrationRun, OtherMethodTextsCalibrateStatically) {
    // Differs from the real method name only in its first letter. The window settings are present
    // in both runs, so the text alone decides the outcome.
    workspace_["calibration"]["method"] = "moving window calibration";
    workspace_["calibration"]["movingWindowSettings"] = {
        {"start", 5}, {"period", 5}, {"windowSize", 5}, {"optimiserVariableInitialisation", "fixedValues"}};
    ASSERT_TRUE(run().has_value());
    EXPECT_TRUE(read_file(dir_.file("out/fit.csv")).starts_with("Evaluation,"));
    workspace_["calibration"]["method"] = "Moving window calibration";
    // The second run writes to the same path, so the new header also shows that the static results
    // were replaced and not appended to.
    ASSERT_TRUE(run().has_value());
    EXPECT_TRUE(read_file(dir_.file("out/fit.csv")).starts_with("Window,From,Till,"));
    // A start of 5 with a window size of 5 makes the first window run from 0 to 5; the simulation
    // up to 10 gives two windows.
    EXPECT_TRUE(printed("Calibrating window 1/2 (0 to 5)"));
}

TEST_F(HeadlessCalibrationRun, OptimiserVariablesTheModelCalculatesAreDropped) {
    // Replaces `k`, so `c` is the only optimiser variable. Once it is dropped nothing is left to
    // fit, and the run fails.
    workspace_["calibration"]["optimiserVariables"] = {
        {{"variableName", "c"}, {"initialValue", 1}, {"minimumValue", 0}, {"maximumValue", 5}}};
    const auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Calibration failed: ")) << result.error();
    ASSERT_GE(lines_.size(), 2u);
    // The notice about dropped variables comes before anything else and is printed even though the
    // run then fails.
    EXPECT_EQ(Lines(lines_.begin(), lines_.begin() + 2),
              (Lines{"Optimiser variables disabled because the model calculates them:", "  - c"}));
}

TEST_F(HeadlessCalibrationRun, AWorkspaceWithoutCalibrationOutputsWritesNoFile) {
    // An explicit empty array keeps `outputs` a list; assigning `{}` would make it null.
    workspace_["datainouts"]["outputs"] = nlohmann::json::array();
    ASSERT_TRUE(run().has_value());
    // Checks the directory, not just the file: without an output not even `out` may be created.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out")));
    EXPECT_TRUE(printed("  - k (d^-1): 0.1"));
}

// The objective variables are built before any file: a missing input leaves
// the earlier results.
TEST_F(HeadlessCalibrationRun, AnObjectiveVariableWithoutItsInputLeavesTheFiles) {
    dir_.write("out/fit.csv", "earlier\n");
    // Index 0 is the enabled variable. The disabled one already names `gone` in every test without
    // causing an error.
    workspace_["calibration"]["objectiveVariables"][0]["inputId"] = "gone";
    const auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Objective variable 'y' references missing input 'gone'");
    EXPECT_EQ(read_file(dir_.file("out/fit.csv")), "earlier\n");
}

}  // namespace
}  // namespace arborix::runs::test
