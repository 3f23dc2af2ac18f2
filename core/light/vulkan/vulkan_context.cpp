/*
 * Opens the Vulkan loader on demand, creates an instance and a compute device, and allocates
 * buffers with memory bound to them. Instance::create comes first, because it fills the entry
 * points that the later functions call; its debug-label pointers are then copied into the Device.
 * Device::create also stores the adapter's memory properties, from which create_buffer picks a
 * memory type. Growth replaces a whole GrowableBuffer, while write_buffer_growing just queues
 * bytes on the host. Failed Vulkan calls that end an operation come back as text built by
 * vk_failure.
 */
#include "core/light/vulkan/vulkan_context.hpp"

#include <fmt/core.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/light/vulkan/gpu_light_buffers.hpp"

namespace arborix::light::vulkan::detail {

namespace {

constexpr const char* debug_utils_extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;

// Opens the loader once per process; false when it cannot be opened.
bool loader_opened() {
    // The static is initialised once even when several threads arrive together. A failure is
    // remembered as well, so later calls return false without trying again.
    static const bool opened = volkInitialize() == VK_SUCCESS;
    return opened;
}

// Asks for the count first, then for the list. Any result but VK_SUCCESS counts as "not offered",
// including VK_INCOMPLETE when the list grew between the two calls; Instance::create then simply
// goes without debug labels.
bool instance_offers(const char* extension) {
    std::uint32_t count = 0;
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) != VK_SUCCESS)
        return false;
    // The second call writes back how many entries it filled, which may be fewer than the first
    // count; trimming keeps blank entries out of the search.
    extensions.resize(count);
    return std::any_of(extensions.begin(), extensions.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, extension) == 0;
    });
}

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer judges at exit which blocks are still reachable. A graphics
// driver keeps some blocks only in its own globals, and the Vulkan loader
// unmaps the driver when its last instance goes, so those blocks would be
// reported as leaks of the process (with a frame in an "unknown module").
// Sanitizer builds keep every library loaded at this point mapped until exit.
void keep_drivers_mapped() {
    // The names are copied so that they outlive the walk. In the later dlopen calls, RTLD_NOLOAD
    // keeps anything new from being loaded and RTLD_NODELETE marks the library that is already
    // loaded as never to be unmapped.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
            // The main program is reported with an empty name, and dlopen has nothing to pin for
            // it.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            // Zero continues the walk; any other value would end it at this library.
            return 0;
        },
        &names);
    // Not inside the walk: it holds the loader's lock that dlopen takes.
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

// The default branch takes VK_PHYSICAL_DEVICE_TYPE_OTHER and any value a newer driver may report.
AdapterKind adapter_kind(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return AdapterKind::IntegratedGpu;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return AdapterKind::DiscreteGpu;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return AdapterKind::VirtualGpu;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return AdapterKind::Cpu;
        default:
            return AdapterKind::Other;
    }
}

}  // namespace

// The macro turns each listed constant into a case that returns its own spelling. A value can be
// listed under one name only: an alias such as VK_ERROR_OUT_OF_POOL_MEMORY_KHR equals its core
// constant and would be a duplicate case.
std::string vk_result_text(VkResult result) {
    switch (result) {
#define ARBORIX_VK_RESULT(name) \
    case name:                  \
        return #name;
        ARBORIX_VK_RESULT(VK_SUCCESS)
        ARBORIX_VK_RESULT(VK_NOT_READY)
        ARBORIX_VK_RESULT(VK_TIMEOUT)
        ARBORIX_VK_RESULT(VK_EVENT_SET)
        ARBORIX_VK_RESULT(VK_EVENT_RESET)
        ARBORIX_VK_RESULT(VK_INCOMPLETE)
        ARBORIX_VK_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY)
        ARBORIX_VK_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY)
        ARBORIX_VK_RESULT(VK_ERROR_INITIALIZATION_FAILED)
        ARBORIX_VK_RESULT(VK_ERROR_DEVICE_LOST)
        ARBORIX_VK_RESULT(VK_ERROR_MEMORY_MAP_FAILED)
        ARBORIX_VK_RESULT(VK_ERROR_LAYER_NOT_PRESENT)
        ARBORIX_VK_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT)
        ARBORIX_VK_RESULT(VK_ERROR_FEATURE_NOT_PRESENT)
        ARBORIX_VK_RESULT(VK_ERROR_INCOMPATIBLE_DRIVER)
        ARBORIX_VK_RESULT(VK_ERROR_TOO_MANY_OBJECTS)
        ARBORIX_VK_RESULT(VK_ERROR_FORMAT_NOT_SUPPORTED)
        ARBORIX_VK_RESULT(VK_ERROR_FRAGMENTED_POOL)
        ARBORIX_VK_RESULT(VK_ERROR_UNKNOWN)
        ARBORIX_VK_RESULT(VK_ERROR_OUT_OF_POOL_MEMORY)
        ARBORIX_VK_RESULT(VK_ERROR_INVALID_EXTERNAL_HANDLE)
        ARBORIX_VK_RESULT(VK_ERROR_FRAGMENTATION)
        ARBORIX_VK_RESULT(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS)
