// Primary surface samples for the light computation ("surfaceSamplingV1").
//
// Every object that owns light triangles gets at least 64 samples; the rest of
// the requested count is shared out in proportion to the objects' areas, with
// largest remainders. Inside an object the points follow a nested-scrambled
// three-dimensional Sobol sequence seeded per object, so the same triangles,
// count and seed always give bit-identical samples.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_scene/placement.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::model_scene {

inline constexpr std::string_view kSurfaceSamplingProfile = "surfaceSamplingV1";

struct SampledObject {
    std::string object_path;
    // Sum of the object's triangle areas.
    double area = 0.0;
    std::uint64_t sample_count = 0;

    bool operator==(const SampledObject&) const = default;
};

struct PrimarySample {
    // Position of the object in `SurfaceSampleSet::objects`.
    std::uint64_t object_ordinal = 0;
    // Index of the sample within its object, from 0.
    std::uint64_t sample_index = 0;
    // Position of the triangle in the input list.
    std::uint64_t triangle_index = 0;
    // The object's area divided by its sample count.
    double weight = 0.0;
    // World coordinates.
    Point3 point{};

    bool operator==(const PrimarySample&) const = default;
};

struct SurfaceSampleSet {
    // One per object that owns triangles, in byte order of the paths.
    std::vector<SampledObject> objects;
    // Object by object, and by sample index within an object.
    std::vector<PrimarySample> samples;
    std::uint64_t requested = 0;
    // Samples produced: at least 64 per object, so it may exceed the request.
    std::uint64_t effective = 0;

    bool operator==(const SurfaceSampleSet&) const = default;
};

// The points are generated in tasks of `executor` when one is given (each
// sample depends only on its object and index, so the set is the same, bit
// for bit, on any number of workers); without one, on the calling thread.
std::expected<SurfaceSampleSet, std::string> sample_surfaces(std::span<const SceneTriangle> triangles,
                                                             std::uint64_t requested, std::uint64_t seed,
                                                             utils::ParallelExecutor* executor = nullptr);

// The building blocks, exposed for their own tests.
namespace sampling_detail {

// 64-bit FNV-1a over the bytes, continuing from `hash`.
inline constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
std::uint64_t fnv1a64(std::span<const unsigned char> bytes, std::uint64_t hash = kFnvOffsetBasis);
std::uint64_t fnv1a64(std::string_view text, std::uint64_t hash = kFnvOffsetBasis);

// The SplitMix64 output function.
std::uint64_t splitmix64_mix(std::uint64_t z);

// The seed of one object's sample sequence.
std::uint64_t object_seed(std::uint64_t seed, std::string_view object_path);

// The unscrambled 32-bit Sobol integer of point k in dimension d (0, 1, 2),
// in Gray-code order.
std::uint32_t sobol_integer(int dimension, std::uint64_t k);

// The nested (Owen-type) scramble of a Sobol integer for one object and dimension.
std::uint32_t scramble(std::uint32_t x, std::uint64_t object_seed, int dimension);

// Sample counts per object: 64 each, the rest by area with largest remainders
// (ties by position, i.e. path order).
std::vector<std::uint64_t> allocate_counts(std::span<const double> areas, std::uint64_t requested);

}  // namespace sampling_detail

}  // namespace arborix::model_scene
