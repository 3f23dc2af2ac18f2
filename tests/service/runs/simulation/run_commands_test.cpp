// The simulation run commands through invoke, with the shell port's event
// port recording the events of the calling window.
#include "service/runs/simulation/run_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/light/vulkan/gpu_adapters.hpp"
#include "tests/service/runs/runs_test_support.hpp"
#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/record/json_parse.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "tests/core/engine/rustc_test_support.hpp"
#include "tests/support/required_tool.hpp"

namespace arborix::runs::test {
namespace run_commands_test {

using command::CommandResult;

constexpr std::string_view kWindow = "w";

// The delivered litter-decay example's workspace (dC/dt = -k C), as shipped.
record::Json decay_example() {
    const std::string text = read_file((std::filesystem::path(ARBORIX_SOURCE_DIR) / "examples" /
                                        "arborix-examples" / "carbon_decay_ode" / "carbon_decay_ode.arbx")
                                           .string());
    return record::parse_json(text).value();
}

// The run, settings and modelling commands over one set of managers; the
// events of every window go to a recording port.
struct Window {
    ConsoleLines console;
    std::shared_ptr<modelling::ModelManager> models =
        std::make_shared<modelling::ModelManager>(console.sink());
    std::shared_ptr<data_io::DataIOManager> data_io = std::make_shared<data_io::DataIOManager>();
    std::shared_ptr<SimulationManager> simulations = std::make_shared<SimulationManager>();
    std::shared_ptr<RecordingEventPort> port = std::make_shared<RecordingEventPort>();
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;

    Window() {
        register_run_commands(table);
        register_commands(table);
        modelling::register_commands(table);
        states.add("modelManager", models);
        states.add("dataioManager", data_io);
        states.add("simManager", simulations);
        platform.events = port;
    }

    CommandResult invoke(std::string_view name, std::string_view arguments = "{}") {
        command::CommandContext context{std::string(kWindow), states, platform};
        return table.invoke(name, context, record::parse_json(arguments).value());
    }

    // The example's model text and simulation settings, through their commands.
    void load_decay_example() {
        const record::Json example = decay_example();
        record::Json code = {{"code", example["modelling"]["modelCode"]}};
        ASSERT_EQ(invoke("set_model_code", code.dump()), "[]");
        record::Json settings = {{"workspace", example["simulation"]}};
        ASSERT_EQ(invoke("sim_load_workspace", settings.dump()), "null");
    }

