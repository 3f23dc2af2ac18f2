// The design points of an analysis spread over workers.
//
// A Morris screening, an extended FAST curve or an uncertainty analysis is a
// list of independent model runs that differ only in their source values.
// `DesignPointRunner` evaluates such a list on the workers of an executor that
// the caller supplies (core starts no threads): each worker runs its points on
// a simulation of its own, a run copy of the analysis's model
// (`engine::Simulation::run_copy`) that shares the parsed blocks read only, and
// the answers are handed to the analysis one at a time in point order. So
// samples, results, progress reports and stops are exactly those of the
// points run one after another: a point's answer is placed by its index,
// never by when it arrived, and progress counts only handed-over points.
//
// The points run one after another on the analysis's own simulation, as
// before, when there is no executor or it has one worker, when the model's
// equations draw random numbers (their draws come from the calling thread's
// generator, interleaved with the analysis's own sampling, which the order of
// a serial run fixes), or when the simulation cannot be copied (a solver
// without copies, light that comes from a scene event source kept across
// runs, blocks that name a component the model lacks).
//
// How many workers: only as many as pay for themselves. Before its first
// points the runner knows nothing of what a point costs, so it runs the first
// points on the caller's thread, on the first worker's copy, for about
// `probe_duration`, timing each point's evaluation and hand-over with the
// clock it was given (or takes a cost it was given). Then it plans the rest
// (`plan_design_points`): a second worker only when the points' time covers
// what starting it costs many times over, never more workers than the
// hand-over (which no second worker shares) keeps up with, and points taken a
// chunk at a time, so that each worker meets the others about every
// `chunk_duration` rather than at every point. The points of an analysis of a
// few milliseconds in all thus stay on one thread, those of a tenth of a
// second spread over every worker, and a model of milliseconds a point runs
// on every worker after its first point.
// Each round of the workers is timed too: a round whose workers did less than
// `worker_efficiency_floor` of the work they would have done alone lowers
// the workers of the rounds and calls after it. Results never depend on the
// plan: whichever thread evaluates a point, its answer is handed over in its
// turn.
//
// Stops: a point that has not started when a stop was asked for is skipped;
// the hand-over ends at the first skipped point, or after the point whose run
// saw the stop (the analysis decides whether that one counts), so no answer of
// a point after it reaches the analysis. A failed evaluation ends the
// hand-over at its point with its failure; the rest of its chunk is skipped.
//
// Threads: in parallel the hand-over runs on whichever worker finds the next
// point's answer ready, never two at once, and while other points evaluate;
// each hand-over happens after the one before it (the hand-over's flag orders
// them), so an analysis's state needs no lock of its own as long as what the
// hand-over writes is not what an evaluation reads. The clock is read on the
// caller's thread only.
//
// Memory: one simulation per worker that took a point, made at its first
// parallel evaluation (by the worker itself) and kept for the runner's life;
// the answers of at most a window of points per worker at a time (about
// `window_duration` of them). Cost: two reads of the clock per timed point;
// then a few atomic operations per chunk and no lock; no worker waits for the
// others except when the point to hand over next is still running with the
// window full (it looks for room for `spin_for_room`, then sleeps), and at
// the end of a round (`round_duration`), for the last chunk of the round.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/design_point_workers.hpp"
#include "core/analysis/sensitivity_common.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/model.hpp"
#include "core/utils/error.hpp"
#include "core/utils/parallel_executor.hpp"
#include "core/utils/spin_wait.hpp"