#undef ARBORIX_VK_RESULT
        default:
            // Extension codes end here as numbers: VK_ERROR_SURFACE_LOST_KHR gives "VkResult
            // -1000000000".
            return fmt::format("VkResult {}", static_cast<int>(result));
    }
}

std::string vk_failure(std::string_view call, VkResult result) {
    return fmt::format("{} failed: {}", call, vk_result_text(result));
}

// --- instance ----------------------------------------------------------------

std::expected<Instance, std::string> Instance::create() {
    // Has to precede every vk* call below, since volk's function pointers are null until the
    // loader is open.
    if (!loader_opened()) return std::unexpected(std::string("the Vulkan loader (libvulkan.so.1) cannot be opened"));
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "Arborix";
    application.pEngineName = "Arborix light";
    application.apiVersion = VK_API_VERSION_1_0;

    // Checked beforehand because requesting an extension that is not offered makes
    // vkCreateInstance fail, and labels are not worth losing the instance for.
    const bool debug_utils = instance_offers(debug_utils_extension);
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    info.enabledExtensionCount = debug_utils ? 1 : 0;
    // The address of the single constant serves as an array of one name.
    info.ppEnabledExtensionNames = debug_utils ? &debug_utils_extension : nullptr;

    Instance instance;
    const VkResult result = vkCreateInstance(&info, nullptr, &instance.handle_);
    if (result != VK_SUCCESS) {
        // Resets the handle so that the destructor, which runs on this return, does not destroy an
        // instance that was never made.
        instance.handle_ = VK_NULL_HANDLE;
        return std::unexpected(vk_failure("vkCreateInstance", result));
    }
#if defined(__SANITIZE_ADDRESS__)
    // Runs while the new instance still holds its drivers loaded, so the walk finds them.
    keep_drivers_mapped();
#endif
    // The loader's entry points of the instance and device functions are the
    // same for every instance: fetched once, through the first one.
    static std::once_flag entry_points;
    // This writes volk's global function pointers. Doing it once avoids rewriting them while
    // another thread calls through them; physical_devices and Device::create depend on it having
    // run.
    std::call_once(entry_points, [&] { volkLoadInstance(instance.handle_); });
    // Without the extension the three pointers stay null, which Device::name reads as "no labels".
    if (debug_utils) {
        instance.labels_.set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(instance.handle_, "vkSetDebugUtilsObjectNameEXT"));
        instance.labels_.begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
            vkGetInstanceProcAddr(instance.handle_, "vkCmdBeginDebugUtilsLabelEXT"));
        instance.labels_.end_label = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
            vkGetInstanceProcAddr(instance.handle_, "vkCmdEndDebugUtilsLabelEXT"));
    }
    return instance;
}

Instance::~Instance() {
    if (handle_ != VK_NULL_HANDLE) vkDestroyInstance(handle_, nullptr);
}

