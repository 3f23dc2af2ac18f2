// Light on the processor against analytic answers: a sheet under a beam, two
// stacked sheets, a closed box above a sheet, a half-shaded sheet, a point
// source below a layer; the energy balance; the cache and its key;
// determinism; scenes without light-intercepting objects and invalid scenes.
#include "core/light/cpu/cpu_light_solver.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/core/light/light_test_support.hpp"

namespace arborix::light::cpu {
namespace cpu_light_solver_test {

using engine::ObjectLightSummary;
using testing::beam;
using testing::cuboid;
using testing::Optics;
using testing::scene_with_samples;
using testing::source_set;
using testing::sun_at_zenith;

const ObjectLightSummary& object(const LightResult& result, std::string_view path) {
    for (const auto& summary : result.objects)
        if (summary.object_path == path) return summary;
    static const ObjectLightSummary missing{"missing", NAN, NAN, NAN, NAN, NAN};
    ADD_FAILURE() << "no object " << path;
    return missing;
}

const engine::ObjectLightDetail& detail(const LightResult& result, std::string_view path) {
    for (const auto& d : result.object_details)
        if (d.object_path == path) return d;
    static const engine::ObjectLightDetail missing{};
    ADD_FAILURE() << "no object " << path;
    return missing;
}

LightResult run(const model_scene::ModelScene& scene, const LightSourceSet& sources) {
    CpuLightSolver solver;
    auto result = compute_light_cpu(solver, scene, sources);
    EXPECT_TRUE(result.has_value()) << (result ? "" : display_light_error(result.error()));
    return result.value_or(LightResult{});
}

// cos θ as the solver sees it: the single-precision direction's z.
double cosine_of(const LightSource& sun) { return -static_cast<double>(sun.direction[2]); }

TEST(CpuLight, HorizontalSheetUnderABeamReceivesIntensityTimesAreaTimesCosine) {
    for (const double zenith : {0.0, 30.0, 60.0}) {
        auto scene = scene_with_samples(2000);
        scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});  // 4 m^2, A 0.5, R 0.25, T 0.25
        const LightSource sun = sun_at_zenith(zenith, 1000.0f);
        LightSource sky = beam({0.3, -0.2, -1.0}, 200.0f, 1);
        const LightResult result = run(scene, source_set({sun, sky}));
        const double direct = 1000.0 * 4.0 * cosine_of(sun);
        const double diffuse = 200.0 * 4.0 * cosine_of(sky);
        const auto& ground = object(result, "ground");
        // Every sample sees both sources at the same cosine; the weights sum to the area.
        EXPECT_NEAR(ground.incident, direct + diffuse, 1e-5 * (direct + diffuse)) << zenith;
        EXPECT_NEAR(ground.absorbed, 0.5 * ground.incident, 1e-9 * ground.incident);
        EXPECT_NEAR(ground.weighted_cosine, 4.0 * (cosine_of(sun) + cosine_of(sky)), 1e-5);
        const auto& lanes = detail(result, "ground").lanes;
        EXPECT_NEAR(lanes[0].incident, direct, 1e-5 * direct);
        EXPECT_NEAR(lanes[1].incident, diffuse, 1e-5 * diffuse);
        EXPECT_EQ(lanes[2].incident, 0.0);
        // Nothing below: all transmitted light escapes; A + R + T = 1 leaves no residual.
        EXPECT_NEAR(result.energy_balance.escaped_par, 0.25 * ground.incident, 1e-9 * ground.incident);
        EXPECT_NEAR(result.energy_balance.untraced_reflection_par, 0.25 * ground.incident,
                    1e-9 * ground.incident);
        EXPECT_NEAR(result.energy_balance.numerical_residual_par, 0.0, 1e-12 * ground.incident);
        // The half estimate of a uniformly lit sheet is the same light.
        ASSERT_EQ(result.convergence.size(), 1u);
        EXPECT_LT(result.convergence[0].incident.relative_change, 1e-9);
        EXPECT_TRUE(result.warnings.empty());