namespace arborix::sensitivity {

// Whether the model's equations may draw random numbers: a call of poisson,
// uniform, normal or triangular in its blocks or its expanded text (letter
// case ignored, so a mention in a comment counts too: such a model merely
// runs its points one after another).
bool model_draws_random_numbers(const model::Model& model);

// How long the first points are timed on the caller's thread before the rest
// are planned, and at most how many: long enough to time a point of a few
// microseconds many times over, short against an analysis worth spreading.
// The first point of all is timed apart: a process's first model run (memory
// first touched, tables first filled) can take a millisecond where the next
// ones take a microsecond. The points after it are timed for
// `probe_duration`, unless the first took `probe_long_point` or more: then a
// point is long enough for its start to count for little, and the first one's
// time stands alone.
inline constexpr std::chrono::microseconds probe_duration{1000};
inline constexpr std::chrono::milliseconds probe_long_point{20};
inline constexpr std::size_t probe_max_points = 1024;
// A timed point that took more than this many times the median is left out
// of the estimate: its thread lost its processor to another one meanwhile.
inline constexpr double probe_outlier_factor = 50.0;

// What one more worker costs the machine in a call of the runner, whatever
// its points: waking its thread (in a new process, starting it, with its
// memory arena), its copy of the simulation and its caches filled, its look
// for the next batch before it sleeps again at the end. Workers beyond the
// first may together cost at most `worker_cost_share` of the points' time: a
// worker more per 5 ms of points.
inline constexpr std::chrono::microseconds worker_start_cost{500};
inline constexpr double worker_cost_share = 0.1;
// The hand-over of the points runs on one thread at a time: no more workers
// than keep it at most this busy.
inline constexpr double hand_over_load = 0.75;

// How much work a worker takes at once, at most `max_chunk_points` points,
// and at least `chunks_per_worker` chunks for each worker in a call so that
// the workers end together.
inline constexpr std::chrono::microseconds chunk_duration{25};
inline constexpr std::size_t max_chunk_points = 256;
inline constexpr std::size_t chunks_per_worker = 4;

// How far apart in a worker's time its model runs ask the stop check: a stop
// is seen within about this much, while workers on points of microseconds do
// not meet at the check's lock at every report.
inline constexpr std::chrono::microseconds stop_ask_interval{100};

// How far the workers may run ahead of the hand-over: about
// `window_duration` of points per worker, so that a worker that loses its
// processor for a scheduler's time slice in the middle of a point does not
// leave the others waiting for room; at least `window_points_per_worker`
// points and four chunks, at most `max_window_points_per_worker`. The answers
// of that many points per worker are held at a time.
inline constexpr std::chrono::milliseconds window_duration{5};
inline constexpr std::size_t window_points_per_worker = 16;
inline constexpr std::size_t max_window_points_per_worker = 4096;

// The share of their time that the workers of a round must spend as usefully
// as one thread would (the points' timed cost over the round's time on its
// workers) for as many workers to stay. A round below it cuts the workers of
// the rounds after it in proportion: a machine whose threads slow each other
// when all its processors are busy (two hardware threads to a core, one
// memory, or processors that the host runs at different speeds) pays for
// workers that bring little speed, and a machine busy with other work gives
// them no processor to run on. A round at or above it that used every worker
// allowed allows one more, so that a passing slowdown does not keep the
// workers down.
inline constexpr double worker_efficiency_floor = 0.8;

// How long a worker that finds the window full looks for room before it
// sleeps: a few points' time, so that a point that is merely a little slower
// than the others costs no sleep, while one that runs long (or whose worker
// lost its processor) costs the waiting workers no more processor time.
inline constexpr std::chrono::microseconds spin_for_room{20};

// How many points per worker the first call of the executor takes: between
// such rounds the pool serves the other analyses waiting for it, so two
// analyses started at once both go on.
inline constexpr std::size_t round_points_per_worker = 64;

// How long a round should take: a round that took less doubles the points of
// the next one, one that took more than twice as long halves them (never
// below `round_points_per_worker`). Every round ends with its workers waiting
// for its slowest chunk, and starts with the pool waking them: with points of
// a few microseconds, rounds of a fixed 64 points per worker would cost more
// in these waits than in their points, while an analysis that waits for the
// pool waits about this long.
inline constexpr std::chrono::milliseconds round_duration{10};

// How the rest of the points run: on how many workers (one: on the caller's
// thread), how many consecutive points a worker takes at once, and at which
// of its model runs' progress reports a worker asks the stop check.
struct DesignPointPlan {
    std::size_t workers = 1;
    std::size_t chunk = 1;
    std::uint64_t ask_every = 1;
    std::size_t window = window_points_per_worker;  // points per worker ahead of the hand-over
    std::size_t round = round_points_per_worker;    // points per worker of a round of `round_duration`
    bool operator==(const DesignPointPlan&) const = default;
};

// The plan for `points` points of the given cost on at most `workers`
// workers. Workers: the fewest of `workers`, `points`, one plus as many as
// `worker_cost_share` of the points' time pays at `worker_start_cost` each,
// and as many as keep the hand-over at most `hand_over_load` busy (a point's
// time over its commit's); fewer than two is one. Chunk: `chunk_duration` of
// evaluation (all of `max_chunk_points` when it reads 0), at most a
// `chunks_per_worker`-th of a worker's share, at least one point. Asks: every
// report when the cost has no reports or no evaluation time, else about one
// per `stop_ask_interval` of evaluation. Window and round: `window_duration`
// and `round_duration` of points (evaluation and commit), within their
// bounds.
DesignPointPlan plan_design_points(const PointCost& cost, std::size_t points, std::size_t workers);

// The cost of a point from timed points (evaluation and commit times, one of
// each per point) and the progress reports their runs made: the mean of each,
// leaving out the times above `probe_outlier_factor` times their median.
PointCost estimate_point_cost(std::span<const std::chrono::nanoseconds> evaluations,
                              std::span<const std::chrono::nanoseconds> commits, std::uint64_t reports);

class DesignPointRunner {
  public:
    // `simulation` is the analysis's own and must outlive the runner, as must
    // the executor of `workers` (none: every point on the caller's thread).
    DesignPointRunner(engine::Simulation& simulation, DesignPointWorkers workers)
        : simulation_(simulation),
          executor_(workers.executor),
          clock_(workers.clock ? std::move(workers.clock) : steady_cost_clock()),
          cost_(workers.cost) {}

