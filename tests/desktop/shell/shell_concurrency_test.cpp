// The main queue under several threads: one order for all, each thread's
// jobs in the order it posted them, and threads waiting for the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/shell/fake/fake_shell.hpp"

namespace arborix::shell {
namespace shell_concurrency_test {

// Sets worker threads against one `FakeShell` while the test thread acts as its main thread and
// drains the queue. Workers reach the shell by posting jobs, by waiting for a job's result, or by
// sending through an event port. Where a test must see all the work done, it runs the queue until
// a condition holds and only then joins the workers.
TEST(ShellConcurrency, JobsFromManyThreadsRunInEachThreadsOrder) {
    FakeShell shell;
    constexpr int threads = 4;
    constexpr int jobs = 500;
    std::vector<std::vector<int>> seen(threads);  // touched on the main thread only
    std::atomic<int> posted{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < jobs; ++i) {
                // `t` and `i` are copied because the job may run after the loop has moved on.
                shell.post_to_main([&seen, t, i] { seen[t].push_back(i); });
                ++posted;
            }
        });
    ASSERT_TRUE(shell.run_main_queue_until([&] {
        std::size_t ran = 0;
        for (const auto& list : seen) ran += list.size();
        // 4 threads with 500 jobs each make 2000 entries.
        return ran == threads * jobs;
    }));
    for (auto& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(jobs));
        for (int i = 0; i < jobs; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(ShellConcurrency, ThreadsWaitingForTheMainThreadEachGetTheirOwnAnswer) {
    FakeShell shell;
    constexpr int threads = 6;
    // -1 is no possible answer, so a slot left unwritten would show. Each thread writes only its
    // own slot, which needs no lock.
    std::vector<int> answers(threads, -1);
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                answers[t] = shell.run_on_main_sync([t, round] { return t * 100 + round; });
            ++done;
        });
    // Workers block until the queue runs their job, so joining them first would wait for ever.
    ASSERT_TRUE(shell.run_main_queue_until([&] { return done == threads; }));
    for (auto& worker : workers) worker.join();
    // Rounds stay below 100, so the threads' answers cannot overlap: thread 3 gives 300 to 349 and
    // ends on 349.
    for (int t = 0; t < threads; ++t) EXPECT_EQ(answers[t], t * 100 + 49);
}

TEST(ShellConcurrency, EventPortsSendFromRunThreadsWhileTheWindowGoes) {
    FakeShell shell;
    WindowOptions options;
    options.label = "document-1";
    ASSERT_TRUE(shell.create_window(options));
    std::vector<std::thread> runs;
    for (int t = 0; t < 3; ++t)
        runs.emplace_back([&shell] {
            auto port = shell.window_event_port("document-1");
            for (int i = 0; i < 200; ++i) port->send("simulation-progress", Json{{"progress", i}});
        });
    ASSERT_TRUE(shell.destroy("document-1"));
    for (auto& run : runs) run.join();
    shell.run_main_queue();
    // How many events arrive depends on when the window goes, so only their target is checked.
    for (const auto& event : shell.events()) EXPECT_EQ(event.target, "document-1");
}

}  // namespace
}  // namespace arborix::shell