        const auto& report = *result.sampling_report;
        EXPECT_EQ(report.profile, "surfaceSamplingV1");
        EXPECT_EQ(report.requested_primary_samples, 2000u);
        EXPECT_EQ(report.effective_primary_samples, 2000u);
        EXPECT_EQ(report.active_direction_count, 2u);
        EXPECT_EQ(report.direction_query_count, 4000u);
        // One escape query per sample and source (the ground transmits).
        EXPECT_EQ(result.boundary_query_count, 4000u);
        EXPECT_EQ(result.solver, "cpu");
        EXPECT_FALSE(result.geometry_reused);
        EXPECT_EQ(result.random_seed, 7u);
        ASSERT_EQ(result.sources.size(), 2u);
        EXPECT_EQ(result.sources[1].component, 1u);
    }
}

TEST(CpuLight, LowerOfTwoStackedSheetsReceivesTheBeamThroughTheUpperOne) {
    auto scene = scene_with_samples(3000);
    scene.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
    scene.nodes["upper"] = cuboid(4, 4, 0, {-1.5f, 0, 1});  // T = 0.25, covers every path to the sun
    const LightSource sun = sun_at_zenith(20.0, 1000.0f);
    const LightResult result = run(scene, source_set({sun}));
    const double beam_on_unit_area = 1000.0 * cosine_of(sun);
    EXPECT_NEAR(object(result, "lower").incident, beam_on_unit_area * 0.25, 1e-5 * beam_on_unit_area);
    EXPECT_NEAR(object(result, "upper").incident, beam_on_unit_area * 16.0, 1e-5 * 16.0 * beam_on_unit_area);
    // The lower sheet's transmitted light escapes below it.
    EXPECT_NEAR(detail(result, "lower").total.escaped, 0.25 * 0.25 * beam_on_unit_area,
                1e-5 * beam_on_unit_area);
}

TEST(CpuLight, ClosedBoxAboveASheetAttenuatesOnce) {
    auto scene = scene_with_samples(3000);
    scene.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
    // A closed 2 m box over z in [1, 3]: every path from the sheet to the sun
    // enters it once and leaves it once.
    scene.nodes["box"] = cuboid(2, 2, 2, {-0.5f, 0, 2}, Optics{0.5f, 0.25f, 0.25f});
    const LightSource sun = sun_at_zenith(20.0, 1000.0f);
    const LightResult result = run(scene, source_set({sun}));
    const double beam_on_unit_area = 1000.0 * cosine_of(sun);
    EXPECT_NEAR(object(result, "lower").incident, beam_on_unit_area * 0.25, 1e-5 * beam_on_unit_area);
}

TEST(CpuLight, ClosedBoxUnderAVerticalBeam) {
    // Only the top (4 m^2) faces the beam; the sides are parallel to it and the
    // bottom faces away. Light transmitted through the top meets the bottom
    // from inside, so none of it escapes. Samples fall on the six faces in
    // proportion to area only on average: the top's share of the weight is
    // 4 m^2 within sampling error (well under 1% at 4,000 samples).
    auto scene = scene_with_samples(4000);
    scene.nodes["box"] = cuboid(2, 2, 2, {0, 0, 5}, Optics{0.5f, 0.25f, 0.25f});
    const LightResult result = run(scene, source_set({beam({0, 0, -1}, 100.0f)}));
    const auto& box = object(result, "box");
    EXPECT_NEAR(box.incident, 400.0, 4.0);
    EXPECT_NEAR(box.incident, 100.0 * box.weighted_cosine, 1e-9);
    EXPECT_EQ(result.energy_balance.escaped_par, 0.0);
    EXPECT_NEAR(detail(result, "box").total.transmitted, 0.25 * box.incident, 1e-9);

    // From below, only the bottom faces the light.
    const LightResult below = run(scene, source_set({beam({0, 0, 1}, 100.0f)}));
    EXPECT_NEAR(object(below, "box").incident, 400.0, 4.0);
}

