/*
 * Tests static calibration, a single fit of a simulation's variables to observations: the values
 * it finds, the order in which set-up failures are reported, what preparation resets and how a
 * stop request ends it. A test fills the objective with a simulation and observations, installs an
 * optimiser, adds variables to it, and then calls calibrate(), validate() or prepare_objective().
 * Results are read back from both sides, because the optimiser records evaluations while the
 * objective keeps its own best value and histories. Builder functions return a new Calibration for
 * each call, so evaluations from one fit do not reach another.
 */
#include "core/analysis/calibration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "calibration_test_support.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"
#include "core/optimiser/simplex_optimiser.hpp"
#include "core/utils/random.hpp"

namespace arborix::analysis {
namespace calibration_test {

using optimiser::CalibrationOptimiserVariable;
using optimiser::ShuffledComplexEvolutionOptimiser;
using optimiser::SimplexOptimiser;
using testing::linear_model;
using testing::simulation_of;
using testing::variable;

constexpr double inf = std::numeric_limits<double>::infinity();
// Serves both as an invalid bound in the validation table and as a blank observation in the
// Misra1a data.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// NIST StRD Misra1a: y = b1 (1 - exp(-b2 x)), 14 observations, with its
// certified values.
constexpr const char* misra1a_model =
    "indepvar(t)\n"
    "param(b1, 500)\n"
    "param(b2, 0.0001)\n"
    "algvar(y)\n"
    "y = b1 * (1 - exp(-b2 * t))\n";
const std::vector<double> misra1a_x{77.6,  114.9, 141.1, 190.8, 239.9, 289.0, 332.8,
                                    378.4, 434.8, 477.3, 536.8, 593.1, 689.1, 760.0};
// Paired with misra1a_x by index, so the two lists must keep the same length and order.
const std::vector<double> misra1a_y{10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02,
                                    44.82, 50.76, 55.05, 61.01, 66.40, 75.47, 81.78};
constexpr double certified_b1 = 2.3894212918E+02;
constexpr double certified_b2 = 5.5015643181E-04;
// Residual sum of squares at the certified b1 and b2. The fit's objective is compared with it
// directly, so the objective must stay a plain sum of squares for this data.
constexpr double certified_rss = 1.2455138894E-01;

// Leaves the optimiser unset. The caller installs one and adds b1 before b2, because
// expect_misra1a_certified reads values[0] as b1 and values[1] as b2. The observations come by
// value, so a test can pass an altered copy and leave the shared constants as they are.
Calibration misra1a_calibration(std::vector<double> x = misra1a_x, std::vector<double> y = misra1a_y) {
    Calibration calibration;
    // The range ends at the last observation, 760. With steps of 0.1 the observation times fall on
    // whole steps, for example 77.6 on step 776, so the fit is not blurred by reading between
    // samples.
    calibration.objective->simulation.emplace(simulation_of(misra1a_model, 0, 760, 0.1));
    calibration.objective->objective_variables.emplace_back("y", std::move(x), std::move(y), 1.0);
    calibration.objective->print_evaluations = false;
    return calibration;
}

// The ASSERT inside leaves only this helper, not the calling test; it is there so that an empty
// best evaluation is not dereferenced.
void expect_misra1a_certified(const Calibration& calibration) {
    const auto& best = calibration.optimiser->best_evaluation();
    ASSERT_TRUE(best.has_value());
    // Dividing by the certified value makes the tolerance relative, which matters because b1 and
    // b2 differ by more than five orders of magnitude: 1e-4 allows about 0.024 on b1 and about
    // 5.5e-8 on b2.
    EXPECT_NEAR(best->values[0] / certified_b1, 1.0, 1e-4);
    EXPECT_NEAR(best->values[1] / certified_b2, 1.0, 1e-4);
    EXPECT_NEAR(best->objective / certified_rss, 1.0, 1e-3);
    // Exact equality is intended: the objective and the optimiser each track the best value, and
    // both must hold the very same number from the same evaluation.
    EXPECT_EQ(calibration.objective->best_objective, best->objective);
}

// From {500, 1e-4} the simplex has to bring b1 down to about 239 and raise b2 to about 5.5e-4,
// while {250, 5e-4} starts close to the answer. Reaching the same values from both shows that the
// result does not hang on the start.
TEST(StaticCalibration, SimplexReachesTheCertifiedMisra1aValuesFromBothStarts) {
    const std::pair<double, double> starts[] = {{500, 1e-4}, {250, 5e-4}};
    for (const auto& [b1, b2] : starts) {
        SCOPED_TRACE(b1);
        Calibration calibration = misra1a_calibration();
        calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-12, 5000);
        // No minimum or maximum is given, so the simplex searches without bounds here.
        calibration.optimiser->variables_mut().push_back(variable("b1", b1));
        calibration.optimiser->variables_mut().push_back(variable("b2", b2));
        const auto result = calibration.calibrate();
        ASSERT_TRUE(result.has_value()) << result.error().message();
        expect_misra1a_certified(calibration);
    }
}

TEST(StaticCalibration, ShuffledComplexEvolutionReachesTheCertifiedMisra1aValues) {
    // The evolutionary search draws random numbers, so the seed has to be set before calibrate()
    // for the run to repeat.
    utils::seed_thread_rng(7);
    Calibration calibration = misra1a_calibration();
    calibration.optimiser = std::make_unique<ShuffledComplexEvolutionOptimiser>(1e-10, 20000, 3);
    // The bounds enclose the certified values, 239 within 100 to 500 and 5.5e-4 within 1e-4 to
    // 1e-3; narrower ones could shut the solution out.
    calibration.optimiser->variables_mut().push_back(variable("b1", 300, 100, 500));
    calibration.optimiser->variables_mut().push_back(variable("b2", 3e-4, 1e-4, 1e-3));
    const auto result = calibration.calibrate();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    expect_misra1a_certified(calibration);
}

// A blank cell reads as NaN: the other thirteen points fit the curve, and no
// evaluation is spoiled by it.
TEST(StaticCalibration, ABlankObservationLeavesTheOtherPointsToFit) {
    std::vector<double> y = misra1a_y;
    // Index 5 is the observation 35.18 at x = 289.0. It lies inside the series, so points on both
    // sides of the gap must still be used.
    y[5] = nan;
    Calibration calibration = misra1a_calibration(misra1a_x, y);
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-12, 5000);
    calibration.optimiser->variables_mut().push_back(variable("b1", 250));
    calibration.optimiser->variables_mut().push_back(variable("b2", 5e-4));
    ASSERT_TRUE(calibration.calibrate().has_value());
    // Catches an objective that became NaN, since NaN < 1e300 is false, as well as one replaced by
    // a huge value such as the largest double, about 1.8e308.
    for (const auto& evaluation : calibration.optimiser->evaluations())
        ASSERT_LT(evaluation.objective, 1e300);
    const auto& best = *calibration.optimiser->best_evaluation();
    // The tolerance is 5 percent and not 1e-4 because the best fit to thirteen points is a
    // slightly different curve from the certified fit to fourteen.
    EXPECT_NEAR(best.values[0] / certified_b1, 1.0, 0.05);
    EXPECT_NEAR(best.values[1] / certified_b2, 1.0, 0.05);
    // Leaving out one squared residual can only lower the minimum: at the certified b1 and b2 the
    // thirteen remaining terms already add up to less than the certified sum, and the fit can do
    // no worse than that.
    EXPECT_LT(best.objective, certified_rss);
    EXPECT_EQ(calibration.objective->objective_variables[0].best.used_observation_times.size(), 13u);
}