    // Evaluates the points [0, count) and hands their answers over in index
    // order. `evaluate(simulation, index, point)` runs one point on the
    // simulation given (the analysis's own, or a worker's copy) and answers a
    // T or a failure; it passes `point` to `AnalysisRun::run_model`, which
    // sets `point.stopped` when the run saw the stop. It may run on any
    // worker thread, several at once, so it may change only that simulation
    // and its own answer. `commit(index, value, stopped)` runs once per
    // handed-over point, in index order and one call at a time (on the
    // caller's thread when serial, on a worker's when parallel, while later
    // points evaluate), and answers whether to go on (or a failure, which ends
    // the evaluation and is answered). A failed evaluation ends the hand-over
    // at its index with its failure.
    template <class T, class Evaluate, class Commit>
    std::expected<void, utils::AnyError> run(std::size_t count, const AnalysisRun& analysis_run,
                                             Evaluate&& evaluate, Commit&& commit);

    // Runs `work(asking)` on this thread as the analysis's own run of a design
    // point (such as a local analysis's reference run) and answers what it
    // answers. When the runner knows no cost of a point yet and the run took
    // `probe_long_point` or more, its time becomes that cost, so the points
    // that follow run on the workers from the first (a shorter run may be a
    // process's first, slowed by its start: the points are then timed).
    // `work` passes `asking` to `AnalysisRun::run_model`.
    template <class Work>
    auto timed(Work&& work);

    // Whether the points may run on the workers' copies (decided at the first
    // call of this or of `run`, from the simulation as it then stands). An
    // analysis that draws its own random numbers between points may draw
    // ahead only when this holds: a serial run keeps the order of the draws.
    bool parallel() {
        if (mode_ == Mode::Unknown) choose_mode();
        return mode_ == Mode::Parallel;
    }

    // Whether `points` more points would be spread over several workers:
    // never when they run serially; before a point's cost is known, always
    // (their first ones are timed to tell).
    bool would_spread(std::size_t points) {
        if (!parallel()) return false;
        if (!cost_) return true;
        return plan_design_points(*cost_, points, workers_.size()).workers > 1;
    }
    // The time a point of `points` more would save by being spread: its
    // evaluation less its share on the planned workers (none when they would
    // not spread or the cost is unknown).
    std::chrono::nanoseconds spread_saving(std::size_t points) {
        if (!parallel() || !cost_) return std::chrono::nanoseconds{0};
        const std::size_t workers = plan_design_points(*cost_, points, workers_.size()).workers;
        if (workers < 2) return std::chrono::nanoseconds{0};
        return cost_->evaluation - cost_->evaluation / static_cast<std::int64_t>(workers);
    }

    // What a point was found to cost (none before the first timed points).
    const std::optional<PointCost>& cost() const noexcept { return cost_; }
    // The plan of the last call's points after the timed ones (one worker
    // before any such plan).
    const DesignPointPlan& plan() const noexcept { return plan_; }

