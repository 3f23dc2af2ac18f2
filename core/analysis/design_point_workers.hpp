// What an analysis is given to spread its design points over workers, and
// what a design point is measured to cost (design_points.hpp uses both).
//
// A design point costs its model run (the evaluation, which any worker can
// do) and its hand-over to the analysis (the commit: samples, progress,
// results), which runs one point at a time, in point order. How many workers
// pay for themselves follows from the two: a second worker saves time only
// when there is enough evaluation to share to make up for starting it, and
// no more workers than the hand-over keeps up with are worth having.
//
// Ownership: plain values; the executor is the caller's and must outlive the
// analysis. Threads: the clock is called on the analysis's thread only.
// Cost: none. Failure: none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "core/utils/parallel_executor.hpp"

namespace arborix::sensitivity {

// A monotonic clock: the time elapsed since some fixed instant. The design
// points are timed with it to choose their workers; tests inject one.
using CostClock = std::function<std::chrono::nanoseconds()>;
// std::chrono::steady_clock: cheap to read (a point of a few microseconds is
// timed without slowing it); a point during which the thread lost its
// processor reads long, which the estimate leaves out (design_points.hpp).
CostClock steady_cost_clock();

// The cost of one design point.
struct PointCost {
    std::chrono::nanoseconds evaluation{0};  // its model run and reading its targets
    std::chrono::nanoseconds commit{0};      // its hand-over to the analysis
    double reports = 0.0;                    // progress reports its model run makes
};

// The workers of an analysis's design points. Converts from an executor, so
// a caller with only an executor passes that (null: every point on the
// caller's thread).
struct DesignPointWorkers {
    DesignPointWorkers(utils::ParallelExecutor* executor = nullptr)  // NOLINT(google-explicit-constructor)
        : executor(executor) {}
    DesignPointWorkers(utils::ParallelExecutor* executor, CostClock clock, std::optional<PointCost> cost = {})
        : executor(executor), clock(std::move(clock)), cost(cost) {}

    utils::ParallelExecutor* executor = nullptr;
    // The clock the first points are timed with (empty: `steady_cost_clock`).
    CostClock clock;
    // A known cost of a point: the workers are chosen from it and no point
    // is timed (tests use it to run a small analysis on every worker).
    std::optional<PointCost> cost;
};

}  // namespace arborix::sensitivity