// N' = r N (1 - N / K) against its solution K / (1 + (K / N0 - 1) e^(-r t)).
TEST(StaticCalibration, BothOptimisersRecoverLogisticGrowth) {
    // K / N0 - 1 is 24, so the first value, at t = 0.75, is 50 / (1 + 24 e^(-0.6)), about 3.53,
    // and the last, at t = 15, is about 49.99. The data thus cover both the growth, which fixes r,
    // and the plateau, which fixes K.
    constexpr double r = 0.8, K = 50.0, N0 = 2.0;
    std::vector<double> times, values;
    for (int i = 1; i <= 20; ++i) {
        const double t = 0.75 * i;
        times.push_back(t);
        values.push_back(K / (1.0 + (K / N0 - 1.0) * std::exp(-r * t)));
    }
    // Builds the same problem for whichever optimiser it is given, so a difference in outcome
    // comes from the optimiser alone. The times and values are passed without std::move because
    // the second call needs them again.
    const auto make = [&](std::unique_ptr<optimiser::Optimiser> optimiser) {
        Calibration calibration;
        engine::Simulation simulation(testing::build_model(
            "indepvar(t)\nparam(r, 0.3)\nparam(K, 20)\ndervar(N, 2)\nderiv(N) = r * N * (1 - N / K)\n"));
        // Each observation time is a multiple of 0.75, which is 15 steps of 0.05, so the data fall
        // on solver steps.
        simulation.solver = std::make_unique<engine::RK4FixedSolver>(0.05);
        simulation.from = 0;
        // The last observation is at 0.75 * 20 = 15, so a shorter run would leave observations
        // without a simulated value.
        simulation.till = 15;
        calibration.objective->simulation.emplace(std::move(simulation));
        calibration.objective->objective_variables.emplace_back("N", times, values, 0.1);
        calibration.objective->print_evaluations = false;
        // The variables live in the optimiser, so it must be installed before they are added.
        calibration.optimiser = std::move(optimiser);
        calibration.optimiser->variables_mut().push_back(variable("r", 0.3, 0.05, 2.0));
        calibration.optimiser->variables_mut().push_back(variable("K", 20, 5, 100));
        return calibration;
    };
    utils::seed_thread_rng(11);
    Calibration simplex = make(std::make_unique<SimplexOptimiser>(1e-14, 5000));
    Calibration sce = make(std::make_unique<ShuffledComplexEvolutionOptimiser>(1e-10, 3000, 2));
    // Pointers let one loop run both objects in place without copying them.
    for (Calibration* calibration : {&simplex, &sce}) {
        const auto result = calibration->calibrate();
        ASSERT_TRUE(result.has_value()) << result.error().message();
        const auto& best = *calibration->optimiser->best_evaluation();
        // The start values 0.3 and 20 are far from 0.8 and 50, so a fit that never moved would
        // fail here. The relative tolerance allows 8e-5 on r and 5e-3 on K.
        EXPECT_NEAR(best.values[0] / r, 1.0, 1e-4);
        EXPECT_NEAR(best.values[1] / K, 1.0, 1e-4);
    }
}

