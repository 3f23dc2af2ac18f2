// Pairs of runs of an interpreted model and of the same steps written by hand,
// one after the other in every iteration of a benchmark, so that both sides
// see the same load.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace arborix::bench {

// Wall time and the thread's processor time of `work`: on a loaded machine the
// wall time also counts the time the thread waited for a processor.
struct Times {
    double wall, processor;
};
inline double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}
Times times_of(auto&& work) {
    const auto begin = std::chrono::steady_clock::now();
    const double processor = thread_seconds();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
            thread_seconds() - processor};
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 == 1 ? values[m] : (values[m - 1] + values[m]) / 2.0;
}

// Every iteration runs `hand_written()`, then `interpreted()` (false when the
// run failed), then asks `same_states()` whether both ended in the same
// states; the benchmark stops with an error at the first failure or
// difference. Reports the median of the per-pair ratios (interpreted /
// hand-written) of wall time as "ratio" and of processor time as
// "cpu_ratio", and each side's median processor time.
void run_pairs(benchmark::State& state, auto&& hand_written, auto&& interpreted, auto&& same_states) {
    std::vector<double> ratios, processor_ratios, interpreted_seconds, hand_written_seconds;
    for (auto _ : state) {
        const Times c = times_of(hand_written);
        bool ran = true;
        const Times model = times_of([&] { ran = interpreted(); });
        if (!ran) {
            state.SkipWithError("the interpreted run failed");
            return;
        }
        if (!same_states()) {
            state.SkipWithError("the two sides end in different states");
            return;
        }
        ratios.push_back(model.wall / c.wall);
        processor_ratios.push_back(model.processor / c.processor);
        interpreted_seconds.push_back(model.processor);
        hand_written_seconds.push_back(c.processor);
    }
    state.counters["ratio"] = median(ratios);
    state.counters["cpu_ratio"] = median(processor_ratios);
    state.counters["interpreted_cpu_s"] = median(interpreted_seconds);
    state.counters["hand_written_cpu_s"] = median(hand_written_seconds);
    state.counters["pairs"] = static_cast<double>(ratios.size());
}

}  // namespace arborix::bench