    // Waits (up to ten seconds) until an end event has arrived.
    std::vector<RecordingEventPort::Event> events_until_end() {
        for (int i = 0; i < 1000; ++i) {
            auto events = port->events();
            if (!events.empty() && is_end(events.back().name)) {
                // Nothing may follow the end: give a straggler the chance to show.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return port->events();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no end event within ten seconds";
        return port->events();
    }

    static bool is_end(const std::string& name) {
        return name == "simulation-completed" || name == "simulation-stopped" || name == "simulation-failed";
    }
};

// A recording port whose deliveries wait until the test opens it: a command
// that waited for any of the run's events would never answer.
class GatedPort final : public command::WindowEventPort {
  public:
    explicit GatedPort(std::shared_ptr<RecordingEventPort> recorded) : recorded_(std::move(recorded)) {}
    void send(std::string_view event, const record::Json& payload) override {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
        recorded_->send(event, payload);
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::shared_ptr<RecordingEventPort> recorded_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

constexpr std::string_view kRunArguments =
    R"({"chartConfig":{"chartsEnabled":true,"chartPlotInterval":1,"chartComponents":["C"]},"compileModel":false})";

TEST(RunCommands, RunSimulationAnswersAtOnceAndEndsInOneCompletedEvent) {
    Window window;
    window.load_decay_example();
    auto gate = std::make_shared<GatedPort>(window.port);
    window.platform.events = gate;
    const auto answer = window.invoke("run_simulation", kRunArguments);
    // Answered while no event has been delivered.
    EXPECT_TRUE(window.port->events().empty());
    gate->open();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"success":true,"message":"Simulation started in background"})");

    const auto events = window.events_until_end();
    ASSERT_FALSE(events.empty());
    std::size_t ends = 0;
    for (const auto& event : events) {
        ends += Window::is_end(event.name) ? 1 : 0;
        EXPECT_EQ(event.payload["windowLabel"], "w") << event.name;
    }
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(events.back().name, "simulation-completed");
    // Adaptive RK4 on C' = -0.002 C from 500 g m-2 over 730 d: 500 e^-1.46.
    EXPECT_NEAR(events.back().payload["modelSnapshot"]["values"]["C"].get<double>(), 500.0 * std::exp(-1.46),
                1e-6);
}

TEST(RunCommands, RunSimulationWithoutParsedModelAnswersTheModelServiceText) {
    Window window;
    record::Json settings = {{"workspace", decay_example()["simulation"]}};
    ASSERT_EQ(window.invoke("sim_load_workspace", settings.dump()), "null");
    EXPECT_EQ(window.invoke("run_simulation", kRunArguments).error(), "Model not found for window 'w'");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(window.port->events().empty());

    // Arguments are checked before anything else.
    const auto refused = window.invoke("run_simulation", R"({"chartConfig":{},"compileModel":false})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `chartConfig` for command `run_simulation`: missing field `chartsEnabled`");
    EXPECT_TRUE(
        window
            .invoke("run_simulation",
                    R"({"chartConfig":{"chartsEnabled":false,"chartPlotInterval":0,"chartComponents":[]}})")
            .error()
            .starts_with("invalid args `compileModel`"));
}

TEST(RunCommands, StopAndInspectorRequestsDuringARun) {
    Window window;
    window.load_decay_example();
    // No run: the inspector request is refused, and a stop still prints both lines.
    EXPECT_EQ(
        window.invoke("request_simulation_inspector_components", R"({"windowLabel":"w","components":["C"]})"),
        "false");

    // A long run with a small step, so that it is still going when asked.
    record::Json settings = decay_example()["simulation"];
    settings["simulationTill"] = 1.0e4;
    ASSERT_EQ(window.invoke("sim_load_workspace", record::Json{{"workspace", settings}}.dump()), "null");
    ASSERT_EQ(window.invoke("run_simulation", kRunArguments),
              R"({"success":true,"message":"Simulation started in background"})");
    // Wait for the run to have opened its inspector list.
    CommandResult asked;
    for (int i = 0; i < 500; ++i) {
        asked = window.invoke("request_simulation_inspector_components",
                              R"({"windowLabel":"w","components":["k"]})");
        if (asked && *asked == "true") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(asked, "true");
    // A second run of the window is refused while this one goes on.
    EXPECT_EQ(window.invoke("run_simulation", kRunArguments).error(),
              "Simulation already running in window 'w'");

    EXPECT_EQ(window.invoke("stop_simulation", R"({"windowLabel":"w"})"), "null");
    const auto events = window.events_until_end();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "simulation-stopped");
    EXPECT_LT(events.back().payload["modelTime"].get<double>(), 1.0e4);
    // The run is over: its inspector list is closed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(
        window.invoke("request_simulation_inspector_components", R"({"windowLabel":"w","components":["C"]})"),
        "false");
}

TEST(RunCommands, StopWithoutRunPrintsAndLeavesTheFlagSet) {
    Window window;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(window.invoke("stop_simulation", R"({"windowLabel":"idle"})"), "null");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Stop requested for simulation in window 'idle'\n");
    EXPECT_EQ(window.console.lines,
              (std::vector<std::string>{"Stop flag set for simulation in window 'idle'"}));
    EXPECT_EQ(window.models->is_stop_requested("idle"), true);
    EXPECT_TRUE(window.invoke("stop_simulation", "{}").error().starts_with("invalid args `windowLabel`"));
}

TEST(RunCommands, GpuAdaptersListing) {
    Window window;
    const command::Command* row = window.table.find("sim_get_light_gpu_adapters");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->runs, command::Runs::Blocking);

    {
        arborix::testing::ScopedEnv no_cpu(light::vulkan::allow_cpu_adapter_variable.data(), std::nullopt);
        const auto answer = window.invoke("sim_get_light_gpu_adapters");
        ASSERT_TRUE(answer) << answer.error();
        const record::Json names = record::parse_json(*answer).value();
        ASSERT_TRUE(names.is_array());
        // Software adapters are left out: a machine without a graphics
        // device (CI) answers an empty list.
        const auto adapters = light::vulkan::enumerate_light_adapters();
        if (std::none_of(adapters.begin(), adapters.end(),
                         [](const auto& a) { return a.kind != light::vulkan::AdapterKind::Cpu; })) {
            EXPECT_EQ(*answer, "[]");
        }
        for (const auto& name : names) EXPECT_EQ(name.get<std::string>().find("llvmpipe"), std::string::npos);
    }
    {
        arborix::testing::ScopedEnv cpu(light::vulkan::allow_cpu_adapter_variable.data(), "1");
        const auto answer = window.invoke("sim_get_light_gpu_adapters");
        ASSERT_TRUE(answer) << answer.error();
        REQUIRE_TOOL(!light::vulkan::enumerate_light_adapters().empty(),
                     "no Vulkan driver on this machine (mesa-vulkan-drivers): the software device not listed");
        // Mesa's lavapipe names its device "llvmpipe (LLVM ...)".
        EXPECT_NE(answer->find("llvmpipe"), std::string::npos) << *answer;
    }
}

}  // namespace
}  // namespace arborix::runs::test
