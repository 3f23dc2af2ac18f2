#include "core/light/vulkan/gpu_adapters.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/light/vulkan/vulkan_context.hpp"

namespace arborix::light::vulkan {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

bool cpu_adapters_admitted() {
    const char* value = std::getenv(std::string(allow_cpu_adapter_variable).c_str());
    return value != nullptr && std::string_view(value) == "1";
}

std::vector<std::size_t> admitted_adapters(std::span<const AdapterDescription> adapters, bool admit_cpu) {
    std::vector<std::size_t> admitted;
    for (std::size_t i = 0; i < adapters.size(); ++i)
        if (admit_cpu || adapters[i].kind != AdapterKind::Cpu) admitted.push_back(i);
    return admitted;
}

std::vector<std::size_t> order_adapter_candidates(std::span<const AdapterDescription> adapters,
                                                  std::span<const std::size_t> admitted,
                                                  const std::optional<std::string>& preference) {
    if (!preference) return {admitted.begin(), admitted.end()};
    const std::string wanted = ascii_lower(*preference);
    std::vector<std::size_t> candidates;
    std::vector<std::size_t> others;
    for (const std::size_t i : admitted) {
        if (ascii_lower(adapters[i].name).find(wanted) != std::string::npos) {
            candidates.push_back(i);
        } else {
            others.push_back(i);
        }
    }
    candidates.insert(candidates.end(), others.begin(), others.end());
    return candidates;
}

std::vector<std::string> compatible_adapter_names(
    std::span<const AdapterDescription> adapters, std::span<const std::size_t> admitted,
    const std::function<bool(std::size_t)>& device_request_succeeds) {
    std::vector<std::string> names;
    std::vector<std::string> lowered;
    for (const std::size_t i : admitted) {
        const std::string lower = ascii_lower(adapters[i].name);
        if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) continue;
        if (!device_request_succeeds(i)) continue;
        names.push_back(adapters[i].name);
        lowered.push_back(lower);
    }
    return names;
}

std::vector<AdapterDescription> enumerate_light_adapters() {
    auto instance = detail::Instance::create();
    if (!instance) return {};
    std::vector<AdapterDescription> adapters;
    for (VkPhysicalDevice adapter : instance->physical_devices())
        adapters.push_back(detail::describe_adapter(adapter));
    return adapters;
}

std::vector<std::string> list_compatible_light_adapters() {
    auto instance = detail::Instance::create();
    if (!instance) return {};
    const std::vector<VkPhysicalDevice> handles = instance->physical_devices();
    std::vector<AdapterDescription> adapters;
    for (VkPhysicalDevice adapter : handles) adapters.push_back(detail::describe_adapter(adapter));
    const std::vector<std::size_t> admitted = admitted_adapters(adapters, cpu_adapters_admitted());
    return compatible_adapter_names(adapters, admitted, [&](std::size_t i) {
        // The device and its queue are released at once.
        return detail::Device::create(*instance, handles[i], "Arborix light interception device").has_value();
    });
}

}  // namespace arborix::light::vulkan