// These texts reach the user, and other tests in this file compare against them, so a changed
// wording has to be changed in each place.
TEST(CalibrationError, DefaultTextsAndDebugForm) {
    const std::pair<CalibrationErrorKind, const char*> kinds[] = {
        {CalibrationErrorKind::NoSimulation, "No simulation specified."},
        {CalibrationErrorKind::NoOptimiser, "No optimiser specified."},
        {CalibrationErrorKind::NoObjectiveVariables, "No (enabled) objective variables specified."},
        {CalibrationErrorKind::UnknownObjectiveVariableComponent, "Unknown objective variable component."},
        {CalibrationErrorKind::InvalidObjectiveVariableComponentType,
         "Objective variables can only be algebraic, implicit, or derived variables, or geometry or light properties."},
        {CalibrationErrorKind::NoIndependentVariable, "No simulation model independent variable."},
        {CalibrationErrorKind::NoOptimiserVariables, "No (enabled) optimiser variables specified."},
        {CalibrationErrorKind::InvalidOptimiserVariable, "Invalid optimiser variable."},
        {CalibrationErrorKind::UnknownOptimiserVariableComponent, "Unknown optimiser variable component."},
        {CalibrationErrorKind::InvalidOptimiserVariableComponentType,
         "Optimiser variables can only be parameters, derived variable initial conditions, or writable geometry properties."},
        {CalibrationErrorKind::Stopped, "Calibration stopped."},
    };
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ(CalibrationError(kind).description, text);
        EXPECT_EQ(CalibrationError(kind).display(), text);
    }
    EXPECT_EQ(CalibrationError(CalibrationErrorKind::NoOptimiser).debug(),
              R"(CalibrationError { error: NoOptimiser, description: "No optimiser specified." })");
    // A text given to the constructor replaces the default one of its kind.
    EXPECT_EQ(CalibrationError(CalibrationErrorKind::Stopped, "other").description, "other");
}

// The plant scene and a leaf, an oval disk 0.2 x 0.1 x 0.001.
model_scene::ModelScene scene_with_leaf() {
    // The model text in the validation test also reads box and stem, which have to come from
    // plant_scene(); only the leaf is added here.
    model_scene::ModelScene scene = testing::plant_scene();
    model_scene::SceneObject leaf;
    leaf.shape = model_scene::ModelShape::oval_disk();
    leaf.dimensions.oval_disk = model_scene::OvalDiskDimensions{0.2f, 0.1f, 0.001f};
    // The key is the name that model text uses, as in leaf.geom.thickness.
    scene.nodes.emplace("leaf", leaf);
    return scene;
}

