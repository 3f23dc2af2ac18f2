// The worker pool behind core's parallel executor: every task once, never two
// overlapping tasks on one worker, several callers at once, a task's failure
// reaching its caller; the worker count from the environment; and the light
// of a canopy the same, bit for bit, on 1, 2 and 8 workers as on the calling
// thread alone.
#include "service/tasks/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/light/cpu/cpu_light_solver.hpp"
#include "tests/core/light/light_test_support.hpp"

namespace arborix::tasks {
namespace worker_pool_test {

TEST(WorkerPoolConcurrency, EveryTaskRunsOnceAndNoWorkerRunsTwoAtOnce) {
    for (const std::size_t workers : {1u, 2u, 8u}) {
        WorkerPool pool(workers);
        ASSERT_EQ(pool.worker_count(), workers);
        constexpr std::size_t tasks = 500;
        std::vector<std::atomic<int>> runs(tasks);
        std::vector<std::atomic<bool>> busy(workers);
        std::atomic<bool> overlap{false};
        std::atomic<bool> worker_out_of_range{false};
        pool.run(tasks, [&](std::size_t task, std::size_t worker) {
            if (worker >= workers) {
                worker_out_of_range = true;
                return;
            }
            if (busy[worker].exchange(true)) overlap = true;
            runs[task].fetch_add(1);
            std::this_thread::yield();
            busy[worker] = false;
        });
        EXPECT_FALSE(overlap) << workers;
        EXPECT_FALSE(worker_out_of_range) << workers;
        for (std::size_t task = 0; task < tasks; ++task) EXPECT_EQ(runs[task].load(), 1) << task;
        pool.run(0, [](std::size_t, std::size_t) { ADD_FAILURE() << "a batch of no tasks ran one"; });
    }
}

TEST(WorkerPoolConcurrency, TheCallerIsTheLastWorkerOfItsBatch) {
    // A pool of one worker has no thread of its own: the caller runs every
    // task, in task order, as worker 0.
    WorkerPool alone(1);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::size_t> order;
    alone.run(5, [&](std::size_t task, std::size_t worker) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(worker, 0u);
        order.push_back(task);
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));

    // A pool of two: its one thread and another caller are held in that
    // caller's batch, yet this caller's batch ends, run by this thread as
    // worker 1. (The held tasks give up after a generous limit, so a pool
    // whose caller only waits fails here instead of hanging.)
    WorkerPool pool(2);
    std::atomic<int> held{0};
    std::atomic<bool> release{false};
    auto wait_for = [](const auto& ready) {
        for (long k = 0; k < 200000000 && !ready(); ++k) std::this_thread::yield();
        return ready();
    };
    std::thread other([&] {
        pool.run(2, [&](std::size_t, std::size_t) {
            held.fetch_add(1);
            EXPECT_TRUE(wait_for([&] { return release.load(); }));
        });
    });
    ASSERT_TRUE(wait_for([&] { return held.load() == 2; }));
    std::vector<std::size_t> workers;
    pool.run(3, [&](std::size_t, std::size_t worker) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        workers.push_back(worker);
    });
    release = true;
    other.join();
    EXPECT_EQ(workers, (std::vector<std::size_t>{1, 1, 1}));
}

// The threads of this process named `name`.
std::size_t threads_named(const std::string& name) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        count += thread_name == name ? 1 : 0;
    }
    return count;
}

// A pool starts its threads when a batch first has tasks for them: an
// analysis that runs on the caller's thread alone starts none, and a batch of
// one task runs on the caller.
TEST(WorkerPoolConcurrency, ThreadsStartWhenABatchFirstHasTasksForThem) {
    const std::string name = "pool-start-test";
    WorkerPool pool(4, name.c_str());
    EXPECT_EQ(threads_named(name), 0u);
    const std::thread::id caller = std::this_thread::get_id();
    pool.run(1, [&](std::size_t, std::size_t worker) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(worker, 3u);
    });
    EXPECT_EQ(threads_named(name), 0u);
    std::atomic<int> ran{0};
    pool.run(3, [&](std::size_t, std::size_t) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(threads_named(name), 2u);
    pool.run(100, [&](std::size_t, std::size_t) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 103);
    EXPECT_EQ(threads_named(name), 3u);
}

TEST(WorkerPoolConcurrency, SeveralCallersShareThePoolAndEachWaitsForItsOwnBatch) {
    WorkerPool pool(3);
    constexpr std::size_t callers = 4, tasks = 200;
    std::vector<std::vector<std::uint64_t>> parts(callers, std::vector<std::uint64_t>(tasks, 0));
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            for (int round = 0; round < 5; ++round)
                pool.run(tasks, [&](std::size_t task, std::size_t) { parts[c][task] += task * (c + 1); });
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t c = 0; c < callers; ++c)
        for (std::size_t task = 0; task < tasks; ++task) EXPECT_EQ(parts[c][task], 5 * task * (c + 1));
}

