// The shader against its host mirror (light_transport): the same packed
// records traced on the device and on the host, sample by sample, over
// random triangle soups with flat and closed layers, directional and point
// sources; a BVH deep enough to exhaust the 64-entry stack; no lights; a
// sample count that leaves part of the last workgroup idle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/light/bvh.hpp"
#include "core/light/light_transport.hpp"
#include "core/light/vulkan/gpu_light_solver.hpp"
#include "tests/core/light/light_test_support.hpp"
#include "tests/core/light/vulkan/vulkan_test_support.hpp"

namespace arborix::light::vulkan {
namespace gpu_transport_test {

using model_scene::SceneTriangle;
using testing::OnDevice;

struct Packed {
    std::vector<Triangle> triangles;
    std::vector<BvhNode> nodes;
    std::vector<std::uint32_t> indices;

    PackedScene view() const { return {triangles, nodes, indices}; }
};

Packed pack(const std::vector<SceneTriangle>& triangles) {
    Packed packed;
    packed.triangles = pack_gpu_triangles(triangles, number_layers(triangles));
    const Bvh bvh = build_bvh(triangles);
    for (const auto& node : bvh.nodes) packed.nodes.push_back(flatten_bvh_node(node).value());
    for (const auto index : bvh.order) packed.indices.push_back(static_cast<std::uint32_t>(index));
    return packed;
}

// `per_triangle` samples at random points of every triangle, random weights,
// every other one in the half set.
std::vector<SurfaceSample> random_samples(const std::vector<SceneTriangle>& triangles, int per_triangle,
                                          std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<SurfaceSample> samples;
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        const auto& tri = triangles[t];
        for (int k = 0; k < per_triangle; ++k) {
            float u = unit(rng), v = unit(rng);
            if (u + v > 1.0f) u = 1.0f - u, v = 1.0f - v;
            SurfaceSample sample;
            for (int i = 0; i < 3; ++i)
                sample.point[i] = tri.a[i] + u * (tri.b[i] - tri.a[i]) + v * (tri.c[i] - tri.a[i]);
            const bool half = samples.size() % 2 == 0;
            const float weight = 0.001f + unit(rng);
            sample.weights = {weight, half ? 2.0f * weight : 0.0f, 0.0f, 0.0f};
            sample.indices = {t, half ? 1u : 0u, 0u, 0u};
            samples.push_back(sample);
        }
    }
    return samples;
}

std::vector<Light> mixed_lights() {
    LightSource lamp;
    lamp.point = true;
    lamp.position = {0.1f, -0.2f, 0.3f};
    lamp.intensity = 50.0f;
    lamp.component = 1;
    LightSource spare = light::testing::beam({-0.3, 0.8, 0.1}, 5.0f, 2);
    return pack_gpu_lights(std::vector<LightSource>{light::testing::beam({0.2, 0.1, -1.0}, 1000.0f),
                                                    light::testing::beam({-0.7, 0.4, -0.3}, 40.0f, 1), lamp,
                                                    spare});
}

std::vector<Contribution> on_host(const Packed& scene, std::span<const Light> lights,
                                  std::span<const SurfaceSample> samples) {
    std::vector<Contribution> records;
    for (const auto& sample : samples) records.push_back(trace_sample(scene.view(), lights, sample));
    return records;
}

bool same_bits(const Contribution& l, const Contribution& r) { return std::memcmp(&l, &r, sizeof l) == 0; }

TEST_F(OnDevice, ShaderAndHostMirrorAgreeBitForBitOnRandomSoups) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const auto triangles = light::testing::random_soup(seed, 60, 10);
        const Packed scene = pack(triangles);
        const auto lights = mixed_lights();
        const auto samples = random_samples(triangles, 3, seed);
        const auto device = solver->trace_packed(scene.view(), lights, samples);
        ASSERT_TRUE(device.has_value()) << display_light_error(device.error());
        const auto host = on_host(scene, lights, samples);
        ASSERT_EQ(device->size(), host.size());
        std::size_t lit = 0, differing = 0;
        for (std::size_t i = 0; i < host.size(); ++i) {
            if (host[i].full_incident[0] > 0.0f || host[i].full_incident[1] > 0.0f) ++lit;
            if (!same_bits((*device)[i], host[i]) && ++differing <= 3)
                ADD_FAILURE() << "seed " << seed << " sample " << i << ": device "
                              << (*device)[i].full_incident[0] << " status " << (*device)[i].status[0]
                              << ", host " << host[i].full_incident[0] << " status " << host[i].status[0];
        }
        EXPECT_EQ(differing, 0u) << "seed " << seed;
        // The soups shade some samples and light others through several layers.
        EXPECT_GT(lit, host.size() / 4);
        EXPECT_LT(lit, host.size());
    }
}