TEST(CpuLight, HalfShadedSheetWithinSamplingError) {
    // An upper sheet (T = 0.25) over the half y in [0, 0.5] of the lower one;
    // a vertical beam: 0.5 m^2 in full light and 0.5 m^2 at a quarter.
    auto scene = scene_with_samples(4000);
    scene.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
    scene.nodes["upper"] = cuboid(1, 0.5f, 0, {0, 0.25f, 1});
    const LightResult result = run(scene, source_set({beam({0, 0, -1}, 1000.0f)}));
    const double expected = 1000.0 * (0.5 + 0.5 * 0.25);
    // Scrambled Sobol points over two triangles: a straight shadow edge costs
    // well under 1% at a few thousand samples.
    EXPECT_NEAR(object(result, "lower").incident, expected, 0.01 * expected);
    EXPECT_NEAR(object(result, "upper").incident, 500.0, 1e-6);

    // The half estimate: the first max(1, n / 2) samples of the lower sheet,
    // each weighted area / max(1, n / 2), lit in full or through the upper
    // sheet by where they lie (the same samples as the solver draws).
    const auto triangles = model_scene::collect_light_triangles(scene);
    ASSERT_TRUE(triangles.has_value());
    const auto samples = model_scene::sample_surfaces(*triangles, 4000, scene.light_settings.random_seed);
    ASSERT_TRUE(samples.has_value());
    ASSERT_EQ(samples->objects[0].object_path, "lower");
    const std::uint64_t half_count = samples->objects[0].sample_count / 2;
    double half = 0.0;
    for (const auto& sample : samples->samples) {
        if (sample.object_ordinal != 0 || sample.sample_index >= half_count) continue;
        const bool shaded = sample.point[1] >= 0.0f && sample.point[1] <= 0.5f;
        half += 1000.0 * (samples->objects[0].area / static_cast<double>(half_count)) * (shaded ? 0.25 : 1.0);
    }
    ASSERT_EQ(result.convergence.at(0).object_path, "lower");
    EXPECT_NEAR(result.convergence[0].incident.absolute_change,
                std::fabs(object(result, "lower").incident - half), 1e-9);
    EXPECT_GT(result.convergence[0].incident.absolute_change, 0.0);
}

TEST(CpuLight, PointSourceLightsOnlyAlongTheSegmentToIt) {
    // A point source between a sheet and a layer above it: whether the layer
    // is clear or opaque makes no difference to the sheet (same areas, so the
    // same samples), while a directional beam is stopped by the opaque one.
    LightSource lamp;
    lamp.name = "lamp";
    lamp.point = true;
    lamp.position = {0.5f, 0.0f, 0.5f};
    lamp.intensity = 100.0f;
    auto incident_below = [&](Optics roof, const LightSource& source) {
        auto scene = scene_with_samples(2000);
        scene.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
        scene.nodes["roof"] = cuboid(1, 1, 0, {0, 0, 1}, roof);
        return object(run(scene, source_set({source})), "lower").incident;
    };
    const double clear = incident_below(Optics{0, 0, 1}, lamp);
    const double opaque = incident_below(Optics{1, 0, 0}, lamp);
    EXPECT_GT(clear, 0.0);
    EXPECT_EQ(clear, opaque);
    EXPECT_EQ(incident_below(Optics{1, 0, 0}, beam({0, 0, -1}, 100.0f)), 0.0);
    EXPECT_NEAR(incident_below(Optics{0, 0, 1}, beam({0, 0, -1}, 100.0f)), 100.0, 1e-9);
}

TEST(CpuLight, OpaqueSurfacesAskNoEscapeQueries) {
    auto scene = scene_with_samples(500);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0}, Optics{0.75f, 0.25f, 0.0f});
    const LightResult result = run(scene, source_set({sun_at_zenith(10, 100.0f)}));
    EXPECT_EQ(result.boundary_query_count, 0u);
    EXPECT_EQ(result.energy_balance.escaped_par, 0.0);
    EXPECT_GT(object(result, "ground").incident, 0.0);
}

