// A fixture for the tests that need a Vulkan device: it admits CPU-type
// adapters (Mesa's lavapipe runs the shader on machines without a graphics
// device) and creates a solver. Without any Vulkan driver the test is skipped
// with the reason, except under CI=true, where every driver the tests need is
// installed and the absence is a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/light/vulkan/gpu_adapters.hpp"
#include "core/light/vulkan/gpu_light_solver.hpp"
#include "tests/support/required_tool.hpp"

namespace arborix::light::vulkan::testing {

using ::arborix::testing::on_ci;

inline void admit_cpu_adapters() { setenv(std::string(allow_cpu_adapter_variable).c_str(), "1", 1); }

class OnDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        admit_cpu_adapters();
        auto created = create_gpu_light_solver(std::nullopt);
        if (!created) {
            const std::string reason = display_light_error(created.error());
            REQUIRE_TOOL(false, "no Vulkan device on this machine (mesa-vulkan-drivers): " << reason);
        }
        solver = std::move(*created);
    }

    std::unique_ptr<GpuLightSolver> solver;
};

}  // namespace arborix::light::vulkan::testing
