/*
 * Checks the sampling of points on scene surfaces, from the hash and Sobol sequence underneath up
 * to complete sample sets. sample_surfaces groups triangles by object path, gives each object a
 * number of samples according to its area and places them with a sequence scrambled by seed and
 * path. The tests build triangles of known area, so counts, weights and shares can be compared
 * exactly. The same input and seed must give an identical set, whether the work runs on the
 * calling thread or is split into tasks on an executor.
 */
#include "core/model_scene/surface_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace arborix::model_scene {
namespace surface_sampling_test {

using namespace sampling_detail;

SceneTriangle triangle(std::string path, Point3 a, Point3 b, Point3 c) {
    SceneTriangle t;
    t.object_path = std::move(path);
    t.a = a;
    t.b = b;
    t.c = c;
    return t;
}

// A right triangle in the plane z of the given area.
SceneTriangle of_area(std::string path, float area, float z = 0) {
    // The legs measure area and 2, so half their product is the area asked for.
    return triangle(std::move(path), {0, 0, z}, {area, 0, z}, {0, 2, z});
}

std::string sampling_message(const std::vector<SceneTriangle>& triangles, std::uint64_t requested) {
    auto result = sample_surfaces(triangles, requested, 0);
    return result ? "ok" : result.error();
}

TEST(SurfaceSampling, HashAndSobolBuildingBlocks) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
    // SplitMix64: the first output of the generator seeded with 0 mixes 0x9E3779B97F4A7C15.
    EXPECT_EQ(splitmix64_mix(0x9E3779B97F4A7C15ull), 0xe220a8397b1dcdafull);
    // The mixing consists of shifts, exclusive ors and multiplications, so zero stays zero.
    EXPECT_EQ(splitmix64_mix(0), 0u);

    // The points come in Gray code order: in the first dimension point 2 is 0.75 and point 3 is
    // 0.25, the reverse of plain bit reversal. Multiplying the 32-bit integer by 2^-32 gives the
    // coordinate.
    const double expected[4][3] = {{0, 0, 0}, {0.5, 0.5, 0.5}, {0.75, 0.25, 0.25}, {0.25, 0.75, 0.75}};
    for (int k = 0; k < 4; ++k) {
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(sobol_integer(d, k) * 0x1p-32, expected[k][d]) << k << ", " << d;
    }
    // Every dimension of the first 2^m points, scrambled or not, puts one point
    // in each dyadic interval of length 2^-m.
    const std::uint64_t seed = object_seed(42, "leaf");
    for (int m = 0; m <= 12; ++m) {
        for (int d = 0; d < 3; ++d) {
            std::set<std::uint32_t> plain, scrambled;
            for (std::uint64_t k = 0; k < (1u << m); ++k) {
                const std::uint32_t x = sobol_integer(d, k);
                // The top m bits are the number of the interval the point falls into. For m = 0
                // there is one interval, and shifting a 32-bit value by 32 would be undefined, so
                // that case is kept apart.
                plain.insert(m == 0 ? 0 : x >> (32 - m));
                scrambled.insert(m == 0 ? 0 : scramble(x, seed, d) >> (32 - m));
            }
            // 2^m points with 2^m different interval numbers leave no interval empty and none used
            // twice. For m = 2, four points must show all four values of the top two bits.
            EXPECT_EQ(plain.size(), 1u << m);
            EXPECT_EQ(scrambled.size(), 1u << m) << "m " << m << ", dimension " << d;
        }
    }
    // Point 0 is (0, 0, 0) before scrambling; the scramble alone places it.
    EXPECT_NE(scramble(0, seed, 0), scramble(0, object_seed(43, "leaf"), 0));
}

TEST(SurfaceSampling, AllocationOfCounts) {
    const double one_three[] = {1, 3};
    // Each object first gets 64 samples and the rest is shared by area. Of 1128, 1000 remain after
    // 2 * 64, and they split 250 to 750, giving 314 and 814.
    EXPECT_EQ(allocate_counts(one_three, 1128), (std::vector<std::uint64_t>{314, 814}));
    // The minimum of 64 wins over the request, so the total may exceed what was asked for.
    EXPECT_EQ(allocate_counts(one_three, 1), (std::vector<std::uint64_t>{64, 64}));
    const double equal[] = {2, 2, 2};
    // Two spare samples among three equal areas leave equal remainders, and the tie goes to the
    // earlier objects.
    EXPECT_EQ(allocate_counts(equal, 64 * 3 + 2), (std::vector<std::uint64_t>{65, 65, 64}));
    // Largest remainders first: shares 0.2, 0.5, 0.3 of 1 spare sample.
    const double uneven[] = {2, 5, 3};
    EXPECT_EQ(allocate_counts(uneven, 64 * 3 + 1), (std::vector<std::uint64_t>{64, 65, 64}));
    // Two spare samples make the shares 0.4, 1.0 and 0.6. The second object takes its whole one,
    // and the last sample goes to the largest remainder, the third.
    EXPECT_EQ(allocate_counts(uneven, 64 * 3 + 2), (std::vector<std::uint64_t>{64, 65, 65}));
}

