// The eight buffers the light solver keeps on its adapter, by role, with
// their labels, and the rule by which they grow: to the smallest power of two
// that holds the request, at least 16 bytes, never shrinking.
//
// Plain constants and a pure function; safe on any thread; nothing fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arborix::light::vulkan {

enum class LightBufferRole : std::uint8_t {
    Triangles,
    Sources,
    Samples,
    Output,
    Staging,
    Parameters,
    BvhNodes,
    BvhTriangleIndices,
};
inline constexpr std::size_t light_buffer_count = 8;

// In role order.
inline constexpr std::array<std::string_view, light_buffer_count> light_buffer_labels = {
    "Arborix light triangles", "Arborix light sources",
    "Arborix light samples",   "Arborix light output",
    "Arborix light staging",   "Arborix light parameters",
    "Arborix light BVH nodes", "Arborix light BVH triangle indices",
};

// Size of a buffer when it is created.
inline constexpr std::uint64_t min_light_buffer_capacity = 16;

// The capacity a buffer of `capacity` bytes grows to for `bytes`, or nothing
// when it already holds them (a request of 0 bytes never grows a buffer).
// Requests beyond 2^63 bytes answer the request itself, which no device can
// allocate.
std::optional<std::uint64_t> grown_buffer_capacity(std::uint64_t capacity, std::uint64_t bytes);

// What the solver reports about one of its buffers.
struct LightBufferInfo {
    std::string label;
    std::uint64_t capacity = 0;

    bool operator==(const LightBufferInfo&) const = default;
};

}  // namespace arborix::light::vulkan
