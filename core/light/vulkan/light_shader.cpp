#include "core/light/vulkan/light_shader.hpp"

// The generated header declares `light_spirv_words` with the fixed-width types.
#include <cstdint>
using std::uint32_t;
#include "light_spirv.h"

namespace arborix::light::vulkan::detail {

std::span<const std::uint32_t> light_shader_spirv() { return light_spirv_words; }

}  // namespace arborix::light::vulkan::detail
