// Which adapters the light solver may use and in which order: CPU-type
// adapters only when the environment admits them, the preference first
// (ASCII case ignored, never excluding), the next adapter when a device
// request fails, names listed once whatever their case; and on this machine,
// that without the environment variable no CPU-type adapter is listed.
#include "core/light/vulkan/gpu_adapters.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/light/vulkan/gpu_light_solver.hpp"
#include "tests/core/light/vulkan/vulkan_test_support.hpp"

namespace arborix::light::vulkan {
namespace gpu_adapters_test {

const std::vector<AdapterDescription> machine = {
    {"llvmpipe (LLVM 15.0.6, 256 bits)", AdapterKind::Cpu},
    {"Intel(R) UHD Graphics 620", AdapterKind::IntegratedGpu},
    {"NVIDIA GeForce RTX 3060", AdapterKind::DiscreteGpu},
    {"AMD Radeon RX 6600 (RADV NAVI23)", AdapterKind::DiscreteGpu},
};

TEST(GpuAdapters, CpuTypeAdaptersOnlyWhenAdmitted) {
    EXPECT_EQ(admitted_adapters(machine, false), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(admitted_adapters(machine, true), (std::vector<std::size_t>{0, 1, 2, 3}));
    const std::vector<AdapterDescription> software_only = {{"llvmpipe", AdapterKind::Cpu}};
    EXPECT_TRUE(admitted_adapters(software_only, false).empty());

    const std::string variable(allow_cpu_adapter_variable);
    for (const auto& [value, admitted] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"0", false}, {"true", false}, {"", false}, {" 1", false}}) {
        setenv(variable.c_str(), value, 1);
        EXPECT_EQ(cpu_adapters_admitted(), admitted) << '"' << value << '"';
    }
    unsetenv(variable.c_str());
    EXPECT_FALSE(cpu_adapters_admitted());
}

TEST(GpuAdapters, PreferenceOrdersWithoutExcluding) {
    const auto all = admitted_adapters(machine, true);
    struct Case {
        std::optional<std::string> preference;
        std::vector<std::size_t> order;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {0, 1, 2, 3}},
        {"nvidia", {2, 0, 1, 3}},       // lower case finds capitals
        {"RADV", {3, 0, 1, 2}},         // and the other way round
        {"geForce rtx", {2, 0, 1, 3}},  // any substring, blanks included
        {"matrox", {0, 1, 2, 3}},       // no match: enumeration order
        {"", {0, 1, 2, 3}},             // empty: every name matches
        {"r", {1, 2, 3, 0}},            // several matches keep their order
        {" nvidia", {0, 1, 2, 3}},      // no trimming
    };
    for (const auto& c : cases)
        EXPECT_EQ(order_adapter_candidates(machine, all, c.preference), c.order)
            << c.preference.value_or("none");
    // Only admitted adapters are candidates.
    EXPECT_EQ(order_adapter_candidates(machine, admitted_adapters(machine, false), "llvmpipe"),
              (std::vector<std::size_t>{1, 2, 3}));
}

TEST(GpuAdapters, DeviceRequestsGoOnToTheNextCandidate) {
    std::vector<std::size_t> asked;
    auto request = [&](std::size_t i) -> std::expected<int, std::string> {
        asked.push_back(i);
        if (i == 2)
            return std::unexpected(std::string("vkCreateDevice failed: VK_ERROR_INITIALIZATION_FAILED"));
        if (i == 3) return std::unexpected(std::string("the adapter offers no compute queue"));
        return static_cast<int>(10 * i);
    };
    const std::vector<std::size_t> candidates{2, 3, 1, 0};
    const auto chosen = request_first_device<int>(candidates, request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->first, 1u);
    EXPECT_EQ(chosen->second, 10);
    EXPECT_EQ(asked, (std::vector<std::size_t>{2, 3, 1}));

    // Every request failing: the last failure's text.
    const auto none = request_first_device<int>(std::vector<std::size_t>{2, 3}, request);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "the adapter offers no compute queue");
    // No request at all.
    const auto empty = request_first_device<int>(std::vector<std::size_t>{}, request);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "no compatible GPU adapter was found");
}

TEST(GpuAdapters, ListingNamesEachWorkingAdapterOnce) {
    const std::vector<AdapterDescription> adapters = {
        {"Radeon Pro", AdapterKind::DiscreteGpu}, {"RADEON PRO", AdapterKind::DiscreteGpu},
        {"Broken GPU", AdapterKind::DiscreteGpu}, {"broken gpu", AdapterKind::IntegratedGpu},
        {"llvmpipe", AdapterKind::Cpu},
    };
    std::vector<std::size_t> asked;
    auto works = [&](std::size_t i) {
        asked.push_back(i);
        return i != 2;
    };
    // A name equal to a listed one is skipped without a request; one equal to
    // a failed adapter's is still tried.
    EXPECT_EQ(compatible_adapter_names(adapters, admitted_adapters(adapters, false), works),
              (std::vector<std::string>{"Radeon Pro", "broken gpu"}));
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 2, 3}));
}

TEST(GpuAdapters, WithoutTheEnvironmentVariableNoCpuAdapterIsListed) {
    unsetenv(std::string(allow_cpu_adapter_variable).c_str());
    const auto adapters = enumerate_light_adapters();
    std::vector<std::string> hardware;
    for (const auto& adapter : adapters)
        if (adapter.kind != AdapterKind::Cpu) hardware.push_back(adapter.name);
    const auto listed = list_compatible_light_adapters();
    for (const auto& name : listed)
        EXPECT_NE(std::find(hardware.begin(), hardware.end(), name), hardware.end()) << name;
    if (!hardware.empty()) GTEST_SKIP() << "this machine has a graphics adapter: " << hardware.front();

    // A machine whose only adapters are software ones, as CI is.
    EXPECT_TRUE(listed.empty());
    const auto solver = create_gpu_light_solver(std::nullopt);
    ASSERT_FALSE(solver.has_value());
    EXPECT_EQ(display_light_error(solver.error()),
              "GPU light solver is unavailable: no compatible GPU adapter was found");
    if (testing::on_ci()) {
        // CI installs lavapipe: admitted, it is listed.
        testing::admit_cpu_adapters();
        EXPECT_FALSE(list_compatible_light_adapters().empty());
    }
}

}  // namespace
}  // namespace arborix::light::vulkan