TEST(CpuLight, CacheIsReusedWhileGeometrySeedAndCountStay) {
    auto scene = scene_with_samples(1500, 11);
    scene.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
    scene.nodes["upper"] = cuboid(1, 0.5f, 0, {0.3f, 0.1f, 1});
    const auto sources = source_set({sun_at_zenith(25, 800.0f)});
    CpuLightSolver solver;
    auto strip_times = [](LightResult result) {
        result.source_time = result.trace_time = 0.0;
        result.geometry_reused = false;
        return result;
    };

    const auto first = compute_light_cpu(solver, scene, sources);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->geometry_reused);
    const auto second = compute_light_cpu(solver, scene, sources);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->geometry_reused);
    EXPECT_EQ(strip_times(*second), strip_times(*first));

    // A new seed or sample count, or moved geometry, rebuilds the cache.
    auto reseeded = scene;
    reseeded.light_settings.random_seed = 12;
    const auto third = compute_light_cpu(solver, reseeded, sources);
    EXPECT_FALSE(third->geometry_reused);
    EXPECT_NE(object(*third, "lower").incident, object(*first, "lower").incident);
    EXPECT_TRUE(compute_light_cpu(solver, reseeded, sources)->geometry_reused);
    auto recounted = reseeded;
    recounted.light_settings.global_ray_count = 1600;
    EXPECT_FALSE(compute_light_cpu(solver, recounted, sources)->geometry_reused);
    auto moved = recounted;
    moved.nodes["upper"].position[2] = 1.5f;
    EXPECT_FALSE(compute_light_cpu(solver, moved, sources)->geometry_reused);
    EXPECT_TRUE(compute_light_cpu(solver, moved, sources)->geometry_reused);

    // A scene that fails to sample leaves the cache invalid; the next evaluation rebuilds.
    // (A valid sheet so small that its area underflows single precision.)
    auto zero_area = moved;
    zero_area.nodes["speck"] = cuboid(1e-30f, 1e-30f, 0, {5, 0, 0});
    const auto failed = compute_light_cpu(solver, zero_area, sources);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(display_light_error(failed.error()).rfind("invalid model scene: surface sampling requires", 0),
              0u)
        << display_light_error(failed.error());
    EXPECT_FALSE(solver.cache().valid);
    EXPECT_FALSE(compute_light_cpu(solver, moved, sources)->geometry_reused);

    // Two solvers give bit-identical results.
    CpuLightSolver other;
    EXPECT_EQ(strip_times(*compute_light_cpu(other, scene, sources)), strip_times(*first));
}

TEST(CpuLight, ARenamedObjectWithUnchangedTrianglesIsReportedAndSampledUnderItsNewName) {
    // The renamed object keeps its place among the objects, so the triangles
    // differ only by the name, which also seeds the object's samples.
    auto scene = scene_with_samples(1200, 5);
    scene.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
    scene.nodes["upper"] = cuboid(1, 0.5f, 0, {0.3f, 0.1f, 1});
    auto renamed = scene;
    renamed.nodes["upper2"] = renamed.nodes["upper"];
    renamed.nodes.erase("upper");
    const auto sources = source_set({sun_at_zenith(25, 800.0f)});
    auto strip = [](LightResult result) {
        result.source_time = result.trace_time = 0.0;
        result.geometry_reused = false;
        return result;
    };

    CpuLightSolver warm;
    ASSERT_TRUE(compute_light_cpu(warm, scene, sources).has_value());
    const auto after_rename = compute_light_cpu(warm, renamed, sources);
    ASSERT_TRUE(after_rename.has_value());
    EXPECT_FALSE(after_rename->geometry_reused);
    CpuLightSolver fresh;
    const auto expected = compute_light_cpu(fresh, renamed, sources);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(strip(*after_rename), strip(*expected));
    EXPECT_GT(object(*after_rename, "upper2").incident, 0.0);
}

TEST(CpuLight, SceneWithoutLightInterceptingObjectsAnswersNoLight) {
    auto scene = scene_with_samples(1000);
    auto passive = cuboid(1, 1, 0, {0, 0, 0});
    passive.intercept_light = false;
    scene.nodes["passive"] = passive;
    LightSourceSet sources = source_set({sun_at_zenith(0, 500.0f)});
    sources.event_kinds = {engine::LightEventKind::FixedCadence};
    const LightResult result = run(scene, sources);
    EXPECT_TRUE(result.objects.empty());
    EXPECT_TRUE(result.convergence.empty());
    EXPECT_EQ(result.sampling_report->effective_primary_samples, 0u);
    EXPECT_EQ(result.sampling_report->requested_primary_samples, 1000u);
    EXPECT_EQ(result.sampling_report->active_direction_count, 1u);
    EXPECT_EQ(result.event_kinds, sources.event_kinds);
    EXPECT_EQ(result.energy_balance, engine::LightEnergyBalance{});
}

