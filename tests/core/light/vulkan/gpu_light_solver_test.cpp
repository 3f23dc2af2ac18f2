// Light on the graphics device (lavapipe in CI) against analytic answers and
// against the processor on the same scenes: sheets under beams, stacked
// sheets, a closed box above a sheet and under a vertical beam, a point
// source; a canopy of 5,000 triangles. Then the solver's state: resident
// geometry and its key, the eight buffers and their growth, evaluations
// without sources or without light-intercepting objects, invalid scenes.
#include "core/light/vulkan/gpu_light_solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/light/cpu/cpu_light_solver.hpp"
#include "tests/core/light/light_test_support.hpp"
#include "tests/core/light/vulkan/vulkan_test_support.hpp"

namespace arborix::light::vulkan {
namespace gpu_light_solver_test {

using engine::ObjectLightSummary;
using light::testing::beam;
using light::testing::cuboid;
using light::testing::Optics;
using light::testing::scene_with_samples;
using light::testing::source_set;
using light::testing::sun_at_zenith;
using testing::OnDevice;

const ObjectLightSummary& object(const LightResult& result, std::string_view path) {
    for (const auto& summary : result.objects)
        if (summary.object_path == path) return summary;
    static const ObjectLightSummary missing{"missing", NAN, NAN, NAN, NAN, NAN};
    ADD_FAILURE() << "no object " << path;
    return missing;
}

double cosine_of(const LightSource& sun) { return -static_cast<double>(sun.direction[2]); }

double relative_difference(double l, double r) {
    const double scale = std::max(std::fabs(l), std::fabs(r));
    return scale == 0.0 ? 0.0 : std::fabs(l - r) / scale;
}

LightResult on_cpu(const model_scene::ModelScene& scene, const LightSourceSet& sources) {
    cpu::CpuLightSolver solver;
    auto result = cpu::compute_light_cpu(solver, scene, sources);
    EXPECT_TRUE(result.has_value()) << (result ? "" : display_light_error(result.error()));
    return result.value_or(LightResult{});
}

class GpuLight : public OnDevice {
  protected:
    LightResult run(const model_scene::ModelScene& scene, const LightSourceSet& sources) {
        auto result = compute_light_gpu(*solver, scene, sources);
        EXPECT_TRUE(result.has_value()) << (result ? "" : display_light_error(result.error()));
        return result.value_or(LightResult{});
    }

    struct Differences {
        double objects = 0.0;  // largest relative difference of an object's sums
        double details = 0.0;  // of an object's lanes and escaped light
    };