// VK_INCOMPLETE is accepted here: if a third adapter appears after a count of two, the two that
// were filled in are still usable.
std::vector<VkPhysicalDevice> Instance::physical_devices() const {
    std::uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(handle_, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkPhysicalDevice> devices(count);
    const VkResult result = vkEnumeratePhysicalDevices(handle_, &count, devices.data());
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) return {};
    devices.resize(count);
    return devices;
}

AdapterDescription describe_adapter(VkPhysicalDevice adapter) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(adapter, &properties);
    // strnlen stops at the end of the array, so a name that fills it without a terminator is not
    // read past its end.
    return {std::string(properties.deviceName, strnlen(properties.deviceName, sizeof properties.deviceName)),
            adapter_kind(properties.deviceType)};
}

// --- device ------------------------------------------------------------------

std::expected<Device, std::string> Device::create(const Instance& instance, VkPhysicalDevice adapter,
                                                  std::string_view label) {
    std::uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(adapter, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(adapter, &family_count, families.data());
    families.resize(family_count);
    // Takes the first family with compute support, which may support graphics too. An empty family
    // list ends in the same error as one without compute.
    const auto compute = std::find_if(families.begin(), families.end(), [](const VkQueueFamilyProperties& f) {
        return (f.queueFlags & VK_QUEUE_COMPUTE_BIT) != 0 && f.queueCount > 0;
    });
    if (compute == families.end()) return std::unexpected(std::string("the adapter offers no compute queue"));

    Device device;
    // The position in the list is the family index Vulkan expects, so the third entry gives 2.
    device.queue_family_ = static_cast<std::uint32_t>(compute - families.begin());
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = device.queue_family_;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    // Extensions and pEnabledFeatures stay unset, so a shader that needs an optional device
    // feature requires a change here.
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    const VkResult result = vkCreateDevice(adapter, &info, nullptr, &device.handle_);
    if (result != VK_SUCCESS) {
        device.handle_ = VK_NULL_HANDLE;
        return std::unexpected(vk_failure("vkCreateDevice", result));
    }
    // The queue belongs to the device and is never destroyed on its own.
    vkGetDeviceQueue(device.handle_, device.queue_family_, 0, &device.queue_);
    vkGetPhysicalDeviceMemoryProperties(adapter, &device.memory_);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(adapter, &properties);
    device.limits_ = properties.limits;
    // Must be set before the name call below, which does nothing while the label pointers are
    // null.
    device.labels_ = instance.labels();
    device.name(VK_OBJECT_TYPE_DEVICE, handle_bits(device.handle_), label);
    return device;
}

// Clearing the source handle is enough to keep the device from being destroyed twice. The source's
// other values are left behind as copies.
Device::Device(Device&& other) noexcept
    : handle_(std::exchange(other.handle_, VK_NULL_HANDLE)),
      queue_(other.queue_),
      queue_family_(other.queue_family_),
      memory_(other.memory_),
      limits_(other.limits_),
      labels_(other.labels_) {}

// Does not wait for the queue; Vulkan requires submitted work to have finished before the device
// is destroyed.
Device::~Device() {
    if (handle_ != VK_NULL_HANDLE) vkDestroyDevice(handle_, nullptr);
}

// Returns the first type that meets both flag sets, else the first that meets `required`. With
// allowed_types 0b0110, where type 1 has just the required flags and type 2 has both sets, the
// result is 2; if type 2 lacked the preferred flags it would be 1.
std::expected<std::uint32_t, std::string> Device::memory_type(std::uint32_t allowed_types,
                                                              VkMemoryPropertyFlags required,
                                                              VkMemoryPropertyFlags preferred) const {
    std::optional<std::uint32_t> fallback;
    for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
        // Bit i stands for memory type i. Vulkan has at most 32 types, so the shift stays in
        // range.
        if ((allowed_types & (1u << i)) == 0) continue;
        const VkMemoryPropertyFlags flags = memory_.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        // A `preferred` of 0 is met by any type, so the first acceptable one is returned at once.
        if ((flags & preferred) == preferred) return i;
        if (!fallback) fallback = i;
    }
    if (fallback) return *fallback;
    return std::unexpected(std::string("the adapter has no memory type for the buffer"));
}

