// The small layer over the Vulkan C API that the light solver stands on:
// owning wrappers of handles, the instance with its adapters, a logical device
// with one compute queue, and growable buffers whose writes are staged until
// the next submission. Only core/light/vulkan includes this header (and with
// it vulkan.h, through volk).
//
// The Vulkan loader is not linked: `Instance::create` opens it the first time
// (volk), so that a command that never chooses the device light path does not
// load it, nor the libraries it loads, at start-up. The vk* names are volk's
// function pointers, filled from the loader's dispatching entry points, which
// serve every instance and device alike.
//
// Ownership: every wrapper destroys its handle once, when it is dropped;
// wrappers are move-only. A `Device` must be dropped before the `Instance` it
// came from, and every object made on a device before the device. Threads:
// one thread at a time per instance and device, as Vulkan requires for the
// objects used here. Failures are texts naming the call and the VkResult
// ("vkCreateDevice failed: VK_ERROR_INITIALIZATION_FAILED").
#pragma once

#include <volk.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/light/vulkan/gpu_adapters.hpp"

namespace arborix::light::vulkan::detail {

// The name of a result code ("VK_ERROR_DEVICE_LOST"), or its number.
std::string vk_result_text(VkResult result);
// "{call} failed: {result}".
std::string vk_failure(std::string_view call, VkResult result);

// A handle made on a device, destroyed with it.
template <typename Handle>
using DeviceDestroy = void (*)(VkDevice, Handle, const VkAllocationCallbacks*);

template <typename Handle, DeviceDestroy<Handle>& destroy>
class DeviceObject {
  public:
    DeviceObject() = default;
    DeviceObject(VkDevice device, Handle handle) : device_(device), handle_(handle) {}
    DeviceObject(DeviceObject&& other) noexcept
        : device_(other.device_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
    DeviceObject& operator=(DeviceObject&& other) noexcept {
        if (this != &other) {
            reset();
            device_ = other.device_;
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;
    ~DeviceObject() { reset(); }

    void reset() {
        if (handle_ != VK_NULL_HANDLE) destroy(device_, handle_, nullptr);
        handle_ = VK_NULL_HANDLE;
    }
    Handle get() const { return handle_; }

  private:
    VkDevice device_ = VK_NULL_HANDLE;
    Handle handle_ = VK_NULL_HANDLE;
};

using BufferObject = DeviceObject<VkBuffer, vkDestroyBuffer>;
using MemoryObject = DeviceObject<VkDeviceMemory, vkFreeMemory>;
using DescriptorSetLayoutObject = DeviceObject<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using PipelineLayoutObject = DeviceObject<VkPipelineLayout, vkDestroyPipelineLayout>;
using ShaderModuleObject = DeviceObject<VkShaderModule, vkDestroyShaderModule>;
using PipelineObject = DeviceObject<VkPipeline, vkDestroyPipeline>;
using DescriptorPoolObject = DeviceObject<VkDescriptorPool, vkDestroyDescriptorPool>;
using CommandPoolObject = DeviceObject<VkCommandPool, vkDestroyCommandPool>;
using FenceObject = DeviceObject<VkFence, vkDestroyFence>;

// The debug-label entry points of VK_EXT_debug_utils, when the loader offers it.
struct DebugLabels {
    PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
    PFN_vkCmdBeginDebugUtilsLabelEXT begin_label = nullptr;
    PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;
};

class Instance {
  public:
    // With the default settings of the loader; VK_EXT_debug_utils when offered.
    // Fails when the loader cannot be opened or refuses the instance.
    static std::expected<Instance, std::string> create();

    Instance(Instance&& other) noexcept
        : handle_(std::exchange(other.handle_, VK_NULL_HANDLE)), labels_(other.labels_) {}
    Instance& operator=(Instance&&) = delete;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    VkInstance get() const { return handle_; }
    const DebugLabels& labels() const { return labels_; }
    // In the loader's enumeration order; empty when enumeration fails.
    std::vector<VkPhysicalDevice> physical_devices() const;

  private:
    Instance() = default;
    VkInstance handle_ = VK_NULL_HANDLE;
    DebugLabels labels_;
};

AdapterDescription describe_adapter(VkPhysicalDevice adapter);

// A logical device with one queue that can run compute work.
class Device {
  public:
    // Fails when the adapter offers no compute queue or the request fails.
    static std::expected<Device, std::string> create(const Instance& instance, VkPhysicalDevice adapter,
                                                     std::string_view label);

    Device(Device&& other) noexcept;
    Device& operator=(Device&&) = delete;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    VkDevice get() const { return handle_; }
    VkQueue queue() const { return queue_; }
    std::uint32_t queue_family() const { return queue_family_; }
    const VkPhysicalDeviceLimits& limits() const { return limits_; }
    const DebugLabels& labels() const { return labels_; }

    // The index of a memory type the request allows, with every `required`
    // flag, preferring one that also has every `preferred` flag.
    std::expected<std::uint32_t, std::string> memory_type(std::uint32_t allowed_types,
                                                          VkMemoryPropertyFlags required,
                                                          VkMemoryPropertyFlags preferred) const;

    // Gives an object its debug label when the loader offers debug labels.
    void name(VkObjectType type, std::uint64_t handle, std::string_view label) const;

  private:
    Device() = default;
    VkDevice handle_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t queue_family_ = 0;
    VkPhysicalDeviceMemoryProperties memory_{};
    VkPhysicalDeviceLimits limits_{};
    DebugLabels labels_;
};

template <typename Handle>
std::uint64_t handle_bits(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>) {
        return reinterpret_cast<std::uint64_t>(handle);
    } else {
        return static_cast<std::uint64_t>(handle);
    }
}

// Where a buffer's memory lives.
enum class MemoryUse : std::uint8_t {
    Device,    // read by shaders; device-local when the adapter has such memory
    Readback,  // mapped by the host after the device wrote it
    Upload,    // written by the host, copied from by the device
};

// A buffer that only grows. Writes are staged on the host (`pending`) and
// copied into the buffer at the next submission; a buffer that grows drops
// its pending writes with its contents.
struct GrowableBuffer {
    std::string label;
    VkBufferUsageFlags usage = 0;
    MemoryUse memory_use = MemoryUse::Device;
    std::uint64_t capacity = 0;
    BufferObject buffer;
    MemoryObject memory;
    std::vector<std::vector<std::byte>> pending;
};

std::expected<GrowableBuffer, std::string> create_buffer(const Device& device, std::string label,
                                                         VkBufferUsageFlags usage, MemoryUse memory_use,
                                                         std::uint64_t capacity);

// Grows the buffer to hold `bytes` (grown_buffer_capacity); the old buffer
// and its contents are dropped.
std::expected<void, std::string> ensure_buffer_capacity(GrowableBuffer& buffer, const Device& device,
                                                        std::uint64_t bytes);

// ensure_buffer_capacity for the bytes, then a write of them at offset 0,
// staged until the next submission.
std::expected<void, std::string> write_buffer_growing(GrowableBuffer& buffer, const Device& device,
                                                      std::span<const std::byte> bytes);

}  // namespace arborix::light::vulkan::detail
