/*
 * Traces light over surface samples on a Vulkan adapter and reads one record per sample back.
 * create_gpu_light_solver picks a device and builds the pipeline and small starting buffers.
 * Evaluations then stage bytes per buffer, and dispatch turns the staged bytes into copies,
 * compute passes and a read-back inside one command buffer. Geometry must be staged by
 * upload_geometry before the dispatch that is to use it. One command buffer, one fence and one
 * descriptor set are reused throughout, which works because dispatch waits for the adapter before
 * it returns records.
 */
#include "core/light/vulkan/gpu_light_solver.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/light/vulkan/gpu_adapters.hpp"
#include "core/light/vulkan/gpu_light_pipeline.hpp"
#include "core/light/vulkan/light_shader.hpp"

namespace arborix::light::vulkan {

namespace {

using detail::vk_failure;

// These labels name Vulkan objects for debugging tools and do not steer the computation, apart
// from the entry point below, which has to match the shader.
constexpr std::string_view device_label = "Arborix light interception device";
constexpr std::string_view bind_group_layout_label = "Arborix light bind group layout";
constexpr std::string_view pipeline_layout_label = "Arborix light pipeline layout";
constexpr std::string_view shader_module_label = "light.wgsl";
constexpr std::string_view pipeline_label = "Arborix persistent light pipeline";
constexpr std::string_view bind_group_label = "Arborix light bind group";
constexpr std::string_view encoder_label = "Arborix light encoder";
constexpr std::string_view pass_label = "Arborix light pass";
constexpr std::string_view upload_label = "Arborix light upload";
// A char pointer rather than a string_view because VkPipelineShaderStageCreateInfo::pName needs a
// null-terminated string. It must equal an entry point in the SPIR-V module.
constexpr const char* shader_entry_point = "main";
// Invocations per workgroup of the shader (its local_size_x).
constexpr std::uint64_t workgroup_size = 64;
// Seven of the eight buffers are bound; the staging buffer is missing because the shader does not
// touch it and only a copy writes it. This count sizes the set layout, the descriptor writes and
// the pool, so a new binding has to change it together with bound_buffers.
constexpr std::uint32_t binding_count = 7;
// The failure text of a read-back whose mapping fails.
constexpr std::string_view map_failure_text = "Error occurred when trying to async map a buffer";

// How one buffer is created. Row i of the table below makes buffers[i], and a role's numeric value
// is its index there, so the rows, the labels and the roles must stay in the same order.
struct BufferSpec {
    VkBufferUsageFlags usage;
    detail::MemoryUse memory;
};

// In role order: what each buffer is used for.
constexpr std::array<BufferSpec, light_buffer_count> buffer_specs = {{
    {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, detail::MemoryUse::Device},
    {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, detail::MemoryUse::Device},
    {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, detail::MemoryUse::Device},
    {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, detail::MemoryUse::Device},
    {VK_BUFFER_USAGE_TRANSFER_DST_BIT, detail::MemoryUse::Readback},
    {VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, detail::MemoryUse::Device},
    {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, detail::MemoryUse::Device},
    {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, detail::MemoryUse::Device},
}};

// Bindings 0 to 6 in order: the buffer bound and its descriptor type.
constexpr std::array<LightBufferRole, binding_count> bound_buffers = {
    LightBufferRole::Triangles,
    LightBufferRole::Sources,
    LightBufferRole::Samples,
    LightBufferRole::Output,
    LightBufferRole::Parameters,
    LightBufferRole::BvhNodes,
    LightBufferRole::BvhTriangleIndices,
};

// Both the set layout and the descriptor writes take their type from here, which keeps them in
// agreement as Vulkan requires. Parameters is the one uniform buffer among the bound ones.
VkDescriptorType descriptor_type(LightBufferRole role) {
    return role == LightBufferRole::Parameters ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                               : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

// Records a global memory barrier, which covers all buffers rather than a named one. Writes of the
// kind from_access made in from_stage become visible to to_access in to_stage, so callers need not
// list the buffers concerned.
void memory_barrier(VkCommandBuffer commands, VkPipelineStageFlags from_stage, VkAccessFlags from_access,
                    VkPipelineStageFlags to_stage, VkAccessFlags to_access) {
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = from_access;
    barrier.dstAccessMask = to_access;
    vkCmdPipelineBarrier(commands, from_stage, to_stage, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Views records as raw bytes without converting them, so their memory layout must be the one the
// shader reads. Record is deduced only from an actual span of const records, which is why dispatch
// wraps its single Params in one explicitly.
template <typename Record>
std::span<const std::byte> bytes_of(std::span<const Record> records) {
    return std::as_bytes(records);
}

}  // namespace

// --- the solver's adapter state --------------------------------------------------

GpuLightSolver::Impl::Impl(detail::Instance instance_in, detail::Device device_in,
                           std::string adapter_name_in)
    : instance(std::move(instance_in)),
      device(std::move(device_in)),
      adapter_name(std::move(adapter_name_in)) {}

// The destructor body runs before any member is destroyed, so the set is freed while its pool and
// device still exist. After a failed create_pipeline_and_buffers the handle is still null and
// nothing is freed.
GpuLightSolver::Impl::~Impl() { release_bind_group(); }

// Needed before each new allocation as well as at the end, because the pool has room for one set
// only.
void GpuLightSolver::Impl::release_bind_group() {
    if (bind_group == VK_NULL_HANDLE) return;
    // Nothing uses the set any more: every dispatch waits for the adapter.
    vkFreeDescriptorSets(device.get(), descriptor_pool.get(), 1, &bind_group);
    // Clearing the handle keeps the destructor from freeing the same set twice if the allocation
    // that follows does not succeed.
    bind_group = VK_NULL_HANDLE;
}

// Runs once, before the first dispatch. The order follows the dependencies: set layout, pipeline
// layout, pipeline, then pools, command buffer, fence and buffers. Each new handle goes into its
// owning member right after the success check, so an early return on a later failure leaves the
// earlier objects to be released with the Impl.
std::expected<void, std::string> GpuLightSolver::Impl::create_pipeline_and_buffers() {
    const VkDevice vk = device.get();

    std::array<VkDescriptorSetLayoutBinding, binding_count> bindings{};
    // Binding i describes bound_buffers[i]; dispatch walks the same table when it fills the set,
    // so layout and contents cannot drift apart.
    for (std::uint32_t i = 0; i < binding_count; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = descriptor_type(bound_buffers[i]);
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layout_info.bindingCount = binding_count;
    layout_info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkResult result = vkCreateDescriptorSetLayout(vk, &layout_info, nullptr, &layout);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkCreateDescriptorSetLayout", result));
    bind_group_layout = detail::DescriptorSetLayoutObject(vk, layout);
    device.name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, detail::handle_bits(layout), bind_group_layout_label);

    VkPipelineLayoutCreateInfo pipeline_layout_info{};
    pipeline_layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipeline_layout_info.setLayoutCount = 1;
    pipeline_layout_info.pSetLayouts = &layout;
    // The light range of a dispatch (first, end).
    const VkPushConstantRange light_range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 2 * sizeof(std::uint32_t)};
    // The range is two 32-bit values, 8 bytes at offset 0, and record_passes pushes exactly that
    // much for each pass. Push constants let the light range change between passes within one
    // command buffer without touching the parameter buffer.
    pipeline_layout_info.pushConstantRangeCount = 1;
    pipeline_layout_info.pPushConstantRanges = &light_range;
    VkPipelineLayout vk_pipeline_layout = VK_NULL_HANDLE;
    result = vkCreatePipelineLayout(vk, &pipeline_layout_info, nullptr, &vk_pipeline_layout);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkCreatePipelineLayout", result));
    // Binding descriptor sets needs the layout, so it stays for the solver's life.
    pipeline_layout = detail::PipelineLayoutObject(vk, vk_pipeline_layout);
    device.name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, detail::handle_bits(vk_pipeline_layout),
                pipeline_layout_label);

    const std::span<const std::uint32_t> words = detail::light_shader_spirv();
    VkShaderModuleCreateInfo module_info{};
    module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // codeSize counts bytes, not SPIR-V words: 100 words give 400.
    module_info.codeSize = words.size_bytes();
    module_info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    result = vkCreateShaderModule(vk, &module_info, nullptr, &module);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkCreateShaderModule", result));
    // The module is only needed while the pipeline is built.
    const detail::ShaderModuleObject shader(vk, module);
    device.name(VK_OBJECT_TYPE_SHADER_MODULE, detail::handle_bits(module), shader_module_label);

    VkComputePipelineCreateInfo pipeline_info{};
    pipeline_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline_info.stage.module = module;
    pipeline_info.stage.pName = shader_entry_point;
    pipeline_info.layout = vk_pipeline_layout;
    VkPipeline vk_pipeline = VK_NULL_HANDLE;
    result = vkCreateComputePipelines(vk, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &vk_pipeline);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkCreateComputePipelines", result));
    pipeline = detail::PipelineObject(vk, vk_pipeline);
    device.name(VK_OBJECT_TYPE_PIPELINE, detail::handle_bits(vk_pipeline), pipeline_label);

    // One bind group at a time, made anew for every dispatch.
    const std::array<VkDescriptorPoolSize, 2> pool_sizes = {{
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding_count - 1},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
    }};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Sets are freed one by one: a pool reset would leave their debug labels
    // behind in lavapipe (Mesa 22).
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    // One set at a time is enough, with the six storage descriptors and one uniform descriptor
    // counted above. dispatch must therefore free the old set before it allocates the next.
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = static_cast<std::uint32_t>(pool_sizes.size());
    pool_info.pPoolSizes = pool_sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    result = vkCreateDescriptorPool(vk, &pool_info, nullptr, &pool);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkCreateDescriptorPool", result));
    descriptor_pool = detail::DescriptorPoolObject(vk, pool);