  private:
    enum class Mode { Unknown, Serial, Parallel };
    // Decides the mode once, making the first worker's simulation when
    // parallel (the others make their own).
    void choose_mode();
    // Makes the model's compute program, which the workers' copies share,
    // into machine code when `points` points of `evaluations` model
    // evaluations each (those of the calls so far, this one's included) pay
    // for it, by the rule a model applies to its own runs. A copy cannot
    // remake a program whose blocks it shares, so without this a small
    // model's copies would interpret their program for the whole analysis,
    // at about twice the cost of a point. The first worker's copy takes the
    // new program; the others are made after. True when it did.
    bool share_machine_code(std::uint64_t evaluations, std::uint64_t points);

    // The timing of the first points.
    struct Probe {
        std::vector<std::chrono::nanoseconds> evaluations;
        std::vector<std::chrono::nanoseconds> commits;
        std::chrono::nanoseconds spent{0};  // by the points after the first
        StopAsking asking;                  // asks at every report and counts them
        std::uint64_t first_reports = 0;    // the first point's reports
        // Whether enough has been timed.
        bool done() const {
            if (evaluations.empty()) return false;
            if (evaluations.size() == 1) return evaluations.front() + commits.front() >= probe_long_point;
            return spent >= probe_duration || evaluations.size() > probe_max_points;
        }
        // The cost of a point: of those after the first when there are any.
        PointCost cost() const {
            if (evaluations.size() == 1) return estimate_point_cost(evaluations, commits, asking.reports);
            return estimate_point_cost(std::span(evaluations).subspan(1), std::span(commits).subspan(1),
                                       asking.reports - first_reports);
        }
    };
    // Where points run one after another ended: the next point, and whether
    // the hand-over ended (commit answered false).
    struct SerialEnd {
        std::size_t next = 0;
        bool ended = false;
    };
    // Runs the points [first, count) on `on`, on this thread, in order; with
    // a probe, times them and stops once it has timed enough.
    template <class T, class Evaluate, class Commit>
    std::expected<SerialEnd, utils::AnyError> serial(engine::Simulation& on, std::size_t first,
                                                     std::size_t count, Evaluate& evaluate, Commit& commit,
                                                     Probe* probe);
    // Runs the points [first, count) on the workers by `plan`.
    template <class T, class Evaluate, class Commit>
    std::expected<void, utils::AnyError> spread(std::size_t first, std::size_t count,
                                                const AnalysisRun& analysis_run, Evaluate& evaluate,
                                                Commit& commit, const DesignPointPlan& plan);