TEST(CpuLight, NoEnabledSourceAddsNothing) {
    auto scene = scene_with_samples(800);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});
    LightSource off = sun_at_zenith(0, 500.0f);
    off.enabled = false;
    const LightResult result = run(scene, source_set({off, sun_at_zenith(0, 0.0f)}));
    const auto& ground = object(result, "ground");
    EXPECT_EQ(ground.incident, 0.0);
    EXPECT_EQ(ground.weighted_cosine, 0.0);
    EXPECT_EQ(result.sampling_report->active_direction_count, 0u);
    EXPECT_EQ(result.sampling_report->direction_query_count, 0u);
    EXPECT_TRUE(result.sources.empty());
}

TEST(CpuLight, InvalidScenesAreLightErrors) {
    auto scene = scene_with_samples(0);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});
    CpuLightSolver solver;
    const auto result = compute_light_cpu(solver, scene, source_set({sun_at_zenith(0, 100.0f)}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, LightErrorKind::InvalidScene);
    EXPECT_EQ(display_light_error(result.error()).rfind("invalid model scene: ", 0), 0u);
    EXPECT_FALSE(solver.cache().valid);
}


// Runs the tasks on the calling thread in a scrambled order (odd tasks
// backwards, then even tasks forwards), each on a worker that changes from
// task to task, as a pool might.
class ScramblingExecutor final : public utils::ParallelExecutor {
  public:
    explicit ScramblingExecutor(std::size_t workers) : workers_(workers) {}
    std::size_t worker_count() const noexcept override { return workers_; }
    void run(std::size_t task_count, const TaskBody& body) override {
        std::size_t turn = 0;
        for (std::size_t task = task_count; task-- > 0;)
            if (task % 2 == 1) body(task, turn++ % workers_);
        for (std::size_t task = 0; task < task_count; task += 2) body(task, turn++ % workers_);
    }

  private:
    std::size_t workers_;
};

TEST(CpuLight, TheResultDoesNotDependOnWorkersTaskOrderOrPartition) {
    // Transmitting closed leaves (escape queries), the sun and a quarter of the
    // sky, and a point source among the leaves.
    auto scene = arborix::light::testing::canopy_scene(24, 5, 1500);
    LightSourceSet sources = arborix::light::testing::canopy_sources(4);
    LightSource lamp;
    lamp.name = "lamp";
    lamp.point = true;
    lamp.position = {0.2f, -0.1f, 0.9f};
    lamp.intensity = 50.0f;
    lamp.component = 2;
    sources.sources.push_back(lamp);
    auto strip_times = [](LightResult result) {
        result.source_time = result.trace_time = 0.0;
        return result;
    };

    CpuLightSolver alone;
    const auto reference = compute_light_cpu(alone, scene, sources);
    ASSERT_TRUE(reference.has_value());
    ASSERT_GT(reference->boundary_query_count, 0u);
    struct Case {
        std::size_t workers;
        TracePartition partition;
    };
    // Blocks that end inside a task's stride, tasks of one sample, a block of one sample.
    for (const Case& c : {Case{1, {64, 16384}}, Case{2, {7, 100}}, Case{3, {1, 1}}, Case{8, {33, 1499}},
                          Case{5, {2000, 2000}}}) {
        // Traces kept between evaluations (the whole sample set is one block), and none kept.
        for (const std::size_t memory : {CpuLightSolver::default_trace_memory, std::size_t{0}}) {
            CpuLightSolver solver(std::make_shared<ScramblingExecutor>(c.workers), c.partition);
            solver.set_trace_memory(memory);
            for (int evaluation = 0; evaluation < 2; ++evaluation) {  // cold, then with the cache
                const auto result = compute_light_cpu(solver, scene, sources);
                ASSERT_TRUE(result.has_value());
                EXPECT_EQ(result->geometry_reused, evaluation == 1);
                auto expected = strip_times(*reference);
                expected.geometry_reused = evaluation == 1;
                EXPECT_EQ(strip_times(*result), expected)
                    << c.workers << " workers, " << c.partition.samples_per_task << " per task, "
                    << c.partition.samples_per_block << " per block, trace memory " << memory;
            }
        }
    }
}

