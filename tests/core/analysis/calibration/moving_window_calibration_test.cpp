/*
 * Tests moving-window calibration, which fits the optimiser variables again for successive time
 * windows and carries the model state from one window into the next. Many tests use an exponential
 * decay with exact data: they set start, period and window_size, call run(), and compare each
 * window's best k and the joined state histories with the known curve. Others call validate() or
 * build_windows() alone, or the helper functions for the storage interval and the confidence
 * progress. Observers passed to run() report progress, the start values and the completed windows.
 */
#include "core/analysis/moving_window_calibration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "calibration_test_support.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"
#include "core/optimiser/simplex_optimiser.hpp"

namespace arborix::analysis {
namespace moving_window_calibration_test {

using optimiser::SimplexOptimiser;
using testing::linear_model;
using testing::simulation_of;
using testing::variable;

// Also returned by best_k for a window that has no fit.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// y' = -k y from y(0) = 100, integrated with RK4 steps of 0.1.
constexpr const char* decay_model =
    "indepvar(t)\n"
    "param(k, 0.1)\n"
    "dervar(y, 100)\n"
    "deriv(y) = -k * y\n";

// y at t when k is `early` before `switch_at` and `late` after it.
double decay(double t, double early, double late, double switch_at) {
    // Both branches give the same value at switch_at, so the curve has a kink there but no jump.
    if (t <= switch_at) return 100.0 * std::exp(-early * t);
    // The decay goes on from the value reached at the switch. With rates 0.1 and 0.2, t = 75 gives
    // 100 e^(-5) e^(-5), about 0.0045.
    return 100.0 * std::exp(-early * switch_at) * std::exp(-late * (t - switch_at));
}

// Exact data every 1 from 0 to 100; the optimiser varies k from 0.05.
MovingWindowCalibration decay_calibration(double early, double late, double switch_at = 50.0) {
    // Leaves start, period and window_size at their defaults, which validation refuses, so each
    // test has to set them before run().
    std::vector<double> times, values;
    // Gives 101 observations. Their spacing of 1 leads to a storage interval of 0.1, the same as
    // the solver step below.
    for (int i = 0; i <= 100; ++i) {
        times.push_back(i);
        values.push_back(decay(i, early, late, switch_at));
    }
    engine::Simulation simulation(testing::build_model(decay_model));
    simulation.solver = std::make_unique<engine::RK4FixedSolver>(0.1);
    simulation.from = 0;
    simulation.till = 100;
    MovingWindowCalibration moving;
    // The calibration is optional and empty in a new object, so it must be created before the
    // reference below is taken.
    moving.calibration.emplace();
    Calibration& calibration = *moving.calibration;
    calibration.objective->simulation.emplace(std::move(simulation));
    calibration.objective->objective_variables.emplace_back("y", times, values, 1.0);
    calibration.objective->print_evaluations = false;
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-14, 1000);
    // The start of 0.05 is neither of the rates used in the tests, so a window whose fit never
    // moved cannot pass. The bounds enclose 0.1 and 0.2.
    calibration.optimiser->variables_mut().push_back(variable("k", 0.05, 0.001, 1.0));
    // On by default; turned off to keep test output quiet. The printing test turns it on again.
    moving.print_progress = false;
    return moving;
}

// NaN fails each EXPECT_NEAR, so a window without a fit shows up as a failed comparison and an
// empty optional is never dereferenced.
double best_k(const CalibrationWindow& window) {
    return window.best_evaluation ? window.best_evaluation->values.at(0) : nan;
}

TEST(MovingWindowCalibrationError, DefaultTextsAndDebugForm) {
    using Kind = MovingWindowCalibrationErrorKind;
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::NoCalibration, "No calibration specified."},
        {Kind::InvalidStart, "Calibration start time should be positive."},
        {Kind::InvalidPeriod, "The recalibration period should be larger than 0."},
        {Kind::InvalidWindowSize, "The window size should be larger than 0."},
        {Kind::StartFromTillIssue, "Calibration start time should be between the simulation from and till time."},
        {Kind::NoInitialState, "The model initial state could not be determined."},
        {Kind::InvalidStorageInterval, "The output interval should be larger than 0."},
    };
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ(MovingWindowCalibrationError(kind).description, text);
        EXPECT_EQ(MovingWindowCalibrationError(kind).display(), text);
    }
    EXPECT_EQ(MovingWindowCalibrationError(Kind::InvalidPeriod).debug(),
              R"(MovingWindowCalibrationError { error: InvalidPeriod, description: "The recalibration period should be larger than 0." })");
}