TEST(SurfaceSampling, CountsAndMessages) {
    EXPECT_EQ(sampling_message({of_area("a", 1)}, 0), "global primary sample count must be at least one");
    // The three corners lie on one line, so the triangle has no area. One such triangle is enough
    // to refuse the whole input.
    EXPECT_EQ(sampling_message({of_area("a", 1), triangle("a", {0, 0, 0}, {1, 1, 1}, {2, 2, 2})}, 10),
              "surface sampling requires positive finite triangle areas; object 'a' triangle 1 has area 0");
    EXPECT_EQ(sampling_message({triangle("b", {0, 0, 0}, {NAN, 0, 0}, {0, 1, 0})}, 10),
              "surface sampling requires positive finite triangle areas; object 'b' triangle 0 has area NaN");
    // The coordinates are finite, but 3e38 times 2 exceeds the largest float, so the area becomes
    // infinite.
    EXPECT_EQ(sampling_message({of_area("a", 3e38f)}, 10),
              "surface sampling requires positive finite triangle areas; object 'a' triangle 0 has area inf");

    auto empty = sample_surfaces({}, 500, 1);
    ASSERT_TRUE(empty.has_value());
    // A scene without triangles is no error. The request is still recorded, and the effective
    // count is 0.
    EXPECT_EQ(*empty, (SurfaceSampleSet{{}, {}, 500, 0}));

    auto small = sample_surfaces(std::vector{of_area("b", 1), of_area("a", 1)}, 1, 0);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->effective, 128u);
    EXPECT_EQ(small->requested, 1u);
    ASSERT_EQ(small->objects.size(), 2u);
    // Objects come out in path order although "b" was given first.
    EXPECT_EQ(small->objects[0], (SampledObject{"a", 1.0, 64}));
    EXPECT_EQ(small->objects[1], (SampledObject{"b", 1.0, 64}));
    EXPECT_EQ(small->samples[0].object_ordinal, 0u);
    EXPECT_EQ(small->samples[0].triangle_index, 1u);  // "a" is the second triangle of the input
    // Sample 64 is the first one of "b", and the sample index starts again at 0 for each object.
    EXPECT_EQ(small->samples[64].object_ordinal, 1u);
    EXPECT_EQ(small->samples[64].sample_index, 0u);

    const std::vector<SceneTriangle> areas{of_area("a", 1), of_area("b", 2), of_area("b", 1, 1)};
    auto set = sample_surfaces(areas, 1128, 7);
    ASSERT_TRUE(set.has_value());
    ASSERT_EQ(set->objects.size(), 2u);
    EXPECT_EQ(set->objects[0].sample_count, 314u);
    EXPECT_EQ(set->objects[1].sample_count, 814u);
    EXPECT_EQ(set->objects[1].area, 3.0);
    EXPECT_EQ(set->effective, 1128u);
    EXPECT_EQ(set->samples.size(), 1128u);
    // Sample 400 lies past the 314 of "a" and so belongs to "b". The weight is the object's area
    // divided by its sample count, so the weights of one object add up to its area.
    EXPECT_EQ(set->samples[400].weight, 3.0 / 814);
}

