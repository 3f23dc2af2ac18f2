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
// Stops: a point that has not started when a stop was asked for is skipped;
// the hand-over ends at the first skipped point, or after the point whose run
// saw the stop (the analysis decides whether that one counts), so no answer of
// a point after it reaches the analysis.
//
// Threads: in parallel the hand-over runs on whichever worker finds the next
// point's answer ready, never two at once, and while other points evaluate;
// each hand-over happens after the one before it (the hand-over's flag orders
// them), so an analysis's state needs no lock of its own as long as what the
// hand-over writes is not what an evaluation reads.
//
// Memory: one simulation per worker, made at the first parallel evaluation
// (by the worker itself) and kept for the runner's life; the answers of at most
// `window_points_per_worker` points per worker at a time. Cost: a few atomic
// operations per point and no lock, so that points of a few microseconds
// gain from more workers; no worker waits for the others except when the
// point to hand over next is still running with the window full (it looks
// for room for `spin_for_room`, then sleeps), and at the end of a round
// (`round_points_per_worker`, `round_duration`), for the last point of the round.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// How far the workers may run ahead of the hand-over, in points per worker:
// the answers of at most this many points per worker are held at a time.
inline constexpr std::size_t window_points_per_worker = 16;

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
// for its slowest point, and starts with the pool waking them: with points of
// a few microseconds, rounds of a fixed 64 points per worker would cost more
// in these waits than in their points, while an analysis that waits for the
// pool waits about this long.
inline constexpr std::chrono::milliseconds round_duration{10};

class DesignPointRunner {
  public:
    // `simulation` is the analysis's own and must outlive the runner; a null
    // executor runs every point on the caller's thread.
    DesignPointRunner(engine::Simulation& simulation, utils::ParallelExecutor* executor)
        : simulation_(simulation), executor_(executor) {}

    // Evaluates the points [0, count) and hands their answers over in index
    // order. `evaluate(simulation, index, stopped)` runs one point on the
    // simulation given (the analysis's own, or a worker's copy) and answers a
    // T or a failure; it sets `stopped` when its run saw the stop (it passes
    // the flag to `AnalysisRun::run_model`). It may run on any worker thread,
    // several at once, so it may change only that simulation and its own
    // answer. `commit(index, value, stopped)` runs once per handed-over point,
    // in index order and one call at a time (on the caller's thread when
    // serial, on a worker's when parallel, while later points evaluate), and
    // answers whether to go on (or a failure, which ends the evaluation and is
    // answered). A failed evaluation ends the hand-over at its index with its
    // failure.
    template <class T, class Evaluate, class Commit>
    std::expected<void, utils::AnyError> run(std::size_t count, const AnalysisRun& analysis_run,
                                             Evaluate&& evaluate, Commit&& commit);

    // Whether the points run on the workers' copies (decided at the first call
    // of this or of `run`, from the simulation as it then stands). An analysis
    // that draws its own random numbers between points may draw ahead only
    // when this holds: a serial run keeps the order of the draws.
    bool parallel() {
        if (mode_ == Mode::Unknown) choose_mode();
        return mode_ == Mode::Parallel;
    }

  private:
    enum class Mode { Unknown, Serial, Parallel };
    // Decides the mode once, making the first worker's simulation when
    // parallel (the others make their own).
    void choose_mode();

    engine::Simulation& simulation_;
    utils::ParallelExecutor* executor_;
    // The workers' simulations: the first made when the mode is chosen, the
    // others by their workers at their first point.
    std::vector<std::optional<engine::Simulation>> workers_;
    Mode mode_ = Mode::Unknown;
    // Points per worker of the next round, kept from call to call, as an
    // analysis calls once per design or curve.
    std::size_t round_points_ = round_points_per_worker;
};