// The defaults of start, period and window_size are values that validation refuses, so a new
// object cannot run until all three have been set.
TEST(MovingWindowCalibration, NewHasTheDocumentedDefaults) {
    const MovingWindowCalibration moving;
    EXPECT_FALSE(moving.calibration.has_value());
    EXPECT_TRUE(moving.windows.empty());
    EXPECT_TRUE(moving.state_histories.empty());
    EXPECT_EQ(moving.confidence_progress, nullptr);
    EXPECT_EQ(moving.start, -1.0);
    EXPECT_EQ(moving.period, 0.0);
    EXPECT_EQ(moving.window_size, 0.0);
    EXPECT_EQ(moving.initialisation, OptimiserVariableInitialisation::BestValues);
    EXPECT_FALSE(moving.calculate_confidence);
    EXPECT_TRUE(moving.print_progress);
}

TEST(MovingWindowCalibration, ValidationReportsTheFirstFailureInOrder) {
    // Both cap rows would build far too many windows. From 0 to 100 a period of 1e-4 gives about a
    // million ends, ten times the limit. Adding 1e-300 to 50 leaves a double at exactly 50, so the
    // end would never reach the till time at all.
    const char* cap_text =
        "The recalibration period should give at most 100000 window ends between the calibration start time and the simulation till time.";
    struct Case {
        const char* what;
        double start, period, window;
        const char* failure;  // "" passes
    };
    // Rows with several bad settings fix the order: the first has all three wrong and must report
    // the start, and the row with period 0 and window size 0 must report the period. NaN and
    // infinity need rows of their own because NaN fails every ordered comparison and infinity
    // passes a plain "larger than 0".
    const Case cases[] = {
        {"the new start", -1, 0, 0, "Calibration start time should be positive."},
        {"NaN start", nan, 25, 25, "Calibration start time should be positive."},
        {"infinite start", inf, 25, 25, "Calibration start time should be positive."},
        {"period 0 before the window size", 0, 0, 0, "The recalibration period should be larger than 0."},
        {"NaN period", 0, nan, 25, "The recalibration period should be larger than 0."},
        {"infinite period", 0, inf, 25, "The recalibration period should be larger than 0."},
        {"window size 0", 0, 25, 0, "The window size should be larger than 0."},
        {"NaN window size", 0, 25, nan, "The window size should be larger than 0."},
        {"a period that cannot advance the end", 50, 1e-300, 25, cap_text},
        {"too many window ends", 0, 1e-4, 25, cap_text},
        {"start 0", 0, 25, 25, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The calibration itself is valid in each row, so a failure can only come from the three
        // settings.
        MovingWindowCalibration moving = decay_calibration(0.1, 0.1);
        moving.start = c.start;
        moving.period = c.period;
        moving.window_size = c.window;
        const auto valid = moving.validate();
        if (*c.failure == '\0') {
            EXPECT_TRUE(valid.has_value()) << valid.error().message();
        } else {
            ASSERT_FALSE(valid.has_value());
            EXPECT_EQ(valid.error().message(), c.failure);
        }
    }

    // The settings are valid this time, so the missing calibration is what gets reported.
    MovingWindowCalibration moving;
    moving.start = 0;
    moving.period = 1;
    moving.window_size = 1;
    EXPECT_EQ(moving.validate().error().message(), "No calibration specified.");
    // Creates a calibration that is still empty, so the next failure comes from the calibration's
    // own validation.
    moving.calibration.emplace();
    EXPECT_EQ(moving.validate().error().message(), "No simulation specified.");
    // The inner error keeps its type and is not flattened to text, so a caller can tell the two
    // sources apart.
    EXPECT_TRUE(moving.validate().error().is<CalibrationError>());

    // Observations at one time only and no input series: no storage interval.
    moving = decay_calibration(0.1, 0.1);
    moving.start = 0;
    moving.period = 1;
    moving.window_size = 1;
    moving.calibration->objective->objective_variables[0] =
        CalibrationObjectiveVariable("y", std::vector<double>{5}, std::vector<double>{50}, 1.0);
    EXPECT_EQ(moving.validate().error().message(), "The output interval should be larger than 0.");
}

TEST(MovingWindowCalibration, WindowsAreBuiltAsDocumented) {
    using W = std::pair<double, double>;
    struct Case {
        double from, till, start, period, window;
        std::vector<W> windows;
    };
    // In the first row the ends are 50, 70 and 90, since 110 would pass till = 100, and each from
    // lies 30 earlier. In the second row the first window would open at 10 - 30 = -20 and is cut
    // to the simulation's from, 0, and an end exactly at 100 still counts. The row with start 150
    // still yields its first window although that end lies beyond till. With a period of 1e-300
    // the second end equals the first, so construction stops after one window.
    const Case cases[] = {
        {0, 100, 50, 20, 30, {{20, 50}, {40, 70}, {60, 90}}},
        {0, 100, 10, 30, 30, {{0, 10}, {10, 40}, {40, 70}, {70, 100}}},
        {10, 100, 5, 10, 20, {{15, 35}, {25, 45}, {35, 55}, {45, 65}, {55, 75}, {65, 85}, {75, 95}}},
        {0, 100, 150, 10, 20, {{130, 150}}},
        // Ends that stop growing, or NaN settings, end the construction.
        {0, 100, 50, 1e-300, 20, {{30, 50}}},
        {0, 100, nan, 10, 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " " << c.till << " " << c.start << " " << c.period);
        MovingWindowCalibration moving;
        moving.calibration.emplace();
        moving.calibration->objective->simulation.emplace(simulation_of(linear_model, c.from, c.till));
        moving.start = c.start;
        moving.period = c.period;
        moving.window_size = c.window;
        // A leftover history that building the windows has to discard, or old samples would mix
        // with those of the next run.
        moving.state_histories["y"] = {1.0};
        // Called without validate(), so settings that validation refuses, such as a NaN start,
        // reach the construction loop and must not make it endless.
        moving.build_windows();
        EXPECT_TRUE(moving.state_histories.empty());
        std::vector<W> built;
        for (const auto& window : moving.windows) {
            built.emplace_back(window.from, window.till);
            // A newly built window has only its bounds; the results are filled in by run().
            EXPECT_FALSE(window.best_evaluation.has_value());
            EXPECT_TRUE(window.objective_variables.empty());
        }
        EXPECT_EQ(built, c.windows);
    }
}

// k is 0.1 before t = 50 and 0.2 after; each window finds the k of its data,
// starting from the state the previous windows reached.
TEST(MovingWindowCalibration, RecoversAChangingRateWindowByWindow) {
    MovingWindowCalibration moving = decay_calibration(0.1, 0.2);
    moving.start = 50;
    moving.period = 25;
    // The windows are 25 to 50, 50 to 75 and 75 to 100. The change of rate at 50 falls on a
    // boundary, so no window has to fit two rates with one k.
    moving.window_size = 25;
    int completed = 0;
    // The first two arguments, progress and window start, are left empty; only the completion
    // callback is given.
    const auto result = moving.run({}, {}, [&](std::size_t index, std::size_t count, const CalibrationWindow& window,
                                              const StateHistories& histories, const std::string& independent,
                                              double interval) {
        EXPECT_EQ(index, static_cast<std::size_t>(completed));
        EXPECT_EQ(count, 3u);
        // The callback receives the object's own window and histories and not copies, so it sees
        // them as they stand at that moment.
        EXPECT_EQ(&window, &moving.windows[index]);
        EXPECT_EQ(&histories, &moving.state_histories);
        EXPECT_EQ(independent, "t");
        // A tenth of the observation spacing of 1.
        EXPECT_DOUBLE_EQ(interval, 0.1);
        ++completed;
    });
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(completed, 3);
    // Fatal, because the loop below indexes three windows.
    ASSERT_EQ(moving.windows.size(), 3u);
    const double expected[] = {0.1, 0.2, 0.2};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(best_k(moving.windows[i]), expected[i], 1e-5);
        EXPECT_EQ(moving.windows[i].optimiser_variables.size(), 1u);
        EXPECT_EQ(moving.windows[i].objective_variables.size(), 1u);
        EXPECT_FALSE(moving.windows[i].best_independent_values.empty());
        // The best run of a window begins exactly at the window's from, not at the simulation's
        // start.
        EXPECT_EQ(moving.windows[i].best_independent_values.front(), moving.windows[i].from);
    }
    const auto& times = moving.state_histories.at("t");
    // The histories begin at the simulation's from although the first window opens at 25, so the
    // stretch before it is simulated and stored too.
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_NEAR(times.back(), 100.0, 1e-9);
    EXPECT_NEAR(moving.state_histories.at("y").back(), decay(100, 0.1, 0.2, 50), 1e-4);
    // The simplex has its initial value back.
    EXPECT_EQ(moving.calibration->optimiser->variables()[0]->initial_value(), 0.05);
}

