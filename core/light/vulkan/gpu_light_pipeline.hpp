// What the light solver keeps on its adapter between evaluations, and the two
// things it does with it: put the geometry into its buffers, and run one
// dispatch over the lights and samples with the read-back of its records.
// Internal to core/light/vulkan.
//
// Ownership and threads as for `GpuLightSolver`: one owner, one thread at a
// time; members are destroyed in reverse order, objects before their device
// and the device before its instance. `dispatch` blocks until the adapter has
// finished. Failures are texts; any of them leaves the solver unfit for
// further use (the light runtime drops it).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/light/light_records.hpp"
#include "core/light/vulkan/gpu_light_buffers.hpp"
#include "core/light/vulkan/gpu_light_solver.hpp"
#include "core/light/vulkan/vulkan_context.hpp"

namespace arborix::light::vulkan {

struct GpuLightSolver::Impl {
    Impl(detail::Instance instance, detail::Device device, std::string adapter_name);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Builds the bind group layout, the pipeline and its layout, the
    // descriptor and command pools, the fence and the eight buffers.
    std::expected<void, std::string> create_pipeline_and_buffers();

    detail::GrowableBuffer& buffer(LightBufferRole role) { return buffers[static_cast<std::size_t>(role)]; }

    // Writes the triangles, nodes and indices; the resident key is cleared
    // (the caller sets it once the writes are staged).
    std::expected<void, std::string> upload_geometry(std::span<const Triangle> triangles,
                                                     std::span<const BvhNode> nodes,
                                                     std::span<const std::uint32_t> indices);

    // Writes lights, samples and counts, runs ceil(samples / 64) workgroups
    // in passes of at most lights_per_dispatch lights and answers one record
    // per sample. When a pass is cut short by the device, runs the whole
    // evaluation again with half as many lights per pass (and keeps that
    // number), down to one.
    std::expected<std::vector<Contribution>, std::string> dispatch(std::uint32_t triangle_count,
                                                                   std::span<const Light> lights,
                                                                   std::span<const SurfaceSample> samples);

    detail::Instance instance;
    detail::Device device;
    std::string adapter_name;
    std::optional<GeometryKey> resident_key;
    ReadbackObserver observer;
    // Lights per pass; the first evaluations try this many.
    std::uint32_t lights_per_dispatch = default_lights_per_dispatch;

    detail::DescriptorSetLayoutObject bind_group_layout;
    detail::PipelineLayoutObject pipeline_layout;
    detail::PipelineObject pipeline;
    detail::DescriptorPoolObject descriptor_pool;
    detail::CommandPoolObject command_pool;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;  // freed with its pool
    VkDescriptorSet bind_group = VK_NULL_HANDLE;      // the last dispatch's
    detail::FenceObject fence;
    std::array<detail::GrowableBuffer, light_buffer_count> buffers;
    // Host-visible source of the staged writes; not one of the eight.
    detail::GrowableBuffer upload;

  private:
    // Frees the last dispatch's bind group.
    void release_bind_group();
    // Records the staged writes, the passes over the lights and the copy of
    // the records into the staging buffer.
    std::expected<void, std::string> record_passes(std::uint32_t workgroups, std::uint32_t light_count,
                                                   std::uint32_t lights_per_pass, std::uint64_t output_bytes);
    // Copies every staged write into the upload buffer and records its copy.
    std::expected<void, std::string> record_uploads();
};

}  // namespace arborix::light::vulkan