TEST_F(OnDevice, ExhaustedTraversalStackEndsTheSampleWithStatusOne) {
    // A chain of interior nodes, each holding a leaf on its left: every level
    // leaves one entry on the stack, so the 64-entry stack runs out.
    std::vector<SceneTriangle> triangles;
    light::testing::add_sheet(triangles, "roof", 0, -1, -1, 1, 2);  // above the sample, T 0.25
    light::testing::add_sheet(triangles, "ground", 1, -1, -1, 0, 2);
    Packed scene;
    scene.triangles = pack_gpu_triangles(triangles, number_layers(triangles));
    scene.indices = {0, 1, 2, 3};
    const Vec4f lo{-10, -10, -10, 0}, hi{10, 10, 10, 0};
    constexpr std::uint32_t levels = 80;
    for (std::uint32_t level = 0; level < levels; ++level) {
        // Node 2k interior, 2k + 1 its leaf (the roof), 2k + 2 the next level.
        scene.nodes.push_back({lo, hi, {0, 0, 2 * level + 1, 2 * level + 2}});
        scene.nodes.push_back({lo, hi, {0, 2, no_index_u32, no_index_u32}});
    }
    scene.nodes.push_back({lo, hi, {0, 4, no_index_u32, no_index_u32}});
    SurfaceSample sample;
    sample.point = {0.5f, 0.25f, 0.0f, 0.0f};
    sample.weights = {1.0f, 1.0f, 0.0f, 0.0f};
    sample.indices = {2, 1, 0, 0};
    const auto lights = pack_gpu_lights(std::vector<LightSource>{light::testing::beam({0, 0, -1}, 10.0f)});
    const std::vector<SurfaceSample> samples{sample};
    const auto device = solver->trace_packed(scene.view(), lights, samples);
    ASSERT_TRUE(device.has_value());
    const Contribution host = trace_sample(scene.view(), lights, sample);
    EXPECT_EQ(host.status[0], static_cast<std::uint32_t>(TransportStatus::StackOverflow));
    EXPECT_TRUE(same_bits(device->at(0), host));

    // The same scene with a proper BVH traces normally: the roof passes a quarter.
    const Packed proper = pack(triangles);
    const auto traced = solver->trace_packed(proper.view(), lights, samples);
    ASSERT_TRUE(traced.has_value());
    EXPECT_EQ(traced->at(0).status[0], 0u);
    EXPECT_EQ(traced->at(0).full_incident[0], 10.0f * 0.25f);
}

TEST_F(OnDevice, NoLightsAndAnIdleTailOfTheLastWorkgroup) {
    const auto triangles = light::testing::random_soup(9, 20, 4);
    const Packed scene = pack(triangles);
    // 65 samples: two workgroups, 63 idle invocations in the second.
    auto samples = random_samples(triangles, 3, 9);
    samples.resize(65);
    const auto dark = solver->trace_packed(scene.view(), {}, samples);
    ASSERT_TRUE(dark.has_value());
    ASSERT_EQ(dark->size(), 65u);
    for (const auto& record : *dark) EXPECT_TRUE(same_bits(record, Contribution{}));

    const auto lights = mixed_lights();
    const auto lit = solver->trace_packed(scene.view(), lights, samples);
    ASSERT_TRUE(lit.has_value());
    const auto host = on_host(scene, lights, samples);
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_TRUE(same_bits(lit->at(i), host[i])) << i;
    // Output and staging hold 65 records in the next power of two.
    const auto buffers = solver->buffers();
    EXPECT_EQ(buffers[static_cast<std::size_t>(LightBufferRole::Output)].capacity, 8192u);
    EXPECT_EQ(buffers[static_cast<std::size_t>(LightBufferRole::Staging)].capacity, 8192u);
}

}  // namespace
}  // namespace arborix::light::vulkan