// A window shorter than the period: each window's run reaches the next
// window's from, so the histories are one trajectory from 0 to 100.
TEST(MovingWindowCalibration, ShortWindowsKeepTheHistoriesContinuous) {
    MovingWindowCalibration moving = decay_calibration(0.1, 0.1);
    // The windows are 40 to 50, 65 to 75 and 90 to 100, which leaves 50 to 65 and 75 to 90 outside
    // any window. The model still has to be carried across those gaps.
    moving.start = 50;
    moving.period = 25;
    moving.window_size = 10;
    const auto result = moving.run();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_EQ(moving.windows.size(), 3u);
    EXPECT_EQ(moving.windows[0].from, 40.0);
    EXPECT_EQ(moving.windows[1].from, 65.0);
    EXPECT_EQ(moving.windows[2].from, 90.0);
    for (const auto& window : moving.windows) EXPECT_NEAR(best_k(window), 0.1, 1e-5);

    const auto& times = moving.state_histories.at("t");
    const auto& y = moving.state_histories.at("y");
    // Fatal, because the loops below use one index for both lists.
    ASSERT_EQ(times.size(), y.size());
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_NEAR(times.back(), 100.0, 1e-9);
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Strict growth rules out a sample stored twice where one run ends and the next begins;
        // the check after it rules out a hole wider than one storage interval.
        ASSERT_GT(times[i], times[i - 1]) << i;
        ASSERT_LT(times[i] - times[i - 1], 0.1 + 1e-9) << i;
    }
    // A wrong state handed over at a window start would shift all the later samples away from the
    // curve.
    for (std::size_t i = 0; i < times.size(); ++i)
        ASSERT_NEAR(y[i], decay(times[i], 0.1, 0.1, 50), 1e-5) << times[i];
}