// Each row one set-up and the first failure validation reports.
TEST(StaticCalibration, ValidationReportsTheFirstFailureInOrder) {
    // Holds one component of each sort that the rows need: a parameter, a constant, a derived
    // variable, an algebraic variable reading a leaf dimension, and one reading an area. The rows
    // refer to these names, so a renamed component would turn a type failure into an
    // unknown-component failure.
    constexpr const char* text =
        "indepvar(t)\n"
        "param(a, 1)\n"
        "const(c, 2)\n"
        "dervar(n, 1)\n"
        "deriv(n) = a\n"
        "algvar(w, m)\n"
        "w = box.geom.width + leaf.geom.thickness\n"
        "algvar(s, m^2)\n"
        "s = stem.geom.area\n";
    struct Case {
        const char* what;
        bool simulation;
        std::vector<const char*> objective;  // component names of enabled objective variables
        bool optimiser;
        // Name, enabled, minimum and maximum. The initial value is 1.0 in each row and is not part
        // of the table.
        std::vector<std::tuple<const char*, bool, std::optional<double>, std::optional<double>>> variables;
        std::uint64_t complexes;  // 0: simplex
        // Empty means that validation must succeed.
        std::optional<const char*> failure;
    };
    using V = std::tuple<const char*, bool, std::optional<double>, std::optional<double>>;
    // Rows with several faults fix the order: the first lacks a simulation and an optimiser and
    // must report the simulation; the second lacks objective variables and an optimiser and must
    // report the former. A disabled variable still has its component type checked, as with c, but
    // not its bounds, as with n. The population rows straddle the limit with 3 points per complex:
    // 33333 complexes make 99999 points and pass, 33334 make 100002 and fail.
    const Case cases[] = {
        {"no simulation first", false, {"n"}, false, {}, 0, "No simulation specified."},
        {"no objective variable", true, {}, false, {}, 0, "No (enabled) objective variables specified."},
        {"unknown objective",
         true,
         {"nothing"},
         true,
         {V{"a", true, 0, 2}},
         0,
         "Unknown objective variable component."},
        {"parameter objective",
         true,
         {"a"},
         true,
         {V{"a", true, 0, 2}},
         0,
         "Objective variables can only be algebraic, implicit, or derived variables, or geometry or light properties."},
        {"no optimiser", true, {"n"}, false, {}, 0, "No optimiser specified."},
        {"all disabled",
         true,
         {"n"},
         true,
         {V{"a", false, 0, 2}},
         0,
         "No (enabled) optimiser variables specified."},
        {"disabled constant",
         true,
         {"n"},
         true,
         {V{"a", true, 0, 2}, V{"c", false, 0, 2}},
         0,
         "Optimiser variables can only be parameters, derived variable initial conditions, or writable geometry properties."},
        {"unknown optimiser variable",
         true,
         {"n"},
         true,
         {V{"b", true, 0, 2}},
         0,
         "Unknown optimiser variable component."},
        {"area",
         true,
         {"n"},
         true,
         {V{"stem.geom.area", true, 0, 2}},
         0,
         "Optimiser variables can only be parameters, derived variable initial conditions, or writable geometry properties."},
        {"thickness",
         true,
         {"n", "w"},
         true,
         {V{"leaf.geom.thickness", true, 0, 2}, V{"n", true, 0, 2}},
         0,
         std::nullopt},
        {"no bounds", true, {"n"}, true, {V{"a", true, std::nullopt, std::nullopt}}, 0, std::nullopt},
        {"infinite bound",
         true,
         {"n"},
         true,
         {V{"a", true, 0, inf}},
         0,
         "Optimiser variable 'a' has a minimum or maximum that is not a finite number."},
        {"NaN bound",
         true,
         {"n"},
         true,
         {V{"a", true, nan, 2}},
         0,
         "Optimiser variable 'a' has a minimum or maximum that is not a finite number."},
        {"disabled NaN bound",
         true,
         {"n"},
         true,
         {V{"a", true, 0, 2}, V{"n", false, nan, 2}},
         0,
         std::nullopt},
        {"population at the limit", true, {"n"}, true, {V{"a", true, 0, 2}}, 33333, std::nullopt},
        {"population too large",
         true,
         {"n"},
         true,
         {V{"a", true, 0, 2}},
         33334,
         "The shuffled complex evolution population of 33334 complexes of 3 points is more than the 100000 points allowed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Calibration calibration;
        if (c.simulation)
            calibration.objective->simulation.emplace(simulation_of(text, 0, 2, 1.0, scene_with_leaf()));
        // One observation at time 1 lies inside the simulated range 0 to 2. Its value does not
        // matter, because nothing is run.
        for (const char* name : c.objective)
            calibration.objective->objective_variables.emplace_back(name, std::vector<double>{1},
                                                                    std::vector<double>{1}, 1.0);
        if (c.optimiser) {
            if (c.complexes == 0)
                calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-6, 10);
            else
                calibration.optimiser =
                    std::make_unique<ShuffledComplexEvolutionOptimiser>(1e-6, 10, c.complexes);
            for (const auto& [name, enabled, minimum, maximum] : c.variables)
                calibration.optimiser->variables_mut().push_back(
                    variable(name, 1.0, minimum, maximum, enabled));
        }
        const auto valid = calibration.validate();
        if (c.failure) {
            // Must end the test on an unexpected success, since error() may not be read from a
            // result that holds a value.
            ASSERT_FALSE(valid.has_value());
            EXPECT_EQ(valid.error().description, *c.failure);
        } else {
            // The streamed error() is evaluated only when the expectation has failed, which is the
            // only time that an error exists.
            EXPECT_TRUE(valid.has_value()) << valid.error().description;
        }
    }
}

