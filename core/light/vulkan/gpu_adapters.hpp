// Which graphics adapters may run the light computation, in which order they
// are tried, and the listing the desktop shows. An adapter is a Vulkan
// physical device; adapters of CPU type (software renderers such as Mesa's
// lavapipe) are left out unless the environment variable
// ARBORIX_ALLOW_CPU_ADAPTER is "1", which the tests set to run the graphics
// path on a machine without a graphics device.
//
// The rules are pure functions over adapter descriptions, so that they can be
// checked without a device; `list_compatible_light_adapters` applies them to
// the adapters of the machine. Safe on any thread. The listing creates a
// Vulkan instance and a device per adapter and releases them before it
// answers (milliseconds to a second); it never fails: a machine without a
// Vulkan loader or driver, or adapters whose device request fails, simply
// yield fewer names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arborix::light::vulkan {

enum class AdapterKind : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

struct AdapterDescription {
    std::string name;
    AdapterKind kind = AdapterKind::Other;

    bool operator==(const AdapterDescription&) const = default;
};

// The environment variable that admits CPU-type adapters when it is "1".
inline constexpr std::string_view allow_cpu_adapter_variable = "ARBORIX_ALLOW_CPU_ADAPTER";

// Whether the environment admits CPU-type adapters (read on every call).
bool cpu_adapters_admitted();

// The positions of the adapters that may be tried, in enumeration order:
// every adapter but those of CPU type, which only `admit_cpu` lets in.
std::vector<std::size_t> admitted_adapters(std::span<const AdapterDescription> adapters, bool admit_cpu);

// The admitted adapters in the order their devices are requested: with a
// preference, first those whose ASCII-lower-cased name contains the
// lower-cased preference (an empty preference matches every name), then the
// others, each list in enumeration order. The preference orders, it never
// excludes.
std::vector<std::size_t> order_adapter_candidates(std::span<const AdapterDescription> adapters,
                                                  std::span<const std::size_t> admitted,
                                                  const std::optional<std::string>& preference);

// The text when no device request was made at all.
inline constexpr std::string_view no_compatible_adapter_text = "no compatible GPU adapter was found";

// Requests a device from each candidate in order until one succeeds; answers
// the candidate and its device, or the failure text of the last request
// ("no compatible GPU adapter was found" when there was none).
template <typename Device>
std::expected<std::pair<std::size_t, Device>, std::string> request_first_device(
    std::span<const std::size_t> candidates,
    const std::function<std::expected<Device, std::string>(std::size_t)>& request) {
    std::string last_failure(no_compatible_adapter_text);
    for (const std::size_t candidate : candidates) {
        auto device = request(candidate);
        if (device) return std::pair<std::size_t, Device>(candidate, std::move(*device));
        last_failure = std::move(device.error());
    }
    return std::unexpected(std::move(last_failure));
}

// The names of the admitted adapters whose device request succeeds, in
// enumeration order; an adapter whose name equals one already listed,
// ignoring ASCII case, is skipped without a request.
std::vector<std::string> compatible_adapter_names(
    std::span<const AdapterDescription> adapters, std::span<const std::size_t> admitted,
    const std::function<bool(std::size_t)>& device_request_succeeds);

// The adapters of this machine that can run the light computation.
std::vector<std::string> list_compatible_light_adapters();

// Every adapter of this machine as the Vulkan loader enumerates it, CPU type
// included; empty without a loader or driver.
std::vector<AdapterDescription> enumerate_light_adapters();

}  // namespace arborix::light::vulkan