// Windows whose froms fall between stored samples, more than half an
// interval (0.05) past the last sample of the run before (from 10.07 after a
// spin-up stored up to 10.0; 40.14 after a run stored at 10.07 + 0.1 k): the
// state each run ends in is kept, so every window starts where the run
// before left the model.
TEST(MovingWindowCalibration, WindowStartsBetweenStoredSamplesFindTheirState) {
    MovingWindowCalibration moving = decay_calibration(0.1, 0.1);
    // The ends are 20.07, 50.14 and 80.21, so the windows open at 10.07, 40.14 and 70.21; the next
    // end, 110.28, would pass 100.
    moving.start = 20.07;
    moving.period = 30.07;
    moving.window_size = 10;
    const auto result = moving.run();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_EQ(moving.windows.size(), 3u);
    // The observations lie between the samples of these runs, read by linear
    // interpolation: k comes out within 1e-3. Starting a window from the
    // state at 0 instead would be off by far more.
    for (const auto& window : moving.windows) EXPECT_NEAR(best_k(window), 0.1, 1e-3);
    const auto& times = moving.state_histories.at("t");
    const auto& y = moving.state_histories.at("y");
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double exact = decay(times[i], 0.1, 0.1, 50);
        // Compared as a ratio because y drops from 100 to about 0.03 by t = 80, where a fixed
        // tolerance that suits the early samples would hide a large relative error.
        ASSERT_NEAR(y[i] / exact, 1.0, 1e-3) << times[i];
    }
}