// An optimiser variable of another type than the calibration's.
class ForeignVariable final : public optimiser::OptimiserVariable {
  public:
    // Enabled, so that it cannot be passed over as a disabled variable before its type is looked
    // at.
    bool enabled() const override { return true; }
    void set_enabled(bool) override {}
    std::optional<double> initial_value() const override { return 1.0; }
    void set_initial_value(std::optional<double>) override {}
    std::optional<double> minimum() const override { return std::nullopt; }
    void set_minimum(std::optional<double>) override {}
    std::optional<double> maximum() const override { return std::nullopt; }
    void set_maximum(std::optional<double>) override {}
};

// Stale values are planted first and then two preparations follow: one that fails, which must
// leave them alone, and one that succeeds, which must clear them.
TEST(StaticCalibration, PreparationResetsTheObjectiveAndInstallsASecondHandle) {
    Calibration calibration;
    // The simulation is missing too, but preparation reports the optimiser, whereas validate()
    // reports the missing simulation first.
    EXPECT_EQ(calibration.prepare_objective().error().description, "No optimiser specified.");
    calibration.objective->simulation.emplace(simulation_of(linear_model, 2, 9));
    calibration.objective->objective_variables.emplace_back("y", std::vector<double>{3},
                                                            std::vector<double>{3}, 1.0);
    calibration.objective->objective_variables[0].contribution_history = {4.0};
    calibration.objective->best_objective = 1.0;
    calibration.objective->last_independent_values = {1.0};
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-6, 10);
    calibration.optimiser->variables_mut().push_back(variable("a", 1.0));
    // Placed after a valid variable, so the failure appears partway through the list and a
    // preparation that changed things as it went would be noticed.
    calibration.optimiser->variables_mut().push_back(std::make_unique<ForeignVariable>());
    EXPECT_EQ(calibration.prepare_objective().error().description, "Invalid optimiser variable.");
    EXPECT_EQ(calibration.objective->best_objective, 1.0);  // unchanged
    // A failed preparation must not leave a handle in the optimiser either.
    EXPECT_EQ(calibration.optimiser->objective(), nullptr);

    calibration.optimiser->variables_mut().pop_back();
    ASSERT_TRUE(calibration.prepare_objective().has_value());
    const auto& objective = *calibration.objective;
    // Starting from the largest double lets the first ordinary evaluation count as an improvement.
    EXPECT_EQ(objective.best_objective, std::numeric_limits<double>::max());
    EXPECT_EQ(objective.last_objective, std::numeric_limits<double>::max());
    EXPECT_TRUE(objective.last_independent_values.empty());
    EXPECT_TRUE(objective.objective_variables[0].contribution_history.empty());
    // The period is taken from the simulation's own range, 2 to 9, not from the single observation
    // at 3.
    EXPECT_EQ(objective.objective_variables[0].period_start, 2.0);
    EXPECT_EQ(objective.objective_variables[0].period_end, 9.0);
    ASSERT_EQ(objective.optimiser_variables.size(), 1u);
    EXPECT_EQ(objective.optimiser_variables[0].name(), "a");
    // The optimiser exposes its objective through a general type, so the cast is needed to reach
    // the shared pointer in the handle.
    const auto* handle = dynamic_cast<const SharedCalibrationObjective*>(calibration.optimiser->objective());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->objective(), calibration.objective);
    // One reference is the calibration's own and the other is the handle's, so both work on a
    // single objective and neither has a copy.
    EXPECT_EQ(calibration.objective.use_count(), 2);
}