TEST(CpuLight, TracesKeptFromEarlierEvaluationsGiveTheLightOfAFreshTrace) {
    // A day over a canopy: the sky's sectors keep their directions while the
    // sun moves and every intensity changes; a night without light; the sun
    // back where it was; a lamp that moves.
    const auto scene = arborix::light::testing::canopy_scene(24, 5, 1500);
    auto sources_at = [](float sun_x, float sky_intensity, float lamp_x, float sun_intensity = 1200.0f) {
        LightSourceSet set = arborix::light::testing::canopy_sources(4);
        set.sources[0].direction = {sun_x, 0.3f, -0.8f};
        set.sources[0].intensity = sun_intensity;
        for (std::size_t i = 1; i < set.sources.size(); ++i) set.sources[i].intensity = sky_intensity;
        LightSource lamp;
        lamp.point = true;
        lamp.position = {lamp_x, -0.1f, 0.9f};
        lamp.intensity = sky_intensity > 0.0f ? 50.0f : 0.0f;
        lamp.component = 2;
        set.sources.push_back(lamp);
        return set;
    };
    struct Step {
        LightSourceSet sources;
        std::size_t traced;  // sources the keeping solver must trace
    };
    std::vector<Step> steps = {
        {sources_at(0.2f, 8.0f, 0.2f), 14},    // everything is new
        {sources_at(0.3f, 5.0f, 0.2f), 1},     // the sun moved
        {sources_at(0.3f, 0.0f, 0.2f, 0.0f), 0},  // night
        {sources_at(0.2f, 9.0f, 0.2f), 0},     // the first sun again
        {sources_at(0.2f, 9.0f, -0.3f), 1},    // the lamp moved
    };
    // Many more suns than there is room for: the oldest are replaced, never the sky's.
    for (int k = 0; k < 20; ++k)
        steps.push_back({sources_at(-0.9f + 0.01f * static_cast<float>(k), 7.0f, -0.3f), 1});
    steps.push_back({sources_at(0.2f, 9.0f, 0.2f), 2});  // the first sun and lamp were replaced

    auto strip = [](LightResult result) {
        result.source_time = result.trace_time = 0.0;
        return result;
    };
    CpuLightSolver keeping(std::make_shared<ScramblingExecutor>(3));
    CpuLightSolver tracing_all(std::make_shared<ScramblingExecutor>(2));
    tracing_all.set_trace_memory(0);
    // Room for fewer columns than an evaluation's sources: nothing is kept.
    CpuLightSolver too_small;
    too_small.set_trace_memory(1000);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const auto expected = compute_light_cpu(tracing_all, scene, steps[k].sources);
        ASSERT_TRUE(expected.has_value());
        const auto kept = compute_light_cpu(keeping, scene, steps[k].sources);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(strip(*kept), strip(*expected)) << "step " << k;
        EXPECT_EQ(keeping.traced_sources(), steps[k].traced) << "step " << k;
        const auto small = compute_light_cpu(too_small, scene, steps[k].sources);
        ASSERT_TRUE(small.has_value());
        EXPECT_EQ(strip(*small), strip(*expected)) << "step " << k;
        EXPECT_EQ(too_small.traced_sources(), tracing_all.traced_sources()) << "step " << k;
    }

    // Moved geometry drops every kept trace.
    auto moved = scene;
    moved.nodes.begin()->second.position[2] += 0.25f;
    const auto after_move = compute_light_cpu(keeping, moved, steps[0].sources);
    ASSERT_TRUE(after_move.has_value());
    EXPECT_EQ(keeping.traced_sources(), 14u);
    CpuLightSolver fresh;
    EXPECT_EQ(strip(*after_move), strip(*compute_light_cpu(fresh, moved, steps[0].sources)));
}

}  // namespace
}  // namespace arborix::light::cpu