TEST(MovingWindowCalibration, AProgressStopLeavesLaterWindowsEmpty) {
    MovingWindowCalibration moving = decay_calibration(0.1, 0.1);
    // The windows are 0 to 10, 10 to 40, 40 to 70 and 70 to 100, so one completed window is 25
    // percent.
    moving.start = 10;
    moving.period = 30;
    moving.window_size = 30;
    std::vector<std::uint32_t> percents;
    const auto result = moving.run([&](std::uint32_t percent) {
        percents.push_back(percent);
        // Returning true asks the run to stop.
        return true;
    });
    // A stop through this callback counts as success and the finished windows are kept, unlike a
    // stop from the confidence progress.
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(percents, (std::vector<std::uint32_t>{25}));
    ASSERT_EQ(moving.windows.size(), 4u);
    EXPECT_NEAR(best_k(moving.windows[0]), 0.1, 1e-5);
    for (std::size_t i = 1; i < 4; ++i) {
        // The later windows stay in the list with their bounds, so a reader must check
        // best_evaluation before using one.
        EXPECT_FALSE(moving.windows[i].best_evaluation.has_value());
        EXPECT_TRUE(moving.windows[i].objective_variables.empty());
    }
    // The start value is put back after an early stop as well as after a complete run.
    EXPECT_EQ(moving.calibration->optimiser->variables()[0]->initial_value(), 0.05);
}

TEST(MovingWindowCalibration, ProgressIsNeverZeroOrAHundred) {
    MovingWindowCalibration moving = decay_calibration(0.1, 0.1);
    moving.start = 10;
    moving.period = 30;
    moving.window_size = 30;
    std::vector<std::uint32_t> percents;
    ASSERT_TRUE(moving.run([&](std::uint32_t percent) {
                          percents.push_back(percent);
                          return false;
                      }).has_value());
    // Four windows give three reports: none before the first window is done and none for the last,
    // which would be 100.
    EXPECT_EQ(percents, (std::vector<std::uint32_t>{25, 50, 75}));

    // A single window: never called.
    moving.start = 100;
    // Emptied because the same list and object serve the second run.
    percents.clear();
    ASSERT_TRUE(moving.run([&](std::uint32_t percent) {
                          percents.push_back(percent);
                          return false;
                      }).has_value());
    // With start at 100 the only window is 70 to 100, since the next end would be 130. The count
    // falls from four to one, so run() builds the windows afresh each time.
    EXPECT_EQ(moving.windows.size(), 1u);
    EXPECT_TRUE(percents.empty());
}