    // Every sum of every object within `tolerance` relative of the
    // processor's, its lanes and escaped light within `detail_tolerance`; the
    // energy balance, the counts and the report alike.
    Differences expect_agreement(const LightResult& gpu, const LightResult& cpu, double tolerance,
                                 double detail_tolerance = 0.0) {
        if (detail_tolerance == 0.0) detail_tolerance = tolerance;
        Differences worst;
        EXPECT_EQ(gpu.solver, "wgpu (" + solver->adapter_name() + ")");
        EXPECT_EQ(gpu.sampling_report, cpu.sampling_report);
        EXPECT_EQ(gpu.boundary_query_count, cpu.boundary_query_count);
        EXPECT_EQ(gpu.sources, cpu.sources);
        EXPECT_EQ(gpu.random_seed, cpu.random_seed);
        EXPECT_EQ(gpu.objects.size(), cpu.objects.size());
        EXPECT_EQ(gpu.object_details.size(), cpu.object_details.size());
        auto near = [&](double g, double c, const std::string& what) {
            EXPECT_LE(relative_difference(g, c), tolerance) << what << ": gpu " << g << ", cpu " << c;
            worst.objects = std::max(worst.objects, relative_difference(g, c));
        };
        auto near_detail = [&](double g, double c, const std::string& what) {
            EXPECT_LE(relative_difference(g, c), detail_tolerance) << what << ": gpu " << g << ", cpu " << c;
            worst.details = std::max(worst.details, relative_difference(g, c));
        };
        for (std::size_t i = 0; i < std::min(gpu.objects.size(), cpu.objects.size()); ++i) {
            const auto& g = gpu.objects[i];
            const auto& c = cpu.objects[i];
            EXPECT_EQ(g.object_path, c.object_path);
            near(g.incident, c.incident, c.object_path + " incident");
            near(g.absorbed, c.absorbed, c.object_path + " absorbed");
            near(g.transmitted, c.transmitted, c.object_path + " transmitted");
            near(g.reflected, c.reflected, c.object_path + " reflected");
            near(g.weighted_cosine, c.weighted_cosine, c.object_path + " weighted cosine");
        }
        for (std::size_t i = 0; i < std::min(gpu.object_details.size(), cpu.object_details.size()); ++i) {
            const auto& g = gpu.object_details[i];
            const auto& c = cpu.object_details[i];
            near_detail(g.total.escaped, c.total.escaped, c.object_path + " escaped");
            for (std::size_t lane = 0; lane < g.lanes.size(); ++lane)
                near_detail(g.lanes[lane].incident, c.lanes[lane].incident,
                            c.object_path + " lane " + std::to_string(lane));
        }
        near_detail(gpu.energy_balance.escaped_par, cpu.energy_balance.escaped_par, "escaped PAR");
        near(gpu.energy_balance.untraced_reflection_par, cpu.energy_balance.untraced_reflection_par,
             "reflected PAR");
        EXPECT_EQ(gpu.convergence.size(), cpu.convergence.size());
        for (std::size_t i = 0; i < std::min(gpu.convergence.size(), cpu.convergence.size()); ++i)
            EXPECT_NEAR(gpu.convergence[i].incident.absolute_change,
                        cpu.convergence[i].incident.absolute_change,
                        tolerance * std::max(1.0, object(cpu, cpu.convergence[i].object_path).incident));
        return worst;
    }
};

TEST_F(GpuLight, SheetUnderTwoBeamsReceivesIntensityTimesAreaTimesCosine) {
    for (const double zenith : {0.0, 30.0, 60.0}) {
        auto scene = scene_with_samples(2000);
        scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});  // 4 m^2, A 0.5, R 0.25, T 0.25
        const LightSource sun = sun_at_zenith(zenith, 1000.0f);
        const LightSource sky = beam({0.3, -0.2, -1.0}, 200.0f, 1);
        const auto sources = source_set({sun, sky});
        const LightResult result = run(scene, sources);
        const double direct = 1000.0 * 4.0 * cosine_of(sun);
        const double diffuse = 200.0 * 4.0 * cosine_of(sky);
        const auto& ground = object(result, "ground");
        EXPECT_NEAR(ground.incident, direct + diffuse, 1e-5 * (direct + diffuse)) << zenith;
        EXPECT_NEAR(result.object_details.at(0).lanes[0].incident, direct, 1e-5 * direct);
        EXPECT_NEAR(result.object_details.at(0).lanes[1].incident, diffuse, 1e-5 * diffuse);
        EXPECT_NEAR(result.energy_balance.escaped_par, 0.25 * ground.incident, 1e-5 * ground.incident);
        EXPECT_EQ(result.boundary_query_count, 4000u);
        expect_agreement(result, on_cpu(scene, sources), 1e-5);
    }
}

TEST_F(GpuLight, LayeredScenesAgreeWithTheirAnalyticAnswersAndTheProcessor) {
    const LightSource sun = sun_at_zenith(20.0, 1000.0f);
    const double beam_on_unit_area = 1000.0 * cosine_of(sun);

    auto stacked = scene_with_samples(3000);
    stacked.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
    stacked.nodes["upper"] = cuboid(4, 4, 0, {-1.5f, 0, 1});  // T 0.25 over every path to the sun
    const LightResult through_sheet = run(stacked, source_set({sun}));
    EXPECT_NEAR(object(through_sheet, "lower").incident, 0.25 * beam_on_unit_area, 1e-5 * beam_on_unit_area);
    EXPECT_NEAR(object(through_sheet, "upper").incident, 16.0 * beam_on_unit_area, 16e-5 * beam_on_unit_area);
    expect_agreement(through_sheet, on_cpu(stacked, source_set({sun})), 1e-5);

    // A closed box entered and left on every path: attenuated once.
    auto boxed = scene_with_samples(3000);
    boxed.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
    boxed.nodes["box"] = cuboid(2, 2, 2, {-0.5f, 0, 2}, Optics{0.5f, 0.25f, 0.25f});
    const LightResult through_box = run(boxed, source_set({sun}));
    EXPECT_NEAR(object(through_box, "lower").incident, 0.25 * beam_on_unit_area, 1e-5 * beam_on_unit_area);
    expect_agreement(through_box, on_cpu(boxed, source_set({sun})), 1e-5);

    // A box under a vertical beam: only its top is lit, and what the top lets
    // through meets the bottom from inside, so nothing escapes.
    auto box_alone = scene_with_samples(4000);
    box_alone.nodes["box"] = cuboid(2, 2, 2, {0, 0, 5}, Optics{0.5f, 0.25f, 0.25f});
    const auto down = source_set({beam({0, 0, -1}, 100.0f)});
    const LightResult vertical = run(box_alone, down);
    EXPECT_NEAR(object(vertical, "box").incident, 400.0, 4.0);
    EXPECT_EQ(vertical.energy_balance.escaped_par, 0.0);
    expect_agreement(vertical, on_cpu(box_alone, down), 1e-5);
}

