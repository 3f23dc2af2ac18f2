/*
 * Checks what a caller of the blocking pool may rely on: a job passed to run is answered through a
 * handle, whose wait gives either the job's value or a TaskFailure with its kind. Most of the
 * ordering is forced rather than timed: a latch tells the test that a worker has taken a job, and
 * a Gate holds that job there while others queue behind it. On this basis the tests go through
 * exceptions, thread counts, time limits, stop requests and the end of the pool. The last two let
 * many threads hand in jobs at once and check the answers as a whole.
 */
#include "service/tasks/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace arborix::tasks {
namespace blocking_pool_test {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it, or until their stop token
// is set. Answers whether the gate was opened (false: stopped).
class Gate {
  public:
    // The wait ends with the value of open_, so a gate opened earlier lets the job through at
    // once, and one that is open when the stop arrives still answers true. The default token can
    // never be stopped, so such a caller waits for open alone.
    bool pass(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        return opened_cv_.wait(lock, stop, [this] { return open_; });
    }
    void open() {
        {
            // The flag changes under the mutex so that a waiter between its check and its sleep
            // cannot miss the notification. The lock is released before notifying, so woken jobs
            // do not run straight into it.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any opened_cv_;
    // Guarded by mutex_. Nothing sets it back, so a gate opens once and stays open.
    bool open_ = false;
};

TEST(BlockingPool, AnswersTheValuesOfJobsOfEveryShape) {
    BlockingPool pool(2);
    auto number = pool.run([] { return 42; });
    auto text = pool.run([](std::stop_token) { return std::string("with a token"); });
    auto owned = pool.run([] { return std::make_unique<int>(7); });  // move-only answers
    bool ran = false;
    // A job without a result still has an answer, which only tells success from failure. Reading
    // the plain bool after wait is enough, as the job has ended by then.
    auto nothing = pool.run([&ran] { ran = true; });

    EXPECT_EQ(number.wait(), 42);
    EXPECT_EQ(text.wait(), "with a token");
    auto pointer = owned.wait();
    ASSERT_TRUE(pointer);
    // The first star takes the pointer out of the answer, the second reads the int it owns.
    EXPECT_EQ(**pointer, 7);
    EXPECT_TRUE(nothing.wait());
    EXPECT_TRUE(ran);
}

TEST(BlockingPool, AnAnswerIsHandedOutOnce) {
    BlockingPool pool(1);
    auto handle = pool.run([] { return 1; });
    EXPECT_EQ(handle.wait(), 1);
    // Taking the answer does not make the handle unready: a second wait returns at once with a
    // failure instead of blocking.
    EXPECT_TRUE(handle.ready());
    EXPECT_EQ(handle.wait().error(),
              (TaskFailure{TaskFailureKind::Failed, "blocking task answer was already taken"}));
}

TEST(BlockingPool, AThrowingJobIsAFailureValueAndThePoolGoesOn) {
    BlockingPool pool(1);
    auto thrown = pool.run([]() -> int { throw std::runtime_error("compiler crashed"); });
    // An int has no what(), so the failure can carry only the general text.
    auto odd = pool.run([] { throw 5; });
    // With a single worker this job can answer only if the pool survived both exceptions before
    // it.
    auto after = pool.run([] { return 3; });
    EXPECT_EQ(thrown.wait().error(),
              (TaskFailure{TaskFailureKind::Failed, "blocking task failed: compiler crashed"}));
    EXPECT_EQ(odd.wait().error(),
              (TaskFailure{TaskFailureKind::Failed, "blocking task failed with an unknown exception"}));
    EXPECT_EQ(after.wait(), 3);
}

TEST(BlockingPool, NoMoreJobsRunAtOnceThanThePoolHasThreads) {
    BlockingPool pool(2);
    EXPECT_EQ(pool.thread_count(), 2u);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::latch two_started(2);
    Gate gate;
    std::vector<TaskHandle<std::thread::id>> handles;
    for (int i = 0; i < 6; ++i)
        handles.push_back(pool.run([&] {
            const int now = ++running;
            int seen = peak.load();
            // Raises peak to now unless another job has stored a higher value. A failed exchange
            // reloads seen, so the loop ends once the value is stored or is no longer the larger
            // one.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            two_started.count_down();
            gate.pass();
            --running;
            return std::this_thread::get_id();
        }));
    two_started.wait();  // both workers busy: the other four wait in the queue
    gate.open();
    std::set<std::thread::id> threads;
    for (auto& handle : handles) {
        auto id = handle.wait();
        ASSERT_TRUE(id);
        threads.insert(*id);
    }
    EXPECT_EQ(peak.load(), 2);
    // Both workers were held at the gate at the same time, so two different thread ids must come
    // back, and neither may be the caller's.
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(BlockingPool, ACountOfZeroStillGivesOneWorker) {
    BlockingPool pool(0);
    // The count is raised to one, so that a job handed to this pool still has a thread to run it.
    EXPECT_EQ(pool.thread_count(), 1u);
    EXPECT_EQ(pool.run([] { return 1; }).wait(), 1);
}

TEST(BlockingPool, TheTimeLimitAnswersTheCallerAndAsksTheJobToStop) {
    BlockingPool pool(1);
    // A job whose limit passes before its worker takes it never runs (the
    // next test), which a loaded machine can make happen with any limit: the
    // limit doubles until the job has started within it.
    for (auto limit = 20ms;; limit *= 2) {
        // Fresh flags for each attempt. The job refers to them, so it must have ended before the
        // loop body does; the follow-up job on the only worker makes sure of that.
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};
        auto slow = pool.run(
            [&](std::stop_token stop) {
                started = true;
                Gate never;
                stopped = !never.pass(stop);  // only the stop request ends the wait
                return 1;
            },
            limit);
        const auto answer = slow.wait();
        ASSERT_FALSE(answer);
        // The message names the limit of this attempt, such as "within 20 ms" on the first and
        // "within 40 ms" on the second.
        EXPECT_EQ(answer.error(),
                  (TaskFailure{TaskFailureKind::TimedOut, "blocking task did not finish within " +
                                                              std::to_string(limit.count()) + " ms"}));
        // The worker is free again once the job has seen its stop request (the
        // limit keeps a job that was never asked to stop from hanging the test).
        EXPECT_EQ(pool.run([] { return 2; }, 10s).wait(), 2);
        // Limits run 20, 40, 80 ms and so on. The tenth, 10240 ms, is no longer below 10 s, so the
        // checks below are then made even if the job never started.
        if (!started && limit < 10s) continue;
        EXPECT_TRUE(started);
        EXPECT_TRUE(stopped);
        break;
    }
}

TEST(BlockingPool, AJobThatAnswersWithinItsLimitIsNotTimedOut) {
    BlockingPool pool(1);
    EXPECT_EQ(pool.run([] { return 5; }, 60s).wait(), 5);
}

TEST(BlockingPool, AQueuedJobWhoseLimitPassesNeverRuns) {
    BlockingPool pool(1);
    Gate gate;
    std::latch started(1);
    auto blocker = pool.run([&] {
        started.count_down();
        gate.pass();
        return 0;
    });
    // Makes sure that the blocker holds the only worker before the next job is queued.
    started.wait();
    std::atomic<bool> ran{false};
    auto queued = pool.run([&] { ran = true; }, 10ms);
    // The gate is still closed here, so the timeout has to reach the caller while the worker is
    // busy; it cannot depend on the worker reaching the job.
    EXPECT_EQ(queued.wait().error().kind, TaskFailureKind::TimedOut);
    gate.open();
    EXPECT_EQ(blocker.wait(), 0);
    EXPECT_EQ(pool.run([] { return 1; }).wait(), 1);  // the queue is in order: the timed-out job came first
    EXPECT_FALSE(ran);
}

TEST(BlockingPool, RequestStopCancelsAJobThatHasNotStarted) {
    BlockingPool pool(1);
    Gate gate;
    std::latch started(1);
    auto blocker = pool.run([&] {
        started.count_down();
        gate.pass();
    });
    started.wait();
    std::atomic<bool> ran{false};
    auto queued = pool.run([&] { ran = true; });
    // Sent while the blocker still holds the worker, so the job is certainly waiting in the queue
    // when the stop arrives.
    queued.request_stop();
    gate.open();
    EXPECT_EQ(queued.wait().error(),
              (TaskFailure{TaskFailureKind::Cancelled, "blocking task was cancelled before it ran"}));
    EXPECT_TRUE(blocker.wait());
    EXPECT_FALSE(ran);
}

TEST(BlockingPool, DestroyingThePoolStopsRunningJobsAndCancelsQueuedOnes) {
    // The handles, and the counter the jobs use, are declared outside the pool's block: they
    // outlive the pool, and the handles must still answer after it is gone.
    std::optional<TaskHandle<bool>> running;
    std::vector<TaskHandle<int>> queued;
    std::atomic<int> queued_ran{0};
    {
        BlockingPool pool(1);
        std::latch started(1);
        running.emplace(pool.run([&](std::stop_token stop) {
            started.count_down();
            Gate never;
            return never.pass(stop);
        }));
        // Without this wait the pool could end before the job was taken, and it would then be
        // cancelled instead of answering false.
        started.wait();
        // The single worker is held by the first job, so these three stay queued until the pool is
        // destroyed.
        for (int i = 0; i < 3; ++i) queued.push_back(pool.run([&] { return ++queued_ran; }));
    }
    EXPECT_EQ(running->wait(), false);  // ended by the stop request
    for (auto& handle : queued) EXPECT_EQ(handle.wait().error().kind, TaskFailureKind::Cancelled);
    EXPECT_EQ(queued_ran.load(), 0);
}

// Many callers hand in jobs at once, some with limits so short that waits
// race the jobs' ends; every handle answers exactly once, with the job's value
// or a timeout, and no job runs twice.
TEST(BlockingPoolConcurrency, ManyCallersEachGetTheirOwnAnswer) {
    BlockingPool pool(3);
    constexpr int callers = 6;
    constexpr int per_caller = 40;
    std::atomic<int> executed{0};
    std::atomic<int> values{0};
    std::atomic<int> timeouts{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            for (int i = 0; i < per_caller; ++i) {
                // A number of its own for each call, from 0 to 239: caller 2 at i = 5 expects 85.
                // An answer delivered to the wrong handle would show as a different number.
                const int expected = c * per_caller + i;
                // Every third call has a limit, of 0 ms for even i and 1 ms for odd i: i = 0, 3, 6
                // give 0, 1, 0. Only these calls may time out.
                const bool limited = i % 3 == 0;
                auto handle = pool.run(
                    [&, expected] {
                        ++executed;
                        return expected;
                    },
                    limited ? std::optional(std::chrono::milliseconds(i % 2)) : std::nullopt);
                auto answer = handle.wait();
                if (answer) {
                    EXPECT_EQ(*answer, expected);
                    ++values;
                } else {
                    EXPECT_TRUE(limited);
                    EXPECT_EQ(answer.error().kind, TaskFailureKind::TimedOut);
                    ++timeouts;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(values + timeouts, callers * per_caller);
    // A job that times out in the queue never runs, so fewer than 240 may be executed. One that
    // times out while running is executed without giving a value, so there may be more executions
    // than values.
    EXPECT_LE(executed.load(), callers * per_caller);
    EXPECT_GE(executed.load(), values.load());
}

TEST(BlockingPoolConcurrency, JobsQueuedByManyCallersAreAllAnsweredWhenThePoolEnds) {
    std::vector<TaskHandle<int>> handles;
    std::mutex handles_mutex;
    {
        BlockingPool pool(2);
        std::vector<std::thread> callers;
        for (int c = 0; c < 4; ++c)
            callers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    auto handle = pool.run([i] { return i; });
                    // Locked only after run has returned, so the callers really hand in jobs side
                    // by side and just the shared vector is guarded.
                    std::lock_guard lock(handles_mutex);
                    handles.push_back(std::move(handle));
                }
            });
        // The callers are joined before the pool's block ends, so run is never called on a pool
        // that is being destroyed.
        for (auto& caller : callers) caller.join();
    }
    // Each of the 200 handles must answer without hanging. Which jobs ran before the pool ended is
    // open, so a value and a cancellation are both accepted, but no other failure.
    for (auto& handle : handles) {
        auto answer = handle.wait();
        if (!answer) {
            EXPECT_EQ(answer.error().kind, TaskFailureKind::Cancelled);
        }
    }
}

}  // namespace
}  // namespace arborix::tasks