TEST(MovingWindowCalibration, SimplexStartsFromBestOrFixedValuesAndGetsThemBack) {
    for (const auto initialisation :
         {OptimiserVariableInitialisation::BestValues, OptimiserVariableInitialisation::FixedValues}) {
        const bool best = initialisation == OptimiserVariableInitialisation::BestValues;
        SCOPED_TRACE(best ? "best values" : "fixed values");
        MovingWindowCalibration moving = decay_calibration(0.1, 0.2);
        moving.start = 50;
        moving.period = 25;
        moving.window_size = 25;
        moving.initialisation = initialisation;
        // Receives the start value that k has in each window.
        std::vector<double> first_vertices;
        ASSERT_TRUE(moving
                        .run({},
                             [&](std::size_t, std::size_t, const CalibrationWindow&) {
                                 first_vertices.push_back(
                                     *moving.calibration->optimiser->variables()[0]->initial_value());
                             })
                        .has_value());
        ASSERT_EQ(first_vertices.size(), 3u);
        // There is no earlier window to learn from, so both modes begin at the configured 0.05.
        EXPECT_EQ(first_vertices[0], 0.05);
        if (best) {
            // Exact equality, because the previous window's best value is handed over unchanged.
            EXPECT_EQ(first_vertices[1], best_k(moving.windows[0]));
            EXPECT_EQ(first_vertices[2], best_k(moving.windows[1]));
        } else {
            EXPECT_EQ(first_vertices[1], 0.05);
            EXPECT_EQ(first_vertices[2], 0.05);
        }
        // Both modes restore the configured value, so a second run would begin from the same point
        // as the first.
        EXPECT_EQ(moving.calibration->optimiser->variables()[0]->initial_value(), 0.05);
    }
}

TEST(MovingWindowCalibration, TheShuffledComplexEvolutionInitialValuesAreLeftAlone) {
    MovingWindowCalibration moving = decay_calibration(0.1, 0.1);
    // Replacing the optimiser drops the simplex together with its variable, so k has to be added
    // again.
    moving.calibration->optimiser = std::make_unique<optimiser::ShuffledComplexEvolutionOptimiser>(1e-8, 300, 2);
    moving.calibration->optimiser->variables_mut().push_back(variable("k", std::nullopt, 0.001, 1.0));
    moving.start = 50;
    moving.period = 25;
    moving.window_size = 25;
    ASSERT_TRUE(moving.run().has_value());
    // The initialisation mode is still the default, best values, yet no start value may be written
    // into a variable that had none.
    EXPECT_EQ(moving.calibration->optimiser->variables()[0]->initial_value(), std::nullopt);
}

TEST(MovingWindowCalibration, PrintsTwoLinesPerWindow) {
    MovingWindowCalibration moving = decay_calibration(0.1, 0.2);
    moving.start = 50;
    moving.period = 25;
    moving.window_size = 25;
    moving.print_progress = true;
    ::testing::internal::CaptureStdout();
    const auto result = moving.run();
    // Taken before the first assertion, so a failing run cannot return from the test with standard
    // output still captured.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_NE(out.find("Window 1/3 - From = 25 Till = 50\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Window 3/3 - From = 75 Till = 100\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Window 2/3 - Best objective = "), std::string::npos) << out;
    // Matches only the beginning of the value, because the later digits depend on how the fit
    // converged.
    EXPECT_NE(out.find(R"(, Best vars = [("k", 0.)"), std::string::npos) << out;
}

