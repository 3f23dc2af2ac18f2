/*
 * Checks how apply_light_result carries a light result into a model and its run context. The tests
 * start from lit_model, compose a LightResult, apply it, and read the component values and run
 * counters back. Per-object values and the scene's incoming PAR land in the model, while the ray
 * count and the convergence summary build up in the run context over successive calls. A refused
 * result has to leave both sides as they were, which the tests prove with marker values set
 * beforehand.
 */
#include "core/engine/model_light.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine_test_support.hpp"

namespace arborix::engine {
namespace model_light_test {

using model::Model;
using testing::build_model;
using testing::plant_scene;
using testing::value_of;

// stem and box are active: both get the four light components.
Model lit_model() {
    Model model = build_model("indepvar(t, d)\n", plant_scene());
    // The tests dereference what find returns for light components without checking it, so these
    // components must exist before the model is handed out.
    model.sync_light_components();
    return model;
}

// The four doubles are passed on by position, so their order here must match the summary's fields:
// swapping two would still compile and only show up as wrong values.
ObjectLightSummary object(std::string path, double incident, double absorbed, double transmitted,
                          double reflected) {
    return {std::move(path), incident, absorbed, transmitted, reflected, 0.0};
}

// Fills the absorbed pair alone, absolute change first and relative change second; whatever else
// the entry holds keeps its default.
ObjectConvergence converged(std::string path, double absolute, double relative) {
    ObjectConvergence entry;
    entry.object_path = std::move(path);
    entry.absorbed = {absolute, relative};
    return entry;
}

TEST(ModelLight, AResultFillsTheLightComponents) {
    Model model = lit_model();
    engine::RunContext run;
    // A stale value from an earlier result. Without it, the 0 expected for the box below could
    // also mean that the component was never touched.
    model.find<model::LightComponent>("box.light.absorbed_par")->committed_value = 99.0;
    LightResult result;
    result.objects = {object("stem", 4.0, 3.0, 0.5, 0.5)};
    result.incoming_par_direct = 800.0;
    result.incoming_par_diffuse = 200.0;
    ASSERT_TRUE(apply_light_result(model, run, result).has_value());
    EXPECT_EQ(value_of(model, "stem.light.incident_par"), 4.0);
    EXPECT_EQ(value_of(model, "stem.light.absorbed_par"), 3.0);
    EXPECT_EQ(value_of(model, "stem.light.transmitted_par"), 0.5);
    EXPECT_EQ(value_of(model, "stem.light.reflected_par"), 0.5);
    // An object the result leaves out reads 0.
    EXPECT_EQ(value_of(model, "box.light.absorbed_par"), 0.0);
    // The total is not part of the result: it is formed from the two shares, 800 + 200 = 1000.
    EXPECT_EQ(value_of(model, "light.incoming_par"), 1000.0);
    EXPECT_EQ(value_of(model, "light.incoming_par_direct"), 800.0);
    EXPECT_EQ(value_of(model, "light.incoming_par_diffuse"), 200.0);
    // No sampling report: the counters stay.
    EXPECT_EQ(run.light_rays_traced, 0u);
    EXPECT_FALSE(run.light_convergence);
}

// Each row is refused for one reason, and where a row holds several faults the expected message
// shows which check comes first. The value -1e-300 shows that there is no tolerance below zero,
// however tiny the negative number.
TEST(ModelLight, ARefusedResultChangesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<ObjectLightSummary> objects;
        double direct, diffuse;
        std::string message;
    };
    const Case cases[] = {
        {{object("stem", 1, 1, 1, 1), object("stem", 1, 1, 1, 1)},
         0,
         0,
         "Light result contains duplicate object path 'stem'."},
        {{object("stem", 1, -1e-300, 1, 1)},
         0,
         0,
         "Light result 'absorbed_par' for object 'stem' must be finite and non-negative."},
        {{object("stem", 1, 1, 1, INFINITY)},
         0,
         0,
         "Light result 'reflected_par' for object 'stem' must be finite and non-negative."},
        // Values are checked before the component, property by property.
        {{object("leaf", nan, 1, 1, 1)},
         0,
         0,
         "Light result 'incident_par' for object 'leaf' must be finite and non-negative."},
        {{object("leaf", 1, 1, 1, 1)}, 0, 0, "Light result references unknown scene object 'leaf'."},
        // Objects are checked in the result's order: the first fault of the first faulty one.
        {{object("stem", 1, 1, 1, 1), object("leaf", 1, 1, 1, 1), object("stem", 1, 1, 1, 1)},
         0,
         0,
         "Light result references unknown scene object 'leaf'."},
        {{object("box", 1, 1, 1, 1), object("box", 1, 1, 1, 1), object("stem", 1, -1, 1, 1)},
         0,
         0,
         "Light result contains duplicate object path 'box'."},
        {{object("box", 1, 1, 1, 1), object("stem", 1, -1, 1, 1), object("box", 1, 1, 1, 1)},
         0,
         0,
         "Light result 'absorbed_par' for object 'stem' must be finite and non-negative."},
        {{}, -1, 0, "Scene incoming PAR 'incoming_par_direct' must be finite and non-negative, got -1."},
        {{}, 0, nan, "Scene incoming PAR 'incoming_par_diffuse' must be finite and non-negative, got NaN."},
    };
    for (const Case& c : cases) {
        Model model = lit_model();
        engine::RunContext run;
        // Markers for one object value and one scene value. Were anything written before the whole
        // result had been checked, a 5 would turn into the row's value, or into 0 for an object
        // left out.
        model.find<model::LightComponent>("stem.light.incident_par")->committed_value = 5.0;
        model.find<model::SceneLightComponent>("light.incoming_par")->committed_value = 5.0;
        LightResult result;
        result.objects = c.objects;
        result.incoming_par_direct = c.direct;
        result.incoming_par_diffuse = c.diffuse;
        result.sampling_report = LightSamplingReport{};
        // Gives the ray counter something to add, so that the 0 expected below means the report of
        // a refused result was not counted.
        result.sampling_report->direction_query_count = 10;
        EXPECT_EQ(apply_light_result(model, run, result), std::unexpected(c.message));
        EXPECT_EQ(value_of(model, "stem.light.incident_par"), 5.0);
        EXPECT_EQ(value_of(model, "light.incoming_par"), 5.0);
        EXPECT_EQ(run.light_rays_traced, 0u);
    }
}

// Negative zero compares equal to zero, so a plain comparison lets it through, whereas a test of
// the sign bit would refuse it.
TEST(ModelLight, NegativeZeroIsAccepted) {
    Model model = lit_model();
    engine::RunContext run;
    LightResult result;
    result.objects = {object("stem", -0.0, 0, 0, 0)};
    result.incoming_par_direct = -0.0;
    EXPECT_TRUE(apply_light_result(model, run, result).has_value());
}

TEST(ModelLight, TheWorstConvergenceIsKept) {
    Model model = lit_model();
    engine::RunContext run;
    LightResult result;
    result.objects = {object("stem", 10, 3, 0, 0), object("box", 10, 1, 0, 0)};
    result.sampling_report = LightSamplingReport{};
    result.sampling_report->direction_query_count = 1000;
    result.sampling_report->effective_primary_samples = 500;
    // Changes 0.3 and 0.4 of a total of 4 absorbed: error 0.5 / 4; one object above 5 %.
    result.convergence = {converged("stem", 0.3, 0.1), converged("box", 0.4, 0.05)};
    ASSERT_TRUE(apply_light_result(model, run, result).has_value());
    EXPECT_EQ(run.light_rays_traced, 1000u);
    ASSERT_TRUE(run.light_convergence);
    // The absolute changes combine as the root of the sum of squares: sqrt(0.09 + 0.16) = 0.5, and
    // 0.5 / (3 + 1) = 0.125. Adding them plainly would give 0.7 / 4 = 0.175.
    EXPECT_DOUBLE_EQ(run.light_convergence->scene_absorbed_relative_error, 0.125);
    EXPECT_EQ(run.light_convergence->effective_primary_samples, 500u);
    // Only the stem with 0.1 counts. The box sits exactly at 0.05, so the limit itself is not
    // above the threshold.
    EXPECT_EQ(run.light_convergence->objects_above_threshold, 1u);

    // An equal or smaller error keeps the summary; the rays add up.
    const auto worst = run.light_convergence;
    // Marks the repeated result: its error is again 0.125, and a 7 in the summary would reveal
    // that a tie had replaced the kept one.
    result.sampling_report->effective_primary_samples = 7;
    ASSERT_TRUE(apply_light_result(model, run, result).has_value());
    // The error is now 0.1 / 4 = 0.025. The relative change of 0.9 is larger than before but does
    // not matter, since summaries are ranked by the error of the whole scene.
    result.convergence = {converged("stem", 0.1, 0.9)};
    ASSERT_TRUE(apply_light_result(model, run, result).has_value());
    EXPECT_EQ(run.light_convergence, worst);
    // Three applied results of 1000 rays each; rays count even when the convergence summary is not
    // replaced.
    EXPECT_EQ(run.light_rays_traced, 3000u);

    // Nothing absorbed: no error can be formed.
    result.objects = {object("stem", 10, 0, 0, 0)};
    // The total absorbed is 0, so a division would give infinity, which would beat any later error
    // and stay in the summary for good.
    result.convergence = {converged("stem", 100.0, 1.0)};
    ASSERT_TRUE(apply_light_result(model, run, result).has_value());
    EXPECT_EQ(run.light_convergence, worst);

    // A larger error replaces it.
    result.objects = {object("stem", 10, 1, 0, 0)};
    result.convergence = {converged("stem", 0.5, 0.5)};
    ASSERT_TRUE(apply_light_result(model, run, result).has_value());
    // Error 0.5 / 1 = 0.5, the 7 samples set earlier in the report, and one object above the
    // threshold. The summary is replaced as a whole, not field by field.
    EXPECT_EQ(run.light_convergence, (LightConvergenceSummary{0.5, 7, 1}));
}

TEST(ModelLight, TheRayCountSaturates) {
    Model model = lit_model();
    engine::RunContext run;
    // Five below the limit: adding 10 in plain unsigned arithmetic would wrap round to 4.
    run.light_rays_traced = std::numeric_limits<std::uint64_t>::max() - 5;
    LightResult result;
    result.sampling_report = LightSamplingReport{};
    result.sampling_report->direction_query_count = 10;
    // A result without objects is valid too; the report is still counted.
    ASSERT_TRUE(apply_light_result(model, run, result).has_value());
    EXPECT_EQ(run.light_rays_traced, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace arborix::engine
