// The records shared with the graphics device: bytes at their offsets, layer
// numbering, what the geometry key notices, and the packing of lights and
// samples with its limits.
#include "core/light/light_records.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "tests/core/light/light_test_support.hpp"

namespace arborix::light {
namespace light_records_test {

using testing::triangle;

// Copies the bytes out instead of casting the pointer, which avoids alignment and aliasing
// trouble. T must be trivially copyable, and offset + sizeof(T) must not exceed the size of the
// vector, since nothing checks it here.
template <typename T>
T read_at(const std::vector<std::byte>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Pins the 80-byte layout: corners at 0, 16 and 32, each padded to 16 bytes, then four floats from
// 48 and four 32-bit integers from 64. Moving or resizing a field of the record must show up here,
// because the device reads the same bytes by offset.
TEST(LightRecords, TriangleBytesAtTheirOffsets) {
    auto t = triangle("leaf", 3, 7, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0.5f, 0.25f, 0.25f});
    t.two_sided = false;
    auto sheet = triangle("leaf", 3, std::nullopt, {1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    const std::vector<model_scene::SceneTriangle> triangles{t, sheet};
    const auto packed = pack_gpu_triangles(triangles, number_layers(triangles));
    ASSERT_EQ(packed.size(), 2u);
    const auto span = record_bytes(std::span<const Triangle>(packed));
    const std::vector<std::byte> bytes(span.begin(), span.end());
    ASSERT_EQ(bytes.size(), 160u);
    EXPECT_EQ(read_at<float>(bytes, 0), 1.0f);
    EXPECT_EQ(read_at<float>(bytes, 12), 0.0f);
    EXPECT_EQ(read_at<float>(bytes, 16), 4.0f);
    EXPECT_EQ(read_at<float>(bytes, 40), 9.0f);
    EXPECT_EQ(read_at<float>(bytes, 48), 0.5f);   // absorptance
    EXPECT_EQ(read_at<float>(bytes, 52), 0.25f);  // reflectance
    EXPECT_EQ(read_at<float>(bytes, 56), 0.25f);  // transmittance
    EXPECT_EQ(read_at<float>(bytes, 60), 0.0f);   // one-sided
    // (3, none) is layer 0, (3, 7) layer 1.
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 64), 1u);
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 68), 0u);  // in a closed component
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 72), 3u);
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 76), 7u);
    // Offsets of the second record start at 80, so 80 + 60 is its two-sided flag, the counterpart
    // of offset 60 above.
    EXPECT_EQ(read_at<float>(bytes, 80 + 60), 1.0f);  // two-sided
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 80 + 64), 0u);
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 80 + 68), 1u);  // planar
    // A missing component is stored as the largest u32, which keeps it distinct from component 0.
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 80 + 76), 0xFFFFFFFFu);
}

TEST(LightRecords, LayersAscendByObjectThenComponentWithNoneFirst) {
    const std::vector<model_scene::SceneTriangle> triangles{triangle("b", 1, std::nullopt, {}, {}, {}),
                                                            triangle("a", 0, 1, {}, {}, {}),
                                                            triangle("a", 0, std::nullopt, {}, {}, {}),
                                                            triangle("a", 0, 0, {}, {}, {}),
                                                            triangle("b", 1, 0, {}, {}, {}),
                                                            triangle("a", 0, 1, {}, {}, {}),
                                                            triangle("c", 5, 4294967294u, {}, {}, {}),
                                                            triangle("c", 5, std::nullopt, {}, {}, {})};
    // Sorted, the distinct pairs are (0, none), (0, 0), (0, 1), (1, none), (1, 0), (5, none), (5,
    // 4294967294), numbered 0 to 6. The result is in input order, and both triangles with (0, 1)
    // share layer 2. The value 4294967294 is one below the marker for no component, and still
    // sorts after none.
    EXPECT_EQ(number_layers(triangles), (std::vector<std::uint32_t>{3, 2, 0, 1, 4, 2, 6, 5}));
}

// Each variant changes a single field of one triangle in a copy of the base, so a key that stays
// the same points at the field the hash misses.
TEST(LightRecords, GeometryKeyNoticesEveryFieldOfTheRecords) {
    std::vector<model_scene::SceneTriangle> base;
    testing::add_sheet(base, "leaf", 0, 0, 0, 1, 1);
    testing::add_box(base, "stem", 1, 0, {0, 0, 0}, {1, 1, 1});
    // Hashes the packed records, not the scene triangles, so a field counts only if packing or
    // layer numbering makes use of it.
    auto key_of = [](const std::vector<model_scene::SceneTriangle>& triangles) {
        return geometry_key(pack_gpu_triangles(triangles, number_layers(triangles)));
    };
    const GeometryKey original = key_of(base);
    EXPECT_EQ(key_of(base), original);
    EXPECT_NE(original.first, original.second);

    auto transmittance = base;
    transmittance[3].transmittance = 0.5f;
    auto two_sided = base;
    two_sided[5].two_sided = !two_sided[5].two_sided;
    auto vertex = base;
    // Moves one coordinate by a single float step, the smallest change a vertex can have.
    // Comparing rounded coordinates would miss it.
    vertex[13].c[2] = std::nextafter(vertex[13].c[2], 2.0f);
    auto component = base;
    // The component is stored in the record and also decides the layer number.
    component[13].component = 1;
    auto renamed = base;
    renamed[0].object_path = "other";  // paths are not part of the records
    for (const auto* changed : {&transmittance, &two_sided, &vertex, &component}) {
        const GeometryKey key = key_of(*changed);
        // Both halves have to react on their own; a half that ignored a field would add nothing to
        // telling such geometries apart.
        EXPECT_NE(key.first, original.first);
        EXPECT_NE(key.second, original.second);
    }
    EXPECT_EQ(key_of(renamed), original);
    // Nothing hashed leaves both offset bases.
    EXPECT_EQ(geometry_key({}), (GeometryKey{0xcbf29ce484222325ull, 0x84222325cbf29ce4ull}));
}

