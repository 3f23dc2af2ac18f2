// The scene, geometry and preview commands over one window's three managers,
// invoked as the router does, with the modelling commands beside them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/modelling/scene/scene_commands.hpp"
#include "service/record/json_parse.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/workspace/scene_document.hpp"
#include "tests/service/modelling/modelling_test_support.hpp"

namespace arborix::modelling::scene::testing {

// Runs commands through a real command table against real model, data and simulation managers,
// with only the platform faked. A test builds a Window, which registers commands and managers,
// then sends JSON arguments through invoke, or through call when it expects success. The managers
// stay reachable as members, so a test can prepare or inspect state behind the commands.
inline constexpr std::string_view kWindow = "w";

struct Window {
    modelling::testing::ConsoleLines console;
    // The sink captures a pointer to console, so console must stay declared before models: it is
    // then constructed first and destroyed after this member.
    std::shared_ptr<ModelManager> models = std::make_shared<ModelManager>(console.sink());
    std::shared_ptr<data_io::DataIOManager> data_io = std::make_shared<data_io::DataIOManager>();
    std::shared_ptr<runs::SimulationManager> simulations = std::make_shared<runs::SimulationManager>();
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;

    Window() {
        // Unqualified, this finds the scene commands' function in the enclosing namespace; the
        // modelling one needs its qualifier.
        register_commands(table);
        modelling::register_commands(table);
        states.add("modelManager", models);
        states.add("dataioManager", data_io);
        states.add("simManager", simulations);
    }

    command::CommandResult invoke(std::string_view name, std::string_view arguments = "{}",
                                  std::string window = std::string(kWindow)) {
        command::CommandContext context{std::move(window), states, platform};
        // Malformed argument text fails at value() here, before the command is looked up.
        return table.invoke(name, context, record::parse_json(arguments).value());
    }
    // The answer read back as a JSON value; the test fails on an error.
    record::Json call(std::string_view name, std::string_view arguments = "{}") {
        auto answer = invoke(name, arguments);
        // EXPECT_TRUE records the failure without stopping, so the next line must still return
        // something: a default Json.
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? record::parse_json(*answer).value() : record::Json();
    }
};

// {"scene": <scene>}.
inline std::string scene_arguments(const model_scene::ModelScene& scene) {
    return "{\"scene\":" + record::write_json(scene) + "}";
}

}  // namespace arborix::modelling::scene::testing
