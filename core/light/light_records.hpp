// The records the light transport reads and writes, laid out byte for byte as
// the graphics device reads them: little-endian, every field a vec4 of 32-bit
// values, arrays tightly packed. Both back-ends pack the scene into them: the
// graphics back-end uploads them, the processor back-end hashes the packed
// triangles to recognise geometry it has already prepared.
//
// Layer ids: every distinct (object index, closed component or none) of the
// triangles gets a number, ascending by object index and then by component,
// "none" first. A closed component is one layer; an object's triangles outside
// closed components form one more. Layer ids break ties between coincident
// surfaces.
//
// Pure functions over values, safe on any thread, linear in their input.
// Packing a sample can fail (a weight that no 32-bit float holds, an index
// beyond 32 bits); the message says which.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/light/light_sources.hpp"
#include "core/model_scene/placement.hpp"
#include "core/model_scene/surface_sampling.hpp"

namespace arborix::light {

static_assert(std::endian::native == std::endian::little, "the light records are little-endian");

using Vec4f = std::array<float, 4>;
using Vec4u = std::array<std::uint32_t, 4>;

// One scene triangle.
struct Triangle {
    Vec4f a{};       // vertex a (world x, y, z), w 0
    Vec4f b{};       // vertex b, w 0
    Vec4f c{};       // vertex c, w 0
    Vec4f optics{};  // absorptance, reflectance, transmittance, 1 two-sided / 0 one-sided
    // layer id, planar flag (1 outside closed components), object index,
    // closed-component index or no_index_u32
    Vec4u topology{};

    bool operator==(const Triangle&) const = default;
};

// One enabled light source.
struct Light {
    Vec4f direction{};   // direction of travel, w 0
    Vec4f position{};    // point sources only, w 0
    Vec4f properties{};  // intensity, 1 point / 0 directional, component as a float, 0

    bool operator==(const Light&) const = default;
};

// One surface sample.
struct SurfaceSample {
    Vec4f point{};    // on its triangle, w 0
    Vec4f weights{};  // full weight, half weight, 0, 0
    Vec4u indices{};  // triangle index, half flag (half weight as f32 > 0), 0, 0

    bool operator==(const SurfaceSample&) const = default;
};

// The light one surface sample received.
struct Contribution {
    // lanes 0-2: Σ intensity × full weight × projected cosine × throughput per
    // light component; lane 3: Σ full weight × projected cosine.
    Vec4f full_incident{};
    Vec4f half_incident{};  // the same with the half weight
    // lanes 0-2: full value × transmittance of lights whose continuation
    // through the sample's triangle meets no applied layer; lane 3: 0
    Vec4f escaped{};
    Vec4u status{};  // status code, boundary query count, 0, 0

    bool operator==(const Contribution&) const = default;
};

// Counts of one evaluation.
struct Params {
    std::uint32_t triangle_count = 0;
    std::uint32_t light_count = 0;
    std::uint32_t sample_count = 0;
    std::uint32_t padding = 0;

    bool operator==(const Params&) const = default;
};

// One node of the flattened BVH; node 0 is the root.
struct BvhNode {
    Vec4f minimum{};  // box minimum, w 0
    Vec4f maximum{};  // box maximum, w 0
    // start into the BVH triangle indices, triangle count (0: interior node),
    // left child, right child (no_index_u32 in leaves)
    Vec4u metadata{};

    bool operator==(const BvhNode&) const = default;
};

static_assert(sizeof(Triangle) == 80 && offsetof(Triangle, optics) == 48 &&
              offsetof(Triangle, topology) == 64);
static_assert(sizeof(Light) == 48 && offsetof(Light, properties) == 32);
static_assert(sizeof(SurfaceSample) == 48 && offsetof(SurfaceSample, indices) == 32);
static_assert(sizeof(Contribution) == 64 && offsetof(Contribution, escaped) == 32 &&
              offsetof(Contribution, status) == 48);
static_assert(sizeof(Params) == 16);
static_assert(sizeof(BvhNode) == 48 && offsetof(BvhNode, metadata) == 32);

// Per-sample status codes of the transport.
enum class TransportStatus : std::uint32_t {
    Success = 0,
    StackOverflow = 1,          // the 64-entry BVH stack was exhausted
    TriangleBoundExceeded = 2,  // boundaries left after triangle_count steps
    CutShort = 3,               // the device ended the shader's loops early (a loop limit)
};

// The layer id of every triangle, in triangle order.
std::vector<std::uint32_t> number_layers(std::span<const model_scene::SceneTriangle> triangles);

// One record per triangle, in triangle order; `layer_ids` from number_layers.
std::vector<Triangle> pack_gpu_triangles(std::span<const model_scene::SceneTriangle> triangles,
                                         std::span<const std::uint32_t> layer_ids);

// One record per enabled source, in order.
std::vector<Light> pack_gpu_lights(std::span<const LightSource> enabled_sources);

// The record of one sample; `objects` are the sampler's object groups.
std::expected<SurfaceSample, std::string> pack_gpu_sample(
    const model_scene::PrimarySample& sample, std::span<const model_scene::SampledObject> objects);

// The half-sample weight: the object's area over max(1, floor(n / 2)) for the
// first max(1, floor(n / 2)) samples of an object with n samples, else 0.
double half_sample_weight(std::uint64_t ordinal, const model_scene::SampledObject& object);

// Two 64-bit FNV-1a hashes over the bytes of the packed triangles, from the
// two offset bases.
struct GeometryKey {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    bool operator==(const GeometryKey&) const = default;
};
GeometryKey geometry_key(std::span<const Triangle> triangles);

// The records as bytes, for hashing and upload.
template <typename Record>
std::span<const std::byte> record_bytes(std::span<const Record> records) {
    return std::as_bytes(records);
}

}  // namespace arborix::light