TEST_F(GpuLight, PointSourceLightsOnlyAlongTheSegmentToIt) {
    LightSource lamp;
    lamp.name = "lamp";
    lamp.point = true;
    lamp.position = {0.5f, 0.0f, 0.5f};
    lamp.intensity = 100.0f;
    for (const Optics roof : {Optics{0, 0, 1}, Optics{1, 0, 0}}) {
        auto scene = scene_with_samples(2000);
        scene.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
        scene.nodes["roof"] = cuboid(1, 1, 0, {0, 0, 1}, roof);
        const LightResult lit = run(scene, source_set({lamp}));
        EXPECT_GT(object(lit, "lower").incident, 0.0);
        expect_agreement(lit, on_cpu(scene, source_set({lamp})), 1e-5);
        // A directional beam from above passes the clear roof and is stopped by the opaque one.
        const LightResult beamed = run(scene, source_set({beam({0, 0, -1}, 100.0f)}));
        EXPECT_NEAR(object(beamed, "lower").incident, 100.0 * roof.transmittance, 1e-5 * 100.0);
    }
}

bool on_lavapipe(const GpuLightSolver& solver) { return solver.adapter_name().starts_with("llvmpipe"); }

TEST_F(GpuLight, CanopyOfFiveThousandTrianglesAgreesWithTheProcessor) {
    // 125 plants of ten closed leaves (four triangles each); the sun and every
    // fourth sky sector (the whole sky is the next test's, on fewer samples).
    const auto scene = light::testing::canopy_scene(125, 10, 4000);
    const auto sources = light::testing::canopy_sources(4);
    const auto triangles = model_scene::collect_light_triangles(scene);
    ASSERT_EQ(triangles->size(), 5000u);
    const LightResult gpu = run(scene, sources);
    const LightResult cpu = on_cpu(scene, sources);
    // Single-precision intersection on the device, double on the processor: a
    // grazing ray may land on a neighbouring leaf, which shows per object but
    // averages out over the canopy.
    const Differences worst = expect_agreement(gpu, cpu, 1e-3, 1e-2);
    double gpu_total = 0.0, cpu_total = 0.0;
    for (const auto& o : gpu.objects) gpu_total += o.incident;
    for (const auto& o : cpu.objects) cpu_total += o.incident;
    EXPECT_GT(cpu_total, 0.0);
    EXPECT_LE(relative_difference(gpu_total, cpu_total), 1e-5) << gpu_total << " " << cpu_total;
    RecordProperty("worst_object_relative_difference", std::to_string(worst.objects));
    RecordProperty("worst_detail_relative_difference", std::to_string(worst.details));
    std::printf("canopy: objects %.3g, lanes and escaped %.3g, total %.3g\n", worst.objects, worst.details,
                relative_difference(gpu_total, cpu_total));
    RecordProperty("total_relative_difference", std::to_string(relative_difference(gpu_total, cpu_total)));
}

TEST_F(GpuLight, TheWholeSkyOverTheCanopyCompletesAndAgreesWithTheProcessor) {
    // The sun and all 46 sky sectors need more loop iterations per group of
    // samples than lavapipe runs in one dispatch: the solver splits the lights
    // over more dispatches until every trace completes.
    const auto scene = light::testing::canopy_scene(125, 10, 320);
    const auto sources = light::testing::canopy_sources();
    ASSERT_EQ(sources.sources.size(), 47u);
    const LightResult gpu = run(scene, sources);
    const LightResult cpu = on_cpu(scene, sources);
    expect_agreement(gpu, cpu, 1e-3, 1e-2);
    double gpu_total = 0.0, cpu_total = 0.0;
    for (const auto& o : gpu.objects) gpu_total += o.incident;
    for (const auto& o : cpu.objects) cpu_total += o.incident;
    EXPECT_GT(cpu_total, 0.0);
    EXPECT_LE(relative_difference(gpu_total, cpu_total), 1e-5) << gpu_total << " " << cpu_total;
    EXPECT_GE(solver->lights_per_dispatch(), 1u);
}