    VkCommandPoolCreateInfo command_pool_info{};
    command_pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The pool is created without the flag that allows resetting single command buffers, so
    // record_passes resets the whole pool before it records again.
    command_pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    command_pool_info.queueFamilyIndex = device.queue_family();
    VkCommandPool vk_command_pool = VK_NULL_HANDLE;
    result = vkCreateCommandPool(vk, &command_pool_info, nullptr, &vk_command_pool);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkCreateCommandPool", result));
    command_pool = detail::CommandPoolObject(vk, vk_command_pool);
    VkCommandBufferAllocateInfo command_info{};
    command_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    command_info.commandPool = vk_command_pool;
    command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_info.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(vk, &command_info, &command_buffer);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkAllocateCommandBuffers", result));
    device.name(VK_OBJECT_TYPE_COMMAND_BUFFER, detail::handle_bits(command_buffer), encoder_label);

    // No flags, so the fence starts unsignaled, as vkQueueSubmit requires. dispatch resets it
    // after each wait to restore that state for the next submission.
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence vk_fence = VK_NULL_HANDLE;
    result = vkCreateFence(vk, &fence_info, nullptr, &vk_fence);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkCreateFence", result));
    fence = detail::FenceObject(vk, vk_fence);

    // Every buffer starts at the minimum capacity, since the sizes of the scene and the samples
    // are not known yet; the staging and growing calls in upload_geometry and dispatch enlarge
    // them on demand.
    for (std::size_t i = 0; i < light_buffer_count; ++i) {
        auto created =
            detail::create_buffer(device, std::string(light_buffer_labels[i]), buffer_specs[i].usage,
                                  buffer_specs[i].memory, min_light_buffer_capacity);
        if (!created) return std::unexpected(created.error());
        buffers[i] = std::move(*created);
    }
    auto created = detail::create_buffer(device, std::string(upload_label), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                         detail::MemoryUse::Upload, min_light_buffer_capacity);
    if (!created) return std::unexpected(created.error());
    upload = std::move(*created);
    return {};
}

std::expected<void, std::string> GpuLightSolver::Impl::upload_geometry(
    std::span<const Triangle> triangles, std::span<const BvhNode> nodes,
    std::span<const std::uint32_t> indices) {
    // Cleared before the first write, so that a failure halfway cannot leave a key claiming
    // geometry which is only partly replaced.
    resident_key.reset();
    if (auto written =
            detail::write_buffer_growing(buffer(LightBufferRole::Triangles), device, bytes_of(triangles));
        !written)
        return written;
    if (auto written =
            detail::write_buffer_growing(buffer(LightBufferRole::BvhNodes), device, bytes_of(nodes));
        !written)
        return written;
    return detail::write_buffer_growing(buffer(LightBufferRole::BvhTriangleIndices), device,
                                        bytes_of(indices));
}

// Moves all staged bytes to the device through one mapping of the upload buffer. The writes lie
// end to end there: staged writes of 160 and 96 bytes get source offsets 0 and 160 and a total of
// 256. Must be called while command_buffer is recording.
std::expected<void, std::string> GpuLightSolver::Impl::record_uploads() {
    std::uint64_t total = 0;
    for (const auto& target : buffers)
        for (const auto& bytes : target.pending) total += bytes.size();
    // Nothing staged is normal when dispatch repeats an evaluation with smaller passes. Leaving
    // here also avoids vkMapMemory with size 0, which Vulkan forbids.
    if (total == 0) return {};
    // Grown before any copy is recorded. A Vulkan buffer has a fixed size, so growing means
    // another handle, and the copies below must name the one that is submitted.
    if (auto grown = detail::ensure_buffer_capacity(upload, device, total); !grown) return grown;
    void* mapped = nullptr;
    const VkResult result = vkMapMemory(device.get(), upload.memory.get(), 0, total, 0, &mapped);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkMapMemory", result));
    std::uint64_t offset = 0;
    for (auto& target : buffers) {
        for (const auto& bytes : target.pending) {
            std::memcpy(static_cast<std::byte*>(mapped) + offset, bytes.data(), bytes.size());
            // The fields are source offset, destination offset and size: the source position runs
            // on through the upload buffer, while each write lands at the start of its own target.
            const VkBufferCopy region{offset, 0, bytes.size()};
            vkCmdCopyBuffer(command_buffer, upload.buffer.get(), target.buffer.get(), 1, &region);
            offset += bytes.size();
        }
        // Once recorded, the bytes are not kept on this side. A repeated evaluation relies on the
        // device buffers still holding them from the first submission.
        target.pending.clear();
    }
    vkUnmapMemory(device.get(), upload.memory.get());
    // Without this the first pass could read the lights, samples, parameters or geometry before
    // the copies have landed.
    memory_barrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                   VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT);
    return {};
}

