#include "core/light/vulkan/gpu_light_buffers.hpp"

#include <algorithm>
#include <bit>

namespace arborix::light::vulkan {

std::optional<std::uint64_t> grown_buffer_capacity(std::uint64_t capacity, std::uint64_t bytes) {
    if (bytes <= capacity) return std::nullopt;
    constexpr std::uint64_t largest_power = std::uint64_t{1} << 63;
    if (bytes > largest_power) return bytes;
    return std::max(min_light_buffer_capacity, std::bit_ceil(bytes));
}

}  // namespace arborix::light::vulkan