TEST(SurfaceSampling, PointsAreReproducibleAndLieOnTheirTriangles) {
    const std::vector<SceneTriangle> triangles{
        triangle("leaf", {0, 0, 0}, {1, 0, 0}, {0, 2, 0}),  // area 1
        triangle("leaf", {0, 0, 1}, {3, 0, 1}, {0, 2, 1}),  // area 3
    };
    auto first = sample_surfaces(triangles, 4096, 99);
    auto again = sample_surfaces(triangles, 4096, 99);
    ASSERT_TRUE(first.has_value() && again.has_value());
    EXPECT_EQ(*first, *again);
    ASSERT_EQ(first->objects[0].sample_count, 4096u);

    // The first coordinate chooses the triangle by area: with 4096 stratified
    // points exactly a quarter land on the triangle of area 1.
    std::size_t on_small = 0;
    for (const auto& s : first->samples) {
        const auto& t = triangles[s.triangle_index];
        // Barycentric coordinates of the point within its triangle.
        const double e1[3] = {t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
        const double e2[3] = {t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
        const double w[3] = {s.point[0] - t.a[0], s.point[1] - t.a[1], s.point[2] - t.a[2]};
        auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
        const double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2), w1 = dot(w, e1),
                     w2 = dot(w, e2);
        // The determinant of the 2 x 2 system for beta and gamma. It equals four times the squared
        // area, so it is above zero for both triangles.
        const double det = d11 * d22 - d12 * d12;
        const double beta = (d22 * w1 - d12 * w2) / det;
        const double gamma = (d11 * w2 - d12 * w1) / det;
        EXPECT_GE(beta, -1e-6);
        EXPECT_GE(gamma, -1e-6);
        EXPECT_LE(beta + gamma, 1 + 1e-6);
        // On the triangle's plane.
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        // The normal is not scaled to length 1. For the larger triangle it is 6 long, so this
        // limit stands for a distance of under 2e-6.
        EXPECT_NEAR(dot(n, w), 0.0, 1e-5);
        if (s.object_ordinal == 0 && s.triangle_index == 0) ++on_small;
    }
    // A quarter is a boundary of the 4096 equal intervals of the first coordinate, and each
    // interval holds one point, so the count is exact and not merely close.
    EXPECT_EQ(on_small, 1024u);

    // Another seed, or another path, moves the points; other objects keep theirs.
    auto reseeded = sample_surfaces(triangles, 4096, 100);
    ASSERT_TRUE(reseeded.has_value());
    EXPECT_NE(reseeded->samples[0].point, first->samples[0].point);
    std::vector<SceneTriangle> two = triangles;
    two.push_back(triangle("stem", {1, 1, 1}, {1, 2, 1}, {1, 1, 3}));
    std::vector<SceneTriangle> renamed = two;
    // Only the path changes. "leaf2" still sorts before "stem" and the areas stay 4 and 1, so both
    // sets give the leaf 762 samples and the stem 238. That is why the last sample can be compared
    // as a whole.
    renamed[0].object_path = renamed[1].object_path = "leaf2";
    auto original = sample_surfaces(two, 1000, 99);
    auto moved = sample_surfaces(renamed, 1000, 99);
    ASSERT_TRUE(original.has_value() && moved.has_value());
    EXPECT_NE(moved->samples[0].point, original->samples[0].point);
    EXPECT_EQ(moved->samples.back(), original->samples.back());
}

// Runs the tasks last first, each as another worker than its neighbour's,
// so a set that depended on the order or the worker would differ.
class BackwardExecutor final : public utils::ParallelExecutor {
  public:
    std::size_t worker_count() const noexcept override { return 3; }
    // Runs on the calling thread, so it reveals a dependence on task order or worker number but no
    // data races. Testing the counter before lowering it also makes a count of zero end at once.
    void run(std::size_t task_count, const TaskBody& body) override {
        ++batches;
        for (std::size_t task = task_count; task-- > 0;) body(task, task % 3);
    }
    int batches = 0;
};

TEST(SurfaceSampling, TasksOnAnExecutorGiveTheSameSetAsTheCallingThread) {
    // Objects whose sample ranges start and end inside tasks, and one alone.
    std::vector<SceneTriangle> triangles;
    // Seven objects of area 4.5 each, plus a small "stem", make eight. Their minimum of 8 * 64 =
    // 512 stays below both requests, so some samples are shared by area in each run.
    for (int object = 0; object < 7; ++object)
        for (int k = 0; k < 3; ++k)
            triangles.push_back(of_area("leaf" + std::to_string(object), 1.0f + 0.5f * k, 0.1f * object));
    triangles.push_back(of_area("stem", 0.25f, 2.0f));
    for (const std::uint64_t requested : {600u, 5000u}) {
        const auto alone = sample_surfaces(triangles, requested, 5);
        BackwardExecutor executor;
        const auto spread = sample_surfaces(triangles, requested, 5, &executor);
        ASSERT_TRUE(alone.has_value() && spread.has_value());
        EXPECT_EQ(*spread, *alone) << requested;
        // Shows that the executor was really used, and that one call to run covers the whole set.
        // Without this check, equal results could also come from ignoring it.
        EXPECT_EQ(executor.batches, 1) << requested;
    }
}

}  // namespace
}  // namespace arborix::model_scene