// Records one complete evaluation but does not submit it. The bind group must already point at the
// current buffers, and lights_per_pass must be at least 1, because with 0 the loop over the lights
// would not advance. Each pass covers all samples and only the light range changes.
std::expected<void, std::string> GpuLightSolver::Impl::record_passes(std::uint32_t workgroups,
                                                                    std::uint32_t light_count,
                                                                    std::uint32_t lights_per_pass,
                                                                    std::uint64_t output_bytes) {
    const VkDevice vk = device.get();
    // Returns command_buffer to its initial state. This is allowed only when the adapter no longer
    // executes it, which the fence wait in dispatch ensures.
    VkResult result = vkResetCommandPool(vk, command_pool.get(), 0);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkResetCommandPool", result));
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    result = vkBeginCommandBuffer(command_buffer, &begin);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkBeginCommandBuffer", result));
    if (auto uploaded = record_uploads(); !uploaded) return std::unexpected(uploaded.error());
    const detail::DebugLabels& labels = device.labels();
    // The label functions are null when they are not available, so both ends of the label are
    // guarded.
    if (labels.begin_label != nullptr) {
        // pLabelName needs a null-terminated string, which a string_view does not promise, and the
        // copy must live until the call below returns.
        const std::string text(pass_label);
        VkDebugUtilsLabelEXT label{};
        label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
        label.pLabelName = text.c_str();
        labels.begin_label(command_buffer, &label);
    }
    vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.get());
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout.get(), 0, 1,
                            &bind_group, 0, nullptr);
    // One pass over no lights still writes every sample's (empty) record.
    std::uint32_t first = 0;
    do {
        // With 40 lights and 16 per pass the ranges are 0 to 16, 16 to 32 and 32 to 40, end
        // excluded. Comparing the remaining count instead of first + lights_per_pass keeps the sum
        // from overflowing 32 bits. With no lights the single range is 0 to 0.
        const std::uint32_t end = light_count - first > lights_per_pass ? first + lights_per_pass : light_count;
        const std::uint32_t range[2] = {first, end};
        if (first > 0)  // the pass reads the sums the one before wrote
            memory_barrier(command_buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                           VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                           VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        vkCmdPushConstants(command_buffer, pipeline_layout.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof range,
                           range);
        vkCmdDispatch(command_buffer, workgroups, 1, 1);
        first = end;
    } while (first < light_count);
    if (labels.end_label != nullptr) labels.end_label(command_buffer);
    // The copy must wait for the last pass and see its writes; the barriers inside the loop only
    // order one pass against the next.
    memory_barrier(command_buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                   VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    const VkBufferCopy region{0, 0, output_bytes};
    vkCmdCopyBuffer(command_buffer, buffer(LightBufferRole::Output).buffer.get(),
                    buffer(LightBufferRole::Staging).buffer.get(), 1, &region);
    // Makes the copied records visible to the processor. The fence wait alone tells that the work
    // has finished but does not cover host reads of the memory.
    memory_barrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
    result = vkEndCommandBuffer(command_buffer);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkEndCommandBuffer", result));
    return {};
}

// Stages the inputs, checks them against the adapter's limits, binds the buffers, then submits and
// waits until a result is complete or passes cannot get smaller. The geometry must have been
// staged or be resident already, and triangle_count must match it. Counts are narrowed to 32 bits
// here without a check, so callers have to make sure they fit, as trace_packed does.
std::expected<std::vector<Contribution>, std::string> GpuLightSolver::Impl::dispatch(
    std::uint32_t triangle_count, std::span<const Light> lights, std::span<const SurfaceSample> samples) {
    const VkDevice vk = device.get();
    const Params params{triangle_count, static_cast<std::uint32_t>(lights.size()),
                        static_cast<std::uint32_t>(samples.size()), 0};
    if (auto written =
            detail::write_buffer_growing(buffer(LightBufferRole::Sources), device, bytes_of(lights));
        !written)
        return std::unexpected(written.error());
    if (auto written =
            detail::write_buffer_growing(buffer(LightBufferRole::Samples), device, bytes_of(samples));
        !written)
        return std::unexpected(written.error());
    if (auto written = detail::write_buffer_growing(buffer(LightBufferRole::Parameters), device,
                                                    bytes_of(std::span<const Params>(&params, 1)));
        !written)
        return std::unexpected(written.error());
    const std::uint64_t output_bytes = std::uint64_t{samples.size()} * sizeof(Contribution);
    // The records are copied from Output to Staging in one region of output_bytes, so both need at
    // least that capacity.
    for (const LightBufferRole role : {LightBufferRole::Output, LightBufferRole::Staging}) {
        if (auto grown = detail::ensure_buffer_capacity(buffer(role), device, output_bytes); !grown)
            return std::unexpected(grown.error());
    }
    // Nothing to trace; the staged writes go with the next dispatch.
    if (samples.empty()) return std::vector<Contribution>{};

    // What the adapter cannot run is a failure here, not undefined behaviour there.
    const VkPhysicalDeviceLimits& limits = device.limits();
    // Rounds up, so a partly filled last workgroup still runs: 64 samples need 1 workgroup and 65
    // need 2. Only the x limit matters because y and z are 1 in vkCmdDispatch.
    const std::uint64_t workgroups = (samples.size() + workgroup_size - 1) / workgroup_size;
    if (workgroups > limits.maxComputeWorkGroupCount[0])
        return std::unexpected(fmt::format("{} workgroups exceed the adapter's limit of {}", workgroups,
                                           limits.maxComputeWorkGroupCount[0]));
    for (const LightBufferRole role : bound_buffers) {
        const std::uint64_t limit =
            role == LightBufferRole::Parameters ? limits.maxUniformBufferRange : limits.maxStorageBufferRange;
        // The capacity is compared, not the bytes in use, because the descriptors below bind each
        // buffer in full. A buffer that grew for an earlier, larger evaluation counts with its
        // grown size.
        if (buffer(role).capacity > limit)
            return std::unexpected(
                fmt::format("the buffer \"{}\" of {} bytes exceeds the adapter's limit of {}",
                            buffer(role).label, buffer(role).capacity, limit));
    }

    // The bind group, anew for every dispatch.
    release_bind_group();
    VkDescriptorSetLayout layout = bind_group_layout.get();
    VkDescriptorSetAllocateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    set_info.descriptorPool = descriptor_pool.get();
    set_info.descriptorSetCount = 1;
    set_info.pSetLayouts = &layout;
    VkResult result = vkAllocateDescriptorSets(vk, &set_info, &bind_group);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkAllocateDescriptorSets", result));
    device.name(VK_OBJECT_TYPE_DESCRIPTOR_SET, detail::handle_bits(bind_group), bind_group_label);
    std::array<VkDescriptorBufferInfo, binding_count> whole{};
    std::array<VkWriteDescriptorSet, binding_count> writes{};
    // Runs after all growing is done, since a grown buffer has a new handle and a set written
    // earlier would still name the old one. The writes keep pointers into the array of buffer
    // infos, which has to stay alive until vkUpdateDescriptorSets returns.
    for (std::uint32_t i = 0; i < binding_count; ++i) {
        whole[i] = {buffer(bound_buffers[i]).buffer.get(), 0, VK_WHOLE_SIZE};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = bind_group;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = descriptor_type(bound_buffers[i]);
        writes[i].pBufferInfo = &whole[i];
    }
    vkUpdateDescriptorSets(vk, binding_count, writes.data(), 0, nullptr);

    // Staged writes, the passes, and the copy of the records into the staging
    // buffer; again with fewer lights per pass while the device cuts traces short.
    const auto light_count = static_cast<std::uint32_t>(lights.size());
    std::vector<Contribution> records(samples.size());
    // Each round records and submits the whole evaluation again and overwrites all records, so
    // results of different pass sizes never mix. The inputs are copied to the device in the first
    // round only.
    for (;;) {
        const std::uint32_t per_pass = std::max<std::uint32_t>(1, lights_per_dispatch);
        if (auto recorded = record_passes(static_cast<std::uint32_t>(workgroups), light_count, per_pass,
                                          output_bytes);
            !recorded)
            return std::unexpected(recorded.error());
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &command_buffer;
        result = vkQueueSubmit(device.queue(), 1, &submit, fence.get());
        if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkQueueSubmit", result));
        VkFence vk_fence = fence.get();
        // Waits without a practical time limit; a lost device ends the wait with an error result.
        // The later reset of the command pool, the freeing of the set and the growing of buffers
        // all depend on this wait.
        result = vkWaitForFences(vk, 1, &vk_fence, VK_TRUE, UINT64_MAX);
        if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkWaitForFences", result));
        result = vkResetFences(vk, 1, &vk_fence);
        if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkResetFences", result));

        // Read back.
        void* mapped = nullptr;
        result = vkMapMemory(vk, buffer(LightBufferRole::Staging).memory.get(), 0, output_bytes, 0, &mapped);
        if (result != VK_SUCCESS) return std::unexpected(std::string(map_failure_text));
        std::memcpy(records.data(), mapped, output_bytes);
        vkUnmapMemory(vk, buffer(LightBufferRole::Staging).memory.get());

        // One cut sample is enough to repeat everything, because all samples share the same
        // passes.
        const bool cut_short = std::any_of(records.begin(), records.end(), [](const Contribution& record) {
            return record.status[0] == static_cast<std::uint32_t>(TransportStatus::CutShort);
        });
        // Starting from 16 the tries go 16, 8, 4, 2, 1; from 5 they go 5, 2, 1. At one light per
        // pass the records are returned even if some still carry the CutShort status, and handling
        // that is left to the caller.
        if (!cut_short || per_pass == 1) break;
        // The device's loop limit (lavapipe's): split the lights further and
        // keep the smaller passes for the evaluations after this one.
        lights_per_dispatch = per_pass / 2;
    }
    // Called once per evaluation with the final records, not for the rounds that were thrown away.
    // A CutShort status written by the observer therefore does not start another round.
    if (observer) observer(records);
    return records;
}

// --- the solver ------------------------------------------------------------------

GpuLightSolver::GpuLightSolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Impl,
// which the header only declares.
GpuLightSolver::~GpuLightSolver() = default;

std::expected<LightResult, LightError> GpuLightSolver::compute(const model_scene::ModelScene& scene,
                                                               const LightSourceSet& sources) {
    return compute_light_gpu(*this, scene, sources);
}

const std::string& GpuLightSolver::adapter_name() const { return impl_->adapter_name; }

// Empty after trace_packed, since upload_geometry clears the key and trace_packed sets no new one.
std::optional<GeometryKey> GpuLightSolver::resident_geometry_key() const { return impl_->resident_key; }

// Reports current capacities, which may exceed what the last evaluation used. The upload buffer is
// kept outside the array and so does not appear.
std::vector<LightBufferInfo> GpuLightSolver::buffers() const {
    std::vector<LightBufferInfo> infos;
    for (const auto& buffer : impl_->buffers) infos.push_back({buffer.label, buffer.capacity});
    return infos;
}

// Always stages the geometry anew, without comparing it to what is resident. With no samples it
// returns an empty vector, and the staged bytes wait for the next dispatch that has samples.
std::expected<std::vector<Contribution>, LightError> GpuLightSolver::trace_packed(
    const PackedScene& scene, std::span<const Light> lights, std::span<const SurfaceSample> samples) {
    auto failed = [](std::string text) {
        return std::unexpected(LightError{LightErrorKind::GpuCalculationFailed, std::move(text)});
    };
    // These three counts are passed to the shader as 32-bit values, and a silent wrap would trace
    // the wrong number of records. Node and index counts are not passed on, so they are not
    // checked here.
    if (scene.triangles.size() > UINT32_MAX || lights.size() > UINT32_MAX || samples.size() > UINT32_MAX)
        return failed("packed record count exceeds u32");
    if (auto uploaded = impl_->upload_geometry(scene.triangles, scene.nodes, scene.indices); !uploaded)
        return failed(uploaded.error());
    auto records = impl_->dispatch(static_cast<std::uint32_t>(scene.triangles.size()), lights, samples);
    if (!records) return failed(records.error());
    // The error types differ, so the vector is moved out into a new expected; without the move it
    // would be copied.
    return std::move(*records);
}

// Zero becomes 1, so that each pass takes at least one light. A larger value also undoes an
// earlier halving, and the solver halves again if the device still cuts traces short.
void GpuLightSolver::set_lights_per_dispatch(std::uint32_t count) {
    impl_->lights_per_dispatch = std::max<std::uint32_t>(1, count);
}

// May be lower than the value last set, because dispatch keeps the halved number.
std::uint32_t GpuLightSolver::lights_per_dispatch() const { return impl_->lights_per_dispatch; }

// Replaces the observer set before; an empty function turns observing off, since dispatch tests it
// before the call.
void GpuLightSolver::set_readback_observer(ReadbackObserver observer) {
    impl_->observer = std::move(observer);
}

// Only the device request moves on to the next candidate. Once a device exists, a failure to build
// the pipeline or the buffers ends the creation with an error.
std::expected<std::unique_ptr<GpuLightSolver>, LightError> create_gpu_light_solver(
    const std::optional<std::string>& gpu_preference) {
    auto unavailable = [](std::string text) {
        return std::unexpected(LightError{LightErrorKind::GpuUnavailable, std::move(text)});
    };
    // Without a loader or a driver there is no adapter to try.
    auto instance = detail::Instance::create();
    if (!instance) return unavailable(std::string(no_compatible_adapter_text));
    const std::vector<VkPhysicalDevice> handles = instance->physical_devices();
    std::vector<AdapterDescription> adapters;
    // Descriptions are kept in the order of the handles, so a candidate index is valid for both
    // lists.
    for (VkPhysicalDevice adapter : handles) adapters.push_back(detail::describe_adapter(adapter));
    const std::vector<std::size_t> candidates = order_adapter_candidates(
        adapters, admitted_adapters(adapters, cpu_adapters_admitted()), gpu_preference);
    auto chosen = request_first_device<detail::Device>(candidates, [&](std::size_t i) {
        return detail::Device::create(*instance, handles[i], device_label);
    });
    if (!chosen) return unavailable(std::move(chosen.error()));

    // chosen->first is the index of the adapter that answered and chosen->second its device.
    // Instance and device move into the Impl, where the instance is declared first and so is
    // destroyed last.
    auto impl = std::make_unique<GpuLightSolver::Impl>(std::move(*instance), std::move(chosen->second),
                                                       adapters[chosen->first].name);
    if (auto created = impl->create_pipeline_and_buffers(); !created) return unavailable(created.error());
    return std::make_unique<GpuLightSolver>(std::move(impl));
}

}  // namespace arborix::light::vulkan
