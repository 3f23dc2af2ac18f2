// The router's cost per call: from the moment the shell hands a call of an
// empty asynchronous command to invoke_handler to the moment the command's
// handler starts on a worker (name lookup, hand-over to the pool, a worker
// waking, reading the "{}" arguments). The floor beside it is the same
// hand-over without the router: an empty job given straight to the pool.
// Median and 99th percentile of 20,000 calls, one at a time, on FakeShell's
// command workers, through the desktop's full command table.
#include "desktop/app/router.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "desktop/shell/fake/fake_shell.hpp"
#include "service/command/fake_platform.hpp"

namespace {

using namespace arborix;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 20000;

std::atomic<Clock::rep> started_at{0};

command::CommandResult empty_command(command::CommandContext&, command::Json) {
    started_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    return std::string("null");
}

struct Percentiles {
    double median_us = 0;
    double p99_us = 0;
};

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Waits (spinning, so the wait adds no wake-up of its own) until the handler
// has stamped its start; answers the latency from `sent`.
double wait_for_start(Clock::time_point sent) {
    Clock::rep stamp = 0;
    while ((stamp = started_at.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    return std::chrono::duration<double, std::micro>(Clock::duration(stamp) - sent.time_since_epoch())
        .count();
}

void BM_RouterLookupToTaskStart(benchmark::State& state) {
    command::CommandTable table = app::desktop_command_table();
    (void)table.add({"bench_empty", empty_command});
    command::StateRegistry states;
    command::FakePlatform platform;
    shell::FakeShell shell;
    app::Router router(table, states, platform, shell);

    std::vector<double> router_us;
    std::vector<double> floor_us;
    router_us.reserve(kCalls);
    floor_us.reserve(kCalls);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            started_at.store(0);
            shell::Invocation call;
            call.command = "bench_empty";
            call.window_label = "main";
            call.body = "{}";
            call.responder = shell::Responder("bench_empty", [](bool, std::string) {});
            const auto sent = Clock::now();
            router.invoke_handler(call);
            router_us.push_back(wait_for_start(sent));

            started_at.store(0);
            const auto handed = Clock::now();
            shell.command_pool().run(
                [] { started_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release); });
            floor_us.push_back(wait_for_start(handed));
        }
    }
    const Percentiles routed = percentiles(router_us);
    const Percentiles floor = percentiles(floor_us);
    state.counters["median_us"] = routed.median_us;
    state.counters["p99_us"] = routed.p99_us;
    state.counters["pool_median_us"] = floor.median_us;
    state.counters["pool_p99_us"] = floor.p99_us;
    fmt::print(
        "lookup to task start: median {:.2f} us, p99 {:.2f} us; the pool alone: median {:.2f} us, p99 {:.2f} us; "
        "ratio {:.2f} (median), {:.2f} (p99)\n",
        routed.median_us, routed.p99_us, floor.median_us, floor.p99_us, routed.median_us / floor.median_us,
        routed.p99_us / floor.p99_us);
}
BENCHMARK(BM_RouterLookupToTaskStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