// Properties hold the intensity, then kind and component as floats, then an unused zero. The lamp
// is a point source in component 1 and gives 20, 1, 1; the beam gives 1500, 0, 0.
TEST(LightRecords, LightsCarryIntensityKindAndComponent) {
    LightSource sun = testing::beam({0, 0, -1}, 1500.0f, 0);
    LightSource lamp;
    lamp.point = true;
    lamp.position = {1, 2, 3};
    lamp.intensity = 20.0f;
    lamp.component = 1;
    const std::vector<LightSource> sources{sun, lamp};
    const auto lights = pack_gpu_lights(sources);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].direction, (Vec4f{0, 0, -1, 0}));
    EXPECT_EQ(lights[0].properties, (Vec4f{1500.0f, 0, 0, 0}));
    EXPECT_EQ(lights[1].position, (Vec4f{1, 2, 3, 0}));
    EXPECT_EQ(lights[1].properties, (Vec4f{20.0f, 1, 1, 0}));
}

// Each sample carries its full weight and a second weight for an estimate from half the samples.
// The half has n / 2 samples rounded down, but at least one, and its weight is the object's area
// divided by that number. For "five" that is 10 / 2 = 5 on ordinals 0 and 1 and zero on the rest;
// for "one" it is 2 / 1 = 2.
TEST(LightRecords, SamplesCarryHalfWeightsOfTheFirstHalfOfTheirObject) {
    const std::vector<model_scene::SampledObject> objects{{"one", 2.0, 1}, {"five", 10.0, 5}};
    auto sample = [](std::uint64_t object, std::uint64_t ordinal, double weight, std::uint64_t triangle = 0) {
        return model_scene::PrimarySample{object, ordinal, triangle, weight, {1, 2, 3}};
    };
    const auto single = pack_gpu_sample(sample(0, 0, 2.0), objects);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->point, (Vec4f{1, 2, 3, 0}));
    EXPECT_EQ(single->weights, (Vec4f{2.0f, 2.0f, 0, 0}));
    EXPECT_EQ(single->indices, (Vec4u{0, 1, 0, 0}));
    for (std::uint64_t k = 0; k < 5; ++k) {
        const auto packed = pack_gpu_sample(sample(1, k, 2.0, 9), objects);
        ASSERT_TRUE(packed.has_value());
        EXPECT_EQ(packed->weights[1], k < 2 ? 5.0f : 0.0f) << k;
        // The second index flags membership in the half, and the first is the triangle index
        // passed through.
        EXPECT_EQ(packed->indices, (Vec4u{9, k < 2 ? 1u : 0u, 0, 0})) << k;
    }

    // Negative zero equals zero in a comparison, so it must be accepted; testing the sign bit
    // would reject it.
    EXPECT_TRUE(pack_gpu_sample(sample(0, 0, -0.0), objects).has_value());
    struct Case {
        model_scene::PrimarySample sample;
        const char* message;
    };
    // NaN compares false with everything, so a plain test for negative weights would let it
    // through. The index 2^32 is the first one a u32 cannot hold.
    const Case cases[] = {
        {sample(0, 0, INFINITY), "surface sample weight must fit a finite non-negative f32, got inf"},
        {sample(0, 0, -1.0), "surface sample weight must fit a finite non-negative f32, got -1"},
        {sample(0, 0, NAN), "surface sample weight must fit a finite non-negative f32, got NaN"},
        {sample(0, 0, 1.0, std::uint64_t{1} << 32), "sample triangle index exceeds u32"},
    };
    for (const auto& c : cases) {
        const auto failed = pack_gpu_sample(c.sample, objects);
        ASSERT_FALSE(failed.has_value()) << c.message;
        EXPECT_EQ(failed.error(), c.message);
    }
    // The half weight is checked too: an object whose area no f32 holds.
    const std::vector<model_scene::SampledObject> huge{{"huge", 1e300 * 1e300, 1}};
    // The sample's own weight of 1 is valid, so the reported inf is the half weight: 1e300 * 1e300
    // overflows to infinity, and dividing by one sample leaves it there.
    EXPECT_EQ(pack_gpu_sample(sample(0, 0, 1.0), huge).error(),
              "surface sample weight must fit a finite non-negative f32, got inf");
    // Beyond the largest f32 but finite.
    EXPECT_FALSE(pack_gpu_sample(sample(0, 0, 3.5e38), objects).has_value());
}

}  // namespace
}  // namespace arborix::light