    engine::Simulation& simulation_;
    utils::ParallelExecutor* executor_;
    CostClock clock_;
    std::optional<PointCost> cost_;
    DesignPointPlan plan_;
    // The workers' simulations: the first made when the mode is chosen, the
    // others by their workers at their first point.
    std::vector<std::optional<engine::Simulation>> workers_;
    // Each worker's stop asking, kept from call to call, each on a cache line
    // of its own: a worker writes its own at every report.
    struct alignas(128) WorkerAsking {
        StopAsking asking;
    };
    std::vector<WorkerAsking> asking_;
    Mode mode_ = Mode::Unknown;
    // Points per worker of the next round, kept from call to call, as an
    // analysis calls once per design or curve.
    std::size_t round_points_ = round_points_per_worker;
    bool rounds_planned_ = false;
    // The most workers the rounds so far showed worth having.
    std::size_t worker_cap_ = 0;
    // The model evaluations of a point (0 until known), and the points of
    // every call so far.
    std::uint64_t point_evaluations_ = 0;
    std::uint64_t points_seen_ = 0;
};

template <class Work>
auto DesignPointRunner::timed(Work&& work) {
    StopAsking asking;
    const std::chrono::nanoseconds started = clock_();
    auto answer = work(asking);
    const std::chrono::nanoseconds took = clock_() - started;
    if (!cost_ && took >= probe_long_point)
        cost_ = PointCost{took, std::chrono::nanoseconds{0}, static_cast<double>(asking.reports)};
    return answer;
}

template <class T, class Evaluate, class Commit>
std::expected<void, utils::AnyError> DesignPointRunner::run(std::size_t count,
                                                            const AnalysisRun& analysis_run,
                                                            Evaluate&& evaluate, Commit&& commit) {
    plan_ = DesignPointPlan{};
    if (count == 0) return {};
    points_seen_ = count > std::numeric_limits<std::uint64_t>::max() - points_seen_
                       ? std::numeric_limits<std::uint64_t>::max()
                       : points_seen_ + count;
    if (mode_ == Mode::Unknown) choose_mode();
    if (mode_ == Mode::Serial) {
        auto ran = serial<T>(simulation_, 0, count, evaluate, commit, nullptr);
        if (!ran) return std::unexpected(std::move(ran.error()));
        return {};
    }
    std::size_t first = 0;
    if (!cost_) {
        // The first points on this thread, timed, on the first worker's copy
        // (the analysis's own simulation stays as the workers found it).
        Probe probe;
        probe.evaluations.reserve(std::min(count, probe_max_points + 1));
        probe.commits.reserve(std::min(count, probe_max_points + 1));
        auto ran = serial<T>(*workers_[0], 0, count, evaluate, commit, &probe);
        if (!ran) return std::unexpected(std::move(ran.error()));
        cost_ = probe.cost();
        if (ran->ended || ran->next == count) return {};
        first = ran->next;
    }
    // Points of a cost known without timing them here (a point timed on the
    // analysis's own simulation, or a later call): their evaluations as
    // that simulation's runs or the first timed point counted them.
    if (point_evaluations_ == 0) {
        const engine::RunContext& own = simulation_.context;
        point_evaluations_ = std::max(own.expected_evaluations, own.evaluation_count);
    }
    share_machine_code(point_evaluations_, points_seen_);
    plan_ = plan_design_points(*cost_, count - first, std::min(workers_.size(), worker_cap_));
    // The first rounds take as long as they should from the start.
    if (!rounds_planned_) {
        round_points_ = plan_.round;
        rounds_planned_ = true;
    }
    if (plan_.workers < 2) {
        auto ran = serial<T>(*workers_[0], first, count, evaluate, commit, nullptr);
        if (!ran) return std::unexpected(std::move(ran.error()));
        return {};
    }
    return spread<T>(first, count, analysis_run, evaluate, commit, plan_);
}

template <class T, class Evaluate, class Commit>
std::expected<DesignPointRunner::SerialEnd, utils::AnyError> DesignPointRunner::serial(
    engine::Simulation& on, std::size_t first, std::size_t count, Evaluate& evaluate, Commit& commit,
    Probe* probe) {
    // With a probe, one reading of the clock between evaluation and commit
    // and one after the commit, which is the next point's start.
    std::chrono::nanoseconds started = probe != nullptr ? clock_() : std::chrono::nanoseconds{0};
    for (std::size_t index = first; index < count; ++index) {
        if (probe != nullptr && probe->done()) return SerialEnd{index, false};
        PointRun point;
        if (probe != nullptr) point.asking = &probe->asking;
        std::chrono::nanoseconds evaluated{0};
        std::expected<T, utils::AnyError> value = evaluate(on, index, point);
        if (probe != nullptr) evaluated = clock_();
        if (!value) return std::unexpected(std::move(value.error()));
        auto go_on = commit(index, std::move(*value), point.stopped);
        if (probe != nullptr) {
            const std::chrono::nanoseconds committed = clock_();
            const bool first_point = probe->evaluations.empty();
            if (first_point)
                probe->first_reports = probe->asking.reports;
            else
                probe->spent += committed - started;
            probe->evaluations.push_back(evaluated - started);
            probe->commits.push_back(committed - evaluated);
            started = committed;
            // The first point tells what a point evaluates (the count of a
            // fresh copy), before the points timed for the estimate.
            if (first_point) {
                point_evaluations_ = on.context.evaluation_count;
                if (share_machine_code(point_evaluations_, points_seen_)) started = clock_();
            }
        }
        if (!go_on) return std::unexpected(std::move(go_on.error()));
        if (!*go_on) return SerialEnd{index + 1, true};
    }
    return SerialEnd{count, false};
}

template <class T, class Evaluate, class Commit>
std::expected<void, utils::AnyError> DesignPointRunner::spread(std::size_t first, std::size_t count,
                                                               const AnalysisRun& analysis_run,
                                                               Evaluate& evaluate, Commit& commit,
                                                               const DesignPointPlan& plan) {
    // Every worker takes the next chunk of points not yet taken, within a
    // window of points ahead of the first one not handed over, and evaluates
    // them into their slots. Taking a chunk, filling its slots and handing
    // over take no lock: eight workers that met at one lock at every point
    // would sleep on it and wake each other with system calls, and spend more
    // time so than on points of a few microseconds. After filling a chunk's
    // slots a worker asks for the hand-over by counting itself in `requests`;
    // the one that finds no request before its own hands over the filled
    // slots from `next_handed` on, while the others go on taking chunks, and
    // before it lets go it looks again for every request counted meanwhile
    // (each request's slots are seen by the count that takes it in, an atomic
    // read and write of that one counter). A worker waits only when the window
    // is full, which happens when the point to hand over next is still
    // running: it looks for room for a short while, then sleeps until the
    // hand-over moves.
    struct Slot {
        std::optional<std::expected<T, utils::AnyError>> answer;  // empty: skipped
        bool stopped = false;
        // The point's index plus one once its answer is in the slot; a slot
        // holds the points index, index + window, ... one after another.
        std::atomic<std::size_t> filled{0};
    };
    const std::size_t workers = plan.workers;
    const std::size_t chunk = plan.chunk;
    // No more slots than the call has points: a call of a few points (a
    // curve) makes no room for thousands.
    const std::size_t window = std::min(workers * plan.window, count - first);
    for (WorkerAsking& each : asking_) {
        each.asking.shared = true;
        each.asking.every = plan.ask_every;
        each.asking.until_ask = std::min(each.asking.until_ask, plan.ask_every - 1);
    }
    std::vector<Slot> slots(window);
    std::atomic<std::size_t> next_point{first};    // the first point not taken
    std::atomic<std::size_t> next_handed{first};   // the first point not handed over
    std::atomic<bool> ended{false};                // hand no further point over
    std::atomic<std::size_t> requests{0};          // hand-overs asked for and not yet done
    std::size_t round_end = first;                 // set between rounds, when no worker runs
    std::expected<void, utils::AnyError> outcome;  // by the worker handing over
    // Workers asleep for room, and the failure thrown first: under the lock.
    std::mutex mutex;
    std::condition_variable room;
    std::size_t sleeping = 0;
    std::exception_ptr thrown;

    // Wakes the workers asleep for room after the hand-over moved or ended.
    // Under the lock a sleeper's count and its look at the hand-over come
    // before or after the hand-over's stores as a whole.
    const auto wake_sleepers = [&] {
        std::lock_guard lock(mutex);
        if (sleeping != 0) room.notify_all();
    };
    const auto end_with = [&](std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            if (failure && !thrown) thrown = failure;
        }
        ended.store(true);
        wake_sleepers();
    };
    // Hands over the filled slots from `next_handed` on, unless another
    // worker does so now. The points' slots follow each other round the
    // window, so the slot of the next point is the one after, not a division.
    const auto hand_over = [&] {
        if (requests.fetch_add(1, std::memory_order_acq_rel) != 0) return;
        std::size_t taken_in = 1;
        for (;;) {
            std::size_t index = next_handed.load(std::memory_order_relaxed);
            std::size_t at = index % window;
            while (!ended.load(std::memory_order_relaxed) && index < count &&
                   slots[at].filled.load(std::memory_order_acquire) == index + 1) {
                Slot& slot = slots[at];
                bool go_on = false;
                std::exception_ptr failure;
                try {
                    if (!slot.answer) {
                        // Skipped after a stop or a failure before it: the
                        // hand-over ends here.
                    } else if (!*slot.answer) {
                        outcome = std::unexpected(std::move(slot.answer->error()));
                    } else if (auto committed = commit(index, std::move(**slot.answer), slot.stopped);
                               !committed) {
                        outcome = std::unexpected(std::move(committed.error()));
                    } else {
                        go_on = *committed;
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                slot.answer.reset();
                slot.stopped = false;
                // The slot is free for the point a window later from here on.
                next_handed.store(++index, std::memory_order_release);
                if (++at == window) at = 0;
                if (!go_on) {
                    end_with(failure);
                    break;
                }
                // Sleepers are woken now and then, not at every point.
                if (index % window_points_per_worker == 0) wake_sleepers();
            }
            wake_sleepers();
            // Let go unless more requests came meanwhile: then their slots
            // are seen now, and looked at once more.
            if (requests.compare_exchange_strong(taken_in, 0, std::memory_order_acq_rel)) return;
        }
    };
    // Takes the next chunk of the round once its points fit the window: a
    // point is taken only when its worker can run it at once, so a worker
    // asleep for room holds no point that the hand-over will wait for, and
    // the one that makes room (by handing over) takes the next chunk itself.
    // Answers the chunk's first point and the one after its last, or nothing
    // when the round or the hand-over has ended.
    const auto take_chunk = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
        const auto ended_or_room = [&] {
            const std::size_t index = next_point.load();
            return ended.load() || index >= round_end || index < next_handed.load() + window;
        };
        for (;;) {
            std::size_t index = next_point.load(std::memory_order_relaxed);
            if (ended.load(std::memory_order_relaxed) || index >= round_end) return std::nullopt;
            const std::size_t room_end = next_handed.load(std::memory_order_acquire) + window;
            if (index < room_end) {
                const std::size_t end = std::min({index + chunk, round_end, room_end});
                if (next_point.compare_exchange_weak(index, end, std::memory_order_relaxed))
                    return std::pair{index, end};
                continue;
            }
            if (!utils::spin_until(spin_for_room, ended_or_room)) {
                std::unique_lock lock(mutex);
                ++sleeping;
                room.wait(lock, ended_or_room);
                --sleeping;
            }
        }
    };

    // A round ends when its last chunk is taken; once its workers have left,
    // every point taken was handed over, since a worker leaves only after
    // filling its slots and asking for the hand-over, and the worker handing
    // over lets go only when no request is left.
    const auto round = [&](std::size_t, std::size_t worker) {
        // Each worker makes its own copy, at once with the others and in
        // memory of its own thread; a worker without one takes no point.
        if (!workers_[worker]) workers_[worker] = simulation_.run_copy();
        if (!workers_[worker]) return;
        engine::Simulation& on = *workers_[worker];
        StopAsking& asking = asking_[worker].asking;
        for (;;) {
            const auto taken = take_chunk();
            if (!taken) return;
            // After a failure or a stop the rest of the chunk is skipped: the
            // hand-over ends at or before it.
            bool skip = false;
            std::size_t at = taken->first % window;
            for (std::size_t index = taken->first; index < taken->second; ++index) {
                Slot& slot = slots[at];
                if (!skip && !ended.load(std::memory_order_relaxed) && !analysis_run.stop_requested()) {
                    try {
                        PointRun point;
                        point.asking = &asking;
                        slot.answer.emplace(evaluate(on, index, point));
                        slot.stopped = point.stopped;
                        skip = !*slot.answer || point.stopped;
                    } catch (...) {
                        end_with(std::current_exception());
                        return;
                    }
                }
                slot.filled.store(index + 1, std::memory_order_release);
                if (++at == window) at = 0;
            }
            hand_over();
        }
    };
    for (;;) {
        if (ended.load() || next_point.load() == count) break;
        const std::size_t round_start = next_point.load();
        round_end = round_start + std::min(count - round_start, workers * round_points_);
        const std::chrono::nanoseconds started = clock_();
        executor_->run(workers, round);
        const std::chrono::nanoseconds took = clock_() - started;
        if (!ended.load() && next_point.load() == round_start) {
            // No worker could copy the simulation (a copy of one that was
            // copied before; not expected).
            outcome = std::unexpected(
                utils::AnyError("The analysis's simulation could not be copied for its workers."));
            break;
        }
        if (took < round_duration && round_points_ <= count)
            round_points_ *= 2;
        else if (took > 2 * round_duration)
            round_points_ = std::max(round_points_per_worker, round_points_ / 2);
        // How much of the workers' time went into the round's points, each
        // at its timed cost; below the floor, fewer workers from now on.
        const double done = static_cast<double>(next_handed.load() - round_start);
        const double point = static_cast<double>((cost_->evaluation + cost_->commit).count());
        const double spent = static_cast<double>(took.count()) * static_cast<double>(workers);
        if (spent > 0.0 && done * point < worker_efficiency_floor * spent) {
            const double kept =
                std::floor(static_cast<double>(workers) * done * point / (worker_efficiency_floor * spent));
            worker_cap_ = std::min(worker_cap_, std::max<std::size_t>(1, static_cast<std::size_t>(kept)));
        } else if (spent > 0.0 && workers == worker_cap_ && worker_cap_ < workers_.size()) {
            ++worker_cap_;
        }
    }
    if (thrown) std::rethrow_exception(thrown);
    return outcome;
}

}  // namespace arborix::sensitivity