TEST(WorkerPoolConcurrency, AFailingTaskReachesTheCallerAfterEveryTaskHasEnded) {
    WorkerPool pool(4);
    std::vector<std::atomic<int>> ran(64);
    try {
        pool.run(ran.size(), [&](std::size_t task, std::size_t) {
            ran[task] = 1;
            if (task == 5 || task == 40) throw std::runtime_error("task failed");
        });
        ADD_FAILURE() << "no exception reached the caller";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "task failed");
    }
    for (std::size_t task = 0; task < ran.size(); ++task) EXPECT_EQ(ran[task].load(), 1) << task;
    // The pool goes on.
    std::atomic<int> after{0};
    pool.run(10, [&](std::size_t, std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 10);
}

TEST(WorkerPoolConcurrency, BatchesShortAndLongEndOnceEachWhetherTheCallerLooksOrSleeps) {
    // Batches of one task and of many, quick ones that end while the caller
    // still looks and slow ones it sleeps through, one right after the other
    // (workers still looking for news), then the pool destroyed at once.
    for (const std::size_t workers : {1u, 3u, 8u}) {
        WorkerPool pool(workers);
        std::uint64_t expected = 0;
        std::atomic<std::uint64_t> sum{0};
        for (std::size_t round = 0; round < 60; ++round) {
            const std::size_t tasks = round % 3 == 0 ? 1 : 40 + round;
            const std::uint64_t spin = round % 4 == 0 ? 200000 : 0;  // a few milliseconds of work
            pool.run(tasks, [&](std::size_t task, std::size_t) {
                volatile std::uint64_t busy = 0;
                for (std::uint64_t k = 0; k < spin; ++k) busy = busy + k;
                sum.fetch_add(task + 1, std::memory_order_relaxed);
            });
            expected += tasks * (tasks + 1) / 2;
            ASSERT_EQ(sum.load(), expected) << workers << " workers, round " << round;
        }
    }
}

TEST(WorkerPool, TheWorkerCountComesFromTheEnvironmentWhenItIsAWholeNumberInRange) {
    struct Case {
        const char* text;
        std::optional<std::size_t> count;
    };
    for (const Case& c : {Case{"1", 1}, Case{"8", 8}, Case{"1024", 1024}, Case{"0", std::nullopt},
                          Case{"1025", std::nullopt}, Case{"", std::nullopt}, Case{"-2", std::nullopt},
                          Case{"4 ", std::nullopt}, Case{" 4", std::nullopt}, Case{"2.5", std::nullopt},
                          Case{"eight", std::nullopt}, Case{"99999999999999999999999", std::nullopt}}) {
        EXPECT_EQ(parse_worker_count(c.text), c.count) << '"' << c.text << '"';
    }
    const std::string name(kLightWorkersVariable);
    ASSERT_EQ(setenv(name.c_str(), "3", 1), 0);
    EXPECT_EQ(light_worker_count(), 3u);
    ASSERT_EQ(setenv(name.c_str(), "many", 1), 0);
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(light_worker_count(), hardware);
    ASSERT_EQ(unsetenv(name.c_str()), 0);
    EXPECT_EQ(light_worker_count(), hardware);
}

TEST(WorkerPoolConcurrency, LightOfACanopyIsTheSameOnOneTwoAndEightWorkers) {
    // Transmitting leaves (escape queries too), the sun and every other sky sector.
    const auto scene = light::testing::canopy_scene(30, 5, 2000);
    const auto sources = light::testing::canopy_sources(2);
    auto strip_times = [](light::LightResult result) {
        result.source_time = result.trace_time = 0.0;
        return result;
    };
    light::cpu::CpuLightSolver alone;
    const auto reference = light::cpu::compute_light_cpu(alone, scene, sources);
    ASSERT_TRUE(reference.has_value());
    ASSERT_GT(reference->boundary_query_count, 0u);
    for (const std::size_t workers : {1u, 2u, 8u}) {
        // Traces kept between evaluations, and none kept: then small tasks and
        // blocks give each evaluation many tasks and several blocks.
        for (const std::size_t memory : {light::cpu::CpuLightSolver::default_trace_memory, std::size_t{0}}) {
            light::cpu::CpuLightSolver solver(std::make_shared<WorkerPool>(workers), {5, 700});
            solver.set_trace_memory(memory);
            for (int evaluation = 0; evaluation < 2; ++evaluation) {
                const auto result = light::cpu::compute_light_cpu(solver, scene, sources);
                ASSERT_TRUE(result.has_value());
                auto expected = strip_times(*reference);
                expected.geometry_reused = evaluation == 1;
                EXPECT_EQ(strip_times(*result), expected) << workers << " workers, trace memory " << memory;
            }
        }
    }
}

}  // namespace
}  // namespace arborix::tasks