TEST(MovingWindowCalibration, ConfidenceIsComputedPerWindowWithItsProgress) {
    MovingWindowCalibration moving = decay_calibration(0.1, 0.2);
    moving.start = 50;
    moving.period = 25;
    moving.window_size = 25;
    moving.calculate_confidence = true;
    std::vector<std::tuple<std::size_t, std::size_t, ConfidenceProgress>> reports;
    moving.confidence_progress = std::make_shared<WindowConfidenceProgressCallback>(
        [&](std::size_t index, std::size_t count, const ConfidenceProgress& progress) {
            reports.emplace_back(index, count, progress);
            // Returning false lets the confidence calculation go on.
            return false;
        });
    const auto result = moving.run();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // With one variable there is a single report per window: 1 of 1, at 100 percent.
    const ConfidenceProgress done{1, 1, 100};
    EXPECT_EQ(reports, (std::vector<std::tuple<std::size_t, std::size_t, ConfidenceProgress>>{
                           {0, 3, done}, {1, 3, done}, {2, 3, done}}));
    for (const auto& window : moving.windows) {
        // Fatal, since the information is dereferenced next; the stored message explains why it is
        // missing.
        ASSERT_TRUE(window.confidence_information.has_value()) << window.confidence_message.value_or("");
        EXPECT_EQ(window.confidence_information->variable_names, std::vector<std::string>{"k"});
        // Exact data: the limits close in on the best value.
        EXPECT_NEAR(window.confidence_information->summaries[0].lower_limit, best_k(window), 1e-4);
    }

    // A stop answered by the confidence progress callback fails the run.
    moving.confidence_progress = std::make_shared<WindowConfidenceProgressCallback>(
        [](std::size_t, std::size_t, const ConfidenceProgress&) { return true; });
    // Runs the same object again with only the callback changed, so the failure can come from
    // nothing else.
    const auto stopped = moving.run();
    ASSERT_FALSE(stopped.has_value());
    // A stop here surfaces as the calibration's own stop error, whereas a stop answered by the
    // progress callback of run() gives a successful result.
    EXPECT_EQ(stopped.error().message(), "Calibration stopped.");
}

// The adapter fixes the window index and count, so code that knows only about ConfidenceProgress
// can report to a callback that also wants the window.
TEST(MovingWindowCalibration, TheAdapterForwardsWithTheWindow) {
    std::vector<std::tuple<std::size_t, std::size_t, ConfidenceProgress>> seen;
    auto callback = std::make_shared<WindowConfidenceProgressCallback>(
        [&](std::size_t index, std::size_t count, const ConfidenceProgress& progress) {
            seen.emplace_back(index, count, progress);
            // Depends on the index, so the two calls below show that the answer is passed back and
            // not replaced by a constant.
            return index == 2;
        });
    EXPECT_FALSE(confidence_progress_adapter(callback, 1, 4)(ConfidenceProgress{1, 2, 50}));
    EXPECT_TRUE(confidence_progress_adapter(callback, 2, 4)(ConfidenceProgress{2, 2, 100}));
    EXPECT_EQ(seen, (std::vector<std::tuple<std::size_t, std::size_t, ConfidenceProgress>>{
                        {1, 4, {1, 2, 50}}, {2, 4, {2, 2, 100}}}));
    // Without a callback the adapter can still be called, and it answers false, which means carry
    // on.
    EXPECT_FALSE(confidence_progress_adapter(nullptr, 0, 1)(ConfidenceProgress{1, 1, 100}));
}

TEST(MovingWindowCalibration, StorageIntervalIsATenthOfTheSmallestSpacing) {
    engine::Simulation simulation = simulation_of(linear_model, 0, 10);
    std::vector<CalibrationObjectiveVariable> variables;
    // The spacings are 2, 1 and 4. The smallest is 1, which gives an interval of 0.1.
    variables.emplace_back("y", std::vector<double>{0, 2, 3, 7}, std::vector<double>{0, 0, 0, 0}, 1.0);
    variables.emplace_back("y", std::vector<double>{0, 0.5}, std::vector<double>{0, 0}, 1.0);
    // Disabled, so its finer spacing of 0.5 must not count until it is switched on below, when the
    // interval becomes 0.05.
    variables.back().enabled = false;
    EXPECT_DOUBLE_EQ(*window_storage_interval(variables, simulation), 0.1);
    variables.back().enabled = true;
    EXPECT_DOUBLE_EQ(*window_storage_interval(variables, simulation), 0.05);
    // Two equal times have a spacing of 0, and a tenth of that is no usable interval, so the
    // function returns an error even though the other variables have valid spacings.
    variables.emplace_back("y", std::vector<double>{4, 4}, std::vector<double>{0, 0}, 1.0);
    EXPECT_FALSE(window_storage_interval(variables, simulation).has_value());
}

}  // namespace
}  // namespace arborix::analysis
