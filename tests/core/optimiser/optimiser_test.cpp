/*
 * Checks what the optimisers share: error texts, variables, validation order, the numbering of
 * evaluations and the choice of the best one. ScriptedOptimiser replays a fixed list of points
 * through validate, reset and record_evaluation, so the bookkeeping can be tested with exact
 * numbers and without a search algorithm. The simplex and shuffled complex evolution optimisers
 * appear where their own construction, validation or reruns matter. Each test creates its own
 * optimiser, and the state that matters between runs is the recorded evaluations, the best
 * evaluation and the counter.
 */
#include "core/optimiser/optimiser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"
#include "core/optimiser/simplex_optimiser.hpp"
#include "test_objectives.hpp"

namespace arborix::optimiser {
namespace optimiser_test {

using testing::add_variable;
using testing::objective;
using testing::StopRequest;

using Points = std::vector<std::vector<double>>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Puts the text in as it stands, without escaping, so it only fits descriptions that contain no
// quotes or backslashes.
std::string fmt_debug(const std::string& kind, const std::string& text) {
    return "OptimiserError { error: " + kind + ", description: \"" + text + "\" }";
}

// Records the given points one after another: the shared bookkeeping without
// an optimiser's own algorithm.
class ScriptedOptimiser final : public Optimiser {
  public:
    explicit ScriptedOptimiser(std::vector<std::vector<double>> points, double accuracy = 1e-6,
                               std::uint64_t max_evaluations = 100)
        : Optimiser(OptimiserType::Simplex, accuracy, max_evaluations), points_(std::move(points)) {}

    // Validation comes before reset so that a refused run leaves the earlier results in place. The
    // first failed recording ends the run with its error, and later points are not evaluated. Each
    // point is copied into a fresh evaluation, since recording fills in the number and the
    // objective value.
    OptimiserResult optimise() override {
        if (auto valid = validate(); !valid) return std::unexpected(valid.error());
        reset();
        for (const auto& point : points_) {
            OptimiserEvaluation evaluation{point};
            if (auto recorded = record_evaluation(evaluation); !recorded) return recorded;
        }
        return {};
    }

    // Only replaces the script; results of the last run stay until the next optimise call resets
    // them.
    void set_points(std::vector<std::vector<double>> points) { points_ = std::move(points); }

