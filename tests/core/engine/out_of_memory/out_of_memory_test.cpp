// Runs that run out of memory: the allocation that fails throws
// std::bad_alloc out of the run, and the way out (releasing the run's arrays
// and moving the stored rows into the components' histories) allocates
// nothing it cannot do without, so the process goes on.
//
// The program replaces the global allocation functions (all of them on
// malloc and free, so that the address sanitizer sees matching pairs): once
// armed, every allocation from the calling thread's run fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/run_binding.hpp"
#include "core/engine/simulation.hpp"
#include "engine_test_support.hpp"

namespace {

std::atomic<bool> g_failing{false};

void* allocate(std::size_t size) {
    if (g_failing.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace arborix::engine {
namespace {

using testing::build_model;
using testing::history_of;
using testing::value_of;

// Every allocation fails while one lives.
struct NoMemory {
    NoMemory() { g_failing = true; }
    ~NoMemory() { g_failing = false; }
    NoMemory(const NoMemory&) = delete;
    NoMemory& operator=(const NoMemory&) = delete;
};

const char* const kDecay =
    "indepvar(t)\n"
    "dervar(y, 1)\n"
    "algvar(z)\n"
    "z = 2 * y\n"
    "deriv(y) = -y\n";

TEST(OutOfMemory, ReleasingARunThatCannotMoveItsRowsEmptiesThoseHistories) {
    model::Model model = build_model(kDecay);
    RunContext run;
    ASSERT_TRUE(add_storage_component(model, run, "t"));
    ASSERT_TRUE(add_storage_component(model, run, "y"));
    ASSERT_TRUE(add_storage_component(model, run, "z"));
    auto binding = std::make_unique<RunBinding>(model, run);
    OutputRecorder recorder;
    for (int i = 0; i < 100; ++i) {
        model.get_component("t")->set_value(i);
        model.get_component("y")->set_value(i);
        recorder.record(model, run);
    }
    ASSERT_TRUE(run.histories.bound());
    {
        // The rows wait in the run's table; the histories cannot take them
        // when the binding is released, and nothing may escape.
        NoMemory none;
        binding.reset();
    }
    EXPECT_FALSE(run.histories.bound());
    EXPECT_EQ(run.arrays.model, nullptr);
    // The histories that could not take their rows are empty, never partial;
    // the values are back in the components.
    EXPECT_TRUE(history_of(model, "y").empty());
    EXPECT_TRUE(history_of(model, "z").empty());
    EXPECT_EQ(value_of(model, "y"), 99.0);
    // The time axis keeps its own history.
    EXPECT_EQ(history_of(model, "t").size(), 100u);
}

TEST(OutOfMemory, ARunThatRunsOutOfMemoryThrowsAndLeavesTheModelUsable) {
    Simulation simulation(build_model(kDecay));
    simulation.solver = std::make_unique<EulerSolver>(0.001);
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "y"));
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "z"));
    // From t = 5 on, every allocation fails: the stored rows outgrow their
    // table some 3,000 steps later.
    auto* y = simulation.model.find<model::DerivedVariable>("y");
    simulation.context.compute_hook = [y](model::Model& model, RunContext&) -> std::expected<void, std::string> {
        if (model.time_axis_value() > 5.0) g_failing = true;
        y->derivative = -y->value();
        return {};
    };
    bool thrown = false;
    try {
        (void)simulation.run(0.0, 10.0);
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    g_failing = false;
    EXPECT_TRUE(thrown);
    EXPECT_EQ(simulation.context.arrays.model, nullptr);
    const double t = value_of(simulation.model, "t");
    EXPECT_GT(t, 5.0);
    EXPECT_LT(t, 10.0);

    // The same simulation runs again once memory is there.
    simulation.context.compute_hook = [y](model::Model&, RunContext&) -> std::expected<void, std::string> {
        y->derivative = -y->value();
        return {};
    };
    ASSERT_TRUE(simulation.run(0.0, 1.0).has_value());
    EXPECT_NEAR(value_of(simulation.model, "y"), std::exp(-1.0), 1e-3);
    EXPECT_EQ(history_of(simulation.model, "y").size(), history_of(simulation.model, "t").size());
}

}  // namespace
}  // namespace arborix::engine