void Device::name(VkObjectType type, std::uint64_t handle, std::string_view label) const {
    if (labels_.set_object_name == nullptr || handle == 0) return;
    // A string_view need not end in a null character, which pObjectName requires; the copy adds it
    // and lives until the call is done.
    const std::string text(label);
    VkDebugUtilsObjectNameInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = text.c_str();
    // The result is ignored because an object without a label works just the same.
    labels_.set_object_name(handle_, &info);
}

// --- buffers -----------------------------------------------------------------

std::expected<GrowableBuffer, std::string> create_buffer(const Device& device, std::string label,
                                                         VkBufferUsageFlags usage, MemoryUse memory_use,
                                                         std::uint64_t capacity) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Vulkan requires a size above zero, so callers must not pass a capacity of 0.
    info.size = capacity;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer handle = VK_NULL_HANDLE;
    VkResult result = vkCreateBuffer(device.get(), &info, nullptr, &handle);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkCreateBuffer", result));
    GrowableBuffer buffer;
    buffer.label = std::move(label);
    buffer.usage = usage;
    buffer.memory_use = memory_use;
    buffer.capacity = capacity;
    // Ownership is taken before the memory steps, so each early return below destroys the buffer.
    buffer.buffer = BufferObject(device.get(), handle);

    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device.get(), handle, &requirements);
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // Host-side buffers require coherent memory, so mapped access needs no explicit flush or
    // invalidate. Readback also prefers cached memory, because host reads from uncached memory are
    // slow. Device buffers require nothing and merely prefer device-local memory, so they can fall
    // back to any allowed type.
    if (memory_use != MemoryUse::Device) {
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        preferred = memory_use == MemoryUse::Readback ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : 0;
    }
    const auto type = device.memory_type(requirements.memoryTypeBits, required, preferred);
    if (!type) return std::unexpected(type.error());
    VkMemoryAllocateInfo allocation{};
    allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's size may exceed `capacity` through alignment or padding, so it is the one to
    // allocate.
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = *type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    result = vkAllocateMemory(device.get(), &allocation, nullptr, &memory);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkAllocateMemory", result));
    buffer.memory = MemoryObject(device.get(), memory);
    result = vkBindBufferMemory(device.get(), handle, memory, 0);
    if (result != VK_SUCCESS) return std::unexpected(vk_failure("vkBindBufferMemory", result));
    // `label` was moved into the buffer above, so the name is read from there.
    device.name(VK_OBJECT_TYPE_BUFFER, handle_bits(handle), buffer.label);
    return buffer;
}

std::expected<void, std::string> ensure_buffer_capacity(GrowableBuffer& buffer, const Device& device,
                                                        std::uint64_t bytes) {
    const auto grown = grown_buffer_capacity(buffer.capacity, bytes);
    if (!grown) return {};
    // The replacement is built before the old buffer is touched. If it fails, the old buffer, its
    // contents and its pending writes remain; while it succeeds, both allocations exist for a
    // moment.
    auto replacement = create_buffer(device, buffer.label, buffer.usage, buffer.memory_use, *grown);
    if (!replacement) return std::unexpected(replacement.error());
    // Destroys the old buffer and memory, so the device must have finished with them, and any
    // VkBuffer handle or descriptor taken from the old one is stale.
    buffer = std::move(*replacement);
    return {};
}

std::expected<void, std::string> write_buffer_growing(GrowableBuffer& buffer, const Device& device,
                                                      std::span<const std::byte> bytes) {
    // Growing comes before staging, because growth replaces `pending` with an empty list and would
    // discard the new bytes.
    if (auto grown = ensure_buffer_capacity(buffer, device, bytes.size()); !grown) return grown;
    // The bytes are copied, so the caller's span may go away after the return. Without growth,
    // earlier pending writes stay ahead of this one. An empty write stages nothing.
    if (!bytes.empty()) buffer.pending.emplace_back(bytes.begin(), bytes.end());
    return {};
}

}  // namespace arborix::light::vulkan::detail
