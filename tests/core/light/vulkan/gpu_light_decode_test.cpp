// The records read back from the device: status codes and their messages
// with the sample's position, the record count, non-finite lanes, the
// double-precision sums per triangle (full and half), the boundary queries;
// the 32-bit BVH index check and the buffers' power-of-two growth.
#include "core/light/vulkan/gpu_light_decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/light/vulkan/gpu_light_buffers.hpp"
#include "tests/core/light/light_test_support.hpp"

namespace arborix::light::vulkan {
namespace gpu_light_decode_test {

using model_scene::SceneTriangle;

// Both triangles carry the same optics, absorptance 0.5, reflectance 0.125 and transmittance
// 0.375. These fractions, like most lane values below, are exact in binary, so sums can be
// compared with EXPECT_EQ.
std::vector<SceneTriangle> two_triangles() {
    std::vector<SceneTriangle> triangles;
    light::testing::add_sheet(triangles, "sheet", 0, 0, 0, 0, 1, {0.5f, 0.125f, 0.375f});
    return triangles;
}

// Only the indices matter to these tests: the first names the triangle that receives the sample's
// record, the second marks the sample as part of the half set.
SurfaceSample on(std::uint32_t triangle) {
    SurfaceSample sample;
    sample.indices = {triangle, 1, 0, 0};
    return sample;
}

// The traversal status and the boundary query count share the record's last vector, in its first
// and second lanes.
Contribution record(Vec4f full, Vec4f half, Vec4f escaped, std::uint32_t status = 0,
                    std::uint32_t queries = 0) {
    return {full, half, escaped, {status, queries, 0, 0}};
}

TEST(GpuLightDecode, SumsPerTriangleInDoublePrecision) {
    const auto triangles = two_triangles();
    // Records are matched to samples by position and reach a triangle through the sample's index.
    // Samples 0 and 2 both land on triangle 1, out of triangle order, so the test covers both
    // lookup and summing.
    const std::vector<SurfaceSample> samples{on(1), on(0), on(1)};
    const std::vector<Contribution> records{
        record({8, 4, 0, 2}, {16, 0, 0, 4}, {3, 1.5f, 0, 0}, 0, 2),
        record({1, 0, 0, 0.5f}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 1),
        record({0.1f, 0, 2, 1}, {0, 0, 0, 0}, {0, 0, 0.25f, 0}, 0, 4),
    };
    const auto decoded = decode_light_contributions(triangles, samples, records, true);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->geometry_reused);
    EXPECT_EQ(decoded->boundary_query_count, 7u);
    // Triangle 1: lanes (8 + 0.1f, 4, 2), A 0.5, R 0.125, T 0.375; escaped (3, 1.5, 0.25).
    const double first = 8.0 + static_cast<double>(0.1f);
    // Each of the three lanes takes five slots: incident, absorbed, transmitted, reflected,
    // escaped. Slot 15 sums the records' fourth lane, 2 + 1 = 3. The 0.1f is widened before it is
    // added to 8, so a sum kept in single precision would miss the exact match.
    const TriangleAccumulator expected_full{first, 0.5 * first, 0.375 * first, 0.125 * first, 3.0,  //
                                            4.0,   2.0,         1.5,           0.5,           1.5,  //
                                            2.0,   1.0,         0.75,          0.25,          0.25, 3.0};
    EXPECT_EQ(decoded->full[1], expected_full);
    // The half set never carries escaped light.
    const TriangleAccumulator expected_half{16.0, 8.0, 6.0, 2.0, 0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4.0};
    EXPECT_EQ(decoded->half[1], expected_half);
    EXPECT_EQ(decoded->full[0][0], 1.0);
    EXPECT_EQ(decoded->full[0][15], 0.5);
    EXPECT_EQ(decoded->half[0], TriangleAccumulator{});
}

TEST(GpuLightDecode, FailuresNameTheirCauseAndSample) {
    const auto triangles = two_triangles();
    const std::vector<SurfaceSample> samples(8, on(0));
    // Finite and with status 0, so the single record replaced in each case is the only possible
    // cause of the error.
    const Contribution good = record({1, 0, 0, 1}, {}, {});
    struct Case {
        std::size_t at;
        Contribution bad;
        std::string message;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Statuses 1 to 3 have their own texts and 9 takes the unknown branch, each naming the sample.
    // The non-finite cases put the bad lane in the full, escaped and half vectors in turn, and
    // their message carries no position.
    const std::vector<Case> cases = {
        {7, record({}, {}, {}, 1), "BVH traversal stack overflow at surface sample 7"},
        {3, record({}, {}, {}, 2),
         "ordered SurfaceLayer traversal exceeded the triangle bound at surface sample 3"},
        {4, record({}, {}, {}, 3),
         "the graphics device cut the trace short (its loop limit was reached with one light per dispatch) at "
         "surface sample 4"},
        {0, record({}, {}, {}, 9), "unknown traversal failure at surface sample 0"},
        {5, record({1, nan, 0, 1}, {}, {}), "GPU light contribution contained a non-finite value"},
        {5, record({1, 0, 0, 1}, {}, {0, 0, -inf, 0}), "GPU light contribution contained a non-finite value"},
        {5, record({1, 0, 0, 1}, {0, 0, 0, inf}, {}), "GPU light contribution contained a non-finite value"},
    };
    for (const auto& c : cases) {
        std::vector<Contribution> records(8, good);
        records[c.at] = c.bad;
        const auto decoded = decode_light_contributions(triangles, samples, records, false);
        ASSERT_FALSE(decoded.has_value()) << c.message;
        EXPECT_EQ(decoded.error(), c.message);
    }
    // A record count that differs from the sample count is an error, not a partial sum over the
    // first three samples.
    const auto short_read =
        decode_light_contributions(triangles, samples, std::vector<Contribution>(3, good), false);
    ASSERT_FALSE(short_read.has_value());
    EXPECT_EQ(short_read.error(), "GPU returned 3 sample contributions for 8 samples");
}

TEST(GpuLightDecode, NonFiniteLanesAddNothing) {
    TriangleAccumulator accumulator{};
    const auto triangle = two_triangles()[0];
    // The NaN sits in the last lane, so code that added lanes before checking them all would leave
    // 1, 2 and 3 behind in the accumulator.
    const auto failed = accumulate_contribution(
        accumulator, {1, 2, 3, std::numeric_limits<float>::quiet_NaN()}, {}, triangle);
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(accumulator, TriangleAccumulator{});
}

TEST(GpuLightDecode, BvhTriangleIndicesMustFitThirtyTwoBits) {
    EXPECT_EQ(pack_bvh_triangle_index(0).value(), 0u);
    EXPECT_EQ(pack_bvh_triangle_index(0xFFFFFFFFull).value(), 0xFFFFFFFFu);
    // One past the largest 32-bit value must fail; plain truncation would turn it into index 0.
    const auto too_large = pack_bvh_triangle_index(0x100000000ull);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error(), "BVH triangle index exceeds u32");
}

TEST(GpuLightBuffers, GrowToPowersOfTwoFromSixteenBytes) {
    struct Case {
        std::uint64_t capacity;
        std::uint64_t bytes;
        // Empty means the present buffer is large enough and is kept, even when far fewer bytes
        // are asked for.
        std::optional<std::uint64_t> grown;
    };
    // The largest power of two that 64 bits can hold. One byte more cannot be rounded up without
    // overflow, so the last case expects the requested size itself.
    const std::uint64_t top = std::uint64_t{1} << 63;
    const std::vector<Case> cases = {
        {16, 17, 32},   {16, 16, std::nullopt}, {16, 100, 128},  {16, 0, std::nullopt},
        {0, 1, 16},     {0, 0, std::nullopt},   {128, 129, 256}, {4096, 3000, std::nullopt},
        {16, top, top}, {16, top + 1, top + 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grown_buffer_capacity(c.capacity, c.bytes), c.grown) << c.capacity << " " << c.bytes;
}

}  // namespace
}  // namespace arborix::light::vulkan