  private:
    std::vector<std::vector<double>> points_;
};

TEST(OptimiserError, KindsHaveTheirTextsAndForms) {
    struct Case {
        OptimiserErrorKind kind;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {OptimiserErrorKind::NoObjective, "NoObjective", "No objective specified."},
        {OptimiserErrorKind::InvalidNumberOfOptimiserVariables, "InvalidNumberOfOptimiserVariables",
         "Invalid number of optimiser variables."},
        {OptimiserErrorKind::InvalidAccuracy, "InvalidAccuracy", "Accuracy should be larger than 0."},
        {OptimiserErrorKind::InvalidMaxEvaluations, "InvalidMaxEvaluations",
         "The maximum number of evaluations should be larger than 0."},
        {OptimiserErrorKind::MissingInitialValue, "MissingInitialValue",
         "All optimiser variables should have an initial value for this optimiser."},
        {OptimiserErrorKind::MissingMinimumOrMaximum, "MissingMinimumOrMaximum",
         "All optimiser variables should have a minimum and maximum value for this optimiser."},
        {OptimiserErrorKind::InvalidMinimumMaximum, "InvalidMinimumMaximum",
         "The optimiser variable minima should be smaller than the maxima."},
    };
    for (const Case& c : cases) {
        const OptimiserError error(c.kind);
        EXPECT_EQ(error.error, c.kind);
        EXPECT_EQ(error.description, c.text);
        EXPECT_EQ(error.display(), c.text);
        EXPECT_EQ(error.debug(), fmt_debug(c.name, c.text));
        // Converting to the general error must keep both the message and the concrete type, so
        // that callers can still get the kind back with get_if.
        const utils::AnyError general = error;
        EXPECT_EQ(general.message(), c.text);
        ASSERT_NE(general.get_if<OptimiserError>(), nullptr);
        EXPECT_EQ(general.get_if<OptimiserError>()->error, c.kind);
    }
    // Written out in full so that a mistake in fmt_debug cannot hide a wrong form.
    EXPECT_EQ(OptimiserError(OptimiserErrorKind::NoObjective).debug(),
              "OptimiserError { error: NoObjective, description: \"No objective specified.\" }");
    // A text of its own replaces the standard one for the kind. The display form shows it
    // unchanged, while the debug form puts a backslash before each quote.
    const OptimiserError own(OptimiserErrorKind::InvalidAccuracy, "Say \"why\"");
    EXPECT_EQ(own.display(), "Say \"why\"");
    EXPECT_EQ(own.debug(), "OptimiserError { error: InvalidAccuracy, description: \"Say \\\"why\\\"\" }");
}

TEST(OptimiserError, ComplexesErrorHasItsTextAndForm) {
    const ShuffledComplexEvolutionOptimiserError error;
    EXPECT_EQ(error.display(), "Invalid number of complexes.");
    EXPECT_EQ(
        error.debug(),
        "ShuffledComplexEvolutionOptimiserError { error: InvalidNumberOfComplexes, description: \"Invalid number of complexes.\" }");
}

TEST(OptimiserVariable, CalibrationVariableReadsAndWritesItsFields) {
    CalibrationOptimiserVariable variable("k", 2.0, 1.0, 3.0);
    EXPECT_TRUE(variable.enabled());
    EXPECT_EQ(variable.name(), "k");
    variable.set_enabled(false);
    variable.set_initial_value(std::nullopt);
    variable.set_minimum(-1.0);
    variable.set_maximum(std::nullopt);
    EXPECT_FALSE(variable.enabled());
    EXPECT_EQ(variable.initial_value(), std::nullopt);
    EXPECT_EQ(variable.minimum(), -1.0);
    EXPECT_EQ(variable.maximum(), std::nullopt);

    OptimiserVariable& as_interface = variable;
    ASSERT_NE(as_interface.as_any<CalibrationOptimiserVariable>(), nullptr);
    // The pointer leads to the same object, not a copy, so the new name shows up in the original
    // variable.
    as_interface.as_any_mut<CalibrationOptimiserVariable>()->set_name("r");
    EXPECT_EQ(variable.name(), "r");

    // A second implementation of the interface, needed to show that asking for the wrong concrete
    // type gives null instead of a bad cast.
    struct OtherVariable final : OptimiserVariable {
        bool enabled() const override { return true; }
        void set_enabled(bool) override {}
        std::optional<double> initial_value() const override { return 1.0; }
        void set_initial_value(std::optional<double>) override {}
        std::optional<double> minimum() const override { return std::nullopt; }
        void set_minimum(std::optional<double>) override {}
        std::optional<double> maximum() const override { return std::nullopt; }
        void set_maximum(std::optional<double>) override {}
    } other;
    EXPECT_EQ(static_cast<OptimiserVariable&>(other).as_any<CalibrationOptimiserVariable>(), nullptr);
}

TEST(Optimiser, BuiltStateAndAccessors) {
    ShuffledComplexEvolutionOptimiser optimiser(1e-5, 1000, 2);
    EXPECT_EQ(optimiser.optimiser_type(), OptimiserType::ShuffledComplexEvolution);
    EXPECT_EQ(SimplexOptimiser(1e-6, 10).optimiser_type(), OptimiserType::Simplex);
    // The counter is 0 only until the first reset, which sets it to 1. Later tests use this
    // difference to tell whether a reset took place.
    EXPECT_EQ(optimiser.evaluation_count(), 0u);
    EXPECT_EQ(optimiser.objective(), nullptr);
    EXPECT_FALSE(optimiser.best_evaluation());
    EXPECT_TRUE(optimiser.evaluations().empty());
    EXPECT_EQ(optimiser.accuracy(), 1e-5);
    EXPECT_EQ(optimiser.max_evaluations(), 1000u);
    EXPECT_EQ(optimiser.complexes(), 2u);

    add_variable(optimiser, 1.0, 0.0, 2.0);
    // A disabled variable stays in the list but is not counted as enabled, hence 3 variables and 2
    // enabled ones below.
    add_variable(optimiser, 1.0, 0.0, 2.0, false);
    add_variable(optimiser, 1.0, 0.0, 2.0);
    EXPECT_EQ(optimiser.variables().size(), 3u);
    EXPECT_EQ(optimiser.enabled_variable_count(), 2u);
    optimiser.set_objective(objective([](const auto&) { return 0.0; }));
    EXPECT_NE(optimiser.objective(), nullptr);
}

// The four shared checks, first failure wins, in both optimisers.
TEST(Optimiser, SharedValidationOrder) {
    struct Case {
        bool objective;
        bool enabled;
        double accuracy;
        std::uint64_t max_evaluations;
        // Empty when both validation and the run must succeed.
        std::optional<OptimiserErrorKind> expected;
    };
    // The first row breaks all four rules, and the next ones mend them one by one, so each
    // expected kind proves its place in the order. The limit is inclusive: 1,000,000 evaluations
    // pass and 1,000,001 do not. A NaN accuracy passes, because a comparison of NaN with 0 is
    // false.
    const Case cases[] = {
        {false, false, 0.0, 0, OptimiserErrorKind::NoObjective},
        {true, false, 0.0, 0, OptimiserErrorKind::InvalidNumberOfOptimiserVariables},
        {true, true, 0.0, 0, OptimiserErrorKind::InvalidAccuracy},
        {true, true, -1e-6, 10, OptimiserErrorKind::InvalidAccuracy},
        {true, true, 1e-6, 0, OptimiserErrorKind::InvalidMaxEvaluations},
        // Every evaluation is kept: a limit that could never fit in memory is refused.
        {true, true, 1e-6, 1'000'000'000'000'000, OptimiserErrorKind::InvalidMaxEvaluations},
        {true, true, 1e-6, 1'000'001, OptimiserErrorKind::InvalidMaxEvaluations},
        {true, true, 1e-6, 1'000'000, std::nullopt},
        {true, true, nan, 10, std::nullopt},
        {true, true, 1e-6, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SimplexOptimiser simplex(c.accuracy, c.max_evaluations);
        ShuffledComplexEvolutionOptimiser sce(c.accuracy, c.max_evaluations, 2);
        for (Optimiser* optimiser : {static_cast<Optimiser*>(&simplex), static_cast<Optimiser*>(&sce)}) {
            if (c.enabled) {
                // The disabled variable comes first, so a check that looked only at the first
                // entry would fail here. The other branch adds just a disabled one, which shows
                // that a non-empty list is not enough. The initial value 1 within 0 to 2 also
                // meets the further demands of both optimisers, leaving only the shared rules to
                // fail.
                add_variable(*optimiser, 1.0, 0.0, 2.0, false);
                add_variable(*optimiser, 1.0, 0.0, 2.0);
            } else {
                add_variable(*optimiser, 1.0, 0.0, 2.0, false);
            }
            if (c.objective) optimiser->set_objective(objective([](const auto&) { return 1.0; }));
            const auto validated = optimiser->validate();
            const auto optimised = optimiser->optimise();
            if (c.expected) {
                ASSERT_FALSE(validated);
                EXPECT_EQ(validated.error().error, *c.expected);
                ASSERT_FALSE(optimised);
                ASSERT_TRUE(optimised.error().is<OptimiserError>());
                EXPECT_EQ(optimised.error().get_if<OptimiserError>()->error, *c.expected);
                EXPECT_EQ(optimiser->evaluation_count(), 0u) << "validation runs before the reset";
            } else {
                EXPECT_TRUE(validated);
                EXPECT_TRUE(optimised) << optimised.error().message();
            }
        }
    }
    // The same kind covers a limit of zero and one that is too large, so the description has to
    // tell them apart and name the value given.
    SimplexOptimiser huge(1e-6, 1'000'000'000'000'000);
    add_variable(huge, 1.0, 0.0, 2.0);
    huge.set_objective(objective([](const auto&) { return 1.0; }));
    EXPECT_EQ(huge.validate().error().description,
              "The maximum number of evaluations should be at most 1000000, got 1000000000000000: every evaluation "
              "is kept in memory.");

    SimplexOptimiser bare(1e-6, 10);
    const auto result = bare.optimise();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "No objective specified.");
}

TEST(Optimiser, RecordingNumbersEvaluationsFromOne) {
    ScriptedOptimiser optimiser(Points{{1.0}, {2.0}, {3.0}});
    add_variable(optimiser, 0.0, std::nullopt, std::nullopt);
    // Gives 9, 8 and 7 for the points 1, 2 and 3, so each evaluation improves on the last and the
    // third must be the best.
    optimiser.set_objective(objective([](const auto& x) { return 10.0 - x[0]; }));
    ASSERT_TRUE(optimiser.optimise());
    ASSERT_EQ(optimiser.evaluations().size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(optimiser.evaluations()[i].number, i + 1);
        EXPECT_EQ(optimiser.evaluations()[i].values, std::vector<double>{static_cast<double>(i + 1)});
        EXPECT_EQ(optimiser.evaluations()[i].objective, 9.0 - static_cast<double>(i));
    }
    // The counter holds the number the next evaluation will get, one more than the evaluations
    // recorded since the reset.
    EXPECT_EQ(optimiser.evaluation_count(), 4u);
    EXPECT_EQ(optimiser.best_evaluation(), (OptimiserEvaluation{{3.0}, 3, 7.0}));

    optimiser.reset();
    EXPECT_EQ(optimiser.evaluation_count(), 1u);
    EXPECT_TRUE(optimiser.evaluations().empty());
    EXPECT_FALSE(optimiser.best_evaluation());
}

// A rerun records into the storage of the run before; whatever the sizes of
// the points before and now, each run's list holds exactly its own points.
TEST(Optimiser, RerunsRecordTheirOwnPoints) {
    // The runs grow and shrink both in the number of points and in the length of each point, so
    // values left over from an earlier run would show up as extra or wrong entries. The empty run
    // must leave an empty list.
    const Points runs[] = {
        {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}},
        {{7.0, 8.0, 9.0}, {10.0}},
        {{11.0, 12.0}, {13.0}, {14.0, 15.0, 16.0, 17.0}, {18.0, 19.0}},
        {},
        {{20.0}},
    };
    ScriptedOptimiser optimiser(Points{});
    // Needed only to pass validation. Recording does not compare the length of a point with the
    // number of variables, so the scripts may use points of one to four values.
    add_variable(optimiser, 0.0, std::nullopt, std::nullopt);
    // The first value rises within every run, so its negative falls and the last point is the
    // best, as the check at the end of the loop expects.
    optimiser.set_objective(objective([](const auto& x) { return -x.front(); }));
    for (const Points& points : runs) {
        optimiser.set_points(points);
        ASSERT_TRUE(optimiser.optimise());
        ASSERT_EQ(optimiser.evaluations().size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(optimiser.evaluations()[i],
                      (OptimiserEvaluation{points[i], i + 1, -points[i].front()}));
        }
        if (!points.empty()) EXPECT_EQ(optimiser.best_evaluation(), optimiser.evaluations().back());
    }
}

TEST(Optimiser, RecordingWithoutObjectiveKeepsTheObjectiveValue) {
    ScriptedOptimiser optimiser(Points{});
    optimiser.reset();
    // The number 99 must be replaced by the recorder's own count, whereas 4.0 must survive because
    // there is no objective to compute another value. The call goes straight to record_evaluation,
    // since validation would refuse an optimiser without an objective.
    OptimiserEvaluation evaluation{{1.5}, 99, 4.0};
    ASSERT_TRUE(optimiser.record_evaluation(evaluation));
    EXPECT_EQ(evaluation.number, 1u);
    EXPECT_EQ(optimiser.evaluations().front(), (OptimiserEvaluation{{1.5}, 1, 4.0}));
    EXPECT_EQ(optimiser.evaluation_count(), 2u);
    // The default is the largest finite double, so an evaluation not yet computed does not look
    // like a good one.
    EXPECT_EQ(OptimiserEvaluation{}.objective, 1.7976931348623157e308);
}

// The best is the first evaluation with the strictly smallest objective; NaN
// never displaces a number.
TEST(Optimiser, BestRule) {
    struct Case {
        std::vector<double> objectives;
        std::uint64_t best_number;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Ties keep the earlier evaluation, including -0.0 before 0.0, which compare equal. A NaN in
    // first place needs special care: 8.0 < NaN is false, so a plain comparison would keep the NaN
    // for good, but evaluation 2 must win there. When all values are NaN, the first still counts
    // as the best, so a best evaluation exists after any recording.
    const Case cases[] = {
        {{5.0, 3.0, 4.0}, 2}, {{3.0, 3.0, 3.0}, 1}, {{2.0, nan, 1.0}, 3},
        {{2.0, nan, 2.0}, 1}, {{nan, 8.0, 9.0}, 2}, {{nan, nan}, 1},
        {{inf, 1e308}, 2},    {{-inf, -inf}, 1},    {{1.0, -0.0, 0.0}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> points;
        points.reserve(c.objectives.size());
        for (double value : c.objectives) points.push_back({value});
        ScriptedOptimiser optimiser(points);
        add_variable(optimiser, 0.0, std::nullopt, std::nullopt);
        optimiser.set_objective(objective([](const auto& x) { return x[0]; }));
        ASSERT_TRUE(optimiser.optimise());
        ASSERT_TRUE(optimiser.best_evaluation().has_value());
        EXPECT_EQ(optimiser.best_evaluation()->number, c.best_number)
            << ::testing::PrintToString(c.objectives);
    }
}

TEST(Optimiser, ObjectiveFailureStopsAtOnceAndKeepsWhatWasRecorded) {
    ScriptedOptimiser optimiser(Points{{4.0}, {1.0}, {0.0}, {-1.0}});
    add_variable(optimiser, 0.0, std::nullopt, std::nullopt);
    // The 3 makes the third call fail with a StopRequest. The first two points give 16 and 1, so
    // evaluation 2 is the best, and the point 0.0, which would have given 0, is never recorded.
    optimiser.set_objective(objective([](const auto& x) { return x[0] * x[0]; }, 3));
    const auto result = optimiser.optimise();
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is<StopRequest>()) << "the objective's failure passes unchanged";
    EXPECT_EQ(result.error().get_if<StopRequest>()->code, 7);
    EXPECT_EQ(result.error().message(), "Calibration stopped.");
    EXPECT_EQ(optimiser.evaluations().size(), 2u);
    // The failed evaluation uses up no number: after two recorded ones the counter still stands at
    // 3.
    EXPECT_EQ(optimiser.evaluation_count(), 3u);
    const auto& best_found = optimiser.best_evaluation();
    // FAIL leaves the test at once, so the access below is reached only with a value present.
    if (!best_found) FAIL() << "no best evaluation";
    EXPECT_EQ(best_found->number, 2u);
}

TEST(Optimiser, FailedValidationKeepsThePreviousRun) {
    SimplexOptimiser optimiser(1e-6, 20);
    add_variable(optimiser, 1.0, std::nullopt, std::nullopt);
    optimiser.set_objective(objective([](const auto& x) { return x[0] * x[0]; }));
    ASSERT_TRUE(optimiser.optimise());
    // These are copies, not references, so the comparison after the second call has the old state
    // to hold on to.
    const auto evaluations = optimiser.evaluations();
    const auto best = optimiser.best_evaluation();
    const auto count = optimiser.evaluation_count();

    // A missing initial value breaks a rule of the simplex optimiser itself, not one of the four
    // shared ones. This shows that its own checks, too, must come before the reset; otherwise the
    // list would be empty and the counter back at 1.
    optimiser.variables_mut().front()->set_initial_value(std::nullopt);
    const auto result = optimiser.optimise();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "All optimiser variables should have an initial value for this optimiser.");
    EXPECT_EQ(optimiser.evaluations(), evaluations);
    EXPECT_EQ(optimiser.best_evaluation(), best);
    EXPECT_EQ(optimiser.evaluation_count(), count);
}

}  // namespace
}  // namespace arborix::optimiser