template <class T, class Evaluate, class Commit>
std::expected<void, utils::AnyError> DesignPointRunner::run(std::size_t count,
                                                            const AnalysisRun& analysis_run,
                                                            Evaluate&& evaluate, Commit&& commit) {
    if (count == 0) return {};
    if (mode_ == Mode::Unknown) choose_mode();
    if (mode_ == Mode::Serial) {
        for (std::size_t index = 0; index < count; ++index) {
            bool stopped = false;
            std::expected<T, utils::AnyError> value = evaluate(simulation_, index, stopped);
            if (!value) return std::unexpected(std::move(value.error()));
            auto go_on = commit(index, std::move(*value), stopped);
            if (!go_on) return std::unexpected(std::move(go_on.error()));
            if (!*go_on) return {};
        }
        return {};
    }

    // Parallel: every worker takes the next point not yet taken, within a
    // window of points ahead of the first one not handed over, and evaluates
    // it into that point's slot. Taking a point, filling its slot and handing
    // over take no lock: at a few microseconds a point, eight workers that
    // met at one lock twice a point would sleep on it and wake each other
    // with system calls, and spend more time so than on their points. The
    // hand-over belongs to whichever worker holds `handing`: after filling
    // its slot a worker takes it if it is free and hands over the filled
    // slots from `next_handed` on, while the others go on taking points. A
    // worker that finds it held leaves the slot to its holder, who looks at
    // the next slot once more after letting go (both sides in one total order
    // of their stores and loads, so one of them sees the other's). A worker
    // waits only when the window is full, which happens when the point to
    // hand over next is still running: it looks for room for a short while,
    // then sleeps until the hand-over moves.
    struct Slot {
        std::optional<std::expected<T, utils::AnyError>> answer;  // empty: skipped
        bool stopped = false;
        // The point's index plus one once its answer is in the slot; a slot
        // holds the points index, index + window, ... one after another.
        std::atomic<std::size_t> filled{0};
    };
    const std::size_t window = workers_.size() * window_points_per_worker;
    std::vector<Slot> slots(window);
    std::atomic<std::size_t> next_point{0};        // the first point not taken
    std::atomic<std::size_t> next_handed{0};       // the first point not handed over
    std::atomic<bool> ended{false};                // hand no further point over
    std::atomic<bool> handing{false};              // a worker hands over now
    std::size_t round_end = 0;                     // set between rounds, when no worker runs
    std::expected<void, utils::AnyError> outcome;  // by the worker handing over
    // Workers asleep for room, and the failure thrown first: under the lock.
    std::mutex mutex;
    std::condition_variable room;
    std::atomic<std::size_t> sleeping{0};
    std::exception_ptr thrown;

    // Wakes the workers asleep for room after the hand-over moved or ended.
    const auto wake_sleepers = [&] {
        if (sleeping.load() == 0) return;
        { std::lock_guard lock(mutex); }
        room.notify_all();
    };
    const auto end_with = [&](std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            if (failure && !thrown) thrown = failure;
        }
        ended.store(true);
        wake_sleepers();
    };
    const auto slot_filled = [&](std::size_t index) {
        return index < count && slots[index % window].filled.load() == index + 1;
    };
    // Hands over the filled slots from `next_handed` on, unless another
    // worker does so now.
    const auto hand_over = [&] {
        while (!handing.exchange(true)) {
            std::size_t index = next_handed.load();
            while (!ended.load() && slot_filled(index)) {
                Slot& slot = slots[index % window];
                bool go_on = false;
                std::exception_ptr failure;
                try {
                    if (!slot.answer) {
                        // Skipped after a stop: the hand-over ends here.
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
                next_handed.store(++index);
                if (!go_on) {
                    end_with(failure);
                    break;
                }
                // Sleepers are woken now and then, not at every point: each
                // wake-up is a system call and wakes them all.
                if (index % window_points_per_worker == 0) wake_sleepers();
            }
            wake_sleepers();
            handing.store(false);
            // A slot filled while this worker handed over, by a worker that
            // then found `handing` held, is handed over by this one.
            if (ended.load() || !slot_filled(next_handed.load())) return;
        }
    };
    // Takes the next point of the round once it fits the window: a point is
    // taken only when its worker can run it at once, so a worker asleep for
    // room holds no point that the hand-over will wait for, and the one that
    // makes room (by handing over) takes the next point itself. Answers
    // nothing when the round or the hand-over has ended.
    const auto take_point = [&]() -> std::optional<std::size_t> {
        const auto ended_or_room = [&] {
            const std::size_t index = next_point.load();
            return ended.load() || index >= round_end || index < next_handed.load() + window;
        };
        for (;;) {
            std::size_t index = next_point.load();
            if (ended.load() || index >= round_end) return std::nullopt;
            if (index < next_handed.load() + window) {
                if (next_point.compare_exchange_weak(index, index + 1)) return index;
                continue;
            }
            if (!utils::spin_until(spin_for_room, ended_or_room)) {
                std::unique_lock lock(mutex);
                sleeping.fetch_add(1);
                room.wait(lock, ended_or_room);
                sleeping.fetch_sub(1);
            }
        }
    };

    // A round ends when its last point is taken; once its workers have left,
    // every point taken was handed over, since a worker leaves only after
    // filling its slot and offering the hand-over, and the worker handing
    // over looks again after letting go.
    const auto round = [&](std::size_t, std::size_t worker) {
        // Each worker makes its own copy, at once with the others and in
        // memory of its own thread; a worker without one takes no point.
        if (!workers_[worker]) workers_[worker] = simulation_.run_copy();
        if (!workers_[worker]) return;
        for (;;) {
            const std::optional<std::size_t> taken = take_point();
            if (!taken) return;
            const std::size_t index = *taken;
            Slot& slot = slots[index % window];
            try {
                if (!analysis_run.stop_requested())
                    slot.answer.emplace(evaluate(*workers_[worker], index, slot.stopped));
            } catch (...) {
                end_with(std::current_exception());
                return;
            }
            slot.filled.store(index + 1);
            hand_over();
        }
    };
    for (;;) {
        if (ended.load() || next_point.load() == count) break;
        const std::size_t round_start = next_point.load();
        round_end = round_start + std::min(count - round_start, workers_.size() * round_points_);
        const auto started = std::chrono::steady_clock::now();
        executor_->run(workers_.size(), round);
        const auto took = std::chrono::steady_clock::now() - started;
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
    }
    if (thrown) std::rethrow_exception(thrown);
    return outcome;
}

}  // namespace arborix::sensitivity