// The data follow y = 2t and b stays 0, so the exact fit is a = 2 with an objective of 0, well
// inside the bounds -10 to 10.
Calibration linear_calibration() {
    Calibration calibration;
    calibration.objective->simulation.emplace(simulation_of(linear_model, 0, 4));
    calibration.objective->objective_variables.emplace_back("y", std::vector<double>{1, 2, 3},
                                                            std::vector<double>{2, 4, 6}, 1.0);
    calibration.objective->print_evaluations = false;
    calibration.optimiser = std::make_unique<SimplexOptimiser>(1e-10, 400);
    calibration.optimiser->variables_mut().push_back(variable("a", 1.0, -10, 10));
    return calibration;
}

TEST(StaticCalibration, RunsTwiceIndependentlyAndKeepsConfidenceFailuresAsMessages) {
    Calibration calibration = linear_calibration();
    // One observation for one variable: the confidence calculation fails.
    calibration.objective->objective_variables[0] =
        CalibrationObjectiveVariable("y", std::vector<double>{1}, std::vector<double>{2}, 1.0);
    calibration.calculate_confidence_information = true;
    // An old message that each run has to replace with its own.
    calibration.result.confidence_message = "old";
    int reports = 0;
    calibration.objective->evaluation_callback = [&](CalibrationEvaluationReport) { ++reports; };
    for (int run = 0; run < 2; ++run) {
        // Reset for each run, because the count is compared with a history that covers one run
        // only.
        reports = 0;
        const auto result = calibration.calibrate();
        ASSERT_TRUE(result.has_value()) << result.error().message();
        const auto& best = *calibration.optimiser->best_evaluation();
        // The single observation y(1) = 2 still fixes a = 2, so the fit succeeds even though the
        // confidence calculation cannot.
        EXPECT_NEAR(best.values[0], 2.0, 1e-6);
        const auto& history = calibration.objective->objective_variables[0].contribution_history;
        // One contribution per evaluation of this run. If the second run did not clear the first
        // one's history, the history would be longer than the evaluations.
        EXPECT_EQ(history.size(), calibration.optimiser->evaluations().size());
        EXPECT_EQ(static_cast<std::size_t>(reports), history.size());
        EXPECT_EQ(calibration.objective->best_objective, best.objective);
        // The failed confidence calculation leaves no information, only a message, and calibrate()
        // still returns success.
        EXPECT_FALSE(calibration.result.confidence_information.has_value());
        EXPECT_EQ(calibration.result.confidence_message,
                  "Confidence calculation requires more data points than enabled optimiser variables (data points: 1, variables: 1).");
    }
}

TEST(StaticCalibration, AStopRequestFailsTheCalibration) {
    Calibration calibration = linear_calibration();
    // Shared between the test and the objective, so a store made in the callback is seen by the
    // running calibration.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    calibration.objective->stop_flag = flag;
    calibration.objective->evaluation_callback = [&](const CalibrationEvaluationReport& report) {
        if (report.evaluation_number == 3) flag->store(true);
    };
    const auto result = calibration.calibrate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Calibration stopped.");
    // The evaluation during which the flag was set is still recorded, and no fourth one follows.
    EXPECT_EQ(calibration.optimiser->evaluations().size(), 3u);

    // A set-up failure changes nothing but the cleared result.
    Calibration empty;
    empty.result.confidence_message = "old";
    EXPECT_EQ(empty.calibrate().error().message(), "No simulation specified.");
    // Shows that the old result is cleared even when the set-up check fails, so a caller cannot
    // mistake it for a new one.
    EXPECT_FALSE(empty.result.confidence_message.has_value());
}

}  // namespace
}  // namespace arborix::analysis