TEST_F(GpuLight, LightsSplitOverDispatchesGiveTheRecordsOfOneDispatch) {
    // Sums carried from dispatch to dispatch in the same order and precision:
    // the records are the same bits however the lights are split.
    const auto scene = light::testing::canopy_scene(20, 4, 256);
    const auto sources = light::testing::canopy_sources(3);  // the sun and 16 sky sectors
    std::vector<std::vector<Contribution>> seen;
    solver->set_readback_observer([&](std::span<Contribution> records) {
        seen.emplace_back(records.begin(), records.end());
    });
    for (const std::uint32_t per_dispatch : {64u, 1u, 5u}) {
        solver->set_lights_per_dispatch(per_dispatch);
        ASSERT_TRUE(compute_light_gpu(*solver, scene, sources).has_value());
    }
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t k = 1; k < seen.size(); ++k) {
        ASSERT_EQ(seen[k].size(), seen[0].size());
        EXPECT_EQ(std::memcmp(seen[k].data(), seen[0].data(), seen[0].size() * sizeof(Contribution)), 0)
            << "split " << k;
    }
}

TEST_F(GpuLight, ATraceCutShortWithOneLightPerDispatchFailsWithItsOwnMessage) {
    // What lavapipe reports when even one light exceeds its loop limit.
    solver->set_lights_per_dispatch(1);
    solver->set_readback_observer([](std::span<Contribution> records) {
        records[2].status[0] = static_cast<std::uint32_t>(TransportStatus::CutShort);
    });
    auto scene = scene_with_samples(200);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});
    const auto result = compute_light_gpu(*solver, scene, source_set({sun_at_zenith(20, 500.0f)}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display_light_error(result.error()),
              "GPU light calculation failed: the graphics device cut the trace short (its loop limit was "
              "reached with one light per dispatch) at surface sample 2");
}

TEST_F(GpuLight, GeometryStaysResidentWhileItsPackedBytesStay) {
    EXPECT_FALSE(solver->resident_geometry_key().has_value());
    auto scene = scene_with_samples(1500, 11);
    scene.nodes["lower"] = cuboid(1, 1, 0, {0, 0, 0});
    scene.nodes["upper"] = cuboid(1, 0.5f, 0, {0.3f, 0.1f, 1});
    const auto sources = source_set({sun_at_zenith(25, 800.0f)});
    auto strip = [](LightResult result) {
        result.source_time = result.trace_time = 0.0;
        result.geometry_reused = false;
        return result;
    };
    const LightResult first = run(scene, sources);
    EXPECT_FALSE(first.geometry_reused);
    const auto triangles = model_scene::collect_light_triangles(scene).value();
    const GeometryKey key = geometry_key(pack_gpu_triangles(triangles, number_layers(triangles)));
    EXPECT_EQ(solver->resident_geometry_key(), key);
    const auto buffers = solver->buffers();

    const LightResult second = run(scene, sources);
    EXPECT_TRUE(second.geometry_reused);
    EXPECT_EQ(strip(second), strip(first));
    EXPECT_EQ(solver->buffers(), buffers);

    // A new seed draws new samples on the same resident geometry.
    auto reseeded = scene;
    reseeded.light_settings.random_seed = 12;
    const LightResult third = run(reseeded, sources);
    EXPECT_TRUE(third.geometry_reused);
    EXPECT_NE(object(third, "lower").incident, object(first, "lower").incident);
    expect_agreement(third, on_cpu(reseeded, sources), 1e-5);

    // Any byte of the packed triangles changes the key: optics, sidedness, vertices.
    auto clearer = scene;
    clearer.nodes["upper"].optical_properties.bands[0].absorptance = 0.25f;
    clearer.nodes["upper"].optical_properties.bands[0].transmittance = 0.5f;
    EXPECT_FALSE(run(clearer, sources).geometry_reused);
    EXPECT_NE(solver->resident_geometry_key(), key);
    EXPECT_TRUE(run(clearer, sources).geometry_reused);
    auto moved = clearer;
    moved.nodes["upper"].position[2] = 1.5f;
    const LightResult after_move = run(moved, sources);
    EXPECT_FALSE(after_move.geometry_reused);
    expect_agreement(after_move, on_cpu(moved, sources), 1e-5);
    // Back to the first scene: uploaded again, the same light as at first.
    EXPECT_EQ(strip(run(scene, sources)), strip(first));
}

