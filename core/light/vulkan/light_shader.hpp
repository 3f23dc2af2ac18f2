// The light transport shader (shaders/light.comp) as SPIR-V words, compiled
// when the library is built.
//
// Static data: safe on any thread, nothing fails.
#pragma once

#include <cstdint>
#include <span>

namespace arborix::light::vulkan::detail {

std::span<const std::uint32_t> light_shader_spirv();

}  // namespace arborix::light::vulkan::detail