TEST_F(GpuLight, EightLabelledBuffersGrowToPowersOfTwo) {
    const auto initial = solver->buffers();
    ASSERT_EQ(initial.size(), 8u);
    for (std::size_t i = 0; i < initial.size(); ++i) {
        EXPECT_EQ(initial[i].label, light_buffer_labels[i]);
        EXPECT_EQ(initial[i].capacity, 16u);
    }
    EXPECT_EQ(light_buffer_labels[4], "Arborix light staging");

    auto scene = scene_with_samples(1000);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});  // two triangles, one leaf
    const auto sources = source_set({sun_at_zenith(10, 100.0f), beam({0, 0.2, -1}, 20.0f, 1)});
    const LightResult result = run(scene, sources);
    const std::uint64_t samples = result.sampling_report->effective_primary_samples;
    ASSERT_EQ(samples, 1000u);
    auto capacity = [&](LightBufferRole role) {
        return solver->buffers()[static_cast<std::size_t>(role)].capacity;
    };
    EXPECT_EQ(capacity(LightBufferRole::Triangles), 256u);  // 2 x 80
    EXPECT_EQ(capacity(LightBufferRole::Sources), 128u);    // 2 x 48
    EXPECT_EQ(capacity(LightBufferRole::Samples), 65536u);  // 1000 x 48
    EXPECT_EQ(capacity(LightBufferRole::Output), 65536u);   // 1000 x 64
    EXPECT_EQ(capacity(LightBufferRole::Staging), 65536u);
    EXPECT_EQ(capacity(LightBufferRole::Parameters), 16u);
    EXPECT_EQ(capacity(LightBufferRole::BvhNodes), 64u);            // 1 x 48
    EXPECT_EQ(capacity(LightBufferRole::BvhTriangleIndices), 16u);  // 2 x 4

    // Fewer samples never shrink a buffer.
    auto fewer = scene;
    fewer.light_settings.global_ray_count = 100;
    run(fewer, sources);
    EXPECT_EQ(capacity(LightBufferRole::Samples), 65536u);
}

TEST_F(GpuLight, EvaluationsWithNothingToTrace) {
    auto scene = scene_with_samples(800);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});
    LightSource off = sun_at_zenith(0, 500.0f);
    off.enabled = false;
    const auto dark_sources = source_set({off, sun_at_zenith(0, 0.0f)});
    const LightResult dark = run(scene, dark_sources);
    EXPECT_EQ(object(dark, "ground").incident, 0.0);
    EXPECT_EQ(object(dark, "ground").weighted_cosine, 0.0);
    EXPECT_EQ(dark.boundary_query_count, 0u);
    EXPECT_EQ(dark.sampling_report->active_direction_count, 0u);
    EXPECT_FALSE(dark.geometry_reused);
    // The geometry went up all the same: the next evaluation finds it resident.
    EXPECT_TRUE(run(scene, dark_sources).geometry_reused);
    const LightResult lit = run(scene, source_set({sun_at_zenith(0, 500.0f)}));
    EXPECT_TRUE(lit.geometry_reused);
    EXPECT_NEAR(object(lit, "ground").incident, 2000.0, 2000.0 * 1e-5);

    // No light-intercepting object: nothing touches the device.
    auto empty = scene_with_samples(1000);
    auto passive = cuboid(1, 1, 0, {0, 0, 0});
    passive.intercept_light = false;
    empty.nodes["passive"] = passive;
    const LightResult none = run(empty, source_set({sun_at_zenith(0, 500.0f)}));
    EXPECT_TRUE(none.objects.empty());
    EXPECT_FALSE(none.geometry_reused);
    EXPECT_EQ(none.sampling_report->requested_primary_samples, 1000u);
    EXPECT_EQ(none.sampling_report->effective_primary_samples, 0u);
}

TEST_F(GpuLight, InvalidScenesAreLightErrors) {
    auto scene = scene_with_samples(0);
    scene.nodes["ground"] = cuboid(2, 2, 0, {0, 0, 0});
    const auto result = compute_light_gpu(*solver, scene, source_set({sun_at_zenith(0, 100.0f)}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, LightErrorKind::InvalidScene);
    EXPECT_EQ(display_light_error(result.error()).rfind("invalid model scene: ", 0), 0u);
}

}  // namespace
}  // namespace arborix::light::vulkan
